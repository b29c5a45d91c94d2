#!/usr/bin/env python3
"""The water balance of a run of the example basin, formed from the run's own outputs.

    water_balance.py RUN CONTROL [--start FOLDER] [--closes]
    water_balance.py variant EXAMPLE_CONTROL first|second FIRST_DAY LAST_DAY OUT_CONTROL
    water_balance.py continue FIRST_OUTPUT FOLDER

The first form prints every term and the residual:

RUN      the run folder: CONTROL (its control file) and the inputs are there, the outputs
         in its output folder ("DefaultOutputDirectory").
--start  the output folder of the run this one continued from: its storage content files
         and grids are the state at the start. Without it, a run whose soil model read the
         state of an earlier run (its readgrid 1 or 3, as the example's start from its
         spin-up) starts from the state files it read: those in the folder it reads its
         grids from (RUN, or the "InitialStateDirectory" of "[output_interval]"), with the
         soil water of "model-start" in the run log; any other run is a cold start: no
         snow, interception, surface water, runoff in transit or channel water, the soil
         water of "model-start" in the run log, the aquifer's heads of the input grids and
         the reservoirs' starting volumes of the routing descriptions.
--closes the exit status says whether the balance closes to round-off: the residual
         within half a unit of the last written digit of every value read (summed, as each
         value enters) plus 1e-9 of the precipitation.

Every term is a basin mean in mm (all cells of the zone grid have the same area):

    residual = precipitation + extern inflows + assimilated snow + assimilated lake water
               - evapotranspiration - outlet discharge - extern abstractions
               - groundwater boundary outflow - change of the stores

with the stores snow (the snow model's, and the soil columns' snow layers), interception,
soil water (with ponding outside lake cells), surface water, the baseflow the soil
columns still owe the groundwater (what the groundwater model handed them in its last
sub-step, and what columns at their lowest content could not give yet, in the storage
content file), the second and deeper groundwater layers (the first is
the soil profile, counted with the soil water), runoff in transit in the flow-time zones
and their linear storages, water in the channels and in the reservoirs (a lake's water is
the reservoir's volume). Precipitation, evapotranspiration, the groundwater balances and,
with two or more groundwater layers, the baseflow are summed over the run from, in this
order: their monthly sums (write-code digit 2 = 3) when every month of the run has one (a
month's sum is written only when the month ends inside the run, so this needs a run that
ends at a month's end); their sums over the run (digit 2 = 1, "<base>.sum"); their zone
statistics, where these hold the grid's values (the evapotranspiration's; the
precipitation's only when neither the regional superposition nor the precipitation
correction changes the grid after the interpolation) and the term is one of the whole
basin. A term that none of these gives is printed as not formed, with the
reason, and stays in the residual. Grids are read as the run wrote them: ASCII, or 8-byte
binary (12 header values) when "WriteDoubleGrids" is 1; stacks likewise.

The second form writes the balance variant of the example's control file, which closes
to round-off (variant() says how it differs); the third copies the state an earlier run
left to the folder of the run that continues from it.
"""
import argparse
import datetime
import glob
import math
import os
import re
import shutil
import struct
import sys

NODATA = -9999.0
HEADER_VALUES = 12
MM_PER_M = 1000.0
SECONDS_PER_MINUTE = 60.0
M3_PER_MM_KM2 = 1000.0  # 1 mm over 1 km²


class Value:
    """A number with the rounding it was read with: half a unit of its last digit."""

    def __init__(self, value=0.0, bound=0.0):
        self.value = value
        self.bound = bound

    def __add__(self, other):
        return Value(self.value + other.value, self.bound + other.bound)

    def __sub__(self, other):
        return Value(self.value - other.value, self.bound + other.bound)

    def scaled(self, factor):
        return Value(self.value * factor, self.bound * abs(factor))


def rounding(text, significant=None):
    """Half a unit of the last digit of a number as written: of its last decimal in a
    fixed format, of its last significant digit in a general format of that many
    significant digits (which drops trailing zeros: "0" is exactly 0)."""
    value = float(text)
    if significant is not None:
        if value == 0:
            return 0.0
        return 0.5 * 10.0 ** (math.floor(math.log10(abs(value))) - (significant - 1))
    mantissa, _, exponent = text.lower().partition("e")
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    return 0.5 * 10.0 ** (int(exponent or 0) - decimals)


def number(text, significant=None):
    return Value(float(text), rounding(text, significant))


# Grids and table rows written with six significant digits, states with seventeen.
GRID_DIGITS = 6
STATE_DIGITS = 17


# ---- control file ----


def sections(path):
    """The lines of every section (comments and empty lines dropped), by section name."""
    result = {}
    current = None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^\[(.+)\]$", line)
            if m:
                current = m.group(1)
                result.setdefault(current, [])
            elif current is not None:
                result[current].append(line)
    return result


# Settings the model takes as on only when their switch is above 0; every other sub-model
# (and the lakes' flow control) runs whenever its switch is not 0 (the lateral ones with 3:
# on, without flow between zones).
ON_ABOVE_ZERO = ("heat_transfer", "LayeredSnowModel")


def switched_on(ctl, section):
    lines = ctl.get(section)
    if not lines:
        return False
    try:
        switch = int(lines[0].split()[0])
    except ValueError:
        return False
    return switch > 0 if section in ON_ABOVE_ZERO else switch != 0


def key_value(lines, key, default=None):
    for line in lines:
        m = re.match(r"^%s\s*=\s*(\S+?);?$" % re.escape(key), line)
        if m:
            return m.group(1)
    return default


def name_before(lines, comment):
    """The file name on the line whose comment holds the text (a name with its write
    code on the next line)."""
    for i, line in enumerate(lines):
        if comment in line:
            return line.split()[0], int(lines[i + 1].split()[0])
    return None, 0


def name_after_statistics(lines, statistics):
    """Grid name and write code that follow a statistics line (the snow model's layout)."""
    for i, line in enumerate(lines):
        if line.split()[0] == statistics:
            return lines[i + 1].split()[0], int(lines[i + 2].split()[0])
    return None, 0


# ---- grids and stacks ----


def read_grid(path):
    """The values of a grid's cells row by row from the north (None where nodata): ASCII
    or 8-byte binary."""
    with open(path, "rb") as f:
        start = f.read(4)
    if start.lower() == b"ncol":
        with open(path) as f:
            header = {}
            for _ in range(6):
                key, value = f.readline().split()
                header[key.lower()] = value
            texts = f.read().split()
        return [number(t, GRID_DIGITS) if t != "-9999" else None for t in texts]
    with open(path, "rb") as f:
        data = f.read()
    head = struct.unpack_from("<%dd" % HEADER_VALUES, data, 0)
    cols, rows = int(head[0]), int(head[1])
    values = struct.unpack_from("<%dd" % (rows * cols), data, HEADER_VALUES * 8)
    return [None if v == NODATA else Value(v) for v in values]


def read_stack(path):
    """Per cell, the levels 0..n of a stack (ASCII or 8-byte binary)."""
    with open(path, "rb") as f:
        start = f.read(11)
    if start.startswith(b"stack_ncols"):
        with open(path) as f:
            header = [f.readline().split() for _ in range(HEADER_VALUES)]
            texts = f.read().split()
        cols, rows, levels = int(float(header[0][1])), int(float(header[1][1])), \
            int(float(header[11][1]))
        values = [number(t, GRID_DIGITS) if float(t) != NODATA else None for t in texts]
    else:
        with open(path, "rb") as f:
            data = f.read()
        head = struct.unpack_from("<%dd" % HEADER_VALUES, data, 0)
        cols, rows, levels = int(head[0]), int(head[1]), int(head[11])
        raw = struct.unpack_from("<%dd" % (rows * cols * (levels + 1)), data, HEADER_VALUES * 8)
        values = [None if v == NODATA else Value(v) for v in raw]
    depth = levels + 1
    return [values[i * depth:(i + 1) * depth] for i in range(rows * cols)]


class Basin:
    def __init__(self, run, ctl):
        zone_file = ctl["zone_grid"][0].split()[0]
        self.zones = [None if v is None else int(v.value)
                      for v in read_grid(os.path.join(run, zone_file))]
        self.cells = [i for i, z in enumerate(self.zones) if z is not None]
        self.count = len(self.cells)
        with open(os.path.join(run, zone_file)) as f:
            header = dict(f.readline().split() for _ in range(6))
        size = float(header.get("cellsize", header.get("CELLSIZE")))
        self.area_m2 = self.count * size * size
        self.cells_of = {}
        for i in self.cells:
            self.cells_of[self.zones[i]] = self.cells_of.get(self.zones[i], 0) + 1

    def mean(self, values, where=None):
        """Basin mean of a grid's cells (those where(i) allows), in the grid's unit."""
        total = Value()
        for i in self.cells:
            if where is not None and not where(i):
                continue
            v = values[i]
            if v is not None:
                total = total + v
        return total.scaled(1.0 / self.count)

    def m3_to_mm(self, volume):
        return volume.scaled(MM_PER_M / self.area_m2)


def output_file(outdir, name):
    path = os.path.join(outdir, name)
    return path if os.path.exists(path) else None


class NotFormed(Exception):
    """A term that the run's outputs do not give; the text says why."""


def monthly_sum_files(outdir, grid_name, months):
    """The monthly sums NAME_YYYYMM.sum of a grid written for the given months, by month."""
    stem = os.path.splitext(grid_name)[0]
    found = {}
    for p in glob.glob(os.path.join(outdir, stem + "_[0-9][0-9][0-9][0-9][0-9][0-9].sum")):
        digits = p[-10:-4]
        month = (int(digits[:4]), int(digits[4:]))
        if month in months:
            found[month] = p
    return found


# ---- text outputs ----


def table_rows(path):
    """The data rows (year month day hour values...) of a statistics or routing file; a file
    the run did not write ends the tool with its name."""
    if not os.path.exists(path):
        raise SystemExit("the balance reads %s, which the run did not write" % path)
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.split("\t")
            if len(fields) > 4 and re.match(r"^\d{4}$", fields[0].strip()):
                rows.append([x.strip() for x in fields])
    return rows


def table_columns(path, names):
    """The positions of the named columns in the tab-separated header of a routing file."""
    with open(path) as f:
        header = [h.strip() for h in f.readline().split("\t")]
    return [header.index(n) for n in names]


def statistics_basin_means(path):
    """Date (y, m, d) and the basin-mean column (the last) of every row of a zone
    statistics file."""
    return [((int(r[0]), int(r[1]), int(r[2])), number(r[-1])) for r in table_rows(path)]


def outlet_column(path):
    """Column of the routed-discharge file whose area share is 1: the basin's outlet."""
    with open(path) as f:
        for line in f:
            if line.startswith("--"):
                shares = line.rstrip("\n").split("\t")
                for k, s in enumerate(shares):
                    if s.strip() and s.strip() != "--" and abs(float(s) - 1.0) < 1e-7:
                        return k
    raise SystemExit("no outlet (area share 1) in " + path)


# ---- storage content files ----


def state_sections(path):
    """The lines of every section of a storage content file."""
    result = {}
    current = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^\[(.+)\]$", line)
            if m:
                current = m.group(1)
                result[current] = []
            elif current is not None:
                result[current].append(line)
    return result


def numbers_of(line):
    """The numbers at the start of a line, before its comment, as written."""
    values = []
    for t in line.split("(")[0].split():
        try:
            float(t)
        except ValueError:
            break
        values.append(t)
    return values


def flow_time_zone_water(lines, basin, recessions, first_process):
    """Runoff in transit in a block of flow-time zones (mm over the basin): what zones 2
    and beyond hold (zone 1 was released in the last step), and on process 0 what the
    linear storages of the sub-basins hold, recession/(1 - recession) times their
    outflow (mm per step) over the sub-basin's share of the basin."""
    total = Value()
    tracer = None
    zone = 0
    subbasin = 0
    codes = recessions["codes"]
    for line in lines:
        if "(0=runoff" in line:
            tracer = int(numbers_of(line)[0])
        elif tracer != 0:
            continue
        elif "maxzeit)" in line:
            subbasin = int(numbers_of(line)[0])
            zone = 0
        elif "(zoneFZT_QD" in line:
            zone += 1
            if zone >= 2:
                total = total + number(numbers_of(line)[1], STATE_DIGITS).scaled(1.0 / basin.count)
        elif "(zoneFZT_QI" in line:
            if zone >= 2:
                total = total + number(numbers_of(line)[1], STATE_DIGITS).scaled(1.0 / basin.count)
        elif first_process and ("(QDd[" in line or "(QIi[" in line):
            e = recessions["direct" if "(QDd[" in line else "inter"][subbasin - 1]
            share = basin.cells_of.get(codes[subbasin - 1], 0) / basin.count
            total = total + number(numbers_of(line)[0], STATE_DIGITS).scaled(e / (1 - e) * share)
    return total


def soil_recessions(lines, step_minutes):
    """Sub-basin codes and the recessions of the linear storages of a soil block."""
    result = {"codes": [], "direct": [], "inter": []}
    for line in lines:
        if "(code)" in line:
            result["codes"] = [int(float(x)) for x in line.split("(")[0].split()]
        elif "(kelsqd in min)" in line:
            result["direct"] = [math.exp(-step_minutes / float(x)) for x in numbers_of(line)]
        elif "(kelsqi in min)" in line:
            result["inter"] = [math.exp(-step_minutes / float(x)) for x in numbers_of(line)]
    return result


def routing_descriptions(ctl):
    """From the routing descriptions of the control file: each channel's own flow code
    (a tributary's sub-basin code, None for an inflow), its storage constants (main
    channel, flood plain) and its catchment area (km²), in the order of the storage
    content file (per description: the single tributaries (OL), then the joined ones
    (SUMTRIB), each kind in the order of the text, then the inflows); the reservoirs in that
    order, each with its code, its file and its starting volume (m³); the extern
    abstractions' and inflows' files."""
    descriptions = []
    reservoirs = []
    abstractions = []
    inflows = []
    current = None
    for line in ctl.get("routing_model", []):
        words = line.split()
        if words[0] == "TG":
            current = {"code": int(words[1]), "single": [], "tributaries": [], "inflows": []}
            descriptions.append(current)
            continue
        if current is None:
            continue
        params = dict(re.findall(r"(\w+)\s*=\s*([-+0-9.eE]+)", line))
        single = re.match(r"OL\s*(\d+)", line.strip())
        if single:
            current["single"].append(
                {"own": int(single.group(1)), "km": float(params["kh"]),
                 "kf": float(params["kv"]), "area": float(params["AE"])})
        elif words[0] in ("TRIB", "SUMTRIB") or re.match(r"^(TRIB|SUMTRIB)\d", words[0]):
            codes = [int(c) for c in re.findall(r"\d+", words[1])]
            current["tributaries"].append(
                {"own": codes[0], "km": float(params["kh"]), "kf": float(params["kv"]),
                 "area": float(params["AE"])})
        elif words[0] == "ZL":
            current["inflows"].append(
                {"own": None, "km": float(params["kh"]), "kf": float(params["kv"]),
                 "area": float(params["AE"])})
            if "extern" in words:
                inflows.append(words[words.index("extern") + 1])
        elif words[0] == "SP":
            reservoirs.append({"code": int(words[1]),
                               "file": re.search(r"file\s*=\s*(\S+)", line).group(1),
                               "start": float(params["V0"])})
        elif words[0] == "AL" and "extern" in words:
            abstractions.append(words[words.index("extern") + 1])
    return descriptions, reservoirs, abstractions, inflows


def channel_water(lines, descriptions, basin):
    """Water in the channels and reservoirs of the routing's section (mm over the basin):
    per channel, what waits in its translation buffer beyond the sub-intervals that left
    it (the delay positions of each sub-channel) and what its linear storages hold per
    sub-interval chain, c/(1 - c) times their outflow for the main channel and the flood
    plain each with its own recession c (the flood plain's part of the outflow follows the
    outflows on their line; a file without it split them by the flood-plain share), each
    value a flow in mm per step over the channel's catchment area for one sub-interval;
    per reservoir its volume.
    A SUMTRIB channel writes the buffers of its further tributaries before its own: only
    its own is routed."""
    channels = Value()
    reservoirs = []
    state = {"channel": None, "buffer": [], "sub": [], "reading": False}
    queue = []
    d = -1

    def close_block():
        nonlocal channels
        channel, buffer, sub = state["channel"], state["buffer"], state["sub"]
        state.update(channel=None, buffer=[], sub=[], reading=False)
        if channel is None or not sub:
            return
        g = len(sub[0][0])
        width = (len(buffer) - g) // len(sub)
        cm = math.exp(-1.0 / channel["km"])
        cf = math.exp(-1.0 / channel["kf"])
        scale = channel["area"] * M3_PER_MM_KM2 / g
        for m, (outflows, share, last, plains) in enumerate(sub):
            for p in range(m * width + g + 1, last + 1):
                channels = channels + buffer[p - 1].scaled(scale)
            plains = plains or [y.scaled(share.value) for y in outflows]
            for y, plain in zip(outflows, plains):
                channels = channels + (y - plain).scaled(cm / (1 - cm) * scale)
                channels = channels + plain.scaled(cf / (1 - cf) * scale)

    for line in lines:
        if "(routing subbasin with tributaries" in line:
            close_block()
            d += 1
            desc = descriptions[d]
            queue = desc["single"] + desc["tributaries"] + desc["inflows"]
        elif "(tracer/flow index and" in line:
            tracer, flow = (int(x) for x in numbers_of(line)[:2])
            if tracer != 0:
                state["reading"] = False
                continue
            close_block()
            if "external inflow" in line:
                own = queue[0] if queue and queue[0]["own"] is None else None
            else:
                own = queue[0] if queue and queue[0]["own"] == flow else None
            if own is not None:
                queue.pop(0)
            state.update(channel=own, reading=own is not None)
        elif "Qaus[subchannel" in line:
            state["reading"] = False
            if state["channel"] is not None:
                values = [number(x, STATE_DIGITS) for x in numbers_of(line)]
                g = int(re.search(r"\]\[1\.\.(\d+)\]", line).group(1))
                state["sub"].append([values[:g], None, None, values[g:2 * g]])
        elif "qvzuq[subchannel" in line:
            if state["channel"] is not None:
                values = numbers_of(line)
                state["sub"][-1][1] = number(values[0], STATE_DIGITS)
                state["sub"][-1][2] = int(values[1])
        elif "(number of reservoirs)" in line:
            close_block()
        elif "(reservoir " in line:
            reservoirs.append(number(numbers_of(line)[0], STATE_DIGITS))
        elif state["reading"]:
            state["buffer"].extend(number(x, STATE_DIGITS) for x in line.split())
    close_block()
    return basin.m3_to_mm(channels), reservoirs


# ---- the stores of a state ----


class Stores:
    """The stores at one moment, mm over the basin."""

    names = ["snow", "snow layers", "interception", "soil water", "ponding", "surface water",
             "baseflow owed", "groundwater", "flow-time zones", "channels", "reservoirs",
             "re-infiltration owed", "irrigation owed"]

    def __init__(self):
        self.parts = {n: Value() for n in self.names}
        # Each reservoir's volume (m³), in the order of the routing descriptions.
        self.reservoir_volumes = []


class Run:
    def __init__(self, folder, control):
        self.folder = folder
        self.ctl = sections(os.path.join(folder, control))
        out = key_value(self.ctl["output_interval"], "DefaultOutputDirectory", "./")
        self.outdir = os.path.join(folder, out)
        self.step_minutes = float(key_value(self.ctl["output_interval"], "timestep"))
        self.basin = Basin(folder, self.ctl)
        self.descriptions, self.reservoirs, self.abstractions, self.inflows = \
            routing_descriptions(self.ctl)
        self.lake_cells = self.grid_of_standard("lake_codes")
        self.first_step, self.last_step = self.period()
        self.months = []
        y, m = self.first_step[:2]
        while (y, m) <= self.last_step[:2]:
            self.months.append((y, m))
            y, m = (y + 1, 1) if m == 12 else (y, m + 1)
        # Where each summed term came from, and why a term was not formed.
        self.sources = {}
        self.not_formed = {}

    def period(self):
        """Dates (year, month, day) of the run's first and last step: the rows of the
        precipitation's statistics when written, else the dates of "[model_time]"."""
        words = self.ctl["precipitation"][6].split()
        path = output_file(self.outdir, words[0])
        rows = statistics_basin_means(path) if path is not None else []
        if rows:
            return rows[0][0], rows[-1][0]
        keys = {}
        for line in self.ctl["model_time"]:
            m = re.match(r"^(\w+)\s*=\s*(-?\d+)", line)
            if m:
                keys[m.group(1)] = int(m.group(2))
        return ((keys["startyear"], keys["startmonth"], keys["startday"]),
                (keys["endyear"], keys["endmonth"], keys["endday"]))

    def statistics_of(self, section, statistics):
        """File and code of a statistics line of a section: the line that starts with the
        file name."""
        for line in self.ctl.get(section, []):
            words = line.split()
            if len(words) >= 2 and words[0] == statistics and re.match(r"^\d+$", words[1]):
                return words[0], int(words[1])
        return None, 0

    def summed(self, grid_name, where=None, statistics=None, statistics_note=""):
        """The basin mean (over the cells where(i) allows) of a grid summed over the run,
        and where it comes from: its monthly sums when every month of the run has one, its
        sum over the run, or, for a term of the whole basin, the zone statistics (file,
        code) that hold the grid's values. NotFormed when none of these is there;
        statistics_note says why the statistics named do not serve."""
        stem = os.path.splitext(grid_name)[0]
        monthly = monthly_sum_files(self.outdir, grid_name, self.months)
        if len(monthly) == len(self.months):
            total = Value()
            for month in self.months:
                total = total + self.basin.mean(read_grid(monthly[month]), where)
            return total, "monthly sums %s_YYYYMM.sum" % stem
        path = output_file(self.outdir, stem + ".sum")
        if path is not None:
            return self.basin.mean(read_grid(path), where), "the run's sum %s.sum" % stem
        if statistics is not None and statistics[0] and where is None and not statistics_note:
            name, code = statistics
            path = output_file(self.outdir, name)
            if path is not None and code > 1000:
                kind, steps = code // 1000, code % 1000
                total = Value()
                for _, v in statistics_basin_means(path):
                    total = total + (v.scaled(steps) if kind in (1, 2, 5) else v)
                return total, "zone statistics %s" % name
        last = "%04d-%02d-%02d" % self.last_step
        written = ", ".join("%04d%02d" % m for m in sorted(monthly)) or "none"
        text = ("%s: a month's sum %s_YYYYMM.sum is written only when the month ends inside "
                "the run, and this run's last step (%s) does not end its month (sums written "
                "for the months: %s); nor is there the run's sum %s.sum (write code with "
                "tens digit 1, as 13)" % (grid_name, stem, last, written, stem))
        if statistics is not None and statistics[0]:
            text += ", and %s does not serve: %s" % (
                statistics[0], statistics_note or ("it is not written" if where is None else
                                                   "it holds the basin's mean, not the cells "
                                                   "this term needs"))
        raise NotFormed(text)

    def term(self, f, label, compute):
        """f[label] = the value compute() gives, with its source; None when not formed."""
        try:
            f[label], self.sources[label] = compute()
        except NotFormed as e:
            f[label] = None
            self.not_formed[label] = str(e)

    def standard_grid(self, name):
        """File and default value of a standard grid."""
        for line in self.ctl.get("standard_grids", [])[1:]:
            words = line.split()
            if len(words) >= 2 and words[1] == name:
                default = None
                for w in words:
                    if w.startswith("defaultValue="):
                        default = float(w.split("=")[1])
                read = not any(w == "readcode=0" for w in words)
                return words[0], read, default
        return None, False, None

    def grid_of_standard(self, name):
        """Cell values of a standard grid read from a file, or its default in every cell;
        None when it is not there."""
        f, read, default = self.standard_grid(name)
        if f is None:
            return None
        if read:
            return read_grid(os.path.join(self.folder, f))
        if default is None or default == NODATA:
            return None
        return [Value(default) if z is not None else None for z in self.basin.zones]

    def groundwater_layers(self):
        lines = self.ctl.get("groundwater_flow")
        if not switched_on(self.ctl, "groundwater_flow"):
            return 0
        return int(lines[8].split()[0])

    def groundwater_names(self):
        lines = self.ctl["groundwater_flow"]
        names = {}
        for i, line in enumerate(lines):
            words = line.split()
            if "heads of layer" in line:
                names[("head", int(words[-1]))] = (words[0], int(lines[i + 1].split()[0]))
            elif "balance of layer" in line:
                names[("balance", int(words[-1]))] = (words[0], int(lines[i + 1].split()[0]))
        return names

    # -- the stores --

    def readgrid(self, section):
        """The code of the section's "readgrid" line."""
        return next(line.split()[0] for line in self.ctl[section] if "readgrid" in line)

    def starts_from_state(self):
        """Whether the soil model read the state of an earlier run (readgrid 1 or 3), and
        with it the routing's and the surface routing's sections. The snow and interception
        models read theirs (readgrid 1) or start empty (readgrid 0: no snow, an empty
        canopy), which the start's stores then take."""
        if not switched_on(self.ctl, "unsatzon_model"):
            return False
        if self.readgrid("unsatzon_model") not in ("1", "3"):
            return False
        for section in ("snow_model", "interception_model"):
            if switched_on(self.ctl, section) and self.readgrid(section) not in ("0", "1"):
                raise SystemExit("the soil model starts from a state, but [%s] has readgrid %s: "
                                 "give the state at the start with --start"
                                 % (section, self.readgrid(section)))
        return True

    def state_folder(self):
        """The folder the run reads its state from: "InitialStateDirectory", else the run
        folder."""
        folder = key_value(self.ctl["output_interval"], "InitialStateDirectory")
        return self.folder if folder is None else os.path.join(self.folder, folder)

    def stores(self, state_dir, cold, inputs=False):
        """The stores at the end of a run whose outputs are in state_dir, or, with cold,
        at the cold start of this run; with inputs, at the start of this run from the state
        files in state_dir it read (the soil water from its run log, since the soil model
        reads its water contents, not "SB_2_grid")."""
        s = Stores()
        b = self.basin
        if cold:
            s.parts["soil water"] = self.soil_water_at_start()
            s.parts["groundwater"] = self.groundwater_storage(None)
            s.reservoir_volumes = [Value(r["start"]) for r in self.reservoirs]
            s.parts["reservoirs"] = b.m3_to_mm(sum(s.reservoir_volumes, Value()))
            return s
        # Started from the state files, a snow or interception model with readgrid 0 starts
        # empty.
        starts_empty = lambda section: inputs and self.readgrid(section) == "0"  # noqa: E731
        # With layered snow the snow model's storages are the sums of the snow layers (the
        # soil columns write them back): the layers count, not the storages again.
        if switched_on(self.ctl, "snow_model") and not switched_on(self.ctl, "LayeredSnowModel") \
                and not starts_empty("snow_model"):
            name, _ = name_after_statistics(self.ctl["snow_model"], "snow_storage_total_zones.txt")
            s.parts["snow"] = self.grid_or_statistics(state_dir, name, "snow_storage_total_zones.txt")
        s.parts["snow layers"] = self.snow_layers(state_dir)
        if switched_on(self.ctl, "interception_model") and not starts_empty("interception_model"):
            name, _ = name_before(self.ctl["interception_model"], "name interception storage grid")
            s.parts["interception"] = self.grid_or_statistics(
                state_dir, name, "interception_storage_zones.txt")
        if switched_on(self.ctl, "unsatzon_model"):
            name, _ = name_before(self.ctl["unsatzon_model"], "name of the SB_2_grid")
            s.parts["soil water"] = (self.soil_water_at_start() if inputs else
                                     self.grid_or_statistics(state_dir, name, "soil_sb2_zones.txt"))
            name = next((line.split()[0] for line in self.ctl["unsatzon_model"]
                         if line.split()[1:2] == ["ponding_storage"]), None)
            pond = output_file(state_dir, name) if name else None
            if self.ctl["unsatzon_model"][4].split()[0] != "0" and pond is None:
                raise SystemExit("no ponding grid %s in %s: write it at the end of the run"
                                 % (name, state_dir))
            if pond is not None:
                lake = self.lake_cells
                s.parts["ponding"] = b.mean(read_grid(pond), None if lake is None else
                                            (lambda i: lake[i] is None or lake[i].value <= 0))
        if switched_on(self.ctl, "SurfaceRoutingModel"):
            s.parts["surface water"] = self.grid_or_statistics(
                state_dir, SURFACE_STORAGE_FILE, "surface_storage_zones.txt")
        s.parts["groundwater"] = self.groundwater_storage(state_dir)
        s.parts["baseflow owed"] = self.baseflow_owed(state_dir)
        states = sorted(glob.glob(os.path.join(state_dir, "storage.ftz_*")))
        if not states:
            raise SystemExit("no storage content file storage.ftz_* in " + state_dir)
        for p, path in enumerate(states):
            st = state_sections(path)
            first = path.endswith("_0")
            # With the surface routing on, the channel routing takes its total runoff: the
            # soil model's own zones then count the same interflow a second time.
            zones = st.get("SurfaceRoutingModel") or st.get("unsatzon_model")
            soil = st.get("unsatzon_model")
            if zones is not None and soil is not None:
                rec = soil_recessions(soil, self.step_minutes)
                s.parts["flow-time zones"] += flow_time_zone_water(zones, b, rec, first)
            if first and soil is not None:
                s.parts["baseflow owed"] += self.columns_owe(soil)
            if first and "routing_model" in st:
                ch, res = channel_water(st["routing_model"], self.descriptions, b)
                s.parts["channels"] = ch
                s.reservoir_volumes = res
                s.parts["reservoirs"] = b.m3_to_mm(sum(res, Value()))
                s.parts["re-infiltration owed"] = self.reinfiltration_owed(st["routing_model"])
                s.parts["irrigation owed"] = self.irrigation_owed(st)
        return s

    def irrigation_owed(self, sections):
        """Irrigation water the rivers could not give in its step and still owe: the line
        "irrigation owed back by the irrigated cells" after the routing descriptions, mm over
        each sub-basin's cells by sub-basin index, the indices in the order of the "(code)"
        line of the soil model's section. Water the soil holds already and the rivers never
        gave, counted once (negative)."""
        line = next((l for l in sections["routing_model"]
                     if "(irrigation owed back by the irrigated cells" in l), None)
        if line is None:
            return Value()
        codes = next((l for l in sections.get("unsatzon_model", [])
                      if l.rstrip().endswith("(code)")), None)
        if codes is None:
            raise SystemExit("irrigation owed back, but no sub-basin codes in the soil model's "
                             "section of the storage content file")
        codes = [int(float(c)) for c in codes.split("(")[0].split()]
        values = numbers_of(line)
        if len(values) != len(codes):
            raise SystemExit("irrigation owed back of %d sub-basins, but %d sub-basin codes"
                             % (len(values), len(codes)))
        total = Value()
        for code, text in zip(codes, values):
            total = total + number(text, STATE_DIGITS).scaled(
                self.basin.cells_of.get(code, 0) / self.basin.count)
        return total.scaled(-1)

    def reinfiltration_owed(self, lines):
        """Water the soil columns of the river cells took beyond what the rivers could give
        and still owe back (the third value of the river-exchange lines of the routing's
        section, a mean over one step in m³/s; a record served twice holds the value of its
        last line): water the soil holds already and the rivers never gave, counted once
        (negative)."""
        owed = {}
        for line in lines:
            m = re.search(r"\(riverflow_table\[(\d+)\]\.flowm3s/speed", line)
            if m:
                values = numbers_of(line)
                owed[int(m.group(1))] = (number(values[2], STATE_DIGITS) if len(values) > 2
                                         else Value())
        seconds = self.step_minutes * SECONDS_PER_MINUTE
        return self.basin.m3_to_mm(sum(owed.values(), Value())).scaled(-seconds)

    def grid_or_statistics(self, state_dir, grid, statistics):
        path = output_file(state_dir, grid) if grid else None
        if path is not None:
            return self.basin.mean(read_grid(path))
        return self.last_basin_mean(state_dir, statistics)

    def last_basin_mean(self, state_dir, statistics):
        path = output_file(state_dir, statistics)
        if path is None:
            raise SystemExit("neither grid nor statistics of a store in " + state_dir +
                             ": " + statistics)
        rows = statistics_basin_means(path)
        if not rows:
            raise SystemExit("no rows in " + path)
        return rows[-1][1]

    def soil_water_at_start(self):
        with open(os.path.join(self.folder, "modell_0.log")) as f:
            for line in f:
                m = re.match(r"mean soil water content for all cells at model-start: (\S+)", line)
                if m:
                    return number(m.group(1)).scaled(MM_PER_M)
        raise SystemExit("no soil water at the start in modell_0.log")

    def snow_layers(self, state_dir):
        """Solid and liquid water of the snow layers on the soil columns: the stacks named
        first and second among the outputs of "[LayeredSnowModel]" (after its switch,
        method and seven parameters), levels 1 and below of every cell."""
        if not switched_on(self.ctl, "LayeredSnowModel"):
            return Value()
        lines = self.ctl["LayeredSnowModel"]
        total = Value()
        for position in (9, 11):
            name = lines[position].split()[0]
            path = output_file(state_dir, name)
            if path is None:
                raise SystemExit("no snow-layer stack %s in %s: write it at the end of the run"
                                 % (name, state_dir))
            stack = read_stack(path)
            cellsum = [None] * len(stack)
            for i in self.basin.cells:
                v = Value()
                for level in stack[i][1:]:
                    if level is not None:
                        v = v + level
                cellsum[i] = v
            total = total + self.basin.mean(cellsum)
        return total

    def groundwater_storage(self, state_dir):
        """Heads times the layer's storage coefficient over the cells of layers 2 and below
        not held at a fixed head (mm; relative to a head of 0). A layer stores with its own
        coefficient only while it is full (below its top with the first layer's, which the
        soil model sets anew): fluxes() gives what it stored beyond this."""
        layers = self.groundwater_layers()
        total = Value()
        if layers < 2:
            return total
        names = self.groundwater_names()
        folder = self.folder if state_dir is None else state_dir
        for layer in range(2, layers + 1):
            storage = self.grid_of_standard("gw_storage_coeff_%d" % layer)
            heads = read_grid(os.path.join(folder, names[("head", layer)][0]))
            held = self.fixed_heads(layer)
            cells = [None] * len(heads)
            for i in self.basin.cells:
                if i not in held and heads[i] is not None:
                    cells[i] = heads[i].scaled(storage[i].value * MM_PER_M)
            total = total + self.basin.mean(cells)
        return total

    def baseflow_owed(self, state_dir):
        """The groundwater model hands the soil columns the fall of the first layer's head
        as "baseflow", which the columns take out in the next step: water the groundwater
        layers hold already and the soil columns still hold, counted once (negative). What
        columns at their lowest content could not give yet is added from the storage
        content file (columns_owe)."""
        if self.groundwater_layers() == 0 or not switched_on(self.ctl, "unsatzon_model"):
            return Value()
        name = next((line.split()[0] for line in self.ctl["unsatzon_model"]
                     if line.split()[1:2] == ["baseflow"]), None)
        path = output_file(state_dir, name) if name else None
        if path is None:
            raise SystemExit("no baseflow grid in %s: write it at the end of the run" % state_dir)
        seconds = self.step_minutes * SECONDS_PER_MINUTE
        return self.basin.mean(read_grid(path)).scaled(-seconds * MM_PER_M)

    def columns_owe(self, lines):
        """What the groundwater model took from columns that could not give it yet (mm,
        negative): the lines "row column mm" after the line ending "(cells whose columns
        owe the groundwater model baseflow: row, column, mm)" in process 0's section of the
        soil model. The groundwater layers hold that water already and the columns give it
        first in the steps that follow."""
        total = Value()
        for i, line in enumerate(lines):
            if "(cells whose columns owe the groundwater model baseflow" in line:
                count = int(numbers_of(line)[0])
                for cell in lines[i + 1:i + 1 + count]:
                    total = total + number(cell.split()[2], STATE_DIGITS)
        return total.scaled(-1.0 / self.basin.count)

    def fixed_heads(self, layer):
        g = self.grid_of_standard("gw_boundary_fix_h_%d" % layer)
        if g is None:
            return set()
        return {i for i in self.basin.cells if g[i] is not None}

    # -- the fluxes over the run --

    def fluxes(self):
        b = self.basin
        out = self.outdir
        f = {}
        name = self.ctl["precipitation"][3].split()[0]
        words = self.ctl["precipitation"][6].split()
        # The interpolator's statistics hold the interpolated field; the regional
        # superposition and the grid's correction change the grid after them.
        note = ""
        if switched_on(self.ctl, "RegionalSuperposition") or \
                switched_on(self.ctl, "precipitation_correction"):
            note = ("it holds the precipitation as interpolated, before the regional "
                    "superposition or the precipitation correction")
        self.term(f, "precipitation", lambda: self.summed(
            name, statistics=(words[0], int(words[1])), statistics_note=note))
        name, _ = name_before(self.ctl["evapotranspiration"], "Name of the ETR-Grids")
        statistics = next(((line.split()[0], int(line.split()[1]))
                           for line in self.ctl["evapotranspiration"]
                           if "Name of the ETR-stat.file" in line), None)
        self.term(f, "evapotranspiration", lambda: self.summed(name, statistics=statistics))
        seconds = self.step_minutes * SECONDS_PER_MINUTE
        f["outlet discharge"] = Value()
        f["extern abstractions"] = Value()
        f["extern inflows"] = Value()
        if switched_on(self.ctl, "routing_model"):
            routed = self.ctl["routing_model"][3].split()[0]
            path = os.path.join(out, routed)
            column = outlet_column(path)
            volume = Value()
            for row in table_rows(path):
                volume = volume + number(row[column]).scaled(seconds)
            f["outlet discharge"] = b.m3_to_mm(volume)
            for name in self.abstractions:
                volume = Value()
                for row in table_rows(os.path.join(out, name)):
                    volume = volume + number(row[4], GRID_DIGITS).scaled(seconds)
                f["extern abstractions"] = f["extern abstractions"] + b.m3_to_mm(volume)
            if self.inflows:
                raise SystemExit("extern inflows are not read yet: " + " ".join(self.inflows))
        f["runoff to the routing"] = Value()
        total = "surface_qg_zones.txt" if switched_on(self.ctl, "SurfaceRoutingModel") \
            else "soil_qg_zones.txt"
        if output_file(out, total) is not None:
            for _, v in statistics_basin_means(os.path.join(out, total)):
                f["runoff to the routing"] = f["runoff to the routing"] + v
        f["rivers into the soil"] = self.river_infiltration()
        balances = None
        try:
            (f["groundwater boundary outflow"], balances,
             f["groundwater first layer"]) = self.groundwater_boundary()
        except NotFormed as e:
            for label in ("groundwater boundary outflow", "groundwater first layer"):
                f[label] = None
                self.not_formed[label] = str(e)
        if self.groundwater_layers() >= 2:
            self.term(f, "groundwater stored", lambda: self.groundwater_stored(balances))
        f["assimilated snow"] = self.assimilated_snow()
        return f

    def groundwater_boundary(self):
        """From the groundwater balance grids (storage change minus net inflow, neither
        fixed flux nor baseflow in it; the storage change with the layer's own coefficient
        where the layer was full at the sub-step's start, else with the first layer's)
        summed over the run, mm:
        - the boundary outflow: what flowed into the cells held at a fixed head (the
          negative of their balance) and the fixed fluxes out of their cells;
        - the balances of all cells and layers, for groundwater_stored();
        - in layer 1 the balance of the cells not held: the solver's iteration error."""
        boundary = Value()
        balances = Value()
        first_layer = Value()
        layers = self.groundwater_layers()
        if layers == 0:
            return boundary, balances, first_layer
        names = self.groundwater_names()
        steps = len(statistics_basin_means(os.path.join(self.outdir,
                                                        self.ctl["precipitation"][6].split()[0])))
        seconds = steps * self.step_minutes * SECONDS_PER_MINUTE
        for layer in range(1, layers + 1):
            name, _ = names[("balance", layer)]
            held = self.fixed_heads(layer)
            flux = self.grid_of_standard("gw_boundary_fix_q_%d" % layer)
            # An input, read as the model reads it: exact.
            fixed = Value(sum(flux[i].value for i in self.basin.cells
                              if flux is not None and flux[i] is not None and i not in held) *
                          seconds * MM_PER_M / self.basin.count)
            inflow, self.sources["groundwater balance of layer %d" % layer] = self.summed(
                name, lambda i: i in held)
            boundary = boundary - fixed - inflow
            others, _ = self.summed(name, lambda i: i not in held)
            if layer == 1:
                first_layer = others
            balances = balances + inflow + others
        return boundary, balances, first_layer

    def groundwater_stored(self, balances):
        """What layers 2 and below stored over the run (mm), and where it comes from. A
        layer stores with its own coefficient only where it is full, below its top with the
        first layer's, which the soil model sets anew: its heads do not tell its water. The
        flows between cells and layers cancel, so the balances of all cells and layers
        (storage change minus inflow) sum to the storage change of all layers, of which the
        first layer's is the negative of the baseflow it handed the soil (its head's fall
        times its coefficient)."""
        if balances is None:
            raise NotFormed("the groundwater stored: the balance grids are not summed")
        substeps = self.ctl.get("soil_surface_groundwater_substeps")
        if substeps and substeps[0].split()[0] != "1":
            raise NotFormed("the groundwater stored: the baseflow grid holds the last "
                            "sub-step's, and a step has %s" % substeps[0].split()[0])
        name = next((line.split()[0] for line in self.ctl["unsatzon_model"]
                     if line.split()[1:2] == ["baseflow"]), None)
        if name is None:
            raise NotFormed("the groundwater stored: [unsatzon_model] names no baseflow grid")
        baseflow, source = self.summed(name)
        return (balances + baseflow.scaled(self.step_minutes * SECONDS_PER_MINUTE * MM_PER_M),
                "the balance grids and the baseflow's " + source)

    def assimilated_snow(self):
        """Snow water the data assimilation put in (or took out): on every date of the
        snow grid list inside the run, the survey's basin mean less the snow store at the
        end of the day before."""
        lines = self.ctl.get("data_assimilation")
        if not switched_on(self.ctl, "data_assimilation"):
            return Value()
        text = " ".join(lines)
        m = re.search(r"grid-ID\s*=\s*snow_storage_total;\s*listfilename\s*=\s*(\S+?);", text)
        if m is None:
            return Value()
        stats = os.path.join(self.outdir, "snow_storage_total_zones.txt")
        days = statistics_basin_means(stats)
        if not days:
            return Value()
        total = Value()
        with open(os.path.join(self.folder, m.group(1))) as f:
            for line in f:
                w = line.split()
                if len(w) < 5 or not re.match(r"^\d{4}$", w[0]):
                    continue
                date = (int(w[0]), int(w[1]), int(w[2]))
                before = [v for d, v in days if d < date]
                if date < days[0][0] or date > days[-1][0]:
                    continue
                survey = self.basin.mean(read_grid(os.path.join(self.folder, w[4])))
                if not before:
                    raise SystemExit("the snow survey of the run's first day needs the snow "
                                     "store of the start")
                total = total + survey - before[-1]
        return total

    def assimilated_lake(self, start):
        """Lake water the data assimilation put in (or took out): on every date of a lake
        rule's level list inside the run that holds a level, the volume the rule set less
        the lake's volume before (the reservoir file's volume of the day before, or the
        volume at the start). The reservoir's day starts from the volume the rule set: that
        is the day's volume less the day's balance, the dV and Err columns of the reservoir
        file (Err holds what the other sub-models did to the lake cells)."""
        if not switched_on(self.ctl, "data_assimilation"):
            return Value()
        text = " ".join(self.ctl.get("data_assimilation"))
        total = Value()
        for m in re.finditer(r"lake-ID\s*=\s*(\d+);.*?listfilename\s*=\s*(\S+?);", text):
            code, listfile = int(m.group(1)), m.group(2)
            k = next((k for k, r in enumerate(self.reservoirs) if r["code"] == code), None)
            if k is None:
                raise SystemExit("no reservoir %d for the lake rule" % code)
            path = os.path.join(self.outdir, self.reservoirs[k]["file"])
            volume, change, error = table_columns(path, ("V[m3]", "dV[m3]", "Err[m3]"))
            rows = [((int(r[0]), int(r[1]), int(r[2])), r) for r in table_rows(path)]
            with open(os.path.join(self.folder, listfile)) as f:
                for line in f:
                    w = line.split()
                    if len(w) < 5 or not re.match(r"^\d{4}$", w[0]) or not float(w[4]) > NODATA:
                        continue
                    date = (int(w[0]), int(w[1]), int(w[2]))
                    day = [i for i, (d, _) in enumerate(rows) if d == date]
                    if not day:
                        continue
                    i = day[0]
                    before = (number(rows[i - 1][1][volume], GRID_DIGITS) if i > 0
                              else start.reservoir_volumes[k])
                    r = rows[i][1]
                    set_to = (number(r[volume], GRID_DIGITS) - number(r[change], GRID_DIGITS) -
                              number(r[error], GRID_DIGITS))
                    total = total + self.basin.m3_to_mm(set_to - before)
        return total

    def river_infiltration(self):
        """The water the soil columns took from the rivers (re-infiltration), mm: the sum of
        the basin means of the soil model's GWIN statistics; None when the control file does
        not ask for them. The columns exchange water with the rivers only with the
        groundwater model: without it nothing (the run writes no GWIN statistics then, and
        says so in a WARNING)."""
        if not switched_on(self.ctl, "unsatzon_model") or self.groundwater_layers() == 0:
            return Value()
        line = next((x for x in self.ctl["unsatzon_model"] if "GWIN statistics" in x), None)
        if line is None or line.split()[1] == "0":
            return None
        path = os.path.join(self.outdir, line.split()[0])
        if not os.path.exists(path):
            raise SystemExit("no GWIN statistics %s (code %s of [unsatzon_model]), which hold the "
                             "water the soil columns took from the rivers: the run did not write "
                             "them (its diagnostics file may say why)"
                             % (path, line.split()[1]))
        total = Value()
        for _, v in statistics_basin_means(path):
            total = total + v
        return total

    def irrigation_from_rivers(self):
        """The water the irrigation took from the rivers and the reservoirs, mm: the sum of
        the basin means of the irrigation's statistics of surface water (the second file of
        "[irrigation]", "irrigation water amount from surface water"), which hold what the
        irrigated cells received; None when the control file asks for no such statistics.
        The routing gave it, but for what its rivers and reservoirs could not give in the
        step, which the cells owe back (the store "irrigation owed"). Nothing without the
        irrigation."""
        if not switched_on(self.ctl, "irrigation"):
            return Value()
        line = self.ctl["irrigation"][3].split()
        if line[1] == "0":
            return None
        path = os.path.join(self.outdir, line[0])
        if not os.path.exists(path):
            raise SystemExit("no statistics of the irrigation from surface water %s (code %s of "
                             "[irrigation]): the run did not write them (its diagnostics file "
                             "may say why)" % (path, line[1]))
        total = Value()
        for _, v in statistics_basin_means(path):
            total = total + v
        return total

    def lake_exchange(self):
        """What the other sub-models did to the lakes' water on their cells (rain and
        evaporation on the lake, infiltration, overflow, the groundwater), mm: the
        reservoir file's Err, QGW, PREC and ETR columns summed over every row of every
        reservoir that is a lake (the balance of a day starts from the volume of the lake
        cells, which the soil model changed since the day before, and Err is what its dV
        does not explain). The routing's own balance counts it as an input."""
        if not switched_on(self.ctl, "lake_model"):
            return Value()
        total = Value()
        for reservoir in self.reservoirs:
            path = os.path.join(self.outdir, reservoir["file"])
            names, signs = ("Err[m3]", "QGW[m3]", "PREC[m3]", "ETR[m3]"), (1, 1, 1, -1)
            columns = list(zip(table_columns(path, names), signs))
            for r in table_rows(path):
                for k, sign in columns:
                    total = total + self.basin.m3_to_mm(number(r[k], GRID_DIGITS)).scaled(sign)
        return total


# ---- the balance variant ----

# Grids and stacks a later run starts from, written at the end of the run: the snow,
# interception, silting-up and soil models' state grids (read with readgrid 1), the
# surface routing's velocities and the groundwater heads.
STATE_GRIDS = ("snowstorage_solid.asc", "snowstorage_liquid.asc", "snow_storage_total.asc",
               "days_snow.asc", "snow_age.asc", "interception_storage.asc", "sdisp.asc",
               "rainpause.asc", "ekin.asc", "tsbb.asc", "theta.stk", "hh.stk", "hgeo.stk",
               "gw_distance.asc", "gw_theta.asc", "gw_level.asc", "baseflow.asc",
               "surface_velocity.stk", "gw_head1.asc", "gw_head2.asc", "pond.asc", "temper.stk",
               "swes.stk", "swel.stk", "tsnow.stk", "wcsnow.stk", "hhsnow.stk", "zsnow.stk",
               "dsnow.stk", "rhosnow.stk", "snow_upper_index.asc")
# The surface water of the surface routing, a standard grid, written and read under this
# name.
SURFACE_STORAGE_FILE = "surfstor"
# What the variant's rivers take from the aquifer: a fixed flux out of each cell where the
# example holds the aquifer's head and out of each river cell (about 1 mm a day over the
# basin, gathered on those cells). The river beds lie at most RIVER_BED_DEPTH deep in the
# variant, within the soil profile: where the example cuts them deeper, a column's table,
# which never lies below its profile, would never reach below the bed, and the rivers would
# give the columns nothing.
RIVER_TAKE = -2e-7  # m/s into the layer
RIVER_BED_DEPTH = 1.0  # m
RIVER_DEPTH_FILE = "river_depth_variant.asc"
FIXED_FLUX_FILE = "gw_fixed_flux_2.asc"
# The channels' water-level/discharge tables of one discharge (l/s/km²), whose delay and
# flood-plain share never change.
ONE_DISCHARGE = 100
# The lake rule's list in the variant: on the third day of the period the lake is set to
# the last observed level of the example's list, so that the balance shows the water the
# rule puts in or takes out.
LAKE_LEVELS_FILE = "lake_levels_variant.txt"
LAKE_RULE_DAY = 2  # days after the first


def variant(example_ctl, stage, period, out_ctl):
    """The balance variant of the example's control file: the period (start and end day,
    yyyy-mm-dd each), 8-byte binary grids, the state written at the end, groundwater
    solved to 1e-12 m with fixed fluxes instead of fixed heads, one-discharge channel
    tables; stage "second" starts from the state of an earlier run (readgrid 1, the
    groundwater heads and the surface water read), any other stage cold (readgrid 0, no
    surface water; the groundwater heads read). Also writes beside the control file the
    fixed-flux grid and the lake rule's list of one level inside the period."""
    (sy, sm, sd), (ey, em, ed) = ([int(x) for x in d.split("-")] for d in period)
    folder = os.path.dirname(os.path.abspath(out_ctl))
    with open(example_ctl) as f:
        lines = f.read().split("\n")
    out = []
    section = None
    previous = ""
    fixed_head = None
    river_grids = {}  # the files of river_depth and river_width
    lake_list = None
    for line in lines:
        words = line.split()
        m = re.match(r"^\[(.+)\]$", line.strip())
        if m:
            section = m.group(1)
        elif section == "model_time" and words and words[0] in (
                "startyear", "startmonth", "startday", "endyear", "endmonth", "endday"):
            value = {"startyear": sy, "startmonth": sm, "startday": sd, "endyear": ey,
                     "endmonth": em, "endday": ed}[words[0]]
            line = "%s = %d" % (words[0], value)
        elif line == "WriteAsciiGrids = 1":
            line = "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"
        elif section == "standard_grids" and len(words) > 1 and words[1] == "SurfStorSiltingUp":
            line = ("%s SurfStorSiltingUp fillcode=0 writecode=3" % SURFACE_STORAGE_FILE
                    if stage == "second" else
                    "%s SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0 writecode=3"
                    % SURFACE_STORAGE_FILE)
        elif section == "standard_grids" and len(words) > 1 and words[1] == "gw_boundary_fix_h_2":
            if "fillcode=0" in words:
                fixed_head = words[0]
            line = "fixh2 gw_boundary_fix_h_2 fillcode=2 readcode=0 defaultValue=-9999"
        elif section == "standard_grids" and len(words) > 1 and words[1] in (
                "river_depth", "river_width") and "fillcode=0" in words:
            river_grids[words[1]] = words[0]
            if words[1] == "river_depth":
                line = "%s river_depth fillcode=0" % RIVER_DEPTH_FILE
        elif section == "standard_grids" and len(words) > 1 and words[1] == "gw_boundary_fix_q_2":
            line = "%s gw_boundary_fix_q_2 fillcode=0" % FIXED_FLUX_FILE
        elif section == "groundwater_flow" and "iterations per layer" in line:
            line = "100000 iterations at most"
        elif section == "groundwater_flow" and "until no head changes" in line:
            line = "1e-12  until no head changes by more than 1e-12 m"
        elif section == "groundwater_flow" and "grid read flag" in line:
            line = "1      grid read flag: the heads of the example or of the earlier run"
        elif section == "data_assimilation" and "lake-ID" in line:
            lake_list = ""
        elif section == "data_assimilation" and lake_list == "" and "listfilename" in line:
            lake_list = re.search(r"listfilename\s*=\s*(\S+?);", line).group(1)
            line = line.replace(lake_list, LAKE_LEVELS_FILE)
        elif section == "unsatzon_model" and "GWIN statistics" in line:
            line = re.sub(r"^(\S+)\s+0\b", r"\1 2001", line)
        elif section == "routing_model" and "specific discharges from" in line:
            line = "%d %d 1 %s   one discharge" % (ONE_DISCHARGE, ONE_DISCHARGE, words[3])
        elif " readgrid" in line and words and words[0] == "0" and stage == "second":
            line = "1" + line[1:]
        elif " readgrid" in line and words and words[0] == "1" and stage != "second":
            # The first stage starts cold: the example's start from its spin-up is a state of
            # other channel tables.
            line = "0" + line[1:]
        elif (previous.split() and previous.split()[0] in STATE_GRIDS and words and
              re.match(r"^\d+$", words[0]) and int(words[0]) % 10 == 0):
            line = str(int(words[0]) + 3) + line[len(words[0]):]
        out.append(line)
        previous = line
    if not lake_list:
        raise SystemExit("the example sets no lake level")
    example_folder = os.path.dirname(os.path.abspath(example_ctl))
    with open(os.path.join(example_folder, lake_list)) as f:
        head = [f.readline() for _ in range(5)]
        levels = [w[4] for w in (line.split() for line in f) if len(w) > 4 and float(w[4]) > NODATA]
    day = datetime.date(sy, sm, sd) + datetime.timedelta(days=LAKE_RULE_DAY)
    with open(os.path.join(folder, LAKE_LEVELS_FILE), "w") as f:
        f.write("".join(head))
        f.write("%d\t%02d\t%02d\t24\t%s\n" % (day.year, day.month, day.day, levels[-1]))
    with open(out_ctl, "w") as f:
        f.write("\n".join(out))
    # The fixed-flux grid: the cells of the fixed heads and the river cells; the river
    # depths of the variant.
    def grid(name):
        with open(os.path.join(example_folder, name)) as f:
            header = [f.readline() for _ in range(6)]
            return header, [[float(v) for v in line.split()] for line in f if line.strip()]
    if len(river_grids) != 2:
        raise SystemExit("the example names no river_depth and river_width grids")
    header, depth = grid(river_grids["river_depth"])
    width = grid(river_grids["river_width"])[1]
    held = grid(fixed_head)[1] if fixed_head else [[NODATA] * len(row) for row in depth]
    river = [[d > 0 and w > 0 for d, w in zip(dr, wr)] for dr, wr in zip(depth, width)]
    if not any(any(row) for row in river):
        raise SystemExit("the example has no river cells")
    with open(os.path.join(folder, FIXED_FLUX_FILE), "w") as f:
        f.write("".join(header))
        for hr, rr in zip(held, river):
            f.write(" ".join("%g" % RIVER_TAKE if h != NODATA or v else "-9999"
                             for h, v in zip(hr, rr)) + "\n")
    with open(os.path.join(folder, RIVER_DEPTH_FILE), "w") as f:
        f.write("".join(header))
        for row in depth:
            f.write(" ".join("%g" % (min(d, RIVER_BED_DEPTH) if d > 0 else d) for d in row) + "\n")


def continue_from(first_output, folder):
    """Copies the state a run left in its output folder into the folder of the run that
    continues from it: the state grids and stacks (with the groundwater heads' _old
    twins and the layer grids of the interception storage), the surface water and the
    storage content files."""
    names = list(STATE_GRIDS) + [SURFACE_STORAGE_FILE]
    names += [n.replace(".asc", "_old.asc") for n in STATE_GRIDS if n.startswith("gw_head")]
    names += [os.path.basename(p) for p in
              glob.glob(os.path.join(first_output, "interception_storage_Layer_*.asc"))]
    names += [os.path.basename(p) for p in glob.glob(os.path.join(first_output, "storage.ftz_*"))]
    for name in names:
        path = os.path.join(first_output, name)
        if not os.path.exists(path):
            raise SystemExit("the earlier run left no " + path)
        shutil.copyfile(path, os.path.join(folder, name))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "continue":
        if len(sys.argv) != 4:
            raise SystemExit("usage: water_balance.py continue FIRST_OUTPUT FOLDER")
        continue_from(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "variant":
        parser = argparse.ArgumentParser()
        parser.add_argument("variant")
        parser.add_argument("example_ctl")
        parser.add_argument("stage", choices=("first", "second"))
        parser.add_argument("start_day")
        parser.add_argument("end_day")
        parser.add_argument("out_ctl")
        v = parser.parse_args()
        variant(v.example_ctl, v.stage, (v.start_day, v.end_day), v.out_ctl)
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("run")
    parser.add_argument("control")
    parser.add_argument("--start")
    parser.add_argument("--closes", action="store_true")
    a = parser.parse_args()

    run = Run(a.run, a.control)
    f = run.fluxes()
    from_state = a.start is None and run.starts_from_state()
    if a.start is not None:
        start = run.stores(a.start, cold=False)
    elif from_state:
        start = run.stores(run.state_folder(), cold=False, inputs=True)
    else:
        start = run.stores(None, cold=True)
    end = run.stores(run.outdir, cold=False)
    f["assimilated lake water"] = run.assimilated_lake(start)

    def show(label, v):
        if v is None:
            print("%-32s not formed (below)" % label)
        else:
            print("%-32s %16.9f mm  (rounding %.3g)" % (label, v.value, v.bound))

    def known(v):
        """A term not formed counts 0: it stays in the residual."""
        return Value() if v is None else v

    print("basin: %d cells, %.6f km2" % (run.basin.count, run.basin.area_m2 / 1e6))
    print("run: %04d-%02d-%02d to %04d-%02d-%02d" % (run.first_step + run.last_step))
    print("start: " + ("the state in %s" % a.start if a.start is not None else
                       "the state the run read in %s" % run.state_folder()
                       if from_state else "cold"))
    for label, source in run.sources.items():
        print("summed from: %s: %s" % (label, source))
    for reason in dict.fromkeys(run.not_formed.values()):
        print("not formed: " + reason)
    inputs = (known(f["precipitation"]) + f["extern inflows"] + f["assimilated snow"] +
              f["assimilated lake water"])
    outputs = (known(f["evapotranspiration"]) + f["outlet discharge"] + f["extern abstractions"] +
               known(f["groundwater boundary outflow"]))
    for k in ("precipitation", "extern inflows", "assimilated snow", "assimilated lake water",
              "evapotranspiration",
              "outlet discharge", "extern abstractions", "groundwater boundary outflow"):
        show(k, f[k])
    change = Value()
    for n in Stores.names:
        d = end.parts[n] - start.parts[n]
        show("change of " + n, d)
        if n == "groundwater" and run.groundwater_layers() >= 2:
            # What the layers stored is what the groundwater model booked: their heads
            # times their own coefficient miss what they stored below their tops.
            stored = f["groundwater stored"]
            show("  and beyond the heads", None if stored is None else stored - d)
            change = change + (d if stored is None else stored)
        else:
            change = change + d
    residual = inputs - outputs - change
    # Parts: the channel routing's own balance, from the total runoff it took (the
    # sub-basins' statistics), the lake water the rule set, what the soil model did to the
    # lake cells, what the soil columns took from the rivers and what the irrigation took
    # from the rivers and the reservoirs (when their statistics are written), less what the
    # cells still owe of either; and the balance the groundwater cells not held at a
    # boundary kept. The part above the routing is the rest of the residual: what the
    # routing gives the columns and the cells is an input there.
    lakes = run.lake_exchange()
    rivers = f["rivers into the soil"]
    irrigation = run.irrigation_from_rivers()
    routing = (f["runoff to the routing"] + f["extern inflows"] + f["assimilated lake water"] +
               lakes - (rivers or Value()) - (irrigation or Value()) - f["outlet discharge"] -
               f["extern abstractions"] -
               (end.parts["channels"] - start.parts["channels"]) -
               (end.parts["reservoirs"] - start.parts["reservoirs"]) -
               (end.parts["re-infiltration owed"] - start.parts["re-infiltration owed"]) -
               (end.parts["irrigation owed"] - start.parts["irrigation owed"]))
    show("part: runoff to the routing", f["runoff to the routing"])
    show("part: lakes from their cells", lakes)
    if rivers is None:
        print("part: rivers into the soil       not written (GWIN statistics), in the routing's")
    else:
        show("part: rivers into the soil", rivers)
    if irrigation is None:
        print("part: rivers to the irrigation   not written (its statistics), in the routing's")
    elif switched_on(run.ctl, "irrigation"):
        show("part: rivers to the irrigation", irrigation)
    show("part: residual of the routing", routing)
    show("part: residual above the routing", residual - routing)
    show("part: balance of layer 1", f["groundwater first layer"])
    allowed = residual.bound + 1e-9 * abs(known(f["precipitation"]).value)
    print("residual %.9f mm (rounding of the values read %.3g mm, allowed %.3g mm)"
          % (residual.value, residual.bound, allowed))
    if run.not_formed:
        print("the residual holds the terms not formed: " + ", ".join(run.not_formed))
    if a.closes and run.not_formed:
        print("the balance cannot close: terms not formed")
        return 1
    if a.closes and not abs(residual.value) <= allowed:
        print("the balance does not close to round-off")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
