#!/usr/bin/env bash
# Formats the project's C and C++ sources (.h, .hpp, .c, .cpp) in place
# with clang-format 14 and the settings in .clang-format. With --check it
# changes nothing: it names each file that is not formatted and fails.
# The files are those git tracks or would track (build folders are
# ignored); outside a git checkout, every such file but the build folders'.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac

# The settings are clang-format 14's: another major version may lay out the
# same code differently.
formatter=${CLANG_FORMAT:-}
if [[ -z $formatter ]]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then
      formatter=$candidate
      break
    fi
  done
fi
if [[ -z $formatter ]]; then
  echo "format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Fails here, with clang-format's reason, when .clang-format is not valid.
"$formatter" --style=file --dump-config >/dev/null

list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cpp'
  else
    find . \( -name .git -o -name 'build' -o -name 'build-*' \) -prune -o -type f \
      \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print0
  fi
}

jobs=$(nproc)
if ((check)); then
  # One file per call, so that each unformatted file is named once.
  unformatted=$(list_files | xargs -0 -r -P "$jobs" -n 1 sh -c \
    '"$0" --style=file --dry-run --Werror --ferror-limit=1 "$1" >/dev/null 2>&1 || echo "$1"' \
    "$formatter" | sort)
  if [[ -n $unformatted ]]; then
    echo "$unformatted" | sed 's/^/format: not formatted: /' >&2
    echo "format: $(echo "$unformatted" | wc -l) file(s) not formatted; scripts/format.sh formats them" >&2
    exit 1
  fi
  echo "format: $(list_files | tr -cd '\0' | wc -c) files formatted"
else
  list_files | xargs -0 -r -P "$jobs" -n 16 "$formatter" --style=file -i
fi
