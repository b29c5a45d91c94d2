#!/usr/bin/env bash
# Ctrl-C typed into the terminal of `mpiexec -n 2` (a tmux pseudo-terminal): mpiexec
# passes the first Ctrl-C on to every process, the menu appears on process 0's console
# and the digit typed into the same terminal reaches process 0. Choice 1 ends the run
# after the step with 99, 2 at once with 98, 3 flushes and goes on, 0 goes on; the
# diagnostics file is well-formed in every case.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/run_control.sh"
enter_workdir "$@"
command -v tmux >/dev/null || fail "tmux is needed for the cancel-menu test"

write_domain
# A spin-up of very many passes keeps the run in its time loop until it is cancelled.
{ control none; spin_up 1 0 2000000000; } >long.ctl
export TMUX_TMPDIR=$work
session=hydmo_cancel_$$

wait_for() {  # file text [count]: until the file holds the text count times
  for _ in $(seq 1 600); do
    [[ $(grep -cF -- "$2" "$1" 2>/dev/null || true) -ge ${3:-1} ]] && return 0
    sleep 0.05
  done
  fail "$1 never showed: $2"
}
start_run() {  # name
  rm -f "$1".txt "$1".status
  tmux new-session -d -s $session -x 200 -y 50 \
    "cd '$work'; '$mpiexec' -n 2 '$hydmo' long.ctl -diagfile:$1.xml >$1.txt 2>&1; echo \$? >$1.status"
  wait_for "$1".txt "end of initialization reached..."
  wait_for "$1".txt "SpinUp reached end"
}
menu() {  # name choice count: Ctrl-C, then the choice at the count-th menu
  tmux send-keys -t $session C-c
  wait_for "$1".txt "choose one of the above options:" "$3"
  tmux send-keys -t $session "$2" Enter
}
end_status() {  # name expected
  for _ in $(seq 1 600); do
    [[ -s $1.status ]] && break
    sleep 0.05
  done
  tmux kill-session -t $session 2>/dev/null || true
  [[ -s $1.status ]] || fail "$1: the run did not end"
  [[ $(cat "$1".status) -eq $2 ]] || fail "$1: exit $(cat "$1".status) instead of $2"
  xmllint --noout "$1"_0.xml || fail "$1: diagnostics file is not well-formed"
}

start_run one
menu one 1 1
end_status one 99
expect_contains one.txt "Cntr-C pressed! please wait..."
expect_contains one.txt "1 = cancel with next interval (writing all grids and buffers)"
expect_contains one.txt "exitcode 99"

start_run two
menu two 2 1
end_status two 98
expect_contains two_0.xml 'level="2" description= "program manually killed by pressing Ctrl-C and selecting 2!"'
expect_not_contains two.txt "exitcode"

# 3 and 0 go on: more passes follow. mpiexec passes on only the first Ctrl-C (a second
# one aborts the job), so the second request is SIGINT sent to the processes themselves.
ranks() {  # the model processes: children of the process manager under mpiexec
  local shell launcher
  shell=$(tmux display -p -t $session '#{pane_pid}')
  launcher=$(pgrep -P "$shell")
  pgrep -P "$(pgrep -P "$launcher")"
}
for choice in 3 0; do
  start_run go$choice
  menu go$choice $choice 1
  passes=$(grep -c "SpinUp reached end" go$choice.txt)
  wait_for go$choice.txt "SpinUp reached end" $((passes + 2))
  for pid in $(ranks); do kill -INT "$pid"; done
  wait_for go$choice.txt "choose one of the above options:" 2
  tmux send-keys -t $session 1 Enter
  end_status go$choice 99
done
