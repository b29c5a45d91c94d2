#!/usr/bin/env bash
# A run that fails on one process ends with its own code as the job's status, every
# time: scripts branch on it, and 1 is itself one of the model's codes. The runs are
# spread over a few lanes; HYDMO_EXIT_STATUS_RUNS sets their number (300 by default).
source "$(dirname "$0")/lib.sh"
enter_workdir "$@"

runs=${HYDMO_EXIT_STATUS_RUNS:-300}
lanes=3
lane() {
  local first=$1 i status
  for ((i = first; i < runs; i += lanes)); do
    set +e
    OMP_NUM_THREADS=1 timeout 60 "$mpiexec" -n 1 "$hydmo" missing.ctl -diagfile:lane$first.xml \
      >/dev/null 2>&1
    status=$?
    set -e
    [[ $status -eq 28 ]] || echo "run $i: exit $status instead of 28" >>"wrong$first.txt"
  done
}
for ((l = 0; l < lanes; l++)); do lane $l & done
wait
if compgen -G "wrong*.txt" >/dev/null; then
  cat wrong*.txt >&2
  fail "$(cat wrong*.txt | wc -l) of $runs failing runs ended with another status"
fi
xmllint --noout lane0_0.xml || fail "diagnostics file is not well-formed"
expect_contains lane0_0.xml '<line level="0" description= "Program aborted with exit code 28"/>'
echo "exit status: $runs runs, all ended with 28"
