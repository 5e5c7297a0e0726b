#!/usr/bin/env bash
# Builds the front end into frontend/dist when its sources changed since the
# last build, installing the node packages first when they are missing or
# older than the lock file. Cheap when nothing changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fe="$root/frontend"
stamp="$fe/dist/.stamp"

if ! command -v npm >/dev/null 2>&1; then
  echo "Thiếu Node.js/npm để dựng giao diện (chạy scripts/deps.sh)." >&2
  exit 1
fi

if [[ ! -f "$fe/node_modules/.package-lock.json" || "$fe/package-lock.json" -nt "$fe/node_modules/.package-lock.json" ]]; then
  echo "Cài gói npm của giao diện…"
  (cd "$fe" && npm ci --no-audit --no-fund --loglevel=error)
fi

changed=1
if [[ -f "$stamp" ]]; then
  changed=$(find "$fe/src" "$fe/index.html" "$fe/vite.config.ts" "$fe/tsconfig.json" "$fe/package-lock.json" \
    -newer "$stamp" -print -quit | wc -l)
fi
if [[ "$changed" -ne 0 ]]; then
  echo "Dựng giao diện…"
  (cd "$fe" && npx tsc --noEmit && npx vite build --logLevel warn)
  touch "$stamp"
fi
