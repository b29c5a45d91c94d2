#!/usr/bin/env python3
"""water_balance.py finds the water of every channel in the routing's storage content: a
single tributary (OL), which the model writes before the joined ones (SUMTRIB) whatever
the order of the text, a joined one (the blocks of its further tributaries are not routed)
and an inflow (ZL). Without the OL channels, a run whose outlet sub-basin had two of them
left +0.126 mm in the routing's balance over six months.

Two sub-intervals a step, one sub-channel each, storage constants of 1/ln 2 (main channel,
recession 1/2: it holds its outflow once) and 1/ln 3 (flood plain, recession 1/3: half its
outflow), a catchment of 0.002 km² (1 m³ per mm of a sub-interval) and a basin of 1000 m²
(1 mm per m³). A channel holds its buffer from position 3 up to the last filled one and
its linear storages:
  OL 7:        buffer 1 + 2; outflows 2 and 4 of which 1 and 1 on the flood plain:
               (2 - 1) + (4 - 1) + (1 + 1) / 2 = 5; together 8
  SUMTRIB 3&9: buffer 10; outflow 6 of which 2 on the flood plain: 4 + 1 = 5; together 15
  ZL 1:        buffer 20, no outflow: 20
in all 43 mm; the reservoir's volume 500 m³ apart."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import water_balance as wb  # noqa: E402

KEYS = "kh = 1.4426950408889634, kv = 0.91023922662683732, AE = 0.002"
CONTROL = {"routing_model": [
    "1      switch",
    "TG 11 (AE = 0.006, AErel = 1)",
    "SUMTRIB 3&9 (%s)" % KEYS,
    "OL 7 (%s)" % KEYS,
    "ZL 1 = intern (%s)" % KEYS,
    "SP 1 file = reservoir_1.txt V0 = 1000 dTmin = 3600",
    "end of the routing descriptions",
]}


def tributary(flow, buffer, outflows, plains, last):
    return ["0 %d (tracer/flow index and tributary subbasin)" % flow, buffer, "",
            "%s  %s (wqtab[local tributary 1].Qaus[subchannel 1][1..2], flood plain part "
            "[1..2])" % (outflows, plains),
            "0 %d (wqtab[local tributary 1].qvzuq[subchannel 1])" % last,
            "1 (riverflow_table[%d].flow_mm[1])" % flow,
            "1 1 0 (riverflow_table[%d].flowm3s/speed, re-infiltration owed back m3/s)" % flow]


STATE = (["11 (routing subbasin with tributaries 7"] +
         tributary(7, "9 9 1 2 4", "2 4", "1 1", 4) +
         # The further tributary of SUMTRIB 3&9 repeats the channel's sub-channels.
         tributary(9, "100 100 100 100 100", "100 100", "0 0", 5) +
         tributary(3, "9 9 10 0 0", "6 0", "2 0", 3) +
         ["0 12 (tracer/flow index and external inflow)", "9 9 20 0 0", "",
          "0 0  0 0 (wqtab[local tributary 3].Qaus[subchannel 1][1..2], flood plain part "
          "[1..2])",
          "0 3 (wqtab[local tributary 3].qvzuq[subchannel 1])",
          "1 (number of reservoirs)", "500 (reservoir 1)", "0 (useRunningAvg reservoir 1)"])

basin = wb.Basin.__new__(wb.Basin)
basin.area_m2 = 1000.0
descriptions, reservoirs, _, _ = wb.routing_descriptions(CONTROL)
channels, volumes = wb.channel_water(STATE, descriptions, basin)
failures = []
if abs(channels.value - 43) > 1e-9:
    failures.append("the channels hold %.9g mm, not 43" % channels.value)
if [v.value for v in volumes] != [500] or [r["code"] for r in reservoirs] != [1]:
    failures.append("the reservoirs: %s, not 500 m3 of reservoir 1" % [v.value for v in volumes])
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("water balance channels: all checks passed")
