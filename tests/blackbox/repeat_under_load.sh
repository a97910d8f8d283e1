#!/usr/bin/env bash
# A measurement, not a test of the suite: runs black-box test cases again and again, pinned to
# the given cores with busy loops beside them on the same cores, and counts the failed runs.
#   bash tests/blackbox/repeat_under_load.sh RUNS CORES TEST...
#   bash tests/blackbox/repeat_under_load.sh 50 0,1 test_input_method_restart.IbusTest
# TEST names are unittest's (module, class or case). CORVEL_PROBE names the test build
# (default build/tests/corvel_test_probe), CORVEL_LOAD the number of busy loops (default 2).
# Each failed run's output is kept in a folder the script names at its end.
set -euo pipefail
runs=$1 cores=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
export CORVEL_PROBE=${CORVEL_PROBE:-$here/../../build/tests/corvel_test_probe}
export PYTHONDONTWRITEBYTECODE=1
logs=$(mktemp -d /tmp/corvel-repeat.XXXXXX)

loops=()
end_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap end_loops EXIT
for _ in $(seq "${CORVEL_LOAD:-2}"); do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  loops+=($!)
done

failed=0
cd "$here"
for run in $(seq "$runs"); do
  started=$SECONDS
  if taskset -c "$cores" python3 -m unittest "$@" >"$logs/run-$run.log" 2>&1; then
    rm "$logs/run-$run.log"
    echo "run $run: passed ($((SECONDS - started)) s)"
  else
    failed=$((failed + 1))
    echo "run $run: FAILED ($((SECONDS - started)) s): $(grep -E '^(FAIL|ERROR):' "$logs/run-$run.log" | tr '\n' ' ')"
  fi
done
echo "$* on cores $cores with ${CORVEL_LOAD:-2} busy loops: $failed of $runs runs failed (their output: $logs)"
