#!/usr/bin/env bash
# Runs every fuzz target of a ZX_FUZZ build for SECONDS each, JOBS at a time,
# from the seed corpus in fuzz/corpus/<target>/ plus what earlier runs in the
# same build dir found (BUILD/fuzz-corpus/<target>/; the seeds stay as they
# are). A crash, a leak, a hang beyond the time limit or memory beyond the
# limit fails the run; the input is kept as BUILD/fuzz-artifacts/<target>-*.
# With FUZZ_TOTAL_SECONDS set, the targets share that much wall time
# instead (at least 5 s each), which keeps CI's step within its budget on
# any number of cores.
#   usage: fuzz/run.sh BUILD [SECONDS] [JOBS]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/run.sh BUILD [SECONDS] [JOBS]}
seconds=${2:-20}
jobs=${3:-$(nproc)}

# target   max_len  dictionary  [further libFuzzer flags]
targets=(
  "options_fuzz           4096  -"
  "metrics_file_fuzz      65536 json"
  "lua_metrics_file_fuzz  65536 json"
  "targets_file_fuzz      65536 json"
  "description_fuzz       65536 xml"
  "scpd_fuzz              65536 xml"
  "soap_response_fuzz     65536 xml"
  "soap_fault_fuzz        65536 xml"
  "digest_fuzz            4096  -"
  "login_fuzz             16384 xml"
  "lua_page_fuzz          65536 json"
  "number_fuzz            512   -"
  "xml_escape_fuzz        16384 xml"
  "request_fuzz           8192  request"
  "url_fuzz               4096  -"
  "basic_auth_fuzz        1024  -"
  "web_config_fuzz        16384 -"
  # The server's threads allocate while an input runs: leaks are looked for
  # by the other targets and the sanitizer build of the test suite.
  "server_fuzz            8192  request -detect_leaks=0 -timeout=30"
)

if [ -n "${FUZZ_TOTAL_SECONDS:-}" ]; then
  seconds=$(( FUZZ_TOTAL_SECONDS * jobs / ${#targets[@]} ))
  [ "$seconds" -lt 5 ] && seconds=5
fi

mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts" "$build/fuzz-logs"

run_one() {
  local build=$1 seconds=$2 name=$3 max_len=$4 dict=$5
  shift 5
  local bin="$build/fuzz/$name" short=${name%_fuzz}
  local work="$build/fuzz-corpus/$short" log="$build/fuzz-logs/$name.log"
  mkdir -p "$work"
  local args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=1536
              -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-")
  [ "$dict" != "-" ] && args+=(-dict="fuzz/dict/$dict.dict")
  args+=("$@")
  if [ ! -x "$bin" ]; then
    echo "$name: not built" >"$log"
    echo "FAIL $name (not built)"
    return 1
  fi
  # A run that does not end in time (its report stuck symbolizing a heap
  # profile after running out of memory, say) is ended and fails.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout --kill-after=10 $(( seconds + 120 )) "$bin" "${args[@]}" "$work" "fuzz/corpus/$short" >"$log" 2>&1
  local rc=$?
  local execs units
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$work" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    printf 'ok   %-22s %10s execs  %5s units in corpus\n' "$name" "${execs:-?}" "$units"
  else
    printf 'FAIL %-22s %10s execs  exit %s, log %s\n' "$name" "${execs:-?}" "$rc" "$log"
    grep -E 'ERROR|SUMMARY|property does not hold|Test unit written' "$log" | head -8 | sed 's/^/     /'
  fi
  return $rc
}
export -f run_one

start=$(date +%s)
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' run_one "$build" "$seconds"
rc=$?
echo "fuzzing: ${#targets[@]} targets, ${seconds}s each, $jobs at a time, $(( $(date +%s) - start ))s in all"
if [ $rc -ne 0 ]; then
  echo "a fuzz target failed; reproduce with: $build/fuzz/<target> $build/fuzz-artifacts/<file>"
  exit 1
fi
