# Sourced by the other scripts: bootstrap, then configure the release preset.
# Set bootstrap_options before sourcing to pass options to bootstrap.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Lets ccache share objects between build folders and clones.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

bash scripts/bootstrap.sh ${bootstrap_options:-}

# Configures a preset once; later runs reuse its build folder.
configure() { [ -f "build/$1/build.ninja" ] || cmake --preset "$1"; }

build_dir=build/release
configure release

build() { cmake --build "$build_dir" --target "$@"; }
