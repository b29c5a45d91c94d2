// GroundwaterModel: lateral groundwater flow in one or more aquifer layers below the
// land surface, solved once per sub-step of the soil model. The first layer is tied to
// the soil model through the grids "groundwater_distance" and "baseflow".
#pragma once

#include "core/sub_model.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatisticsRegistry;

// Values of "[groundwater_flow]" after the switch and the time step.
struct GroundwaterParameters {
  int method = 0;      // GroundwaterSolverMethod: 1 point SOR, 2 line-implicit
  int layerCount = 0;  // aquifer layers
};

// What the other sub-models hand over at construction.
struct GroundwaterInputs {
  SubbasinRunoffArrays soilRunoff = nullptr;     // the soil model's total runoff
  RiverExchangeRecord* riverExchange = nullptr;  // kept, no field of it is used
};

class GroundwaterModel : public SubModel {
 public:
  // substepCount: sub-steps of the soil model per time step. A failure goes to error (its
  // exit code, 103 for any other exception). Off in routing-only mode and in spin-up runs
  // on hydrologic response units.
  GroundwaterModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                   int registryCapacity, int substepCount);

  void SetRiverExchangeRecords(RiverExchangeRecord* records);
  void SetSoilRunoff(SubbasinRunoffArrays runoff);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;

  void StartTimeStep(const ModelDate& date);
  // One sub-step of every layer.
  void RunSubStep(const ModelDate& date);
  // Baseflow and the heads, flows and balances of every layer.
  void WriteOutputs(const ModelDate& date);
  void FlushBuffers();

 private:
  GroundwaterParameters parameters_;
  GroundwaterInputs inputs_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
};

}  // namespace hydmo
