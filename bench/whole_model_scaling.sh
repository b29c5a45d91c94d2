#!/usr/bin/env bash
# Scaling of the whole model over MPI processes on a generated basin of about 10^6 cells
# (bench/make_scaling_basin.py: valleys to one outlet, 100 sub-basins with their routing
# descriptions, rivers, a rule reservoir as the lake, the example's stations and every
# sub-model of the example's control file). Runs the time loop benchmark
# (bench/time_loop_bench.cpp) on that basin under `mpiexec -n P`, one thread per process,
# for P = 1, 2, 4 and 8, and writes a CSV: processes, cells, steps, set-up and time-loop
# wall time (s), speed-up T1/Tp, efficiency T1/(P·Tp), µs per cell and step
# (Tp/(steps·cells)), core-µs per cell and step (P·Tp/(steps·cells)), and the share of
# the time loop that process 0 spends outside OpenMP parallel regions (its serial parts:
# the channel routing, reading the stations, waiting for the others) and on outputs.
# Run it on an otherwise idle machine for numbers worth comparing.
#
#   bash bench/whole_model_scaling.sh [BUILD_DIR [SIZE [DAYS [CSV]]]]
#     BUILD_DIR  default build (target time_loop_bench built)
#     SIZE       cells per side of the square basin, default 1000 (10^6 cells)
#     DAYS       daily steps from 21 October 2013, 1 to 11, default 5
#     CSV        default whole_model_scaling.csv in the current folder
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
size=${2:-1000}
days=${3:-5}
csv=${4:-whole_model_scaling.csv}
bench="$build/bench/time_loop_bench"
[[ -x $bench ]] || { echo "no $bench: build the target time_loop_bench first" >&2; exit 2; }
[[ $size =~ ^[0-9]+$ && $size -ge 160 ]] || { echo "SIZE must be a whole number of at least 160" >&2; exit 2; }
[[ $days =~ ^[0-9]+$ && $days -ge 1 && $days -le 11 ]] || { echo "DAYS must be 1 to 11" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to generate the basin" >&2; exit 2; }
mpiexec=$(command -v mpiexec.mpich || command -v mpiexec)

basin=$(mktemp -d "${TMPDIR:-/tmp}/hydmo_scaling_XXXXXX")
runs=$(mktemp)
trap 'rm -rf "$basin" "$runs"' EXIT
python3 "$here/make_scaling_basin.py" "$here/../examples/jacksboro" "$basin" "$size" "$days"

# One line per run: processes cells steps setup_s loop_s outside_parallel output_share
for p in 1 2 4 8; do
  HYDMO_TIME_LOOP_BASIN=$basin OMP_NUM_THREADS=1 "$mpiexec" -n "$p" "$bench" \
    --benchmark_filter='threads:1/' --benchmark_format=csv 2>"$basin/stderr_$p.txt" |
    awk -F, -v p="$p" '/^name,/ { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i }; next }
      /^"BM_TimeLoop\/threads:1/ {
        loop = $column["real_time"]; if ($column["time_unit"] == "ms") loop /= 1000
        print p, $column["cells"], $column["steps"], $column["setup_s"], loop,
          $column["outside_parallel"], $column["output_share"]
      }' >>"$runs"
  [[ $(awk -v p="$p" '$1 == p' "$runs" | wc -l) -eq 1 ]] ||
    { echo "the run on $p processes gave no result:" >&2; cat "$basin/stderr_$p.txt" >&2; exit 1; }
done

awk 'BEGIN { OFS = ","
    print "processes", "cells", "steps", "setup_s", "loop_s", "speedup", "efficiency",
      "us_per_cell_step", "core_us_per_cell_step", "process0_serial_share", "process0_output_share" }
  { p = $1; cells = $2; steps = $3; loop = $5
    if (NR == 1) t1 = loop
    printf "%d,%d,%d,%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%.3f,%.3f\n", p, cells, steps, $4, loop,
      t1 / loop, t1 / (p * loop), loop * 1e6 / (steps * cells), p * loop * 1e6 / (steps * cells),
      $6, $7 }' "$runs" >"$csv"
cat "$csv"
