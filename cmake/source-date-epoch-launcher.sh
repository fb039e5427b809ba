#!/usr/bin/env bash
# Runs the command line that follows (a compile) with SOURCE_DATE_EPOCH set as
# scripts/source-date-epoch.sh says, so that the compile date it records (__DATE__,
# __TIME__) is the commit's, however the build was started.
SOURCE_DATE_EPOCH=$(bash "$(dirname "$0")/../scripts/source-date-epoch.sh") || exit
export SOURCE_DATE_EPOCH
exec "$@"
