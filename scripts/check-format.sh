#!/usr/bin/env bash
# Checks every C and C++ source the repository tracks against .clang-format
# (clang-format from scripts/setup.sh) and names each file that differs.
# Generated tables (*.inc) are not checked. Exit 0 when all match.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format > /dev/null; then
  echo "clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print | sort)
fi

drifted=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u) || true

if [ -n "$drifted" ]; then
  echo "Not formatted as .clang-format says (clang-format -i FILE mends it):"
  printf '  %s\n' $drifted
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
