#!/usr/bin/env bash
# The package of one architecture installed as a user installs it: apt puts
# it with its dependencies into a new Debian root of that architecture
# (mmdebstrap; a foreign one runs under qemu-user through binfmt_misc), and
# there the program prints its version and collects once from the router
# simulator of the same build, with the installed definition files.
# Usage: installed_test.sh ARCH BUILD_DIR
set -euo pipefail
arch=$1 build=$2
fail() { echo "installed_test $arch: $*" >&2; exit 1; }
. "$(dirname "$0")/router_sim.sh"

debs=("$build"/zavrik-exporter_*_"$arch".deb)
[ -f "${debs[0]}" ] || fail "no package in $build"
deb=$(ls -t "${debs[@]}" | head -1)
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture $(dpkg-deb -f "$deb" Architecture)"
kind=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/zavrik_exporter | file -b -)
[[ "$kind" == *", stripped"* ]] || fail "the packaged program is not stripped: $kind"

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The package's dependencies come from the archive: a wrong Depends fails here.
root=$tmp/root
cp "$deb" "$tmp/zavrik-exporter.deb"
mmdebstrap --quiet --variant=apt --architectures="$arch" \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount --include="$tmp/zavrik-exporter.deb" \
  bookworm "$root" >"$tmp/mmdebstrap.log" 2>&1 || { tail -20 "$tmp/mmdebstrap.log"; fail "mmdebstrap"; }
in_root() { chroot "$root" "$@"; }
version=$(in_root /usr/bin/zavrik_exporter -version)
echo "$arch: $(head -1 <<<"$version")"
[[ "$version" == "zavrik_exporter, version "[0-9]* ]] || fail "-version: $version"

start_router_sim installed-secret "$tmp/sim.log" "$build/zavrik-router-sim"

install -m 0600 /dev/null "$root/root/router-password"
printf 'installed-secret\n' >"$root/root/router-password"
out=$(cd / && timeout 120 chroot "$root" env -i PATH=/usr/bin:/bin \
  METRICS_FILE=/usr/share/zavrik-exporter/metrics.json LUA_METRICS_FILE=/usr/share/zavrik-exporter/metrics-lua.json \
  /usr/bin/zavrik_exporter -collect -gateway-url "$url" -gateway-luaurl "$url" -username monitor \
  -password-file /root/router-password) || fail "-collect: $out"
for line in 'zavrik_exporter_collectErrors 0' 'zavrik_exporter_luaCollectErrors 0'; do
  grep -qx "$line" <<<"$out" || fail "missing: $line"
done
grep -qF 'gateway_uptime_seconds{gateway="127.0.0.1"} ' <<<"$out" || fail "no uptime in: $(head -5 <<<"$out")"
echo "installed package ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
