#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless: window tests on Qt's offscreen
# platform, and the few that need a real display under an Xvfb started here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cd build
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2
