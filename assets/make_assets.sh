#!/usr/bin/env bash
# Redraws the program icon (16 to 64 pixels) and the About picture (400 x 300 JPEG).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build}
cmake -S "$here/.." -B "$build" >/dev/null
cmake --build "$build" --target make_assets
QT_QPA_PLATFORM=offscreen "$build/make_assets" "$here"
