// SubbasinRouting: one routing description of the channel routing. It belongs to one
// routing sub-basin (the "TG") and brings to its outlet, every step, the sub-basin's own
// runoff, the outflow of its tributary sub-basins through their channels ("OL" one
// tributary, "SUMTRIB" several joined by "&" sharing one channel) and the inflows from
// outside or from abstractions elsewhere ("ZL"), each channel delayed by the travel times
// of its water-level/discharge table and attenuated in two linear storages per
// sub-channel; at the outlet it applies irrigation, abstractions ("AL") and reservoirs
// ("SP") in this order. It runs on process 0 only.
//
// Set-up, in this order: the constructor; per element SetUpChannel (SetUpInflow just
// before the channel of an inflow), SetUpAbstraction, SetUpReservoir; ReadReservoirRules,
// RegisterReservoirs, SetAbstractionMap; ComputeReservoirOutflows, ReadAbstractionRules;
// CheckSubbasinArea, WriteRatingTables, SetIrrigationArrays; AllocateFlowArrays,
// InitStorageCascade and warm-up passes of Route with an all-zero date; then
// SetIrrigationDemand and SetRiverExchangeRecords. Every step: ReadInflows, Route,
// UpdateRiverExchangeRecords.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/model_component.h"
#include "routing/abstraction.h"
#include "routing/irrigation_model.h"
#include "routing/rating_table.h"
#include "routing/reservoir.h"
#include "routing/routing_tables.h"
#include "soil/river_exchange.h"
#include "soil/runoff_concentration.h"

namespace hydmo {

class StateSectionLines;
class StateSectionWriter;
class StoredValueCheck;
class TimeSeriesTable;
class TracerDefinition;

// Where the water of an inflow ("ZL") comes from: the keyword after the first "=".
enum class InflowMode : int {
  kConstant = 1,  // "constant": one discharge (m³/s) for the whole run
  kIntern = 3,    // "intern": an internal abstraction of another description delivers m³/s
  kExtern = 4,    // "extern": a time-series file read every step
};

// One inflow as its ZL entry gives it.
struct InflowSource {
  int code = 0;  // flow index S + code
  InflowMode mode = InflowMode::kConstant;
  std::string fileName;  // extern: the series, used as given
  int firstRow = 0;      // extern: file line from which the start date is searched
  // extern: the file column of the discharge counted with the date columns YY, MM, DD, HH
  // as 1..4 (5 is the first value column); the tracers follow it.
  int column = 5;
  double constantValue = 0;  // constant: m³/s
  ModelDate start;           // the first step of the run
};

// Element counts of a description.
struct SubbasinRoutingElements {
  int tributaryChannels = 0;  // OL
  int joinedChannels = 0;     // SUMTRIB
  int joinedCodeCount = 0;    // codes after "&" in all SUMTRIB entries
  int inflows = 0;            // ZL
  int abstractions = 0;       // AL
  int reservoirs = 0;         // SP
  int Channels() const { return tributaryChannels + joinedChannels + inflows; }
};

// The values of a description besides the settings of the routing sub-model.
struct SubbasinRoutingSetup {
  int subbasinCode = 0;   // the TG
  double area = 0;        // A, km², first value after the TG; the zone-grid area replaces it
  double flowFactor = 1;  // f: the TG's routed flow refers to A/f
  double timeStep = 0;    // minutes
  int subbasinCount = 0;  // S: inflow z has flow index S + z
  // Sub-intervals of a step of the run; a description with no element besides its TG
  // routes with it (the elements bring their own).
  int subIntervalCount = 0;
  SubbasinRoutingElements elements;
  SubbasinAreaTable* subbasinAreas = nullptr;  // "abfrel", shared; not owned
  int tracerCount = 0;
  TracerDefinition* tracers = nullptr;  // 1..tracerCount; not owned
  int lakeSwitch = 0;                   // "[lake_model]" flow control parameter
  int lakeReadGrids = 0;                // "[lake_model]" "readgrids for"
};

// One channel: an OL, SUMTRIB or inflow channel with its table and translation buffers.
struct RoutingChannel {
  int code = 0;                  // tributary code, first code of a SUMTRIB, inflow code
  std::vector<int> joinedCodes;  // SUMTRIB: the codes after "&"
  bool tributary = false;        // OL or SUMTRIB (set), inflow channel (clear)
  bool joined = false;           // SUMTRIB
  int flowIndex = 0;             // of its own code
  ChannelParameters given;       // as read
  RatingTable table;
  // Translation buffers of every code (joined codes first, its own code last), each with
  // rows for tracers 0..T of G + E + 1 positions.
  std::vector<double> bufferStorage;
  std::vector<double*> ownBuffer;  // rows of its own code, tracers 0..T
};

// One inflow of a description.
struct RoutingInflow {
  int code = 0;
  InflowMode mode = InflowMode::kConstant;
  std::unique_ptr<TimeSeriesTable> reader;  // extern only
  int valueColumn = 0;                      // extern: value column of the discharge
  std::vector<double> startValues;          // 0..T: m³/s, then concentrations
  RoutingInflow();
  ~RoutingInflow();
  RoutingInflow(RoutingInflow&&) noexcept;
  RoutingInflow& operator=(RoutingInflow&&) noexcept;
};

class SubbasinRouting : public ModelComponent {
 public:
  // owner: the routing sub-model, whose diagnostics, directories, grid geometry, grid
  // table, zone table (code to sub-basin index), row ranges and hour shift the description
  // shares. Errors are thrown as ExitCode after their FATAL entry. The shared flow tables
  // point into the description's buffers until ReleaseModule: release it before they are
  // used again or the description is destroyed.
  SubbasinRouting(const ModelComponent& owner, const SubbasinRoutingSetup& setup);
  ~SubbasinRouting() override;

  // ---- elements ----
  // Channel i = 1..nC: stores code, joined codes and values and builds its table; returns
  // its number of storage elements E. Refuses tables without qmin > 0, qmax ≥ qmin,
  // n ≥ 1 and G ≥ 1, and travel times that are not finite and positive (17).
  int SetUpChannel(int channel, int code, const std::vector<int>& joinedCodes,
                   const ChannelParameters& values, const ChannelRoutingParameters& settings,
                   int observedSubstitution, bool tributary);
  // Inflow of channel j (called before SetUpChannel of j); an extern inflow opens its file
  // and stands on the start date (37, 38).
  void SetUpInflow(int channel, const InflowSource& source);
  // Reads the code after the next "SP" of text and sets up reservoir element - nC - nAL.
  void SetUpReservoir(std::FILE* controlFile, int element, std::istringstream& text,
                      int subIntervalCount);
  // Reads the code after the next "AL" of text and sets up abstraction element - nC.
  void SetUpAbstraction(std::FILE* controlFile, int element, std::istringstream& text,
                        int subIntervalCount, const ModelDate& start);
  void ReadReservoirRules(std::FILE* controlFile);
  void RegisterReservoirs(ReservoirMap* map);
  // Only the last reservoir enters the connection map.
  void SetAbstractionMap(ConnectionMap* map);
  // Initial outflow of every reservoir, at most its volume over one step.
  void ComputeReservoirOutflows();
  void ReadAbstractionRules(std::FILE* controlFile);
  // The larger of m and the storage elements of every channel.
  int GetMaxStorageElements(int m) const;

  // ---- area, tables, flows ----
  // Area shares of the TG and the channels, the TG's summed area and flow factor in
  // "abfrel", and the control-file area replaced by the zone-grid area (abstractions
  // rescaled) when they differ by more than 0.001 km². A sum of 0 ends with 41.
  void CheckSubbasinArea();
  // "wq_table.NNN" (tributary channels, sub-basin index) and "wq_tabZL.NNN" (inflow
  // channels, inflow code) in the working directory; a file that cannot be written is
  // reported as a WARNING and skipped.
  void WriteRatingTables();
  void SetIrrigationArrays(SubbasinRunoffArrays maxIrrigation,
                           SubbasinRunoffArrays maxIrrigationFromReservoirs);
  // By sub-basin index: the irrigation water (mm over the sub-basin's own area, as the
  // demand) the rivers could not give, which the irrigated cells owe back; a step adds what
  // its river could not give and repays what it can, with or without irrigation. settled:
  // by sub-basin index, set once the sub-basin's river was charged in the step (cleared by
  // the owner every step), so that no river is charged twice. Null: not kept.
  void SetIrrigationOwed(double* owed, char* settled) {
    irrigationOwed_ = owed;
    irrigationSettled_ = settled;
  }
  // Keeps the shared tables; puts the inflows' start values into the flow table and fills
  // the channels' translation buffers from it. observedRow: the address of the current
  // row of observed discharges (indexed by column; the row pointer null when there is
  // none); observedColumns: column per sub-basin index, 0 for none. Both may be null.
  void AllocateFlowArrays(RoutingFlowTables& tables, const double* const* observedRow,
                          const int* observedColumns);
  // Every sub-channel starts from the flow table's current flow of its channel.
  void InitStorageCascade();
  void SetIrrigationDemand(IrrigationDemandRecord* demand) { irrigationDemand_ = demand; }
  // Keeps the records and fills those of the sub-basins that feed the tributary channels
  // (their flows once AllocateFlowArrays gave the flow tables); description: this
  // description's number 1..n.
  void SetRiverExchangeRecords(RiverExchangeRecord* records, int description);
  void CollectReservoirs(std::vector<Reservoir*>& reservoirs);

  // ---- every step ----
  // External inflows of the step into the flow table (36, 39).
  void ReadInflows(const ModelDate& date);
  // One step; a date with month 0 is a warm-up pass: no irrigation, no river exchange and
  // no output rows.
  void Route(const ModelDate& date);
  // Flow, discharge and velocity of the served records after the step.
  void UpdateRiverExchangeRecords();
  void FlushOutputs();
  void ReleaseModule() override;

  // ---- storage content file ----
  // Its lines of "[routing_model]": buffers, sub-channels, river-exchange records (when
  // set) and reservoirs, with 17 significant digits.
  void WriteState(StateSectionWriter& out) const;
  // Reads them back from the lines of the section, the next of which is its header; a
  // mismatch, a line of another number of values than its item holds, a last filled
  // position below the water of its buffer, or a value outside its range (values: the
  // section's range checks) ends with 71 naming fileName, the position and the line.
  void ReadState(StateSectionLines& lines, const std::string& fileName, StoredValueCheck& values);

  // ---- look-ups ----
  int FindRatingInterval(int channel, double flowMm) const {
    return channels_[static_cast<std::size_t>(channel)].table.FindInterval(flowMm);
  }
  double GetAbstractionSum() const { return abstractionSum_; }  // mm of the last step
  // (c_a·|w_a| + c_b·|w_b|) / (|w_a| + |w_b|), 0 when both weights are 0.
  static double MixConcentration(double ca, double cb, double wa, double wb) {
    return Reservoir::MixConcentration(ca, cb, wa, wb);
  }
  // Takes amount from each of row[1..count] (count·amount in all) and leaves none below 0:
  // what a sub-interval cannot give, the others give in equal parts as far as they hold
  // it. Returns the amount per sub-interval taken, less than amount only when the
  // sub-intervals together hold less than count·amount.
  static double WithdrawFromSubIntervals(double* row, int count, double amount);

  int SubbasinCode() const { return setup_.subbasinCode; }
  int SubbasinIndex() const { return subbasinIndex_; }
  double Area() const { return setup_.area; }
  double FlowFactor() const { return setup_.flowFactor; }
  int SubIntervalCount() const { return subIntervalCount_; }
  const SubbasinRoutingElements& Elements() const { return setup_.elements; }
  int ChannelCount() const { return setup_.elements.Channels(); }
  RoutingChannel& Channel(int i) { return channels_[static_cast<std::size_t>(i)]; }
  const RoutingChannel& Channel(int i) const { return channels_[static_cast<std::size_t>(i)]; }
  // Entry 0 the TG's own share, entry i that of channel i.
  double AreaShare(int i) const { return areaShares_[static_cast<std::size_t>(i)]; }
  RoutingInflow& Inflow(int k) { return inflows_[static_cast<std::size_t>(k)]; }
  Reservoir& ReservoirElement(int i) { return reservoirs_[static_cast<std::size_t>(i)]; }
  Abstraction& AbstractionElement(int i) { return abstractions_[static_cast<std::size_t>(i)]; }
  int AbstractionCode(int i) const { return abstractionCodes_[static_cast<std::size_t>(i)]; }
  int ReservoirCode(int i) const { return reservoirCodes_[static_cast<std::size_t>(i)]; }

 private:
  [[noreturn]] void Fail(int code);
  // Points the shared buffer table's entries that hold rows of this description at none.
  void DetachBuffers();
  int IndexOfCode(int code, bool tributary);
  // Flow area (km²) of a served sub-basin's record: its zone-grid area over its flow factor,
  // or the channel's catchment area when the zone grid gives none.
  double ExchangeArea(const RoutingChannel& channel, int k) const;
  // Observed discharge replacing the flow of flow index k, when there is one.
  bool ObservedSubstitute(int k, double& value) const;
  void SetSubIntervalCount(int count);
  double* Accumulator(int t) { return accumulator_.data() + RowOffset(t); }
  double* InflowRow(int t) { return inflowRows_[static_cast<std::size_t>(t)]; }
  std::size_t RowOffset(int t) const {
    return static_cast<std::size_t>(t) * static_cast<std::size_t>(subIntervalCount_ + 1);
  }
  void FillRecord(RiverExchangeRecord& record, const RoutingChannel& channel, int k) const;
  // The step's re-infiltration of a served record (m³/s, left as mm) out of the inflow
  // sub-intervals water[1..G], as far as they hold it; what they cannot give is added to
  // what the river cells owe back, less what they gave back in the step.
  void TakeReinfiltration(RiverExchangeRecord& record, double* water) const;
  // Whether sub-basin k's river is still to be charged in this step; marks it charged.
  bool TakeIrrigationTurn(int k);
  // Takes the step's river irrigation demand of sub-basin k (mm over its own area) and what
  // its irrigated cells owe back out of the sub-intervals row[1..G] of its flow, as far as
  // they hold it; what they cannot give is owed from then on. toFlow: mm of the flow per
  // mm over the sub-basin's own area. Returns the mm per sub-interval taken, in the flow's
  // mm.
  double SettleIrrigation(int k, double demand, double* row, double toFlow);
  // mm over the outlet's flow area A/f per mm over the TG's own area; 0 without an area.
  double OutletMmPerOwnMm() const;
  // km² over which the outlet flow is given: A/f.
  double OutletArea() const { return setup_.area / setup_.flowFactor; }
  // mm over the outlet's flow area per mm over the TG's own area, in which the irrigation
  // counts its demand and the water its reservoirs give; 1 without irrigation demand.
  double FlowAreaPerOwnArea() const;
  void RouteAbstractions(const ModelDate& date, double reservoirIrrigation);
  void RouteReservoirs(const ModelDate& date, double reservoirIrrigation);
  // Hands an internal abstraction's rate X to the inflow of its code.
  void DeliverToInflow(int code, double rate);
  // Values of one translation buffer row: sub-intervals and storage elements.
  int BufferLength(const RoutingChannel& channel) const;
  void WriteSubChannels(StateSectionWriter& out, int channel) const;

  SubbasinRoutingSetup setup_;
  int subbasinIndex_ = 0;  // flow index of the TG
  int subIntervalCount_ = 0;
  int observedSubstitution_ = 0;
  std::vector<RoutingChannel> channels_;  // 1..nC
  std::vector<double> areaShares_;        // 0..nC
  std::vector<RoutingInflow> inflows_;    // 1..nZL
  std::vector<int> abstractionCodes_;     // 1..nAL
  std::vector<Abstraction> abstractions_;
  std::vector<int> reservoirCodes_;  // 1..nSP
  std::vector<Reservoir> reservoirs_;
  ConnectionMap* connectionMap_ = nullptr;
  ReservoirMap* reservoirMap_ = nullptr;

  // Work rows of the step: outlet accumulator C and inflow rows I, tracers 0..T by
  // sub-interval 0..G.
  std::vector<double> accumulator_;
  std::vector<double> inflowStorage_;
  std::vector<double*> inflowRows_;
  std::vector<double> mixSums_;          // 0..T, SUMTRIB mixing
  std::vector<double> abstractionFlow_;  // 0..T: m³/s and concentrations of one abstraction
  double abstractionSum_ = 0;            // mm over A/f

  RoutingFlowTables* tables_ = nullptr;
  const double* const* observedRow_ = nullptr;
  const int* observedColumns_ = nullptr;
  SubbasinRunoffArrays maxIrrigation_ = nullptr;                // "maxirrig"
  SubbasinRunoffArrays maxIrrigationFromReservoirs_ = nullptr;  // "maxirrigFromReservoirs"
  IrrigationDemandRecord* irrigationDemand_ = nullptr;
  double* irrigationOwed_ = nullptr;
  char* irrigationSettled_ = nullptr;
  RiverExchangeRecord* riverExchange_ = nullptr;
  int descriptionNumber_ = 0;
};

}  // namespace hydmo
