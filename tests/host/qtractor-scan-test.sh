#!/usr/bin/env bash
# Qtractor's plug-in scanner, which reads a CLAP's factory, ports, parameters, state and
# GUI extensions as Qtractor lists plug-ins, must list the CLAP: its name, stereo in and
# out, the three parameters and the bypass, an editor and a state of its own.
#   qtractor-scan-test.sh PATH_TO_Korvanell.clap
set -euo pipefail

clap=$(realpath "$1")
scanner=$(dpkg -L qtractor 2> /dev/null | grep '/qtractor_plugin_scan$' | head -n 1 || true)
[ -x "$scanner" ] || { echo "qtractor-scan-test: Qtractor's scanner is missing (scripts/bootstrap.sh --test installs qtractor)"; exit 1; }

# The scanner reads KIND:FILE lines and answers each with one line per plug-in:
# KIND|NAME|AUDIO IN:OUT|MIDI IN:OUT|CONTROLS IN:OUT|FLAGS|FILE|INDEX|ID
listed=$(echo "CLAP:$clap" | timeout 60 "$scanner")
echo "$listed"
IFS='|' read -r kind name audio midi controls flags file index _ <<< "$listed"
fail() { echo "qtractor-scan-test: $*"; exit 1; }
[ "$kind" = CLAP ] && [ "$name" = Korvanell ] || fail "the scanner lists no CLAP named Korvanell"
[ "$audio" = 2:2 ] || fail "the scanner sees $audio audio channels, not 2:2"
[ "$midi" = 0:0 ] || fail "the scanner sees $midi MIDI ports, not none"
[ "$controls" = 4:0 ] || fail "the scanner sees $controls parameters, not the three and the bypass"
[[ ,$flags, == *,GUI,* && ,$flags, == *,EXT,* ]] || fail "the scanner sees neither an editor nor a state of its own in $flags"
[ "$file" = "$clap" ] && [ "$index" = 0 ] || fail "the scanner lists $file, plug-in $index"
echo "1 passed, 0 failed"
