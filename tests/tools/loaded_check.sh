#!/usr/bin/env bash
# The test suite on a machine that is busy with other work: starts busy loops
# (`yes > /dev/null`, one per core unless told otherwise), runs the tests under that
# load and reports, then ends the loops by their pids, on every way out.
#
#   tests/tools/loaded_check.sh [--loops N] [--sanitizers] [--runs R] [-- CTEST-ARGS...]
#       bash scripts/test.sh R times in a row (default 3); CTEST-ARGS go to it
#   tests/tools/loaded_check.sh [--loops N] [--sanitizers] [--times T] --repeat TEST [--repeat TEST...]
#       each named CTest test (its exact name, e.g. HostileInputs.EndFastInBoundedMemoryWithTheirErrors)
#       T times (default 20) through ctest in the build folder
#   --sanitizers: the sanitizer build (build-asan/) and its options, as CI's sanitizer stages
#
# --loops 0 runs the same on an idle machine. The build folder is $TWK_BUILD_DIR or
# build/ (build-asan/ with --sanitizers); each run's output goes to a log in its
# loaded-check/ folder. Exit 0 when every run passed, 1 when one failed, 2 on bad arguments.
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
loops=$(nproc)
runs=3
times=20
sanitizers=0
repeat=()
ctest_args=()
usage() {
  sed -n '6,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
number() { [[ "$2" =~ ^[0-9]+$ ]] || { echo "$1 needs a whole number, not '$2'" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
  case "$1" in
    --loops) [ $# -ge 2 ] || usage; number "$1" "$2"; loops=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; number "$1" "$2"; runs=$2; shift 2 ;;
    --times) [ $# -ge 2 ] || usage; number "$1" "$2"; times=$2; shift 2 ;;
    --sanitizers) sanitizers=1; shift ;;
    --repeat) [ $# -ge 2 ] || usage; repeat+=("$2"); shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) usage ;;
  esac
done

# The sanitizer runs take the build and options of CI's sanitizer stages (TWK_BUILD_DIR among them).
[ "$sanitizers" -eq 0 ] || . "$root/tests/tools/sanitizer_env.sh"
build_dir=${TWK_BUILD_DIR:-$root/build}
logs="$build_dir/loaded-check"
mkdir -p "$logs" || exit 2

# Job control: each run is a process group of its own, waited for in the background, so
# that a signal ends this script at once and the run's whole group with it.
set -m
pids=()
child=
stop() {
  if [ -n "$child" ]; then
    kill -TERM -- "-$child" 2>/dev/null
    wait "$child" 2>/dev/null
    child=
  fi
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null
    wait "${pids[@]}" 2>/dev/null
    pids=()
  fi
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Runs "$@" with its output in the file $1 as a group of its own; its exit code in $code.
run_logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  child=$!
  wait "$child"
  code=$?
  child=
}

for ((i = 0; i < loops; i++)); do
  yes >/dev/null &
  pids+=($!)
done
what="the Release build"
[ "$sanitizers" -eq 0 ] || what="the sanitizer build"
echo "loaded check: $loops busy loop(s) (pids ${pids[*]:-none}), $what in $build_dir; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The failed tests named in a ctest output, one a line.
failed_tests() {
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]][[:space:]]*[0-9][0-9]* - \(.*\) ([^)]*)$/\1/p' "$1"
}

passed=0
total=0
if [ ${#repeat[@]} -eq 0 ]; then
  for ((run = 1; run <= runs; run++)); do
    log="$logs/run-$run.log"
    start=$SECONDS
    run_logged "$log" bash "$root/scripts/test.sh" "${ctest_args[@]}"
    took=$((SECONDS - start))
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
    total=$((total + 1))
    if [ "$code" -eq 0 ]; then
      passed=$((passed + 1))
      echo "run $run of $runs: passed in ${took} s: ${summary:-no ctest summary}"
    else
      echo "run $run of $runs: FAILED (exit $code) in ${took} s: ${summary:-no ctest summary}; log $log"
      failed_tests "$log" | sed 's/^/  failed: /'
    fi
    echo "  load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  echo "loaded check: $passed of $total run(s) of scripts/test.sh passed under $loops busy loop(s)"
else
  if [ ! -d "$build_dir" ]; then
    echo "no build folder $build_dir: build first (bash scripts/setup.sh)" >&2
    exit 2
  fi
  for name in "${repeat[@]}"; do
    # The exact name as a regular expression.
    pattern="^$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|/]/\\&/g')\$"
    ok=0
    for ((n = 1; n <= times; n++)); do
      log="$logs/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_')-$n.log"
      # The same check for processes left running as scripts/test.sh makes.
      run_id=$(cat /proc/sys/kernel/random/uuid)
      run_logged "$log" env TWK_TEST_RUN="$run_id" ctest --test-dir "$build_dir" -R "$pattern" --output-on-failure \
        --timeout "$((5 * $(python3 "$root/tests/tools/twk_wait.py")))" "${ctest_args[@]}"
      python3 "$root/tests/tools/leftovers.py" "$run_id" >>"$log" 2>&1 || code=1
      if [ "$code" -eq 0 ] && grep -q '^100% tests passed, 0 tests failed out of 1$' "$log"; then
        ok=$((ok + 1))
      elif grep -q 'No tests were found' "$log"; then
        echo "$name: no such test" >&2
        exit 2
      else
        echo "$name: run $n FAILED; log $log"
      fi
    done
    total=$((total + 1))
    [ "$ok" -eq "$times" ] && passed=$((passed + 1))
    echo "$name: $ok of $times run(s) passed under $loops busy loop(s) (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  done
  echo "loaded check: $passed of $total test(s) passed every time"
fi
[ "$passed" -eq "$total" ]
