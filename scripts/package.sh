#!/usr/bin/env bash
# Builds what Korvanell ships and packs it, for amd64 and, cross-built, for arm64: a
# Debian package and a release archive for each in build/release/packages, then checks
# the packages with lintian and writes their checksums to SHA256SUMS beside them. Two
# runs on one commit write the same bytes, wherever and by whomever they run.
bootstrap_options=--package
source "$(dirname "$0")/common.sh"

out=$build_dir/packages
rm -rf "$out"

# Builds what ships in a build folder and packs it into $out.
pack() # BUILD_DIR
{
    cmake --build "$1" --target korvanell_shipped
    cpack --config "$1/CPackConfig.cmake" -B "$out" > "$1/cpack.log" 2>&1 \
        || { cat "$1/cpack.log"; exit 1; }
    rm -rf "$out/_CPack_Packages"
}

pack "$build_dir"
configure arm64
pack build/arm64

for deb in "$out"/korvanell_*.deb; do
    lintian --fail-on error "$deb" || { echo "lintian reports errors in $deb"; exit 1; }
done
# The checksums a download is checked with (sha256sum -c SHA256SUMS), in one order
# whatever the locale.
(cd "$out" && export LC_ALL=C && sha256sum -- *.deb *.tar.gz > SHA256SUMS)
echo "Packed:"
ls -1 "$out"/*
