#!/usr/bin/env bash
# Runs the built LV2 in jalv, an independent LV2 host, on a JACK server with the dummy
# backend. Two instances play the same beeps side by side: one at its defaults, one
# whose parameters jalv changes through the plug-in's patch messages. jalv must list
# the parameters, and each instance must sound as the offline renderer does at the
# same settings.
#   jalv-test.sh DIRECTORY_HOLDING_Korvanell.lv2 PATH_TO_korvanell-render
set -euo pipefail

for tool in jackd jalv jack_metro jack_rec sox; do
    command -v "$tool" > /dev/null || { echo "jalv-test: $tool is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
done

lv2dir=$(realpath "$1")
render=$(realpath "$2")
work=$(mktemp -d)
export LV2_PATH="$lv2dir" JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="korvanell-test-$$"
unset DISPLAY
pids=()
stop() # [-SIGNAL] PID: asks, then insists, so that jackd can take its entry out of JACK's registry
{
    kill "$@" 2> /dev/null || true
    for _ in $(seq 50); do kill -0 "${@: -1}" 2> /dev/null || return 0; sleep 0.1; done
    kill -9 "${@: -1}" 2> /dev/null || true
}
cleanup()
{
    exec 3>&- 4>&- || true
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do stop "${pids[i]}"; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "jalv-test: $*"; for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done; exit 1; }

# LV2 hosts list the one program as a preset, by its label: a blank one looks broken.
command -v lv2info > /dev/null || { echo "jalv-test: lv2info is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
lv2info urn:korvanell:korvanell > "$work/lv2info.log" 2>&1 || fail "lv2info cannot read the bundle"
awk '/Presets:/ { listed = 1; next } listed { print; exit }' "$work/lv2info.log" | grep -Eq '^[[:space:]]+Default$' \
    || fail "the bundle does not list its preset as Default"

# A JACK server that was killed outright leaves its entry in the shared registry, which
# holds only a few; with no server running, nothing in it is alive.
if ! pgrep -x jackd > /dev/null && ! pgrep -x jackdbus > /dev/null; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_* /dev/shm/jack-[0-9]* 2> /dev/null || true
fi

jackd --no-realtime --sync --timeout 10000 -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 > /dev/null 2>&1 || fail "the JACK server did not start"

# The settings the second instance gets, as jalv options and as the renderer's.
settings=(drive=100 inputGain=3 outputGain=-6)
declare -A option=([drive]=--drive [inputGain]=--input-gain [outputGain]=--output-gain)
driven_controls=()
driven_render=()
for setting in "${settings[@]}"; do
    driven_controls+=(-c "korvanell_korvanell_$setting")
    driven_render+=("${option[${setting%=*}]}" "${setting#*=}")
done

# jalv's console only forwards a parameter change to the plug-in when asked to show a
# user interface (-s); ours needs a parent window, so jalv keeps to its prompt.
start_jalv() # NAME FD [JALV OPTIONS...]
{
    local name=$1 fd=$2
    shift 2
    mkfifo "$work/$name.commands"
    jalv -s "$@" -n "$name" urn:korvanell:korvanell < "$work/$name.commands" > "$work/$name.log" 2>&1 &
    pids+=($!)
    eval "exec $fd> \"\$work/\$name.commands\""
    for _ in $(seq 100); do jack_lsp 2> /dev/null | grep -q "$name:audio_out_1" && return 0; sleep 0.1; done
    fail "the plug-in did not start in jalv as $name"
}
start_jalv plain 3
start_jalv driven 4 "${driven_controls[@]}"

# A 440 Hz beep at 0.3 every 100 ms into both inputs of both instances.
jack_metro -n metro -b 600 -f 440 -A 0.3 -D 50 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2> /dev/null | grep -q metro:600_bpm && break; sleep 0.1; done
for name in plain driven; do
    jack_connect metro:600_bpm "$name:audio_in_1"
    jack_connect metro:600_bpm "$name:audio_in_2"
done
sleep 1

# In synchronous mode the server waits up to 10 s for every client to finish each cycle,
# so a busy machine makes the cycles late (the dummy driver's "XRun" lines) but never
# cuts one short. A client that still could not finish in time leaves stale audio in its
# output; a recording with one is made again. The recorder's buffer holds the whole
# second, so its disk thread cannot fall behind either.
xruns() { grep -c "was not finished" "$work/jackd.log" || true; }
for attempt in $(seq 10); do
    before=$(xruns)
    jack_rec -f "$work/recorded.wav" -b 32 -d 1 -B 131072 metro:600_bpm plain:audio_out_1 driven:audio_out_1 > "$work/jack_rec.log" 2>&1
    [ "$(xruns)" = "$before" ] && ! grep -q overrun "$work/jack_rec.log" && break
    echo "jalv-test: a client missed a cycle; recording again"
    [ "$attempt" -lt 10 ] || fail "every recording had a missed cycle"
done
echo controls >&3
sleep 0.5
stop -INT "${pids[1]}" # jalv flushes what it printed as it quits
stop -INT "${pids[2]}"

# jalv lists what the plug-in's description declares. It does not hear back about the
# changes it sends, so only the sound can tell whether they arrived.
for name in drive inputGain outputGain; do
    grep -Eq "_$name += 0\.0+$" "$work/plain.log" || fail "jalv does not list the $name parameter at its default"
done

# The recorded beeps go through the renderer in stereo, as both inputs had them.
sox "$work/recorded.wav" "$work/input.wav" remix 1 1
"$render" -o "$work/plain.wav" "$work/input.wav" > /dev/null
"$render" -o "$work/driven.wav" "${driven_render[@]}" "$work/input.wav" > /dev/null

level() # FILE [SOX EFFECTS...]: peak and RMS amplitude, leaving out the first and last 10 ms
{
    local file=$1
    shift
    sox "$file" -n "$@" trim 0.01 0.98 stat 2>&1 | awk '/Maximum amplitude/ { peak = $3 } /RMS +amplitude/ { rms = $3 } END { print peak, rms }'
}
read -r input_peak _ < <(level "$work/input.wav" remix 1)
awk -v p="$input_peak" 'BEGIN { exit !(p > 0.29 && p < 0.31) }' || fail "the beeps came in at $input_peak, not 0.3"

# The same input at the same settings: the levels agree to within 0.02 dB.
# The edges are left out: the recording may start in the middle of a beep, a step that
# makes the oversampling filters ring in the renderer but not in jalv.
channel=2
for name in plain driven; do
    read -r peak rms < <(level "$work/recorded.wav" remix $channel)
    read -r want_peak want_rms < <(level "$work/$name.wav" remix 1)
    echo "jalv: $name peak $peak rms $rms; renderer peak $want_peak rms $want_rms"
    awk -v a="$peak" -v b="$want_peak" -v c="$rms" -v d="$want_rms" \
        'BEGIN { exit !(a > 0 && c > 0 && (a / b - 1) ^ 2 < 4e-6 && (c / d - 1) ^ 2 < 4e-6) }' \
        || fail "$name in jalv sounds different from the renderer at the same settings"
    channel=$((channel + 1))
done
echo "1 passed, 0 failed"
