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

# Every render reads the same inputs, made once: a second of stereo pink noise, and, in
# floats, a tone fading out and half a second of silence, in which the filters ring down
# through the denormal range.
sox -R -n -r 48000 -c 2 -b 24 "$work/noise.wav" synth 1 pinknoise vol 0.7
sox -R -n -r 48000 -c 2 -e floating-point -b 32 "$work/fade.wav" synth 1 sine 997 vol 0.4 fade l 0 1 1 pad 0 0.5
passed=0 failed=0
cases=("noise.wav --drive 70 --input-gain 3 --output-gain -1.5 --seed 5 --format wav --float"
       "noise.wav --drive 70 --input-gain 3 --output-gain -1.5 --seed 5 --format flac --bits 16"
       "fade.wav --drive 80 --input-gain 6 --seed 9 --format wav --float")
for case in "${cases[@]}"; do
    # shellcheck disable=SC2206 # the case's input and options are words
    options=($case)
    input="$work/${options[0]}"
    options=("${options[@]:1}")
    "$reference" "$input" "${options[@]}" -f -o "$work/reference" > /dev/null
    for cpu in "$@"; do
        # qemu names every feature of the model that it cannot emulate; none of them is arithmetic.
        "$qemu" -cpu "$cpu" "$render" "$input" "${options[@]}" -f -o "$work/$cpu" \
            2> >(grep -v "TCG doesn't support requested feature" >&2) > /dev/null
        if cmp -s "$work/reference" "$work/$cpu"; then
            passed=$((passed + 1))
        else
            echo "FAIL $case: the render on $cpu differs from the reference's ($(cmp "$work/reference" "$work/$cpu" | head -n 1))"
            failed=$((failed + 1))
        fi
    done
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
