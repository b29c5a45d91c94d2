#!/usr/bin/env bash
# A run coupled to an external model through files, with this script playing the
# external model: at every step the run waits for "in.sem", takes its "Command=", and
# answers through "out.sem", which it writes under a temporary name first; at the end
# both "out.sem" and "out.sem_Done" hold "Command=Finish;". A spin-up of three passes
# gives three coupling points; "Command=Finish;" ends the run after that step with 99.
# Two control files in one job end with the code of the second run.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_control.sh"
enter_workdir "$@"

coupling() {  # interval
  printf '[ExternalCoupling]\n1   mode\nin.sem\n20   wait interval in ms\n%s\n60   time step\n' "$1"
  printf '0   grids to read\n0   grids to write\n0   statistics\nout.sem\nStep=done;\n\n'
}
write_domain
{ control none; spin_up 1 0 3; coupling I; } >coupled.ctl

# Writes the awaited file as an external model must: under another name first, then
# renamed, so that the run never reads it half written.
put() {  # name text
  printf '%s\n' "$2" >"$1.part"
  mv "$1.part" "$1"
}
# Waits (at most four minutes) until the condition holds; ends the run and fails otherwise.
await() {  # what condition...
  local what=$1 deadline=$((SECONDS + 240))
  shift
  until "$@"; do
    if ((SECONDS > deadline)); then
      kill $job 2>/dev/null || true
      fail "the coupled run never reached: $what"
    fi
    sleep 0.05
  done
}
run_waits() { grep -qF "waiting for external synchronisation file in.sem..." run.txt 2>/dev/null; }
run_answered() { [[ ! -e in.sem && -e out.sem ]]; }
# Answers every coupling point: the first once the run tells that it waits, every later
# one once the run took the previous file away and answered; keeps what it answered.
external_model() {  # commands...
  local i=0
  for command in "$@"; do
    i=$((i + 1))
    if [[ $i -eq 1 ]]; then
      await "the first wait" run_waits
    else
      await "coupling point $i" run_answered
      mv out.sem seen$((i - 1)).sem
    fi
    put in.sem "$command"
  done
}

finish_job() {  # status of the background run
  set +e
  wait $job
  status=$?
  set -e
}

for n in 1 3; do
  rm -f ./*.sem ./*.sem_Done run.txt
  timeout 300 "$mpiexec" -n $n "$hydmo" coupled.ctl -diagfile:run$n.xml >run.txt 2>&1 &
  job=$!
  external_model "Command=Continue;" "Command=SaveAndContinue;" "Date=2001 Command=Continue;"
  finish_job
  cp run.txt run$n.txt
  [[ $status -eq 0 ]] || fail "coupled run on $n processes: exit $status"
  expect_contains run$n.txt "waiting for external synchronisation file in.sem...found it! "
  [[ $(grep -c "found it!" run$n.txt) -eq 3 ]] || fail "coupled run on $n processes: not 3 waits"
  [[ $(cat seen1.sem) == "Step=done;" && $(cat seen2.sem) == "Step=done;" ]] ||
    fail "outgoing file of a coupling point on $n processes"
  [[ $(cat out.sem) == "Command=Finish;" ]] || fail "last outgoing file on $n processes"
  [[ $(cat out.sem_Done) == "Command=Finish;" ]] || fail "_Done file on $n processes"
  [[ ! -e Hydmo_KLV_temporary_semaphore.file ]] || fail "temporary coupling file left behind"
  [[ ! -e in.sem ]] || fail "the awaited file was not removed on $n processes"
  xmllint --noout run${n}_0.xml || fail "diagnostics file on $n processes is not well-formed"

  # "Finish" from the external model: the run ends after this step, no repetition.
  rm -f ./*.sem ./*.sem_Done run.txt
  timeout 300 "$mpiexec" -n $n "$hydmo" coupled.ctl -diagfile:finish$n.xml >run.txt 2>&1 &
  job=$!
  external_model "Command=Finish;"
  finish_job
  cp run.txt finish$n.txt
  [[ $status -eq 99 ]] || fail "Finish on $n processes: exit $status instead of 99"
  expect_not_contains finish$n.txt "SpinUp reached end"
  [[ $(cat out.sem_Done) == "Command=Finish;" ]] || fail "_Done file after Finish on $n processes"
done

# Two control files in one job: the exit status is the code of the second run, also when
# the first ended on request with 99.
{ control none; spin_up 0 0 0; } >off.ctl
for order in "coupled.ctl off.ctl 0" "off.ctl coupled.ctl 99"; do
  read -r first second expected <<<"$order"
  rm -f ./*.sem ./*.sem_Done run.txt
  timeout 300 "$mpiexec" -n 2 "$hydmo" "$first" "$second" -diagfile:two.xml >run.txt 2>&1 &
  job=$!
  external_model "Command=Finish;"
  finish_job
  cp run.txt "two_$first.txt"
  [[ $status -eq $expected ]] || fail "$first then $second: exit $status instead of $expected"
  [[ $(grep -c "end of initialization reached..." "two_$first.txt") -eq 2 ]] ||
    fail "$first then $second: not both runs built"
  expect_contains two_0.xml "exitcode $expected"
done
