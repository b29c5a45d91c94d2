#!/usr/bin/env bash
# The example basin of examples/jacksboro over five days around the end of a month, on
# one and on two processes: the run ends normally, writes its interpolated grids and zone
# statistics, the same files on both process counts, which gdalinfo opens (when it is
# installed). At the cell of a station the inverse-distance grid holds that station's
# value (its own weight is 1, every other station's below 1e-7), so the grids are checked
# against the station files themselves.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# 29 October to 2 November 2013.
period() {
  sed -e 's/^startday = 1$/startday = 29/' -e 's/^endyear = 2014$/endyear = 2013/' \
    -e 's/^endmonth = 3$/endmonth = 11/' -e 's/^endday = 31$/endday = 2/' "$1"
}

grids=(precipitation.asc precipitation_201310.sum temperature.asc temperature_201310.mit
  temperature.min temperature.max wind_speed.asc wind_speed.mit)
statistics=(precipitation_zones.txt temperature_zones.txt wind_speed_zones.txt)

for n in 1 2; do
  mkdir run$n
  cp -R "$example"/. run$n/
  period "$example/jacksboro.ctl" >run$n/jacksboro.ctl
  for line in "startday = 29" "endyear = 2013" "endmonth = 11" "endday = 2"; do
    grep -qx "$line" run$n/jacksboro.ctl || fail "the example's [model_time] no longer has the lines this test changes"
  done
  mkdir run$n/output
  cd run$n
  run "$mpiexec" -n $n "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "example basin on $n processes: exit $status instead of 0 (run$n/console.txt)"
  expect_contains run$n/console.txt "reached end of simulation sucessfully"
  expect_contains run$n/console.txt "exitcode 0"
  for f in "${grids[@]}" "${statistics[@]}"; do
    [[ -s run$n/output/$f ]] || fail "example basin on $n processes did not write output/$f"
  done
  for f in "${statistics[@]}"; do
    # Header, title and area lines, then one row per day.
    rows=$(($(wc -l <run$n/output/$f) - 3))
    [[ $rows -eq 5 ]] || fail "$f on $n processes has $rows rows instead of 5"
  done
done


for f in "${grids[@]}" "${statistics[@]}"; do
  cmp -s run1/output/$f run2/output/$f || fail "output/$f differs between one and two processes"
done

if command -v gdalinfo >/dev/null; then
  for f in "${grids[@]}"; do
    gdalinfo run2/output/$f >info.txt 2>&1 || fail "gdalinfo cannot open output/$f: $(cat info.txt)"
    expect_contains info.txt "Size is 224, 300"
  done
else
  echo "gdalinfo not installed: not checked"
fi

# Value of a grid file at the cell holding the point x y.
cell_value() {  # file x y
  awk -v x="$2" -v y="$3" '
    NR <= 6 { h[tolower($1)] = $2; next }
    NR == 7 { col = int((x - h["xllcorner"]) / h["cellsize"]) + 1
              row = h["nrows"] - int((y - h["yllcorner"]) / h["cellsize"]) }
    NR - 6 == row { print $col; exit }' "$1"
}
# Station k's values of the days from..to (yyyymmdd) of a station file.
station_values() {  # file k from to
  awk -v k="$2" -v from="$3" -v to="$4" \
    'NR > 5 { d = $1 * 10000 + $2 * 100 + $3; if (d >= from && d <= to) print $(4 + k) }' "$1"
}
station_xy() {  # name
  awk -F '\t' -v s="$1" '$1 == s { print $3, $4 }' run1/stations.txt
}
expect_near() {  # what actual expected
  awk -v a="$2" -v e="$3" 'BEGIN { exit !(a != "" && (a - e) ^ 2 < 1e-4) }' ||
    fail "$1: $2 instead of $3"
}
read -r sx sy <<<"$(station_xy seattle)"
read -r nx ny <<<"$(station_xy newyork)"
[[ -n $sx && -n $nx ]] || fail "stations seattle and newyork not in stations.txt"
# Station 1 is seattle, station 2 newyork (the order of stations.txt).
last_temp=$(station_values run1/temperature.txt 1 20131102 20131102)
expect_near "temperature of the last day at seattle" \
  "$(cell_value run1/output/temperature.asc $sx $sy)" "$last_temp"
october_rain=$(station_values run1/precipitation.txt 1 20131029 20131031 | awk '{ s += $1 } END { print s }')
expect_near "October precipitation at seattle" \
  "$(cell_value run1/output/precipitation_201310.sum $sx $sy)" "$october_rain"
coldest=$(station_values run1/temperature.txt 2 20131029 20131102 | sort -g | head -1)
expect_near "lowest temperature at newyork" \
  "$(cell_value run1/output/temperature.min $nx $ny)" "$coldest"
mean_wind=$(station_values run1/wind_speed.txt 2 20131029 20131102 | awk '{ s += $1 } END { print s / NR }')
expect_near "mean wind speed at newyork" \
  "$(cell_value run1/output/wind_speed.mit $nx $ny)" "$mean_wind"
