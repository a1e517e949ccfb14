#!/usr/bin/env bash
# The check at the end of a test run (tests/support/DbDirCheck.sh) on a
# folder of its own: after the note, it blames what a run made and left (a
# file of no tag, one of the run's own build's tag even while a process
# holds it open, a folder), and none of what was there before, what another
# build's run made, or a file of no tag that a process still holds open. A
# note serves one check.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
holder=""
cleanup() {
  [[ -z $holder ]] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DBX_TEST_DBDIR=$work/db DBX_TEST_BUILD=b0000beef
check() { bash "$root/tests/support/DbDirCheck.sh" "$@"; }

fail() {
  echo "dbdir check test: $*" >&2
  exit 1
}

mkdir "$DBX_TEST_DBDIR"
touch "$DBX_TEST_DBDIR/before.fdb" "$DBX_TEST_DBDIR/b0000beef-before.fdb"
check note "$work/note"
out=$(check check "$work/note" 2>&1) || fail "an untouched folder was refused: $out"
# A note serves one run: a check after it has none.
out=$(check check "$work/note" 2>&1) && fail "a second check with the same note passed: $out"
grep -qF "$work/note is missing" <<<"$out" || fail "a second check does not name the missing note: $out"
check note "$work/note"

# Rows: a name made after the note, and whether the check must blame it.
rows=(
  "left.fdb" yes
  "b0000beef-t1_0_7.fdb" yes
  "b0000beef-open.fdb" yes
  "b0000beef-folder" yes
  "b1234abcd-t1_0_7.fdb" no
  "in-use.fdb" no
)
for ((i = 0; i < ${#rows[@]}; i += 2)); do
  if [[ ${rows[i]} == *folder ]]; then mkdir "$DBX_TEST_DBDIR/${rows[i]}"; else touch "$DBX_TEST_DBDIR/${rows[i]}"; fi
done
# A process that holds two of them open, as the server does a database.
bash -c 'exec 3<"$1" 4<"$2"; exec sleep 600' _ "$DBX_TEST_DBDIR/in-use.fdb" "$DBX_TEST_DBDIR/b0000beef-open.fdb" &
holder=$!
for _ in $(seq 1 50); do
  [[ $(find "/proc/$holder/fd" -lname "$DBX_TEST_DBDIR/*" | wc -l) == 2 ]] && break
  sleep 0.1
done

status=0
out=$(check check "$work/note" 2>&1) || status=$?
((status == 1)) || fail "exit status $status, not 1: $out"
for ((i = 0; i < ${#rows[@]}; i += 2)); do
  blamed=no
  grep -qxF "  ${rows[i]}" <<<"$out" && blamed=yes
  [[ $blamed == "${rows[i + 1]}" ]] || fail "${rows[i]}: blamed $blamed, not ${rows[i + 1]}: $out"
done
grep -qF "before.fdb" <<<"$out" && fail "a file there before the note was blamed: $out"
echo "dbdir check test: passed"
