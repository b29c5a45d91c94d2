#!/usr/bin/env bash
# Configures and builds Hydmo in build/ (Release with debug info): the targets given as
# arguments (such as hydmo), or every target, tests and benchmarks included.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if (($#)); then
  cmake --build build --parallel "$(nproc)" --target "$@"
else
  cmake --build build --parallel "$(nproc)"
fi
