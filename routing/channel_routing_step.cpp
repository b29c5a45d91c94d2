// The routing step on process 0: runoff and inflows into the flow tables, every routing
// description in order, the water the rivers hand on for irrigation, the comparison with
// observed discharge and the outputs; before the first step the connections of internal
// inflows and abstractions and the warm-up runs that fill the channels.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/zone_statistic.h"
#include "routing/channel_routing_model.h"

namespace hydmo {

namespace {

constexpr const char* kConnectionError =
    "\n ---> Error in connecting internal abstractions with internal inflows:\n";
constexpr double kMinutesPerHour = 60;

// Only these modes take part in the pairing of ConnectInternalInflows. An abstraction in another
// mode is passed over there, even if its code equals that of an internal inflow, and is not
// reported as loose.
bool IsInternalMode(AbstractionMode mode) {
  return mode == AbstractionMode::kIntern || mode == AbstractionMode::kInternWithRule ||
         mode == AbstractionMode::kInternWithRuleFromReservoir;
}

}  // namespace

// The order of the steps matters: the flow table is filled and the descriptions get their flow
// arrays before the internal inflows are connected, and the storage cascades are set up before the
// warm-up routes through them. In each row of the table, columns 1 to n hold the runoff of the
// sub-basins and columns n+1 to n+z the inflows, which begin at zero. With the routing switched
// off nothing is touched.
void ChannelRoutingModel::InitializeRouting() {
  if (!IsActive()) return;
  const int n = subbasinCount_;
  const int z = totals_.inflows;
  double** flow = tables_->Flow();
  for (int t = 0; t <= tracerCount; ++t) {
    for (int k = 1; k <= n; ++k) flow[t][k] = inputs_.runoff[t][k];
    for (int k = n + 1; k <= n + z; ++k) flow[t][k] = 0;
  }
  for (int i = 1; i <= DescriptionCount(); ++i)
    Description(i).AllocateFlowArrays(*tables_, observed_.CurrentRowAddress(),
                                      observedColumns_.data());
  tables_->SpreadOverSubIntervals();
  ConnectInternalInflows();
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).InitStorageCascade();

  // Enough passes for the slowest water to cross every channel of the network once.
  long hours = 0;
  // The longest travel time of each description is added up as if the descriptions lay one behind
  // the other, whatever the shape of the network. A description without channels adds nothing.
  for (int i = 1; i <= DescriptionCount(); ++i) {
    SubbasinRouting& r = Description(i);
    int largest = 0;
    for (int c = 1; c <= r.ChannelCount(); ++c)
      largest = std::max(largest, static_cast<int>(r.Channel(c).table.travelTime[1]));
    hours += largest;
  }
  // The time step is in minutes, so the hours are turned into steps and rounded up. A sum of 30
  // hours gives 30 / 1440 * 60 = 1.25, hence 2 passes, with daily steps and 30 passes with hourly
  // ones. The lower limit keeps one pass for a network without travel time.
  warmUpRuns_ = std::max(
      1, static_cast<int>(std::ceil(static_cast<double>(hours) / timeStep * kMinutesPerHour)));
  if (state_.readCode == 0) {
    *diagnostics_ << "routing the initialization discharges (" << warmUpRuns_ << " times)";
    for (int run = 0; run < warmUpRuns_; ++run) {
      RouteWarmUp();
      *diagnostics_ << ".";
    }
    *diagnostics_ << kEndEntry;
  }
  // A re-route warms up as the run whose runoff it reads did, before that runoff existed;
  // the first step then routes the row of the start date.
  FillRoutingOnlyRunoff();
}

// One warm-up pass routes the same runoff again and keeps only what it changed inside the
// descriptions and in the inflow columns. Routing overwrites the sub-basin columns of the flow
// table, so they are saved before and put back after the pass; otherwise the next pass would take
// routed water for runoff.
void ChannelRoutingModel::RouteWarmUp() {
  const int n = subbasinCount_;
  const int width = n + totals_.inflows;
  double** flow = tables_->Flow();
  // The saved table is one flat array with width + 1 entries per tracer row, so that k can count
  // from 1 as in the flow table. With 3 sub-basins and 2 inflows the entry t = 1, k = 2 lies at 1
  // * 6 + 2 = 8.
  auto saved = [&](int t, int k) -> double& {
    return warmUpSaved_[static_cast<std::size_t>(t) * (static_cast<std::size_t>(width) + 1) +
                        static_cast<std::size_t>(k)];
  };
  for (int t = 0; t <= tracerCount; ++t)
    for (int k = 1; k <= width; ++k) saved(t, k) = flow[t][k];
  tables_->SpreadOverSubIntervals();
  const ModelDate warmUp{};
  for (int i = 1; i <= DescriptionCount(); ++i) Description(i).Route(warmUp);
  // The sub-basins start again from their runoff; the inflows keep what the pass left.
  for (int t = 0; t <= tracerCount; ++t)
    for (int k = 1; k <= n; ++k) flow[t][k] = saved(t, k);
}

// Pairs internal inflows with internal abstractions by their code. For each internal inflow the
// abstractions of all descriptions are searched, without stopping at the first match, so that a
// second one with the same code is noticed. A further pass over the abstractions then finds those
// that no inflow has claimed. An inconsistent set-up ends in Fail before any water is routed.
void ChannelRoutingModel::ConnectInternalInflows() {
  DiagnosticsStream& d = *diagnostics_;
  d << "checking connection of internal inflows and abstractions" << kEndEntry;
  const int count = DescriptionCount();
  std::vector<std::vector<bool>> connected(static_cast<std::size_t>(count) + 1);
  for (int i = 1; i <= count; ++i)
    connected[static_cast<std::size_t>(i)].assign(
        static_cast<std::size_t>(Description(i).Elements().abstractions) + 1, false);

  for (int j = 1; j <= count; ++j) {
    SubbasinRouting& target = Description(j);
    for (int l = 1; l <= target.Elements().inflows; ++l) {
      const RoutingInflow& inflow = target.Inflow(l);
      if (inflow.mode != InflowMode::kIntern) continue;
      const int c = inflow.code;
      bool found = false;
      for (int dd = 1; dd <= count; ++dd) {
        SubbasinRouting& source = Description(dd);
        for (int a = 1; a <= source.Elements().abstractions; ++a) {
          Abstraction& abstraction = source.AbstractionElement(a);
          if (!IsInternalMode(abstraction.Mode()) || source.AbstractionCode(a) != c) continue;
          if (found)
            Fail(std::string(kConnectionError) + "in routing description " + std::to_string(dd) +
                     " for TG " + std::to_string(source.SubbasinCode()) + ":\nInflow " +
                     std::to_string(c) + " is already connected to an internal abstraction.\n" +
                     "Each abstaction (AL-element) must be conencted to exactly one internal "
                     "inflow(ZL-element)\n",
                 exit_codes::kInternalInflowTaken);
          found = true;
          // The sub-basin codes are compared, not the description numbers, so two descriptions of
          // the same sub-basin cannot be connected with each other either.
          if (source.SubbasinCode() == target.SubbasinCode())
            Fail(std::string(kConnectionError) + "Abstraction AL " + std::to_string(c) +
                     " from routing description " + std::to_string(dd) + " and inflow ZL " +
                     std::to_string(c) + " are both defined for the same routing-subbasin TG " +
                     std::to_string(target.SubbasinCode()) + ".\nthis is not allowed\n",
                 exit_codes::kInternalSameSubbasin);
          // The target's first tributary channel and its area go along with the connection. Both
          // stay 0 for a target without tributary channels, for which Channel(1) must not be
          // asked.
          int firstTributary = 0;
          double firstArea = 0;
          if (target.Elements().tributaryChannels > 0) {
            firstTributary = target.Channel(1).flowIndex;
            firstArea = subbasinAreas_.FlowArea(firstTributary);
          }
          abstraction.SetValues(target.SubbasinIndex(), target.Area(), target.FlowFactor(),
                                firstTributary, firstArea);
          connected[static_cast<std::size_t>(dd)][static_cast<std::size_t>(a)] = true;
        }
      }
      if (!found)
        Fail(std::string(kConnectionError) + "in routing description " + std::to_string(j) +
                 " for TG " + std::to_string(target.SubbasinCode()) + ":\nInternal Inflow ZL " +
                 std::to_string(c) +
                 " has no conenction to an internal abstraction.\nthis is not allowed\n",
             exit_codes::kInternalInflowUnfed);
    }
  }
  // Runs only after the search above is complete, because an abstraction may be claimed by an
  // inflow of any description, including the last.
  for (int i = 1; i <= count; ++i) {
    SubbasinRouting& source = Description(i);
    for (int a = 1; a <= source.Elements().abstractions; ++a)
      if (IsInternalMode(source.AbstractionElement(a).Mode()) &&
          !connected[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)])
        Fail(std::string(kConnectionError) + "in routing description " + std::to_string(i) +
                 " for TG " + std::to_string(source.SubbasinCode()) +
                 ":\nInternal abstraction AL " + std::to_string(source.AbstractionCode(a)) +
                 " is not connected to any internal inflow.\n",
             exit_codes::kInternalAbstractionLoose);
  }
}

// Gives the routed water of sub-basin i as a depth or, with unitFlag 1, as a discharge. For the
// discharge, areas[0] scales the sub-basin's own entry, the depth is spread over the minutes of
// the step, and the flow factor of its description is divided out: with a factor of 2, a depth of
// 3 mm counts as 1.5 mm. A sub-basin without a description has the factor 1.
double ChannelRoutingModel::RoutedValue(int i) const {
  const double depth = tables_->Flow()[0][i];
  if (settings_.unitFlag != 1) return depth;
  const double area = subbasinAreas_.areas[0] * subbasinAreas_.areas[static_cast<std::size_t>(i)];
  const int d = routingTargets_.description[static_cast<std::size_t>(i)];
  const double factor = d > 0 ? descriptions_[static_cast<std::size_t>(d)]->FlowFactor() : 1.0;
  return area * kMmToM3sPerMinute / timeStep * depth / factor;
}

// Gathering and scattering the lake cells stand outside the test for process 0, so that every
// process takes part in them; the routing between them runs on process 0 only. The scatter has to
// follow the routing, since it hands out the storage the routing left in the lakes.
void ChannelRoutingModel::RunTimeStep(const ModelDate& date) {
  date_ = date;
  if (lakes_.flag != 0 && rememberedSwitch_ > 0) GatherLakeCells();
  if (mpiRank == 0 && IsActive()) {
    std::string progress;
    // The day is compared with the one last reported, so a re-route with hourly steps prints its
    // progress once a day and not 24 times.
    if (routingOnly != 0 && date.day != lastProgressDay_) {
      char text[64];
      std::snprintf(text, sizeof text, "routing only for day %.04d-%.02d-%.02d", date.year,
                    date.month, date.day);
      progress = text;
      lastProgressDay_ = date.day;
    }
    if (!omp_in_parallel())
      BeginTimeStep(date, nullptr, progress.empty() ? nullptr : progress.c_str());

    // Comes before the descriptions are routed: it replaces the demand they work with and clears
    // the rows that HandOnHeadwaterAvailability adds to at the end of the step.
    if (inputs_.irrigationDemand != nullptr) ApplyIrrigationDemand();
    std::fill(irrigationSettled_.begin(), irrigationSettled_.end(), 0);
    double** flow = tables_->Flow();
    for (int t = 0; t <= tracerCount; ++t)
      for (int k = 1; k <= subbasinCount_; ++k) flow[t][k] = inputs_.runoff[t][k];
    for (int i = 1; i <= DescriptionCount(); ++i) Description(i).ReadInflows(date_);
    tables_->SpreadOverSubIntervals();
    for (int i = 1; i <= DescriptionCount(); ++i) {
      SubbasinRouting& r = Description(i);
      r.Route(date_);
      r.UpdateRiverExchangeRecords();
    }
    if (inputs_.irrigationDemand != nullptr) HandOnHeadwaterAvailability();
    // The comparison and the outputs both read routed_, so it is filled before them. The observed
    // window moves on only after the comparison, which still needs the row of this step.
    for (int i = 1; i <= subbasinCount_; ++i) routed_[static_cast<std::size_t>(i)] = RoutedValue(i);
    CompareWithObserved();
    observed_.Move(date_, diagnostics_);
    WriteOutputs(date_);
  }
  if (lakes_.flag != 0 && rememberedSwitch_ > 0) {
    ScatterLakeStorage();
    // The ponding the lakes leave is the state the next step (or a continued run) starts
    // from. Every process writes with the step's date (only process 0 began the step).
    if (WritesLakePonding()) {
      currentDate = date;
      WriteGridOutputs(lakes_.pondingStorage, 1, false);
    }
  }
}

// Works on the demand records in place: valueSum is overwritten with the part left to the rivers,
// given the reservoir water in row 0. It should therefore run once per step on freshly filled
// records.
void ChannelRoutingModel::ApplyIrrigationDemand() {
  IrrigationDemandRecord* demand = inputs_.irrigationDemand;
  for (int i = 1; i <= subbasinCount_; ++i) {
    for (int t = 0; t <= tracerCount; ++t) maxIrrigationRows_[static_cast<std::size_t>(t)][i] = 0;
    IrrigationDemandRecord& record = demand[i];
    record.valueSum = RiverIrrigationDemand(record, reservoirIrrigationRows_[0][i]);
  }
}

bool ChannelRoutingModel::OwesIrrigation() const {
  return std::any_of(irrigationOwed_.begin(), irrigationOwed_.end(),
                     [](double owed) { return owed != 0; });
}

// Adds the water each listed tributary can give to every sub-basin downstream of it. A tributary
// with its own description gives its demand's valueSum; a headwater gives its availability less
// its flow, converted to the depth on its relativeArea. A negative amount counts as zero, and the
// first entry that is not positive ends the list.
void ChannelRoutingModel::HandOnHeadwaterAvailability() {
  const IrrigationDemandRecord* demand = inputs_.irrigationDemand;
  const double* const* flow = tables_->Flow();
  const std::vector<int>& list = routingTargets_.tributaries;
  for (int i = 1; i <= subbasinCount_ && static_cast<std::size_t>(i) < list.size(); ++i) {
    const int a = list[static_cast<std::size_t>(i)];
    if (a <= 0) break;
    const double areaA = demand[a].relativeArea;
    double amount = 0;
    if (routingTargets_.description[static_cast<std::size_t>(a)] > 0)
      amount = demand[a].valueSum;
    else if (areaA != 0)
      amount = headwaterAvailability_[static_cast<std::size_t>(a)] -
               flow[0][a] * subbasinAreas_.areas[static_cast<std::size_t>(a)] / areaA;
    const double handed = std::max(amount, 0.0);
    int b = routingTargets_.downstream[static_cast<std::size_t>(a)];
    // The set-up refused cycles, so the walk ends at an outlet.
    while (b > 0) {
      const double areaB = demand[b].relativeArea;
      // The volume stays the same while the depth changes with the area: 2 mm from a relative area
      // of 0.3 become 2 * 0.3 / 0.6 = 1 mm on one of 0.6. A sub-basin with area 0 is stepped over
      // to avoid the division, but the walk goes on below it.
      if (areaB != 0) maxIrrigationRows_[0][b] += handed * areaA / areaB;
      b = routingTargets_.downstream[static_cast<std::size_t>(b)];
    }
  }
}

// Copies the observed values into the statistic's record if one is registered, then compares in
// either case. Types 2 and 4 take a value per sub-basin up to the record's column count; types 5
// and 6 take only that of the first zone in the output list. A sub-basin without an observed
// column shows -9999.
void ChannelRoutingModel::CompareWithObserved() {
  if (!observed_.IsComparing()) return;
  // The observed column of the output shows window row 11.
  const double* row = observed_.Row(kObservedWrittenRow);
  if (registry_ != nullptr && observedRegistryIndex_ > 0 && statistic_ &&
      observedRegistryIndex_ <= registry_->Capacity()) {
    ZoneStatisticsRecord& record = (*registry_)[observedRegistryIndex_];
    const int type = statistic_->Type();
    auto observedOf = [&](int i) {
      const int column = observedColumns_[static_cast<std::size_t>(i)];
      return column > 0 ? row[column] : -9999.0;
    };
    if (record.latestValues != nullptr) {
      if (type == 2 || type == 4) {
        for (int i = 1; i <= subbasinCount_ && i < record.columnCount + 1; ++i)
          record.latestValues[i] = observedOf(i);
      } else if ((type == 5 || type == 6) && zoneOutputCount > 0 && zoneOutputList != nullptr) {
        const int first = SubbasinIndexOf(zoneOutputList[1]);
        if (first > 0) record.latestValues[1] = observedOf(first);
      }
    }
  }
  observed_.Compare(routed_.data(), observedColumns_, settings_.startOffset);
}

// Each sub-basin enters its statistic as a single cell of weight 1 and area 1. The water uses
// routed_, which may be a discharge, while the tracers take their rows of the flow table without
// conversion.
void ChannelRoutingModel::WriteOutputs(const ModelDate& date) {
  const double* const* flow = tables_->Flow();
  statistic_->BeginStep();
  for (int i = 1; i <= subbasinCount_; ++i) {
    ZoneRecord& record = statisticRecords_[static_cast<std::size_t>(i)];
    record.weightSum += 1;
    record.areaSum += 1;
    record.valueSum += routed_[static_cast<std::size_t>(i)];
  }
  statistic_->FinishRoutingStep(date.year, date.month, date.day, date.hour, date.minute);
  for (int t = 1; t <= tracerCount; ++t) {
    TracerOutput& out = tracerOutputs_[static_cast<std::size_t>(t)];
    out.statistic->BeginStep();
    for (int i = 1; i <= subbasinCount_; ++i) {
      ZoneRecord& record = out.records[static_cast<std::size_t>(i)];
      record.weightSum += 1;
      record.areaSum += 1;
      record.valueSum += flow[t][i];
    }
    out.statistic->FinishStep(date.year, date.month, date.day, date.hour, date.minute, 0);
  }
}

}  // namespace hydmo
