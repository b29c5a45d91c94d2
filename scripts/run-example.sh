#!/usr/bin/env bash
# Sets up the machine, builds Hydmo and runs the example basin examples/jacksboro under
# MPI (four processes on eight cores or more, else two), in a fresh copy of the basin in
# build/example-run/. Prints what the run computed, the water balance of the basin last,
# and ends with the run's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
# The executable alone: the tests and benchmarks are built by scripts/test.sh.
bash scripts/build.sh hydmo
run=build/example-run
rm -rf "$run"
mkdir -p "$run"
cp -R examples/jacksboro/. "$run"/
mkdir -p "$run/output"
cd "$run"
# Every core busy: four processes on a machine of eight cores or more, else two; the
# outputs are the same bytes on any number of processes and threads.
cores=$(nproc 2>/dev/null || echo 2)
processes=2
((cores >= 8)) && processes=4
threads=$((cores / processes))
((threads >= 1)) || threads=1
set +e
started=$SECONDS
OMP_NUM_THREADS=$threads mpiexec -n $processes ../hydmo jacksboro.ctl -diagfile:jacksboro.diag.xml
status=$?
run_seconds=$((SECONDS - started))
set -e
echo
echo "exit code: $status"
echo "run folder:        $run (the basin's inputs and jacksboro.ctl)"
echo "outputs:           $run/output/ (grids, *_zones.txt zone statistics)"
echo "diagnostics file:  $run/jacksboro.diag_0.xml"
if [[ $status -eq 0 ]]; then
  echo
  echo "interpolation (second line of each zone statistics file):"
  for f in output/precipitation_zones.txt output/temperature_zones.txt output/wind_speed_zones.txt; do
    echo "  $(sed -n 2p "$f")"
  done
  echo "precipitation correction ([precipitation_correction] of jacksboro.ctl, switch first):"
  sed -n '/^\[precipitation_correction\]/,/^$/p' jacksboro.ctl | sed '1d;$d;s/^/  /'
fi
if [[ $status -eq 0 ]] && command -v gdalinfo >/dev/null; then
  echo
  echo "gdalinfo of output/temperature.asc (temperature of the last day):"
  gdalinfo -stats output/temperature.asc | grep -E '^Size is|STATISTICS_(MINIMUM|MAXIMUM|MEAN)='
  rm -f output/temperature.asc.aux.xml
fi
if [[ $status -eq 0 ]]; then
  echo
  echo "vertical water balance, basin means over the run (last column of each statistics file):"
  printf '  %-22s %-32s %-38s %s\n' grid "grid of the last day" statistics "basin mean"
  while read -r grid file statistics what; do
    value=$(awk -v what="$what" 'NR > 3 { s += $NF; n++ }
      END { if (what == "sum") printf "%.1f mm in all", s; else printf "%.3f mm on average", s / n }' \
      "output/$statistics")
    printf '  %-22s %-32s %-38s %s\n' "$grid" "output/$file" "output/$statistics" "$value"
  done <<'LIST'
pot_transpiration0 etp.asc etp_zones.txt sum
real_transpiration0 etr.asc etr_zones.txt sum
throughfall0 throughfall.asc throughfall_zones.txt sum
interception_storage0 interception_storage.asc interception_storage_zones.txt mean
DirectRunoffSiltingUp qdsu.asc qdsu_zones.txt sum
snowcover_outflow snowcover_outflow.asc snowcover_outflow_zones.txt sum
snow_storage_total snow_storage_total.asc snow_storage_total_zones.txt mean
LIST
  echo "  snow statistics: output/snow_*_zones.txt (outflow where snow melted, snowfall, rain, snow days, age, albedo)"
fi
if [[ $status -eq 0 ]]; then
  echo
  echo "soil model, basin means over the run (statistics: last column; grids: the monthly files):"
  printf '  %-22s %-32s %-38s %s\n' grid "grid of the last day" statistics "basin mean"
  while read -r grid file statistics what unit; do
    if [[ $statistics == monthly ]]; then
      # The cells' mean of each month's grid, summed over the months.
      value=$(for f in output/"${file%.asc}"_*.sum; do tail -n +7 "$f"; done |
        awk -v months="$(ls output/"${file%.asc}"_*.sum | wc -l)" '
          { for (k = 1; k <= NF; k++) if ($k != -9999) { s += $k; n++ } }
          END { printf "%.1f mm in all", s / (n / months) }')
      statistics="output/${file%.asc}_YYYYMM.sum"
    else
      value=$(awk -v what="$what" -v unit="$unit" 'NR > 3 { s += $NF; n++ }
        END { if (what == "sum") printf "%.1f %s in all", s, unit; else printf "%.3f %s on average", s / n, unit }' \
        "output/$statistics")
      statistics="output/$statistics"
    fi
    printf '  %-22s %-32s %-38s %s\n' "$grid" "output/$file" "$statistics" "$value"
  done <<'LIST'
directflow directflow.asc monthly sum mm
interflow interflow.asc monthly sum mm
groundwater_recharge recharge.asc soil_recharge_zones.txt sum mm
SB_1_grid sb1.asc soil_sb1_zones.txt mean m3/m3
SB_2_grid sb2.asc soil_sb2_zones.txt mean mm
groundwater_distance gw_distance.asc soil_gw_distance_zones.txt mean m
LIST
  for entry in "QD soil_qd_zones.txt" "QI soil_qi_zones.txt" "Qg soil_qg_zones.txt"; do
    read -r name statistics <<<"$entry"
    value=$(awk 'NR > 3 { s += $NF } END { printf "%.1f mm in all", s }' "output/$statistics")
    printf '  %-22s %-32s %-38s %s\n' "$name" "-" "output/$statistics" "$value"
  done
  echo "  QD, QI, Qg: direct runoff, interflow and total runoff at the sub-basin outlets"
  echo "  flow-time zones of the sub-basins and the soil water at the start and end: modell_0.log"
fi
if [[ $status -eq 0 ]]; then
  echo
  echo "groundwater model, the soil profile (layer 1) and the aquifer below it (layer 2), last day:"
  cells() { tail -n +7 "$1" | tr -s ' \t' '\n\n'; }
  for l in 1 2; do
    value=$(paste <(cells dem.asc) <(cells output/gw_head$l.asc) |
      awk '$1 != -9999 && $1 != "" { h += $2; d += $1 - $2; n++ }
        END { printf "mean head %.1f m, %.2f m below the surface", h / n, d / n }')
    printf '  %-22s %-32s %s\n' "gw_head_$l" "output/gw_head$l.asc" "$value"
  done
  value=$(cells output/baseflow.asc | awk '$1 != -9999 && $1 != "" { s += $1; n++ }
    END { printf "%.3f mm/day on average (negative: into the soil)", s / n * 86400000 }')
  printf '  %-22s %-32s %s\n' baseflow output/baseflow.asc "$value"
  echo "  control point (heads of its cell and its four neighbours, baseflow; per layer):"
  echo "    output/gw_point.txt, first and last day:"
  sed -n '2p;$p' output/gw_point.txt | sed 's/^/    /'
  echo "  iterations of the heads: the \"GWlevel\" lines of jacksboro.diag_0.xml"
fi
if [[ $status -eq 0 ]]; then
  echo
  echo "surface routing (method 1), basin means over the run (last column of each statistics file):"
  printf '  %-22s %-38s %s\n' quantity statistics "basin mean"
  while read -r name statistics what; do
    value=$(awk -v what="$what" 'NR > 3 { s += $NF; n++ }
      END { if (what == "sum") printf "%.1f mm in all", s; else printf "%.3f mm on average", s / n }' \
      "output/$statistics")
    printf '  %-22s %-38s %s\n' "$name" "output/$statistics" "$value"
  done <<'LIST'
QDSR surface_qd_zones.txt sum
QISR surface_qi_zones.txt sum
QBSR surface_qb_zones.txt sum
QGSR surface_qg_zones.txt sum
surface_storage surface_storage_zones.txt mean
LIST
  echo "  QDSR: direct runoff that reached the rivers; QGSR, the total runoff, goes to the channel routing"
  echo "  stacks of the last day: output/surface_velocity.stk (main direction, velocities, water"
  echo "  surface), output/surface_fluxes.stk (outflows); flow-time zones: modell_0.log"
  echo
  echo "channel routing, the outlet of sub-basin 11 against the stand-in for an observed discharge:"
  # The outlet's column of the routed discharge, and the stand-in of the same days.
  read -r mean peak observed <<<"$(awk -F '\t' 'FNR == NR { if (FNR > 2) o[($1 + 0) "-" ($2 + 0) "-" ($3 + 0)] = $5; next }
    /^20/ { q = $NF; s += q; n++; if (q > m) m = q; t += o[($1 + 0) "-" ($2 + 0) "-" ($3 + 0)] }
    END { printf "%.2f %.2f %.2f", s / n, m, t / n }' observed_discharge.txt output/routed_discharge.txt)"
  echo "  output/routed_discharge.txt: mean $mean m3/s, highest $peak m3/s (stand-in: mean $observed m3/s)"
  awk -F '\t' '$2 == 0 && $1 == "LIN. R-SQUARE" { printf "  Nash-Sutcliffe efficiency (LIN. R-SQUARE at no shift): %s\n", $NF }
    $2 == 0 && $1 == "LOG. R-SQUARE" { printf "  the same of the logarithms (LOG. R-SQUARE at no shift): %s\n", $NF }' \
    output/routed_discharge.txt
  echo "  the efficiency table, shifts of -10 to 10 days, ends output/routed_discharge.txt"
  awk -F '\t' 'NR == 4 { first = $7 } NR > 3 { last = $7; q += $13; n++ }
    END { printf "  output/reservoir_1.txt: volume %.0f m3 after the first day, %.0f m3 at the end, release %.2f m3/s on average\n", first, last, q / n }' \
    output/reservoir_1.txt
  awk -F '\t' 'NR > 3 { s += $5 * 86400 } END { printf "  output/abstraction_2.txt: the water works took %.0f m3\n", s }' \
    output/abstraction_2.txt
  echo "  water-level/discharge tables of the channels: $(ls wq_tab* | tr '\n' ' ')"
fi
if [[ $status -eq 0 ]]; then
  echo
  echo "spline input and regional superposition, basin means of the daily values over the run:"
  for entry in "temperature_lattice temperature_lattice.asc temperature_lattice_zones.txt degC" \
    "precipitation_regional precipitation_regional.asc precipitation_regional_zones.txt mm/day"; do
    read -r grid file statistics unit <<<"$entry"
    value=$(awk 'NR > 3 { s += $NF; n++ } END { printf "%.3f", s / n }' "output/$statistics")
    printf '  %-22s %-32s %-38s %s %s\n' "$grid" "output/$file" "output/$statistics" \
      "$value" "$unit"
  done
fi
if [[ $status -eq 0 ]]; then
  echo
  echo "water balance of the basin over the run, basin means in mm"
  echo "(python3 tests/e2e/water_balance.py $run jacksboro.ctl; README.md of the example):"
  set +e
  python3 "$root/tests/e2e/water_balance.py" . jacksboro.ctl >water_balance.txt 2>&1
  balance=$?
  set -e
  sed 's/^/  /' water_balance.txt
  if [[ $balance -ne 0 ]]; then
    echo "the water balance could not be formed (exit $balance)"
    status=$balance
  fi
fi
echo
echo "the example's run took $run_seconds s ($processes processes of $threads threads, after the build)"
exit $status
