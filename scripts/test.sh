#!/usr/bin/env bash
# The test command: installs what is missing, starts the Firebird server with
# the test user, then builds and runs every test twice: a normal build with
# g++ (build/) and an AddressSanitizer + UndefinedBehaviorSanitizer build
# with clang (build-asan/), whose compile, with the build's warnings and
# -Werror, is also clang's diagnostics pass over every source, tests,
# benchmarks and tools included. A third build with ThreadSanitizer
# (build-tsan/) runs the tests labelled "threads", compiling only the test
# sources that hold them. Every source must be formatted
# (scripts/format.sh --check); an unformatted file fails the run at its
# end, after the tests. A missing server fails the server tests; nothing is
# skipped. Each test run fails when its tests leave anything in
# DBX_TEST_DBDIR (the CTest check tests_leave_nothing_in_dbdir). Each build
# runs as many jobs as there are cores; the tests run twice as many, as
# they mostly wait on the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"

"$root/scripts/install-deps.sh"
"$root/scripts/fb-server.sh"

jobs=$(nproc)
test_jobs=$((jobs * 2))

# Each stage prints its name as it starts and its time when it ends.
stage_name=""
stage_start=$SECONDS
stage() {
  if [[ -n $stage_name ]]; then
    echo "-- $stage_name: $((SECONDS - stage_start)) s"
  fi
  stage_name=$1
  stage_start=$SECONDS
  if [[ -n $stage_name ]]; then
    echo "== $stage_name"
  fi
}

stage "format check"
formatted=1
"$root/scripts/format.sh" --check || formatted=0

build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DDBX_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$test_jobs" "${@:2}"
}

stage "normal build"
build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "normal tests"
run_tests "$root/build"
stage "benchmarks, once at smoke size (nothing timed)"
DBX_BENCH_SMOKE=1 "$root/build/bench/dbx_bench"

stage "sanitizer build (ASan + UBSan) with clang: also clang's diagnostics (-Werror) over every source"
# The benchmarks are built here for clang's diagnostics; they run only in
# the normal build.
build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDBX_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Every compile command is clang's with -Werror, and every source the
# normal build compiles, clang compiled too.
"$root/scripts/clang-check.sh" "$root/build" "$root/build-asan"
stage "sanitizer tests (ASan + UBSan)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_tests "$root/build-asan"

stage "ThreadSanitizer build and tests (tests labelled \"threads\")"
# Only the executables that hold such tests (dbx_add_test ... THREADS), each
# from the sources that hold them (THREAD_SOURCES).
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DDBX_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBX_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target core_tests interbase_tests interbase_server_tests dbx_tests export_server_tests trace_thread_tests
export TSAN_OPTIONS="suppressions=$root/tests/sanitizer/tsan.supp:second_deadlock_stack=1"
threads() { ctest --test-dir "$1" -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
lost=$(comm -23 <(threads "$root/build") <(threads "$root/build-tsan"))
if [[ -n $lost ]]; then
  echo "test: the ThreadSanitizer build lacks these tests labelled \"threads\" (THREAD_SOURCES):" >&2
  echo "$lost" >&2
  exit 1
fi
run_tests "$root/build-tsan" -L threads

if [[ -x "$root/scripts/fuzz.sh" ]]; then
  stage "fuzzing"
  "$root/scripts/fuzz.sh"
fi
stage ""
echo "test: done in $SECONDS s, installs and server start included"

if ((!formatted)); then
  echo "test: the tests passed, but some files are not formatted (see the format check above)" >&2
  exit 1
fi
