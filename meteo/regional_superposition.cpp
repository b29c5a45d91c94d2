/*
 * Combines several input grids into one output grid per configured instance, as a sum weighted by
 * region. The constructor of RegionalSuperposition fetches the region layers and their transition
 * weights, then reads one text block per instance, from which a Superposition parses its entities
 * and registers its output. In each step RunTimeStep computes the sums, and WriteOutputs then
 * writes the grid and feeds the zone statistics, using the date that RunTimeStep stored. The
 * instances work through a reference to their owner, so they must be released before the owner's
 * base class gives up its tables.
 */
#include "meteo/regional_superposition.h"

#include <algorithm>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {

constexpr const char* kModuleName = "RegionalSuperposition";
constexpr int kStatisticsDecimals = 4;
// Layers are counted from 1. Another layer would also need a condition in Holds, entries in
// kGridReads and room in regions_.
constexpr int kLayerCount = 3;

// Unlike std::isspace, this takes negative char values without harm and does not depend on the
// locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of `key` at or after `position`: the text between the "=" that follows the
// key (blanks allowed) and the next ";". position moves past that ";".
bool ReadKeyValue(const std::string& body, std::size_t& position, const std::string& key,
                  std::string& value) {
  // The key is found as a plain substring, and only its first occurrence is tried: if no "="
  // follows there, the call fails instead of searching on. On failure value and position are
  // unchanged.
  const std::size_t at = body.find(key, position);
  if (at == std::string::npos) return false;
  std::size_t p = at + key.size();
  while (p < body.size() && IsBlank(body[p])) ++p;
  if (p >= body.size() || body[p] != '=') return false;
  const std::size_t end = body.find(';', p + 1);
  if (end == std::string::npos) return false;
  // For "regions = 3 7;" read from position 0, the "=" is at 8 and the ";" at 13, so the value is
  // " 3 7" and position becomes 14. Blanks are left in, for SplitItems or FirstWord to remove.
  value = body.substr(p + 1, end - p - 1);
  position = end + 1;
  return true;
}

// Items separated by blanks, tabs, line ends or commas.
std::vector<std::string> SplitItems(const std::string& text) {
  // Separators in a row give no empty items: "1, 2,,3" yields 1, 2 and 3.
  std::vector<std::string> items;
  std::string item;
  for (char c : text) {
    if (IsBlank(c) || c == ',') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// Returns an empty string if the text holds only separators; the callers take that as a missing
// value. Further words are ignored.
std::string FirstWord(const std::string& text) {
  const std::vector<std::string> items = SplitItems(text);
  return items.empty() ? std::string() : items.front();
}

}  // namespace

// ---- the sub-model ----

// ---- grid contract ----
// The layers are looked up in turn, each region grid with its weights. Each instance
// also reads the grids its section names and publishes its sum under its own name.
const GridRead<RegionalSuperposition> RegionalSuperposition::kGridReads[] = {
    {.grids = {grids::kRegressionRegions}, .from = ReadsFrom::kSetUp, .stage = kLookedUpByHand},
    {.grids = {grids::kRegressionWeights.Member(1)},
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kRegressionRegionsOfLayer.Member(2)},
     .from = ReadsFrom::kSetUp,
     .when = kSecondLayer,
     .stage = kLookedUpByHand},
    {.grids = {grids::kRegressionWeights.Member(2)},
     .from = ReadsFrom::kSetUp,
     .when = kSecondLayer,
     .stage = kLookedUpByHand},
    {.grids = {grids::kRegressionRegionsOfLayer.Member(3)},
     .from = ReadsFrom::kSetUp,
     .when = kThirdLayer,
     .stage = kLookedUpByHand},
    {.grids = {grids::kRegressionWeights.Member(3)},
     .from = ReadsFrom::kSetUp,
     .when = kThirdLayer,
     .stage = kLookedUpByHand},
};

// The list of published grids is empty because the output names are known only from the control
// file, while this contract is shared by all instances.
const GridContract& RegionalSuperposition::GridContractOf() {
  static const GridContract contract =
      GridContract::Of(GridProducer::kRegionalSuperposition, kModuleName, StepTurn::kForcing, {},
                       kDecompositionReads, kGridReads);
  return contract;
}

// The limits have to agree with the layer loops in the constructor and in SuperposeRows, which use
// no more layers than there are regions.
bool RegionalSuperposition::Holds(int when) const {
  switch (when) {
    case kSecondLayer:
      return regions_.count >= 2;
    case kThirdLayer:
      return regions_.count >= 3;
    default:
      return SubModel::Holds(when);
  }
}

// The grid of the first layer has a name of its own; the later ones are numbered members of a
// family.
GridRef RegionalSuperposition::RegionGridOf(int layer) {
  return layer == 1 ? GridRef(grids::kRegressionRegions)
                    : grids::kRegressionRegionsOfLayer.Member(layer);
}

RegionalSuperposition::RegionalSuperposition(int& error, const SubModelContext& context,
                                             ZoneStatisticsRegistry* registry, int registryCapacity,
                                             int regionCount, int maxRegionCode,
                                             const int* regionRanks)
    : SubModel(context, kModuleName, 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity),
      modelTimeStep_(context.modelTimeStep) {
  // Unlike a caller that reads error, users of this constructor must expect exceptions: failures
  // below are thrown on after the clean-up.
  error = 0;
  regions_.count = regionCount;
  regions_.maxCode = maxRegionCode;
  regions_.ranks = regionRanks;
  // Routing-only mode interpolates nothing that could be superposed.
  if (IsActive() && routingOnly != 0) SwitchOff();
  // When switched off, nothing is bound and the list of instances stays empty.
  if (!IsActive()) return;
  try {
    BindGrids(kDecompositionReads, *this);
    // The region and transition-weight layers that the region count uses.
    for (int layer = 1; layer <= kLayerCount && layer <= std::max(1, regionCount); ++layer) {
      // Layer 1 is required even with a region count of 0. With 2 regions, layers 1 and 2 are
      // fetched, and from 3 regions on all three.
      regions_.layers[layer] = RequireGridMatrix(RegionGridOf(layer));
      regions_.weights[layer] = RequireGridMatrix(grids::kRegressionWeights.Member(layer));
    }
    ReadInstances();
    CloseControlFileChecked();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws. Clearing the list here
    // lets the finished instances release their grids through an owner that is still whole.
    instances_.clear();
    CloseControlFile();
    throw;
  }
}

// Instances that are left are destroyed as members, before the SubModel base whose table and
// matrix functions they use to free their grids.
RegionalSuperposition::~RegionalSuperposition() = default;

// Does not return, as it ends in a throw. The parsing code relies on this and uses its positions
// without a further test after a failed check.
void RegionalSuperposition::FailKey(const std::string& key, const std::string& instance) const {
  if (diagnostics_ != nullptr) {
    *diagnostics_ << "FATAL: could not read \"" << key << "\" keyword in section [" << moduleName_
                  << "]";
    if (!instance.empty()) *diagnostics_ << " of instance " << instance;
    *diagnostics_ << "\n\n" << kEndEntry;
  }
  ThrowExitCode(exit_codes::kSuperpositionKey);
}

// Expects a line such as "NumberOfEntities = 2;" and then that many blocks of the form name { ...
// }. A count of 0 is accepted and gives no instances.
void RegionalSuperposition::ReadInstances() {
  std::string line;
  if (!ReadLineWithEnd(controlFile, line) || line.find("NumberOfEntities") == std::string::npos)
    FailKey("NumberOfEntities", "");
  const std::size_t equals = line.find('=');
  const std::size_t end = line.find(';');
  int count = 0;
  // The ";" must come after the "=", otherwise the length passed to substr would wrap around,
  // being unsigned.
  if (equals == std::string::npos || end == std::string::npos || end < equals ||
      !ParseWholeInt(FirstWord(line.substr(equals + 1, end - equals - 1)), count) || count < 0)
    FailKey("NumberOfEntities", "");
  parameters_.instanceCount = count;
  for (int i = 0; i < count; ++i) {
    std::string block;
    if (!ReadLineWithEnd(controlFile, block)) FailKey("{", "");
    // Lines are joined until one contains the closing brace. Whatever follows the brace on that
    // line is dropped, so the next block has to start on a new line.
    while (block.find('}') == std::string::npos) {
      if (!ReadLineWithEnd(controlFile, line))
        FailKey("}", FirstWord(block.substr(0, block.find('{'))));
      block += line;
    }
    instances_.push_back(std::make_unique<Superposition>(*this, block));
  }
}

void RegionalSuperposition::RunTimeStep(const ModelDate& date) {
  currentDate = date;
  if (!IsActive()) return;
  for (auto& instance : instances_) instance->RunTimeStep(date);
}

void RegionalSuperposition::WriteOutputs() {
  if (!IsActive()) return;
  for (auto& instance : instances_) instance->WriteOutputs();
}

// Needs no test of the switch: without instances the loop does nothing.
void RegionalSuperposition::FlushStatistics() {
  for (auto& instance : instances_) instance->FlushStatistics();
}

// The instances go before the base class is released, because freeing their grids needs the
// owner's matrix and table functions.
void RegionalSuperposition::ReleaseModule() {
  if (IsActive()) {
    for (auto& instance : instances_) instance->ReleaseGrids();
    instances_.clear();
  }
  SubModel::ReleaseModule();
}

// ---- one instance ----

Superposition::Superposition(RegionalSuperposition& owner, const std::string& block)
    : owner_(owner) {
  // All of the block is parsed before an output grid is made, so a faulty block leaves no entry in
  // the grid table.
  const std::size_t open = block.find('{');
  if (open == std::string::npos) owner_.FailKey("{", "");
  name_ = FirstWord(block.substr(0, open));
  if (name_.empty()) owner_.FailKey("{", "");
  const std::size_t close = block.find('}', open);
  if (close == std::string::npos) owner_.FailKey("}", name_);
  const std::string body = block.substr(open + 1, close - open - 1);

  // Each ParseEntity call moves position past the weights it has read, so the search ends after
  // the last entity and position marks the start of the output keys.
  std::size_t position = 0;
  while (body.find("entityinputgrid", position) != std::string::npos) ParseEntity(body, position);

  // The output keys follow the last entity, in any order.
  std::string value;
  // Every output key is searched from the same start with a copy of position, which is what makes
  // their order free.
  std::size_t at = position;
  if (!ReadKeyValue(body, at, "outputgrid", value) || FirstWord(value).empty())
    owner_.FailKey("outputgrid", name_);
  outputFileName_ = FirstWord(value);
  at = position;
  if (!ReadKeyValue(body, at, "writecode", value) || !ParseWholeInt(FirstWord(value), writeCode_))
    owner_.FailKey("writecode", name_);
  at = position;
  if (!ReadKeyValue(body, at, "outputtable", value) || FirstWord(value).empty())
    owner_.FailKey("outputtable", name_);
  statisticsFileName_ = FirstWord(value);
  at = position;
  if (!ReadKeyValue(body, at, "statcode", value) ||
      !ParseWholeInt(FirstWord(value), statisticCode_))
    owner_.FailKey("statcode", name_);

  const ModelGridGeometry& g = owner_.geometry;
  outputIndex_ =
      owner_.FreeEntryFrom(1, "FATAL: no free grid anymore, allowed number of grids is ", "!");
  output_ = owner_.matrix(g.FirstOwnRow, g.LastOwnRow, 1, g.ncols, g.nrows);
  owner_.RegisterGrid(outputIndex_, outputFileName_, output_, nullptr, 0, name_, writeCode_,
                      g.FirstOwnRow, g.LastOwnRow);
  const GridMatrix zones = owner_.zoneGrid;
  // The nodata set here outside the zones is final, since SuperposeRows skips those cells.
  for (int r = g.FirstOwnRow; r <= g.LastOwnRow; ++r)
    for (int c = 1; c <= g.ncols; ++c)
      output_[r][c] = zones[r][c] != g.nodata_value ? 0.0 : g.nodata_value;

  try {
    CreateStatistics();
  } catch (...) {
    // The destructor does not run if this constructor throws, so the registered output has to be
    // released by hand.
    ReleaseGrids();
    throw;
  }
}

void Superposition::CreateStatistics() {
  const ModelGridGeometry& g = owner_.geometry;
  // One entry more than the zone count, since the index runs from 0 up to and including zoneCount:
  // 5 zones give 6 records. Without records in the owner they keep their default values.
  zoneRecords_.assign(static_cast<std::size_t>(owner_.zoneCount) + 1, ZoneRecord{});
  if (owner_.zoneRecords != nullptr)
    for (int z = 0; z <= owner_.zoneCount; ++z)
      zoneRecords_[static_cast<std::size_t>(z)] = owner_.zoneRecords[z];
  int statisticsError = 0;
  statistics_ = std::make_unique<ZoneStatistic>(
      statisticsError, owner_.diagnostics_, g.RelCellArea, g.nrows, g.ncols, zoneRecords_.data(),
      owner_.zoneCount, statisticCode_, kStatisticsDecimals, statisticsFileName_,
      owner_.outputDirectory, owner_.zoneOutputCount, owner_.zoneOutputList,
      owner_.modelTimeStep_ < 60);
  // Turns the error code into an exception, so that the constructor's handler releases the output
  // grid.
  if (statisticsError != 0) ThrowExitCode(statisticsError);
  statistics_->WriteHeader(name_, owner_.moduleName_, owner_.registry_, owner_.registryCapacity_);
}

Superposition::~Superposition() {
  ReleaseGrids();
}

// The three keys have to appear in the order input grid, regions, weights, because each is
// searched from where the last one ended.
void Superposition::ParseEntity(const std::string& body, std::size_t& position) {
  SuperpositionEntity e;
  std::string value;
  if (!ReadKeyValue(body, position, "entityinputgrid", value) || FirstWord(value).empty())
    owner_.FailKey("entityinputgrid", name_);
  e.inputName = FirstWord(value);
  e.index = owner_.RequireGrid(e.inputName);
  // The matrix is looked up once and then read directly in every step. The input grid must
  // therefore exist when the section is read and stay allocated as long as this instance computes.
  e.grid = (*owner_.gridTable)[e.index].grid;

  if (!ReadKeyValue(body, position, "regions", value)) owner_.FailKey("regions", name_);
  for (const std::string& item : SplitItems(value)) {
    int code = 0;
    if (!ParseWholeInt(item, code)) owner_.FailKey("regions", name_);
    e.regionCodes.push_back(code);
  }
  // Once this has passed, item i of the list belongs to the region of rank i + 1, so the weights
  // can be addressed by rank alone.
  CheckRegions(e);

  if (!ReadKeyValue(body, position, "weights", value)) owner_.FailKey("weights", name_);
  for (const std::string& item : SplitItems(value)) {
    double weight = 0;
    if (!ParseDecimal(item, weight)) owner_.FailKey("weights", name_);
    e.weights.push_back(weight);
  }
  // SuperposeRows indexes the weights by region rank without a bounds check, so there must be
  // exactly one for each region.
  if (e.weights.size() != e.regionCodes.size()) {
    std::ostringstream text;
    text << "\nerror reading weights for regions in " << owner_.moduleName_ << " entity: " << name_
         << ", inputgrid " << e.inputName << "\nThe number of regions (" << e.regionCodes.size()
         << ") does not equal the number of weights (" << e.weights.size() << ")\n";
    FailRegions(exit_codes::kSuperpositionWeights, text.str());
  }
  entities_.push_back(std::move(e));
}

// The list must name every region code in the order of the ranks. If codes 3, 7 and 12 have ranks
// 1, 2 and 3, the list "3 12 7" fails at position 2: code 12 has rank 3 and 7 is expected there.
void Superposition::CheckRegions(const SuperpositionEntity& e) const {
  const SuperpositionRegions& regions = owner_.regions_;
  const std::string head = "\nerror reading regions in " + owner_.moduleName_ +
                           " entity: " + name_ + ", inputgrid " + e.inputName;
  if (static_cast<int>(e.regionCodes.size()) != regions.count) {
    std::ostringstream text;
    text << head << "\nThe number of regions here (" << e.regionCodes.size()
         << ") does not equal the number of"
         << "\nregions in the regiongrid (" << regions.count << ")\n";
    FailRegions(exit_codes::kSuperpositionRegions, text.str());
  }
  for (std::size_t i = 0; i < e.regionCodes.size(); ++i) {
    const int p = static_cast<int>(i) + 1;
    const int code = e.regionCodes[i];
    const int rank = regions.Rank(code);
    if (rank == p) continue;
    std::ostringstream text;
    text << head << "\nregion on position " << p;
    // Rank 0 stands for a code that does not occur among the regions.
    if (rank == 0) {
      text << " was read as " << code << "\nThere is now region with this code in the region grid\n"
           << "\nOnly the region codes from the region grid must be listet in ascending order "
              "here\n";
    } else {
      // Searches backwards from rank to code, needed just for the message.
      int expected = 0;
      for (int k = 1; k <= regions.maxCode; ++k)
        if (regions.Rank(k) == p) expected = k;
      text << " in the region list should have value " << expected << "\nbut was read as " << code
           << "\nAll regions must be listet in ascending order here\n";
    }
    text << "regardless of their actual weight for this superposition instance\n";
    FailRegions(exit_codes::kSuperpositionRegions, text.str());
  }
}

// Like FailKey this does not return, but the exit code is chosen by the caller to tell region
// errors from weight errors.
void Superposition::FailRegions(int code, const std::string& text) const {
  if (owner_.diagnostics_ != nullptr) *owner_.diagnostics_ << "FATAL: " << text << kEndEntry;
  ThrowExitCode(code);
}

void Superposition::RunTimeStep(const ModelDate& date) {
  // Kept for WriteOutputs, which gets no date of its own and closes the statistics of this step
  // with it.
  date_ = date;
  statistics_->BeginStep();
  SuperposeRows();
}

// Example: a cell lies in region 1 of layer 1 with transition weight 0.75 and in region 2 of layer
// 2 with 0.25. Entity A has input 10 and weights 0.5 and 1, entity B input 20 and weights 0.5 and
// 0. Layer 1 gives 3.75 + 7.5, layer 2 gives 2.5 + 0, so the output is 13.75.
void Superposition::SuperposeRows() {
  const ModelGridGeometry& g = owner_.geometry;
  const SuperpositionRegions& regions = owner_.regions_;
  // The same bound as in the constructor; a higher one would read layers that were never fetched.
  const int layers = std::min(kLayerCount, std::max(1, regions.count));
  const double nodata = g.nodata_value;
  const GridMatrix zones = owner_.zoneGrid;
  const GridMatrix owners = owner_.mpiRegions;
  const double rank = owner_.mpiRank;
  const RowColumnRange* ranges = owner_.rowColumnRange;
  const std::size_t entityCount = entities_.size();
  const SuperpositionEntity* entities = entities_.data();
#pragma omp parallel for schedule(dynamic, 1)
  // Each thread writes only to its own row, and the sums are local to the cell, so the rows need
  // no locking.
  for (int r = g.FirstOwnRow; r <= g.LastOwnRow; ++r) {
    const auto [c0, c1] = ColumnsOfRow(ranges, r, g.ncols);
    for (int c = c0; c <= c1; ++c) {
      if (zones[r][c] == nodata || (owners != nullptr && owners[r][c] != rank)) continue;
      // Σ over the cell's region layers Σ over the entities of the entity's weight for
      // the layer's region × the entity's input × the layer's transition weight.
      double out = 0;
      bool missing = false;
      for (int layer = 1; layer <= layers && !missing; ++layer) {
        const int position = regions.Rank(static_cast<int>(regions.layers[layer][r][c]));
        // A layer without a known region at this cell adds nothing. If that holds for all layers,
        // the output is 0, not nodata.
        if (position == 0) continue;
        const double layerWeight = regions.weights[layer][r][c];
        for (std::size_t e = 0; e < entityCount; ++e) {
          const double input = entities[e].grid[r][c];
          // Values below nodata count as missing too. The test comes before the weight is applied,
          // so a missing input makes the cell nodata even if its weight is 0.
          if (input <= nodata) {
            missing = true;
            break;
          }
          out += entities[e].weights[static_cast<std::size_t>(position - 1)] * input * layerWeight;
        }
      }
      output_[r][c] = missing ? nodata : out;
    }
  }
}

// Must follow RunTimeStep of the same step, which fills the output and opens the statistics with
// BeginStep.
void Superposition::WriteOutputs() {
  owner_.WriteGridOutputs(outputIndex_, 1, false);
  const ModelGridGeometry& g = owner_.geometry;
  const double nodata = g.nodata_value;
  const int firstRow = g.FirstOwnRow;
  const int lastRow = g.LastOwnRow;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      // Missing cells are left out of the statistics, so they do not pull the zone values towards
      // nodata.
      if (!owner_.IsOwnCell(r, c) || output_[r][c] == nodata) continue;
      // The zone grid stores its codes as floating-point values, hence the cast before the lookup.
      // Without an index table all cells go to entry 0.
      const int zone = owner_.zoneIndex != nullptr
                           ? owner_.zoneIndex[static_cast<int>(owner_.zoneGrid[r][c])]
                           : 0;
      // Called by several threads at once for different rows, so AddCellValue has to allow
      // parallel calls.
      statistics_->AddCellValue(r, c, zone, output_[r][c], 1.0);
    }
  }
  // Stands after the parallel loop, whose end waits for all threads, so every cell has been added.
  statistics_->FinishStep(date_.year, date_.month, date_.day, date_.hour, date_.minute, 1);
}

void Superposition::FlushStatistics() {
  // The statistics are gone once ReleaseGrids has run; a flush after that does nothing.
  if (statistics_ != nullptr) statistics_->FlushRows();
}

// May run repeatedly, from ReleaseModule, a failed constructor and the destructor: the null
// pointer left behind keeps the matrix from being freed twice. The bounds passed must equal those
// of the allocation.
void Superposition::ReleaseGrids() {
  if (output_ != nullptr) {
    const ModelGridGeometry& g = owner_.geometry;
    owner_.FreeMatrix(output_, g.FirstOwnRow, g.LastOwnRow, 1, g.ncols);
    output_ = nullptr;
    owner_.UnregisterGrid(outputIndex_);
    outputIndex_ = 0;
  }
  // Its destructor writes what is still buffered.
  statistics_.reset();
}

}  // namespace hydmo
