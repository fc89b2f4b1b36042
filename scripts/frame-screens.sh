#!/bin/sh
# The application frame on a virtual X display (the OpenGL path, as on a
# desktop, and with no notification area): the real executable starts through
# the whole start-up; the root view shows the shell at the map, the banner of a
# failed start-up step and the update dialog for a loopback manifest. The
# screenshots are left in <build>/tests/ui/screenshots/.
#   scripts/frame-screens.sh [build-folder]     (default: build/debug)
set -eu
build="${1:-build/debug}"
exec env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/ui/tests_ui" --gtest_filter='AppExecutable.*:AppRoot.*:MainQml.*'
