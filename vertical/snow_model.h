// SnowModel: accumulation and melt of the snow cover of every cell, with gravitational
// slides, glaciers and permafrost. It publishes "snowcover_outflow", "snowstorage_solid",
// "snow_storage_total" and "surftemp" and keeps the glacier storages of each sub-basin in
// its section of the storage content file.
#pragma once

#include <string>

#include "core/dump_settings.h"
#include "core/sub_model.h"

namespace hydmo {

class SoilRecord;
class TracerDefinition;
class ZoneStatisticsRegistry;

// Values of "[snow_model]" after the switch and the time step.
struct SnowParameters {
  int method = 0;        // SnowMethod
  double transzone = 0;  // °C, half-width of the rain/snow transition
  double T0R = 0;        // °C, threshold between rain and snow
};

// What the other sub-models and the driver hand over at construction.
struct SnowInputs {
  GridMatrix radiationCorrection = nullptr;  // null when the radiation correction is off
  // The soil model's total runoff [tracer 0..T][sub-basin 1..n], into which glacier
  // runoff is released.
  double** subbasinRunoff = nullptr;
  char orderFlag = 0;  // 1: interception runs before snow
  bool heatTransferActive = false;
  bool layeredSnowActive = false;
  SoilRecord* snowTypes = nullptr;        // the soil model's snow-layer types
  double freshSnowTemperatureOffset = 0;  // °C
  DumpSettings dump;
};

// What a later run continues from.
struct SnowState {
  std::string stateFileName;  // empty: the snow state is neither read nor written
};

class SnowModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  SnowModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
            int registryCapacity);

  // ---- wiring ----
  void SetRadiationCorrectionGrid(GridMatrix grid);
  // "snowstorage_solid"; null when the sub-model is off.
  GridMatrix GetSolidSnowStorageGrid() const { return IsActive() > 0 ? solidStorage_ : nullptr; }
  // SnowMethod when the sub-model is on, else 0.
  int GetMethod() const { return IsActive() > 0 ? parameters_.method : 0; }
  // T0R and transzone (°C) for the snow in the canopy of the interception model; 0 when off.
  double GetT0R() const { return IsActive() > 0 ? parameters_.T0R : 0; }
  double GetTransitionZone() const { return IsActive() > 0 ? parameters_.transzone : 0; }
  // orderFlag 1: the layer-0 "throughfall" is the water input where it exists.
  void SelectInputGrids(char orderFlag);
  void ReadLakeModel(const std::string& section);
  void SetHeatTransferActive(bool active) { inputs_.heatTransferActive = active; }
  void SetLayeredSnow(bool active, SoilRecord* snowTypes, double freshSnowTemperatureOffset);
  void SetDumpMode(bool dump, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
  // Keeps the runoff arrays and marks the sub-model initialised.
  void SetSubbasinRunoff(double** subbasinRunoff);
  // The glacier storages of the storage content file (read-grid flags 2 and 4: none).
  void ReadState(const char* stateFileName, int readGridFlag);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;

  // ---- every step ----
  void RunTimeStep(int minute, int hour, int day, int month, int year);
  // After the sub-steps: slides, glacier storages and the yearly glacier update.
  void FinishTimeStep(int minute, int hour, int day, int month, int year);
  void FlushBuffers();

 private:
  SnowParameters parameters_;
  SnowInputs inputs_;
  SnowState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  GridMatrix solidStorage_ = nullptr;  // "snowstorage_solid", mm
};

}  // namespace hydmo
