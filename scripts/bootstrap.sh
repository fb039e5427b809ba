#!/usr/bin/env bash
# Installs the build's system dependencies and unpacks JUCE 8 from Debian's own
# source package. Idempotent: with everything in place it returns at once and
# touches no network.
#
#   bootstrap.sh [--package | --test]
#                           --package also installs what packing uses: file (for
#                           CPack's dependency scan) and lintian, and what the ARM64
#                           build needs: Debian's cross compilers, the arm64 libraries
#                           through multiarch, and qemu to run its helpers and tests;
#                           --test installs that and what the tests use: clang and its
#                           sanitizer runtimes, jalv, JACK, Ardour, Qtractor, zam-plugins (CLAPs
#                           to prove the CLAP host tests on), sox, ffmpeg, loudgain, GNU parallel,
#                           the CD image readers (cdrdao, cuetools, shntool, cd-info),
#                           and the ssh server, client and rsync the catalogue test
#                           renders across "machines" with (the server's own system
#                           service is kept off: see below)
#   KORVANELL_JUCE_DIR      your own JUCE 8 checkout, used as it is; or a missing or empty
#                           folder to unpack JUCE into (default: .deps/juce in the work
#                           tree, git-ignored). CMake reads the same variable.
#
# The bootstrap only ever replaces a JUCE folder it unpacked itself, as its stamp file
# (.korvanell-juce-VERSION) shows; any other folder that holds something other than
# JUCE 8 stops it with an error, untouched.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Asked for first; once the archive has moved on, the newest JUCE 8 it offers.
juce_version=8.0.6+ds-2
juce_dir=$(realpath -m -- "${KORVANELL_JUCE_DIR:-$root/.deps/juce}")
# The stamp is named for the version asked for, so that later runs find it, and holds
# the version unpacked.
stamp=$juce_dir/.korvanell-juce-$juce_version
own_juce="install JUCE 8 yourself and set KORVANELL_JUCE_DIR to it"

packages=(g++ cmake ninja-build pkgconf dpkg-dev ccache
          libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
          libxcursor-dev libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev libexpat1-dev
          zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          libsndfile1-dev libebur128-dev libcli11-dev
          debian-archive-keyring)
package_tools=(file lintian)
# The ARM64 cross build, packed and tested beside the native one: Debian's cross
# compilers, qemu, the arm64 C++ library for qemu to run the ARM64 programs with (the
# cross compiler's own copy is not where the arm64 loader looks), and the arm64 builds
# of the libraries the build uses. CLI11 is headers alone (Multi-Arch: foreign), which
# the native package serves to the cross compiler as well.
arm64_packages=(crossbuild-essential-arm64 qemu-user-static libstdc++6:arm64)
for p in libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev \
         libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev libexpat1-dev zlib1g-dev \
         libgtest-dev libgmock-dev libsndfile1-dev libebur128-dev; do
    arm64_packages+=("$p:arm64")
done
package_tools+=("${arm64_packages[@]}")
case "${1:-}" in
--package) packages+=("${package_tools[@]}") ;;
--test)
    # The release's own clang and its sanitizer runtimes (clang 14 on Debian 12, 19 on
    # Debian 13), and its Ardour (7 or 8), whose session tool the host tests find by name.
    packages+=("${package_tools[@]}" clang libclang-rt-dev llvm jalv jackd2 ardour lilv-utils sox xvfb xauth x11-utils)
    packages+=(qemu-user-static) # runs the same-bits tests as older CPUs
    packages+=(ffmpeg) # the renderer's loudness figures are checked against ffmpeg's ebur128 filter
    # MP3 and Opus deliveries: mutagen reads their tags back; lame and opusenc are the benchmark's yardsticks.
    packages+=(python3-mutagen lame opus-tools)
    packages+=(loudgain) # the loudness tags, held to loudgain's figures
    packages+=(zam-plugins qtractor) # CLAP plug-ins of another framework, and a CLAP host's scanner
    packages+=(cdrdao cuetools shntool libcdio-utils) # a CD image is read back by cdrdao, cueprint, cd-info and shntool
    packages+=(parallel) # a catalogue is rendered one manifest row per job under GNU parallel
    # ... and across machines: an sshd the test starts on a loopback port, ssh and rsync
    # for parallel's transfers, and the CSV module behind parallel --csv.
    packages+=(openssh-server openssh-client rsync libtext-csv-perl)
    ;;
esac

die() { echo "bootstrap: $*" >&2; exit 1; }

# The JUCE major version of a source tree, or nothing when the folder holds no JUCE.
juce_major() # FOLDER
{
    [ -f "$1/CMakeLists.txt" ] || return 0
    sed -nE 's/^[[:space:]]*#[[:space:]]*define[[:space:]]+JUCE_MAJOR_VERSION[[:space:]]+([0-9]+).*/\1/p' \
        "$1/modules/juce_core/system/juce_StandardHeader.h" 2> /dev/null | head -n 1
}

# What the JUCE folder is: "ready" (unpacked here for this version), "yours" (a JUCE 8
# checkout of someone else's, used as it is), "ours" (unpacked here for another version,
# so it may be replaced) or "empty" (missing or empty, so it may be filled). Anything
# else stops the bootstrap before it changes a thing.
juce_dir_state()
{
    local refuse="left as it is: point KORVANELL_JUCE_DIR at your own JUCE 8 checkout, or at a missing or empty folder for the bootstrap to fill"
    local major
    if [ -f "$stamp" ]; then
        echo ready
    elif [ -e "$juce_dir" ] && [ ! -d "$juce_dir" ]; then
        die "$juce_dir is not a folder; $refuse"
    elif [ ! -e "$juce_dir" ] || [ -z "$(ls -A "$juce_dir")" ]; then
        echo empty
    elif compgen -G "$juce_dir/.korvanell-juce-*" > /dev/null; then
        echo ours
    else
        major=$(juce_major "$juce_dir")
        case $major in
        8) echo yours ;;
        "") die "$juce_dir holds files but no JUCE source tree; $refuse" ;;
        *) die "$juce_dir holds JUCE $major, not JUCE 8; $refuse" ;;
        esac
    fi
}

# The juce source version to fetch, from the versions the archive offers (one a line):
# the one asked for while the archive has it, else the newest JUCE 8 there.
choose_juce_version()
{
    local offered version best=""
    offered=$(cat)
    if grep -qxF -- "$juce_version" <<< "$offered"; then
        echo "$juce_version"
        return
    fi
    while read -r version; do
        if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then
            best=$version
        fi
    done < <(grep -E '^([0-9]+:)?8\.' <<< "$offered")
    [ -n "$best" ] && echo "$best"
}

# Checked before anything is installed, so that a folder it refuses costs nothing.
state=$(juce_dir_state)

# Installs those of the packages that are not installed yet.
install_missing() # PACKAGE...
{
    local missing=() p
    if command -v dpkg-query > /dev/null; then
        for p in "$@"; do
            dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "ok installed" || missing+=("$p")
        done
    fi
    [ ${#missing[@]} -gt 0 ] || return 0
    [ "$(id -u)" = 0 ] || die "missing packages (${missing[*]}); run as root or install them with: sudo apt-get install ${missing[*]}"
    echo "bootstrap: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64 || die "cannot add the arm64 architecture to dpkg"
    fi
    apt-get update -qq || die "apt-get update failed"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null \
        || die "cannot install ${missing[*]}"
    for p in "${missing[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "ok installed" || die "$p was not installed"
    done
}

# The ssh test runs an sshd of its own. Installed here for it, openssh-server's system
# service (every address, port 22) stays off, now and after a reboot, under sysvinit and
# systemd alike: both honour this file. Without an init system apt starts nothing anyway.
if [[ " ${packages[*]} " == *" openssh-server "* ]] && [ "$(id -u)" = 0 ] && command -v dpkg-query > /dev/null \
        && ! dpkg-query -W -f='${Status}' openssh-server 2> /dev/null | grep -q "ok installed"; then
    mkdir -p /etc/ssh
    touch /etc/ssh/sshd_not_to_be_run
    echo "bootstrap: openssh-server's system service is kept off (remove /etc/ssh/sshd_not_to_be_run to run it)"
fi
install_missing "${packages[@]}"
# Debian 13 moved JACK's example clients (jack_metro and jack_rec, which the jalv test
# plays and records with) out of jackd2 into a package of their own.
if [ "${1:-}" = --test ] && ! command -v jack_metro > /dev/null; then
    install_missing jack-example-tools
fi

case $state in
ready) exit 0 ;;
yours) echo "bootstrap: using the JUCE 8 in $juce_dir"; exit 0 ;;
esac

command -v apt-get > /dev/null || die "not a Debian system: $own_juce"

# JUCE 8 is not in Debian 12: fetch the next release's source package from the archive
# the machine's own apt uses (a mirror, a proxy cache or a snapshot serves it as it
# serves apt), with a private apt state so that the system's sources stay untouched.
# apt checks the files against the archive's signed index, so the unsigned .dsc is not
# checked again. It is unpacked beside the JUCE folder and moved into place complete.
work=$(mktemp -d)
unpacked=""
trap 'rm -rf "$work" "$unpacked"' EXIT
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
archive=$(bash "$root/scripts/debian-source.sh" "$codename" trixie "$work/sources" 2> "$work/error") \
    || die "$(cat "$work/error"): add one, or $own_juce"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/sources"
          -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
          -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq || die "cannot reach $archive to fetch JUCE"

offered=$(apt-cache "${apt_opts[@]}" showsrc --only-source juce 2> /dev/null | sed -n 's/^Version: //p' | sort -u || true)
[ -n "$offered" ] || die "$archive has no juce source package in trixie; $own_juce"
version=$(choose_juce_version <<< "$offered") \
    || die "$archive offers juce ${offered//$'\n'/, } in trixie but no JUCE 8; $own_juce"
[ "$version" = "$juce_version" ] \
    || echo "bootstrap: juce $juce_version is no longer in the archive; using $version"
echo "bootstrap: fetching JUCE $version from $archive"
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq "juce=$version") \
    || die "cannot download the juce $version source package from $archive"

mkdir -p "$(dirname "$juce_dir")"
unpacked=$(mktemp -d "$(dirname "$juce_dir")/.korvanell-unpack.XXXXXX") \
    || die "cannot unpack JUCE beside $juce_dir"
(cd "$work" && dpkg-source --no-check -x "juce_${version#*:}.dsc" "$unpacked/juce" > /dev/null 2>&1) \
    || die "cannot unpack the juce $version source package"
[ "$(juce_major "$unpacked/juce")" = 8 ] || die "the juce $version source package holds no JUCE 8"

# Debian's fixed-defines patch defines JucePlugin_LV2URI ahead of the values that
# JUCE's CMake generates, which breaks every CMake LV2 build: drop that block, should
# this revision still have it.
macros=$unpacked/juce/modules/juce_audio_plugin_client/detail/juce_CheckSettingMacros.h
lv2uri='#if JucePlugin_Build_LV2 && ! defined (JucePlugin_LV2URI)'
if grep -qF -- "$lv2uri" "$macros" 2> /dev/null; then
    perl -0pi -e 's/#if JucePlugin_Build_LV2 && ! defined \(JucePlugin_LV2URI\)\r?\n.*?#endif\r?\n//s' "$macros"
    ! grep -qF -- "$lv2uri" "$macros" || die "cannot drop Debian's default LV2 URI from $macros"
fi

echo "$version" > "$unpacked/juce/${stamp##*/}"
# A folder of ours is moved aside whole; an empty one is replaced by the rename itself.
if [ "$state" = ours ]; then
    mv -T "$juce_dir" "$unpacked/old"
fi
mv -T "$unpacked/juce" "$juce_dir" || die "cannot move JUCE into $juce_dir"
echo "bootstrap: JUCE $version unpacked in $juce_dir"
