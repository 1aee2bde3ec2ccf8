#!/bin/sh
# A Plasma session that does not name the program in a desktop entry offers it no fake input:
# asked for the Wayland backend, the server refuses to start and says what to do; on "auto" it
# starts on the next backend and warns once. Usage: kwin-without-entry.sh ZTSERVER
set -eu
here=$(dirname "$0")
server=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/zt-kwin-entry.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# The first run ends before serving; the second serves on the simulated desktop until the
# "quit" on its standard input (KWin starts the program without the caller's).
run() {
  # shellcheck disable=SC2016 # the inner shell expands them
  XDG_CURRENT_DESKTOP=KDE "$here/run-under-kwin.sh" sh -c 'printf "quit\n" | "$0" "$@"' \
    "$server" --headless --backend "$1" --data-dir "$dir/$1" --port 0 --discovery-port 0
}
status=0
run wayland 2>"$dir/asked.err" || status=$?
run auto >/dev/null 2>"$dir/auto.err" || true
cat "$dir/asked.err" "$dir/auto.err"
fail=0
check() {
  if ! grep -qF "$2" "$dir/$1.err"; then
    echo "kwin-without-entry: $1: no line with: $2" >&2
    fail=1
  fi
}
[ "$status" = 2 ] || { echo "kwin-without-entry: asked for wayland: status $status, not 2" >&2; fail=1; }
check asked "cannot use the Wayland desktop: KDE offers this program no way to send input"
check asked "start ZtServer as installed by its package"
check auto "desktop backend sim"
check auto "warning: the Wayland desktop cannot be driven: KDE offers this program no way"
exit "$fail"
