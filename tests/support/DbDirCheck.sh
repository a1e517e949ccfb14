#!/usr/bin/env bash
# The check that a test run leaves nothing in DBX_TEST_DBDIR, the folder of
# the server's test databases, in CTest's two steps around every test:
#
#   DbDirCheck.sh note NOTE    before the first test: writes what the folder
#                              holds to the file NOTE
#   DbDirCheck.sh check NOTE   after the last: fails, naming them, when the
#                              folder holds anything NOTE does not (a
#                              database a test did not drop, a throwaway
#                              database of the scripts, a folder); removes
#                              NOTE
#
# An entry is its name and its inode, so a name there before the run that a
# test made anew counts as new. Other programs use the folder while the
# tests run, and what they make is not this run's: an entry whose name
# begins with another build's tag (DBX_TEST_BUILD of that build: "b", 8
# hexadecimal digits, "-") is that build's test run's, left to that run's
# check, and an entry without a tag that a process holds open at the check
# (the server, for a live attachment) is in use by a program still running,
# which no test of this run is by then. Every other new entry is this
# run's, and one of this build's tag is, open or not.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/env.sh"

usage() {
  echo "usage: DbDirCheck.sh note|check NOTE" >&2
  exit 2
}
(($# == 2)) || usage
note=$2

# The folder's entries, one a line: inode, a blank, name; nothing when the
# folder does not exist.
entries() {
  [[ -d $DBX_TEST_DBDIR ]] || return 0
  find "$DBX_TEST_DBDIR" -mindepth 1 -maxdepth 1 -printf '%i %f\n' | LC_ALL=C sort
}

# The files some process holds open, one a line (as root, the server's too;
# a process whose files cannot be read counts as holding none).
open_files() {
  { find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -type l -printf '%l\n' 2>/dev/null || true; } | LC_ALL=C sort -u
}

case $1 in
  note) entries >"$note" ;;
  check)
    [[ -f $note ]] || {
      echo "test run: $note is missing: the folder was not noted before the tests" >&2
      exit 1
    }
    dir=$(realpath -m "$DBX_TEST_DBDIR")
    open=$(open_files)
    left=()
    while IFS= read -r entry; do
      name=${entry#* }
      if [[ -n ${DBX_TEST_BUILD:-} && $name == "$DBX_TEST_BUILD-"* ]]; then
        left+=("$name")
      elif [[ ! $name =~ ^b[0-9a-f]{8}- ]] && ! grep -qxF -- "$dir/$name" <<<"$open"; then
        left+=("$name")
      fi
    done < <(LC_ALL=C comm -13 "$note" <(entries))
    # A note serves one run: a check without a note of its own run fails.
    rm -f "$note"
    if ((${#left[@]})); then
      echo "test run: the tests left these in $DBX_TEST_DBDIR:" >&2
      printf '  %s\n' "${left[@]}" >&2
      exit 1
    fi
    echo "test run: the tests left nothing in $DBX_TEST_DBDIR"
    ;;
  *) usage ;;
esac
