#!/usr/bin/env python3
"""Adds to examples/jacksboro what its mesh and region inputs need, from the files
make-jacksboro.py wrote: a station file of nine synthetic temperature stations on a
regular 3 x 3 lattice (temperature_lattice.txt), and a grid of two regions, the western
and the eastern half of the model area (regions.asc).

The lattice stations are invented: each carries the temperature of the Seattle series
(station 1 of temperature.txt) shifted by the lapse rate to the elevation of its cell
(the Seattle cell's elevation where the cell lies outside the basin).

Usage: make-jacksboro-mesh.py <folder of the basin>
"""
import os
import sys

from ascii_grid import read_grid

LAPSE_RATE = -0.0065  # degC per metre, as for the derived stations
NODATA = -9999
# Lattice nodes: cell rows and columns (from 0, top-left), 75 cells = 5625 m apart.
LATTICE_ROWS = (50, 125, 200)
LATTICE_COLUMNS = (37, 112, 187)


def main():
    folder = sys.argv[1]
    header, dem = read_grid(os.path.join(folder, "dem.asc"))
    xll, yll, cell = header["xllcorner"], header["yllcorner"], header["cellsize"]
    nrows, ncols = int(header["nrows"]), int(header["ncols"])

    with open(os.path.join(folder, "temperature.txt")) as f:
        lines = f.read().splitlines()
    base_altitude = float(lines[1].split("\t")[4])
    days = [line.split("\t") for line in lines[5:] if line.strip()]

    nodes = []  # north to south, west to east
    for r in LATTICE_ROWS:
        for c in LATTICE_COLUMNS:
            z = dem[r][c]
            altitude = z if z != NODATA else base_altitude
            nodes.append((xll + (c + 0.5) * cell, yll + (nrows - r - 0.5) * cell, altitude))

    with open(os.path.join(folder, "temperature_lattice.txt"), "w") as f:
        f.write("daily mean temperature in degC on a synthetic 3 x 3 lattice: the Seattle "
                "series of temperature.txt moved to each node by the lapse rate\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.1f" % z for _, _, z in nodes) + "\n")
        f.write("x\tx\tx\tx\t" + "\t".join("%.1f" % x for x, _, _ in nodes) + "\n")
        f.write("y\ty\ty\ty\t" + "\t".join("%.1f" % y for _, y, _ in nodes) + "\n")
        f.write("-\t-\t-\t-\t" + "\t".join("lattice%d" % (i + 1) for i in range(len(nodes)))
                + "\n")
        for fields in days:
            value = float(fields[4])
            shifted = ["%.2f" % (value + LAPSE_RATE * (z - base_altitude)) for _, _, z in nodes]
            f.write("\t".join(fields[:4] + shifted) + "\n")

    with open(os.path.join(folder, "regions.asc"), "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %g\n"
                "NODATA_value %d\n" % (ncols, nrows, xll, yll, cell, NODATA))
        row = " ".join("1" if c < ncols // 2 else "2" for c in range(ncols))
        for _ in range(nrows):
            f.write(row + "\n")

    for x, y, z in nodes:
        print(f"lattice station at {x:.1f} {y:.1f}, {z:.1f} m")


if __name__ == "__main__":
    main()
