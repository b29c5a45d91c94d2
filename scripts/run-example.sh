#!/usr/bin/env bash
# Sets up the machine, builds Hydmo and runs the example basin examples/jacksboro under
# MPI with two processes, in a fresh copy of the basin in build/example-run/. Ends with
# the run's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
run=build/example-run
rm -rf "$run"
mkdir -p "$run"
cp -R examples/jacksboro/. "$run"/
mkdir -p "$run/output"
cd "$run"
set +e
OMP_NUM_THREADS=2 mpiexec -n 2 ../hydmo jacksboro.ctl -diagfile:jacksboro.diag.xml
status=$?
set -e
echo
echo "exit code: $status"
echo "run folder:        $run (the basin's inputs and jacksboro.ctl)"
echo "outputs:           $run/output/ (interpolated grids, *_zones.txt zone statistics)"
echo "diagnostics file:  $run/jacksboro.diag_0.xml"
if [[ $status -eq 0 ]] && command -v gdalinfo >/dev/null; then
  echo
  echo "gdalinfo of output/temperature.asc (temperature of the last day):"
  gdalinfo -stats output/temperature.asc | grep -E '^Size is|STATISTICS_(MINIMUM|MAXIMUM|MEAN)='
  rm -f output/temperature.asc.aux.xml
fi
exit $status
