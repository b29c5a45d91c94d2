#!/usr/bin/env bash
# The irrigation keeps the basin's water balance: the example's irrigation variant as the
# balance variant of water_balance.py on one process, every cell irrigated, from the rivers and the reservoir at 1000 mm a day and
# the wells at 4 mm a day on 28 to 30 October 2013, far more than the rivers
# carry, so that the irrigated cells owe water back. 27-28 October write their state; 29-31
# October continue from it once with the irrigation on and once with it switched off. In
# both the wells' water comes out of their columns and every mm a cell received comes out
# of a river or the reservoir: the balance closes to round-off, with what is still owed
# booked at the start and at the end, and so do its two parts, the routing's and the rest
# above it, each on its own: the water the rivers and the reservoir gave the cells leaves
# the one and reaches the other. With the irrigation off the rivers repay what the
# state says is owed (an INFO line says so), and the storage content file still carries
# the line.
# Arguments: the hydmo executable, mpiexec, the example folder.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
example=$3
enter_workdir "$1" "$2"
balance=$here/water_balance.py

# Every cell of the zone grid irrigated from the rivers (code 2), the wells (code 3) kept.
python3 - "$example/irrigation_codes.asc" irrigation_codes.asc <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
head, values = lines[:6], " ".join(lines[6:]).split()
values = [v if v in ("-9999", "3") else "2" for v in values]
width = int(head[0].split()[1])
open(sys.argv[2], "w").write("\n".join(head) + "\n" + "\n".join(
    " ".join(values[i:i + width]) for i in range(0, len(values), width)) + "\n")
PY
# The schedules of 1 to 3 October moved to 28 to 30 October, the rivers' at 1000 mm a day;
# irrigation on (1) or off (0).
control() {  # stage first-day last-day irrigation-switch out
  python3 "$balance" variant "$example/jacksboro_irrigation.ctl" "$1" "$2" "$3" "$5"
  python3 - "$5" "$4" <<'PY'
import re, sys
path, switch = sys.argv[1], sys.argv[2]
s = open(path).read()
n = 0
for day, new in ((1, 28), (2, 29), (3, 30)):
    s, k = re.subn(r"^10 %d 5$" % day, "10 %d 1000" % new, s, flags=re.M)
    s, m = re.subn(r"^10 %d 4$" % day, "10 %d 4" % new, s, flags=re.M)
    n += k + m
s, i = re.subn(r"^\[irrigation\]\n1( +switch)", r"[irrigation]\n%s\1" % switch, s, flags=re.M)
if (n, i) != (6, 1):
    sys.exit("the irrigation variant no longer has the lines this test changes: %d %d" % (n, i))
open(path, "w").write(s)
PY
}
for d in first on off; do
  mkdir $d
  cp -R "$example"/. $d/
  cp irrigation_codes.asc $d/
  mkdir -p $d/output
done
control first 2013-10-27 2013-10-28 1 first/jacksboro.ctl || fail "no first control file"
control second 2013-10-29 2013-10-31 1 on/jacksboro.ctl || fail "no control file (on)"
control second 2013-10-29 2013-10-31 0 off/jacksboro.ctl || fail "no control file (off)"

run_in() {  # folder
  cd "$1"
  OMP_NUM_THREADS=2 run "$mpiexec" -n 1 "$hydmo" jacksboro.ctl -diagfile:diag.xml >console.txt 2>&1
  cd ..
  [[ $status -eq 0 ]] || fail "$1: exit $status ($1/console.txt)"
}
# The values of the owed line of a storage content file; empty without one.
owed() {  # file
  grep "(irrigation owed back by the irrigated cells" "$1" | cut -d'(' -f1 || true
}
run_in first
start=$(owed first/output/storage.ftz_0)
awk -v v="$start" 'BEGIN { n = split(v, a, " "); for (i = 1; i <= n; i++) if (a[i] > 0) exit 0; exit 1 }' ||
  fail "the first run owes nothing back ($start): the test does not reach the owed water"
for d in on off; do
  python3 "$balance" continue first/output $d
  run_in $d
  set +e
  python3 "$balance" $d jacksboro.ctl --start first/output --closes >$d/result.txt 2>&1
  closes=$?
  set -e
  cat $d/result.txt
  [[ $closes -eq 0 ]] || fail "irrigation $d: the balance does not close to round-off"
  expect_contains $d/result.txt "change of irrigation owed"
  # Each part within the rounding of the values it reads (and 1e-9 of the precipitation).
  python3 - $d/result.txt <<'PY' || fail "irrigation $d: a part of the balance does not close"
import re, sys
text = open(sys.argv[1]).read()
precipitation = float(re.search(r"^precipitation\s+(-?[0-9.]+) mm", text, re.M).group(1))
for part in ("residual of the routing", "residual above the routing"):
    m = re.search(r"^part: %s\s+(-?[0-9.]+) mm\s+\(rounding ([0-9.e+-]+)\)" % part, text, re.M)
    if m is None or abs(float(m.group(1))) > float(m.group(2)) + 1e-9 * abs(precipitation):
        sys.exit("part: %s: %s" % (part, m.group(0) if m else "not printed"))
PY
done
expect_contains on/result.txt "part: rivers to the irrigation"
# The wells pumped in the run that continued with the irrigation on.
awk -F'\t' '$1 == 2013 { for (k = 5; k <= 15; k++) s += $k } END { exit !(s > 0) }' on/output/irrigation_gw_zones.txt ||
  fail "the wells pumped nothing"
# With the irrigation off the rivers repaid: less is owed at the end, and the line stays.
end=$(owed off/output/storage.ftz_0)
[[ -n $end ]] || fail "the run with the irrigation off wrote no owed line"
python3 - "$start" "$end" <<'PY' || fail "with the irrigation off the rivers repaid nothing: $start -> $end"
import sys
start, end = (sum(float(x) for x in v.split()) for v in sys.argv[1:])
sys.exit(not end < start)
PY
grep -q "with the irrigation off their rivers repay it out of their flow" off/diag_0.xml ||
  fail "no INFO line on the owed water repaid with the irrigation off"
echo "irrigation balance: passed"
