// The temperature pre-spin-up: the temperature input alone steps through the whole
// period so that the soil model can derive initial soil temperatures from it.
#include "app/application.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/signals.h"
#include "meteo/meteo_interpolator.h"
#include "routing/data_assimilation.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

// Called by run() before its time loop. It drives the first interpolator through the period, hands
// each step to the soil model, and then restores the end flag and the input so that the real run
// starts from the beginning.
void Application::RunPreSpinUp() {
  // The count is tested first because interpolators_ is used from index 1; with no interpolator
  // that entry must not be touched.
  if (interpolatorCount_ < 1 || interpolators_[1]->GetInputName() != grids::kTemperature.Name()) {
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "FATAL: temperature interpolation not found. This is required for "
                       "pre-SpinUp! (no regions should be used for pre-SpinUp)"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kPreSpinUpTemperature);
  }
  MeteoInterpolator& temperature = *interpolators_[1];
  const double timeStep = global_.settings.timeStep;
  // References into stepDate_: filling them below also sets what StepDate() returns, so the date
  // must be fetched before ApplyCommand, which may use it as the end date.
  int& minute = stepDate_[0];
  int& hour = stepDate_[1];
  int& day = stepDate_[2];
  int& month = stepDate_[3];
  int& year = stepDate_[4];
  while (endFlag_ == 0) {
    PollCancelRequest(true);
    temperature.GetCurrentDate(minute, hour, day, month, year);
    ApplyCommand(true);
    const int method = temperature.GetMethod();
    if (method == 10 || method == 11) temperature.ComputeElevationRegression(0);
    // True for the step that ends at midnight: 23:00 with a step of 60 gives 60 / 60 + 23 = 24.
    if ((minute + timeStep) / 60.0 + hour == 24.0 && diagnostics_ != nullptr) {
      *diagnostics_ << "temperature pre-SpinUp " << day << "." << month << "." << year << " "
                    << hour << ":" << minute << " h " << kEndEntry;
    }
    const ModelDate date = StepDate();
    temperature.InterpolateStep(date);
    temperature.WriteResultGrid();
    unsaturatedZone_->AccumulatePreSpinUpTemperatures(date);
    temperature.ReadNextRecord();
    if (temperature.IsAtEnd()) endFlag_ = 1;
  }
  if (diagnostics_ != nullptr) {
    *diagnostics_ << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are "
                     "going to be set now."
                  << kEndEntry;
  }
  unsaturatedZone_->SetPreSpinUpSoilTemperatures();
  unsaturatedZone_->FlushBuffers();
  // Left at 1, the flag would keep the time loop in run() from starting.
  endFlag_ = 0;
  temperature.Rewind();
  temperature.ReadNextRecord();
}

}  // namespace hydmo
