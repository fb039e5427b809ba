#!/usr/bin/env bash
# Renders the same file at the same settings and seed with a reference renderer run here
# and with a renderer run through qemu as other CPUs: the written files must be identical,
# byte for byte, so that a catalogue rendered across machines nulls.
#   same-bits-render-test.sh REFERENCE RENDERER QEMU CPU...
# The x86-64 build compares itself with itself as an x86-64 without AVX-512 (Haswell) and
# one without AVX (Nehalem); the ARM64 build compares its renderer, as the cores of the
# Raspberry Pi 4 (Cortex-A72) and 5 (Cortex-A76), with the x86-64 one.
set -euo pipefail

reference=$(realpath "$1")
render=$(realpath "$2")
qemu=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in sox "$qemu"; do
    command -v "$tool" > /dev/null || { echo "same-bits-render-test: $tool is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
done

# A second of stereo pink noise, made once: every render reads the same input.
sox -R -n -r 48000 -c 2 -b 24 "$work/in.wav" synth 1 pinknoise vol 0.7
passed=0 failed=0
for format in "wav --float" "flac --bits 16"; do
    # shellcheck disable=SC2206 # the format's options are words
    options=(--drive 70 --input-gain 3 --output-gain -1.5 --seed 5 --format $format)
    "$reference" "$work/in.wav" "${options[@]}" -f -o "$work/reference" > /dev/null
    for cpu in "$@"; do
        # qemu names every feature of the model that it cannot emulate; none of them is arithmetic.
        "$qemu" -cpu "$cpu" "$render" "$work/in.wav" "${options[@]}" -f -o "$work/$cpu" \
            2> >(grep -v "TCG doesn't support requested feature" >&2) > /dev/null
        if cmp -s "$work/reference" "$work/$cpu"; then
            passed=$((passed + 1))
        else
            echo "FAIL $format: the render on $cpu differs from the reference's ($(cmp "$work/reference" "$work/$cpu" | head -n 1))"
            failed=$((failed + 1))
        fi
    done
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
