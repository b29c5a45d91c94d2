#!/usr/bin/env bash
# A newcomer's first command, scripts/run-example.sh, builds the executable it runs and
# nothing else (not every test and benchmark first). Run on a copy of the scripts and the
# example with cmake and mpiexec replaced by stand-ins that only record their arguments.
# Arguments: the hydmo executable, mpiexec, the source folder.
source "$(dirname "$0")/lib.sh"
source_dir=$3
enter_workdir "$1" "$2"

mkdir -p repo/scripts repo/examples bin
cp "$source_dir"/scripts/*.sh repo/scripts/
cp -R "$source_dir"/examples/jacksboro repo/examples/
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
expect_contains calls.txt "mpiexec -n 2 ../hydmo jacksboro.ctl"
echo "run-example script: all checks passed"
