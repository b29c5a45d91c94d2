// SurfaceRoutingModel: surface runoff moved over the cells along flow paths in every
// sub-step of the soil model, and its concentration per sub-basin by flow-time zones.
// When it is on, the channel routing takes its runoff from here instead of from the
// soil model.
#pragma once

#include <string>

#include "core/dump_settings.h"
#include "core/sub_model.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatisticsRegistry;

// Values of "[SurfaceRoutingModel]" after the switch and the time step.
struct SurfaceRoutingParameters {
  int method = 0;  // FlowPathMethod, 1..6
};

// What the driver and the soil model hand over at construction.
struct SurfaceRoutingInputs {
  DumpSettings dump;
  SubbasinRunoffArrays baseflow = nullptr;         // the soil model's "QBb"
  double* directRunoffStorageConstants = nullptr;  // per sub-basin, minutes
  double* interflowStorageConstants = nullptr;     // per sub-basin, minutes
};

// What a later run continues from.
struct SurfaceRoutingState {
  std::string stateFileName;  // the soil model's storage content file
};

class SurfaceRoutingModel : public SubModel {
 public:
  // substepCount: sub-steps of the soil model per time step. A failure goes to error (its
  // exit code, 103 for any other exception). Off in routing-only mode and in spin-up runs
  // on hydrologic response units.
  SurfaceRoutingModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                      int registryCapacity, int substepCount);

  // ---- wiring ----
  void SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
  void SetBaseflowArrays(SubbasinRunoffArrays baseflow);
  void SetDirectRunoffStorageConstants(double* constants);
  void SetInterflowStorageConstants(double* constants);
  // Its "[SurfaceRoutingModel]" section of the storage content file.
  void ReadState(const char* stateFileName, int readGridFlag);
  // The runoff per tracer and sub-basin for the channel routing; null when off, FATAL 57
  // when on and not set up.
  SubbasinRunoffArrays GetSubbasinRunoff() const;
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;

  // ---- every step ----
  void StartTimeStep(const ModelDate& date);
  void RunSubStep(const ModelDate& date);
  void FinishTimeStep(const ModelDate& date);
  void FlushBuffers();

  // End of the run: writes the "[SurfaceRoutingModel]" section when initialised (appending
  // when append is set) and releases the sub-model.
  void FreeBuffers(bool append);

 private:
  SurfaceRoutingParameters parameters_;
  SurfaceRoutingInputs inputs_;
  SurfaceRoutingState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  SubbasinRunoffArrays subbasinRunoff_ = nullptr;  // "Qg" of the surface routing
};

}  // namespace hydmo
