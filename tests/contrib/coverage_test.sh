#!/usr/bin/env bash
# Every file under contrib/ is one that a test checks: the systemd unit and
# its settings (Contrib.SystemdUnit), the Prometheus files
# (Contrib.Prometheus, ContribQueriesTest.AlertRuleMetricsAreServed), the
# Grafana dashboards (ContribQueriesTest.DashboardQueriesAreValidAndServed).
# A new kind of file needs its check first.
# Usage: coverage_test.sh SOURCE_DIR
set -euo pipefail
src=$1
cd "$src"
unchecked=
while IFS= read -r file; do
  case "$file" in
    contrib/systemd/*.service | contrib/systemd/*.default) ;;
    contrib/prometheus/*.yml) ;;
    contrib/grafana/*.json) ;;
    *) unchecked="$unchecked $file" ;;
  esac
done < <(find contrib -type f | sort)
if [ -n "$unchecked" ]; then
  echo "FAIL: no test checks:$unchecked (add a check in tests/contrib/)" >&2
  exit 1
fi
echo "every file under contrib/ is checked"
