#!/usr/bin/env bash
# Routing-only mode ("-mode:routing") re-routes what an earlier run of the example basin
# routed, from its statistics of the total runoff per sub-basin: six days from 29 October
# 2013 without what exchanges water with the soil columns (the lake and the river
# re-infiltration). With the surface routing off (the channel routing then takes the soil
# model's total runoff), re-routed on one and on three processes, and with it on (a
# re-route in the earlier run's folder takes that model's runoff, not the soil model's,
# which counts water again each time it runs off a cell), the re-route gives the routed
# discharge of the earlier run on every day within its printed precision (the input
# carries six decimals). A re-route whose input ends two days early routes its last row
# once and ends there; one without the input ends with 1400 (Linux: 120). The example as
# it is, re-routed from its own outputs, stays within fifteen per cent of its routed
# discharge at the outlet (11.5 % more on the sixth day, whose channels pass the day's
# water within the day and no longer smooth it): what the lake and the river
# re-infiltration exchanged with the soil columns, which a re-route cannot repeat. A re-route writes its outputs under their
# own names into the folder "routing_only/" of the output directory: in the earlier run's
# folder it leaves every file of that run as it was (the routed discharge, the reservoir
# and abstraction tables among them), and the special output of the sub-models it does not
# run (the example's station series) is a WARNING at set-up, not a file of -9999. A file in
# the place of that folder ends the re-route at set-up with 26.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

control() {  # end-day [surface routing switch, 0 unless given]
  awk -v ed="$1" -v surface="${2:-0}" '
    /^\[/ { section = $1 }
    section == "[model_time]" && $1 == "startyear" { $0 = "startyear = 2013" }
    section == "[model_time]" && $1 == "startmonth" { $0 = "startmonth = 10" }
    section == "[model_time]" && $1 == "startday" { $0 = "startday = 29" }
    section == "[model_time]" && $1 == "endyear" { $0 = "endyear = 2013" }
    section == "[model_time]" && $1 == "endmonth" { $0 = "endmonth = 11" }
    section == "[model_time]" && $1 == "endday" { $0 = "endday = " ed }
    section == "[SurfaceRoutingModel]" && prev == section { sub(/^1/, surface) }
    # Routing-only mode has no soil columns to exchange with: the lake, its level and the
    # river re-infiltration are off.
    section == "[lake_model]" && prev == section { sub(/^1/, "0") }
    section == "[data_assimilation]" && /^2 +rules$/ { $0 = "1      rules" }
    section == "[unsatzon_model]" && /surface water interaction/ { sub(/^2/, "0") }
    # A cold start, which a re-route repeats: the example'"'"'s start from its spin-up holds
    # the channels'"'"' state of the lake'"'"'s routing, which a re-route does not read.
    / readgrid: / { sub(/^1/, "0") }
    $2 == "SurfStorSiltingUp" { $0 = "surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0" }
    { prev = $1; print }' "$example/jacksboro.ctl"
}
make_case() {  # folder [surface routing switch]
  mkdir "$1"
  cp -R "$example"/. "$1"/
  control 3 "${2:-0}" >"$1/jacksboro.ctl"
  awk '/^\[lake_model\]$/ { getline; lake = $1 } /^1      rules$/ { rules = 1 }
    /^0 +surface water interaction/ { river = 1 }
    END { exit !(lake == 0 && rules && river) }' "$1/jacksboro.ctl" ||
    fail "the example's lake, its level and the re-infiltration are no longer switched off by the lines this test changes"
  mkdir -p "$1/output"
}
run_in() {  # folder processes [arguments]
  local dir=$1 n=$2
  shift 2
  (
    cd "$dir"
    run "$mpiexec" -n "$n" "$hydmo" jacksboro.ctl "$@" >console.txt 2>&1
    exit $status
  ) && status=0 || status=$?
}
# The data rows of the routed discharge: date and the value of every sub-basin.
rows() { awk -F'\t' '$1 ~ /^[0-9]+$/ && NF > 4' "$1"; }
# Two routed discharges agree on every day within their printed precision.
same_discharge() {  # file file
  paste <(rows "$1") <(rows "$2") |
    awk -F'\t' '
      { half = NF / 2
        for (i = 1; i <= 4; i++) if ($i + 0 != $(i + half) + 0) { print "date differs in row " NR; bad = 1 }
        for (i = 5; i <= half; i++) {
          d = $i - $(i + half); if (d < 0) d = -d
          if (d > 1.0001e-5) { print "row " NR " column " i ": " $i " against " $(i + half); bad = 1 }
        }
        rows++ }
      END { if (rows != 6) { print "rows: " rows; bad = 1 }; exit bad }'
}

make_case earlier
run_in earlier 1
[[ $status -eq 0 ]] || fail "the earlier run: exit $status (earlier/console.txt)"
[[ $(rows earlier/output/routed_discharge.txt | wc -l) -eq 6 ]] ||
  fail "the earlier run routed not six days"

# Re-routed in a folder that holds only the earlier run's statistics, on one process and
# then on three (which finds the re-route's folder there).
make_case reroute
cp earlier/output/soil_qg_zones.txt reroute/output/
for n in 1 3; do
  run_in reroute $n -mode:routing
  [[ $status -eq 0 ]] || fail "re-route on $n processes: exit $status (reroute/console.txt)"
  expect_contains reroute/console.txt "routing only for day 2013-10-29"
  expect_contains reroute/console.txt "routing only for day 2013-11-03"
  # Nothing but the routing ran: no soil statistics of its own.
  [[ ! -f reroute/output/routing_only/soil_qd_zones.txt ]] ||
    fail "the re-route on $n processes ran the soil model"
  same_discharge earlier/output/routed_discharge.txt reroute/output/routing_only/routed_discharge.txt ||
    fail "the re-route on $n processes differs from the earlier run's routed discharge"
  echo "re-route on $n processes: the routed discharge of the earlier run"
done

# An input that ends on 1 November: three days routed, the last row once.
make_case short
head -n -2 earlier/output/soil_qg_zones.txt >short/output/soil_qg_zones.txt
run_in short 1 -mode:routing
[[ $status -eq 0 ]] || fail "short input: exit $status (short/console.txt)"
[[ $(rows short/output/routing_only/routed_discharge.txt | wc -l) -eq 4 ]] ||
  fail "short input: not the four days of the input routed"
expect_not_contains short/console.txt "routing only for day 2013-11-02"

# No input at all; first with a file where the re-route's folder would be.
make_case none
touch none/output/routing_only
run_in none 1 -mode:routing
[[ $status -eq 26 ]] || fail "a file in the place of the re-route's folder: exit $status instead of 26"
expect_contains none/console.txt "the outputs cannot be written into the folder output/routing_only/ (the folder routing_only/ of DefaultOutputDirectory = output/, where this run writes): Not a directory"
rm none/output/routing_only
run_in none 1 -mode:routing
[[ $status -eq $((1400 % 256)) ]] || fail "no input: exit $status instead of 1400"
expect_contains none/console.txt "separate routing with -mode:routing can only be done with valid input data"
# With the surface routing on, a re-route in the folder of the earlier run (every output
# there) routes that model's runoff, what the earlier run routed: the same discharge.
make_case surface 1
run_in surface 1
[[ $status -eq 0 ]] || fail "the run with the surface routing: exit $status (surface/console.txt)"
cp surface/output/routed_discharge.txt surface_run.txt
run_in surface 1 -mode:routing
[[ $status -eq 0 ]] || fail "its re-route: exit $status (surface/console.txt)"
same_discharge surface_run.txt surface/output/routing_only/routed_discharge.txt ||
  fail "the re-route of a run with the surface routing is not the discharge that run routed"

# The example as it is, re-routed from the outputs of its own run.
mkdir example
cp -R "$example"/. example/
# From a cold start, as a re-route starts its channels and reservoir.
with_period "$example/jacksboro.ctl" 2013 10 29 2013 11 3 | cold_start >example/jacksboro.ctl
mkdir example/output
run_in example 1
[[ $status -eq 0 ]] || fail "the example: exit $status (example/console.txt)"
# Every file of the earlier run, by its checksum.
(cd example/output && find . -type f -print0 | sort -z | xargs -0 md5sum) >earlier_files.md5
grep -q ' ./routed_discharge.txt$' earlier_files.md5 && grep -q ' ./reservoir_1.txt$' earlier_files.md5 &&
  grep -q ' ./abstraction_2.txt$' earlier_files.md5 && grep -q ' ./stations_series.txt$' earlier_files.md5 ||
  fail "the example's run wrote not its routed discharge, reservoir, abstraction and station series"
run_in example 1 -mode:routing
[[ $status -eq 0 ]] || fail "the example re-routed: exit $status (example/console.txt)"
expect_contains example/console.txt "routing only: the runoff routed is the total runoff of the surface routing (QGSR) of the earlier run, from output/surface_qg_zones.txt"
expect_contains example/console.txt "routing only: this run writes its outputs into output/routing_only/"
(cd example/output && md5sum --quiet -c ../../earlier_files.md5) ||
  fail "the re-route changed the earlier run's outputs"
# The station series samples grids that no sub-model of a re-route computes.
expect_contains example/console.txt "special output file output/routing_only/stations_series.txt is not written: none of its grids (snow_storage_total, temperature, Soil_Temperature_Stack) is computed in this run"
[[ ! -e example/output/routing_only/stations_series.txt ]] ||
  fail "the re-route wrote a station series of grids it does not compute"
# The outlet (the last column), day by day.
paste <(rows example/output/routed_discharge.txt) <(rows example/output/routing_only/routed_discharge.txt) |
  awk -F'\t' '{ half = NF / 2; r = $NF / $half; days++
      if (!(r > 0.97 && r < 1.15)) { print "day " days ": " $NF " against " $half; bad = 1 } }
    END { if (days != 6) { print "days: " days; bad = 1 }; exit bad }' ||
  fail "the example re-routed from its outputs is not the discharge its run routed"
echo "routing only: all checks passed"
