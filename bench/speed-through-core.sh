#!/usr/bin/env bash
# The speed test through a real core and a real server that logs, in a network
# namespace of its own with no uplink (needs root, curl, python3, xvfb-run):
# - a VLESS server (the given sing-box, debug log) resolving the connectivity
#   hosts and "speed.test" from a hosts table: the check hosts to a plain HTTP
#   answerer on 10.200.0.1:80, "speed.test" to the loopback speed server behind
#   our rate relay (MBIT, no delay);
# - the app's side: `tamrik-probe speedtest` (one of the application's own
#   processes for the core's routing) connects in proxy mode through the same
#   sing-box with the product's own checks after the start, runs the speed
#   test through the core's local proxy, and holds the connection while curl
#   runs the same transfers through that proxy, and the real speed-test page
#   (tamrik-bench-speed on a virtual display) runs once more and is pictured;
# - the server's log lines for the speed test and the checks are counted;
# - then the server is stopped and the probe connects again: the checks after
#   the start must fail. The subscription is served by the same HTTP answerer.
#   bench/speed-through-core.sh BUILD SING_BOX PICTURE [MBIT]
set -u
build=$(cd "${1:?usage: speed-through-core.sh BUILD SING_BOX PICTURE [MBIT]}" && pwd)
core=${2:?usage}; picture=${3:?usage}; mbit=${4:-20}
export PATH=/usr/bin:/bin:/usr/sbin:/sbin:$PATH
w=$(mktemp -d /tmp/speed-through-core.XXXXXX)
exec unshare -n bash -s "$build" "$core" "$picture" "$mbit" "$w" <<'INNER'
set -u
build=$1; core=$2; picture=$3; mbit=$4; w=$5
for c in "ip link set lo up" "ip link add v0 type veth peer name v1" "ip addr add 10.200.0.1/32 dev v0" \
         "ip link set v0 up" "ip link set v1 up" "ip route add default dev v1"; do $c; done
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
# Waits for a line matching $2 in file $1 and prints it.
await() { for _ in $(seq 900); do grep -m1 -E "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "no '$2' in $1" >&2; return 1; }

"$build/bench/tamrik-bench-speed-link" serve 10.200.0.1 >"$w/speed.log" 2>&1 & pids+=($!)
speed_port=$(await "$w/speed.log" 'speed server on' | sed 's/.*://')
"$build/bench/tamrik-bench-speed-link" relay 0 "10.200.0.1:$speed_port" "$mbit" 0 >"$w/relay.log" 2>&1 & pids+=($!)
relay_port=$(await "$w/relay.log" 'relay on' | sed 's/.*://')
python3 -u -m http.server 80 --bind 0.0.0.0 --directory "$w" >"$w/checks.log" 2>&1 & pids+=($!)
# The core's own test of the server fetches an https address: a certificate of
# our own for the check hosts, trusted by the app's side alone (SSL_CERT_FILE).
hosts="www.gstatic.com cp.cloudflare.com connectivitycheck.gstatic.com www.msftconnecttest.com"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=www.gstatic.com" \
  -addext "subjectAltName=$(echo $hosts | sed 's/\([^ ]*\)/DNS:\1/g; s/ /,/g')" \
  -keyout "$w/checks.key" -out "$w/checks.pem" >/dev/null 2>&1
python3 -u - "$w" >"$w/checks-tls.log" 2>&1 <<'PY' & pids+=($!)
import http.server, ssl, sys
w = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(204); self.send_header("Content-Length", "0"); self.end_headers()
s = http.server.ThreadingHTTPServer(("10.200.0.1", 443), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(f"{w}/checks.pem", f"{w}/checks.key")
s.socket = c.wrap_socket(s.socket, server_side=True)
s.serve_forever()
PY
for port in 80 443; do
  for _ in $(seq 300); do (exec 3<>"/dev/tcp/10.200.0.1/$port") 2>/dev/null && break; sleep 0.1; done
done

uuid=72564338-371c-461f-92e4-ad70a83f128e
cat >"$w/server.json" <<EOF
{"log": {"level": "debug", "output": "$w/server-core.log", "timestamp": true},
 "dns": {"servers": [{"type": "hosts", "tag": "hosts", "predefined": {
   "speed.test": "127.0.0.1", "cp.cloudflare.com": "10.200.0.1", "connectivitycheck.gstatic.com": "10.200.0.1",
   "www.msftconnecttest.com": "10.200.0.1", "neverssl.com": "10.200.0.1", "www.gstatic.com": "10.200.0.1"}}]},
 "inbounds": [{"type": "vless", "tag": "vless-in", "listen": "127.0.0.1", "listen_port": 20001, "users": [{"uuid": "$uuid"}]}],
 "outbounds": [{"type": "direct", "tag": "direct"}],
 "route": {"default_domain_resolver": "hosts"}}
EOF
"$core" run -c "$w/server.json" >"$w/server-stdout.log" 2>&1 & server=$!; pids+=($server)
await "$w/server-core.log" 'started' >/dev/null || { cat "$w/server-stdout.log"; exit 1; }

# The server as a subscription of one link, fetched straight (nothing is connected yet).
echo "vless://$uuid@127.0.0.1:20001?encryption=none&security=none&type=tcp#Loopback%20VLESS" >"$w/sub"
link="http://127.0.0.1/sub"
probe() { SSL_CERT_FILE="$w/checks.pem" HOME="$w/home" XDG_CONFIG_HOME="$w/home/config" XDG_DATA_HOME="$w/home/data" XDG_CACHE_HOME="$w/home/cache" \
  "$build/tools/tamrik-probe/tamrik-probe" speedtest "$link" --core "$core" --base "http://speed.test:$relay_port" \
  --public-checks "$@"; }
mkdir -p "$w/home"
probe --hold 200 >"$w/probe.log" 2>&1 & probe_pid=$!; pids+=($probe_pid)
await "$w/probe.log" 'holding|connect failed|through core' >/dev/null
proxy=$(sed -n 's/.*local proxy 127.0.0.1:\([0-9]*\).*/\1/p' "$w/probe.log")
cat "$w/probe.log"
await "$w/probe.log" 'holding' >/dev/null || exit 1

# The buffers on the way (loopback sockets between the core, the server and the
# relay hold tens of megabytes) drain into the link after a transfer is cut:
# each next transfer starts once the relay has carried nothing for 2 s.
idle() {
  local before now
  before=$(wc -l <"$w/relay.log")
  while sleep 2; now=$(wc -l <"$w/relay.log"); [ "$now" != "$before" ]; do before=$now; done
}
idle
# curl through the same local proxy (tunnelled, as the core's HTTP proxy keeps
# a plain request's connection open past its body): 4 parallel transfers of
# about 10 s each way.
share=$(python3 -c "print(int($mbit * 1e6 / 8 * 10 / 4))")
head -c "$share" /dev/urandom >"$w/body"
figure() { python3 -c "
import sys
rows=[l.split() for l in sys.stdin if l.strip()]
b=sum(int(float(r[$1])) for r in rows); t=max(float(r[2]) for r in rows)
print('%.1f' % (b*8/t/1e6))"; }
down=(); up=()
for i in 1 2 3 4; do
  down+=(-o /dev/null "http://speed.test:$relay_port/__down?bytes=$share")
  up+=(-o /dev/null -X POST -H 'Expect:' -H 'Content-Type: application/octet-stream' -T "$w/body" "http://speed.test:$relay_port/__up")
done
fmt='%{size_download} %{size_upload} %{time_total}\n'
curl -sS -Z --parallel-immediate --parallel-max 4 -p -x "http://127.0.0.1:$proxy" -w "$fmt" "${down[@]}" >"$w/curl-down.txt" 2>"$w/curl-down.err"
idle
curl -sS -Z --parallel-immediate --parallel-max 4 -p -x "http://127.0.0.1:$proxy" -w "$fmt" "${up[@]}" >"$w/curl-up.txt" 2>"$w/curl-up.err"
curl_down=$(figure 0 <"$w/curl-down.txt"); curl_up=$(figure 1 <"$w/curl-up.txt")
echo "curl through the local proxy: download $curl_down Mbit/s; upload $curl_up Mbit/s"

idle
# The real page, run once more through the connection, and its picture.
mkdir -p "$(dirname "$picture")"
QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb xvfb-run -a "$build/bench/tamrik-bench-speed" \
  --base "http://speed.test:$relay_port" --server 127.0.0.1:20001 --proxy "$proxy" --shot "$picture" 2>/dev/null |
  grep -E '^run:|^picture:'

kill "$probe_pid"; wait "$probe_pid" 2>/dev/null
echo "server log: speed-test connections: $(grep -c "inbound connection to speed.test:$relay_port" "$w/server-core.log")," \
  "check connections: $(grep -cE 'inbound connection to (cp.cloudflare.com|connectivitycheck.gstatic.com|www.msftconnecttest.com|neverssl.com)' "$w/server-core.log")"
grep -m3 -E "inbound connection to (speed.test|cp.cloudflare.com)" "$w/server-core.log"

kill "$server"; wait "$server" 2>/dev/null
echo "with the server stopped:"
probe 2>&1 | grep -E 'connect failed|through core|connected'
echo "logs in $w"
INNER
