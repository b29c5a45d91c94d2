// Special output: time series of chosen cells of named grids and stacks, written as
// tab-separated text files. Every process samples the points it owns; buffered rows
// are combined over the processes (maximum) and appended by process 0.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/sub_model.h"

namespace hydmo {

class SpecialOutput;

// One grid or stack with its points.
class SpecialOutputEntity {
 public:
  // Reads "ID", "Symbol", "Xcoords", "Ycoords" and "Level" from the block text.
  // Throws ExitCode 1006, 1007 or 1008 for inconsistent or outside points and
  // KeyValueMissing for a missing key.
  SpecialOutputEntity(SpecialOutput* owner, DiagnosticsStream* diag, const std::string& block,
                      GridTable* gridTable, double xllcorner, double yllcorner, double cellsize,
                      int ncols, int nrows, int substepCount);
  ~SpecialOutputEntity();

  SpecialOutputEntity(const SpecialOutputEntity&) = delete;
  SpecialOutputEntity& operator=(const SpecialOutputEntity&) = delete;

  // Writes the points into row[firstColumn..]; returns the column after them.
  int Sample(double* row, int rowNumber, int firstColumn, bool subStep, int subStepIndex);
  void Clear();

  int PointCount() const { return pointCount_; }
  int GridIndex() const { return gridIndex_; }
  bool IsFlux() const { return fluxFlag_ != 0; }
  const std::string& GetID() const { return id_; }
  std::string GetSymbol() const { return symbol_; }
  std::vector<double> GetXcoords() const { return xcoords_; }
  std::vector<double> GetYcoords() const { return ycoords_; }
  std::vector<int> GetColumns() const { return columns_; }
  std::vector<int> GetRows() const { return rows_; }
  std::vector<int> GetLevels() const { return levels_; }

 private:
  // The value of point i on this process, -9999 when this process does not own it.
  double PointValue(int i) const;

  DiagnosticsStream* diag_;
  int pointCount_ = 0;
  int gridIndex_ = 0;
  double xllcorner_;
  double yllcorner_;
  double cellsize_;
  int ncols_;
  int nrows_;
  std::string id_;
  std::string symbol_;
  std::vector<double> xcoords_;
  std::vector<double> ycoords_;
  std::vector<int> levels_;
  std::vector<int> columns_;
  std::vector<int> rows_;
  GridTable* gridTable_;
  SpecialOutput* owner_;
  char fluxFlag_ = 0;
  int substepCount_;
  int fluxMode_ = 1;  // sum over the sub-steps
};

// One output file with its entities and row buffer.
class SpecialOutputFile {
 public:
  // Process 0 creates the file and writes its three header lines (FATAL 1007).
  SpecialOutputFile(SpecialOutput* owner, DiagnosticsStream* diag, const std::string& block,
                    GridTable* gridTable, double xllcorner, double yllcorner, double cellsize,
                    int ncols, int nrows, const std::string& outputDirectory, int substepCount);
  // Flushes, then frees.
  ~SpecialOutputFile();

  SpecialOutputFile(const SpecialOutputFile&) = delete;
  SpecialOutputFile& operator=(const SpecialOutputFile&) = delete;

  void SampleStep(const ModelDate& date, bool subStep, int subStepIndex);
  // Collective: appends the buffered rows (maximum over the processes); FATAL 65.
  void Flush();

  int PointCount() const { return pointCount_; }
  int Capacity() const { return capacity_; }
  int RowCount() const { return rowCount_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& Header() const { return header_; }
  const std::vector<SpecialOutputEntity*>& Entities() const { return entities_; }
  // False when no entity names a grid or stack of the run: the file is then not made.
  bool IsWritten() const { return written_; }

 private:
  double* RowValues(int row) {
    return values_.data() + static_cast<std::size_t>(row) * pointCount_;
  }
  void WriteHeaderLines();
  void DeleteEntities();
  // Entities whose ID names no grid or stack of the run are a WARNING at set-up; when that
  // holds for every entity, the file is not written (false).
  bool CheckEntityGrids();

  DiagnosticsStream* diag_;
  int pointCount_ = 0;
  int capacity_ = 1;
  std::vector<int> dates_;      // rows 1..capacity: year, month, day, hour, minute
  std::vector<double> values_;  // rows 1..capacity: values 1..point count (0-based within)
  int rowCount_ = 0;
  char rowOpen_ = 1;
  bool written_ = true;
  std::string header_;
  std::string fileName_;
  std::vector<SpecialOutputEntity*> entities_;
  GridTable* gridTable_;
  SpecialOutput* owner_;
  int substepCount_;
};

class SpecialOutput : public SubModel {
 public:
  // Reads [special_output]; error is 0, the exit code, or 104 for any other failure
  // (such as a missing key).
  SpecialOutput(const SubModelContext& context, int substepCount, int& error);
  ~SpecialOutput() override;

  // Called with (date, true, k) after sub-step k and with (date, false, 0) after the step.
  void SampleStep(const ModelDate& date, bool subStep, int subStepIndex);
  void FlushFiles();
  // Flushes and frees every file, then releases the module.
  void ReleaseModule() override;

  const std::vector<SpecialOutputFile*>& Files() const { return files_; }
  int GetNumFiles() const { return numfiles_; }
  int GetSpecialSubstepCount() const { return specialSubstepCount_; }

 private:
  void DeleteFiles();

  std::vector<SpecialOutputFile*> files_;
  int numfiles_ = 0;
  int specialSubstepCount_ = 1;
};

}  // namespace hydmo
