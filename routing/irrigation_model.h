// IrrigationModel: the irrigation water every cell gets in a step (by dates, by soil
// moisture or by the ratio of real to potential evapotranspiration), taken from the
// groundwater or from the rivers and reservoirs of its sub-basin, and added to the
// "precipitation" grid. The surface-water demand per sub-basin goes to the channel routing.
#pragma once

#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatisticsRegistry;
struct RoutingTargetTable;
struct SubbasinAreaTable;

// The irrigation demand of one sub-basin index 0..N, handed to the channel routing. It is
// the record array of the surface-water irrigation statistic, hence the zone-record
// layout: weightSum the cells added in the step; valueSum the step's surface-water
// irrigation (mm) of those cells, each weighted by its relative area; zoneCode and
// relativeArea carried from the sub-basin's zone record (record 0: the factor that turns
// area values into km²); areaSum the sum of the relative areas of the cells added.
using IrrigationDemandRecord = ZoneRecord;

// What the soil model and the channel routing hand over at construction.
struct IrrigationInputs {
  RiverExchangeRecord* riverExchange = nullptr;  // null without the groundwater model
  SubbasinRunoffArrays soilRunoff = nullptr;
  // Water of the rivers and of the reservoirs available for irrigation, per tracer and
  // sub-basin, as the routing left it at the end of the previous step.
  SubbasinRunoffArrays maxIrrigation = nullptr;                // "maxirrig"
  SubbasinRunoffArrays maxIrrigationFromReservoirs = nullptr;  // "maxirrigFromReservoirs"
  const RoutingTargetTable* routingTargets = nullptr;
  const SubbasinAreaTable* subbasinAreas = nullptr;
};

class IrrigationModel : public SubModel {
 public:
  // Uses the irrigation table of the context. A failure goes to error (its exit code, 103
  // for any other exception). Off in routing-only mode; idle in spin-up runs (spin-up
  // switch 1).
  IrrigationModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                  int registryCapacity);

  // ---- wiring ----
  // Records 0..N; null when off.
  IrrigationDemandRecord* GetIrrigationDemand() const {
    return IsActive() ? irrigationDemand_ : nullptr;
  }
  void SetRiverExchangeRecords(RiverExchangeRecord* records);
  void SetSoilRunoff(SubbasinRunoffArrays runoff);
  // The soil model's tracer storage grids.
  void FindTracerGrids();
  // The routing's tables; a missing one ends the run (60): irrigation needs the routing.
  void SetMaxIrrigation(SubbasinRunoffArrays maxIrrigation,
                        SubbasinRunoffArrays maxIrrigationFromReservoirs);
  void SetRoutingTargets(const RoutingTargetTable* table);
  void SetSubbasinAreas(const SubbasinAreaTable* table);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;

  // ---- every step ----
  void RunTimeStep(const ModelDate& date);
  void FlushBuffers();

 private:
  // Off, or on in a spin-up run, where irrigation does nothing.
  bool IsIdle() const { return !IsActive() || spinUpFlag == 1; }
  [[noreturn]] void ReportMissingRoutingTable(const char* separator, const char* array) const;

  IrrigationInputs inputs_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  IrrigationDemandRecord* irrigationDemand_ = nullptr;
};

}  // namespace hydmo
