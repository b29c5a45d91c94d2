// ChannelRoutingModel: routes the runoff of the sub-basins through the river network on
// process 0, with reservoirs, lakes, abstractions and inflows, compares it with observed
// discharge, and tells the irrigation how much water rivers and reservoirs can give. The
// lake cells of every process take part: their values come to process 0 before each step
// and the lakes' ponding storage goes back after it. In routing-only mode it reads the
// runoff of an earlier run and sets the dates of the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sub_model.h"
#include "routing/irrigation_model.h"
#include "routing/observed_discharge.h"
#include "routing/rating_table.h"
#include "routing/reservoir.h"
#include "routing/routing_only_input.h"
#include "routing/routing_tables.h"
#include "routing/subbasin_routing.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class DischargeStatistic;
class StateSectionLines;
class StoredValueCheck;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// Where the water of each sub-basin index 1..N goes.
struct RoutingTargetTable {
  // The sub-basin indices of every tributary code of the routing descriptions in parsing
  // order from slot 1, ended by the first 0 (2N + 1 slots, slot 0 unused).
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
  // The soil model's read-grid flag (0 in routing-only mode); the "[lake_model]" value
  // when there are lakes. Not 0: the channels start from a state, without warm-up runs.
  int readCode = 0;
  std::string stateFileName;
};

// Element totals of the section, from the counting pass.
struct RoutingElementTotals {
  int descriptions = 0;
  int tributaries = 0;  // OL
  int joined = 0;       // SUMTRIB
  int joinedCodes = 0;  // "&"
  int inflows = 0;      // ZL
  int abstractions = 0;
  int reservoirs = 0;
};

// The "[routing_model]" values besides the descriptions.
struct ChannelRoutingSettings {
  ChannelRoutingParameters channels;  // specific discharges, table intervals, sub-intervals
  int observedSubstitution = 0;       // switch 2: observed discharge replaces the inflows
  std::string statisticFileName;      // "name of the Qstatfiles for "
  int statisticCode = 0;
  std::string observedFileName;  // "name of spec.discharge files for "
  int startOffset = 0;           // steps before the efficiency sums begin
  int unitFlag = 0;              // routed output: 0 mm per step, 1 m³/s
};

// The lakes of "[lake_model]" and the grids exchanged for them.
struct LakeExchange {
  int flag = 0;  // "flow control parameter for "; 0: no lakes in the routing
  bool counted = false;
  int lakeCodes = 0;  // grid table entries
  int pondingStorage = 0;
  int realTranspiration = 0;
  int downwardFlux = 0;  // 0 when absent
  int baseflow = 0;      // 0 when absent
  int waterInput = 0;
  std::vector<int> concentrations;  // 1..T
  int precipitationIndex = 0;       // grids::kLakePrecipitation
  GridMatrix precipitation = nullptr;
};

class ChannelRoutingModel : public SubModel {
 public:
  // stateReadCode: the read-grid flag of the soil model (0 in routing-only mode); the
  // tracers (1..tracerCount) are routed with the water. A failure goes to error (its exit
  // code, 103 for any other exception).
  ChannelRoutingModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                      int registryCapacity, int stateReadCode, int tracerCount = 0,
                      TracerDefinition* tracers = nullptr);
  ~ChannelRoutingModel() override;

  // ---- grid contract (core/grid_catalogue.h) ----
  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;

  // ---- wiring ----
  // The runoff per tracer and sub-basin routed every step (43 without).
  void SetRunoffInput(SubbasinRunoffArrays runoff);
  // Counts the lake cells of every process (the argument is not used). Collective.
  void SetUpLakeExchange(char orderFlag);
  // True when the lakes exchange with their cells: the lakes' ponding storage of a step is
  // then final only after the routing, which writes the grid's outputs.
  bool WritesLakePonding() const { return lakes_.counted && lakes_.lakeCodes != 0; }
  // Checks the connections of the abstractions and routes the initialisation discharges.
  void InitializeRouting();
  void SetIrrigationDemand(IrrigationDemandRecord* demand);
  void SetRiverExchangeRecords(RiverExchangeRecord* records);
  // Its "[routing_model]" section of the storage content file.
  // Read codes 0, 2 and 4 read nothing; every other reads the section of the file (in
  // the input directory unless absolute): 64 without the file, 71 without the section or
  // at a mismatch. The name is kept for the writing at the release.
  void ReadState(const char* stateFileName, int readGridFlag);
  // After the state is read (read codes as ReadState): every lake's cells take the level of
  // its stored volume, as the earlier run's last routing step left them, on every process.
  // Collective; the soil model's ponding grid of that run was written before it.
  void ContinueLakeCells(int readGridFlag);
  // With the routing switched off, on process 0: a WARNING when the storage content file
  // that the read code asks for holds a section "[routing_model]", naming what of it is
  // dropped (the water in the channels, the reservoirs' volumes, the irrigation water owed
  // back).
  void ReportStateLeftUnread(const char* stateFileName, int readGridFlag) const;
  // Creates the storage content file (in the output directory, "storage.ftz" without a
  // name) with the section; a file that cannot be written is a WARNING and recorded as lost.
  void WriteState();
  // Tables for the irrigation; null when off.
  SubbasinRunoffArrays GetMaxIrrigation() const {
    return IsActive() ? const_cast<double**>(maxIrrigationRows_.data()) : nullptr;
  }
  SubbasinRunoffArrays GetMaxIrrigationFromReservoirs() const {
    return IsActive() ? const_cast<double**>(reservoirIrrigationRows_.data()) : nullptr;
  }
  // mm over the own area of sub-basin index i that its irrigated cells received and its
  // river has not yet given (0 for an index outside 1..N).
  double IrrigationOwed(int i) const {
    return i >= 1 && static_cast<std::size_t>(i) < irrigationOwed_.size()
               ? irrigationOwed_[static_cast<std::size_t>(i)]
               : 0;
  }
  RoutingTargetTable* GetRoutingTargets() const {
    return IsActive() ? const_cast<RoutingTargetTable*>(&routingTargets_) : nullptr;
  }
  SubbasinAreaTable* GetSubbasinAreas() const {
    return IsActive() ? const_cast<SubbasinAreaTable*>(&subbasinAreas_) : nullptr;
  }
  void SetOutputUnitFlag(int flag) { settings_.unitFlag = flag; }
  // Appends every reservoir of every routing description.
  void CollectReservoirs(std::vector<Reservoir*>& reservoirs);
  // Lake cells of each process 0..size-1; null unless the lake exchange was set up.
  const int* GetLakeCellsPerMPIRank() const {
    return lakes_.counted ? lakeCellsPerMPIRank_.data() : nullptr;
  }

  // ---- routing-only mode (channel_routing_only.cpp) ----
  // The folder of the earlier run's statistics that a re-route reads (names that are not
  // absolute are taken in it); without this call, the output directory.
  void SetRoutingOnlyInputDirectory(const std::string& folder) { onlyInputDirectory_ = folder; }
  // The date of the current row of the earlier run's runoff, the year as written; -9999
  // in every part when off.
  void GetRoutingInputDate(int& minute, int& hour, int& day, int& month, int& year) const;
  // True at the last row of the input or at the row of the end date (SetDate); always true
  // when off, since there is no input that could go on.
  bool IsRoutingInputAtEnd() const;
  // The next row of the input (the last one stays) into the water row of the runoff.
  void AdvanceRoutingInput();
  // Forgets the name of the input file.
  void ReleaseInputRow();
  const std::string& RoutingInputFileName() const { return onlyInputName_; }

  // ---- every step ----
  // Called on every process: the lake cells are exchanged around process 0's routing.
  void RunTimeStep(const ModelDate& date);
  void FlushBuffers();
  // Efficiency table, statistics, descriptions and grids::kLakePrecipitation are released.
  void ReleaseModule() override;

  // ---- look-ups ----
  // Switch of the section as this process read it (process 0: 1).
  int RememberedSwitch() const { return rememberedSwitch_; }
  int SubbasinCount() const { return subbasinCount_; }
  // Sub-basin index of a grids::kSoilModelZones code; 0 when none.
  int SubbasinIndexOf(int code) const;
  const RoutingElementTotals& Totals() const { return totals_; }
  const ChannelRoutingSettings& Settings() const { return settings_; }
  const std::vector<int>& ObservedColumns() const { return observedColumns_; }
  int DescriptionCount() const {
    return descriptions_.empty() ? 0 : static_cast<int>(descriptions_.size()) - 1;
  }
  SubbasinRouting& Description(int d) { return *descriptions_[static_cast<std::size_t>(d)]; }
  RoutingFlowTables* FlowTables() { return tables_.get(); }
  const ObservedDischarge& Observed() const { return observed_; }
  int ReadCode() const { return state_.readCode; }
  int LakeFlag() const { return lakes_.flag; }
  int WarmUpRuns() const { return warmUpRuns_; }
  // The routed value of sub-basin index i as the output has it (mm per step, or m³/s with
  // unit flag 1).
  double RoutedValue(int i) const;

 private:
  enum GridCondition : int { kWithLakeExchange = 1 };
  enum GridStage : int { kWaterInputStage = 0 };
  static const GridRead<LakeExchange> kGridReads[];
  static const GridPublish kGridPublishes[];

  void ReadSection(const SubModelContext& context);
  void ReadColumnDescriptors();
  void CountDescriptions();
  // Joins the lines of the description that begins with line; line becomes the line that
  // ended it.
  std::string JoinDescription(std::string& line);
  void BuildDescription(int number, const std::string& text);
  // The lines after the block of descriptions up to the next section: one that holds an
  // entry (a keyword and its code) would be dropped, so the run ends naming it. stop is
  // the line that ended the block.
  void CheckNoDescriptionAfterBlock(const std::string& stop);
  void CheckDownstreamCycles() const;
  void RegisterLakePrecipitation();
  void SetUpRoutedStatistics(const SubModelContext& context);
  void SetUpTracerStatistics(const SubModelContext& context);
  void ReleaseTracerStatistics();
  void ReadLakeModelSection(const std::string& section);
  void ConnectInternalInflows();
  void RouteWarmUp();
  // The mean surface-water demand of every sub-basin less its reservoirs' share, which
  // the descriptions withdraw.
  void ApplyIrrigationDemand();
  // The lines after the descriptions: what the irrigated cells owe back, what the routing
  // told the irrigation; any other line ends with 71. Without the irrigation's lines an
  // irrigation run starts as from its start, with an INFO.
  void ReadStateTail(StateSectionLines& lines, const std::string& path, StoredValueCheck& values);
  // The line of the irrigation owed back, the current line (71 for a value that is not a
  // number in 0..1e7 mm or a count other than the sub-basins'). Read with the irrigation on
  // or off: the rivers repay it either way.
  void ReadIrrigationOwed(StateSectionLines& lines, const std::string& path,
                          StoredValueCheck& values);
  // The lines of maxirrig and maxirrigFromReservoirs, every tracer, from the next line on
  // (71 for a line missing, of another table or count, or a value that is no number of 0
  // or more).
  void ReadIrrigationSupply(StateSectionLines& lines, const std::string& path,
                            StoredValueCheck& values);
  static bool IsIrrigationSupplyLine(const StateSectionLines& lines);
  // "maxirrig[t]" or "maxirrigFromReservoirs[t]".
  static std::string SupplyLineName(bool reservoirs, int tracer);
  [[noreturn]] void RefuseTailLine(const StateSectionLines& lines, const std::string& path,
                                   const std::string& what, const std::string& text,
                                   const std::string& why) const;
  // Whether any irrigated cells still owe water back.
  bool OwesIrrigation() const;
  void HandOnHeadwaterAvailability();
  void CompareWithObserved();
  void WriteOutputs(const ModelDate& date);
  void GatherLakeCells();
  void ScatterLakeStorage();
  [[noreturn]] void Fail(const std::string& message, int code) const;
  // The runoff arrays of routing-only mode (zero) and the earlier run's total runoff per
  // sub-basin (named on the 21st line of "[unsatzon_model]"), standing on the start date.
  SubbasinRunoffArrays ReadRoutingOnlyInput();
  // The water row of those arrays from the current row of the input.
  void FillRoutingOnlyRunoff();

  int rememberedSwitch_ = 0;
  ChannelRoutingSettings settings_;
  ChannelRoutingInputs inputs_;
  ChannelRoutingState state_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  ModelDate date_;
  int lastProgressDay_ = 0;

  // Sub-basins of grids::kSoilModelZones: records 0..N, code to index 0..largest code.
  ZoneRecord* subbasinRecords_ = nullptr;
  int* subbasinIndex_ = nullptr;
  int subbasinCount_ = 0;
  int largestCode_ = 0;
  GridMatrix subbasinGrid_ = nullptr;

  RoutingElementTotals totals_;
  long descriptionStart_ = 0;         // file position of the first description line
  std::vector<int> observedColumns_;  // by sub-basin index 1..N
  std::vector<std::unique_ptr<SubbasinRouting>> descriptions_;  // 1..n
  std::vector<int> inflowDescription_;  // by inflow code: the description of its ZL entry
  int tributaryCount_ = 0;              // filled slots of the tributary list
  ReservoirMap reservoirMap_;
  ConnectionMap connectionMap_;

  SubbasinAreaTable subbasinAreas_;  // "abfrel"
  RoutingTargetTable routingTargets_;
  std::vector<double> maxIrrigation_;  // "maxirrig", tracers 0..T by sub-basin 0..N
  std::vector<double*> maxIrrigationRows_;
  std::vector<double> reservoirIrrigation_;  // "maxirrigFromReservoirs"
  std::vector<double*> reservoirIrrigationRows_;
  std::vector<double> headwaterAvailability_;  // 0..N, never filled
  // 0..N: irrigation (mm, as the demand) the rivers could not give, which the irrigated
  // cells owe back; the rivers repay it out of their later flow.
  std::vector<double> irrigationOwed_;
  // 0..N: the sub-basins whose river was charged in the step.
  std::vector<char> irrigationSettled_;
  bool irrigationOwedRead_ = false;  // the state read held the line of the owed water
  std::unique_ptr<RoutingFlowTables> tables_;
  std::vector<double> warmUpSaved_;
  std::vector<double> routed_;  // 1..N, the routed values of the step
  int warmUpRuns_ = 0;

  ObservedDischarge observed_;
  std::vector<ZoneRecord> statisticRecords_;  // 0..N
  std::unique_ptr<DischargeStatistic> statistic_;
  int observedRegistryIndex_ = 0;
  struct TracerOutput {
    std::vector<ZoneRecord> records;
    std::unique_ptr<ZoneStatistic> statistic;
  };
  std::vector<TracerOutput> tracerOutputs_;  // 1..T

  LakeExchange lakes_;
  std::vector<int> lakeCellsPerMPIRank_;

  // Routing-only mode.
  RoutingOnlyInput onlyInput_;
  std::string onlyInputName_;
  std::optional<std::string> onlyInputDirectory_;
  SubbasinRunoffTable onlyRunoff_;  // tracers 0..T; the tracer rows stay 0
};

}  // namespace hydmo
