#!/usr/bin/env bash
# Renders the same file at the same settings and seed on this CPU and, through qemu, as
# an x86-64 without AVX-512 (Haswell) and one without AVX (Nehalem): the written files
# must be identical, byte for byte, so that a catalogue rendered across machines nulls.
#   same-bits-render-test.sh PATH_TO_korvanell-render
set -euo pipefail

render=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in sox qemu-x86_64-static; do
    command -v "$tool" > /dev/null || { echo "same-bits-render-test: $tool is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
done

# A second of stereo pink noise, made once: every render reads the same input.
sox -R -n -r 48000 -c 2 -b 24 "$work/in.wav" synth 1 pinknoise vol 0.7
passed=0 failed=0
for format in "wav --float" "flac --bits 16"; do
    # shellcheck disable=SC2206 # the format's options are words
    options=(--drive 70 --input-gain 3 --output-gain -1.5 --seed 5 --format $format)
    "$render" "$work/in.wav" "${options[@]}" -f -o "$work/native" > /dev/null
    for cpu in Haswell Nehalem; do
        # qemu names every feature of the model that it cannot emulate; none of them is arithmetic.
        qemu-x86_64-static -cpu "$cpu" "$render" "$work/in.wav" "${options[@]}" -f -o "$work/$cpu" \
            2> >(grep -v "TCG doesn't support requested feature" >&2) > /dev/null
        if cmp -s "$work/native" "$work/$cpu"; then
            passed=$((passed + 1))
        else
            echo "FAIL $format: the render on $cpu differs from this CPU's ($(cmp "$work/native" "$work/$cpu" | head -n 1))"
            failed=$((failed + 1))
        fi
    done
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
