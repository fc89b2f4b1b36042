#!/usr/bin/env bash
# Runs one of the two paths that once corrupted the heap many times over, each
# run in a fresh process of the sanitizer build (preset asan), and counts the
# runs that ended with a sanitizer finding or a crash. Each failing run's output
# is kept under build/asan/stress/<path>/ (or $TAMRIK_STRESS_LOGS/<path>/).
#   quit    the quit sequence while connected through the stand-in core (the
#           wiring's quit cases: real runtime, real tray sequence, real core)
#   import  tamrik-probe import of a 10 000-server loopback subscription
#           (served by tamrik-bench-feed from any build that has the benches)
#   tests/sanitizers/stress.sh quit|import RUNS
set -uo pipefail
cd "$(dirname "$0")/../.."
path="${1:?quit or import}"
runs="${2:-200}"
build=build/asan
out="${TAMRIK_STRESS_LOGS:-$build/stress}/$path"
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

feed_pid=""
cleanup() { if [ -n "$feed_pid" ]; then kill "$feed_pid" 2>/dev/null; wait "$feed_pid" 2>/dev/null; fi; }
trap cleanup EXIT

case "$path" in
  quit)
    run() { "$build/tests/app/tests_app" --gtest_filter='AppWiringWithCore.*' >"$1" 2>&1; }
    ;;
  import)
    feed=""
    for candidate in "$build/bench/tamrik-bench-feed" build/debug/bench/tamrik-bench-feed build/release/bench/tamrik-bench-feed; do
      if [ -x "$candidate" ]; then feed="$candidate"; break; fi
    done
    [ -n "$feed" ] || { echo "stress: no tamrik-bench-feed built" >&2; exit 2; }
    exec 3< <("$feed")
    feed_pid=$!
    read -r port <&3
    home="$(mktemp -d)"
    run() {
      rm -rf "$home/data"
      HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        DBUS_SESSION_BUS_ADDRESS= "$build/tools/tamrik-probe/tamrik-probe" import "http://127.0.0.1:$port/sub/10000" >"$1" 2>&1
    }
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
    if grep -qE "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:|SEGV|malloc\(\)|double free" "$log"; then
      findings=$((findings + 1))
    fi
  fi
done
echo "stress $path: $runs runs, $passed passed, $failed failed, $findings with a sanitizer finding or crash"
[ "$failed" -eq 0 ]
