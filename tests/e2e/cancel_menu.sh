#!/usr/bin/env bash
# The cancel menu of a run under `mpiexec -n 2` in a pseudo-terminal made by script(1):
# Ctrl-C (SIGINT) reaches a model process, the menu appears on process 0's console and
# the digit typed into the terminal reaches process 0 through mpiexec. A request on
# either process brings the menu of process 0. Choice 1 ends the run after the step with
# 99, 2 at once with 98, 3 flushes and goes on, 0 goes on, and a later request brings
# the menu again. An interrupted run never ends with 0, and the diagnostics file is
# well-formed whenever the program itself ends the run.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_control.sh"
enter_workdir "$@"
command -v script >/dev/null || fail "script(1) is needed for the cancel-menu test"

write_domain
# A spin-up of very many passes keeps the run in its time loop until it is cancelled.
{ control none; spin_up 1 0 2000000000; } >long.ctl

# Waits (at most a minute) until the file holds the text count times; given the run's
# status file, gives up (returns 1) as soon as the run has ended without it.
wait_for() {  # file text [count [status-file]]
  local deadline=$((SECONDS + 60))
  until [[ $(grep -acF -- "$2" "$1" 2>/dev/null || true) -ge ${3:-1} ]]; do
    [[ -n ${4:-} && -s ${4:-} ]] && return 1
    if ((SECONDS > deadline)); then
      stop_terminal
      fail "$1 never showed: $2"
    fi
    sleep 0.05
  done
}
# The job runs in the pseudo-terminal of script(1); what is written to the pipe
# "keys" is typed into that terminal (a byte 3 is Ctrl-C).
start_run() {  # name
  rm -f "$1".txt "$1".status keys
  mkfifo keys
  script -qfec "'$mpiexec' -n 2 '$hydmo' long.ctl -diagfile:$1.xml; echo \$? >$1.status" \
    "$1".txt <keys >/dev/null 2>&1 &
  terminal=$!
  exec 3>keys
  wait_for "$1".txt "end of initialization reached..."
  wait_for "$1".txt "SpinUp reached end"
}
type_keys() { printf '%b' "$1" >&3; }
stop_terminal() {
  exec 3>&- || true
  kill "$terminal" 2>/dev/null || true
}
# The pid of model process $1 (0-based): the descendant of the terminal that runs hydmo
# with that rank.
rank_pid() {  # rank
  model_pid "$terminal" "$1" && return 0
  stop_terminal
  fail "model process $1 not found"
}
interrupt() {  # ranks...: Ctrl-C sent to these model processes
  local pid
  for rank in "$@"; do
    pid=$(rank_pid "$rank")
    kill -INT "$pid"
  done
}
menu() {  # name choice count ranks...: Ctrl-C, then the choice at the count-th menu
  local name=$1 choice=$2 count=$3
  shift 3
  interrupt "$@"
  wait_for "$name".txt "choose one of the above options:" "$count"
  type_keys "$choice\n"
}
end_status() {  # name expected
  local deadline=$((SECONDS + 60))
  until [[ -s $1.status ]]; do
    ((SECONDS <= deadline)) || break
    sleep 0.05
  done
  stop_terminal
  wait "$terminal" 2>/dev/null || true
  [[ -s $1.status ]] || fail "$1: the run did not end"
  [[ $(cat "$1".status) -eq $2 ]] || fail "$1: exit $(cat "$1".status) instead of $2"
  xmllint --noout "$1"_0.xml || fail "$1: diagnostics file is not well-formed"
}

# Ctrl-C typed into the terminal: mpiexec passes the first one on to every process. A
# Ctrl-C that interrupts mpiexec's own write of the processes' output makes mpiexec abort
# ("write error (Interrupted system call)", exit 255): a fault of the launcher, not of the
# run, so such an attempt is made again.
for attempt in 1 2 3; do
  start_run typed
  type_keys '\003'
  wait_for typed.txt "choose one of the above options:" 1 typed.status && break
  grep -aqF "write error (Interrupted system call)" typed.txt ||
    fail "typed: the run ended without the menu (exit $(cat typed.status))"
  [[ $(cat typed.status) -ne 0 ]] || fail "typed: an interrupted run ended with 0"
  stop_terminal
  wait "$terminal" 2>/dev/null || true
  ((attempt < 3)) || fail "typed: mpiexec aborted on the typed Ctrl-C three times"
  echo "typed: mpiexec aborted on the typed Ctrl-C (attempt $attempt); again"
done
type_keys '1\n'
end_status typed 99
expect_contains typed.txt "Sending Ctrl-C to processes as requested"

# A request on process 1 alone reaches the menu of process 0.
start_run one
menu one 1 1 1
end_status one 99
expect_contains one.txt "Cntr-C pressed! please wait..."
expect_contains one.txt "1 = cancel with next interval (writing all grids and buffers)"
expect_contains one_0.xml "exitcode 99"

start_run two
menu two 2 1 0
end_status two 98
expect_contains two_0.xml 'level="2" description= "program manually killed by pressing Ctrl-C and selecting 2!"'
expect_not_contains two.txt "exitcode"

# 3 and 0 go on: more passes follow, and the next request brings the menu again.
for choice in 3 0; do
  start_run go$choice
  menu go$choice $choice 1 0 1
  passes=$(grep -ac "SpinUp reached end" go$choice.txt)
  wait_for go$choice.txt "SpinUp reached end" $((passes + 2))
  menu go$choice 1 2 0 1
  end_status go$choice 99
done
expect_contains go3.txt "3 = flush buffers and go on"
