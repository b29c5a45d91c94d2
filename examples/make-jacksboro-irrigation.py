#!/usr/bin/env python3
"""Adds to examples/jacksboro the inputs of its irrigation variant, from the files
make-jacksboro.py wrote: a grid of irrigation codes (irrigation_codes.asc) and the control
file jacksboro_irrigation.ctl, which is jacksboro.ctl with the irrigation switched on and
its table.

The irrigated cells are invented, like the land use: the first cropland cells (row by row
from the north) of sub-basin 9, whose outlet holds the reservoir, and of sub-basin 10 below
it take surface water (code 2: the river, and in 9 also the reservoir); those of sub-basin
8 pump groundwater (code 3). Every other cell of the basin has code 1, never irrigated.
The irrigation runs on one process only.

Usage: make-jacksboro-irrigation.py <folder of the basin>
"""
import os
import re
import sys

from ascii_grid import read_grid

NODATA = -9999
CELLS_PER_SUBBASIN = 25
CROPLAND = 1
# Sub-basin code: irrigation code of its irrigated cells.
IRRIGATED = {9: 2, 10: 2, 8: 3}
# Daily amounts (mm) on the first ten days of October 2013, the start of the run.
RIVER_MM = 5
WELL_MM = 4

# Irrigation types: code, name, method, origin, psi_dry, psi_wet, then the dates.
TABLE = """[irrigation_table]
3
1 none 0 0 30 3.45
2 river 1 2 30 3.45 10
{river}
3 well 1 1 30 3.45 10
{well}
"""


def dates(amount):
    return "\n".join("10 %d %g" % (day, amount) for day in range(1, 11))


def main():
    folder = sys.argv[1]
    header, zones = read_grid(os.path.join(folder, "zones.asc"))
    _, landuse = read_grid(os.path.join(folder, "landuse.asc"))
    taken = {code: 0 for code in IRRIGATED}
    rows = []
    for zone_row, use_row in zip(zones, landuse):
        row = []
        for zone, use in zip(zone_row, use_row):
            code = NODATA if zone == NODATA else 1
            k = int(zone)
            if k in IRRIGATED and use == CROPLAND and taken[k] < CELLS_PER_SUBBASIN:
                taken[k] += 1
                code = IRRIGATED[k]
            row.append(str(code))
        rows.append(" ".join(row))
    with open(os.path.join(folder, "irrigation_codes.asc"), "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %g\n"
                "NODATA_value %d\n" % (header["ncols"], header["nrows"], header["xllcorner"],
                                       header["yllcorner"], header["cellsize"], NODATA))
        f.write("\n".join(rows) + "\n")

    with open(os.path.join(folder, "jacksboro.ctl")) as f:
        text = f.read()
    count = re.search(r"^\[standard_grids\]\n(\d+)\n", text, re.M)
    text = (text[:count.start(1)] + str(int(count.group(1)) + 1) + "\n"
            + "irrigation_codes.asc irrigation_codes fillcode=1" + text[count.end(1):])
    section = re.search(r"^\[irrigation\]\n0( +switch\n)(\d+ +time step in minutes\n)", text, re.M)
    text = (text[:section.start()] + "[irrigation]\n1" + section.group(1) + section.group(2)
            + "irrigation_gw_zones.txt 2001   water pumped for irrigation, mm\n"
            + "irrigation_sw_zones.txt 2001   water taken from rivers and reservoirs, mm\n\n"
            + TABLE.format(river=dates(RIVER_MM), well=dates(WELL_MM))
            + text[section.end():])
    head = ("# Irrigation variant of jacksboro.ctl, made from it by "
            "examples/make-jacksboro-irrigation.py:\n# irrigation_codes.asc waters a few "
            "cropland cells of sub-basins 8 (groundwater), 9 and 10 (river,\n# and the "
            "reservoir of 9) on the first ten days of the run. Irrigation runs on one "
            "process only.\n")
    with open(os.path.join(folder, "jacksboro_irrigation.ctl"), "w") as f:
        f.write(head + text)
    for code, n in sorted(taken.items()):
        print(f"sub-basin {code}: {n} irrigated cells")


if __name__ == "__main__":
    main()
