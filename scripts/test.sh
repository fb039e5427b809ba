#!/usr/bin/env bash
# Builds everything and runs every test: the suite, the host tests and jalv; then the
# ARM64 build's suites, package and renders through qemu; then the
# suite and the JUCE-hosted host tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer with JUCE's assertions live; the threading stress test and
# the renderer's tests (batches, its metering thread) under ThreadSanitizer; and the
# state fuzzer over a fixed set of inputs.
#   scripts/test.sh [--quick]   --quick runs the release suite only
bootstrap_options=--test
source "$(dirname "$0")/common.sh"

# Each stage says how long the one before it took, for the README's table of stage times.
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

# ARM64, cross-built: what ships and the unit suites, which ctest runs through qemu, with
# the ARM64 renderer's files held to the x86-64 one's just built, and the ARM64 package
# packed from the same build folder and tried unpacked. Of the renderer's tests, those
# that run the program end to end over long signals stay on x86-64, natively and under
# the sanitizers: what they check is the same code on every CPU, qemu takes most of half
# an hour over them, and the ARM64 renderer's output is held to the x86-64 one's bytes
# here. The interrupt test's death test starts its own program again, which qemu-user
# cannot do for an ARM64 program without a binfmt handler on the machine.
stage "ARM64"
configure arm64
cmake --build build/arm64 --target korvanell_shipped korvanell_tests korvanell_same_bits_tests korvanell_render_tests
ctest --preset arm64 --timeout 900 -j 2 -E '^(RenderInterrupts|RenderTest|RenderTargetTest|RenderOnASmallDisk)\.|^Render\.CatalogueUnderParallel$'

stage "asan"
configure asan
cmake --build build/asan --target korvanell_tests korvanell_same_bits_tests korvanell_render_tests korvanell_measure_tests korvanell_host_tests \
    korvanell_state_fuzzer
# The asan test preset runs with ASAN_OPTIONS=intercept_tls_get_addr=0: clang 14's
# runtime takes some dynamic TLS blocks (a dlopened VST3's thread-locals) for a pre-2.25
# glibc header and reads two words before them, which crashed LeakSanitizer's tracer at
# exit ("Tracer caught signal 11") in about half the runs of the VST3 host tests.
ctest --preset asan --timeout 900

stage "tsan"
configure tsan
cmake --build build/tsan --target korvanell_tests korvanell_render_tests
ctest --preset tsan --timeout 900 -R "^(Stress\.|Render)"

stage "fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"; stage ""' EXIT
mkdir "$work/corpus"
# A failing input is kept in the build folder, out of the work tree.
artifacts=build/asan/fuzz-artifacts
mkdir -p "$artifacts"
# A fixed seed and count make the run repeatable; explore further by running the fuzzer
# by hand with other seeds and longer times. Reading any state block takes well under a
# millisecond, so an input that takes a second is a hang.
if ! build/asan/tests/fuzz/korvanell_state_fuzzer -seed=1 -runs="${KORVANELL_FUZZ_RUNS:-20000}" -max_total_time=300 \
        -timeout=1 -print_final_stats=1 -artifact_prefix="$artifacts/" -dict=tests/fuzz/xml.dict \
        "$work/corpus" tests/fuzz/corpus tests/data/state > "$work/fuzz.log" 2>&1; then
    tail -n 40 "$work/fuzz.log"
    echo "the state fuzzer found a failing input; it is in $artifacts"
    exit 1
fi
# JUCE's assertions are its authors' contract checks: one that fires fails the run.
if grep -q "JUCE Assertion failure" "$work/fuzz.log"; then
    grep -A 12 "JUCE Assertion failure" "$work/fuzz.log" | head -n 40
    echo "a JUCE assertion fired in the state fuzzer"
    exit 1
fi
grep -E "^(Done|stat::number_of_executed_units)" "$work/fuzz.log"
echo "fuzz: 1 passed, 0 failed"
