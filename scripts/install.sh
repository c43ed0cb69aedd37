#!/usr/bin/env bash
# Installs the built program (stripped) for this user and moves a catalogue left in the build folder by an
# earlier run beside it.
#   scripts/install.sh [PREFIX] [BUILD_DIR] [OLD_CATALOGUE_DIR]
# PREFIX defaults to $POLOCHNIK_PREFIX or ~/.local; BUILD_DIR to build; OLD_CATALOGUE_DIR to BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-${POLOCHNIK_PREFIX:-$HOME/.local}}"
build="${2:-build}"
old_dir="${3:-$build}"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
home="$prefix/lib/polochnik"
# Where a catalogue is installed already, neither is overwritten: the old one keeps a name of its own.
for ext in ini arc; do
  old="$old_dir/polochnik.$ext"
  [ -f "$old" ] || continue
  new="$home/polochnik.$ext"
  if [ -e "$new" ]; then
    new="$home/polochnik.$ext.from-build-$(date +%Y%m%d-%H%M%S)"
    echo "Полочник: $old kept as $new (a catalogue is installed already)" >&2
  fi
  # Copied whole under a temporary name first, so a full disk leaves the old file where it was.
  cp -p "$old" "$new.~part"
  mv -n "$new.~part" "$new"
  [ -f "$new" ] && [ ! -e "$new.~part" ] && rm -f "$old"
done
# Where it went, and whether the link in bin/ is reachable by name yet.
echo "Полочник: installed as $home/polochnik, guide in $prefix/share/doc/polochnik/guide.ru.md" >&2
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "Полочник: $prefix/bin is not on the PATH yet; once it is (on Debian at the next login), the command is polochnik" >&2 ;;
esac
echo "$home/polochnik"
