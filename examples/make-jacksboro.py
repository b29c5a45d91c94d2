#!/usr/bin/env python3
"""Makes the input files of the example basin examples/jacksboro from packaged data.

Called by examples/make-jacksboro.sh, which installs the packages and passes their files:

    make-jacksboro.py DEM.npz WEATHER.csv OUTDIR
    make-jacksboro.py --flow-times OUTDIR
    make-jacksboro.py --groundwater OUTDIR
    make-jacksboro.py --routing OUTDIR
    make-jacksboro.py --assimilation OUTDIR
    make-jacksboro.py --submodels OUTDIR
    make-jacksboro.py --spin-up OUTDIR HYDMO [PROCESSES [PASSES]]

The second form derives only the flow times (flow_times.asc) from the elevation, zone and
sub-basin files already in OUTDIR, the third only the grids of the groundwater model
(aquifer_thickness_2.asc, gw_fixed_head_2.asc, gw_leakage_1.asc, from those files, soils.asc
and the soil table of jacksboro.ctl) and the heads it starts from (gw_head1.asc, gw_head2.asc
and their _old copies; the aquifer's at rest under a steady recharge), the fourth only the
river grids (river_depth.asc, river_width.asc, river_links.asc), the channel routing of
jacksboro.ctl and the stand-in for an observed discharge (observed_discharge.txt, from
precipitation.txt), the fifth only the inputs of the data assimilation
(assimilated_snow.asc, snow_assimilation.txt, lake_codes.asc, max_ponding.asc,
lake_levels.txt), the sixth only the sections of jacksboro.ctl that switch on the
sub-models beyond those (radiation correction, soil heat transfer, layered snow, river
re-infiltration, the lake, the data assimilation of a lake level, special output); they
need nothing else. The last writes the state the example starts from (START_FILES and
STATE_FILE: the soil columns, snow, silting-up, surface water, the heads of
both groundwater layers, the runoff on its way, the channels and the reservoir) from a
spin-up: the model HYDMO (the executable hydmo of this repository) runs the complete
example folder OUTDIR over the year before its period under mpiexec on PROCESSES processes
(four on a machine of eight cores or more, else two; the state is the same on any number),
pass after pass (at most PASSES, 3 by default), the first from a cold start and the heads
of the third form (spin_up), and the seeps among the held heads (gw_fixed_head_2.asc).

DEM.npz      jacksboro_fault_dem.npz of Debian's python-matplotlib-data: elevations in
             metres on a 3 arc-second geographic grid.
WEATHER.csv  weather.csv of the npm package vega-datasets: daily precipitation (mm),
             maximum and minimum temperature (degC) and wind speed (m/s) of two
             stations, 2012 to 2015.
OUTDIR       the example folder, into which the grids and station files are written.

The first form drains the closed depressions on land of the resampled elevation model
(drain_terrain) before it writes dem.asc, so that the surface routing finds a lower
neighbour at every land cell; the other forms take dem.asc as it is.

Needs numpy and gdalwarp (gdal-bin), the spin-up also MPICH's mpiexec. Every step is
deterministic.
"""
import csv
import heapq
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from ascii_grid import read_grid

CELL = 75.0  # metres
TARGET_SRS = "EPSG:32616"  # UTM zone 16 north, WGS 84
NODATA = -9999
# A sub-basin ends where two tributaries of at least this area meet.
SUBBASIN_CELLS = int(round(15e6 / (CELL * CELL)))  # 15 km2
LAPSE_RATE = -0.0065  # degC per metre, for the derived stations' temperatures
# Mean velocity of the water along its path to the sub-basin outlet, over the hillslope and
# through the channels, for the flow times.
FLOW_VELOCITY = 0.1  # m/s
# The rivers the terrain is drained to (drain_terrain): every cell that at least this area
# drains through (basin_drainage).
RIVER_CELLS = int(round(2e6 / (CELL * CELL)))  # 2 km2
# The river cells of the soil model, the surface routing and the groundwater: every cell
# that at least this area drains through, the rivers of RIVER_CELLS and the brooks above
# them (river_depth.asc, river_width.asc and river_links.asc).
STREAM_CELLS = int(round(0.5e6 / (CELL * CELL)))  # 0.5 km2
# Every river and brook has cut its bed at least this deep, through the soil profile
# (SOIL_PROFILE_DEPTH) into the rock below: the soil of a river cell gives its water to the
# river from every layer.
RIVER_BED_DEPTH = 2.5  # m
# The aquifer below the soil profile (the groundwater model's second layer): thin under the
# ridges, thick under the valleys. It gives its water up into the soil profiles above it,
# and where the rivers run, through their soil into the rivers (the soil model's
# exfiltration, its baseflow QB), so that the water reaches the outlet; only at the seeps,
# where it would stand above the ground beside the rivers (spin_up), is its head held, at
# the ground.
AQUIFER_THICKNESS = (10.0, 30.0)  # m, at the highest and at the lowest cell
# Weathered and fractured rock that passes the recharge the soil model hands it to the
# rivers (gw_k_x_2 and gw_k_y_2 of jacksboro.ctl).
AQUIFER_CONDUCTIVITY = 2e-5  # m/s
# Under the river cells the soil profile is the rivers' sand and gravel, which passes the
# aquifer's water up to the river bed (gw_leakage_1.asc).
RIVER_CELL_LEAKAGE = 1e-4  # 1/s
SOIL_PROFILE_DEPTH = 1.3  # m, the soil table's profile: the aquifer's top lies this deep
SOIL_TABLE_DEPTH = 0.7  # m, the soil model's table at the start (ini_gw_level 1.6)
# The spin-up (resting_heads, then spin_up) starts from heads at which the aquifer passes a
# steady recharge down the slope to the river cells, nowhere higher than its top (the
# bottom of the soil profile).
START_RECHARGE = 0.3  # mm per day
MIN_AQUIFER_SLOPE = 0.001
# The least saturated thickness a head gradient is taken through, and the least the aquifer
# keeps under a river's bed at the start.
MIN_SATURATION = 0.1  # m
# D8 neighbours: row step, column step, distance in cells.
NEIGHBOURS = [(-1, 0, 1.0), (-1, 1, 2 ** 0.5), (0, 1, 1.0), (1, 1, 2 ** 0.5),
              (1, 0, 1.0), (1, -1, 2 ** 0.5), (0, -1, 1.0), (-1, -1, 2 ** 0.5)]


def project_dem(npz_path, work):
    """The elevation model resampled (bilinear) to CELL metres in TARGET_SRS."""
    dem = np.load(npz_path)
    z = dem["elevation"]
    step = float(dem["dx"])
    assert abs(float(dem["dy"]) - step) < 1e-12
    # The file's "ymin" holds the northern edge (its first row is the northern one).
    west, north = float(dem["xmin"]), float(dem["ymin"])
    rows, cols = z.shape
    raw = os.path.join(work, "geo.bil")
    z.astype("<i2").tofile(raw)
    with open(os.path.join(work, "geo.hdr"), "w") as f:
        f.write(f"BYTEORDER I\nLAYOUT BIL\nNROWS {rows}\nNCOLS {cols}\nNBANDS 1\nNBITS 16\n"
                f"PIXELTYPE SIGNEDINT\nULXMAP {west + step / 2!r}\nULYMAP {north - step / 2!r}\n"
                f"XDIM {step!r}\nYDIM {step!r}\n")
    out = os.path.join(work, "utm.flt")
    subprocess.run(["gdalwarp", "-q", "-overwrite", "-s_srs", "EPSG:4326", "-t_srs", TARGET_SRS,
                    "-tr", str(CELL), str(CELL), "-tap", "-r", "bilinear", "-dstnodata",
                    str(NODATA), "-ot", "Float32", "-of", "EHdr", raw, out], check=True)
    header = dict(line.split() for line in open(os.path.join(work, "utm.hdr")))
    rows, cols = int(header["NROWS"]), int(header["NCOLS"])
    grid = np.fromfile(out, "<f4").reshape(rows, cols).astype(float)
    # EHdr gives the centre of the upper-left cell.
    xll = float(header["ULXMAP"]) - CELL / 2
    ytop = float(header["ULYMAP"]) + CELL / 2
    # The largest rectangle without missing cells (the projected edges are slanted).
    valid = grid != NODATA
    r0, r1, c0, c1 = 0, rows, 0, cols
    while not valid[r0:r1, c0:c1].all():
        sub = valid[r0:r1, c0:c1]
        edges = [(sub[0].mean(), 0), (sub[-1].mean(), 1), (sub[:, 0].mean(), 2),
                 (sub[:, -1].mean(), 3)]
        side = min(edges)[1]
        if side == 0:
            r0 += 1
        elif side == 1:
            r1 -= 1
        elif side == 2:
            c0 += 1
        else:
            c1 -= 1
    return grid[r0:r1, c0:c1], xll + c0 * CELL, ytop - r0 * CELL


def steepest_neighbour(height, r, c, rows, cols, allowed=lambda rr, cc: True):
    """The neighbour of steepest descent from (r, c) on height(r, c), with its distance in
    cells; None when no allowed neighbour lies lower."""
    best, found = 0.0, None
    for dr, dc, dist in NEIGHBOURS:
        rr, cc = r + dr, c + dc
        if 0 <= rr < rows and 0 <= cc < cols and allowed(rr, cc):
            s = (height(r, c) - height(rr, cc)) / dist
            if s > best:
                best, found = s, (rr, cc, dist)
    return found


def priority_flood(seeds, height, rows, cols, admit=lambda rr, cc: True, step=1e-3):
    """Depressions filled by a priority flood from the seed cells (r, c) over the cells
    that admit(r, c) allows, every cell at least step above the cell it is reached from:
    each cell's filled height by (r, c), and the cells from low to high."""
    filled = {(r, c): height(r, c) for r, c in seeds}
    heap = [(h, r, c) for (r, c), h in filled.items()]
    heapq.heapify(heap)
    order = []
    while heap:
        h, r, c = heapq.heappop(heap)
        order.append((r, c))
        for dr, dc, _ in NEIGHBOURS:
            rr, cc = r + dr, c + dc
            if 0 <= rr < rows and 0 <= cc < cols and (rr, cc) not in filled and admit(rr, cc):
                filled[rr, cc] = max(height(rr, cc), h + step)
                heapq.heappush(heap, (filled[rr, cc], rr, cc))
    return filled, order


def flow_directions(z):
    """Depressions filled by priority flood; D8 steepest descent on the filled surface.

    Returns the downstream cell of every cell (-1 at cells that drain off the edge) and
    the cells ordered from low to high (every cell after its downstream cell)."""
    rows, cols = z.shape
    edge = [(r, c) for r in range(rows) for c in range(cols)
            if r in (0, rows - 1) or c in (0, cols - 1)]
    filled, order = priority_flood(edge, lambda r, c: z[r, c], rows, cols)
    down = -np.ones((rows, cols, 2), int)
    for r in range(rows):
        for c in range(cols):
            found = steepest_neighbour(lambda i, j: filled[i, j], r, c, rows, cols)
            if found is not None:
                down[r, c] = found[:2]
    return down, order


def accumulation(down, order):
    acc = np.ones(down.shape[:2])
    for r, c in reversed(order):
        rr, cc = down[r, c]
        if rr >= 0:
            acc[rr, cc] += acc[r, c]
    return acc


def delineate(down, order, acc):
    """The catchment of the largest outlet, split into sub-basins at confluences."""
    rows, cols = acc.shape
    edge = [(acc[r, c], r, c) for r in range(rows) for c in range(cols) if down[r, c, 0] < 0]
    _, orow, ocol = max(edge)
    outlets = {(orow, ocol)}
    inflows = {}
    for r in range(rows):
        for c in range(cols):
            rr, cc = down[r, c]
            if rr >= 0 and acc[r, c] >= SUBBASIN_CELLS:
                inflows.setdefault((rr, cc), []).append((r, c))
    # Downstream order: a cell's label comes from its downstream cell unless it is an outlet.
    label = -np.ones((rows, cols), int)
    basin_of = {}
    for r, c in order:
        rr, cc = down[r, c]
        parent = -1 if rr < 0 else label[rr, cc]
        if (r, c) == (orow, ocol):
            label[r, c] = len(basin_of)
            basin_of[(r, c)] = (label[r, c], -1)
        elif parent >= 0:
            big = inflows.get((rr, cc), [])
            if len(big) >= 2 and (r, c) in big:
                label[r, c] = len(basin_of)
                basin_of[(r, c)] = (label[r, c], parent)
            else:
                label[r, c] = parent
    # Codes 1..n: headwaters first (smaller catchments), the outlet's sub-basin last.
    by_size = sorted(basin_of.items(), key=lambda kv: (acc[kv[0]], kv[0]))
    code_of = {lab: i + 1 for i, (_, (lab, _)) in enumerate(by_size)}
    zones = np.full((rows, cols), NODATA, int)
    for lab, code in code_of.items():
        zones[label == lab] = code
    table = []
    for cell, (lab, parent) in by_size:
        table.append((code_of[lab], cell, code_of.get(parent, 0)))
    return zones, table


def write_grid(path, grid, xll, yll, fmt):
    """An ASCII grid of the values, each written by fmt: a format or a function."""
    rows, cols = grid.shape
    text = fmt if callable(fmt) else lambda v: fmt % v
    with open(path, "w") as f:
        f.write(f"ncols {cols}\nnrows {rows}\nxllcorner {xll:.1f}\nyllcorner {yll:.1f}\n"
                f"cellsize {CELL:g}\nNODATA_value {NODATA}\n")
        for row in grid:
            f.write(" ".join(str(NODATA) if v == NODATA else text(v) for v in row) + "\n")


# The surface routing moves the water of a land cell to those of its eight neighbours in
# the basin that lie lower, and takes it off the surface at the river cells (STREAM_CELLS):
# a land cell without a lower neighbour keeps the water of its whole upstream area for
# good. The resampled elevation model has such closed depressions, as every elevation model
# has, so before anything is derived from it the terrain is prepared as a hydrologist
# prepares it for a surface routing: the depressions on land are filled up to their spill
# point, with a rise of DRAIN_STEP_CM per cell across the filled flats, towards the outlet
# and the lake: the rivers, whose soil takes the aquifer's water, run downhill too.
DRAIN_STEP_CM = 1  # cm: dem.asc holds 0.1 m, and centimetres on the filled cells


def elevation_text(v):
    """An elevation as dem.asc holds it: 0.1 m, centimetres where a depression was filled."""
    return "%.2f" % v if round(v * 100) % 10 else "%.1f" % v


def drain_terrain(z, inside, outlet, zones):
    """The closed depressions of the heights z[r][c] (m) drained: a priority flood over the
    basin cells (inside[r][c]) from the basin's outlet cell (row, column) and the cells of
    the lake (lake_cells) raises every cell it reaches to at least DRAIN_STEP_CM above the
    cell it comes from, so that every cell but the lake's has a lower neighbour and every
    river runs down to the outlet or the lake. The lake is that of the terrain with only
    its depressions on land drained (from the river cells of drainage_paths on the heights
    as dem.asc holds them, 0.1 m, until they settle), so that the lake keeps its bed.
    Returns the raised cells' heights (m) by (r, c) and the number of land cells of z
    without a lower neighbour."""
    rows, cols = len(z), len(z[0])
    # Whole centimetres, so that the rise survives the writing.
    cm = [[int(round(z[r][c] * 10)) * 10 if inside[r][c] else NODATA for c in range(cols)]
          for r in range(rows)]
    admit = lambda i, j: inside[i][j]  # noqa: E731
    heights = cm
    for _ in range(10):
        drained, _ = drainage_paths([[h / 100 for h in row] for row in heights], inside, outlet)
        rivers = sorted(rc for rc, n in drained.items() if n >= RIVER_CELLS)
        filled, _ = priority_flood(rivers, lambda i, j: cm[i][j], rows, cols, admit,
                                   DRAIN_STEP_CM)
        assert len(filled) == len(drained), "basin cells the flood did not reach"
        new = [[filled.get((r, c), NODATA) for c in range(cols)] for r in range(rows)]
        if new == heights:
            break
        heights = new
    else:
        raise AssertionError("the river cells of the drained terrain do not settle")
    lake, _ = lake_cells([[h / 100 for h in row] for row in heights], zones, inside, drained)
    filled, _ = priority_flood([outlet] + sorted(lake), lambda i, j: cm[i][j], rows, cols,
                               admit, DRAIN_STEP_CM)
    assert len(filled) == len(drained), "basin cells the flood did not reach"
    pits = sum(1 for r, c in filled if (r, c) not in lake and not any(
        0 <= r + dr < rows and 0 <= c + dc < cols and inside[r + dr][c + dc]
        and cm[r + dr][c + dc] < cm[r][c] for dr, dc, _ in NEIGHBOURS))
    raised = {rc: h / 100 for rc, h in filled.items() if h != cm[rc[0]][rc[1]]}
    return raised, pits


def read_weather(path):
    series = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            year, month, day = (int(p) for p in row["date"].split("-"))
            series.setdefault(row["location"], []).append(
                ((year, month, day), float(row["precipitation"]), float(row["temp_max"]),
                 float(row["temp_min"]), float(row["wind"])))
    dates = [s[0] for s in series["Seattle"]]
    assert dates == [s[0] for s in series["New York"]], "the two series must share their dates"
    return series


class SubbasinDrainage:
    """The paths of the water within each sub-basin, from the files in a basin folder.

    Within each sub-basin of zones.asc, depressions of dem.asc are filled by a priority
    flood from the sub-basin's outlet cell (subbasins.txt), and every cell drains to the
    steepest of its eight neighbours of the same sub-basin on the filled surface.

    Fields: header (of dem.asc), z and zones (rows, the northern one first), rows, cols,
    subbasins (code, outlet row, outlet column, code drained to; as subbasins.txt lists
    them), down[r][c] (row, column and distance in cells of the cell drained to; None at
    an outlet and outside the basin) and order[code] (the cells of the sub-basin from its
    outlet up, every cell after the cell it drains to)."""

    def __init__(self, out_dir):
        self.header, self.z = read_grid(os.path.join(out_dir, "dem.asc"))
        _, self.zones = read_grid(os.path.join(out_dir, "zones.asc"))
        z, zones = self.z, self.zones
        rows, cols = self.rows, self.cols = len(z), len(z[0])
        xll, yll, cell = self.header["xllcorner"], self.header["yllcorner"], self.header["cellsize"]
        self.down = [[None] * cols for _ in range(rows)]
        self.order = {}
        self.subbasins = []
        with open(os.path.join(out_dir, "subbasins.txt")) as f:
            next(f)
            table = [line.split() for line in f if line.strip()]
        for fields in table:
            code = int(fields[0])
            r = rows - 1 - int((float(fields[2]) - yll) // cell)
            c = int((float(fields[1]) - xll) // cell)
            assert zones[r][c] == code, f"outlet of sub-basin {code} not in the sub-basin"
            self.subbasins.append((code, r, c, int(fields[5])))
            inside = lambda i, j, code=code: zones[i][j] == code  # noqa: E731
            filled, order = priority_flood([(r, c)], lambda i, j: z[i][j], rows, cols, inside)
            # Popped from low to high: every cell after the cell it drains to.
            for i, j in order:
                self.down[i][j] = steepest_neighbour(lambda a, b: filled[a, b], i, j, rows, cols,
                                                     inside)
            self.order[code] = order


def flow_times(out_dir):
    """Travel time in seconds of every basin cell to the outlet of its sub-basin: the
    length of its path (SubbasinDrainage) at FLOW_VELOCITY, 0 at the outlet. Written as
    flow_times.asc in whole seconds."""
    drainage = SubbasinDrainage(out_dir)
    zones, rows, cols = drainage.zones, drainage.rows, drainage.cols
    header = drainage.header
    xll, yll, cell = header["xllcorner"], header["yllcorner"], header["cellsize"]
    length = [[NODATA] * cols for _ in range(rows)]
    for code, _, _, _ in drainage.subbasins:
        for r, c in drainage.order[code]:
            if drainage.down[r][c] is None:
                length[r][c] = 0.0
            else:
                rr, cc, dist = drainage.down[r][c]
                length[r][c] = length[rr][cc] + dist * cell
    for r in range(rows):
        for c in range(cols):
            assert (zones[r][c] == NODATA) == (length[r][c] == NODATA), "a cell without path"
    seconds = [[NODATA if v == NODATA else round(v / FLOW_VELOCITY) for v in row]
               for row in length]
    with open(os.path.join(out_dir, "flow_times.asc"), "w") as f:
        f.write(f"ncols {cols}\nnrows {rows}\nxllcorner {xll:.1f}\nyllcorner {yll:.1f}\n"
                f"cellsize {cell:g}\nNODATA_value {NODATA}\n")
        for row in seconds:
            f.write(" ".join(str(v) for v in row) + "\n")
    day = 86400
    for code, _, _, _ in drainage.subbasins:
        longest = max(t for zr, tr in zip(zones, seconds) for zc, t in zip(zr, tr) if zc == code)
        print(f"sub-basin {code}: longest flow time {longest / 3600:.1f} h, "
              f"{-(-longest // day)} daily zones")


# ---- Rivers and channel routing: "--routing" ----
# River cells, the routing descriptions of [routing_model] in jacksboro.ctl with their
# reservoir and abstractions, and a stand-in for an observed discharge. Everything here is
# derived from dem.asc, zones.asc, subbasins.txt and precipitation.txt, or invented.

# Hydraulic geometry of the rivers, invented in the form of Leopold and Maddock (1953):
# width and depth grow with a power of the area upstream (km²).
RIVER_WIDTH = (1.5, 0.5)  # m: 1.5 · A^0.5
RIVER_DEPTH = (0.3, 0.3)  # m: 0.3 · A^0.3
MIN_CHANNEL_SLOPE = 0.0005
# Channels of the routing descriptions: SUB_INTERVALS sub-intervals of an hour a day, flood
# plains ten times as wide as the mean channel, Strickler coefficients of a natural channel
# and of a grassed flood plain (m^(1/3)/s). The storage constants of a channel's mean
# channel and flood plain are the time its water takes through the channel at about the
# velocity of each at a middling flood (the water-level/discharge tables give some 1.5 m/s in
# the mean channel and 0.25 m/s on the flood plain): hours on these channels of 4 to 13 km.
# The routing applies them once a step on each sub-interval and sub-channel (every channel
# here has one), so they are given in steps, days: 5 km take 0.04 and 0.23 days.
SUB_INTERVALS = 24
CHANNEL_VELOCITY = (1.5, 0.25)  # m/s: mean channel, flood plain
FLOOD_PLAIN_WIDTH_FACTOR = 10
CHANNEL_STRICKLER = (30, 15)
# Specific discharges of the water-level/discharge tables (l/s/km²) and their intervals.
SPECIFIC_DISCHARGE_RANGE = (1, 2000, 20)
# The invented water management: a canal takes a share of the river at the outlet of
# DIVERSION_FROM down to the outlet of DIVERSION_TO (an intern abstraction feeding an
# intern inflow); a water works takes water at the outlet of SUPPLY_AT (an extern
# abstraction); a reservoir with a release rule stores the outlet of RESERVOIR_AT.
DIVERSION_FROM, DIVERSION_TO = 8, 10
DIVERSION_RULE = (0.5, 0.3, 1.0)  # m³/s left in the river, share above it, largest take
CANAL = (3.0, 1.5, 40)  # width (m), depth (m), Strickler coefficient of the lined canal
CANAL_WINDING = 1.2  # canal length / straight distance between the outlets
SUPPLY_AT = 11
SUPPLY_RULE = (1.0, 0.2, 0.5)  # m³/s left in the river, share above it, largest take
RESERVOIR_AT = 9
RESERVOIR_VOLUME = 1.5e6  # m³ at the start
RESERVOIR_STEP = 3600  # s, sub-steps of the reservoir balance
RESERVOIR_RULE = ((0, 0.0), (0.5e6, 0.5), (2.0e6, 3.0), (3.0e6, 8.0))  # m³ -> m³/s
# The comparison's first steps are left out while the soil moisture settles.
COMPARISON_OFFSET = 30
# The stand-in for an observed discharge at the basin's outlet: a share of the
# basin-mean precipitation through a fast and a slow linear storage in parallel.
STAND_IN_RUNOFF_SHARE = 0.5
STAND_IN_STORAGES = ((0.4, 3.0), (0.6, 40.0))  # share of the runoff, storage constant (days)
ROUTING_BEGIN = "# ---- channel routing: written by examples/make-jacksboro.py --routing ----"
ROUTING_END = "# ---- end of the channel routing written by make-jacksboro.py ----"


def entry_cell(drainage, upper, lower):
    """The cell of sub-basin lower at which the water of sub-basin upper arrives."""
    code, r, c, _ = next(s for s in drainage.subbasins if s[0] == upper)
    around = [(drainage.z[r + dr][c + dc], r + dr, c + dc) for dr, dc, _ in NEIGHBOURS
              if 0 <= r + dr < drainage.rows and 0 <= c + dc < drainage.cols
              and drainage.zones[r + dr][c + dc] == lower]
    assert around, f"sub-basin {upper} does not border sub-basin {lower}"
    return min(around)[1:]


def path_to_outlet(drainage, start):
    """Length (m) and cells of the path from start to the outlet of its sub-basin."""
    cell = drainage.header["cellsize"]
    r, c = start
    length, path = 0.0, [start]
    while drainage.down[r][c] is not None:
        r, c, dist = drainage.down[r][c]
        length += dist * cell
        path.append((r, c))
    return length, path


def river_grids(out_dir, drainage, cells):
    """river_depth.asc, river_width.asc (m, 0 off the rivers) and river_links.asc (the
    sub-basin code on the rivers, 0 off them), from the cells draining through every cell
    (basin_drainage)."""
    header = drainage.header
    area = CELL * CELL / 1e6
    grids = {"river_depth.asc": [], "river_width.asc": [], "river_links.asc": []}
    for r in range(drainage.rows):
        depth, width, link = [], [], []
        for c in range(drainage.cols):
            code = drainage.zones[r][c]
            if code == NODATA:
                depth.append(str(NODATA))
                width.append(str(NODATA))
                link.append(str(NODATA))
            elif cells[r, c] >= STREAM_CELLS:
                km2 = cells[r, c] * area
                depth.append("%.2f" % max(RIVER_DEPTH[0] * km2 ** RIVER_DEPTH[1],
                                          RIVER_BED_DEPTH))
                width.append("%.2f" % (RIVER_WIDTH[0] * km2 ** RIVER_WIDTH[1]))
                link.append("%d" % code)
            else:
                depth.append("0")
                width.append("0")
                link.append("0")
        grids["river_depth.asc"].append(depth)
        grids["river_width.asc"].append(width)
        grids["river_links.asc"].append(link)
    for name, values in grids.items():
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(f"ncols {drainage.cols}\nnrows {drainage.rows}\n"
                    f"xllcorner {header['xllcorner']:.1f}\nyllcorner {header['yllcorner']:.1f}\n"
                    f"cellsize {header['cellsize']:g}\nNODATA_value {NODATA}\n")
            for row in values:
                f.write(" ".join(row) + "\n")
    river = sum(1 for v in cells.values() if v >= STREAM_CELLS)
    print(f"river cells: {river} of {sum(len(o) for o in drainage.order.values())}")


def storage_constants(length):
    """The storage constants of a channel of length (m), mean channel and flood plain, as
    the routing reads them: the water's travel time through the channel at CHANNEL_VELOCITY,
    in days (steps), as texts of three decimals."""
    return tuple(f"{length / v / 86400:.3f}" for v in CHANNEL_VELOCITY)


def channel_values(km2, length, drop):
    """The ten values of a channel entry: storage constants (days), widths and depth of the
    mean channel and flood plain (m), Strickler coefficients, slope, length (m) and the
    area upstream (km²)."""
    width = RIVER_WIDTH[0] * km2 ** RIVER_WIDTH[1]
    depth = RIVER_DEPTH[0] * km2 ** RIVER_DEPTH[1]
    slope = max(drop / length, MIN_CHANNEL_SLOPE)
    kh, kv = storage_constants(length)
    return (f"(kh = {kh}, kv = {kv}, "
            f"Bh = {width:.2f}, Bv = {FLOOD_PLAIN_WIDTH_FACTOR * width:.2f}, Th = {depth:.2f}, "
            f"Mh = {CHANNEL_STRICKLER[0]}, Mv = {CHANNEL_STRICKLER[1]}, I = {slope:.5f}, "
            f"L = {length:.0f}, AE = {km2:.6f})")


def routing_section(drainage, total):
    """The lines of [routing_model] and of the reservoir's rule section: one routing
    description per sub-basin that others drain into, upstream ones first, its tributaries
    in one channel (SUMTRIB) when they enter at the same cell, else one channel each (OL)."""
    area = CELL * CELL / 1e6
    z = drainage.z
    outlet = {code: (r, c) for code, r, c, _ in drainage.subbasins}
    tributaries = {}
    for code, _, _, to in drainage.subbasins:
        if to:
            tributaries.setdefault(to, []).append(code)
    qmin, qmax, intervals = SPECIFIC_DISCHARGE_RANGE
    lines = [
        "[routing_model]",
        "1      switch",
        "1440   time step in minutes",
        f"{qmin} {qmax} {intervals} {SUB_INTERVALS}   specific discharges from {qmin} to {qmax} "
        f"l/s/km2 in {intervals} intervals, {SUB_INTERVALS} sub-intervals a day",
        "routed_discharge.txt 2001   routed discharge of every sub-basin (unit: [output_interval])",
        "observed_discharge.txt   stand-in for an observed discharge (README)",
        "1      column descriptor: one sub-basin compared",
        f"{SUPPLY_AT} 1   sub-basin {SUPPLY_AT}, the outlet: value column 1",
        f"{COMPARISON_OFFSET}     steps before the comparison begins",
    ]
    summary = []
    for tg in sorted(tributaries):
        upper = sorted(tributaries[tg])
        lines.append(f"TG {tg} (AE = {total[tg] * area:.6f}, AErel = 1)")
        entries = {u: entry_cell(drainage, u, tg) for u in upper}
        tr, tc = outlet[tg]

        def channel(codes, entry):
            length, _ = path_to_outlet(drainage, entry)
            # The step from the tributary's outlet into this sub-basin belongs to it.
            ur, uc = outlet[codes[0]]
            length += CELL * math.hypot(entry[0] - ur, entry[1] - uc)
            return channel_values(sum(total[u] for u in codes) * area, length,
                                  z[ur][uc] - z[tr][tc])

        if len(set(entries.values())) == 1:
            lines.append(f"SUMTRIB {'&'.join(map(str, upper))} {channel(upper, entries[upper[0]])}")
            summary.append(f"TG {tg}: SUMTRIB {'&'.join(map(str, upper))}")
        else:
            for u in upper:
                lines.append(f"OL {u} {channel([u], entries[u])}")
            summary.append(f"TG {tg}: " + ", ".join(f"OL {u}" for u in upper))
        if tg == DIVERSION_TO:
            (fr, fc), (to_r, to_c) = outlet[DIVERSION_FROM], outlet[DIVERSION_TO]
            length = CANAL_WINDING * CELL * math.hypot(fr - to_r, fc - to_c)
            slope = max((z[fr][fc] - z[to_r][to_c]) / length, MIN_CHANNEL_SLOPE)
            width, depth, strickler = CANAL
            kh, kv = storage_constants(length)
            lines.append(f"ZL 1 = intern (kh = {kh}, kv = {kv}, Bh = {width}, Bv = 0.1, Th = {depth}, "
                         f"Mh = {strickler}, Mv = {strickler}, I = {slope:.5f}, L = {length:.0f}, "
                         f"AE = {total[DIVERSION_FROM] * area:.6f})")
        if tg == DIVERSION_FROM:
            lines.append("AL 1 = intern %g %g %g m3/s" % DIVERSION_RULE)
        if tg == SUPPLY_AT:
            lines.append("AL 2 = extern abstraction_2.txt %g %g %g m3/s" % SUPPLY_RULE)
        if tg == RESERVOIR_AT:
            lines.append(f"SP 1 file = reservoir_1.txt V0 = {RESERVOIR_VOLUME:.0f} "
                         f"C0 = 0 0 0 0 0 0 0 0 0 dTmin = {RESERVOIR_STEP}")
    lines.append("end of the routing descriptions")
    lines.append("")
    lines.append("[abstraction_rule_reservoir_1]")
    # The first line holds numbers alone.
    lines.append(f"{len(RESERVOIR_RULE)}      # rows: stored volume (m3) and release (m3/s)")
    lines.extend(f"{v:.0f} {q:g}" for v, q in RESERVOIR_RULE)
    return lines, summary


def write_routing_section(out_dir, lines):
    """Puts the lines between the routing markers of jacksboro.ctl, in place of what
    stood there (at the end of the file when the markers are missing)."""
    path = os.path.join(out_dir, "jacksboro.ctl")
    with open(path) as f:
        text = f.read().split("\n")
    block = [ROUTING_BEGIN] + lines + [ROUTING_END]
    if ROUTING_BEGIN in text and ROUTING_END in text:
        begin, end = text.index(ROUTING_BEGIN), text.index(ROUTING_END)
        text[begin:end + 1] = block
    else:
        if text and text[-1] == "":
            text.pop()
        text += [""] + block + [""]
    with open(path, "w") as f:
        f.write("\n".join(text))


def observed_stand_in(out_dir, total_km2):
    """observed_discharge.txt: m³/s at the basin's outlet, day by day over the dates of
    precipitation.txt, from the mean of its stations: STAND_IN_RUNOFF_SHARE of it through
    STAND_IN_STORAGES, linear storages in parallel (outflow of a day: the storage times
    1 - exp(-1/k)), each starting full for the mean input of the series. Made without the
    model; it is no measurement."""
    with open(os.path.join(out_dir, "precipitation.txt")) as f:
        rows = [line.split("\t") for line in f.read().splitlines()[5:] if line.strip()]
    dates = [row[:4] for row in rows]
    mean = [sum(float(v) for v in row[4:]) / len(row[4:]) for row in rows]
    inputs = [STAND_IN_RUNOFF_SHARE * p for p in mean]
    average = sum(inputs) / len(inputs)
    storages = [(share, 1 - math.exp(-1 / k)) for share, k in STAND_IN_STORAGES]
    content = [share * average / out for share, out in storages]
    with open(os.path.join(out_dir, "observed_discharge.txt"), "w") as f:
        f.write("stand-in for an observed discharge, not measured: m3/s at the outlet of "
                "sub-basin 11 from the mean precipitation of the stations of precipitation.txt "
                "(examples/make-jacksboro.py)\n")
        f.write("YY\tMM\tDD\tHH\toutlet_11\n")
        for date, p in zip(dates, inputs):
            q = 0.0
            for k, (share, out) in enumerate(storages):
                content[k] += share * p
                q += content[k] * out
                content[k] -= content[k] * out
            f.write("\t".join(date) + "\t%.4f\n" % (q * total_km2 * 1000 / 86400))


def routing(out_dir):
    """River cells, the routing section of jacksboro.ctl and observed_discharge.txt, from
    the files already in out_dir."""
    drainage = SubbasinDrainage(out_dir)
    cells = basin_drainage(out_dir)[4]
    # The sub-basin's cells and those of all sub-basins upstream of it.
    total = {code: cells[r, c] for code, r, c, _ in drainage.subbasins}
    river_grids(out_dir, drainage, cells)
    lines, summary = routing_section(drainage, total)
    write_routing_section(out_dir, lines)
    outlet = max(total, key=total.get)
    observed_stand_in(out_dir, total[outlet] * CELL * CELL / 1e6)
    for line in summary:
        print("routing description " + line)


def basin_drainage(out_dir):
    """The number of basin cells draining through every basin cell, its own included, from
    dem.asc, zones.asc and subbasins.txt: depressions of dem.asc are filled by a priority
    flood from the basin's outlet (the outlet of the sub-basin that drains to none), and
    every cell drains to the steepest of its eight neighbours in the basin.

    Returns header (of dem.asc), z and zones (rows, the northern one first), inside[r][c],
    drained[r, c] (basin cells only) and the basin cells from the outlet up, each with the
    cell it drains to and the distance in cells (None at the outlet), every cell after the
    cell it drains to."""
    header, z = read_grid(os.path.join(out_dir, "dem.asc"))
    _, zones = read_grid(os.path.join(out_dir, "zones.asc"))
    rows, cols = len(z), len(z[0])
    xll, yll, cell = header["xllcorner"], header["yllcorner"], header["cellsize"]
    inside = [[zones[r][c] != NODATA for c in range(cols)] for r in range(rows)]
    with open(os.path.join(out_dir, "subbasins.txt")) as f:
        next(f)
        basin_outlet = [line.split() for line in f if line.strip() and line.split()[5] == "0"]
    assert len(basin_outlet) == 1, "one sub-basin drains to none"
    x, y = float(basin_outlet[0][1]), float(basin_outlet[0][2])
    orow = rows - 1 - int((y - yll) // cell)
    ocol = int((x - xll) // cell)
    assert inside[orow][ocol], "the basin outlet lies outside the basin"
    drained, upward = drainage_paths(z, inside, (orow, ocol))
    return header, z, zones, inside, drained, upward


def drainage_paths(z, inside, outlet):
    """The drained[r, c] and upward of basin_drainage, from the heights z[r][c] (m), the
    basin cells inside[r][c] and the basin's outlet cell (row, column)."""
    rows, cols = len(z), len(z[0])
    admit = lambda i, j: inside[i][j]  # noqa: E731
    filled, order = priority_flood([outlet], lambda i, j: z[i][j], rows, cols, admit)
    drained = {rc: 1 for rc in order}
    downs = {rc: steepest_neighbour(lambda i, j: filled[i, j], rc[0], rc[1], rows, cols, admit)
             for rc in order}
    # From high to low: every cell before the cell it drains to.
    for r, c in reversed(order):
        down = downs[r, c]
        if down is not None:
            drained[down[:2]] += drained[r, c]
    return drained, [(rc, downs[rc]) for rc in order]


def elevation_range(z, inside):
    """The lowest and the highest elevation of the basin cells."""
    heights = [z[r][c] for r in range(len(z)) for c in range(len(z[0])) if inside[r][c]]
    return min(heights), max(heights)


def soil_profiles(out_dir):
    """The profiles of the "[soil_table]" of jacksboro.ctl by soil code: their depth (m) and
    the leakage factor between each and the aquifer below it (1/s): the profile's vertical
    conductance (its saturated conductivity across its horizons over its depth, the inverse
    of the sum of each horizon's thickness over its saturated conductivity)."""
    with open(os.path.join(out_dir, "jacksboro.ctl")) as f:
        lines = f.read().split("\n")
    first, last = section_span(lines, "[soil_table]")
    profiles, values = {}, {}
    for line in lines[first + 2:last + 1]:
        words = line.replace(";", " ").replace("=", " ").split()
        if line.rstrip().endswith("{"):
            values = {"code": int(words[0])}
        elif words and words[0] in ("layers", "ksat", "thickness", "theta_sat", "theta_res",
                                    "alpha", "Par_n"):
            values[words[0]] = [float(w) for w in words[1:]]
        elif line.strip() == "}":
            depths = [n * t for n, t in zip(values["layers"], values["thickness"])]
            conductance = 1 / sum(d / k for d, k in zip(depths, values["ksat"]))
            profiles[values["code"]] = (sum(depths), conductance)
    return profiles


def groundwater(out_dir, seeps=()):
    """The grids of the groundwater model from dem.asc, zones.asc, subbasins.txt, soils.asc,
    river_depth.asc, river_width.asc and the soil table of jacksboro.ctl.

    aquifer_thickness_2.asc: the thickness, from AQUIFER_THICKNESS[0] at the highest basin
    cell to AQUIFER_THICKNESS[1] at the lowest, linear in the elevation.
    gw_fixed_head_2.asc: the head held at the seeps (cells (row, column) from 0, which
    spin_up finds), at the ground; nodata everywhere else: the aquifer gives its water to
    the soil profiles above it, and through those of the river cells to the rivers.
    gw_leakage_1.asc: the leakage factor between the soil profile and the aquifer (1/s):
    RIVER_CELL_LEAKAGE at the river cells, else the vertical conductance of each cell's soil
    profile (soil_profiles).
    gw_head1.asc, gw_head1_old.asc: the soil profile's head at the start, the soil model's
    table SOIL_TABLE_DEPTH below the surface.
    gw_head2.asc, gw_head2_old.asc: the aquifer's head at rest under START_RECHARGE
    (resting_heads) drained at the river beds, from which spin_up starts."""
    header, z, zones, inside, drained, upward = basin_drainage(out_dir)
    _, soils = read_grid(os.path.join(out_dir, "soils.asc"))
    _, depth = read_grid(os.path.join(out_dir, "river_depth.asc"))
    _, width = read_grid(os.path.join(out_dir, "river_width.asc"))
    profiles = soil_profiles(out_dir)
    assert all(abs(d - SOIL_PROFILE_DEPTH) < 1e-9 for d, _ in profiles.values()), \
        "the soil table's profiles are no longer SOIL_PROFILE_DEPTH deep"
    rows, cols = len(z), len(z[0])
    xll, yll, cell = header["xllcorner"], header["yllcorner"], header["cellsize"]
    low, high = elevation_range(z, inside)
    thin, thick = AQUIFER_THICKNESS
    thickness = [[thin + (thick - thin) * (high - z[r][c]) / (high - low) if inside[r][c]
                  else NODATA for c in range(cols)] for r in range(rows)]
    # The heads are computed from the thickness as written.
    thickness = [[round(v, 1) if v != NODATA else v for v in row] for row in thickness]
    held = [[z[r][c] if (r, c) in seeps else NODATA for c in range(cols)] for r in range(rows)]
    # The start drains at the river beds, where the rivers will take the aquifer's water,
    # nowhere below the aquifer's bottom.
    beds = [[max(z[r][c] - depth[r][c],
                 z[r][c] - SOIL_PROFILE_DEPTH - thickness[r][c] + MIN_SATURATION)
             if inside[r][c] and depth[r][c] > 0 and width[r][c] > 0 else NODATA
             for c in range(cols)] for r in range(rows)]
    leakage = [[RIVER_CELL_LEAKAGE if beds[r][c] != NODATA
                else profiles[int(soils[r][c])][1] if inside[r][c] else NODATA
                for c in range(cols)] for r in range(rows)]
    aquifer = resting_heads(z, thickness, drained, upward, beds, cell)
    table = [[z[r][c] - SOIL_TABLE_DEPTH if inside[r][c] else NODATA for c in range(cols)]
             for r in range(rows)]
    grids = (("aquifer_thickness_2.asc", thickness, "%.1f"),
             ("gw_fixed_head_2.asc", held, elevation_text),
             ("gw_leakage_1.asc", leakage, "%.3g"),
             ("gw_head1.asc", table, "%.3f"), ("gw_head1_old.asc", table, "%.3f"),
             ("gw_head2.asc", aquifer, "%.3f"), ("gw_head2_old.asc", aquifer, "%.3f"))
    for name, grid, fmt in grids:
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(f"ncols {cols}\nnrows {rows}\nxllcorner {xll:.1f}\nyllcorner {yll:.1f}\n"
                    f"cellsize {cell:g}\nNODATA_value {NODATA}\n")
            text = fmt if callable(fmt) else lambda v, fmt=fmt: fmt % v
            for row in grid:
                f.write(" ".join(str(NODATA) if v == NODATA else text(v) for v in row) + "\n")
    rivers = sum(v != NODATA for row in beds for v in row)
    below = np.mean([z[r][c] - aquifer[r][c] for r in range(rows) for c in range(cols)
                     if inside[r][c]])
    print(f"aquifer of {thin:g} to {thick:g} m below the soil, drained through the soil "
          f"profiles of {rivers} river cells and held at {len(seeps)} seeps; leakage from the "
          "soil profiles "
          + ", ".join(f"{code}: {k:.3g} 1/s" for code, (_, k) in sorted(profiles.items()))
          + f"; at rest under {START_RECHARGE:g} mm/day, drained at the river beds, its head "
          f"lies {below:.2f} m below the surface on average")


def resting_heads(z, thickness, drained, upward, held, cell):
    """The aquifer's heads at rest under START_RECHARGE (Dupuit flow along the paths of
    basin_drainage): each cell passes the recharge of the cells that drain through it
    (drained) to the cell it drains to over one cell's width, at the conductivity
    AQUIFER_CONDUCTIVITY. Up from the river cells, whose head lies at their bed (held), the
    head rises by the gradient that flow takes through the saturated thickness of the cell
    below; where
    the aquifer lies on a slope steeper than that head, the flow along the slope (at least
    MIN_AQUIFER_SLOPE) takes a saturated thickness of its own above the aquifer's bottom,
    and the higher of the two heads holds. Nowhere above the aquifer's top (the bottom of
    the soil profile), where the rest seeps out. Returns the heads (rows, the northern one
    first; NODATA outside the basin)."""
    rows, cols = len(z), len(z[0])
    recharge = START_RECHARGE / 1000 / 86400  # m/s
    heads = [[NODATA] * cols for _ in range(rows)]
    for (r, c), down in upward:
        top = z[r][c] - SOIL_PROFILE_DEPTH
        bottom = top - thickness[r][c]
        if held[r][c] != NODATA:
            heads[r][c] = held[r][c]
            continue
        flow = recharge * drained[r, c] * cell  # m²/s through one cell's width
        slope = MIN_AQUIFER_SLOPE
        head = bottom
        if down is not None:
            i, j, dist = down
            slope = max(slope, (z[r][c] - z[i][j]) / (dist * cell))
            below = heads[i][j]
            wet = max(below - (z[i][j] - SOIL_PROFILE_DEPTH - thickness[i][j]), MIN_SATURATION)
            head = below + flow / (AQUIFER_CONDUCTIVITY * wet) * dist * cell
        sheet = bottom + min(flow / (AQUIFER_CONDUCTIVITY * slope), thickness[r][c])
        heads[r][c] = min(max(head, sheet), top)
    return heads


# The example starts where the spin-up ends, as a hydrologist starts a model from a warm-up
# run: every sub-model that keeps a state reads it from the files that run left (readgrid 1
# in snow, silting-up and soil model, the groundwater's grid read flag 1, the
# water left on the surface read as the standard grid "SurfStorSiltingUp", and the storage
# content file with the runoff on its way, the channels and the reservoir, whose volume
# also sets the lake's level: the lake's own readgrid stays 0). The lines of jacksboro.ctl
# that start it so, and those of a start from nothing, which the spin-up's first pass takes:
# section, the example's line, the cold start's line. (The interception starts empty in
# both, COLD_FILES below.)
START_LINES = (
    ("[snow_model]", "1      readgrid: the snow where the spin-up left it",
     "0      readgrid: start without snow"),
    ("[SiltingUpModel]", "1      readgrid: the storage grids where the spin-up left them",
     "0      readgrid: the storage grids start at 0"),
    ("[unsatzon_model]",
     "1            readgrid: the soil columns, the runoff on its way and the channels where "
     "the spin-up left them", "0            readgrid: cold start from the soil table"),
    ("[standard_grids]", "surfstor SurfStorSiltingUp fillcode=0",
     "surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0"),
)
# The files of that state, as jacksboro.ctl names them, and how the example keeps their
# values (decimals, or significant digits for values of every magnitude): water contents
# to 1e-5 (a hundredth of a millimetre of water over the profile), heads to a centimetre in
# the soil and a tenth of a millimetre in the aquifer, temperatures to 0.1 degC. The storage
# content file of process 0 holds the whole runoff on its way and the channels.
START_FILES = (
    ("snowstorage_solid.asc", "%.5f"), ("snowstorage_liquid.asc", "%.5f"),
    ("snow_storage_total.asc", "%.5f"), ("days_snow.asc", "%.5f"), ("snow_age.asc", "%.5f"),
    ("sdisp.asc", "%.6g"), ("rainpause.asc", "%.5f"), ("ekin.asc", "%.6g"), ("tsbb.asc", "%.5f"),
    ("theta.stk", "%.5f"), ("hh.stk", "%.2f"), ("hgeo.stk", "%.2f"), ("gw_distance.asc", "%.4f"),
    ("gw_level.asc", "%.0f"), ("gw_theta.asc", "%.5f"), ("baseflow.asc", "%.6g"),
    ("pond.asc", "%.5f"), ("temper.stk", "%.1f"), ("swes.stk", "%.5f"), ("swel.stk", "%.5f"),
    ("tsnow.stk", "%.1f"), ("wcsnow.stk", "%.5f"), ("hhsnow.stk", "%.2f"), ("zsnow.stk", "%.3f"),
    ("dsnow.stk", "%.5f"), ("rhosnow.stk", "%.5f"), ("snow_upper_index.asc", "%.0f"),
    ("surface_velocity.stk", "%.6g"), ("surfstor", "%.5f"),
    ("gw_head1.asc", "%.4f"), ("gw_head1_old.asc", "%.4f"), ("gw_head2.asc", "%.4f"),
    ("gw_head2_old.asc", "%.4f"),
)
STATE_FILE = "storage.ftz_0"
# The stores the spin-up leaves as a cold start has them, which the example starts cold
# (readgrid 0, files not shipped): at the end of a dry 30 September the canopy holds no
# water. The spin-up checks that they are so: the grids the run wrote and the value of a
# cold start on every cell of the basin.
COLD_FILES = (("interception_storage.asc", 0.0), ("interception_storage_Layer_1.asc", 0.0))
# The spin-up: the model itself runs the year before the example's period, again from the
# state the last pass left while its seeps change (at most this many passes), and the
# example starts from the state of the end.
SPIN_UP_PERIOD = ((2012, 10, 1), (2013, 9, 30))
SPIN_UP_PASSES = 3
# The values of the spin-up's outputs, 8-byte binary: twelve header values, the twelfth of a
# stack its highest level.
BINARY_HEADER = 12


def read_output(path):
    """The values of an 8-byte binary grid or stack the model wrote: an array of rows x
    columns (grids) or rows x columns x levels (stacks), nodata as NODATA, and whether it is
    a stack."""
    data = np.fromfile(path, "<f8")
    head = data[:BINARY_HEADER]
    cols, rows = int(head[0]), int(head[1])
    cells = rows * cols
    values = data[BINARY_HEADER:]
    if values.size == cells:
        return values.reshape(rows, cols), False
    levels = int(head[11]) + 1
    assert values.size == cells * levels, f"{path}: neither a grid nor a stack"
    return values.reshape(rows, cols, levels), True


def write_start_file(path, values, stack, header, fmt):
    """A grid (ASCII grid) or stack (ASCII stack) of the start, its values in the format
    fmt."""
    rows, cols = values.shape[:2]
    xll, yll, cell = header["xllcorner"], header["yllcorner"], header["cellsize"]

    def text(v):
        if v == NODATA:
            return str(NODATA)
        t = fmt % v
        # Without trailing zeros (most of the snow layers' values are 0), and no "-0": the
        # same value always the same text.
        if "." in t and "e" not in t:
            t = t.rstrip("0").rstrip(".")
        return "0" if float(t) == 0 else t

    if not stack:
        write_grid(path, values, xll, yll, text)
        return
    lines = [f"stack_ncols\t{cols}\nnrows\t{rows}\nxll\t{xll:.1f}\nyll\t{yll:.1f}\n"
             f"cs\t{cell:g}\nnodata\t{NODATA}\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\n"
             f"numlevels\t{values.shape[2] - 1}\n"]
    lines += [text(v) + "\n" for v in values.ravel()]
    with open(path, "w") as f:
        f.write("".join(lines))


def pass_control(lines, cold):
    """The lines of jacksboro.ctl for a pass of the spin-up: its period, 8-byte binary
    grids, the state written at the end of the run (write code 3), and the start lines of a
    cold start or of the example."""
    (sy, sm, sd), (ey, em, ed) = SPIN_UP_PERIOD
    period = {"startyear": sy, "startmonth": sm, "startday": sd,
              "endyear": ey, "endmonth": em, "endday": ed}
    lines = list(lines)
    first, last = section_span(lines, "[model_time]")
    for i in range(first + 1, last + 1):
        key = lines[i].split("=")[0].strip()
        if key in period:
            lines[i] = f"{key} = {period[key]}"
    first, last = section_span(lines, "[output_interval]")
    at = lines.index("WriteAsciiGrids = 1", first, last + 1)
    lines[at:at + 1] = ["WriteAsciiGrids = 0", "WriteDoubleGrids = 1"]
    names = {name for name, _ in START_FILES}
    for i in range(1, len(lines)):
        words, before = lines[i].split(), lines[i - 1].split()
        # A state grid or stack of the control file, followed by its write code.
        if before and before[0] in names and words and words[0].isdigit() and \
                int(words[0]) % 10 == 0:
            lines[i] = str(int(words[0]) + 3) + lines[i][len(words[0]):]
    for section, warm, coldline in START_LINES:
        first, last = section_span(lines, section)
        hits = [i for i in range(first + 1, last + 1) if lines[i] == warm]
        assert len(hits) == 1, f"{section}: no line \"{warm}\" in jacksboro.ctl"
        lines[hits[0]] = coldline if cold else warm
        if section == "[standard_grids]":
            lines[hits[0]] += " writecode=3"
    return lines


def spin_up(out_dir, hydmo, processes, passes=SPIN_UP_PASSES):
    """The example's start from the model itself. In a copy of out_dir, from the grids and
    heads of groundwater (the aquifer at rest under START_RECHARGE) and a cold start of the
    other models (the soil from its table, no snow, the reservoir at its start volume),
    hydmo runs jacksboro.ctl over SPIN_UP_PERIOD, pass after pass, each from the state the
    last one left (all of it: soil, snow, surface water, groundwater, runoff on its way,
    channels and reservoir). Where the aquifer stood above the ground in a monthly mean of
    the pass or at its end, off the lake, it brings the soil more water than the soil
    passes on: a seep, whose head is held at the ground from the next pass on; a seep that
    gave the aquifer water over a pass (its balance above 0) has dried up and is no longer
    held, nor ever again. Once a pass changes no seep (or after at most passes), the state
    at its end, 30 September 2013, is the example's start in out_dir (START_FILES and
    STATE_FILE), and the held heads of the seeps it ran with gw_fixed_head_2.asc; each pass
    writes them, so that a spin-up cut short leaves its last complete pass's."""
    with tempfile.TemporaryDirectory() as work:
        run = os.path.join(work, "run")
        shutil.copytree(out_dir, run, ignore=shutil.ignore_patterns("output"))
        groundwater(run)
        with open(os.path.join(run, "jacksboro.ctl")) as f:
            example = f.read().split("\n")
        grid = lambda name: np.array(read_grid(os.path.join(run, name))[1])  # noqa: E731
        output = lambda name: read_output(os.path.join(run, "output", name))[0]  # noqa: E731
        header = read_grid(os.path.join(run, "dem.asc"))[0]
        z, lake = grid("dem.asc"), grid("lake_codes.asc") != NODATA
        inside = z != NODATA
        top = z - SOIL_PROFILE_DEPTH
        bottom = top - grid("aquifer_thickness_2.asc")
        start = grid("gw_head2.asc")
        seeps, dried = set(), set()

        def write_start(n, after):
            # The state at the end of pass n and the held heads it ran with. Where the
            # aquifer ran dry its head may lie a few millimetres below the aquifer's bottom,
            # as the solver leaves a dry cell: it starts at the bottom, holding no water.
            for name, fmt in START_FILES:
                values, stack = read_output(os.path.join(run, "output", name))
                if name in ("gw_head2.asc", "gw_head2_old.asc"):
                    values = np.where(inside, np.maximum(values, bottom), values)
                write_start_file(os.path.join(out_dir, name), values, stack, header, fmt)
            shutil.copy(os.path.join(run, "output", STATE_FILE), out_dir)
            shutil.copy(os.path.join(run, "gw_fixed_head_2.asc"), out_dir)
            change = after[inside] - start[inside]
            below = inside & (after < bottom)
            thin = np.mean((after - bottom)[inside] < 0.01) * 100
            print(f"spin-up: the start of pass {n}'s end written, {len(seeps)} seeps; the "
                  f"aquifer's heads {np.mean(change):+.3f} m from the resting heads on average, "
                  f"{np.mean((z - after)[inside]):.2f} m below the surface; {np.sum(below)} cells "
                  f"a little below the aquifer's bottom (at most "
                  f"{np.max((bottom - after)[below], initial=0) * 1000:.1f} mm) start at it; "
                  f"{thin:.1f} % of the cells with less than 1 cm of saturated aquifer", flush=True)

        for n in range(1, passes + 1):
            with open(os.path.join(run, "jacksboro.ctl"), "w") as f:
                f.write("\n".join(pass_control(example, cold=n == 1)))
            shutil.rmtree(os.path.join(run, "output"), ignore_errors=True)
            os.mkdir(os.path.join(run, "output"))
            threads = max(1, (os.cpu_count() or 2) // processes)
            subprocess.run(["mpiexec", "-n", str(processes), os.path.abspath(hydmo), "jacksboro.ctl",
                            "-diagfile:spin_up.xml"], cwd=run, check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, OMP_NUM_THREADS=str(threads)))
            before = grid("gw_head2.asc") if n == 1 else read_output(
                os.path.join(run, "gw_head2.asc"))[0]
            held = grid("gw_fixed_head_2.asc") != NODATA
            outputs = sorted(os.listdir(os.path.join(run, "output")))
            highest = np.max([output(f) for f in outputs
                              if f.startswith("gw_head2_") and f.endswith(".mit") and f[9:15].isdigit()]
                             + [output("gw_head2.asc")], axis=0)
            # Off the lake and the held cells, the aquifer above the ground.
            over = inside & ~lake & ~held & (highest > z)
            found = {(int(r), int(c)) for r, c in np.argwhere(over)} - dried
            # A held cell's balance is the water it gave the aquifer around it: a seep
            # gives none, it dries up where the aquifer falls below it.
            given = sum((output(f) for f in outputs
                         if f.startswith("gw_balance2_") and f.endswith(".sum") and f[12:18].isdigit()),
                        np.zeros_like(z))
            dry = {rc for rc in seeps if given[rc] > 0}
            after = output("gw_head2.asc")
            change = after[inside] - before[inside]
            above = np.sum(over)
            print(f"spin-up pass {n}: the aquifer's heads moved by {np.mean(change):+.3f} m on "
                  f"average, {np.mean(np.abs(change) > 1) * 100:.1f} % of the cells by more than 1 m "
                  f"(at most {np.max(change):+.2f} m, at least {np.min(change):+.2f} m); "
                  f"{len(found)} new seeps, {len(dry)} dried up; above the ground in {above} "
                  "cells", flush=True)
            # Each pass's end is written at once, so that a spin-up cut short leaves the
            # start of its last complete pass.
            for name, cold in COLD_FILES:
                values = read_output(os.path.join(run, "output", name))[0]
                if np.any(values[inside] != cold):
                    raise SystemExit(f"the spin-up's pass {n} leaves {name} other than a cold "
                                     f"start ({cold:g}): the example must read it")
            write_start(n, after)
            if not found and not dry:
                break
            if n == passes:
                print(f"the last pass's changes to the seeps are not taken: the aquifer stands "
                      f"above the ground in {above} cells")
                break
            seeps = (seeps - dry) | found
            dried |= dry
            # The held grid with the seeps; the next pass goes on from the state this one
            # left.
            groundwater(run, seeps)
            for name in [name for name, _ in START_FILES] + \
                    [f for f in outputs if f.startswith("storage.ftz_")]:
                shutil.copy(os.path.join(run, "output", name), os.path.join(run, name))


# ---- Data assimilation: "--assimilation" ----
# A stand-in for a snow survey that replaces the snow cover of the whole basin on one day,
# and a lake at the reservoir (the outlet of RESERVOIR_AT) with a series of observed levels
# for runs with the lake model. Everything here is invented.

SNOW_SURVEY_DATE = (2014, 1, 11)
SNOW_SURVEY_SWE = (20.0, 200.0)  # mm of snow water at the lowest and at the highest cell
# The lake: the valley behind a dam at the outlet of RESERVOIR_AT, flooded up to the level at
# which it holds the largest volume of the reservoir's rule (RESERVOIR_RULE), so that the rule
# and the start volume (RESERVOIR_VOLUME) lie within the lake.
LAKE_FULL_VOLUME = RESERVOIR_RULE[-1][0]  # m³
# Observed levels in m below the full level (-9999: no observation).
LAKE_LEVELS = ((2014, 3, 27, 1.5), (2014, 3, 28, -9999), (2014, 3, 29, 1.0))


def hydmo_list(path, title, column, records):
    """A list file of the data assimilation: a free first line, the four header lines of a
    station file with one column, then one record per line."""
    with open(path, "w") as f:
        f.write(title + "\n")
        f.write(f"YY\tMM\tDD\tHH\t0.0\nx\tx\tx\tx\t0.0\ny\ty\ty\ty\t0.0\n-\t-\t-\t-\t{column}\n")
        for year, month, day, value in records:
            f.write(f"{year}\t{month:02d}\t{day:02d}\t24\t{value}\n")


def assimilation(out_dir):
    """The inputs of the data assimilation from dem.asc, zones.asc and subbasins.txt.

    assimilated_snow.asc: snow water of every basin cell, from SNOW_SURVEY_SWE[0] at the
    lowest to SNOW_SURVEY_SWE[1] at the highest, linear in the elevation; listed for
    SNOW_SURVEY_DATE in snow_assimilation.txt.
    lake_codes.asc, max_ponding.asc: the reservoir's code 1 on the cells of the lake
    (lake_cells), each as deep (in m) as its ground lies below the lake's full level; nodata
    and 0 elsewhere. lake_levels.txt: levels of LAKE_LEVELS in m a.s.l. (-9999: no
    observation)."""
    header, z, zones, inside, drained, _ = basin_drainage(out_dir)
    rows, cols = len(z), len(z[0])
    low, high = elevation_range(z, inside)
    thin, deep = SNOW_SURVEY_SWE
    swe = [[thin + (deep - thin) * (z[r][c] - low) / (high - low) if inside[r][c] else NODATA
            for c in range(cols)] for r in range(rows)]
    lake, full = lake_cells(z, zones, inside, drained)
    codes = [[1 if (r, c) in lake else NODATA for c in range(cols)] for r in range(rows)]
    depth = [[full - z[r][c] if (r, c) in lake else 0.0 for c in range(cols)]
             for r in range(rows)]
    for name, grid, fmt in (("assimilated_snow.asc", swe, "%.1f"), ("lake_codes.asc", codes, "%d"),
                            ("max_ponding.asc", depth, "%.2f")):
        write_grid(os.path.join(out_dir, name), np.array(grid), header["xllcorner"],
                   header["yllcorner"], fmt)
    hydmo_list(os.path.join(out_dir, "snow_assimilation.txt"),
               "snow survey stand-in: grid files of snow water (mm) to assimilate", "grid",
               [(*SNOW_SURVEY_DATE, "assimilated_snow.asc")])
    hydmo_list(os.path.join(out_dir, "lake_levels.txt"),
               "observed levels of the lake at the reservoir in m a.s.l.", "level",
               [(y, m, d, NODATA if h == NODATA else "%.2f" % (full - h))
                for y, m, d, h in LAKE_LEVELS])
    volume = sum((full - z[r][c]) * CELL * CELL for r, c in lake)
    print(f"snow survey of {thin:g} to {deep:g} mm on {SNOW_SURVEY_DATE}; lake of "
          f"{len(lake)} cells in sub-basin {RESERVOIR_AT}, full at {full:.1f} m with "
          f"{volume:.0f} m3")


def lake_cells(z, zones, inside, drained):
    """The cells of the lake and its full level (m, one decimal): the cells of sub-basin
    RESERVOIR_AT connected to its outlet (the cell through which the most water drains)
    whose ground lies below the full level, the lowest level in steps of 0.1 m at which
    they hold LAKE_FULL_VOLUME."""
    rows, cols = len(z), len(z[0])
    _, orow, ocol = max((drained[r, c], r, c) for r in range(rows) for c in range(cols)
                        if inside[r][c] and zones[r][c] == RESERVOIR_AT)

    def flooded(level):
        cells, stack = {(orow, ocol)}, [(orow, ocol)]
        while stack:
            r, c = stack.pop()
            for dr, dc, _ in NEIGHBOURS:
                i, j = r + dr, c + dc
                if (0 <= i < rows and 0 <= j < cols and (i, j) not in cells and inside[i][j]
                        and zones[i][j] == RESERVOIR_AT and z[i][j] < level):
                    cells.add((i, j))
                    stack.append((i, j))
        return cells, sum((level - z[r][c]) * CELL * CELL for r, c in cells)

    level = round(z[orow][ocol], 1) + 0.1
    while flooded(level)[1] < LAKE_FULL_VOLUME:
        level = round(level + 0.1, 1)
    return flooded(level)[0], level


# ---- Every sub-model on: "--submodels" ----
# The sub-models of jacksboro.ctl beyond the vertical water balance, the groundwater and the
# channel routing: radiation correction, soil heat transfer with layered snow, river
# re-infiltration, the lake at the reservoir with its observed levels, and special output.
# The new sections stand between the markers below; the hand-written sections get only the
# values named in SUBMODEL_VALUES and the grids of SUBMODEL_GRIDS. Physical values are
# textbook values or invented, as the README says.

SUBMODELS_BEGIN = "# ---- sub-models: written by examples/make-jacksboro.py --submodels ----"
SUBMODELS_END = "# ---- end of the sub-models written by make-jacksboro.py ----"
# Deep soil temperature near the mean annual air temperature: 15.5 degC at sea level, falling
# with the air temperature's lapse rate (13 degC at the outlet, 8.5 degC at the summit).
SOIL_LOWER_TEMPERATURE = (15.5, -0.0065)  # degC, degC per metre
# A river bed of sand and gravel, 1 m thick, of 1e-4 m/s: its leakage 1e-4 1/s.
RIVER_BED_LEAKAGE = 1e-4  # 1/s
# Open water of the lake: albedo and roughness length (m).
OPEN_WATER = (0.08, 0.001)
# Hand-written lines that change: section, the texts after the value that the line may
# carry, and the new line.
SUBMODEL_VALUES = (
    ("[unsatzon_model]", ("surface water interaction", "surface water interaction: "
                          "river re-infiltration across processes"),
     "2      surface water interaction: river re-infiltration across processes"),
    ("[unsatzon_model]", ("ponding",), "1      ponding"),
    ("[groundwater_flow]", ("no ponds", "ponds"), "1      ponds"),
)
SUBMODEL_GRIDS = (
    "lake_codes.asc lake_codes fillcode=0",
    "max_ponding.asc max_ponding_storage fillcode=0",
    f"leakage kolmation fillcode=2 readcode=0 defaultValue={RIVER_BED_LEAKAGE:g}",
    f"kx2 gw_k_x_2 fillcode=2 readcode=0 defaultValue={AQUIFER_CONDUCTIVITY:g}",
    f"ky2 gw_k_y_2 fillcode=2 readcode=0 defaultValue={AQUIFER_CONDUCTIVITY:g}",
)


def submodel_sections(out_dir):
    """The lines of the sections between SUBMODELS_BEGIN and SUBMODELS_END."""
    with open(os.path.join(out_dir, "stations.txt")) as f:
        next(f)
        stations = [tuple(line.split("\t")[i] for i in (0, 2, 3)) for line in f if line.strip()]
    base, lapse = SOIL_LOWER_TEMPERATURE
    heat = [
        "# Soil heat transfer (method 11: temperature and ice content updated together) in the",
        "# columns of the soil table, with textbook thermal values of a mineral soil; the lower",
        "# boundary at the deep soil temperature, from the elevation.",
        "[heat_transfer]",
        "1      switch",
        "11     method: combined update of temperature and ice content",
        "0      not used",
        "0      not used",
        f"{base:g}   dTModLowBoundBase: lower boundary temperature at sea level, degC",
        f"{lapse:g} dTModLapseRate, degC per m",
        "800    dTModCDrySoil, J/(kg K)",
        "1500   dTModRhoDrySoil, kg/m3",
        "0.58   dTModLamDrySoil, W/(m K)",
        "1e-10  dTModKmin: conductivity of frozen soil, m/s",
        "0.5562 dTModLamWat, W/(m K)",
        "2.33   dTModLamIce, W/(m K)",
        "4187   dTModCWater, J/(kg K)",
        "1940   dTModCIce20, J/(kg K) at -20 degC",
        "2090   dTModCIce0, J/(kg K) at 0 degC",
        "334000 dTModLatHeat, J/kg",
        "1000   dTModRhoWater, kg/m3",
        "1.22   dTModFactor of the freezing curve",
        "0.5    dTModSEForStat",
        "60     dTModShortestStep, s",
        "3600   dTModLongestStep, s",
        "1      dTModNFactorFreezing",
        "1      dTModNFactorThawing",
        "soil_temperature_point.txt   soil temperatures of the control point",
        "soil_thaw_depth_zones.txt 2001   thaw depth, m",
        "temper.stk   soil temperature stack, degC",
        "3      its write code: the last day",
        "thaw_depth.asc   thaw depth, m",
        "3      its write code",
        "se.stk   SE stack",
        "0      not written",
        "",
        "# Layered snow on the soil columns: the snow of the snow model in up to four layers of",
        "# 0.15 m, through which its melt water seeps with the snow's own temperature. Date-stamped",
        "# stacks are named by the first four letters of their names, so these differ in them.",
        "[LayeredSnowModel]",
        "1      switch",
        "1      method",
        "450    dLayeredSnowMaxDensity, kg/m3",
        "550    dLayeredSnowMaxDensity, kg/m3",
        "-1.0   dTOffsetFreshSnow: fresh snow this much colder than the air, degC",
        "0      dDrainageDensitiySnow: no lateral flow in the snow",
        "0.1    dWaterHoldingCapacity (as the snow model's CWH)",
        "0      dSEeffectiveness in snow",
        "1      dSEeffectivenessSoil",
        "swes.stk   solid water per snow layer, mm",
        "3      its write code",
        "swel.stk   liquid water per snow layer, mm",
        "3      its write code",
        "tsnow.stk   snow temperature, degC",
        "3      its write code",
        "wcsnow.stk   water content of the snow layers",
        "0      not written",
        "hhsnow.stk   hydraulic heads of the snow layers",
        "0      not written",
        "zsnow.stk   elevation of the snow layer boundaries",
        "0      not written",
        "qsnow.stk   flux through the snow layers",
        "0      not written",
        "dsnow.stk   thickness of the snow layers, m",
        "3      its write code",
        "rhosnow.stk   density of the snow layers",
        "0      not written",
        "snow_upper_index.asc   uppermost snow layer",
        "3      its write code",
        "",
        "# One snow type: four layers of 0.15 m of a porous medium as coarse as snow, of at most",
        "# 450 kg/m3 (DryDensity).",
        "[LayeredSnowProperties]",
        "1",
        "1 snow {",
        "  method = MultipleHorizons;",
        "  layers = 4;",
        "  ksat = 1e-4;",
        "  theta_sat = 0.9;",
        "  theta_res = 0.02;",
        "  alpha = 10;",
        "  Par_n = 2;",
        "  thickness = 0.15;",
        "  DryDensity = 450;",
        "}",
        "",
        "# The reservoir of sub-basin 9 as a lake on the cells of lake_codes.asc, full at the",
        "# depth of max_ponding.asc (make-jacksboro.py --assimilation); the soil and groundwater",
        "# models pond water on it.",
        "[lake_model]",
        "1      flow control",
        "1      initialization: the grids stay as they are",
        f"{OPEN_WATER[0]:g}   albedo of open water",
        f"{OPEN_WATER[1]:g}  roughness length of open water, m",
        "0      readgrid of the lake: V0 of the reservoir at a cold start (the storage content "
        "file of a warm one)",
        "",
        "# The correction of the direct radiation for slope, aspect and the terrain's shade",
        "# (method 1), every day in hourly sub-steps.",
        "[radiation_correction]",
        "1      switch",
        "1440   time step in minutes",
        "1      method: terrain shading, no corrected temperature",
        "corr_temperature.asc   corrected temperature (methods 2 and 4)",
        "0      not written",
        "1.0    its scaling factor",
        "radiation_correction.asc   inclined over horizontal direct radiation",
        "3      its write code: the last day",
        "shadow.asc   shade of the last sub-step",
        "0      not written",
        "1      computed every step",
        "24     sub-steps of a day",
        "",
        "# Data assimilation: on SNOW_SURVEY_DATE the snow cover of the whole basin is replaced",
        "# by an invented snow survey, shared between liquid and solid water as each cell holds",
        "# them (all solid where a cell has no solid snow); the lake at the reservoir starts the",
        "# days of lake_levels.txt from the volume below the observed level (none where a level",
        "# is missing). Both made by make-jacksboro.py --assimilation.",
        "[data_assimilation]",
        "1      switch",
        "1440   time step in minutes",
        "2      rules",
        "grid {",
        "  grid-ID = snow_storage_total;",
        "  listfilename = snow_assimilation.txt;",
        "  options = {",
        "    split-into-liquid-and-solid = true;",
        "    weighing-by-glacierized-fraction = false;",
        "    default-liquid-percentage = 0;",
        "  }",
        "}",
        "reservoir {",
        "  lake-ID = 1;",
        "  AverageWaterTable = 0;",
        "  listfilename = lake_levels.txt;",
        "}",
        "",
        "# Special output: every day the snow water and the air temperature at the stations, and",
        "# the soil temperature of the first, the fourth and the last layer at the outlet's",
        "# station.",
        "[special_output]",
        "1      switch",
        "1440   time step in minutes",
        "numfiles = 1;",
        "file {",
        "header = snow_water_mm_air_temperature_degC_soil_temperature_degC;",
        "filename = stations_series.txt;",
    ]
    for grid, symbol in (("snow_storage_total", "swe"), ("temperature", "t")):
        heat += ["entity {", f"ID = {grid};", f"Symbol = {symbol};",
                 "Xcoords = " + ", ".join(x for _, x, _ in stations) + ";",
                 "Ycoords = " + ", ".join(y for _, _, y in stations) + ";", "}"]
    _, x, y = stations[0]
    heat += ["entity {", "ID = Soil_Temperature_Stack;", "Symbol = tsoil;",
             f"Xcoords = {x}, {x}, {x};", f"Ycoords = {y}, {y}, {y};", "Level = 1, 4, 8;", "}",
             "}", ""]
    return heat


def replace_block(text, begin, end, lines, before):
    """The text with lines between the markers begin and end, in place of what stood
    there; before the line before when the markers are missing."""
    text = text.split("\n")
    block = [begin] + lines + [end]
    if begin in text and end in text:
        text[text.index(begin):text.index(end) + 1] = block
    else:
        at = text.index(before)
        text[at:at] = block + [""]
    return "\n".join(text)


def section_span(lines, name):
    """First and last index of the section name (up to the next blank line)."""
    first = lines.index(name)
    last = first
    while last + 1 < len(lines) and lines[last + 1].strip():
        last += 1
    return first, last


def submodels(out_dir):
    """Switches on in jacksboro.ctl what --routing and the hand-written part leave off."""
    path = os.path.join(out_dir, "jacksboro.ctl")
    with open(path) as f:
        text = f.read()
    text = replace_block(text, SUBMODELS_BEGIN, SUBMODELS_END, submodel_sections(out_dir), ROUTING_BEGIN)
    lines = text.split("\n")
    # Each of the block's sections once in the file: a hand-written copy would be read first.
    for name in (line for line in submodel_sections(out_dir) if line.startswith("[")):
        assert lines.count(name) == 1, f"{name} stands outside the sub-model block as well"
    for section, labels, line in SUBMODEL_VALUES:
        first, last = section_span(lines, section)
        hits = [i for i in range(first + 1, last + 1)
                if lines[i].split(None, 1)[1:] and lines[i].split(None, 1)[1].strip() in labels]
        assert len(hits) == 1, f"{section}: no single line of {labels[0]}"
        lines[hits[0]] = line
    first, last = section_span(lines, "[standard_grids]")
    grids = lines[first + 2:last + 1]
    for line in SUBMODEL_GRIDS:
        if not any(g.split()[1] == line.split()[1] for g in grids):
            grids.append(line)
        else:
            grids = [line if g.split()[1] == line.split()[1] else g for g in grids]
    lines[first + 1:last + 1] = [str(len(grids))] + grids
    with open(path, "w") as f:
        f.write("\n".join(lines))
    print(f"sub-models switched on in {path}")


def main():
    if sys.argv[1] == "--assimilation":
        assimilation(sys.argv[2])
        return
    if sys.argv[1] == "--flow-times":
        flow_times(sys.argv[2])
        return
    if sys.argv[1] == "--routing":
        routing(sys.argv[2])
        return
    if sys.argv[1] == "--groundwater":
        groundwater(sys.argv[2])
        return
    if sys.argv[1] == "--spin-up":
        cores = os.cpu_count() or 2
        spin_up(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4
                else 4 if cores >= 8 else 2,
                int(sys.argv[5]) if len(sys.argv) > 5 else SPIN_UP_PASSES)
        return
    if sys.argv[1] == "--submodels":
        submodels(sys.argv[2])
        return
    npz_path, weather_path, out_dir = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        z, xll, ytop = project_dem(npz_path, work)
    down, order = flow_directions(z)
    acc = accumulation(down, order)
    zones, table = delineate(down, order, acc)
    inside = zones != NODATA
    # Cut to the basin with one cell of margin.
    rows_in = np.where(inside.any(1))[0]
    cols_in = np.where(inside.any(0))[0]
    r0, r1 = max(rows_in[0] - 1, 0), min(rows_in[-1] + 2, z.shape[0])
    c0, c1 = max(cols_in[0] - 1, 0), min(cols_in[-1] + 2, z.shape[1])
    z, zones, inside, acc = (a[r0:r1, c0:c1] for a in (z, zones, inside, acc))
    xll += c0 * CELL
    ytop -= r0 * CELL
    rows, cols = z.shape
    yll = ytop - rows * CELL

    def centre(r, c):
        return xll + (c + 0.5) * CELL, ytop - (r + 0.5) * CELL

    # Slope (m/m) by central differences, one-sided at the edges.
    dzdy, dzdx = np.gradient(z, CELL)
    slope = np.hypot(dzdx, dzdy)
    # Land use by slope: cropland below 8 %, grassland 8 to 25 %, forest from 25 %.
    landuse = np.where(slope < 0.08, 1, np.where(slope < 0.25, 2, 3))
    # Soil by elevation: sandy loam from 650 m up, silt loam below.
    soils = np.where(z >= 650.0, 2, 1)
    # Land use and soils describe the land as it is; everything else the drained terrain.
    (orow, ocol), = [cell for _, cell, to in table if to == 0]
    raised, pits = drain_terrain(z.tolist(), inside.tolist(), (orow - r0, ocol - c0),
                                 zones.tolist())
    dem_out = np.where(inside, np.round(z, 1), NODATA)
    rise = max((height - dem_out[rc] for rc, height in raised.items()), default=0.0)
    for (r, c), height in raised.items():
        z[r, c] = dem_out[r, c] = height

    grids = out_dir
    os.makedirs(grids, exist_ok=True)
    write_grid(os.path.join(grids, "dem.asc"), dem_out, xll, yll, elevation_text)
    write_grid(os.path.join(grids, "zones.asc"), zones, xll, yll, "%d")
    write_grid(os.path.join(grids, "landuse.asc"), np.where(inside, landuse, NODATA), xll, yll,
               "%d")
    write_grid(os.path.join(grids, "soils.asc"), np.where(inside, soils, NODATA), xll, yll, "%d")

    with open(os.path.join(grids, "subbasins.txt"), "w") as f:
        f.write("code\toutlet_x\toutlet_y\tarea_km2\tmean_elevation_m\tdrains_to\n")
        for code, (r, c), to in table:
            x, y = centre(r - r0, c - c0)
            cells = zones == code
            f.write(f"{code}\t{x:.1f}\t{y:.1f}\t{cells.sum() * CELL * CELL / 1e6:.2f}\t"
                    f"{z[cells].mean():.1f}\t{to}\n")

    # Stations. The two real series are placed in the basin: Seattle's at the outlet,
    # New York's at the highest cell. Four more stations carry one of them moved to
    # another cell: precipitation and wind as they are, temperature by LAPSE_RATE.
    cells = [(r, c) for r in range(rows) for c in range(cols) if inside[r, c]]
    outlet = max(cells, key=lambda rc: (acc[rc], rc))
    summit = max(cells, key=lambda rc: (z[rc], rc))

    def nearest_inside(fx, fy):
        r = int(round(fy * (rows - 1)))
        c = int(round(fx * (cols - 1)))
        return min(cells, key=lambda rc: ((rc[0] - r) ** 2 + (rc[1] - c) ** 2, rc))

    stations = [("seattle", "Seattle", outlet), ("newyork", "New York", summit),
                ("derived_sw", "Seattle", nearest_inside(0.3, 0.8)),
                ("derived_w", "Seattle", nearest_inside(0.2, 0.4)),
                ("derived_ne", "New York", nearest_inside(0.7, 0.25)),
                ("derived_se", "New York", nearest_inside(0.75, 0.7))]
    base = {"Seattle": z[outlet], "New York": z[summit]}
    weather = read_weather(weather_path)
    dates = [s[0] for s in weather["Seattle"]]

    meteo = out_dir
    with open(os.path.join(meteo, "stations.txt"), "w") as f:
        f.write("name\tseries\tx\ty\taltitude_m\ttemperature_shift_degC\n")
        for name, source, (r, c) in stations:
            x, y = centre(r, c)
            shift = LAPSE_RATE * (z[r, c] - base[source]) + 0.0
            f.write(f"{name}\t{source}\t{x:.1f}\t{y:.1f}\t{z[r, c]:.1f}\t{shift:.2f}\n")

    inputs = [("precipitation", "precipitation in mm per day", lambda s, _: "%.1f" % s[1]),
              ("temperature", "daily mean temperature in degC, (maximum + minimum) / 2",
               lambda s, shift: "%.2f" % ((s[2] + s[3]) / 2 + shift)),
              ("wind_speed", "daily mean wind speed in m/s", lambda s, _: "%.1f" % s[4])]
    for name, title, value in inputs:
        with open(os.path.join(meteo, name + ".txt"), "w") as f:
            f.write(f"{title}; daily values of vega-datasets weather.csv, stations of "
                    "stations.txt\n")
            f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.1f" % z[rc] for _, _, rc in stations) + "\n")
            f.write("x\tx\tx\tx\t" + "\t".join("%.1f" % centre(*rc)[0] for _, _, rc in stations)
                    + "\n")
            f.write("y\ty\ty\ty\t" + "\t".join("%.1f" % centre(*rc)[1] for _, _, rc in stations)
                    + "\n")
            f.write("-\t-\t-\t-\t" + "\t".join(n for n, _, _ in stations) + "\n")
            for i, (year, month, day) in enumerate(dates):
                fields = [str(year), "%02d" % month, "%02d" % day, "24"]
                for _, source, rc in stations:
                    fields.append(value(weather[source][i], LAPSE_RATE * (z[rc] - base[source])))
                f.write("\t".join(fields) + "\n")

    print(f"grid {cols} x {rows} cells of {CELL:g} m, lower-left corner {xll:.1f} {yll:.1f}")
    print(f"basin {inside.sum()} cells ({inside.sum() * CELL * CELL / 1e6:.1f} km2), "
          f"{len(table)} sub-basins, elevation {z[inside].min():.0f} to {z[inside].max():.0f} m")
    print(f"terrain drained: {pits} land cells without a lower neighbour; {len(raised)} cells "
          f"raised, by at most {rise:.2f} m")
    for name, source, (r, c) in stations:
        x, y = centre(r, c)
        print(f"station {name}: {source} series at {x:.1f} {y:.1f}, {z[r, c]:.1f} m")
    # From the files just written, as the offline forms derive them.
    flow_times(out_dir)
    routing(out_dir)
    groundwater(out_dir)
    assimilation(out_dir)
    submodels(out_dir)


if __name__ == "__main__":
    main()
