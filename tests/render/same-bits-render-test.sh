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

# Writes a float, given as its four bytes in the file's order, over one sample of a float
# WAV file made by sox, whose audio follows the first "data" in it.
#   poke FILE FRAME CHANNEL BYTES
poke() {
    local data
    data=$(LC_ALL=C grep -obUa data "$1" | head -n 1 | cut -d: -f1)
    printf '%b' "$4" | dd of="$1" bs=1 seek=$((data + 8 + 8 * $2 + 4 * $3)) conv=notrunc status=none
}

# Every render reads the same inputs, made once: seconds of stereo pink noise, and, in
# floats, a tone fading out and half a second of silence, in which the filters ring down
# through the denormal range, and the same tone with a NaN and two infinities in it.
sox -R -n -r 48000 -c 2 -b 24 "$work/noise.wav" synth 1 pinknoise vol 0.7
# A 44.1 kHz master driven past full scale, for the shaped dither's other filter and its clipping.
sox -R -n -r 44100 -c 2 -b 24 "$work/loud.wav" synth 1 pinknoise vol 0.9
sox -R -n -r 48000 -c 2 -e floating-point -b 32 "$work/fade.wav" synth 1 sine 997 vol 0.4 fade l 0 1 1 pad 0 0.5
cp "$work/fade.wav" "$work/bad.wav"
poke "$work/bad.wav" 12000 0 '\x00\x00\xc0\x7f'
poke "$work/bad.wav" 24000 1 '\x00\x00\x80\x7f'
poke "$work/bad.wav" 24001 0 '\x00\x00\x80\xff'
passed=0 failed=0
# After a "|", what the other CPUs add: blocks of 3 samples where the reference takes 512,
# so that what a NaN costs is held to the same place whatever the blocks.
cases=("noise.wav --drive 70 --input-gain 3 --output-gain -1.5 --seed 5 --format wav --float"
       "noise.wav --drive 70 --input-gain 3 --output-gain -1.5 --seed 5 --format flac --bits 16"
       "fade.wav --drive 80 --input-gain 6 --seed 9 --format wav --float"
       "bad.wav --drive 80 --input-gain 6 --seed 9 --format wav --float | --block-size 3"
       "fade.wav --drive 80 --input-gain 6 --seed 9 --format wav --bits 16 --dither shaped | --block-size 3"
       "loud.wav --drive 70 --input-gain 9 --seed 5 --format flac --bits 16 --dither shaped"
       "noise.wav --drive 70 --seed 5 --rate 44100 --format wav --bits 16 --dither shaped | --block-size 3"
       "loud.wav --drive 70 --seed 5 --rate 96000 --format wav --float")
for case in "${cases[@]}"; do
    # shellcheck disable=SC2206 # the case's input and options are words
    options=(${case%%|*})
    # shellcheck disable=SC2206
    [[ $case == *"|"* ]] && others=(${case#*|}) || others=()
    input="$work/${options[0]}"
    options=("${options[@]:1}")
    "$reference" "$input" "${options[@]}" -f -o "$work/reference" > /dev/null 2> "$work/warnings"
    # The tone with bad samples must still hold all three, or its case tests nothing.
    if [[ $input == */bad.wav ]] && ! grep -q ": 3 samples were not finite numbers" "$work/warnings"; then
        echo "FAIL $case: the reference did not meet the three bad samples: $(cat "$work/warnings")"
        failed=$((failed + 1))
    fi
    for cpu in "$@"; do
        # qemu names every feature of the model that it cannot emulate; none of them is
        # arithmetic. The bad samples' warning was read from the reference.
        "$qemu" -cpu "$cpu" "$render" "$input" "${options[@]}" "${others[@]}" -f -o "$work/$cpu" \
            2> >(grep -v -e "TCG doesn't support requested feature" -e "not finite numbers" >&2) > /dev/null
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
