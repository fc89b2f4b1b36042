#!/usr/bin/env bash
# The app's routing in TUN mode through a real core (needs root, curl, openssl, python3): the
# document `tamrik-probe config --mode tun --platform linux` writes, run by the
# given sing-box on a TUN device in a network namespace of its own, whose only
# way out is a veth pair into a second namespace holding the VLESS server
# (debug log) and an HTTP and HTTPS answerer that logs each request's peer: one
# from 10.200.0.1 came through the VPN server, one from 10.200.0.2 went direct.
# The core finds the speed test's host by sniffing (HTTP host, TLS name).
# The app's own process is stood in for by curl under the app's name, which is
# what the core's process rule sees.
# Given PICTURE (needs xvfb-run too), the real speed-test page, under the app's
# name and connected in TUN mode, then runs against our speed server behind our
# rate relay (MBIT, no delay) in the servers' namespace, the name "speed.test"
# resolving there (a hosts file of this mount namespace's own); its finished
# picture goes to PICTURE, and curl (another program, so through the TUN path
# too) runs the same transfers for comparison.
#   bench/speed-route-tun.sh BUILD SING_BOX [PICTURE [MBIT]]
set -u
build=$(cd "${1:?usage: speed-route-tun.sh BUILD SING_BOX [PICTURE [MBIT]]}" && pwd)
core=$(realpath "${2:?usage}")
picture=${3:-}; mbit=${4:-20}
[ -z "$picture" ] || picture=$(realpath -m "$picture")
export PATH=/usr/bin:/bin:/usr/sbin:/sbin:$PATH
w=$(mktemp -d /tmp/speed-route-tun.XXXXXX)
exec unshare -n -m bash -s "$build" "$core" "$w" "$picture" "$mbit" <<'INNER'
set -u
build=$1; core=$2; w=$3; picture=$4; mbit=$5
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
# Waits for a line matching $2 in file $1 and prints it.
await() { for _ in $(seq 300); do grep -m1 -E "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "no '$2' in $1" >&2; return 1; }
uuid=72564338-371c-461f-92e4-ad70a83f128e

# The servers' namespace: it waits for its end of the veth pair, then serves.
cat >"$w/server.json" <<EOF
{"log": {"level": "debug", "output": "$w/server-core.log", "timestamp": true},
 "inbounds": [{"type": "vless", "tag": "vless-in", "listen": "10.200.0.1", "listen_port": 20001, "users": [{"uuid": "$uuid"}]}],
 "outbounds": [{"type": "direct", "tag": "direct"}]}
EOF
unshare -n bash -s "$core" "$w" "$build" "$mbit" >"$w/servers.log" 2>&1 <<'SERVERS' & servers=$!; pids+=($servers)
core=$1; w=$2; build=$3; mbit=$4
echo "namespace ready"
for _ in $(seq 300); do ip link show v0 >/dev/null 2>&1 && break; sleep 0.1; done
ip link set lo up; ip addr add 10.200.0.1/32 dev v0; ip link set v0 up; ip route add 10.200.0.2/32 dev v0
# The speed server behind the rate relay, both on the servers' address.
"$build/bench/tamrik-bench-speed-link" serve 10.200.0.1 >"$w/speed.log" 2>&1 & speed=$!
for _ in $(seq 300); do grep -q 'speed server on' "$w/speed.log" 2>/dev/null && break; sleep 0.1; done
"$build/bench/tamrik-bench-speed-link" relay 0 "10.200.0.1:$(sed -n 's/.*speed server on .*:\([0-9]*\).*/\1/p' "$w/speed.log")" \
  "$mbit" 0 10.200.0.1 >"$w/relay.log" 2>&1 & relay=$!
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=speed.test" \
  -keyout "$w/tls.key" -out "$w/tls.pem" >/dev/null 2>&1
python3 -u - "$w" <<'PY' >"$w/http.log" 2>&1 &
import http.server, ssl, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("request", self.headers.get("Host"), self.path, "from", self.client_address[0], flush=True)
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"ok")
    def log_message(self, *a): pass
tls = http.server.ThreadingHTTPServer(("10.200.0.1", 8443), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(f"{sys.argv[1]}/tls.pem", f"{sys.argv[1]}/tls.key")
tls.socket = c.wrap_socket(tls.socket, server_side=True)
threading.Thread(target=tls.serve_forever, daemon=True).start()
print("http ready", flush=True)
http.server.ThreadingHTTPServer(("10.200.0.1", 8080), H).serve_forever()
PY
web=$!
"$core" run -c "$w/server.json" >"$w/server-stdout.log" 2>&1 &
vpn=$!
trap 'kill $web $vpn $speed $relay' EXIT
wait
SERVERS
await "$w/servers.log" 'namespace ready' >/dev/null || exit 1
ip link add v1 type veth peer name v0 netns "$servers"
# No route but the default one, which the TUN device's routing takes over.
ip link set lo up; ip addr add 10.200.0.2/32 dev v1; ip link set v1 up; ip route add default dev v1
await "$w/http.log" 'http ready' >/dev/null && await "$w/server-core.log" 'started' >/dev/null || exit 1

# The app's document for this server in TUN mode, its speed test's host being
# the answerer's name "speed.test" (the product's own is a public one).
HOME="$w/home" XDG_CONFIG_HOME="$w/home/config" "$build/tools/tamrik-probe/tamrik-probe" config \
  --link "vless://$uuid@10.200.0.1:20001?encryption=none&security=none&type=tcp#T" --mode tun --platform linux \
  >"$w/client.json" || exit 1
sed -i 's/"speed\.cloudflare\.com"/"speed.test"/' "$w/client.json"
# The same document with the own processes' rule as it was before their speed
# test was left out of it, for comparison.
python3 - "$w/client.json" "$w/client-before.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
own = d["route"]["rules"][2]
print("own rule:", json.dumps(own))
d["route"]["rules"][2] = {"process_name": own["rules"][0]["process_name"], "outbound": "direct"}
json.dump(d, open(sys.argv[2], "w"), indent=2)
PY
cp "$(command -v curl)" "$w/tamrik"   # the app's own process name on Linux
# Five requests; how many reached the answerer through the VPN server.
ask() {
  local what=$1 who=$2 through=0; shift 2
  for _ in 1 2 3 4 5; do
    "$who" -sS -m 10 -o /dev/null "$@" && tail -n1 "$w/http.log" | grep -q 'from 10.200.0.1$' && through=$((through + 1))
  done
  echo "$what: $through of 5 through the server"
}
for doc in client client-before; do
  echo "== $doc.json"
  (cd "$w" && ENABLE_DEPRECATED_LEGACY_DNS_SERVERS=true ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER=true \
    exec "$core" run -c "$w/$doc.json") >"$w/$doc-core.log" 2>&1 & client=$!; pids+=($client)
  # Ready once another program's request comes through the server.
  ready=
  for _ in $(seq 100); do
    curl -sS -m 2 -o /dev/null http://10.200.0.1:8080/ready 2>/dev/null && tail -n1 "$w/http.log" | grep -q 'from 10.200.0.1' &&
      { ready=1; break; }
    sleep 0.1
  done
  [ -n "$ready" ] || { echo "the TUN path did not come up"; cat "$w/$doc-core.log"; exit 1; }
  ask "the app's speed test" "$w/tamrik" --resolve speed.test:8080:10.200.0.1 "http://speed.test:8080/__down?bytes=2"
  ask "the app's speed test over TLS" "$w/tamrik" -k --resolve speed.test:8443:10.200.0.1 "https://speed.test:8443/__up"
  ask "the app's other requests" "$w/tamrik" --resolve updates.test:8080:10.200.0.1 "http://updates.test:8080/latest"
  ask "another program" curl --resolve updates.test:8080:10.200.0.1 "http://updates.test:8080/page"
  if [ -n "$picture" ] && [ "$doc" = client ]; then
    # The page's own process under the app's name: what the core's process rule sees.
    port=$(await "$w/relay.log" 'relay on' | sed 's/.*://')
    echo "10.200.0.1 speed.test" >"$w/hosts"; mount --bind "$w/hosts" /etc/hosts
    mkdir -p "$w/page"; cp "$build/bench/tamrik-bench-speed" "$w/page/tamrik"
    seen() { grep -c "inbound connection to 10.200.0.1:$port" "$w/server-core.log"; }
    before=$(seen)
    mkdir -p "$(dirname "$picture")"
    QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb xvfb-run -a "$w/page/tamrik" --base "http://speed.test:$port" \
      --server 10.200.0.1:20001 --tun --shot "$picture" 2>/dev/null | grep -E '^run:|^picture:'
    echo "the page's connections to the speed server through the VPN server: $(($(seen) - before))"
    # What the buffers on the way (the core's TCP stack, the sockets on both
    # sides of the server) still hold drains into the link after a transfer is
    # cut: each next transfer starts once the relay has carried nothing for 2 s.
    idle() {
      local before now
      before=$(wc -l <"$w/relay.log")
      while sleep 2; now=$(wc -l <"$w/relay.log"); [ "$now" != "$before" ]; do before=$now; done
    }
    idle
    echo "the relay carried $(awk '$4 > 0 {n++} END {print n + 0}' "$w/relay.log") s of upload since it started"
    # curl, another program, over the same TUN path: 4 parallel transfers of about 10 s each way.
    share=$(python3 -c "print(int($mbit * 1e6 / 8 * 10 / 4))")
    head -c "$share" /dev/urandom >"$w/body"
    down=(); up=()
    for i in 1 2 3 4; do
      down+=(-o /dev/null "http://speed.test:$port/__down?bytes=$share")
      up+=(-o /dev/null -X POST -H 'Expect:' -H 'Content-Type: application/octet-stream' -T "$w/body" "http://speed.test:$port/__up")
    done
    figure() { python3 -c "
import sys
rows=[l.split() for l in sys.stdin if l.strip()]
b=sum(int(float(r[$1])) for r in rows); t=max(float(r[2]) for r in rows)
print('%.1f' % (b*8/t/1e6))"; }
    fmt='%{size_download} %{size_upload} %{time_total}\n'
    curl -sS -Z --parallel-immediate --parallel-max 4 -w "$fmt" "${down[@]}" >"$w/curl-down.txt"
    idle
    curl -sS -Z --parallel-immediate --parallel-max 4 -w "$fmt" "${up[@]}" >"$w/curl-up.txt"
    echo "curl over the same path: download $(figure 0 <"$w/curl-down.txt") Mbit/s; upload $(figure 1 <"$w/curl-up.txt") Mbit/s"
    umount /etc/hosts
  fi
  kill "$client"; wait "$client" 2>/dev/null
  for _ in $(seq 300); do ip route show table all | grep -q "dev tun" || break; sleep 0.1; done
done
echo "the VPN server's log: $(grep -c 'inbound connection to 10.200.0.1:8080' "$w/server-core.log") connection(s) to 10.200.0.1:8080," \
  "$(grep -c 'inbound connection to 10.200.0.1:8443' "$w/server-core.log") to 10.200.0.1:8443"
echo "logs in $w"
INNER
