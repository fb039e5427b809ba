# Sourced by the other scripts: bootstrap, then configure the release preset.
# Set bootstrap_options before sourcing to pass options to bootstrap.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A relative KORVANELL_JUCE_DIR names a folder from where the script was started.
if [ -n "${KORVANELL_JUCE_DIR:-}" ]; then
    KORVANELL_JUCE_DIR=$(realpath -ms -- "$KORVANELL_JUCE_DIR")
    export KORVANELL_JUCE_DIR
fi
cd "$root"

# Lets ccache share objects between build folders and clones.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

bash scripts/bootstrap.sh ${bootstrap_options:-}

# Configures a preset once; later runs reuse its build folder.
configure() { [ -f "build/$1/build.ninja" ] || cmake --preset "$1"; }

build_dir=build/release
configure release

build() { cmake --build "$build_dir" --target "$@"; }
