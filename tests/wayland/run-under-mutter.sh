#!/bin/sh
# Runs a program inside a private headless mutter (one virtual monitor of 1280x720, no Xwayland)
# on a private session bus, with its own runtime and config folders and settings held in memory.
# mutter starts the program once it serves clients and stops when the program ends; the program
# starts once mutter's remote desktop service is on the bus (DBUS_SESSION_BUS_ADDRESS is that
# bus).
# Usage: run-under-mutter.sh PROGRAM [ARGS...]; the program's exit status is the script's;
# ZT_COMPOSITOR_LOG=1 prints mutter's log when it is not 0.
set -eu
# shellcheck source-path=SCRIPTDIR source=harness.sh
. "$(dirname "$0")/harness.sh"

for tool in mutter dbus-run-session gdbus; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-under-mutter: $tool is not installed (scripts/deps installs mutter and dbus)" >&2
    exit 1
  fi
done
if [ $# = 0 ]; then
  echo "usage: run-under-mutter.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

zt_harness_runtime mutter
mkdir -p "$runtime/config"
harness_wait='gdbus wait --session --timeout 30 org.gnome.Mutter.RemoteDesktop '
zt_harness_session "$@"

zt_harness_run env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  XDG_CONFIG_HOME="$runtime/config" GSETTINGS_BACKEND=memory \
  dbus-run-session -- mutter --headless --wayland --no-x11 --virtual-monitor 1280x720 \
  --wayland-display wayland-0 -- "$runtime/session"
