// Registration, release and name searches of the run's grid table.
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"

namespace hydmo {

namespace {

void FreeAccumulator(GridAllocator& memory, GridMatrix& grid, std::string& name,
                     const GridTableEntry& entry, int ncols) {
  if (grid != nullptr) memory.FreeMatrix(grid, entry.firstRow, entry.lastRow, 1, ncols);
  grid = nullptr;
  name.clear();
}

void FreeMissingCounts(GridAllocator& memory, GridTableEntry& entry, int ncols) {
  if (entry.missingCountGrid != nullptr)
    memory.FreeMatrix(entry.missingCountGrid, entry.firstRow, entry.lastRow, 1, ncols);
  entry.missingCountGrid = nullptr;
}

}  // namespace

void ModelComponent::RegisterGrid(int index, const std::string& fileName, GridMatrix grid,
                                  StackMatrix stack, int levelCount, const std::string& gridName,
                                  int writeCode, int firstRow, int lastRow) {
  // Index 0 is never used; anything outside 1..999 would write past the table.
  if (gridTable == nullptr || index >= kGridTableLimit || index < 1) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: no free grid in memory,(max. " << kGridTableLimit << ")!"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kGridTable);
  }
  GridTableEntry& entry = (*gridTable)[index];
  entry.fileName = fileName;
  entry.hasFileName = true;
  if (!entry.hasOutputName) {
    entry.outputName = fileName;
    entry.hasOutputName = true;
    entry.outputNameFromRegistration = true;
  }
  entry.gridName = gridName;

  // Accumulators of an earlier registration of this index are released with their rows.
  FreeAccumulator(*this, entry.sumGrid, entry.sumFileName, entry, geometry.ncols);
  FreeMissingCounts(*this, entry, geometry.ncols);
  FreeAccumulator(*this, entry.minGrid, entry.minFileName, entry, geometry.ncols);
  FreeAccumulator(*this, entry.maxGrid, entry.maxFileName, entry, geometry.ncols);
  FreeAccumulator(*this, entry.vegetationGrid, entry.vegetationFileName, entry, geometry.ncols);

  entry.grid = grid;
  entry.stack = stack;
  entry.levelCount = levelCount;
  const WriteCodeDigits digits = SplitWriteCode(writeCode);
  entry.writeDigit1 = digits.digit1;
  entry.writeDigit2 = digits.digit2;
  entry.minFlag = digits.minFlag;
  entry.maxFlag = digits.maxFlag;
  entry.writeDigit4 = digits.digit4;
  entry.firstRow = firstRow;
  entry.lastRow = lastRow;
  entry.stepCount = 0;
  entry.minMaxStarted = 0;

  auto allocate = [&](GridMatrix& accumulator, std::string& name) {
    accumulator = matrix(firstRow, lastRow, 1, geometry.ncols, geometry.nrows);
    name = fileName;
  };
  if (entry.writeDigit2 != 0) allocate(entry.sumGrid, entry.sumFileName);
  if (entry.minFlag) allocate(entry.minGrid, entry.minFileName);
  if (entry.maxFlag) allocate(entry.maxGrid, entry.maxFileName);
  if (entry.writeDigit4 != 0) allocate(entry.vegetationGrid, entry.vegetationFileName);

  if (entry.writeDigit1 == 8) WriteGridOutputs(index, 1, false);
}

void ModelComponent::UnregisterGrid(int index) {
  if (gridTable == nullptr || index < 0 || index > kGridTableLimit) return;
  GridTableEntry& entry = (*gridTable)[index];
  entry.fileName.clear();
  entry.hasFileName = false;
  entry.gridName.clear();
  entry.writeDigit1 = 0;
  entry.levelCount = 0;
  entry.grid = nullptr;
  entry.stack = nullptr;
  entry.stepCount = 0;
  FreeAccumulator(*this, entry.sumGrid, entry.sumFileName, entry, geometry.ncols);
  FreeMissingCounts(*this, entry, geometry.ncols);
  FreeAccumulator(*this, entry.minGrid, entry.minFileName, entry, geometry.ncols);
  FreeAccumulator(*this, entry.maxGrid, entry.maxFileName, entry, geometry.ncols);
  FreeAccumulator(*this, entry.vegetationGrid, entry.vegetationFileName, entry, geometry.ncols);
  if (entry.outputNameFromRegistration) {
    entry.outputName.clear();
    entry.hasOutputName = false;
    entry.outputNameFromRegistration = false;
  }
}

int ModelComponent::FindGrid(const std::string& name, bool alsoWithoutGrid) const {
  if (gridTable == nullptr) return 0;
  const GridTable& table = *gridTable;
  if (table[1].hasFileName && table[1].gridName == name) return 1;
  for (int i = 2; i < kGridTableLimit; ++i) {
    const GridTableEntry& entry = table[i];
    if (!entry.hasFileName || (!alsoWithoutGrid && entry.grid == nullptr)) return 0;
    if (entry.gridName == name) return i;
  }
  return 0;
}

int ModelComponent::SearchGridName(const std::string& name) const {
  if (gridTable == nullptr) return 0;
  const GridTable& table = *gridTable;
  for (int i = 1; i < kGridTableLimit; ++i) {
    const GridTableEntry& entry = table[i];
    if (!entry.hasFileName) return 0;
    if (entry.gridName == name) return i;
  }
  return 0;
}

int ModelComponent::RequireGrid(const std::string& name) {
  const int index = SearchGridName(name);
  if (index > 0) return index;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n"
                  << name << " not found in memory,\nThese data are needed within " << moduleName_
                  << " \nif they are interpolated data, please specify an interpolator for\n"
                  << name
                  << " in the control file or read it in as a "
                     "standardfile,\n-----------------------------------------------------------\n"
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kGridMissing);
}

void ModelComponent::ReportMissingGrids(const std::string& nameList) {
  if (diagnostics_) {
    *diagnostics_
        << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
        << "Wether " << nameList << " \nwhere found in memory,\n"
        << "One of these data sets has to be present within " << moduleName_ << " \n"
        << "If the data are to be interpolated, please specify an interpolatior for\n"
        << nameList << " in the control file,\n"
        << "or read it as a standard grid \n"
        << "-----------------------------------------------------------------------\n"
        << kEndEntry;
  }
  ThrowExitCode(exit_codes::kGridMissing);
}

int ModelComponent::RequireOneOfThreeGrids(const std::string& name1, const std::string& name2,
                                           const std::string& name3) {
  for (const std::string* name : {&name1, &name2, &name3}) {
    if (const int index = SearchGridName(*name); index > 0) return index;
  }
  ReportMissingGrids(name1 + ", " + name2 + " or " + name3);
}

int ModelComponent::RequireOneOfFourGrids(const std::string& name1, const std::string& name2,
                                          const std::string& name3, const std::string& name4) {
  for (const std::string* name : {&name1, &name2, &name3, &name4}) {
    if (const int index = SearchGridName(*name); index > 0) return index;
  }
  ReportMissingGrids(name1 + ", " + name2 + ", " + name3 + " or " + name4);
}

}  // namespace hydmo
