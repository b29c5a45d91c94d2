// The catalogue of a run's grids and the grid contracts of its sub-models.
//
// Sub-models never ask each other for values during a step: each publishes grids in the
// run's grid table (GridTable, core/grid_table.h) under a name and the others look them
// up there. This header lists every grid and stack that is published or looked up by
// name, once: its name exactly as the grid table knows it, its unit, its kind and who
// publishes it; core/grid_names.h holds the entries. A family of names (one grid per
// vegetation layer, per tracer or per named instance) is one entry with its pattern.
// Outside the catalogue (and the texts of messages) no source spells a grid's name.
//
// How a sub-model declares and binds its grids (its grid contract):
//
//   1. Near the top of its main source, one static table of reads: for each grid the
//      catalogue entry (or the first present of up to four), whether it is required,
//      from which turn of the step its value comes (ReadsFrom), the condition of the
//      sub-model under which it is read (0: always; the sub-model answers Holds) and the
//      field that receives it:
//
//        const GridRead<SnowModel> SnowModel::kGridReads[] = {
//            {.grids = {grids::kAlbedo}, .from = ReadsFrom::kSetUp,
//             .grid = &SnowModel::albedo_},
//            {.grids = {grids::kCloudiness}, .when = kEnergyBalance,
//             .grid = &SnowModel::cloudiness_},
//            {.grids = {grids::kThroughfall.Member(0), grids::kPrecipitation},
//             .when = kInterceptionFirst, .grid = &SnowModel::waterInput_},
//        };
//
//      and one table of the grids it publishes, with the turn that writes them:
//
//        const GridPublish SnowModel::kGridPublishes[] = {
//            {grids::kSnowcoverOutflow, StepTurn::kSnow}, ...};
//
//   2. Its contract joins both (GridContract::Of) and is returned by the static
//      GridContractOf() of the sub-model's class and by its GetGridContract(), so that
//      the driver and the tests find it with and without a built sub-model.
//   3. One call binds the table: BindGrids(kGridReads, *this) looks every read up in
//      table order, with the search and the message of its need (a missing required
//      grid ends the run with exit code 33, naming the grid and the sub-model), and
//      fills the fields. Reads bound later (after the driver built another sub-model)
//      carry a stage; BindGrids(kGridReads, *this, {.stage = kLakes}) binds those.
//   4. Its own grids are registered under their entries (RegisterGrid with a GridRef).
//
// At construction the driver checks the reads of every switched-on sub-model: a
// required grid must be published by a switched-on sub-model whose turn comes before the
// read's turn (for a value of this step), or stand in the grid table (an input of the
// control file or of the configuration). Otherwise the run ends with exit code 33.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

enum class GridKind : std::uint8_t { kGrid, kStack };

// How the names of one entry are made from its pattern.
enum class GridFamily : std::uint8_t {
  kSingle,            // the pattern is the name
  kPerLayer,          // "%d": one grid per vegetation layer or level, 1..n
  kPerLayerAndTotal,  // "%d": as kPerLayer, with the cell totals as member 0
  kPerTracer,         // "%d" the tracer number, "%s" the instance (the publishing sub-model)
  kPerInstance,       // "%s": one grid per named instance (an input, a description)
};

// Who puts a grid into the grid table.
enum class GridProducer : std::uint8_t {
  kControlFile,    // a standard grid, an interpolated input or another grid the control
                   // file names; present when the control file has it
  kConfiguration,  // derived by the configuration from the domain and its tables
  kInterpolator,
  kRegionalSuperposition,
  kRadiationCorrection,
  kEvapotranspiration,
  kSnow,
  kInterception,
  kSiltingUp,
  kIrrigation,
  kUnsaturatedZone,
  kSurfaceRouting,
  kGroundwater,
  kChannelRouting,
  kSpecialOutput,
  kDataAssimilation,
  kPrecipitationCorrection,
  kEverySubModel,  // every sub-model with tracers, under its own module name
};

// The turns of one model step in the order in which the driver takes them
// (Application::RunStep). Interception takes its turn before snow when its method holds
// snow in the canopy (StepPosition).
enum class StepTurn : std::uint8_t {
  kSetUp,  // construction and wiring, before the first step
  kForcing,
  kPeriodicGrids,
  kDataAssimilation,
  kRadiationCorrection,
  kPotentialEvapotranspiration,
  kIrrigation,
  kSnowEvaporation,
  kSnow,
  kInterception,
  kSiltingUp,
  kSoilStepStart,
  kSurfaceRoutingStart,
  kRealEvapotranspiration,
  kGroundwaterStart,
  kSoilSubStep,
  kSurfaceRoutingSubStep,
  kEvapotranspirationSubStep,
  kGroundwaterSubStep,
  kSnowStepEnd,
  kSoilStepEnd,
  kSurfaceRoutingStepEnd,
  kEvapotranspirationStepEnd,
  kGroundwaterOutputs,
  kChannelRouting,
  kStandardGridOutputs,
  kSpecialOutput,
  kOwnTurn,  // in a read: the turn of the reader's contract
};

// Position of a turn in the step; interceptionFirst swaps snow and interception.
int StepPosition(StepTurn turn, bool interceptionFirst);

class CatalogueGrid;

// One name of the catalogue: an entry, for a family with its member (number) and
// instance. An every-member reference stands for members 1..n of the reader.
struct GridRef {
  static constexpr int kNoMember = -1;
  static constexpr int kEveryMember = -2;

  const CatalogueGrid* entry = nullptr;
  int member = kNoMember;
  std::string_view instance = {};

  constexpr GridRef() = default;
  constexpr GridRef(const CatalogueGrid& e) : entry(&e) {}  // NOLINT: implicit on purpose
  constexpr GridRef(const CatalogueGrid* e, int m, std::string_view i)
      : entry(e), member(m), instance(i) {}

  bool IsEveryMember() const { return member == kEveryMember; }
  // The grid-table name; for an every-member reference the name of member.
  std::string Name() const;
  std::string NameOfMember(int m) const;
  // The name as a reader finds it: member m of an every-member reference, and a family's
  // instance, when the reference names none, the reader's own (ownInstance).
  std::string NameFor(int m, std::string_view ownInstance) const;
};

class CatalogueGrid {
 public:
  constexpr CatalogueGrid(std::string_view pattern, std::string_view unit, GridKind kind,
                          GridProducer producer, GridFamily family = GridFamily::kSingle)
      : pattern_(pattern), unit_(unit), kind_(kind), producer_(producer), family_(family) {}
  CatalogueGrid(const CatalogueGrid&) = delete;
  CatalogueGrid& operator=(const CatalogueGrid&) = delete;

  constexpr std::string_view Pattern() const { return pattern_; }
  constexpr std::string_view Unit() const { return unit_; }
  constexpr GridKind Kind() const { return kind_; }
  constexpr GridProducer Producer() const { return producer_; }
  constexpr GridFamily Family() const { return family_; }
  // The pattern up to its first placeholder: the common start of a family's names.
  constexpr std::string_view Stem() const { return pattern_.substr(0, pattern_.find('%')); }
  // The first member of an every-member read: 0 with the cell totals, else 1.
  constexpr int FirstMember() const { return family_ == GridFamily::kPerLayerAndTotal ? 0 : 1; }

  // The name of a single grid.
  std::string Name() const;
  // Members of a family: the number fills "%d", the instance "%s".
  constexpr GridRef Member(int number) const { return GridRef(this, number, {}); }
  constexpr GridRef Member(int number, std::string_view instance) const {
    return GridRef(this, number, instance);
  }
  constexpr GridRef Of(std::string_view instance) const {
    return GridRef(this, GridRef::kNoMember, instance);
  }
  constexpr GridRef EveryMember(std::string_view instance = {}) const {
    return GridRef(this, GridRef::kEveryMember, instance);
  }
  std::string NameOf(int number, std::string_view instance) const;

 private:
  std::string_view pattern_;
  std::string_view unit_;
  GridKind kind_;
  GridProducer producer_;
  GridFamily family_;
};

// ---- grid contracts ----

enum class GridNeed : std::uint8_t {
  kRequired,          // absent: FATAL 33 naming the grid (or the choice) and the reader
  kOptional,          // absent, or behind an entry without a grid: the field stays null
  kOptionalAnyEntry,  // as kOptional, but entries without a grid (stacks) do not end the search
};

// From which step the value of a read comes.
enum class ReadsFrom : std::uint8_t {
  kSetUp,     // read before the first step (a map, a state taken over at the start)
  kThisStep,  // written earlier in the same step: its publisher takes an earlier turn
  kLastStep,  // left by the step before (or written back by the reader itself)
};

// One or more names of which the first present is taken.
struct GridChoice {
  std::array<GridRef, 4> refs{};
  int count = 0;

  constexpr GridChoice() = default;
  constexpr GridChoice(const CatalogueGrid& grid) : refs{GridRef(grid)}, count(1) {}  // NOLINT
  constexpr GridChoice(GridRef ref) : refs{ref}, count(1) {}                          // NOLINT
  constexpr GridChoice(std::initializer_list<GridRef> list) {
    for (const GridRef& ref : list)
      if (count < 4) refs[static_cast<std::size_t>(count++)] = ref;
  }
  std::span<const GridRef> Refs() const { return {refs.data(), static_cast<std::size_t>(count)}; }
};

// Conditions of reads that the checks of the contracts understand (a sub-model's own
// conditions are above 0): a run with spin-up units; a read that only one order of snow
// and interception makes (the sub-model answers these from the order it was given).
inline constexpr int kInSpinUp = -1;
inline constexpr int kWhenInterceptionFirst = -2;
inline constexpr int kWhenSnowFirst = -3;

// The stage of rows that a sub-model looks up by its own code (a read whose need hangs on
// the presence of another grid): BindGrids never binds them, but the contract lists them
// and the driver checks them like every other read.
inline constexpr int kLookedUpByHand = -1;

// What the contract and the driver's check know of a read.
struct GridReadSpec {
  GridChoice grids;
  GridNeed need = GridNeed::kRequired;
  ReadsFrom from = ReadsFrom::kThisStep;
  StepTurn turn = StepTurn::kOwnTurn;
  int when = 0;
  int stage = 0;
  std::string_view absentName = {};
};

// One row of a sub-model's table of reads: the read and the field(s) of Target that
// receive the grid, its stack, its grid-table index or the name that was found. An
// every-member read fills members[first..n] (first: the family's FirstMember; a member 0
// it does not read stays null).
template <class Target>
struct GridRead {
  GridChoice grids;
  GridNeed need = GridNeed::kRequired;
  ReadsFrom from = ReadsFrom::kThisStep;
  StepTurn turn = StepTurn::kOwnTurn;  // the reader's turn that reads it
  int when = 0;                        // the reader's condition (Holds); 0: always
  int stage = 0;                       // the binding call that binds it
  // A name that no grid carries; the message of a missing choice lists it last.
  std::string_view absentName = {};
  GridMatrix Target::*grid = nullptr;
  StackMatrix Target::*stack = nullptr;
  std::vector<GridMatrix> Target::*members = nullptr;
  int Target::*index = nullptr;
  std::string Target::*foundName = nullptr;

  GridReadSpec AsRead() const { return {grids, need, from, turn, when, stage, absentName}; }
};

// One grid a sub-model publishes, the turn that writes it and its condition.
struct GridPublish {
  GridRef grid;
  StepTurn turn = StepTurn::kOwnTurn;
  int when = 0;
};

// What one sub-model reads and publishes.
struct GridContract {
  GridProducer producer = GridProducer::kControlFile;
  std::string_view module;           // its module name, the instance of its tracer grids
  StepTurn turn = StepTurn::kSetUp;  // its main turn: the turn of reads that name none
  std::vector<GridReadSpec> reads;
  std::vector<GridPublish> publishes;

  StepTurn TurnOf(const GridReadSpec& read) const {
    return read.turn == StepTurn::kOwnTurn ? turn : read.turn;
  }
  StepTurn TurnOf(const GridPublish& publish) const {
    return publish.turn == StepTurn::kOwnTurn ? turn : publish.turn;
  }
  // The publication of ref's grid (a tracer grid: under this module name); null if none.
  const GridPublish* FindPublish(const GridRef& ref) const;

  template <class... Tables>
  static GridContract Of(GridProducer producer, std::string_view module, StepTurn turn,
                         std::span<const GridPublish> publishes, const Tables&... readTables) {
    GridContract contract{producer, module, turn, {}, {publishes.begin(), publishes.end()}};
    (contract.AddReads(readTables), ...);
    return contract;
  }

 private:
  template <class Table>
  void AddReads(const Table& table) {
    for (const auto& read : table) reads.push_back(read.AsRead());
  }
};

// ---- binding ----

// Which rows a binding call binds. With layerByLayer, neighbouring every-member rows are
// bound member by member (all rows of member 1, then of member 2, ...), otherwise each
// row binds all its members before the next row.
struct GridBinding {
  int stage = 0;
  bool layerByLayer = false;
};

class DiagnosticsStream;

// The FATAL message of a missing required grid `name` that `reader` needs.
void WriteMissingGrid(DiagnosticsStream* diagnostics, const std::string& name,
                      const std::string& reader);
// The FATAL message of a choice of which no grid is present ("a, b or c").
void WriteMissingChoice(DiagnosticsStream* diagnostics, const std::string& nameList,
                        const std::string& reader);
// "a, b or c": the names of a choice as its message lists them.
std::string ChoiceList(const std::vector<std::string>& names);

}  // namespace hydmo
