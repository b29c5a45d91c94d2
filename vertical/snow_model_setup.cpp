// Set-up of the snow model: its control-file section, statistics and grids.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

constexpr double kMeltingPointK = 273.16;  // K, 0 °C
// Steps longer than this use a separate night temperature.
constexpr double kLongestStepWithoutNight = 720;  // minutes

// Grid contract: the inputs are the table kInputGrids below, with the land-use grids
// "landuse<k>" (code, required, k = 1..layers) and "MPIRegions", "MPIHelper" (optional).
// Published (taken over when already registered where marked *):
//   "snowstorage_solid"*, "snowstorage_liquid"*, "snow_storage_total"*   mm
//   "days_snow"*, "snow_age"*                                           days
//   "snowtemp"*, "surftemp"*                                            K
//   "EnergyBalance"*                                                    W/m²
//   "max_deposition"* (process 0), "elev_order_row", "elev_order_col"   mm, row, column
//   "input_mass", "mobile_mass", "deposition"                           mm
//   "snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover"  -, -, mm, mm
// The glacier and permafrost grids are listed in snow_model_glacier.cpp.

}  // namespace

const SnowModel::InputGrid SnowModel::kInputGrids[] = {
    {"albedo", "-", true, Need::kAlways, &SnowModel::albedo_},
    {"snow_evaporation", "mm", false, Need::kAlways, &SnowModel::snowEvaporation_},
    {"vapor_pressure", "hPa", true, Need::kVapourPressure, &SnowModel::vaporPressure_},
    {"temperature_night", "°C", true, Need::kLongSteps, &SnowModel::nightTemperature_},
    {"slidefraction1", "-", true, Need::kSlides, &SnowModel::slideFraction1_},
    {"slidefraction2", "-", true, Need::kSlides, &SnowModel::slideFraction2_},
    {"slidefraction3", "-", true, Need::kSlides, &SnowModel::slideFraction3_},
    {"slidefraction4", "-", true, Need::kSlides, &SnowModel::slideFraction4_},
    {"slope_angle", "degrees", true, Need::kSlides, &SnowModel::slopeAngle_},
    {"deposition_index", "-", true, Need::kRedistribution, &SnowModel::depositionIndex_},
    {"cloudiness", "-", true, Need::kEnergyBalance, &SnowModel::cloudiness_},
    {"surfacetemperature", "°C", false, Need::kEnergyBalance, &SnowModel::surfaceTemperatureInput_},
};

bool SnowModel::IsNeeded(Need when) const {
  const int method = parameters_.method;
  switch (when) {
    case Need::kAlways:
      return true;
    case Need::kVapourPressure:
      return method == 4;
    case Need::kLongSteps:
      return timeStep > kLongestStepWithoutNight;
    case Need::kSlides:
      return IsSlideMethod(method);
    case Need::kRedistribution:
      return IsRedistributionMethod(method);
    case Need::kEnergyBalance:
      return IsEnergyBalanceMethod(method);
  }
  return false;
}

void SnowModel::LookUpInputs(std::initializer_list<Need> needs) {
  for (const InputGrid& input : kInputGrids) {
    if (std::find(needs.begin(), needs.end(), input.when) == needs.end()) continue;
    if (!IsNeeded(input.when)) continue;
    const int entry = input.required ? RequireGrid(input.name) : FindGrid(input.name, false);
    this->*input.target = entry > 0 ? (*gridTable)[entry].grid : nullptr;
  }
}

void SnowModel::Fail(const std::string& text, int code) const {
  // Passed as a C string, so that the stream takes the entry's level from it.
  if (diagnostics_) *diagnostics_ << text.c_str() << kEndEntry;
  ThrowExitCode(code);
}

void SnowModel::SetUp() {
  DiagnosticsStream* diag = diagnostics_;
  storageFirstRow_ = geometry.FirstOwnRow;
  storageLastRow_ = geometry.LastOwnRow;
  if (diag) *diag << "file snow_model, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;

  elevation_ = (*gridTable)[2].grid;
  RankSoilModelZones(*this, soilZoneGrid_, soilZoneRecords_, soilZoneIndex_, soilZoneCount_,
                     soilZoneLargestId_);
  if (mpiRegions == nullptr) {
    const int i = FindGrid("MPIRegions", false);
    if (i > 0) mpiRegions = (*gridTable)[i].grid;
  }
  if (mpiHelper == nullptr) {
    const int i = FindGrid("MPIHelper", false);
    if (i > 0) mpiHelper = (*gridTable)[i].grid;
  }
  landUseLayerCount_ =
      multiLayerLandUseTable != nullptr ? multiLayerLandUseTable[1].GetLayerCount() : 1;

  ReadSection();
  CreateStatistics();

  SnowParameters& p = parameters_;
  p.RMFAmplitude = (p.RMFMAX - p.RMFMIN) / 2;
  p.RMFMean = p.RMFMIN + p.RMFAmplitude;

  LookUpInputs({Need::kAlways});
  landUse_.assign(static_cast<size_t>(landUseLayerCount_) + 1, nullptr);
  for (int k = 1; k <= landUseLayerCount_; ++k)
    landUse_[static_cast<size_t>(k)] =
        (*gridTable)[RequireGrid("landuse" + std::to_string(k))].grid;

  const bool glaciers = FindGrid("ice_firn", true) > 0 || FindGrid("GlacierizedCells", true) > 0;
  if (glaciers) SetUpGlaciers();

  LookUpInputs({Need::kVapourPressure, Need::kLongSteps});

  // Registrations start at the first free entry; none at all ends the run here.
  lastEntry_ = 0;
  lastEntry_ = NextEntry() - 1;

  LookUpInputs({Need::kSlides, Need::kRedistribution, Need::kEnergyBalance});

  RegisterSnowGrids();
  if (glaciers) RegisterGlacierGrids();
  if (FindGrid("ThawCoeffPermaFrost", true) > 0 && FindGrid("PermafrostThawDepth", true) > 0)
    SetUpPermafrost();

  if (p.T0 > p.T0R) {
    if (diag) {
      *diag << "ERROR: \n-----------------------------------------------------------------------\n"
               "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
               "   because these thresholds are contradicting each other, T0R was set to T0!     "
               "               \n"
               "-----------------------------------------------------------------------"
            << kEndEntry;
    }
    p.T0R = p.T0;
  }
  SetInitialised(0);

  if (spinUpFlag > 0) {
    if (hydrologicResponseUnitGrid == nullptr)
      hydrologicResponseUnitGrid = (*gridTable)[RequireGrid("HydrologicResponseUnits")].grid;
    if (masterHydrologicResponseUnitGrid == nullptr)
      masterHydrologicResponseUnitGrid =
          (*gridTable)[RequireGrid("MasterHydrologicResponseUnits")].grid;
  }
}

void SnowModel::ReadMonthlyLine(MonthlyTable& table, const std::string& label) {
  std::string line;
  if (!ReadLineWithoutEnd(controlFile, line) ||
      !ParseMonthlyLine(line.substr(0, kTextBufferLimit), table))
    ReportControlFileError(label, moduleName_);
  for (double v : table)
    if (!std::isfinite(v))
      RefuseControlValue(label, moduleName_, line, "holds a value that is not a finite number");
}

void SnowModel::ReadSection() {
  SnowParameters& p = parameters_;
  SnowOutputs& o = outputs_;
  std::FILE* f = controlFile;
  ReadControlValue(f, p.method, "method for ");
  ReadControlValue(f, p.transzone, "transzone for ");
  ReadControlValue(f, p.T0R, "T0R for ");
  ReadControlValue(f, p.T0, "T0 for ");
  ReadControlValue(f, p.CWH, "CWH for ");
  ReadControlValue(f, p.CRFR, "CRFR for ");
  ReadMonthlyLine(p.degreeDayFactor, "MonthlyDDF for ");
  ReadMonthlyLine(p.temperatureMeltFactor, "MonthlyTempMeltFactor for ");
  ReadMonthlyLine(p.windMeltFactor, "MonthlyWindMeltFactor for ");
  ReadControlValue(f, p.z0, "z0 for ");
  ReadControlValue(f, p.RMFMIN, "RMFMIN for ");
  ReadControlValue(f, p.RMFMAX, "RMFMAX for ");
  ReadControlValue(f, p.ALBsnow_min, "ALBsnow_min for ");
  RequireWithin(p.ALBsnow_min, 0, 1, "ALBsnow_min for ");
  ReadControlValue(f, p.ALBsnow_max, "ALBsnow_max for ");
  RequireWithin(p.ALBsnow_max, 0, 1, "ALBsnow_max for ");
  ReadControlValue(f, o.rainFraction.name, "Name of the rain-grid for ");
  ReadControlValue(f, o.rainFraction.writeCode, "Writegrid of rain-grid for ");
  ReadControlPair(f, o.rain.name, o.rain.code, "Name of the rain statistics for ");
  ReadControlValue(f, o.snowFraction.name, "Name of the snow grid for ");
  ReadControlValue(f, o.snowFraction.writeCode, "Writegrid of the snow grid for ");
  ReadControlPair(f, o.snow.name, o.snow.code, "Name of the snow statistics for ");
  ReadControlValue(f, o.snowDays.name, "Name of the snowdays grid for ");
  ReadControlValue(f, o.snowDays.writeCode, "Writegrid of the snowdays grid for ");
  ReadControlPair(f, o.snowDaysStatistic.name, o.snowDaysStatistic.code,
                  "Name of the snowdays statistics for ");
  ReadControlValue(f, o.snowAge.name, "Name of the snow age grid for ");
  ReadControlValue(f, o.snowAge.writeCode, "Writegrid of the snow age grid for ");
  ReadControlPair(f, o.snowAgeStatistic.name, o.snowAgeStatistic.code,
                  "Name of the snow age statistics for ");
  ReadControlPair(f, o.albedo.name, o.albedo.code, "name of the albedo statistics for ");
  ReadControlValue(f, o.outflow.name, "Name of the snow outflow grid for ");
  ReadControlValue(f, o.outflow.writeCode, "Writegrid of the snow outflow grid for ");
  ReadControlPair(f, o.outflowStatistic.name, o.outflowStatistic.code,
                  "Name of the snow outflow statistics for ");
  ReadControlValue(f, o.meltOnly.name, "Name of the snow melt only outflow grid for ");
  ReadControlValue(f, o.meltOnly.writeCode, "Writegrid of the snow melt only outflow grid for ");
  ReadControlPair(f, o.meltOnlyStatistic.name, o.meltOnlyStatistic.code,
                  "Name of the snow melt only outflow statistics for ");
  ReadControlValue(f, o.solidStorage.name, "Name of the snow storage grids for ");
  ReadControlValue(f, o.solidStorage.writeCode, "Writegrid of the snow storage grids for ");
  ReadControlValue(f, o.liquidStorage.name, "Name of the liquid storage grids for ");
  ReadControlValue(f, o.liquidStorage.writeCode, "Writegrid of the liquid storage grids for ");
  ReadControlPair(f, o.totalStorageStatistic.name, o.totalStorageStatistic.code,
                  "Name of the total snow storage statistics for ");
  ReadControlValue(f, o.totalStorage.name, "name of the total snow storage grid for ");
  ReadControlValue(f, o.totalStorage.writeCode, "Writegrid of the total snow storage grid for ");
  ReadControlValue(f, p.readGrid, "readgrid forr storage grids for ");

  // Slides move snow between bands: process 0 keeps the snow storages whole.
  if (IsSlideMethod(p.method) && mpiRank == 0) {
    wholeGridOnRoot_ = true;
    storageFirstRow_ = 1;
    storageLastRow_ = geometry.nrows;
  }
  if (p.method > 4) ReadExtraBlock();
  CloseControlFileChecked();
}

void SnowModel::ReadExtraBlock() {
  SnowParameters& p = parameters_;
  SnowOutputs& o = outputs_;
  std::FILE* f = controlFile;
  std::string line;
  // Two characters and a line end at least: a name.
  if (!ReadLineWithEnd(f, line) || line.size() < 3) {
    Fail("FATAL: cannot read additional parameters for snow model methods 5 to 11 from " +
             controlFileName,
         exit_codes::kSnowExtraBlock);
  }
  std::istringstream(line) >> o.snowTemperature.name;
  ReadControlValue(f, o.snowTemperature.writeCode,
                   "Writegrid of the snow pack temperature grid for ");
  ReadControlPair(f, o.snowTemperatureStatistic.name, o.snowTemperatureStatistic.code,
                  "Name of the snow pack temperature statistics for ");
  ReadControlValue(f, o.surfaceTemperature.name, "Name of the snow surface temperature grid for ");
  ReadControlValue(f, o.surfaceTemperature.writeCode,
                   "Writegrid of the snow surface temperature grid for ");
  ReadControlPair(f, o.surfaceTemperatureStatistic.name, o.surfaceTemperatureStatistic.code,
                  "Name of the snow surface temperature statistics for ");
  ReadControlValue(f, o.inputMass.name, "Name of the input mass grid for ");
  ReadControlValue(f, o.inputMass.writeCode, "Writegrid of the input mass grid for ");
  ReadControlPair(f, o.inputMassStatistic.name, o.inputMassStatistic.code,
                  "Name of the input mass statistics for ");
  ReadControlValue(f, o.mobileMass.name, "Name of the mobile mass grid for ");
  ReadControlValue(f, o.mobileMass.writeCode, "Writegrid of the mobile mass grid for ");
  ReadControlPair(f, o.mobileMassStatistic.name, o.mobileMassStatistic.code,
                  "Name of the mobile mass statistics for ");
  ReadControlValue(f, o.deposition.name, "Name of the deposition grid for ");
  ReadControlValue(f, o.deposition.writeCode, "Writegrid of the deposition grid for ");
  ReadControlPair(f, o.depositionStatistic.name, o.depositionStatistic.code,
                  "Name of the deposition statistics for ");

  auto failWithValue = [&](const char* text, double value, int code) {
    if (diagnostics_) *diagnostics_ << text << value << kEndEntry;
    ThrowExitCode(code);
  };
  ReadControlValue(f, p.maxDepositionSlope, "maximum slope for deposition for ");
  if (!(p.maxDepositionSlope >= 0 && p.maxDepositionSlope <= 90))
    failWithValue("FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ",
                  p.maxDepositionSlope, exit_codes::kSnowDepositionSlope);
  ReadControlValue(f, p.maxDepositionFactor, "maximum deposition factor for ");
  if (!(p.maxDepositionFactor > 0))
    failWithValue("FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                  p.maxDepositionFactor, exit_codes::kSnowDepositionFactor);
  ReadControlValue(f, p.minSlideSlope, "minimum slope for slides for ");
  if (!(p.minSlideSlope >= 0 && p.minSlideSlope <= 90))
    failWithValue("FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ",
                  p.minSlideSlope, exit_codes::kSnowSlideSlope);
  ReadControlValue(f, p.slideMassFrac, "slide mass fraction for ");
  if (!(p.slideMassFrac > 0 && p.slideMassFrac <= 1))
    failWithValue("FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ",
                  p.slideMassFrac, exit_codes::kSnowSlideParameter);
  ReadControlValue(f, p.LWINcorr, "incoming long wave radiation correction factor for ");
  if (!(p.LWINcorr > 0 && p.LWINcorr <= 3))
    failWithValue(
        "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
        "bounds of (0...3.0]. Here: ",
        p.LWINcorr, exit_codes::kSnowSlideParameter);
  ReadControlValue(f, p.LWOUTcorr, "outgoing long wave radiation correction factor for ");
  if (!(p.LWOUTcorr > 0 && p.LWOUTcorr <= 3))
    failWithValue(
        "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
        "bounds of (0...3.0]. Here: ",
        p.LWOUTcorr, exit_codes::kSnowSlideParameter);

  double scaling = 0;
  std::string text;
  const ScanResult scanned = ScanNumber(f, scaling, text);
  if (scanned == ScanResult::kRefused)
    RefuseControlValue("EnBalScaling for ", moduleName_, text, RefusalOf(scaling));
  if (scanned == ScanResult::kRead) {
    p.energyBalanceScaling = scaling;
    SkipRestOfLine(f);
  } else if (diagnostics_) {
    *diagnostics_ << "WARNING: \n------------- warning: -------------\n"
                     "Could not read the optional parameter EnBalScaling (double),\n"
                     "for snow melt methods with energy baöance that will be used for scaling "
                     "the energy balance (i.e. affect melt rates)\n"
                     "Setting default values of 1.0"
                  << kEndEntry;
  }
}

void SnowModel::AddStatistic(const OutputStatistic& file, int precision, const std::string& title,
                             bool subbasins) {
  auto slot = std::make_unique<StatisticSlot>();
  slot->title = title;
  const ZoneRecord* source = subbasins ? soilZoneRecords_ : zoneRecords;
  const int count = subbasins ? soilZoneCount_ : zoneCount;
  slot->records.assign(static_cast<size_t>(count) + 1, ZoneRecord{});
  for (int z = 0; z <= count && source != nullptr; ++z) {
    slot->records[static_cast<size_t>(z)].zoneCode = source[z].zoneCode;
    slot->records[static_cast<size_t>(z)].relativeArea = source[z].relativeArea;
  }
  int error = 0;
  slot->statistic = std::make_unique<ZoneStatistic>(
      error, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      slot->records.data(), count, file.code, precision - 1, file.name, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  if (error != 0) ThrowExitCode(error);
  slot->statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
  statistics_.push_back(std::move(slot));
}

void SnowModel::CreateStatistics() {
  const SnowOutputs& o = outputs_;
  AddStatistic(o.outflowStatistic, 4, "snow_melt_(effective_outflow_from_snow_cover)___", false);
  AddStatistic(o.meltOnlyStatistic, 4, "snow_melt_only(effective_outflow_from_snow_cover)___",
               false);
  AddStatistic(o.totalStorageStatistic, 3, "snow_storage_in_mm___", false);
  AddStatistic(o.snowDaysStatistic, 3, "snow_days____", false);
  AddStatistic(o.snowAgeStatistic, 3, "snow_age____", false);
  AddStatistic(o.snow, 3, "p_snow____", false);
  AddStatistic(o.rain, 3, "p_rain____", false);
  AddStatistic(o.albedo, 3, "albedo____", false);
  if (IsEnergyBalanceMethod(parameters_.method)) {
    AddStatistic(o.snowTemperatureStatistic, 3, "snowtemp____", false);
    AddStatistic(o.surfaceTemperatureStatistic, 3, "surftemp____", false);
  }
  if (IsSlideMethod(parameters_.method)) {
    AddStatistic(o.inputMassStatistic, 3, "input_mass____", false);
    AddStatistic(o.mobileMassStatistic, 3, "mobile_mass____", false);
    AddStatistic(o.depositionStatistic, 3, "deposition____", false);
  }
}

// ---- grids ----

int SnowModel::NextEntry() {
  const int entry = gridTable->FirstFreeIndex(lastEntry_ + 1);
  if (entry == 0) {
    Fail(
        "FATAL: no free grid left. Please contact the author to set the number of available "
        "grids to a larger number " +
            std::to_string(kGridTableLimit),
        exit_codes::kGridTable);
  }
  lastEntry_ = entry;
  return entry;
}

bool SnowModel::IsDomainCell(int row, int col) const {
  return zoneGrid != nullptr && zoneGrid[row] != nullptr &&
         zoneGrid[row][col] != geometry.nodata_value;
}

bool SnowModel::IsSoilZoneCell(int row, int col) const {
  return soilZoneGrid_ != nullptr && soilZoneGrid_[row] != nullptr &&
         soilZoneGrid_[row][col] != geometry.nodata_value;
}

GridMatrix SnowModel::Allocate(int firstRow, int lastRow) {
  GridMatrix grid = matrix(firstRow, lastRow, 1, geometry.ncols, geometry.nrows);
  ownedGrids_.push_back(OwnedGrid{grid, firstRow, lastRow});
  return grid;
}

void SnowModel::Register(int entry, const std::string& fileName, GridMatrix grid, StackMatrix stack,
                         int levels, const std::string& gridName, int writeCode, int firstRow,
                         int lastRow) {
  RegisterGrid(entry, fileName, grid, stack, levels, gridName, writeCode, firstRow, lastRow);
  registeredEntries_.push_back(entry);
}

GridMatrix SnowModel::CreateGrid(const std::string& gridName, const OutputGrid& file, int firstRow,
                                 int lastRow, Cells zeroCells) {
  GridMatrix grid = Allocate(firstRow, lastRow);
  const double nodata = geometry.nodata_value;
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      bool zero = false;
      switch (zeroCells) {
        case Cells::kDomain:
          zero = IsDomainCell(r, c);
          break;
        case Cells::kSubbasins:
          zero = IsSoilZoneCell(r, c);
          break;
        case Cells::kEverywhere:
          zero = true;
          break;
        case Cells::kNone:
          zero = false;
          break;
      }
      grid[r][c] = zero ? 0.0 : nodata;
    }
  }
  Register(NextEntry(), file.name, grid, nullptr, 0, gridName, file.writeCode, firstRow, lastRow);
  return grid;
}

GridMatrix SnowModel::TakeOverOrCreate(const std::string& gridName, const OutputGrid& file,
                                       int firstRow, int lastRow, Cells zeroCells) {
  const int existing = FindGrid(gridName, false);
  if (existing > 0) return (*gridTable)[existing].grid;
  return CreateGrid(gridName, file, firstRow, lastRow, zeroCells);
}

GridMatrix SnowModel::SetUpStateGrid(const std::string& gridName, const OutputGrid& file,
                                     bool readGrid, bool keepWhole, double fillValue,
                                     Cells zeroCells) {
  const int existing = FindGrid(gridName, false);
  if (existing > 0) return (*gridTable)[existing].grid;
  return ReadOrCreate(gridName, file, readGrid, keepWhole, fillValue, zeroCells);
}

GridMatrix SnowModel::ReadOrCreate(const std::string& gridName, const OutputGrid& file,
                                   bool readGrid, bool keepWhole, double fillValue, Cells zeroCells,
                                   bool nonNegative) {
  if (!readGrid) return CreateGrid(gridName, file, storageFirstRow_, storageLastRow_, zeroCells);
  GridMatrix grid = nullptr;
  // Every process passes the same flag: the read is collective, only process 0 keeps
  // the whole grid.
  ReadGrid(file.name, grid, fillValue != 0 ? 1 : 0, true, true, fillValue, false, keepWhole);
  const bool whole = keepWhole && mpiRank == 0;
  const int first = whole ? 1 : geometry.FirstOwnRow;
  const int last = whole ? geometry.nrows : geometry.LastOwnRow;
  ownedGrids_.push_back(OwnedGrid{grid, first, last});
  Register(NextEntry(), file.name, grid, nullptr, 0, gridName, file.writeCode, first, last);
  // Storages, counters and temperatures in K are never negative (a mass balance may be,
  // and its gaps are filled afterwards).
  if (nonNegative) CheckStateGrid(file.name, grid);
  return grid;
}

void SnowModel::RegisterSnowGrids() {
  const SnowParameters& p = parameters_;
  const SnowOutputs& o = outputs_;
  const bool read = p.readGrid == 1;
  // The same flag on every process (the reads are collective); with slides only process 0
  // keeps the whole grid.
  const bool whole = wholeGridOnRoot_ || IsSlideMethod(p.method);
  solidStorage_ =
      SetUpStateGrid("snowstorage_solid", o.solidStorage, read, whole, 0, Cells::kDomain);
  liquidStorage_ =
      SetUpStateGrid("snowstorage_liquid", o.liquidStorage, read, whole, 0, Cells::kDomain);
  totalStorage_ =
      SetUpStateGrid("snow_storage_total", o.totalStorage, read, whole, 0, Cells::kDomain);
  snowDays_ = SetUpStateGrid("days_snow", o.snowDays, read, false, 0, Cells::kDomain);
  snowAge_ = SetUpStateGrid("snow_age", o.snowAge, read, false, 0, Cells::kDomain);
  if (IsEnergyBalanceMethod(p.method)) {
    // A cold start knows no snow temperature.
    snowTemperature_ =
        SetUpStateGrid("snowtemp", o.snowTemperature, read, false, kMeltingPointK, Cells::kNone);
    surfaceTemperature_ =
        SetUpStateGrid("surftemp", o.surfaceTemperature, read, false, kMeltingPointK, Cells::kNone);
    energyBalance_ = TakeOverOrCreate("EnergyBalance", OutputGrid{"EnergyBalance", 0},
                                      storageFirstRow_, storageLastRow_, Cells::kEverywhere);
  }
  if (IsSlideMethod(p.method)) {
    if (mpiRank == 0) ComputeSlideOrder();
    CreateGrid("input_mass", o.inputMass, storageFirstRow_, storageLastRow_);
    CreateGrid("mobile_mass", o.mobileMass, storageFirstRow_, storageLastRow_);
    CreateGrid("deposition", o.deposition, storageFirstRow_, storageLastRow_);
  }
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  CreateGrid("snow_fraction", o.snowFraction, first, last);
  CreateGrid("rain_fraction", o.rainFraction, first, last);
  CreateGrid("snowcover_outflow", o.outflow, first, last);
  CreateGrid("melt_from_snowcover", o.meltOnly, first, last);
}

void SnowModel::ComputeSlideOrder() {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const SnowParameters& p = parameters_;

  const int existing = FindGrid("max_deposition", false);
  if (existing > 0) {
    maxDeposition_ = (*gridTable)[existing].grid;
  } else {
    maxDeposition_ = Allocate(1, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        maxDeposition_[r][c] =
            IsDomainCell(r, c)
                ? MaxDeposition(slopeAngle_[r][c], p.maxDepositionSlope, p.maxDepositionFactor)
                : nodata;
    Register(NextEntry(), "", maxDeposition_, nullptr, 0, "max_deposition", 0, 1, nrows);
  }

  std::vector<ElevationOrderCell> cells;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsDomainCell(r, c)) cells.push_back(ElevationOrderCell{r, c, elevation_[r][c]});
  const std::vector<ElevationOrderCell> order = DescendingElevationOrder(cells);
  elevationOrderRow_ = Allocate(1, nrows);
  elevationOrderCol_ = Allocate(1, nrows);
  size_t k = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (IsDomainCell(r, c)) {
        elevationOrderRow_[r][c] = order[k].row;
        elevationOrderCol_[r][c] = order[k].col;
        ++k;
      } else {
        elevationOrderRow_[r][c] = elevationOrderCol_[r][c] = nodata;
      }
    }
  }
  Register(NextEntry(), "", elevationOrderRow_, nullptr, 0, "elev_order_row", 0, 1, nrows);
  Register(NextEntry(), "", elevationOrderCol_, nullptr, 0, "elev_order_col", 0, 1, nrows);
}

}  // namespace hydmo
