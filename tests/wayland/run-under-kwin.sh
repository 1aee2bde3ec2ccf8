#!/bin/sh
# Runs a program inside a private headless KWin (a virtual output of 1280x720, software
# painting, no session bus, its own runtime, data, config and cache folders). KWin starts the
# program once it serves clients and stops when the program ends.
# KWin offers its fake input and window management only to a program whose executable is the
# Exec= of a desktop entry that lists them in X-KDE-Wayland-Interfaces; --desktop-entry FILE
# (repeatable) installs FILE where this KWin looks for entries.
# Debian's kwin_wayland carries a file capability that a container cannot grant, so it refuses to
# start there; a copy without it (same name: KWin reads its own name) runs as any user.
# Usage: run-under-kwin.sh [--desktop-entry FILE]... PROGRAM [ARGS...]; the program's exit status
# is the script's; ZT_COMPOSITOR_LOG=1 prints KWin's log when it is not 0.
set -eu
# shellcheck source-path=SCRIPTDIR source=harness.sh
. "$(dirname "$0")/harness.sh"

kwin=$(command -v kwin_wayland || true)
if [ -z "$kwin" ]; then
  echo "run-under-kwin: kwin_wayland is not installed (scripts/deps installs kwin-wayland)" >&2
  exit 1
fi

zt_harness_runtime kwin
mkdir -p "$runtime/bin" "$runtime/data/applications" "$runtime/config" "$runtime/cache"
while [ $# -gt 0 ] && [ "$1" = --desktop-entry ]; do
  cp "$2" "$runtime/data/applications/"
  shift 2
done
if [ $# = 0 ]; then
  echo "usage: run-under-kwin.sh [--desktop-entry FILE]... PROGRAM [ARGS...]" >&2
  exit 2
fi
cp "$kwin" "$runtime/bin/kwin_wayland"
zt_harness_session "$@"

# KWin splits its session command at spaces: it gets the session script's plain name and starts in
# the runtime folder; the script goes back to the caller's folder.
zt_harness_run env -C "$runtime" -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  XDG_RUNTIME_DIR="$runtime" XDG_DATA_HOME="$runtime/data" XDG_CONFIG_HOME="$runtime/config" \
  XDG_CACHE_HOME="$runtime/cache" KWIN_COMPOSE=Q \
  "$runtime/bin/kwin_wayland" --virtual --width 1280 --height 720 --socket wayland-0 \
  --no-lockscreen --no-global-shortcuts --no-kactivities --exit-with-session ./session
