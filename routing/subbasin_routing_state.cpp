// The lines of one routing description in the section "[routing_model]" of the storage
// content file: the translation buffers and sub-channel states of its channels, the river
// water of its tributaries and the storage of its reservoirs, each line with a comment that
// names what it holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/exit_code.h"
#include "core/model_component.h"
#include "core/number_text.h"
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
// file, the position (1 for the header, one more for every tracer line, two more for
// every sub-channel and every river-exchange part) and the line. Every line is taken
// whole: a line holds exactly the values of its item before its comment, and a
// translation buffer exactly its values, on lines of values alone.
class DescriptionReader {
 public:
  DescriptionReader(StateSectionLines& lines, const std::string& fileName,
                    DiagnosticsStream* diagnostics, StoredValueCheck& values)
      : lines_(lines), fileName_(fileName), diagnostics_(diagnostics), values_(values) {}

  // The line of the file, for the end of a message.
  std::string LineText() const { return lines_.Located(); }
  [[noreturn]] void Fail(const char* what, int position, const std::string& why = {}) const {
    Ending(what, position, why, LineText());
  }
  // The same for an earlier line of the file.
  [[noreturn]] void FailAt(const char* what, int position, int line, const std::string& why) const {
    Ending(what, position, why, "line " + std::to_string(line));
  }
  // A stored value that no state holds: what it is, its text and why.
  [[noreturn]] void Refuse(const std::string& what, const std::string& text,
                           const std::string& why) const {
    ThrowFatalEntry(diagnostics_,
                    "error reading stored value in file " + fileName_ + " (position " +
                        std::to_string(position_) + "), section [routing_model]: " + what + ": " +
                        text + " " + why + " (" + LineText() + ")",
                    exit_codes::kStateFileContent);
  }
  // A line of another number of values than its item has.
  [[noreturn]] void RefuseCount(const std::string& what, std::size_t found,
                                const std::string& expected) const {
    Refuse(what, std::to_string(found) + (found == 1 ? " value" : " values"),
           "where " + expected + " belong");
  }
  int Position() const { return position_; }
  void Count(int n) { position_ += n; }

  // The next line of the section, which must be there.
  void Line(const std::string& what) {
    if (!lines_.Next()) Refuse(what, "(end of file)", "where its line belongs");
  }
  // The next line, which holds count values (or, when other is given, that many).
  const std::vector<std::string_view>& ItemLine(const std::string& what, std::size_t count,
                                                std::size_t other = 0) {
    Line(what);
    const std::size_t found = lines_.Values().size();
    if (found != count && (other == 0 || found != other))
      RefuseCount(what, found,
                  std::to_string(count) + (other == 0 ? "" : " or " + std::to_string(other)));
    return lines_.Values();
  }
  // A whole number of the current line; a word that is none fails with what.
  int Integer(std::string_view word, const char* what, int position) const {
    int value = 0;
    if (ReadNumber(word, value) != ScanResult::kRead)
      Fail(what, position, "\"" + std::string(word) + "\" " + RefusalOf(value, word));
    return value;
  }
  // A stored number of quantity q: a decimal number within its range (round-off below
  // the lowest taken as the lowest).
  double Number(std::string_view word, const StoredQuantity& q) {
    return Number(word, q.name, q.lowest, q.highest);
  }
  double Number(std::string_view word, const std::string& what, double lowest, double highest) {
    double value = 0;
    const std::string text(word);
    if (ReadNumber(word, value) != ScanResult::kRead) Refuse(what, text, StoredNumberRefusal(text));
    const std::string why = values_.Check(value, lowest, highest, what);
    if (!why.empty()) Refuse(what, text, why);
    return value;
  }
  // A tracer line: tracer number and flow index.
  void TracerLine(int tracer, int flowIndex) {
    ++position_;
    if (!lines_.Next()) Fail("error reading tracer code in file ", position_, "the file ends");
    const std::vector<std::string_view>& words = lines_.Values();
    if (words.size() != 2)
      Fail("error reading tracer code in file ", position_,
           std::to_string(words.size()) + " values where the tracer and the flow index belong");
    if (Integer(words[0], "error reading tracer code in file ", position_) != tracer)
      Fail("error reading tracer code in file ", position_);
    if (Integer(words[1], "error reading tributary index in file ", position_) != flowIndex)
      Fail("error reading tributary index in file ", position_);
  }

  // The count values of a translation buffer into positions 1..count of row: lines of
  // values alone, as many as it holds. The item after them follows on a line with a
  // comment, on the line of the last values or after it; a line with a comment before
  // the last value is the next item, not more of the buffer.
  void Buffer(double* row, int count, int tracer, const std::string& what) {
    const StoredQuantity q = OfTracer(tracer, kTranslationBuffer);
    const std::string expected = "its " + std::to_string(count);
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(count)) {
      if (!lines_.Next()) RefuseCount(what, have, expected);
      const std::vector<std::string_view>& words = lines_.Values();
      const std::size_t take = std::min(words.size(), static_cast<std::size_t>(count) - have);
      if (take < words.size() || lines_.HasComment()) {
        // The buffer ends on this line; the rest belongs to the next item.
        if (have + take < static_cast<std::size_t>(count) ||
            (take < words.size() && !lines_.HasComment()))
          RefuseCount(what, have + words.size(), expected);
        for (std::size_t k = 0; k < take; ++k) row[++have] = Number(words[k], q);
        lines_.HandOn(take == 0 ? 0 : lines_.EndOfValue(take - 1));
        return;
      }
      for (std::size_t k = 0; k < take; ++k) row[++have] = Number(words[k], q);
    }
    // A line of values alone after the last one would be more of the buffer.
    if (!lines_.Next()) return;
    lines_.HandOn();
    if (!lines_.HasComment()) RefuseCount(what, have + lines_.Values().size(), expected);
  }

 private:
  [[noreturn]] void Ending(const char* what, int position, const std::string& why,
                           const std::string& line) const {
    ThrowFatalEntry(diagnostics_,
                    std::string(what) + fileName_ + " (position " + std::to_string(position) +
                        "): " + (why.empty() ? "" : why + " in ") + line,
                    exit_codes::kStateFileContent);
  }

  StateSectionLines& lines_;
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

void SubbasinRouting::ReadState(StateSectionLines& lines, const std::string& fileName,
                                StoredValueCheck& values) {
  DescriptionReader in(lines, fileName, diagnostics_, values);
  const SubbasinRoutingElements& e = setup_.elements;
  const int tracers = setup_.tracerCount;
  const int tributaries = e.tributaryChannels + e.joinedChannels;
  const std::size_t tracerValues = static_cast<std::size_t>(tracers) + 1;
  // The header: the TG code before its comment, which lists the tributaries unchecked.
  if (!lines.Next())
    in.Fail("error reading subbasin code in file ", 1, "the file ends before the description");
  if (lines.Values().size() != 1)
    in.Fail("error reading subbasin code in file ", 1,
            std::to_string(lines.Values().size()) + " values where the code belongs");
  if (in.Integer(lines.Values()[0], "error reading subbasin code in file ", 1) !=
      setup_.subbasinCode)
    in.Fail("error reading subbasin code in file ", 1);

  // Where the last filled position of each sub-channel was read (line 0: not in the file),
  // checked against its channel's buffer once the description is read: a SUMTRIB's
  // sub-channel lines come with the blocks of its further tributaries before its own
  // buffer.
  struct PositionRead {
    int line = 0;
    int position = 0;
  };
  std::vector<std::vector<PositionRead>> positionsRead(channels_.size());
  const auto subChannels = [&](int channel) {
    RatingTable& table = channels_[static_cast<std::size_t>(channel)].table;
    const int g = table.subIntervalCount;
    const int width = table.Width();
    const std::string tag = "channel " + std::to_string(channel) + ", sub-channel ";
    std::vector<PositionRead>& read = positionsRead[static_cast<std::size_t>(channel)];
    read.assign(static_cast<std::size_t>(table.subChannelCount) + 1, PositionRead{});
    for (int m = 1; m <= table.subChannelCount; ++m) {
      in.Count(2);
      // The outflow of every sub-interval, then, when the file has it, the flood plain's
      // part; older files split the outflow by the share they hold.
      const std::string outflows = kSubChannelOutflow.name + (" of " + tag) + std::to_string(m);
      const auto& words =
          in.ItemLine(outflows, static_cast<std::size_t>(g), 2 * static_cast<std::size_t>(g));
      const bool split = words.size() == 2 * static_cast<std::size_t>(g);
      for (int s = 1; s <= g; ++s)
        table.SubChannelOutflow(m, s) =
            in.Number(words[static_cast<std::size_t>(s - 1)], kSubChannelOutflow);
      if (split)
        for (int s = 1; s <= g; ++s)
          table.FloodPlainOutflow(m, s) =
              in.Number(words[static_cast<std::size_t>(g + s - 1)], kFloodPlainOutflow);
      // The flood-plain share and, when the file has it, the last filled position; older
      // files keep the start's position.
      const auto& share =
          in.ItemLine(kFloodPlainShare.name + (" of " + tag) + std::to_string(m), 1, 2);
      table.floodPlainShare[static_cast<std::size_t>(m)] = in.Number(share[0], kFloodPlainShare);
      if (!split)
        for (int s = 1; s <= g; ++s)
          table.FloodPlainOutflow(m, s) =
              table.floodPlainShare[static_cast<std::size_t>(m)] * table.SubChannelOutflow(m, s);
      if (share.size() < 2) continue;
      const int last =
          in.Integer(share[1], "error reading buffer position in file ", in.Position());
      // Positions base + 1 .. base + g left the translation in the last step; the water in
      // transit stands behind them.
      const int base = (m - 1) * width;
      if (last < base + g || last > base + width)
        in.Fail("error reading buffer position in file ", in.Position(),
                "the last filled position " + std::to_string(last) + " of " + tag +
                    std::to_string(m) + " lies outside its positions " + std::to_string(base + g) +
                    ".." + std::to_string(base + width));
      table.lastPosition[static_cast<std::size_t>(m)] = last;
      read[static_cast<std::size_t>(m)] = {lines.LineNumber(), in.Position()};
    }
  };
  const auto buffer = [&](int t, int flowIndex, double* row, int length) {
    in.TracerLine(t, flowIndex);
    in.Buffer(row, length, t,
              std::string(kTranslationBuffer.name) + " of tracer " + std::to_string(t) +
                  " at flow index " + std::to_string(flowIndex));
  };
  const auto tributaryBlock = [&](int flowIndex, int channel) {
    const RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t)
      buffer(t, flowIndex, tables_->TranslationBuffers(t)[flowIndex], BufferLength(c));
    subChannels(channel);
    if (riverExchange_ != nullptr) {
      in.Count(2);
      RiverExchangeRecord& r = riverExchange_[flowIndex];
      const std::string river = "river-exchange record " + std::to_string(flowIndex);
      const auto& flows = in.ItemLine(std::string(kRiverWater.name) + " of " + river, tracerValues);
      for (int t = 0; t <= tracers; ++t)
        r.flow_mm[t] = in.Number(flows[static_cast<std::size_t>(t)], OfTracer(t, kRiverWater));
      // What the river cells owe back follows; files without it owe nothing.
      const auto& rates =
          in.ItemLine(std::string(kRiverDischarge.name) + " and velocity of " + river, 2, 3);
      r.flowm3s = in.Number(rates[0], kRiverDischarge);
      r.speed = in.Number(rates[1], kRiverSpeed);
      r.reinfiltration_owed = rates.size() > 2 ? in.Number(rates[2], kOwedReinfiltration) : 0;
    }
  };
  ForEachTributaryBlock(channels_, tributaries, zoneIndex, tributaryBlock);
  for (int z = 1; z <= e.inflows; ++z) {
    const int channel = tributaries + z;
    RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t)
      buffer(t, c.flowIndex, c.ownBuffer[static_cast<std::size_t>(t)], BufferLength(c));
    subChannels(channel);
  }
  // Behind the last filled position a buffer holds no water: the next step fills those
  // positions with its inflow, and water standing there would be lost.
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    const RoutingChannel& c = channels_[i];
    const RatingTable& table = c.table;
    for (int m = 1; m <= table.subChannelCount && !c.ownBuffer.empty(); ++m) {
      const PositionRead& read = positionsRead[i][static_cast<std::size_t>(m)];
      if (read.line == 0) continue;
      const double* water = c.ownBuffer[0];
      const int base = (m - 1) * table.Width();
      const int last = table.lastPosition[static_cast<std::size_t>(m)];
      for (int p = last + 1; p <= base + table.Width(); ++p) {
        if (water[p] == 0) continue;
        in.FailAt("error reading buffer position in file ", read.position, read.line,
                  "the last filled position " + std::to_string(last) + " of channel " +
                      std::to_string(i) + ", sub-channel " + std::to_string(m) +
                      " lies below the water its buffer holds (position " + std::to_string(p) +
                      ": " + FullPrecisionText(water[p]) + " mm)");
      }
    }
  }

  if (!lines.Next() || lines.Values().size() != 1)
    in.Fail("error reading reservoir code in file ", in.Position() + 1,
            "no line with the number of reservoirs alone");
  if (in.Integer(lines.Values()[0], "error reading reservoir code in file ", in.Position() + 1) !=
      e.reservoirs)
    in.Fail("error reading reservoir code in file ", in.Position() + 1);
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
    const auto& state = in.ItemLine("state of reservoir " + code, tracerValues);
    reservoir.State()[0] = in.Number(state[0], volume, 0, highest);
    for (int t = 1; t <= tracers; ++t)
      reservoir.State()[t] = in.Number(state[static_cast<std::size_t>(t)], kConcentration);
    // Files without the running-average line read on from that line.
    if (!lines.Next()) continue;
    if (lines.Comment().find("useRunningAvg") == std::string_view::npos) {
      lines.HandOn();
      continue;
    }
    const std::string running = "running average of reservoir " + code;
    if (lines.Values().size() != 1) in.RefuseCount(running, lines.Values().size(), "1");
    int stored = 0;
    if (ReadNumber(lines.Values()[0], stored) != ScanResult::kRead) {
      const std::string text(lines.Values()[0]);
      in.Refuse(running, text, RefusalOf(stored, text));
    }
    // The list line follows whenever the earlier run kept one; this run takes it only
    // when it keeps a running average too.
    if (stored <= 0) continue;
    if (!lines.NextRaw() || lines.HasComment())
      in.Refuse(kRunningVolume.name, "(no line of volumes)",
                "after the running-average line of reservoir " + code);
    if (reservoir.RunningAverageHours() <= 0) continue;
    std::deque<double>& volumes = reservoir.RunningVolumes();
    volumes.clear();
    for (const std::string_view word : lines.Values())
      volumes.push_back(in.Number(word, kRunningVolume.name, 0, highest));
  }
}

}  // namespace hydmo
