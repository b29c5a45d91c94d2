#!/usr/bin/env bash
# scripts/check-format.sh, which checks the files in batches side by side, still names every
# unformatted file (a name with a blank among them) and fails, and passes once all are
# formatted. Run on a repository of its own with the project's .clang-format.
# Arguments: the hydmo executable, mpiexec, the source folder.
source "$(dirname "$0")/lib.sh"
source_dir=$3
enter_workdir "$1" "$2"
command -v clang-format >/dev/null || fail "clang-format is needed"

mkdir -p repo/scripts repo/core
cp "$source_dir"/scripts/check-format.sh repo/scripts/
cp "$source_dir"/.clang-format repo/
cd repo
git init -q
# Forty formatted files, and two that are not, among them.
for i in $(seq 1 40); do printf 'int f%d() {\n  return %d;\n}\n' "$i" "$i" >"core/good_$i.cpp"; done
printf 'int   g( ){return 1;}\n' >core/bad.cpp
printf 'int   h( ){return 2;}\n' >"core/bad name.h"
git add -A
set +e
bash scripts/check-format.sh >../out.txt 2>&1
status=$?
set -e
[[ $status -ne 0 ]] || fail "the check passed with unformatted files: $(cat ../out.txt)"
expect_contains ../out.txt "not formatted: core/bad.cpp (run clang-format -i core/bad.cpp)"
expect_contains ../out.txt "not formatted: core/bad name.h"
[[ $(grep -c "not formatted" ../out.txt) -eq 2 ]] || fail "other files named: $(cat ../out.txt)"
clang-format -i core/bad.cpp "core/bad name.h"
bash scripts/check-format.sh >../out.txt 2>&1 || fail "the check fails on formatted files: $(cat ../out.txt)"
echo "check-format script: all checks passed"
