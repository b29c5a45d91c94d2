#!/usr/bin/env bash
# The example basin with the surface routing's implicit water-surface flow (method 6) over
# three days of November 2013, the middle one wet, on one and on three processes.
# River cells are the example's own (its river grids, made by make-jacksboro.py --routing);
# everywhere else the river grids hold nodata, which the method takes for land. The runs
# end normally, the surface
# routing takes the soil model's runoff and writes its statistics, one row a day, with the
# same values on both process counts; its total runoff is the sum of its direct runoff,
# interflow and baseflow, and direct runoff reaches the rivers.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# 6 to 8 November 2013.
period() {
  sed -e 's/^startmonth = 10$/startmonth = 11/' -e 's/^startday = 1$/startday = 6/' \
    -e 's/^endyear = 2014$/endyear = 2013/' -e 's/^endmonth = 3$/endmonth = 11/' \
    -e 's/^endday = 31$/endday = 8/' "$1"
}
# The section of the surface routing, method 6, in place of the example's method 1.
surface_section() {
  awk '/^\[SurfaceRoutingModel\]$/ {
         print
         print "1      switch"
         print "1440   time step in minutes"
         print "6      method: implicit water-surface flow"
         print "surface_qd_zones.txt 2001   QDSR"
         print "surface_qi_zones.txt 2001   QISR"
         print "surface_qb_zones.txt 2001   QBSR"
         print "surface_qg_zones.txt 2001   QGSR"
         print "surface_velocity.stk"
         print "0"
         print "surface_fluxes.stk"
         print "0"
         print "0.001  A_NL tolerance (m)"
         print "20     A_NL iteration steps"
         print "1e-6   head tolerance (m)"
         print "200    head iteration steps"
         print "900    shortest routing step (s)"
         print "3600   longest routing step (s)"
         print "0.01   crop roughness depth (m)"
         print "1.0    concentration factor"
         print "0      read control parameter"
         print "surface_storage_zones.txt 2001   water on the surface, mm"
         skip = 1; next }
       skip && /^\[/ { skip = 0; print "" }
       !skip { print }'
}
statistics=(surface_qd_zones.txt surface_qi_zones.txt surface_qb_zones.txt surface_qg_zones.txt
  surface_storage_zones.txt)
for n in 1 3; do
  mkdir run$n
  cp -R "$example"/. run$n/
  period "$example/jacksboro.ctl" | surface_section >run$n/jacksboro.ctl
  for line in "startmonth = 11" "startday = 6" "endyear = 2013" "endmonth = 11" "endday = 8" \
    "6      method: implicit water-surface flow" "river_depth.asc river_depth fillcode=0"; do
    grep -qx "$line" run$n/jacksboro.ctl || fail "the example's control file no longer has the lines this test changes: $line"
  done
  awk '/^\[unsatzon_model\]$/ { getline; exit !($1 == 1) }' run$n/jacksboro.ctl ||
    fail "the example no longer runs the soil model"
  mkdir run$n/output
  cd run$n
  OMP_NUM_THREADS=$((3 / n)) run "$mpiexec" -n $n "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "example basin with method 6 on $n processes: exit $status instead of 0 (run$n/console.txt)"
  expect_contains run$n/console.txt "reached end of simulation sucessfully"
  for f in "${statistics[@]}"; do
    [[ -s run$n/output/$f ]] || fail "method 6 on $n processes did not write output/$f"
    # Header, title and area lines, then one row per day.
    rows=$(($(wc -l <run$n/output/$f) - 3))
    [[ $rows -eq 3 ]] || fail "$f on $n processes has $rows rows instead of 3"
  done
  # Total runoff = direct runoff + interflow + baseflow, every day and sub-basin (the
  # statistics carry five decimals), and direct runoff that reached the rivers.
  paste run$n/output/surface_qd_zones.txt run$n/output/surface_qi_zones.txt \
    run$n/output/surface_qb_zones.txt run$n/output/surface_qg_zones.txt |
    awk -F '\t' 'NR > 3 { n = NF / 4
        for (k = 5; k <= n; k++) {
          d = $k + $(n + k) + $(2 * n + k) - $(3 * n + k)
          if (d * d > 3e-5 ^ 2) { print NR ": " $k " + " $(n + k) " + " $(2 * n + k) " != " $(3 * n + k); bad = 1 }
          if ($k > 0) reached = 1
        } }
      END { exit bad || !reached }' ||
    fail "method 6 on $n processes: the total runoff is not the sum of its parts, or no direct runoff reached the rivers"
done
for f in "${statistics[@]}"; do
  paste run1/output/$f run3/output/$f |
    awk -F '\t' 'NR > 3 { n = NF / 2
        for (k = 5; k <= n; k++) { d = $k - $(n + k); if (d * d > 2e-5 ^ 2) { print NR ": " $k " " $(n + k); bad = 1 } } }
      END { exit bad }' || fail "output/$f differs between one and three processes"
done
