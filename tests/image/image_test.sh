#!/usr/bin/env bash
# The container image as a user runs it: each architecture's image taken
# from the multi-architecture OCI archive (a foreign one runs under
# qemu-user) in a store of its own, started with no network of its own in a
# network namespace made here, beside the router simulator (the build
# machine's), the router password given as a podman secret. The exporter
# answers on all interfaces on 9042 with the definition files the image
# names, runs as the unprivileged user and as PID 1, and `podman stop`
# ends it at once (SIGTERM), with status 0.
# Usage: image_test.sh ARCHIVE BUILD_DIR [ARCH...] (default: the build machine's)
set -euo pipefail
archive=$(realpath "$1") build=$(realpath "$2")
shift 2
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=("$(dpkg --print-architecture)")
repo=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "image_test: $*" >&2; exit 1; }
. "$repo/tests/packaging/router_sim.sh"

tmp=$(mktemp -d)
ZX_CONTAINER_STORE=$tmp/containers
. "$repo/scripts/image/containers.sh"
ns=zx-image-test-$$
name=zx-image-test-$$
secret=zx-image-test-password-$$
sim_pid=
cleanup() {
  zx_podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  zx_podman secret rm "$secret" >/dev/null 2>&1 || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }
start_router_sim image-secret "$tmp/sim.log" ip netns exec "$ns" "$build/zavrik-router-sim"
printf 'image-secret\n' >"$tmp/password"
zx_podman secret create "$secret" "$tmp/password" >/dev/null

# OCI platform of a Debian architecture (see scripts/image/build.sh).
platform() {
  case "$1" in
    amd64) echo "--arch amd64" ;;
    arm64) echo "--arch arm64" ;;
    armhf) echo "--arch arm --variant v7" ;;
  esac
}

ipv6=
in_ns ip -6 addr show dev lo | grep -q '::1' && ipv6=1
for arch in "${arches[@]}"; do
  read -r -a plat <<<"$(platform "$arch")"
  image=$(zx_podman pull -q "${plat[@]}" "oci-archive:$archive") || fail "$arch: not in $archive"
  [ "$(zx_podman image inspect --format '{{.Architecture}}' "$image")" = "${plat[1]}" ] || fail "$arch: wrong image"
  size=$(zx_podman image inspect --format '{{.Size}}' "$image")
  zx_podman run -d --name "$name" "${plat[@]}" --network "ns:/run/netns/$ns" --cap-drop all \
    --secret "$secret,target=router-password" --env PASSWORD_FILE=/run/secrets/router-password \
    --env GATEWAY_URL="$url" --env GATEWAY_LUAURL="$url" --env USERNAME=monitor "$image" >/dev/null

  body=
  for _ in $(seq 300); do
    body=$(in_ns curl -sf --max-time 10 http://127.0.0.1:9042/metrics || true)
    [[ "$body" == *'gateway_uptime_seconds{gateway="127.0.0.1"}'* ]] && break
    [ "$(zx_podman inspect --format '{{.State.Running}}' "$name")" = true ] \
      || fail "$arch: the exporter stopped: $(zx_podman logs "$name" 2>&1 | tail -5)"
    sleep 0.1
  done
  [[ "$body" == *'gateway_uptime_seconds{gateway="127.0.0.1"}'* ]] \
    || fail "$arch: no router metrics: $(head -c 300 <<<"$body"); $(zx_podman logs "$name" 2>&1 | tail -5)"
  grep -qx 'zavrik_exporter_collectErrors 0' <<<"$body" || fail "$arch: collection errors"
  # An IPv6 scrape reaches it too: it listens on every interface, not on 127.0.0.1 alone.
  [ -z "$ipv6" ] || in_ns curl -sf --max-time 10 -o /dev/null 'http://[::1]:9042/metrics' || fail "$arch: not on ::1"

  pid=$(zx_podman inspect --format '{{.State.Pid}}' "$name")
  [ "$(stat -c %u:%g "/proc/$pid")" = 65532:65532 ] || fail "$arch: runs as $(stat -c %u:%g "/proc/$pid")"
  [ "$(awk '/^NSpid:/ { print $NF }' "/proc/$pid/status")" = 1 ] || fail "$arch: not PID 1"

  start=$(date +%s%N)
  zx_podman stop -t 10 "$name" >/dev/null
  stop_ms=$((($(date +%s%N) - start) / 1000000))
  status=$(zx_podman inspect --format '{{.State.ExitCode}}' "$name")
  zx_podman rm "$name" >/dev/null
  [ "$status" = 0 ] || fail "$arch: stopped with status $status after $stop_ms ms (SIGTERM not taken)"
  [ "$stop_ms" -lt 1000 ] || fail "$arch: podman stop took $stop_ms ms"
  echo "image $arch: $size bytes, scraped, stopped in $stop_ms ms"
done
echo "image ok"
