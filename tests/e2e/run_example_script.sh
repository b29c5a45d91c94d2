#!/usr/bin/env bash
# A newcomer's first command, scripts/run-example.sh, builds the executable it runs and
# nothing else (not every test and benchmark first): run on a copy of the scripts and the
# example with cmake and mpiexec replaced by stand-ins that only record their arguments.
# Then the script runs the example for real (the built executable in the copy, the
# period cut to 28 to 31 October 2013, the end of a month as the balance's monthly sums
# need): it ends with 0 and, last, prints the water balance of the run, which its outputs
# suffice to form.
# Arguments: the hydmo executable, mpiexec, the source folder.
source "$(dirname "$0")/lib.sh"
source_dir=$3
enter_workdir "$1" "$2"

mkdir -p repo/scripts repo/examples repo/tests/e2e bin
cp "$source_dir"/scripts/*.sh repo/scripts/
cp -R "$source_dir"/examples/jacksboro repo/examples/
cp "$source_dir"/tests/e2e/water_balance.py repo/tests/e2e/
for tool in cmake mpiexec; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s/calls.txt"\n' "$tool" "$work" >"bin/$tool"
  chmod +x "bin/$tool"
done
PATH="$work/bin:$PATH" bash repo/scripts/run-example.sh >run.txt 2>&1 || true
[[ -s calls.txt ]] || fail "run-example.sh called neither cmake nor mpiexec: $(cat run.txt)"
builds=$(grep -c '^cmake --build' calls.txt || true)
[[ $builds -ge 1 ]] || fail "run-example.sh builds nothing: $(cat calls.txt)"
if grep '^cmake --build' calls.txt | grep -qv -- '--target hydmo$'; then
  fail "run-example.sh builds more than the executable: $(grep '^cmake --build' calls.txt)"
fi
# Four processes where eight cores or more can take them, else two.
processes=2
(($(nproc) >= 8)) && processes=4
expect_contains calls.txt "mpiexec -n $processes ../hydmo jacksboro.ctl"

# The real run: only cmake stays a stand-in, the executable is this build's.
rm bin/mpiexec
mkdir -p repo/build
ln -s "$hydmo" repo/build/hydmo
with_period "$source_dir/examples/jacksboro/jacksboro.ctl" 2013 10 28 2013 10 31 \
  >repo/examples/jacksboro/jacksboro.ctl
grep -qx "startday = 28" repo/examples/jacksboro/jacksboro.ctl ||
  fail "the example's control file no longer has the lines of [model_time] this test changes"
set +e
PATH="$work/bin:$(dirname "$mpiexec"):$PATH" timeout 600 bash repo/scripts/run-example.sh >real.txt 2>&1
status=$?
set -e
[[ $status -eq 0 ]] || fail "run-example.sh on the real run: exit $status ($(tail -5 real.txt))"
# The balance's table ends the output (its terms and its residual), then the time the run
# took.
tail -n 60 real.txt | grep -q "^  precipitation  *[0-9.-]* mm" ||
  fail "run-example.sh prints no water balance at its end: $(tail -5 real.txt)"
tail -n 3 real.txt | head -n 1 | grep -q "^  residual [-0-9.]* mm" ||
  fail "the water balance's residual does not end the balance: $(tail -4 real.txt)"
tail -n 1 real.txt | grep -q "^the example's run took [0-9]* s " ||
  fail "run-example.sh does not end with the run's time: $(tail -3 real.txt)"
echo "run-example script: all checks passed"
