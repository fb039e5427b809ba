#!/usr/bin/env bash
# Builds what Korvanell ships and packs it: a Debian package and a release archive in
# build/release/packages, then checks the package with lintian.
bootstrap_options=--package
source "$(dirname "$0")/common.sh"

build korvanell_shipped
out=$build_dir/packages
rm -rf "$out"
cpack --config "$build_dir/CPackConfig.cmake" -B "$out" > "$build_dir/cpack.log" 2>&1 \
    || { cat "$build_dir/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages"

deb=$(ls "$out"/korvanell_*.deb)
lintian --fail-on error "$deb" || { echo "lintian reports errors in $deb"; exit 1; }
echo "Packed:"
ls -1 "$out"/*
