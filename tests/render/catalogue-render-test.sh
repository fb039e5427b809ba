#!/usr/bin/env bash
# Renders a small catalogue from a manifest as a label would spread it over machines:
# one job per row under GNU parallel (-j 2, and --sshlogin :, which is this machine),
# interrupted part-way as Ctrl-C would (SIGINT to parallel and its jobs), then resumed
# with --skip-existing. Every output must then be, bit for bit, what one process
# rendering the whole manifest writes with the same --seed, nothing half-written may be
# left, and the jobs' JSON lines must account for every row.
#   catalogue-render-test.sh PATH_TO_korvanell-render
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/catalogue-common.sh"

render=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
require sox parallel

cd "$work"
mkdir in out reference
# Long enough that two jobs at a time take a while.
tracks=8
make_tracks in $tracks 20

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
options=(--true-peak-max -1 --seed 7)

render_reference "$render" tracks.csv reference $tracks "${options[@]}" --loudness -20

job() { printf '%s ' "$render" --manifest tracks.csv "${options[@]}" --loudness -20 -o out --skip-existing --report-lines -; echo '--row {}'; }

# Interrupted once the first output is in place.
setsid parallel -j 2 "$(job)" ::: $(seq 1 $tracks) > first.jsonl 2> first.err &
runner=$!
first_in_place() { [ -n "$(ls out)" ]; }
wait_for 30 "the first output to be in place" first_in_place
kill -INT -- "-$runner" 2> /dev/null || true
wait "$runner" || true
# parallel may end before its jobs do, and a job past its last sample still puts its file
# in place: wait for every process of the session, so that none lands during the resume.
session_gone() { ! pgrep -s "$runner" > /dev/null; }
wait_for 30 "the interrupted jobs to end" session_gone
written=$(ls out | wc -l)
[ "$written" -gt 0 ] && [ "$written" -lt "$tracks" ] || fail "the interruption came with $written of $tracks files written; it should come part-way"
[ -z "$(ls -A out | grep '^\.')" ] || fail "the interrupted jobs left hidden files: $(ls -A out | grep '^\.')"

# Resumed through parallel's remote-machine path, here this machine.
parallel --sshlogin : -j 2 "$(job)" ::: $(seq 1 $tracks) > second.jsonl 2> second.err || fail "the resumed run failed: $(cat second.err)"

no_complaints first.err second.err

references=(reference/*)
same_as_reference reference out "${references[@]#reference/}"
[ "$(ls -A out | wc -l)" = "$tracks" ] || fail "out holds $(ls -A out | wc -l) files, not $tracks"

# The resumed run skipped what the first wrote and wrote the rest; its lines cover every row.
[ "$(grep -c '"status":"skipped"' second.jsonl)" = "$written" ] || fail "expected $written skipped rows: $(cat second.jsonl)"
[ "$(grep -c '"status":"written"' second.jsonl)" = $((tracks - written)) ] || fail "expected $((tracks - written)) written rows: $(cat second.jsonl)"
for i in $(seq 1 $tracks); do
    grep -q "\"row\":$i," second.jsonl || fail "no line for row $i: $(cat second.jsonl)"
done
echo "catalogue of $tracks rendered: $written before the interruption, the rest on resuming; all identical to one process's"
