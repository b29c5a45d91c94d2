// The routing step of one description and the river-exchange records it serves.
#include <algorithm>

#include "routing/channel_cascade.h"
#include "routing/subbasin_routing.h"

namespace hydmo {

void SubbasinRouting::Route(const ModelDate& date) {
  const SubbasinRoutingElements& e = setup_.elements;
  const int g = subIntervalCount_;
  const int tracers = setup_.tracerCount;
  const int tg = subbasinIndex_;
  const double dt = setup_.timeStep;
  const double f = setup_.flowFactor;
  const bool live = date.month > 0;  // month 0: a warm-up pass
  const bool irrigation = live && irrigationDemand_ != nullptr && maxIrrigation_ != nullptr;
  // The rivers are charged with the irrigation demand and, with or without irrigation, with
  // what the irrigated cells still owe back.
  const bool settles = live && (irrigation || irrigationOwed_ != nullptr);
  const std::vector<double>& areas = setup_.subbasinAreas->areas;
  const std::vector<double>& factors = setup_.subbasinAreas->flowFactors;
  double** flow = tables_->Flow();
  auto sub = [this](int t, int k) { return tables_->SubIntervals(t, k); };
  auto codesOf = [this](const RoutingChannel& c, auto visit) {
    for (int code : c.joinedCodes) visit(zoneIndex[code]);
    visit(c.flowIndex);
  };
  const int tributaries = e.tributaryChannels + e.joinedChannels;

  // Irrigation from the rivers of the tributaries, each sub-basin once per step: the river
  // gives what it holds, the irrigated cells owe back the rest.
  if (settles) {
    for (int i = 1; i <= tributaries; ++i) {
      codesOf(channels_[static_cast<std::size_t>(i)], [&](int k) {
        if (!TakeIrrigationTurn(k)) return;
        if (irrigation)
          for (int t = 0; t <= tracers; ++t) maxIrrigation_[t][k] = sub(t, k)[1];
        // A tributary's flow is given over its own area, as the demand.
        SettleIrrigation(k, irrigation ? irrigationDemand_[k].valueSum : 0, sub(0, k), 1);
      });
    }
  }

  // The TG's own runoff.
  for (int t = 0; t <= tracers; ++t) {
    const double* own = sub(t, tg);
    double* c = Accumulator(t);
    const double scale = t == 0 ? areaShares_[0] : 1;
    for (int s = 1; s <= g; ++s) c[s] = own[s] * scale;
  }

  for (int j = 1; j <= ChannelCount(); ++j) {
    RoutingChannel& ch = channels_[static_cast<std::size_t>(j)];
    const int kj = ch.flowIndex;

    // River re-infiltration of the step, received in m³/s, leaves the channel's inflow.
    if (ch.tributary && live && riverExchange_ != nullptr) {
      codesOf(ch, [&](int k) { TakeReinfiltration(riverExchange_[k], sub(0, k)); });
    }

    // Joined tributaries: area-weighted flow and flow-weighted concentrations.
    double weight = 0;
    if (ch.joined) {
      for (int s = 1; s <= g; ++s) {
        weight = 0;
        double total = 0;
        std::fill(mixSums_.begin(), mixSums_.end(), 0.0);
        codesOf(ch, [&](int k) {
          const double w =
              areas[static_cast<std::size_t>(k)] / factors[static_cast<std::size_t>(k)];
          double q = 0;
          if (!ObservedSubstitute(k, q)) q = sub(0, k)[s];
          weight += w;
          total += q * w;
          for (int t = 1; t <= tracers; ++t)
            mixSums_[static_cast<std::size_t>(t)] += sub(t, k)[s] * q * w;
        });
        sub(0, kj)[s] = weight > 0 ? total / weight : 0;
        for (int t = 1; t <= tracers; ++t)
          sub(t, kj)[s] = total != 0 ? mixSums_[static_cast<std::size_t>(t)] / total : 0;
      }
    }

    // An internal inflow received m³/s from its abstraction.
    if (!ch.tributary &&
        inflows_[static_cast<std::size_t>(j - tributaries)].mode == InflowMode::kIntern) {
      double* water = sub(0, kj);
      for (int s = 1; s <= g; ++s) water[s] = ConvertM3sToMm(water[s], ch.table.catchmentArea, dt);
      for (int t = 0; t <= tracers; ++t) flow[t][kj] = sub(t, kj)[1];
    }

    double observed = 0;
    const bool substitute = !ch.joined && ObservedSubstitute(kj, observed);
    for (int t = 0; t <= tracers; ++t) {
      const double* from = sub(t, kj);
      double* row = InflowRow(t);
      for (int s = 1; s <= g; ++s) row[s] = t == 0 && substitute ? observed : from[s];
    }

    // A tributary whose own last reservoir is hydraulically connected passes unrouted.
    bool passThrough = false;
    if (ch.tributary && connectionMap_ != nullptr) {
      const auto found = connectionMap_->find(ch.code);
      passThrough = found != connectionMap_->end() && found->second;
    }
    if (passThrough) {
      for (int t = 0; t <= tracers; ++t)
        std::copy(sub(t, kj) + 1, sub(t, kj) + g + 1,
                  ch.ownBuffer[static_cast<std::size_t>(t)] + 1);
    } else {
      RouteThroughSubChannels(ch.table, ch.ownBuffer.data(), inflowRows_.data(), tracers,
                              setup_.tracers);
    }

    // Into the outlet, as mm over A/f.
    double scale = 0;
    if (!ch.tributary)
      scale = ch.table.catchmentArea / setup_.area * f;
    else if (!ch.joined)
      scale = areaShares_[static_cast<std::size_t>(j)] / factors[static_cast<std::size_t>(kj)];
    else
      scale = f / areas[static_cast<std::size_t>(tg)] * weight;
    const double* out = InflowRow(0);
    double* water = Accumulator(0);
    for (int s = 1; s <= g; ++s) {
      const double q = out[s] * scale;
      for (int t = 1; t <= tracers; ++t)
        Accumulator(t)[s] = MixConcentration(InflowRow(t)[s], Accumulator(t)[s], q, water[s]);
      water[s] += q;
    }
  }

  // Outlet flow: the sub-intervals and their mean, concentrations weighted by volume.
  double total = 0;
  for (int t = 0; t <= tracers; ++t) {
    double* c = Accumulator(t);
    c[0] = 0;
    std::copy(c + 1, c + g + 1, sub(t, tg) + 1);
  }
  for (int s = 1; s <= g; ++s) total += Accumulator(0)[s];
  Accumulator(0)[0] = total;
  if (total > 0) {
    for (int t = 1; t <= tracers; ++t) {
      double* c = Accumulator(t);
      for (int s = 1; s <= g; ++s) c[0] += Accumulator(0)[s] / total * c[s];
    }
  }
  flow[0][tg] = total / g;
  for (int t = 1; t <= tracers; ++t) flow[t][tg] = Accumulator(t)[0];

  // Irrigation from the river at the outlet, never below an empty river: the irrigated
  // cells owe back what it could not give, in the demand's mm.
  if (settles && TakeIrrigationTurn(tg)) {
    if (irrigation) {
      const double area = areas[static_cast<std::size_t>(tg)];
      const double demandArea = irrigationDemand_[tg].relativeArea;
      const double share = demandArea > 0 ? area / demandArea : 0;
      maxIrrigation_[0][tg] = share * flow[0][tg] / f;
      for (int t = 1; t <= tracers; ++t) maxIrrigation_[t][tg] = flow[t][tg];
    }
    const double given = SettleIrrigation(tg, irrigation ? irrigationDemand_[tg].valueSum : 0,
                                          sub(0, tg), OutletMmPerOwnMm());
    if (irrigation || given > 0) flow[0][tg] = std::max(flow[0][tg] - given, 0.0);
  }

  abstractionSum_ = 0;
  // The reservoir irrigation of the step, m³; the irrigation gives it in mm over the TG's
  // own area, as its demand.
  const double reservoirIrrigation =
      irrigation && maxIrrigationFromReservoirs_ != nullptr
          ? dt * 60 *
                ConvertMmToM3s(maxIrrigationFromReservoirs_[0][tg] * FlowAreaPerOwnArea(),
                               OutletArea(), dt)
          : 0;
  if (e.abstractions > 0) RouteAbstractions(date, reservoirIrrigation);
  if (e.reservoirs > 0) RouteReservoirs(date, reservoirIrrigation);
}

void SubbasinRouting::TakeReinfiltration(RiverExchangeRecord& record, double* water) const {
  const double dt = setup_.timeStep;
  const int g = subIntervalCount_;
  const double taken = record.reinfiltration_m3s;
  // The record keeps the step's re-infiltration as mm over its flow area.
  const double mm = record.area_km2 > 0 ? ConvertM3sToMm(taken, record.area_km2, dt) : 0;
  record.reinfiltration_m3s = mm;
  double given = mm;
  if (mm > 0) {
    given = WithdrawFromSubIntervals(water, g, mm);
  } else {
    // What the columns pushed back reaches the river.
    for (int s = 1; s <= g; ++s) water[s] -= mm;
  }
  // What the cells gave back is settled; what the river could not give now, they owe.
  double owed = std::max(record.reinfiltration_owed - record.returned_m3s, 0.0);
  if (taken > 0 && given < mm) owed += taken * (mm - given) / mm;
  if (taken > 0 && !(record.area_km2 > 0)) owed += taken;
  record.reinfiltration_owed = owed;
}

bool SubbasinRouting::TakeIrrigationTurn(int k) {
  if (irrigationSettled_ == nullptr) return true;
  if (irrigationSettled_[k] != 0) return false;
  irrigationSettled_[k] = 1;
  return true;
}

double SubbasinRouting::SettleIrrigation(int k, double demand, double* row, double toFlow) {
  double untracked = 0;
  double& owed = irrigationOwed_ != nullptr ? irrigationOwed_[k] : untracked;
  const double asked = std::max(demand, 0.0) + owed;
  const double withdrawal = asked * toFlow;
  if (!(withdrawal > 0)) {
    owed = asked;
    return 0;
  }
  const double given = WithdrawFromSubIntervals(row, subIntervalCount_, withdrawal);
  owed = given < withdrawal ? (withdrawal - given) / toFlow : 0;
  return given;
}

double SubbasinRouting::OutletMmPerOwnMm() const {
  const int tg = subbasinIndex_;
  const double summed = setup_.subbasinAreas->areas[static_cast<std::size_t>(tg)];
  // The TG's own area as the irrigation counts it, or as the zone grid gives it.
  double own = summed;
  if (irrigationDemand_ != nullptr)
    own = irrigationDemand_[tg].relativeArea;
  else if (zoneRecords != nullptr)
    own = zoneRecords[tg].relativeArea;
  return summed > 0 && own > 0 ? own / summed * setup_.flowFactor : 0;
}

double SubbasinRouting::WithdrawFromSubIntervals(double* row, int count, double amount) {
  if (!(amount > 0) || count < 1) return 0;
  // Water filling: the sub-intervals holding less than the level give all they hold, the
  // others the level, which rises until count·amount is found. Each pass adds at least one
  // sub-interval to those that give all, so count passes suffice.
  double level = amount;
  int dry = 0;      // sub-intervals that give all they hold
  double held = 0;  // what they hold
  for (int pass = 0; pass <= count; ++pass) {
    int n = 0;
    double sum = 0;
    for (int s = 1; s <= count; ++s) {
      const double w = std::max(row[s], 0.0);
      if (w < level) {
        ++n;
        sum += w;
      }
    }
    if (n == dry) break;
    dry = n;
    held = sum;
    if (dry == count) break;
    level = (count * amount - held) / (count - dry);
  }
  for (int s = 1; s <= count; ++s) {
    const double w = std::max(row[s], 0.0);
    row[s] -= dry == count || w < level ? w : level;
  }
  return dry == count ? held / count : amount;
}

double SubbasinRouting::FlowAreaPerOwnArea() const {
  if (irrigationDemand_ == nullptr) return 1;
  const int tg = subbasinIndex_;
  const double summed = setup_.subbasinAreas->areas[static_cast<std::size_t>(tg)];
  const double own = irrigationDemand_[tg].relativeArea;
  return summed > 0 ? own / summed * setup_.flowFactor : 0;
}

void SubbasinRouting::DeliverToInflow(int code, double rate) {
  const int tracers = setup_.tracerCount;
  const int x = setup_.subbasinCount + code;
  double** flow = tables_->Flow();
  for (int t = 0; t <= tracers; ++t) {
    double* row = tables_->SubIntervals(t, x);
    const double value = t == 0 ? rate : flow[t][subbasinIndex_];
    std::fill(row + 1, row + subIntervalCount_ + 1, value);
  }
  flow[0][x] = rate;
}

void SubbasinRouting::RouteAbstractions(const ModelDate& date, double reservoirIrrigation) {
  const int reservoirs = setup_.elements.reservoirs;
  const int tg = subbasinIndex_;
  const double dt = setup_.timeStep;
  const double area = OutletArea();
  double** flow = tables_->Flow();
  const Reservoir* last =
      reservoirs > 0 ? &reservoirs_[static_cast<std::size_t>(reservoirs)] : nullptr;
  const double available =
      last == nullptr ? flow[0][tg]
                      : ConvertM3sToMm((last->Volume() - reservoirIrrigation) / dt / 60, area, dt);
  for (int n = 1; n <= setup_.elements.abstractions; ++n) {
    Abstraction& abstraction = abstractions_[static_cast<std::size_t>(n)];
    if (abstraction.Mode() == AbstractionMode::kInternWithRuleFromReservoir) continue;
    double taken = abstraction.ComputeAbstraction(flow, abstractionSum_, available, date.year,
                                                  date.month, date.day, date.hour);
    if (last == nullptr) {
      // The step's mean allows the abstraction; its sub-intervals give it without any of
      // them going dry below 0, and what they cannot give is not taken.
      const double given =
          WithdrawFromSubIntervals(tables_->SubIntervals(0, tg), subIntervalCount_, taken);
      if (given < taken) {
        abstractionSum_ -= taken - given;
        taken = given;
      }
      flow[0][tg] -= taken;
    }
    abstractionFlow_[0] = ConvertMmToM3s(taken, area, dt);
    for (int t = 1; t <= setup_.tracerCount; ++t)
      abstractionFlow_[static_cast<std::size_t>(t)] =
          last == nullptr ? flow[t][tg] : last->State()[t];
    if (date.month > 0)
      abstraction.BufferOutputRow(date.year, date.month, date.day, date.hour, date.minute,
                                  abstractionFlow_.data());
    if (abstraction.Mode() == AbstractionMode::kIntern ||
        abstraction.Mode() == AbstractionMode::kInternWithRule)
      DeliverToInflow(abstractionCodes_[static_cast<std::size_t>(n)], abstractionFlow_[0]);
  }
}

void SubbasinRouting::RouteReservoirs(const ModelDate& date, double reservoirIrrigation) {
  const SubbasinRoutingElements& e = setup_.elements;
  const int tracers = setup_.tracerCount;
  const int tg = subbasinIndex_;
  const double dt = setup_.timeStep;
  const double area = OutletArea();
  double** flow = tables_->Flow();
  for (int i = 1; i <= e.reservoirs; ++i) {
    Reservoir& reservoir = reservoirs_[static_cast<std::size_t>(i)];
    const bool last = i == e.reservoirs;
    const double irrigation = last ? reservoirIrrigation : 0;
    const double abstracted =
        date.month > 0 && last ? dt * 60 * ConvertMmToM3s(abstractionSum_, area, dt) : 0;
    reservoir.RunTimeStep(dt, irrigation, abstracted, tables_->TranslationBuffers(0), flow,
                          ConvertMmToM3s(flow[0][tg], area, dt), abstractions_.data(),
                          e.abstractions, date.year, date.month, date.day, date.hour, date.minute);
    // The irrigated cells received what the reservoir could not give: they owe it, in mm
    // over the TG's own area, as the reservoir's share of their demand was given.
    if (last && reservoir.IrrigationShortfall() > 0 && irrigationOwed_ != nullptr) {
      const double perOwn = FlowAreaPerOwnArea();
      if (perOwn > 0)
        irrigationOwed_[tg] +=
            ConvertM3sToMm(reservoir.IrrigationShortfall() / 60 / dt, area, dt) / perOwn;
    }
    for (int n = 1; n <= e.abstractions; ++n) {
      Abstraction& abstraction = abstractions_[static_cast<std::size_t>(n)];
      if (abstraction.Mode() != AbstractionMode::kInternWithRuleFromReservoir) continue;
      abstractionFlow_[0] = abstraction.Value();
      for (int t = 1; t <= tracers; ++t)
        abstractionFlow_[static_cast<std::size_t>(t)] = reservoir.State()[t];
      DeliverToInflow(abstractionCodes_[static_cast<std::size_t>(n)], abstractionFlow_[0]);
      if (date.year > 0)
        abstraction.BufferOutputRow(date.year, date.month, date.day, date.hour, date.minute,
                                    abstractionFlow_.data());
    }
    // The release is the inflow of the next reservoir and the outlet flow.
    flow[0][tg] = ConvertM3sToMm(reservoir.Outflow(), area, dt);
    for (int t = 1; t <= tracers; ++t) flow[t][tg] = reservoir.State()[t];
    for (int t = 0; t <= tracers; ++t) {
      double* row = tables_->SubIntervals(t, tg);
      std::fill(row + 1, row + subIntervalCount_ + 1, flow[t][tg]);
    }
    if (date.month > 0) {
      if (last && maxIrrigationFromReservoirs_ != nullptr) {
        const double perFlowArea = FlowAreaPerOwnArea();
        maxIrrigationFromReservoirs_[0][tg] =
            perFlowArea > 0 ? ConvertM3sToMm(reservoir.Volume() / 60 / dt, area, dt) / perFlowArea
                            : 0;
        for (int t = 1; t <= tracers; ++t)
          maxIrrigationFromReservoirs_[t][tg] = reservoir.State()[t];
      }
      reservoir.BufferOutputRow(date.year, date.month, date.day, date.hour, date.minute);
    }
  }
}

double SubbasinRouting::ExchangeArea(const RoutingChannel& channel, int k) const {
  const double area = setup_.subbasinAreas->FlowArea(k);
  return area > 0 ? area : channel.table.catchmentArea;
}

void SubbasinRouting::FillRecord(RiverExchangeRecord& record, const RoutingChannel& channel,
                                 int k) const {
  const double* const* flow = tables_->Flow();
  const double water = flow[0][k];
  record.reinfiltration_m3s = 0;
  record.reinfiltration_sum = 0;
  record.returned_m3s = 0;
  record.returned_sum = 0;
  const int tracers = std::min(setup_.tracerCount, kRiverExchangeTracers);
  for (int t = 0; t <= tracers; ++t) record.flow_mm[t] = flow[t][k];
  record.flowm3s = ConvertMmToM3s(water, ExchangeArea(channel, k), setup_.timeStep);
  record.speed =
      channel.table.velocity[static_cast<std::size_t>(channel.table.FindInterval(water))];
}

void SubbasinRouting::SetRiverExchangeRecords(RiverExchangeRecord* records, int description) {
  riverExchange_ = records;
  descriptionNumber_ = description;
  if (records == nullptr) return;
  const int tributaries = setup_.elements.tributaryChannels + setup_.elements.joinedChannels;
  for (int i = 1; i <= tributaries; ++i) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    auto fill = [&](int k) {
      RiverExchangeRecord& record = records[k];
      record.channel_no = i;
      record.description_no = description;
      record.area_km2 = ExchangeArea(c, k);
      if (tables_ != nullptr) FillRecord(record, c, k);
    };
    for (int code : c.joinedCodes) fill(zoneIndex[code]);
    fill(c.flowIndex);
  }
}

void SubbasinRouting::UpdateRiverExchangeRecords() {
  if (riverExchange_ == nullptr) return;
  const int tributaries = setup_.elements.tributaryChannels + setup_.elements.joinedChannels;
  for (int i = 1; i <= tributaries; ++i) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    for (int code : c.joinedCodes) FillRecord(riverExchange_[zoneIndex[code]], c, zoneIndex[code]);
    FillRecord(riverExchange_[c.flowIndex], c, c.flowIndex);
  }
}

}  // namespace hydmo
