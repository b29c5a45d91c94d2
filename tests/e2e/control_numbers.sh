#!/usr/bin/env bash
# Numbers of the example's control file that are not finite, integers that do not fit
# their type, numbers that are not one as a whole, routing values under another key, and
# albedos or fractions beyond 1 end the run with the code of their reader, naming the
# section (or table entry), the key and the value, before any step.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

case=0
# Each case: the line of jacksboro.ctl as it stands, the line that replaces it, the exit
# code and a text of the message in the diagnostics file (a tab separates the fields).
while IFS=$'\t' read -r line replacement code message; do
  case=$((case + 1))
  dir=case$case
  mkdir "$dir"
  cp -R "$example"/. "$dir"/
  grep -qxF -- "$line" "$example/jacksboro.ctl" || fail "the example has no line \"$line\""
  awk -v line="$line" -v replacement="$replacement" '$0 == line && !done { print replacement; done = 1; next } { print }' \
    "$example/jacksboro.ctl" >"$dir/jacksboro.ctl"
  mkdir "$dir/output"
  cd "$dir"
  run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq $code ]] || fail "\"$replacement\": exit $status instead of $code ($dir)"
  expect_contains "$dir/diag_0.xml" "$message"
  expect_not_contains "$dir/console.txt" "reached end of simulation"
done <<'CASES'
36.59    latitude (degrees north)	nan	17	error in control file, geographic latitude in [coordinates]: &quot;nan&quot; is not a finite number
36.59    latitude (degrees north)	91	17	error in control file, geographic latitude in [coordinates]: 91 lies outside -90 to 90 degrees
0      min_to_int_end	inf	17	min_to_int_end (4th value of [output_interval]) in [output_interval]: &quot;inf&quot; is not a finite number
24     progress interval in hours	99999999999	17	output control in [output_interval]: &quot;99999999999&quot; does not fit an int
  LAI = 0.5, 0.5, 3.5, 4.0, 0.5, 0.5;	  LAI = 0.5, nan, 3.5, 4.0, 0.5, 0.5;	29	landuse table code 1: the value &quot;nan&quot; of LAI is not a finite number
  Albedo = 0.25, 0.25, 0.20, 0.20, 0.25, 0.25;	  Albedo = 0.25, 1.25, 0.20, 0.20, 0.25, 0.25;	29	landuse table code 1: value 2 of Albedo (1.25) lies outside 0 to 1
0.5    T0R, rain/snow threshold (°C)	-inf	17	error in control file, T0R for snow_model: &quot;-inf&quot; is not a finite number
1.5 1.5 2.0 2.5 3.0 3.0 3.0 3.0 2.5 2.0 1.5 1.5   MonthlyDDF, January to December	1.5 1.5 2.0 inf 3.0 3.0 3.0 3.0 2.5 2.0 1.5 1.5	17	error in control file, MonthlyDDF for snow_model: &quot;inf&quot; is not a finite number
0.85   ALBsnow_max	1.5	17	error in control file, ALBsnow_max for snow_model: 1.5 lies outside 0 to 1
1      readgrid: the snow where the spin-up left it	4294967296	17	error in control file, readgrid forr storage grids for snow_model: &quot;4294967296&quot; does not fit an int
0.2    maximum water layer thickness, mm per unit of leaf area index	1e999	17	error in control file, parameter interception storage maximum water layer thickness for interception_model: &quot;1e999&quot; is not a finite number
0.23 0.1 0.6 0.07          c0..c3: radiation ratio from sunshine duration	0.23 nan 0.6 0.07	17	error in control file, c0..c3 (radiation ratio from sunshine duration) for evapotranspiration: &quot;nan&quot; is not a finite number
100000	inf	17	error in control file, maximum distance in precipitation: &quot;inf&quot; is not a finite number
2 2    minimum rain pause in days	2 nan	17	error in control file, minimum rain pause for SiltingUpModel: &quot;nan&quot; is not a finite number
2000 2500 0 0 10	2000 nan 0 0 10	49	error in control file, method line (line 3) of temperature: &quot;2000 nan 0 0 10&quot; holds a value that is not a finite number
leakage kolmation fillcode=2 readcode=0 defaultValue=0.0001	leakage kolmation fillcode=2 readcode=0 defaultValue=1,5e-4	17	error in control file, defaultValue of standard grid 26 (kolmation) in [standard_grids]: &quot;1,5e-4&quot; is not a decimal number
OL 10 (kh = 0.029, kv = 0.177, Bh = 21.83, Bv = 218.30, Th = 1.50, Mh = 30, Mv = 15, I = 0.00204, L = 3821, AE = 211.803750)	OL 10 (kv = 0.029, kh = 0.177, Bh = 21.83, Bv = 218.30, Th = 1.50, Mh = 30, Mv = 15, I = 0.00204, L = 3821, AE = 211.803750)	17	routing description of subbasin 11: storage constant of the main channel of OL 10: the key before the next &quot;=&quot; is &quot;kv&quot;, not &quot;kh&quot;
CASES
echo "control numbers: all checks passed"
