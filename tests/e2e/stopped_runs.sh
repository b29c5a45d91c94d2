#!/usr/bin/env bash
# A run of the example basin (two processes) stopped from outside keeps what it computed
# and a well-formed diagnostics file. SIGTERM to mpiexec (what timeout(1) and batch
# systems send) ends the run after its step as choice 1 of the cancel menu does: exit 99,
# a statistics row for every day done. While the menu waits, the rows of the days done
# are already in their files: choice 2 (exit 98) keeps them, and so does a second Ctrl-C
# to mpiexec, which kills the job at once. A job killed outright (SIGKILL) keeps the rows
# of the months before its last one.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# Waits (at most two minutes) until the file holds the text count times.
wait_for() {  # file text [count]
  local deadline=$((SECONDS + 120))
  until [[ $(grep -acF -- "$2" "$1" 2>/dev/null || true) -ge ${3:-1} ]]; do
    ((SECONDS <= deadline)) || fail "$1 never showed: $2"
    sleep 0.1
  done
}
# Starts the example over the given days in folder $1 under mpiexec -n 2, its standard
# input the pipe $1/keys (what is written to it reaches process 0's menu).
start_job() {  # folder sy sm sd ey em ed
  mkdir "$1"
  cp -R "$example"/. "$1"/
  with_period "$example/jacksboro.ctl" "${@:2}" >"$1/jacksboro.ctl"
  mkdir "$1/output"
  mkfifo "$1/keys"
  (cd "$1" && OMP_NUM_THREADS=1 exec "$mpiexec" -n 2 "$hydmo" jacksboro.ctl -diagfile:diag.xml \
    <keys >console.txt 2>&1) &
  job=$!
  exec 3>"$1/keys"
  wait_for "$1/console.txt" "end of initialization reached..."
}
end_of_job() {  # -> $status
  set +e
  wait "$job"
  status=$?
  set -e
  exec 3>&-
}
# The pid of model process $1 of the job.
rank_pid() {  # rank
  model_pid "$job" "$1" || fail "model process $1 not found"
}
# Steps begun: one progress line of the channel routing each.
steps() { grep -ac "routing_model .* h (time of meteo data)" "$1/console.txt" || true; }
# Data rows of a statistics file (after its three header lines).
rows() { echo $(($(wc -l <"$1") - 3)); }
well_formed() {  # folder
  xmllint --noout "$1/diag_0.xml" || fail "$1: the diagnostics file is not well-formed"
}

# SIGTERM to mpiexec once the fourth day is under way.
start_job term 2013 10 1 2013 10 20
wait_for term/console.txt "routing_model 4.10.2013"
kill -TERM "$job"
end_of_job
[[ $status -eq 99 ]] || fail "SIGTERM: exit $status instead of 99"
well_formed term
expect_contains term/diag_0.xml "SIGTERM received: the run ends after this step"
last=$(sed -n 's/.*reached end of simulation sucessfully (last step 2013-10-\([0-9]*\) 24:00).*/\1/p' term/console.txt)
[[ -n $last ]] || fail "SIGTERM: the run did not end in order"
for f in precipitation_zones.txt soil_qg_zones.txt routed_discharge.txt; do
  n=$(awk -F '\t' '$1 ~ /^20/' "term/output/$f" | wc -l)
  [[ $n -eq $((10#$last)) ]] || fail "SIGTERM: output/$f holds $n days instead of the $last the run did"
done

# Choice 2 at the menu: the rows of the days done are kept.
start_job two 2013 10 1 2013 10 20
wait_for two/console.txt "routing_model 3.10.2013"
kill -INT "$(rank_pid 1)"
wait_for two/console.txt "choose one of the above options:"
done_days=$(($(steps two) ))
printf '2\n' >&3
end_of_job
[[ $status -eq 98 ]] || fail "choice 2: exit $status instead of 98"
well_formed two
[[ $(rows two/output/precipitation_zones.txt) -eq $done_days ]] ||
  fail "choice 2: $(rows two/output/precipitation_zones.txt) rows of precipitation instead of $done_days"
[[ $(rows two/output/soil_qg_zones.txt) -eq $done_days ]] || fail "choice 2: soil statistics lost days"

# A second Ctrl-C to mpiexec while the menu waits kills the job.
start_job twice 2013 10 1 2013 10 20
wait_for twice/console.txt "routing_model 3.10.2013"
kill -INT "$job"
wait_for twice/console.txt "choose one of the above options:"
done_days=$(steps twice)
kill -INT "$job"
end_of_job
well_formed twice
[[ $(rows twice/output/precipitation_zones.txt) -eq $done_days ]] ||
  fail "two Ctrl-C: $(rows twice/output/precipitation_zones.txt) rows of precipitation instead of $done_days"

# SIGKILL in November: the rows of October are in the files.
start_job killed 2013 10 29 2013 11 20
wait_for killed/console.txt "routing_model 2.11.2013"
kill -KILL "$(rank_pid 0)" "$(rank_pid 1)"
end_of_job
well_formed killed
for f in precipitation_zones.txt soil_qg_zones.txt routed_discharge.txt; do
  n=$(awk -F '\t' '$1 ~ /^20/ && $2 == 10' "killed/output/$f" | wc -l)
  [[ $n -eq 3 ]] || fail "SIGKILL: output/$f holds $n days of October instead of 3"
done
echo "stopped runs: all checks passed"
