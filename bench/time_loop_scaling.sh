#!/usr/bin/env bash
# The scaling table of the whole time loop (bench/time_loop_bench.cpp): 1, 2, 4 and 8
# OpenMP threads in one process, then 1, 2, 4 and 8 MPI processes of one thread each.
# Prints per configuration the time loop in seconds, µs per domain cell and step, the
# speed-up T1/Tp and efficiency T1/(p·Tp) against one thread in one process, the share of
# the loop outside parallel regions and the share spent on outputs (process 0), and the
# set-up time. Run it on an otherwise idle machine for numbers worth comparing.
#
#   bash bench/time_loop_scaling.sh [BUILD_DIR]      (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/time_loop_bench"
[[ -x $bench ]] || { echo "no $bench: build the target time_loop_bench first" >&2; exit 2; }
mpiexec=$(command -v mpiexec.mpich || command -v mpiexec)

# One line per run: threads processes loop_s us_cell_step outside output setup_s
runs=$(mktemp)
trap 'rm -f "$runs"' EXIT
parse() {  # parse THREADS PROCESSES < benchmark console output
  # Counters carry SI suffixes ("4.8m" is 0.0048).
  awk -v t="$1" -v p="$2" 'function value(s,   u) {
      u = substr(s, length(s))
      if (u == "n") return substr(s, 1, length(s) - 1) * 1e-9
      if (u == "u") return substr(s, 1, length(s) - 1) * 1e-6
      if (u == "m") return substr(s, 1, length(s) - 1) * 1e-3
      if (u == "k") return substr(s, 1, length(s) - 1) * 1e3
      if (u == "M") return substr(s, 1, length(s) - 1) * 1e6
      return s + 0
    }
    /^BM_TimeLoop\/threads:/ {
      loop = $2; if ($3 == "ms") loop /= 1000
      for (i = 4; i <= NF; ++i) if (split($i, kv, "=") == 2) v[kv[1]] = value(kv[2])
      print t, p, loop, v["us_cell_step"], v["outside_parallel"], v["output_share"], v["setup_s"]
    }'
}
OMP_NUM_THREADS=8 "$bench" --benchmark_filter='threads:(1|2|4|8)/' 2>/dev/null |
  awk '/^BM_TimeLoop\/threads:/ { split($1, a, "[:/]"); print a[3] " " $0 }' |
  while read -r threads line; do parse "$threads" 1 <<<"$line"; done >>"$runs"
for p in 1 2 4 8; do
  OMP_NUM_THREADS=1 "$mpiexec" -n "$p" "$bench" --benchmark_filter='threads:1/' 2>/dev/null |
    parse 1 "$p" >>"$runs"
done

awk 'NR == 1 { t1 = $3 }
  { rows[NR] = $0 }
  END {
    printf "| threads | processes | time loop (s) | µs per cell and step | speed-up | efficiency | outside parallel regions | output share | set-up (s) |\n"
    printf "|---|---|---|---|---|---|---|---|---|\n"
    for (i = 1; i <= NR; ++i) {
      split(rows[i], f, " ")
      n = f[1] * f[2]
      printf "| %d | %d | %.2f | %.3f | %.2f | %.0f %% | %.0f %% | %.0f %% | %.2f |\n",
        f[1], f[2], f[3], f[4], t1 / f[3], 100 * t1 / (n * f[3]), 100 * f[5], 100 * f[6], f[7]
    }
  }' "$runs"
