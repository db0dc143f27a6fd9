#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh                         all tests, build in build/
#   scripts/test.sh -R Mesh                 extra arguments go to ctest
#   TWK_BUILD_DIR=build-asan TWK_SANITIZE=1 scripts/test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TWK_BUILD_DIR:-$root/build}
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
