# The sanitizer build and the options of its runs, for every run of it (CI's sanitizer
# stages, tests/tools/loaded_check.sh --sanitizers). Sourced: `. tests/tools/sanitizer_env.sh`.
_twk_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Debug with AddressSanitizer and UBSan in build-asan/, without the benchmark program and the io
# tests on the plain fallbacks of the vector code (the Release build has them).
export TWK_BUILD_DIR="$_twk_root/build-asan" TWK_BUILD_TYPE=Debug TWK_SANITIZE=1 TWK_BENCH=OFF TWK_NO_SIMD_TESTS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The leak check reads the suppressions and keeps its summary of them to itself, so that a
# program's stderr holds only the program's own text; a leak that is not suppressed still fails.
export LSAN_OPTIONS="suppressions=$_twk_root/tests/tools/lsan_suppressions.txt:print_suppressions=0"
unset _twk_root
