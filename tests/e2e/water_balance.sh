#!/usr/bin/env bash
# The water balance of the example basin from its own outputs (water_balance.py forms it).
# "variant": the balance variant closes to round-off. Six days from 20 November 2013 write
# their state; the five days to the end of the month (a storm on the 26th and 27th)
# continue from it, with the groundwater solved to 1e-12 m, fixed fluxes out of the aquifer
# at the example's held heads and its river cells, river beds of at most 1 m (within the
# soil profile, so that the rivers give the columns water), channel tables of one
# discharge, 8-byte binary grids, the lake set to an observed level on the 28th, the
# statistics of the water the columns take from the rivers written; on two processes. The residual stays within the
# rounding of the values read (the text outputs: routed discharge, abstraction,
# statistics, the reservoir's rows) plus 1e-9 of the precipitation, and so do the
# routing's own balance and the rest apart; the balance is not an empty one: water fell,
# ran off, left at the outlet, through the fixed fluxes and the abstraction, the lake rule
# changed the lake, the columns took water from the rivers, and the stores changed.
# "main": the example's control file from a cold start over 27 to 31 October 2013 (the
# monthly sums end with the month; the example writes the ponding at the end and the
# statistics of the water the columns take from the rivers): every term and part and a
# finite residual are printed.
# "partial": a run that ends inside a month (31 October to 2 November 2013, soil heat
# transfer and layered snow off, one process), which writes October's sums but not
# November's: with the run's sums of precipitation, the baseflow and the groundwater
# balances (write code 13) and the evapotranspiration's monthly sums as in the example,
# every term is formed, from the run's sums and the evapotranspiration's zone statistics,
# and the residual stays below 0.5 % of the precipitation (October's sums alone would
# leave two of the three days out, about two thirds of it; the example's channel tables
# do not keep volume exactly, so the residual is no round-off here: it is about 0.1 %).
# Without the precipitation's run sum the precipitation is not formed, and the reason
# says that a month's sum is written only when the month ends inside the run.
# "groundwater_off": the balance variant over 30 and 31 October 2013 with "[groundwater_flow]"
# switched off (one process): the soil model says in a WARNING that the GWIN statistics the
# control file asks for are not written (the columns exchange no water with the rivers
# without the groundwater model), and the balance, which ended with a traceback on the
# missing file, closes to round-off with no water from the rivers.
# "winter <case>": the balance variant in January 2014 closes to round-off, cold or
# continued; each case a test of its own:
#   cold: a cold start (the soil from its table under the aquifer's heads) over 25 to 31
#     January, in which the soil gives the aquifer more than a hundred millimetres (one
#     process);
#   storm: 26 to 28 January write their state, 29 to 31 continue from it with ten times the
#     precipitation of the 29th (over a hundred millimetres on cold ground, with the snow
#     layers of the days before) and none after (two processes);
#   owed: the same storm on a cold start of the 29th, over 29 to 31 January, drains columns
#     below the water the groundwater model takes from them: they owe it, the storage
#     content file holds what they owe, and the first days of February continue from it
#     (with the run's sums) and close too (one process).
# Arguments: the hydmo executable, mpiexec, the example folder, variant, main, partial,
# groundwater_off, or winter and its case.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
example=$3
mode=$4
enter_workdir "$1" "$2"
balance=$here/water_balance.py

run_in() {  # folder processes
  mkdir -p "$1/output"
  cd "$1"
  OMP_NUM_THREADS=1 run "$mpiexec" -n "$2" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "$1 on $2 processes: exit $status ($1/console.txt)"
}
# The value of a term in the printed balance.
term() {  # name
  awk -v t="$1" 'index($0, t " ") == 1 { print $(NF - 3) }' result.txt
}
positive() {  # name
  local v
  v=$(term "$1")
  awk -v v="$v" 'BEGIN { exit !(v != "" && v > 0) }' || fail "$1: $v, not above 0"
}
# A part that closes by itself: within the rounding of its values plus 1e-9 of the
# precipitation.
closes() {  # name
  local line p
  line=$(awk -v t="$1" 'index($0, t " ") == 1' result.txt)
  p=$(term precipitation)
  echo "$line" | awk -v p="$p" '{ b = $NF; sub(/\)$/, "", b) } END {
    v = $(NF - 3); exit !(NF > 3 && (v < 0 ? -v : v) <= b + 1e-9 * p) }' ||
    fail "$1 does not close: $line"
}
nonzero() {  # name
  local v
  v=$(term "$1")
  awk -v v="$v" 'BEGIN { exit !(v != "" && v != 0) }' || fail "$1: $v, no change"
}

# The stage of the balance variant over the days given, in a copy of the example.
variant_stage() {  # folder first|second first-day last-day
  mkdir "$1"
  cp -R "$example"/. "$1"/
  python3 "$balance" variant "$example/jacksboro.ctl" "$2" "$3" "$4" "$1/jacksboro.ctl"
}
# The stations' precipitation of a day in January 2014 times a factor.
scale_precipitation() {  # folder day factor
  python3 - "$1/precipitation.txt" "$2" "$3" <<'PY'
import sys
path, day, factor = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
lines = []
for line in open(path):
    f = line.rstrip("\n").split("\t")
    if len(f) > 4 and f[0] == "2014" and f[1] == "01" and f[2].strip().isdigit() and int(f[2]) == day:
        f[4:] = ["%.1f" % (float(x) * factor) for x in f[4:]]
    lines.append("\t".join(f))
open(path, "w").write("\n".join(lines) + "\n")
PY
}
# The storm: ten times the 29th's precipitation, none on the 30th and 31st.
storm() {  # folder
  scale_precipitation "$1" 29 10
  scale_precipitation "$1" 30 0
  scale_precipitation "$1" 31 0
}
# The balance of the run in a folder closes to round-off (from the state of another run's
# output folder, when given).
balance_closes() {  # folder [start-output]
  set +e
  (cd "$1" && python3 "$balance" . jacksboro.ctl ${2:+--start "$2"} --closes) >result.txt 2>&1
  local closes=$?
  set -e
  cat result.txt
  [[ $closes -eq 0 ]] || fail "$1: the balance does not close to round-off"
  positive precipitation
}

if [[ $mode == winter ]]; then
  case=$5
  if [[ $case == cold ]]; then
    variant_stage cold first 2014-01-25 2014-01-31
    run_in cold 1
    balance_closes cold
    expect_contains result.txt "start: cold"
    # Most of what the soil loses goes to the aquifer.
    awk '$1 == "change" && $3 == "soil" { exit !($5 < -100) }' result.txt ||
      fail "the soil lost no hundred millimetres: $(grep 'change of soil water' result.txt)"
  elif [[ $case == storm ]]; then
    variant_stage first first 2014-01-26 2014-01-28
    variant_stage second second 2014-01-29 2014-01-31
    storm second
    run_in first 2
    python3 "$balance" continue first/output second
    run_in second 2
    balance_closes second ../first/output
    awk '$1 == "precipitation" { exit !($2 > 100) }' result.txt || fail "no storm"
    nonzero "change of snow layers"
  elif [[ $case == owed ]]; then
    variant_stage storm first 2014-01-29 2014-01-31
    storm storm
    variant_stage february second 2014-02-01 2014-02-03
    # February does not end in the run: the run's sums instead of the monthly ones.
    awk 'prev == "precipitation.asc" || prev == "gw_balance1.asc" || prev == "gw_balance2.asc" ||
      prev == "baseflow.asc" { $1 = 13 } { prev = $1; print }' february/jacksboro.ctl >sums.ctl
    mv sums.ctl february/jacksboro.ctl
    [[ $(grep -c '^13\b' february/jacksboro.ctl) -eq 4 ]] ||
      fail "the variant no longer has the lines this test changes"
    run_in storm 1
    balance_closes storm
    grep -q "(cells whose columns owe the groundwater model baseflow" storm/output/storage.ftz_0 ||
      fail "no column owes the groundwater model baseflow: the case tests nothing"
    python3 "$balance" continue storm/output february
    run_in february 1
    balance_closes february ../storm/output
  else
    fail "no winter case $case"
  fi
elif [[ $mode == variant ]]; then
  for d in first second; do
    mkdir $d
    cp -R "$example"/. $d/
  done
  python3 "$balance" variant "$example/jacksboro.ctl" first 2013-11-20 2013-11-25 first/jacksboro.ctl
  python3 "$balance" variant "$example/jacksboro.ctl" second 2013-11-26 2013-11-30 second/jacksboro.ctl
  grep -qx "1e-12  until no head changes by more than 1e-12 m" second/jacksboro.ctl ||
    fail "the variant does not solve the groundwater to 1e-12"
  [[ $(grep -c '^1 .*readgrid' second/jacksboro.ctl) -eq 5 ]] ||
    fail "the variant does not read the state grids in the five sub-models that have them"
  run_in first 2
  python3 "$balance" continue first/output second
  run_in second 2
  set +e
  python3 "$balance" second jacksboro.ctl --start first/output --closes >result.txt 2>&1
  closes=$?
  set -e
  cat result.txt
  [[ $closes -eq 0 ]] || fail "the balance variant does not close to round-off"
  for t in precipitation evapotranspiration "outlet discharge" "extern abstractions" \
    "groundwater boundary outflow" "part: runoff to the routing"; do
    positive "$t"
  done
  nonzero "assimilated lake water"
  positive "part: rivers into the soil"
  # The routing's own balance (with the lake water the rule set, what the soil model did to
  # the lake cells and what the columns took from the rivers) and the rest close apart.
  closes "part: residual of the routing"
  closes "part: residual above the routing"
  for t in "change of soil water" "change of surface water" "change of baseflow owed" \
    "change of groundwater" "change of flow-time zones" "change of channels" \
    "change of reservoirs"; do
    nonzero "$t"
  done
  # Both processes' storage content files hold runoff in transit.
  [[ -f second/output/storage.ftz_1 ]] || fail "the second process wrote no storage content file"
elif [[ $mode == groundwater_off ]]; then
  mkdir off
  cp -R "$example"/. off/
  python3 "$balance" variant "$example/jacksboro.ctl" first 2013-10-30 2013-10-31 off/variant.ctl
  awk '/^\[/ { section = $1 } section == "[groundwater_flow]" && $2 == "switch" { $1 = 0 }
    { print }' off/variant.ctl >off/jacksboro.ctl
  grep -qx "soil_gwin_zones.txt 2001 *GWIN statistics.*" off/jacksboro.ctl &&
    [[ $(awk '/^\[groundwater_flow\]/ { getline; print $1 }' off/jacksboro.ctl) == 0 ]] ||
    fail "the variant no longer has the lines this test changes"
  run_in off 1
  [[ ! -f off/output/soil_gwin_zones.txt ]] || fail "GWIN statistics written without groundwater"
  expect_contains off/diag_0.xml "unsatzon_model: the GWIN statistics soil_gwin_zones.txt (code 2001) are not written: the soil columns exchange water with the rivers only with the groundwater model"
  set +e
  python3 "$balance" off jacksboro.ctl --closes >result.txt 2>&1
  closes=$?
  set -e
  cat result.txt
  [[ $closes -eq 0 ]] || fail "the balance without groundwater does not close to round-off"
  [[ $(term "part: rivers into the soil") == 0.000000000 ]] || fail "water from the rivers without groundwater"
  positive precipitation
elif [[ $mode == partial ]]; then
  mkdir partial
  cp -R "$example"/. partial/
  with_period "$example/jacksboro.ctl" 2013 10 31 2013 11 2 | awk '
    /^\[/ { section = $1 }
    (section == "[heat_transfer]" || section == "[LayeredSnowModel]") && $2 == "switch" { $1 = 0 }
    prev == "precipitation.asc" || prev == "gw_balance1.asc" || prev == "gw_balance2.asc" ||
      prev == "baseflow.asc" { $1 = 13 }
    { prev = $1; print }' >partial/jacksboro.ctl
  [[ $(grep -c '^13\b' partial/jacksboro.ctl) -eq 4 && $(grep -c '^0 switch' partial/jacksboro.ctl) -eq 2 ]] ||
    fail "the example's control file no longer has the lines this test changes"
  run_in partial 1
  [[ -f partial/output/etr_201310.sum && ! -f partial/output/etr_201311.sum ]] ||
    fail "the run did not write October's sums alone"
  python3 "$balance" partial jacksboro.ctl >result.txt 2>&1 || fail "no balance: $(cat result.txt)"
  cat result.txt
  ! grep -q "not formed" result.txt || fail "a term was not formed"
  residual=$(awk '$1 == "residual" { print $2 }' result.txt)
  awk -v r="$residual" -v p="$(term precipitation)" 'BEGIN { exit !(r != "" && p > 0 &&
    (r < 0 ? -r : r) < 0.005 * p) }' || fail "residual $residual mm: not below 0.5 % of the precipitation"
  expect_contains result.txt "summed from: precipitation: the run's sum precipitation.sum"
  expect_contains result.txt "summed from: evapotranspiration: zone statistics etr_zones.txt"
  expect_contains result.txt "summed from: groundwater balance of layer 2: the run's sum gw_balance2.sum"
  positive precipitation
  positive evapotranspiration
  mv partial/output/precipitation.sum precipitation.sum.away
  set +e
  python3 "$balance" partial jacksboro.ctl >result.txt 2>&1
  plain=$?
  python3 "$balance" partial jacksboro.ctl --closes >/dev/null 2>&1
  closes=$?
  set -e
  cat result.txt
  [[ $plain -eq 0 && $closes -eq 1 ]] ||
    fail "without the precipitation's sums: exit $plain (0 expected), with --closes $closes (1 expected)"
  expect_contains result.txt "precipitation                    not formed"
  expect_contains result.txt "the residual holds the terms not formed: precipitation"
  expect_contains result.txt "not formed: precipitation.asc: a month's sum precipitation_YYYYMM.sum is written only when the month ends inside the run, and this run's last step (2013-11-02) does not end its month"
  expect_contains result.txt "precipitation_zones.txt does not serve: it holds the precipitation as interpolated"
else
  mkdir main
  cp -R "$example"/. main/
  sed -e 's/^startday = 1$/startday = 27/' -e 's/^endyear = 2014$/endyear = 2013/' \
    -e 's/^endmonth = 3$/endmonth = 10/' -e 's/^endday = 31$/endday = 31/' \
    "$example/jacksboro.ctl" >main/jacksboro.ctl
  grep -qx "startday = 27" main/jacksboro.ctl && grep -qx "endmonth = 10" main/jacksboro.ctl ||
    fail "the example's control file no longer has the lines this test changes ([model_time])"
  run_in main 2
  python3 "$balance" main jacksboro.ctl >result.txt 2>&1 || fail "no balance: $(cat result.txt)"
  cat result.txt
  positive precipitation
  positive "outlet discharge"
  residual=$(awk '$1 == "residual" { print $2 }' result.txt)
  python3 -c 'import math, sys; sys.exit(not math.isfinite(float(sys.argv[1])))' "$residual" ||
    fail "the residual is not a finite number: $residual"
fi
echo "water balance ($mode): passed"
