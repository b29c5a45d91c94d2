#!/usr/bin/env bash
# The example's own control file, split at a month start, continues bit for bit on three
# processes: 28 December 2013 to 4 January 2014 in one run against its December days
# alone followed by its January days started from their state (a short period: every
# sub-model of the example is on, heat transfer and layered snow among them). The first half writes its storage content files
# and every state grid and stack as 8-byte binary at its end (the surface storage, the
# groundwater heads and the surface routing's velocity stack among them); the second reads
# them (readgrid 1 in every section that has one, the groundwater's grid read flag 1, the
# surface storage as a standard grid read from its file). Every grid and stack the file
# writes at all is written at every step. Every file the second half writes equals the
# continuous run's file of the same name (its per-step grids and stacks, the monthly sums
# and means of January, the grids of the end and the storage content files), its
# statistics and routing rows equal the continuous run's rows of January, except what
# covers the whole run by design: minimum and maximum grids of the run and the routing's
# efficiency table. Nothing else of the control file is changed, so every sub-model the
# example switches on is covered.
# Arguments: the hydmo executable, mpiexec, the example folder[, a control file used in
# place of the example's own].
source "$(dirname "$0")/lib.sh"
example=$3
ctl=${4:-$example/jacksboro.ctl}
enter_workdir "$1" "$2"
processes=3

# The control file of a run from the first to the last day (year month day each); "first"
# or "second" says which half of the split it is ("whole" for the continuous run).
control() {  # start-y start-m start-d end-y end-m end-d part
  with_period "$ctl" "$1" "$2" "$3" "$4" "$5" "$6" | awk -v part="$7" '
    /^\[/ { section = $1 }
    /^WriteAsciiGrids = 1$/ { print "WriteAsciiGrids = 0"; $0 = "WriteDoubleGrids = 1" }
    # The surface storage: written at the end under its own name, read back by the second.
    $2 == "SurfStorSiltingUp" {
      if (part == "second") $0 = "surfstor.asc SurfStorSiltingUp fillcode=0"
      else $0 = $0 " writecode=3 outname=surfstor.asc"
    }
    part == "second" && / readgrid/ { sub(/^0/, "1") }
    part == "second" && section == "[groundwater_flow]" && / grid read flag/ { sub(/^0/, "1") }
    # Every grid and stack written at every step (and under its own name at the end), and
    # those not written at all at the end of the run.
    prev ~ /\.(asc|stk|stack)$/ && $1 ~ /^[0-9]+$/ {
      if ($1 ~ /[1-9]/) $1 = substr($1, 1, length($1) - 1) "2"
      else $1 = "3"
    }
    { prev = $1; print }'
}

make_case() {  # folder control-arguments...
  local dir=$1
  shift
  mkdir "$dir"
  cp -R "$example"/. "$dir"/
  control "$@" >"$dir/jacksboro.ctl"
  mkdir -p "$dir/output"
}
run_case() {  # folder
  cd "$1"
  run "$mpiexec" -n $processes "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "$1: exit $status ($1/console.txt)"
}

make_case whole 2013 12 28 2014 1 4 whole
make_case first 2013 12 28 2013 12 31 first
make_case second 2014 1 1 2014 1 4 second
for line in "startmonth = 1" "endday = 4" "WriteDoubleGrids = 1" \
  "surfstor.asc SurfStorSiltingUp fillcode=0"; do
  grep -qx "$line" second/jacksboro.ctl ||
    fail "the example's control file no longer has the line this test changes for: $line"
done
grep -qE '^1 +grid read flag' second/jacksboro.ctl || fail "the groundwater no longer reads its heads"
[[ $(grep -c '^1 .*readgrid' second/jacksboro.ctl) -ge 4 ]] ||
  fail "the example no longer has the readgrid lines this test sets"

run_case first

# The state the second half starts from: every grid and stack the first half wrote under its
# own name at its end (each sub-model reads back those of its own names), and the storage
# content files. Those of the example's sub-models must be among them.
state_files=(theta.stk hgeo.stk hh.stk gw_distance.asc gw_level.asc gw_theta.asc baseflow.asc
  surface_velocity.stk surfstor.asc gw_head1.asc gw_head1_old.asc gw_head2.asc gw_head2_old.asc
  snowstorage_solid.asc snowstorage_liquid.asc snow_storage_total.asc days_snow.asc snow_age.asc
  interception_storage.asc interception_storage_Layer_1.asc sdisp.asc rainpause.asc ekin.asc
  tsbb.asc)
for f in "${state_files[@]}"; do
  [[ -f first/output/$f ]] || fail "the first half wrote no $f"
done
for f in first/output/*.asc first/output/*.stk first/output/*.stack; do
  if [[ -f $f ]]; then cp "$f" second/; fi
done
cp first/output/storage.ftz_* second/
# Only the state is needed of the first half; its per-step files would fill the disk.
rm -rf first/output
run_case second
run_case whole

# Rows of a text output that belong to January 2014.
rows() { awk -F'\t' '$1 == 2014 && $2 == 1' "$1"; }
files=0
for path in second/output/*; do
  f=${path##*/}
  # The extremes, sums and means of the run: each run's own period (a month's sum or mean
  # carries its month in the name).
  [[ $f =~ \.(min|max)$ || ($f =~ \.(sum|mit)$ && ! $f =~ _[0-9]{6}\.(sum|mit)$) ]] && continue
  [[ -f whole/output/$f ]] || fail "$f of the second half is not in the continuous run"
  if [[ $f == *_zones*.txt || $f == *.sta ]]; then
    awk -F'\t' 'NR <= 3 || ($1 == 2014 && $2 == 1)' "whole/output/$f" | cmp -s - "$path" ||
      fail "statistics $f: the rows of the second half differ from the continuous run"
  elif [[ $f == *.txt ]]; then
    # Routing and control-point rows, one per day; the efficiency table covers each run.
    [[ $(rows "$path" | wc -l) -eq 4 ]] || fail "$f: not the 4 rows of January"
    [[ "$(rows "whole/output/$f")" == "$(rows "$path")" ]] ||
      fail "$f: the rows of the second half differ from the continuous run"
  else
    cmp -s "whole/output/$f" "$path" || fail "$f differs from the continuous run"
  fi
  files=$((files + 1))
done
# Every per-step file of January that the continuous run wrote, the second half wrote too.
for path in whole/output/*_201401*; do
  [[ -f second/output/${path##*/} ]] || fail "the second half wrote no ${path##*/}"
done
# The end of the run was compared among them.
for f in sb2_20140104.2400 surf_20140104.024_001 theta.stk \
  storage.ftz_0 storage.ftz_1 storage.ftz_2; do
  [[ -f second/output/$f ]] || fail "the second half wrote no $f"
done
expect_not_contains second/diag_0.xml "error opening storage content file"
expect_not_contains second/diag_0.xml "error locking for the section"
expect_not_contains second/diag_0.xml "SurfaceRoutingVelocity"
echo "split run of the example: $files files of January identical to the continuous run"
