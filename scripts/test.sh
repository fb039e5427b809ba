#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the host tests and jalv; then the
# ARM64 build's suites, package and renders through qemu; then the
# suite and the JUCE-hosted host tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer with JUCE's assertions live; the threading stress test,
# the renderer's tests (batches, its metering thread) and the CLAP's audio and main
# threads in our CLAP host under ThreadSanitizer; and the
# state fuzzer over a fixed set of inputs.
#   scripts/test.sh [--quick]   --quick runs the release suite only
bootstrap_options=--test
source "$(dirname "$0")/common.sh"

# Each stage says how long the one before it took, for the table of stage times in docs/development.md.
stage_name="bootstrap, configure" stage_start=0
stage() {
    [ -n "$stage_name" ] && echo "== $stage_name: $(((SECONDS - stage_start) / 60)) min $(((SECONDS - stage_start) % 60)) s"
    stage_name=$1 stage_start=$SECONDS
}
trap 'stage ""' EXIT

stage "release"
cmake --build "$build_dir"
ctest --preset release --timeout 600

[ "${1:-}" = "--quick" ] && exit 0

# ARM64, cross-built: what ships, the unit suites and the CLAP in our own CLAP host, which ctest runs through qemu, with
# the ARM64 renderer's files held to the x86-64 one's just built, and the ARM64 package
# packed from the same build folder and tried unpacked. Of the renderer's tests, those
# that run the program end to end over long signals or many files stay on x86-64, natively and under
# the sanitizers: what they check is the same code on every CPU, qemu takes most of half
# an hour over them, and the ARM64 renderer's output is held to the x86-64 one's bytes
# here. The interrupt test's death test starts its own program again, which qemu-user
# cannot do for an ARM64 program without a binfmt handler on the machine.
stage "ARM64"
configure arm64
cmake --build build/arm64 --target korvanell_shipped korvanell_tests korvanell_same_bits_tests korvanell_render_tests korvanell_clap_host_tests
ctest --preset arm64 --timeout 900 -j 2 -E '^(RenderInterrupts|RenderTest|RenderTargetTest|RenderOnASmallDisk|RenderCarriedMetadata|RenderCdImage)\.|^Render\.CatalogueUnderParallel$'

stage "asan"
configure asan
cmake --build build/asan --target korvanell_tests korvanell_same_bits_tests korvanell_render_tests korvanell_measure_tests korvanell_host_tests korvanell_clap_host_tests \
    korvanell_state_fuzzer korvanell_input_fuzzer
# The asan test preset runs with ASAN_OPTIONS=intercept_tls_get_addr=0: clang 14's
# runtime takes some dynamic TLS blocks (a dlopened VST3's thread-locals) for a pre-2.25
# glibc header and reads two words before them, which crashed LeakSanitizer's tracer at
# exit ("Tracer caught signal 11") in about half the runs of the VST3 host tests.
ctest --preset asan --timeout 900

stage "tsan"
configure tsan
cmake --build build/tsan --target korvanell_tests korvanell_render_tests korvanell_clap_host_tests
ctest --preset tsan --timeout 900 -R "^(Stress\.|Render|KorvanellClap\.)"

stage "fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"; stage ""' EXIT
# A failing input is kept in the build folder, out of the work tree.
artifacts=build/asan/fuzz-artifacts
mkdir -p "$artifacts"

# Runs a fuzzer from a fixed seed for a fixed count, which makes the run repeatable;
# explore further by hand with other seeds and longer times. Every input is read in well
# under a millisecond, so one that takes a second is a hang. JUCE's assertions are its
# authors' contract checks: one that fires fails the run.
#   fuzz NAME [LIBFUZZER OPTIONS] CORPUS...
fuzz() {
    local name=$1
    shift
    mkdir "$work/$name"
    if ! "build/asan/tests/fuzz/korvanell_${name}_fuzzer" -seed=1 -runs="${KORVANELL_FUZZ_RUNS:-20000}" -max_total_time=300 \
            -timeout=1 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work/$name" > "$work/$name.log" 2>&1; then
        tail -n 40 "$work/$name.log"
        echo "the $name fuzzer found a failing input; it is in $artifacts"
        exit 1
    fi
    if grep -q "JUCE Assertion failure" "$work/$name.log"; then
        grep -A 12 "JUCE Assertion failure" "$work/$name.log" | head -n 40
        echo "a JUCE assertion fired in the $name fuzzer"
        exit 1
    fi
    grep -E "^(Done|stat::number_of_executed_units)" "$work/$name.log"
}

fuzz state -dict=tests/fuzz/xml.dict tests/fuzz/corpus tests/data/state

# The input fuzzer starts from small valid files of every kind the renderer reads: plain
# WAV, AIFF and FLAC, RF64, BWF with its bext, LIST and iXML chunks, AIFC little-endian
# and float, and FLAC with comments.
mkdir "$work/files"
for kind in "wav 1 16 signed" "wav 2 24 signed" "wav 2 32 floating-point" "aiff 2 16 signed" "aiff 1 24 signed" \
        "flac 2 16 signed" "flac 1 24 signed" "aifc 1 32 floating-point" "aifc 2 64 floating-point"; do
    set -- $kind
    sox -R -n -r 44100 -c "$2" -b "$3" -e "$4" "$work/files/$2x$3$4.$1" synth 0.01 sine 440 vol 0.5
done
sox -R -n --add-comment "TITLE=Tone" --add-comment "ISRC=GBAAA2600001" --add-comment "CODING_HISTORY=A=PCM" \
    "$work/files/comments.flac" synth 0.01 sine 440 vol 0.5
tone=(ffmpeg -v error -f lavfi -i "sine=440:d=0.01" -ac 2)
"${tone[@]}" -rf64 always "$work/files/rf64.wav"
"${tone[@]}" -c:a pcm_s16le "$work/files/sowt.aiff"
"${tone[@]}" -write_bext 1 -metadata title=Tone -metadata artist=Us -metadata description=Master \
    -metadata coding_history="A=PCM,F=44100,W=16,M=stereo" "$work/files/bwf.wav"
# An iXML chunk after the sound, and the RIFF size grown by it.
cp "$work/files/bwf.wav" "$work/files/ixml.wav"
printf 'iXML\x0c\x00\x00\x00<BWFXML/>\n\n\n' >> "$work/files/ixml.wav"
riff_size=$(($(stat -c %s "$work/files/ixml.wav") - 8))
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((riff_size & 255)) $((riff_size >> 8 & 255)) $((riff_size >> 16 & 255)) $((riff_size >> 24)))" |
    dd of="$work/files/ixml.wav" bs=1 seek=4 conv=notrunc status=none
# A header that sends libsndfile round for good takes the header reader's 3 s of CPU time
# before it is refused, as a render refuses it: that much is no hang.
fuzz input -timeout=10 -dict=tests/fuzz/audio.dict "$work/files"
echo "fuzz: 2 passed, 0 failed"
