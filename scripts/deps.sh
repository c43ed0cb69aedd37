#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and is not there yet;
# with the argument "program" only what the program itself needs (scripts/run.sh), with "fuzz"
# also clang and its libFuzzer, for fuzz/run.sh.
set -euo pipefail
packages=(cmake g++ make qt6-base-dev qt6-base-dev-tools libgl-dev pkg-config libglib2.0-dev
          qt6-translations-l10n # Qt's own dialogs, buttons and menus in Russian
          # the desktop's own file dialogs: GTK desktops' through their platform theme, the
          # portal's where the session asks for it
          qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme)
if [ "${1:-}" != program ]; then
  packages+=(libgtest-dev libgmock-dev fonts-dejavu-core xvfb xauth desktop-file-utils appstream file
             python3-pyatspi at-spi2-core dbus
             openbox trayer xdotool x11-utils) # the tray test's window manager, tray host and X tools
fi
[ "${1:-}" = fuzz ] && packages+=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
