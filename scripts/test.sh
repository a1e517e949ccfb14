#!/usr/bin/env bash
# The test command: installs what is missing, starts the Firebird server with
# the test user, then builds and runs every test twice: a normal build
# (build/) and an AddressSanitizer + UndefinedBehaviorSanitizer build
# (build-asan/). A third build with ThreadSanitizer (build-tsan/) runs the
# tests labelled "threads". A missing server fails the server tests; nothing
# is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"

"$root/scripts/install-deps.sh"
"$root/scripts/fb-server.sh"

jobs=$(nproc)

build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DDBX_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"
}

echo "== normal build"
build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests "$root/build"
echo "== benchmarks, once at smoke size (nothing timed)"
DBX_BENCH_SMOKE=1 "$root/build/bench/dbx_bench"

echo "== sanitizer build (ASan + UBSan)"
build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDBX_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_tests "$root/build-asan"

echo "== ThreadSanitizer build (tests labelled \"threads\")"
# Only the executables that hold such tests (dbx_add_test ... THREADS).
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DDBX_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBX_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target core_tests interbase_tests dbx_tests export_server_tests trace_thread_tests
export TSAN_OPTIONS="suppressions=$root/tests/sanitizer/tsan.supp:second_deadlock_stack=1"
ctest --test-dir "$root/build-tsan" --output-on-failure --no-tests=error -j "$jobs" -L threads

if [[ -x "$root/scripts/fuzz.sh" ]]; then
  echo "== fuzzing"
  "$root/scripts/fuzz.sh"
fi
