#!/usr/bin/env bash
# Builds Korvanell, installs the plug-ins, the renderer and its man page in the user's
# folders and renders a demo through the processor. Pass audio files (and renderer
# options) to render them instead.
source "$(dirname "$0")/common.sh"

build Korvanell_VST3 Korvanell_LV2 Korvanell_CLAP Korvanell_Standalone korvanell-render

artefacts=$build_dir/Korvanell_artefacts/Release
install_dir() { rm -rf "$2/$(basename "$1")"; mkdir -p "$2"; cp -r "$1" "$2/"; }
install_dir "$artefacts/VST3/Korvanell.vst3" "$HOME/.vst3"
install_dir "$artefacts/LV2/Korvanell.lv2" "$HOME/.lv2"
install -D "$artefacts/CLAP/Korvanell.clap" "$HOME/.clap/Korvanell.clap"
install -D "$artefacts/Standalone/Korvanell" "$HOME/.local/bin/Korvanell"
renderer=$build_dir/tools/render/korvanell-render
install -D "$renderer" "$HOME/.local/bin/korvanell-render"
install -D -m 644 tools/render/korvanell-render.1 "$HOME/.local/share/man/man1/korvanell-render.1"
echo "Installed: ~/.vst3/Korvanell.vst3, ~/.lv2/Korvanell.lv2, ~/.clap/Korvanell.clap, ~/.local/bin/Korvanell,"
echo "           ~/.local/bin/korvanell-render (man korvanell-render)"

if [ $# -eq 0 ]; then
    "$renderer" --drive 60% --overwrite -o korvanell-demo.wav
else
    "$renderer" "$@"
fi
