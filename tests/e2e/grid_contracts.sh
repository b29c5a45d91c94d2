#!/usr/bin/env bash
# A switched-on sub-model whose required grid no component publishes ends the run before
# its first step with the missing-grid code, naming the grid and the sub-model, on every
# process count: the interception model needs the land use of its vegetation layer, which
# a run without land-use grids does not have.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_control.sh"
enter_workdir "$@"

write_domain
interception='[interception_model]\n1   switch\n60   time step\n1   method\n'
interception+='throughfall.asc\n0\nthroughfall.txt 0\nevaporation.asc\n0\nevaporation.txt 0\n'
interception+='storage.asc\n0\nstorage.txt 0\n0.3   maximum water layer\n0   readgrid\n\n'
{ control none | sed '/^\[interception_model\]/,/^$/d'; printf "$interception"; } >missing.ctl

for n in 1 3; do
  run "$mpiexec" -n $n "$hydmo" missing.ctl -diagfile:missing$n.xml >missing$n.txt 2>&1
  [[ $status -eq 33 ]] || fail "missing land use on $n processes: exit $status instead of 33"
  expect_contains missing$n.txt "landuse1 not found in memory,"
  expect_contains missing$n.txt "These data are needed within interception_model"
  expect_contains missing$n.txt "Program aborted with exit code 33"
  # Before the first step: the construction did not end, no step was taken.
  expect_not_contains missing$n.txt "end of initialization reached..."
  expect_not_contains missing$n.txt "(time of meteo data)"
done
