#!/usr/bin/env bash
# Whole runs of the driver on one and on three processes: a control file with every
# section and every sub-model switched off is built, stepped once (without an
# interpolated input the step is dated -9999 and ends the run) and released; two
# control files run one after the other; a sub-model switched on with a fault stops the
# run with its code on every process; an unreadable dump-file count stops it with 1061.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_control.sh"
enter_workdir "$@"

write_domain
{ control none; spin_up 0 0 0; } >off.ctl
cp off.ctl second.ctl
{
  control data_assimilation
  printf '1   rules\ngrid {\n  grid-ID = no_such_grid;\n  listfilename = none.txt;\n}\n'
} >on.ctl
{ control none; spin_up 1 0 3; } >spin3.ctl

for n in 1 3; do
  run "$mpiexec" -n $n "$hydmo" off.ctl -diagfile:off$n.xml >off$n.txt 2>&1
  [[ $status -eq 0 ]] || fail "every sub-model off on $n processes: exit $status instead of 0"
  expect_contains off$n.txt "end of initialization reached..."
  expect_contains off$n.txt "reached end of simulation sucessfully"
  expect_contains off$n.txt "deleting modules..."
  expect_contains off$n.txt "exitcode 0"
  expect_not_contains off$n.txt "not available yet"
  xmllint --noout off${n}_0.xml || fail "diagnostics file on $n processes is not well-formed"
  # Release in the order that fixes the storage content file: routing, soil, surface.
  order=$(grep -o 'deleting module [A-Za-z_]*' off${n}_0.xml |
    grep -E 'routing_model|unsatzon_model|SurfaceRoutingModel' | tr '\n' ' ' || true)
  [[ $order == "deleting module routing_model deleting module unsatzon_model deleting module SurfaceRoutingModel " ]] ||
    fail "release order on $n processes: $order"

  # Spin-up: the period three times, with an INFO entry before each repetition.
  run "$mpiexec" -n $n "$hydmo" spin3.ctl -diagfile:spin$n.xml >spin$n.txt 2>&1
  [[ $status -eq 0 ]] || fail "spin-up on $n processes: exit $status"
  expect_contains spin${n}_0.xml 'level="3" description= "SpinUp reached end of defined time range for run #1, resetting inputs and starting again now (repetition 2 of 3)"'
  expect_contains spin${n}_0.xml 'level="3" description= "SpinUp reached end of defined time range for run #2, resetting inputs and starting again now (repetition 3 of 3)"'
  [[ $(grep -c "SpinUp reached end" spin$n.txt) -eq 2 ]] || fail "spin-up on $n processes: not two repetitions"

  # Two control files in one process, one after the other.
  run "$mpiexec" -n $n "$hydmo" off.ctl second.ctl -diagfile:two$n.xml >two$n.txt 2>&1
  [[ $status -eq 0 ]] || fail "two control files on $n processes: exit $status"
  [[ $(grep -c "end of initialization reached..." two$n.txt) -eq 2 ]] ||
    fail "two control files on $n processes were not both built"
  expect_contains two$n.txt "compiling symbols in control file second.ctl"

  # A data assimilation rule on a grid the run does not have: its code on every process,
  # no hang (1210; the job's status is its low byte, 186).
  run "$mpiexec" -n $n "$hydmo" on.ctl -diagfile:on$n.xml >on$n.txt 2>&1
  [[ $status -eq 186 ]] || fail "data assimilation of an unknown grid, $n processes: exit $status instead of 1210 (186)"
  expect_contains on$n.txt "entity no_such_grid not available as grid in the actual model configuration"
  expect_contains on$n.txt "exceptions in ModellApplication::init() caught!"
  expect_contains on$n.txt "Program aborted with exit code 1210"
  expect_not_contains on$n.txt "end of initialization reached..."

  # An unreadable dump-file count stops the construction (1061; the job's status is
  # its low byte, 37).
  run "$mpiexec" -n $n "$hydmo" off.ctl -dumpmode:x -diagfile:dump$n.xml >dump$n.txt 2>&1
  [[ $status -eq 37 ]] || fail "-dumpmode:x on $n processes: exit $status instead of 1061 (37)"
  expect_contains dump$n.txt "invalid number of max dumpfiles given in argument -dumpmode:x, stopped at x"
  expect_contains dump$n.txt "Program aborted with exit code 1061"
done
