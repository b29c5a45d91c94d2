// MeteoInterpolator: turns the station series of one meteorological input (such as
// grids::kTemperature) into a grid of the model domain for every time step and publishes it
// in the grid table under the input's name. The driver makes one per input and takes
// the date of every step from the first one.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_component.h"
#include "core/sub_model.h"
#include "meteo/bicubic_spline.h"
#include "meteo/elevation_regression.h"
#include "meteo/grid_list.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"
#include "meteo/station_interpolation.h"
#include "meteo/station_mesh.h"

namespace hydmo {

class ZoneStatistic;
class ZoneStatisticsRegistry;

// Codes of the interpolation methods (the first line of an input's control section).
enum InterpolationMethod : int {
  kIdw = 1,
  kRegression = 2,
  kIdwAndRegression = 3,
  kThiessen = 4,
  kBilinear = 5,
  kBilinearGradientsAndResiduals = 6,
  kBicubicSpline = 7,
  kSplineGradientsAndResiduals = 8,
  kReadGrid = 9,
  kElevationDependentRegression = 10,
  kIdwAndElevationDependentRegression = 11,
  kThiessenWithLapseRate = 12,
};

// Values of the input's control section.
struct InterpolatorConfiguration {
  static constexpr double kNotGiven = -9999;

  int method = 0;            // InterpolationMethod, 1..12
  int stationFileCount = 1;  // not read: 2 for methods 6 and 8
  std::string regressionFileName;
  // Methods 10 and 11.
  double lowerInversion = 0;
  double upperInversion = 0;
  double inversionTolerance = 0;
  int inversionOverlap = 0;
  double clusterRange = 0;
  double upperLapseRate = kNotGiven;
  // Method 12.
  double lapseRate = 0;
  double inversionHeight = kNotGiven;
  double fixedUpperLapseRate = kNotGiven;
  int pTypeFlag = 0;

  std::string resultGridName;
  int resultWriteCode = 0;
  double scalingFactor = 1;
  std::string statisticFileName;
  int statisticCode = 0;
  double nodataValue = 0;  // a value outside -nodataValue..nodataValue is missing
  double idwWeight = 0;
  double idwFraction = 0;
  double maxDistance = 0;      // squared when idwWeight is 2
  double anisotropySlope = 0;  // degrees as read, radians after set-up
  double anisotropyRatio = 1;
  double lowerLimit = 0;
  double lowerReplacement = 0;
  double upperLimit = 0;
  double upperReplacement = 0;
  int szenUse = 0;
  int szenMeth = 0;
  int szenNum = 0;
  // Per point 1..szenNum: x, y, January..December (columns 3..14), the current day (15).
  std::vector<std::array<double, 16>> scenarioPoints;
  std::array<std::string, 12> scenarioGridFiles;  // scenario methods 5 and 6, January first

  // A value below -nodataValue is stored as this.
  double MissingMarker() const { return -nodataValue - 1; }
  // Marks a date that is not set.
  int MissingDateMarker() const { return -static_cast<int>(nodataValue) - 1; }
};

class MeteoInterpolator : public ModelComponent {
 public:
  // Builds the interpolator of inputName with its result grid at grid-table entry
  // resultGridIndex: reads its control section, analyses its station files and stands on
  // the record of the start date. A failure is stored in error (103 for an exception that
  // is no exit code) and thrown on as well.
  MeteoInterpolator(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                    int registryCapacity, const std::string& inputName, int resultGridIndex);
  ~MeteoInterpolator() override;

  // ---- set-up by the driver ----
  // Nonzero: the step's WARNING on cells that keep their value also counts the cells
  // without a station within reach (a record without any value is always reported).
  void SetStationWarnings(int flag) { stationWarnings_ = flag; }
  void SetTimeStepHours(double hours) { timeStepHours_ = hours; }
  // Reads the input's section "[name]" of the control file.
  void ReadControlSection();

  // ---- every step ----
  // Date of the record in use.
  void GetCurrentDate(int& minute, int& hour, int& day, int& month, int& year) const;
  bool IsAtEnd() const { return atEnd_; }
  // The current record becomes the last one (the next ReadNextRecord sets the end flag).
  void SetEndDateToCurrent();
  // Methods 10 and 11: the step's regression of the station values on their altitude.
  void ComputeElevationRegression(int recordIndex);
  // Interpolates the current record onto the own cells of the result grid, post-processes
  // the values, copies spin-up units and feeds the zone statistics. The record must carry
  // the model date of the step (52).
  void InterpolateStep(const ModelDate& date);
  // Writes the result grid as its write code asks; collective.
  void WriteResultGrid();
  // Advances every input file by one record; sets the end flag at the end date, at a
  // row dated 0, 0, 0 or when the file has no further complete row.
  void ReadNextRecord();
  // Back to the first record of the model period (spin-up, end of the pre-spin-up);
  // ReadNextRecord then stands on it again.
  void Rewind();
  void FlushStatistics();

  // What every interpolator reads and publishes besides its result grid, which it
  // publishes under its input's name.
  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }

  int GetMethod() const { return configuration_.method; }
  const std::string& GetInputName() const { return inputName_; }
  const InterpolatorConfiguration& GetConfiguration() const { return configuration_; }
  double GetNodataValue() const { return configuration_.nodataValue; }
  int GetStationWarnings() const { return stationWarnings_; }
  double GetTimeStepHours() const { return timeStepHours_; }
  // Station file 0: count, and altitude, x, y and the values of the record in use, 1..count.
  int GetStationCount() const { return stationFiles_[0].stationCount; }
  const double* GetStationAltitudes() const { return stationFiles_[0].altitude.data(); }
  const double* GetStationX() const { return stationFiles_[0].x.data(); }
  const double* GetStationY() const { return stationFiles_[0].y.data(); }
  double* GetStationValues() { return stationFiles_[0].values.data(); }
  // Writable values of the record in use of station file 0 or 1 (methods 6 and 8 have two
  // files of the same stations).
  double* GetStationValues(int file) { return stationFiles_.at(file).values.data(); }
  int GetStationFileCount() const { return configuration_.stationFileCount; }
  // After station values were changed in place (the precipitation correction), so that a
  // record that is no longer uniform is not spread as one value.
  void StationValuesChanged() {
    for (int k = 0; k < configuration_.stationFileCount; ++k)
      UpdateUniformFlag(stationFiles_.at(static_cast<std::size_t>(k)));
  }
  // Station file 0 or 1 with its record in use.
  const StationFile& GetStationFile(int index) const { return stationFiles_.at(index); }
  GridMatrix GetResultGrid() const { return resultGrid_; }
  GridMatrix GetScalingGrid() const { return scalingGrid_; }
  GridMatrix GetScenarioGrid() const { return scenarioGrid_; }
  // The description of the interpolation, as written to the statistics header.
  const std::string& GetDescription() const { return description_; }
  // Cell coordinates of the inverse-distance weighting: grids::kCoordX and grids::kCoordY, or their
  // rotated copies "CoordXRot_<name>" and "CoordYRot_<name>" under anisotropy.
  GridMatrix GetIdwCoordX() const { return idwX_; }
  GridMatrix GetIdwCoordY() const { return idwY_; }
  // Station coordinates of file 0 or 1 in the anisotropy frame, 1..count.
  const std::vector<double>& GetRotatedStationX(int file) const {
    return rotatedStationX_.at(static_cast<std::size_t>(file));
  }
  const std::vector<double>& GetRotatedStationY(int file) const {
    return rotatedStationY_.at(static_cast<std::size_t>(file));
  }
  const IdwSettings& GetIdwSettings() const { return idw_; }
  // Mean distance between neighbouring stations of file 0 (the mesh methods use it).
  const StationSpacing& GetStationSpacing() const { return stationSpacing_; }
  // Methods 5 and 6: the mesh stations around an own cell.
  const MeshCorners& GetMeshCorners(int row, int column) const {
    return meshCorners_[MeshCellIndex(row, column)];
  }
  // Methods 7 and 8: the station mesh of the splines, and the spline surface of the
  // second station file (method 8).
  const SplineMesh& GetSplineMesh() const { return splineMesh_; }
  GridMatrix GetSecondSplineGrid() const { return secondSplineGrid_; }
  // The scenario correction at a cell: the monthly scenario grid's value, or the current
  // day's value of the scenario point nearest to (x, y).
  double ScenarioValueAt(int row, int column, double x, double y) const;

  // ---- regressions and grid lists (meteo_interpolator_regression.cpp) ----
  // The regression in use: read from the regression file (methods 2, 3) or fitted to
  // the stations (methods 10, 11).
  const ElevationRegression& GetRegression() const { return regression_; }
  // Whether the regression of the step is there (its a1 is not missing).
  bool HasValidRegression() const { return regression_.a1 >= -configuration_.nodataValue; }
  // Regression set 1 (the only one): h1, h2 and intercepts a[1..3], slopes b[1..3] of
  // methods 2, 3, 10 and 11, the missing marker in every output for the other methods.
  void GetRegressionParameters(int regressionSet, double& h1, double& h2, double* intercepts,
                               double* slopes) const;
  // Replaces intercepts a[1..3], slopes b[1..3] and h2 (h1 stays).
  void SetRegressionParameters(int regressionSet, const double* intercepts, const double* slopes,
                               double h2);
  // Methods 2, 3, 10, 11: the regression value of an own cell at its grids::kCoordX, grids::kCoordY
  // and elevation; the missing marker when the step has no regression. For methods 2
  // and 10 the per-step cell loop takes it as the cell's value where the regression is
  // valid and leaves the cell unchanged otherwise; for methods 3 and 11 it blends it
  // with the cell's inverse distance by BlendRegressionAndIdw.
  double RegressionCellValue(int row, int col) const;
  // Method 9: reads the grid of the current list row into the result grid (the last
  // valid grid again for the name "-9999"; 1050 when there is none yet). Collective.
  void ReadGridListStep();
  // Method 9: nodata in every cell of the result grid outside the basin.
  void ClearCellsOutsideTheBasin();
  // Method 9: the grid file of the row in use and the last one read.
  const std::string& GetCurrentGridName() const;
  const std::string& GetLastValidGridName() const { return lastValidGridName_; }
  bool IsGridListOpen() const { return gridList_ && gridList_->IsOpen(); }
  // Value of this interpolator at one point by its own method and post-processing (no
  // scaling grid), for the precipitation correction; x or y equal to the model nodata
  // value: a point without position (no trend, no rotation, no cell coordinates). Grids
  // are read at the point's cell, which must lie in the own rows (or, on process 0, be
  // the cell of a point without position); the listed and the scenario grid only where
  // the process owns the cell (OwnsCell): outside the basin there is no listed
  // value and no scenario change. scratch: one double per station and one more, not
  // needed by the kernels of this build.
  double InterpolateAtPoint(double x, double y, double z, double* scratch);
  // Whether the cell (row, col) of a point is a cell of the run owned by this process: the
  // grids that are handed out cell by cell (listed and scenario grids) hold it there.
  bool OwnsCell(int row, int col);
  // Ends the run with the shared refusal when this build gives no value at a point for
  // the interpolator's method; every process can ask it before a collective evaluation.
  void CheckValueAtPointAvailable() const;

  void ReleaseModule() override;

 private:
  [[noreturn]] void RefuseNotBuilt() const;
  void Construct(const SubModelContext& context);
  // Frees the grids, the statistics and the station buffers and unregisters the grids.
  void FreeOwned();
  bool ReadsStationFiles() const;
  [[noreturn]] void Fail(int code, const std::string& message) const;

  // Control section (meteo_interpolator_control.cpp).
  void ReadStationFileLine(int k);
  void ReadMethodLine();
  void ReadScenarioLines();
  // Reads the scenario grid of month 1..12 and registers it after the result grid.
  void ReadScenarioGrid(int month);
  void FreeScenarioGrid();
  // The decomposition grids, which a collective grid read needs to hand every process
  // its rows.
  void LookUpRegionGrids();
  std::string BuildDescription() const;

  // Station files (meteo_interpolator_stations.cpp).
  void AnalyzeStationFile(StationFile& file);
  void SeekStationStartDate(StationFile& file);
  void ReadStationBlock(StationFile& file);
  void NextStationRecord(StationFile& file);
  // Sets the uniform-record flag: every valid value of the record in use is the same
  // (also when none is valid).
  void UpdateUniformFlag(StationFile& file) const;
  // Methods 6 and 8: both files must describe the same stations (73).
  void CompareStationFiles(const StationFile& first, const StationFile& second);
  // The value as stored: the missing marker outside -nodata..nodata.
  double StoredValue(double value) const;
  // Date columns (with the minute) and additional columns before the stations.
  static int LeadingColumns(const StationFile& file);
  // A data row read into r: its date and, withValues, its station values; a row shorter
  // than its columns is kShort, one longer kLong. A word that is no date or no decimal
  // number ends the run (49) naming the file, the row and the column.
  enum class RowRead { kComplete, kEndOfData, kShort, kLong };
  RowRead ParseStationRow(const StationFile& file, const std::vector<std::string_view>& words,
                          long row, StationRecord& r, bool withValues) const;
  // A row of another number of columns than the file's (49): the counts found and expected.
  [[noreturn]] void FailRowLength(const StationFile& file, long row, int words) const;
  [[noreturn]] void FailStationWord(const StationFile& file, long row, int column,
                                    std::string_view word, const char* what) const;
  [[noreturn]] void ReportDateMismatch() const;

  // Anisotropy and station spacing (meteo_interpolator_anisotropy.cpp).
  void CreateRotatedCoordinates();
  void CheckAnisotropy();
  void ComputeStationSpacing();

  // Station mesh of methods 5 to 8 (meteo_interpolator_mesh.cpp).
  // The mesh direction from the stations replaces the configured anisotropy.
  void ComputeStationNeighbours();
  // Methods 5 and 6: the corner stations of every own cell.
  void ChooseLookupStations();
  // Methods 7 and 8: the stations as columns of a mesh and the spline over it (70).
  void BuildSplineMesh();
  std::size_t MeshCellIndex(int row, int column) const {
    return static_cast<std::size_t>(row - geometry.FirstOwnRow) *
               static_cast<std::size_t>(geometry.ncols) +
           static_cast<std::size_t>(column - 1);
  }

  // Every step (meteo_interpolator_step.cpp). A method joins the step by an entry in
  // MethodIsBuilt and a case in MethodValue (whole-grid methods also in PrepareWholeGrid).
  bool MethodIsBuilt() const;
  void CheckStepDate(const ModelDate& date) const;
  void WriteProgressLine(const ModelDate& date) const;
  void UpdateScenario(int month, int day);
  void PrepareWholeGrid();
  void InterpolateRows();
  // Scaling, limits and scenario of the configuration.
  PostProcessing PostProcessingSettings() const;
  // The method's value of one own cell at the inverse-distance coordinates (x, y); false
  // leaves the cell as it is and out of the post-processing.
  bool MethodValue(int row, int column, double x, double y, double& value) const;
  // Inverse-distance weighting of station file 0 at (x, y), in the anisotropy frame when
  // one applies (x, y are then rotated coordinates).
  double IdwValue(double x, double y) const;
  // Method 12: the lapse rates of the control section.
  LapseRates ConfiguredLapseRates() const;
  // Why a cell got no value: MethodValue's result and value at the inverse-distance
  // coordinates (x, y).
  NoValueCause CauseOfNoValue(bool computed, double value, double x, double y) const;
  // One WARNING per step for the cells that kept the value of the previous step, by
  // cause (summed over the processes); cells without an earlier value end the run (49).
  void ReportCellsWithoutValue(long* noValue, long& withoutEarlierValue) const;
  void CopyUnitsAndAddStatistics();
  StationView Stations(int file) const;
  StationView RotatedStations(int file) const;

  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  std::string inputName_;
  int resultGridIndex_;
  InterpolatorConfiguration configuration_;
  int stationWarnings_ = 0;
  double timeStepHours_ = 0;
  bool atEnd_ = false;
  std::array<StationFile, 2> stationFiles_;
  GridMatrix zoneGrid_ = nullptr;
  GridMatrix elevationGrid_ = nullptr;
  // The grid contract: its reads by stage of the construction, and its publications.
  enum ReadStage : int { kAreaStage = 0, kCoordinateStage, kScalingStage };
  static const GridRead<MeteoInterpolator> kGridReads[];
  static const GridPublish kGridPublishes[];
  GridMatrix relCellArea_ = nullptr;
  GridMatrix coordX_ = nullptr;
  GridMatrix coordY_ = nullptr;
  GridMatrix scalingGrid_ = nullptr;  // the input's scaling grid, when present
  GridMatrix resultGrid_ = nullptr;
  int resultFirstRow_ = 0;
  int resultLastRow_ = 0;
  GridMatrix scenarioGrid_ = nullptr;  // scenario methods 5 and 6
  int scenarioMonth_ = 0;
  // Inverse-distance coordinates of the cells and, under anisotropy, the rotated grids.
  GridMatrix idwX_ = nullptr;
  GridMatrix idwY_ = nullptr;
  GridMatrix rotatedX_ = nullptr;
  GridMatrix rotatedY_ = nullptr;
  int rotatedXIndex_ = 0;
  int rotatedYIndex_ = 0;
  std::array<std::vector<double>, 2> rotatedStationX_;  // 1..count of each station file
  std::array<std::vector<double>, 2> rotatedStationY_;
  IdwSettings idw_;
  StationSpacing stationSpacing_;
  std::vector<MeshCorners> meshCorners_;  // own rows x columns
  SplineMesh splineMesh_;
  std::unique_ptr<BicubicSpline> spline_;
  GridMatrix secondSplineGrid_ = nullptr;  // own rows
  PostProcessing postProcessing_;
  // Of the record in use: every valid station reports this value (valid or not).
  bool uniformRecord_ = false;
  double uniformValue_ = 0;
  std::vector<ZoneRecord> statisticsZones_;  // 0..zoneCount
  ZoneStatistic* statistics_ = nullptr;      // of the result grid
  std::string description_;

  // Regressions and grid lists (meteo_interpolator_regression.cpp).
  void OpenRegressionInput();
  void OpenGridList();
  void NextRegressionRecord();
  void NextGridListEntry();
  [[noreturn]] void ReportRegressionDateMismatch(const ModelDate& stationDate) const;
  ElevationRegression regression_;
  std::unique_ptr<RegressionFile> regressionFile_;  // methods 2 and 3
  ModelDate regressionDate_;                        // of the regression record in use
  std::unique_ptr<GridList> gridList_;              // method 9
  std::string lastValidGridName_;
};

}  // namespace hydmo
