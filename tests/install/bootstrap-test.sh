#!/usr/bin/env bash
# Runs the real bootstrap.sh with KORVANELL_JUCE_DIR pointed at folders of the test's own
# and apt pointed (through APT_CONFIG) at a local file: archive of small fake juce source
# packages, so that no network is used and the machine's apt sources are never read. An
# apt-get on PATH records every call and refuses those that are not on the bootstrap's
# private apt state, so the machine's packages and lists stay untouched.
#   bootstrap-test.sh PATH_TO_bootstrap.sh
set -euo pipefail

bootstrap=$(realpath "$1")
pinned=$(sed -n 's/^juce_version=//p' "$bootstrap")
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$pinned" ] || [ -z "$codename" ]; then
    echo "no juce_version in $1, or not a Debian system"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

mkdir "$work/bin"
cat > "$work/bin/apt-get" <<EOF
#!/bin/sh
echo "\$*" >> "$work/apt-get.log"
case " \$* " in
*" Dir::State::Lists="*) exec $(command -v apt-get) "\$@" ;;
esac
echo "test: refused apt-get \$* on the machine's own apt state" >&2
exit 100
EOF
chmod +x "$work/bin/apt-get"

# A JUCE source tree as far as the bootstrap and CMake look: the top CMakeLists.txt, the
# header that declares the version, and the plug-in settings header that Debian patches.
fake_juce() # FOLDER MAJOR.MINOR.BUILD WITH_DEBIAN_LV2URI
{
    local major minor build
    IFS=. read -r major minor build <<< "$2"
    mkdir -p "$1/modules/juce_core/system" "$1/modules/juce_audio_plugin_client/detail"
    echo "project(JUCE VERSION $2 LANGUAGES C CXX)" > "$1/CMakeLists.txt"
    printf '#define JUCE_MAJOR_VERSION      %s\n#define JUCE_MINOR_VERSION      %s\n#define JUCE_BUILDNUMBER        %s\n' \
        "$major" "$minor" "$build" > "$1/modules/juce_core/system/juce_StandardHeader.h"
    {
        echo "/* Debian specific overrides */"
        [ "$3" = yes ] && printf '#if JucePlugin_Build_LV2 && ! defined (JucePlugin_LV2URI)\n# define JucePlugin_LV2URI JucePlugin_Name\n#endif\n\n'
        printf '#if JucePlugin_Build_AU\n# define JucePlugin_Build_AU 0\n#endif\n'
    } > "$1/modules/juce_audio_plugin_client/detail/juce_CheckSettingMacros.h"
}

# The source packages every archive below may offer, each in a pool folder of its own;
# the newest JUCE 8 among them has Debian's LV2 URI block fixed.
pool=$work/pool
for version in "$pinned" 7.0.12+ds-1 8.0.5+ds-1 8.0.7+ds-3 8.0.10+ds-1 9.0.0+ds-1; do
    upstream=${version%-*}
    tree=$work/src/juce-$upstream
    lv2uri=yes
    [ "$version" = 8.0.10+ds-1 ] && lv2uri=no
    fake_juce "$tree" "${upstream%+ds}" $lv2uri
    mkdir -p "$pool/$version" "$tree/debian/source"
    tar -C "$work/src" -cJf "$work/src/juce_$upstream.orig.tar.xz" "juce-$upstream"
    echo "3.0 (quilt)" > "$tree/debian/source/format"
    printf 'Source: juce\nMaintainer: Test <test@example.org>\n\nPackage: juce-modules-source\nArchitecture: all\nDescription: test\n test\n' \
        > "$tree/debian/control"
    printf 'juce (%s) unstable; urgency=medium\n\n  * Test.\n\n -- Test <test@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
        "$version" > "$tree/debian/changelog"
    (cd "$work/src" && dpkg-source -b "juce-$upstream" > /dev/null 2>&1 && mv juce_* "$pool/$version/")
    (cd "$work" && dpkg-scansources "pool/$version" 2> /dev/null) > "$pool/$version/Sources"
    rm -rf "$tree"
done

# A case's own folder $case with an apt configuration whose only source is a file:
# archive of this machine's release; its trixie suite offers the juce versions given.
new_case() # NAME VERSION...
{
    name=$1
    case=$work/cases/$name
    local archive=$case/archive etc=$case/etc/apt version
    shift
    mkdir -p "$etc/apt.conf.d" "$etc/sources.list.d" "$archive/dists/trixie/main/source"
    ln -s "$pool" "$archive/pool"
    for version in "$@"; do
        cat "$pool/$version/Sources"
    done > "$archive/dists/trixie/main/source/Sources"
    (cd "$archive/dists/trixie" && {
        printf 'Suite: trixie\nCodename: trixie\nDate: %s\nComponents: main\nSHA256:\n' "$(LC_ALL=C date -u -R)"
        printf ' %s %s main/source/Sources\n' "$(sha256sum < main/source/Sources | cut -d' ' -f1)" \
            "$(stat -c %s main/source/Sources)"
    } > Release)
    echo "Dir::Etc \"$etc\";" > "$case/apt.conf"
    echo "deb [trusted=yes] file:$archive $codename main" > "$etc/sources.list"
    folder=$case/home/juce
    mkdir -p "$case/home"
}

# Runs the bootstrap on the case's folder, with no options so that it asks for no more
# than the build's packages.
run_bootstrap()
{
    : > "$work/apt-get.log"
    status=0
    KORVANELL_JUCE_DIR=$folder APT_CONFIG=$case/apt.conf PATH="$work/bin:$PATH" \
        bash "$bootstrap" > "$case/out" 2> "$case/errors" || status=$?
}

# Every entry under the case's home with its type, mode, size, time and contents.
snapshot()
{
    (cd "$case/home" && find . -printf '%y %m %s %T@ %p -> %l\n' | LC_ALL=C sort &&
        find . -type f -exec md5sum {} + | LC_ALL=C sort)
}

report() # MESSAGE
{
    echo "FAIL $name: $1"
    sed 's/^/  out: /' "$case/out"
    sed 's/^/  err: /' "$case/errors"
    failed=$((failed + 1))
}

# Folders that are not the bootstrap's to fill: each is used as it is or refused with
# an error that names it, and either way left exactly as it was, with no apt-get call.
user_files() { mkdir "$folder"; echo "my mix notes" > "$folder/notes.txt"; }
juce_8_checkout() { fake_juce "$folder" 8.1.0 yes; }
juce_7_checkout() { fake_juce "$folder" 7.0.12 no; }
cmake_project_without_juce() { mkdir -p "$folder/modules"; echo "project(Mine)" > "$folder/CMakeLists.txt"; }
regular_file() { echo "not a folder" > "$folder"; }
unpacked_already() { fake_juce "$folder" 8.0.6 no; echo "$pinned" > "$folder/.korvanell-juce-$pinned"; }

while read -r setup outcome; do
    new_case "$setup" "$pinned"
    "$setup"
    before=$(snapshot)
    run_bootstrap
    if [ "$outcome" = used ] && [ $status != 0 ]; then
        report "refused, should have used it"
    elif [ "$outcome" = refused ] && [ $status = 0 ]; then
        report "went on, should have refused"
    elif [ "$outcome" = refused ] && { [ "$(wc -l < "$case/errors")" != 1 ] || ! grep -qF "$folder" "$case/errors"; }; then
        report "the error is not one line naming $folder"
    elif [ "$(snapshot)" != "$before" ]; then
        report "changed the folder:"
        diff <(echo "$before") <(snapshot) | head -n 20 || true
    elif [ -s "$work/apt-get.log" ]; then
        report "called apt-get $(cat "$work/apt-get.log")"
    else
        passed=$((passed + 1))
    fi
done <<'EOF'
user_files                 refused
juce_8_checkout            used
juce_7_checkout            refused
cmake_project_without_juce refused
regular_file               refused
unpacked_already           used
EOF

# Folders the bootstrap fills from the archive: the pinned version while the archive has
# it, else the newest JUCE 8 there (said in one line); nothing without a JUCE 8. The
# stamp records what was unpacked, Debian's LV2 URI block is gone where it was, and
# nothing is left beside the folder.
missing() { :; }
empty() { mkdir "$folder"; }
ours_for_an_older_version()
{
    fake_juce "$folder" 8.0.5 no
    echo 8.0.5+ds-1 > "$folder/.korvanell-juce-8.0.5+ds-1"
    touch "$folder/leftover.txt"
}

while read -r setup expected offered; do
    # shellcheck disable=SC2086 # the offered versions are words
    new_case "$setup-$expected" $offered
    "$setup"
    run_bootstrap
    note="bootstrap: juce $pinned is no longer in the archive; using $expected"
    if [ "$expected" = none ]; then
        if [ $status = 0 ] || ! grep -q "no JUCE 8" "$case/errors" || [ -e "$folder" ] || [ "$(ls -A "$case/home")" != "" ]; then
            report "wanted a refusal that says there is no JUCE 8, and no folder"
        else
            passed=$((passed + 1))
        fi
        continue
    fi
    macros=$folder/modules/juce_audio_plugin_client/detail/juce_CheckSettingMacros.h
    if [ $status != 0 ]; then
        report "failed"
    elif [ "$(cat "$folder/.korvanell-juce-$pinned" 2> /dev/null)" != "$expected" ]; then
        report "the stamp says '$(cat "$folder/.korvanell-juce-$pinned" 2> /dev/null)', wanted $expected"
    elif [ "$(cat "$folder/CMakeLists.txt")" != "project(JUCE VERSION ${expected%+ds-*} LANGUAGES C CXX)" ]; then
        report "unpacked $(cat "$folder/CMakeLists.txt"), wanted $expected"
    elif [ -e "$folder/leftover.txt" ] || [ "$(cd "$folder" && echo .korvanell-juce-*)" != ".korvanell-juce-$pinned" ]; then
        report "kept files of the earlier unpack: $(ls -A "$folder")"
    elif grep -q LV2URI "$macros" || ! grep -q JucePlugin_Build_AU "$macros"; then
        report "the LV2 URI block was not dropped alone: $(cat "$macros")"
    elif [ "$(ls -A "$case/home")" != juce ]; then
        report "left $(ls -A "$case/home") beside the folder"
    elif { [ "$expected" = "$pinned" ] && grep -q "no longer" "$case/out"; } ||
         { [ "$expected" != "$pinned" ] && [ "$(grep -cxF "$note" "$case/out")" != 1 ]; }; then
        report "wanted the line '$note' only when it falls back"
    else
        passed=$((passed + 1))
    fi
done <<EOF
missing                   $pinned      7.0.12+ds-1 $pinned 8.0.7+ds-3
empty                     8.0.10+ds-1  7.0.12+ds-1 8.0.5+ds-1 8.0.10+ds-1 8.0.7+ds-3 9.0.0+ds-1
ours_for_an_older_version $pinned      $pinned
ours_for_an_older_version 8.0.7+ds-3   8.0.5+ds-1 8.0.7+ds-3
missing                   none         7.0.12+ds-1 9.0.0+ds-1
EOF

echo "bootstrap: $passed passed, $failed failed"
[ "$failed" = 0 ]
