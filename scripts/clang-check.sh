#!/usr/bin/env bash
# The check that a clang build is clang's diagnostics over every source:
#   scripts/clang-check.sh NORMAL_BUILD CLANG_BUILD
# Both are configured build folders (their compile_commands.json). It fails,
# naming what is wrong, unless every compile command of CLANG_BUILD runs
# clang or clang++ with -Werror (and no -Wno-error), and CLANG_BUILD
# compiled every source NORMAL_BUILD compiles (test sources inside the
# batches of its unity build). On success it prints how many files clang
# compiled.
set -euo pipefail

if (($# != 2)); then
  echo "usage: scripts/clang-check.sh NORMAL_BUILD CLANG_BUILD" >&2
  exit 2
fi
normal=$1
clang=$2
for dir in "$normal" "$clang"; do
  if [[ ! -f $dir/compile_commands.json ]]; then
    echo "clang-check: $dir has no compile_commands.json" >&2
    exit 1
  fi
done

# The file of each compile command that is not clang's with -Werror, and
# why: its compiler (the first word) is not clang or clang++ (a version
# suffix allowed), or its words hold no -Werror or a -Wno-error.
not_clang=$(jq -r '.[] | (.arguments // (.command | split(" ") | map(select(. != ""))))
    as $words
  | ($words[0] | split("/") | last) as $compiler
  | select(($compiler | test("^clang(\\+\\+)?(-[0-9.]+)?$") | not)
           or ($words | index(["-Werror"]) == null)
           or ($words | index(["-Wno-error"]) != null))
  | "\(.file): \($compiler)\(if ($words | index(["-Werror"])) == null then ", no -Werror" else "" end)\(
      if ($words | index(["-Wno-error"])) != null then ", -Wno-error" else "" end)"' \
  "$clang/compile_commands.json")
if [[ -n $not_clang ]]; then
  echo "clang-check: these compile commands of $clang are not clang's with -Werror:" >&2
  echo "$not_clang" >&2
  exit 1
fi

sources() {
  jq -r '.[].file' "$1/compile_commands.json" | while read -r f; do
    if [[ $f == */Unity/unity_*.c* ]]; then
      sed -n 's/^#include "\(.*\)"$/\1/p' "$f"
    elif [[ $f != */cmake_pch.* ]]; then
      echo "$f"
    fi
  done | sort -u
}
missed=$(comm -23 <(sources "$normal") <(sources "$clang"))
if [[ -n $missed ]]; then
  echo "clang-check: clang did not compile these sources of the normal build:" >&2
  echo "$missed" >&2
  exit 1
fi
echo "clang: $(sources "$clang" | wc -l) files compiled clean with -Werror"
