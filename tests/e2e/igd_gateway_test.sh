#!/usr/bin/env bash
# The exporter against an independent UPnP gateway: miniupnpd serves the
# standard gateway services under one description, "rootDesc.xml", without
# digest authentication. It runs in a network namespace of this test's own
# ("router": its LAN a veth pair, its WAN one end of a second veth pair
# whose other end lies in a second namespace of the test, "peer"). Nothing
# links either namespace to the host's network: no packet, SSDP included,
# leaves them. The exporter, as the main router (-collect) and as a probe
# target, reads the shipped metrics-igd.json; each counter must lie between
# what miniupnpc's client (upnpc -s) reads before and after it.
# Needs root (namespaces); skipped with the reason where that is missing.
# Usage: igd_gateway_test.sh SOURCE_DIR EXPORTER
set -euo pipefail
src=$1
exporter=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "creating network namespaces needs root"
for tool in /usr/sbin/miniupnpd /usr/bin/upnpc /usr/bin/curl; do
  [ -x "$tool" ] || fail "$tool missing: run scripts/install-deps.sh"
done
ip=$(command -v ip || true)
[ -n "$ip" ] || fail "ip missing: run scripts/install-deps.sh (iproute2)"

tmp=$(mktemp -d /tmp/zx_igd_XXXXXX)
router=zx-igd-$$-router
peer=zx-igd-$$-peer
daemon=
exporter_pid=
cleanup() {
  set +e
  [ -n "$exporter_pid" ] && kill "$exporter_pid" 2>/dev/null && wait "$exporter_pid" 2>/dev/null
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  "$ip" netns del "$router" 2>/dev/null
  "$ip" netns del "$peer" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# A time-out's signal ends the script through the EXIT trap as well.
trap 'exit 1' TERM INT HUP

"$ip" netns add "$router" 2>"$tmp/netns" || skip "network namespaces are not available here: $(head -1 "$tmp/netns")"
"$ip" netns add "$peer" || fail "second namespace"
in_router() { "$ip" netns exec "$router" "$@"; }
in_peer() { "$ip" netns exec "$peer" "$@"; }
# No IPv6: its neighbour discovery would add packets of its own to the WAN
# counters at any time.
for ns in "$router" "$peer"; do "$ip" netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1; done
in_router "$ip" link set lo up
in_router "$ip" link add zxlan type veth peer name zxlanpeer
in_router "$ip" link add zxwan type veth peer name zxpeer netns "$peer"
in_router "$ip" addr add 10.77.0.1/24 dev zxlan
in_router "$ip" addr add 10.78.0.1/24 dev zxwan
in_peer "$ip" addr add 10.78.0.2/24 dev zxpeer
for link in zxlan zxlanpeer zxwan; do in_router "$ip" link set "$link" up; done
in_peer "$ip" link set zxpeer up
# The namespaces reach nothing else: the router's only routes are its two
# subnets.
routes=$(in_router "$ip" -4 route show | awk '{print $1}' | sort | tr '\n' ' ')
[ "$routes" = "10.77.0.0/24 10.78.0.0/24 " ] || fail "unexpected routes in the router namespace: $routes"

port=2189
base=http://10.77.0.1:$port
cat >"$tmp/miniupnpd.conf" <<EOF
ext_ifname=zxwan
listening_ip=zxlan
http_port=$port
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
force_igd_desc_v1=yes
uuid=7f7a2c4e-9c1d-4b3a-8e2f-5d6c7b8a9e01
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
# Not through in_router: $! must be the daemon itself (ip execs it).
"$ip" netns exec "$router" /usr/sbin/miniupnpd -f "$tmp/miniupnpd.conf" -P "$tmp/miniupnpd.pid" -d >"$tmp/miniupnpd.log" 2>&1 &
daemon=$!
for _ in $(seq 100); do
  in_router bash -c "exec 3<>/dev/tcp/10.77.0.1/$port" 2>/dev/null && break
  if ! kill -0 "$daemon" 2>/dev/null; then
    # Its port forwarding needs nf_tables in the namespace: a kernel without
    # it cannot run this test.
    grep -q 'Failed to init redirection engine' "$tmp/miniupnpd.log" \
      && skip "miniupnpd cannot set up its firewall tables in the namespace (no nf_tables here)"
    fail "miniupnpd ended: $(cat "$tmp/miniupnpd.log")"
  fi
  sleep 0.1
done
in_router bash -c "exec 3<>/dev/tcp/10.77.0.1/$port" 2>/dev/null || fail "miniupnpd does not listen: $(cat "$tmp/miniupnpd.log")"

# Some WAN traffic first, so the counters are not all 0: datagrams to the
# peer (which answers each with an ICMP error).
for _ in 1 2 3 4 5; do in_router bash -c 'echo zavrik-igd-test >/dev/udp/10.78.0.2/9'; done
sleep 0.2

# upnpc -s: "Bytes:   Sent: N Recv: N", "Packets: Sent: N Recv: N",
# "MaxBitRateDown : N bps ..."
upnpc_read() {
  in_router /usr/bin/upnpc -u "$base/rootDesc.xml" -s >"$1" 2>&1 || fail "upnpc -s: $(cat "$1")"
}
field() {  # field FILE LINE-START WORD-AFTER
  awk -v start="$2" -v after="$3" 'index($0, start) == 1 {
      for (i = 1; i < NF; i++) if ($i == after) { print $(i + 1); exit } }' "$1"
}
# sample TEXT NAME [LABEL]: the value of the sample of NAME (whose labels
# hold LABEL) in an exposition text.
sample() {
  awk -v name="$2" -v label="${3:-}" 'index($0, name "{") == 1 && index($0, label) { print $NF; exit }' "$1"
}
# between LOW VALUE HIGH WHAT
between() {
  [ -n "$2" ] || fail "$4: no sample"
  awk -v lo="$1" -v v="$2" -v hi="$3" 'BEGIN { exit !(lo + 0 <= v + 0 && v + 0 <= hi + 0) }' \
    || fail "$4 is $2, not between upnpc's $1 and $3"
}
# check TEXT BEFORE AFTER: every counter of the exposition against upnpc.
check() {
  between "$(field "$2" Bytes: Sent:)" "$(sample "$1" gateway_wan_bytes_sent_total)" "$(field "$3" Bytes: Sent:)" "bytes sent"
  between "$(field "$2" Bytes: Recv:)" "$(sample "$1" gateway_wan_bytes_received_total)" "$(field "$3" Bytes: Recv:)" "bytes received"
  between "$(field "$2" Packets: Sent:)" "$(sample "$1" gateway_wan_packets_sent_total)" "$(field "$3" Packets: Sent:)" "packets sent"
  between "$(field "$2" Packets: Recv:)" "$(sample "$1" gateway_wan_packets_received_total)" "$(field "$3" Packets: Recv:)" "packets received"
  [ "$(field "$2" Packets: Sent:)" -gt 0 ] || fail "no WAN packets counted: $(cat "$2")"
  # Line rates in bytes per second, upnpc's in bits.
  local down up
  down=$(awk '/MaxBitRateDown/ { print $3; exit }' "$2")
  up=$(awk '/MaxBitRateUp/ { for (i = 1; i < NF; i++) if ($i == "MaxBitRateUp") { print $(i + 1); exit } }' "$2")
  between "$((down / 8))" "$(sample "$1" gateway_wan_max_rate_bytes_per_second 'direction="down"')" "$((down / 8))" "max rate down"
  between "$((up / 8))" "$(sample "$1" gateway_wan_max_rate_bytes_per_second 'direction="up"')" "$((up / 8))" "max rate up"
  grep -q '^Status : Connected' "$2" || fail "upnpc: not connected: $(cat "$2")"
  [ "$(sample "$1" gateway_wan_connection_up)" = 1 ] || fail "gateway_wan_connection_up is not 1"
  [ "$(sample "$1" gateway_wan_physical_link_up)" = 1 ] || fail "gateway_wan_physical_link_up is not 1"
  [ -n "$(sample "$1" gateway_wan_connection_uptime_seconds)" ] || fail "no gateway_wan_connection_uptime_seconds"
}

# The main router: one collection, the gateway description only.
upnpc_read "$tmp/before"
in_router timeout 30 "$exporter" -collect -nolua -metrics-file "$src/metrics-igd.json" -gateway-url "$base" \
  -igd-description rootDesc.xml -tr64-description= >"$tmp/collect" 2>"$tmp/collect.err" \
  || fail "-collect: $(cat "$tmp/collect.err")"
upnpc_read "$tmp/after"
# Every line before the exposition is the start; anything else would be a
# definition that failed.
head -2 "$tmp/collect" | tr '\n' '|' | grep -qx 'services loaded|collecting metrics via http|' \
  || fail "-collect wrote more than the exposition: $(grep -v '^[#a-z]' "$tmp/collect" || head -5 "$tmp/collect")"
[ "$(sed -n '3,$p' "$tmp/collect" | grep -cv '^#\|^[a-zA-Z_:][a-zA-Z0-9_:]*[{ ]\|^$')" = 0 ] || fail "error lines: $(cat "$tmp/collect")"
check "$tmp/collect" "$tmp/before" "$tmp/after"

# The service dump reads the same description.
in_router timeout 30 "$exporter" -test -gateway-url "$base" -igd-description rootDesc.xml -tr64-description= \
  >"$tmp/dump" 2>&1 || fail "-test: $(cat "$tmp/dump")"
grep -q 'urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1' "$tmp/dump" || fail "-test: $(head -5 "$tmp/dump")"

# A probe target: the same gateway named in the targets file with its own
# description names (the main router's come from the environment).
cat >"$tmp/targets.json" <<EOF
{"targets": {"igd": {"gatewayUrl": "$base", "nolua": true, "metricsFile": "$src/metrics-igd.json",
                     "igdDescription": "rootDesc.xml", "tr64Description": ""}}}
EOF
listen=127.0.0.1:9042
"$ip" netns exec "$router" env IGD_DESCRIPTION=rootDesc.xml TR64_DESCRIPTION= "$exporter" -nolua -metrics-file "$src/metrics-igd.json" -gateway-url "$base" -listen-address "$listen" \
  -targets-file "$tmp/targets.json" >"$tmp/serve" 2>&1 &
exporter_pid=$!
upnpc_read "$tmp/before"
got=
for _ in $(seq 100); do
  if in_router curl -sf "http://$listen/probe?target=igd" -o "$tmp/probe" 2>/dev/null \
      && grep -q '^gateway_wan_bytes_sent_total' "$tmp/probe"; then
    got=1
    break
  fi
  kill -0 "$exporter_pid" 2>/dev/null || fail "the exporter ended: $(cat "$tmp/serve")"
  sleep 0.1
done
[ -n "$got" ] || fail "no samples at /probe?target=igd: $(cat "$tmp/serve")"
upnpc_read "$tmp/after"
check "$tmp/probe" "$tmp/before" "$tmp/after"
grep -q 'target "igd".*\(error\|cannot\)' "$tmp/serve" && fail "the target wrote errors: $(cat "$tmp/serve")"
echo "miniupnpd in namespace $router: the exporter's counters agree with upnpc -s (collect and probe)"
