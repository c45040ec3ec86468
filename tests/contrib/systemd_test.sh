#!/usr/bin/env bash
# contrib/systemd: the service unit passes systemd-analyze verify and is
# rated below 2.5 by systemd-analyze security, both offline inside a root
# holding the program where the unit expects it; the settings file names
# every option that has an environment variable, and nothing else.
# Usage: systemd_test.sh SOURCE_DIR EXPORTER
set -euo pipefail
src=$1 exporter=$2
. "$src/tests/contrib/unit_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for unit_file in "$src"/contrib/systemd/*.service; do
  unit=$(basename "$unit_file")
  root=$tmp/root-$unit
  mkdir -p "$root/lib/systemd/system" "$root/usr/bin" "$root/etc/default"
  cp "$unit_file" "$root/lib/systemd/system/"
  cp "$exporter" "$root/usr/bin/zavrik_exporter"
  for settings in "$src"/contrib/systemd/*.default; do cp "$settings" "$root/etc/default/$(basename "$settings" .default)"; done
  verify_unit "$root" "$unit"
  echo "$unit: systemd-analyze security exposure $(unit_exposure "$root" "$unit")"
done

# A wrong setting must not be restarted, a server that cannot listen must:
# the unit's RestartPreventExitStatus= is the status of the first and not
# of the second, as the real program gives them.
"$exporter" -gateway-url=ftp://h -nolua >/dev/null 2>&1 && status=0 || status=$?
echo '[]' >"$tmp/none.json"
"$exporter" -nolua -metrics-file="$tmp/none.json" -gateway-url=http://127.0.0.1:1 -listen-address=256.0.0.1:1 \
  >/dev/null 2>&1 && listen=0 || listen=$?
[ "$listen" -eq 1 ] || fail "a server that cannot listen ends with status $listen, not 1"
for unit_file in "$src"/contrib/systemd/*.service; do
  prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit_file")
  [ "$prevent" = "$status" ] || fail "$(basename "$unit_file"): RestartPreventExitStatus=$prevent, a wrong setting ends with $status"
  grep -qx 'Restart=on-failure' "$unit_file" || fail "$(basename "$unit_file") is not restarted on failure"
  # systemctl reload is SIGHUP to the exporter, which reads its files again.
  grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit_file" || fail "$(basename "$unit_file") has no ExecReload= sending SIGHUP"
done

# Option names from the help output; "version" is read from the command line only.
"$exporter" -h 2>"$tmp/help" && fail "-h exits 0"
options=$(sed -n 's/^  -\([a-zA-Z0-9-]*\).*/\1/p' "$tmp/help" | grep -vx version)
[ -n "$options" ] || fail "no options in the help output"
for settings in "$src"/contrib/systemd/*.default; do
  names=$(sed -n 's/^#\{0,1\}\([A-Z0-9_]*\)=.*/\1/p' "$settings" | sort -u)
  for option in $options; do
    var=$(printf '%s' "$option" | tr 'a-z-' 'A-Z_')
    grep -q "^#$var=" "$settings" || fail "$(basename "$settings") does not show $var (option -$option), commented out"
  done
  for var in $names; do
    found=
    for option in $options; do [ "$(printf '%s' "$option" | tr 'a-z-' 'A-Z_')" = "$var" ] && found=1; done
    [ -n "$found" ] || fail "$(basename "$settings") names $var, which is no option's variable"
  done
  # Nothing is set by default: every assignment is commented out.
  if grep -q '^[A-Z_]*=' "$settings"; then fail "$(basename "$settings") sets a variable"; fi
done
echo "settings files name every option"
