// The exchange with an external model that runs alongside: grids read from it at
// coupling points, grids and zone statistics written for it at the end of each coupling
// period, as sums, means, running totals or values.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/platform.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {

// Parses the optional [ExternalCoupling] section into three entry lists, binds their names to grid
// table and registry indexes, then moves data through those indexes while the model runs.
// GetCouplingParameters comes first and needs the zone grid in place, because it sets up
// accumulators by domain cell; ResolveCouplingGrids must follow before anything is read or
// written. Steps inside a coupling period go to AccumulateExternalOutputs, while the step that
// ends it goes to WriteExternalOutputs instead, which adds its own values. Both share
// coupledOutputSteps, the divisor of the means. Statistics files and the renaming or deleting of
// input files are left to process 0.
constexpr const char* kErrorLine = "-----------------error------------\n";
constexpr const char* kLinefeedHint =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Searching backwards from position 0 tests that one position only, so a long text is not scanned.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}
// A prefix test, so "SumTotal_D" and "SumTotal_MY" both pass, while plain "Sum" does not.
bool IsSumTotal(const std::string& type) {
  return StartsWith(type, "SumTotal");
}
// Types whose grid is summed between the writes.
bool Accumulates(const std::string& type) {
  return type == "Sum" || type == "Mean" || IsSumTotal(type);
}

// Formats up to three numbers; the ones a format does not use are ignored. Conversions must be of
// the long kind, and a result beyond 95 characters is cut.
std::string Format(const char* format, long a, long b = 0, long c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

// ---- the section ----

void Configuration::GetCouplingParameters() {
  if (!OpenControlFile()) {
    *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kCouplingFileOpen);
  }
  // Cleared before the section is sought, so a control file without it leaves the coupling off.
  couplingMode = 0;
  if (!SeekSection("[ExternalCoupling]", false)) return;
  std::FILE* file = controlFile;
  ReadControlValue(file, couplingMode, "Coupling mode ");
  // Mode 0 ends the section here: the lines below it are not read and the entry lists stay as they
  // were.
  if (couplingMode == 0) return;
  ReadControlValue(file, semaphoreFileName, "name of the semaphore file ");
  long wait = 0;
  ReadControlValue(file, wait, "wait interval for scanning for external grids ");
  couplingWaitInterval = static_cast<int>(wait);
  // The interval is the first character of its line, taken as it stands.
  const int interval = std::fgetc(file);
  // EOF is tested before the cast, because as a char it could pass for an ordinary character. A
  // leading blank or a lower-case letter is refused.
  if (interval == EOF ||
      std::string("DHIMY").find(static_cast<char>(interval)) == std::string::npos) {
    *diagnostics_ << "FATAL: " << kErrorLine
                  << "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid "
                  << ModuleName() << kLinefeedHint << kEndEntry;
    ThrowExitCode(exit_codes::kCouplingValue);
  }
  couplingInterval = static_cast<char>(interval);
  // Only one character of the line was consumed; without this the next value would be read from
  // its remainder.
  SkipRestOfLine(file);
  ReadControlValue(file, externalTimeStep, "the external model's timestep in minutes ");

  // Shared by the three lists below. It leaves by ThrowExitCode, so an incomplete entry is never
  // appended.
  auto shortEntry = [&](const char* what) {
    *diagnostics_ << "FATAL: " << kErrorLine << what << ModuleName() << kLinefeedHint << kEndEntry;
    ThrowExitCode(exit_codes::kCouplingValue);
  };
  int count = 0;
  ReadControlValue(file, count, "number external grids (to read)");
  couplingReads.clear();
  for (int i = 0; i < count; ++i) {
    CouplingReadEntry e;
    const std::string what = "external (read) grid " + std::to_string(i + 1);
    // The fields are read strictly in this order, and the first one that fails stops the chain.
    if (!ReadWord(file, e.externalFile) || !ReadWord(file, e.internalName) ||
        !ScanControlNumber(file, e.fillCode, "fill code of " + what, " in [ExternalCoupling]",
                           exit_codes::kCouplingValue) ||
        !ScanControlNumber(file, e.renameCode, "rename code of " + what, " in [ExternalCoupling]",
                           exit_codes::kCouplingValue))
      shortEntry("error reading external (read) grid name/entity/fill code/rename code ");
    couplingReads.push_back(e);
  }
  // Reading word by word stops inside the last entry's line. With no entries the position is
  // already at the next line, and skipping would swallow the following count.
  if (count > 0) SkipRestOfLine(file);

  ReadControlValue(file, count, "number external grids (to write)");
  couplingWrites.clear();
  int first = 1;
  int last = geometry.nrows;
  // The accumulators cover the rows this process holds, which can be more than the rows it owns.
  DomainRows(first, last);
  const double nodata = geometry.nodata_value;
  for (int i = 0; i < count; ++i) {
    CouplingWriteEntry e;
    if (!ReadWord(file, e.externalFile) || !ReadWord(file, e.internalName) ||
        !ReadWord(file, e.type))
      shortEntry("error reading external (write) grid name/entity/Writecode ");
    // Any other type is kept without an accumulator, and WriteExternalOutputs takes that as the
    // sign to write the current values.
    if (e.type == "Mean" || e.type == "Sum" || IsSumTotal(e.type)) {
      e.accumulator = NewGrid(first, last);
      // ResetAccumulator touches the own rows only, so the remaining rows must get their nodata
      // here.
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) e.accumulator[r][c] = nodata;
      ResetAccumulator(e.accumulator);
    }
    couplingWrites.push_back(e);
  }
  if (count > 0) SkipRestOfLine(file);

  ReadControlValue(file, count, "number external Stats (to write)");
  couplingStatistics.clear();
  for (int i = 0; i < count; ++i) {
    CouplingStatisticsEntry e;
    if (!ReadWord(file, e.file) || !ReadWord(file, e.internalName) || !ReadWord(file, e.type))
      shortEntry("error reading external (write) Statfile name/entity/writecode ");
    couplingStatistics.push_back(e);
  }
  if (count > 0) SkipRestOfLine(file);

  ReadControlValue(file, informSemaphoreFileName,
                   "semaphore file name for informing the external model ");
  ReadControlValue(file, informSemaphoreContent,
                   "semaphore Content for informing the external model ");
}

// Compares names, not indexes, so it can be asked as soon as the section has been read, before
// ResolveCouplingGrids.
bool Configuration::HasExternalGroundwaterTable() const {
  for (const CouplingReadEntry& e : couplingReads)
    if (e.internalName == grids::kExternalGroundwaterTable.Name()) return true;
  return false;
}

// A cell the coupled outputs count: in the domain and owned by this process.
bool Configuration::IsCoupledCell(int r, int c) const {
  // The zone grid is table entry 1. The test takes nodata to lie below every zone code, and
  // without a region grid no cell counts.
  const GridMatrix zones = (*gridTable)[1].grid;
  return zones[r] != nullptr && zones[r][c] > geometry.nodata_value && mpiRegions != nullptr &&
         mpiRegions[r] != nullptr && mpiRegions[r][c] == mpiRank;
}

// Zero marks the cells that will be summed and nodata the others. The accumulator must hold every
// own row, since rows are not checked for null here.
void Configuration::ResetAccumulator(GridMatrix accumulator) {
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      accumulator[r][c] = IsCoupledCell(r, c) ? 0 : geometry.nodata_value;
}

// ---- binding ----

void Configuration::ResolveCouplingGrids(ZoneStatisticsRegistry* registry, int capacity) {
  // Only the pointer is kept: the registry has to outlive the later accumulating and writing
  // calls.
  zoneStatisticsRegistry = registry;
  zoneStatisticsCapacity = capacity;
  for (CouplingReadEntry& e : couplingReads) {
    e.gridIndex = FindGrid(e.internalName, false);
    // Valid table indexes start at 1, so zero or less means the name was not found.
    if (e.gridIndex > 0) continue;
    *diagnostics_ << "FATAL: " << kErrorLine << "error looking for internal grid to read from "
                  << e.externalFile << ", with internal name \"" << e.internalName
                  << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kCouplingInputGrid);
  }
  for (CouplingWriteEntry& e : couplingWrites) {
    e.gridIndex = FindGrid(e.internalName, false);
    if (e.gridIndex > 0) continue;
    *diagnostics_ << "FATAL: " << kErrorLine << "error looking for internal grid to write to "
                  << e.externalFile << " with internal name \"" << e.internalName
                  << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kCouplingOutputGrid);
  }
  // Statistics register on process 0 only. Each entry keeps the index of the first
  // statistic whose name holds its own; the registry itself is left as it is.
  RunOnRoot([&] {
    for (CouplingStatisticsEntry& e : couplingStatistics) {
      e.registryIndex = 0;
      // The scan ends at the first record not in use, so registered statistics have to lie without
      // gaps from index 1. With a null registry any statistics entry ends in the error below.
      for (int i = 1; registry != nullptr && i <= capacity && i <= registry->Capacity(); ++i) {
        const ZoneStatisticsRecord& record = (*registry)[i];
        if (!record.InUse()) break;
        // Entry names are read as single words and cannot hold blanks, so a copy of the registered
        // name gets underscores. "mean soil water" is thus found by "soil_water".
        std::string name = record.name;
        for (char& ch : name)
          if (ch == ' ') ch = '_';
        if (name.find(e.internalName) != std::string::npos) {
          e.registryIndex = i;
          // One slot per column, indexed like latestValues. Slot 0 stays unused, and the column
          // count must not grow after this.
          e.accumulation.assign(static_cast<std::size_t>(std::max(record.columnCount, 1)), 0.0);
          break;
        }
      }
      if (e.registryIndex > 0) continue;
      *diagnostics_ << "FATAL: " << kErrorLine
                    << "error looking for zonal statistic with internal name \"" << e.internalName
                    << "\"\npossible reason: name of the statistic entity is wrong (case "
                       "sensitive!)"
                    << kEndEntry;
      ThrowExitCode(exit_codes::kCouplingStatistic);
    }
  });
}

// ---- coupling points ----

void Configuration::ReadExternalGrids(int year, int month, int day, int hour) {
  for (const CouplingReadEntry& e : couplingReads) {
    // Relies on the index set by ResolveCouplingGrids.
    GridMatrix grid = (*gridTable)[e.gridIndex].grid;
    ReadGrid(e.externalFile, grid, e.fillCode, false, true, 0.0, true, true, false, true);
    RunOnRoot([&] {
      const std::string name = JoinFullPath(inputDirectory, e.externalFile);
      // Code 1 renames the file and code 0 deletes it; with any other code it stays where it is.
      if (e.renameCode == 1) {
        // Kept under the date of the coupling point; a number keeps names apart that the
        // processor clock would not.
        std::string newName;
        std::error_code error;
        // The counter is a member and goes on across calls. For 7 March 2005, hour 6, "rain.asc"
        // becomes "rain.asc_2005_03_07_06_48211_1" if the clock gives 48211 and the counter 1. A
        // failing existence check returns false and ends the loop, leaving the rename to report
        // the trouble.
        do {
          ++renamedGridCount;
          newName = name + Format("_%.4ld_%.2ld_%.2ld", year, month, day) +
                    Format("_%.2ld_%ld", hour, static_cast<long>(std::clock())) +
                    Format("_%ld", renamedGridCount);
        } while (std::filesystem::exists(newName, error));
        if (std::rename(name.c_str(), newName.c_str()) != 0) {
          *diagnostics_ << "FATAL: error renaming external grid " << name << " nach " << newName
                        << kEndEntry;
          ThrowExitCode(exit_codes::kExternalGridMove);
        }
      } else if (e.renameCode == 0) {
        if (std::remove(name.c_str()) != 0) {
          *diagnostics_ << "FATAL: error deleting external grid " << name << kEndEntry;
          ThrowExitCode(exit_codes::kExternalGridMove);
        }
      }
    });
  }
  RunOnRoot([&] {
    // Removed after the last grid has been read and its file dealt with, so once the semaphore is
    // gone those files are finished with. One retry after 100 ms bridges a short hold on the file;
    // a semaphore that does not exist is fatal too.
    if (std::remove(semaphoreFileName.c_str()) == 0) return;
    SleepMilliseconds(100);
    if (std::remove(semaphoreFileName.c_str()) == 0) return;
    *diagnostics_ << "FATAL: error deleting semaphore file " << semaphoreFileName << kEndEntry;
    ThrowExitCode(exit_codes::kExternalGridRead);
  });
}

void Configuration::AccumulateExternalOutputs() {
  const double nodata = geometry.nodata_value;
  for (CouplingWriteEntry& e : couplingWrites) {
    if (e.accumulator == nullptr || !Accumulates(e.type)) continue;
    const GridTableEntry& entry = (*gridTable)[e.gridIndex];
    const GridMatrix grid = entry.grid;
    GridMatrix sum = e.accumulator;
#pragma omp parallel for schedule(dynamic, 1)
    // Each thread works on whole rows and writes only to its own, so the sums need no locking.
    for (int r = entry.firstRow; r <= entry.lastRow; ++r) {
      if (grid[r] == nullptr || sum[r] == nullptr) continue;
      for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c)
        sum[r][c] = IsCoupledCell(r, c) ? sum[r][c] + grid[r][c] : nodata;
    }
  }
  // The registry indexes were resolved on process 0 alone.
  if (mpiRank == 0 && zoneStatisticsRegistry != nullptr) {
    for (CouplingStatisticsEntry& e : couplingStatistics) {
      if (e.registryIndex <= 0 || !Accumulates(e.type)) continue;
      const ZoneStatisticsRecord& record = (*zoneStatisticsRegistry)[e.registryIndex];
      for (int l = 1; l < record.columnCount; ++l)
        e.accumulation[static_cast<std::size_t>(l)] += record.latestValues[l];
    }
  }
  // Counted once per call, not per entry, because all means share this divisor.
  ++coupledOutputSteps;
}

void Configuration::WriteExternalOutputs(int hour, int day, int month, int year, bool,
                                         bool dayChanged, bool monthChanged, bool yearChanged) {
  // Counts the current step as well: three accumulating calls and this one give k = 4.
  const int k = ++coupledOutputSteps;
  const double nodata = geometry.nodata_value;
  auto write = [&](const std::string& name, GridMatrix grid) {
    if (mpiSize > 1) {
      GridMatrix whole = GatherGridCopy(0, grid);
      if (whole == nullptr) return;
      // The gathered copy belongs to this function and is freed on the failing path too, before
      // the exception travels on.
      try {
        WriteGrid(name, whole, writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
      } catch (...) {
        FreeMatrix(whole, 1, geometry.nrows, 1, geometry.ncols);
        throw;
      }
      FreeMatrix(whole, 1, geometry.nrows, 1, geometry.ncols);
    } else {
      WriteGrid(name, grid, writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
    }
  };

  for (CouplingWriteEntry& e : couplingWrites) {
    const GridTableEntry& entry = (*gridTable)[e.gridIndex];
    const GridMatrix grid = entry.grid;
    if (e.accumulator == nullptr) {
      write(e.externalFile, grid);
      continue;
    }
    GridMatrix sum = e.accumulator;
    const bool mean = e.type == "Mean";
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = entry.firstRow; r <= entry.lastRow; ++r) {
      if (grid[r] == nullptr || sum[r] == nullptr) continue;
      for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
        if (!IsCoupledCell(r, c)) {
          sum[r][c] = nodata;
          continue;
        }
        // The closing step is added here, so calling AccumulateExternalOutputs for the same step
        // would count it twice. With values 2, 4 and 6 already summed and 8 now, a mean becomes 20
        // / 4 = 5.
        sum[r][c] += grid[r][c];
        if (mean) sum[r][c] /= k;
      }
    }
    write(e.externalFile, sum);
    if (IsSumTotal(e.type)) {
      // The running total at the end of a day, month or year, beside the file.
      const std::size_t separator = e.externalFile.find_last_of("/\\");
      const std::string directory =
          separator == std::string::npos ? std::string() : e.externalFile.substr(0, separator + 1);
      const std::string base =
          separator == std::string::npos ? e.externalFile : e.externalFile.substr(separator + 1);
      const std::string& t = e.type;
      // The letters after the underscore select the extra files: "SumTotal_MY" writes at month and
      // year ends, "SumTotal_DMY" at all three. The sum itself is not reset at any of them.
      if (dayChanged && StartsWith(t, "SumTotal_D"))
        write(
            directory + Format("SumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_", year, month, day) + base,
            sum);
      if (monthChanged && (StartsWith(t, "SumTotal_M") || StartsWith(t, "SumTotal_DM")))
        write(directory + Format("SumTotal_EndOf_Month_%.04ld_%.02ld_", year, month) + base, sum);
      if (yearChanged && (t == "SumTotal_Y" || t == "SumTotal_MY" || t == "SumTotal_DMY"))
        write(directory + Format("SumTotal_EndOf_Year_%.04ld_", year) + base, sum);
    } else {
      // Sum and Mean start the next period from zero; running totals skip this and go on.
      ResetAccumulator(sum);
    }
  }

  RunOnRoot([&] {
    if (zoneStatisticsRegistry == nullptr) return;
    for (CouplingStatisticsEntry& e : couplingStatistics) {
      if (e.registryIndex <= 0) continue;
      const ZoneStatisticsRecord& record = (*zoneStatisticsRegistry)[e.registryIndex];
      // Truncating means the file holds the latest coupling period only.
      std::ofstream out(e.file, std::ios::binary | std::ios::trunc);
      if (!out) {
        *diagnostics_ << "FATAL: error opening " << e.file << kEndEntry;
        ThrowExitCode(exit_codes::kStatisticsOpen);
      }
      out << "date: " << Format("%04ld-%02ld-%02ld", year, month, day) << "\n";
      out << "hour: " << Format("%02ld", hour) << "h\n";
      const std::string& name = record.name;
      out << (name.size() > 150 ? name.substr(0, 150) + "..." : name) << "; " << zoneCount
          << " zones\n";
      double average = 0;
      for (int l = 1; l < record.columnCount; ++l) {
        double& accumulation = e.accumulation[static_cast<std::size_t>(l)];
        const double latest = record.latestValues[l];
        // Without zone fractions each share is 0 and the average line shows 0.
        const double share = record.zoneFractions != nullptr ? record.zoneFractions[l] : 0;
        double value = latest;
        if (e.type == "Sum") {
          value = accumulation + latest;
          accumulation = 0;
          average += share * value;
        } else if (IsSumTotal(e.type)) {
          accumulation += latest;
          value = accumulation;
          average += share * value;
        } else if (e.type == "Mean") {
          // The average collects undivided sums and is divided by k once after the loop. With
          // shares 0.25 and 0.75, sums 4 and 8 and k = 2, the zones show 2 and 4 and the average
          // is (1 + 6) / 2 = 3.5. The accumulation may be cleared only after both uses.
          average += share * (accumulation + latest);
          value = (accumulation + latest) / k;
          accumulation = 0;
        } else {
          average += share * value;
        }
        out << (record.zoneCodes != nullptr ? record.zoneCodes[l] : l) << "\t" << value << "\n";
      }
      if (e.type == "Mean") average /= k;
      out << "average\t" << average << "\n";
      // Closing before the test flushes the buffer, so a write that fails only then is still
      // noticed.
      out.close();
      if (!out) {
        *diagnostics_ << "FATAL: error closing " << e.file << kEndEntry;
        ThrowExitCode(exit_codes::kStatisticsClose);
      }
    }
  });
  // Reset outside the root-only block, so that every process starts the next period with the same
  // divisor.
  coupledOutputSteps = 0;
}

}  // namespace hydmo
