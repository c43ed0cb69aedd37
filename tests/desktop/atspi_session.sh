#!/usr/bin/env bash
# Inside a display and a D-Bus session: the accessibility bus, the program, the reader.
#   atspi_session.sh PROGRAM FOLDER SCRIPT MARKER EXPECTED_FILE_NAME...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program_path="$1"
shift
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
sleep 1
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$program_path" &
program=$!
status=0
/usr/bin/python3 "$here/atspi_read.py" "$@" || status=$?
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
kill "$bus" 2>/dev/null || true
exit "$status"
