#!/usr/bin/env bash
# The example's own control file gives the same results on 1, 2, 3 and 8 processes (two
# threads on one process, one thread each otherwise): six days from 29 January to 3
# February 2014, with snow melting, two storms, and the end of January, every grid and
# stack written at every step as 8-byte binary. Every per-cell file is identical byte for
# byte, except at the cells that read a sum over the processes back (river-link cells that
# re-infiltrate river water, the lake's cells: within 1e-9 relative). Files of sums over
# the processes' rows (zone statistics, the sub-basins' runoff and what process 0 routes
# from it: routed discharge, reservoir and abstraction files) may differ by one unit of the
# last written digit; none may differ more. The process
# regions, the lower-boundary temperatures of the soil and the storage content files (one
# per process) are not compared. No grid is written twice in a step.
# Arguments: the hydmo executable, mpiexec, the example folder.
source "$(dirname "$0")/lib.sh"
example=$3
enter_workdir "$1" "$2"

# The example's control file over the period, with 8-byte binary grids, every grid and stack
# that is written at all written at every step (last digit of its write code 2).
control() {
  awk '
    /^\[/ { section = $1 }
    section == "[model_time]" && $1 == "startyear" { $0 = "startyear = 2014" }
    section == "[model_time]" && $1 == "startmonth" { $0 = "startmonth = 1" }
    section == "[model_time]" && $1 == "startday" { $0 = "startday = 29" }
    section == "[model_time]" && $1 == "endyear" { $0 = "endyear = 2014" }
    section == "[model_time]" && $1 == "endmonth" { $0 = "endmonth = 2" }
    section == "[model_time]" && $1 == "endday" { $0 = "endday = 3" }
    /^WriteAsciiGrids = 1$/ { print "WriteAsciiGrids = 0"; $0 = "WriteDoubleGrids = 1" }
    prev ~ /\.(asc|stk)$/ && $1 ~ /^[0-9]*[1-9][0-9]*$/ { $1 = substr($1, 1, length($1) - 1) "2" }
    { prev = $1; print }' "$example/jacksboro.ctl"
}
control >control.txt
for line in "startyear = 2014" "startmonth = 1" "startday = 29" "endmonth = 2" "endday = 3" \
  "WriteDoubleGrids = 1"; do
  grep -qx "$line" control.txt || fail "the example's control file no longer has the line this test changes for: $line"
done
grep -qE '^[0-9]*2 +its write code' control.txt || fail "no grid of the example is written at every step"

# Processes and threads of each run.
runs=("1 2" "2 1" "3 1" "8 1")
for entry in "${runs[@]}"; do
  read -r n threads <<<"$entry"
  mkdir run$n
  cp -R "$example"/. run$n/
  cp control.txt run$n/jacksboro.ctl
  mkdir run$n/output
  cd run$n
  OMP_NUM_THREADS=$threads run "$mpiexec" -n "$n" "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "the example on $n processes: exit $status instead of 0 (run$n/console.txt)"
  expect_contains run$n/console.txt "exitcode 0"
done

# The period holds what it is chosen for (basin means of the zone statistics on one
# process): snow melting, a day of more than 10 mm of rain, and a month's sum grid.
read -r melt storm <<<"$(paste run1/output/snow_melt_zones.txt run1/output/precipitation_zones.txt |
  awk -F '\t' 'NR > 3 { m += $16; if ($NF > p) p = $NF } END { print m, p }')"
awk -v m="$melt" -v p="$storm" 'BEGIN { exit !(m > 1 && p > 10) }' ||
  fail "the period no longer has snowmelt and a storm: $melt mm melted, $storm mm on the wettest day"
[[ -s run1/output/precipitation_201401.sum ]] || fail "no monthly sum at the end of January"

compared() {  # folder: its output files that are compared
  (cd "$1/output" && ls | grep -vE '^(MPIRegions_[0-9]+|storage\.ftz_[0-9]+|T_Lower_Boundary_Condition_[0-9]+)$')
}
# Two text files of sums agree when every field is the same text, or both are numbers that
# differ by at most one unit of the last digit either of them writes.
same_sums() {  # file file
  awk -F '\t' '
    function unit(s,   m, e, d) {
      e = 0
      if (match(s, /[eE][-+]?[0-9]+$/)) { e = substr(s, RSTART + 1) + 0; s = substr(s, 1, RSTART - 1) }
      d = index(s, ".") ? length(s) - index(s, ".") : 0
      return 10 ^ (e - d)
    }
    function number(s) { return s ~ /^ *[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)? *$/ }
    FNR == NR { line[FNR] = $0; rows = FNR; next }
    {
      if (FNR > rows) { print "extra line " FNR; exit 1 }
      if ($0 == line[FNR]) next
      n = split(line[FNR], f, "\t")
      if (n != NF) { print "line " FNR ": " NF " fields instead of " n; exit 1 }
      for (k = 1; k <= NF; k++) {
        if ($k == f[k]) continue
        u = unit($k) > unit(f[k]) ? unit($k) : unit(f[k])
        if (!number($k) || !number(f[k]) || ($k - f[k] > u * 1.000001) || (f[k] - $k > u * 1.000001)) {
          print "line " FNR ", field " k ": " f[k] " against " $k; exit 1
        }
      }
    }
    END { if (FNR < rows) { print "missing lines after " FNR; exit 1 } }' "$1" "$2"
}

# A grid written twice in a step gets a second file with a counter ("_001"): each grid is
# written once per step (stacks of the same first four letters are counted alike, by design).
for entry in "${runs[@]}"; do
  read -r n threads <<<"$entry"
  twice=$(cd run$n/output && ls | { grep -E '_[0-9]{8}\.[0-9]{4}_[0-9]{3}$' || true; } | head -3 | tr '\n' ' ')
  [[ -z $twice ]] || fail "grids written twice in a step on $n processes: $twice"
done

# Two 8-byte binary grids or stacks agree when every value is the same, except at the cells
# that read a sum over the processes back (the river-link cells that re-infiltrate water
# of their rivers, the lake's cells) and in the header's statistics over the cells (count,
# least, largest, sum, mean), which may differ by 1e-9 relative.
cat >near_cells.py <<'PYTHON'
import struct, sys
def values(path):
    data = open(path, "rb").read()
    return struct.unpack("<%dd" % (len(data) // 8), data[:len(data) // 8 * 8])
def cells(path):
    rows = [line.split() for line in open(path).read().split("\n")[6:] if line.strip()]
    return [v for row in rows for v in row]
a, b = values(sys.argv[1]), values(sys.argv[2])
links, lake = cells(sys.argv[3]), cells(sys.argv[4])
near = {i for i, (k, l) in enumerate(zip(links, lake)) if k not in ("0", "-9999") or l == "1"}
header = 12
per_cell = (len(a) - header) // (int(a[0]) * int(a[1]))
if len(a) != len(b) or a[:6] != b[:6] or per_cell < 1:
    sys.exit("layout differs")
for i, (x, y) in enumerate(zip(a, b)):
    if x == y:
        continue
    where = "header value %d" % i if i < header else "cell %d" % ((i - header) // per_cell)
    if i < 6 or (i >= header and (i - header) // per_cell not in near) or \
            abs(x - y) > 1e-9 * max(abs(x), abs(y)):
        sys.exit("%s: %r against %r" % (where, x, y))
PYTHON

compared run1 >files1.txt
rounded=0
near=0
[[ $(wc -l <files1.txt) -gt 100 ]] || fail "the run on one process wrote only $(wc -l <files1.txt) files"
for entry in "${runs[@]:1}"; do
  read -r n threads <<<"$entry"
  compared run$n >files$n.txt
  cmp -s files1.txt files$n.txt ||
    fail "the files of $n processes are not those of one: $(diff files1.txt files$n.txt | tr '\n' ' ')"
  while read -r f; do
    cmp -s "run1/output/$f" "run$n/output/$f" && continue
    case $f in
      *_zones*.txt | routed_discharge.txt | reservoir_*.txt | abstraction_*.txt)
        why=$(same_sums "run1/output/$f" "run$n/output/$f") ||
          fail "output/$f of $n processes differs from one process by more than the last digit: $why"
        rounded=$((rounded + 1)) ;;
      *)
        why=$(python3 near_cells.py "run1/output/$f" "run$n/output/$f" run1/river_links.asc \
          run1/lake_codes.asc 2>&1) ||
          fail "output/$f differs between one and $n processes: $why"
        near=$((near + 1)) ;;
    esac
  done <files1.txt
done
echo "the example's $(wc -l <files1.txt) output files agree on 1, 2, 3 and 8 processes" \
  "($rounded comparisons within the last digit, $near within 1e-9 at link and lake cells," \
  "the others byte for byte)"
