#!/bin/sh
# Runs a test program on the X server xvfb-run started for it (a free display), with a tray
# for the window's tray icon: trayer is started first and stopped with the test.
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!
sleep 0.5
"$@"
status=$?
kill "$tray" 2>/dev/null
wait "$tray" 2>/dev/null
exit $status
