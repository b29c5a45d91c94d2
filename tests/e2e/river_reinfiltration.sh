#!/usr/bin/env bash
# River re-infiltration through a leaky river bed: the example's "kolmation" raised from
# 1e-4 to 2 1/s over 28-31 January 2014, so that the columns of the river cells take all
# that a river carried the step before, more than some rivers carry in the step itself.
# Every routed discharge stays at or above 0: a river gives what it holds, and what it
# cannot give its cells owe back (the storage content file carries it) and give back out
# of what they take next. The balance variant of the example (water_balance.py), soil
# heat transfer and layered snow off, two days continued by two:
# - the routing's own balance, with the water the columns took from the rivers and what
#   they still owe back, closes to round-off (the rest of the basin's balance is printed);
# - the continued run equals the continuous one, its storage content files included;
# - the continuous run gives the same outputs on one process and on three.
# Arguments: the hydmo executable, mpiexec, the example folder.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
example=$3
enter_workdir "$1" "$2"
balance=$here/water_balance.py

# The variant's control file of a stage for the days given, with the leaky river bed.
control() {  # folder stage first-day last-day
  mkdir "$1"
  cp -R "$example"/. "$1"/
  mkdir "$1/output"
  python3 "$balance" variant "$example/jacksboro.ctl" "$2" "$3" "$4" "$1/jacksboro.ctl"
  python3 - "$1/jacksboro.ctl" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
for old, new in (("[heat_transfer]\n1 ", "[heat_transfer]\n0 "),
                 ("[LayeredSnowModel]\n1 ", "[LayeredSnowModel]\n0 "),
                 ("leakage kolmation fillcode=2 readcode=0 defaultValue=0.0001\n",
                  "leakage kolmation fillcode=2 readcode=0 defaultValue=2\n")):
    if old not in text:
        sys.exit("the example's control file no longer holds: " + old)
    text = text.replace(old, new)
# The soil temperatures of the special output exist only with heat transfer.
text = re.sub(r"entity \{\nID = Soil_Temperature_Stack;.*?\n\}\n", "", text, flags=re.S)
open(path, "w").write(text)
PY
}
run_in() {  # folder processes threads
  cd "$1"
  OMP_NUM_THREADS=$3 run "$mpiexec" -n "$2" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "$1 on $2 processes: exit $status ($1/console.txt)"
  awk -F '\t' '$1 ~ /^[0-9]+$/ { for (k = 5; k <= NF; k++) if ($k < 0) { print; exit 1 } }' \
    "$1/output/routed_discharge.txt" >negative.txt ||
    fail "$1: a routed discharge below 0: $(cat negative.txt)"
}

control first first 2014-01-28 2014-01-29
control second second 2014-01-30 2014-01-31
control whole first 2014-01-28 2014-01-31
control whole1 first 2014-01-28 2014-01-31
# The lake takes the observed level on 30 January in the continued run as in the whole one.
cp first/lake_levels_variant.txt second/

run_in first 3 1
# The first two days leave water that the river cells owe back.
awk '/re-infiltration owed back/ && $3 > 0 { owed = 1 } END { exit !owed }' \
  first/output/storage.ftz_0 || fail "no river owes water back after 29 January"
# The state the second run reads: the state grids and stacks the first run wrote (without
# heat transfer and layered snow there are fewer), the surface water and the storage
# content files.
python3 - "$here" <<'PY'
import glob, os, shutil, sys
sys.path.insert(0, sys.argv[1])
import water_balance as wb
names = list(wb.STATE_GRIDS) + [wb.SURFACE_STORAGE_FILE]
names += [n.replace(".asc", "_old.asc") for n in wb.STATE_GRIDS if n.startswith("gw_head")]
names += [os.path.basename(p) for p in glob.glob("first/output/interception_storage_Layer_*.asc")]
names += [os.path.basename(p) for p in glob.glob("first/output/storage.ftz_*")]
for name in names:
    if os.path.exists("first/output/" + name):
        shutil.copyfile("first/output/" + name, "second/" + name)
PY
run_in second 3 1
run_in whole 3 1
run_in whole1 1 2

set +e
python3 "$balance" second jacksboro.ctl --start first/output >result.txt 2>&1
set -e
cat result.txt
term() {  # name
  awk -v t="$1" 'index($0, t " ") == 1 { print $(NF - 3) }' result.txt
}
p=$(term precipitation)
line=$(awk 'index($0, "part: residual of the routing ") == 1' result.txt)
echo "$line" | awk -v p="$p" '{ b = $NF; sub(/\)$/, "", b) } END {
  v = $(NF - 3); exit !(NF > 3 && (v < 0 ? -v : v) <= b + 1e-9 * p) }' ||
  fail "the routing's balance does not close: $line"
awk -v v="$(term "part: rivers into the soil")" 'BEGIN { exit !(v > 0) }' ||
  fail "the columns took no water from the rivers"
awk -v v="$(term "change of re-infiltration owed")" 'BEGIN { exit !(v != 0) }' ||
  fail "the river cells gave nothing back"

# The continued run's files of the end of the run, rows and storage content files are the
# continuous run's.
for path in second/output/*; do
  f=${path##*/}
  case $f in
    MPIRegions_* | *.sum | *.mit | *.max | *.min | stations_series.txt | gw_point.txt) ;;
    *_zones*.txt | routed_discharge.txt | reservoir_*.txt | abstraction_*.txt)
      [[ "$(awk -F '\t' '$1 == 2014 && $3 >= 30' "whole/output/$f")" == \
        "$(awk -F '\t' '$1 == 2014' "$path")" ]] ||
        fail "$f: the rows of the continued run differ from the continuous run's" ;;
    *) cmp -s "whole/output/$f" "$path" || fail "$f of the continued run differs" ;;
  esac
done
same_outputs whole1 whole "one process" "three processes" exact
echo "river re-infiltration: passed"
