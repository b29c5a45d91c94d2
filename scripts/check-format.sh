#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted by the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file (run clang-format -i $file)"
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find core config meteo vertical soil lateral routing tests bench -name '*.cpp' -o -name '*.h')
exit $bad
