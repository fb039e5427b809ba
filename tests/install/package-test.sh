#!/usr/bin/env bash
# The installed files, tried where a user gets them: the Debian package unpacked into a
# throwaway root (nothing is installed on this machine) and the release archive beside it.
#   package-test.sh pack BUILD_DIR WORK_DIR      builds what ships, packs it, unpacks both
#   package-test.sh contents WORK_DIR            layout, dependencies, lintian
#   package-test.sh libraries WORK_DIR           the shared libraries each binary links
#   package-test.sh resolves WORK_DIR DEBIAN_SOURCE_SCRIPT
#                                                the Depends against the package lists
#                                                of Debian 12 and 13
#   package-test.sh render WORK_DIR BUILT_RENDERER [EMULATOR]
#                                                the installed renderer on a file, run
#                                                through EMULATOR (qemu) for another CPU
#   package-test.sh reproducible WORK_DIR BUILD_DIR EPOCH_SCRIPT FOLDER...
#                                                packs the build again under other
#                                                conditions, to the same bytes; what
#                                                ships names none of the FOLDERs (the
#                                                clone's, the build's, JUCE's) and holds
#                                                no time but EPOCH_SCRIPT's
#   package-test.sh clean WORK_DIR
# The build folder's target (amd64 or, cross-built, arm64) decides which package it packs.
# The plug-ins themselves are loaded from WORK_DIR/root by the host tests and jalv.
set -euo pipefail

fail() { echo "package-test: $*"; exit 1; }
mode=$1
work=$2
root=$work/root
# The package's Debian architecture, once packed.
architecture() { dpkg-deb -f "$(ls "$work"/packages/korvanell_*.deb)" Architecture; }

case $mode in
pack)
    build=$3
    rm -rf "$root" "$work/archive" "$work/packages"
    mkdir -p "$work/archive"
    cmake --build "$build" --target korvanell_shipped > "$work/build.log" 2>&1 \
        || { cat "$work/build.log"; fail "cannot build what ships"; }
    # Packed here in one time zone, locale and umask; the reproducible mode packs again
    # in others.
    (umask 022 && TZ=UTC LC_ALL=C cpack --config "$build/CPackConfig.cmake" -B "$work/packages") > "$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log"; fail "cpack failed"; }
    dpkg-deb -x "$work"/packages/korvanell_*.deb "$root"
    tar -xzf "$work"/packages/korvanell-*-linux-*.tar.gz -C "$work/archive"
    echo "packed and unpacked: $(cd "$work/packages" && ls korvanell*)"
    ;;

contents)
    deb=$(ls "$work"/packages/korvanell_*.deb)
    arch=$(architecture)
    # Hosts skip a VST3 bundle whose binary folder names another architecture.
    case $arch in
    amd64) vst3_arch=x86_64 ;;
    arm64) vst3_arch=aarch64 ;;
    *) fail "a package for $arch, which Korvanell is not built for" ;;
    esac
    for path in "usr/lib/vst3/Korvanell.vst3/Contents/$vst3_arch-linux/Korvanell.so" \
                usr/lib/lv2/Korvanell.lv2/libKorvanell.so usr/lib/lv2/Korvanell.lv2/manifest.ttl usr/lib/clap/Korvanell.clap \
                usr/bin/korvanell usr/bin/korvanell-render \
                usr/share/applications/korvanell.desktop usr/share/icons/hicolor/256x256/apps/korvanell.png \
                usr/share/man/man1/korvanell.1.gz usr/share/doc/korvanell/copyright; do
        [ -e "$root/$path" ] || fail "the package has no /$path"
    done
    for program in korvanell korvanell-render; do
        [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
    done
    file -b "$root/usr/share/icons/hicolor/256x256/apps/korvanell.png" | grep -q "PNG image data, 256 x 256" \
        || fail "the icon is not a 256 x 256 PNG"

    # The archive holds the package's tree, without /usr, and its INSTALL text.
    (cd "$root/usr" && find . ! -type d | sort) > "$work/deb-files"
    top=$(ls "$work/archive")
    [[ $top == korvanell-*-linux-$vst3_arch ]] || fail "the archive's folder $top is not named for $vst3_arch"
    (cd "$work/archive/$top" && find . ! -type d ! -name INSTALL | sort) > "$work/archive-files"
    diff -u "$work/deb-files" "$work/archive-files" || fail "the archive's files differ from the package's"
    [ -s "$work/archive/$top/INSTALL" ] || fail "the archive has no INSTALL text"

    # Every library a shipped binary links comes from a package the package depends on.
    depends=$(dpkg-deb -f "$deb" Depends)
    # Libraries of other architectures share the names: the owner must be of the package's.
    echo "Depends: $depends"
    while IFS= read -r object; do
        for library in $(objdump -p "$object" | awk '$1 == "NEEDED" { print $2 }'); do
            owner=$(dpkg -S "*/$library" 2> /dev/null | grep "^[^ ]*:$arch: " | head -n 1 | cut -d: -f1)
            [ -n "$owner" ] || fail "no package on this machine provides $library, which ${object#"$root"} links"
            awk -v RS=', *' '{ print $1 }' <<< "$depends" | grep -qxF "$owner" \
                || fail "${object#"$root"} links $library from $owner, which Depends lacks"
        done
    done < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)

    command -v lintian > /dev/null || fail "lintian is missing (scripts/bootstrap.sh --test installs it)"
    lintian --fail-on error "$deb" || fail "lintian reports errors"
    echo "1 passed, 0 failed"
    ;;

libraries)
    # What a plug-in may link: the C and C++ runtimes, the X11 client libraries, FreeType,
    # Fontconfig, ALSA, and libraries whose soname every current distribution keeps.
    # Anything else (libFLAC, libjpeg) has moved its soname between releases or
    # distributions, and a host there could not load the plug-in.
    allowed=(ld-linux-x86-64.so.2 ld-linux-aarch64.so.1 libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1
             libstdc++.so.6 libgcc_s.so.1 libX11.so.6 libXext.so.6 libfreetype.so.6 libfontconfig.so.1
             libasound.so.2 libpng16.so.16 libz.so.1 libexpat.so.1)
    # The renderer also measures loudness with libebur128 (soname 1 since 2016) and reads
    # and writes audio files with libsndfile (soname 1 for two decades).
    renderer_allowed=("${allowed[@]}" libebur128.so.1 libsndfile.so.1)
    checked=0
    while IFS= read -r object; do
        path=${object#"$root"}
        permitted=" ${allowed[*]} "
        [ "$path" = /usr/bin/korvanell-render ] && permitted=" ${renderer_allowed[*]} "
        libraries=$(objdump -p "$object" | awk '$1 == "NEEDED" { print $2 }')
        [ -n "$libraries" ] || fail "objdump shows no shared library in $path"
        for library in $libraries; do
            [[ $permitted == *" $library "* ]] || fail "$path links $library, which not every distribution has"
        done
        # The newest glibc symbol version each needs: what the release archive asks of a system.
        glibc=$(objdump -T "$object" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
        echo "$path: needs ${glibc:-no glibc symbol}; links" $libraries
        checked=$((checked + 1))
    done < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print | sort)
    [ "$checked" -eq 5 ] || fail "$checked binaries in the package, not the VST3, the LV2, the CLAP and the two programs"
    echo "1 passed, 0 failed"
    ;;

resolves)
    # The package's Depends, resolved by apt against each release's own package lists
    # without installing anything: a private apt state (configuration, sources, lists and
    # an empty system) in the work folder, kept between runs so that apt fetches only
    # what changed. A package built on a release is for that release and the later ones.
    source_script=$3
    deb=$(ls "$work"/packages/korvanell_*.deb)
    arch=$(architecture)
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    releases="bookworm trixie"
    [[ " $releases " == *" $codename "* ]] || fail "this machine runs ${codename:-no Debian release}, not one of $releases"
    for release in $codename ${releases#*"$codename"}; do
        state=$work/apt/$release-$arch
        rm -rf "$state/etc"
        mkdir -p "$state/etc/apt.conf.d" "$state/etc/preferences.d" "$state/lists/partial" "$state/cache/archives/partial"
        : > "$state/status"
        bash "$source_script" "$codename" "$release" "$state/etc/sources.list.d" deb > /dev/null \
            || fail "no Debian archive in this machine's apt sources to fetch the $release lists from"
        cat > "$state/apt.conf" << END
Dir::Etc "$state/etc/";
Dir::Etc::Trusted "/etc/apt/trusted.gpg";
Dir::Etc::TrustedParts "/etc/apt/trusted.gpg.d/";
Dir::State "$state/";
Dir::State::Lists "$state/lists/";
Dir::State::status "$state/status";
Dir::Cache "$state/cache/";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Sandbox::User "root";
Acquire::Languages "none";
END
        APT_CONFIG=$state/apt.conf apt-get update -qq > "$state/update.log" 2>&1 \
            || { cat "$state/update.log"; fail "cannot fetch the $release package lists"; }
        if ! APT_CONFIG=$state/apt.conf apt-get install --simulate -q "$deb" > "$state/install.log" 2>&1; then
            cat "$state/install.log"
            fail "$(basename "$deb") does not install on $release"
        fi
        grep -q "^Inst korvanell " "$state/install.log" \
            || { cat "$state/install.log"; fail "apt does not plan to install korvanell on $release"; }
        echo "$release ($arch): installs with $(grep -c '^Inst ' "$state/install.log") packages on an empty system"
    done
    echo "1 passed, 0 failed"
    ;;

render)
    built=$3
    emulator=("${@:4}")
    installed=$root/usr/bin/korvanell-render
    command -v sox > /dev/null || fail "sox is missing (scripts/bootstrap.sh --test installs it)"
    if [ ${#emulator[@]} -gt 0 ]; then
        command -v "${emulator[0]}" > /dev/null || fail "${emulator[0]} is missing (scripts/bootstrap.sh --test installs it)"
    fi
    sox -n -r 48000 -b 24 -c 2 "$work/input.wav" synth 1 sine 220 sine 330 gain -12
    rm -f "$work/installed.wav" "$work/built.wav"
    # One seed gives one dither, so the two renderers write the same file, byte for byte.
    "${emulator[@]}" "$installed" --drive 70 --seed 1 -o "$work/installed.wav" "$work/input.wav" > /dev/null \
        || fail "the installed renderer failed"
    "${emulator[@]}" "$built" --drive 70 --seed 1 -o "$work/built.wav" "$work/input.wav" > /dev/null || fail "the built renderer failed"
    [ "$(soxi -s "$work/installed.wav")" -ge "$(soxi -s "$work/input.wav")" ] || fail "the rendered file is shorter than its input"
    cmp "$work/installed.wav" "$work/built.wav" \
        || fail "the installed renderer's file differs from the built one's at the same settings"
    # And the drive is heard: the render is not the input passed through.
    rms() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
    a=$(rms "$work/installed.wav") c=$(rms "$work/input.wav")
    echo "rms: input $c, installed renderer $a"
    awk -v a="$a" -v c="$c" 'BEGIN { exit !(a > 0 && (a / c - 1) ^ 2 > 1e-4) }' \
        || fail "the installed renderer's file sounds as its input does, at drive 70"
    echo "1 passed, 0 failed"
    ;;

reproducible)
    build=$3
    epoch=$(bash "$4")
    folders=("${@:5}")
    again=$work/packed-again
    rm -rf "$again"
    (umask 077 && TZ=Pacific/Chatham LC_ALL=C.UTF-8 cpack --config "$build/CPackConfig.cmake" -B "$again") \
        > "$work/cpack-again.log" 2>&1 || { cat "$work/cpack-again.log"; fail "cpack failed the second time"; }
    packages=("$work"/packages/korvanell*.deb "$work"/packages/korvanell-*.tar.gz)
    for package in "${packages[@]}"; do
        name=$(basename "$package")
        if ! cmp "$package" "$again/$name"; then
            command -v diffoscope > /dev/null && diffoscope --text - "$package" "$again/$name" | head -n 60
            fail "$name packed again, in another folder, time zone, locale and umask, differs"
        fi
    done
    echo "packed again to the same bytes: $(cd "$work/packages" && ls korvanell*)"

    # Every member (the package's own, its control files and its files) is owned by root,
    # stamped with the epoch, and listed in name order, each folder's members after it.
    stamp=$(date -u -d "@$epoch" '+%F %T')
    members() # LABEL: reads a tar stream
    {
        TZ=UTC tar -tv --numeric-owner --full-time > "$work/members"
        awk -v stamp="$stamp" -v label="$1" '$2 != "0/0" || $4 " " $5 != stamp {
            print label ": " $0 " is not owned by root at " stamp; bad = 1 } END { exit bad }' "$work/members" \
            || fail "$1 has members of other owners or times"
        awk '{ print $6 }' "$work/members" | sed 's|/|\x01|g' | LC_ALL=C sort -c \
            || fail "$1 lists its members out of name order"
    }
    deb=${packages[0]}
    dpkg-deb --ctrl-tarfile "$deb" | members "$(basename "$deb")'s control files"
    dpkg-deb --fsys-tarfile "$deb" | members "$(basename "$deb")"
    gzip -dc "${packages[1]}" | members "$(basename "${packages[1]}")"

    # No file that ships names a folder of the build, and no binary holds a time (JUCE's
    # compile date and time, __DATE__ and __TIME__) other than the epoch's.
    patterns=()
    for folder in "${folders[@]}"; do patterns+=(-e "$folder"); done
    found=$(grep -rlF "${patterns[@]}" "$root" "$work/archive" || true)
    [ -z "$found" ] || fail "these name one of the folders ${folders[*]}: ${found//$'\n'/ }"
    date=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y') clock=$(date -u -d "@$epoch" '+%T')
    while IFS= read -r object; do
        for held in $(grep -aoE '(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}' "$object" | tr ' ' _) \
                    $(grep -aoE '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' "$object"); do
            [ "$held" = "${date// /_}" ] || [ "$held" = "$clock" ] \
                || fail "${object#"$work"} holds the time ${held//_/ }, not the epoch's ($date $clock)"
        done
    done < <(find "$root" "$work/archive" -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)
    echo "no build folder named, no time but $date $clock"
    rm -rf "$again"
    echo "1 passed, 0 failed"
    ;;

clean)
    # Only what pack and the checks made, in case WORK_DIR was given wrongly.
    rm -rf "$root" "$work/archive" "$work/packages" "$work/packed-again" "$work"/*.log "$work"/*.wav "$work"/*-files \
        "$work/members"
    # The apt state stays, so that the next run fetches only what changed.
    [ -d "$work/apt" ] || rmdir "$work"
    ;;
esac
