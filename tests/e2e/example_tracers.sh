#!/usr/bin/env bash
# The tracer variant of the example basin (examples/jacksboro/jacksboro_tracers.ctl: a
# conservative tracer and one with a half-life of 8 days fall with the precipitation) over
# its first two weeks, on one process with two threads and on three with one each, grids
# and stacks as 8-byte binary, the tracers' stored concentrations written at every step.
# Both runs end with 0 and the tracers reach the outlet, the decaying one thinner; every
# per-cell file is identical byte for byte, the files of sums over the processes (zone and
# tracer statistics, sub-basin runoff, routed discharge, reservoir and abstraction rows)
# agree within one unit of the last written digit.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# 1 to 14 October 2013.
sed -e 's/^endyear = 2014$/endyear = 2013/' -e 's/^endmonth = 3$/endmonth = 10/' \
  -e 's/^endday = 31$/endday = 14/' -e 's/^WriteAsciiGrids = 1$/WriteDoubleGrids = 1/' \
  -e 's/ gridcode = 3 / gridcode = 2 /' "$example/jacksboro_tracers.ctl" >control.txt
for line in "endyear = 2013" "endmonth = 10" "endday = 14" "WriteDoubleGrids = 1"; do
  grep -qxF "$line" control.txt || fail "the tracer variant no longer has the line this test changes: $line"
done
[[ $(grep -c ' gridcode = 2 ' control.txt) -eq 2 ]] ||
  fail "the tracer variant no longer has two tracers written at the end of the run"

for entry in "1 2" "3 1"; do
  read -r n threads <<<"$entry"
  run_in_copy "$example" control.txt "$n" "$threads"
  [[ $status -eq 0 ]] || fail "the tracer variant on $n processes: exit $status instead of 0 (run$n/console.txt)"
done

# The last day's concentrations in the routed outflow of sub-basin 11, the outlet (after
# YY MM DD HH the sub-basins 1..11): the rain's 2 and 1 mg/l, mixed with the soil's 5 and
# 0 and the tracer-free groundwater; the decaying tracer less than half the other's.
outlet() { awk -F '\t' 'END { print $15 }' "run1/output/$1routi.sta"; }
cl=$(outlet cl_)
i13=$(outlet i13)
awk -v cl="$cl" -v i13="$i13" 'BEGIN { exit !(cl > 0 && i13 > 0 && i13 < cl / 2) }' ||
  fail "at the outlet on the last day: $cl mg/l of the conservative tracer, $i13 of the decaying one"
[[ $(awk -F '\t' '$1 == 2013' run1/output/cl_unsat.sta | wc -l) -eq 14 ]] ||
  fail "the soil's tracer statistic has not a row for every day"
[[ -f run1/output/cl_u_20131014.024 ]] || fail "no tracer stack of the soil written on the last day"

rounded=0
same_outputs run1 run3 "one process" "three processes"
echo "the tracer variant's $(wc -l <run1.files) output files agree on 1 and 3 processes" \
  "($rounded comparisons within the last digit, the others byte for byte)"
