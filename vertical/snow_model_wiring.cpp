// Wiring of the snow model by the driver after construction: input grids, lake cells,
// the layered snow of the soil model, tracers and the seasonal factors of the day.
#include <string>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "vertical/snow_model.h"

namespace hydmo {

// An active model takes the new order flag on every call, but the input stage is bound only while
// no water input is selected. A repeated call can therefore change the flag without running the
// binding again.
void SnowModel::SelectInputGrids(char orderFlag) {
  if (!IsActive()) return;
  inputs_.orderFlag = orderFlag;
  if (selected_.waterInput != nullptr) return;
  // Interception first: the throughfall below the canopy reaches the snow.
  BindStage(kSelectionStage);
}

// The control file is opened only after the lake codes were found, so a setup without a lake grid
// needs no lake section in it.
void SnowModel::ReadLakeModel(const std::string& section) {
  if (!IsActive()) return;
  DiagnosticsStream* diag = diagnostics_;
  if (FindGrid(grids::kLakeCodes, false) == 0) {
    if (diag) {
      *diag << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
            << "Lake modelling is switched off for " << moduleName_ << "." << kEndEntry;
    }
    return;
  }
  if (!OpenControlFile()) Fail("FATAL: error opening " + controlFileName, exit_codes::kInputOpen);
  SeekSection(section, true);
  ReadControlValue(controlFile, lakeSwitch_, "flow control parameter for ");
  // Spin-up overrides the value just read, so the lake stage below is not bound; the file is still
  // closed as usual.
  if (spinUpFlag > 0) lakeSwitch_ = 0;
  if (lakeSwitch_ != 0) {
    BindStage(kLakeStage);
    // The pond grid can be tested only once the lake stage is bound. Lake codes, switch and
    // control file are reset before Fail, so the model is not left half configured for lakes.
    if (ponding_ == nullptr) {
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
  }
  if (std::fclose(controlFile) != 0) {
    // fclose ends the stream even when it reports an error, so the pointer is cleared before Fail
    // and cannot be closed a second time.
    controlFile = nullptr;
    Fail("FATAL: error closing " + controlFileName + "after reading initialization method for " +
             section,
         exit_codes::kControlFileClose);
  }
  controlFile = nullptr;
}

// Switching off changes the flag alone; snow types and temperature offset of an earlier call stay
// as they were. Switching on stores both before the stage is bound.
void SnowModel::SetLayeredSnow(bool active, SoilRecord* snowTypes,
                               double freshSnowTemperatureOffset) {
  if (!IsActive()) return;
  inputs_.layeredSnowActive = active;
  if (!active) return;
  inputs_.snowTypes = snowTypes;
  inputs_.freshSnowTemperatureOffset = freshSnowTemperatureOffset;
  BindStage(kLayeredSnowStage);
}

void SnowModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                             ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (!IsActive()) return;
  // The base class goes first: if it reports an error, that code reaches the caller unchanged and
  // the tracer stage is not bound.
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  if (error != 0) return;
  CatchFailure(error, [&] { BindStage(kTracerStage); });
}

void SnowModel::FreeTracers() {
  if (!IsActive()) return;
  tracerInputs_.clear();
  SubModel::FreeTracers();
}

// This factor and the two radiation factors below use the same frequency and day shift, so they
// follow one yearly cycle and differ only in amplitude and mean.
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
