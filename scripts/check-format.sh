#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted by the project's .clang-format. The files
# go to clang-format in batches, several batches at once (one per core), so that the check
# stays short on a machine busy with other work.
set -euo pipefail
cd "$(dirname "$0")/.."
list() {
  git ls-files -z '*.cpp' '*.h' 2>/dev/null ||
    find core config meteo vertical soil lateral routing tests bench \( -name '*.cpp' -o -name '*.h' \) -print0
}
# A batch names its unformatted files (clang-format reports each violation with its file);
# xargs fails when a batch does.
list | xargs -0 -r -n 24 -P "$(nproc)" bash -c '
  out=$(clang-format --dry-run --Werror "$@" 2>&1) && exit 0
  files=$(printf "%s\n" "$out" |
    sed -n "s/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p" | sort -u)
  if [[ -z $files ]]; then
    printf "%s\n" "$out"
  else
    while read -r file; do echo "not formatted: $file (run clang-format -i $file)"; done <<<"$files"
  fi
  exit 1' check-format
