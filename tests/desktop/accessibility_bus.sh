#!/usr/bin/env bash
# Runs a program on an X display of its own, inside a D-Bus session with the accessibility bus
# up, so that Qt's accessibility is switched on as under a screen reader.
#   accessibility_bus.sh PROGRAM [ARGUMENT...]
set -euo pipefail
if [[ "${1:-}" != --inside ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" --inside "$@"
fi
shift
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
trap 'kill "$bus" 2>/dev/null || true; wait "$bus" 2>/dev/null || true' EXIT
sleep 1
status=0
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@" || status=$?
exit "$status"
