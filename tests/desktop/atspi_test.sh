#!/usr/bin/env bash
# Installs the program into a temporary prefix, places a catalog file beside it, starts it on a
# display of its own with a D-Bus session and the accessibility bus, and reads its window over
# AT-SPI (atspi_read.py).
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
"$here/../../scripts/install.sh" "$prefix" "$build" "$work/none" >/dev/null
mkdir -p "$work/files"
# Sizes that show in megabytes (sparse: no data written).
truncate -s 3145728 "$work/files/first.doc"
truncate -s 1572864 "$work/files/second.pdf"
# And a file gone from its folder since it was catalogued: told once the window shows; and one on
# a disk that is not plugged in (its folder is not there): kept, found by search, marked.
# And a script that may run: opening it asks first; it leaves a mark if it ever runs.
printf '#!/bin/sh\ntouch "%s"\n' "$work/script-ran" > "$work/files/setup.sh"
chmod +x "$work/files/setup.sh"
printf '%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "$work/files/first.doc" "$work/files/gone.doc" "$work/files/second.pdf" \
  "$work/usb/away.doc" "$work/files/setup.sh" > "$prefix/lib/polochnik/polochnik.ini"

# The desktop's opener, as on a desktop set to run the scripts it is handed: what the program hands
# over is started, so a script handed over without the user's yes leaves its mark.
mkdir -p "$work/opener"
cat > "$work/opener/xdg-open" <<'OPENER'
#!/bin/sh
path="${1#file://}"
if [ -x "$path" ]; then exec "$path"; fi
OPENER
chmod +x "$work/opener/xdg-open"
export PATH="$work/opener:$PATH"

xvfb-run -a -s "-screen 0 1024x768x24" \
  dbus-run-session -- "$here/atspi_session.sh" "$prefix/bin/polochnik" "$work/files/" setup.sh "$work/script-ran" \
  first.doc second.pdf away.doc setup.sh
