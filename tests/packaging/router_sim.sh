# Sourced by the shell tests of the package and the image.
# start_router_sim PASSWORD LOG COMMAND...: starts COMMAND (the simulator,
# perhaps behind a wrapper such as `ip netns exec NS`) on a free loopback
# port for the user "monitor"; sets sim_pid and url (the caller's trap
# stops it), or calls the caller's fail.
start_router_sim() {
  local password=$1 log=$2
  shift 2
  ROUTER_SIM_PASSWORD=$password "$@" -port 0 -username monitor >"$log" 2>&1 &
  sim_pid=$!
  url=
  for _ in $(seq 400); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" || true)
    [ -n "$url" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || fail "simulator: $(cat "$log")"
    sleep 0.05
  done
  fail "simulator did not start"
}
