# Helpers shared by the end-to-end scripts. A script sources this file and calls
# `enter_workdir "$@"`: its arguments are the hydmo executable and mpiexec.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_contains() {  # file text
  grep -qF -- "$2" "$1" || fail "$1 does not contain: $2"
}
expect_not_contains() {
  ! grep -qF -- "$2" "$1" || fail "$1 unexpectedly contains: $2"
}
# Runs a command with a time limit that only a hang reaches, also on a machine busy with
# other work (the test's own time limit bounds the whole script), killed if it outlives
# the stop it is asked for by half a minute; stores its status in $status. The command
# reads nothing: mpiexec hands its input to the model, and a loop over a list of cases fed
# to the script's input would run its first case only.
run() {
  set +e
  timeout -k 30 "${HYDMO_E2E_RUN_SECONDS:-600}" "$@" </dev/null
  status=$?
  set -e
}

# The values of an ASCII grid, one cell a line, row by row from the north.
cell_values() {  # grid
  tail -n +7 "$1" | tr -s ' \t' '\n\n'
}

# The pid of the hydmo process of MPI rank $2 among the descendants of process $1; fails
# (status 1, nothing printed) when there is none.
model_pid() {  # root-pid rank
  local pids=$1 next p
  while [[ -n $pids ]]; do
    next=""
    for p in $pids; do
      if [[ $(cat /proc/"$p"/comm 2>/dev/null) == hydmo ]] &&
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "PMI_RANK=$2"; then
        echo "$p"
        return 0
      fi
      next+=" $(pgrep -P "$p" || true)"
    done
    pids=$(echo $next)
  done
  return 1
}

# Takes the hydmo and mpiexec paths and moves into a fresh directory in the system's
# temporary directory. It is removed at exit when the script passed and kept, with
# its path printed, when it failed: without files larger than a megabyte (the runs'
# grids and stacks, which would fill a build machine's disk when several tests fail)
# unless HYDMO_E2E_KEEP_OUTPUTS=1.
enter_workdir() {
  hydmo=$1
  mpiexec=$2
  work=$(mktemp -d "${TMPDIR:-/tmp}/hydmo_e2e_XXXXXX")
  trap 'leave_workdir $?' EXIT
  cd "$work"
}
leave_workdir() {
  cd /
  if [[ $1 -eq 0 ]]; then
    rm -rf "$work"
  elif [[ ${HYDMO_E2E_KEEP_OUTPUTS:-0} == 1 ]]; then
    echo "test files kept in $work" >&2
  else
    find "$work" -type f -size +1M -delete 2>/dev/null || true
    echo "test files kept in $work (files over 1 MB removed; HYDMO_E2E_KEEP_OUTPUTS=1 keeps them)" >&2
  fi
}
# Removes the grids and stacks a run wrote for each step (names with the step's date, such
# as "thet_20131029.024" or "surf_20131029.024_001"): a run whose per-step files are
# compared is freed of them once they are, so that a test holds few runs' worth on disk.
drop_step_outputs() {  # folder...
  local d
  for d; do
    find "$d/output" -maxdepth 1 -type f -regextype posix-extended \
      -regex '.*_[0-9]{8}\.[0-9]{3,4}(_[0-9]{3})?' -delete
  done
}
# Prints a control file whose every section the set-up of this build reads: a run on it
# passes the preprocessing, the global sections and the tables, and stops at the
# domain stage, whose zone grid it does not make (exit 21).
complete_control() {
  printf '$set $year = 2001\n'
  printf '[output_interval]\n24\n1\n0\n60\ntimestep = 60\n\n[output_list]\n1\n5\n\n'
  printf '[coordinates]\n47.5\n8.25\n15\n1\n\n[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n\n'
  printf '[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n0\n\n'
  printf '[model_time]\nstartyear = $year\nstartmonth = 3\nstartday = 2\nstarthour = 6\n'
  printf 'startminute = 0\nendyear = $year\nendmonth = 12\nendday = 31\nendhour = 23\nendminute = 0\n\n'
  printf '[landuse_table]\n1\n8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 '
  printf '1 3 3 1 0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n\n'
  printf '[soil_table]\n1\n4 loam {\n method = MultipleHorizons;\n layers = 3;\n ksat = 1e-5;\n'
  printf ' theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.1;\n}\n\n'
  printf '[irrigation]\n0\n\n[radiation_correction]\n1\n'
}
# Two text files of sums agree when every field is the same text, or both are numbers that
# differ by at most one unit of the last digit either of them writes.
same_sums() {  # file file
  awk -F '\t' '
    function unit(s,   m, e, d) {
      e = 0
      if (match(s, /[eE][-+]?[0-9]+$/)) { e = substr(s, RSTART + 1) + 0; s = substr(s, 1, RSTART - 1) }
      d = index(s, ".") ? length(s) - index(s, ".") : 0
      return 10 ^ (e - d)
    }
    function number(s) { return s ~ /^ *[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)? *$/ }
    FNR == NR { line[FNR] = $0; rows = FNR; next }
    {
      if (FNR > rows) { print "extra line " FNR; exit 1 }
      if ($0 == line[FNR]) next
      n = split(line[FNR], f, "\t")
      if (n != NF) { print "line " FNR ": " NF " fields instead of " n; exit 1 }
      for (k = 1; k <= NF; k++) {
        if ($k == f[k]) continue
        u = unit($k) > unit(f[k]) ? unit($k) : unit(f[k])
        if (!number($k) || !number(f[k]) || ($k - f[k] > u * 1.000001) || (f[k] - $k > u * 1.000001)) {
          print "line " FNR ", field " k ": " f[k] " against " $k; exit 1
        }
      }
    }
    END { if (FNR < rows) { print "missing lines after " FNR; exit 1 } }' "$1" "$2"
}
# The output files of a run folder that are compared with another run's: all but the
# process regions and the storage content files (one per process).
compared_outputs() {  # folder
  (cd "$1/output" && ls | grep -vE '^(MPIRegions_[0-9]+|storage\.ftz_[0-9]+|T_Lower_Boundary_Condition_[0-9]+)$')
}
# The compared outputs of two runs of the same control file on different process counts
# are the same files. Per-cell files are identical byte for byte; files of sums over the
# processes' rows (zone and tracer statistics, the sub-basins' runoff and what process 0
# routes from it: routed discharge, reservoir and abstraction files) may differ by one
# unit of the last written digit, and count in $rounded. With a fifth argument "exact"
# every file is identical byte for byte.
same_outputs() {  # folder folder label label [exact]
  compared_outputs "$1" >"$1.files"
  compared_outputs "$2" >"$2.files"
  cmp -s "$1.files" "$2.files" ||
    fail "the files of $4 are not those of $3: $(diff "$1.files" "$2.files" | tr '\n' ' ')"
  local f why
  while read -r f; do
    cmp -s "$1/output/$f" "$2/output/$f" && continue
    [[ ${5:-} != exact ]] || fail "output/$f differs between $3 and $4: $(cmp "$1/output/$f" "$2/output/$f" 2>&1 | head -1)"
    case $f in
      *_zones*.txt | *.sta | routed_discharge.txt | reservoir_*.txt | abstraction_*.txt)
        why=$(same_sums "$1/output/$f" "$2/output/$f") ||
          fail "output/$f of $4 differs from $3 by more than the last digit: $why"
        rounded=$((rounded + 1)) ;;
      *) fail "output/$f differs between $3 and $4" ;;
    esac
  done <"$1.files"
}
# Runs a control file in a fresh copy of the example, run<processes>/ (outputs in its
# output/, console in console.txt), on that many processes of the given threads each;
# stores the exit status in $status.
run_in_copy() {  # example control processes threads
  mkdir "run$3"
  cp -R "$1"/. "run$3"/
  cp "$2" "run$3/jacksboro.ctl"
  mkdir "run$3/output"
  cd "run$3"
  OMP_NUM_THREADS=$4 run "$mpiexec" -n "$3" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
}

# The example's control file (the file given, or stdin) as a cold start: every readgrid 1
# a 0 and the water on the surface starting at 0 instead of read from the spin-up's state.
cold_start() {
  sed -e 's/^1\( *\)readgrid: .*/0\1readgrid: a cold start/' \
    -e 's/^surfstor SurfStorSiltingUp fillcode=0$/surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0/' "$@"
}
# Prints the control file with the period of its [model_time] set: from the first to the
# last day (year month day each).
with_period() {  # control-file start-y start-m start-d end-y end-m end-d
  awk -v sy="$2" -v sm="$3" -v sd="$4" -v ey="$5" -v em="$6" -v ed="$7" '
    /^\[/ { section = $1 }
    section == "[model_time]" && $1 == "startyear" { $0 = "startyear = " sy }
    section == "[model_time]" && $1 == "startmonth" { $0 = "startmonth = " sm }
    section == "[model_time]" && $1 == "startday" { $0 = "startday = " sd }
    section == "[model_time]" && $1 == "endyear" { $0 = "endyear = " ey }
    section == "[model_time]" && $1 == "endmonth" { $0 = "endmonth = " em }
    section == "[model_time]" && $1 == "endday" { $0 = "endday = " ed }
    { print }' "$1"
}
