#!/usr/bin/env bash
# The time step of every sub-model of the example basin is checked alike: 0, a negative
# step and a step that does not divide a day end the run with 17 naming the sub-model,
# before any step is computed (no sub-model takes such a step and computes on).
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

for section in evapotranspiration snow_model interception_model SiltingUpModel RegionalSuperposition \
  SurfaceRoutingModel routing_model; do
  for step in 0 -1440 7; do
    dir=$section$step
    mkdir "$dir"
    cp -R "$example"/. "$dir"/
    # The second line of the section is its time step.
    awk -v header="[$section]" -v step="$step" '
      $1 == header { print; getline; print; getline; print step "   time step"; next } { print }' \
      "$example/jacksboro.ctl" >"$dir/jacksboro.ctl"
    grep -qx -- "$step   time step" "$dir/jacksboro.ctl" || fail "no section [$section] in the example"
    mkdir "$dir/output"
    cd "$dir"
    run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
    cd ..
    [[ $status -eq 17 ]] || fail "[$section] with a step of $step minutes: exit $status instead of 17 ($dir)"
    expect_contains "$dir/diag_0.xml" "the time step of $section is $step minutes"
    expect_contains "$dir/diag_0.xml" "error in control file, time interval for ; ${section}not found!"
    expect_not_contains "$dir/console.txt" "reached end of simulation"
  done
done
echo "time steps: all checks passed"
