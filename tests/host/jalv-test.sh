#!/usr/bin/env bash
# Runs the built LV2 in jalv, an independent LV2 host, on a JACK server with the dummy
# backend: it must instantiate, show its three parameters, and pass audio at unity
# gain at its default settings.
#   jalv-test.sh DIRECTORY_HOLDING_Korvanell.lv2
set -euo pipefail

for tool in jackd jalv jack_metro jack_rec sox; do
    command -v "$tool" > /dev/null || { echo "jalv-test: $tool is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
done

work=$(mktemp -d)
export LV2_PATH="$1" JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="korvanell-test-$$"
pids=()
stop() # [-SIGNAL] PID: asks, then insists, so that jackd can take its entry out of JACK's registry
{
    kill "$@" 2> /dev/null || true
    for _ in $(seq 50); do kill -0 "${@: -1}" 2> /dev/null || return 0; sleep 0.1; done
    kill -9 "${@: -1}" 2> /dev/null || true
}
cleanup()
{
    exec 3>&- || true
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do stop "${pids[i]}"; done
    rm -rf "$work"
}
trap cleanup EXIT

# A JACK server that was killed outright leaves its entry in the shared registry, which
# holds only a few; with no server running, nothing in it is alive.
if ! pgrep -x jackd > /dev/null && ! pgrep -x jackdbus > /dev/null; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_* /dev/shm/jack-[0-9]* 2> /dev/null || true
fi

jackd --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 > /dev/null

mkfifo "$work/commands"
jalv -n korvanell urn:korvanell:korvanell < "$work/commands" > "$work/jalv.log" 2>&1 &
pids+=($!)
exec 3> "$work/commands"

for _ in $(seq 50); do jack_lsp 2> /dev/null | grep -q korvanell:audio_out_1 && break; sleep 0.1; done
jack_lsp | grep -q korvanell:audio_out_1 || { echo "jalv-test: the plug-in did not start"; cat "$work/jalv.log"; exit 1; }

# A 440 Hz beep at 0.3 every 100 ms into both inputs.
jack_metro -n metro -b 600 -f 440 -A 0.3 -D 50 > /dev/null 2>&1 &
pids+=($!)
sleep 0.5
jack_connect metro:600_bpm korvanell:audio_in_1
jack_connect metro:600_bpm korvanell:audio_in_2
sleep 0.3
jack_rec -f "$work/out.wav" -d 1 korvanell:audio_out_1 > /dev/null 2>&1
echo controls >&3
sleep 0.5
stop -INT "${pids[1]}"   # jalv flushes what it printed as it quits

peak=$(sox "$work/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
echo "jalv: peak of a 0.3 beep through the plug-in at its defaults: $peak"

for name in drive inputGain outputGain; do
    grep -q "_${name} = 0.000000" "$work/jalv.log" || { echo "jalv-test: jalv does not show the $name parameter"; cat "$work/jalv.log"; exit 1; }
done
awk -v p="$peak" 'BEGIN { exit !(p > 0.29 && p < 0.31) }' || { echo "jalv-test: unexpected output level $peak"; exit 1; }
echo "1 passed, 0 failed"
