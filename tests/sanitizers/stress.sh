#!/usr/bin/env bash
# Runs one of the paths that once corrupted the heap many times over, each run
# in a fresh process, and counts the runs that ended with a sanitizer finding or
# a crash. The build is the sanitizer build (preset asan) unless
# TAMRIK_STRESS_BUILD names another (build/release). Each failing run's output is
# kept under <build>/stress/<path>/ (or $TAMRIK_STRESS_LOGS/<path>/).
#   quit    the quit sequence while connected through the stand-in core (the
#           wiring's quit cases: real runtime, real tray sequence, real core)
#   import  tamrik-probe import of a 10 000-server loopback subscription
#           (served by tamrik-bench-feed from any build that has the benches)
#   tray-quit, tray-disconnect
#           what a user does on a desktop with a notification area: on a virtual
#           X display with a window manager and a tray host
#           (scripts/with-tray-display), the app itself starts in a fresh home
#           with a loopback subscription (tests/sanitizers/loopback_subscription.py)
#           and the user's own
#           system proxy, is connected from the tray menu through the stand-in
#           core, then quit, or disconnected (and then ended as at log-out),
#           from the tray menu; odd runs with the home page on screen, even
#           runs with the Settings page. A run passes when the app ends with
#           success, the core has ended and the user's proxy is back. Needs the
#           build's tamrik and singbox-standin, and tamrik-probe and screen-grab
#           from any build.
#   full-start
#           the app started over a full data folder (a small tmpfs mounted over
#           the fresh home's data folder, an earlier import's stores in it, the
#           rest filled), on the tray display as above; odd runs connect from
#           the tray menu. A run passes when the app ends with success, it said
#           once that a change could not be stored, and the stores are
#           byte-identical once the space is back. Needs root (mount).
#   full-import
#           tamrik-probe import of a loopback subscription (from
#           tamrik-bench-feed) on a disk with room for the settings file but
#           not for the secure store, run by run with 16 KiB or 60-84 KiB free
#           (300 servers) or 300 KiB-2.5 MiB free (10 000 servers): it must
#           fail with the text of a refused write, leave the earlier
#           subscription's stores byte for byte as they were, and leave the
#           refused address out of what the next start downloads. Needs root
#           (mount).
# Freed memory is filled (ASan's free fill; glibc's in other builds), so a use
# of a freed block by code the sanitizer does not see still shows.
#   tests/sanitizers/stress.sh quit|import|tray-quit|tray-disconnect|full-start|full-import RUNS
set -uo pipefail
self="$(realpath "$0")"
cd "$(dirname "$0")/../.."
path="${1:?quit or import}"
runs="${2:-200}"
build="${TAMRIK_STRESS_BUILD:-build/asan}"
out="${TAMRIK_STRESS_LOGS:-$build/stress}/$path"
mkdir -p "$out"
# The tray paths' loopback subscription (sets $port), a fresh $home, the
# stand-in core placed beside the app, and the tray runs' functions.
start_tray_path() {
  exec 3< <(env -u MALLOC_PERTURB_ -u GLIBC_TUNABLES python3 tests/sanitizers/loopback_subscription.py)
  feed_pid=$!
  read -r port <&3
  home="$(mktemp -d)"
  sh scripts/place-core.sh "$build/src" "$build/tools/singbox-standin/sing-box" "$home/unused" >/dev/null || exit 2
  source tests/sanitizers/tray_run.sh
}

case "$path" in
  full-*)
    [ "$(id -u)" -eq 0 ] || { echo "stress: $path mounts a small file system; run it as root" >&2; exit 2; }
    ;;
esac
case "$path" in
  tray-* | full-start)
    # The whole series on one virtual desktop, as one user session.
    if [ -z "${TAMRIK_TRAY_HOST:-}" ]; then exec bash scripts/with-tray-display bash "$self" "$@"; fi
    ;;
  *) export QT_QPA_PLATFORM=offscreen ;;
esac
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}:max_free_fill_size=4096:free_fill_byte=165"
export MALLOC_PERTURB_="${MALLOC_PERTURB_-165}" GLIBC_TUNABLES="${GLIBC_TUNABLES-glibc.malloc.tcache_count=0}"

feed_pid=""
app_pid=""
home=""
cleanup() {
  for pid in $app_pid $feed_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$home" ] && mountpoint -q "$home/data/Tamrik/Tamrik" 2>/dev/null; then umount "$home/data/Tamrik/Tamrik"; fi
  if [ -n "$home" ]; then rm -rf "$home"; fi
}
trap cleanup EXIT

# A loopback subscription server, from any build that has the benches; sets
# $port.
start_feed() {
  local feed="" candidate
  for candidate in "$build/bench/tamrik-bench-feed" build/debug/bench/tamrik-bench-feed build/release/bench/tamrik-bench-feed; do
    if [ -x "$candidate" ]; then feed="$candidate"; break; fi
  done
  [ -n "$feed" ] || { echo "stress: no tamrik-bench-feed built" >&2; exit 2; }
  exec 3< <(env -u MALLOC_PERTURB_ -u GLIBC_TUNABLES "$feed")
  feed_pid=$!
  read -r port <&3
}

case "$path" in
  quit)
    run() { "$build/tests/app/tests_app" --gtest_filter='AppWiringWithCore.*' >"$1" 2>&1; }
    ;;
  import)
    start_feed
    home="$(mktemp -d)"
    run() {
      rm -rf "$home/data"
      HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        DBUS_SESSION_BUS_ADDRESS= "$build/tools/tamrik-probe/tamrik-probe" import "http://127.0.0.1:$port/sub/10000" >"$1" 2>&1
    }
    ;;
  tray-quit | tray-disconnect)
    start_tray_path
    run() { tray_run "$1" "${path#tray-}" "$([ $((i % 2)) -eq 1 ] && echo home || echo settings)"; }
    ;;
  full-start)
    start_tray_path
    full_seed "http://127.0.0.1:$port/sub" >"$out/seed.log" 2>&1 || { echo "stress: could not seed the stores" >&2; exit 2; }
    run() { full_start_run "$1" "$([ $((i % 2)) -eq 1 ] && echo click || echo none)"; }
    ;;
  full-import)
    start_feed
    home="$(mktemp -d)"
    source tests/sanitizers/tray_run.sh
    full_seed "http://127.0.0.1:$port/sub/5" >"$out/seed.log" 2>&1 || { echo "stress: could not seed the stores" >&2; exit 2; }
    run() { full_import_run "$1" "$i"; }
    ;;
  *) echo "stress: unknown path $path" >&2; exit 2 ;;
esac

passed=0; failed=0; findings=0
for i in $(seq 1 "$runs"); do
  mkdir -p "$out"
  log="$out/run-$i.log"
  if run "$log"; then
    passed=$((passed + 1)); rm -f "$log"
  else
    failed=$((failed + 1))
    if grep -qE "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:|SEGV|malloc\(\)|malloc_consolidate|free\(\)|double free|corrupted|ended with signal" "$log"; then
      findings=$((findings + 1))
    fi
  fi
done
echo "stress $path: $runs runs, $passed passed, $failed failed, $findings with a sanitizer finding or crash"
[ "$failed" -eq 0 ]
