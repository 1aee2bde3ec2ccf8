#!/bin/sh
# Runs a program inside a private headless sway: no screen, no input devices, its own runtime
# folder, the socket name as sway reports it. sway refuses to run as root, so a root caller (CI)
# runs sway alone as the unprivileged user "ztwayland", created on first use; the program itself
# runs as the caller (root reaches the user's socket).
# Usage: run-under-sway.sh PROGRAM [ARGS...]; the program's exit status is the script's.
set -eu

if ! command -v sway >/dev/null 2>&1; then
  echo "run-under-sway: sway is not installed (scripts/deps installs it)" >&2
  exit 1
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/zt-sway.XXXXXX")
chmod 700 "$runtime"
mkfifo "$runtime/socket-name"
as_user=
if [ "$(id -u)" = 0 ]; then
  user=ztwayland
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --create-home --home-dir /var/lib/$user --shell /usr/sbin/nologin "$user"
  fi
  chown "$user:" "$runtime" "$runtime/socket-name"
  as_user="setpriv --reuid=$user --regid=$user --init-groups env HOME=$(getent passwd "$user" | cut -d: -f6)"
fi

sway_pid=
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Focus stays where the tests put it: the pointer moving over a window does not take it there,
# nor does a focus change move the pointer.
cat >"$runtime/sway.config" <<CONFIG
focus_follows_mouse no
mouse_warping none
xwayland disable
default_border none
exec printf '%s\n' "\$WAYLAND_DISPLAY" >"$runtime/socket-name"
CONFIG

# shellcheck disable=SC2086 # $as_user is a command prefix of several words
$as_user env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$runtime/sway.config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!

# The writer opens the fifo once sway serves; a sway that dies first leaves it unopened.
name=$(timeout 30 cat "$runtime/socket-name" || true)
if [ -z "$name" ]; then
  echo "run-under-sway: sway did not start:" >&2
  cat "$runtime/sway.log" >&2
  exit 1
fi

status=0
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$name" "$@" || status=$?
if [ "$status" != 0 ] && [ -n "${ZT_SWAY_LOG:-}" ]; then cat "$runtime/sway.log" >&2; fi
exit "$status"
