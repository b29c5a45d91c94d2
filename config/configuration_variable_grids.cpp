// Grids that change while the model runs: the variable grids of [variable_grids], which
// sub-models update and the configuration writes each step, and the periodic standard
// grids, read again from date-stamped files when their period comes round.
#include <cstdio>
#include <string>

#include "config/configuration.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/text_lines.h"

namespace hydmo {

// Sets up the grids that sub-models change during a run and refreshes the periodic ones from dated
// files. ReadVariableGrids takes consecutive free positions of the grid table, fills each grid
// from its file or with its default, and notes index and read code in lists that count from 1.
// UpdatePeriodicGrids keeps its state in the table entries: counters follow the model date, a
// match triggers a new read, and a grid that is not persistent later returns to its base copy.
void Configuration::ReadVariableGrids() {
  OpenControlFileChecked();
  SeekSection("[variable_grids]", true);
  int m = 0;
  ReadControlValue(controlFile, m, "number of variable grids ");
  if (m < 0) {
    CloseControlFile();
    ReportControlFileError("number of variable grids ", ModuleName());
  }
  // The lists are reset before the early return, so a count of 0 leaves nothing of an earlier
  // read. Element 0 is a filler that lets the entries count from 1.
  variableGridCount = 0;
  firstVariableGridIndex = 0;
  variableGridIndices.assign(1, 0);
  variableGridReadCodes.assign(1, 0);
  if (m == 0) {
    CloseControlFileChecked();
    return;
  }
  const int first = gridTable->FirstFreeIndex(1);
  // The grids take m positions in a row: with first = 10 and m = 3 they are 10 to 12, and the last
  // of them must lie below the limit.
  if (first == 0 || first + m - 1 >= kGridTableLimit) {
    CloseControlFile();
    *diagnostics_ << "FATAL: no free grid found in memory (an Position "
                  << (first == 0 ? kGridTableLimit : first + m - 1) << ")\n"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  firstVariableGridIndex = first;

  int rowFirst = 1;
  int rowLast = geometry.nrows;
  DomainRows(rowFirst, rowLast);
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = (*gridTable)[1].grid;
  for (int j = 1; j <= m; ++j) {
    std::string fileName;
    std::string identifier;
    int fillcode = 0;
    double defaultValue = 0;
    const std::string what = "variable grid " + std::to_string(j);
    // The chain stops at the first field that fails, so the later ones are not read from a wrong
    // place in the file.
    bool read =
        ReadWord(controlFile, fileName) && ReadWord(controlFile, identifier) &&
        ScanControlNumber(controlFile, fillcode, "fill code of " + what, " in [variable_grids]") &&
        ScanControlNumber(controlFile, defaultValue, "default value of " + what,
                          " in [variable_grids]");
    // Text left on the line must not be taken for the write code that is read next.
    if (read) SkipRestOfLine(controlFile);
    if (!read || fileName.size() > kTextBufferLimit || identifier.size() > kTextBufferLimit) {
      CloseControlFile();
      ReportControlFileError(
          "\nerror reading file name, identifier, fill code and default value of variable grid " +
              std::to_string(j) + " in\n",
          ModuleName());
    }
    int writeCode = 0;
    int readCode = 0;
    ReadControlValue(controlFile, writeCode, "write code of variable grid " + std::to_string(j));
    ReadControlValue(controlFile, readCode, "read code of variable grid " + std::to_string(j));

    const int index = first + j - 1;
    GridMatrix grid = nullptr;
    // Only a read code of 1 reads the file. With another code the grid starts at the default value
    // inside the domain and at nodata outside it.
    if (readCode == 1) {
      ReadGrid(fileName, grid, fillcode, true, true, defaultValue, true, true, false, true,
               StandardGridValues(identifier));
      Adopt(grid, rowFirst, rowLast);
    } else {
      grid = NewGrid(rowFirst, rowLast);
      for (int r = rowFirst; r <= rowLast; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
          grid[r][c] = zones[r][c] > nodata ? defaultValue : nodata;
    }
    RegisterGrid(index, fileName, grid, nullptr, 1, identifier, writeCode, rowFirst, rowLast);
    variableGridIndices.push_back(index);
    variableGridReadCodes.push_back(readCode);
    ++variableGridCount;
  }
  CloseControlFileChecked();
  gridCount += m;
}

void Configuration::UpdatePeriodicGrids(const ModelDate& date, int /*timeStep*/) {
  const auto [minute, hour, day, month, year] = date;
  GridTable& table = *gridTable;
  // Positions 1 and 2 hold the zone grid and the elevation model, so the periodic grids begin at
  // 3.
  for (int index = 3; index <= gridCount + 2; ++index) {
    GridTableEntry& entry = table[index];
    if (entry.periodP1 <= 0 || entry.grid == nullptr) continue;
    const std::string& unit = entry.periodUnit;
    int value = 0;
    // The watched value is a finer part of the date than the period, apart from H, which also
    // watches the hour. For D the hour falling from 23 to 0 marks a new day.
    if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos)
      value = hour;
    else if (unit.find('M') != std::string::npos)
      value = day;
    else if (unit.find('Y') != std::string::npos)
      value = month;
    else
      continue;  // a unit without H, D, M or Y watches nothing

    // An equal value changes neither counter. With unit D, P1 = 1, P2 = 3 and hourly steps,
    // midnight sets the counters to 1 and 1, and the match comes at hour 2.
    if (value > entry.lastWatchedValue) {
      ++entry.increaseCounter;
    } else if (value < entry.lastWatchedValue) {
      ++entry.wrapCounter;
      entry.increaseCounter = 1;
    }
    entry.lastWatchedValue = value;

    if (entry.wrapCounter == entry.periodP1 && entry.increaseCounter == entry.periodP2) {
      char stamp[96];
      // The stamp for 7 March 2020, hour 6, is _2020030706.
      std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld%02ld", static_cast<long>(year),
                    static_cast<long>(month), static_cast<long>(day), static_cast<long>(hour));
      entry.datedFileName = entry.fileName + stamp;
      const StandardGridSettings* s = GetStandardGridSettings(index);
      GridMatrix grid = entry.grid;
      ReadGrid(entry.datedFileName, grid, s != nullptr ? s->fillcode : 0, false, true,
               s != nullptr ? s->defaultValue : 0.0, true, true, false, true,
               StandardGridValues(entry.gridName));
      // The file holds table codes, so they have to be turned into positions before the layer
      // grids and the halo are filled from this grid.
      ReplaceCodesOfRereadGrid(index);
      if (index == landUseGridIndex && multiLayerLandUseTable != nullptr) {
        FillLandUseLayerGrids(false);
        for (int k = 1; k < static_cast<int>(landUseLayers.size()); ++k)
          ExchangeGridHalo(0, landUseLayers[static_cast<std::size_t>(k)]);
      }
      ExchangeGridHalo(index, nullptr);
      // P1 is above 0 here, so a wrap counter of 0 keeps the same match from firing again at the
      // next step.
      entry.wrapCounter = 0;
      entry.increaseCounter = 0;
      if (entry.persistentFlag == 0) {
        entry.stepsSinceReread = 0;
        entry.periodicActive = 1;
      }
    } else if (entry.periodicActive) {
      ++entry.stepsSinceReread;
      // With a length of 3, the base copy returns at the third call after the read, unless a new
      // read restarts the count.
      if (entry.stepsSinceReread >= entry.persistenceLength) {
        GridMatrix grid = entry.grid;
        const GridMatrix base = entry.baseCopyGrid;
        for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
          if (grid[r] == nullptr || base == nullptr || base[r] == nullptr) continue;
          for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c)
            grid[r][c] = base[r][c];
        }
        // Only own rows were restored, so the neighbours' copies of them have to be renewed.
        ExchangeGridHalo(index, nullptr);
        entry.periodicActive = 0;
      }
    }
  }
}

}  // namespace hydmo
