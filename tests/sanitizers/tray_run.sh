# One run of the tray paths of tests/sanitizers/stress.sh (sourced there, on the
# display of scripts/with-tray-display): the app itself in a fresh home, its
# subscription on the loopback feed at $port, the user's own system proxy in
# the stand-in Windows tools' settings; connected from the tray menu through the
# stand-in core, then quit or disconnected from it, all with the mouse.
#   tray_run LOG quit|disconnect home|settings       (uses $build, $home, $port)

# A limit only a hang reaches, in seconds.
tray_hang_limit=90

tray_log() { echo "tray: $*" >>"$tray_logfile"; }

# Until the command succeeds; false once the hang limit has passed.
tray_until() {
  local deadline=$((SECONDS + tray_hang_limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

tray_settings_file() { echo "$home/data/Tamrik/Tamrik/windows_internet_settings.json"; }

# The stand-in's value of a registry name, empty when unset.
tray_reg() {
  python3 -c 'import json, sys
try:
    v = json.load(open(sys.argv[1]))["values"].get(sys.argv[2], {}).get("data", "")
except Exception:
    v = ""
print(v)' "$(tray_settings_file)" "$1"
}

tray_user_proxy_back() { [ "$(tray_reg ProxyServer)" = "corp-proxy:8080" ] && [ "$(tray_reg ProxyEnable)" = "1" ]; }
tray_our_proxy_set() { [ -n "$(tray_reg ProxyServer)" ] && [ "$(tray_reg ProxyServer)" != "corp-proxy:8080" ]; }

# The processes running from the home's core folder (the core), one pid a line.
tray_cores() { pgrep -f "^$home/data/Tamrik/Tamrik/tamrik_core/" || true; }
tray_core_running() { [ -n "$(tray_cores)" ]; }
tray_no_core() { [ -z "$(tray_cores)" ]; }
tray_app_running() { kill -0 "$app_pid" 2>/dev/null; }
# Waits (within the hang limit) for the app to end, kills it past that, and
# sets the caller's ok=1 when it did not end by itself with status 0.
tray_app_ended() {
  if ! tray_until eval '! tray_app_running'; then
    tray_log "the app did not end"
    kill -KILL "$app_pid" 2>/dev/null
    ok=1
  fi
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  if [ "$status" -gt 128 ]; then
    tray_log "the app ended with signal $((status - 128))"
    ok=1
  elif [ "$status" -ne 0 ]; then
    tray_log "the app ended with status $status"
    ok=1
  fi
}

# The app's visible windows: "id x y width height" a line.
tray_windows() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    # A window that went meanwhile (a tooltip) answers nothing.
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    [ "${WINDOW:-}" = "$w" ] || continue
    echo "$w $X $Y $WIDTH $HEIGHT"
  done
}
# The icon in the notification area (square; its tooltip is not), and the main window.
tray_icon() { tray_windows | awk '$4 >= 16 && $4 <= 64 && $4 == $5 {print $1; exit}'; }
tray_main() { tray_windows | awk '$4 > 400 {print $1; exit}'; }
tray_menu_window=""
tray_menu() {
  tray_menu_window="$(tray_windows | awk -v icon="$1" '$1 != icon && $4 <= 400 && $5 > 40 && $5 < 400 {print $1; exit}')"
  [ -n "$tray_menu_window" ]
}

# Connected, as the user sees it: the tray icon is the green one (the connection
# publishes "connected" only after its checks, which nothing else outside shows).
tray_connected() {
  local grab="" candidate icon
  for candidate in "$build" build/debug build/release; do
    if [ -x "$candidate/tools/screen-grab/screen-grab" ]; then grab="$candidate/tools/screen-grab/screen-grab"; break; fi
  done
  [ -n "$grab" ] || { tray_log "no screen-grab built"; return 1; }
  icon="$(tray_icon)"
  [ -n "$icon" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$icon" 2>/dev/null)" || return 1
  "$grab" "$home/screen.png" >/dev/null 2>&1 || return 1
  local r g b
  read -r r g b < <(python3 tests/sanitizers/screen_pixel.py "$home/screen.png" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)))
  [ -n "$g" ] && [ "$g" -gt $((r + 60)) ] && [ "$g" -gt $((b + 40)) ]
}

# Pops the tray menu up with a click on the icon and clicks the item at a row
# (open, toggle, quit) of its three items and one separator; then waits up to
# TAKEN seconds (the hang limit by default) for the menu to go, which tells
# that the click was taken.
tray_click_item() {
  local row="$1" taken="${2:-$tray_hang_limit}" icon
  icon="$(tray_icon)"
  [ -n "$icon" ] || { tray_log "no tray icon"; return 1; }
  xdotool mousemove --window "$icon" 11 11 click 1 2>>"$tray_logfile" || { tray_log "the icon went"; return 1; }
  tray_until tray_menu "$icon" || { tray_log "the menu did not come up"; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$tray_menu_window")"
  local y
  case "$row" in
    open) y=$((HEIGHT * 16 / 100)) ;;
    toggle) y=$((HEIGHT * 48 / 100)) ;;
    quit) y=$((HEIGHT * 83 / 100)) ;;
  esac
  xdotool mousemove --window "$tray_menu_window" $((WIDTH / 2)) "$y" click 1 || return 1
  # The click has been taken once the menu is gone.
  local deadline=$((SECONDS + taken))
  while tray_menu "$icon"; do
    [ "$SECONDS" -lt "$deadline" ] || { tray_log "the menu stayed up"; return 1; }
    sleep 0.1
  done
}

# The toggle, once it can be clicked: while connecting it is disabled ("Connecting...",
# which nothing outside shows), a click on it leaves the menu up, and Escape
# closes it for another try.
tray_click_toggle() {
  local deadline=$((SECONDS + tray_hang_limit)) icon
  while [ "$SECONDS" -lt "$deadline" ]; do
    tray_click_item toggle 5 && return 0
    icon="$(tray_icon)"
    tray_menu "$icon" || return 1  # not a disabled toggle: something else went wrong
    xdotool key Escape
    tray_until eval '! tray_menu "$icon"' || return 1
    sleep 1
  done
  return 1
}

# Connects from the tray menu. The servers come with the start-up's download of
# the subscription, which nothing outside shows: a click before that finds no
# server and leaves the app disconnected, and is made again.
tray_connect() {
  local attempt
  for attempt in 1 2 3 4 5; do
    tray_click_item toggle || return 1
    local deadline=$((SECONDS + 15))
    while [ "$SECONDS" -lt "$deadline" ]; do
      tray_core_running && return 0
      sleep 0.1
    done
    tray_log "not connected after attempt $attempt"
  done
  return 1
}

# Up: its start-up has stored its markers, and its window and tray icon show.
tray_app_up() {
  local settings="$home/data/Tamrik/Tamrik/settings.json"
  grep -q app_foreground_marker "$settings" 2>/dev/null && grep -q tamrik_privacy_sanitized_v1 "$settings" &&
    [ -n "$(tray_icon)" ] && [ -n "$(tray_main)" ]
}

tray_run() {
  tray_logfile="$1"
  local action="$2" page="$3"
  : >"$tray_logfile"
  rm -rf "$home/data" "$home/config" "$home/cache" "$home/runtime"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TAMRIK_MAP_TILE_URL="http://127.0.0.1:9/{s}/{z}/{x}/{y}{r}.png" \
    TAMRIK_LOCATION_URLS="http://127.0.0.1:9/json/"
  # A previous run's subscription, as a user who imported it once has it (any
  # build's probe stores it the same way).
  local probe candidate
  for candidate in "$build" build/debug build/release build/asan; do
    probe="$candidate/tools/tamrik-probe/tamrik-probe"
    [ -x "$probe" ] && break
  done
  "$probe" import "http://127.0.0.1:$port/sub" >>"$tray_logfile" 2>&1 || return 1
  mkdir -p "$(dirname "$(tray_settings_file)")"
  cat >"$(tray_settings_file)" <<'JSON'
{"values": {"ProxyEnable": {"type": "REG_DWORD", "data": 1}, "ProxyServer": {"type": "REG_SZ", "data": "corp-proxy:8080"}}}
JSON
  tray_log "$action with the $page page on screen"
  "$build/src/tamrik" >>"$tray_logfile" 2>&1 &
  app_pid=$!
  local ok=0
  tray_step() { "$@" || { tray_log "failed: $*"; ok=1; }; }
  tray_step tray_until tray_app_up
  if [ "$ok" -eq 0 ] && [ "$page" = settings ]; then
    # The rail's Settings entry.
    tray_step xdotool mousemove --window "$(tray_main)" 50 150 click 1
  fi
  [ "$ok" -eq 0 ] && tray_step tray_connect
  [ "$ok" -eq 0 ] && tray_step tray_until tray_our_proxy_set
  [ "$ok" -eq 0 ] && tray_step tray_until tray_connected
  if [ "$ok" -eq 0 ]; then
    if [ "$action" = quit ]; then
      tray_step tray_click_item quit
      tray_step tray_until eval '! tray_app_running'
    else
      tray_step tray_click_toggle
      tray_step tray_until tray_no_core
      tray_step tray_until tray_user_proxy_back
      tray_step tray_app_running
      # Then ended as at log-out.
      kill -TERM "$app_pid" 2>/dev/null
    fi
  fi
  # A run that went wrong ends as at log-out.
  if [ "$ok" -ne 0 ]; then kill -TERM "$app_pid" 2>/dev/null; fi
  tray_app_ended
  tray_no_core || { tray_log "a core is left: $(tray_cores)"; ok=1; }
  tray_user_proxy_back || { tray_log "the user's proxy is not back: $(tray_reg ProxyServer) $(tray_reg ProxyEnable)"; ok=1; }
  return "$ok"
}

# ---- full-start and full-import (stress.sh): the app's data folder on a small
# file system that is full. Both need root (they mount a tmpfs over the data
# folder of the fresh home) and leave the real user's folders alone.

full_data() { echo "$home/data/Tamrik/Tamrik"; }
# The two stores, as files; their sums say whether a run changed them.
full_store_sums() { (cd "$(full_data)" && sha256sum settings.json secure-store.json 2>/dev/null); }

# The environment of a fresh home (as tray_run has it) and a data folder that
# holds an earlier import of the subscription at URL, copied to $home/seed.
full_seed() {
  local url="$1"
  rm -rf "$home/data" "$home/config" "$home/cache" "$home/runtime" "$home/seed"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TAMRIK_MAP_TILE_URL="http://127.0.0.1:9/{s}/{z}/{x}/{y}{r}.png" \
    TAMRIK_LOCATION_URLS="http://127.0.0.1:9/json/" DBUS_SESSION_BUS_ADDRESS=
  full_probe import "$url" || return 1
  mkdir -p "$(full_data)"
  cat >"$(full_data)/windows_internet_settings.json" <<'JSON'
{"values": {"ProxyEnable": {"type": "REG_DWORD", "data": 1}, "ProxyServer": {"type": "REG_SZ", "data": "corp-proxy:8080"}}}
JSON
  cp -a "$(full_data)" "$home/seed"
}

# Any build's probe (they all store the same way).
full_probe() {
  local candidate
  for candidate in "$build" build/debug build/release build/asan; do
    if [ -x "$candidate/tools/tamrik-probe/tamrik-probe" ]; then
      "$candidate/tools/tamrik-probe/tamrik-probe" "$@"
      return
    fi
  done
  echo "no tamrik-probe built" >&2
  return 2
}

# The seed on a fresh tmpfs over the data folder, then the file system filled,
# leaving about KEEP KiB (0: nothing) free: up to 256 KiB by removing small
# fill files, more by cutting the large one short.
full_mount() {
  local keep="${1:-0}" i
  mkdir -p "$(full_data)"
  mount -t tmpfs -o size=16m,mode=700 tamrik-full "$(full_data)" || return 1
  cp -a "$home/seed/." "$(full_data)/"
  dd if=/dev/zero of="$(full_data)/fill" bs=64k 2>/dev/null
  for i in $(seq 1 64); do dd if=/dev/zero of="$(full_data)/fill-$i" bs=4k count=1 2>/dev/null || break; done
  if [ "$keep" -le 256 ]; then
    for i in $(seq 1 $((keep / 4))); do rm -f "$(full_data)/fill-$i"; done
  else
    truncate -s "-${keep}K" "$(full_data)/fill"
  fi
  sync
}
full_unmount() {
  rm -f "$(full_data)"/fill*
  umount "$(full_data)"
}

full_app_up() { [ -n "$(tray_icon)" ] && [ -n "$(tray_main)" ]; }

# One start of the app over a full data folder; with "click", a connect from
# the tray menu once it is up. Passes when the app ends with success, said once
# that it could not store a change, and the stores are as before once the space
# is back.
#   full_start_run LOG click|none
full_start_run() {
  tray_logfile="$1"
  local click="$2" ok=0
  : >"$tray_logfile"
  full_mount 0 || { tray_log "could not mount"; return 1; }
  local before
  before="$(full_store_sums)"
  tray_log "start on a full disk, $click"
  "$build/src/tamrik" >>"$tray_logfile" 2>&1 &
  app_pid=$!
  tray_step() { "$@" || { tray_log "failed: $*"; ok=1; }; }
  tray_step tray_until full_app_up
  if [ "$ok" -eq 0 ] && [ "$click" = click ]; then
    tray_step tray_click_item toggle
    # The attempt runs into the full disk; give it the time a user would look.
    sleep 5
  else
    sleep 3
  fi
  [ "$ok" -eq 0 ] && tray_step tray_app_running
  [ "$ok" -eq 0 ] && tray_step tray_click_item quit
  tray_app_ended
  local said
  said="$(grep -c "could not be stored" "$tray_logfile")"
  [ "$said" -eq 1 ] || { tray_log "the refusal was said $said times"; ok=1; }
  rm -f "$(full_data)"/fill*
  [ "$(full_store_sums)" = "$before" ] || { tray_log "the stores changed"; ok=1; }
  full_unmount
  return "$ok"
}

# tamrik-probe import on a disk with room for the settings file but not for the
# secure store: fails with the text of a refused write, both stores are as they
# were once the space is back (byte for byte), and the refused address is not
# among those the next start downloads. Run by run it takes the next of these
# cases: 16 KiB free and 300 servers; 60 to 84 KiB free and 300 servers (the
# body lands, a later key is refused); 300 KiB to 2.5 MiB free and 10 000
# servers.
#   full_import_run LOG RUN
full_import_cases=("16 300" "60 300" "72 300" "84 300" "300 10000" "1024 10000" "1800 10000" "2560 10000")
full_import_run() {
  tray_logfile="$1"
  local run="${2:-1}" ok=0 out status=0
  local chosen="${full_import_cases[$(((run - 1) % ${#full_import_cases[@]}))]}"
  local keep="${chosen% *}" servers="${chosen#* }"
  : >"$tray_logfile"
  tray_log "import of $servers servers with $keep KiB free"
  full_mount "$keep" || { tray_log "could not mount"; return 1; }
  local before
  before="$(full_store_sums)"
  out="$(full_probe import "http://127.0.0.1:$port/sub/$servers" 2>>"$tray_logfile")" || status=$?
  echo "$out" >>"$tray_logfile"
  [ "$status" -ne 0 ] || { tray_log "the import answered success"; ok=1; }
  [ "$out" = "Could not save your changes: the disk is full or not writable." ] ||
    { tray_log "the import said: $out"; ok=1; }
  rm -f "$(full_data)"/fill*
  [ "$(full_store_sums)" = "$before" ] || { tray_log "the stores changed: $(full_store_sums)"; ok=1; }
  full_probe prefs subscription "http://127.0.0.1:$port/sub/$servers" >>"$tray_logfile" 2>&1 &&
    { tray_log "the next start would download the refused subscription"; ok=1; }
  full_unmount
  return "$ok"
}