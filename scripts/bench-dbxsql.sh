#!/usr/bin/env bash
# dbxsql beside isql-fb on two scripts read at full speed from a file over
# TCP, each inside one open transaction: (a) N inserts into a table created
# before it; (b) a first statement that opens the transaction, CREATE TABLE,
# then N inserts into the new table. Per script and tool: the median wall
# time of interleaved runs, its ratio to isql's, and the server's answers a
# statement (the client's recvfrom calls, counted with strace -f -c on one
# run at N and one at N/2: their difference over N/2 statements, without the
# connect's). A third row counts the answers of (a) written to a pipe a
# line every 10 ms, slower than either tool runs them (a wait for input
# before each line; DBX_BENCH_PACED_ROWS lines, default 200; its times are
# the pipe's, not shown). Prints a Markdown table; with --write it replaces
# the part of docs/BENCHMARKS.md between "<!-- dbxsql table -->" and
# "<!-- end of dbxsql table -->".
# DBX_BENCH_DBXSQL (default build/dbxsql), DBX_BENCH_SCRIPT_ROWS (N, default
# 20000) and DBX_BENCH_SCRIPT_RUNS (default 5) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/env.sh"
write=0
[ "${1:-}" = --write ] && write=1
dbxsql="${DBX_BENCH_DBXSQL:-$root/build/dbxsql}"
rows="${DBX_BENCH_SCRIPT_ROWS:-20000}"
paced="${DBX_BENCH_PACED_ROWS:-200}"
runs="${DBX_BENCH_SCRIPT_RUNS:-5}"
[ -x "$dbxsql" ] || { echo "bench-dbxsql.sh: no $dbxsql (build the dbxsql target)" >&2; exit 1; }
command -v isql-fb >/dev/null || { echo "bench-dbxsql.sh: no isql-fb" >&2; exit 1; }
command -v strace >/dev/null || { echo "bench-dbxsql.sh: no strace" >&2; exit 1; }
export ISC_USER="$DBX_TEST_USER" ISC_PASSWORD="$DBX_TEST_PASSWORD" DBX_PASSWORD="$DBX_TEST_PASSWORD"
db="$DBX_TEST_HOST/$DBX_TEST_PORT:$DBX_TEST_DBDIR/dbx-bench-scripts.fdb"
work=$(mktemp -d)
trap 'echo "drop database;" | isql-fb -q "$db" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
echo "create database '$db';" | isql-fb -q >/dev/null 2>&1 ||
  { echo "drop database;" | isql-fb -q "$db" >/dev/null 2>&1; echo "create database '$db';" | isql-fb -q; }

# script KIND N: the script's text.
script() {
  local table=load_a
  if [ "$1" = a ]; then
    echo "insert into load_a values (0, 'first');"
  else
    table=load_b
    echo "select count(*) from rdb\$database;"
    echo "create table load_b (id integer, s varchar(20));"
  fi
  awk -v n="$2" -v t="$table" 'BEGIN { for (i = 1; i <= n; i++) printf "insert into %s values (%d, '\''row %d'\'');\n", t, i, i }'
  echo "commit;"
}
half=$((rows / 2))
for kind in a b; do
  script "$kind" "$rows" >"$work/$kind.sql"
  script "$kind" "$half" >"$work/$kind-half.sql"
done
script a "$paced" >"$work/c.sql"
script a "$((paced / 2))" >"$work/c-half.sql"
# Each run starts from the same database: load_a empty, no load_b.
reset() {
  printf 'recreate table load_a (id integer, s varchar(20));\ncommit;\n' | isql-fb -q "$db" >/dev/null
  printf 'drop table load_b;\ncommit;\n' | isql-fb -q "$db" >/dev/null 2>&1 || true
}
# run TOOL FILE [WRAPPER...]: runs FILE through TOOL (under WRAPPER), its
# output thrown away; the lines of c*.sql come a line every 10 ms.
run() {
  local tool=$1 file=$2
  shift 2
  if [ "$tool" = isql ]; then
    feed "$file" | "$@" isql-fb -q "$db" >/dev/null
  else
    feed "$file" | "$@" "$dbxsql" --quiet --database "$db" --user "$DBX_TEST_USER" >/dev/null
  fi
}
feed() {
  case $(basename "$1") in
    c*) while IFS= read -r line; do printf '%s\n' "$line"; sleep 0.01; done <"$1" ;;
    *) cat "$1" ;;
  esac
}
# recvfroms TOOL FILE: the recvfrom calls of one run.
recvfroms() {
  reset
  run "$1" "$2" strace -f -c -e trace=recvfrom -o "$work/st"
  awk '$NF == "recvfrom" { print $4 }' "$work/st"
}
# answers TOOL KIND: the server's answers a statement.
answers() {
  local n=$((rows - half))
  [ "$2" = c ] && n=$((paced - paced / 2))
  awk -v f="$(recvfroms "$1" "$work/$2.sql")" -v p="$(recvfroms "$1" "$work/$2-half.sql")" -v n="$n" \
    'BEGIN { printf "%.2f", (f - p) / n }'
}
# Interleaved timed runs: the median per tool and script, in seconds.
declare -A times
for ((r = 0; r < runs; r++)); do
  for kind in a b; do
    for tool in isql dbxsql; do
      reset
      start=$(date +%s.%N)
      run "$tool" "$work/$kind.sql"
      times[$tool$kind]+="$(echo "$(date +%s.%N) - $start" | bc) "
    done
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
table="$work/table"
{
  echo "| script, read from a file inside one open transaction | isql-fb (s) | dbxsql (s) | ratio | answers a statement isql-fb / dbxsql |"
  echo "|---|---:|---:|---:|---:|"
  for kind in a b; do
    label="$rows inserts into a table created before"
    [ "$kind" = b ] && label="CREATE TABLE, then $rows inserts into it"
    ti=$(echo "${times[isql$kind]}" | median)
    td=$(echo "${times[dbxsql$kind]}" | median)
    printf '| %s | %.2f | %.2f | %.2f | %s / %s |\n' "$label" "$ti" "$td" "$(echo "$td / $ti" | bc -l)" \
      "$(answers isql "$kind")" "$(answers dbxsql "$kind")"
  done
  printf '| %s inserts into a table created before, written to a pipe a line every 10 ms | | | | %s / %s |\n' \
    "$paced" "$(answers isql c)" "$(answers dbxsql c)"
} >"$table"
cat "$table"
if [ "$write" = 1 ]; then
  out="$root/docs/BENCHMARKS.md"
  {
    sed '/<!-- dbxsql table -->/q' "$out"
    echo
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg); median of $runs interleaved runs."
    echo
    cat "$table"
    echo
    sed -n '/<!-- end of dbxsql table -->/,$p' "$out"
  } >"$out.new"
  mv "$out.new" "$out"
  echo "written to $out"
fi
