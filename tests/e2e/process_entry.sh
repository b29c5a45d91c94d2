#!/usr/bin/env bash
# The process entry as a user sees it: banner, announcements, diagnostics file,
# usage text and exit codes, on 1, 2 and 3 processes.
source "$(dirname "$0")/lib.sh"
enter_workdir "$@"

for n in 1 2 3; do
  # One output file per process, so that lines of different processes cannot interleave.
  run "$mpiexec" -outfile-pattern "out$n.%r.txt" -n $n "$hydmo" -diagfile:run.diag.xml
  [[ $status -eq 0 ]] || fail "options only on $n processes: exit $status"
  cp out$n.0.txt out$n.txt
  expect_contains out$n.txt "Hydmo-KLV (MPI) "
  expect_contains out$n.txt "64-bit Version on Linux "
  for ((r = 0; r < n; r++)); do
    expect_contains out$n.$r.txt " this is the MPI-Version of Hydmo, here is instance $((r + 1)) of $n"
    expect_contains out$n.$r.txt "*** There are 2 OpenMP threads total for MPI process $r"
    expect_contains out$n.$r.txt "This is OpenMP thread 1"
    # Every console line of another process carries its number.
    if ((r > 0)); then
      ! grep -v -e '^$' -e "^(mpi-rank 0$r) " out$n.$r.txt ||
        fail "lines of process $r without \"(mpi-rank 0$r) \" in out$n.$r.txt"
    fi
  done
  [[ $n -eq 1 ]] || expect_not_contains out$n.1.txt "Hydmo-KLV"
  expect_contains out$n.txt "exitcode 0"
  expect_contains out$n.txt "o.k."
  expect_contains out$n.txt "the end."
  [[ -f run.diag_0.xml ]] || fail "run.diag_0.xml missing"
  [[ ! -f run.diag_1.xml ]] || fail "only process 0 writes a diagnostics file"
  xmllint --noout run.diag_0.xml || fail "diagnostics file is not well-formed"
  expect_contains run.diag_0.xml 'description= "Hydmo start at '
  expect_contains run.diag_0.xml 'description= "Hydmo finished at '
  expect_contains run.diag_0.xml '<line level="4" description= "exitcode 0"/>'
  expect_contains run.diag_0.xml '<line level="4" description= "o.k.;;the end."/>'
  rm -f run.diag_0.xml
done

# The level filter of the file: INFO keeps the announcement, drops DEBUG lines.
run "$mpiexec" -n 2 "$hydmo" -diagfile:lvl.xml -diaglevel:info >out.txt 2>&1
[[ $status -eq 0 ]] || fail "diaglevel info: exit $status"
expect_contains lvl_0.xml 'start at'
expect_not_contains lvl_0.xml 'exitcode 0'
xmllint --noout lvl_0.xml

# No argument at all: usage, the options' INFO, the two FATAL lines, exit 2. The usage
# names the program as it is built and every option the command line takes.
run "$mpiexec" -n 1 "$hydmo" >usage.txt 2>&1
[[ $status -eq 2 ]] || fail "no argument: exit $status instead of 2"
expect_contains usage.txt "usage: hydmo <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] [-diagfile:<diagnostics_file>] [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>] [-mode:routing] [-dumpmode[:N] [-closeAfterDump|-repairAfterDump]]"
expect_not_contains usage.txt "hydmovz"
expect_not_contains usage.txt "hydmompi"
for option in "-diagfile: the name" "-diaglevel: the least" "-mode:routing: only the channel routing" \
  "-dumpmode: if soil moisture" "-dumpmode:N: at most N" "-closeAfterDump: Hydmo stops" \
  "-repairAfterDump: let Hydmo"; do
  expect_contains usage.txt "$option"
done
expect_contains usage.txt "Exception 2 caught at top level!"
expect_contains usage.txt "Program aborted with exit code 2"
expect_contains Hydmo_Diag_0.xml '<line level="0" description= "Program aborted with exit code 2"/>'
xmllint --noout Hydmo_Diag_0.xml

# A control file that cannot be opened: FATAL 28 on every process count.
for n in 1 3; do
  run "$mpiexec" -n $n "$hydmo" missing.ctl -diagfile:m.xml >missing$n.txt 2>&1
  [[ $status -eq 28 ]] || fail "missing control file on $n processes: exit $status instead of 28"
  expect_contains missing$n.txt "error opening missing.ctl"
  expect_contains m_0.xml "exceptions in ModellApplication::init() caught!"
done

# Messages with markup and control characters keep the file well-formed.
printf '' > 'a&b<c>"q'"'"'.ctl'
run "$mpiexec" -n 1 "$hydmo" 'a&b<c>"q'"'"'.ctl' -diagfile:esc.xml >esc.txt 2>&1
[[ $status -ne 0 ]] || fail "a control file must never end in a silent success"
xmllint --noout esc_0.xml || fail "escaping broke the diagnostics file"
expect_contains esc_0.xml 'a&amp;b&lt;c&gt;&quot;q&apos;.ctl'
echo "process entry: all checks passed"
