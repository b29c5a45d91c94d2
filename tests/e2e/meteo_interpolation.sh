#!/usr/bin/env bash
# Whole runs with interpolated inputs and every sub-model switched off: the model date
# follows the records of the first interpolator (a missing hour is skipped, not
# interpolated), the interpolated grids and zone statistics are written, and they are
# byte for byte the same on one and on three processes; a spin-up pass repeats them;
# monthly scenario grids reach every process and change with the month of the record.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_control.sh"
enter_workdir "$@"

# Three stations on the 12 x 6 cells of 100 m: top left, bottom right and in the middle.
# The rows skip 8:00; at 9:00 every station reports 4.5, at 10:00 station 3 is missing.
stations() {  # $1: values of the rows at 6, 7, 9 and 10 h, one quoted triple each
  printf 'stations of the test\nYY MM DD HH 500 700 600\n- - - - 50 1150 650\n'
  printf -- '- - - - 550 50 250\nnames a b c\n'
  local hour
  for hour in 6 7 9 10; do
    printf '2001 3 2 %s %s\n' "$hour" "$1"
    shift
  done
}
interpolator() {  # name, method, station file, third line, result grid, statistics file
  printf '[%s]\n%s   method\n%s\n%s\n%s\n2   write every step\n1.0\n%s 1001\n9998\n2\n0.5\n' \
    "$1" "$2" "$3" "$4" "$5" "$6"
  printf '30000\n0\n1\n-100\n-100\n1000\n1000\n0\n\n'
}
meteo_control() {  # the run of 2.3.2001 6:00 to 10:00 with two interpolated inputs
  control none | awk '
    /^\[meteo_data_count\]/ { print; getline; print "2"; next }
    /^\[meteo_names\]/ { print; print "temperature"; print "precipitation"; next }
    /^\[output_interval\]/ { print; getline; print "1"; next }
    /^endmonth/ { print "endmonth = 3"; next }
    /^endday/ { print "endday = 2"; next }
    /^endhour/ { print "endhour = 10"; next }
    { print }'
  interpolator temperature 1 temperature.txt none.reg temperature_grid temperature.stat
  interpolator precipitation 4 precipitation.txt none.reg precipitation_grid precipitation.stat
}

stations "1 2 3" "2 4 6" "4.5 4.5 4.5" "-1 8 -9999" >temperature.txt
stations "0 0 1" "0 2 0" "0 0 0" "5 5 5" >precipitation.txt
meteo_control >run.ctl
{ meteo_control; spin_up 1 0 2; } >spin.ctl

stamps="0600 0700 0900 1000"
for n in 1 3; do
  mkdir out$n
  cp run.ctl temperature.txt precipitation.txt out$n/
  (
    cd out$n
    write_domain
    run "$mpiexec" -n $n "$hydmo" run.ctl -diagfile:run.xml >run.txt 2>&1
    [[ $status -eq 0 ]] || fail "interpolators on $n processes: exit $status instead of 0"
    expect_contains run.txt "end of initialization reached..."
    expect_contains run.txt "exitcode 0"
    expect_not_contains run.txt "not available yet"
    # The date of each step is that of the record: 8:00 is never a step.
    expect_contains run.txt "         temperature 2.3.2001 9. h "
    expect_not_contains run.txt "temperature 2.3.2001 8. h"
    for grid in temperature_grid precipitation_grid; do
      for stamp in $stamps; do
        [[ -s ${grid}_20010302.$stamp ]] || fail "$n processes: ${grid}_20010302.$stamp missing"
      done
      [[ ! -e ${grid}_20010302.0800 ]] || fail "$n processes: a grid for 8:00 was written"
    done
    # Uniform records give their value in every cell, so the zone means are exact.
    expect_contains temperature.stat "2001	 3	 2	 9	4.500"
    expect_contains precipitation.stat "2001	 3	 2	10	5.000"
    [[ $(grep -c '^2001' temperature.stat) -eq 4 ]] || fail "$n processes: not four statistics rows"
  ) || exit 1
done

# One, three processes: the same bytes.
for f in out1/*_grid_* out1/*.stat; do
  cmp "$f" "out3/${f#out1/}" || fail "${f#out1/} differs between one and three processes"
done

# Spin-up: the period twice; the second pass starts again with the first record and
# repeats every row of the statistics.
for n in 1 3; do
  mkdir spin$n
  cp spin.ctl temperature.txt precipitation.txt spin$n/
  (
    cd spin$n
    write_domain
    run "$mpiexec" -n $n "$hydmo" spin.ctl -diagfile:spin.xml >spin.txt 2>&1
    [[ $status -eq 0 ]] || fail "spin-up with interpolators on $n processes: exit $status"
    [[ $(grep -c '^2001' temperature.stat) -eq 8 ]] || fail "$n processes: not eight rows"
    diff <(grep '^2001' temperature.stat | head -4) <(grep '^2001' temperature.stat | tail -4) ||
      fail "$n processes: the second spin-up pass differs from the first"
    cmp temperature.stat ../out1/temperature.stat >/dev/null &&
      fail "$n processes: the spin-up wrote a single pass"
    true
  ) || exit 1
done

# Monthly scenario grids (method 6 adds them): March holds the row number, April the
# column number, every other month 0. All stations report 5, so the zone means are
# 5 + 3.5 in March and 5 + 6.5 in April, on any number of processes.
scenario_grid() {  # month
  printf 'ncols 12\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n'
  local r c
  for r in 1 2 3 4 5 6; do
    for c in 1 2 3 4 5 6 7 8 9 10 11 12; do
      case $1 in 3) printf '%s ' $r ;; 4) printf '%s ' $c ;; *) printf '0 ' ;; esac
    done
    printf '\n'
  done
}
scenario_control() {
  control none | awk '
    /^\[meteo_data_count\]/ { print; getline; print "1"; next }
    /^\[meteo_names\]/ { print; print "temperature"; next }
    /^startday/ { print "startday = 31"; next }
    /^starthour/ { print "starthour = 22"; next }
    /^endmonth/ { print "endmonth = 4"; next }
    /^endday/ { print "endday = 1"; next }
    /^endhour/ { print "endhour = 0"; next }
    { print }'
  interpolator temperature 1 stations.txt none.reg temperature_grid temperature.stat |
    sed '$d' | sed '$d'
  printf '1   SzenUse\n6   SzenMeth\n'
  local m
  for m in 1 2 3 4 5 6 7 8 9 10 11 12; do printf 'scenario%s.asc\n' $m; done
}
for n in 1 3; do
  mkdir scenario$n
  (
    cd scenario$n
    write_domain
    for m in 1 2 3 4 5 6 7 8 9 10 11 12; do scenario_grid $m >scenario$m.asc; done
    printf 'stations\nYY MM DD HH 500 700 600\n- - - - 50 1150 650\n- - - - 550 50 250\n' >stations.txt
    printf 'names a b c\n2001 3 31 22 5 5 5\n2001 3 31 23 5 5 5\n2001 4 1 0 5 5 5\n' >>stations.txt
    scenario_control >scenario.ctl
    run "$mpiexec" -n $n "$hydmo" scenario.ctl -diagfile:scenario.xml >scenario.txt 2>&1
    [[ $status -eq 0 ]] || fail "monthly scenario grids on $n processes: exit $status"
    expect_contains scenario.txt "temperature 31.3.2001 23. h using scenarios!"
    expect_contains temperature.stat "2001	 3	31	22	8.500"
    expect_contains temperature.stat "2001	 3	31	23	8.500"
    expect_contains temperature.stat "2001	 4	 1	 0	11.500"
  ) || exit 1
done
for f in scenario1/temperature_grid_*; do
  cmp "$f" "scenario3/${f#scenario1/}" || fail "${f#scenario1/} differs between one and three processes"
done
