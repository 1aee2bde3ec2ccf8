#!/bin/sh
# Runs a test program on an X server: the one in $DISPLAY, else a private Xvfb for the run.
# Without either the program still runs, and its X tests report that they were skipped.
# -noreset: the server must not start afresh (keymap and all) whenever its last client leaves.
if [ -n "$DISPLAY" ] || ! command -v xvfb-run >/dev/null 2>&1; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
