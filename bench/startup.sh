#!/usr/bin/env bash
# Start-up figures of the head-less program:
#   - from launch to "db:ready" with a new private cluster and with an existing one;
#   - resident memory of the idle program (the database server not counted);
#   - the median round trip of a GetStatus bridge call.
# Usage: bench/startup.sh [build folder]   (default: build-bench, built here)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
if [[ ! -x $build/bin/bench_bridge_roundtrip ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
  ninja -C "$build" velmora velmora-pgsup bench_bridge_roundtrip >/dev/null
fi
data=$(mktemp -d /tmp/vlmr-bench-XXXXXX)
chmod 755 "$data"
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null || true; rm -rf "$data"' EXIT

# Starts the program and sets `elapsed` to the seconds until the connected
# line (not in a subshell, so `pid` stays set).
pid=
elapsed=
start_once() {
  local out=$data/out.txt
  : >"$out"
  local t0
  t0=$(date +%s.%N)
  VLMR_DATA_DIR=$data "$build/bin/velmora" --headless >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    if grep -q "đã kết nối database" "$out"; then
      elapsed=$(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%.2f", a - b }')
      return 0
    fi
    sleep 0.02
  done
  echo "no connection after 12 s:" >&2
  cat "$out" >&2
  return 1
}

stop_once() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

start_once
echo "start to db:ready, new cluster:      ${elapsed} s"
stop_once
start_once
echo "start to db:ready, existing cluster: ${elapsed} s"
sleep 5
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "idle resident memory of velmora:     $((rss / 1024)) MB (${rss} kB)"
url=$(grep -o 'http://127.0.0.1:[0-9]*/?k=[0-9a-f]*' "$data/out.txt")
"$build/bin/bench_bridge_roundtrip" "$url" 5000 GetStatus
stop_once
