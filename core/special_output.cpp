/*
 * Turns the [special_output] section into text files that follow chosen cells of grids and stacks
 * through time. The sub-model cuts the section into one block per file, a file cuts its block into
 * entities, and an entity maps its coordinates to cells and its ID to a grid table entry. At run
 * time SampleStep passes down the same chain and fills one buffered row per model step; Flush
 * combines the rows over the processes and process 0 appends them. Flushing is collective, so the
 * processes must hold the same files in the same order and sample the same steps. Files and
 * entities read geometry, rank and regions through their owner, which must outlive them.
 */
#include "core/special_output.h"

#include <mpi.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "config.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/key_value.h"
#include "core/mpi_services.h"
#include "core/run_files.h"
#include "core/signals.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// Marks a point this process cannot supply. Flush takes the maximum over the processes, so the
// owner's value prevails as long as it lies above this mark.
constexpr double kNoValue = -9999.0;
// Memory aimed at for the row buffer of one file, not for all files together; the file's
// constructor derives its row capacity from it.
constexpr long kBufferBytes = 2097152;

// Grids whose values change within a step: with sub-steps they are summed over them.
// An entity is one of them when its name contains one of theirs (of a family: the stem).
constexpr const CatalogueGrid* kFluxGrids[] = {&grids::kBaseflow,
                                               &grids::kIrrigationAmounts,
                                               &grids::kMacroporeInfiltration,
                                               &grids::kGroundwaterRecharge,
                                               &grids::kCapillaryRise,
                                               &grids::kPercolation,
                                               &grids::kSiltingUpDirectRunoff,
                                               &grids::kDirectflow,
                                               &grids::kInterflow,
                                               &grids::kInfiltrationExcess,
                                               &grids::kTotalInfiltration,
                                               &grids::kDrainageFlow,
                                               &grids::kRiverInfiltration,
                                               &grids::kRiverExfiltration,
                                               &grids::kLayerFluxes,
                                               &grids::kSurfaceRoutingFluxes,
                                               &grids::kSurfaceRoutingHead,
                                               &grids::kSurfaceRoutingInflow,
                                               &grids::kSurfaceRoutingOutflow,
                                               &grids::kGroundwaterFlowX,
                                               &grids::kGroundwaterFlowY,
                                               &grids::kGroundwaterLeakage};

// The %g and %lg used here keep six significant digits, so 123456.7 becomes 123457 in the output.
std::string FormatNumber(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---- entity ----

SpecialOutputEntity::SpecialOutputEntity(SpecialOutput* owner, DiagnosticsStream* diag,
                                         const std::string& block, GridTable* gridTable,
                                         double xllcorner, double yllcorner, double cellsize,
                                         int ncols, int nrows, int substepCount)
    : diag_(diag),
      xllcorner_(xllcorner),
      yllcorner_(yllcorner),
      cellsize_(cellsize),
      ncols_(ncols),
      nrows_(nrows),
      gridTable_(gridTable),
      owner_(owner),
      substepCount_(substepCount) {
  // A throw from here on leaves the constructor without running the destructor; the members read
  // so far free themselves, and the file's constructor deletes the entities finished before this
  // one.
  ParseKeyString(block, "ID", id_);
  ParseKeyString(block, "Symbol", symbol_);
  ParseKeyDoubleList(block, "Xcoords", xcoords_);
  ParseKeyDoubleList(block, "Ycoords", ycoords_);
  ParseKeyIntList(block, "Level", levels_);

  // The coordinates pair up by position, and the loop below indexes both lists with the same i, so
  // unequal lengths must end here.
  if (xcoords_.size() != ycoords_.size()) {
    if (diag_) {
      *diag_ << "FATAL: Error in section [special_output]: count of X coordinates dos not match "
                "the number of Y coordinates for entity "
             << id_ << kEndEntry;
    }
    ThrowExitCode(exit_codes::kSpecialOutputXY);
  }
  // No levels at all is allowed and marks an entity read from a plain grid; otherwise point i
  // takes level i.
  if (!levels_.empty() && levels_.size() != xcoords_.size()) {
    if (diag_) {
      *diag_ << "FATAL: Error in section [special_output]: number of levels dos not match the "
                "number of X and Y coordinates for entity "
             << id_ << ". EIther each point has a level or none has." << kEndEntry;
    }
    ThrowExitCode(exit_codes::kSpecialOutputLevels);
  }
  for (std::size_t i = 0; i < xcoords_.size(); ++i) {
    const double x = xcoords_[i];
    const double y = ycoords_[i];
    // A point on the western edge of a cell belongs to the cell to its west, one on
    // the southern edge to the cell itself.
    const double column = std::ceil((x - xllcorner_) / cellsize_);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // It must stand before the cast to int below, which is undefined for NaN and for values beyond
    // the range of int. A point exactly on the grid's western border gives column 0 and is
    // refused.
    if (!(column >= 1 && column <= ncols_)) {
      if (diag_) {
        *diag_ << "FATAL: Error in section [special_output]: x-coordinate " << x
               << ", defined as point " << static_cast<int>(i) << " for entity " << id_
               << ", is located outside the actual grid." << kEndEntry;
      }
      ThrowExitCode(exit_codes::kSpecialOutputOutside);
    }
    // Rows count from 1 at the northern edge, while y grows northwards. With 10 rows of 100 m from
    // yllcorner 0, y = 250 gives 10 - 2 = 8, and so does y = 200 on that cell's southern edge. y =
    // 1000 on the northern border gives row 0 and is refused.
    const double row = nrows_ - std::floor((y - yllcorner_) / cellsize_);
    if (!(row >= 1 && row <= nrows_)) {
      if (diag_) {
        *diag_ << "FATAL: Error in section [special_output]: y-coordinate " << y
               << ", defined as point " << static_cast<int>(i) << " for entity " << id_
               << ", is located outside the actual grid." << kEndEntry;
      }
      ThrowExitCode(exit_codes::kSpecialOutputOutside);
    }
    columns_.push_back(static_cast<int>(column));
    rows_.push_back(static_cast<int>(row));
  }
  pointCount_ = static_cast<int>(xcoords_.size());

  // The entry named ID; the search ends at the first entry that holds neither a
  // grid nor a stack, so stacks are found as well as grids.
  gridIndex_ = 0;
  // Index 0 stands for "not found", so the search starts at 1. An ID without an entry is no error
  // here: PointValue then yields -9999, and CheckEntityGrids reports it.
  if (gridTable_ != nullptr) {
    for (int i = 1; i < kGridTableLimit; ++i) {
      const GridTableEntry& entry = (*gridTable_)[i];
      if (!entry.hasFileName || (entry.grid == nullptr && entry.stack == nullptr)) break;
      if (entry.gridName == id_) {
        gridIndex_ = i;
        break;
      }
    }
  }

  // With a single sub-step the flag stays 0 and a flux is sampled at the step call like any state,
  // since there is nothing to sum.
  if (substepCount_ > 1) {
    for (const CatalogueGrid* grid : kFluxGrids) {
      if (id_.find(grid->Stem()) != std::string::npos) {
        fluxFlag_ = 1;
        break;
      }
    }
  }
}

SpecialOutputEntity::~SpecialOutputEntity() {
  Clear();
}

// Leaves the entity without points: Sample then writes nothing and returns firstColumn unchanged.
// The file's own point count does not follow, so clearing an entity of a file still in use would
// shift the columns of the entities after it.
void SpecialOutputEntity::Clear() {
  id_.clear();
  symbol_.clear();
  xcoords_.clear();
  ycoords_.clear();
  levels_.clear();
  columns_.clear();
  rows_.clear();
  pointCount_ = 0;
}

// Reads the current value through the grid table at each call, so it sees what the model holds at
// that moment. Whatever bars the reading, such as an unknown ID, a foreign cell, a level out of
// range or an unallocated row, gives -9999 instead of an error.
double SpecialOutputEntity::PointValue(int i) const {
  if (gridIndex_ == 0 || gridTable_ == nullptr || owner_ == nullptr) return kNoValue;
  const GridTableEntry& entry = (*gridTable_)[gridIndex_];
  const int r = rows_[static_cast<std::size_t>(i)];
  const int c = columns_[static_cast<std::size_t>(i)];
  const ModelGridGeometry& g = owner_->geometry;
  // Must come before the region and grid lookups, which use r as an index: only rows this process
  // owns may be looked up.
  if (r < g.FirstOwnRow || r > g.LastOwnRow || c < 1 || c > ncols_) return kNoValue;
  // Owning the row is not enough when regions are given: the cell must also carry this process's
  // rank. That leaves one process to supply the point, and the others contribute the mark.
  if (owner_->mpiRegions != nullptr) {
    const double* regions = owner_->mpiRegions[r];
    if (regions == nullptr || regions[c] != owner_->mpiRank) return kNoValue;
  }
  // An entity with levels whose entry has no stack falls through to the plain grid and its levels
  // are ignored; one without levels whose entry has only a stack ends at -9999.
  if (!levels_.empty() && entry.stack != nullptr) {
    const int level = levels_[static_cast<std::size_t>(i)];
    if (level < 0 || level > entry.levelCount) return kNoValue;
    const double* const* stackRow = entry.stack[r];
    if (stackRow == nullptr || stackRow[c] == nullptr) return kNoValue;
    return stackRow[c][level];
  }
  if (entry.grid != nullptr) {
    const double* gridRow = entry.grid[r];
    return gridRow != nullptr ? gridRow[c] : kNoValue;
  }
  return kNoValue;
}

// row is 0-based while firstColumn counts from 1, hence the - 1 below. For a flux entity the calls
// of a step must come in order from sub-step 1, which starts the sum.
int SpecialOutputEntity::Sample(double* row, int /*rowNumber*/, int firstColumn, bool subStep,
                                int subStepIndex) {
  const bool flux = fluxFlag_ != 0 && fluxMode_ == 1;
  // Non-flux entities sample at the step call, flux entities at every sub-step.
  const bool sampleNow = flux ? subStep : !subStep;
  if (sampleNow) {
    for (int i = 0; i < pointCount_; ++i) {
      const double value = PointValue(i);
      double& cell = row[firstColumn - 1 + i];
      // Overwriting at the first sub-step starts a new sum, so buffer rows reused after a flush
      // need no clearing. Sub-steps of 0.2, 0.3 and 0.1 leave 0.2, then 0.5, then 0.6 in the cell.
      if (!flux || subStepIndex <= 1) {
        cell = value;
      } else if (cell == kNoValue || value == kNoValue) {
        // A point this process does not own (or without data) stays marked, so
        // that the maximum over the processes picks the owner's sum.
        cell = kNoValue;
      } else {
        cell += value;
      }
    }
  }
  // Moves on even when nothing was sampled in this call, so that the entities behind keep their
  // columns.
  return firstColumn + pointCount_;
}

// ---- file ----

SpecialOutputFile::SpecialOutputFile(SpecialOutput* owner, DiagnosticsStream* diag,
                                     const std::string& block, GridTable* gridTable,
                                     double xllcorner, double yllcorner, double cellsize, int ncols,
                                     int nrows, const std::string& outputDirectory,
                                     int substepCount)
    : diag_(diag), gridTable_(gridTable), owner_(owner), substepCount_(substepCount) {
  ParseKeyString(block, "header", header_);
  ParseKeyString(block, "filename", fileName_);
  // A name with a drive is used as given; MakeFullPath also keeps other absolute names.
  if (fileName_.find(":\\") == std::string::npos) MakeFullPath(outputDirectory, fileName_);

  // The entities are raw pointers, and the destructor does not run for an object whose constructor
  // throws, so they are deleted here before the exception goes on to the sub-model.
  try {
    std::string rest = block;
    // Ends only when the word no longer occurs in rest, so each ExtractBraceBlock call has to take
    // its block out of rest.
    while (rest.find("entity") != std::string::npos) {
      std::string entityText;
      ExtractBraceBlock(rest, entityText);
      entities_.push_back(new SpecialOutputEntity(owner_, diag_, entityText, gridTable_, xllcorner,
                                                  yllcorner, cellsize, ncols, nrows,
                                                  substepCount_));
    }
  } catch (...) {
    DeleteEntities();
    throw;
  }

  pointCount_ = 0;
  for (const SpecialOutputEntity* e : entities_) pointCount_ += e->PointCount();
  // Rows that fit the buffer: 3 points take (3 + 1) * 8 + 16 = 48 bytes, which gives 43690 rows.
  // From 262142 points on the division gives 0 and is raised to 1, so that the file is flushed
  // after every step.
  capacity_ = static_cast<int>(kBufferBytes / ((static_cast<long>(pointCount_) + 1) * 8 + 16));
  if (capacity_ < 1) capacity_ = 1;
  // Without any grid no buffer is allocated and no file is created; written_ is then false,
  // SampleStep returns at once and Flush finds no rows.
  if (!CheckEntityGrids()) return;
  // One row more than the capacity, because rows are numbered from 1 and row 0 is not used.
  dates_.assign(static_cast<std::size_t>(capacity_ + 1) * 5, 0);
  values_.assign(static_cast<std::size_t>(capacity_ + 1) * pointCount_, 0.0);

  if (owner_ == nullptr || owner_->mpiRank == 0) {
    try {
      WriteHeaderLines();
    } catch (...) {
      DeleteEntities();
      throw;
    }
  }
}

// Returns whether the file is to be written and stores the answer in written_. With three
// entities, one missing still gives a file with a column block of -9999, while three missing give
// none. A block without entities has nothing missing and returns true.
bool SpecialOutputFile::CheckEntityGrids() {
  // A grid found on any process counts: all processes decide alike, as the flushes are
  // collective.
  std::vector<int> found;
  for (const SpecialOutputEntity* e : entities_) found.push_back(e->GridIndex() > 0 ? 1 : 0);
  if (MpiRunning() && owner_ != nullptr && owner_->mpiSize > 1 && !found.empty())
    MPI_Allreduce(MPI_IN_PLACE, found.data(), static_cast<int>(found.size()), MPI_INT, MPI_MAX,
                  MPI_COMM_WORLD);
  std::string missing;
  int missingCount = 0;
  for (std::size_t i = 0; i < entities_.size(); ++i) {
    if (found[i] != 0) continue;
    missing += (missing.empty() ? "" : ", ") + entities_[i]->GetID();
    ++missingCount;
  }
  if (missingCount == 0) return true;
  written_ = missingCount < static_cast<int>(entities_.size());
  const bool reports = owner_ == nullptr || owner_->mpiRank == 0;
  if (reports && diag_ != nullptr) {
    constexpr const char* kWhy =
        " (a grid or stack of a sub-model that is switched off, or that routing-only mode does "
        "not run, or a name no sub-model gives a grid)";
    if (written_) {
      *diag_ << "WARNING: special output file " << fileName_ << ": " << missing
             << (missingCount == 1 ? " is" : " are") << " not computed in this run" << kWhy
             << ": the columns of " << (missingCount == 1 ? "this entity" : "these entities")
             << " hold -9999" << kEndEntry;
    } else {
      *diag_ << "WARNING: special output file " << fileName_
             << " is not written: none of its grids (" << missing << ") is computed in this run"
             << kWhy << kEndEntry;
    }
  }
  return written_;
}

// Creates the file anew; Flush later only appends. The first line names each point by symbol,
// column, row and level, such as Q/3/8/1, the second is the header text of the block, and the
// third repeats the names with coordinates in place of column and row.
void SpecialOutputFile::WriteHeaderLines() {
  InterruptShield shield;
  // Has to precede fopen, because mode "w" empties an existing file at once.
  RefuseOverwritingInput(diag_, fileName_, "a special output file");
  errno = 0;
  std::FILE* file = std::fopen(fileName_.c_str(), "w");
  if (file == nullptr) {
    // Saved first, since writing the diagnostics entry may itself change errno.
    const int error = errno;
    if (diag_) {
      *diag_ << "FATAL: error opening file for special output of file\n"
             << fileName_ << " (" << std::string(std::strerror(error))
             << ")\n-> check file name, disk space or user rights" << kEndEntry;
    }
    ThrowExitCode(exit_codes::kSpecialOutputLevels);
  }
  std::string text = "YY\tMM\tDD\tHH";
  for (const SpecialOutputEntity* e : entities_) {
    const std::vector<int> columns = e->GetColumns();
    const std::vector<int> rows = e->GetRows();
    const std::vector<int> levels = e->GetLevels();
    for (int i = 0; i < e->PointCount(); ++i) {
      const auto k = static_cast<std::size_t>(i);
      text +=
          "\t" + e->GetSymbol() + "/" + std::to_string(columns[k]) + "/" + std::to_string(rows[k]);
      if (!levels.empty()) text += "/" + std::to_string(levels[k]);
    }
  }
  text += "\n" + header_ + "\nYY\tMM\tDD\tHH";
  for (const SpecialOutputEntity* e : entities_) {
    const std::vector<double> xs = e->GetXcoords();
    const std::vector<double> ys = e->GetYcoords();
    const std::vector<int> levels = e->GetLevels();
    for (int i = 0; i < e->PointCount(); ++i) {
      const auto k = static_cast<std::size_t>(i);
      text += "\t" + e->GetSymbol() + "/" + FormatNumber("%lg", xs[k]) + "/" +
              FormatNumber("%lg", ys[k]);
      if (!levels.empty()) text += "/" + std::to_string(levels[k]);
    }
  }
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Writes what is still buffered, which is collective: the processes must destroy their files in
// the same order. A failure is swallowed here, so callers that need to see it must call Flush
// themselves beforehand.
SpecialOutputFile::~SpecialOutputFile() {
  try {
    Flush();
  } catch (...) {
    // The FATAL entry is written; a destructor must not throw.
  }
  DeleteEntities();
}

void SpecialOutputFile::DeleteEntities() {
  for (SpecialOutputEntity* e : entities_) delete e;
  entities_.clear();
}

// Rows are opened and counted on every process, whether or not it owns a point, so the buffers
// fill up in the same step everywhere and the collective Flush is entered together.
void SpecialOutputFile::SampleStep(const ModelDate& date, bool subStep, int subStepIndex) {
  if (!written_) return;
  // Only the first call of a step opens a row, so with sub-steps the row carries the date passed
  // with the first of them. The calls that follow add to the same row.
  if (rowOpen_) {
    ++rowCount_;
    int* stamp = &dates_[static_cast<std::size_t>(rowCount_) * 5];
    stamp[0] = date.year;
    stamp[1] = date.month;
    stamp[2] = date.day;
    stamp[3] = date.hour;
    stamp[4] = date.minute;
    rowOpen_ = 0;
  }
  double* row = RowValues(rowCount_);
  int column = 1;
  for (SpecialOutputEntity* e : entities_)
    column = e->Sample(row, rowCount_, column, subStep, subStepIndex);
  // Index 0 is the call after the whole step and completes the row. Flushing only here, and as
  // soon as the last row is used, keeps unfinished sums out of the file and the next row within
  // the buffer.
  if (subStepIndex == 0) {
    if (rowCount_ >= capacity_) Flush();
    rowOpen_ = 1;
  }
}

// Call it between steps: an open row already counts in rowCount_ and would be written with its
// sums incomplete. Calling it with no rows does nothing, not even a broadcast, so repeated calls
// are harmless.
void SpecialOutputFile::Flush() {
  if (rowCount_ == 0) return;
  InterruptShield shield;
  const int rank = owner_ != nullptr ? owner_->mpiRank : 0;
  const bool collective = MpiRunning() && owner_ != nullptr && owner_->mpiSize > 1;

  std::FILE* file = nullptr;
  int opened = 1;
  if (rank == 0) {
    if (diag_) *diag_ << "write " << fileName_ << kEndEntry;
    file = std::fopen(fileName_.c_str(), "a");
    opened = file != nullptr;
  }
  // Every process learns the outcome, so that none waits in a reduction for ever.
  if (collective) MPI_Bcast(&opened, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (!opened) {
    if (rank == 0 && diag_) *diag_ << "FATAL: \nerror opening file " << fileName_ << kEndEntry;
    // Drops the rows before throwing, so that the destructor's own Flush returns at once instead
    // of trying the same file again.
    rowCount_ = 0;
    ThrowExitCode(exit_codes::kSpecialOutputOpen);
  }

  std::vector<double> combined(static_cast<std::size_t>(pointCount_));
  std::string line;
  // One reduction per row, so rowCount_ must be equal on all processes or some would wait for a
  // partner that never comes.
  for (int r = 1; r <= rowCount_; ++r) {
    const double* values = RowValues(r);
    if (collective) {
      MPI_Reduce(values, combined.data(), pointCount_, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    } else {
      std::copy(values, values + pointCount_, combined.begin());
    }
    // The other processes only contribute to the reduction; they have neither an open file nor a
    // combined row.
    if (rank != 0) continue;
    // The stamp holds five numbers but only year, month, day and hour are written, so rows of
    // steps within the same hour carry the same time columns.
    const int* date = &dates_[static_cast<std::size_t>(r) * 5];
    char text[96];
    std::snprintf(text, sizeof text, "%ld\t%ld\t%ld\t%ld", static_cast<long>(date[0]),
                  static_cast<long>(date[1]), static_cast<long>(date[2]),
                  static_cast<long>(date[3]));
    line = text;
    for (double v : combined) line += "\t" + FormatNumber("%g", v);
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), file);
  }
  if (rank == 0) {
    std::fclose(file);
    if (diag_) {
      *diag_ << "(" << static_cast<long>(pointCount_ + 2) * rowCount_ * 8 << " of " << kBufferBytes
             << " buffer-bytes)" << kEndEntry;
    }
  }
  rowCount_ = 0;
}

// ---- sub-model ----

SpecialOutput::SpecialOutput(const SubModelContext& context, int substepCount, int& error)
    : SubModel(context, "special_output", 1, false), specialSubstepCount_(substepCount) {
  // No exception leaves this constructor from the reading of the section: it is turned into the
  // exit code in error, which the caller must check. With the module switched off nothing is read,
  // files_ stays empty and error is 0.
  error = 0;
  if (moduleSwitch == 0) return;
  try {
    BindRegionGrids();
    if (diagnostics_) {
      *diagnostics_ << "INFO: special output of core/specialout.cpp, build " << kHydmoBuildStamp
                    << kEndEntry;
    }

    std::string line;
    ReadLineWithoutEnd(controlFile, line);
    ParseKeyInt(line, "numfiles", numfiles_);

    for (int n = 0; n < numfiles_; ++n) {
      std::string block;
      // A control file that ends early stops the loop, so files_ can hold fewer entries than
      // numfiles_ says.
      if (!ReadLineWithoutEnd(controlFile, block)) break;
      block += "\n";
      // Starts at 1 for the brace opened on the block's first line, which is read above and not
      // counted. Each line counts at most one brace of each kind: an entity opened and closed on
      // one line leaves the depth as it was, and the line that closes the file block brings it to
      // 0.
      int depth = 1;
      while (ReadLineWithoutEnd(controlFile, line)) {
        block += line + "\n";
        if (line.find('{') != std::string::npos) ++depth;
        if (line.find('}') != std::string::npos) --depth;
        if (depth < 1 && block.find('}') != std::string::npos) break;
      }
      files_.push_back(new SpecialOutputFile(this, diagnostics_, block, gridTable,
                                             geometry.xllcorner, geometry.yllcorner,
                                             geometry.cellsize, geometry.ncols, geometry.nrows,
                                             outputDirectory, specialSubstepCount_));
    }
    CloseControlFileChecked();
  } catch (const ExitCode& e) {
    error = e.code;
  } catch (const KeyValueRefused& e) {
    if (diagnostics_)
      *diagnostics_ << "FATAL: Error in section [special_output]: " << e.what() << kEndEntry;
    error = exit_codes::kSpecialOutputException;
  } catch (...) {
    error = exit_codes::kSpecialOutputException;
  }
  // After an exception the regular close above may not have been reached. Files built before the
  // error stay in files_ and are freed by the destructor.
  if (error != 0) CloseControlFile();
}

SpecialOutput::~SpecialOutput() {
  DeleteFiles();
}

void SpecialOutput::SampleStep(const ModelDate& date, bool subStep, int subStepIndex) {
  if (moduleSwitch == 0) return;
  for (SpecialOutputFile* f : files_) f->SampleStep(date, subStep, subStepIndex);
}

void SpecialOutput::FlushFiles() {
  for (SpecialOutputFile* f : files_) f->Flush();
}

void SpecialOutput::DeleteFiles() {
  for (SpecialOutputFile* f : files_) delete f;
  files_.clear();
}

// Flushes explicitly before deleting, because an exit code from Flush can reach the caller here,
// whereas the file's destructor would swallow it. If one flush throws, the files stay in files_,
// and the destructor still writes the rows of the remaining ones.
void SpecialOutput::ReleaseModule() {
  FlushFiles();
  DeleteFiles();
  ModelComponent::ReleaseModule();
}

}  // namespace hydmo
