#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, AddressSanitizer and
# UndefinedBehaviorSanitizer throughout) and runs each target for a bounded
# time: DBX_FUZZ_SECONDS seconds each (default 30), DBX_FUZZ_JOBS targets at
# a time (default 2). Fails when a target crashes, hangs on one input
# (DBX_FUZZ_TIMEOUT seconds, default 10), leaks or reports undefined
# behaviour; the failing input is kept under build-fuzz/artifacts/. Each
# target starts from its seeds in tests/fuzz/corpus/<target>/ (read, never
# written) and from its corpus in build-fuzz/corpus/<target>/, which grows
# from run to run. Prints, for each target, the executions it reached.
# Installs nothing: clang and its sanitizer runtimes come from
# scripts/install-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${DBX_FUZZ_SECONDS:-30}
timeout_s=${DBX_FUZZ_TIMEOUT:-10}
jobs=${DBX_FUZZ_JOBS:-2}

for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBX_FUZZ=ON -DDBX_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"

# Allocation stacks of five frames: deeper ones cost more than the target's
# own work on the larger targets.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:malloc_context_size=5"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"

mkdir -p "$build/artifacts"
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets were built" >&2
  exit 1
fi

# Runs one target; its output goes to build-fuzz/<target>.log. The
# entropic schedule is off: its bookkeeping of rare features took more
# time than the runs themselves on the targets with much coverage.
run_target() {
  local target=$1 name corpus seeds=()
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  [[ -d "$root/tests/fuzz/corpus/${name#fuzz_}" ]] && seeds=("$root/tests/fuzz/corpus/${name#fuzz_}")
  # Streams cross many block boundaries within 512 bytes already.
  local max_len=1024
  [[ $name == fuzz_lexer_stream ]] && max_len=512
  "$target" -max_total_time="$seconds" -timeout="$timeout_s" -max_len="$max_len" -entropic=0 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$corpus" "${seeds[@]}" \
    >"$build/$name.log" 2>&1
}

failed=()
pids=()
names=()
report() {  # waits for the oldest running target and reports it
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if wait "$pid"; then
    echo "== $name: $(grep -m1 -o 'number_of_executed_units: *[0-9]*' "$build/$name.log" | tr -s ' ') in ${seconds}s"
  else
    echo "== $name: FAILED" >&2
    tail -n 60 "$build/$name.log" >&2
    failed+=("$name")
  fi
}
for target in "${targets[@]}"; do
  ((${#pids[@]} >= jobs)) && report
  run_target "$target" &
  pids+=($!)
  names+=("$(basename "$target")")
done
while ((${#pids[@]})); do report; done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) ran clean"
