#!/usr/bin/env bash
# Fails when a test of the build's ctest listing shows its parameter as a dump of bytes
# instead of a name (a parameterised case without PrintTo). Argument: the build folder.
set -euo pipefail
bad=$(ctest --test-dir "$1" -N | grep -E 'GetParam\(\) = [0-9]+-byte object' || true)
if [[ -n $bad ]]; then
  echo "tests whose listing shows the bytes of their parameter (give the case a PrintTo):"
  echo "$bad" | sed -E 's/  # GetParam.*//'
  exit 1
fi
