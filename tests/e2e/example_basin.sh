#!/usr/bin/env bash
# The example basin of examples/jacksboro over five days around the end of a month, on
# one and on three processes: the run ends normally, writes its interpolated grids and zone
# statistics, the same files on both process counts, which gdalinfo opens (when it is
# installed). At the cell of a station the inverse-distance grid holds that station's
# value (its own weight is 1, every other station's below 1e-7), so the grids are checked
# against the station files themselves: wind speed as it is; temperature (method 11) as
# half that value and half the regression this script fits itself; precipitation
# corrected for the gauge's undercatch of rain, 1.05 + 0.01 per m/s of the station's wind.
# The evapotranspiration, interception and silting-up outputs are checked against bounds
# and balances that follow from the inputs: the water of each day is kept, nothing is
# negative or larger than its cause; the snow keeps its water over a snowy fortnight.
# The soil model closes the water balance of every cell from its outputs, its total
# runoff is the sum of its parts, and its flow-time zones are in the run log; these runs
# close the bottom of the columns by switching the groundwater model off, and switch both
# routings off. The runs that check the snow and the interception alone switch the soil
# model off, and the groundwater model and both routings with it. The groundwater model runs on one and on three processes
# with the same heads, flows, baseflow and control-point file, whose rows match the grids.
# The surface routing (method 1) and the channel routing run over three days of March
# 2014 on one and on three processes with the same stacks, statistics, routed discharge,
# reservoir and abstraction files and water-level/discharge tables: water flows over the
# surface to the rivers, the routing takes the total runoff of the surface routing, the
# routed file and the tables follow the sub-basins and channels of the control file, the
# reservoir keeps its water and follows its rule, the extern abstraction follows its rule
# and the efficiency table holds the Nash-Sutcliffe efficiency of the routed against the
# observed discharge at the outlet.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# 29 October to 2 November 2013.
period() {
  sed -e 's/^startday = 1$/startday = 29/' -e 's/^endyear = 2014$/endyear = 2013/' \
    -e 's/^endmonth = 3$/endmonth = 11/' -e 's/^endday = 31$/endday = 2/' "$1"
}
# The grids of the soil water balance written every day (first write-code digit 2, the
# month's sums or means kept): soil water, top input, direct runoff, interflow,
# transpiration (with the evapotranspiration's other layers) and soil evaporation.
daily_balance_grids() {
  sed -e '/^sb2\.asc /{n;s/^73 /72 /}' -e '/^directflow\.asc /{n;s/^33 /32 /}' \
    -e '/^interflow\.asc /{n;s/^33 /32 /}' -e '/^snowcover_outflow\.asc$/{n;s/^33$/32/}' \
    -e '/^etr\.asc /{n;s/^33 /32 /}' -e '/^evaporation_real\.asc /{n;s/^0 /2 /}'
}
groundwater_off() {
  awk '/^\[groundwater_flow\]$/ { print; getline; sub(/^1/, "0") } { print }'
}
# Both routings take the runoff of the soil model; the lake level, which needs the routing's
# lake, is no longer assimilated (the snow survey, the first rule, still is).
routing_off() {
  awk '/^\[(SurfaceRoutingModel|routing_model)\]$/ { print; getline; sub(/^1/, "0") }
    /^2      rules$/ { $0 = "1      rules" } { print }'
}
# Without the soil model there is no ponding, which a lake needs: its grid goes too.
soil_off() {
  awk '/^\[unsatzon_model\]$/ { print; getline; sub(/^1/, "0") }
    /^\[standard_grids\]$/ { print; getline; print $1 - 1; next }
    /^lake_codes\.asc lake_codes / { next } { print }' | groundwater_off | routing_off
}
# Runs the basin of a folder on n processes, three cores either way (one process of three
# threads, three of one): it ends normally and writes every file named (within the folder).
run_basin() {  # folder n what files...
  local dir=$1 n=$2 what=$3
  shift 3
  mkdir "$dir/output"
  cd "$dir"
  OMP_NUM_THREADS=$((3 / n)) run "$mpiexec" -n "$n" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "$what on $n processes: exit $status instead of 0 ($dir/console.txt)"
  for f in "$@"; do
    [[ -s $dir/$f ]] || fail "$what on $n processes did not write $f"
  done
}

grids=(precipitation.asc precipitation_201310.sum temperature.asc temperature_201310.mit
  temperature.min temperature.max wind_speed.asc wind_speed.mit)
statistics=(precipitation_zones.txt temperature_zones.txt wind_speed_zones.txt)
grids+=(etp.asc etp_201310.sum etr.asc etr_201310.sum throughfall.asc throughfall_201310.sum
  interception_storage.asc qdsu.asc qdsu_201310.sum ekin.asc)
statistics+=(etp_zones.txt etr_zones.txt throughfall_zones.txt interception_evaporation_zones.txt
  interception_storage_zones.txt qdsu_zones.txt sdisp_zones.txt)
grids+=(snowcover_outflow.asc snowcover_outflow_201310.sum snow_storage_total.asc
  snow_storage_total_201310.mit)
statistics+=(snow_evaporation_zones.txt snow_storage_total_zones.txt snowcover_outflow_zones.txt
  snow_melt_zones.txt snow_snowfall_zones.txt snow_rain_zones.txt snow_days_zones.txt snow_age_zones.txt
  snow_albedo_zones.txt)
soil_statistics=(soil_qd_zones.txt soil_qi_zones.txt soil_qb_zones.txt soil_qg_zones.txt
  soil_sb1_zones.txt soil_sb2_zones.txt soil_gw_distance_zones.txt soil_recharge_zones.txt
  soil_infilt_zones.txt soil_infex_zones.txt)
days=(20131029 20131030 20131031 20131101 20131102)
soil_grids=(sb1.asc sb2.asc sb1_201310.mit sb2_201310.mit gw_distance.asc gw_distance_201310.mit
  recharge.asc recharge_201310.sum directflow.asc directflow_201310.sum interflow.asc
  interflow_201310.sum)
for d in "${days[@]}"; do
  for g in sb2 snowcover_outflow directflow interflow etr_Layer_1 evaporation_real; do
    soil_grids+=("${g}_$d.2400")
  done
done
statistics+=("${soil_statistics[@]}")
grids+=("${soil_grids[@]}")

for n in 1 3; do
  mkdir run$n
  cp -R "$example"/. run$n/
  period "$example/jacksboro.ctl" | daily_balance_grids | groundwater_off | routing_off >run$n/jacksboro.ctl
  for line in "startday = 29" "endyear = 2013" "endmonth = 11" "endday = 2"; do
    grep -qx "$line" run$n/jacksboro.ctl || fail "the example's [model_time] no longer has the lines this test changes"
  done
  codes=$(awk '/^(sb2|directflow|interflow|etr|evaporation_real)\.asc |^snowcover_outflow\.asc$/ { getline; print $1 }' run$n/jacksboro.ctl | tr '\n' ' ')
  [[ $codes == "32 2 32 72 32 32 " ]] ||
    fail "the example's write codes of the soil water balance are no longer those this test changes: $codes"
  awk '/^\[unsatzon_model\]$/ { getline; exit !($1 == 1) }' run$n/jacksboro.ctl ||
    fail "the example no longer runs the soil model"
  awk '/^\[groundwater_flow\]$/ { getline; exit !($1 == 0) }' run$n/jacksboro.ctl ||
    fail "the groundwater model of the example is not switched off by its first line"
  mkdir run$n/output
  cd run$n
  # Three cores in either run: one process of three threads, three of one.
  OMP_NUM_THREADS=$((3 / n)) run "$mpiexec" -n $n "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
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

# The snow keeps its water: what reached it below the canopy (basin mean) left the snow
# cover, evaporated from it or is still stored in it at the end. Checked over the snowy
# days from 25 January to 10 February 2014 on one process; the statistics carry two
# decimals a day.
mkdir snow
cp -R "$example"/. snow/
sed -e 's/^startyear = 2013$/startyear = 2014/' -e 's/^startmonth = 10$/startmonth = 1/' \
  -e 's/^startday = 1$/startday = 25/' -e 's/^endmonth = 3$/endmonth = 2/' \
  -e 's/^endday = 31$/endday = 10/' "$example/jacksboro.ctl" | soil_off >snow/jacksboro.ctl
grep -qx "startyear = 2014" snow/jacksboro.ctl || fail "the example's [model_time] no longer has the lines this test changes"
mkdir snow/output
cd snow
run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
cd ..
[[ $status -eq 0 ]] || fail "example basin in winter: exit $status instead of 0 (snow/console.txt)"
balance=$(paste snow/output/throughfall_zones.txt snow/output/snowcover_outflow_zones.txt \
  snow/output/snow_storage_total_zones.txt snow/output/snow_evaporation_zones.txt |
  awk 'NR > 3 { p += $16; o += $32; z = $48; e += $64; if ($48 > m) m = $48 }
       END { printf "%.4f %.4f %.4f %.4f %.4f", p, o, z, e, m }')
read -r fallen left stored evaporated most <<<"$balance"
awk -v m="$most" 'BEGIN { exit !(m > 1) }' || fail "no snow from 25 January to 10 February 2014: $most mm at most"
awk -v p="$fallen" -v o="$left" -v z="$stored" -v e="$evaporated" \
  'BEGIN { d = p - o - z - e; exit !(d * d < 0.1 ^ 2) }' ||
  fail "snow water balance: $fallen mm came through the canopy, $left mm left the snow, $evaporated mm evaporated, $stored mm stored"

# The data assimilation of the example: on 11 January 2014 the snow cover takes the snow
# survey of assimilated_snow.asc (listed in snow_assimilation.txt, both made by
# make-jacksboro.py --assimilation). Over 10 to 12 January, on one and on three processes:
# the basin's snow store at the end of the 11th is the survey's basin mean plus what came
# through the canopy that day, less what left the snow and evaporated, and the 12th goes on
# from there; the same grids on both process counts.
grep -q "listfilename = snow_assimilation.txt;" "$example/jacksboro.ctl" ||
  fail "the example no longer assimilates its snow survey"
for n in 1 3; do
  mkdir survey$n
  cp -R "$example"/. survey$n/
  sed -e 's/^startyear = 2013$/startyear = 2014/' -e 's/^startmonth = 10$/startmonth = 1/' \
    -e 's/^startday = 1$/startday = 10/' -e 's/^endmonth = 3$/endmonth = 1/' \
    -e 's/^endday = 31$/endday = 12/' "$example/jacksboro.ctl" | soil_off >survey$n/jacksboro.ctl
  run_basin survey$n $n "example basin assimilating a snow survey" output/snow_storage_total.asc \
    output/snow_storage_total_zones.txt
  [[ $(grep -c "reading assimilated_snow.asc for data_assimilation" survey$n/console.txt) -eq 1 ]] ||
    fail "the snow survey was not read once on $n processes (survey$n/console.txt)"
done
for f in snow_storage_total.asc snow_storage_total_zones.txt; do
  cmp -s survey1/output/$f survey3/output/$f || fail "output/$f of the snow survey differs between one and three processes"
done
survey=$(awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i != -9999) { s += $i; n++ } }
  END { printf "%.4f", s / n }' survey1/assimilated_snow.asc)
paste survey1/output/throughfall_zones.txt survey1/output/snowcover_outflow_zones.txt \
  survey1/output/snow_storage_total_zones.txt survey1/output/snow_evaporation_zones.txt |
  awk -v x="$survey" 'NR > 3 { d = $3; z[d] = $48; f[d] = $16 - $32 - $64 }
    END { a = x + f[11] - z[11]; b = z[11] + f[12] - z[12]
          if (a * a > 0.05 ^ 2 || b * b > 0.05 ^ 2) { print x, z[11], z[12], a, b; exit 1 } }' ||
  fail "the basin's snow store does not start the 11th of January from the survey's $survey mm"

# snow_melt_zones.txt holds the outflow of the cells whose snow melted: part of the
# outflow of the snow cover, never more, and some of it in a snowy fortnight.
paste snow/output/snow_melt_zones.txt snow/output/snowcover_outflow_zones.txt |
  awk -F '\t' 'NR > 3 { n = NF / 2
      for (k = 5; k <= n; k++) {
        if ($k < 0 || $k > $(n + k) + 1e-9) { print NR ": " $k " " $(n + k); bad = 1 }
        if ($k > 0) melted = 1
      } }
    END { exit bad || !melted }' || fail "snow_melt_zones.txt is not the outflow of the cells that melted"

for f in "${grids[@]}" "${statistics[@]}"; do
  cmp -s run1/output/$f run3/output/$f || fail "output/$f differs between one and three processes"
done
# The soil water at the start and the end and the flow-time zones, from process 0.
for n in 1 3; do
  grep -E '^(mean soil water|flow time distribution|TG)' run$n/modell_0.log >run$n/soil_log.txt
done
cmp -s run1/soil_log.txt run3/soil_log.txt ||
  fail "the soil lines of modell_0.log differ between one and three processes"

if command -v gdalinfo >/dev/null; then
  for f in "${grids[@]}"; do
    gdalinfo run3/output/$f >info.txt 2>&1 || fail "gdalinfo cannot open output/$f: $(cat info.txt)"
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
read -r seattle_x seattle_y <<<"$(station_xy seattle)"
read -r newyork_x newyork_y <<<"$(station_xy newyork)"
[[ -n $seattle_x && -n $newyork_x ]] || fail "stations seattle and newyork not in stations.txt"
# Station 1 is seattle, station 2 newyork (the order of stations.txt).
# Temperature by method 11 at station k on the days from..to: all six stations lie below
# the lower inversion, so one line v = a + b H holds, and the least-squares plane of the
# residuals v - b H over x and y (centred) is the trend; the cell takes half of
# plane + b H and half of the station's own value.
method11() {  # k from to
  awk -v k="$1" -v from="$2" -v to="$3" '
    NR >= 2 && NR <= 4 { for (i = 5; i <= 10; ++i) p[NR, i - 4] = $i; next }
    NR > 5 {
      d = $1 * 10000 + $2 * 100 + $3
      if (d < from || d > to) next
      n = 6; mh = mv = mx = my = 0
      for (i = 1; i <= n; ++i) {
        h[i] = p[2, i]; x[i] = p[3, i]; y[i] = p[4, i]; v[i] = $(4 + i)
        mh += h[i] / n; mv += v[i] / n; mx += x[i] / n; my += y[i] / n
      }
      shv = shh = 0
      for (i = 1; i <= n; ++i) { shv += (h[i] - mh) * (v[i] - mv); shh += (h[i] - mh) ^ 2 }
      b = shv / shh
      mr = sxx = sxy = syy = sxr = syr = 0
      for (i = 1; i <= n; ++i) mr += (v[i] - b * h[i]) / n
      for (i = 1; i <= n; ++i) {
        dx = x[i] - mx; dy = y[i] - my; r = v[i] - b * h[i] - mr
        sxx += dx * dx; sxy += dx * dy; syy += dy * dy; sxr += dx * r; syr += dy * r
      }
      det = sxx * syy - sxy * sxy
      cx = (sxr * syy - syr * sxy) / det
      cy = (syr * sxx - sxr * sxy) / det
      printf "%.6f\n", 0.5 * (mr + cx * (x[k] - mx) + cy * (y[k] - my) + b * h[k]) + 0.5 * v[k]
    }' run1/temperature.txt
}
expect_near "temperature of the last day at seattle" \
  "$(cell_value run1/output/temperature.asc $seattle_x $seattle_y)" \
  "$(method11 1 20131102 20131102)"
# Rain on every one of these days at seattle (above 8 degrees there).
october_rain=$(paste <(station_values run1/precipitation.txt 1 20131029 20131031) \
  <(station_values run1/wind_speed.txt 1 20131029 20131031) |
  awk '{ s += $1 * (1.05 + 0.01 * $2) } END { print s }')
expect_near "corrected October precipitation at seattle" \
  "$(cell_value run1/output/precipitation_201310.sum $seattle_x $seattle_y)" "$october_rain"
coldest=$(method11 2 20131029 20131102 | sort -g | head -1)
expect_near "lowest temperature at newyork" \
  "$(cell_value run1/output/temperature.min $newyork_x $newyork_y)" "$coldest"
mean_wind=$(station_values run1/wind_speed.txt 2 20131029 20131102 | awk '{ s += $1 } END { print s / NR }')
expect_near "mean wind speed at newyork" \
  "$(cell_value run1/output/wind_speed.mit $newyork_x $newyork_y)" "$mean_wind"

# ---- evapotranspiration, interception and silting-up ----

# The quantity name in the title line of each statistics file.
expect_contains run1/output/etp_zones.txt "pot_transpiration0"
expect_contains run1/output/throughfall_zones.txt "throughfall_in_mm_layer_0"
expect_contains run1/output/interception_storage_zones.txt "interception_storage_in_mm_layer_0"
expect_contains run1/output/qdsu_zones.txt "Direct_Discharge_Silting_Up"

# Column k (5 = zone 1 .. the basin mean) of day row d (1..5) of a statistics file.
# Every value of the statistics: a number, never nodata, never negative.
for f in etp_zones.txt etr_zones.txt throughfall_zones.txt interception_evaporation_zones.txt \
  interception_storage_zones.txt qdsu_zones.txt sdisp_zones.txt; do
  awk 'NR > 3 { for (k = 5; k <= NF; k++) if ($k !~ /^[0-9.]+$/) { print FILENAME ": " $k; exit 1 } }' \
    run1/output/$f || fail "$f holds a negative, nodata or unreadable value"
done

# Hamon: ETP = PEC·71.55434·f_d·es(T)/(T + 273.3) per day with PEC 1, and f_d < 0.5 after the
# autumn equinox, so no zone mean exceeds the value at the warmest temperature of any cell.
tmax=$(cell_values run1/output/temperature.max | grep -v '^-9999$' | sort -g | tail -1)
etp_bound=$(awk -v t="$tmax" 'BEGIN { print 71.55434 * 0.5 * 6.1078 * exp(17.269 * t / (t + 237.3)) / (t + 273.3) }')
awk -v b="$etp_bound" 'NR > 3 { for (k = 5; k <= NF; k++) if ($k > b || $k <= 0) exit 1 }' \
  run1/output/etp_zones.txt || fail "potential transpiration outside 0 < ETP <= $etp_bound mm"

# With the regional superposition on, precipitation is corrected on the grid after its
# zone statistics are written, so the interception's water is checked exactly on a run
# with the superposition off (corrected at the stations, before the statistics), and on
# run1 within the correction's factors: 1.05 at least, 1.25 + 0.05 x the strongest wind.
mkdir stations
cp -R "$example"/. stations/
period "$example/jacksboro.ctl" | soil_off |
  awk '/^\[RegionalSuperposition\]$/ { print; getline; sub(/^1/, "0") } { print }' >stations/jacksboro.ctl
awk '/^\[RegionalSuperposition\]$/ { getline; exit !($1 == 0) }' stations/jacksboro.ctl ||
  fail "the example's [RegionalSuperposition] no longer starts with its switch"
mkdir stations/output
cd stations
run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
cd ..
[[ $status -eq 0 ]] || fail "example basin without the superposition: exit $status instead of 0 (stations/console.txt)"
wind_max=$(tail -n +6 run1/wind_speed.txt | awk '{ for (k = 5; k <= NF; k++) if ($k > m) m = $k } END { print m + 0 }')
paste run1/output/precipitation_zones.txt run1/output/throughfall_zones.txt \
  run1/output/interception_evaporation_zones.txt run1/output/interception_storage_zones.txt |
  awk -F '\t' -v high="$(awk -v w="$wind_max" 'BEGIN { print 1.25 + 0.05 * w }')" 'NR > 3 {
    n = NF / 4
    for (k = 5; k <= n; k++) {
      p = $k; water = $(n + k) + $(2 * n + k) + $(3 * n + k) - before[k]
      if (water < 1.05 * p - 1e-3 || water > high * p + 1e-3) { print NR ": zone column " k ": " p " " water; exit 1 }
      before[k] = $(3 * n + k)
    }
  }' || fail "the water below and in the canopy is not the corrected precipitation"

# The water of every zone and day: precipitation = throughfall + interception evaporation +
# storage change (the storages start empty). Precipitation has 3 decimals, the others 4.
paste stations/output/precipitation_zones.txt stations/output/throughfall_zones.txt \
  stations/output/interception_evaporation_zones.txt stations/output/interception_storage_zones.txt |
  awk -F '\t' 'NR > 3 {
    n = NF / 4
    for (k = 5; k <= n; k++) {
      p = $k; q = $(n + k); e = $(2 * n + k); s = $(3 * n + k)
      if ((p - q - e - (s - before[k])) ^ 2 > 1e-6) { print NR ": zone column " k ": " p " " q " " e " " s; exit 1 }
      before[k] = s
      # Evaporation never beyond its demand, storage never beyond 0.2 mm x the largest LAI (5.5).
      if (s > 1.1) { print NR ": storage " s; exit 1 }
    }
  }' || fail "interception does not keep the water of a day"
paste run1/output/interception_evaporation_zones.txt run1/output/etp_zones.txt run1/output/etr_zones.txt |
  awk -F '\t' -v snow="$(awk '/^\[snow_model\]/ { getline; print $1 + 0; exit }' run1/jacksboro.ctl)" \
    -v soil="$(awk '/^\[unsatzon_model\]/ { getline; print $1 + 0; exit }' run1/jacksboro.ctl)" 'NR > 3 {
    n = NF / 3
    for (k = 5; k <= n; k++) {
      e = $k; etp = $(n + k); etr = $(2 * n + k)
      if (e > etp + 1e-4) { print NR ": evaporation " e " above ETP " etp; exit 1 }
      # Without the soil and the snow model the real total is the interception evaporation;
      # they add transpiration and soil evaporation, and the evaporation of snow.
      if (snow == 0 && soil == 0 ? (etr - e) ^ 2 > 1e-8 : etr < e - 1e-4) { print NR ": ETR " etr ", interception " e; exit 1 }
    }
  }' || fail "real evapotranspiration does not match the interception evaporation"

# Silting-up: with daily steps the intensity is at most the day's rain / 24 h, below the
# crust's final infiltration rate I_inf = B·d^C·(100·sand)^D of either soil (silt loam 6.8,
# sandy loam 7.9 mm/h, 163 mm per day at least): no direct runoff. The kinetic energy of
# rain collects only on the tilled cropland (land use 1).
rain_max=$(for k in 1 2 3 4 5 6; do station_values run1/precipitation.txt $k 20131029 20131102; done | sort -g | tail -1)
awk -v p="$rain_max" 'BEGIN { exit !(p < 163) }' || fail "a day of $rain_max mm: the no-runoff bound does not hold"
awk 'NR > 3 { for (k = 5; k <= NF; k++) if ($k != 0) exit 1 }' run1/output/qdsu_zones.txt ||
  fail "direct runoff from silting-up where the rain stays below the infiltration capacity"
# The grids of the last day cell by cell: land use, water input, kinetic energy, runoff.
paste -d ' ' <(tail -n +7 run1/landuse.asc) <(tail -n +7 run1/output/throughfall.asc) \
  <(tail -n +7 run1/output/ekin.asc) <(tail -n +7 run1/output/qdsu.asc) |
  awk -v snow="$(awk '/^\[snow_model\]/ { getline; print $1 + 0; exit }' run1/jacksboro.ctl)" '{
    n = NF / 4
    for (c = 1; c <= n; c++) {
      use = $c; water = $(n + c); energy = $(2 * n + c); runoff = $(3 * n + c)
      if (use == -9999) { if (energy != -9999 || runoff != -9999) exit 1; continue }
      if (energy < 0 || runoff != 0) exit 1
      if (use != 1 && energy != 0) exit 1
      # Rain above 0.05 mm/h on tilled soil (1.2 mm a day) adds energy.
      if (snow == 0 && use == 1 && water > 1.2 && energy <= 0) exit 1
      if (use == 1 && energy > 0) tilled++
    }
  }
  END { exit !(tilled > 0) }' || fail "kinetic energy or direct runoff of silting-up off its cells"

# The spline input over the lattice stations and the regional superposition of
# precipitation: written alike on both process counts.
mesh_outputs=(temperature_lattice.asc temperature_lattice_zones.txt precipitation_regional.asc
  precipitation_regional_201310.sum precipitation_regional_zones.txt)
for f in "${mesh_outputs[@]}"; do
  [[ -s run1/output/$f ]] || fail "example basin did not write output/$f"
  cmp -s run1/output/$f run3/output/$f || fail "output/$f differs between one and three processes"
done
# At the lattice's centre node (station 5, inside the basin) the spline holds its value.
lattice_xy=$(awk 'NR == 3 { x = $9 } NR == 4 { y = $9 } END { print x, y }' run1/temperature_lattice.txt)
read -r lattice_x lattice_y <<<"$lattice_xy"
expect_near "spline temperature of the last day at the lattice centre" \
  "$(cell_value run1/output/temperature_lattice.asc $lattice_x $lattice_y)" \
  "$(station_values run1/temperature_lattice.txt 5 20131102 20131102)"
# Seattle lies in the western region (weight 1.0), New York in the eastern one (1.2). The
# superposition takes the interpolated precipitation before its correction on the grid:
# at a station's cell, the station's October sum (0.8 and 1.3 mm).
october_sum() {  # k
  station_values run1/precipitation.txt "$1" 20131029 20131031 | awk '{ s += $1 } END { print s }'
}
expect_near "regional October precipitation at seattle" \
  "$(cell_value run1/output/precipitation_regional_201310.sum $seattle_x $seattle_y)" "$(october_sum 1)"
expect_near "regional October precipitation at newyork" \
  "$(cell_value run1/output/precipitation_regional_201310.sum $newyork_x $newyork_y)" \
  "$(awk -v p="$(october_sum 2)" 'BEGIN { print 1.2 * p }')"

# ---- the soil model ----

# Every soil statistic holds numbers; the runoff and the infiltration are never negative.
for f in "${soil_statistics[@]}"; do
  awk -v f="$f" 'NR > 3 { for (k = 5; k <= NF; k++) {
      if ($k !~ /^-?[0-9.]+$/) { print f ": " $k; exit 1 }
      if (f !~ /recharge|gw_distance/ && $k < 0) { print f ": " $k; exit 1 } } }' \
    run1/output/$f || fail "$f holds a negative, nodata or unreadable value"
done
# The total runoff of every sub-basin and day is direct runoff, interflow and baseflow
# (without the groundwater model the column bottom is closed: no baseflow); six decimals.
paste run1/output/soil_qd_zones.txt run1/output/soil_qi_zones.txt run1/output/soil_qb_zones.txt \
  run1/output/soil_qg_zones.txt |
  awk -F '\t' 'NR > 3 {
    n = NF / 4
    for (k = 5; k <= n; k++) {
      if ($(2 * n + k) != 0) { print NR ": baseflow " $(2 * n + k); exit 1 }
      if (($k + $(n + k) - $(3 * n + k)) ^ 2 > 2e-6 ^ 2) { print NR ": " $k " " $(n + k) " " $(3 * n + k); exit 1 }
    }
  }' || fail "the total runoff of the soil model is not direct runoff + interflow + baseflow"
awk '/^\[unsatzon_model\]$/ { getline; getline; getline; exit !($1 == 3) }' run1/jacksboro.ctl ||
  fail "the example's soil model no longer has method 3"

# The flow-time zones: one line per sub-basin, shares of three decimals adding up to 1;
# the larger sub-basins span two daily zones.
awk -F '\t' '/^TG/ { lines++; s = 0; for (k = 5; k <= NF; k++) s += $k
    zones = $3; gsub(/[^0-9]/, "", zones)
    if ((s - 1) ^ 2 > 0.003 ^ 2 || NF - 4 != zones + 0) { print; exit 1 }
    if (zones + 0 > 1) wide++ }
  END { exit !(lines == 11 && wide > 0) }' run1/modell_0.log ||
  fail "the flow-time distribution of run1/modell_0.log is not that of the eleven sub-basins"

# The water balance of every cell over 30 October to 2 November from the outputs: what
# came out of the snow cover (the water at the top of the columns) is the change of the
# soil water ("SB_2_grid") plus the direct runoff and interflow the cell generated plus
# its transpiration and soil evaporation. Six significant digits of each grid, so the
# soil water of some 450 mm carries 0.0005 mm at each end. The lake's cells are left out:
# their water is the lake's, ponded on them.
files=(run1/lake_codes.asc run1/output/sb2_20131029.2400)
for d in "${days[@]:1}"; do
  for g in snowcover_outflow directflow interflow etr_Layer_1 evaporation_real; do
    files+=("run1/output/${g}_$d.2400")
  done
done
files+=(run1/output/sb2_20131102.2400)
for f in "${files[@]}"; do tail -n +7 "$f" >"$f.rows"; done
balance=$(paste -d ' ' $(for f in "${files[@]}"; do echo "$f.rows"; done) |
  awk -v files=${#files[@]} '{
    m = NF / files
    for (c = 1; c <= m; c++) {
      start = $(m + c); end = $((files - 1) * m + c)
      if (start == -9999 || $c != -9999) continue
      input = 0; out = 0
      for (d = 0; d < (files - 3) / 5; d++) {
        b = (2 + 5 * d) * m + c
        input += $b; out += $(b + m) + $(b + 2 * m) + $(b + 3 * m) + $(b + 4 * m)
      }
      e = input - (end - start) - out; if (e < 0) e = -e
      if (e > worst) worst = e
      total += input; cells++
    }
  }
  END { printf "%d %.6f %.3f", cells, worst, total / cells }')
read -r cells worst input <<<"$balance"
lake=$(tail -n +7 run1/lake_codes.asc | tr -s ' ' '\n' | grep -cvx -- -9999)
[[ $cells -eq $((49735 - lake)) ]] ||
  fail "soil water balance over $cells cells instead of the basin's 49735 less the lake's $lake"
awk -v i="$input" 'BEGIN { exit !(i > 1) }' || fail "no water reached the soil from 30 October to 2 November: $input mm"
awk -v w="$worst" 'BEGIN { exit !(w < 0.002) }' ||
  fail "the soil water balance of a cell is off by $worst mm from 30 October to 2 November"

# ---- the surface routing and the channel routing ----

# 27 to 29 March 2014, the last day the wettest of the run (40 mm at the stations on
# average): the soil model's direct runoff flows over the surface. The groundwater model is
# off, as in run1 and run3. Over three days (the fewest the efficiency takes) the
# comparison with the observed discharge begins at once, and the abstractions take water
# from the low flows at the start of a run: the canal above 0.005 m3/s at the outlet of
# sub-basin 8, the water works a fifth of the flow above 0.05 m3/s at the basin's outlet,
# without a limit that it would reach. The reservoir is no lake here (the lake and its
# level are checked below): its balance is the rule reservoir's. A cold start: the
# example's start from its spin-up holds a lake's routing state.
lake_off() {
  awk '/^\[lake_model\]$/ { print; getline; sub(/^1/, "0") } /^2      rules$/ { $0 = "1      rules" }
    { print }'
}
wet_period() {
  sed -e 's/^startyear = 2013$/startyear = 2014/' -e 's/^startmonth = 10$/startmonth = 3/' \
    -e 's/^startday = 1$/startday = 27/' -e 's/^endday = 31$/endday = 29/' \
    -e 's/^30     steps before the comparison begins$/0      steps before the comparison begins/' \
    -e 's|^AL 1 = intern 0.5 0.3 1 m3/s$|AL 1 = intern 0.005 0.3 1 m3/s|' \
    -e 's|^AL 2 = extern abstraction_2.txt 1 0.2 0.5 m3/s$|AL 2 = extern abstraction_2.txt 0.05 0.2 5 m3/s|' "$1" |
    cold_start
}
surface_statistics=(surface_qd_zones.txt surface_qi_zones.txt surface_qb_zones.txt
  surface_qg_zones.txt surface_storage_zones.txt)
routing_outputs=("${surface_statistics[@]}" surface_velocity.stk surface_fluxes.stk
  routed_discharge.txt reservoir_1.txt abstraction_2.txt)
# The water-level/discharge tables, in the run folder: one per channel of a routing
# description, named after its first sub-basin, and one per inflow channel.
wq_tables=($(awk '/^SUMTRIB / { split($2, codes, "&"); printf "wq_table.%03d\n", codes[1] }
  /^OL / { printf "wq_table.%03d\n", $2 } /^ZL / { printf "wq_tabZL.%03d\n", $2 }' "$example/jacksboro.ctl"))
[[ ${#wq_tables[@]} -eq 7 ]] || fail "the example's routing no longer has six channels and one inflow channel"
for n in 1 3; do
  mkdir wet$n
  cp -R "$example"/. wet$n/
  wet_period "$example/jacksboro.ctl" | groundwater_off | lake_off >wet$n/jacksboro.ctl
  for line in "startyear = 2014" "startmonth = 3" "startday = 27" "endday = 29" \
    "0      steps before the comparison begins" "AL 1 = intern 0.005 0.3 1 m3/s" \
    "AL 2 = extern abstraction_2.txt 0.05 0.2 5 m3/s"; do
    grep -qxF "$line" wet$n/jacksboro.ctl || fail "the example no longer has the lines this test changes: $line"
  done
  for section in SurfaceRoutingModel routing_model; do
    awk -v header="[$section]" '$1 == header { getline; found = $1 == 1 } END { exit !found }' wet$n/jacksboro.ctl ||
      fail "the example no longer runs [$section]"
  done
  run_basin wet$n $n "example basin with the routings" "${routing_outputs[@]/#/output/}" "${wq_tables[@]}"
done
for f in "${routing_outputs[@]}"; do
  cmp -s wet1/output/$f wet3/output/$f || fail "output/$f of the routings differs between one and three processes"
done
for f in "${wq_tables[@]}"; do
  cmp -s wet1/$f wet3/$f || fail "$f differs between one and three processes"
done

# The surface routing's statistics: three days of numbers, none negative; the total runoff of
# every sub-basin is direct runoff, interflow and baseflow (five decimals each, the total
# six).
for f in "${surface_statistics[@]}"; do
  awk 'NR > 3 { rows++; for (k = 5; k <= NF; k++) if ($k !~ /^[0-9.]+$/) { print FILENAME ": " $k; bad = 1; exit } }
    END { exit bad || rows != 3 }' wet1/output/$f || fail "$f does not hold three days of numbers, none negative"
done
paste wet1/output/surface_qd_zones.txt wet1/output/surface_qi_zones.txt \
  wet1/output/surface_qb_zones.txt wet1/output/surface_qg_zones.txt |
  awk -F '\t' 'NR > 3 { n = NF / 4
    for (k = 5; k <= n; k++)
      if (($k + $(n + k) + $(2 * n + k) - $(3 * n + k)) ^ 2 > 2e-5 ^ 2) { print NR ": " $k " " $(n + k) " " $(2 * n + k) " " $(3 * n + k); exit 1 } }' ||
  fail "the total runoff of the surface routing is not direct runoff + interflow + baseflow"
# On the wet day the soil model sends direct runoff, some of it reaches the rivers and the
# outlets (QDSR) and some is still on the surface at the end of the day (basin means).
read -r generated delivered left <<<"$(paste wet1/output/soil_qd_zones.txt \
  wet1/output/surface_qd_zones.txt wet1/output/surface_storage_zones.txt |
  awk -F '\t' 'END { n = NF / 3; print $n, $(2 * n), $(3 * n) }')"
awk -v g="$generated" -v d="$delivered" -v l="$left" 'BEGIN { exit !(g > 1 && d > 0 && l > 0) }' ||
  fail "surface routing on 29 March 2014: $generated mm direct runoff, $delivered mm at the outlets, $left mm on the surface"
# The surface routing's flow-time zones ("Flow time distribution") are the soil model's.
awk '/^flow time distribution:$/ { block = 1; next } /^Flow time distribution:$/ { block = 2; next }
  !/^TG/ { block = 0; next } block == 1 { soil[++a] = $0 } block == 2 { surface[++b] = $0 }
  END { for (i = 1; i <= a; i++) if (soil[i] != surface[i]) exit 1; exit !(a == 11 && b == 11) }' \
  wet1/modell_0.log || fail "the surface routing's flow-time zones in wet1/modell_0.log are not the soil model's"
# The stacks of the last day hold, cell by cell, ten levels: the velocity stack the main
# direction (0 to 8), the velocities towards the eight neighbours (m/s) and the water
# surface, at or above the ground of dem.asc; the flux stack the outflows (m3/s). Water
# flows somewhere, and stands on the surface somewhere.
for stack in surface_velocity.stk surface_fluxes.stk; do
  awk 'NR == 1 { ok = $0 == "stack_ncols\t224.000000" } NR == 12 { ok = ok && $0 == "numlevels\t9.000000" }
    END { exit !(ok && NR == 12 + 224 * 300 * 10) }' wet1/output/$stack ||
    fail "output/$stack is not a stack of ten levels on 224 x 300 cells"
done
paste <(tail -n +13 wet1/output/surface_velocity.stk) <(tail -n +13 wet1/output/surface_fluxes.stk) |
  awk -v dem=wet1/dem.asc 'BEGIN { while ((getline line <dem) > 0) if (++n > 6) {
      k = split(line, z, " "); for (j = 1; j <= k; j++) ground[m++] = z[j] } }
    { cell = int((NR - 1) / 10); level = (NR - 1) % 10
      if ($1 == -9999) next
      if (level == 0 && ($1 < 0 || $1 > 8 || $1 != int($1))) { print "direction " $1; bad = 1; exit }
      if (level >= 1 && level <= 8) { if ($1 < 0 || $2 < 0) { print "velocity " $1 ", flux " $2; bad = 1; exit }
        if ($1 > 0 && $2 > 0) flowing++ }
      if (level == 9) { depth = $1 - ground[cell]
        if (depth < -1e-6 * (ground[cell] + 1)) { print "surface " $1 " below " ground[cell]; bad = 1; exit }
        if (depth > 1e-4) wet++ } }
    END { exit bad || !(flowing > 0 && wet > 0) }' ||
  fail "the stacks of the surface routing do not hold directions, velocities, fluxes and water surfaces"

# The routed discharge in m3/s of every sub-basin (unit flag 1 in [output_interval]); its
# third line the area of each sub-basin with all those upstream (subbasins.txt) as a share
# of the basin, from the cells of zones.asc.
routed=wet1/output/routed_discharge.txt
[[ $(sed -n 1p $routed) == "$(printf 'YY\tMM\tDD\tHH\t"%d"' 1; for k in $(seq 2 11); do printf '\t"%d"' $k; done)" ]] ||
  fail "first line of the routed discharge: $(sed -n 1p $routed)"
[[ $(sed -n 2p $routed) == "routed discharge [ m3 per sec ] _submodel:routing_model" ]] ||
  fail "second line of the routed discharge: $(sed -n 2p $routed)"
[[ $(awk '/^20/ { print $1 "-" $2 "-" $3 }' $routed | tr '\n' ' ') == "2014-3-27 2014-3-28 2014-3-29 " ]] ||
  fail "the routed discharge does not hold the three days"
# Cells of each sub-basin, and with every sub-basin upstream.
cells_of=$(cell_values wet1/zones.asc | awk '$1 > 0 { n[$1]++ } END { for (k in n) print k, n[k] }')
upstream=$(awk -v cells="$cells_of" 'BEGIN { m = split(cells, a, "\n"); for (i = 1; i <= m; i++) { split(a[i], f, " "); own[f[1]] = f[2] } }
  NR > 1 { down[$1] = $6 }
  END { for (k in own) { up[k] += own[k]; d = down[k]; while (d > 0) { up[d] += own[k]; d = down[d] } }
    for (k in own) print k, own[k], up[k] }' wet1/subbasins.txt | sort -n)
awk -v table="$upstream" 'BEGIN { m = split(table, a, "\n"); for (i = 1; i <= m; i++) { split(a[i], f, " "); up[f[1]] = f[3]; if (f[3] > all) all = f[3] } }
  NR == 3 { for (k = 1; k <= 11; k++) if (($(4 + k) - up[k] / all) ^ 2 > 1e-6 ^ 2) { print k ": " $(4 + k) " " up[k] / all; exit 1 } }' $routed ||
  fail "the third line of the routed discharge is not the share of the basin upstream of each outlet"
# A sub-basin that none drains into routes its own total runoff of the surface routing,
# QGSR (mm a day) times its area over a day.
paste $routed wet1/output/surface_qg_zones.txt |
  awk -F '\t' -v table="$upstream" -v cell="$(awk '$1 == "cellsize" { print $2 * $2 / 1e6 }' wet1/zones.asc)" '
    BEGIN { m = split(table, a, "\n"); for (i = 1; i <= m; i++) { split(a[i], f, " "); if (f[2] == f[3]) head[f[1]] = f[2] * cell } }
    /^20/ { for (k in head) { q = $(4 + k); expected = $(4 + 15 + k) * head[k] / 86.4
        if ((q - expected) ^ 2 > (1e-5 + 1e-4 * expected) ^ 2) { print "sub-basin " k ": " q " " expected; bad = 1; exit }
        checked++ } }
    END { exit bad || checked != 18 }' ||
  fail "a headwater's routed discharge is not the total runoff of the surface routing"

# The efficiency table: at shift 0 the linear R-square of the outlet (sub-basin 11, the
# only one compared) is the Nash-Sutcliffe efficiency 1 - sum (s - o)^2 / sum (o - mean o)^2
# of the routed (s) against the observed discharge (o) of the same days.
nse=$(awk -F '\t' 'FNR == NR { if (FNR > 2) o[($1 + 0) "-" ($2 + 0) "-" ($3 + 0)] = $5; next }
  /^20/ { x = o[($1 + 0) "-" ($2 + 0) "-" ($3 + 0)]; s = $15; n++; d += (s - x) ^ 2; sum += x; sq += x * x }
  END { printf "%.6f", 1 - d / (sq - sum * sum / n) }' wet1/observed_discharge.txt $routed)
awk -F '\t' -v e="$nse" '$1 == "LIN. R-SQUARE" && $2 == 0 { found = 1
    for (k = 3; k <= 12; k++) if ($k != -9999) bad = 1
    if (($13 - e) ^ 2 > (1e-4 + 1e-4 * (e < 0 ? -e : e)) ^ 2) { print $13; bad = 1 } }
  END { exit bad || !found }' $routed ||
  fail "the efficiency at shift 0 is not the Nash-Sutcliffe efficiency $nse of the outlet"

# The rule reservoir at the outlet of sub-basin 9 keeps its water: each day's volume is the
# last one (V0 of its element at the start) plus inflow less release. On a day whose
# inflow stays far below the release, the volume falls all day and the day's release lies
# between the rule's releases (linear in the volume) at its end and at its start.
v0=$(awk '/^SP 1 / { for (k = 1; k < NF; k++) if ($k == "V0") print $(k + 2) }' wet1/jacksboro.ctl)
rule=$(awk '/^\[abstraction_rule_reservoir_1\]$/ { getline; n = $1; for (i = 1; i <= n; i++) { getline; printf "%s %s ", $1, $2 } }' wet1/jacksboro.ctl)
awk -v v="$v0" -v rule="$rule" '
  function release(x,   i) { for (i = 2; i <= rows; i++) if (x <= vol[i]) return q[i - 1] + (q[i] - q[i - 1]) * (x - vol[i - 1]) / (vol[i] - vol[i - 1]); return q[rows] }
  BEGIN { k = split(rule, r, " "); rows = k / 2; for (i = 1; i <= rows; i++) { vol[i] = r[2 * i - 1]; q[i] = r[2 * i] } }
  NR > 3 { if ((v + $8 - $11 - $7) ^ 2 > (1e-5 * (v + $8 + $11)) ^ 2) { print NR ": " v " + " $8 " - " $11 " is not " $7; bad = 1; exit }
    if ($10 < 0.1 * release($7)) { low = release($7); high = release(v)
      if ($13 < low - 1e-5 || $13 > high + 1e-5) { print NR ": release " $13 " outside " low " to " high; bad = 1; exit }
      checked++ }
    v = $7 }
  END { exit bad || !(NR == 6 && checked > 0) }' wet1/output/reservoir_1.txt ||
  fail "the reservoir does not keep its water or does not follow its rule"

# The water works takes a fifth of the flow above 0.05 m3/s at the basin's outlet: A =
# 0.2 (Q + A - 0.05) with Q the routed discharge after it, so A = 0.25 (Q - 0.05), on the
# days the flow stays well above the threshold.
paste wet1/output/abstraction_2.txt $routed |
  awk -F '\t' '/^20/ { a = $5; q = $(5 + 4 + 11); if (a < 0) { print NR ": " a; bad = 1; exit }
    if (q > 0.1) { e = 0.25 * (q - 0.05); if ((a - e) ^ 2 > (2e-5 + 1e-4 * e) ^ 2) { print NR ": " a " " e; bad = 1; exit } checked++ } }
    END { exit bad || checked == 0 }' ||
  fail "the extern abstraction at the outlet does not follow its rule"

# Each water-level/discharge table: the specific discharges of the control file (1 to
# 2000 l/s/km2 in 20 geometric intervals) over its catchment area, in mm a day and m3/s.
for table in "${wq_tables[@]}"; do
  awk '/^catchment area/ { area = $NF } /^ *[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ / && area > 0 {
      i = $1; q = 2000 ^ ((i - 1) / 20)
      if (($3 - q) ^ 2 > (0.05 + 1e-3 * q) ^ 2 || ($2 - 0.0864 * q) ^ 2 > (0.0005 + 1e-3 * q) ^ 2 ||
          ($4 - q * area / 1000) ^ 2 > (0.005 + 1e-3 * q * area / 1000) ^ 2) { print; bad = 1; exit }
      rows++ }
    END { exit bad || rows != 21 }' wet1/$table || fail "$table is not the table of its specific discharges and area"
done

# ---- a lake level from observations ----

# The reservoir of sub-basin 9 as a lake on the cells of lake_codes.asc (full at the level
# of max_ponding.asc), with the soil and groundwater models ponding water, over the three
# wet days of March 2014 on one and on three processes; the data assimilation adds the
# levels of lake_levels.txt (all made by make-jacksboro.py --assimilation) as a second
# rule. The step of each day starts from the volume below the observed level, found from
# the lake's cells and the elevation model (cells of 75 m), or from the previous day's
# volume where the level is missing (-9999); the routing then moves it by its terms (dV)
# and the lake's balance error (Err). The same reservoir file on both process counts.
for line in "1      ponding" "1      ponds" "2      rules" "lake_codes.asc lake_codes fillcode=0" \
  "[lake_model]" "  listfilename = lake_levels.txt;"; do
  grep -qxF -- "$line" "$example/jacksboro.ctl" || fail "the example's lake lacks the line \"$line\""
done
for n in 1 3; do
  mkdir lake$n
  cp -R "$example"/. lake$n/
  sed -e 's/^startyear = 2013$/startyear = 2014/' -e 's/^startmonth = 10$/startmonth = 3/' \
    -e 's/^startday = 1$/startday = 27/' -e 's/^endday = 31$/endday = 29/' \
    "$example/jacksboro.ctl" >lake$n/jacksboro.ctl
  run_basin lake$n $n "example basin with a lake level from observations" output/reservoir_1.txt
done
cmp -s lake1/output/reservoir_1.txt lake3/output/reservoir_1.txt ||
  fail "output/reservoir_1.txt of the lake differs between one and three processes"
# The volume below level w: sum over the lake cells of (w - ground) * 5625 m2 where wet.
lake_volume() {  # w
  awk -v w="$1" 'FNR <= 6 { next } NR == FNR { for (i = 1; i <= NF; i++) lake[FNR, i] = ($i == 1); next }
    { for (i = 1; i <= NF; i++) if (lake[FNR, i] && $i < w) v += (w - $i) * 75 * 75 }
    END { printf "%.3f", v }' lake1/lake_codes.asc lake1/dem.asc
}
levels=$(awk 'NR > 5 { printf "%s ", $5 }' lake1/lake_levels.txt)
read -r w27 w28 w29 <<<"$levels"
[[ $w28 == -9999 ]] || fail "lake_levels.txt no longer has a missing level on the 28th"
awk -F '\t' -v v27="$(lake_volume "$w27")" -v v29="$(lake_volume "$w29")" '
    /^2014/ { start = $7 - $26 - $32; d = $3 + 0
      e = d == 27 ? v27 : d == 29 ? v29 : previous
      # V, dV and Err carry six significant digits: half a unit of the last of each.
      tol = 2 + 5e-6 * (($7 < 0 ? -$7 : $7) + ($26 < 0 ? -$26 : $26) + ($32 < 0 ? -$32 : $32))
      if ((start - e) ^ 2 > tol ^ 2) { print d ": started from " start " m3 instead of " e; bad = 1 }
      previous = $7; rows++ }
    END { exit bad || rows != 3 }' lake1/output/reservoir_1.txt ||
  fail "the lake does not start its days from the observed levels of lake_levels.txt"

# The channels pass a flood within the day: their storage constants are their travel times
# (hours), not days. On the wettest of these days the outlet passes at least 0.8 of what
# sub-basins 7 and 10 deliver into its channel (the water works takes at most 0.5 m3/s of
# it); constants of 3 and 12 days held the flood back and passed 0.39.
awk '$1 == 2014 && $3 == 29 { t = $11 + $14; print $15 / t; ok = $15 >= 0.8 * t }
    END { exit !ok }' lake1/output/routed_discharge.txt >/dev/null ||
  fail "on 29 March 2014 the outlet passes less than 0.8 of what sub-basins 7 and 10 deliver: $(awk '$1 == 2014 && $3 == 29 { print $15 " of " $11 + $14 " m3/s" }' lake1/output/routed_discharge.txt)"

# ---- the groundwater model ----

# The example's two layers over the same five days, on one and on three processes: point
# successive over-relaxation gives the same heads on any number of processes. The soil
# columns exchange no water with the rivers here (surface water interaction 0), so that the
# aquifer is drained through its held heads, the seeps, and the soil profiles above it
# alone, which is checked below; the example's drainage into the rivers is checked after.
# The soil starts cold, from its table 0.7 m deep above the aquifer (the example's start
# from its spin-up leaves the tables at the bottom of the profiles): its heads fall.
awk '/^\[groundwater_flow\]$/ { getline; exit !($1 == 1) }' "$example/jacksboro.ctl" ||
  fail "the example no longer runs the groundwater model"
gw_outputs=(gw_head1.asc gw_head1_old.asc gw_head2.asc gw_head2_old.asc gw_head2_201310.mit
  gw_flowx2.asc gw_flowy2.asc gw_balance2.asc baseflow.asc gw_point.txt)
for n in 1 3; do
  mkdir gw$n
  cp -R "$example"/. gw$n/
  period "$example/jacksboro.ctl" | sed -e 's/^2 \( *surface water interaction\)/0\1/' |
    cold_start >gw$n/jacksboro.ctl
  grep -q '^0 *surface water interaction' gw$n/jacksboro.ctl ||
    fail "the example's surface water interaction is no longer the line this test changes"
  run_basin gw$n $n "example basin with groundwater" "${gw_outputs[@]/#/output/}"
done
for f in "${gw_outputs[@]}"; do
  cmp -s gw1/output/$f gw3/output/$f || fail "output/$f differs between one and three processes"
done
for layer in 1 2; do
  [[ $(grep -c "GWlevel $layer, MPI-rank 0, Steps " gw1/console.txt) -eq 5 ]] ||
    fail "not one iteration line of layer $layer per day"
done

# Value of a grid file at row r, column c (1-based).
grid_at() {  # file r c
  awk -v r="$2" -v c="$3" 'NR == r + 6 { print $c; exit }' "$1"
}
near() {  # a b: equal to the six digits both are written with
  awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; m = (a < 0 ? -a : a) + 1e-12; exit !(a != "" && d * d <= (2e-6 * m) ^ 2) }'
}
# The control point: its header, one row per day, and on the last day the heads of its
# cell and of the four neighbours and the baseflow, which the grids of the last day hold.
read -r prow pcol <<<"$(awk '/^\[groundwater_flow\]$/ { for (k = 0; k < 10; k++) getline; print $1, $2; exit }' gw1/jacksboro.ctl)"
point=gw1/output/gw_point.txt
expected=$(printf 'YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]' "$prow" "$pcol"
  for l in 1 2; do printf '[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t' $l $l $l $l $l $l; done)
[[ $(head -1 $point) == "$expected" ]] || fail "control-point header: $(head -1 $point)"
[[ $(awk 'NR > 1' $point | cut -f 1-4 | tr '\t\n' ' |') == "2013 10 29 24|2013 10 30 24|2013 10 31 24|2013 11 1 24|2013 11 2 24|" ]] ||
  fail "control-point rows are not the five days"
last=($(tail -1 $point))
for l in 1 2; do
  k=$((4 + 6 * (l - 1)))
  heads=gw1/output/gw_head$l.asc
  for entry in "0 0" "-1 0" "0 1" "1 0" "0 -1"; do
    read -r dr dc <<<"$entry"
    value=$(grid_at $heads $((prow + dr)) $((pcol + dc)))
    near "${last[$k]}" "$value" || fail "control point, layer $l, neighbour ($dr, $dc): ${last[$k]} in the file, $value in the grid"
    k=$((k + 1))
  done
  near "${last[$k]}" "$(grid_at gw1/output/baseflow.asc $prow $pcol)" ||
    fail "control point, layer $l: baseflow ${last[$k]} is not that of baseflow.asc"
done
# Baseflow is the fall of the first layer's head (times its storage over the step): where
# the head of the last day moved by more than the grids show, the signs agree. These dry
# autumn days the aquifer lies deep below the soil and pushes no water up, so the heads
# fall; the rising head and the negative baseflow are the unit tests' cases.
paste <(cell_values gw1/output/gw_head1_old.asc) \
  <(cell_values gw1/output/gw_head1.asc) \
  <(cell_values gw1/output/baseflow.asc) |
  awk '$1 != -9999 && $1 != "" { fall = $1 - $2
         if (fall > 0.01 && $3 <= 0 || fall < -0.01 && $3 >= 0) { print "old " $1 ", new " $2 ", baseflow " $3; exit 1 }
         if (fall > 0.01) down++ }
       END { exit !(down > 0) }' ||
  fail "baseflow does not follow the fall of the first layer's head"
# The aquifer keeps its held heads at the seeps.
paste <(cell_values gw1/gw_fixed_head_2.asc) \
  <(cell_values gw1/output/gw_head2.asc) |
  awk '$1 != -9999 && $1 != "" { d = $1 - $2; if (d * d > (1e-5 * $1) ^ 2) { print "held " $1 ", head " $2; exit 1 }
         held++ }
       END { exit !(held > 0) }' ||
  fail "the aquifer does not keep its held heads at the seeps"
# The seeps drain the aquifer where it stands above them: a held cell whose neighbours'
# heads all lie higher gains water from them, which the seep takes: its balance is
# negative. (Whether the held cells take water in sum over these few days depends on the
# heads the run starts from, not on the solver.)
awk 'FNR == 1 { f++ } FNR <= 6 { next }
     { for (i = 1; i <= NF; i++) g[f, FNR - 6, i] = $i; if (f == 1) { nc = NF; nr = FNR - 6 } }
     END { split("-1 0 1 0 0 -1 0 1", d, " ")
           for (r = 2; r < nr; r++) for (c = 2; c < nc; c++) {
             if (g[1, r, c] == -9999) continue
             below = 1; n = 0
             for (k = 1; k <= 8; k += 2) { hn = g[2, r + d[k], c + d[k + 1]]
               if (hn == -9999) continue; n++; if (hn <= g[2, r, c]) below = 0 }
             if (below && n > 0) { low++; if (g[3, r, c] >= 0) { print "row " r ", column " c ": balance " g[3, r, c]; exit 1 } } }
           exit !(low > 0) }' gw1/gw_fixed_head_2.asc gw1/output/gw_head2.asc gw1/output/gw_balance2.asc ||
  fail "the seeps do not drain the aquifer where it stands above them"
[[ $(cell_values gw1/output/gw_head2.asc | grep -c -- '^-9999$') -eq \
   $(cell_values gw1/zones.asc | grep -c -- '^-9999$') ]] ||
  fail "cells of the basin without a head of layer 2"

# The aquifer drains into the rivers, not out of the basin: from the spin-up's state over
# the first five days of the example (1 to 5 October 2013, one process), it gives its water
# up into the soil profiles of the river cells, which the soil model passes on to the
# rivers as baseflow (QB): the basin's QB is above 0 on every day, and on the last day
# larger than what the seeps, the only held heads, take out of the aquifer. Nowhere on
# land (off the lake and the rivers) does the aquifer stand above the ground at the end; at
# a river cell it may, where it wells up into the river through the bed, 2.5 m down.
mkdir drain
cp -R "$example"/. drain/
sed -e 's/^endyear = 2014$/endyear = 2013/' \
  -e 's/^endmonth = 3$/endmonth = 10/' -e 's/^endday = 31$/endday = 5/' \
  "$example/jacksboro.ctl" >drain/jacksboro.ctl
grep -q '^endday = 5$' drain/jacksboro.ctl && grep -q '^endmonth = 10$' drain/jacksboro.ctl ||
  fail "the example's [model_time] no longer has the lines this test changes"
run_basin drain 1 "example basin from its start" output/soil_qb_zones.txt output/gw_balance2.asc \
  output/gw_head2.asc
qb=$(awk '$1 ~ /^[0-9]+$/ && NF > 5 { n++; if (!($NF > 0)) bad = 1; last = $NF }
    END { if (n != 5 || bad) exit 1; print last }' drain/output/soil_qb_zones.txt) ||
  fail "the basin's QB is not above 0 on each of the five days: $(awk '$1 ~ /^[0-9]+$/ { printf "%s ", $NF }' drain/output/soil_qb_zones.txt)"
# The seeps' outflow of the last day, mm over the basin: the negative of their balance.
seeps=$(awk 'FNR <= 6 { next } FNR == 7 { f++ } f == 1 { for (i = 1; i <= NF; i++) held[FNR, i] = ($i != -9999); next }
    f == 2 { for (i = 1; i <= NF; i++) if ($i != -9999) cells++; next }
    { for (i = 1; i <= NF; i++) if (held[FNR, i]) out -= $i }
    END { printf "%.6f", out / cells }' drain/gw_fixed_head_2.asc drain/zones.asc drain/output/gw_balance2.asc)
awk -v qb="$qb" -v s="$seeps" 'BEGIN { exit !(qb > s) }' ||
  fail "on 5 October the rivers take $qb mm of baseflow, the seeps $seeps mm: the aquifer drains out of the basin"
paste <(cell_values drain/dem.asc) <(cell_values drain/lake_codes.asc) \
  <(cell_values drain/river_width.asc) <(cell_values drain/river_depth.asc) \
  <(cell_values drain/output/gw_head2.asc) |
  awk '$1 != -9999 && $1 != "" && $2 == -9999 && !($3 > 0 && $4 > 0) && $5 > $1 { print "ground " $1 ", head " $5; exit 1 }' ||
  fail "the aquifer stands above the ground on land"
