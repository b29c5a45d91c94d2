// MeteoInterpolator: turns the station series of one meteorological input (such as
// "temperature") into a grid of the model domain for every time step and publishes it
// in the grid table under the input's name. The driver makes one per input and takes
// the date of every step from the first one.
#pragma once

#include <string>

#include "core/model_component.h"
#include "core/sub_model.h"

namespace hydmo {

class ZoneStatistic;
class ZoneStatisticsRegistry;

// Values of the input's control section.
struct InterpolatorConfiguration {
  int method = 0;  // InterpolationMethod, 1..12
};

class MeteoInterpolator : public ModelComponent {
 public:
  // Builds the interpolator of inputName with its result grid at grid-table entry
  // resultGridIndex. A failure is stored in error (103 for an exception that is no exit
  // code) and thrown on as well. This build has no interpolation yet and refuses.
  MeteoInterpolator(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                    int registryCapacity, const std::string& inputName, int resultGridIndex);
  ~MeteoInterpolator() override;

  // ---- set-up by the driver ----
  // Nonzero: warn at cells without a station within the search radius.
  void SetStationWarnings(int flag) { stationWarnings_ = flag; }
  void SetTimeStepHours(double hours) { timeStepHours_ = hours; }
  // Method 9: the line of the five GIF mapping values.
  void ReadControlSection();

  // ---- every step ----
  // Date of the record in use.
  void GetCurrentDate(int& minute, int& hour, int& day, int& month, int& year) const;
  bool IsAtEnd() const { return atEnd_; }
  // The current record becomes the last one (the next ReadNextRecord sets the end flag).
  void SetEndDateToCurrent();
  // Methods 10 and 11: the step's regression of the station values on their altitude.
  void ComputeElevationRegression(int recordIndex);
  // Interpolates the current record onto the result grid.
  void InterpolateStep(int minute, int hour, int day, int month, int year);
  void WriteResultGrid();
  void ReadNextRecord();
  // Back to the first record of the model period (spin-up, end of the pre-spin-up);
  // ReadNextRecord then stands on it again.
  void Rewind();
  void FlushStatistics();

  int GetMethod() const { return configuration_.method; }
  const std::string& GetInputName() const { return inputName_; }

  void ReleaseModule() override;

 private:
  [[noreturn]] void RefuseNotBuilt() const;

  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  std::string inputName_;
  int resultGridIndex_;
  InterpolatorConfiguration configuration_;
  int stationWarnings_ = 0;
  double timeStepHours_ = 0;
  bool atEnd_ = false;
  ZoneStatistic* statistics_ = nullptr;  // of the result grid; none until built
};

}  // namespace hydmo
