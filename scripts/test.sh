#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test: the
# house rules, the CTest suites, then the Windows side (scripts/test-windows.sh:
# the cross-built program and its suites under Wine, end to end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" --test

echo "== house rules"
"$root/scripts/check-house.sh"

echo "== build"
. "$root/scripts/ccache-env.sh"
build="$root/build-test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=ON \
  "${VELMORA_CCACHE_FLAGS[@]}" >/dev/null
ninja -C "$build"

echo "== tests"
ctest --test-dir "$build" --output-on-failure -j1

"$root/scripts/test-windows.sh"
