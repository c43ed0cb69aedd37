#!/usr/bin/env bash
# Removes what scripts/run.sh (or cmake --install) put under the prefix (~/.local, or
# $POLOCHNIK_PREFIX). The catalog and archive files in <prefix>/lib/polochnik/ are the user's
# and stay; remove that folder by hand to forget the catalogue too.
set -euo pipefail
prefix="${POLOCHNIK_PREFIX:-$HOME/.local}"
id=org.polochnik.Polochnik
rm -f "$prefix/bin/polochnik" "$prefix/lib/polochnik/polochnik" \
      "$prefix/share/applications/$id.desktop" "$prefix/share/metainfo/$id.metainfo.xml"
for size in 16 24 32 48 64; do rm -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"; done
rm -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
rm -f "$prefix/share/doc/polochnik/guide.ru.md"
rmdir "$prefix/share/doc/polochnik" 2>/dev/null || true
rmdir "$prefix/lib/polochnik" 2>/dev/null || echo "Kept $prefix/lib/polochnik (your catalogue is there)."
