#!/usr/bin/env python3
"""Every land cell of the example basin drains, as the surface routing sees its terrain.

The surface routing moves the water standing on a cell to those of its eight neighbours that
lie lower by more than 1e-5 m, among the neighbours inside the grid with a value in the zone
grid, on the elevation model as read; a river cell ("river_depth" and "river_width" above 0)
takes the water off the surface, and a lake cell (a code in "lake_codes", where the control
file has that grid) belongs to the lake, whose bed holds its water. A land cell without a
lower neighbour keeps the water of its whole upstream area for good. The check reads the
grids that the control file names and lists every land cell of the basin without a lower
neighbour (rows and columns counted from 1, the northern row first); it fails when there
is one.

Usage: example_terrain.py CONTROL_FILE...
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "examples"))
from ascii_grid import read_grid  # noqa: E402

NODATA = -9999
SMALLEST_DROP = 1e-5  # m


def grid_files(control):
    """The files of the zone grid, the elevation model, "river_depth", "river_width" and,
    where the control file has it, "lake_codes"."""
    with open(control) as f:
        lines = [line.strip() for line in f]
    files = {"zones": lines[lines.index("[zone_grid]") + 1].split()[0],
             "elevation": lines[lines.index("[elevation_model]") + 1].split()[0]}
    first = lines.index("[standard_grids]") + 2
    for line in lines[first:first + int(lines[first - 1])]:
        name, grid = line.split()[:2]
        if grid in ("river_depth", "river_width", "lake_codes"):
            files[grid] = name
    folder = os.path.dirname(control)
    return {grid: os.path.join(folder, name) for grid, name in files.items()}


def undrained_cells(control):
    files = grid_files(control)
    z, zones, depth, width = (read_grid(files[g])[1]
                              for g in ("elevation", "zones", "river_depth", "river_width"))
    lake = read_grid(files["lake_codes"])[1] if "lake_codes" in files else None
    rows, cols = len(z), len(z[0])
    assert all(len(g) == rows and all(len(row) == cols for row in g)
               for g in (zones, depth, width)), "grids of other shapes than the elevation model"
    cells = []
    for r in range(rows):
        for c in range(cols):
            if (zones[r][c] == NODATA or (depth[r][c] > 0 and width[r][c] > 0)
                    or (lake is not None and lake[r][c] != NODATA)):
                continue
            lower = [(i, j) for i in (r - 1, r, r + 1) for j in (c - 1, c, c + 1)
                     if (i, j) != (r, c) and 0 <= i < rows and 0 <= j < cols
                     and zones[i][j] != NODATA and z[r][c] - z[i][j] > SMALLEST_DROP]
            if not lower:
                cells.append((r + 1, c + 1, z[r][c]))
    return cells


def main():
    failed = False
    for control in sys.argv[1:]:
        cells = undrained_cells(control)
        for r, c, height in cells:
            print(f"{control}: the land cell of row {r}, column {c} ({height:g} m) has no lower "
                  "neighbour in the basin")
        print(f"{control}: {len(cells)} land cells without a lower neighbour")
        failed = failed or bool(cells)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
