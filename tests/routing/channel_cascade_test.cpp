// One channel's translation and retention against closed forms: with a fixed delay and
// flood-plain share, one sub-channel is two discrete linear storages in parallel (mean
// channel and flood plain), N sub-channels their responses convolved; the delay shifts the
// response; a steady channel stays steady; a wave keeps its volume while the flood plain's
// share changes; the translation keeps the volume while the delay shrinks or grows;
// tracers decay only in the buffer.
#include "routing/channel_cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/tracer_definition.h"

namespace hydmo::test {
namespace {

// ln 2 / 1440 as the routing uses it.
constexpr double kLn2PerDay = 0.00048135220864810215;

// A table of one discharge interval (delay and flood-plain share fixed) or, with a second
// delay, two intervals split at 1 l/s/km² (0.0036 mm per hour).
RatingTable HandTable(int subChannels, int g, int delay, double r, double cm, double cf,
                      int secondDelay = -1) {
  RatingTable t;
  const bool two = secondDelay >= 0;
  t.intervalCount = two ? 2 : 1;
  t.minSpecificDischarge = 0.1;
  t.logStep = two ? std::log(10.0) : 0;
  t.timeStep = 60;
  t.subIntervalCount = g;
  t.delay = {0, delay, two ? secondDelay : 0};
  t.floodPlainFraction = {0, r, r};
  t.subChannelCount = subChannels;
  t.maxDelay = std::max(delay, secondDelay);
  t.storageElementCount = subChannels * (t.maxDelay + g);
  t.mainRecession = cm;
  t.floodPlainRecession = cf;
  t.lastPosition.assign(static_cast<std::size_t>(subChannels) + 2, 0);
  t.floodPlainShare.assign(static_cast<std::size_t>(subChannels) + 2, 0.0);
  t.subChannelOutflow.assign(static_cast<std::size_t>((subChannels + 1) * (g + 1)), 0.0);
  t.floodPlainOutflow.assign(static_cast<std::size_t>((subChannels + 1) * (g + 1)), 0.0);
  return t;
}

// One channel with its buffer and inflow rows, water and `tracers` tracers.
class Channel {
 public:
  Channel(RatingTable table, int tracers, double start = 0)
      : table_(std::move(table)), tracers_(tracers), definitions_(tracers + 1) {
    const std::size_t length =
        static_cast<std::size_t>(table_.subIntervalCount + table_.storageElementCount) + 1;
    buffer_.assign(tracers_ + 1, std::vector<double>(length, start));
    inflow_.assign(tracers_ + 1, std::vector<double>(table_.subIntervalCount + 1, 0.0));
    for (auto& row : buffer_) bufferRows_.push_back(row.data());
    for (auto& row : inflow_) inflowRows_.push_back(row.data());
    table_.InitState(start);
  }

  // Routes one step of water (and tracer concentrations) per sub-interval; returns the
  // outflow of each sub-interval 1..G.
  std::vector<double> Step(const std::vector<double>& water,
                           const std::vector<std::vector<double>>& tracers = {}) {
    for (int s = 1; s <= table_.subIntervalCount; ++s) {
      inflow_[0][s] = water[s - 1];
      for (int t = 1; t <= tracers_; ++t)
        inflow_[t][s] = tracers.empty() ? 0 : tracers[t - 1][s - 1];
    }
    RouteThroughSubChannels(table_, bufferRows_.data(), inflowRows_.data(), tracers_,
                            definitions_.data());
    return {inflow_[0].begin() + 1, inflow_[0].end()};
  }

  RatingTable table_;
  int tracers_;
  std::vector<TracerDefinition> definitions_;  // 1..tracers
  std::vector<std::vector<double>> buffer_;
  std::vector<std::vector<double>> inflow_;
  std::vector<double*> bufferRows_;
  std::vector<double*> inflowRows_;
};

struct Storage {
  const char* name;
  double cm, cf, r;  // recessions of mean channel and flood plain, flood-plain share
};
const Storage kStorages[] = {
    {"mean channel only", 0.8, 0.3, 0},
    {"flood plain only", 0.2, 0.9, 1},
    {"shared", std::exp(-1.0 / 4), std::exp(-1.0 / 12), 0.35},
};

// Unit response of one sub-channel at step s: two discrete linear storages (1 − c)·c^s in
// parallel, the mean channel taking 1 − r of the water, the flood plain r.
double OneSubChannel(const Storage& k, int s) {
  return s < 0 ? 0
               : (1 - k.r) * (1 - k.cm) * std::pow(k.cm, s) + k.r * (1 - k.cf) * std::pow(k.cf, s);
}

// Unit response of N sub-channels in series at steps 0..steps − 1: the one sub-channel's
// convolved N times.
std::vector<double> Response(const Storage& k, int n, int steps) {
  std::vector<double> out(static_cast<std::size_t>(steps), 0.0);
  out[0] = 1;
  for (int i = 0; i < n; ++i) {
    std::vector<double> next(out.size(), 0.0);
    for (int a = 0; a < steps; ++a)
      for (int b = 0; b <= a; ++b) next[a] += out[b] * OneSubChannel(k, a - b);
    out = next;
  }
  return out;
}
double At(const std::vector<double>& response, int s) {
  return s < 0 ? 0 : response[static_cast<std::size_t>(s)];
}

TEST(ChannelCascadeTest, OneSubChannelIsTwoParallelDiscreteLinearStorages) {
  for (const Storage& k : kStorages) {
    SCOPED_TRACE(k.name);
    Channel channel(HandTable(1, 1, 0, k.r, k.cm, k.cf), 0);
    double sum = 0;
    for (int s = 0; s < 400; ++s) {
      const double out = channel.Step({s == 0 ? 1.0 : 0.0})[0];
      EXPECT_NEAR(out, OneSubChannel(k, s), 1e-14) << "step " << s;
      sum += out;
    }
    EXPECT_NEAR(sum, 1, 1e-12);
  }
}

TEST(ChannelCascadeTest, SubChannelsInSeriesConvolveTheirResponses) {
  // With r = 0 or 1 a discrete Nash cascade.
  for (const Storage& k : kStorages) {
    for (int n : {2, 3, 5}) {
      SCOPED_TRACE(std::string(k.name) + ", N = " + std::to_string(n));
      Channel channel(HandTable(n, 1, 0, k.r, k.cm, k.cf), 0);
      const std::vector<double> response = Response(k, n, 800);
      double sum = 0;
      for (int s = 0; s < 800; ++s) {
        const double out = channel.Step({s == 0 ? 1.0 : 0.0})[0];
        EXPECT_NEAR(out, At(response, s), 1e-13) << "step " << s;
        sum += out;
      }
      EXPECT_NEAR(sum, 1, 1e-12);
    }
  }
}

TEST(ChannelCascadeTest, DelayShiftsTheResponseByItsSubIntervalsPerSubChannel) {
  const Storage& k = kStorages[2];
  for (int n : {1, 3}) {
    const std::vector<double> response = Response(k, n, 300);
    for (int delay : {1, 2, 5}) {
      SCOPED_TRACE("N = " + std::to_string(n) + ", delay " + std::to_string(delay));
      Channel channel(HandTable(n, 1, delay, k.r, k.cm, k.cf), 0);
      for (int s = 0; s < 300; ++s)
        EXPECT_NEAR(channel.Step({s == 0 ? 1.0 : 0.0})[0], At(response, s - n * delay), 1e-13)
            << "step " << s;
    }
  }
}

TEST(ChannelCascadeTest, EverySubIntervalChainAnswersAlike) {
  // G = 2: a pulse of 1 in sub-interval 1 and 0.5 in sub-interval 2; a delay of G
  // sub-intervals is one step.
  const Storage& k = kStorages[2];
  const std::vector<double> response = Response(k, 2, 300);
  for (int delay : {0, 2}) {
    SCOPED_TRACE(delay);
    Channel channel(HandTable(2, 2, delay, k.r, k.cm, k.cf), 0);
    const int shift = 2 * delay / 2;  // N · delay sub-intervals = 2 · delay / G steps
    for (int s = 0; s < 300; ++s) {
      const std::vector<double> out =
          channel.Step(s == 0 ? std::vector<double>{1.0, 0.5} : std::vector<double>{0.0, 0.0});
      EXPECT_NEAR(out[0], At(response, s - shift), 1e-13) << "step " << s;
      EXPECT_NEAR(out[1], 0.5 * At(response, s - shift), 1e-13) << "step " << s;
    }
  }
}

TEST(ChannelCascadeTest, ConstantInflowFromTheSteadyStateLeavesUnchanged) {
  // A channel starting from a steady flow q holds q in the mean channel and the flood plain
  // by the share of q's interval: the outflow stays q from the first step on, whatever the
  // share, N, G and delay.
  struct Case {
    const char* name;
    int subChannels, g, delay;
    double r, cm, cf;
  };
  const Case cases[] = {
      {"mean channel only", 3, 2, 1, 0, 0.7, 0.95},
      {"flood plain 0.4", 1, 2, 1, 0.4, 0.7, 0.95},
      {"flood plain 0.81, daily steps in 24", 2, 24, 0, 0.81, std::exp(-1.0 / 3),
       std::exp(-1.0 / 12)},
      {"flood plain only", 2, 3, 2, 1, 0.2, 0.9},
  };
  const double q = 0.2;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Channel channel(HandTable(k.subChannels, k.g, k.delay, k.r, k.cm, k.cf), 0, q);
    const std::vector<double> inflow(static_cast<std::size_t>(k.g), q);
    double worst = 0;
    for (int s = 0; s < 50; ++s)
      for (double out : channel.Step(inflow)) worst = std::max(worst, std::fabs(out - q));
    EXPECT_LE(worst, 1e-15);
  }
}

// A short channel (no translation) whose flood plain takes a changing share of the flow.
RatingTable ShortFloodPlainChannel(double km, double kf) {
  ChannelParameters c;
  c.storageConstantMain = km;
  c.storageConstantFloodPlain = kf;
  c.mainWidth = 5;
  c.floodPlainWidth = 50;
  c.mainDepth = 0.3;
  c.mainRoughness = 30;
  c.floodPlainRoughness = 15;
  c.slope = 0.001;
  c.length = 50;
  c.catchmentArea = 50;
  RatingTable t;
  EXPECT_EQ(t.Build(c, {1, 2000, 20, 2}, 60, 1), 0);
  return t;
}

TEST(ChannelCascadeTest, WaveKeepsItsVolumeWhileTheFloodPlainShareChanges) {
  // 69.1 mm rise and fall over 20 hourly steps of 2 sub-intervals: what went in leaves or
  // is still held, also while the flood plain's share of the outflow changes from step to
  // step. Volumes in mm: a sub-interval's value over G.
  struct Case {
    const char* name;
    RatingTable table;
  };
  RatingTable three = HandTable(3, 2, 1, 0.1, std::exp(-1.0 / 2), std::exp(-1.0 / 6), 1);
  three.floodPlainFraction = {0, 0.1, 0.7};  // below and above 1 l/s/km² (0.0036 mm)
  three.InitState(0);
  const Case cases[] = {
      {"short channel, k_m 2, k_f 6", ShortFloodPlainChannel(2, 6)},
      {"short channel, k_m 6, k_f 2", ShortFloodPlainChannel(6, 2)},
      {"short channel, equal constants", ShortFloodPlainChannel(4, 4)},
      {"three sub-channels delaying by 1", three},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int g = k.table.subIntervalCount;
    Channel channel(k.table, 0);
    // The wave: a triangle of 20 steps, scaled to 69.1 mm (the three sub-channels, on a table
    // split at 0.0036 mm, get a wave of 0.0691 mm).
    const double total = k.table.subChannelCount == 3 ? 0.0691 : 69.1;
    std::vector<std::vector<double>> wave;
    double raw = 0;
    for (int n = 0; n < 20; ++n) {
      std::vector<double> step;
      for (int s = 1; s <= g; ++s) {
        const double time = n + (s - 0.5) / g;
        step.push_back(10 - std::fabs(time - 10));
        raw += step.back() / g;
      }
      wave.push_back(step);
    }
    // Held in the channel (mm): what waits in the translation buffer of each sub-channel
    // behind the sub-intervals that left it, and per sub-interval the storages of mean
    // channel and flood plain, c/(1 − c) times their outflow y (a discrete linear storage
    // (1 − c)·x + c·y holds that much).
    const RatingTable& t = channel.table_;
    auto held = [&] {
      const double cm = t.mainRecession, cf = t.floodPlainRecession;
      double sum = 0;
      for (int m = 1; m <= t.subChannelCount; ++m) {
        const int base = (m - 1) * t.Width();
        for (int p = base + g + 1; p <= t.lastPosition[m]; ++p) sum += channel.buffer_[0][p];
        for (int s = 1; s <= g; ++s) {
          const double plain = t.FloodPlainOutflow(m, s);
          sum += cm / (1 - cm) * (t.SubChannelOutflow(m, s) - plain) + cf / (1 - cf) * plain;
        }
      }
      return sum / g;
    };
    double in = 0, out = 0;
    std::vector<double> shares;
    for (int n = 0; n < 3000; ++n) {
      std::vector<double> step(static_cast<std::size_t>(g), 0.0);
      if (n < 20)
        for (int s = 0; s < g; ++s) step[s] = wave[n][s] * total / raw;
      for (double x : step) in += x / g;
      for (double y : channel.Step(step)) out += y / g;
      if (n < 40) {
        shares.push_back(t.floodPlainShare[1]);
        EXPECT_NEAR(in, out + held(), 1e-12 * total) << "step " << n;
      }
    }
    EXPECT_NEAR(in, total, 1e-12 * total);
    // The share changed while the wave passed.
    EXPECT_GT(*std::max_element(shares.begin(), shares.end()) -
                  *std::min_element(shares.begin(), shares.end()),
              0.2);
    // After 3000 steps the channel is empty.
    EXPECT_NEAR(out, in, 1e-12 * total);
  }
}

// Water of a step in mm: a sub-interval's value over G.
double StepVolume(const std::vector<double>& values, int g) {
  double sum = 0;
  for (double v : values) sum += v / g;
  return sum;
}

// What waits in the translation buffers behind the sub-intervals that left them, as water
// (mm) and, with tracer 1, as its mass (mm times concentration).
struct InTransit {
  double water = 0;
  double mass = 0;
};
InTransit Transit(const Channel& channel) {
  const RatingTable& t = channel.table_;
  const int g = t.subIntervalCount;
  InTransit held;
  for (int m = 1; m <= t.subChannelCount; ++m) {
    for (int p = (m - 1) * t.Width() + g + 1; p <= t.lastPosition[m]; ++p) {
      held.water += channel.buffer_[0][p] / g;
      if (channel.tracers_ > 0) held.mass += channel.buffer_[0][p] * channel.buffer_[1][p] / g;
    }
  }
  return held;
}

TEST(ChannelCascadeTest, TranslationKeepsTheVolumeWhileTheDelayChanges) {
  // No storage (c = 0, r = 0): the outflow is what leaves the translation. The delay is
  // `low` sub-intervals at flows up to 1 l/s/km² (0.0036 mm per hourly step) and `high`
  // above. Steps of the pattern: 'L' a low flow, 'H' a high one, each varying over the
  // sub-intervals, with a tracer whose concentration varies too; then 30 steps without
  // inflow drain the channel. The channel starts full at a steady low flow.
  // In every step: water at the start in transit + water in = water out + water in
  // transit; and the tracer's mass alike, the mass leaving being what the buffer lets go
  // (one sub-channel: the outflow itself carries the inflow's concentrations). While the
  // inflow lasts no sub-interval of the outflow is dry.
  struct Case {
    const char* name;
    int subChannels, g, low, high;
    const char* pattern;
  };
  const Case cases[] = {
      {"constant delay", 1, 4, 3, 3, "LHHLHL"},
      {"shrinking by one", 1, 4, 5, 4, "LLHHH"},
      {"shrinking by three, fewer than G", 1, 4, 6, 3, "LLHHH"},
      {"shrinking by nine, more than G", 1, 4, 11, 2, "LLHHHH"},
      {"growing by one", 1, 4, 5, 4, "HHHLLL"},
      {"growing by three", 1, 4, 6, 3, "HHHLLL"},
      {"growing by nine", 1, 4, 11, 2, "HHHLLLL"},
      {"back and forth every step", 1, 4, 7, 1, "HLHLHLHL"},
      {"one sub-interval a step", 1, 1, 4, 1, "LHHLLH"},
      {"24 sub-intervals, by thirteen", 1, 24, 15, 2, "LHHLLLHL"},
      {"two sub-channels", 2, 4, 6, 2, "LHHLLHLH"},
      {"two sub-channels, longer delay at the high flow", 2, 4, 2, 6, "LHHLLHH"},
  };
  const double start = 0.002;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int g = k.g;
    Channel channel(HandTable(k.subChannels, g, k.low, 0, 0, 0, k.high), 1, start);
    channel.definitions_[1].radioactive = 1;
    channel.definitions_[1].half_time = 1e12;  // days: practically stable
    const bool massKept = k.subChannels == 1;
    const InTransit first = Transit(channel);
    double in = first.water, out = 0, massIn = first.mass, massOut = 0;
    const int patternSteps = static_cast<int>(std::string(k.pattern).size());
    for (int n = 0; n < patternSteps + 30; ++n) {
      SCOPED_TRACE("step " + std::to_string(n));
      const char kind = n < patternSteps ? k.pattern[n] : '0';
      std::vector<double> water(static_cast<std::size_t>(g), 0.0);
      std::vector<double> tracer(static_cast<std::size_t>(g), 0.0);
      for (int s = 0; s < g; ++s) {
        if (kind == 'L') water[s] = 0.001 + 0.0005 * (s % 3);  // at most 0.002 mm
        if (kind == 'H') water[s] = 0.01 + 0.004 * (s % 5);
        tracer[s] = 1 + n + 0.1 * s;
      }
      in += StepVolume(water, g);
      for (int s = 0; s < g; ++s) massIn += water[s] * tracer[s] / g;
      const std::vector<double> outflow = channel.Step(water, {tracer});
      out += StepVolume(outflow, g);
      for (int s = 1; s <= g && massKept; ++s)
        massOut += channel.buffer_[0][s] * channel.buffer_[1][s] / g;
      const InTransit held = Transit(channel);
      EXPECT_NEAR(in, out + held.water, 1e-14);
      if (massKept) {
        EXPECT_NEAR(massIn, massOut + held.mass, 1e-12 * massIn);
      }
      for (double y : outflow) {
        EXPECT_GE(y, 0);
        if (kind != '0') {
          EXPECT_GT(y, 0);
        }
      }
    }
    EXPECT_EQ(Transit(channel).water, 0);
    EXPECT_NEAR(out, in, 1e-14);
  }
}

TEST(ChannelCascadeTest, ShrunkDelayJoinsTheWaterInTransitGrownDelayStretchesTheInflow) {
  // G = 2, one sub-channel, no storage (c = 0), so the outflow is what leaves the
  // translation; delays `low` at flows up to 0.0036 mm, `high` above.
  const double u1 = 0.002, u2 = 0.003, v = 0.002;
  auto near = [](const std::vector<double>& out, double a, double b) {
    EXPECT_NEAR(out[0], a, 1e-15);
    EXPECT_NEAR(out[1], b, 1e-15);
  };
  {
    SCOPED_TRACE("shrinking from 4 to 1");
    // Positions 1..8, empty; the last in transit 6.
    // A (u1, u2), delay 4: at 7, 8; shifted [0 0 0 0 u1 u2], the last 6; out (0, 0).
    // B (1, 0.5), delay 1: belongs at 4, 5, within the water in transit: 4 takes 1,
    //   5 takes u1 + 0.5 with concentration (u1·1 + 0.5·7)/(u1 + 0.5); shifted
    //   [0 1 u1+0.5 u2], the last 4; out (0, 1).
    // C (0, 0), delay 4: 5..8 free, the inflow stretched over them; out (u1 + 0.5, u2).
    Channel channel(HandTable(1, 2, 4, 0, 0, 0, 1), 1);
    channel.definitions_[1].radioactive = 1;
    channel.definitions_[1].half_time = 1e12;
    near(channel.Step({u1, u2}, {{1, 2}}), 0, 0);
    near(channel.Step({1.0, 0.5}, {{5, 7}}), 0, 1.0);
    EXPECT_NEAR(channel.buffer_[0][3], u1 + 0.5, 1e-15);
    EXPECT_NEAR(channel.buffer_[1][3], (u1 * 1 + 0.5 * 7) / (u1 + 0.5), 1e-9);
    EXPECT_EQ(channel.table_.lastPosition[1], 4);
    near(channel.Step({0, 0}), u1 + 0.5, u2);
    near(channel.Step({0, 0}), 0, 0);
  }
  {
    SCOPED_TRACE("growing from 0 to 3");
    // Positions 1..7, full at 0.02 mm, nothing in transit (delay 0: the last 2).
    // A (v, v), delay 3: belongs at 6, 7; 3..7 are free, the 2·v spread over five:
    //   0.4·v each, concentration 3; out (0.4·v, 0.4·v), the last 5.
    // B (v, v): at 6, 7; out (0.4·v, 0.4·v); C (0, 0): out (0.4·v, v); D: out (v, 0).
    Channel channel(HandTable(1, 2, 3, 0, 0, 0, 0), 1, 0.02);
    channel.definitions_[1].radioactive = 1;
    channel.definitions_[1].half_time = 1e12;
    near(channel.Step({v, v}, {{3, 3}}), 0.4 * v, 0.4 * v);
    EXPECT_EQ(channel.table_.lastPosition[1], 5);
    for (int p = 3; p <= 5; ++p) EXPECT_NEAR(channel.buffer_[1][p], 3, 1e-9);
    near(channel.Step({v, v}), 0.4 * v, 0.4 * v);
    near(channel.Step({0, 0}), 0.4 * v, v);
    near(channel.Step({0, 0}), v, 0);
  }
}

TEST(ChannelCascadeTest, TracersDecayOnlyInTheBuffer) {
  // δ = 2 sub-intervals of 60 min: 120 minutes in the channel per step.
  struct Case {
    const char* name;
    int radioactive;
    double halfLife;  // days
    double factor;    // left after one shift
  };
  const Case cases[] = {
      {"half-life 1 day", 1, 1.0, std::exp(-kLn2PerDay * 120 / 1.0)},
      {"half-life 0.5 day", 1, 0.5, std::exp(-kLn2PerDay * 120 / 0.5)},
      {"no half-life", 0, -9999, 0},
      {"half-life 0", 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Channel channel(HandTable(1, 1, 2, 0, 0.5, 0.5), 1);
    channel.definitions_[1].radioactive = k.radioactive;
    channel.definitions_[1].half_time = k.halfLife;
    channel.Step({1.0}, {{10}});
    // Written at 4, shifted to 3: one decay.
    EXPECT_NEAR(channel.buffer_[1][3], 10 * k.factor, 1e-10);
    EXPECT_EQ(channel.inflow_[1][1], 10);  // the outflow keeps the inflow concentration
    channel.Step({1.0}, {{10}});
    EXPECT_NEAR(channel.buffer_[1][2], 10 * k.factor * k.factor, 1e-10);
    EXPECT_EQ(channel.buffer_[0][2], 1.0);  // water does not decay
  }
}

}  // namespace
}  // namespace hydmo::test
