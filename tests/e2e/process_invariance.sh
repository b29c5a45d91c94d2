#!/usr/bin/env bash
# The example's own control file gives the same results on 1, 2, 3 and 8 processes (two
# threads on one process, one thread each otherwise): six days from 29 January to 3
# February 2014, with snow melting, two storms, the groundwater and the end of January,
# every grid and stack written at every step as 8-byte binary. Every output file is
# identical byte for byte: grids and stacks, zone statistics, routed discharge, reservoir,
# abstraction and special output. (Sums over cells that are read back, such as the
# sub-basins' runoff, which decides how much river water a river-link cell can
# re-infiltrate, are added in an order-free way.) The process regions, the lower-boundary
# temperatures of the soil and the storage content files (one per process) are not
# compared. No grid is written twice in a step.
# With "line" the groundwater is solved by line relaxation (method 2), whose rows the
# processes share: the same bytes on 1 and 3 processes.
# Arguments: the hydmo executable, mpiexec, the example folder, optionally "line".
source "$(dirname "$0")/lib.sh"
example=$3
solver=${4:-}
enter_workdir "$1" "$2"

# The example's control file over the period, with 8-byte binary grids, every grid and stack
# that is written at all written at every step (last digit of its write code 2).
control() {
  with_period "$example/jacksboro.ctl" 2014 1 29 2014 2 3 | awk '
    /^WriteAsciiGrids = 1$/ { print "WriteAsciiGrids = 0"; $0 = "WriteDoubleGrids = 1" }
    prev ~ /\.(asc|stk)$/ && $1 ~ /^[0-9]*[1-9][0-9]*$/ { $1 = substr($1, 1, length($1) - 1) "2" }
    { prev = $1; print }'
}
control >control.txt
if [[ $solver == line ]]; then
  grep -qx "1      method: point successive over-relaxation" control.txt ||
    fail "the example's control file no longer has the groundwater method line this test changes"
  sed -i 's/^1      method: point successive over-relaxation$/2      method: line relaxation/' control.txt
fi
for line in "startyear = 2014" "startmonth = 1" "startday = 29" "endmonth = 2" "endday = 3" \
  "WriteDoubleGrids = 1"; do
  grep -qx "$line" control.txt || fail "the example's control file no longer has the line this test changes for: $line"
done
grep -qE '^[0-9]*2 +its write code' control.txt || fail "no grid of the example is written at every step"

# Processes and threads of each run; the runs on more than one process are compared with
# the first as they end, then removed (each holds about half a gigabyte of grids).
runs=("1 2" "2 1" "3 1" "8 1")
[[ $solver == line ]] && runs=("1 2" "3 1")
# A grid written twice in a step gets a second file with a counter ("_001"): each grid is
# written once per step (stacks of the same first four letters are counted alike, by design).
once_per_step() {  # processes
  local twice
  twice=$(cd run$1/output && ls | { grep -E '_[0-9]{8}\.[0-9]{4}_[0-9]{3}$' || true; } | head -3 | tr '\n' ' ')
  [[ -z $twice ]] || fail "grids written twice in a step on $1 processes: $twice"
}
for entry in "${runs[@]}"; do
  read -r n threads <<<"$entry"
  run_in_copy "$example" control.txt "$n" "$threads"
  [[ $status -eq 0 ]] || fail "the example on $n processes: exit $status instead of 0 (run$n/console.txt)"
  expect_contains run$n/console.txt "exitcode 0"
  once_per_step "$n"
  if [[ $n -eq 1 ]]; then
    # The period holds what it is chosen for (basin means of the zone statistics on one
    # process): snow melting, a day of more than 10 mm of rain, and a month's sum grid.
    read -r melt storm <<<"$(paste run1/output/snow_melt_zones.txt run1/output/precipitation_zones.txt |
      awk -F '\t' 'NR > 3 { m += $16; if ($NF > p) p = $NF } END { print m, p }')"
    awk -v m="$melt" -v p="$storm" 'BEGIN { exit !(m > 1 && p > 10) }' ||
      fail "the period no longer has snowmelt and a storm: $melt mm melted, $storm mm on the wettest day"
    [[ -s run1/output/precipitation_201401.sum ]] || fail "no monthly sum at the end of January"
    compared_outputs run1 >files1.txt
    [[ $(wc -l <files1.txt) -gt 100 ]] || fail "the run on one process wrote only $(wc -l <files1.txt) files"
  else
    same_outputs run1 run$n "one process" "$n processes" exact
    rm -rf run$n
  fi
done
echo "the example's $(wc -l <files1.txt) output files agree byte for byte on" \
  "$(printf '%s\n' "${runs[@]}" | cut -d' ' -f1 | paste -sd, -) processes"
