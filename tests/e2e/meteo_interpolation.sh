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

# A grid of the test's 12 x 6 cells of 100 m: the awk expression gives the value of the cell
# in row r (from the north) and column c.
small_grid() {  # expression
  printf 'ncols 12\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n'
  awk "BEGIN { for (r = 1; r <= 6; r++) { for (c = 1; c <= 12; c++) printf \"%s \", ($1)
    printf \"\\n\" } }"
}

# Monthly scenario grids (method 6 adds them): March holds the row number, April the
# column number, every other month 0. All stations report 5, so the zone means are
# 5 + 3.5 in March and 5 + 6.5 in April, on any number of processes.
scenario_grid() {  # month
  small_grid "$1 == 3 ? r : $1 == 4 ? c : 0"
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

# Regressions and the precipitation correction at the stations: temperature fitted to its
# stations and blended with the inverse distance (method 11) with monthly scenario grids,
# precipitation the same with stations in every band of three processes, wind speed from
# the nearest station, humidity from a prepared regression file (method 2), sunshine
# from a grid list (method 9). The corrected and refitted precipitation and every other
# grid are the same bytes on one and on three processes, and differ from a run without
# the correction.
regression_dem() {  # 100 m per row from the south, 10 m per column
  small_grid "700 - 100 * r + 10 * c"
}
band_stations() {  # title, then the values of the rows at 31.3. 22 h, 23 h and 1.4. 0 h
  printf '%s\nYY MM DD HH 150 420 260 510 330 640\n' "$1"
  printf -- '- - - - 150 950 350 1050 550 750\n- - - - 550 450 350 250 150 50\nnames\n'
  printf '2001 3 31 22 %s\n2001 3 31 23 %s\n2001 4 1 0 %s\n' "$2" "$3" "$4"
}
regression_control() {  # precipitation correction switch
  control none | awk -v correct="$1" '
    /^\[meteo_data_count\]/ { print; getline; print "5"; next }
    /^\[meteo_names\]/ { print; print "temperature"; print "precipitation"; print "wind_speed";
                         print "humidity"; print "sunshine"; next }
    /^\[precipitation_correction\]/ { print; getline; getline
                                      print correct "\n0.0\n1.05\n0.01\n1.3\n0.05"; next }
    /^startday/ { print "startday = 31"; next }
    /^starthour/ { print "starthour = 22"; next }
    /^endmonth/ { print "endmonth = 4"; next }
    /^endday/ { print "endday = 1"; next }
    /^endhour/ { print "endhour = 0"; next }
    { print }'
  interpolator temperature 11 temperature.txt "300 600 50 0 20" temperature_grid temperature.stat |
    sed '$d' | sed '$d'
  printf '1   SzenUse\n6   SzenMeth\n'
  local m
  for m in 1 2 3 4 5 6 7 8 9 10 11 12; do printf 'scenario%s.asc\n' $m; done
  printf '\n'
  interpolator precipitation 11 precipitation.txt "400 700 0 1 10" precipitation_grid \
    precipitation.stat
  interpolator wind_speed 4 wind.txt none.reg wind_grid wind.stat
  interpolator humidity 2 none.txt humidity.reg humidity_grid humidity.stat
  interpolator sunshine 9 sunshine.lst "8.9e-5 0.0767 127 6e-6 0.098" sunshine_grid sunshine.stat
}
# The basin leaves out the northern row and the two western columns: outside it every grid
# is written as nodata, also a listed grid that holds values there.
basin_zones() {
  small_grid "r == 1 || c <= 2 ? -9999 : 5"
}
regression_inputs() {
  write_domain
  basin_zones >zones.asc
  regression_dem >dem.asc
  local m
  for m in 1 2 3 4 5 6 7 8 9 10 11 12; do scenario_grid $m >scenario$m.asc; done
  band_stations temperature "3.0 -1.0 1.5 -2.5 0.5 -4.0" "2.5 -1.5 1.0 -3.0 0.0 -4.5" \
    "0.5 0.2 -0.4 -0.1 0.3 -0.6" >temperature.txt
  band_stations precipitation "2 4 1 5 3 6" "1.5 -9999 2.5 3 0 4" "0 0 0 0 0 0" >precipitation.txt
  band_stations wind "1 2 3 4 5 6" "6 5 4 3 2 1" "2 2 2 2 2 2" >wind.txt
  {
    printf 'jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n'
    printf '2001 3 31 22 80 -0.02 0 80 -0.02 400 76 -0.01 -9999 0 0\n'
    printf '2001 3 31 23 81 -0.02 100 79 -0.01 400 75 0.0 5 0.01 -0.002\n'
    printf '2001 4 1 0 70 -0.01 0 70 -0.01 500 70 -0.01 -9999 0 0\n'
  } >humidity.reg
  # A grid for each step; 1.4. 0 h repeats the last one.
  grid 7 >sun1.asc
  grid 9 >sun2.asc
  printf 'grids\nYY MM DD HH 100\n- - - - 0\n- - - - 0\nnames\n' >sunshine.lst
  printf '2001 3 31 22 sun1.asc\n2001 3 31 23 sun2.asc\n2001 4 1 0 -9999\n' >>sunshine.lst
}
for run in 1:1 3:1 1:0; do
  n=${run%:*}
  correct=${run#*:}
  mkdir regression$n$correct
  (
    cd regression$n$correct
    regression_inputs
    regression_control "$correct" >regression.ctl
    run "$mpiexec" -n $n "$hydmo" regression.ctl -diagfile:regression.xml >regression.txt 2>&1
    [[ $status -eq 0 ]] || fail "regressions on $n processes: exit $status instead of 0"
    expect_not_contains regression.txt "not available yet"
    expect_contains regression.txt "exitcode 0"
    for stamp in 20010331.2200 20010331.2300 20010401.0000; do
      for grid in temperature precipitation wind humidity sunshine; do
        [[ -s ${grid}_grid_$stamp ]] || fail "$n processes: ${grid}_grid_$stamp missing"
      done
    done
    # The listed grids as they are, the last one again for -9999; nodata outside the basin.
    expect_contains sunshine.stat "2001	 3	31	22	7.000"
    expect_contains sunshine.stat "2001	 4	 1	 0	9.000"
    # (4-byte binary: twelve header values, then the rows from the north)
    read -r kept outside <<<"$(od -An -v -f -w4 sunshine_grid_20010331.2200 | awk '
      NR > 12 { i = NR - 13; r = int(i / 12) + 1; c = i % 12 + 1
                if (r == 1 || c <= 2) { if ($1 != -9999) o++ } else if ($1 == 7) k++ }
      END { print k + 0, o + 0 }')"
    [[ $kept -eq 50 && $outside -eq 0 ]] ||
      fail "$n processes: the listed grid holds 7 in $kept of the basin's 50 cells and a value in $outside of the 22 cells outside it"
  ) || exit 1
done
for f in regression11/*_grid_* regression11/*.stat; do
  cmp "$f" "regression31/${f#regression11/}" ||
    fail "${f#regression11/} differs between one and three processes"
done
cmp -s regression11/precipitation_grid_20010331.2200 regression10/precipitation_grid_20010331.2200 &&
  fail "the precipitation correction changed nothing"
cmp regression11/temperature_grid_20010331.2200 regression10/temperature_grid_20010331.2200 ||
  fail "the precipitation correction changed the temperature"
