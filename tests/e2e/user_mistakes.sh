#!/usr/bin/env bash
# The example basin run as a new user would, with the mistakes users make, each a copy of
# the example with one change over a day or two. A misspelt key of [output_interval]
# (DefaultOutputDir): a WARNING names it with the key it comes closest to, and the run
# stops at set-up, naming both uses of the file, before any output replaces an input (the
# grids it started from are unchanged). A land-use grid a row short, or of another cell
# size: exit 22 naming the grid, its header and the zone grid's header to bring it to (no
# made-up codes). A hole in the soil grid: filled with a code, and a WARNING counts it. A
# period past the station data: the run ends with the data, with a WARNING naming the file
# and its last date, and its end line gives the date it reached. A misspelt key of
# [model_time]: named, and the missing key too; its code 1301 reaches the shell as 21 and
# stands in full in the diagnostics file. A misspelt key of a land-use entry: named with
# the closest known key, and the key the entry lacks, exit 29. A period that ends before it
# starts: refused with 1301, naming both dates. A missing output folder: exit 26 naming the
# key and the system's reason.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# A copy of the example in folder $1 over the given days (start y m d, end y m d).
make_case() {  # folder sy sm sd ey em ed
  mkdir "$1"
  cp -R "$example"/. "$1"/
  with_period "$example/jacksboro.ctl" "${@:2}" >"$1/jacksboro.ctl"
  mkdir -p "$1/output"
}
run_case() {  # folder processes
  (
    cd "$1"
    OMP_NUM_THREADS=1 run "$mpiexec" -n "$2" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
    exit $status
  ) && status=0 || status=$?
}
# The diagnostics file holds the entry at the level given.
expect_entry() {  # folder level text
  grep -qF -- "<line level=\"$2\" description= \"$3" "$1/diag_0.xml" ||
    fail "$1/diag_0.xml has no entry of level $2: $3"
}

# A misspelt key: the outputs would land beside the inputs and replace the start state.
make_case misspelt 2013 10 1 2013 10 1
sed -i 's|^DefaultOutputDirectory = output/$|DefaultOutputDir = output/|' misspelt/jacksboro.ctl
grep -qx "DefaultOutputDir = output/" misspelt/jacksboro.ctl || fail "no DefaultOutputDirectory line to misspell"
(cd misspelt && find . -type f -exec md5sum {} + | sort -k2) >inputs.md5
run_case misspelt 2
[[ $status -eq 26 ]] || fail "misspelt key: exit $status instead of 26"
expect_entry misspelt 2 "unknown key DefaultOutputDir in [output_interval], not used (the closest known key: DefaultOutputDirectory)"
expect_contains misspelt/console.txt "would overwrite an input of this run: snow_storage_total.asc (a grid read by snow_model)"
(cd misspelt && md5sum --quiet -c ../inputs.md5) || fail "the run with the misspelt key changed its inputs"

# Grids that do not fit the zone grid's header.
make_case short 2013 10 1 2013 10 1
awk 'NR == 2 { print "nrows 299"; next } NR != 7' "$example/landuse.asc" >short/landuse.asc
make_case coarse 2013 10 1 2013 10 1
awk 'NR == 1 { print "ncols 112"; next } NR == 2 { print "nrows 150"; next }
  NR == 5 { print "cellsize 150"; next } NR <= 6 { print; next }
  NR % 2 == 1 { row = ""; for (i = 1; i <= NF; i += 2) row = row $i " "; print row }' \
  "$example/landuse.asc" >coarse/landuse.asc
for c in short coarse; do
  run_case $c 1
  [[ $status -eq 22 ]] || fail "land-use grid $c: exit $status instead of 22"
  expect_contains $c/console.txt "the grid file landuse.asc does not fit the model grid"
  expect_contains $c/console.txt ". Bring it to the header of the zone grid: ncols 224, nrows 300, xllcorner 731775, yllcorner 4037400, cellsize 75, nodata_value -9999 (or a lower nodata_value); grids of another geometry are resampled only in an interpolator's grid list"
done
expect_contains short/console.txt "its header ncols 224, nrows 299, xllcorner 731775, yllcorner 4037400, cellsize 75, nodata_value -9999"
expect_contains coarse/console.txt "its header ncols 112, nrows 150, xllcorner 731775, yllcorner 4037400, cellsize 150, nodata_value -9999"

# A hole in the soil codes inside the basin (fillcode=1): one cell of the zone grid.
make_case hole 2013 10 1 2013 10 1
awk 'NR > 6 && !done { for (i = 1; i <= NF; i++) if ($i != -9999) { $i = -9999; done = 1; break } }
  { print }' "$example/soils.asc" >hole/soils.asc
cmp -s hole/soils.asc "$example/soils.asc" && fail "no cell of soils.asc was cut"
run_case hole 1
[[ $status -eq 0 ]] || fail "a hole in the soil grid: exit $status instead of 0"
expect_entry hole 2 "1 cells of the domain without a value in soils.asc were filled with the code their neighbours hold most often"

# A period past the station data, which end on 31 December 2015.
make_case past 2015 12 30 2016 1 3
run_case past 1
[[ $status -eq 0 ]] || fail "a period past the station data: exit $status instead of 0"
expect_entry past 2 "the station file precipitation.txt of precipitation ends at 2015-12-31 24:00, before the end of the model period 2016-01-03 24:00: the run ends there"
expect_contains past/console.txt "reached end of simulation sucessfully (last step 2015-12-31 24:00)"

# A misspelt key of [model_time].
make_case model_time 2013 10 1 2013 10 1
sed -i 's/^endmonth = 10$/endmonht = 10/' model_time/jacksboro.ctl
run_case model_time 1
[[ $status -eq $((1301 % 256)) ]] || fail "misspelt [model_time] key: exit $status instead of 1301 % 256"
expect_entry model_time 2 "unknown key endmonht in [model_time], not used (the closest known key: endmonth)"
expect_entry model_time 1 "[model_time]: no value could be read for endmonth"
expect_entry model_time 0 "Program aborted with exit code 1301"

# A misspelt key of a land-use entry (RootDepht): named with the key it comes closest to,
# and the key the entry then lacks with the entry's code; exit 29.
make_case landuse 2013 10 1 2013 10 1
sed -i '0,/^  RootDepth = /s//  RootDepht = /' landuse/jacksboro.ctl
grep -q "^  RootDepht = " landuse/jacksboro.ctl || fail "no RootDepth line to misspell"
run_case landuse 1
[[ $status -eq 29 ]] || fail "misspelt land-use key: exit $status instead of 29"
expect_entry landuse 2 "unknown key RootDepht in landuse table code 1, not used (the closest known key: RootDepth)"
expect_entry landuse 0 "parameter &quot;RootDepth&quot; not found for land use 1"
expect_entry landuse 0 "landuse table code 1: some values could not be read"

# A period that ends before it starts: refused at set-up, naming both dates, with the code
# of a bad [model_time] (1301, which reaches the shell as 21); no step is run.
make_case reversed 2014 1 10 2014 1 5
run_case reversed 1
[[ $status -eq $((1301 % 256)) ]] || fail "a period that ends before it starts: exit $status instead of 1301 % 256"
expect_entry reversed 1 "[model_time]: the model period ends before it starts: start 2014-01-10 24:00, end 2014-01-05 24:00"
expect_entry reversed 0 "Program aborted with exit code 1301"
expect_not_contains reversed/console.txt "reached end of simulation"

# No output folder.
make_case no_output 2013 10 1 2013 10 1
rmdir no_output/output
run_case no_output 1
[[ $status -eq 26 ]] || fail "no output folder: exit $status instead of 26"
expect_contains no_output/console.txt "the outputs cannot be written into the folder output/ (DefaultOutputDirectory = output/ in [output_interval]): No such file or directory"
echo "user mistakes: all checks passed"
