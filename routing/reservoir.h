// Reservoir: a reservoir or lake ("SP" element) at the outlet of a routing description.
// It keeps the stored volume and the tracer concentrations, releases water by its rule
// table or through a hydraulic connection to another reservoir, feeds the abstractions
// that draw from it, and writes one row per routing step to its reservoir file. With the
// lake model on it is a lake: its water lies flat over the cells of grids::kLakeCodes that carry
// its code, its level comes from a level/volume table built from the elevation model, and
// evaporation, precipitation and groundwater exchange of its cells enter its balance.
// Everything runs on process 0 inside the channel routing, one reservoir after the other.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "core/model_component.h"
#include "routing/hydraulic_connection.h"
#include "routing/level_volume_table.h"
#include "routing/rule_table.h"
#include "routing/table_row_buffer.h"

namespace hydmo {

class Abstraction;
class DiagnosticsStream;
class TracerDefinition;

// Addresses inside one reservoir through which a connected reservoir reads its target.
struct ReservoirLink {
  const double* level = nullptr;             // W, m a.s.l.
  const double* volumeChangeRate = nullptr;  // dV, m³/s
  const double* area = nullptr;              // lake area A, m²
};
// Reservoir code -> its link. Owned by the channel routing, shared by all its reservoirs.
using ReservoirMap = std::map<int, ReservoirLink>;
// Sub-basin code -> true when the last reservoir of that sub-basin's routing description has
// a hydraulic connection (its tributary channel is then passed through unrouted). Owned by
// the channel routing.
using ConnectionMap = std::map<int, bool>;

// What the routing description hands every reservoir at construction.
struct ReservoirSettings {
  DiagnosticsStream* diagnostics = nullptr;   // not owned
  const TracerDefinition* tracers = nullptr;  // entries 1..tracerCount; not owned
  int tracerCount = 0;                        // at most 9
  int subbasinCode = 0;                       // the TG of the routing description
  const int* subbasinIndex = nullptr;         // zone code -> sub-basin index; not owned
  int maxZoneCode = 0;                        // largest code subbasinIndex holds; 0: not checked
  const RowColumnRange* rowColumnRange = nullptr;  // by row; null: every column
  int ncols = 0;
  int nrows = 0;
  double cellsize = 0;  // m
  double nodata = -9999;
  int lakeFlag = 0;  // "[lake_model]" flow control parameter; not 0: the reservoir is a lake
  std::string outputDirectory;
  double hourShift = 0;     // hours from the data's hour to the end of the step
  int timeStepMinutes = 0;  // of the routing
};

// The lake grids (process 0's whole-domain copies), [row][column] from 1. Not owned.
struct LakeGrids {
  GridMatrix lakeCodes = nullptr;       // grids::kLakeCodes
  GridMatrix pondingStorage = nullptr;  // grids::kPondingStorage (or grids::kTopPondingStorage), mm
  GridMatrix maxPondingStorage = nullptr;  // grids::kMaxPondingStorage, mm
  std::string maxPondingFile;              // its file, for messages
  GridMatrix zoneGrid = nullptr;           // grids::kSoilModelZones
  GridMatrix elevation = nullptr;          // grids::kElevationModel, m a.s.l.
  GridMatrix realTranspiration = nullptr;  // grids::kRealTranspiration, cell totals, mm per step
  GridMatrix downwardFlux = nullptr;       // grids::kBottomFlux, m/s; may be null
  GridMatrix baseflow = nullptr;           // grids::kBaseflow, m/s; may be null
  GridMatrix precipitation = nullptr;      // grids::kLakePrecipitation, mm per step
  std::vector<GridMatrix> concentrations;  // 1..tracerCount: "concstor_tracer_<k>_unsatzon_model"
};

// One balance term of a step as volume, depth over the lake area and rate.
struct BalanceTerm {
  double volume = 0;  // m³
  double depth = 0;   // mm over the lake area (0 without area)
  double rate = 0;    // m³/s
};

// The balance of the last step, in the order of the reservoir file's columns.
struct ReservoirBalance {
  double area = 0;  // m², wet lake cells
  BalanceTerm inflow;
  BalanceTerm outflow;
  BalanceTerm irrigation;
  BalanceTerm groundwater;
  BalanceTerm evaporation;
  BalanceTerm precipitation;
  BalanceTerm volumeChange;  // expected change from the terms (lakes)
  BalanceTerm abstraction;
  BalanceTerm error;  // change of the volume minus the expected change (lakes)
};

class Reservoir {
 public:
  Reservoir();
  ~Reservoir();
  Reservoir(const Reservoir&) = delete;
  Reservoir& operator=(const Reservoir&) = delete;
  // Movable before Register only: the maps hold addresses inside the object.
  Reservoir(Reservoir&&) noexcept;
  Reservoir& operator=(Reservoir&&) noexcept;

  // ---- set-up, called in this order ----
  // Stores the settings and sizes the state (volume and tracer concentrations).
  void Init(const ReservoirSettings& settings);
  // Lakes only: the lake grids, handed over after Init.
  void SetLakeGrids(const LakeGrids& grids);
  // Reads "file", "V0", "C0" and the optional "dTmin" and "UseRunningAvg" of the element;
  // element is positioned after "SP" and the code and is left after the last value read.
  // Missing keys end the run with 35.
  void ReadParameters(int code, std::istringstream& element);
  // Lakes only (else nothing): checks the lake cells (213, 224) and builds the level/volume
  // table, written to "W_V_Table_<code>.dat" in the working directory (225).
  void WriteLevelVolumeTable();
  // Creates the reservoir file with its header (37).
  void WriteHeader();
  // Lakes only: the state from the ponding storage of the lake cells (with the read-grids
  // flag of "[lake_model]").
  void InitLakeStorage();
  // Lakes only (else 0): level and ponding storage of every lake cell for volume, a flat
  // surface; the cells take the reservoir's concentrations. Returns the number of wet cells.
  int SetLakeVolume(double volume);
  // The routing description's set-up of the element, in this order: ReadParameters,
  // WriteLevelVolumeTable, WriteHeader, the start volume checked, InitLakeStorage when the
  // lake starts from its cells (the read-grids flag of "[lake_model]"), SetLakeVolume.
  // A start volume "V0" that is used must lie within what the reservoir can hold: a lake's
  // table top, another reservoir's state_bounds::kReservoirVolume (else 17 naming the
  // reservoir and the value); one that a lake starting from its cells does not use is a
  // WARNING.
  void SetUp(int code, std::istringstream& element, bool startsFromCells);
  // Of SetUp: the start volume against what the reservoir holds, or the WARNING on one that
  // a lake starting from its cells does not use.
  void CheckStartVolume(bool fromCells) const;
  // Reads "[abstraction_rule_reservoir_<code>]": a rule table or a hydraulic connection
  // (34 when missing, 29 for its faults).
  void ReadRules(std::FILE* controlFile);
  // Enters the code with the addresses of its level, dV rate and area into map.
  void Register(ReservoirMap* map);
  // Enters the routing description's sub-basin code with the connection flag into map.
  void SetAbstractionMap(ConnectionMap* map);

  // ---- every routing step ----
  // Outflow rate (m³/s) of a step of dt minutes, the mean over the sub-steps of dTmin
  // seconds, by the rule table or the hydraulic connection (negative when the connection
  // draws from its target). abstractions[1..abstractionCount]: those of mode 8 receive
  // their rate (Abstraction::Value). waterBuffers: the routing's translation buffers of
  // water by flow index (entries may be null), for the abstractions' caps; may be null.
  // Also called once at set-up with inflowRate 0 and no abstractions. A connection whose
  // target no reservoir carries ends the run with 29.
  double ComputeOutflow(const double* const* waterBuffers, Abstraction* abstractions,
                        int abstractionCount, double inflowRate, double dt, int year, int month,
                        int day, int hour, int minute);
  // The step: withdrawals (irrigation and abstraction volumes, m³), lake terms and re-level,
  // tracer decay and mixing, outflow, mode-8 abstractions, inflow (m³/s); a date of year 0
  // (warm-up) applies the withdrawals and computes the outflow rate only. flowTable: the
  // routing's flows by tracer and flow index (the inflow's concentrations are read at the
  // index of the sub-basin code).
  void RunTimeStep(double dt, double irrigationVolume, double abstractionVolume,
                   const double* const* waterBuffers, const double* const* flowTable,
                   double inflowRate, Abstraction* abstractions, int abstractionCount, int year,
                   int month, int day, int hour, int minute);
  // Appends one row of the step to the buffer (flushing first when full); returns the level.
  double BufferOutputRow(int year, int month, int day, int hour, int minute);
  // With flag > 0 and rows buffered: appends them to the reservoir file (65).
  void FlushBuffers(int flag);

  // ---- level and volume ----
  // Interpolation in the level/volume table, extrapolated beyond its ends; 0 without lake.
  double VolumeToLevel(double volume) const;
  double LevelToVolume(double level) const;
  // Volume and volume-weighted concentrations of the wet lake cells into out[0..tracers];
  // returns the number of wet cells.
  int ComputeLakeVolume(double* out) const;

  // (|w1|·c1 + |w2|·c2) / (|w1| + |w2|), 0 when both weights are 0.
  static double MixConcentration(double c1, double c2, double w1, double w2);

  // ---- state (routing, state file, data assimilation) ----
  int Code() const { return code_; }
  bool IsLake() const { return lakeFlag_ != 0; }
  bool HasHydraulicConnection() const { return connection_.present; }
  // Index 0 the stored volume (m³), index k the concentration of tracer k.
  double* State() { return state_.data(); }
  const double* State() const { return state_.data(); }
  double Volume() const { return state_[0]; }
  double Outflow() const { return outflowRate_; }  // m³/s of the last step
  // m³ of the last step's irrigation volume the reservoir did not hold (the Irrig column
  // books what it gave).
  double IrrigationShortfall() const { return irrigationShortfall_; }
  double Level() const { return level_; }  // m a.s.l.; 0 without lake
  void SetLevel(double level) { level_ = level; }
  double Area() const { return balance_.area; }
  const ReservoirBalance& Balance() const { return balance_; }
  double SubStepSeconds() const { return subStepSeconds_; }         // "dTmin"
  int RunningAverageHours() const { return runningAverageHours_; }  // "UseRunningAvg"
  // Stored volumes of the running mean, oldest first (saved with the routing state).
  std::deque<double>& RunningVolumes() { return runningVolumes_; }
  const std::string& FilePath() const { return filePath_; }
  int RowCapacity() const { return buffer_.Capacity(); }  // rows buffered before a flush
  const LevelVolumeTable& LevelVolume() const { return levelVolume_; }
  const RuleTable& Rules() const { return rules_; }
  const HydraulicConnection& Connection() const { return connection_; }

 private:
  // The entry "FATAL: " message, then ExitCode code.
  [[noreturn]] void Fail(const std::string& message, int code) const;
  // Calls visit(row, column) for every cell of the bounding box that carries the code.
  template <class Visit>
  void ForEachLakeCell(Visit visit) const;
  // The sub-steps of ComputeOutflow by the rule table and by the hydraulic connection.
  double RuleOutflow(const double* const* waterBuffers, Abstraction* abstractions,
                     int abstractionCount, double inflowRate, double dt);
  double ConnectionOutflow(const double* const* waterBuffers, Abstraction* abstractions,
                           int abstractionCount, double inflowRate, double dt);
  // The mode-8 abstractions of one sub-step: each takes its rate for referenceVolume over the
  // sub-step from the running volume, never below floor and never a negative amount.
  void TakeAbstractions(const double* const* waterBuffers, Abstraction* abstractions,
                        int abstractionCount, double referenceVolume, double floor,
                        double& running);
  // Its subbasin index, or 0 when the code lies outside the table.
  int SubbasinIndexOf(int zoneCode) const;

  // Settings.
  DiagnosticsStream* diagnostics_ = nullptr;
  const TracerDefinition* tracers_ = nullptr;
  int tracerCount_ = 0;
  int subbasinCode_ = 0;
  const int* subbasinIndex_ = nullptr;
  int maxZoneCode_ = 0;
  const RowColumnRange* rowColumnRange_ = nullptr;
  int ncols_ = 0;
  int nrows_ = 0;
  double cellsize_ = 0;
  double nodata_ = -9999;
  int lakeFlag_ = 0;
  std::string outputDirectory_;
  double hourShift_ = 0;
  int timeStepMinutes_ = 0;
  bool subHourly_ = false;
  LakeGrids grids_;

  // Element parameters.
  int code_ = 0;
  std::string filePath_;
  double subStepSeconds_ = 60.0;  // dTmin, s
  int runningAverageHours_ = 0;   // UseRunningAvg, h

  // State.
  std::vector<double> state_;          // 0..tracers
  std::vector<double> previousState_;  // at the end of the previous step
  std::vector<double> cellState_;      // just summed from the lake cells
  double outflowRate_ = 0;             // m³/s
  double irrigationShortfall_ = 0;     // m³
  double level_ = 0;                   // W, m a.s.l.
  std::deque<double> runningVolumes_;
  ReservoirBalance balance_;
  ModelDate date_;

  // Lake geometry.
  LevelVolumeTable levelVolume_;
  int firstColumn_ = 0;
  int lastColumn_ = 0;
  int firstRow_ = 0;
  int lastRow_ = 0;

  // Rules.
  RuleTable rules_;
  HydraulicConnection connection_;
  int connectionLine_ = 0;  // where its block starts in the rule section
  const ReservoirMap* reservoirMap_ = nullptr;
  ConnectionMap* connectionMap_ = nullptr;
  std::vector<double> abstractionSums_;  // per abstraction of a call, m³

  TableRowBuffer buffer_;
  std::vector<double> rowValues_;  // one output row
};

}  // namespace hydmo
