#!/usr/bin/env bash
# Builds and runs bench_accessibility: the Files list's quick search and Ctrl+A with Qt's
# accessibility off and on, inside an X display and a D-Bus session with the accessibility bus.
#   bench/accessibility.sh [N] [--runs R] [--dir BASE]      (default: 100000 files, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != --inside ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target bench_accessibility >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
bus=$!
trap 'kill "$bus" 2>/dev/null || true' EXIT
sleep 1
build/bench/bench_accessibility "$@"
