#!/bin/sh
# Runs inside xvfb-run: a tray host, then the window's end-to-end test on the real X display
# with ztphone logging in as a separate process.
# Usage: tray_end_to_end.sh ZTPHONE ZT_UI_TESTS
set -u
phone=$1
tests=$2
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 \
  --transparent false >/dev/null 2>&1 &
tray=$!
ZT_PHONE_BIN=$phone QT_QPA_PLATFORM=xcb "$tests" --gtest_filter='DesktopTest.TrayHostEndToEnd'
status=$?
kill "$tray" 2>/dev/null
wait "$tray" 2>/dev/null
exit $status
