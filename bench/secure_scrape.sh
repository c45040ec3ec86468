#!/usr/bin/env bash
# Scrape cost with TLS and basic authentication against plain HTTP: the
# exporter (-nolua, the shipped TR-064 definitions, every result cached)
# against the simulated router, loaded with wrk over keep-alive connections
# as Prometheus scrapes. Prints requests/s, latency and the exporter's CPU
# per request (utime+stime from /proc) for each server setup and load.
#   bench/secure_scrape.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

BUILD=$(realpath "${1:-build}")
SECONDS_PER_LOAD=${2:-10}
EXPORTER=$BUILD/zavrik_exporter
SIM=$BUILD/zavrik-router-sim
for tool in wrk openssl python3; do
  command -v "$tool" >/dev/null || { echo "secure_scrape.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$EXPORTER" ] && [ -x "$SIM" ] || { echo "secure_scrape.sh: build first (make build)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/zx_secure_scrape_XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Certificates and the hash made here, so no key is kept anywhere.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/server.key" -out "$WORK/server.crt" 2>/dev/null
HASH=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1<<10)))')
printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n' > "$WORK/tls.yml"
printf 'basic_auth_users:\n  prometheus: %s\n' "$HASH" > "$WORK/auth.yml"
cat "$WORK/tls.yml" "$WORK/auth.yml" > "$WORK/web.yml"
AUTH="Authorization: Basic $(printf 'prometheus:s3cret' | base64)"
# Every result stays cached for the whole run.
sed -E 's/"cacheEntryTTL": *[0-9]+/"cacheEntryTTL": 3600/' metrics.json > "$WORK/metrics.json"

SIM_PORT=$(free_port)
"$SIM" -port "$SIM_PORT" -no-auth >/dev/null 2>&1 &
PIDS+=($!)
wait_port "$SIM_PORT"

echo "| server | load | requests/s | mean latency | p99 | CPU µs/request |"
echo "|---|---|---|---|---|---|"
run() {  # name, exporter args, scheme, extra wrk args
  local name=$1 extra=$2 scheme=$3
  shift 3
  local port
  port=$(free_port)
  # shellcheck disable=SC2086
  (cd "$WORK" && exec "$EXPORTER" -nolua -listen-address "127.0.0.1:$port" -gateway-url "http://127.0.0.1:$SIM_PORT" \
     $extra >/dev/null 2>&1) &
  local pid=$!
  PIDS+=("$pid")
  wait_port "$port"
  local url="$scheme://127.0.0.1:$port/metrics"
  # Warm-up: descriptions loaded, every result cached, connections up.
  for _ in $(seq 50); do
    if curl -sk -H "$AUTH" "$url" | grep -q '^gateway_uptime_seconds'; then break; fi
    sleep 0.1
  done
  wrk -t1 -c1 -d2s "$@" "$url" >/dev/null
  for load in "1 1" "4 64"; do
    read -r threads conns <<<"$load"
    local before after out
    before=$(cpu_ticks "$pid")
    out=$(wrk -t"$threads" -c"$conns" -d"${SECONDS_PER_LOAD}s" --latency "$@" "$url")
    after=$(cpu_ticks "$pid")
    local requests rps mean p99
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    mean=$(awk '/Latency/ && !/Distribution/ {print $2; exit}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    local hz us
    hz=$(getconf CLK_TCK)
    us=$(awk -v t=$((after - before)) -v n="$requests" -v hz="$hz" 'BEGIN {printf "%.0f", t * 1e6 / hz / n}')
    echo "| $name | $threads thread(s) x $conns connection(s) | $rps | $mean | $p99 | $us |"
  done
  kill "$pid"
}

run "plain HTTP" "" http
run "HTTP + basic auth (bcrypt cost 10)" "-web-config-file auth.yml" http -H "$AUTH"
run "HTTPS" "-web-config-file tls.yml" https
run "HTTPS + basic auth (bcrypt cost 10)" "-web-config-file web.yml" https -H "$AUTH"
run "HTTPS + basic auth, a new connection per scrape" "-web-config-file web.yml" https -H "$AUTH" -H "Connection: close"
