// IrrigationModel: the irrigation water every cell gets in a step (by dates, by soil
// moisture or by the ratio of real to potential evapotranspiration), taken from the
// groundwater or from the rivers and reservoirs of its sub-basin, and added to the
// precipitation grid. The surface-water demand per sub-basin goes to the channel routing.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "core/zone_statistic.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class TracerDefinition;
struct RoutingTargetTable;
struct SubbasinAreaTable;

// The irrigation demand of one sub-basin index 0..N, handed to the channel routing. It is
// the record array of the surface-water irrigation statistic, hence the zone-record
// layout: weightSum the cells added in the step; valueSum the step's surface-water
// irrigation (mm) of those cells, each weighted by its relative area; zoneCode and
// relativeArea carried from the sub-basin's zone record (record 0: the factor that turns
// area values into km²); areaSum the sum of the relative areas of the cells added.
using IrrigationDemandRecord = ZoneRecord;

// The surface-water irrigation of a sub-basin that its rivers give (mm): the mean demand
// of its record less what its reservoirs give, not below 0.
inline double RiverIrrigationDemand(const IrrigationDemandRecord& demand, double fromReservoirs) {
  const double mean = demand.areaSum > 0 ? demand.valueSum / demand.areaSum : 0;
  return std::max(mean - fromReservoirs, 0.0);
}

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

// A statistics file of the section: name and statistics code.
struct IrrigationStatisticSetting {
  std::string fileName;
  int code = 0;
};

class IrrigationModel : public SubModel {
 public:
  // Uses the irrigation table of the context. A failure goes to error (its exit code, 103
  // for any other exception). Off in routing-only mode; idle in spin-up runs (spin-up
  // switch 1).
  IrrigationModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                  int registryCapacity);
  ~IrrigationModel() override;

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
  // The routing hands them out on process 0 only, so irrigation runs on one process:
  // every process takes part in SetMaxIrrigation, and with more than one every process
  // ends with 60.
  void SetMaxIrrigation(SubbasinRunoffArrays maxIrrigation,
                        SubbasinRunoffArrays maxIrrigationFromReservoirs);
  void SetRoutingTargets(const RoutingTargetTable* table);
  void SetSubbasinAreas(const SubbasinAreaTable* table);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;

  // ---- every step ----
  void RunTimeStep(const ModelDate& date);
  void FlushBuffers();
  void FreeTracers() override;
  void ReleaseModule() override;

  // ---- what the step leaves ----
  int SubbasinCount() const { return subbasinCount_; }
  // Sub-basin index of a zone code of the soil model's sub-basin grid; 0 when there is none.
  int SubbasinIndexOf(int code) const;
  const ZoneStatistic* GroundwaterStatistic() const { return groundwaterStatistic_.get(); }
  const ZoneStatistic* SurfaceWaterStatistic() const { return surfaceWaterStatistic_.get(); }
  // The groundwater statistic's sums of the last step, by sub-basin index 0..N.
  const ZoneRecord* GroundwaterRecords() const { return groundwaterRecords_.data(); }
  // The share of their surface-water demand the cells of a sub-basin received in the last
  // step from its reservoirs and its river (1: all of it).
  double SupplyRatio(int subbasin) const {
    return supplyRatio_[static_cast<std::size_t>(subbasin)];
  }

 private:
  // Off, or on in a spin-up run, where irrigation does nothing.
  bool IsIdle() const { return !IsActive() || spinUpFlag == 1; }
  [[noreturn]] void ReportMissingRoutingTable(const char* separator, const char* array) const;

  // ---- set-up ----
  // A time step of the section other than the model's ends the run (17).
  void CheckTimeStep(int modelTimeStep) const;
  void SetUp();
  std::unique_ptr<ZoneStatistic> MakeStatistic(const IrrigationStatisticSetting& setting,
                                               std::vector<ZoneRecord>& records,
                                               const std::string& title);
  void ReleaseOwned();
  // A WARNING for every irrigation type whose origin is neither groundwater nor surface
  // water: it has no water to give.
  void WarnOfOriginsWithoutWater() const;

  // ---- step ----
  // The cell's sub-basin index; 0 outside the sub-basins.
  int SubbasinOfCell(int r, int c) const;
  // M, the entries of the irrigation table.
  int EntryCount() const;
  // Position 1..M of the cell's irrigation type; 0 for a code outside the table.
  int TableEntryOf(int r, int c) const;
  // visit(r, c, sub-basin index or 0) for every cell of the own rows, on the OpenMP threads
  // one row at a time (the row sums stay in row order).
  template <class Visit>
  void ForEachCell(Visit visit) const {
    const int first = geometry.FirstOwnRow;
    const int last = geometry.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = first; r <= last; ++r) {
      const auto [from, to] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = from; c <= to; ++c) visit(r, c, SubbasinOfCell(r, c));
    }
  }
  double RelativeArea(int r, int c) const;
  void ComputeDemand(const ModelDate& date);
  void ShareOutSupply();
  void WithdrawFromRiver(int subbasin, double withdrawal);
  void LowerRiverRecord(int subbasin, double m3s);
  // The surface-water cells of each sub-basin receive its own supply ratio of their
  // amount; a sub-basin whose sources suffice keeps all of it.
  void CutSurfaceIrrigation();
  void MixTracersAndAddToPrecipitation();

  IrrigationInputs inputs_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  IrrigationDemandRecord* irrigationDemand_ = nullptr;

  IrrigationStatisticSetting groundwaterSetting_;
  IrrigationStatisticSetting surfaceWaterSetting_;

  // The sub-basins, ranked from the soil model's sub-basin grid as the channel routing ranks them.
  GridMatrix subbasinGrid_ = nullptr;
  ZoneRecord* subbasinRecords_ = nullptr;
  int* subbasinIndex_ = nullptr;
  int subbasinCount_ = 0;
  int largestCode_ = 0;

  // Grids of the grid table.
  GridMatrix precipitation_ = nullptr;
  GridMatrix codes_ = nullptr;  // irrigation table positions
  GridMatrix maxPumping_ = nullptr;
  GridMatrix amounts_ = nullptr;
  GridMatrix theta_ = nullptr;
  GridMatrix thetaLow_ = nullptr;
  GridMatrix thetaHigh_ = nullptr;
  GridMatrix etrRatio_ = nullptr;
  GridMatrix rootDepth_ = nullptr;
  int amountsIndex_ = 0;
  std::vector<GridMatrix> tracerInput_;  // tracers 1..T
  std::vector<GridMatrix> soilStored_;   // tracers 1..T

  // Records 0..N: the demand handed to the routing, and the statistics' own.
  std::vector<ZoneRecord> demand_;
  std::vector<ZoneRecord> surfaceWaterRecords_;
  std::vector<ZoneRecord> groundwaterRecords_;
  std::unique_ptr<ZoneStatistic> groundwaterStatistic_;
  std::unique_ptr<ZoneStatistic> surfaceWaterStatistic_;
  ZoneSums demandRows_;

  // Per sub-basin 0..N, of the step.
  std::vector<double> meanDemand_;      // D, mm
  std::vector<double> reservoirWater_;  // R, mm
  std::vector<double> fromReservoir_;   // t, mm
  std::vector<double> supplyRatio_;     // share of the demand the cells receive
  std::vector<char> withdrawn_;
};

}  // namespace hydmo
