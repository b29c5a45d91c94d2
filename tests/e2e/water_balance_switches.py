#!/usr/bin/env python3
"""water_balance.py counts a sub-model when the model runs it: on whenever its switch is not
0 ("[groundwater_flow]" 3 is on, without flow between zones), except the settings that the
model takes as on only above 0. Counted only at 1, a run with groundwater switch 3 lost its
groundwater terms and its balance opened by +159 mm. It also forms the water the soil
columns took from the rivers by the groundwater switch."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import water_balance as wb  # noqa: E402

CASES = [  # section, first line of the section, counted as on
    ("groundwater_flow", "1      switch", True),
    ("groundwater_flow", "3      switch: on, no flow between zones", True),
    ("groundwater_flow", "0      switch", False),
    ("SurfaceRoutingModel", "3 switch", True),
    ("snow_model", "2", True),
    ("routing_model", "-1", True),
    ("LayeredSnowModel", "-1", False),
    ("LayeredSnowModel", "2", True),
    ("heat_transfer", "-1", False),
    ("lake_model", "0", False),
    ("lake_model", "-1", True),
    ("precipitation_correction", "-2", True),
    ("unsatzon_model", "0 switch", False),
]

failures = []
for section, line, on in CASES:
    got = wb.switched_on({section: [line]}, section)
    if got != on:
        failures.append(f"[{section}] \"{line}\": counted as {'on' if got else 'off'}")
if wb.switched_on({}, "groundwater_flow"):
    failures.append("a missing section counted as on")


# The water the soil columns took from the rivers: none without the groundwater model,
# whose run writes no GWIN statistics; with it, statistics the run did not write are named
# (they ended the tool with a traceback).
def rivers(groundwater_switch, folder):
    run = object.__new__(wb.Run)
    layers = ["%s      switch" % groundwater_switch] + ["x"] * 7 + ["2      layers"]
    run.ctl = {"unsatzon_model": ["1 switch", "soil_gwin_zones.txt 2001     GWIN statistics"],
               "groundwater_flow": layers}
    run.outdir = folder
    return run.river_infiltration()


with tempfile.TemporaryDirectory() as folder:
    got = rivers(0, folder)
    if got is None or got.value != 0:
        failures.append("groundwater off: the rivers into the soil are %r, not 0" % got)
    try:
        rivers(1, folder)
        failures.append("groundwater on, GWIN statistics missing: no refusal")
    except SystemExit as e:
        if "no GWIN statistics " + os.path.join(folder, "soil_gwin_zones.txt") not in str(e):
            failures.append("groundwater on, GWIN statistics missing: %s" % e)
    with open(os.path.join(folder, "soil_gwin_zones.txt"), "w") as f:
        f.write("YY\tMM\tDD\tHH\t1\tall\n2013\t10\t30\t24\t0.25\t0.125\n"
                "2013\t10\t31\t24\t0.5\t0.25\n")
    got = rivers(1, folder)
    if got is None or got.value != 0.375:
        failures.append("groundwater on: the rivers into the soil are %r, not 0.375" % got)
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("water balance switches: all checks passed")
