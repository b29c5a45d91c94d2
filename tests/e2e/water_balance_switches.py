#!/usr/bin/env python3
"""water_balance.py counts a sub-model when the model runs it: on whenever its switch is not
0 ("[groundwater_flow]" 3 is on, without flow between zones), except the settings that the
model takes as on only above 0. Counted only at 1, a run with groundwater switch 3 lost its
groundwater terms and its balance opened by +159 mm."""
import os
import sys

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
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("water balance switches: all checks passed")
