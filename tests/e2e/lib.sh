# Helpers shared by the end-to-end scripts.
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
