#!/bin/sh
# The application frame on a virtual X display (the OpenGL path, as on a
# desktop, and with no notification area):
# - the tests of the frame: the real executable starts through the whole
#   start-up, and a window close sent to it while its start-up runs ends it
#   (no notification area here); the root view shows the shell at the map, the banner of a failed
#   start-up step and the update dialog for a loopback manifest; the frame's
#   look (frosted blur, rail, sheet, turned map) in English and German; the
#   server list with its flags, the lock and the earth (server-list-pictures.png);
#   the map with 30 servers of 25 countries, each at its place (home_map_countries.png);
# - the real executable itself, with a home of its own, photographed once its
#   start-up has run (app-at-map.png), then asked to end as at log-out.
# The screenshots are left in <build>/tests/ui/screenshots/.
#   scripts/frame-screens.sh [build-folder]     (default: build/debug)
set -eu
build="$(cd "${1:-build/debug}" && pwd)"
shots="$build/tests/ui/screenshots"
mkdir -p "$shots"

if [ "${FRAME_SCREENS_INNER:-}" != 1 ]; then
  FRAME_SCREENS_INNER=1 exec env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$build"
fi

"$build/tests/ui/tests_ui" --gtest_filter='AppExecutable.*:AppRoot.*:MainQml.*'
# The look of the frame through OpenGL (blur on), with the map's gestures and
# the sheet's messages; the pictures go to <build>/tests/ui/renders/.
# (Each in a process of its own: a view test that asks for the software
# renderer fixes it for the rest of its process.)
"$build/tests/ui/tests_ui" --gtest_filter='ShellPage.TheFrameLook*'
"$build/tests/ui/tests_ui" --gtest_filter='ImportSheetPage.*:HomePage.ConnectedPageNamesTheServer:ServerListPage.RowsShowFlagsTheLockAndTheEarthDrawnOnce'
"$build/tests/ui/tests_ui" --gtest_filter='HomeMapGestures.*:ShellPage.RailLabels*:HomeMapRender.ThirtyServers*'
# The speed-test page after a whole run against a loopback speed server: its
# figures, full bars and chart (speedtest-finished.png).
"$build/tests/ui/tests_ui" --gtest_filter='SpeedTestPage.AFinishedRunShowsTheFiguresTheBarsAndTheChart'
cp "$build/renders/speedtest-finished.png" "$shots/speedtest-finished.png"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# The map's tiles and location services on a loopback port nobody listens on
# (port 9, discard): the run stays on this machine. glibc fills every freed
# block, so a use of one after it was freed shows.
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  TAMRIK_MAP_TILE_URL="http://127.0.0.1:9/{s}/{z}/{x}/{y}{r}.png" TAMRIK_LOCATION_URLS="http://127.0.0.1:9/json/" \
  MALLOC_PERTURB_=165 GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$build/src/tamrik" &
app=$!
settings="$home/data/Tamrik/Tamrik/settings.json"
tries=0
until grep -q app_foreground_marker "$settings" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$app" 2>/dev/null; then
    echo "frame-screens: the app did not come up" >&2
    kill "$app" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
sleep 2  # the shell and its first page after the start-up
"$build/tools/screen-grab/screen-grab" "$shots/app-at-map.png"
kill -TERM "$app"
wait "$app"
echo "frame-screens: the app ended cleanly; screenshots in $shots"
