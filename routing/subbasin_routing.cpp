/*
 * Builds and checks the routing description of one subbasin and owns its channels, inflows,
 * abstractions and reservoirs. The constructor checks the counts and sizes the arrays, the SetUp
 * methods then fill one element each, and CheckSubbasinArea turns zone-grid areas into flow
 * shares. AllocateFlowArrays ties the description to the shared RoutingFlowTables: the buffer rows
 * belong to the channels, while the tables hold pointers to them until DetachBuffers takes these
 * back. InitStorageCascade needs that link and so comes after it. One sub-interval count, fixed by
 * the first element that names it, sizes the accumulators and every channel buffer. Arrays are
 * 1-based; in arrays over tracers row 0 is the water.
 */
#include "routing/subbasin_routing.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "config/tracer_setup.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/time_series.h"
#include "routing/element_text.h"

namespace hydmo {

namespace {

constexpr double kAreaTolerance = 0.001;  // km², control-file area against the zone grid
constexpr int kMaxRatingIntervals = 100000;

// The format must hold exactly one int conversion. Text beyond 63 characters would be cut off.
std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The int after the next occurrence of key at or behind the stream's read position; the
// stream is left behind it. False when there is none.
bool ReadCodeAfter(std::istringstream& text, const char* key, int& code) {
  // A failed earlier read would make tellg return -1 and lose the position, so the state is
  // cleared first.
  if (!text) text.clear();
  const std::streamoff at = text.tellg();
  const std::string& whole = text.str();
  // If there is still no position, the search covers the whole text. The scan below starts two
  // characters behind the match, so a key must have exactly two characters, as "SP" and "AL" have.
  const std::size_t found = whole.find(key, at < 0 ? 0 : static_cast<std::size_t>(at));
  if (found == std::string::npos) return false;
  // The code is wholly a whole number ("1x" is none), as every number of a description.
  std::size_t pos = found + 2;
  std::string word;
  if (ScanElementInteger(whole, pos, code, word) != ScanResult::kRead) return false;
  // The stream moves only after a code was read; on failure its position stays, so the caller's
  // text is not half consumed.
  text.seekg(static_cast<std::streamoff>(pos));
  return true;
}

}  // namespace

RoutingInflow::RoutingInflow() = default;
RoutingInflow::~RoutingInflow() = default;
RoutingInflow::RoutingInflow(RoutingInflow&&) noexcept = default;
RoutingInflow& RoutingInflow::operator=(RoutingInflow&&) noexcept = default;

SubbasinRouting::SubbasinRouting(const ModelComponent& owner, const SubbasinRoutingSetup& setup)
    : ModelComponent(owner.Diagnostics(), owner.controlFileName, owner.writeAsciiGrids,
                     owner.writeDoubleGrids, owner.writeNetCDFGrids, owner.inputDirectory,
                     owner.outputDirectory, owner.MPICellCounts, owner.HaloSendList,
                     owner.HaloReceiveList, owner.spinUpFlag, owner.spinUpUnits),
      setup_(setup) {
  // The base constructor gets no geometry, zones or dates, so they are taken over from the owner
  // here. This has to come before the checks below, because IndexOfCode reads zoneIndex and
  // maxZoneCode.
  SetModuleName("routingmodel");
  geometry = owner.geometry;
  gridTable = owner.gridTable;
  zoneRecords = owner.zoneRecords;
  zoneIndex = owner.zoneIndex;
  rowColumnRange = owner.rowColumnRange;
  zoneCount = owner.zoneCount;
  maxZoneCode = owner.maxZoneCode;
  minToIntEnd = owner.minToIntEnd;
  minToIntEndHours = owner.minToIntEndHours;
  startDate = owner.startDate;
  currentDate = owner.currentDate;
  endDate = owner.endDate;
  endDateKey = owner.endDateKey;
  timeStepMinutes = owner.timeStepMinutes;
  progressInterval = owner.progressInterval;

  const SubbasinRoutingElements& e = setup_.elements;
  const int tg = setup_.subbasinCode;
  // A null tracer table is accepted only together with a count of 0.
  if (setup_.tracerCount < 0 || setup_.tracerCount > kMaxTracers ||
      (setup_.tracerCount > 0 && setup_.tracers == nullptr)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << ": " << setup_.tracerCount
                  << " tracers, at most " << kMaxTracers << " can be routed";
    Fail(exit_codes::kTooManyTracers);
  }
  // The comparison of the time step is negated so that NaN fails too. The area and factor tables
  // need more than subbasinCount elements, as they are indexed from 1 to subbasinCount and element
  // 0 of the areas holds the unit used in CheckSubbasinArea.
  if (e.tributaryChannels < 0 || e.joinedChannels < 0 || e.joinedCodeCount < 0 || e.inflows < 0 ||
      e.abstractions < 0 || e.reservoirs < 0 || setup_.subbasinCount < 0 ||
      !(setup_.timeStep > 0) || !std::isfinite(setup_.timeStep) || zoneIndex == nullptr ||
      setup_.subbasinAreas == nullptr ||
      setup_.subbasinAreas->areas.size() <= static_cast<std::size_t>(setup_.subbasinCount) ||
      setup_.subbasinAreas->flowFactors.size() <= static_cast<std::size_t>(setup_.subbasinCount)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg
                  << ": element counts, time step or subbasin tables are not set up";
    Fail(exit_codes::kControlFileKey);
  }
  // An area of 0 passes here, since CheckSubbasinArea can still replace it with the area of the
  // zone grid. The flow factor has no such second source and must be above 0.
  if (!std::isfinite(setup_.area) || setup_.area < 0 || !std::isfinite(setup_.flowFactor) ||
      !(setup_.flowFactor > 0)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << ": the area ("
                  << setup_.area << " km^2) and the flow factor (" << setup_.flowFactor
                  << ") after TG must be a number not below 0 and a number above 0";
    Fail(exit_codes::kControlFileKey);
  }
  // Ends the run when the subbasin's own code is not in the zones, so later methods use
  // subbasinIndex_ without a test.
  subbasinIndex_ = IndexOfCode(tg, false);

  const int t = setup_.tracerCount;
  try {
    // Each size has one element more than its count, so that numbers from the description index
    // the arrays directly and element 0 stays spare.
    channels_.resize(static_cast<std::size_t>(e.Channels()) + 1);
    areaShares_.assign(static_cast<std::size_t>(e.Channels()) + 1, 0.0);
    // Element 0 is the subbasin's own share. It is a plain area for now and becomes a fraction in
    // CheckSubbasinArea.
    areaShares_[0] = setup_.subbasinAreas->areas[static_cast<std::size_t>(subbasinIndex_)];
    mixSums_.assign(static_cast<std::size_t>(t) + 1, 0.0);
    abstractionFlow_.assign(static_cast<std::size_t>(t) + 1, 0.0);
    inflows_.resize(static_cast<std::size_t>(e.inflows) + 1);
    for (RoutingInflow& inflow : inflows_)
      inflow.startValues.assign(static_cast<std::size_t>(t) + 1, 0.0);
    abstractionCodes_.assign(static_cast<std::size_t>(e.abstractions) + 1, 0);
    abstractions_.resize(static_cast<std::size_t>(e.abstractions) + 1);
    reservoirCodes_.assign(static_cast<std::size_t>(e.reservoirs) + 1, 0);
    reservoirs_.resize(static_cast<std::size_t>(e.reservoirs) + 1);
  } catch (const std::bad_alloc&) {
    *diagnostics_ << "FATAL: routing: memory allocation error " << 0;
    Fail(exit_codes::kAllocation);
  }

  // The abstractions receive the area of the control file here. When CheckSubbasinArea later
  // adjusts that area, it has to tell them through RescaleArea.
  AbstractionSettings a;
  a.diagnostics = diagnostics_;
  a.tracers = setup_.tracers;
  a.tracerCount = t;
  a.subbasinCode = tg;
  a.areaValue = setup_.area;
  a.areaDivisor = setup_.flowFactor;
  a.timeStepMinutes = setup_.timeStep;
  a.outputDirectory = outputDirectory;
  a.hourShift = minToIntEndHours;
  for (int i = 1; i <= e.abstractions; ++i) abstractions_[static_cast<std::size_t>(i)].Init(a);

  ReservoirSettings r;
  r.diagnostics = diagnostics_;
  r.tracers = setup_.tracers;
  r.tracerCount = t;
  r.subbasinCode = tg;
  // Despite the name this is the whole table from zone code to index, not this subbasin's own
  // index, which is subbasinIndex_.
  r.subbasinIndex = zoneIndex;
  r.maxZoneCode = maxZoneCode;
  r.rowColumnRange = rowColumnRange;
  r.ncols = geometry.ncols;
  r.nrows = geometry.nrows;
  r.cellsize = geometry.cellsize;
  r.nodata = geometry.nodata_value;
  r.lakeFlag = setup_.lakeSwitch;
  r.outputDirectory = outputDirectory;
  r.hourShift = minToIntEndHours;
  r.timeStepMinutes = static_cast<int>(setup_.timeStep);
  LakeGrids lakes;
  // The grids are looked up only for a description with reservoirs and with the lake switch on, so
  // a run without lakes does not fail over a missing lake grid.
  if (e.reservoirs > 0 && setup_.lakeSwitch != 0) {
    auto required = [this](const GridRef& ref) {
      const std::string name = NameOf(ref);
      // A grid can be registered and still have no values, so its matrix is tested separately from
      // its presence in the table.
      const GridMatrix grid = (*gridTable)[RequireGrid(name)].grid;
      if (grid == nullptr) {
        *diagnostics_ << "FATAL: the grid " << name << " is registered without values, "
                      << "but the lakes of " << moduleName_ << " need it";
        Fail(exit_codes::kGridMissing);
      }
      return grid;
    };
    auto optional = [this](const GridRef& ref) { return FindGridMatrix(ref); };
    lakes.lakeCodes = required(grids::kLakeCodes);
    // The general ponding grid is preferred. Only when it is absent is the top ponding grid used,
    // and that one is then required.
    lakes.pondingStorage = optional(grids::kPondingStorage);
    if (lakes.pondingStorage == nullptr) lakes.pondingStorage = required(grids::kTopPondingStorage);
    lakes.maxPondingStorage = required(grids::kMaxPondingStorage);
    lakes.maxPondingFile = (*gridTable)[RequireGrid(NameOf(grids::kMaxPondingStorage))].fileName;
    lakes.zoneGrid = required(grids::kSoilModelZones);
    lakes.elevation = required(grids::kElevationModel);
    lakes.realTranspiration = required(grids::kRealTranspiration.Member(0));
    // These two grids may be absent; the reservoir then gets a null matrix for them.
    lakes.downwardFlux = optional(grids::kBottomFlux);
    lakes.baseflow = optional(grids::kBaseflow);
    lakes.precipitation = required(grids::kLakePrecipitation);
    // Entry 0 stays null, because the water row has no concentration grid; tracers 1 to t follow.
    lakes.concentrations.assign(static_cast<std::size_t>(t) + 1, nullptr);
    for (int j = 1; j <= t; ++j)
      lakes.concentrations[static_cast<std::size_t>(j)] =
          required(grids::kStoredConcentration.Member(j, "unsatzon_model"));
  }
  for (int i = 1; i <= e.reservoirs; ++i) {
    Reservoir& reservoir = reservoirs_[static_cast<std::size_t>(i)];
    reservoir.Init(r);
    if (setup_.lakeSwitch != 0) reservoir.SetLakeGrids(lakes);
  }
}

SubbasinRouting::~SubbasinRouting() = default;

// Only pointers that lie inside this description's own storage are cleared, because another
// description may have put its own row at the same index since. It must run while the channels
// still exist, as their storage gives the address range. Without tables, or on a second call, it
// does nothing.
void SubbasinRouting::DetachBuffers() {
  // The shared buffer table must not point into rows freed with this description.
  if (tables_ == nullptr) return;
  for (const RoutingChannel& channel : channels_) {
    const double* first = channel.bufferStorage.data();
    const double* end = first + channel.bufferStorage.size();
    for (int t = 0; t <= setup_.tracerCount; ++t) {
      double** rows = tables_->TranslationBuffers(t);
      for (int k = 0; k <= tables_->SubIntervalIndexCount(); ++k)
        if (rows[k] >= first && rows[k] < end) rows[k] = nullptr;
    }
  }
  tables_ = nullptr;
}

// The caller streams its message first; this closes the entry and throws. Callers such as
// IndexOfCode have no return behind the call and rely on control not coming back.
void SubbasinRouting::Fail(int code) {
  *diagnostics_ << kEndEntry;
  ThrowExitCode(code);
}

// The range test on code comes first because zoneIndex may be read only up to maxZoneCode. An
// index of 0 or above subbasinCount counts as no subbasin. The flag tributary changes only the
// message.
int SubbasinRouting::IndexOfCode(int code, bool tributary) {
  if (code >= 1 && code <= maxZoneCode) {
    const int index = zoneIndex[code];
    if (index >= 1 && index <= setup_.subbasinCount) return index;
  }
  if (tributary)
    *diagnostics_ << "FATAL: there cant be a tributary with code " << code
                  << " for no subbasin (according to zones)\n";
  else
    *diagnostics_ << "FATAL: there is no subbasin with code " << code;
  Fail(exit_codes::kRoutingCode);
}

// The first element to call this fixes the count; the same count again changes nothing, and
// another one ends the run. That keeps all elements on one time grid and keeps the arrays below
// from being resized once pointers into them exist.
void SubbasinRouting::SetSubIntervalCount(int count) {
  if (subIntervalCount_ == count) return;
  if (subIntervalCount_ != 0 || count < 1) {
    *diagnostics_ << "FATAL: routing description of subbasin " << setup_.subbasinCode
                  << ": the elements ask for " << count << " sub-intervals per step, "
                  << (subIntervalCount_ != 0 ? "the description has " : "at least 1 is needed")
                  << (subIntervalCount_ != 0 ? std::to_string(subIntervalCount_) : "");
    Fail(exit_codes::kControlFileKey);
  }
  subIntervalCount_ = count;
  // One row for the water and one per tracer, each with count + 1 values: 2 tracers and 4
  // sub-intervals give 3 · 5 = 15 values.
  const std::size_t rows = static_cast<std::size_t>(setup_.tracerCount) + 1;
  try {
    accumulator_.assign(rows * static_cast<std::size_t>(count + 1), 0.0);
    inflowStorage_.assign(rows * static_cast<std::size_t>(count + 1), 0.0);
  } catch (const std::bad_alloc&) {
    *diagnostics_ << "FATAL: routing: memory allocation error " << 15;
    Fail(exit_codes::kAllocation);
  }
  // These pointers aim into inflowStorage_, so that vector must not grow or be assigned anew
  // without setting them again.
  inflowRows_.resize(rows);
  for (std::size_t t = 0; t < rows; ++t)
    inflowRows_[t] = inflowStorage_.data() + RowOffset(static_cast<int>(t));
}

// Checks the settings, stores the channel, resolves its flow index and builds its rating table.
// The return value is the number of storage elements, which AllocateFlowArrays uses later for the
// buffer length.
int SubbasinRouting::SetUpChannel(int channel, int code, const std::vector<int>& joinedCodes,
                                  const ChannelParameters& values,
                                  const ChannelRoutingParameters& settings,
                                  int observedSubstitution, bool tributary) {
  const int tg = setup_.subbasinCode;
  if (channel < 1 || channel > ChannelCount()) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << " has no channel "
                  << channel;
    Fail(exit_codes::kControlFileKey);
  }
  const double qmin = settings.minSpecificDischarge;
  const double qmax = settings.maxSpecificDischarge;
  const double n = settings.ratingIntervals;
  // The tests are negated comparisons, so a NaN read from the description fails them as a value
  // out of range does.
  if (!(qmin > 0) || !std::isfinite(qmax) || !(qmax >= qmin) || !(n >= 1) ||
      !(n <= kMaxRatingIntervals) || settings.subIntervalCount < 1) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << ", channel " << channel
                  << ": the water-level/discharge table needs a minimum specific discharge "
                     "above 0, a maximum not below it, 1 to "
                  << kMaxRatingIntervals
                  << " intervals and at least 1 sub-interval;\nread: min. spec. discharge " << qmin
                  << ", max. spec. discharge " << qmax << ", intervals " << n << ", sub-intervals "
                  << settings.subIntervalCount;
    Fail(exit_codes::kControlFileKey);
  }
  SetSubIntervalCount(settings.subIntervalCount);
  // There is one such switch for the whole description, so the channel set up last decides it.
  observedSubstitution_ = observedSubstitution;

  RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
  c.code = code;
  c.joinedCodes = joinedCodes;
  c.tributary = tributary;
  // Channels are numbered with the plain tributaries first, then the joined ones, then those of
  // the inflows. With 3 tributary and 2 joined channels, numbers 4 and 5 are joined.
  c.joined = channel > setup_.elements.tributaryChannels &&
             channel <= setup_.elements.tributaryChannels + setup_.elements.joinedChannels;
  c.given = values;
  if (tributary) {
    // The indexes are not kept; the call only ends the run on an unknown code. CheckSubbasinArea
    // and AllocateFlowArrays later read zoneIndex for these codes without a test and depend on
    // this.
    for (int joined : joinedCodes) IndexOfCode(joined, true);
    c.flowIndex = IndexOfCode(code, true);
  } else {
    // Inflows sit behind the subbasins in the flow tables: with 10 subbasins, inflow 3 has index
    // 13. AllocateFlowArrays checks that the tables reach that far.
    c.flowIndex = setup_.subbasinCount + code;
  }

  int bad = 0;
  try {
    // Build returns 0 on success, else the number of the interval whose travel time is unusable.
    // The flow factor applies to tributaries only; an inflow channel gets 1.
    bad = c.table.Build(values, settings, setup_.timeStep, tributary ? setup_.flowFactor : 1.0);
  } catch (const std::bad_alloc&) {
    *diagnostics_ << "FATAL: memory allocation error " << 1017
                  << " (water-level/discharge table of channel " << channel << " of subbasin " << tg
                  << ": more storage elements than memory holds)";
    Fail(exit_codes::kAllocation);
  }
  if (bad != 0) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << ", channel " << channel
                  << ": the travel time of interval " << bad
                  << " of the water-level/discharge table is not a positive finite number (t = "
                  << c.table.travelTime[static_cast<std::size_t>(bad)]
                  << " h); check the values of the channel";
    Fail(exit_codes::kControlFileKey);
  }
  return c.table.storageElementCount;
}

// Elements are numbered through all kinds: channels, then abstractions, then reservoirs. With 3
// channels and 2 abstractions, element 6 is reservoir 1. ReadCodeAfter leaves the text behind the
// code, where the reservoir's own values are read on.
void SubbasinRouting::SetUpReservoir(std::FILE* controlFile, int element, std::istringstream& text,
                                     int subIntervalCount) {
  const SubbasinRoutingElements& e = setup_.elements;
  const int number = element - e.abstractions - e.Channels();
  int code = 0;
  if (number < 1 || number > e.reservoirs || !ReadCodeAfter(text, "SP", code)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << setup_.subbasinCode
                  << ": no reservoir code after \"SP\" for element " << element;
    Fail(exit_codes::kControlFileKey);
  }
  // With channels the count comes from them. Without channels, the first reservoir sets it unless
  // an abstraction or another reservoir already has.
  if (e.Channels() == 0 && accumulator_.empty()) SetSubIntervalCount(subIntervalCount);
  (void)controlFile;  // the reservoir reads its rules later, from ReadReservoirRules
  reservoirCodes_[static_cast<std::size_t>(number)] = code;
  Reservoir& reservoir = reservoirs_[static_cast<std::size_t>(number)];
  try {
    reservoir.SetUp(code, text, setup_.lakeReadGrids != 0);
  } catch (const std::bad_alloc&) {
    *diagnostics_ << "FATAL: memory allocation error in SetSpeicherParams()\n";
    Fail(exit_codes::kAllocation);
  }
}

// Abstractions follow the channels directly, so with 3 channels element 4 is abstraction 1. The
// code has to be read first, because it leaves the text where ReadParameters takes over.
void SubbasinRouting::SetUpAbstraction(std::FILE* controlFile, int element,
                                       std::istringstream& text, int subIntervalCount,
                                       const ModelDate& start) {
  const SubbasinRoutingElements& e = setup_.elements;
  const int number = element - e.Channels();
  int code = 0;
  if (number < 1 || number > e.abstractions || !ReadCodeAfter(text, "AL", code)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << setup_.subbasinCode
                  << ": no abstraction code after \"AL\" for element " << element;
    Fail(exit_codes::kControlFileKey);
  }
  // The call is made for every abstraction, so one that asks for another count than the channels
  // ends the run.
  SetSubIntervalCount(subIntervalCount);
  (void)controlFile;  // the abstraction reads its rules later, from ReadAbstractionRules
  abstractionCodes_[static_cast<std::size_t>(number)] = code;
  try {
    abstractions_[static_cast<std::size_t>(number)].ReadParameters(
        code, text, start.year, start.month, start.day, start.hour, start.minute);
  } catch (const std::bad_alloc&) {
    *diagnostics_ << "FATAL: memory allocation error in SetAblaufModus()";
    Fail(exit_codes::kAllocation);
  }
}

// The call hands over only the file, so each reservoir must already have its code from
// SetUpReservoir.
void SubbasinRouting::ReadReservoirRules(std::FILE* controlFile) {
  for (int i = 1; i <= setup_.elements.reservoirs; ++i)
    reservoirs_[static_cast<std::size_t>(i)].ReadRules(controlFile);
}

void SubbasinRouting::RegisterReservoirs(ReservoirMap* map) {
  reservoirMap_ = map;
  for (int i = 1; i <= setup_.elements.reservoirs; ++i)
    reservoirs_[static_cast<std::size_t>(i)].Register(map);
}

void SubbasinRouting::SetAbstractionMap(ConnectionMap* map) {
  connectionMap_ = map;
  const int last = setup_.elements.reservoirs;
  if (last > 0) reservoirs_[static_cast<std::size_t>(last)].SetAbstractionMap(map);
}

void SubbasinRouting::ComputeReservoirOutflows() {
  // The rate itself is computed again by the first step; this call gives every rule its
  // first running volume, as the first step expects.
  const ModelDate& d = currentDate;
  for (int i = 1; i <= setup_.elements.reservoirs; ++i)
    reservoirs_[static_cast<std::size_t>(i)].ComputeOutflow(
        nullptr, nullptr, 0, 0, setup_.timeStep, d.year, d.month, d.day, d.hour, d.minute);
}

// As with the reservoirs, SetUpAbstraction has to come first, since only the file is passed on.
void SubbasinRouting::ReadAbstractionRules(std::FILE* controlFile) {
  for (int i = 1; i <= setup_.elements.abstractions; ++i)
    abstractions_[static_cast<std::size_t>(i)].ReadRules(controlFile);
}

// Takes the maximum so far and returns the larger one, so a caller can chain it over several
// descriptions. The channels must be set up first, as their tables hold the counts.
int SubbasinRouting::GetMaxStorageElements(int m) const {
  for (int i = 1; i <= ChannelCount(); ++i)
    m = std::max(m, channels_[static_cast<std::size_t>(i)].table.storageElementCount);
  return m;
}

// The subbasin's entry in the shared area table is replaced by the sum of its own and all its
// tributaries' areas. A subbasin further down therefore reads accumulated areas, so the
// descriptions must be handled from upstream to downstream, and once each: a second call would add
// the tributaries again.
void SubbasinRouting::CheckSubbasinArea() {
  const SubbasinRoutingElements& e = setup_.elements;
  std::vector<double>& areas = setup_.subbasinAreas->areas;
  auto area = [&](int k) { return areas[static_cast<std::size_t>(k)]; };
  const int tributaries = e.tributaryChannels + e.joinedChannels;
  double sum = 0;
  for (int i = 0; i <= e.tributaryChannels; ++i) {
    const int k = i == 0 ? subbasinIndex_ : channels_[static_cast<std::size_t>(i)].flowIndex;
    // A channel that carries the subbasin's own flow gets share 0, because that area is already
    // counted at i = 0.
    areaShares_[static_cast<std::size_t>(i)] = i > 0 && k == subbasinIndex_ ? 0 : area(k);
    sum += areaShares_[static_cast<std::size_t>(i)];
  }
  for (int i = e.tributaryChannels + 1; i <= tributaries; ++i) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    // A joined channel carries several subbasins, so its share is the area of its main code plus
    // that of each joined code.
    double share = area(c.flowIndex);
    for (int code : c.joinedCodes) share += area(zoneIndex[code]);
    areaShares_[static_cast<std::size_t>(i)] = share;
    sum += share;
  }
  // The negated test also catches a NaN sum. It must come before the division below.
  if (!(sum > 0)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << setup_.subbasinCode
                  << ": the zone-grid areas of the subbasin and its tributaries sum to " << sum
                  << "; there is no area to route its flow over";
    Fail(exit_codes::kRoutingCode);
  }
  // The shares now add up to the flow factor. Own area 2, tributaries 3 and 5 and a factor of 1
  // give 0.2, 0.3 and 0.5. Inflow channels lie behind this range and keep the share 0 of the
  // constructor.
  for (int i = 0; i <= tributaries; ++i)
    areaShares_[static_cast<std::size_t>(i)] =
        areaShares_[static_cast<std::size_t>(i)] / sum * setup_.flowFactor;
  areas[static_cast<std::size_t>(subbasinIndex_)] = sum;
  setup_.subbasinAreas->flowFactors[static_cast<std::size_t>(subbasinIndex_)] = setup_.flowFactor;

  // Element 0 converts the table's area unit to km²: a unit of 0.01 and a sum of 500 give 5 km².
  // Without a positive unit the area of the control file stays as it is.
  const double unit = areas[0];
  if (unit > 0) {
    const double zoneArea = unit * sum;
    // Differences up to the tolerance leave the control file's area alone. Beyond it the zone grid
    // wins, with a notice and not a fault, and the abstractions are rescaled so that they work
    // with the same area.
    if (!(std::fabs(setup_.area - zoneArea) <= kAreaTolerance)) {
      *diagnostics_ << "INFO: Basin " << setup_.subbasinCode
                    << ": area in contr.file: " << setup_.area << " <-> zone-grid " << zoneArea
                    << " (adjusted to the latter)" << kEndEntry;
      for (int i = 1; i <= e.abstractions; ++i)
        abstractions_[static_cast<std::size_t>(i)].RescaleArea(zoneArea);
      setup_.area = zoneArea;
    }
  }
  // The constructor let an area of 0 pass; by now it must have become positive.
  if (!(setup_.area > 0)) {
    *diagnostics_ << "FATAL: routing description of subbasin " << setup_.subbasinCode
                  << ": its area is " << setup_.area
                  << " km^2 and the zone grid gives none; the outlet flow needs an area";
    Fail(exit_codes::kRoutingCode);
  }
}

void SubbasinRouting::WriteRatingTables() {
  const int tg = setup_.subbasinCode;
  for (int i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    std::string name;
    std::string first;
    if (!c.tributary) {
      // Inflow files are numbered by the inflow's code, tributary files by the flow index and not
      // by the code. The format pads to three digits, so code 7 gives "wq_tabZL.007".
      name = Format("wq_tabZL.%.3d", c.code);
      first = "waterlevel-discharge-table for the channel of inflow " + std::to_string(c.code) +
              " to the outlet of subbasin " + std::to_string(tg) + "\n";
    } else if (!c.joined || c.joinedCodes.empty()) {
      name = Format("wq_table.%.3d", c.flowIndex);
      first = "waterlevel-discharge-table for the channel of " +
              std::string(c.joined ? "subbasins " : "subbasin ") + std::to_string(c.code) +
              " to the outlet of subbasin " + std::to_string(tg) + "\n";
    } else {
      name = Format("wq_table.%.3d", c.flowIndex);
      first = "waterlevel-discharge-table for the channel of subbasins " + std::to_string(c.code);
      // The last code is left out of the loop so that "and" can stand before it: code 4 with
      // joined codes 5 and 6 gives "4, 5 and 6".
      for (std::size_t j = 0; j + 1 < c.joinedCodes.size(); ++j)
        first += ", " + std::to_string(c.joinedCodes[j]);
      first += " and " + std::to_string(c.joinedCodes.back()) + " to the outlet of subbasin " +
               std::to_string(tg) + "\n";
    }
    const std::string text = FormatRatingTable(c.table, first);
    std::FILE* file = std::fopen(name.c_str(), "w");
    // Success needs every character written and also a clean fclose, since buffered text may reach
    // the disk only there. A failure gives a warning and the run goes on, because the tables are
    // only output.
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written)
      *diagnostics_ << "WARNING: error opening file " << name
                    << " (check user rights or disk space)" << kEndEntry;
  }
}

void SubbasinRouting::SetIrrigationArrays(SubbasinRunoffArrays maxIrrigation,
                                          SubbasinRunoffArrays maxIrrigationFromReservoirs) {
  maxIrrigation_ = maxIrrigation;
  maxIrrigationFromReservoirs_ = maxIrrigationFromReservoirs;
}

// Checks the description against the shared tables, sets the starting flow of the inflows and
// gives each channel its translation buffers. All checks come before the first write into the
// tables. The tables must outlive this link, which DetachBuffers ends.
void SubbasinRouting::AllocateFlowArrays(RoutingFlowTables& tables,
                                         const double* const* observedRow,
                                         const int* observedColumns) {
  const int tg = setup_.subbasinCode;
  const int s = setup_.subbasinCount;
  const SubbasinRoutingElements& e = setup_.elements;
  // A description in which no element has set a count takes over that of the tables.
  if (subIntervalCount_ == 0) SetSubIntervalCount(tables.SubIntervalCount());
  if (tables.SubIntervalCount() != subIntervalCount_ ||
      tables.TracerCount() != setup_.tracerCount || tables.SubIntervalIndexCount() < s ||
      tables.FlowIndexCount() < tables.SubIntervalIndexCount()) {
    *diagnostics_ << "FATAL: routing description of subbasin " << tg
                  << ": the flow tables of the routing hold " << tables.SubIntervalCount()
                  << " sub-intervals and " << tables.TracerCount()
                  << " tracers, the description routes " << subIntervalCount_ << " and "
                  << setup_.tracerCount;
    Fail(exit_codes::kControlFileKey);
  }
  // Inflows and internal abstractions write at S + their code.
  auto checkInflowCode = [&](const char* kind, int code) {
    // With 10 subbasins and 12 sub-interval indexes only the codes 1 and 2 pass; any other would
    // write outside the tables.
    if (code >= 1 && s + code <= tables.SubIntervalIndexCount()) return;
    *diagnostics_ << "FATAL: routing description of subbasin " << tg << ": " << kind << " " << code
                  << " has no inflow of its code among the " << tables.SubIntervalIndexCount() - s
                  << " inflows of the routing";
    Fail(exit_codes::kInflowCode);
  };
  for (int k = 1; k <= e.inflows; ++k)
    checkInflowCode("inflow ZL", inflows_[static_cast<std::size_t>(k)].code);
  for (int n = 1; n <= e.abstractions; ++n)
    if (abstractions_[static_cast<std::size_t>(n)].IsIntern())
      checkInflowCode("internal abstraction AL", abstractionCodes_[static_cast<std::size_t>(n)]);

  tables_ = &tables;
  // This is the address of a row pointer, so the caller can move on to another row of observations
  // without telling this class.
  observedRow_ = observedRow;
  observedColumns_ = observedColumns;
  double** flow = tables.Flow();
  const int tributaries = e.tributaryChannels + e.joinedChannels;
  // This comes before the buffers are filled, as they take their starting values from these flow
  // entries. The channel of inflow k stands behind all tributary channels, and the catchment area
  // of its table converts the rate to mm.
  for (int k = 1; k <= e.inflows; ++k) {
    const RoutingInflow& inflow = inflows_[static_cast<std::size_t>(k)];
    const RoutingChannel& c = channels_[static_cast<std::size_t>(tributaries + k)];
    flow[0][s + inflow.code] =
        ConvertM3sToMm(inflow.startValues[0], c.table.catchmentArea, setup_.timeStep);
  }

  const int tracers = setup_.tracerCount;
  for (int i = 1; i <= ChannelCount(); ++i) {
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    // A joined channel needs separate rows for each subbasin it carries; its own index comes last.
    std::vector<int> indexes;
    for (int code : c.joinedCodes) indexes.push_back(zoneIndex[code]);
    indexes.push_back(c.flowIndex);
    const std::size_t length =
        static_cast<std::size_t>(subIntervalCount_ + c.table.storageElementCount) + 1;
    try {
      // One block holds all rows of the channel. With one joined code, one tracer, 4 sub-intervals
      // and 6 storage elements it has 2 · 2 · 11 = 44 values. It must not be resized after this,
      // because the shared tables and ownBuffer point into it.
      c.bufferStorage.assign(indexes.size() * static_cast<std::size_t>(tracers + 1) * length, 0.0);
      c.ownBuffer.assign(static_cast<std::size_t>(tracers) + 1, nullptr);
    } catch (const std::bad_alloc&) {
      *diagnostics_ << "FATAL: error allocating memory for flow-arrays";
      Fail(exit_codes::kAllocation);
    }
    double* row = c.bufferStorage.data();
    for (const int k : indexes) {
      double observed = 0;
      // Observed flow replaces the computed one only for tributaries, and below only in the water
      // row; tracers start from the flow table.
      const bool substitute = c.tributary && ObservedSubstitute(k, observed);
      for (int t = 0; t <= tracers; ++t, row += length) {
        const double value = t == 0 && substitute ? observed : flow[t][k];
        // Elements from 1 on start with the same value, as if the flow had been steady before the
        // first step. Element 0 is not used and stays 0.
        std::fill(row + 1, row + length, value);
        tables.TranslationBuffers(t)[k] = row;
        if (k == c.flowIndex) c.ownBuffer[static_cast<std::size_t>(t)] = row;
      }
    }
  }
}

// Starts each channel's storage from the flow at its index, so it needs the link made by
// AllocateFlowArrays and its starting flows of the inflows.
void SubbasinRouting::InitStorageCascade() {
  const double* water = tables_->Flow()[0];
  for (int i = 1; i <= ChannelCount(); ++i) {
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    c.table.InitState(water[c.flowIndex]);
  }
}

// Leaves value untouched whenever it returns false. Indexes above subbasinCount are inflows and
// have no column of observations, so they are turned away before observedColumns_ is read.
bool SubbasinRouting::ObservedSubstitute(int k, double& value) const {
  if (observedSubstitution_ != 1 || k > setup_.subbasinCount || observedColumns_ == nullptr ||
      observedRow_ == nullptr || *observedRow_ == nullptr)
    return false;
  const int column = observedColumns_[k];
  // A column of 0 or below means that the subbasin has no observations.
  if (column <= 0) return false;
  const double observed = (*observedRow_)[column];
  // The negated comparison refuses the nodata value, anything below it and NaN, so the computed
  // flow stays in use for gaps.
  if (!(observed > geometry.nodata_value)) return false;
  value = observed;
  return true;
}

// Appends to the list and does not clear it, so several descriptions can share one. The pointers
// lead into reservoirs_ and end with ReleaseModule.
void SubbasinRouting::CollectReservoirs(std::vector<Reservoir*>& reservoirs) {
  for (int i = 1; i <= setup_.elements.reservoirs; ++i)
    reservoirs.push_back(&reservoirs_[static_cast<std::size_t>(i)]);
}

void SubbasinRouting::FlushOutputs() {
  for (int i = 1; i <= setup_.elements.abstractions; ++i)
    abstractions_[static_cast<std::size_t>(i)].FlushBuffers(1);
  for (int i = 1; i <= setup_.elements.reservoirs; ++i)
    reservoirs_[static_cast<std::size_t>(i)].FlushBuffers(1);
}

// Abstractions and reservoirs flush their buffers before they are destroyed, or pending output
// would be lost. The element counts in setup_ stay as they were while the vectors become empty, so
// no method that loops over the elements may be called afterwards.
void SubbasinRouting::ReleaseModule() {
  const SubbasinRoutingElements& e = setup_.elements;
  DiagnosticsStream& d = *diagnostics_;
  d << " free memory TG " << setup_.subbasinCode;
  for (int i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    if (c.tributary) {
      d << ", OL " << i << " (Subb. " << c.code;
      for (int code : c.joinedCodes) d << ", " << code;
      d << ")";
    } else {
      d << ", (only ZL's)";
    }
  }
  if (e.inflows > 0) {
    d << ", --> ZLs...";
    for (int k = 1; k <= e.inflows; ++k)
      d << " " << inflows_[static_cast<std::size_t>(k)].code << ",";
  }
  if (e.abstractions > 0) {
    d << ", --> ALs...";
    for (int n = 1; n <= e.abstractions; ++n) {
      abstractions_[static_cast<std::size_t>(n)].FlushBuffers(1);
      d << " " << abstractionCodes_[static_cast<std::size_t>(n)] << ",";
    }
  }
  if (e.reservoirs > 0) {
    d << ", --> SPs...";
    for (int n = 1; n <= e.reservoirs; ++n) {
      reservoirs_[static_cast<std::size_t>(n)].FlushBuffers(1);
      d << " " << n << " ";
    }
  }
  d << " Rest...";
  // Must precede the clearing of the channels, which frees the rows the shared tables point to.
  DetachBuffers();
  channels_.clear();
  inflows_.clear();
  abstractions_.clear();
  reservoirs_.clear();
  accumulator_.clear();
  inflowStorage_.clear();
  inflowRows_.clear();
  ModelComponent::ReleaseModule();
  d << " ok" << kEndEntry;
}

}  // namespace hydmo
