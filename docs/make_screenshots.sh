#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots from the real windows on an Xvfb display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build}
cmake -S "$here/.." -B "$build" >/dev/null
cmake --build "$build" --target make_screenshots
XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/make_screenshots" "$here/screenshots"
