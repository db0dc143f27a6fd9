#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh                         all tests, build in build/
#   scripts/test.sh -R Mesh                 extra arguments go to ctest
#   TWK_BUILD_DIR=build-asan TWK_SANITIZE=1 scripts/test.sh
#   TWK_TEST_TIME_SCALE=3 scripts/test.sh    a slower machine: every wait of the tests 3 times as long
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TWK_BUILD_DIR:-$root/build}
cd "$build_dir"
# A test's own waits end at the hang ceiling (tests/tools/twk_wait.py); ctest ends one that hangs
# past five of them.
timeout=$((5 * $(python3 "$root/tests/tools/twk_wait.py")))
ctest --output-on-failure --parallel "$(nproc)" --timeout "$timeout" "$@"
