#!/usr/bin/env bash
# What Debian asks of the package, checked on the package package_test.sh
# built: lintian without errors or warnings (both packages), the program
# hardened (hardening-check) and stripped with its debug information in
# the -dbgsym package, an upgrade over edited settings to a version whose
# shipped settings text changed that keeps the edits and asks nothing
# (dpkg without input), a purge that leaves what the admin made, and every
# path of /etc/zavrik-exporter and /usr/share/zavrik-exporter that the
# README and the settings file name, laid out as the README says, read as
# an unprivileged user the way the unit's dynamic user reads it: the
# files it reads itself readable, the secrets (credentials) not.
# Usage: debian_checks.sh SOURCE_DIR DEB UNPACKED_ROOT PROGRAM
set -euo pipefail
src=$1 deb=$2 unpacked=$3 exporter=$4
. "$src/tests/contrib/unit_checks.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ddeb=$(ls "$(dirname "$deb")"/*-dbgsym_*.ddeb)
out=$(lintian --no-tag-display-limit "$deb" "$ddeb" 2>&1 | grep -v '^running with root privileges' || true)
if grep -q '^[EW]: ' <<<"$out"; then fail "lintian: $out"; fi
echo "lintian: no errors, no warnings"

# Stack protector, fortified calls, full RELRO, immediate binding, PIE.
hardening-check --nocfprotection "$exporter" >"$tmp/hardening" \
  || fail "hardening-check: $(cat "$tmp/hardening")"
echo "hardening-check: $(grep -c ': yes' "$tmp/hardening") checks yes"

# Stripped; the debug information, found by build ID, in the -dbgsym package.
[[ "$(file -b "$exporter")" == *", stripped"* ]] || fail "the packaged program is not stripped"
build_id=$(readelf -n "$exporter" | sed -n 's/^ *Build ID: //p')
[ -n "$build_id" ] || fail "no build ID"
dpkg-deb -x "$ddeb" "$tmp/dbgsym"
debug=$tmp/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
[ -f "$debug" ] || fail "no $debug in $(basename "$ddeb")"
readelf -S "$debug" 2>/dev/null | grep -q '\.debug_line' || fail "$debug holds no line tables"
[ "$(dpkg-deb -f "$ddeb" Depends)" = "zavrik-exporter (= $(dpkg-deb -f "$deb" Version))" ] \
  || fail "dbgsym Depends: $(dpkg-deb -f "$ddeb" Depends)"

# A second version whose shipped settings text differs.
next=$tmp/next
dpkg-deb -R "$deb" "$next"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+next/" "$next/DEBIAN/control"
template=usr/share/zavrik-exporter/zavrik-exporter.default
printf '\n# A line the next version adds.\n' >>"$next/$template"
sed -i "s|^[0-9a-f]*  $template\$|$(cd "$next" && md5sum "$template")|" "$next/DEBIAN/md5sums"
dpkg-deb --build --root-owner-group "$next" "$tmp/next.deb" >/dev/null

# dpkg into a root of its own; the maintainer scripts run outside it with
# DPKG_ROOT set (they touch nothing else then).
r=$tmp/dpkg-root
mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/triggers" "$r/var/log"
touch "$r/var/lib/dpkg/status" "$r/var/lib/dpkg/available"
# A cross-built package's architecture is a foreign one of that root.
deb_arch=$(dpkg-deb -f "$deb" Architecture)
[ "$deb_arch" = "$(dpkg --print-architecture)" ] || dpkg --root="$r" --add-architecture "$deb_arch"
in_dpkg() { dpkg --root="$r" --force-script-chrootless --force-depends "$@" </dev/null >>"$tmp/dpkg.log" 2>&1; }
in_dpkg -i "$deb" || fail "install: $(cat "$tmp/dpkg.log")"
settings=$r/etc/default/zavrik-exporter
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings mode $(stat -c %a "$settings")"
cmp -s "$settings" "$r/$template" || fail "the settings are not the shipped text"
printf 'USERNAME=edited-by-the-admin\n' >>"$settings"
install -d -m 0755 "$r/etc/zavrik-exporter"
(umask 077 && printf 'secret\n' >"$r/etc/zavrik-exporter/router-password")
in_dpkg -i "$tmp/next.deb" || fail "upgrade: $(cat "$tmp/dpkg.log")"
[ "$(dpkg-query --root="$r" -W -f='${Status} ${Version}' zavrik-exporter)" = "install ok installed $version+next" ] \
  || fail "after the upgrade: $(dpkg-query --root="$r" -W -f='${Status} ${Version}' zavrik-exporter)"
grep -qx 'USERNAME=edited-by-the-admin' "$settings" || fail "the upgrade lost the edited settings"
grep -q 'A line the next version adds' "$r/$template" || fail "the new shipped text is not installed"
in_dpkg --purge zavrik-exporter || fail "purge: $(cat "$tmp/dpkg.log")"
[ ! -e "$settings" ] || fail "purge left $settings"
[ -f "$r/etc/zavrik-exporter/router-password" ] || fail "purge removed what the admin made"
echo "upgrade over edited settings: kept, no question; purge: settings gone, admin's files kept"

# The README's layout in the unpacked root, then read as nobody (who may
# enter the scratch folders above it).
chmod go+x "$(dirname "$unpacked")" "$unpacked"
etc=$unpacked/etc/zavrik-exporter
install -d -m 0755 "$etc"
paths=$(grep -oh '/etc/zavrik-exporter/[A-Za-z0-9_-][A-Za-z0-9._-]*[A-Za-z0-9_-]\|/usr/share/zavrik-exporter/[A-Za-z0-9._-]*[A-Za-z0-9_-]' \
  "$src/README.md" "$src/contrib/systemd/zavrik-exporter.default" | sort -u)
# Secrets are what the unit or the README loads as a credential.
secrets=$(sed -n 's/^LoadCredential=[^:]*://p' "$src/contrib/systemd/zavrik-exporter.service" "$src/README.md";
  grep -oh 'LoadCredential=[^:`]*:[^` ]*' "$src/README.md" | sed 's/^[^:]*://')
for path in $paths; do
  case "$path" in /etc/*) ;; *) continue ;; esac
  if grep -qx "$path" <<<"$secrets"; then
    (umask 077 && printf 'secret\n' >"$unpacked$path")
  else
    install -m 0644 /dev/null "$unpacked$path"
  fi
done
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
checked=0
for path in $paths; do
  [ -e "$unpacked$path" ] || fail "$path (named in the README or the settings file) is not installed"
  if grep -qx "$path" <<<"$secrets"; then
    as_nobody head -c0 "$unpacked$path" 2>/dev/null && fail "$path, a secret, is readable by the service's user"
  else
    as_nobody head -c0 "$unpacked$path" || fail "$path cannot be read by the service's user"
  fi
  checked=$((checked + 1))
done
echo "README layout: $checked paths read as the service's user"
