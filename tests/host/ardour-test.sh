#!/usr/bin/env bash
# Runs the built LV2 in Ardour, through its headless session tool and dummy audio
# backend (ardour-test.lua), against the levels the offline renderer gives.
#   ardour-test.sh DIRECTORY_HOLDING_Korvanell.lv2 PATH_TO_korvanell-render
set -euo pipefail

# Each Ardour release names its session tool for its major version: ardour7-lua on
# Debian 12, ardour8-lua on Debian 13. The newest one installed is used.
ardour_lua=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -uV | tail -n 1 || true)
for tool in "${ardour_lua:-ardour-lua}" sox; do
    command -v "$tool" > /dev/null || { echo "ardour-test: $tool is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
done

lv2dir=$(realpath "$1")
render=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour keeps its configuration under the home directory.
export LV2_PATH="$lv2dir" HOME="$work/home"
mkdir "$HOME"

settings=(drive=100 inputGain=3 outputGain=-6)
declare -A option=([drive]=--drive [inputGain]=--input-gain [outputGain]=--output-gain)
render_options=()
for setting in "${settings[@]}"; do render_options+=("${option[${setting%=*}]}" "${setting#*=}"); done

# The dummy backend's "DC" input is a constant 0.5 on every channel.
sox -n -r 48000 -c 2 -b 32 -e float "$work/dc.wav" synth 0.5 sine 0 vol 0 dcshift 0.5
"$render" --float -o "$work/plain.wav" "$work/dc.wav" > /dev/null
"$render" --float -o "$work/driven.wav" "${render_options[@]}" "$work/dc.wav" > /dev/null
settled() { sox "$1" -n remix 1 trim 0.2 0.2 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }

"$ardour_lua" "$(dirname "$0")/ardour-test.lua" "$work/session" "$(settled "$work/plain.wav")" \
    "$(settled "$work/driven.wav")" "${settings[@]}" 2>&1 | grep -Ev "^(MIDI Clock|MTC) in new|No synth for midi-audition|call-slot|call slot|drops pool trash"
exit "${PIPESTATUS[0]}"
