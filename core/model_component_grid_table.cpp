// Registration, release and name searches of the run's grid table.
#include <stdexcept>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/model_component.h"

namespace hydmo {

namespace {

// Takes the pointer and the name by reference so both are reset in place, which makes a second
// call for the same entry harmless. The row bounds come from the entry, so they must still be the
// ones the matrix was allocated with when this runs.
void FreeAccumulator(GridAllocator& memory, GridMatrix& grid, std::string& name,
                     const GridTableEntry& entry, int ncols) {
  if (grid != nullptr) memory.FreeMatrix(grid, entry.firstRow, entry.lastRow, 1, ncols);
  grid = nullptr;
  name.clear();
}

// Kept apart from FreeAccumulator because this grid has no file name of its own to clear.
void FreeMissingCounts(GridAllocator& memory, GridTableEntry& entry, int ncols) {
  if (entry.missingCountGrid != nullptr)
    memory.FreeMatrix(entry.missingCountGrid, entry.firstRow, entry.lastRow, 1, ncols);
  entry.missingCountGrid = nullptr;
}

}  // namespace

// A missing table is handled like a full one: both give 0, which is never a usable index. The exit
// code is thrown even without a diagnostics stream, so a caller that gets a value back holds a
// real free index.
int ModelComponent::FreeEntryFrom(int from, const char* fullBefore, const char* fullAfter) const {
  const int entry = gridTable != nullptr ? gridTable->FirstFreeIndex(from) : 0;
  if (entry == 0) {
    if (diagnostics_) {
      *diagnostics_ << fullBefore << kGridTableLimit;
      // An empty fullAfter ends the message at the limit; the pointer itself must not be null.
      if (*fullAfter != '\0') *diagnostics_ << fullAfter;
      *diagnostics_ << kEndEntry;
    }
    ThrowExitCode(exit_codes::kGridTable);
  }
  return entry;
}

// Fills one table entry and allocates the accumulators its write code asks for. The index may
// already be in use: the old accumulators are released first, while the old grid and stack
// pointers are simply replaced.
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
  // An output name that is already set wins over fileName. Registering "a" and then "b" at one
  // index without UnregisterGrid in between therefore leaves outputName at "a".
  if (!entry.hasOutputName) {
    entry.outputName = fileName;
    entry.hasOutputName = true;
    // Tells UnregisterGrid that this name came from here and may be cleared with the entry.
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
  // The new row range may only be stored after the releases above, which need the old one. If rows
  // 1..50 were replaced by 1..80 first, the old matrices would be freed with the wrong bounds.
  entry.firstRow = firstRow;
  entry.lastRow = lastRow;
  entry.stepCount = 0;
  entry.minMaxStarted = 0;

  // Uses the same rows and the same columns 1..ncols that FreeAccumulator later passes to
  // FreeMatrix; change both together.
  auto allocate = [&](GridMatrix& accumulator, std::string& name) {
    accumulator = matrix(firstRow, lastRow, 1, geometry.ncols, geometry.nrows);
    name = fileName;
  };
  if (entry.writeDigit2 != 0) allocate(entry.sumGrid, entry.sumFileName);
  if (entry.minFlag) allocate(entry.minGrid, entry.minFileName);
  if (entry.maxFlag) allocate(entry.maxGrid, entry.maxFileName);
  if (entry.writeDigit4 != 0) allocate(entry.vegetationGrid, entry.vegetationFileName);

  // Comes last so that the entry is complete, accumulators included, when the output call gets its
  // index.
  if (entry.writeDigit1 == 8) WriteGridOutputs(index, 1, false);
}

// Empties an entry for reuse. The name searches stop at an entry without a file name, so clearing
// one in the middle hides the later ones until it is filled again.
void ModelComponent::UnregisterGrid(int index) {
  if (gridTable == nullptr || index < 0 || index > kGridTableLimit) return;
  GridTableEntry& entry = (*gridTable)[index];
  entry.fileName.clear();
  entry.hasFileName = false;
  entry.gridName.clear();
  entry.writeDigit1 = 0;
  entry.levelCount = 0;
  // The grid and stack are only forgotten, not freed; their memory stays with whoever registered
  // them. Just the accumulators below are released here.
  entry.grid = nullptr;
  entry.stack = nullptr;
  entry.stepCount = 0;
  FreeAccumulator(*this, entry.sumGrid, entry.sumFileName, entry, geometry.ncols);
  FreeMissingCounts(*this, entry, geometry.ncols);
  FreeAccumulator(*this, entry.minGrid, entry.minFileName, entry, geometry.ncols);
  FreeAccumulator(*this, entry.maxGrid, entry.maxFileName, entry, geometry.ncols);
  FreeAccumulator(*this, entry.vegetationGrid, entry.vegetationFileName, entry, geometry.ncols);
  // An output name set before registration is kept and will apply to the next grid registered at
  // this index.
  if (entry.outputNameFromRegistration) {
    entry.outputName.clear();
    entry.hasOutputName = false;
    entry.outputNameFromRegistration = false;
  }
}

// Returns the index of the named grid, or 0 if there is none. Without alsoWithoutGrid, an entry
// from 2 on that has no grid ends the search, even if the name stands further on.
int ModelComponent::FindGrid(const std::string& name, bool alsoWithoutGrid) const {
  if (gridTable == nullptr) return 0;
  const GridTable& table = *gridTable;
  // Entry 1 is tested apart from the loop: it matches even when its grid is null, and an empty
  // entry 1 does not end the search.
  if (table[1].hasFileName && table[1].gridName == name) return 1;
  for (int i = 2; i < kGridTableLimit; ++i) {
    const GridTableEntry& entry = table[i];
    if (!entry.hasFileName || (!alsoWithoutGrid && entry.grid == nullptr)) return 0;
    if (entry.gridName == name) return i;
  }
  return 0;
}

// Unlike FindGrid, ignores whether an entry has a grid, and an empty entry 1 already ends the
// search.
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

// Gives an index above 0 or does not return, since ThrowExitCode leaves by throwing. Callers can
// thus index the table without checking it for null.
int ModelComponent::RequireGrid(const std::string& name) {
  const int index = SearchGridName(name);
  if (index > 0) return index;
  WriteMissingGrid(diagnostics_, name, moduleName_);
  ThrowExitCode(exit_codes::kGridMissing);
}

void ModelComponent::ReportMissingGrids(const std::string& nameList) {
  WriteMissingChoice(diagnostics_, nameList, moduleName_);
  ThrowExitCode(exit_codes::kGridMissing);
}

// The argument order is the priority: if name2 and name3 are both registered, the index of name2
// is returned.
int ModelComponent::RequireOneOfThreeGrids(const std::string& name1, const std::string& name2,
                                           const std::string& name3) {
  for (const std::string* name : {&name1, &name2, &name3}) {
    if (const int index = SearchGridName(*name); index > 0) return index;
  }
  ReportMissingGrids(ChoiceList({name1, name2, name3}));
}

int ModelComponent::RequireOneOfFourGrids(const std::string& name1, const std::string& name2,
                                          const std::string& name3, const std::string& name4) {
  for (const std::string* name : {&name1, &name2, &name3, &name4}) {
    if (const int index = SearchGridName(*name); index > 0) return index;
  }
  ReportMissingGrids(ChoiceList({name1, name2, name3, name4}));
}

// Null covers both an unknown name and entry 1 registered without a grid.
GridMatrix ModelComponent::FindGridMatrix(const GridRef& name) const {
  const int index = FindGrid(name, false);
  return index > 0 ? (*gridTable)[index].grid : nullptr;
}

// Only the name is required: an entry registered with a null grid passes the search and gives null
// here.
GridMatrix ModelComponent::RequireGridMatrix(const GridRef& name) {
  return (*gridTable)[RequireGrid(name)].grid;
}

StackMatrix ModelComponent::RequireStack(const GridRef& name) {
  return (*gridTable)[RequireGrid(name)].stack;
}

const GridRead<ModelComponent> ModelComponent::kDecompositionReads[2] = {
    {.grids = {grids::kMpiRegions},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .grid = &ModelComponent::mpiRegions},
    {.grids = {grids::kMpiHelper},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .grid = &ModelComponent::mpiHelper},
};

// These reads apply only while Holds(kInSpinUp) is true, that is, with a nonzero spinUpFlag.
const GridRead<ModelComponent> ModelComponent::kSpinUpUnitReads[2] = {
    {.grids = {grids::kHydrologicResponseUnits},
     .from = ReadsFrom::kSetUp,
     .when = kInSpinUp,
     .grid = &ModelComponent::hydrologicResponseUnitGrid},
    {.grids = {grids::kMasterHydrologicResponseUnits},
     .from = ReadsFrom::kSetUp,
     .when = kInSpinUp,
     .grid = &ModelComponent::masterHydrologicResponseUnitGrid},
};

// Condition 0 means unconditional. A condition not handled here counts as not met, so a new one
// needs its own branch.
bool ModelComponent::Holds(int when) const {
  if (when == kInSpinUp) return spinUpFlag != 0;
  return when == 0;
}

// The negative default means "no count given", which MembersOf turns into an exception; a count of
// 0 is accepted.
int ModelComponent::MemberCount(GridFamily) const {
  return -1;
}

// The family is taken from the first name alone, so alternative names in one read share its member
// count.
int ModelComponent::MembersOf(const GridReadSpec& read) const {
  const int count = MemberCount(read.grids.refs[0].entry->Family());
  if (count < 0) {
    throw std::logic_error(moduleName_ + " reads every member of " +
                           std::string(read.grids.refs[0].entry->Pattern()) +
                           " but gives no member count");
  }
  return count;
}

std::string ModelComponent::NameOf(const GridRef& ref, int member) const {
  return ref.NameFor(member, moduleName_);
}

// Resolves one read to a table index, trying its names in the order listed. With two names, the
// first absent and the second at index 7, the result is 7. Only optional reads can give 0.
int ModelComponent::LookUpRead(const GridReadSpec& read, int member) {
  std::vector<std::string> names;
  for (const GridRef& ref : read.grids.Refs()) names.push_back(NameOf(ref, member));
  switch (read.need) {
    case GridNeed::kRequired: {
      // A single name gets the plain missing-grid message from RequireGrid; several names, or an
      // absentName, get the list of choices instead.
      if (names.size() == 1 && read.absentName.empty()) return RequireGrid(names.front());
      for (const std::string& name : names)
        if (const int index = SearchGridName(name); index > 0) return index;
      // Added after the search, so absentName appears in the message but is never looked up.
      if (!read.absentName.empty()) names.emplace_back(read.absentName);
      ReportMissingGrids(ChoiceList(names));
    }
    case GridNeed::kOptional:
    case GridNeed::kOptionalAnyEntry:
      for (const std::string& name : names)
        if (const int index = FindGrid(name, read.need == GridNeed::kOptionalAnyEntry); index > 0)
          return index;
      return 0;
  }
  return 0;
}

}  // namespace hydmo
