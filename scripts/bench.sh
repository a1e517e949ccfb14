#!/usr/bin/env bash
# The benchmarks at full size: an optimised build (build-release/), the
# benchmark database created once on the TCP server (kept in the server's
# folder for the next run), every pair run in one process with the runs of
# its sides interleaved, and the table of medians printed and written to
# docs/BENCHMARKS.md with the machine and the date.
# DBX_BENCH_RUNS sets the repetitions (default 7); extra arguments go to
# dbx_bench (e.g. --benchmark_filter=blob).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
"$root/scripts/fb-server.sh"

build="$root/build-release"
# RelWithDebInfo: optimised, NDEBUG, and symbols for perf. (GCC 12 at -O3
# reports a false -Wrestrict in core/Bcd.cpp.)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBX_TESTS=OFF -DDBX_BENCH=ON >/dev/null
cmake --build "$build" -j "${DBX_BENCH_JOBS:-3}" --target dbx_bench

table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$build/bench/dbx_bench" --table="$table" "$@"

out="$root/docs/BENCHMARKS.md"
machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo), $(uname -sr)"
server=$(isql-fb -z </dev/null 2>/dev/null | head -1 || true)
# The measured table replaces the part between the markers; the notes
# around it are kept.
{
  sed '/<!-- table -->/q' "$out" 2>/dev/null || echo "<!-- table -->"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $machine; client ${server:-libfbclient}; load average $(cut -d' ' -f1-3 /proc/loadavg); median of ${DBX_BENCH_RUNS:-7} interleaved runs."
  echo
  cat "$table"
  echo
  sed -n '/<!-- end of table -->/,$p' "$out" 2>/dev/null || echo "<!-- end of table -->"
} >"$out.new"
grep -q '<!-- end of table -->' "$out.new" || echo "<!-- end of table -->" >>"$out.new"
mv "$out.new" "$out"
echo "written to $out"
