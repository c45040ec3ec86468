#!/usr/bin/env bash
# The README's TLS steps, as a user follows them: a certificate made with the
# README's openssl arguments, web.yml with TLS and basic authentication, the
# exporter serving on loopback; then the README's plain curl gets no answer
# and its curl line with the CA and the user gets the metrics.
# Usage: readme_tls_test.sh SOURCE_DIR EXPORTER
set -euo pipefail
src=$1 exporter=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
readme=$src/README.md

# The certificate: the README's subject and names (its one openssl req
# command, without sudo and the line continuations).
cmd=$(sed -n '/openssl req -x509/,/-keyout tls.key/p' "$readme" | tr -d '\\\n' | sed "s/.*sudo sh -c '//; s/'\$//")
[[ "$cmd" == *"DNS:localhost"* && "$cmd" == *"IP:127.0.0.1"* ]] || fail "the README's certificate lacks localhost or 127.0.0.1: $cmd"
(cd "$tmp" && eval "$cmd" >/dev/null 2>&1) || fail "the README's openssl command fails: $cmd"

hash=$(python3 -c 'import crypt; print(crypt.crypt("scrape-secret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))' 2>/dev/null)
printf 'tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\nbasic_auth_users:\n  prometheus: %s\n' "$hash" >"$tmp/web.yml"
echo '[]' >"$tmp/none.json"

port=
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 10000))
  "$exporter" -nolua -metrics-file="$tmp/none.json" -gateway-url=http://127.0.0.1:1 \
    -web-config-file="$tmp/web.yml" -listen-address="127.0.0.1:$port" >"$tmp/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'metrics available at https://' "$tmp/out" && curl -sk -o /dev/null "https://127.0.0.1:$port/" && break 2
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
[ -n "$pid" ] || fail "the exporter did not serve: $(cat "$tmp/out")"

# The README's first check no longer answers.
plain=$(grep -o 'curl -s http://127.0.0.1:9042/metrics' "$readme" | head -1)
[ -n "$plain" ] || fail "no plain curl line in the README"
if ${plain/9042/$port} >/dev/null 2>&1; then fail "plain HTTP answered on the TLS port"; fi

# Its curl line with the CA and the user (the password typed: given here).
line=$(grep -o 'curl -s --cacert [^|#]*' "$readme" | head -1)
[ -n "$line" ] || fail "no curl line with --cacert in the README"
line=${line/\~\/zavrik-exporter.crt/$tmp/tls.crt}
line=${line/-u prometheus/-u prometheus:scrape-secret}
line=${line/9042/$port}
out=$($line) || fail "the README's curl line fails: $line"
grep -q '^# HELP ' <<<"$out" || fail "no metrics from: $line"
echo "README TLS steps: certificate for localhost and 127.0.0.1, curl with CA and user answered"
