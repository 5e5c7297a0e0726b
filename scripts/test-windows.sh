#!/usr/bin/env bash
# The Windows side of the tests, run by scripts/test.sh: the Windows
# libraries (built once into their cache by scripts/windows-deps.sh), the
# program and its C++ suites cross-built with MinGW-w64, the suites run
# under Wine (the database suites against the private Windows PostgreSQL),
# then the folder scripts/build-windows.sh lays out, driven end to end
# under Wine by Linux Chromium, and its installer installed, upgraded and
# removed under Wine. Prints each step's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

step_start=$(date +%s)
all_start=$step_start
step() {
  local now
  now=$(date +%s)
  echo "   ($((now - step_start)) s)"
  step_start=$now
  echo "== Windows: $*"
}

echo "== Windows: libraries"
PREFIX=$(scripts/windows-deps.sh --print-prefix)

step "build (program and suites)"
. scripts/ccache-env.sh
build="$root/build-windows-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVELMORA_WIN_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON "${VELMORA_CCACHE_FLAGS[@]}" >/dev/null
ninja -C "$build"

# One Wine prefix kept between runs (its first start costs ~10 s), outside
# the clone; its programs end with the tests.
export WINEPREFIX=${VLMR_WINEPREFIX:-/var/cache/velmora-win/wineprefix}
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The test programs find their server in the build's bundle (bin/pg), the
# program of the end-to-end run in the folder's own pg/.
unset VLMR_PG_DIR

step "suites under Wine"
# A suite that fails runs once more, and must pass then: under Wine a
# backend process now and then cannot be started ("could not fork new
# process for connection") and a thread's wake-up can be lost, neither a
# fault of the program. A fault that repeats still fails.
# With a display (Xvfb): the window, tray and dialog cases create windows,
# which Wine cannot without one. Wine keeps its first display for the
# prefix's life, so its server starts and ends with this step.
wineserver -k >/dev/null 2>&1 || true
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure -j1 --repeat until-pass:2
wineserver -k >/dev/null 2>&1 || true

step "the folder that ships"
scripts/build-windows.sh

step "end to end under Wine"
scripts/test-windows-e2e.sh "$root/dist/windows/Velmora" "$build/bin/fake_tool.exe"

step "the installer under Wine (a fresh prefix)"
scripts/test-windows-installer.sh "$root"/dist/windows/Velmora-Setup-*.exe "$root/dist/windows/Velmora"

step "done"
echo "== Windows: $(($(date +%s) - all_start)) s in all"
