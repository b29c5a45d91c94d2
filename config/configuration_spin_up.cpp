// The spin-up units of a run: [SpinUp] and the grids grids::kHydrologicResponseUnits and
// grids::kMasterHydrologicResponseUnits, numbered per process in the order the units are found.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/configuration.h"
#include "config/spin_up.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// One classification grid of [SpinUp].
struct ClassificationGrid {
  std::string name;
  // Class width handed to SpinUpClass; CreateSpinUpHRUs refuses the run unless it is greater than
  // 0.
  double width = 0;
  bool squareRoot = false;
  // Stays null while [SpinUp] is read and is set from the grid table afterwards; the table keeps
  // the matrix, this is only a pointer to it.
  GridMatrix grid = nullptr;
};

}  // namespace

// Ends the run when a class lies above kMaxSpinUpClass, naming the grid and cell. Both the check
// on process 0 and the numbering walk call it.
void Configuration::ReportSpinUpClass(double spinUpClass, const std::string& grid, int row,
                                      int column) {
  *diagnostics_ << "FATAL: Creating HRUs resulted in a re-classify result of " << spinUpClass
                << " for grid " << grid << " at row=" << row << " and col=" << column
                << ". Only 10'000 Classes are allowed for each grid. Choose a larger class width "
                   "or use lg2 spacing to reduce the amount of HRUs."
                << kEndEntry;
  // The callers rely on this not returning: they have no branch of their own for a class that is
  // too large, and the walk would go on to add it to the key.
  ThrowExitCode(exit_codes::kSpinUpClasses);
}

// Fills settings and units from [SpinUp] and marks the units in two grids: one holds the unit
// number of each cell, the other holds it only in the first cell of each unit. With no
// classification grids listed, an existing unit grid is renumbered; otherwise cells with equal
// classes in the listed grids form a unit. A missing section or a switch of 0 returns early,
// before the grids are touched.
void Configuration::CreateSpinUpHRUs(SpinUpSettings& settings,
                                     std::vector<HydrologicResponseUnit>& units) {
  *diagnostics_ << "DEBUG: Creating HRUs" << kEndEntry;
  // Entry 0 is a placeholder, so unit numbers start at 1 and equal their index in units. After an
  // early return it is the only entry.
  units.assign(1, HydrologicResponseUnit{});
  settings = SpinUpSettings{};
  int first = 1;
  int last = geometry.nrows;
  DomainRows(first, last);

  if (!OpenControlFile()) {
    *diagnostics_ << "FATAL: Error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  // The values are read one per line; the rest of each line is free text.
  auto readInt = [&](int& target, const std::string& key) {
    if (!ScanControlNumber(controlFile, target, key, " in [SpinUp]")) {
      // The file is closed before the error is reported, because the report ends this read.
      CloseControlFile();
      ReportControlFileError(key + " not found", "");
    }
    SkipRestOfLine(controlFile);
  };
  // The section is optional: without it the settings keep their defaults.
  if (!SeekSection("[SpinUp]", false)) {
    CloseControlFileChecked();
    return;
  }
  // The values are found by position, so the order of these calls must match the order of the
  // lines; the names serve only the messages.
  readInt(settings.spinUpSwitch, "SpinUp-switch");
  if (settings.spinUpSwitch == 0) {
    CloseControlFileChecked();
    return;
  }
  readInt(settings.doTemperaturePreSpinUp, "doTemperaturePreSpinUp");
  readInt(settings.repeatCount, "repeatCnt");
  int gridCountOfKeys = 0;
  // A count of 0 or less leaves classes empty, which selects the renumbering of an existing unit
  // grid below.
  readInt(gridCountOfKeys, "numGrids");

  std::vector<ClassificationGrid> classes;
  for (int i = 0; i < gridCountOfKeys; ++i) {
    ClassificationGrid g;
    std::string option;
    // Each line holds three words: grid name, class width and spacing option. The option must be
    // present even when it is not the square root.
    if (!ReadWord(controlFile, g.name) ||
        !ScanControlNumber(controlFile, g.width, "class width of grid " + g.name, " in [SpinUp]") ||
        !ReadWord(controlFile, option)) {
      CloseControlFile();
      ReportControlFileError(" error reading HRU defintions ", "");
    }
    SkipRestOfLine(controlFile);
    // Classes of no width would divide by zero or reverse the order of the values.
    if (!(g.width > 0)) {
      // The negated test also brings a width that is not a number here, since every comparison
      // with NaN is false.
      CloseControlFile();
      *diagnostics_ << "FATAL: the class width of grid " << g.name << " in [SpinUp] is " << g.width
                    << "; it must be greater than 0" << kEndEntry;
      ThrowExitCode(exit_codes::kControlFileKey);
    }
    // Any word containing "sqrt" selects square root spacing; every other word gives false.
    g.squareRoot = option.find("sqrt") != std::string::npos;
    classes.push_back(g);
  }
  CloseControlFileChecked();

  const double nodata = geometry.nodata_value;
  const double rank = mpiRank;
  const GridMatrix zones = (*gridTable)[1].grid;
  // The map is local to the process, so the same key found by two processes makes a separate unit
  // in each.
  std::unordered_map<std::string, int> unitOfKey;
  // The unit of a key: a key not seen before makes a new unit whose first cell this is.
  auto unitOf = [&](const std::string& key, int r, int c, bool& isNew) {
    const auto found = unitOfKey.find(key);
    isNew = found == unitOfKey.end();
    if (!isNew) return found->second;
    // The number must be taken before the push: with only the placeholder present the first new
    // key gets 1, the next new key 2, while a repeated key returns the number it already has.
    const int id = static_cast<int>(units.size());
    units.push_back(HydrologicResponseUnit{id, key, r, c, 0});
    unitOfKey.emplace(key, id);
    return id;
  };

  std::string wholeUnitFile;
  if (classes.empty()) {
    spinUpUnitIndex = FindGridWithData(grids::kHydrologicResponseUnits.Name());
    if (spinUpUnitIndex == 0) {
      *diagnostics_ << "FATAL: standard grid with identifier "
                    << "HydrologicResponseUnits"
                    << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)"
                    << kEndEntry;
      ThrowExitCode(exit_codes::kSpinUpGridMissing);
    }
    spinUpMasterIndex = CreateGrid(grids::kMasterHydrologicResponseUnits.Name(),
                                   grids::kMasterHydrologicResponseUnits.Name(), first, last, 0,
                                   "when trying to create HRUMaster grid: no free grid found in "
                                   "memory (max position " +
                                       std::to_string(kGridTableLimit) + ")");
    GridMatrix unit = (*gridTable)[spinUpUnitIndex].grid;
    GridMatrix master = (*gridTable)[spinUpMasterIndex].grid;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) master[r][c] = nodata;
    // The given grid is renumbered in place, 1, 2, 3, ... by first appearance. Cells
    // outside the domain, of other processes or without a unit keep what they hold.
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r)
      for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
        if (!(zones[r][c] > nodata) || mpiRegions[r][c] != rank || unit[r][c] == nodata) continue;
        char key[64];
        // The key is the old value rounded to a whole number, so 6.8 and 7.2 share a unit. It must
        // be built before the cell is overwritten: old values 7, 3, 7 become 1, 2, 1.
        std::snprintf(key, sizeof key, "%0.lf", unit[r][c]);
        bool isNew = false;
        const int id = unitOf(key, r, c, isNew);
        unit[r][c] = id;
        // Only the first cell of a unit is marked; in the example the master cells hold 1, 2 and
        // nodata.
        if (isNew) master[r][c] = id;
      }
    // The renumbered grid must not replace the grid it was read from.
    wholeUnitFile = (*gridTable)[spinUpUnitIndex].fileName + "_renumbered";
  } else {
    for (ClassificationGrid& g : classes)
      g.grid = (*gridTable)[RequireOneOfThreeGrids(g.name, "[" + g.name + "]", g.name)].grid;
    spinUpUnitIndex = CreateGrid(grids::kHydrologicResponseUnits.Name(),
                                 "All_HydrologicResponseUnits", first, last, 0,
                                 "when trying to create HRU grid: no free grid found in memory "
                                 "(max position " +
                                     std::to_string(kGridTableLimit) + ")");
    spinUpMasterIndex = CreateGrid(grids::kMasterHydrologicResponseUnits.Name(),
                                   "Master_HydrologicResponseUnits", first, last, 0,
                                   "when trying to create HRU grid: no free grid found in memory "
                                   "(max position " +
                                       std::to_string(kGridTableLimit) + ")");
    GridMatrix unit = (*gridTable)[spinUpUnitIndex].grid;
    GridMatrix master = (*gridTable)[spinUpMasterIndex].grid;
    // Cells that get no unit must hold nodata from the start, since the walk below leaves them
    // untouched.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) unit[r][c] = master[r][c] = nodata;
    // Process 0 holds every grid whole: it finds a class out of range first, so that its
    // message reaches the user whichever process owns the cell.
    RunOnRoot([&] {
      for (int r = 1; r <= geometry.nrows; ++r)
        for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c)
          for (const ClassificationGrid& g : classes) {
            const double value = g.grid[r][c];
            // Cells of every process count here, so the region is compared with nodata and not
            // with the own rank. Otherwise the tests must match those of the walk below.
            if (value == nodata || zones[r][c] == nodata || !(mpiRegions[r][c] > nodata)) break;
            const double spinUpClass = SpinUpClass(value, g.width, g.squareRoot);
            if (spinUpClass > kMaxSpinUpClass) ReportSpinUpClass(spinUpClass, g.name, r, c);
          }
    });
    // The numbering follows the order of the cells, so the walk is not split up.
    RunAgreed([&] {
      for (int r = first; r <= last; ++r)
        for (auto [c, c1] = ColumnsOfRow(rowColumnRange, r, geometry.ncols); c <= c1; ++c) {
          std::string key;
          for (const ClassificationGrid& g : classes) {
            // A row without storage on this process counts as nodata, so its cells are passed
            // over.
            const double value = g.grid[r] != nullptr ? g.grid[r][c] : nodata;
            if (value == nodata || zones[r][c] == nodata || mpiRegions[r][c] != rank) break;
            // 0 marks the cell as waiting for a number; real unit numbers begin at 1.
            unit[r][c] = 0;
            const double spinUpClass = SpinUpClass(value, g.width, g.squareRoot);
            if (spinUpClass > kMaxSpinUpClass) ReportSpinUpClass(spinUpClass, g.name, r, c);
            // Parts are joined in the order of the listed grids with no separator added here, so
            // telling classes 1, 23 from 12, 3 rests on the text SpinUpKeyPart returns.
            key += SpinUpKeyPart(spinUpClass);
          }
          // Passes over cells that the first grid already ruled out. If a later grid holds nodata,
          // the cell is still 0 and gets a unit from the parts joined so far.
          if (unit[r][c] != 0) continue;
          bool isNew = false;
          const int id = unitOf(key, r, c, isNew);
          unit[r][c] = id;
          if (isNew) master[r][c] = id;
        }
    });
    wholeUnitFile = (*gridTable)[spinUpUnitIndex].fileName;
  }
  hydrologicResponseUnitGrid = (*gridTable)[spinUpUnitIndex].grid;
  masterHydrologicResponseUnitGrid = (*gridTable)[spinUpMasterIndex].grid;

  // Each process's numbering, then both grids gathered: the whole grid shows every
  // process's units with its own numbers.
  char suffix[16];
  // Process 3 gets "_003"; a rank above 999 simply takes more digits, which the buffer has room
  // for.
  std::snprintf(suffix, sizeof suffix, "_%03d", mpiRank);
  // These files must be written before the gathering, while the grids still show this process's
  // own numbering. Unit 1 of one process is not unit 1 of another.
  WriteGrid((*gridTable)[spinUpUnitIndex].fileName + suffix, hydrologicResponseUnitGrid,
            writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
  WriteGrid((*gridTable)[spinUpMasterIndex].fileName + suffix, masterHydrologicResponseUnitGrid,
            writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
  mpiRegions = (*gridTable)[RequireGrid(grids::kMpiRegions.Name())].grid;
  mpiHelper = (*gridTable)[RequireGrid(grids::kMpiHelper.Name())].grid;
  GatherGrid(spinUpUnitIndex, nullptr);
  GatherGrid(spinUpMasterIndex, nullptr);
  RunOnRoot([&] {
    WriteGrid(wholeUnitFile, hydrologicResponseUnitGrid, writeAsciiGrids, writeDoubleGrids,
              writeNetCDFGrids);
    // The master grid is created by this run in both cases, so its name needs no ending to protect
    // an input file.
    WriteGrid((*gridTable)[spinUpMasterIndex].fileName, masterHydrologicResponseUnitGrid,
              writeAsciiGrids, writeDoubleGrids, writeNetCDFGrids);
  });
}

}  // namespace hydmo
