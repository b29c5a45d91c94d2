// Wiring of the snow model by the driver after construction: input grids, lake cells,
// the layered snow of the soil model, tracers and the seasonal factors of the day.
#include <string>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

// A third name that no grid carries, for a choice between two grids.
constexpr const char* kNoWaterInput = "ungueltiger_Name";
constexpr const char* kNoEntry = "!!_no_entry_!!";

bool UsesWind(int method) {
  return method != 1 && method != 8 && method != 9 && method != 10;
}

}  // namespace

void SnowModel::SelectInputGrids(char orderFlag) {
  if (!IsActive()) return;
  inputs_.orderFlag = orderFlag;
  if (selected_.waterInput != nullptr) return;
  SelectedInputs& s = selected_;
  const GridTable& table = *gridTable;
  auto take = [&](int entry, GridMatrix& grid, std::string* name) {
    grid = table[entry].grid;
    if (name != nullptr) *name = table[entry].gridName;
  };
  // Interception first: the throughfall below the canopy reaches the snow.
  const int water = orderFlag != 0
                        ? RequireOneOfThreeGrids("throughfall0", "precipitation", kNoWaterInput)
                        : RequireGrid("precipitation");
  take(water, s.waterInput, &s.waterInputName);
  const int canopySnow = FindGrid("Snow_canopy_unload_solid", false);
  s.canopySnow = canopySnow > 0 ? table[canopySnow].grid : nullptr;
  const int canopyLongWave = FindGrid("Snow_canopy_IR_radiation", false);
  s.canopyLongWave = canopyLongWave > 0 ? table[canopyLongWave].grid : nullptr;
  const int method = parameters_.method;
  if (UsesWind(method))
    take(RequireOneOfThreeGrids("Snow_canopy_wind", "wind_speed", kNoEntry), s.wind, &s.windName);
  if (IsEnergyBalanceMethod(method)) {
    take(RequireOneOfThreeGrids("Snow_canopy_rh", "air_humidity", kNoEntry), s.humidity,
         &s.humidityName);
    take(RequireOneOfThreeGrids("Snow_canopy_rad", "AspectCorrectedGlobalRadiation", kNoEntry),
         s.radiation, &s.radiationName);
  }
  take(RequireOneOfFourGrids("Snow_canopy_temperature", "corr_temperature", "temperature",
                             "temperature_14"),
       s.temperature, &s.temperatureName);
}

void SnowModel::ReadLakeModel(const std::string& section) {
  if (!IsActive()) return;
  DiagnosticsStream* diag = diagnostics_;
  if (FindGrid("lake_codes", false) == 0) {
    if (diag) {
      *diag << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
            << "Lake modelling is switched off for " << moduleName_ << "." << kEndEntry;
    }
    return;
  }
  if (!OpenControlFile()) Fail("FATAL: error opening " + controlFileName, exit_codes::kInputOpen);
  SeekSection(section, true);
  ReadControlValue(controlFile, lakeSwitch_, "flow control parameter for ");
  if (spinUpFlag > 0) lakeSwitch_ = 0;
  if (lakeSwitch_ != 0) {
    lakeCodes_ = (*gridTable)[FindGrid("lake_codes", false)].grid;
    int pond = FindGrid("ponding_storage", false);
    if (pond == 0) pond = FindGrid("ponding_storage_top", false);
    if (pond == 0) {
      lakeCodes_ = nullptr;
      lakeSwitch_ = 0;
      CloseControlFile();
      Fail(
          "FATAL: \n\n=======================================\n"
          "!!!! ERROR !!!! \n\n"
          "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
          "\nboth grids as well as the MAXPOND grid must be present."
          "\n\n=======================================\n",
          exit_codes::kInputOpen);
    }
    ponding_ = (*gridTable)[pond].grid;
  }
  if (std::fclose(controlFile) != 0) {
    controlFile = nullptr;
    Fail("FATAL: error closing " + controlFileName + "after reading initialization method for " +
             section,
         exit_codes::kControlFileClose);
  }
  controlFile = nullptr;
}

void SnowModel::SetLayeredSnow(bool active, SoilRecord* snowTypes,
                               double freshSnowTemperatureOffset) {
  if (!IsActive()) return;
  inputs_.layeredSnowActive = active;
  if (!active) return;
  inputs_.snowTypes = snowTypes;
  inputs_.freshSnowTemperatureOffset = freshSnowTemperatureOffset;
  const GridTable& table = *gridTable;
  LayeredSnowGrids& l = layeredSnow_;
  l.solid = table[RequireGrid("SnowWaterEquivalentSolid")].stack;
  l.liquid = table[RequireGrid("SnowWaterEquivalentLiquid")].stack;
  l.thickness = table[RequireGrid("SnowLayerThickness")].stack;
  l.density = table[RequireGrid("SnowDensity")].stack;
  l.upperIndex = table[RequireGrid("upperIndexSnow")].grid;
  if (inputs_.heatTransferActive)
    l.temperature = table[RequireGrid("Temperature_Stack_Snow")].stack;
}

void SnowModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                             ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive()) return;
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  if (error != 0) return;
  CatchFailure(error, [&] {
    tracerInputs_.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
    for (int j = 1; j <= tracerCount; ++j) {
      // Irrigation water carries its own concentration; it wins over the input's.
      const std::string stem = "concflux_tracer_" + std::to_string(j) + "_";
      tracerInputs_[static_cast<size_t>(j)] =
          (*gridTable)[RequireOneOfThreeGrids(stem + "irrigation", stem + "input", kNoEntry)].grid;
    }
  });
}

void SnowModel::FreeTracers() {
  if (!IsActive()) return;
  tracerInputs_.clear();
  SubModel::FreeTracers();
}

double SnowModel::GetMeltFactorOfDay(int day, int month) const {
  const SnowParameters& p = parameters_;
  return SeasonalFactor(p.RMFAmplitude, p.RMFMean, p.seasonalFrequency, p.seasonalDayShift, day,
                        month);
}

double SnowModel::GetIceRadiationFactorOfDay(int day, int month) const {
  const SnowParameters& p = parameters_;
  return SeasonalFactor(glacier_.AiceAmplitude, glacier_.AiceMean, p.seasonalFrequency,
                        p.seasonalDayShift, day, month);
}

double SnowModel::GetSnowRadiationFactorOfDay(int day, int month) const {
  const SnowParameters& p = parameters_;
  return SeasonalFactor(glacier_.AsnowAmplitude, glacier_.AsnowMean, p.seasonalFrequency,
                        p.seasonalDayShift, day, month);
}

}  // namespace hydmo
