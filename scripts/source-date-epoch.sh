#!/usr/bin/env bash
# Prints the time a build of this tree is stamped with, in seconds since 1970 (UTC), as
# packagers set SOURCE_DATE_EPOCH: the variable itself when set; else the last commit's
# date; else, in a tree that is not a clone (an unpacked source archive), the date of the
# changelog's latest entry. The compilers take __DATE__ and __TIME__ from it, and CPack
# the time of every file it packs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
elif [ "$(git -C "$root" rev-parse --show-toplevel 2> /dev/null)" = "$root" ]; then
    git -C "$root" log -1 --format=%ct
else
    dpkg-parsechangelog -l "$root/packaging/changelog" -STimestamp
fi
