// Grid output control: once per output step the owner of a grid-table entry hands it
// here; the entry's write code decides what is accumulated (sums, means, minima, maxima,
// vegetation-period sums) and which files are written, under names derived from the
// entry's names and the date of the step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/model_component.h"
#include "core/output_time.h"

namespace hydmo {

namespace {

// printf-style formatting into a std::string of exactly the needed length.
template <class... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

bool IsGregorianLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// An output name split as the derived names need it: the directory part (up to and
// including the last separator), and the base: the file part up to its first '.'.
struct OutputNameParts {
  std::string directory;
  std::string base;
};

OutputNameParts SplitOutputName(const std::string& name) {
  OutputNameParts parts;
  // The backslash is the separator of the control files; '/' is this platform's.
  const std::size_t separator = name.find_last_of("\\/");
  std::string file = name;
  if (separator != std::string::npos) {
    parts.directory = name.substr(0, separator + 1);
    file = name.substr(separator + 1);
  }
  if (file.find('.') == std::string::npos || file.front() == '.') file += '.';
  parts.base = file.substr(0, file.find('.'));
  return parts;
}

// directory + base + suffix, the suffix being the formatted rest of the name.
std::string DerivedName(const std::string& name, const std::string& suffix) {
  const OutputNameParts parts = SplitOutputName(name);
  return parts.directory + parts.base + suffix;
}

// Date-stamped stack names keep at most the first four characters of the base.
std::string StackStampPrefix(const std::string& fileName) {
  OutputNameParts parts = SplitOutputName(fileName);
  if (parts.base.size() > 4) parts.base.resize(4);
  return parts.directory + parts.base;
}

bool SameStamp(const GridTableEntry& e, const ModelDate& d) {
  return e.lastStampYear == d.year && e.lastStampMonth == d.month && e.lastStampDay == d.day &&
         e.lastStampHour == d.hour && e.lastStampMinute == d.minute;
}

void RememberStamp(GridTableEntry& e, const ModelDate& d) {
  e.lastStampYear = d.year;
  e.lastStampMonth = d.month;
  e.lastStampDay = d.day;
  e.lastStampHour = d.hour;
  e.lastStampMinute = d.minute;
}

bool IsDateStampedStack(const GridTableEntry& e) {
  return e.stack != nullptr && (e.writeDigit1 == 2 || e.writeDigit1 == 5);
}

// The layer of an output name "..._Layer_<k>.<ext>" selects the vegetation grids of
// that land-use layer; names without a layer use layer 1.
std::string VegetationLayerSuffix(const std::string& outputName) {
  static const std::string kMarker = "_Layer_";
  const std::size_t at = outputName.find(kMarker);
  if (at == std::string::npos) return "1";
  const std::size_t from = at + kMarker.size();
  const std::size_t dot = outputName.find('.', from);
  return outputName.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
}

}  // namespace

void ModelComponent::BindRegionGrids() {
  if (mpiRegions == nullptr) mpiRegions = FindGridMatrix(grids::kMpiRegions);
  if (mpiHelper == nullptr) mpiHelper = FindGridMatrix(grids::kMpiHelper);
}

// The step ends at 24:00 once the shift is applied: the integer part of the shifted
// minute plus the hour's minutes is 1440. The shift is kept in hours, and minutes / 60 * 60
// can come out just below a whole minute, so values within a hair of one count as it.
bool IsEndOfDay(double shiftHours, const ModelDate& date) {
  const double shifted = shiftHours * 60.0 + date.minute;
  const double snapped = std::round(shifted);
  const double minutes = std::fabs(shifted - snapped) < 1e-6 ? snapped : std::trunc(shifted);
  return static_cast<long>(minutes) + 60L * date.hour == 1440;
}

std::vector<std::string> UndatedOutputFiles(const GridTableEntry& entry) {
  std::vector<std::string> files;
  if (!entry.hasFileName) return files;
  const int d1 = entry.writeDigit1;
  if (entry.grid == nullptr) {
    // A stack: written under its file name (digits 1 to 5).
    if (entry.stack != nullptr && d1 >= 1 && d1 <= 5) files.push_back(entry.fileName);
    return files;
  }
  if (d1 >= 1 && d1 <= 8) files.push_back(entry.outputName);
  if (d1 == 8) files.push_back(entry.outputName + ".filled");
  if (entry.minFlag != 0) files.push_back(DerivedName(entry.minFileName, ".min"));
  if (entry.maxFlag != 0) files.push_back(DerivedName(entry.maxFileName, ".max"));
  if (entry.writeDigit2 == 1) files.push_back(DerivedName(entry.sumFileName, ".sum"));
  if (entry.writeDigit2 == 5) files.push_back(DerivedName(entry.sumFileName, ".mit"));
  return files;
}

void ModelComponent::WriteGridOutputs(int index, int gather, bool suppressEnd) {
  if (gridTable == nullptr || index < 1 || index > kGridTableLimit) return;
  OutputTime time;
  GridTableEntry& entry = (*gridTable)[index];
  if (entry.writeDigit1 == 0 && entry.writeDigit2 == 0 && entry.minFlag == 0 &&
      entry.maxFlag == 0 && entry.writeDigit4 == 0)
    return;
  if (entry.grid == nullptr) return;

  BindRegionGrids();

  entry.stepCount += 1;

  const double nodata = geometry.nodata_value;
  const int ncols = geometry.ncols;
  const GridMatrix zones = (*gridTable)[1].grid;
  const bool ownerCheck = gather > 0 && mpiRegions != nullptr;
  const double rank = mpiRank;
  const GridMatrix grid = entry.grid;

  // Visits every cell of the entry's rows within the row's column range; isData tells
  // whether the cell carries data for this process. Every visit changes its own cell
  // alone, so the rows run on the threads.
  const int firstRow = entry.firstRow;
  const int lastRow = entry.lastRow;
  auto forEachCell = [&](auto visit) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = firstRow; r <= lastRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      if (first > last) continue;
      const double* zoneRow = zones != nullptr ? zones[r] : nullptr;
      const double* ownerRow = ownerCheck ? mpiRegions[r] : nullptr;
      const bool rowHasData = (zones == nullptr || zoneRow != nullptr) &&
                              (!ownerCheck || ownerRow != nullptr) && grid[r] != nullptr;
      for (int c = first; c <= last; ++c) {
        const bool isData = rowHasData && (zoneRow == nullptr || zoneRow[c] > nodata) &&
                            (ownerRow == nullptr || ownerRow[c] == rank);
        visit(r, c, isData);
      }
    }
  };

  // One pass over the cells for the accumulators of every step: the stack refresh (the
  // grid shows level 1 of the stack unless its owner fills it), the sum, the minimum and
  // the maximum, each cell in that order. A data cell without a value in the step adds
  // nothing: it is counted, so that the mean leaves it out, and it leaves minimum and
  // maximum alone (the first value replaces nodata).
  const StackMatrix stack =
      entry.stack != nullptr && entry.gridKeptByOwner == 0 &&
              (entry.writeDigit2 > 0 || entry.minFlag > 0 || entry.maxFlag > 0)
          ? entry.stack
          : nullptr;
  const GridMatrix stepSum = entry.writeDigit2 != 0 ? entry.sumGrid : nullptr;
  const GridMatrix minGrid = entry.minFlag ? entry.minGrid : nullptr;
  const GridMatrix maxGrid = entry.maxFlag ? entry.maxGrid : nullptr;
  const bool minMaxFirst = entry.minMaxStarted == 0;
  // The count grid is made, outside the threads, after a pass that found the first cell
  // without a value; the rows where the pass found one are counted then.
  const GridMatrix counted = entry.missingCountGrid;
  std::vector<char> rowWithoutValue;
  if (stepSum != nullptr && counted == nullptr && lastRow >= firstRow)
    rowWithoutValue.assign(static_cast<std::size_t>(lastRow - firstRow + 1), 0);
  if (stack != nullptr || stepSum != nullptr || minGrid != nullptr || maxGrid != nullptr) {
    forEachCell([&](int r, int c, bool isData) {
      if (stack != nullptr && isData && stack[r] != nullptr) grid[r][c] = stack[r][c][1];
      if (stepSum != nullptr) {
        if (!isData)
          stepSum[r][c] = nodata;
        else if (grid[r][c] != nodata)
          stepSum[r][c] += grid[r][c];
        else if (counted != nullptr)
          counted[r][c] += 1;
        else
          rowWithoutValue[static_cast<std::size_t>(r - firstRow)] = 1;
      }
      if (minMaxFirst) {
        const double v = isData ? grid[r][c] : nodata;
        if (minGrid != nullptr) minGrid[r][c] = v;
        if (maxGrid != nullptr) maxGrid[r][c] = v;
      } else if (isData && grid[r][c] != nodata) {
        const double v = grid[r][c];
        if (minGrid != nullptr && (v < minGrid[r][c] || minGrid[r][c] == nodata)) minGrid[r][c] = v;
        if (maxGrid != nullptr && (v > maxGrid[r][c] || maxGrid[r][c] == nodata)) maxGrid[r][c] = v;
      }
    });
    if (minGrid != nullptr || maxGrid != nullptr) entry.minMaxStarted = 1;
  }
  if (std::find(rowWithoutValue.begin(), rowWithoutValue.end(), 1) != rowWithoutValue.end()) {
    entry.missingCountGrid = matrix(entry.firstRow, entry.lastRow, 1, ncols, geometry.nrows);
    const GridMatrix count = entry.missingCountGrid;
    forEachCell([&](int r, int c, bool isData) {
      if (rowWithoutValue[static_cast<std::size_t>(r - firstRow)] != 0 && isData &&
          grid[r][c] == nodata)
        count[r][c] += 1;
    });
  }

  const bool gatherNow = gather > 0 && mpiSize > 1;
  // Writes one grid: gathered into a whole-domain copy on process 0 when asked, else
  // process 0 writes its own grid as it stands.
  auto write = [&](const std::string& name, GridMatrix source, bool masked) {
    auto writeOne = [&](GridMatrix g) {
      if (masked)
        WriteMaskedGrid(name, g, writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
      else
        WriteGrid(name, g, writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
    };
    if (!gatherNow) {
      if (mpiRank == 0) writeOne(source);
      return;
    }
    // Text files: every process converts the rows of its band; process 0 writes.
    if (writeAsciiGrids && !writeNetCDFGrids && mpiRegions != nullptr && mpiHelper != nullptr) {
      WriteAsciiGridTogether(name, source, masked);
      return;
    }
    GridMatrix copy = GatherGridCopy(index, source);
    if (copy == nullptr) return;
    try {
      writeOne(copy);
    } catch (...) {
      FreeMatrix(copy, 1, geometry.nrows, 1, ncols);
      throw;
    }
    FreeMatrix(copy, 1, geometry.nrows, 1, ncols);
  };

  const ModelDate& date = currentDate;
  const bool endOfRun = DateKey(date) >= endDateKey;
  const bool endOfDay = IsEndOfDay(minToIntEndHours, date);
  int monthLength = 0;
  if (date.month >= 1 && date.month <= 12) {
    monthLength = daysPerMonth[date.month];
    if (date.month == 2 && IsGregorianLeapYear(date.year)) monthLength = 29;
  }
  const bool endOfMonth = endOfDay && date.day == monthLength;
  const bool endOfYear = endOfDay && date.day == 31 && date.month == 12;
  const long year = date.year;
  const long month = date.month;
  const long day = date.day;

  // Vegetation-period sum or mean.
  if (entry.writeDigit4 != 0 && entry.vegetationGrid != nullptr) {
    if (entry.vegetationStartGrid == nullptr || entry.vegetationStopGrid == nullptr ||
        entry.vegetationDurationGrid == nullptr) {
      const std::string layer = VegetationLayerSuffix(entry.outputName);
      // The layer is the text of the output name: the members' stems are taken as such.
      auto layerGrid = [&](const CatalogueGrid& family) {
        return (*gridTable)[RequireGrid(std::string(family.Stem()) + layer)].grid;
      };
      entry.vegetationStartGrid = layerGrid(grids::kVegetationStart);
      entry.vegetationStopGrid = layerGrid(grids::kVegetationStop);
      entry.vegetationDurationGrid = layerGrid(grids::kVegetationDuration);
    }
    const GridMatrix veg = entry.vegetationGrid;
    const GridMatrix start = entry.vegetationStartGrid;
    const GridMatrix stop = entry.vegetationStopGrid;
    const GridMatrix duration = entry.vegetationDurationGrid;
    auto held = [](GridMatrix g, int r) { return g != nullptr && g[r] != nullptr; };
    forEachCell([&](int r, int c, bool isData) {
      if (!isData) {
        veg[r][c] = nodata;  // keeps the file free of cells without data
        return;
      }
      if (held(start, r) && held(stop, r) && start[r][c] >= 0 && stop[r][c] <= 0 &&
          grid[r][c] != nodata)
        veg[r][c] += grid[r][c];
    });
    if (entry.vegetationEndFlag) {
      entry.vegetationEndFlag = 0;
      if (entry.writeDigit4 == 2) {
        forEachCell([&](int r, int c, bool isData) {
          if (!isData) return;
          // A cell without vegetation days has no mean.
          const bool days = held(duration, r) && duration[r][c] > 0;
          veg[r][c] = days ? veg[r][c] / duration[r][c] : nodata;
        });
      }
      const char* format = entry.writeDigit4 == 2 ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum";
      write(DerivedName(entry.vegetationFileName, Format(format, year % 100)), veg, true);
    }
    if (entry.vegetationStartFlag) {
      forEachCell([&](int r, int c, bool isData) { veg[r][c] = isData ? 0.0 : nodata; });
      entry.vegetationStartFlag = 0;
    }
  }

  // The grid itself.
  auto stampedName = [&]() {
    if (SameStamp(entry, date)) {
      ++entry.sameDateCounter;
    } else {
      entry.sameDateCounter = 0;
      RememberStamp(entry, date);
    }
    std::string suffix = Format("_%04ld%02ld%02ld.%02ld%02ld", year, month, day,
                                static_cast<long>(date.hour), static_cast<long>(date.minute));
    if (entry.sameDateCounter > 0)
      suffix += Format("_%.03ld", static_cast<long>(entry.sameDateCounter));
    return DerivedName(entry.outputName, suffix);
  };
  switch (entry.writeDigit1) {
    case 1:
      write(entry.outputName, grid, false);
      break;
    case 2:
      write(stampedName(), grid, false);
      break;
    case 3:
      if (endOfRun) write(entry.outputName, grid, false);
      break;
    case 4:
      if (endOfDay) write(entry.outputName, grid, false);
      break;
    case 5:
      if (endOfDay) write(stampedName(), grid, false);
      break;
    case 6:
      if (endOfMonth) write(stampedName(), grid, false);
      break;
    case 7:
      if (endOfYear) write(stampedName(), grid, false);
      break;
    case 8:
      write(entry.outputName + ".filled", grid, false);
      break;
    default:
      break;
  }
  const int d1 = entry.writeDigit1;
  if (endOfRun && (d1 == 2 || d1 == 5 || d1 == 6 || d1 == 7 || d1 == 8))
    write(entry.outputName, grid, false);

  if (suppressEnd) return;

  if (endOfRun) {
    if (minGrid != nullptr) write(DerivedName(entry.minFileName, ".min"), minGrid, true);
    if (maxGrid != nullptr) write(DerivedName(entry.maxFileName, ".max"), maxGrid, true);
  }

  if (entry.writeDigit2 == 0 || entry.sumGrid == nullptr) return;
  std::string suffix;
  switch (entry.writeDigit2) {
    case 1:
      if (endOfRun) suffix = ".sum";
      break;
    case 5:
      if (endOfRun) suffix = ".mit";
      break;
    case 2:
      if (endOfYear) suffix = Format("_%02ld00.sum", year % 100);
      break;
    case 6:
      if (endOfYear) suffix = Format("_%02ld00.mit", year % 100);
      break;
    case 3:
      if (endOfMonth) suffix = Format("_%04ld%02ld.sum", year, month);
      break;
    case 7:
      if (endOfMonth) suffix = Format("_%04ld%02ld.mit", year, month);
      break;
    case 4:
      if (endOfDay) suffix = Format("_%02ld%02ld.%02lds", year % 100, month, day);
      break;
    case 8:
      if (endOfDay) suffix = Format("_%02ld%02ld.%02ldm", year % 100, month, day);
      break;
    default:
      break;
  }
  if (suffix.empty()) return;
  const GridMatrix sum = entry.sumGrid;
  const GridMatrix missing = entry.missingCountGrid;
  const bool means = entry.writeDigit2 >= 5;  // digits 5 to 8 ask for means
  forEachCell([&](int r, int c, bool isData) {
    if (!isData) return;
    const double steps = entry.stepCount - (missing != nullptr ? missing[r][c] : 0.0);
    // A cell without a value in any step of the period has neither sum nor mean.
    if (!(steps > 0))
      sum[r][c] = nodata;
    else if (means)
      sum[r][c] /= steps;
  });
  write(DerivedName(entry.sumFileName, suffix), sum, true);
  entry.stepCount = 0;
  forEachCell([&](int r, int c, bool isData) {
    if (!isData) return;
    sum[r][c] = 0.0;
    if (missing != nullptr) missing[r][c] = 0;
  });
}

void ModelComponent::WriteStackOutputs(int index) {
  if (gridTable == nullptr || index < 1 || index > kGridTableLimit) return;
  OutputTime time;
  GridTableEntry& entry = (*gridTable)[index];
  if (entry.writeDigit1 == 0 && entry.writeDigit2 == 0) return;
  if (entry.stack == nullptr) return;
  // The binary writer splits the file by the region grid.
  BindRegionGrids();

  const ModelDate& date = currentDate;
  const bool endOfRun = DateKey(date) >= endDateKey;
  const bool endOfDay = IsEndOfDay(minToIntEndHours, date);
  const int d1 = entry.writeDigit1;
  bool writeNow = false;
  switch (d1) {
    case 1:
    case 2:
      writeNow = true;
      break;
    case 3:
      writeNow = endOfRun;
      break;
    case 4:
    case 5:
      writeNow = endOfDay;
      break;
    default:
      break;
  }
  const bool stamped = d1 == 2 || d1 == 5;
  const bool plainAtEnd = stamped && endOfRun;
  if (!writeNow && !plainAtEnd) return;

  std::string name = entry.fileName;
  if (writeNow && stamped) {
    // The counter runs over every stack entry whose stamped name this would be, so
    // stacks sharing the first four characters of their base never share a file. The
    // name carries no minute, so stamps within one hour count as the same name.
    const std::string prefix = StackStampPrefix(entry.fileName);
    int counter = -1;
    for (int i = 1; i < kGridTableLimit; ++i) {
      const GridTableEntry& other = (*gridTable)[i];
      if (!other.hasFileName || !IsDateStampedStack(other)) continue;
      if (other.lastStampYear != date.year || other.lastStampMonth != date.month ||
          other.lastStampDay != date.day || other.lastStampHour != date.hour)
        continue;
      if (StackStampPrefix(other.fileName) != prefix) continue;
      counter = std::max(counter, other.sameDateCounter);
    }
    entry.sameDateCounter = counter + 1;
    RememberStamp(entry, date);
    name = prefix + Format("_%04ld%02ld%02ld.%03ld", static_cast<long>(date.year),
                           static_cast<long>(date.month), static_cast<long>(date.day),
                           static_cast<long>(date.hour));
    if (entry.sameDateCounter > 0)
      name += Format("_%.03ld", static_cast<long>(entry.sameDateCounter));
  }

  // Text files: every process converts and writes the rows of its band.
  if (mpiSize > 1 && writeAsciiGrids && !writeNetCDFGrids && mpiRegions != nullptr &&
      mpiHelper != nullptr) {
    if (writeNow) WriteAsciiStackTogether(name, index);
    if (plainAtEnd) WriteAsciiStackTogether(entry.fileName, index);
    return;
  }
  StackMatrix copy = nullptr;
  if (mpiSize > 1 && (writeAsciiGrids || writeNetCDFGrids)) copy = GatherStackCopy(index, nullptr);
  const StackMatrix source = copy != nullptr ? copy : entry.stack;
  try {
    if (writeNow)
      WriteStack(name, source, entry.levelCount, writeAsciiGrids, writeDoubleGrids,
                 writeNetCDFGrids);
    if (plainAtEnd)
      WriteStack(entry.fileName, source, entry.levelCount, writeAsciiGrids, writeDoubleGrids,
                 writeNetCDFGrids);
  } catch (...) {
    if (copy != nullptr) Free3DMatrix(copy, 1, geometry.nrows);
    throw;
  }
  if (copy != nullptr) Free3DMatrix(copy, 1, geometry.nrows);
}

void ModelComponent::WriteWholeGrid(int index, const std::string& name) {
  GridTableEntry& entry = (*gridTable)[index];
  GridMatrix copy = mpiSize > 1 ? GatherGridCopy(index, entry.grid) : nullptr;
  if (mpiRank != 0) return;
  try {
    WriteGrid(name, copy != nullptr ? copy : entry.grid, writeAsciiGrids, writeDoubleGrids,
              writeNetCDFGrids);
  } catch (...) {
    if (copy != nullptr) FreeMatrix(copy, 1, geometry.nrows, 1, geometry.ncols);
    throw;
  }
  if (copy != nullptr) FreeMatrix(copy, 1, geometry.nrows, 1, geometry.ncols);
}

void ModelComponent::WriteWholeStack(int index, const std::string& name) {
  GridTableEntry& entry = (*gridTable)[index];
  // Binary stacks are written by every process for its own rows; the others by process 0.
  StackMatrix copy = nullptr;
  if (mpiSize > 1 && (writeAsciiGrids || writeNetCDFGrids)) copy = GatherStackCopy(index, nullptr);
  try {
    WriteStack(name, copy != nullptr ? copy : entry.stack, entry.levelCount, writeAsciiGrids,
               writeDoubleGrids, writeNetCDFGrids);
  } catch (...) {
    if (copy != nullptr) Free3DMatrix(copy, 1, geometry.nrows);
    throw;
  }
  if (copy != nullptr) Free3DMatrix(copy, 1, geometry.nrows);
}

}  // namespace hydmo
