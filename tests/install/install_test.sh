#!/usr/bin/env bash
# Installs into a temporary prefix and checks what a desktop expects: the program in a folder of
# its own with a link in bin/, a valid desktop entry naming it by full path and taking files, a
# valid AppStream file, the icon at every size and scalable, the user's guide, the program stripped;
# and that the install command says where the program went and whether bin/ is on the PATH.
set -euo pipefail
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.polochnik.Polochnik
test -x "$prefix/lib/polochnik/polochnik"
test "$(readlink "$prefix/bin/polochnik")" = ../lib/polochnik/polochnik
entry="$prefix/share/applications/$id.desktop"
grep -qx "Exec=\"$prefix/lib/polochnik/polochnik\" %F" "$entry"
# Offered for files and folders, the default application for none.
if grep -q "^MimeType=" "$entry"; then echo "install: the desktop entry claims file types" >&2; exit 1; fi
grep -qx "Name=Полочник" "$entry"
grep -q "^Categories=.*FileTools" "$entry"
desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml"
for size in 16 24 32 48 64; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "$size x $size"
done
svg="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
file "$svg" | grep -q "SVG Scalable Vector Graphics image"
python3 -c 'import sys, xml.etree.ElementTree as t; r = t.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg" or r.get("viewBox") is None)' "$svg"
# The guide, where the About tab of the installed program names it, the same as in the sources.
cmp "$prefix/share/doc/polochnik/guide.ru.md" "$(dirname "$0")/../../docs/guide.ru.md"

# A catalogue left in the build folder moves beside the installed program, and a second one
# never overwrites the first.
old=$(mktemp -d)
trap 'rm -rf "$prefix" "$old"' EXIT
here="$(dirname "$0")/../.."
printf '/a/x.doc\r\n' > "$old/polochnik.ini"
printf 'n\r\ns\r\nd\r\nl\r\n' > "$old/polochnik.arc"
said="$old/said"
test "$(PATH=/usr/bin:/bin "$here/scripts/install.sh" "$prefix" "$build" "$old" 2>"$said")" = "$prefix/lib/polochnik/polochnik"
# The full path of the installed program, and a word on the PATH where bin/ is not on it yet.
grep -qF "installed as $prefix/lib/polochnik/polochnik" "$said"
grep -qF "$prefix/bin is not on the PATH yet" "$said"
PATH="$prefix/bin:/usr/bin:/bin" "$here/scripts/install.sh" "$prefix" "$build" /nonexistent 2>"$said" >/dev/null
grep -qF "installed as $prefix/lib/polochnik/polochnik" "$said"
if grep -q "PATH" "$said"; then echo "install: PATH named although bin/ is on it" >&2; exit 1; fi
file -L "$prefix/bin/polochnik" | grep -q ", stripped"
test "$(cat "$prefix/lib/polochnik/polochnik.ini")" = "$(printf '/a/x.doc\r\n')"
test -f "$prefix/lib/polochnik/polochnik.arc"
test ! -e "$old/polochnik.ini" && test ! -e "$old/polochnik.arc"
printf '/b/y.doc\r\n' > "$old/polochnik.ini"
"$here/scripts/install.sh" "$prefix" "$build" "$old" >/dev/null 2>&1
test "$(cat "$prefix/lib/polochnik/polochnik.ini")" = "$(printf '/a/x.doc\r\n')"
ls "$prefix/lib/polochnik/"polochnik.ini.from-build-* >/dev/null
test "$(cat "$prefix/lib/polochnik/"polochnik.ini.from-build-*)" = "$(printf '/b/y.doc\r\n')"
# Removing the program takes its guide along and leaves the catalogue.
POLOCHNIK_PREFIX="$prefix" "$here/scripts/uninstall.sh" >/dev/null
test ! -e "$prefix/share/doc/polochnik"
test ! -e "$prefix/lib/polochnik/polochnik"
test -f "$prefix/lib/polochnik/polochnik.ini"
echo "install: ok"
