#!/usr/bin/env bash
# Runs the exporter from the repository root with the shipped definition files.
#
# Without a router given (no -gateway-url option, no GATEWAY_URL in the
# environment) it first starts the router simulator on a loopback port and
# points the exporter at it, so the metrics are there at once. With
# -gateway-url the exporter talks to that router and no simulator runs.
set -euo pipefail
cd "$(dirname "$0")/.."

for arg in "$@"; do
  case "$arg" in
    -gateway-url|-gateway-url=*|--gateway-url|--gateway-url=*) exec ./build/zavrik_exporter "$@" ;;
  esac
done
if [ -n "${GATEWAY_URL:-}" ]; then exec ./build/zavrik_exporter "$@"; fi

# A fresh password per run, handed over in the environment only.
user=demo
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
out=$(mktemp)
ROUTER_SIM_PASSWORD="$password" ./build/zavrik-router-sim -port 0 -username "$user" >"$out" 2>&1 &
sim=$!
exporter=""
# Both processes end with the script, however it ends.
cleanup() {
  kill $exporter "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

url=""
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$out" || true)
  [ -n "$url" ] && break
  kill -0 "$sim" 2>/dev/null || { cat "$out" >&2; exit 1; }
  sleep 0.05
done
[ -n "$url" ] || { echo "router simulator did not start" >&2; exit 1; }
echo "router simulator at $url (user $user); metrics at http://127.0.0.1:9042/metrics"

PASSWORD="$password" ./build/zavrik_exporter -gateway-url "$url" -gateway-luaurl "$url" -username "$user" "$@" &
exporter=$!
wait "$exporter"
