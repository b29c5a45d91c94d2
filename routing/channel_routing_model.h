// ChannelRoutingModel: routes the runoff of the sub-basins through the river network on
// process 0, with reservoirs, lakes, abstractions and inflows, compares it with observed
// discharge, and tells the irrigation how much water rivers and reservoirs can give. In
// routing-only mode it reads the runoff of an earlier run and sets the dates of the run.
#pragma once

#include <string>
#include <vector>

#include "core/sub_model.h"
#include "routing/irrigation_model.h"
#include "routing/rating_table.h"
#include "routing/reservoir.h"
#include "routing/routing_tables.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class ZoneStatisticsRegistry;

// Where the water of each sub-basin index 1..N goes.
struct RoutingTargetTable {
  // The sub-basin indices of every tributary code of the routing descriptions in parsing
  // order, ended by the first 0 (2N + 1 slots).
  std::vector<int> tributaries;
  std::vector<int> downstream;   // by sub-basin index: the sub-basin below it, 0 = none
  std::vector<int> description;  // by sub-basin index: its routing description, 0 = none
};

// What the other sub-models hand over at construction.
struct ChannelRoutingInputs {
  SubbasinRunoffArrays runoff = nullptr;  // of the surface routing, else of the soil model
  IrrigationDemandRecord* irrigationDemand = nullptr;
  RiverExchangeRecord* riverExchange = nullptr;
};

// What a later run continues from.
struct ChannelRoutingState {
  int readCode = 0;  // the soil model's read-grid flag; 0 in routing-only mode
  std::string stateFileName;
};

class ChannelRoutingModel : public SubModel {
 public:
  // stateReadCode: the read-grid flag of the soil model (0 in routing-only mode). A
  // failure goes to error (its exit code, 103 for any other exception).
  ChannelRoutingModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                      int registryCapacity, int stateReadCode);

  // ---- wiring ----
  // The runoff per tracer and sub-basin routed every step.
  void SetRunoffInput(SubbasinRunoffArrays runoff);
  // Counts the lake cells of every process (the argument is not used).
  void SetUpLakeExchange(char orderFlag);
  // Checks the connections of the abstractions and routes the initialisation discharges.
  void InitializeRouting();
  void SetIrrigationDemand(IrrigationDemandRecord* demand);
  void SetRiverExchangeRecords(RiverExchangeRecord* records);
  // Its "[routing_model]" section of the storage content file.
  void ReadState(const char* stateFileName, int readGridFlag);
  // Tables for the irrigation; null when off.
  SubbasinRunoffArrays GetMaxIrrigation() const { return IsActive() ? maxIrrigation_ : nullptr; }
  SubbasinRunoffArrays GetMaxIrrigationFromReservoirs() const {
    return IsActive() ? maxIrrigationFromReservoirs_ : nullptr;
  }
  RoutingTargetTable* GetRoutingTargets() const { return IsActive() ? routingTargets_ : nullptr; }
  SubbasinAreaTable* GetSubbasinAreas() const { return IsActive() ? subbasinAreas_ : nullptr; }
  // Appends every reservoir of every routing description.
  void CollectReservoirs(std::vector<Reservoir*>& reservoirs);
  // Lake cells of each process 0..size-1; null unless the lake exchange was set up.
  const int* GetLakeCellsPerMPIRank() const {
    return lakeCellsPerMPIRank_.empty() ? nullptr : lakeCellsPerMPIRank_.data();
  }

  // ---- routing-only mode ----
  // The date of the current row of the earlier run's runoff; -9999 in every part when off.
  void GetRoutingInputDate(int& minute, int& hour, int& day, int& month, int& year) const;
  // True past the last row or at the end date; always true when off, since there is no
  // input that could go on.
  bool IsRoutingInputAtEnd() const;
  void AdvanceRoutingInput();

  // ---- every step ----
  void RunTimeStep(const ModelDate& date);
  void FlushBuffers();

 private:
  ChannelRoutingParameters parameters_;
  ChannelRoutingInputs inputs_;
  ChannelRoutingState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  SubbasinRunoffArrays maxIrrigation_ = nullptr;                // "maxirrig"
  SubbasinRunoffArrays maxIrrigationFromReservoirs_ = nullptr;  // "maxirrigFromReservoirs"
  RoutingTargetTable* routingTargets_ = nullptr;
  SubbasinAreaTable* subbasinAreas_ = nullptr;  // "abfrel"
  std::vector<int> lakeCellsPerMPIRank_;
};

}  // namespace hydmo
