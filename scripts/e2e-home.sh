#!/bin/sh
# The home page end to end on a virtual X display (the OpenGL path, as on a
# desktop): import through the sheet from a loopback subscription server,
# connect through the stand-in core, traffic on the rail, disconnect; and a
# first run, where the onboarding page imports from its own import page and
# opens the start view with the servers; and a restart with a stored
# subscription and no servers, whose servers come back without a tap. The
# screenshots are left in <build>/renders/.
#   scripts/e2e-home.sh [build-folder]     (default: build/debug)
set -eu
build="${1:-build/debug}"
exec env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/ui/tests_ui" --gtest_filter='HomeEndToEnd.*:HomeEndToEndAfterRestart.*'
