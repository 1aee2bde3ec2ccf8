#!/bin/sh
# Runs a program inside a private headless GNOME Shell (one virtual monitor of 1280x720, no
# Xwayland) with our window-list extension enabled, on a private session bus and a private
# stand-in for the system bus (the shell gives up without one), with its own runtime, config and
# data folders and settings held in memory. The program starts once the extension's name is on
# the bus.
# Usage: run-under-gnome-shell.sh PROGRAM [ARGS...]; the program's exit status is the script's;
# ZT_COMPOSITOR_LOG=1 prints the shell's log when it is not 0.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=harness.sh
. "$(dirname "$0")/harness.sh"

for tool in gnome-shell dbus-run-session dbus-daemon gdbus; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run-under-gnome-shell: $tool is not installed (scripts/deps installs gnome-shell and dbus)" >&2
    exit 1
  fi
done
if [ $# = 0 ]; then
  echo "usage: run-under-gnome-shell.sh PROGRAM [ARGS...]" >&2
  exit 2
fi

uuid=ztserver-windows@zentap.example.com
zt_harness_runtime gnome-shell
mkdir -p "$runtime/config" "$runtime/data/gnome-shell/extensions"
ln -s "$here/../../packaging/gnome-shell-extension/$uuid" "$runtime/data/gnome-shell/extensions/"
# The shell's own object appears a moment after its name: enabling is tried until it answers.
harness_wait="gdbus wait --session --timeout 30 org.gnome.Shell && \
for i in \$(seq 100); do gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
--method org.gnome.Shell.Extensions.EnableExtension $uuid >/dev/null 2>&1 && break; sleep 0.1; done && \
gdbus wait --session --timeout 10 com.example.zentap.Windows "
zt_harness_session "$@"

# The shell does not start a program of its own: the session script runs beside it and the
# shell is ended once the script is done. Its system bus is the private session bus: it only
# needs one to connect to.
zt_harness_run env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  XDG_CONFIG_HOME="$runtime/config" XDG_DATA_HOME="$runtime/data" GSETTINGS_BACKEND=memory \
  dbus-run-session -- sh -c 'export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
    gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x720 \
      --wayland-display wayland-0 &
    WAYLAND_DISPLAY=wayland-0 "$1"
    kill $!' sh "$runtime/session"
