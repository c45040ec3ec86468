#!/usr/bin/env bash
# contrib/prometheus: every file passes promtool as what its name says it
# is: *.rules.test.yml rule unit tests (promtool test rules), *.rules.yml
# rule files (promtool check rules), any other *.yml a Prometheus
# configuration (promtool check config, which also checks the rule files
# it names).
# Usage: prometheus_test.sh SOURCE_DIR
set -euo pipefail
src=$1
. "$src/tests/contrib/unit_checks.sh"
command -v promtool >/dev/null || fail "promtool missing: install Debian's prometheus (scripts/install-deps.sh)"

cd "$src/contrib/prometheus"
checked=0
for file in *.yml; do
  case "$file" in
    *.rules.test.yml) promtool test rules "$file" || fail "promtool test rules $file" ;;
    *.rules.yml) promtool check rules "$file" || fail "promtool check rules $file" ;;
    *) promtool check config "$file" || fail "promtool check config $file" ;;
  esac
  checked=$((checked + 1))
done
[ $checked -gt 0 ] || fail "no files in contrib/prometheus"

# Every rule file has its unit tests.
for rules in *.rules.yml; do
  case "$rules" in *.rules.test.yml) continue ;; esac
  [ -f "${rules%.yml}.test.yml" ] || fail "$rules has no ${rules%.yml}.test.yml"
done

# Every alert is tested firing (a non-empty exp_alerts) and not firing
# (an empty one).
for rules in *.rules.yml; do
  case "$rules" in *.rules.test.yml) continue ;; esac
  tests=${rules%.yml}.test.yml
  for alert in $(sed -n 's/^ *- alert: *\([A-Za-z0-9_]*\).*/\1/p' "$rules"); do
    awk -v a="$alert" '
      $1 == "alertname:" { current = $2; next }
      current == a && $1 == "exp_alerts:" { if ($2 == "[]") quiet = 1; else firing = 1 }
      END { exit !(quiet && firing) }' "$tests" || fail "$tests does not test $alert both firing and not firing"
  done
done
echo "contrib/prometheus: $checked files pass promtool"
