#!/usr/bin/env bash
# Renders a small catalogue from a manifest as a label would spread it over machines:
# one job per row under GNU parallel (-j 2, and --sshlogin :, which is this machine),
# interrupted part-way as Ctrl-C would (SIGINT to parallel and its jobs), then resumed
# with --skip-existing. Every output must then be, bit for bit, what one process
# rendering the whole manifest writes with the same --seed, nothing half-written may be
# left, and the jobs' JSON lines must account for every row.
#   catalogue-render-test.sh PATH_TO_korvanell-render
set -euo pipefail

render=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in sox parallel; do
    command -v "$tool" > /dev/null || { echo "catalogue-render-test: $tool is missing (scripts/bootstrap.sh --test installs it)"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

cd "$work"
mkdir in out reference
# Noise and chords with a moving level, long enough that two jobs at a time take a while.
tracks=8
for i in $(seq 1 $tracks); do
    if [ $((i % 2)) = 0 ]; then
        sox -R -n -r 44100 -c 2 -b 24 "in/track $i.wav" synth 20 pinknoise vol 0.$i tremolo 0.5 40
    else
        sox -R -n -r 48000 -c 2 -b 16 "in/track $i.wav" synth 20 pluck C$((i % 4 + 2)) pluck E4 pluck G4 vol 0.$i tremolo 3 60
    fi
done

# Each row its own settings; empty cells take the command line's.
{
    echo 'input,output,drive,loudness,bits'
    for i in $(seq 1 $tracks); do
        case $((i % 4)) in
        0) echo "in/track $i.wav,\"track $i, mastered.flac\",$((i * 10)),-16," ;;
        1) echo "in/track $i.wav,track$i.wav,,,16" ;;
        2) echo "in/track $i.wav,track$i.wav,40,-14,32f" ;;
        3) echo "in/track $i.wav,,70,," ;;
        esac
    done
} > tracks.csv
options=(--manifest tracks.csv --true-peak-max -1 --seed 7)

"$render" "${options[@]}" --loudness -20 -o reference -j 1 > /dev/null
[ "$(ls reference | wc -l)" = "$tracks" ] || fail "the single-process render wrote $(ls reference | wc -l) files, not $tracks"

job() { printf '%s ' "$render" "${options[@]}" --loudness -20 -o out --skip-existing --report-lines -; echo '--row {}'; }

# Interrupted once the first output is in place.
setsid parallel -j 2 "$(job)" ::: $(seq 1 $tracks) > first.jsonl 2> first.err &
runner=$!
for _ in $(seq 1 600); do
    [ -n "$(ls out)" ] && break
    sleep 0.05
done
kill -INT -- "-$runner" 2> /dev/null || true
wait "$runner" || true
# parallel may end before its jobs do, and a job past its last sample still puts its file
# in place: wait for every process of the session, so that none lands during the resume.
for _ in $(seq 1 600); do
    pgrep -s "$runner" > /dev/null || break
    sleep 0.05
done
! pgrep -s "$runner" > /dev/null || fail "the interrupted jobs were still running 30 s after the interruption"
written=$(ls out | wc -l)
[ "$written" -gt 0 ] && [ "$written" -lt "$tracks" ] || fail "the interruption came with $written of $tracks files written; it should come part-way"
[ -z "$(ls -A out | grep '^\.')" ] || fail "the interrupted jobs left hidden files: $(ls -A out | grep '^\.')"

# Resumed through parallel's remote-machine path, here this machine.
parallel --sshlogin : -j 2 "$(job)" ::: $(seq 1 $tracks) > second.jsonl 2> second.err || fail "the resumed run failed: $(cat second.err)"

# The jobs' own complaints, in a sanitized build above all, fail the test even where a job's status hid them.
if grep -E "Sanitizer|runtime error|JUCE Assertion failure" first.err second.err; then
    fail "the jobs reported the errors above"
fi

for output in reference/*; do
    cmp "$output" "out/${output#reference/}" || fail "'${output#reference/}' differs from the single-process render"
done
[ "$(ls -A out | wc -l)" = "$tracks" ] || fail "out holds $(ls -A out | wc -l) files, not $tracks"

# The resumed run skipped what the first wrote and wrote the rest; its lines cover every row.
[ "$(grep -c '"status":"skipped"' second.jsonl)" = "$written" ] || fail "expected $written skipped rows: $(cat second.jsonl)"
[ "$(grep -c '"status":"written"' second.jsonl)" = $((tracks - written)) ] || fail "expected $((tracks - written)) written rows: $(cat second.jsonl)"
for i in $(seq 1 $tracks); do
    grep -q "\"row\":$i," second.jsonl || fail "no line for row $i: $(cat second.jsonl)"
done
echo "catalogue of $tracks rendered: $written before the interruption, the rest on resuming; all identical to one process's"
