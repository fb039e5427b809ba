#!/usr/bin/env bash
# Times Korvanell's LV2 and VST3 beside the saturators a Linux user would pick instead
# (ZamTube from zam-plugins, the Saturator from calf-plugins), in one run, and prints a
# Markdown table. Installs the peers from Debian when run as root.
source "$(dirname "$0")/common.sh"

if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends zam-plugins calf-plugins > /dev/null
fi

build korvanell_peer_benchmark
artefacts=$build_dir/Korvanell_artefacts/Release
# An installed copy in ~/.lv2 would shadow the LV2 bundle just built.
HOME=$(mktemp -d) "$build_dir"/benchmarks/korvanell_peer_benchmark_artefacts/Release/korvanell_peer_benchmark "$@" \
    "VST3:$root/$artefacts/VST3/Korvanell.vst3#Drive=0%" \
    "VST3:$root/$artefacts/VST3/Korvanell.vst3#Drive=100%" \
    "VST3:$root/$artefacts/VST3/Korvanell.vst3#Drive=100%" \
    "LV2:$root/$artefacts/LV2/Korvanell.lv2#Drive=100%" \
    "LV2:urn:zamaudio:ZamTube" \
    "LV2:http://calf.sourceforge.net/plugins/Saturator"
