#!/usr/bin/env bash
# Installs into a temporary prefix and checks what a desktop expects: the program in a folder of
# its own with a link in bin/, a valid desktop entry naming it by full path, a valid AppStream
# file, the icon at every size.
set -euo pipefail
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.polochnik.Polochnik
test -x "$prefix/lib/polochnik/polochnik"
test "$(readlink "$prefix/bin/polochnik")" = ../lib/polochnik/polochnik
entry="$prefix/share/applications/$id.desktop"
grep -qx "Exec=\"$prefix/lib/polochnik/polochnik\"" "$entry"
grep -qx "Name=Полочник" "$entry"
grep -q "^Categories=.*FileTools" "$entry"
desktop-file-validate "$entry"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml"
for size in 16 24 32 48 64; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "$size x $size"
done

# A catalogue left in the build folder moves beside the installed program, and a second one
# never overwrites the first.
old=$(mktemp -d)
trap 'rm -rf "$prefix" "$old"' EXIT
here="$(dirname "$0")/../.."
printf '/a/x.doc\r\n' > "$old/polochnik.ini"
printf 'n\r\ns\r\nd\r\nl\r\n' > "$old/polochnik.arc"
test "$("$here/scripts/install.sh" "$prefix" "$build" "$old")" = "$prefix/lib/polochnik/polochnik"
test "$(cat "$prefix/lib/polochnik/polochnik.ini")" = "$(printf '/a/x.doc\r\n')"
test -f "$prefix/lib/polochnik/polochnik.arc"
test ! -e "$old/polochnik.ini" && test ! -e "$old/polochnik.arc"
printf '/b/y.doc\r\n' > "$old/polochnik.ini"
"$here/scripts/install.sh" "$prefix" "$build" "$old" >/dev/null 2>&1
test "$(cat "$prefix/lib/polochnik/polochnik.ini")" = "$(printf '/a/x.doc\r\n')"
ls "$prefix/lib/polochnik/"polochnik.ini.from-build-* >/dev/null
test "$(cat "$prefix/lib/polochnik/"polochnik.ini.from-build-*)" = "$(printf '/b/y.doc\r\n')"
echo "install: ok"
