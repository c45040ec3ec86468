#!/usr/bin/env bash
# The Debian package: cpack builds it, dpkg-deb unpacks it into a scratch
# root; its files, control data and maintainer scripts are checked, and the
# unpacked program runs its help, its version and one collection against
# the router simulator with the installed definition files, found through
# the installed unit's settings.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR ROUTER_SIM
set -euo pipefail
src=$1 build=$2 sim=$3
. "$src/tests/contrib/unit_checks.sh"
. "$src/tests/packaging/router_sim.sh"

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# The file list: program, definitions, unit, the settings' shipped text,
# manual page, documentation.
expected=$(
  {
    printf '%s\n' ./usr/bin/zavrik_exporter ./usr/share/zavrik-exporter/metrics.json \
      ./usr/share/zavrik-exporter/metrics-lua.json ./usr/share/zavrik-exporter/metrics-igd.json \
      ./lib/systemd/system/zavrik-exporter.service ./usr/share/zavrik-exporter/zavrik-exporter.default \
      ./usr/share/man/man1/zavrik_exporter.1.gz ./usr/share/doc/zavrik-exporter/changelog.gz \
      ./usr/share/doc/zavrik-exporter/copyright ./usr/share/doc/zavrik-exporter/README.md
    (cd "$src" && find contrib -type f ! -name '.*' | sed 's|^|./usr/share/doc/zavrik-exporter/|')
  } | sort)
dpkg-deb -c "$deb" >"$tmp/contents"
actual=$(awk '$1 !~ /^d/ { print $6 }' "$tmp/contents" | sort)
[ "$actual" = "$expected" ] || fail "package files differ:
$(diff <(echo "$expected") <(echo "$actual"))"
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/zavrik_exporter$' "$tmp/contents" || fail "program mode"

# Control data: dependencies as dpkg-shlibdeps found them, the settings
# file as a configuration file, maintainer scripts that parse.
depends=$(dpkg-deb -f "$deb" Depends)
# (The C++ libraries are linked into the program.)
for lib in libc6 libcurl3-gnutls libmicrohttpd12 libexpat1 libgnutls30 zlib1g libcrypt1 procps; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
# GnuTLS is the one TLS library: neither libcurl's OpenSSL build nor OpenSSL.
[[ "$depends" != *libssl* && "$depends" != *"libcurl4 "* ]] || fail "Depends has OpenSSL: $depends"
[ "$(dpkg-deb -f "$deb" Package)" = zavrik-exporter ] || fail "package name"
mkdir "$tmp/control"
dpkg-deb -e "$deb" "$tmp/control"
# No configuration file dpkg would ask about: postinst makes the settings.
[ ! -s "$tmp/control/conffiles" ] || fail "conffiles: $(cat "$tmp/control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] || fail "$script missing or not executable"
  sh -n "$tmp/control/$script" || fail "$script does not parse"
done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
exporter=$root/usr/bin/zavrik_exporter

set +e
"$exporter" -h >"$tmp/help.out" 2>"$tmp/help.err"
status=$?
set -e
[ $status -eq 2 ] || fail "-h: status $status"
[ "$(head -1 "$tmp/help.err")" = "Usage of $exporter:" ] || fail "-h: $(head -1 "$tmp/help.err")"
[ ! -s "$tmp/help.out" ] || fail "-h wrote to standard output"
"$exporter" -version | grep -q '^zavrik_exporter, version [0-9]' || fail "-version: $("$exporter" -version)"

# The router simulator on a free loopback port.
start_router_sim package-secret "$tmp/sim.log" "$sim"

# The environment as the installed unit sets it: the definition files below
# the root, the password and web configuration from the credentials
# directory (%d), here a scratch one holding what systemd would put there.
unit=$root/lib/systemd/system/zavrik-exporter.service
credentials=$tmp/credentials
mkdir -m 0700 "$credentials"
printf 'package-secret\n' >"$credentials/router-password"
while IFS= read -r assignment; do
  id=${assignment%%:*}
  [ -e "$credentials/$id" ] || printf '%b' "${assignment#*:}" >"$credentials/$id"
done < <(sed -n 's/^SetCredential=//p' "$unit")
env_args=()
while IFS= read -r assignment; do
  value=${assignment#*=}
  case "$value" in
    %d/*) value=$credentials/${value#%d/} ;;
    *) value=$root$value ;;
  esac
  env_args+=("${assignment%%=*}=$value")
done < <(sed -n 's/^Environment=//p' "$unit")
[ ${#env_args[@]} -eq 5 ] || fail "unit environment: ${env_args[*]}"
out=$(cd "$tmp" && env -i PATH=/usr/bin:/bin "${env_args[@]}" \
  timeout 60 "$exporter" -collect -gateway-url "$url" -gateway-luaurl "$url" -username monitor)
head=$(printf '%s\n' "$out" | sed -n '1,2p')
[ "$head" = $'services loaded\ncollecting metrics via http' ] || fail "collect start: $head"
third=$(printf '%s\n' "$out" | sed -n '3p')
[[ "$third" == "# HELP "* ]] || fail "a message before the exposition: $third"
for line in 'zavrik_exporter_collectErrors 0' 'zavrik_exporter_luaCollectErrors 0'; do
  grep -qx "$line" <<<"$out" || fail "missing: $line"
done
for prefix in 'gateway_uptime_seconds{gateway="127.0.0.1"} ' 'gateway_cpu_temperature_celsius{gateway="127.0.0.1"} '; do
  grep -qF "$prefix" <<<"$out" || fail "missing: $prefix"
done

bash "$src/tests/packaging/debian_checks.sh" "$src" "$deb" "$root" "$exporter"

# The unit as installed, with the program where it names it.
verify_unit "$root" zavrik-exporter.service
echo "installed unit: systemd-analyze security exposure $(unit_exposure "$root" zavrik-exporter.service)"

# `make install` (prefix /usr/local): the unit names the files below it.
DESTDIR=$tmp/staged cmake --install "$build" --prefix /usr/local >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cmake --install"; }
staged=$tmp/staged
staged_unit=$staged/usr/local/lib/systemd/system/zavrik-exporter.service
for line in ExecStart=/usr/local/bin/zavrik_exporter EnvironmentFile=/usr/local/etc/default/zavrik-exporter \
  Environment=METRICS_FILE=/usr/local/share/zavrik-exporter/metrics.json \
  Environment=LUA_METRICS_FILE=/usr/local/share/zavrik-exporter/metrics-lua.json; do
  grep -qx "$line" "$staged_unit" || fail "installed unit lacks $line"
  path=${line##*=}
  [ -f "$staged$path" ] || fail "$line: no such installed file"
done
grep -nE '/usr/(bin|share)/|[=:]/etc/' "$staged_unit" && fail "installed unit names paths outside /usr/local"
grep -qx 'LoadCredential=router-password:/usr/local/etc/zavrik-exporter/router-password' "$staged_unit" \
  || fail "installed unit loads the password from elsewhere"
verify_unit "$staged" zavrik-exporter.service /usr/local/lib/systemd/system
echo "package ok"
