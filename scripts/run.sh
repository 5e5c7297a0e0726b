#!/usr/bin/env bash
# Builds Velmora (installing what is missing) and starts it: with a window
# when a display is present, else head-less. Arguments are passed to the
# program, e.g. --headless or --port 8765.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
. "$root/scripts/ccache-env.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF \
  "${VELMORA_CCACHE_FLAGS[@]}" >/dev/null
ninja -C "$root/build" velmora velmora-pgsup
exec "$root/build/bin/velmora" "$@"
