#!/usr/bin/env bash
# A refusal that one process finds alone, on two and on three processes: a run of the
# example basin continued from the state of a first one, whose velocity stack holds values
# that are no number at the first cells of the basin (the northern band, owned by the
# highest process). Process 0 finds nothing and waits for the failing process; the job
# ends with the refusal's code 71 (no hang), and process 0's diagnostics file is complete
# and well-formed and names the refusal and the process that found it.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"
command -v xmllint >/dev/null || fail "xmllint is needed"

# The example for one day from the given day of January 2014, without soil heat transfer
# and layered snow (so that it takes seconds), every grid and stack written under its own
# name at the end as 8-byte binary grids, the surface water as a standard grid; with
# readgrid 1 (the second argument) the run starts from those files.
make_case() {  # folder day readgrid
  mkdir -p "$1/output"
  cp -R "$example"/. "$1"/
  with_period "$example/jacksboro.ctl" 2014 1 "$2" 2014 1 "$2" |
    awk -v rg="$3" '
      /^\[/ { section = $1 }
      section == "[heat_transfer]" && prev == section { sub(/^1/, "0") }
      section == "[LayeredSnowModel]" && prev == section { sub(/^1/, "0") }
      /^entity \{$/ { entity = $0; next }
      entity != "" { entity = entity "\n" $0; if ($0 == "}") { if (entity !~ /Soil_Temperature_Stack/) print entity; entity = "" }; next }
      /^WriteAsciiGrids = 1$/ { print "WriteAsciiGrids = 0"; $0 = "WriteDoubleGrids = 1" }
      $2 == "SurfStorSiltingUp" {
        if (rg == 1) $0 = "surfstor.asc SurfStorSiltingUp fillcode=0 writecode=3"
        else $0 = $0 " writecode=3 outname=surfstor.asc"
      }
      / readgrid/ { sub(/^0/, rg) }
      # Write codes ending in 2 or 3 write the grid under its own name at the end.
      prev ~ /\.(asc|stk)$/ && $1 ~ /^[0-9]+$/ && $1 !~ /[23]$/ { sub(/[0-9]$/, "3", $1) }
      { prev = $1; print }' >"$1/jacksboro.ctl"
}
run_case() {  # folder processes
  cd "$1"
  OMP_NUM_THREADS=1 run "$mpiexec" -n "$2" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
}

for n in 2 3; do
  make_case first$n 28 0
  make_case second$n 29 1
  grep -q '^1 .*readgrid' second$n/jacksboro.ctl || fail "the example has no readgrid line to set"
  run_case first$n $n
  [[ $status -eq 0 ]] || fail "first run on $n processes: exit $status (first$n/console.txt)"
  cp first$n/output/storage.ftz_* second$n/
  for f in first$n/output/*.asc first$n/output/*.stk; do
    [[ ${f##*/} =~ _[0-9]{6} ]] || cp "$f" second$n/
  done
  [[ -f second$n/surface_velocity.stk ]] || fail "the first run wrote no velocity stack"
  # "nan" in the first ten values of the basin's cells (in file order: the northern rows).
  python3 - second$n/surface_velocity.stk <<'PYTHON'
import struct, sys
data = open(sys.argv[1], "rb").read()
n = len(data) // 8
v = list(struct.unpack("<%dd" % n, data[:n * 8]))
for k in [k for k in range(12, n) if v[k] != -9999.0][:10]:
    v[k] = float("nan")
open(sys.argv[1], "wb").write(struct.pack("<%dd" % n, *v))
PYTHON
  run_case second$n $n
  [[ $status -eq 71 ]] || fail "velocity stack with nan on $n processes: exit $status instead of 71"
  xmllint --noout second$n/diag_0.xml || fail "diag_0.xml on $n processes is not well-formed"
  prefix="(mpi-rank 0$((n - 1))) "
  expect_contains second$n/diag_0.xml \
    "<line level=\"0\" description= \"${prefix}error reading surface_velocity.stk: the cell in row "
  expect_contains second$n/diag_0.xml \
    "<line level=\"0\" description= \"${prefix}Program aborted with exit code 71\"/>"
  expect_contains second$n/diag_0.xml "description= \"Hydmo finished at "
  echo "refusal of process $((n - 1)) of $n: in process 0's diagnostics file"
done
