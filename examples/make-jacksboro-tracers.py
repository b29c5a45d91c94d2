#!/usr/bin/env python3
"""Adds to examples/jacksboro the control file of its tracer variant,
jacksboro_tracers.ctl: jacksboro.ctl with two tracers carried by the water, a conservative
one and a radioactive one, and without river links in the soil model (the exchange of
river water between the soil columns does not carry tracers; a run with both ends with
exit code 1150).

Both tracers fall with the precipitation at a constant, invented concentration (grids of
one value, "concflux_tracer_<n>_input") and start in the soil and the groundwater at
invented concentrations:

- "cl_" (chloride-like): not radioactive, not evaporating; 2 mg/l in the rain, 5 mg/l in
  the soil above the groundwater table at the start.
- "i13" (decaying like iodine-131, half-life 8 days): not evaporating; 1 mg/l in the rain,
  none in the soil at the start.

The groundwater holds neither at the start. As the groundwater model starts from the
heads of its files (grid read flag 1), it reads its tracers' start from files too: the
script writes them, one per tracer and layer ("<tracer>1grou.stk", "<tracer>2grou.stk";
ASCII grids of 0 on the basin's cells). The other sub-models start from nothing, as the
tracers do (readgrid 0, the surface water at 0): the state where jacksboro.ctl starts, its
spin-up's end, holds no tracers.

Every sub-model that carries tracers writes their statistics (".sta", one row per day and
sub-basin) and its stored concentrations (".stk", the last day) into output/.

Usage: make-jacksboro-tracers.py <folder of the basin>
"""
import os
import re
import sys

from ascii_grid import read_grid

NODATA = -9999

# Name, radioactive part, concentrations in the rain, the soil and the groundwater (mg/l).
TRACERS = [
    ("cl_", "non_radioactive", 2.0, 5.0, 0.0),
    ("i13", "radioactive half_time = 8.02 d", 1.0, 0.0, 0.0),
]
# Statistics: every sub-basin and the basin mean, one row per day; stored concentrations

STATCODE = 2001
GRIDCODE = 3


def substituted(text, pattern, replace, what):
    """text with the one match of pattern replaced; a missing match ends the script."""
    new, count = re.subn(pattern, replace, text, count=1, flags=re.M)
    if count != 1:
        sys.exit(f"jacksboro.ctl no longer has {what}")
    return new


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "jacksboro.ctl")) as f:
        text = f.read()

    # The input concentrations as grids of one value each.
    def grids(match):
        lines = [str(int(match.group(1)) + len(TRACERS))]
        for n, (_, _, rain, _, _) in enumerate(TRACERS, 1):
            lines.append(f"conc{n} concflux_tracer_{n}_input fillcode=2 readcode=0 "
                         f"defaultValue={rain:g}")
        return "[standard_grids]\n" + "\n".join(lines) + "\n"
    text = substituted(text, r"^\[standard_grids\]\n(\d+)\n", grids, "its [standard_grids]")

    lines = [f"{len(TRACERS)}      number of tracers"]
    for name, decay, _, soil, groundwater in TRACERS:
        lines.append(f"{name} {decay} non_evaporating min_conc = 0 max_conc = 1000 mg/l "
                     f"soilini = {soil:g} gwini = {groundwater:g} statcode = {STATCODE} "
                     f"gridcode = {GRIDCODE} path = ./ statext = sta gridext = stk")
    text = substituted(text, r"^\[substance_transport\]\n\d+ .*\n\d+ .*\n",
                       "[substance_transport]\n" + "\n".join(lines) + "\n",
                       "a [substance_transport] of two lines")

    # A cold start: the state of the spin-up that jacksboro.ctl starts from carries no
    # tracers (its storage content file is of a run without them).
    for section in ("snow_model", "SiltingUpModel", "unsatzon_model"):
        text = substituted(text, r"^(\[%s\]\n(?:.*\n)*?)1( +)readgrid: .*\n" % section,
                           r"\g<1>0\g<2>readgrid: a cold start (the spin-up's state holds no tracers)\n",
                           f"the readgrid line of [{section}]")
    text = substituted(text, r"^surfstor SurfStorSiltingUp fillcode=0$",
                       "surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0",
                       "the surface water SurfStorSiltingUp read from a file")

    text = substituted(text, r"^(\[unsatzon_model\]\n(?:.*\n){3})\d+ +surface water interaction.*\n",
                       r"\g<1>0      surface water interaction: no river links (they carry no "
                       "tracers)\n", "the surface water interaction of [unsatzon_model]")

    # The groundwater's start of every tracer and layer: none on the basin's cells.
    layers = re.search(r"^\[groundwater_flow\]\n(?:.*\n)*?(\d+) +layers", text, re.M)
    if layers is None:
        sys.exit("jacksboro.ctl no longer has the layer count of [groundwater_flow]")
    header, zones = read_grid(os.path.join(folder, "zones.asc"))
    grid = ("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %g\n"
            "NODATA_value %d\n" % (header["ncols"], header["nrows"], header["xllcorner"],
                                   header["yllcorner"], header["cellsize"], NODATA))
    grid += "".join(" ".join(str(NODATA) if z == NODATA else "0" for z in row) + "\n"
                    for row in zones)
    for name, *_ in TRACERS:
        for layer in range(1, int(layers.group(1)) + 1):
            with open(os.path.join(folder, f"{name}{layer}grou.stk"), "w") as f:
                f.write(grid)

    head = ("# Tracer variant of jacksboro.ctl, made from it by "
            "examples/make-jacksboro-tracers.py:\n# a conservative tracer (cl_) and a "
            "radioactive one (i13, half-life 8 days) fall with\n# the precipitation; the "
            "soil model exchanges no water with the rivers; a cold start\n# but for the "
            "aquifer's heads.\n")
    with open(os.path.join(folder, "jacksboro_tracers.ctl"), "w") as f:
        f.write(head + text)


if __name__ == "__main__":
    main()
