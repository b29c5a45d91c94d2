// Set-up of the channel routing: the "[routing_model]" section with its routing
// descriptions, the tables shared with the irrigation, the statistics of the routed
// discharge and its tracers, and the release at the end of the run.
#include "routing/channel_routing_model.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/text_lines.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "routing/fatal_entry.h"
#include "routing/routing_description_text.h"

namespace hydmo {

namespace {

// Process 0 turns the routing section of the control file into one SubbasinRouting per
// description, while the other processes rank the sub-basins and then switch the model off.
// ReadSection goes through the description lines twice: CountDescriptions finds the totals that
// size the arrays, then JoinDescription and BuildDescription create the objects and record which
// sub-basin drains into which. The descriptions are handed pointers to arrays of the model, so
// these must keep their size and place afterwards. In the run the setters pass input on to the
// descriptions, and ReleaseModule writes the state and results before it takes the objects down.
constexpr int kTracerStatisticPrecision = 99;
constexpr const char* kRoutedUnitTexts[] = {"routed discharge [mm per subbasin] ",
                                            "routed discharge [ m3 per sec ] "};
constexpr const char* kRoutedUnknownUnit = "routed discharge (unknown measure)";

}  // namespace

ChannelRoutingModel::ChannelRoutingModel(int& error, const SubModelContext& context,
                                         ZoneStatisticsRegistry* registry, int registryCapacity,
                                         int stateReadCode, int tracerCount,
                                         TracerDefinition* tracers)
    : SubModel(error, context, std::string(GridContractOf().module), 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  state_.readCode = stateReadCode;
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Kept apart from moduleSwitch because the processes other than 0 switch the model off below,
    // yet SetUpLakeExchange must still know that the routing was wanted.
    rememberedSwitch_ = moduleSwitch;
    if (mpiRank == 0) rememberedSwitch_ = 1;
    if (moduleSwitch == 0) return;
    // The sub-basins are ranked together by every process; only process 0 routes.
    RankSoilModelZones(*this, subbasinGrid_, subbasinRecords_, subbasinIndex_, subbasinCount_,
                       largestCode_);
    // Every process exchanges the lake cells of every tracer.
    this->tracerCount = tracers != nullptr ? std::max(tracerCount, 0) : 0;
    tracerDefinitions = tracers;
    if (mpiRank != 0) {
      SwitchOff();
      return;
    }
    ReadSection(context);
  });
}

ChannelRoutingModel::~ChannelRoutingModel() {
  // Descriptions point into the shared flow tables: they go first.
  descriptions_.clear();
  // The model owns both arrays; zoneRecords and zoneIndex are second pointers to them, which
  // ReleaseModule sets to null so that they are not freed twice.
  delete[] subbasinRecords_;
  delete[] subbasinIndex_;
}

// Ends in an exception, so callers go on after a failed check without an else branch and may use
// the checked value directly.
void ChannelRoutingModel::Fail(const std::string& message, int code) const {
  ThrowFatalEntry(diagnostics_, message, code);
}

// Turns a sub-basin code into its rank 1..subbasinCount_. The result 0 means "no sub-basin" and
// covers codes outside the index array as well as codes inside it that have no valid rank, so
// callers must test for 0 before using it as a slot.
int ChannelRoutingModel::SubbasinIndexOf(int code) const {
  if (subbasinIndex_ == nullptr || code < 1 || code > largestCode_) return 0;
  const int index = subbasinIndex_[code];
  return index >= 1 && index <= subbasinCount_ ? index : 0;
}

void ChannelRoutingModel::ReadSection(const SubModelContext& context) {
  DiagnosticsStream& d = *diagnostics_;
  d << "file channel_routing_model, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
  settings_.observedSubstitution = moduleSwitch == 2 ? 1 : 0;
  const int n = subbasinCount_;
  // Sub-basins count from 1, so the arrays per sub-basin have one slot more than there are
  // sub-basins. This leaves 0 free to mean "none", as in downstream, where it marks an outlet.
  const std::size_t slots = static_cast<std::size_t>(n) + 1;

  // The routing descriptions and the zone statistics see the sub-basins as zones.
  zoneRecords = subbasinRecords_;
  zoneIndex = subbasinIndex_;
  zoneCount = n;
  maxZoneCode = largestCode_;

  subbasinAreas_.areas.resize(slots);
  for (std::size_t i = 0; i < slots; ++i)
    subbasinAreas_.areas[i] = subbasinRecords_[i].relativeArea;
  subbasinAreas_.flowFactors.assign(slots, 1.0);
  // Room for 2n + 1 entries: slot 0 is unused, the last one stays 0 as the end mark, and since a
  // sub-basin may be a tributary just once, at most n of the others are taken.
  routingTargets_.tributaries.assign(2 * slots - 1, 0);
  routingTargets_.downstream.assign(slots, 0);
  routingTargets_.description.assign(slots, 0);
  observedColumns_.assign(slots, 0);
  startDate = context.startDate;

  ChannelRoutingParameters& p = settings_.channels;
  const char* kSection = " in [routing_model]";
  if (!ScanControlNumber(controlFile, p.minSpecificDischarge, "smallest specific discharge",
                         kSection) ||
      !ScanControlNumber(controlFile, p.maxSpecificDischarge, "largest specific discharge",
                         kSection) ||
      !ScanControlNumber(controlFile, p.ratingIntervals, "number of discharge intervals",
                         kSection) ||
      !ScanControlNumber(controlFile, p.subIntervalCount, "number of time sub-intervals", kSection))
    Fail(
        "values for min/max specific discharge and/or discharge and time interval splitting   "
        "\nnot found in control file",
        exit_codes::kControlFileKey);
  SkipRestOfLine(controlFile);
  // The rows of flows hold the sub-intervals 1..G, and this number sizes them and is passed to the
  // channels, so with less than 1 there would be no first value to route.
  if (p.subIntervalCount < 1)
    Fail("the number of time sub-intervals of the routing is " +
             std::to_string(p.subIntervalCount) + "; at least 1 is needed",
         exit_codes::kControlFileKey);

  ReadControlPair(controlFile, settings_.statisticFileName, settings_.statisticCode,
                  "name of the Qstatfiles for ");
  ReadControlValue(controlFile, settings_.observedFileName, "name of spec.discharge files for ");
  ReadColumnDescriptors();
  ReadControlValue(controlFile, settings_.startOffset,
                   "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");

  // This first pass has to come before the arrays of inflows and the flow tables are sized, as
  // both use its totals.
  CountDescriptions();
  d << "number inbetween areas (routings)    : " << totals_.descriptions << kEndEntry;
  d << "number tributaries  total      (OL)  : "
    << totals_.tributaries + totals_.joined + totals_.joinedCodes << kEndEntry;
  d << " - flowing into another at the end   : " << totals_.tributaries << kEndEntry;
  d << " - flowing into another at the start : " << totals_.joined + totals_.joinedCodes
    << kEndEntry;
  // Codes joined by "&" share the channel of their SUMTRIB entry: they add tributaries but no
  // channel. One OL and one SUMTRIB with two "&" give 1 + 1 + 2 = 4 tributaries and 2 channels.
  d << "so the total of routingchannels is   : " << totals_.joined + totals_.tributaries
    << kEndEntry;
  d << "number of inflows              (ZL)  : " << totals_.inflows << kEndEntry;
  d << "number of abstractions         (AL)  : " << totals_.abstractions << kEndEntry;
  d << "number reservoirs              (SP)  : " << totals_.reservoirs << kEndEntry;

  SetUpTracerStatistics(context);
  const int t = tracerCount;
  const std::size_t width = slots;
  maxIrrigation_.assign((static_cast<std::size_t>(t) + 1) * width, 0.0);
  reservoirIrrigation_.assign((static_cast<std::size_t>(t) + 1) * width, 0.0);
  maxIrrigationRows_.resize(static_cast<std::size_t>(t) + 1);
  reservoirIrrigationRows_.resize(static_cast<std::size_t>(t) + 1);
  // One flat block holds the rows for 0..t, and the row pointers lead into it. With 3 sub-basins
  // and 2 tracers the width is 4, the block has 12 values and row 2 starts at value 8. The
  // pointers are handed to the descriptions below, so resizing either block later would leave them
  // dangling.
  for (std::size_t k = 0; k <= static_cast<std::size_t>(t); ++k) {
    maxIrrigationRows_[k] = maxIrrigation_.data() + k * width;
    reservoirIrrigationRows_[k] = reservoirIrrigation_.data() + k * width;
  }
  headwaterAvailability_.assign(slots, 0.0);
  irrigationOwed_.assign(slots, 0.0);
  irrigationSettled_.assign(slots, 0);

  // Must run before the descriptions are built, since their set-up copies the lake flag and the
  // read code. It may move the control file to another section, which the seek to
  // descriptionStart_ below makes good.
  ReadLakeModelSection("[lake_model]");
  RegisterLakePrecipitation();

  // The descriptions again, from their first line.
  if (std::fseek(controlFile, descriptionStart_, SEEK_SET) != 0)
    Fail(
        "error searching the second time for routing descriptions\nthe first run was ok., but "
        "not the second",
        exit_codes::kRoutingDescriptionEnd);
  std::string line;
  if (!ReadDescriptionLine(controlFile, line, diagnostics_))
    Fail("rerror reading routing description \n2nd run, (1st run: o.k.)",
         exit_codes::kRoutingDescriptionEnd);
  inflowDescription_.assign(static_cast<std::size_t>(totals_.inflows) + 1, 0);
  descriptions_.clear();
  // An empty entry takes slot 0, so that the descriptions can be addressed by their numbers from 1
  // on.
  descriptions_.emplace_back();
  // line is read one ahead: JoinDescription takes the current TG line and leaves in line the first
  // one that does not belong to it, which this condition then tests.
  while (line.find("TG") != std::string::npos) {
    const int number = DescriptionCount() + 1;
    d << "reading routing description " << number << kEndEntry;
    const std::string text = JoinDescription(line);
    BuildDescription(number, text);
  }
  // A keyword line that no "TG" line leads would be dropped without a word.
  if (HoldsRoutingKeyword(line))
    Fail("the routing description line \"" + line.substr(0, line.find('\n')) +
             "\" follows no line with \"TG\"; every description begins with its TG line",
         exit_codes::kControlFileKey);
  CheckNoDescriptionAfterBlock(line);
  // Possible only now, because the downstream links are complete once the last description is
  // built.
  CheckDownstreamCycles();

  // The set-up runs in three passes over the descriptions, so that the reservoirs of all of them
  // are registered in reservoirMap_ before the first outflow is computed or abstraction rule is
  // read, and the rating tables are written after that.
  for (int i = 1; i <= DescriptionCount(); ++i) {
    SubbasinRouting& r = Description(i);
    r.ReadReservoirRules(controlFile);
    r.RegisterReservoirs(&reservoirMap_);
    r.SetAbstractionMap(&connectionMap_);
  }
  for (int i = 1; i <= DescriptionCount(); ++i) {
    Description(i).ComputeReservoirOutflows();
    Description(i).ReadAbstractionRules(controlFile);
  }
  for (int i = 1; i <= DescriptionCount(); ++i) {
    SubbasinRouting& r = Description(i);
    r.CheckSubbasinArea();
    r.WriteRatingTables();
    r.SetIrrigationArrays(maxIrrigationRows_.data(), reservoirIrrigationRows_.data());
    r.SetIrrigationOwed(irrigationOwed_.data(), irrigationSettled_.data());
  }

  SetUpRoutedStatistics(context);

  const int z = totals_.inflows;
  tables_ = std::make_unique<RoutingFlowTables>(t, n + z + totals_.abstractions + 2, n + z,
                                                p.subIntervalCount);
  // One value for each row 0..t and each flow 0..n + z, the same extent as is given to the flow
  // tables: 3 sub-basins, 1 inflow and 2 tracers make 3 · 5 = 15 values.
  warmUpSaved_.assign((static_cast<std::size_t>(t) + 1) * (static_cast<std::size_t>(n + z) + 1),
                      0.0);
  routed_.assign(slots, 0.0);

  observed_.Open(settings_.observedFileName, observedColumns_, n, startDate, diagnostics_);
  // Without observations nothing can stand in for an inflow.
  if (!observed_.IsOpen()) settings_.observedSubstitution = 0;
  CloseControlFileChecked();
}

// Reads pairs of sub-basin code and column and files the column under the rank of the sub-basin.
// Sub-basins without a pair keep column 0, no observed discharge; if a code is given twice, the
// later column replaces the earlier one.
void ChannelRoutingModel::ReadColumnDescriptors() {
  int count = 0;
  ReadControlValue(controlFile, count, "number column descriptors for");
  for (int k = 0; k < count; ++k) {
    int code = 0;
    int column = 0;
    const std::string what = "column descriptor " + std::to_string(k + 1);
    if (!ScanControlNumber(controlFile, code, "subbasin code of " + what, " in [routing_model]"))
      Fail("error reading a subbasin index for column indexing in routing model",
           exit_codes::kControlFileKey);
    if (!ScanControlNumber(controlFile, column, "column of " + what, " in [routing_model]"))
      Fail("error reading a column number for column indexing in routing model",
           exit_codes::kControlFileKey);
    const int index = SubbasinIndexOf(code);
    if (index == 0)
      Fail("column descriptor " + std::to_string(k + 1) + " of the routing model names code " +
               std::to_string(code) + ", which is no subbasin (according to zones)",
           exit_codes::kRoutingCode);
    if (column < 0)
      Fail("column descriptor " + std::to_string(k + 1) + " of the routing model gives column " +
               std::to_string(column) + " for subbasin " + std::to_string(code) +
               "; columns count from 1 (0: no observed discharge)",
           exit_codes::kControlFileKey);
    observedColumns_[static_cast<std::size_t>(index)] = column;
  }
  // The pairs end somewhere within a line, whose rest has to go before the next value is read.
  // With a count of 0 no pair line was begun, and skipping would lose a line.
  if (count > 0) SkipRestOfLine(controlFile);
}

// Notes where the descriptions start and counts the element tokens up to the first line without a
// routing keyword. The control file must stand exactly at the first description line when this is
// called.
void ChannelRoutingModel::CountDescriptions() {
  descriptionStart_ = std::ftell(controlFile);
  const char* eof = "error reading a routing description from control file! (eof reached).";
  std::string line;
  if (!ReadDescriptionLine(controlFile, line, diagnostics_))
    Fail(eof, exit_codes::kRoutingDescriptionEnd);
  while (HoldsRoutingKeyword(line)) {
    if (line.find("TG") != std::string::npos) ++totals_.descriptions;
    totals_.tributaries += CountToken(line, "OL");
    totals_.joinedCodes += CountToken(line, "&");
    totals_.joined += CountToken(line, "SUMTRIB");
    totals_.inflows += CountToken(line, "ZL");
    totals_.abstractions += CountToken(line, "AL");
    totals_.reservoirs += CountToken(line, "SP");
    // The block ends at a line without a keyword, so at least one more line has to follow the last
    // description; the end of the file is an error here.
    if (!ReadDescriptionLine(controlFile, line, diagnostics_))
      Fail(eof, exit_codes::kRoutingDescriptionEnd);
  }
}

// Joins the lines of one description into one text. On entry line holds its first line, on return
// the first line after it, so the caller must go on with line instead of reading a new one.
std::string ChannelRoutingModel::JoinDescription(std::string& line) {
  std::string text;
  do {
    // The line end at the back shows that the line was read whole; without it the rest of a line
    // cut off at the limit would be taken for a line of its own.
    if (line.empty() || line.back() != '\n')
      Fail("string is too long (max. " + std::to_string(kDescriptionLineLimit + 1) + " chars):\n" +
               line,
           exit_codes::kRoutingLineTooLong);
    // Just the line end is removed and nothing is put in its place: "12" at the end of a line and
    // "3" at the start of the next would become "123", so the lines need a separator where they
    // meet.
    line.pop_back();
    text += line;
    if (text.size() > kDescriptionTextLimit)
      Fail("routing description " + std::to_string(DescriptionCount() + 1) + " is longer than " +
               std::to_string(kDescriptionTextLimit) + " characters once its lines are joined",
           exit_codes::kRoutingLineTooLong);
    if (!ReadDescriptionLine(controlFile, line, diagnostics_))
      Fail("unexpected end of control file reached reading routing descriptions",
           exit_codes::kRoutingDescriptionEnd);
  } while (ContinuesDescription(line));
  return text;
}

// Parses one description, checks it against the earlier ones, then creates its object and its
// elements. The checks come before any link is stored, so that routingTargets_ still shows the
// earlier descriptions alone while they run.
void ChannelRoutingModel::BuildDescription(int number, const std::string& text) {
  DescriptionCodes codes;
  codes.isSubbasin = [this](int code) { return SubbasinIndexOf(code) > 0; };
  codes.inflowTotal = totals_.inflows;
  codes.controlFileName = controlFileName;
  codes.start = startDate;
  const ParsedDescription parsed = ParseDescriptionText(text, codes, diagnostics_);

  SubbasinRoutingSetup setup;
  setup.subbasinCode = parsed.subbasinCode;
  setup.area = parsed.area;
  setup.flowFactor = parsed.flowFactor;
  setup.timeStep = timeStep;
  setup.subbasinCount = subbasinCount_;
  setup.subIntervalCount = settings_.channels.subIntervalCount;
  setup.elements = parsed.elements;
  setup.subbasinAreas = &subbasinAreas_;
  setup.tracerCount = tracerCount;
  setup.tracers = tracerDefinitions;
  setup.lakeSwitch = lakes_.flag;
  setup.lakeReadGrids = state_.readCode;
  const int tg = SubbasinIndexOf(parsed.subbasinCode);
  // A sub-basin has one outlet: its water is routed by one description and flows into
  // one downstream sub-basin.
  if (const int earlier = routingTargets_.description[static_cast<std::size_t>(tg)]; earlier > 0)
    Fail("routing descriptions " + std::to_string(earlier) + " and " + std::to_string(number) +
             " both describe subbasin " + std::to_string(parsed.subbasinCode) +
             "; a subbasin has one routing description",
         exit_codes::kRoutingCode);
  auto takenBy = [&](int code) {
    return routingTargets_.downstream[static_cast<std::size_t>(SubbasinIndexOf(code))];
  };
  // A tributary can be taken in two ways: by an earlier description, which downstream shows, or
  // twice within this one, which just seen can show because downstream is not written until the
  // checks are done. The error text names the sub-basin it already flows into, which in the second
  // case is the one being described.
  auto checkTributary = [&](int code, std::vector<int>& seen) {
    const int downstream = takenBy(code);
    const bool twice = std::find(seen.begin(), seen.end(), code) != seen.end();
    if (downstream == 0 && !twice) {
      seen.push_back(code);
      return;
    }
    const int into =
        twice ? parsed.subbasinCode : static_cast<int>(subbasinRecords_[downstream].zoneCode);
    Fail("routing description " + std::to_string(number) + " (subbasin " +
             std::to_string(parsed.subbasinCode) + ") lists tributary " + std::to_string(code) +
             ", which is already a tributary of subbasin " + std::to_string(into) +
             "; the water of a subbasin flows into one channel only",
         exit_codes::kRoutingCode);
  };
  std::vector<int> seen;
  for (const ChannelEntry& e : parsed.tributaries) checkTributary(e.code, seen);
  for (const ChannelEntry& e : parsed.joined) {
    checkTributary(e.code, seen);
    for (int code : e.joinedCodes) checkTributary(code, seen);
  }

  // The vector holds pointers, so the object stays where it is, and the reference r stays good,
  // when later descriptions make the vector grow.
  descriptions_.push_back(std::make_unique<SubbasinRouting>(*this, setup));
  SubbasinRouting& r = *descriptions_.back();
  routingTargets_.description[static_cast<std::size_t>(tg)] = number;

  auto addTributary = [&](int code) {
    const int index = SubbasinIndexOf(code);
    // The last slot stays 0 and ends the list.
    if (tributaryCount_ + 2 < static_cast<int>(routingTargets_.tributaries.size()))
      routingTargets_.tributaries[static_cast<std::size_t>(++tributaryCount_)] = index;
    routingTargets_.downstream[static_cast<std::size_t>(index)] = tg;
  };
  const ChannelRoutingParameters& p = settings_.channels;
  const int flag = settings_.observedSubstitution;
  // The elements of a description are numbered in one run: tributaries, joined tributaries,
  // inflows, abstractions, reservoirs. With 2, 1, 1, 1 and 1 of them the channels are 1 to 4, the
  // abstraction is 5 and the reservoir 6. Changing the order of the loops would change these
  // numbers.
  int channel = 0;
  for (const ChannelEntry& e : parsed.tributaries) {
    addTributary(e.code);
    r.SetUpChannel(++channel, e.code, {}, e.values, p, flag, true);
  }
  for (const ChannelEntry& e : parsed.joined) {
    addTributary(e.code);
    for (int code : e.joinedCodes) addTributary(code);
    r.SetUpChannel(++channel, e.code, e.joinedCodes, e.values, p, flag, true);
  }
  for (const InflowEntry& e : parsed.inflows) {
    ++channel;
    // The inflow's code serves as the slot, in a vector sized by the total of inflows from the
    // counting pass; the parser was given that total in codes.inflowTotal.
    inflowDescription_[static_cast<std::size_t>(e.source.code)] = number;
    r.SetUpInflow(channel, e.source);
    r.SetUpChannel(channel, e.source.code, {}, e.values, p, flag, false);
  }
  std::istringstream stream(text);
  int element = channel;
  // The calls share one stream, so that each abstraction is searched for from where the one before
  // it stopped.
  for (int k = 1; k <= parsed.elements.abstractions; ++k)
    r.SetUpAbstraction(controlFile, ++element, stream, p.subIntervalCount, startDate);
  // The reservoirs are looked for from the start of the text again. clear has to come first, since
  // a stream left in a failed state does not carry out the seek.
  stream.clear();
  stream.seekg(0);
  for (int k = 1; k <= parsed.elements.reservoirs; ++k)
    r.SetUpReservoir(controlFile, ++element, stream, p.subIntervalCount);
}

// Looks through the rest of the section for routing entries that the block did not reach, for
// instance descriptions behind an empty line, which would otherwise stay out of the routing
// unnoticed. It begins with the line that ended the block and moves the control file forward.
void ChannelRoutingModel::CheckNoDescriptionAfterBlock(const std::string& stop) {
  const auto shown = [](const std::string& line) {
    return "\"" + line.substr(0, line.find_first_of("\r\n")) + "\"";
  };
  std::string line = stop;
  for (;;) {
    // Tested before the routing entries, so that the next section ends the search and its lines
    // are not taken for descriptions.
    if (OpensSection(line)) return;
    if (HoldsRoutingEntry(line))
      Fail("the routing description line " + shown(line) +
               " is not read: the block of routing descriptions ended at the line " + shown(stop) +
               " before it, after " + std::to_string(DescriptionCount()) +
               " description(s). The descriptions follow the line of the R-square offset "
               "directly, one line after the other, without empty or other lines between them",
           exit_codes::kControlFileKey);
    if (!ReadLineWithEnd(controlFile, line)) return;
  }
}

void ChannelRoutingModel::CheckDownstreamCycles() const {
  // A walk longer than the number of sub-basins has come back to where it was.
  const std::vector<int>& down = routingTargets_.downstream;
  for (int start = 1; start <= subbasinCount_; ++start) {
    int at = start;
    int steps = 0;
    // A path without a circle reaches 0 after at most n moves, and the loop allows n + 1. With 3
    // sub-basins and the links 1 to 2, 2 to 3 and 3 to 2, the walk from 1 goes 2, 3, 2, 3 and
    // stops after 4 moves at 3, which lies on the circle; the message then reads "3 -> 2 -> 3", in
    // sub-basin codes.
    while (at != 0 && steps <= subbasinCount_) {
      at = down[static_cast<std::size_t>(at)];
      ++steps;
    }
    if (at == 0) continue;
    // at lies on the cycle: name its sub-basins in flow order.
    std::string names;
    const int first = at;
    do {
      if (!names.empty()) names += " -> ";
      names += std::to_string(static_cast<int>(subbasinRecords_[at].zoneCode));
      at = down[static_cast<std::size_t>(at)];
    } while (at != first);
    names += " -> " + std::to_string(static_cast<int>(subbasinRecords_[first].zoneCode));
    Fail("the routing descriptions send the water of subbasins " + names +
             " around in a circle; every subbasin must drain to an outlet",
         exit_codes::kRoutingCode);
  }
}

// Creates the grid that GatherLakeCells fills with the water input of the lake cells. It is called
// from ReadSection, so just process 0 gets it, whether or not the lake flag is set.
void ChannelRoutingModel::RegisterLakePrecipitation() {
  const int index = gridTable->FirstFreeIndex(1);
  if (index == 0)
    Fail("no more free grids in memory, (max. " + std::to_string(kGridTableLimit) + ")!",
         exit_codes::kGridTable);
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  lakes_.precipitation = matrix(1, nrows, 1, ncols, nrows);
  // The gather writes lake cells alone, so the other cells keep the 0 they get here.
  for (int r = 1; r <= nrows; ++r)
    std::fill(lakes_.precipitation[r] + 1, lakes_.precipitation[r] + ncols + 1, 0.0);
  RegisterGrid(index, grids::kLakePrecipitation.Name(), lakes_.precipitation, nullptr, 0,
               grids::kLakePrecipitation, 0, 1, nrows);
  lakes_.precipitationIndex = index;
}

void ChannelRoutingModel::SetUpRoutedStatistics(const SubModelContext& context) {
  const int n = subbasinCount_;
  // The statistic gets a copy of the records, so that its sums do not mix with the sub-basin table
  // that the routing uses. It is given the address of the copy, which therefore must not be
  // resized while the statistic exists.
  statisticRecords_.assign(subbasinRecords_, subbasinRecords_ + n + 1);
  int error = 0;
  statistic_ = std::make_unique<DischargeStatistic>(
      error, diagnostics_, statisticRecords_.data(), subbasinAreas_.areas.data(), n,
      settings_.statisticCode, settings_.statisticFileName, outputDirectory,
      context.zoneOutputCount, context.zoneOutputList, timeStep < 60);

  // This leaves the routing section, so it has to come after the reservoir and abstraction rules
  // were read.
  SeekSection("[output_interval]", true);
  SkipRestOfLine(controlFile);
  SkipRestOfLine(controlFile);
  ReadControlValue(controlFile, settings_.unitFlag, "unit of the routed discharge in ");
  if (error != 0) ThrowExitCode(error);
  // Just 0 and 1 are slots of the text table; any other flag gets the text for an unknown unit
  // instead of reading outside the table.
  const char* text = settings_.unitFlag == 0 || settings_.unitFlag == 1
                         ? kRoutedUnitTexts[settings_.unitFlag]
                         : kRoutedUnknownUnit;
  observedRegistryIndex_ = statistic_->WriteHeader(text, moduleName_, registry_, registryCapacity_);
}

void ChannelRoutingModel::SetUpTracerStatistics(const SubModelContext& context) {
  const int n = subbasinCount_;
  tracerOutputs_.clear();
  // Brought to full size before the loop, because the statistics are given addresses inside its
  // entries. Slot 0 stays without a statistic, which is why FlushBuffers tests the pointer.
  tracerOutputs_.resize(static_cast<std::size_t>(tracerCount) + 1);
  for (int i = 1; i <= tracerCount; ++i) {
    const TracerDefinition& tracer = tracerDefinitions[i];
    TracerOutput& out = tracerOutputs_[static_cast<std::size_t>(i)];
    out.records.assign(subbasinRecords_, subbasinRecords_ + n + 1);
    // The records are copies of the sub-basin table, one set per tracer; the sums copied with them
    // are cleared so that the statistic starts from 0.
    for (ZoneRecord& r : out.records) {
      r.weightSum = 0;
      r.valueSum = 0;
    }
    int error = 0;
    out.statistic = std::make_unique<ZoneStatistic>(
        error, diagnostics_, nullptr, 0, 0, out.records.data(), n, tracer.statcode,
        kTracerStatisticPrecision, TracerFileName(tracer, moduleName_, tracer.statext),
        outputDirectory, context.zoneOutputCount, context.zoneOutputList, timeStep < 60);
    if (error != 0) ThrowExitCode(error);
    out.statistic->WriteHeader(
        "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ",
        moduleName_, registry_, registryCapacity_);
  }
}

void ChannelRoutingModel::ReleaseTracerStatistics() {
  tracerOutputs_.clear();
}

// Takes the runoff arrays of the step. In routing-only mode a null input is replaced by what
// ReadRoutingOnlyInput returns; if there is still none, the run ends, since nothing could be
// routed.
void ChannelRoutingModel::SetRunoffInput(SubbasinRunoffArrays runoff) {
  if (!IsActive()) return;
  // Routing-only mode: the runoff of an earlier run is read instead.
  if (runoff == nullptr && routingOnly) runoff = ReadRoutingOnlyInput();
  inputs_.runoff = runoff;
  if (inputs_.runoff == nullptr)
    Fail(
        "No valid discharges for discharge routing!\nYou have to run the model including at "
        "least precipitation interpolation and soil model\nif discharges are wished.",
        exit_codes::kNoRunoffForRouting);
}

void ChannelRoutingModel::SetIrrigationDemand(IrrigationDemandRecord* demand) {
  if (!IsActive()) return;
  inputs_.irrigationDemand = demand;
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).SetIrrigationDemand(demand);
}

void ChannelRoutingModel::SetRiverExchangeRecords(RiverExchangeRecord* records) {
  if (!IsActive()) return;
  inputs_.riverExchange = records;
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).SetRiverExchangeRecords(records, i);
}

// Appends to the given list without clearing it. An inactive model adds nothing, so
// ContinueLakeCells then has no volumes to pass on.
void ChannelRoutingModel::CollectReservoirs(std::vector<Reservoir*>& reservoirs) {
  if (!IsActive()) return;
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).CollectReservoirs(reservoirs);
}

void ChannelRoutingModel::FlushBuffers() {
  if (!IsActive()) return;
  if (statistic_) statistic_->FlushRows();
  for (TracerOutput& out : tracerOutputs_)
    if (out.statistic) out.statistic->FlushRows();
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).FlushOutputs();
}

void ChannelRoutingModel::ReleaseModule() {
  if (moduleSwitch > 0) {
    // The state is written first, while the descriptions and flow tables still exist. The
    // efficiency table likewise needs the statistic, and so comes before its reset.
    if (initialised != 0) WriteState();
    ReleaseTracerStatistics();
    if (initialised != 0 && observed_.IsOpen() && mpiRank == 0 && statistic_)
      statistic_->WriteEfficiencyTable(observed_.LinearSums(), observed_.LogarithmicSums());
    // The statistic writes what it still holds when it goes.
    statistic_.reset();
    // The descriptions point into the flow tables, so they are released and destroyed before
    // tables_ is.
    for (int i = 1; i <= DescriptionCount(); ++i) Description(i).ReleaseModule();
    descriptions_.clear();
    tables_.reset();
    onlyInput_.Close();
    onlyRunoff_.Free();
  }
  // Stands outside the switch test, so the matrix goes back even if the model was switched off
  // meanwhile. The grid is taken from the table before its memory is freed, so that no entry
  // points to freed rows, and the index 0 makes a second call skip this block.
  if (lakes_.precipitationIndex > 0) {
    UnregisterGrid(lakes_.precipitationIndex);
    FreeMatrix(lakes_.precipitation, 1, geometry.nrows, 1, geometry.ncols);
    lakes_.precipitation = nullptr;
    lakes_.precipitationIndex = 0;
  }
  // The base frees nothing of the sub-basin table, which this model owns.
  zoneRecords = nullptr;
  zoneIndex = nullptr;
  SubModel::ReleaseModule();
}

}  // namespace hydmo
