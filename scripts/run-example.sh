#!/usr/bin/env bash
# Sets up the machine, builds Hydmo and runs the example under MPI with two processes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p build/example-run
cd build/example-run
OMP_NUM_THREADS=2 mpiexec -n 2 ../hydmo -diagfile:example.diag.xml
echo "diagnostics file: build/example-run/example.diag_0.xml"
