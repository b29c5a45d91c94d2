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
