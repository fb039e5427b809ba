#!/usr/bin/env bash
# Configures the project into throwaway build folders with the environment variable
# KORVANELL_JUCE_DIR naming small fake JUCE trees, and checks which JUCE CMake takes:
# the one the variable names, held to JUCE 8, and kept by a build folder afterwards.
# The fake JUCE 8 stops the configuration as soon as it is reached.
#   juce-dir-test.sh PATH_TO_cmake SOURCE_FOLDER
set -euo pipefail

cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

fake_juce() # FOLDER MAJOR
{
    mkdir -p "$1/modules/juce_core/system"
    # shellcheck disable=SC2016 # for CMake to expand
    echo 'message(FATAL_ERROR "fake JUCE reached in ${CMAKE_CURRENT_SOURCE_DIR}")' > "$1/CMakeLists.txt"
    echo "#define JUCE_MAJOR_VERSION      $2" > "$1/modules/juce_core/system/juce_StandardHeader.h"
}
fake_juce "$work/juce-8" 8
fake_juce "$work/other-juce-8" 8
fake_juce "$work/juce-7" 7
mkdir "$work/no-juce"

# Each line: the build folder, KORVANELL_JUCE_DIR ("-" for unset) and what CMake must say
# (its messages are rewrapped, so blanks are compared as one space). Lines that share a
# build folder run in order on it.
while read -r build juce expected; do
    name="$build with $juce"
    juce=${juce//@/$work} expected=${expected//@/$work}
    environment=(env -u KORVANELL_JUCE_DIR)
    [ "$juce" = - ] || environment+=("KORVANELL_JUCE_DIR=$juce")
    if "${environment[@]}" "$cmake" -S "$source" -B "$work/$build" -G Ninja > "$work/log" 2>&1; then
        echo "FAIL $name: configured, wanted: $expected"
        failed=$((failed + 1))
    elif ! tr -s ' \n' '  ' < "$work/log" | grep -qF -- "$expected"; then
        echo "FAIL $name: wanted '$expected' in:"
        cat "$work/log"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
done <<'EOF'
first  @/juce-8       fake JUCE reached in @/juce-8
first  @/other-juce-8 KORVANELL_JUCE_DIR names @/other-juce-8, but this build folder was configured with the JUCE in @/juce-8
first  -              fake JUCE reached in @/juce-8
second @/juce-7       @/juce-7 holds JUCE 7, not JUCE 8
third  @/no-juce      @/no-juce holds no JUCE, not JUCE 8
fourth @/missing      @/missing holds no JUCE, not JUCE 8
EOF

echo "juce-dir: $passed passed, $failed failed"
[ "$failed" = 0 ]
