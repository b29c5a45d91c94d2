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
#include <vector>

#include "core/exit_code.h"
#include "core/storage_content_file.h"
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

// Reads the lines of one description and ends with 71 at the first mismatch, naming the
// file and the position: 1 for the header, one more for every tracer line, two more for
// every sub-channel and every river-exchange part.
class DescriptionReader {
 public:
  DescriptionReader(std::FILE* file, const std::string& fileName, DiagnosticsStream* diagnostics)
      : file_(file), fileName_(fileName), diagnostics_(diagnostics) {}

  [[noreturn]] void Fail(const char* what, int position) const {
    ThrowFatalEntry(diagnostics_,
                    std::string(what) + fileName_ + " (position " + std::to_string(position) + ")",
                    exit_codes::kStateFileContent);
  }
  int Position() const { return position_; }
  void Count(int n) { position_ += n; }

  int Integer(const char* what) {
    int value = 0;
    if (std::fscanf(file_, "%d", &value) != 1) Fail(what, position_);
    return value;
  }
  // A stored number: anything that is not one, or not finite, ends the reading.
  double Number() {
    double value = 0;
    if (std::fscanf(file_, "%lf", &value) != 1 || !std::isfinite(value))
      Fail("error reading stored value in file ", position_);
    return value;
  }
  void Numbers(double* row, int count) {
    for (int p = 1; p <= count; ++p) row[p] = Number();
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
  int position_ = 1;
};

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
      out.Print("%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", r.flowm3s, r.speed, flowIndex);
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

void SubbasinRouting::ReadState(std::FILE* file, const std::string& fileName) {
  DescriptionReader in(file, fileName, diagnostics_);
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
      for (int s = 1; s <= g; ++s) table.SubChannelOutflow(m, s) = in.Number();
      // The flood plain's part, when the file has it; older files split the outflow by
      // the share they hold.
      const bool split = in.ValueFollows();
      if (split)
        for (int s = 1; s <= g; ++s) table.FloodPlainOutflow(m, s) = in.Number();
      in.Rest();
      const double share = in.Number();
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
      in.Numbers(tables_->TranslationBuffers(t)[flowIndex], BufferLength(c));
    }
    subChannels(channel);
    if (riverExchange_ != nullptr) {
      in.Count(2);
      RiverExchangeRecord& r = riverExchange_[flowIndex];
      for (int t = 0; t <= tracers; ++t) r.flow_mm[t] = in.Number();
      in.Rest();
      r.flowm3s = in.Number();
      r.speed = in.Number();
      in.Rest();
    }
  };
  ForEachTributaryBlock(channels_, tributaries, zoneIndex, tributaryBlock);
  for (int z = 1; z <= e.inflows; ++z) {
    const int channel = tributaries + z;
    RoutingChannel& c = channels_[static_cast<std::size_t>(channel)];
    for (int t = 0; t <= tracers; ++t) {
      in.TracerLine(t, c.flowIndex);
      in.Numbers(c.ownBuffer[static_cast<std::size_t>(t)], BufferLength(c));
    }
    subChannels(channel);
  }

  if (in.Integer("error reading reservoir code in file ") != e.reservoirs)
    in.Fail("error reading reservoir code in file ", in.Position() + 1);
  in.Rest();
  for (int r = 1; r <= e.reservoirs; ++r) {
    Reservoir& reservoir = reservoirs_[static_cast<std::size_t>(r)];
    for (int t = 0; t <= tracers; ++t) reservoir.State()[t] = in.Number();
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
    const char* p = list.c_str();
    for (;;) {
      char* next = nullptr;
      const double v = std::strtod(p, &next);
      if (next == p) break;
      if (!std::isfinite(v)) in.Fail("error reading stored value in file ", in.Position());
      volumes.push_back(v);
      p = next;
    }
  }
}

}  // namespace hydmo
