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
# - the real executable on small screens behind a window manager and a panel
#   (scripts/with-tray-display): 1280x720, and 1600x1000 at twice the scale.
#   The window with its frame must lie inside the screen; the home page
#   (fit-NAME-home.png), the focus ring after Tab (fit-NAME-connect-focus.png,
#   fit-NAME-import-focus.png) and the import sheet opened with Return
#   (fit-NAME-import-sheet.png) are photographed. On 1280x720 the keyboard
#   then goes on alone, as X sends it: it imports a loopback subscription
#   through the sheet and connects with Return through the stand-in core
#   (fit-1280x720-imported.png, fit-1280x720-connected.png).
# The screenshots are left in <build>/tests/ui/screenshots/.
#   scripts/frame-screens.sh [build-folder]     (default: build/debug)
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build/debug}" && pwd)"
shots="$build/tests/ui/screenshots"
mkdir -p "$shots"

# Waits until the app started as $app has written its settings file (given) at
# the end of its start-up; ends the run when it does not come up (the text says
# where).
wait_for_app() {
  tries=0
  until grep -q app_foreground_marker "$1" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$app" 2>/dev/null; then
      echo "frame-screens: the app did not come up$2" >&2
      kill "$app" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
}

# One run on a small screen, inside scripts/with-tray-display: FRAME_SCREENS_FIT
# names the pictures.
if [ -n "${FRAME_SCREENS_FIT:-}" ]; then
  name="$FRAME_SCREENS_FIT"
  home="$(mktemp -d)"
  server=""
  trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$home"' EXIT
  data="$home/data/Tamrik/Tamrik"
  if [ -n "${FRAME_SCREENS_CONNECT:-}" ]; then
    # The stand-in core installed as the app's own, and a loopback subscription
    # of two servers on the subscription server's own port (so that their
    # latency is measured); the system picks the port.
    mkdir -p "$data/tamrik_core/bin" "$home/sub"
    cp "$build/tools/singbox-standin/sing-box" "$data/tamrik_core/bin/sing-box.exe"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$home/sub" >"$home/sub.log" 2>&1 &
    server=$!
    port=""
    tries=0
    while [ -z "$port" ]; do
      tries=$((tries + 1))
      [ "$tries" -le 300 ] && kill -0 "$server" 2>/dev/null || { echo "frame-screens: no subscription server" >&2; exit 1; }
      sleep 0.1
      port="$(sed -n 's/.* port \([0-9][0-9]*\) .*/\1/p' "$home/sub.log" | head -n 1)"
    done
    for n in 1 2; do
      echo "vless://1111111$n-2222-3333-4444-555555555555@127.0.0.1:$port?encryption=none&security=none&type=tcp#Loopback%20$n"
    done >"$home/sub/sub"
  fi
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    TAMRIK_MAP_TILE_URL="http://127.0.0.1:9/{s}/{z}/{x}/{y}{r}.png" TAMRIK_LOCATION_URLS="http://127.0.0.1:9/json/" \
    "$build/src/tamrik" &
  app=$!
  wait_for_app "$data/settings.json" " on the $name screen"
  # A picture once the screen holds still (and, given an earlier picture, once
  # it differs from that one: the app has answered the keys).
  grab() {
    if [ $# -gt 1 ]; then
      "$build/tools/screen-grab/screen-grab" --settled --after "$shots/fit-$name-$2.png" "$shots/fit-$name-$1.png"
    else
      "$build/tools/screen-grab/screen-grab" --settled "$shots/fit-$name-$1.png"
    fi
  }
  # The shell and its first page drawn after the start-up.
  grab home
  window="$(timeout 30 xdotool search --sync --onlyvisible --name '^tamrik$' | head -n 1)"
  # The client area and the frame the window manager put round it, in device
  # pixels, against the screen.
  info="$(xwininfo -id "$window")"
  X="$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')"
  Y="$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')"
  WIDTH="$(echo "$info" | sed -n 's/^ *Width: *//p')"
  HEIGHT="$(echo "$info" | sed -n 's/^ *Height: *//p')"
  extents="$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')"
  left="$(echo "${extents:-0,0,0,0}" | cut -d, -f1)"; right="$(echo "${extents:-0,0,0,0}" | cut -d, -f2)"
  top="$(echo "${extents:-0,0,0,0}" | cut -d, -f3)"; bottom="$(echo "${extents:-0,0,0,0}" | cut -d, -f4)"
  screen_w="$(xdotool getdisplaygeometry | cut -d' ' -f1)"; screen_h="$(xdotool getdisplaygeometry | cut -d' ' -f2)"
  echo "frame-screens: $name: window ${WIDTH}x${HEIGHT} at $X,$Y, frame $left,$right,$top,$bottom, screen ${screen_w}x${screen_h}"
  if [ $((X - left)) -lt 0 ] || [ $((Y - top)) -lt 0 ] || [ $((X + WIDTH + right)) -gt "$screen_w" ] ||
    [ $((Y + HEIGHT + bottom)) -gt "$screen_h" ]; then
    echo "frame-screens: $name: the window reaches past the screen" >&2
    kill -TERM "$app"
    wait "$app" || true
    exit 1
  fi
  xdotool windowactivate --sync "$window"
  # The rail's five buttons, the card's two, then the connect button.
  xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab Tab
  grab connect-focus home
  # Back to the card's import button; Return opens the sheet.
  xdotool key --delay 80 shift+Tab shift+Tab
  grab import-focus connect-focus
  xdotool key Return
  grab import-sheet import-focus
  if [ -n "${FRAME_SCREENS_CONNECT:-}" ]; then
    # The address into the field, Return imports; the sheet closes and the
    # focus is back on the card's import button: two Tabs to the connect
    # button, Return connects. The stand-in core running as the app's child
    # tells the connection started, the system proxy pointing at it that it
    # is up.
    xdotool type --delay 20 "http://127.0.0.1:$port/sub"
    xdotool key Return
    tries=0
    # Fetched, and the first of its servers selected in the stored profile.
    until grep -q '"GET /sub HTTP/1.1" 200' "$home/sub.log" &&
      grep -q 'selectedServerId\\":\\"' "$data/settings.json" 2>/dev/null; do
      tries=$((tries + 1))
      [ "$tries" -le 300 ] || { echo "frame-screens: the import did not arrive" >&2; kill -TERM "$app"; wait "$app" || true; exit 1; }
      sleep 0.1
    done
    # While the import runs, its buttons read "Importing..."; it ends when the
    # servers are in and measured, and the sheet closes.
    grab importing import-sheet
    grab imported importing
    xdotool key --delay 120 Tab Tab Return
    tries=0
    until ps -o comm= --ppid "$app" | grep -q sing-box &&
      grep -q '127\.0\.0\.1:' "$data/windows_internet_settings.json" 2>/dev/null; do
      tries=$((tries + 1))
      [ "$tries" -le 300 ] || { echo "frame-screens: Return did not start the core" >&2; kill -TERM "$app"; wait "$app" || true; exit 1; }
      sleep 0.1
    done
    # The page says "Connected" a moment after the system proxy is set; the
    # picture is taken once it has (the check above is what counts).
    sleep 2
    grab connected imported
  else
    xdotool key Escape
  fi
  kill -TERM "$app"
  wait "$app"
  exit 0
fi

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
wait_for_app "$settings" ""
sleep 2  # the shell and its first page after the start-up
"$build/tools/screen-grab/screen-grab" "$shots/app-at-map.png"
kill -TERM "$app"
wait "$app"

# The window on small screens (each on a display of its own).
TAMRIK_TRAY_SCREEN=1280x720x24 FRAME_SCREENS_FIT=1280x720 FRAME_SCREENS_CONNECT=1 bash "$here/with-tray-display" sh "$0" "$build"
TAMRIK_TRAY_SCREEN=1600x1000x24 FRAME_SCREENS_FIT=1600x1000-2x QT_SCALE_FACTOR=2 \
  bash "$here/with-tray-display" sh "$0" "$build"
echo "frame-screens: the app ended cleanly; screenshots in $shots"
