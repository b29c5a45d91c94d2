#!/usr/bin/env bash
# A run of the example basin continued by a second one equals one continuous run, bit for
# bit, on one and on three processes: four days from 31 October 2013 against one day
# followed by three more that start from the first run's state grids and stacks (8-byte
# binary) and storage content files, with readgrid 1 in every sub-model that reads state
# grids. Every grid and stack is written at every step and under its own name at the end;
# every file the second run writes equals the continuous run's file of the same name, its
# statistics rows equal the continuous run's rows of the same days (the total runoff per
# sub-basin and the routed discharge, reservoir and abstraction rows among them), and the
# storage content files at the end are identical; the water left on the surface
# ("SurfStorSiltingUp", a standard grid) goes on through its file. The channel routing and
# the surface routing are on: process 0's storage content file holds "[routing_model]", the soil
# model's block and "[SurfaceRoutingModel]" in this order, the other processes' files
# start with the soil model's block. The same holds with soil heat transfer (methods 1
# and 11) for the soil temperatures. The groundwater model is on: its heads and those of
# the step before ("gw_head1_old.asc") carry over with its grid read flag 1, as
# docs/running.md ("Continuing a run") says; the first runs start from the example's heads.
# With tracers the groundwater model is off (the concentrations of its layers do not
# continue bit for bit yet). The land-use parameters follow the example's own curves, refreshed at every daily
# step.
# The files of three processes read by one or by two continue from process 0's file to the
# same bytes. Then what cannot continue: a lake volume far above its table (71), no storage content file (64), and a run whose storage content file of process 1 cannot be written,
# which still writes every other output and then ends with 64 on every process.
# The irrigation variant continues as well (on one process): its first step irrigates from
# the rivers and the reservoir as the run without a break does.
# With a fourth argument "tracers" two tracers travel with the water (one non-evaporating,
# one evaporating; without river re-infiltration, with which tracers end with 1150) through
# the snow cover, the interception storage, the silting-up storage and the soil: their
# stored concentrations and stacks, statistics, total runoff rows and the tracers at the
# surface of the soil columns continue as well.
# Arguments: the hydmo executable, mpiexec, the example folder[, tracers].
source "$(dirname "$0")/lib.sh"
example=$3
tracers=${4:-}
snow=
if [[ $tracers == snow ]]; then
  snow=1
  tracers=
fi
enter_workdir "$1" "$2"

# The control file of a run from the first to the last day (year month day each) with the
# given readgrid in every section that reads state grids, and with soil heat transfer of
# the given method (0: none; the lower boundary at 8 degrees, the temperature stack
# "temper.stk"). The layered snow, which needs heat transfer, is off: its stacks are not
# among the state this test carries over.
control() {  # start-y start-m start-d end-y end-m end-d readgrid [heat-method]
  with_period "$example/${variant:-jacksboro.ctl}" "$1" "$2" "$3" "$4" "$5" "$6" |
    awk -v rg="$7" -v heat="${8:-0}" -v tracers="$tracers" '
    /^\[/ { section = $1; line = 0 }
    section == "[heat_transfer]" { line++ }
    section == "[heat_transfer]" && line == 2 && heat == 0 { sub(/^1/, "0") }
    section == "[heat_transfer]" && line == 3 && heat > 0 { sub(/^[0-9]+/, heat) }
    section == "[heat_transfer]" && line == 27 { $1 = "temper.stk" }
    section == "[LayeredSnowModel]" && prev == section { sub(/^1/, "0") }
    /^WriteAsciiGrids = 1$/ { print "WriteAsciiGrids = 0"; $0 = "WriteDoubleGrids = 1" }
    # With tracers the groundwater model is off: its tracer concentrations do not continue
    # bit for bit yet.
    section == "[groundwater_flow]" && prev == "[groundwater_flow]" && tracers != "" { sub(/^1/, "0") }
    # The first runs start cold (the example itself starts from its spin-up'"'"'s state, of a
    # run without tracers).
    / readgrid/ { sub(/^[01]/, rg) }
    # The water the surface routing left on the cells (the silting-up model adds it to the
    # input of the next step) is a standard grid: written under its own name at the end of
    # every run, read back by a continued one.
    $2 == "SurfStorSiltingUp" {
      if (rg == 1) $0 = "surfstor.asc SurfStorSiltingUp fillcode=0 writecode=3"
      else $0 = "surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0 writecode=3 outname=surfstor.asc"
    }
    heat > 0 && section == "[standard_grids]" && prev == "[standard_grids]" {
      print $1 + 1; $0 = "lowerT T_Lower_Boundary_Condition fillcode=2 readcode=0 defaultValue=8"
    }
    # Every grid and stack at every step, and under its own name at the end.
    prev ~ /\.(asc|stk)$/ && $1 ~ /^[0-9]+$/ { sub(/^[0-9]+/, "2") }
    { prev = $1; print }'
}
# Two tracers, one non-evaporating and one evaporating, arrive with the precipitation
# (constant input concentrations) and are written at the end of the run.
with_tracers() {
  if [[ -z $tracers ]]; then
    cat
    return
  fi
  awk '
    /^\[/ { section = $1 }
    section == "[standard_grids]" && prev == "[standard_grids]" {
      print $1 + 2
      print "cin1 concflux_tracer_1_input fillcode=2 readcode=0 defaultValue=2"
      print "cin2 concflux_tracer_2_input fillcode=2 readcode=0 defaultValue=0.5"
      prev = ""
      next
    }
    section == "[substance_transport]" && prev == "[substance_transport]" {
      print "2      number of tracers"
      tail = "statcode = 1001 gridcode = 3 path = ./ statext = stat gridext = stk"
      print "cl_ non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1.5 gwini = 2.5 " tail
      print "o18 non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 1 gwini = 1 " tail
      skip = 1
      prev = ""
      next
    }
    skip > 0 { skip--; next }
    # Tracers do not travel with river cells to the owners of their links (exit 1150).
    section == "[unsatzon_model]" && /surface water interaction/ { sub(/^2/, "0") }
    { prev = $1; print }'
}
# The state the second run reads.
state_files=(theta.stk hgeo.stk hh.stk gw_distance.asc gw_level.asc gw_theta.asc baseflow.asc
  pond.asc surface_velocity.stk surfstor.asc)
# The groundwater heads, where the groundwater model runs (not with tracers).
[[ -n $tracers ]] || state_files+=(gw_head1.asc gw_head1_old.asc gw_head2.asc gw_head2_old.asc)
state_files+=(snowstorage_solid.asc snowstorage_liquid.asc snow_storage_total.asc days_snow.asc
  snow_age.asc interception_storage.asc interception_storage_Layer_1.asc sdisp.asc
  rainpause.asc ekin.asc tsbb.asc)
# Per tracer the soil's stack and the stored concentrations of snow, interception and
# silting-up.
[[ -z $tracers ]] || for t in cl_ o18; do
  state_files+=("${t}unsat.stk" "${t}snow_.stk" "${t}inter.stk" "${t}Silti.stk")
done

# A copy of the example with the given control file; runs it on n processes in $1.
run_in() {  # folder processes
  (
    cd "$1"
    mkdir -p output
    run "$mpiexec" -n "$2" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
    exit $status
  ) && status=0 || status=$?
}
make_case() {  # folder control-arguments...
  local dir=$1
  shift
  mkdir "$dir"
  cp -R "$example"/. "$dir"/
  control "$@" | with_tracers >"$dir/jacksboro.ctl"
}
continue_from() {  # folder-of-first-run folder
  for f in "${state_files[@]}"; do cp "$1/output/$f" "$2/"; done
  if [[ -f $1/output/temper.stk ]]; then cp "$1/output/temper.stk" "$2/"; fi
  cp "$1"/output/storage.ftz_* "$2/"
}
# Every file the second run wrote equals the continuous run's; rows of statistics, of the
# special output and of the routing outputs those of the same days (the comparison with the observed discharge at
# the end of the routed discharge covers each run's own days).
compare_runs() {  # continuous-folder second-folder label
  files=0
  for path in "$2"/output/*; do
    f=${path##*/}
    [[ -f $1/output/$f ]] || fail "$f of the second run ($3) is not in the continuous run"
    if [[ $f == *zones*.txt || $f == *.sta || $f == stations_series.txt ]]; then
      # The header and the rows of the second run's days.
      awk -F'\t' 'NR <= 3 || ($1 == 2013 && $2 == 11)' "$1/output/$f" | cmp -s - "$path" ||
        fail "statistics $f ($3): the rows of the continued run differ"
    elif [[ $f == gw_point.txt ]]; then
      # The groundwater's control point: one header line.
      awk -F'\t' 'NR == 1 || ($1 == 2013 && $2 == 11)' "$1/output/$f" | cmp -s - "$path" ||
        fail "$f ($3): the rows of the continued run differ"
    elif [[ $f == routed_discharge.txt || $f == reservoir_*.txt || $f == abstraction_*.txt ]]; then
      rows() { awk -F'\t' '$1 == 2013 && $2 == 11' "$1"; }
      [[ $(rows "$path" | wc -l) -eq 3 ]] || fail "$f ($3): not the three rows of the second run"
      [[ "$(rows "$1/output/$f")" == "$(rows "$path")" ]] ||
        fail "$f ($3): the rows of the continued run differ"
    else
      cmp -s "$1/output/$f" "$path" || fail "$f ($3) differs from the continuous run"
    fi
    files=$((files + 1))
  done
}

# With a fourth argument "snow": soil heat transfer (method 1) with layered snow on the
# columns, the snow model on, 16 degrees colder than the example's stations, so that the
# rain of 30 October to 3 November falls as snow and part of it melts (the snow survey of
# the data assimilation off). A run continued from the first run's state (snow-layer
# stacks, "upperIndexSnow", soil temperatures and the surface water among it) equals the
# continuous run bit for bit on three processes of one thread; the first run's grids and
# stacks are the same on one process of four threads.
if [[ -n $snow ]]; then
  state_files+=(swes.stk swel.stk tsnow.stk thetasnow.stk hhsnow.stk hgeosnow.stk thicksnow.stk
    denssnow.stk upper_snow.asc)
  snow_case() {  # folder control-arguments...
    make_case "$@"
    awk 'NR <= 5 { print; next }
      { OFS = "\t"; for (i = 5; i <= NF; i++) $i = sprintf("%.2f", $i - 16); print }' \
      "$example/temperature.txt" >"$1/temperature.txt"
    # The example's own layered-snow sections give way to this test's.
    awk '/^\[/ { section = $1; own = section == "[LayeredSnowModel]" || section == "[LayeredSnowProperties]" }
      own { next }
      section == "[data_assimilation]" && prev == section { sub(/^1/, "0") }
      { prev = $1; print }' "$1/jacksboro.ctl" >"$1/snow.ctl"
    {
      cat "$1/snow.ctl"
      printf '\n[LayeredSnowProperties]\n1\n1 snow {\n  method = MultipleHorizons;\n'
      printf '  layers = 3;\n  ksat = 1e-4;\n  theta_sat = 0.9;\n  theta_res = 0.02;\n'
      printf '  alpha = 10;\n  Par_n = 2;\n  thickness = 0.05;\n}\n\n[LayeredSnowModel]\n'
      printf '%s\n' "1  switch" "2  method" "400  first density" "550  second density" \
        "-1.5  fresh snow offset" "0.3  drainage density" "0.05  holding capacity" \
        "0.5  SE snow" "0.9  SE soil"
      for f in swes.stk swel.stk tsnow.stk thetasnow.stk hhsnow.stk hgeosnow.stk qsnow.stk \
        thicksnow.stk denssnow.stk upper_snow.asc; do
        printf '%s\n2\n' "$f"
      done
    } >"$1/jacksboro.ctl"
  }
  snow_case snow_whole 2013 10 29 2013 11 3 0 1
  snow_case snow_first 2013 10 29 2013 10 31 0 1
  snow_case snow_second 2013 11 1 2013 11 3 1 1
  snow_case snow_serial 2013 10 29 2013 10 31 0 1
  for d in snow_whole snow_first; do
    OMP_NUM_THREADS=1 run_in $d 3
    [[ $status -eq 0 ]] || fail "$d: exit $status ($d/console.txt)"
  done
  continue_from snow_first snow_second
  OMP_NUM_THREADS=1 run_in snow_second 3
  [[ $status -eq 0 ]] || fail "snow_second: exit $status (snow_second/console.txt)"
  # The period holds snow in layers across the restart (an upper snow index of 3, the
  # lowest of the three layers, in many cells), and melt.
  for f in swes.stk upper_snow.asc tsnow.stk; do
    [[ -f snow_first/output/$f ]] || fail "the first run wrote no $f"
  done
  covered=$(od -A n -t f8 -v snow_first/output/upper_snow.asc | tr -s ' ' '\n' | grep -c '^3$')
  [[ $covered -gt 100 ]] || fail "only $covered cells have snow at the restart"
  awk -F '\t' 'NR > 3 { m += $NF } END { exit !(m > 0) }' snow_whole/output/snow_melt_zones.txt ||
    fail "no snow melted in the period"
  # Melt water stands on the surface at the restart: the continued run needs it.
  wet=$(od -A n -t f8 -v snow_first/output/surfstor.asc | tr -s ' ' '\n' |
    awk 'NF && ++n > 12 && $1 > 0' | wc -l)
  [[ $wet -gt 100 ]] || fail "only $wet cells hold surface water at the restart"
  compare_runs snow_whole snow_second "layered snow"
  echo "restart with layered snow: $files files identical"
  rm -rf snow_whole snow_second
  OMP_NUM_THREADS=4 run_in snow_serial 1
  [[ $status -eq 0 ]] || fail "snow_serial: exit $status (snow_serial/console.txt)"
  # Per-cell grids and stacks: three processes of one thread against one of four threads.
  cells=0
  for path in snow_first/output/*; do
    f=${path##*/}
    [[ $f == *.txt || $f == *.sta || $f == storage.ftz_* || $f == MPIRegions_* ]] && continue
    cmp -s "$path" "snow_serial/output/$f" || fail "$f differs between 3 processes and 1"
    cells=$((cells + 1))
  done
  [[ $cells -gt 20 ]] || fail "only $cells per-cell files compared"
  echo "layered snow on 3 processes of 1 thread and 1 of 4 threads: $cells files identical"
  rm -rf snow_first snow_serial

  # Dump mode, with the lower boundary at 90 degrees: the soil columns start warmer than 70
  # degrees at depth. "-closeAfterDump" ends the run at the first dump with 199; with
  # "-dumpmode:2 -repairAfterDump" two events write their files, the second says that
  # further repairs are silent, and the run goes on.
  for d in dump_close dump_repair; do
    snow_case $d 2013 10 29 2013 10 29 0 1
    sed -i 's/ defaultValue=8$/ defaultValue=90/' $d/jacksboro.ctl
    grep -q ' defaultValue=90$' $d/jacksboro.ctl || fail "no lower boundary temperature to raise"
  done
  (cd dump_close && mkdir -p output &&
    OMP_NUM_THREADS=2 run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -dumpmode -closeAfterDump \
      >console.txt 2>&1 &&
    exit $status) && status=0 || status=$?
  [[ $status -eq 199 ]] || fail "-closeAfterDump: exit $status instead of 199"
  expect_contains dump_close/console.txt "command line option -closeAfterDump active!"
  expect_contains dump_close/console.txt " a dumpfile has been written and Hydmo aborts now."
  # Each thread that flagged a cell before the loop stopped wrote its file.
  dumps=$(ls dump_close | grep -c '^MPI_0_heat(.*_dump_row_.*_substep_1_2013102924\.dmp$' || true)
  [[ $dumps -ge 1 && $dumps -le 2 ]] || fail "-closeAfterDump: $dumps dump files"
  for f in dump_close/MPI_0_heat*.dmp; do
    [[ -s ${f}_asc ]] || fail "-closeAfterDump: no text twin of $f"
  done
  (cd dump_repair && mkdir -p output &&
    run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -dumpmode:2 -repairAfterDump >console.txt 2>&1 &&
    exit $status) && status=0 || status=$?
  [[ $status -eq 0 ]] || fail "-repairAfterDump: exit $status (dump_repair/console.txt)"
  [[ $(ls dump_repair | grep -c '\.dmp$') -eq 2 ]] || fail "-dumpmode:2: not two dump files"
  [[ $(grep -c "command line option -repairAfterDump active!" dump_repair/console.txt) -eq 2 ]] ||
    fail "-repairAfterDump: not two messages"
  [[ $(grep -c "continuing from now on without that message..." dump_repair/console.txt) -eq 1 ]] ||
    fail "-repairAfterDump: the second message does not say that the rest are silent"
  echo "dump mode: 199 after the first dump, two files and repairs"
  exit 0
fi

grep -q '^\[unsatzon_model\]$' "$example/jacksboro.ctl" || fail "no soil model in the example"
for n in 1 3; do
  make_case whole$n 2013 10 31 2013 11 3 0
  make_case first$n 2013 10 31 2013 10 31 0
  make_case second$n 2013 11 1 2013 11 3 1
  [[ $(grep -c '^1 .*readgrid' second$n/jacksboro.ctl) -eq 5 ]] ||
    fail "the example no longer has the five readgrid lines this test sets (the lake's among them)"
  awk '/^\[heat_transfer\]$/ { getline; h = $1 } /^\[LayeredSnowModel\]$/ { getline; l = $1 }
    END { exit !(h == 0 && l == 0) }' second$n/jacksboro.ctl ||
    fail "the example's heat transfer and layered snow are not switched off by their first lines"
  for d in whole$n first$n; do
    run_in $d $n
    [[ $status -eq 0 ]] || fail "$d on $n processes: exit $status ($d/console.txt)"
  done
  continue_from first$n second$n
  run_in second$n $n
  [[ $status -eq 0 ]] || fail "second$n on $n processes: exit $status (second$n/console.txt)"

  [[ -f second$n/output/sb2_20131103.2400 && -f second$n/output/thet_20131103.024 ]] ||
    fail "the second run on $n processes wrote no soil grid or stack of its last step"
  [[ -f second$n/output/surface_velocity.stk ]] || fail "no velocity stack on $n processes"
  compare_runs whole$n second$n "$n processes"
  # The sections of the storage content files in their order; both readers met them.
  for ((p = 0; p < n; p++)); do
    sections=$(grep '^\[' "second$n/output/storage.ftz_$p" | tr '\n' ' ')
    if [[ $p -eq 0 ]]; then
      expected="[routing_model] [unsatzon_model] [SurfaceRoutingModel] "
    else
      expected="[unsatzon_model] [SurfaceRoutingModel] "
    fi
    expected+="[snow_model] "
    [[ $sections == "$expected" ]] ||
      fail "storage.ftz_$p on $n processes holds the sections $sections"
    [[ $(grep -c "^$n (number of processes)" "second$n/output/storage.ftz_$p") -eq 2 ]] ||
      fail "storage.ftz_$p on $n processes: not both blocks name $n processes"
  done
  expect_not_contains second$n/diag_0.xml "error opening storage content file"
  expect_not_contains second$n/diag_0.xml "error locking for the section"
  expect_not_contains second$n/diag_0.xml "SurfaceRoutingVelocity"
  echo "restart on $n processes: $files files identical"
  # The first run's state and grids of its end serve the cases below.
  rm -rf whole$n second$n
  drop_step_outputs first$n
done

# Heat, irrigation and what cannot continue are the same with tracers.
[[ -z $tracers ]] || exit 0

# The irrigation variant (on one process, as irrigation runs), its schedule moved from 1-10
# October to 1-10 November: the continued run's first step irrigates from the rivers and
# the reservoir what the routing told the irrigation at the end of the first run, as the
# run without a break does, and the storage content file carries it.
variant=jacksboro_irrigation.ctl
for d in irr_whole irr_first irr_second; do
  case $d in
  irr_whole) make_case $d 2013 10 31 2013 11 3 0 ;;
  irr_first) make_case $d 2013 10 31 2013 10 31 0 ;;
  irr_second) make_case $d 2013 11 1 2013 11 3 1 ;;
  esac
  sed -i 's/^10 \([0-9]*\) \([45]\)$/11 \1 \2/' $d/jacksboro.ctl
  [[ $(grep -c '^11 [0-9]* [45]$' $d/jacksboro.ctl) -eq 20 ]] ||
    fail "the irrigation variant no longer has the 20 schedule lines of October this test moves"
done
unset variant
for d in irr_whole irr_first; do
  run_in $d 1
  [[ $status -eq 0 ]] || fail "$d: exit $status ($d/console.txt)"
done
grep -q '(maxirrig\[0\], what the rivers can give the irrigation' irr_first/output/storage.ftz_0 ||
  fail "the irrigation run's storage content file holds no line of what the rivers can give"
continue_from irr_first irr_second
run_in irr_second 1
[[ $status -eq 0 ]] || fail "irr_second: exit $status (irr_second/console.txt)"
expect_not_contains irr_second/diag_0.xml "holds no lines of what the channel routing told"
# The first day of the continued run takes water from the rivers and the reservoir.
awk -F'\t' '$1 == 2013 && $2 == 11 && $3 == 1 { found = 1; exit !($NF > 0) } END { if (!found) exit 1 }' \
  irr_second/output/irrigation_sw_zones.txt ||
  fail "the continued irrigation run takes no surface water on its first day"
compare_runs irr_whole irr_second "irrigation"
echo "restart of the irrigation variant: $files files identical"
rm -rf irr_whole irr_first irr_second

# With soil heat transfer, explicit and implicit: the soil temperatures go on as well.
for method in 1 11; do
  make_case heat_whole$method 2013 10 31 2013 11 3 0 $method
  make_case heat_first$method 2013 10 31 2013 10 31 0 $method
  make_case heat_second$method 2013 11 1 2013 11 3 1 $method
  for d in heat_whole$method heat_first$method; do
    run_in $d 3
    [[ $status -eq 0 ]] || fail "$d: exit $status ($d/console.txt)"
  done
  continue_from heat_first$method heat_second$method
  run_in heat_second$method 3
  [[ $status -eq 0 ]] || fail "heat_second$method: exit $status (heat_second$method/console.txt)"
  [[ -f heat_second$method/output/temper.stk ]] || fail "heat method $method wrote no temper.stk"
  compare_runs heat_whole$method heat_second$method "heat method $method"
  echo "restart with heat method $method: $files files identical"
  rm -rf heat_whole$method heat_first$method heat_second$method
done

# The files of three processes read by one and by two: without tracers process 0's file
# holds all the runoff on its way, and both continue from it to the same bytes.
make_case other 2013 11 1 2013 11 3 1
continue_from first3 other
run_in other 1
[[ $status -eq 0 ]] || fail "files of three processes read by one: exit $status (other/console.txt)"
make_case other2 2013 11 1 2013 11 3 1
continue_from first3 other2
run_in other2 2
[[ $status -eq 0 ]] || fail "files of three processes read by two: exit $status (other2/console.txt)"
compared=0
for f in other/output/*; do
  name=${f#other/output/}
  [[ $name == storage.ftz_* || $name == MPIRegions_* ]] && continue
  cmp -s "$f" "other2/output/$name" || fail "files of three processes read by one and by two: $name differs"
  compared=$((compared + 1))
done
((compared > 100)) || fail "files of three processes read by one and by two: only $compared files compared"
rm -rf other other2

# A lake volume far above its level/volume table (the example's reservoir 1 is a lake).
make_case lake 2013 11 1 2013 11 3 1
continue_from first1 lake
awk '/ \(reservoir 1\)$/ && !done { $1 = "1e308"; done = 1 } { print }' lake/storage.ftz_0 \
  >lake/storage.new && mv lake/storage.new lake/storage.ftz_0
grep -q '^1e308 (reservoir 1)$' lake/storage.ftz_0 || fail "no volume of reservoir 1 to change"
run_in lake 1
[[ $status -eq 71 ]] || fail "a lake volume of 1e308 m3: exit $status instead of 71"
expect_contains lake/console.txt "section [routing_model]: volume of lake 1 (m3; at most"
expect_contains lake/console.txt ": 1e308 is above"

# No storage content file.
make_case missing 2013 11 1 2013 11 3 1
continue_from first1 missing
rm missing/storage.ftz_0
run_in missing 1
[[ $status -eq 64 ]] || fail "no storage content file: exit $status instead of 64"
expect_contains missing/diag_0.xml "error opening storage content file storage.ftz_0"

# The storage content file of process 1 cannot be written: a directory stands in its place.
make_case lost 2013 10 31 2013 10 31 0
mkdir -p lost/output/storage.ftz_1
run_in lost 3
[[ $status -eq 64 ]] || fail "state of process 1 lost: exit $status instead of 64"
# Only process 0 keeps a diagnostics file: the FATAL of process 1 names the system's error,
# the other two name no file of their own. (The lines of the processes may interleave.)
expect_contains lost/console.txt \
  "error writing storage content file output/storage.ftz_1 (Is a directory)"
expect_contains lost/diag_0.xml "error writing storage content file of another process"
[[ $(grep -o "error writing storage content file of another process" lost/console.txt | wc -l) -eq 2 ]] ||
  fail "state lost: not both other processes ended with the FATAL"
expect_contains lost/console.txt "Program aborted with exit code 64"
# Everything else was written: the other processes' files and the grids of the end.
for p in 0 2; do expect_contains lost/output/storage.ftz_$p "(number of processes)"; done
cmp -s lost/output/theta.stk first3/output/theta.stk || fail "state lost: theta.stk not written"
echo "restart: all checks passed"
