# Sourced by the netns tests: starts the test office in the background and enters its namespaces.
# Needs the caller's $dir, fail() and TVX_TEST_OFFICE, TVX_OFFICE_HUB, TVX_OFFICE_SIM.

# start_test_office SECONDS [test-office.sh arguments...]: sets office_pid, returns once it is ready.
start_test_office() {
  local limit=$1; shift
  bash "$TVX_TEST_OFFICE" --dir "$dir/office" --hub "$TVX_OFFICE_HUB" --sim "$TVX_OFFICE_SIM" "$@" \
    >"$dir/office.log" 2>&1 &
  office_pid=$!
  local _
  for _ in $(seq $((limit * 10))); do
    [ -s "$dir/office/ready.json" ] && return 0
    kill -0 "$office_pid" 2>/dev/null || fail "the test office did not start"
    sleep 0.1
  done
  fail "the test office was not ready within $limit seconds"
}

ns_args() { local p; p=$(cat "$dir/office/ns/$1"); echo "--net=/proc/$p/ns/net --mount=/proc/$p/ns/mnt"; }
in_ns() { local n=$1; shift; nsenter $(ns_args "$n") -- "$@"; }
