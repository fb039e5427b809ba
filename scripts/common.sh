# Sourced by the other scripts: bootstrap, then configure and build the release preset.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Lets ccache share objects between build folders and clones.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

bash scripts/bootstrap.sh

build_dir=build/release
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake --preset release
fi

build() { cmake --build "$build_dir" --target "$@"; }
