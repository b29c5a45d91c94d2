#!/usr/bin/env bash
# The example basin's warm start (readgrid 1 in snow and silting-up and the surface water
# "SurfStorSiltingUp" from its file, as the example starts from its spin-up, and here
# readgrid 1 in the interception too, which the example starts empty) from state grids
# that are broken one at a time, on one and on three processes. A grid one row short ends
# the run with 22 and the
# reader's message, after an orderly release of everything already built (no crash, no
# report of a sanitizer when the build has one); a cell that is not a finite number or lies
# beyond the state's bounds (a negative storage, an interception storage above 1000 mm,
# snow above 1e7 mm, a snow age of 1e30 days) ends it with 22 naming the grid, the cell
# and the value. Complete grids of zeros run to the end.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# Every state grid that the example reads with readgrid 1 in these three sections, and the
# water left on the surface, a standard grid read from its file.
state_grids=(interception_storage.asc interception_storage_Layer_1.asc snowstorage_solid.asc
  snowstorage_liquid.asc snow_storage_total.asc days_snow.asc snow_age.asc sdisp.asc
  rainpause.asc ekin.asc tsbb.asc surfstor)

mkdir base
cp -R "$example"/. base/
sed -e 's/^endyear = 2014$/endyear = 2013/' -e 's/^endmonth = 3$/endmonth = 10/' \
  -e 's/^endday = 31$/endday = 2/' \
  -e 's/^0      readgrid: the storages start empty.*/1      readgrid: the interception storages/' \
  "$example/jacksboro.ctl" >base/jacksboro.ctl
grep -q '^surfstor SurfStorSiltingUp fillcode=0$' base/jacksboro.ctl ||
  fail "the example no longer reads the surface water SurfStorSiltingUp from the file surfstor"
[[ $(grep -c '^1      readgrid: ' base/jacksboro.ctl) -eq 3 ]] ||
  fail "the example no longer reads the state grids of interception, snow and silting-up"
grep -qx "endday = 2" base/jacksboro.ctl || fail "the example's [model_time] changed"
# Zeros on the basin's cells, nodata elsewhere.
awk 'NR <= 6 { print; next } { for (k = 1; k <= NF; k++) $k = ($k == -9999 ? -9999 : 0); print }' \
  base/zones.asc >base/zero.asc
for g in "${state_grids[@]}"; do cp base/zero.asc "base/$g"; done
mkdir base/output

# A cell of the basin in the band of the third of three processes: the last row holding
# one, at its first basin column.
read -r cell_row cell_col <<<"$(awk 'NR > 6 { for (k = 1; k <= NF; k++) if ($k != -9999) { r = NR - 6; c = k; break } }
  END { print r, c }' base/zones.asc)"
[[ -n $cell_row ]] || fail "no basin cell in zones.asc"

case_dir=0
# Runs the basin with one state grid replaced; the output of the run is in $dir.
run_with() {  # processes grid transformation (awk program on the grid file)
  case_dir=$((case_dir + 1))
  dir=case$case_dir
  cp -R base "$dir"
  awk "$3" "base/$2" >"$dir/$2"
  cd "$dir"
  run "$mpiexec" -n "$1" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
}
no_crash() {  # what
  for text in "free()" "double free" "corrupted" "Sanitizer" "runtime error" "signal"; do
    ! grep -qF -- "$text" "$dir/console.txt" || fail "$1: \"$text\" in $dir/console.txt"
  done
}

for n in 1 3; do
  cd base
  run "$mpiexec" -n $n "$hydmo" jacksboro.ctl -diagfile:diag.xml >console$n.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "warm start from grids of zeros on $n processes: exit $status (base/console$n.txt)"
  for g in "${state_grids[@]}"; do
    run_with $n "$g" 'NR < 306'
    [[ $status -eq 22 ]] || fail "$g one row short on $n processes: exit $status instead of 22 ($dir)"
    expect_contains "$dir/diag_0.xml" "error reading ascii grid $g in ASCII-Format in row 300, col 1"
    expect_contains "$dir/console.txt" "Program aborted with exit code 22"
    no_crash "$g one row short on $n processes"
  done
done

# Cell values that never enter a run: grid, value, what the message says after the value.
while read -r grid value why; do
  for n in 1 3; do
    run_with $n "$grid" "NR == 6 + $cell_row { \$$cell_col = \"$value\" } { print }"
    [[ $status -eq 22 ]] || fail "$value in $grid on $n processes: exit $status instead of 22 ($dir)"
    expect_contains "$dir/diag_0.xml" \
      "state grid $grid holds $value at row $cell_row, column $cell_col$why"
    expect_contains "$dir/console.txt" "Program aborted with exit code 22"
    no_crash "$value in $grid on $n processes"
  done
done <<'CASES'
sdisp.asc nan : not a finite number
snow_storage_total.asc inf : not a finite number
interception_storage_Layer_1.asc -0.5 , below 0
days_snow.asc -9999 , below 0
tsbb.asc -inf : not a finite number
interception_storage.asc 1e+06 , above 1000
snowstorage_solid.asc 1e+30 , above 1e+07
snow_age.asc 1e+30 , above 1e+07
ekin.asc 1e+30 , above 1e+09
surfstor nan : not a finite number
surfstor -100 , below 0
CASES
echo "state grids: all checks passed"
