#!/usr/bin/env bash
# Sets up the machine, builds Hydmo and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh
cd build
OMP_NUM_THREADS=2 ctest --no-tests=error --output-on-failure --parallel "$(nproc)" --timeout 600
