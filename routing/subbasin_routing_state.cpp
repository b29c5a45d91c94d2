// The lines of one routing description in the section "[routing_model]" of the storage
// content file: the translation buffers and sub-channel states of its channels, the river
// water of its tributaries and the storage of its reservoirs, each line with a comment that
// names what it holds.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/state_bounds.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "routing/fatal_entry.h"
#include "routing/subbasin_routing.h"

namespace hydmo {

namespace {

constexpr int kValuesPerLine = 10;

// Positions 1..count of row, "%.17g " each, a newline after every tenth value.
void WriteValues(StateSectionWriter& out, const double* row, int count) {
  for (int p = 1; p <= count; ++p) {
    out.Print("%.17g ", row[p]);
    if (p % kValuesPerLine == 0) out.Print("\n");
  }
}

// The rest of the current line, its end consumed; empty at the end of the file.
std::string RestOfLine(std::FILE* file) {
  std::string rest;
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') rest.push_back(static_cast<char>(c));
  return rest;
}

// The tributary blocks in the order of the file: channel by channel, the further ("&")
// tributaries of a SUMTRIB channel first, then the channel's own; block(flow index, channel).
template <class Block>
void ForEachTributaryBlock(const std::vector<RoutingChannel>& channels, int tributaries,
                           const int* zoneIndex, Block&& block) {
  for (int i = 1; i <= tributaries; ++i) {
    const RoutingChannel& c = channels[static_cast<std::size_t>(i)];
    for (const int code : c.joinedCodes) block(zoneIndex[code], i);
    block(c.flowIndex, i);
  }
}

// What a number of the section holds and the range it must lie in (a tracer's values are
// concentrations, not below 0).
struct StoredQuantity {
  const char* name;
  double lowest;
  double highest;
};
constexpr double kAny = ModelComponent::kNoUpperBound;
constexpr StoredQuantity kConcentration{"tracer concentration", 0, kAny};
constexpr StoredQuantity kTranslationBuffer{"translation buffer (mm per step)", 0,
                                            state_bounds::kWaterMm};
constexpr StoredQuantity kSubChannelOutflow{"sub-channel outflow Qaus (mm per step)", 0,
                                            state_bounds::kWaterMm};
constexpr StoredQuantity kFloodPlainOutflow{"flood-plain outflow (mm per step)", 0,
                                            state_bounds::kWaterMm};
constexpr StoredQuantity kFloodPlainShare{"flood-plain share qvzuq", 0, 1};
constexpr StoredQuantity kRiverWater{"river water flow_mm (mm per step)", 0,
                                     state_bounds::kWaterMm};
constexpr StoredQuantity kRiverDischarge{"river discharge flowm3s (m3/s)", 0,
                                         state_bounds::kDischarge};
constexpr StoredQuantity kRiverSpeed{"flow velocity speed (m/s)", 0, state_bounds::kVelocity};
constexpr StoredQuantity kOwedReinfiltration{"re-infiltration owed back (m3/s)", 0,
                                             state_bounds::kDischarge};
constexpr StoredQuantity kReservoirVolume{"reservoir volume (m3)", 0,
                                          state_bounds::kReservoirVolume};
constexpr StoredQuantity kRunningVolume{"running-average volume (m3)", 0,
                                        state_bounds::kReservoirVolume};
// The water of tracer 0, the concentration of the others.
StoredQuantity OfTracer(int tracer, const StoredQuantity& water) {
  return tracer == 0 ? water : kConcentration;
}
// Metres of water above the top of a lake's level/volume table that its volume may hold:
// the volume of the table's top and this much more over the lake's area there.
constexpr double kAboveLakeTable = 100;

// Reads the lines of one description and ends with 71 at the first mismatch, naming the
// file and the position: 1 for the header, one more for every tracer line, two more for
// every sub-channel and every river-exchange part.
class DescriptionReader {
 public:
  DescriptionReader(std::FILE* file, const std::string& fileName, DiagnosticsStream* diagnostics,
                    StoredValueCheck& values)
      : file_(file), fileName_(fileName), diagnostics_(diagnostics), values_(values) {}

  [[noreturn]] void Fail(const char* what, int position) const {
    ThrowFatalEntry(diagnostics_,
                    std::string(what) + fileName_ + " (position " + std::to_string(position) + ")",
                    exit_codes::kStateFileContent);
  }
  // A stored value that no state holds: what it is, its text and why.
  [[noreturn]] void Refuse(const std::string& what, const std::string& text,
                           const std::string& why) const {
    ThrowFatalEntry(diagnostics_,
                    "error reading stored value in file " + fileName_ + " (position " +
                        std::to_string(position_) + "), section [routing_model]: " + what + ": " +
                        text + " " + why,
                    exit_codes::kStateFileContent);
  }
  int Position() const { return position_; }
  void Count(int n) { position_ += n; }

  int Integer(const char* what) {
    int value = 0;
    if (std::fscanf(file_, "%d", &value) != 1) Fail(what, position_);
    return value;
  }
  // A stored number of quantity q: a decimal number within its range (round-off below
  // the lowest taken as the lowest).
  double Number(const StoredQuantity& q) { return Number(q.name, q.lowest, q.highest); }
  double Number(const std::string& what, double lowest, double highest) {
    double value = 0;
    std::string text;
    const ScanResult read = ReadStoredNumber(file_, value, text);
    if (read == ScanResult::kNone) Refuse(what, "(no number)", "where a value belongs");
    if (read == ScanResult::kRefused) Refuse(what, text, StoredNumberRefusal(text));
    const std::string why = values_.Check(value, lowest, highest, what);
    if (!why.empty()) Refuse(what, text, why);
    return value;
  }
  // Positions 1..count of row, each of tracer's quantity.
  void Numbers(double* row, int count, int tracer, const StoredQuantity& water) {
    const StoredQuantity q = OfTracer(tracer, water);
    for (int p = 1; p <= count; ++p) row[p] = Number(q);
  }
  std::string Rest() { return RestOfLine(file_); }
  // Whether a value follows on the current line before its comment (a "(") or its end.
  bool ValueFollows() {
    int c = 0;
    while ((c = std::fgetc(file_)) == ' ' || c == '\t' || c == '\r') {
    }
    if (c == EOF) return false;
    std::ungetc(c, file_);
    return c != '\n' && c != '(';
  }
  long Tell() const { return std::ftell(file_); }
  void Seek(long at) const { std::fseek(file_, at, SEEK_SET); }

  // A tracer line: tracer number and flow index.
  void TracerLine(int tracer, int flowIndex) {
    ++position_;
    if (Integer("error reading tracer code in file ") != tracer)
      Fail("error reading tracer code in file ", position_);
    if (Integer("error reading tributary index in file ") != flowIndex)
      Fail("error reading tributary index in file ", position_);
    Rest();
  }

 private:
  std::FILE* file_;
  const std::string& fileName_;
  DiagnosticsStream* diagnostics_;
  StoredValueCheck& values_;
  int position_ = 1;
};

// The largest volume a reservoir's stored state may hold: a lake's table top and
// kAboveLakeTable metres of water over its area there; any other reservoir's bound.
double HighestStoredVolume(const Reservoir& reservoir) {
  const LevelVolumeTable& table = reservoir.LevelVolume();
  if (!reservoir.IsLake() || table.Size() < 2) return state_bounds::kReservoirVolume;
  const double area = (table.volumes[0] - table.volumes[1]) / (table.levels[0] - table.levels[1]);
  return table.volumes[0] + kAboveLakeTable * area;
}

}  // namespace

int SubbasinRouting::BufferLength(const RoutingChannel& channel) const {
  return subIntervalCount_ + channel.table.storageElementCount;
}

void SubbasinRouting::WriteSubChannels(StateSectionWriter& out, int channel) const {
  const RatingTable& table = channels_[static_cast<std::size_t>(channel)].table;
  const int g = table.subIntervalCount;
  for (int m = 1; m <= table.subChannelCount; ++m) {
    // The outflow of each sub-interval, then the flood plain's part of it: a reader that
    // knows only the first keeps reading the rest of the line as comment.
    for (int s = 1; s <= g; ++s) out.Print("%.17g ", table.SubChannelOutflow(m, s));
    out.Print(" ");
    for (int s = 1; s <= g; ++s) out.Print("%.17g ", table.FloodPlainOutflow(m, s));
    out.Print(" (wqtab[local tributary %d].Qaus[subchannel %d][1..%d], flood plain part [1..%d])\n",
              channel, m, g, g);
    // The last filled buffer position lets the first step after a restart fill a gap left
    // by a grown delay as the continuous run does.
    out.Print("%.17g %d (wqtab[local tributary %d].qvzuq[subchannel %d])\n",
              table.floodPlainShare[static_cast<std::size_t>(m)],
              table.lastPosition[static_cast<std::size_t>(m)], channel, m);
  }
}

void SubbasinRouting::WriteState(StateSectionWriter& out) const {
  const SubbasinRoutingElements& e = setup_.elements;
  const int tracers = setup_.tracerCount;
  const int tributaries = e.tributaryChannels + e.joinedChannels;
  out.Print("%d (routing subbasin with tributaries", setup_.subbasinCode);
  for (int i = 1; i <= e.tributaryChannels; ++i)
    out.Print(" %d", channels_[static_cast<std::size_t>(i)].code);
  out.Print("\n");

  const auto tributaryBlock = [&](int flowIndex, int channel) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t) {
      out.Print("%d %d (tracer/flow index and tributary subbasin)\n", t, flowIndex);
      WriteValues(out, tables_->TranslationBuffers(t)[flowIndex], BufferLength(c));
      out.Print("\n");
    }
    WriteSubChannels(out, channel);
    if (riverExchange_ != nullptr) {
      const RiverExchangeRecord& r = riverExchange_[flowIndex];
      for (int t = 0; t <= tracers; ++t) out.Print("%.17g ", r.flow_mm[t]);
      out.Print("(riverflow_table[%d].flow_mm[%d])\n", flowIndex, tracers + 1);
      // What the river cells owe back follows: a reader that knows only the first two keeps
      // reading the rest of the line as comment.
      out.Print(
          "%.17g %.17g %.17g (riverflow_table[%d].flowm3s/speed, re-infiltration owed back "
          "m3/s)\n",
          r.flowm3s, r.speed, r.reinfiltration_owed, flowIndex);
    }
  };
  ForEachTributaryBlock(channels_, tributaries, zoneIndex, tributaryBlock);

  for (int z = 1; z <= e.inflows; ++z) {
    const int channel = tributaries + z;
    const RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t) {
      out.Print("%d %d (tracer/flow index and external inflow)\n", t, c.flowIndex);
      WriteValues(out, c.ownBuffer[static_cast<std::size_t>(t)], BufferLength(c));
    }
    out.Print("\n");
    WriteSubChannels(out, channel);
  }

  out.Print("%d (number of reservoirs)\n", e.reservoirs);
  for (int r = 1; r <= e.reservoirs; ++r) {
    const Reservoir& reservoir = reservoirs_[static_cast<std::size_t>(r)];
    for (int t = 0; t <= tracers; ++t) out.Print("%.17g ", reservoir.State()[t]);
    out.Print(" (reservoir %d)\n", r);
    const int hours = reservoir.RunningAverageHours();
    out.Print("%d (useRunningAvg reservoir %d)\n", hours, r);
    if (hours > 0) {
      for (const double v : const_cast<Reservoir&>(reservoir).RunningVolumes())
        out.Print("%.17g ", v);
      out.Print("\n");
    }
  }
  out.Print("\n\n");
}

void SubbasinRouting::ReadState(std::FILE* file, const std::string& fileName,
                                StoredValueCheck& values) {
  DescriptionReader in(file, fileName, diagnostics_, values);
  const SubbasinRoutingElements& e = setup_.elements;
  const int tracers = setup_.tracerCount;
  const int tributaries = e.tributaryChannels + e.joinedChannels;
  if (in.Integer("error reading subbasin code in file ") != setup_.subbasinCode)
    in.Fail("error reading subbasin code in file ", 1);
  in.Rest();

  const auto subChannels = [&](int channel) {
    RatingTable& table = channels_[static_cast<std::size_t>(channel)].table;
    const int g = table.subIntervalCount;
    const int width = table.Width();
    for (int m = 1; m <= table.subChannelCount; ++m) {
      in.Count(2);
      for (int s = 1; s <= g; ++s) table.SubChannelOutflow(m, s) = in.Number(kSubChannelOutflow);
      // The flood plain's part, when the file has it; older files split the outflow by
      // the share they hold.
      const bool split = in.ValueFollows();
      if (split)
        for (int s = 1; s <= g; ++s) table.FloodPlainOutflow(m, s) = in.Number(kFloodPlainOutflow);
      in.Rest();
      const double share = in.Number(kFloodPlainShare);
      table.floodPlainShare[static_cast<std::size_t>(m)] = share;
      if (!split)
        for (int s = 1; s <= g; ++s)
          table.FloodPlainOutflow(m, s) = share * table.SubChannelOutflow(m, s);
      // The last filled position, when the file has one; older files keep the start's.
      const std::string rest = in.Rest();
      char* end = nullptr;
      const long last = std::strtol(rest.c_str(), &end, 10);
      if (end != rest.c_str()) {
        const int base = (m - 1) * width;
        if (last < base || last > base + width)
          in.Fail("error reading buffer position in file ", in.Position());
        table.lastPosition[static_cast<std::size_t>(m)] = static_cast<int>(last);
      }
    }
  };
  const auto tributaryBlock = [&](int flowIndex, int channel) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t) {
      in.TracerLine(t, flowIndex);
      in.Numbers(tables_->TranslationBuffers(t)[flowIndex], BufferLength(c), t, kTranslationBuffer);
    }
    subChannels(channel);
    if (riverExchange_ != nullptr) {
      in.Count(2);
      RiverExchangeRecord& r = riverExchange_[flowIndex];
      for (int t = 0; t <= tracers; ++t) r.flow_mm[t] = in.Number(OfTracer(t, kRiverWater));
      in.Rest();
      r.flowm3s = in.Number(kRiverDischarge);
      r.speed = in.Number(kRiverSpeed);
      // Files without it owe nothing back.
      r.reinfiltration_owed = in.ValueFollows() ? in.Number(kOwedReinfiltration) : 0;
      in.Rest();
    }
  };
  ForEachTributaryBlock(channels_, tributaries, zoneIndex, tributaryBlock);
  for (int z = 1; z <= e.inflows; ++z) {
    const int channel = tributaries + z;
    RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t) {
      in.TracerLine(t, c.flowIndex);
      in.Numbers(c.ownBuffer[static_cast<std::size_t>(t)], BufferLength(c), t, kTranslationBuffer);
    }
    subChannels(channel);
  }

  if (in.Integer("error reading reservoir code in file ") != e.reservoirs)
    in.Fail("error reading reservoir code in file ", in.Position() + 1);
  in.Rest();
  for (int r = 1; r <= e.reservoirs; ++r) {
    Reservoir& reservoir = reservoirs_[static_cast<std::size_t>(r)];
    const double highest = HighestStoredVolume(reservoir);
    const std::string code = std::to_string(reservoir.Code());
    const std::string volume =
        reservoir.IsLake()
            ? "volume of lake " + code +
                  " (m3; at most that of the top of its level/volume table and 100 m of water "
                  "over the lake there)"
            : std::string(kReservoirVolume.name) + " of reservoir " + code;
    reservoir.State()[0] = in.Number(volume, 0, highest);
    for (int t = 1; t <= tracers; ++t) reservoir.State()[t] = in.Number(kConcentration);
    in.Rest();
    // Files without the running-average line read on from that line.
    const long at = in.Tell();
    int stored = 0;
    const std::string line = in.Rest();
    char* end = nullptr;
    stored = static_cast<int>(std::strtol(line.c_str(), &end, 10));
    if (end == line.c_str() || line.find("useRunningAvg") == std::string::npos) {
      in.Seek(at);
      continue;
    }
    // The list line follows whenever the earlier run kept one; this run takes it only
    // when it keeps a running average too.
    if (stored <= 0) continue;
    const std::string list = in.Rest();
    if (reservoir.RunningAverageHours() <= 0) continue;
    std::deque<double>& volumes = reservoir.RunningVolumes();
    volumes.clear();
    std::vector<std::string_view> words;
    SplitWords(list, words);
    for (const std::string_view word : words) {
      double v = 0;
      const std::string text(word);
      if (!ParseDecimal(word, v)) in.Refuse(kRunningVolume.name, text, StoredNumberRefusal(text));
      const std::string why = values.Check(v, 0, highest, kRunningVolume.name);
      if (!why.empty()) in.Refuse(kRunningVolume.name, text, why);
      volumes.push_back(v);
    }
  }
}

}  // namespace hydmo
