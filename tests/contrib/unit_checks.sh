# Shell functions shared by the unit and package tests (sourced).

fail() { echo "FAIL: $*" >&2; exit 1; }

# verify_unit ROOT UNIT [DIR]: systemd-analyze verify of ROOT/DIR/UNIT (DIR
# /lib/systemd/system unless given) inside ROOT, which gets systemd's own
# units (the targets the unit refers to) and the /bin/kill of ExecReload=
# (procps, a dependency of the package). Any message counts as a failure:
# unknown keys and values that do not parse are only warnings to systemd.
verify_unit() {
  local root=$1 unit=$2 dir=${3:-/lib/systemd/system}
  mkdir -p "$root/lib/systemd/system" "$root/bin"
  cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
  [ -e "$root/bin/kill" ] || cp /bin/kill "$root/bin/kill"
  local out
  out=$(systemd-analyze verify --man=no --root="$root" "$dir/$unit" 2>&1) \
    || fail "systemd-analyze verify $unit: $out"
  [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
}

# unit_exposure ROOT UNIT: prints systemd-analyze security's overall
# exposure level of UNIT inside ROOT (offline, no systemd needed) and
# fails unless it is below 2.5 ("OK" or better).
unit_exposure() {
  local root=$1 unit=$2 out level
  out=$(systemd-analyze security --offline=true --root="$root" --threshold=24 "$unit" 2>&1) \
    || fail "systemd-analyze security $unit rates it above 2.4: $out"
  level=$(printf '%s\n' "$out" | sed -n "s/^→ Overall exposure level for $unit: \([0-9.]*\) .*/\1/p")
  [ -n "$level" ] || fail "no exposure level in: $out"
  awk -v l="$level" 'BEGIN { exit !(l < 2.5) }' || fail "exposure $level is not below 2.5"
  echo "$level"
}
