#!/usr/bin/env bash
# Installs the Debian packages Velmora needs to build, run and test, only
# those that are missing, so a second run costs a second. --test adds what
# the tests need beyond that.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git ccache
  libpq-dev postgresql-15
  nlohmann-json3-dev libcurl4-openssl-dev libutf8proc-dev libssl-dev libarchive-dev
  libcpp-httplib-dev libre2-dev libfmt-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 yt-dlp ffmpeg libnotify-bin
  # The desktop window (Qt 6 Widgets + WebEngine).
  qt6-base-dev qt6-webengine-dev
)
# With --test: what the browser tests and the window tests (a virtual
# display with a tray, window lookup, screen capture, clicks) need as well,
# and Wine, which runs the Windows build's tests (scripts/windows-deps.sh
# installs the cross compiler and what building the Windows libraries needs).
if [[ "${1:-}" == "--test" ]]; then
  PACKAGES+=(chromium xvfb trayer x11-utils imagemagick xdotool wine64 wine)
fi
# Node.js and npm build the front end; the machine's own Node.js (20 or
# newer) is used when present, else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Cài các gói còn thiếu: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "Cần quyền root để cài gói (chạy lại với sudo)." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
