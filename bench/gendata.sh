#!/usr/bin/env bash
# Builds the generator and fills the benchmark database `bench` (100,000
# videos over 500 channels, 3 million snapshots, rules, alerts) on the
# benchmark cluster kept in $VLMR_BENCH_DIR (default /tmp/vlmr-bench).
# Running it again finds the data and does nothing.
# Usage: bench/gendata.sh [--again] [--large]   (--again: drop the data set and make it anew;
#        --large: the set with 15 million snapshots, database `bench_15m`)
# The build folder is $VLMR_BENCH_BUILD (default: build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VLMR_BENCH_BUILD:-$root/build-bench}
if [[ ! -f $build/build.ninja ]] || ! grep -q 'VELMORA_BENCH:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
fi
ninja -C "$build" velmora-pgsup bench_gendata >/dev/null
exec "$build/bin/bench_gendata" "$@"
