#!/usr/bin/env bash
# Installs the build's system dependencies and unpacks JUCE 8 from Debian's own
# source package. Idempotent: with everything in place it returns at once and
# touches no network.
#
#   bootstrap.sh [--package | --test]
#                           --package also installs what packing uses: file (for
#                           CPack's dependency scan) and lintian;
#                           --test installs that and what the tests use: clang and its
#                           sanitizer runtimes, jalv, JACK, Ardour, sox and ffmpeg
#   KORVANELL_JUCE_DIR      where JUCE is (or will be) unpacked
#                           (default: .deps/juce in the work tree, git-ignored)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
juce_version=8.0.6+ds-2
juce_dir=${KORVANELL_JUCE_DIR:-$root/.deps/juce}
stamp=$juce_dir/.korvanell-juce-$juce_version

packages=(g++ cmake ninja-build pkgconf dpkg-dev ccache
          libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
          libxcursor-dev libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev libexpat1-dev
          zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          libflac-dev libebur128-dev
          debian-archive-keyring)
package_tools=(file lintian)
case "${1:-}" in
--package) packages+=("${package_tools[@]}") ;;
--test)
    packages+=("${package_tools[@]}" clang libclang-rt-14-dev llvm jalv jackd2 ardour lilv-utils sox xvfb xauth x11-utils)
    packages+=(ffmpeg) # the renderer's loudness figures are checked against ffmpeg's ebur128 filter
    ;;
esac

die() { echo "bootstrap: $*" >&2; exit 1; }

missing=()
if command -v dpkg-query > /dev/null; then
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "ok installed" || missing+=("$p")
    done
else
    [ -f "$stamp" ] || die "not a Debian system: install JUCE 8 yourself and set KORVANELL_JUCE_DIR to it"
fi

if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || die "missing packages (${missing[*]}); run as root or install them with: sudo apt-get install ${missing[*]}"
    echo "bootstrap: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

if [ -f "$stamp" ]; then
    exit 0
fi

# JUCE 8 is not in Debian 12: fetch the next release's source package from the archive
# the machine's own apt uses (a mirror, a proxy cache or a snapshot serves it as it
# serves apt), with a private apt state so that the system's sources stay untouched.
# apt checks the files against the archive's signed index, so the unsigned .dsc is not
# checked again.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
archive=$(bash "$root/scripts/debian-source.sh" "$codename" trixie "$work/sources" 2> "$work/error") \
    || die "$(cat "$work/error"): add one, or install JUCE 8 yourself and set KORVANELL_JUCE_DIR to it"
echo "bootstrap: fetching JUCE $juce_version from $archive"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/sources"
          -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
          -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq || die "cannot reach $archive to fetch JUCE"
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq "juce=$juce_version") \
    || die "cannot download the juce $juce_version source package from $archive"
(cd "$work" && dpkg-source --no-check -x juce_*.dsc src > /dev/null 2>&1) \
    || die "cannot unpack the juce source package"

# Debian's fixed-defines patch defines JucePlugin_LV2URI ahead of the values that
# JUCE's CMake generates, which breaks every CMake LV2 build: drop that block.
perl -0pi -e 's/#if JucePlugin_Build_LV2 && ! defined \(JucePlugin_LV2URI\)\r?\n.*?#endif\r?\n//s' \
    "$work/src/modules/juce_audio_plugin_client/detail/juce_CheckSettingMacros.h"

rm -rf "$juce_dir"
mkdir -p "$(dirname "$juce_dir")"
mv "$work/src" "$juce_dir"
touch "$stamp"
echo "bootstrap: JUCE unpacked in $juce_dir"
