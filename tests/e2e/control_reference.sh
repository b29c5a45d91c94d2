#!/usr/bin/env bash
# docs/control-file.md explains every section, line and key the readers take: the example's
# control files (jacksboro.ctl and its irrigation and tracer variants) run for one day with
# the control-file trace on, and control_reference.py checks each against the reference:
# every section sought (found or not) has its heading, every line of every section lies in
# a row of its table, every key stands in its part, and every line the readers did not
# read is explained as not read. Copies of the reference each lacking one such entry must
# fail the check, so that a check that passes everything cannot hide drift.
# Arguments: the hydmo executable, mpiexec, the example folder, the reference.
source "$(dirname "$0")/lib.sh"
example=$3
reference=$4
check="$(cd "$(dirname "$0")" && pwd)/control_reference.py"
enter_workdir "$1" "$2"

# 1 October 2013 alone.
one_day() {
  sed -e 's/^endyear = 2014$/endyear = 2013/' -e 's/^endmonth = 3$/endmonth = 10/' \
    -e 's/^endday = 31$/endday = 1/' "$1"
}

cp -R "$example"/. run/
cd run
mkdir -p output
for name in jacksboro jacksboro_irrigation jacksboro_tracers; do
  one_day "$name.ctl" >short_$name.ctl
  grep -q '^endday = 1$' short_$name.ctl || fail "$name.ctl: the period was not shortened"
  set +e
  HYDMO_CONTROL_TRACE=$PWD/trace_$name.txt timeout 300 "$mpiexec" -n 1 "$hydmo" \
    short_$name.ctl >run_$name.txt 2>&1
  status=$?
  set -e
  [[ $status -eq 0 ]] || fail "$name.ctl: the run ended with $status (run/run_$name.txt)"
  expect_contains trace_$name.txt "section [model_time] found"
  expect_contains trace_$name.txt "read "
  python3 "$check" "$reference" short_$name.ctl trace_$name.txt ||
    fail "$name.ctl: docs/control-file.md does not explain what the readers take"
done

# Each copy lacks one entry the check must miss: a key, a row of a positional line, a
# heading of a section sought but absent, the "not read" of an unread line, a record's
# keyword.
while IFS='|' read -r what expression; do
  sed -e "$expression" "$reference" >broken.md
  ! cmp -s broken.md "$reference" || fail "$what: the copy is not changed"
  if python3 "$check" broken.md short_jacksboro.ctl trace_jacksboro.txt >broken.txt; then
    fail "$what: the check passes a reference without it"
  fi
  [[ -s broken.txt ]] || fail "$what: the check names no failure"
done <<'CASES'
key WriteAsciiGrids|s/`WriteAsciiGrids`/WriteAsciiGrids/g
line 43 of [snow_model]|/^| 43 | readgrid/d
heading of [SpinUp]|s/^### `\[SpinUp\]`/### SpinUp/
not read in [substance_transport]|s/lines after the first are not read/lines after the first are ignored/
record keyword SUMTRIB|s/`SUMTRIB`/SUMTRIB/g
CASES
