#!/usr/bin/env bash
# The benchmarks at full size: an optimised build (build-release/), the
# benchmark database created once on the TCP server (kept in the server's
# folder for the next run), every pair run in one process with the runs of
# its sides interleaved, and the table of medians (wall time, the client's
# CPU time, each pair's goal) printed and written to docs/BENCHMARKS.md
# with the machine, the date and the load.
# DBX_BENCH_RUNS sets the repetitions (default 15); extra arguments go to
# dbx_bench (e.g. --benchmark_filter=blob; the table then holds only the
# pairs that ran, and the separate peak-RSS check of the fetch is skipped).
# Without arguments it then runs scripts/bench-dbxsql.sh (dbxsql beside
# isql-fb on two scripts) and writes its table too.
# --instructions (first argument) first counts the instructions of each
# side's timed work with callgrind, one process per side and one run each
# (slow: valgrind runs the client many times slower), and adds them
# to the table: on a shared machine they, and the CPU times, stay
# repeatable where wall times do not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
"$root/scripts/fb-server.sh"

# Fifteen runs a side: on this kind of machine one side's wall time moves by
# 6 to 7% from run to run (its coefficient of variation), and the median of
# seven runs of each side then leaves a ratio uncertain by about as much as
# a 5% goal allows.
export DBX_BENCH_RUNS="${DBX_BENCH_RUNS:-15}"

instructions=0
if [ "${1:-}" = "--instructions" ]; then
  instructions=1
  shift
fi

# Where the work runs. On a shared or virtual machine a side's speed moves
# by a fifth or more with the CPUs it lands on: some CPUs run slower than
# others, and each side's connection gets a server thread of its own
# wherever the scheduler puts it, so in one set one side can draw a slow
# place and the other a fast one. The benchmark process therefore runs on
# one CPU and the server's threads on another for the whole run, both sides
# alike; the server's CPUs are given back at the end.
# DBX_BENCH_CPUS="SERVER CLIENT" picks them (default: the first two CPUs
# this script may use); DBX_BENCH_CPUS=none leaves both to the scheduler.
pin=()
placement="client and server where the scheduler put them"
server_masks=()
unpin_server() {
  local entry
  for entry in "${server_masks[@]}"; do
    taskset -a -p "${entry#*:}" "${entry%%:*}" >/dev/null 2>&1 || true
  done
}
if [ "${DBX_BENCH_CPUS:-}" != none ]; then
  read -r server_cpu client_cpu <<<"${DBX_BENCH_CPUS:-$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }' | head -2 | tr '\n' ' ')}"
  pids=$(pgrep -x firebird || true)
  if [ -n "${client_cpu:-}" ] && [ -n "$pids" ]; then
    pinned=1
    for pid in $pids; do
      server_masks+=("$pid:$(taskset -p "$pid" | awk '{print $NF}')")
      taskset -a -p -c "$server_cpu" "$pid" >/dev/null 2>&1 || pinned=0
    done
    if [ "$pinned" = 1 ]; then
      pin=(taskset -c "$client_cpu")
      placement="client on CPU $client_cpu, server on CPU $server_cpu"
    else
      unpin_server
      server_masks=()
      echo "bench.sh: could not move the server's threads; running unpinned" >&2
    fi
  fi
fi

build="$root/build-release"
# RelWithDebInfo: optimised, NDEBUG, and symbols for perf. (GCC 12 at -O3
# reports a false -Wrestrict in core/Bcd.cpp.)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBX_TESTS=OFF -DDBX_BENCH=ON >/dev/null
cmake --build "$build" -j "${DBX_BENCH_JOBS:-3}" --target dbx_bench

work=$(mktemp -d)
trap 'rm -rf "$work"; unpin_server' EXIT
table="$work/table"
json="$work/json"
bench="$build/bench/dbx_bench"

if [ "$instructions" = 1 ]; then
  command -v valgrind >/dev/null || { echo "bench.sh: --instructions needs valgrind" >&2; exit 1; }
  # The sides' names ("pair/side") as Google Benchmark lists them (the
  # listing is followed by the empty table's heading, which is no side).
  sides=$("${pin[@]}" "$bench" --benchmark_list_tests "$@" | grep '/iterations:' | cut -d/ -f1-2 | sort -u)
  for side in $sides; do
    DBX_BENCH_RUNS=1 "${pin[@]}" valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/cg" \
      "$bench" --benchmark_filter="^$side/" >/dev/null 2>"$work/cg.log" ||
      { cat "$work/cg.log" >&2; exit 1; }
    echo "$side $(sed -n 's/.*Collected : *//p' "$work/cg.log")" | tee -a "$work/instructions"
  done
  export DBX_BENCH_INSTRUCTIONS="$work/instructions"
fi

"${pin[@]}" "$bench" --table="$table" "$@"

# Peak RSS of one side's run in a process of its own (in the interleaved
# run a side's peak also holds what the sides before it left on the heap).
peak() {
  DBX_BENCH_RUNS=1 "${pin[@]}" "$bench" --benchmark_filter="^$1/" --benchmark_out="$json" --benchmark_out_format=json >/dev/null
  sed -n 's/.*"peak_rss_mb": *\([0-9.e+]*\).*/\1/p' "$json" | head -1
}
if [ $# -eq 0 ]; then
  full=$(peak fetch/driver)
  tenth=$(peak fetch-tenth/driver)
  raw=$(peak fetch/raw)
  awk -v f="$full" -v t="$tenth" -v r="$raw" 'BEGIN {
    g = (f / t - 1) * 100
    printf "\nPeak RSS of the fetch, each in a process of its own: the driver %.1f MB for all rows against %.1f MB for a tenth (%+.1f%%; goal at most +10%%: %s), and %.1f MB against the raw side'"'"'s %.1f MB (%.2f times; goal at most 1.2: %s).\n", f, t, g, g <= 10 ? "met" : "missed", f, r, f / r, f / r <= 1.2 ? "met" : "missed"
  }' >>"$table"
fi

out="$root/docs/BENCHMARKS.md"
machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo), $(uname -sr)"
server=$(isql-fb -z </dev/null 2>/dev/null | head -1 || true)
# The measured table replaces the part between the markers; the notes
# around it are kept.
{
  sed '/<!-- table -->/q' "$out" 2>/dev/null || echo "<!-- table -->"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $machine; client ${server:-libfbclient}; load average $(cut -d' ' -f1-3 /proc/loadavg); $placement; median of ${DBX_BENCH_RUNS} interleaved runs."
  echo
  cat "$table"
  echo
  sed -n '/<!-- end of table -->/,$p' "$out" 2>/dev/null || echo "<!-- end of table -->"
} >"$out.new"
grep -q '<!-- end of table -->' "$out.new" || echo "<!-- end of table -->" >>"$out.new"
mv "$out.new" "$out"
echo "written to $out"

# dbxsql beside isql-fb on two scripts (its own table in the same file),
# with the full set only.
if [ $# -eq 0 ]; then
  cmake --build "$build" -j "${DBX_BENCH_JOBS:-3}" --target dbxsql
  DBX_BENCH_DBXSQL="$build/dbxsql" "${pin[@]}" "$root/scripts/bench-dbxsql.sh" --write
fi
