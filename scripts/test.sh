#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh                         all tests, build in build/
#   scripts/test.sh -R Mesh                 extra arguments go to ctest
#   TWK_BUILD_DIR=build-asan TWK_SANITIZE=1 scripts/test.sh
#   TWK_TEST_TIME_SCALE=3 scripts/test.sh    a slower machine: every wait of the tests 3 times as long
# Once ctest has ended, no process a test started may still run: ctest and everything it starts
# carry TWK_TEST_RUN=<an id of this run> in their environment, and tests/tools/leftovers.py prints
# every process that still holds it, ends it, and fails the run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TWK_BUILD_DIR:-$root/build}
cd "$build_dir"
# A test's own waits end at the hang ceiling (tests/tools/twk_wait.py); ctest ends one that hangs
# past five of them.
timeout=$((5 * $(python3 "$root/tests/tools/twk_wait.py")))
run_id=$(cat /proc/sys/kernel/random/uuid)
# The tests start python3 from PATH hundreds of times (scripts, fakes, the programs' Python
# nodes). Where a version manager's shim comes first on PATH (pyenv), each start pays the
# manager's own start-up, most of a second: the interpreter the shim stands for goes first.
if python_dir=$(python3 -c 'import os, sys; print(os.path.dirname(os.path.realpath(sys.executable)))' 2>/dev/null) &&
  [ -x "$python_dir/python3" ]; then
  export PATH="$python_dir:$PATH"
fi
# An interrupted ctest still ends in the check below.
trap 'interrupted=1' INT TERM HUP
interrupted=0
code=0
# Two slots a core: most tests spend their time waiting on a child, a server or a file, and a
# test that keeps a core busy (a desktop run under Xvfb, a program driver, the checks of the
# tree) takes two (its PROCESSORS).
TWK_TEST_RUN=$run_id ctest --output-on-failure --parallel "$((2 * $(nproc)))" --timeout "$timeout" "$@" || code=$?
env -u TWK_TEST_RUN python3 "$root/tests/tools/leftovers.py" "$run_id" || code=$((code == 0 ? 1 : code))
[ "$interrupted" -eq 0 ] || code=$((code == 0 ? 130 : code))
exit "$code"
