#!/usr/bin/env python3
"""Adds to examples/jacksboro the inputs of its irrigation variant, from the files
make-jacksboro.py wrote: a grid of irrigation codes (irrigation_codes.asc) and the control
file jacksboro_irrigation.ctl, which is jacksboro.ctl with the irrigation switched on and
its table.

The irrigated cells are invented, like the land use, and lie on land: no cell of the lake
(lake_codes.asc) and no river cell (river_width.asc and river_depth.asc above 0), whose
water would go straight back to the lake or the river. The first cropland cells (row by row
from the north) of sub-basin 9, whose outlet holds the reservoir, and of sub-basin 10 below
it take surface water (code 2: the river, and in 9 also the reservoir). The wells (code 3)
pump groundwater where a well can from the variant's start on: a well takes its water from
the soil layers below the table down to the last but one ("Max_Pumping"), so its cells are
the first cropland cells of the basin, then grassland, whose table the state the example
starts from (gw_level.asc, the layer that holds it) leaves above the last soil layer; where
the start leaves too few such cells, the wells stay on the first cropland of sub-basin 8 and
pump nothing until their tables rise (the script says so). Every other cell of the basin
has code 1, never irrigated. The irrigation runs on one process only.

Usage: make-jacksboro-irrigation.py <folder of the basin>
"""
import os
import re
import sys

from ascii_grid import read_grid

NODATA = -9999
CELLS_PER_SUBBASIN = 25
WELLS = 25
CROPLAND, GRASSLAND = 1, 2
SOIL_LAYERS = 8  # of every soil type of jacksboro.ctl
# Sub-basin code: irrigation code of its irrigated cells taking river water.
RIVER_IRRIGATED = {9: 2, 10: 2}
WELL = 3
# Where the wells go when no table lies above the last soil layer at the start.
WELL_SUBBASIN = 8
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
    grid = lambda name: read_grid(os.path.join(folder, name))  # noqa: E731
    header, zones = grid("zones.asc")
    landuse, lake, width, depth, level = (grid(name)[1] for name in (
        "landuse.asc", "lake_codes.asc", "river_width.asc", "river_depth.asc", "gw_level.asc"))
    cells = [(r, c) for r in range(len(zones)) for c in range(len(zones[0]))
             if zones[r][c] != NODATA and lake[r][c] == NODATA
             and not (width[r][c] > 0 and depth[r][c] > 0)]
    codes = [[NODATA if v == NODATA else 1 for v in row] for row in zones]
    taken = {code: 0 for code in RIVER_IRRIGATED}
    for r, c in cells:
        k = int(zones[r][c])
        if k in RIVER_IRRIGATED and landuse[r][c] == CROPLAND and taken[k] < CELLS_PER_SUBBASIN:
            taken[k] += 1
            codes[r][c] = RIVER_IRRIGATED[k]
    wells = [(r, c) for use in (CROPLAND, GRASSLAND) for r, c in cells
             if landuse[r][c] == use and codes[r][c] == 1 and level[r][c] < SOIL_LAYERS]
    pumping = len(wells) >= WELLS
    if not pumping:
        # A start that leaves every table in the last layer gives no well water: the wells
        # then stay where they were, on the first cropland of WELL_SUBBASIN, and say so.
        print(f"only {len(wells)} cells of cropland or grassland have their table above the "
              f"last soil layer at the start (gw_level.asc): the wells of sub-basin "
              f"{WELL_SUBBASIN} pump nothing until their tables rise")
        wells += [(r, c) for r, c in cells if int(zones[r][c]) == WELL_SUBBASIN
                  and landuse[r][c] == CROPLAND and codes[r][c] == 1 and (r, c) not in wells]
    for r, c in wells[:WELLS]:
        codes[r][c] = WELL
    rows = [" ".join(str(v) for v in row) for row in codes]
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
            "cropland cells of sub-basins 9 and 10 from the river (and the\n# reservoir of 9) "
            + ("and, from wells, land whose table lies above the last soil layer at the\n# start, "
               if pumping else
               f"and, from wells, cropland of sub-basin {WELL_SUBBASIN} (whose tables lie in the "
               "last soil\n# layer at the start, from which a well pumps nothing), ")
            + "on the first ten days of the run.\n# Irrigation runs on one process only.\n")
    with open(os.path.join(folder, "jacksboro_irrigation.ctl"), "w") as f:
        f.write(head + text)
    for code, n in sorted(taken.items()):
        print(f"sub-basin {code}: {n} cells irrigated from the river")
    for r, c in wells[:WELLS]:
        print(f"well at row {r}, column {c} (from 0): sub-basin {int(zones[r][c])}, land use "
              f"{int(landuse[r][c])}, table in soil layer {int(level[r][c])}")


if __name__ == "__main__":
    main()
