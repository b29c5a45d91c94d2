#!/usr/bin/env bash
# The irrigation variant of the example basin (examples/jacksboro/jacksboro_irrigation.ctl)
# over its first three days on one process: 25 cropland cells of one sub-basin (where the
# spin-up leaves their tables above the last soil layer) pump 4 mm a day, 25 of sub-basin
# 10 take 5 mm a day from the river and 25 of sub-basin 9 from the river and the reservoir
# at its outlet. Every day the groundwater statistic holds the wells' 100 mm over the cells
# of their sub-basin; the first day has no surface water (the routing has not yet
# told what the rivers carry); from the second day on every river cell of sub-basins 9 and
# 10 gets its 5 mm (the reservoir holds plenty, the river of 10 carries enough; 10 having
# no reservoir cuts nothing in 9), the surface-water statistic holds 125 mm over the cells
# of each, and the reservoir's irrigation is the 5 mm on 25 cells of 75 m. On two processes the
# run ends with 60 and a message that says why (irrigation runs on one process only; the
# routing is on), instead of waiting.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# 1 to 3 October 2013, with the irrigation amounts written every day, from a cold start
# (the soil from its table 0.7 m deep, the reservoir at its 1.5 million m3), so that the
# amounts do not hang on the state the variant starts from.
period() {
  sed -e 's/^endyear = 2014$/endyear = 2013/' -e 's/^endmonth = 3$/endmonth = 10/' \
    -e 's/^endday = 31$/endday = 3/' -e '/^irrig\.asc  *irrigation_amounts$/{n;s/^0 /2 /}' "$1" |
    cold_start
}
# Only land is irrigated: no cell of the lake and no river cell, whose water would go
# straight back to the lake or the river.
on_water=$(awk 'FNR <= 6 { next } FILENAME ~ /lake/ { for (i = 1; i <= NF; i++) w[FNR, i] = $i != -9999; next }
    FILENAME ~ /width/ { for (i = 1; i <= NF; i++) b[FNR, i] = $i > 0; next }
    FILENAME ~ /depth/ { for (i = 1; i <= NF; i++) d[FNR, i] = $i > 0; next }
    { for (i = 1; i <= NF; i++) if ($i > 1 && (w[FNR, i] || (b[FNR, i] && d[FNR, i]))) n++ }
    END { print n + 0 }' "$example"/lake_codes.asc "$example"/river_width.asc "$example"/river_depth.asc \
  "$example"/irrigation_codes.asc)
[[ $on_water -eq 0 ]] || fail "$on_water irrigated cells lie on the lake or on a river"
for n in 1 2; do
  mkdir irr$n
  cp -R "$example"/. irr$n/
  period "$example/jacksboro_irrigation.ctl" >irr$n/jacksboro.ctl
  [[ $(grep -c '^1 .*readgrid' irr$n/jacksboro.ctl) -eq 0 ]] ||
    fail "the irrigation variant has a readgrid line this test does not set to a cold start"
  for line in "endyear = 2013" "endmonth = 10" "endday = 3" "2                 its write code"; do
    grep -qxF "$line" irr$n/jacksboro.ctl || fail "the irrigation variant no longer has the lines this test changes: $line"
  done
  mkdir irr$n/output
done

cd irr1
OMP_NUM_THREADS=3 run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
cd ..
[[ $status -eq 0 ]] || fail "irrigation variant on one process: exit $status instead of 0 (irr1/console.txt)"
gw=irr1/output/irrigation_gw_zones.txt
sw=irr1/output/irrigation_sw_zones.txt
[[ $(sed -n 2p $gw) == "irrigation water amount from groundwater [mm]_submodel:irrigation" ]] ||
  fail "title of $gw: $(sed -n 2p $gw)"
[[ $(sed -n 2p $sw) == "irrigation water amount from  surface water [mm]_submodel:irrigation" ]] ||
  fail "title of $sw: $(sed -n 2p $sw)"
# The cells of a sub-basin in the zone grid.
cells() {
  cell_values irr1/zones.asc | grep -cx "$1"
}
n9=$(cells 9)
n10=$(cells 10)
# Sub-basin and irrigation code of every cell, one cell a line.
cell_values irr1/zones.asc | grep -v '^$' >zone_of_cell
cell_values irr1/irrigation_codes.asc | grep -v '^$' >code_of_cell
# The wells (code 3): 25 cells of one sub-basin.
wells=$(paste zone_of_cell code_of_cell | awk '$2 == 3 { n++; z[$1] = 1 } END { for (k in z) m++; if (n == 25 && m == 1) for (k in z) print k }')
[[ -n $wells ]] || fail "the irrigation variant's wells are not 25 cells of one sub-basin"
nw=$(cells "$wells")
# Column of sub-basin k: after YY MM DD HH, the sub-basins 1..11 in order.
awk -v nw="$nw" -v col=$((4 + wells)) 'NR > 3 { rows++; want = sprintf("%.4f", 100 / nw)
       for (k = 5; k <= 15; k++) if ($k != (k == col ? want : "0.0000")) { print "day " $3 ", column " k ": " $k; exit 1 } }
     END { exit !(rows == 3) }' $gw ||
  fail "the groundwater statistic is not 100 mm over the cells of sub-basin $wells on each of three days"
awk -v n9="$n9" -v n10="$n10" 'NR == 4 { for (k = 5; k <= 15; k++) if ($k != "0.0000") { print "first day, column " k; exit 1 } }
     NR > 4 { rows++; if ($13 != sprintf("%.4f", 125 / n9) || $14 != sprintf("%.4f", 125 / n10)) { print "day " $3 ": " $13 ", " $14; exit 1 }
              for (k = 5; k <= 12; k++) if ($k != "0.0000") { print "day " $3 ", column " k; exit 1 } }
     END { exit !(rows == 2) }' $sw ||
  fail "the surface-water statistic does not hold 125 mm in sub-basins 9 and 10 from the second day on"
# Every river cell (code 2) of sub-basins 9 and 10: nothing on the first day, then 5 mm.
for day in 1 2 3; do
  want=5
  [[ $day -eq 1 ]] && want=0
  cell_values irr1/output/irrig_2013100$day.2400 | grep -v '^$' |
    paste zone_of_cell code_of_cell - |
    awk -v want=$want '($1 == 9 || $1 == 10) && $2 == 2 { n[$1]++; if ($3 + 0 != want) { print "sub-basin " $1 ": " $3; exit 1 } }
         END { exit !(n[9] == 25 && n[10] == 25) }' ||
    fail "day $day: the river cells of sub-basins 9 and 10 do not get $want mm each"
done
# The reservoir's irrigation (m3, column 14): none on the first day, then 5 mm on the 25
# cells of sub-basin 9 (75 m: 703.125 m3).
awk -F '\t' 'NR > 3 { rows++; if (rows > 1 && $14 != "703.125" || rows == 1 && $14 != 0) { print; exit 1 } }
     END { exit !(rows == 3) }' irr1/output/reservoir_1.txt ||
  fail "the reservoir did not give the irrigation of sub-basin 9 from the second day on"

cd irr2
OMP_NUM_THREADS=1 run "$mpiexec" -n 2 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
cd ..
[[ $status -eq 60 ]] || fail "irrigation variant on two processes: exit $status instead of 60 (irr2/console.txt)"
expect_contains irr2/console.txt "(mpi-rank  0) irrigation runs on one process only: it needs the routing's tables of every sub-basin, which process 0 alone holds, and this run has 2 processes (run it with mpiexec -n 1)"
# The routing is on: no message may say that it is missing.
expect_not_contains irr2/console.txt "also routing has to be modelled"
