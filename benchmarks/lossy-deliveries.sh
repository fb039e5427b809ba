#!/bin/sh
# Times an MP3 and an Opus delivery beside the PCM render of the same master, and
# beside lame -b 320 and opusenc encoding that PCM render: a lossy delivery should cost
# the PCM render plus about the encoder's own time (its read-back decodes it once more).
#   benchmarks/lossy-deliveries.sh [build/release/tools/render/korvanell-render] [SECONDS]
set -eu
render=$(realpath "${1:-build/release/tools/render/korvanell-render}")
seconds=${2:-60}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -R -n -r 44100 -c 2 -b 24 master.wav synth "$seconds" pinknoise tremolo 3 80 vol 0.5
"$render" master.wav --drive 40% --seed 1 --bits 16 -o pcm.wav > /dev/null
"$render" master.wav --drive 40% --seed 1 --rate 48000 --bits 16 -o pcm48.wav > /dev/null

bench() { farm-bench -n "$runs" --timeout 600 "$@"; }
echo "== PCM render (WAV, 16 bits) vs MP3 at 320 kbit/s"
bench --vs "$render master.wav --drive 40% --seed 1 --bits 16 -o b.wav -f" -- "$render" master.wav --drive 40% --seed 1 -o a.mp3 -f
echo "== lame -b 320 on the PCM render"
bench -- lame --quiet -b 320 pcm.wav l.mp3
echo "== PCM render at 48 kHz vs Opus at 160 kbit/s"
bench --vs "$render master.wav --drive 40% --seed 1 --rate 48000 --bits 16 -o b.wav -f" -- "$render" master.wav --drive 40% --seed 1 -o a.opus -f
echo "== opusenc --bitrate 160 on the PCM render at 48 kHz"
bench -- opusenc --quiet --bitrate 160 pcm48.wav o.opus
echo "== MP3 with a ceiling (decoded, measured, encoded again when it is missed)"
bench -- "$render" master.wav --drive 40% --seed 1 --loudness -9 --true-peak-max -1 -o t.mp3 -f
