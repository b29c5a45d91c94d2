// UnsaturatedZoneModel: the soil column of every cell (water, heat, solutes, layered snow
// above it), the runoff it generates and the runoff concentration per sub-basin. It
// names the storage content file and hands its runoff arrays and river exchange records
// to the lateral and routing sub-models.
#pragma once

#include <string>
#include <vector>

#include "config/mpi_decomposition.h"
#include "core/dump_settings.h"
#include "core/sub_model.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class SoilRecord;
class TracerDefinition;
class ZoneStatisticsRegistry;

// Values of "[unsatzon_model]" and its companion sections after the switch and the time
// step.
struct UnsaturatedZoneParameters {
  int method = 0;                         // SoilModelMethod: 2 fixed, 3 dynamic sub-step
  int surfaceWaterInteraction = 0;        // 2 and more: river re-infiltration across processes
  bool heatTransfer = false;              // first value of [heat_transfer] above 0
  bool layeredSnow = false;               // first value of [LayeredSnowModel] above 0
  double freshSnowTemperatureOffset = 0;  // °C, "dTOffsetFreshSnow"
};

// What the driver and the other sub-models hand over at construction.
struct UnsaturatedZoneInputs {
  char orderFlag = 0;  // 1: interception runs before snow
  DumpSettings dump;
  int surfaceRoutingActive = 0;  // 1: direct runoff passes on without own storages
  int groundwaterFlag = 0;       // 1: the groundwater model is on
  // River-link cells of the MPI decomposition, by process.
  const std::vector<std::vector<RiverLinkCell>>* linkCellsInBand = nullptr;
  const std::vector<std::vector<RiverLinkCell>>* ownLinkCells = nullptr;
  const std::vector<RiverLink>* riverLinks = nullptr;
};

// What a later run continues from.
struct UnsaturatedZoneState {
  std::string stateFileName;  // the storage content file, "_" and the process appended
};

class UnsaturatedZoneModel : public SubModel {
 public:
  // substepCount: sub-steps of the soil, surface and groundwater models per time step.
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  UnsaturatedZoneModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                       int registryCapacity, int substepCount,
                       const std::vector<std::vector<RiverLinkCell>>& linkCellsInBand,
                       const std::vector<std::vector<RiverLinkCell>>& ownLinkCells,
                       const std::vector<RiverLink>& riverLinks);

  // ---- wiring ----
  // Chooses the grid at the top of the soil columns (1: interception runs before snow).
  void SetInterceptionOrder(char orderFlag);
  void SetDumpOptions(bool dump, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
  // 1 when the groundwater model's switch is not 0; set before the tracer set-up.
  void SetGroundwaterFlag(int flag) { inputs_.groundwaterFlag = flag; }
  void SetSurfaceRoutingActive(int flag);
  bool IsHeatTransferActive() const { return IsActive() && parameters_.heatTransfer; }
  bool IsLayeredSnowActive() const { return IsActive() && parameters_.layeredSnow; }
  // The snow-layer types of [LayeredSnowProperties]; null when off.
  SoilRecord* GetSnowTypeTable() const { return IsActive() ? snowTypes_ : nullptr; }
  double GetFreshSnowTemperatureOffset() const {
    return IsActive() ? parameters_.freshSnowTemperatureOffset : 0;
  }
  // Total runoff and baseflow per tracer and sub-basin; null when off, FATAL 57 when on
  // and not set up.
  SubbasinRunoffArrays GetTotalRunoff() const;
  SubbasinRunoffArrays GetBaseflow() const;
  // Storage constants of direct runoff and interflow per sub-basin 1..n, minutes.
  double* GetDirectRunoffStorageConstants() const {
    return IsActive() ? directRunoffStorageConstants_ : nullptr;
  }
  double* GetInterflowStorageConstants() const {
    return IsActive() ? interflowStorageConstants_ : nullptr;
  }
  // The storage content file; null when off.
  const char* GetStateFileName() const {
    return IsActive() ? state_.stateFileName.c_str() : nullptr;
  }
  // Records 0..S; null when off or without the groundwater model.
  RiverExchangeRecord* GetRiverExchangeRecords() const {
    return IsActive() ? riverExchange_ : nullptr;
  }
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  // Lists of the river-link cells to exchange with other processes (re-infiltration).
  void prepareMPIReinfiltration();

  // ---- every step ----
  void PrepareTimeStep(int minute, int hour, int day, int month, int year);
  void RunSubStep(int minute, int hour, int day, int month, int year);
  // The grid "Max_Pumping".
  void ComputeMaxPumping();
  void FinishTimeStep(int minute, int hour, int day, int month, int year);
  // At a coupling point: the groundwater table from the external grid "GWTableExtern".
  void ApplyExternalGroundwaterTable(int externalTimeStep);
  void FlushBuffers();

  // ---- pre-spin-up ----
  void AccumulatePreSpinUpTemperatures(int minute, int hour, int day, int month, int year);
  void SetPreSpinUpSoilTemperatures();

  // End of the run: writes the "[unsatzon_model]" section of the storage content file when
  // initialised (appending when append is set) and releases the sub-model.
  void FinishRun(bool append);

 private:
  UnsaturatedZoneParameters parameters_;
  UnsaturatedZoneInputs inputs_;
  UnsaturatedZoneState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  SubbasinRunoffArrays totalRunoff_ = nullptr;      // "Qg"
  SubbasinRunoffArrays baseflow_ = nullptr;         // "QBb"
  double* directRunoffStorageConstants_ = nullptr;  // kelsqd
  double* interflowStorageConstants_ = nullptr;     // kelsqi
  RiverExchangeRecord* riverExchange_ = nullptr;
  SoilRecord* snowTypes_ = nullptr;
};

}  // namespace hydmo
