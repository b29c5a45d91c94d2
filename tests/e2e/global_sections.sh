#!/usr/bin/env bash
# A control file whose global sections are wrong ends the run with the FATAL text
# and the exit code of its fault, on one and on three processes. Process 0 writes
# the preprocessed copy "<control file>.intern", which every process reads. The
# console is collected whole: only process 0 writes messages, and per-process
# output files can lose their last lines when the job is aborted.
source "$(dirname "$0")/lib.sh"
enter_workdir "$@"

tail_sections() {
  printf '[coordinates]\n47.5\n8.25\n15\n1\n\n[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n'
}

# Output codes out of order: code 97, after symbols and comments were resolved.
{
  printf '$set $first = 7   # codes\n$set $second = 3\n'
  printf '[output_interval]\n24\n1\n0\n60\n# keys follow\nDefaultOutputDirectory = out//\n\n'
  printf '[output_list]\n2\n$first\n$second\n\n'
  tail_sections
} >order.ctl
# [coordinates] lacks its time shift: code 17.
{
  printf '[output_interval]\n24\n1\n0\n60\n\n[output_list]\n0\n\n'
  printf '[coordinates]\n47.5\n8.25\n15\n\n[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n'
} >coords.ctl
# An undefined symbol: code 17 from the preprocessing.
printf '[output_interval]\n$hours\n' >symbol.ctl

for n in 1 3; do
  run "$mpiexec" -n $n "$hydmo" order.ctl -diagfile:order$n.xml >order$n.txt 2>&1
  [[ $status -eq 97 ]] || fail "unordered output list on $n processes: exit $status instead of 97"
  expect_contains order$n.txt "Error in control file: order of subbasin codes in output_list!"
  expect_contains order$n.txt ".look in [output_list]"
  expect_contains order$n.txt "exceptions in ModellApplication::init() caught!"
  expect_contains order$n.txt "Program aborted with exit code 97"
  expect_contains order${n}_0.xml '<line level="0" description= ";Error in control file: order of subbasin codes'
  xmllint --noout order${n}_0.xml || fail "diagnostics file is not well-formed"
  [[ -f order.ctl.intern ]] || fail "order.ctl.intern missing on $n processes"
  expect_contains order.ctl.intern "DefaultOutputDirectory = out"
  expect_not_contains order.ctl.intern '$set'
  expect_not_contains order.ctl.intern '#'
  rm -f order.ctl.intern

  run "$mpiexec" -n $n "$hydmo" coords.ctl -diagfile:coords$n.xml >coords$n.txt 2>&1
  [[ $status -eq 17 ]] || fail "incomplete coordinates on $n processes: exit $status instead of 17"
  expect_contains coords$n.txt "error in control file, time shift of data time to lokal time; not found!"
  expect_contains coords${n}_0.xml '<line level="0" description= "error in control file, time shift'

  run "$mpiexec" -n $n "$hydmo" symbol.ctl -diagfile:symbol$n.xml >symbol$n.txt 2>&1
  [[ $status -eq 17 ]] || fail "undefined symbol on $n processes: exit $status instead of 17"
  expect_contains symbol$n.txt "undefined symbol at line 2:"
done

# Correct global sections, domain and tables pass the stages that exist; what is not
# built yet is refused, never faked. A broken [model_time] is reported from the command
# line.
domain() {
  printf '[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n0\n\n'
  printf '[variable_grids]\n0\n\n[region_transition_distance]\n500\n\n'
}
grid() {  # value of every cell
  printf 'ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n'
  for r in 1 2 3; do printf '%s %s %s %s\n' "$1" "$1" "$1" "$1"; done
}
grid 5 >zones.asc
grid 700 >dem.asc
echo 1.0 >MpiSpeedFactor.dat
model_time() {
  printf '[model_time]\nstartyear = 2001\nstartmonth = 3\nstartday = 2\nstarthour = 6\nstartminute = 0\n'
  printf 'endyear = 2001\nendmonth = 12\nendday = 31\nendhour = 23\nendminute = 0\n\n'
}
tables() {
  printf '[landuse_table]\n1\n8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 '
  printf '1 3 3 1 0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n\n'
  printf '[soil_table]\n1\n4 loam {\n method = MultipleHorizons;\n layers = 3;\n ksat = 1e-5;\n'
  printf ' theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.1;\n}\n\n'
  printf '[irrigation]\n0\n\n[radiation_correction]\n1\n'
}
{
  printf '[output_interval]\n24\n1\n0\n60\ntimestep = 60\n\n[output_list]\n1\n5\n\n'
  tail_sections
  printf '\n'
  domain
  model_time
  tables
} >good.ctl
for n in 1 3; do
  run "$mpiexec" -n $n "$hydmo" good.ctl -diagfile:good$n.xml >good$n.txt 2>&1
  [[ $status -ne 0 ]] || fail "a run without its sub-models must not end in success"
  # Every stage of the set-up passes; the run then stops at its first interpolator,
  # whose section the file does not have.
  expect_contains good$n.txt "MakeRegionWeightGrids..."
  expect_contains good$n.txt "GetCouplingParameters..."
  expect_contains good$n.txt "exceptions in ModellApplication::init() caught!"
  [[ -f MPIRegions_0 ]] || fail "MPIRegions_0 missing on $n processes"
  [[ -f zones.intern.csx && -f dem.intern.sl ]] || fail "derived grids missing on $n processes"
  rm -f MPIRegions_0 ./*.intern.*
done

{
  printf '[output_interval]\n24\n1\n0\n60\ntimestep = 60\n\n[output_list]\n1\n5\n\n'
  tail_sections
  printf '\n'
  domain
  printf '[model_time]\nstartyear = 2001\nstartmonth = 3\n\n'
  tables
} >time.ctl
for n in 1 3; do
  run "$mpiexec" -n $n "$hydmo" time.ctl -diagfile:time$n.xml >time$n.txt 2>&1
  (( status == 1301 % 256 )) || fail "incomplete model time on $n processes: exit $status"
  expect_contains time$n.txt "one or more values of start and end time couldn't be read in section ["
  expect_contains time$n.txt "Program aborted with exit code 1301"
done
echo "global sections: all checks passed"
