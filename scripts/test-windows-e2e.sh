#!/usr/bin/env bash
# Runs the Windows program end to end under Wine (frontend/e2e/windows):
#
#   scripts/test-windows-e2e.sh <dist folder> <fake_tool.exe>
#
# <dist folder> is a dist/windows/Velmora laid out by build-windows.sh (the
# test copies it away first), <fake_tool.exe> the Windows stand-in for
# yt-dlp (the fake_tool target of a Windows test build; the stand-in for
# Edge, fake_browser.exe, is taken from beside it). The Wine prefix is
# $WINEPREFIX, else /var/cache/velmora-win/wineprefix-e2e, made on first use
# (about 15 s more); one run at a time uses it, since the test ends all of
# the prefix's processes at its end. Needs the front end's node packages
# (scripts/build-frontend.sh installs them). Returns the tests' status.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ] || [ ! -f "$1/velmora.exe" ] || [ ! -f "$2" ]; then
  echo "dùng: $0 <thư mục dist có velmora.exe> <fake_tool.exe>" >&2
  exit 2
fi
export VELMORA_WIN_DIR=$(realpath "$1") VELMORA_FAKE_TOOL=$(realpath "$2")
export WINEPREFIX=${WINEPREFIX:-${VLMR_WIN_CACHE:-/var/cache/velmora-win}/wineprefix-e2e}
export WINEDEBUG=-all
for tool in wine wineserver unshare pg_restore node xvfb-run; do
  command -v "$tool" >/dev/null || { echo "test-windows-e2e: thiếu $tool" >&2; exit 1; }
done
[ -d frontend/node_modules/playwright-core ] || { echo "test-windows-e2e: chưa cài gói npm (scripts/build-frontend.sh)" >&2; exit 1; }

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
cd frontend
# A failed run goes once more and must pass then, as the Windows suites do:
# under Wine a hard kill now and then leaves PostgreSQL's children behind
# for longer than the test waits (see the list of processes it prints).
# The window's test needs a display (Wine creates no window without one).
run() { xvfb-run -a -s "-screen 0 1280x1024x24" node --test --test-concurrency=1 e2e/windows/*.e2e.mjs; }
run && exit 0
echo "test-windows-e2e: chạy lại một lần" >&2
run
