#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, AddressSanitizer and
# UndefinedBehaviorSanitizer throughout) and runs each target for a bounded
# time: DBX_FUZZ_SECONDS seconds each (default 30). Fails when a target
# crashes, hangs on one input (DBX_FUZZ_TIMEOUT seconds, default 10), leaks
# or reports undefined behaviour; the failing input is kept under
# build-fuzz/artifacts/. The corpus of each target grows in
# build-fuzz/corpus/<target>/ from run to run. Installs nothing: clang and
# its sanitizer runtimes come from scripts/install-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${DBX_FUZZ_SECONDS:-30}
timeout_s=${DBX_FUZZ_TIMEOUT:-10}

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

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"

mkdir -p "$build/artifacts"
failed=()
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets were built" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout="$timeout_s" -max_len=1024 \
      -print_final_stats=0 -artifact_prefix="$build/artifacts/$name-" "$corpus" \
      >"$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log" >&2
    failed+=("$name")
  else
    tail -n 1 "$build/$name.log"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) ran clean"
