#!/usr/bin/env bash
# Control files that are no regular files, or whose lines, symbols, counts or years
# would make the set-up run without end or exhaust memory, end at once with their
# FATAL entry and code; runs of one control file started together do not disturb
# each other's preprocessed copy.
source "$(dirname "$0")/lib.sh"
enter_workdir "$@"

# Runs hydmo on one process with a hang guard far above the second such a run takes;
# the console goes to $1.txt, the diagnostics file is $1_0.xml.
quick() {
  local name=$1
  shift
  run timeout 30 "$mpiexec" -n 1 "$hydmo" "$@" -diagfile:$name.xml >$name.txt 2>&1
  [[ $status -ne 124 ]] || fail "$name: no end within 30 s"
  xmllint --noout ${name}_0.xml || fail "$name: diagnostics file is not well-formed"
}
expect_status() {  # name code text
  [[ $status -eq $(($2 % 256)) ]] || fail "$1: exit $status instead of $2"
  expect_contains $1.txt "$3"
  expect_contains $1.txt "Program aborted with exit code $2"
}

complete_control >good.ctl
quick good good.ctl
expect_status good 21 "error opening"

# Not a regular file: refused before anything is written.
mkdir dir.ctl
quick dir dir.ctl
expect_status dir 28 "error opening dir.ctl (not a regular file)"
[[ ! -e dir.ctl.intern ]] || fail "a copy of a directory was written"
quick zero /dev/zero
expect_status zero 28 "error opening /dev/zero (not a regular file)"
mkfifo pipe.ctl
quick pipe pipe.ctl
expect_status pipe 28 "error opening pipe.ctl (not a regular file)"

# Symbols that double each other: 30 of them would make a line of 2 GB. $s0 has 2
# characters, $sK 2^(K+1): $s20 (line 21) is the first beyond 1048576.
{
  printf '$set $s0 = ab\n'
  for ((k = 1; k < 30; k++)); do printf '$set $s%d = $s%d//$s%d\n' $k $((k - 1)) $((k - 1)); done
  printf 'v = $s29\n'
  complete_control
} >chain.ctl
quick chain chain.ctl
expect_status chain 17 "line longer than 1048576 characters after symbol substitution at line 21:"

# A million joins or symbol marks on one line, and a line over the limit.
{ printf 'v = '; head -c 1000000 /dev/zero | tr '\0' '/'; printf 'x\n'; complete_control; } >joins.ctl
quick joins joins.ctl
expect_status joins 21 "error opening"
{ printf 'v = '; head -c 1000000 /dev/zero | tr '\0' '$'; printf '\n'; complete_control; } >marks.ctl
quick marks marks.ctl
expect_status marks 17 "undefined symbol at line 1:"
{ complete_control; head -c 2000000 /dev/zero | tr '\0' 'x'; printf '\n'; } >long.ctl
quick long long.ctl
expect_status long 17 "line longer than 1048576 characters at line"

# A layer count that would build tables for 65538 layers.
complete_control | sed 's/ layers = 3;/ layers = 2 65536;/' >layers.ctl
quick layers layers.ctl
expect_status layers 29 "Soil table code 4: 65538 soil layers, more than the 1000 allowed"

# A year whose date key does not fit.
complete_control | sed 's/^endyear = \$year/endyear = 100001/' >year.ctl
quick year year.ctl
expect_status year 1301 "one or more values of start and end time couldn't be read in section ["

# Runs of one control file started together, as batch scripts do: each reads a whole
# copy and ends as a single run does.
for round in 1 2 3; do
  for ((i = 0; i < 8; i++)); do
    (
      set +e
      timeout 120 "$mpiexec" -n 1 "$hydmo" good.ctl -diagfile:together$i.xml >together$i.txt 2>&1
      echo $? >together$i.status
    ) &
  done
  wait
  for ((i = 0; i < 8; i++)); do
    [[ $(cat together$i.status) -eq 21 ]] ||
      fail "run $i of round $round: exit $(cat together$i.status) instead of 21 ($(grep -m1 'error' together$i.txt))"
  done
done
[[ ! -L good.ctl.intern && -f good.ctl.intern ]] || fail "good.ctl.intern is not a plain file"
ls good.ctl.intern.* >/dev/null 2>&1 && fail "temporary copies left behind"

# A link planted at the name of the copy is replaced, the file it points to kept.
echo "keep me" >victim.txt
rm good.ctl.intern
ln -s victim.txt good.ctl.intern
quick linked good.ctl
expect_status linked 21 "error opening"
[[ $(cat victim.txt) == "keep me" ]] || fail "the run wrote through a link"
[[ ! -L good.ctl.intern ]] || fail "the link is still in place"
echo "control file: all checks passed"
