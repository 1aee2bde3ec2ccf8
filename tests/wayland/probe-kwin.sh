#!/bin/sh
# What KWin offers us: its fake input and window management reach a program whose executable is
# the Exec= of an installed desktop entry listing them in X-KDE-Wayland-Interfaces, and no other
# program. wayland-info stands for that program here.
set -eu
here=$(dirname "$0")
info=$(command -v wayland-info || true)
if [ -z "$info" ]; then
  echo "probe-kwin: wayland-info is not installed (scripts/deps installs wayland-utils)" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zt-probe-kwin.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cat >"$dir/zt-probe.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Probe
Exec=$info
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management
ENTRY

interfaces='org_kde_kwin_fake_input|org_kde_plasma_window_management'
with=$("$here/run-under-kwin.sh" --desktop-entry "$dir/zt-probe.desktop" "$info" |
  grep -oE "'($interfaces)'" | sort | tr '\n' ' ')
without=$("$here/run-under-kwin.sh" "$info" | grep -oE "'($interfaces)'" | sort | tr '\n' ' ' || true)
echo "with the entry: ${with:-none}"
echo "without it: ${without:-none}"
[ "$with" = "'org_kde_kwin_fake_input' 'org_kde_plasma_window_management' " ] && [ -z "$without" ]
