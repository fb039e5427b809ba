#!/usr/bin/env bash
# Builds everything and runs every test.
source "$(dirname "$0")/common.sh"

cmake --build "$build_dir"
ctest --preset release --timeout 600 "$@"
