#!/usr/bin/env bash
# The generated basin of the scaling benchmark (bench/make_scaling_basin.py, which derives
# it from the example's control file) at 160 x 160 cells for one day runs on one process
# to its end: a sub-model switched on in the example that the generator does not provide
# for ends this run, before anyone times the large basin. The run routes the day for every
# sub-basin and balances the reservoir.
# Arguments: the hydmo executable, mpiexec, the top folder of the sources.
source "$(dirname "$0")/lib.sh"
top=$3
enter_workdir "$1" "$2"

python3 "$top/bench/make_scaling_basin.py" "$top/examples/jacksboro" basin 160 1 >make.txt ||
  fail "make_scaling_basin.py failed: $(cat make.txt)"
expect_contains make.txt "160 x 160 cells, 16 sub-basins, 8 routing descriptions"
cd basin
OMP_NUM_THREADS=2 run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
[[ $status -eq 0 ]] || fail "the scaling basin: exit $status instead of 0 (basin/console.txt)"
expect_contains console.txt "reached end of simulation sucessfully"
# One day of routed discharge for the sixteen sub-basins, one row of the reservoir.
awk -F '\t' '/^2013\t/ { rows++; if (NF != 4 + 16) exit 1 } END { exit rows != 1 }' \
  output/routed_discharge.txt || fail "the routed discharge is not one day of sixteen sub-basins"
[[ $(grep -c '^2013' output/reservoir_1.txt) -eq 1 ]] || fail "the reservoir has not one row"
echo "scaling basin: all checks passed"
