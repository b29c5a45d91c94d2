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
# Runs a command with a time limit; stores its status in $status.
run() {
  set +e
  timeout 120 "$@"
  status=$?
  set -e
}

# Takes the hydmo and mpiexec paths and moves into a fresh directory in the system's
# temporary directory. It is removed at exit when the script passed and kept, with
# its path printed, when it failed.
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
  else
    echo "test files kept in $work" >&2
  fi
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
