#!/usr/bin/env python3
"""Writes a generated basin for the scaling runs of the whole model (whole_model_scaling.sh).

    make_scaling_basin.py EXAMPLE_DIR OUT_DIR SIZE DAYS

A square of SIZE x SIZE cells of 50 m (SIZE 1000: 10^6 cells, all in the basin): a main
valley along the middle row falls gently to the outlet on the eastern edge; every
TRIBUTARY_SPACING columns a side valley runs north and one runs south to it, and the
hillslopes between them fall towards the side valleys. Every side valley's half is a
sub-basin, the northern one a headwater, the southern one also holding the main valley of
its stretch; the southern sub-basin of each stretch takes the northern one and the
southern sub-basin of the stretch upstream through a routing description, and the
southern sub-basin upstream of the middle holds a rule reservoir, the basin's lake, on the
lower cells of its side valley.
The side valleys' lower halves and the main valley are rivers. The stations, tables and
sub-models are those of the example (EXAMPLE_DIR: its station files and jacksboro.ctl,
whose [model_time] is set to DAYS daily steps from 21 October 2013 and whose channel
routing is replaced). Nothing here is real; the basin exists to be timed.
"""
import os
import shutil
import sys

CELL = 50.0  # m
NODATA = -9999
XLL, YLL = 731775.0, 4037400.0  # the example's lower-left corner: its stations lie inside
TRIBUTARY_SPACING = 20  # columns between side valleys: 50 stretches for SIZE 1000
OUTLET_ELEVATION = 400.0  # m: the land-use table's altitude shifts need 365 m or more
MAIN_SLOPE = 0.002  # along the main valley
SIDE_SLOPE = 0.01  # along the side valleys
HILL_SLOPE = 0.1  # across the hillslopes, towards the side valley
FLOW_VELOCITY = 0.1  # m/s, for the flow times
RIVER_REACH = 0.5  # the lower half of each side valley is a river
AQUIFER_THICKNESS = 20.0  # m
RIVER_BED_DEPTH = 2.0  # m
SOIL_PROFILE_DEPTH = 1.3  # m: the soil table's profile in jacksboro.ctl
START_SATURATION = 5.0  # m of the aquifer saturated at the start
LAKE_LENGTH = 10  # cells of the lake up the side valley
LAKE_FREEBOARD = 1.0  # m


def leakage_by_soil(example):
    """The example's leakage factor between the soil profile and the aquifer (the text of
    its gw_leakage_1.asc) by soil code: the example derives it from the soil table, one
    value per soil."""
    def cells(name):
        with open(os.path.join(example, name)) as f:
            return [w for line in f.read().splitlines()[6:] for w in line.split()]
    factors = {}
    for soil, factor in zip(cells("soils.asc"), cells("gw_leakage_1.asc")):
        if soil != str(NODATA) and factor != str(NODATA):
            factors.setdefault(int(float(soil)), factor)
    return factors


def main():
    example, out, size, days = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    stretches = max(1, size // TRIBUTARY_SPACING)
    mid = size // 2  # the main valley's row, 0 the northern one

    def stretch(c):
        return min(c // TRIBUTARY_SPACING, stretches - 1)

    def side_column(k):
        return k * TRIBUTARY_SPACING + TRIBUTARY_SPACING // 2

    def last_column(k):
        return size - 1 if k == stretches - 1 else (k + 1) * TRIBUTARY_SPACING - 1

    def north_code(k):
        return 2 * k + 1

    def south_code(k):
        return 2 * k + 2

    os.makedirs(os.path.join(out, "output"), exist_ok=True)
    for name in ("precipitation.txt", "temperature.txt", "wind_speed.txt",
                 "temperature_lattice.txt", "observed_discharge.txt", "MpiSpeedFactor.dat",
                 "snow_assimilation.txt"):
        shutil.copy(os.path.join(example, name), os.path.join(out, name))

    grids = {name: [] for name in ("dem", "zones", "landuse", "soils", "flow_times",
                                   "river_depth", "river_width", "river_links", "regions",
                                   "aquifer_thickness_2", "gw_fixed_head_2", "gw_head1",
                                   "gw_head2", "gw_leakage_1", "assimilated_snow",
                                   "lake_codes", "max_ponding")}
    leakage = leakage_by_soil(example)
    reach = int(mid * RIVER_REACH)
    lake_at = south_code(stretches // 2)
    # The lake: the side valley of the reservoir's sub-basin and the cell on either side of
    # it, from the main valley LAKE_LENGTH cells up, full LAKE_FREEBOARD above its highest
    # valley cell.
    lake_k = stretches // 2
    lake_full = (OUTLET_ELEVATION + MAIN_SLOPE * (size - 1 - side_column(lake_k)) * CELL
                 + SIDE_SLOPE * LAKE_LENGTH * CELL + LAKE_FREEBOARD)
    # The observed lake levels on the example's dates, as far below this lake's full level
    # as the example's first level lies below its own (missing values stay missing).
    with open(os.path.join(example, "lake_levels.txt")) as f:
        level_lines = f.read().splitlines()
    first = None
    with open(os.path.join(out, "lake_levels.txt"), "w") as f:
        for i, line in enumerate(level_lines):
            words = line.split("\t")
            if i >= 5 and len(words) == 5 and words[4] != "-9999":
                value = float(words[4])
                first = value if first is None else first
                words[4] = "%.2f" % (lake_full - 1.5 + value - first)
            f.write("\t".join(words) + "\n")
    for r in range(size):
        rows = {name: [] for name in grids}
        dy = abs(r - mid)
        for c in range(size):
            k = stretch(c)
            dx = abs(c - side_column(k))
            main = OUTLET_ELEVATION + MAIN_SLOPE * (size - 1 - c) * CELL
            z = main if dy == 0 else main + SIDE_SLOPE * dy * CELL + HILL_SLOPE * dx * CELL
            code = north_code(k) if r < mid else south_code(k)
            # Along the hillslope to the side valley, down it to the main valley (the north's
            # outlet is the cell above it), then along the main valley to the stretch's end.
            path = dx + (dy - 1 if r < mid else dy)
            if r >= mid:
                path += last_column(k) - (side_column(k) if dy > 0 else c)
            river = dy == 0 or (dx == 0 and dy <= reach)
            # Upstream area (km²) of a river cell, for its width and depth.
            if dy == 0:
                area = (c + 1) * size * CELL * CELL / 1e6
            else:
                area = (mid - dy + 1) * TRIBUTARY_SPACING * CELL * CELL / 1e6
            rows["dem"].append("%.2f" % z)
            rows["zones"].append(str(code))
            rows["landuse"].append("1" if river else ("3" if dx > TRIBUTARY_SPACING // 4 else "2"))
            soil = 2 if z > OUTLET_ELEVATION + 200 else 1
            rows["soils"].append(str(soil))
            rows["flow_times"].append(str(int(path * CELL / FLOW_VELOCITY)))
            rows["river_depth"].append("%.2f" % (0.3 * area ** 0.3) if river else "0")
            rows["river_width"].append("%.2f" % (1.5 * area ** 0.5) if river else "0")
            rows["river_links"].append(str(code) if river else "0")
            rows["regions"].append("1" if c < size // 2 else "2")
            # The snow survey the data assimilation reads: more snow higher up, as the
            # example's survey has (20 to 200 mm).
            rows["assimilated_snow"].append("%.1f" % min(200.0, 20.0 + 0.5 * (z - OUTLET_ELEVATION)))
            lake = (code == lake_at and k == lake_k and dx <= 1 and 1 <= dy <= LAKE_LENGTH
                    and z < lake_full)
            rows["lake_codes"].append("1" if lake else str(NODATA))
            rows["max_ponding"].append("%.2f" % (lake_full - z) if lake else "0")
            rows["aquifer_thickness_2"].append("%.1f" % AQUIFER_THICKNESS)
            top = z - SOIL_PROFILE_DEPTH
            held = z - RIVER_BED_DEPTH
            rows["gw_fixed_head_2"].append("%.2f" % held if river else str(NODATA))
            rows["gw_head1"].append("%.2f" % (z - 0.7))
            rows["gw_leakage_1"].append(leakage[soil])
            rows["gw_head2"].append("%.2f" % (held if river else
                                              top - AQUIFER_THICKNESS + START_SATURATION))
        for name in grids:
            grids[name].append(" ".join(rows[name]))
    header = (f"ncols {size}\nnrows {size}\nxllcorner {XLL:.1f}\nyllcorner {YLL:.1f}\n"
              f"cellsize {CELL:g}\nNODATA_value {NODATA}\n")
    for name, lines in grids.items():
        text = header + "\n".join(lines) + "\n"
        files = [name + ".asc"] + ([name + "_old.asc"] if name.startswith("gw_head") else [])
        for f in files:
            with open(os.path.join(out, f), "w") as stream:
                stream.write(text)

    # The channel routing: one description per southern sub-basin.
    def channel(area_km2, length):
        width = 1.5 * area_km2 ** 0.5
        return (f"kh = 3, kv = 12, Bh = {width:.2f}, Bv = {10 * width:.2f}, "
                f"Th = {0.3 * area_km2 ** 0.3:.2f}, Mh = 30, Mv = 15, I = {MAIN_SLOPE:.5f}, "
                f"L = {length:.0f}, AE = {area_km2:.6f}")

    half = mid * TRIBUTARY_SPACING * CELL * CELL / 1e6
    outlet = south_code(stretches - 1)
    lines = ["[routing_model]", "1      switch", "1440   time step in minutes",
             "1 2000 20 24   specific discharges, 24 sub-intervals a day",
             "routed_discharge.txt 2001", "observed_discharge.txt", "1",
             f"{outlet} 1", "0"]
    for k in range(stretches):
        upstream = (k + 1) * size * TRIBUTARY_SPACING * CELL * CELL / 1e6
        code = south_code(k)
        lines.append(f"TG {code} (AE = {upstream:.6f}, AErel = 1)")
        if k == 0:
            lines.append(f"OL {north_code(k)} ({channel(half, TRIBUTARY_SPACING * CELL / 2)})")
        else:
            lines.append(f"SUMTRIB {north_code(k)}&{south_code(k - 1)} "
                         f"({channel(upstream - half, TRIBUTARY_SPACING * CELL)})")
        if code == lake_at:
            lines.append(f"SP 1 file = reservoir_1.txt V0 = 50000 C0 = 0 0 0 0 0 0 0 0 0 "
                         f"dTmin = 3600")
    lines += ["end of the routing descriptions", "", "[abstraction_rule_reservoir_1]",
              "4      # rows: stored volume (m3) and release (m3/s)", "0 0", "500000 0.5",
              "2000000 3", "3000000 8"]

    end_day = 21 + days - 1
    with open(os.path.join(example, "jacksboro.ctl")) as f:
        text = f.read().split("\n")
    control, skipping, section = [], False, ""
    for line in text:
        if line.startswith("# ---- channel routing: written by"):
            skipping = True
            control += lines
            continue
        if line.startswith("# ---- end of the channel routing"):
            skipping = False
            continue
        if skipping:
            continue
        if line.startswith("["):
            section = line.split()[0]
        key = line.split(" ")[0]
        replaced = {"startyear": "startyear = 2013", "startmonth": "startmonth = 10",
                    "startday": "startday = 21", "endyear": "endyear = 2013",
                    "endmonth": "endmonth = 10", "endday": f"endday = {end_day}"}
        if section == "[model_time]" and key in replaced:
            line = replaced[key]
        # Sub-basin parameters of the silting-up and the soil model, given for the first and
        # the last code: those of the first hold for all but the last.
        if line.startswith("1 11 "):
            line = f"1 {2 * stretches}   the first and the last sub-basin code"
        if section == "[groundwater_flow]" and "grid read flag" in line:
            line = "1      grid read flag: the heads of gw_head1.asc, gw_head2.asc"
        # A cold start: the example's start from its spin-up is a state of its own grid.
        if line.startswith("1 ") and " readgrid" in line:
            line = "0" + line[1:]
        if line.split()[1:2] == ["SurfStorSiltingUp"]:
            line = "surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0"
        # The special output's points (the example's stations) at the basin's centre cell.
        if section == "[special_output]" and key in ("Xcoords", "Ycoords"):
            count = line.count(",") + 1
            centre = (XLL if key == "Xcoords" else YLL) + (size // 2 + 0.5) * CELL
            line = f"{key} = " + ", ".join([f"{centre:.1f}"] * count) + ";"
        control.append(line)
    with open(os.path.join(out, "jacksboro.ctl"), "w") as f:
        f.write("\n".join(control))
    print(f"{size} x {size} cells, {2 * stretches} sub-basins, {stretches} routing descriptions")


if __name__ == "__main__":
    main()
