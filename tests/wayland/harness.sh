# Shared by run-under-kwin.sh and run-under-mutter.sh (sourced, POSIX sh). Both compositors run
# shellcheck shell=sh
# the program themselves, as their session program, once they serve clients. Neither passes the
# program's exit status back, and mutter closes every descriptor but the first three of what it
# starts, so the program runs through a small session script that records its status in a file
# and writes to two fifos, which this shell copies to its own output and errors.
#   zt_harness_runtime NAME      makes the private runtime folder $runtime (mode 700), sets the
#                                traps that end everything at exit
#   zt_harness_session PROG...   writes $runtime/session, which runs PROG... from the current
#                                folder; when $harness_wait is set (shell words) it runs first, and
#                                PROG... only if it succeeds
#   zt_harness_run COMMAND...    starts COMMAND (the compositor, which starts $runtime/session)
#                                as the leader of a new process group, its output to
#                                $runtime/compositor.log, waits for it and exits with the program's
#                                status; a program that never ran prints the log and gives 1. The
#                                log is printed too when $ZT_COMPOSITOR_LOG is set and the status
#                                is not 0.

zt_harness_runtime() {
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/zt-$1.XXXXXX")
  chmod 700 "$runtime"
  mkfifo "$runtime/out" "$runtime/err"
  harness_group=
  harness_relays=
  trap zt_harness_cleanup EXIT
  trap 'exit 130' INT TERM
}

# Single-quotes each word for the session script: the words pass through unchanged.
zt_harness_quote() {
  for word in "$@"; do
    printf "'%s' " "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
  done
}

zt_harness_session() {
  {
    echo '#!/bin/sh'
    printf 'exec >%s 2>%s\n' "$(zt_harness_quote "$runtime/out")" "$(zt_harness_quote "$runtime/err")"
    echo 'status=0'
    printf 'cd %s || status=$?\n' "$(zt_harness_quote "$PWD")"
    if [ -n "${harness_wait:-}" ]; then printf '[ "$status" != 0 ] || %s|| status=$?\n' "$harness_wait"; fi
    printf '[ "$status" != 0 ] || %s|| status=$?\n' "$(zt_harness_quote "$@")"
    printf 'echo "$status" >%s\n' "$(zt_harness_quote "$runtime/status")"
    echo 'exit "$status"'
  } >"$runtime/session"
  chmod 700 "$runtime/session"
}

zt_harness_cleanup() {
  # The group holds the compositor, the program and whatever the program left running; killed
  # also once its leader has ended.
  if [ -n "$harness_group" ]; then
    kill -s TERM -- "-$harness_group" 2>/dev/null || true
    wait "$harness_group" 2>/dev/null || true
  fi
  # The relays end by themselves once every writer is gone; one whose fifo was never opened (the
  # program never ran) still waits for a writer.
  if [ -n "$harness_relays" ]; then
    if [ ! -e "$runtime/status" ]; then
      # shellcheck disable=SC2086 # two process ids
      kill $harness_relays 2>/dev/null || true
    fi
    # shellcheck disable=SC2086
    wait $harness_relays 2>/dev/null || true
  fi
  rm -rf "$runtime"
}

zt_harness_run() {
  cat "$runtime/out" &
  harness_relays=$!
  cat "$runtime/err" >&2 &
  harness_relays="$harness_relays $!"
  # Started in the background by a shell without job control, setsid makes the new group itself
  # (no fork): its process id is the group's.
  setsid "$@" >"$runtime/compositor.log" 2>&1 </dev/null &
  harness_group=$!
  wait "$harness_group" || true
  if [ -s "$runtime/status" ]; then
    status=$(cat "$runtime/status")
  else
    status=1
  fi
  if [ ! -s "$runtime/status" ] || { [ "$status" != 0 ] && [ -n "${ZT_COMPOSITOR_LOG:-}" ]; }; then
    cat "$runtime/compositor.log" >&2
  fi
  exit "$status"
}
