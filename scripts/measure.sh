#!/usr/bin/env bash
# Builds the measurement tools and regenerates the measurement reports and their plots,
# docs/measurements/ by default, or the folder given: the processor's, and the
# renderer's 16-bit dithers and its rate converter against sox's.
source "$(dirname "$0")/common.sh"

build korvanell-measure korvanell-measure-dither korvanell-measure-rate korvanell-render
"$build_dir/tools/measure/korvanell-measure" "${1:-docs/measurements}"
"$build_dir/tools/measure/korvanell-measure-dither" "$build_dir/tools/render/korvanell-render" "${1:-docs/measurements}"
"$build_dir/tools/measure/korvanell-measure-rate" "${1:-docs/measurements}"
