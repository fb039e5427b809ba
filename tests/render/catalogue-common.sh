# Sourced by the catalogue tests (catalogue-render-test.sh on this machine,
# catalogue-ssh-test.sh over ssh): the tracks they render, the one-process render their
# jobs' outputs are held to, and the checks both make.

fail() { echo "FAIL: $*"; exit 1; }

# Fails unless each tool is on the PATH.
require() { # TOOL...
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || fail "$tool is missing (scripts/bootstrap.sh --test installs it)"
    done
}

# Waits up to SECONDS for a condition, which a busy machine only makes slower.
wait_for() { # SECONDS DESCRIPTION COMMAND...
    local seconds=$1 description=$2
    shift 2
    for _ in $(seq 1 $((seconds * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    fail "waited $seconds s for $description"
}

# Stereo tracks named "track N.wav": pink noise at 44.1 kHz in 24 bits and chords at
# 48 kHz in 16, each with a moving level.
make_tracks() { # FOLDER COUNT SECONDS
    local i
    for i in $(seq 1 "$2"); do
        if [ $((i % 2)) = 0 ]; then
            sox -R -n -r 44100 -c 2 -b 24 "$1/track $i.wav" synth "$3" pinknoise vol 0.$i tremolo 0.5 40
        else
            sox -R -n -r 48000 -c 2 -b 16 "$1/track $i.wav" synth "$3" pluck C$((i % 4 + 2)) pluck E4 pluck G4 vol 0.$i tremolo 3 60
        fi
    done
}

# The whole manifest rendered by one process into FOLDER, which must then hold COUNT files.
render_reference() { # RENDER MANIFEST FOLDER COUNT OPTION...
    local render=$1 manifest=$2 folder=$3 count=$4
    shift 4
    "$render" --manifest "$manifest" "$@" -o "$folder" -j 1 > /dev/null
    [ "$(ls "$folder" | wc -l)" = "$count" ] || fail "the single-process render wrote $(ls "$folder" | wc -l) files, not $count"
}

# Each named output must be there and the same, bit for bit, as the one-process render's.
same_as_reference() { # REFERENCE_FOLDER OUTPUT_FOLDER NAME...
    local reference=$1 out=$2 name
    shift 2
    for name in "$@"; do
        [ -f "$out/$name" ] || fail "'$name' did not come to $out"
        cmp "$reference/$name" "$out/$name" || fail "'$name' differs from the single-process render"
    done
}

# The jobs' own complaints, in a sanitized build above all, fail the test even where a
# job's status hid them.
no_complaints() { # LOG...
    ! grep -E "Sanitizer|runtime error|JUCE Assertion failure" "$@" || fail "the jobs reported the errors above"
}
