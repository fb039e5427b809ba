#!/usr/bin/env bash
# Builds the measurement tool and regenerates the measurement report and its plots,
# docs/measurements/ by default, or the folder given.
source "$(dirname "$0")/common.sh"

build korvanell-measure
"$build_dir/tools/measure/korvanell-measure" "${1:-docs/measurements}"
