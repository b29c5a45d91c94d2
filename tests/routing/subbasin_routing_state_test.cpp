// The lines of routing descriptions in the storage content file: everything a later run
// continues from is read back bit for bit, a restart continues as the run without a break
// would, and every mismatch ends naming the file and the position.
#include <cstring>
#include <functional>
#include <regex>

#include "core/exit_code.h"
#include "core/storage_content_file.h"
#include "subbasin_routing_fixture.h"

namespace hydmo::test {
namespace {

// What a later run needs of the routing, copied out.
struct Snapshot {
  std::vector<std::vector<double>> buffers, outflows, floodPlain, shares;
  std::vector<std::vector<int>> positions;
  std::vector<std::vector<double>> reservoirs;
  std::vector<std::deque<double>> running;
  std::vector<std::vector<double>> records;
  std::vector<double> owed;  // what the river cells of each record owe back
};

class RoutingStateTest : public SubbasinRoutingTest {
 protected:
  void SetUp() override {
    SubbasinRoutingTest::SetUp();
    SetTracers(1);
  }

  // Description 1: TG 20 with OL 10 and a plain reservoir 7. Description 2: TG 50 with OL
  // 20, SUMTRIB 30 & 40, the constant inflow 1 and reservoir 8 keeping a running average.
  void Build(bool records = true) {
    descriptions_.clear();
    ResetAreas();
    records_ = MakeRiverExchangeArray(kSubbasins);
    const std::size_t rows = static_cast<std::size_t>(TracerCount()) + 1;
    irrigation_.assign(2 * rows, std::vector<double>(kSubbasins + 1, 0.0));
    maxIrrigation_.clear();
    fromReservoirs_.clear();
    for (std::size_t t = 0; t < rows; ++t) {
      maxIrrigation_.push_back(irrigation_[t].data());
      fromReservoirs_.push_back(irrigation_[rows + t].data());
    }
    SubbasinRouting& first = Describe(Setup(20, Elements(1, 0, 0, 0, 1), 15));
    first.SetUpChannel(1, 10, {}, LongChannel(5), Spread(2), 0, true);
    std::istringstream plain("SP 7 file = sp7.txt V0 = 1000 C0 = 0");
    first.SetUpReservoir(nullptr, 2, plain, 2);
    SubbasinRouting& second = Describe(Setup(50, Elements(1, 1, 1, 0, 1, 1), 100));
    second.SetUpChannel(1, 20, {}, LongChannel(15), Spread(2), 0, true);
    second.SetUpChannel(2, 30, {40}, LongChannel(35), Spread(2), 0, true);
    InflowSource inflow;
    inflow.code = 1;
    inflow.constantValue = 2.5;
    second.SetUpInflow(3, inflow);
    second.SetUpChannel(3, 1, {}, LongChannel(4), Spread(2), 0, false);
    std::istringstream averaged("SP 8 file = sp8.txt V0 = 5000 C0 = 3 UseRunningAvg = 3");
    second.SetUpReservoir(nullptr, 4, averaged, 2);
    std::FILE* rules = ControlFile(
        "[abstraction_rule_reservoir_7]\n1\n0 0\n[abstraction_rule_reservoir_8]\n1\n0 0\n");
    Tables(2);
    for (auto& d : descriptions_) {
      d->ReadReservoirRules(rules);
      std::rewind(rules);
      d->RegisterReservoirs(&reservoirMap_);
      d->SetAbstractionMap(&connections_);
      d->ComputeReservoirOutflows();
      d->SetIrrigationArrays(maxIrrigation_.data(), fromReservoirs_.data());
      Prepare(*d);
    }
    for (std::size_t i = 0; i < descriptions_.size(); ++i)
      if (records) descriptions_[i]->SetRiverExchangeRecords(records_.data(), int(i) + 1);
  }

  // Runoff that changes from step to step, with a tracer; the river cells of sub-basins 1
  // and 3 take more than their rivers carry in some steps and owe it back.
  void Steps(int from, int to) {
    for (int s = from; s < to; ++s) {
      tables_->Flow()[1][1] = 1 + s % 3;
      tables_->Flow()[1][3] = 2.5;
      records_[1].reinfiltration_m3s = 2.0 * (s % 3);
      records_[3].reinfiltration_m3s = 0.4;
      RouteStep(Date(2020, 1, 1 + s / 24, s % 24),
                {0.5 + s % 4, 0.1 * s, 3.0 / (s + 1), static_cast<double>(s % 2), 0.2, 0.7});
    }
  }

  std::string Write(const std::string& name = "state.txt") {
    StateSectionWriter out(Path(name), false);
    out.Print("[routing_model]\n");
    for (auto& d : descriptions_) d->WriteState(out);
    out.Print("\n");
    EXPECT_EQ(out.Close(), 0);
    return Path(name);
  }
  void Read(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{file};
    StateSectionLines lines(file);
    ASSERT_TRUE(lines.FindSection("routing_model"));
    StoredValueCheck values(diag_.get(), path, "routing_model");
    for (auto& d : descriptions_) d->ReadState(lines, path, values);
    values.WarnRoundOff();
  }

  Snapshot Take() {
    Snapshot s;
    for (auto& d : descriptions_) {
      for (int i = 1; i <= d->ChannelCount(); ++i) {
        const RoutingChannel& c = d->Channel(i);
        s.buffers.push_back(c.bufferStorage);
        s.outflows.push_back(c.table.subChannelOutflow);
        s.floodPlain.push_back(c.table.floodPlainOutflow);
        s.shares.push_back(c.table.floodPlainShare);
        s.positions.push_back(c.table.lastPosition);
      }
      for (int r = 1; r <= d->Elements().reservoirs; ++r) {
        Reservoir& reservoir = d->ReservoirElement(r);
        s.reservoirs.emplace_back(reservoir.State(), reservoir.State() + TracerCount() + 1);
        // Without a running average the list holds only the step's own volume.
        if (reservoir.RunningAverageHours() > 0) s.running.push_back(reservoir.RunningVolumes());
      }
    }
    for (const RiverExchangeRecord& r : records_) {
      s.records.push_back({r.flow_mm[0], r.flow_mm[1], r.flowm3s, r.speed});
      s.owed.push_back(r.reinfiltration_owed);
    }
    return s;
  }
  static void ExpectEqual(const Snapshot& a, const Snapshot& b, bool positions = true,
                          bool floodPlain = true, bool owed = true) {
    EXPECT_EQ(a.buffers, b.buffers);
    EXPECT_EQ(a.outflows, b.outflows);
    if (floodPlain) {
      EXPECT_EQ(a.floodPlain, b.floodPlain);
    }
    EXPECT_EQ(a.shares, b.shares);
    if (positions) {
      EXPECT_EQ(a.positions, b.positions);
    }
    EXPECT_EQ(a.reservoirs, b.reservoirs);
    EXPECT_EQ(a.running, b.running);
    EXPECT_EQ(a.records, b.records);
    if (owed) {
      EXPECT_EQ(a.owed, b.owed);
    }
  }

  std::vector<std::vector<double>> irrigation_;
  std::vector<double*> maxIrrigation_;
  std::vector<double*> fromReservoirs_;
  RiverExchangeArray records_;
  ReservoirMap reservoirMap_;
  ConnectionMap connections_;
};

TEST_F(RoutingStateTest, EveryStateReadsBackBitForBit) {
  Build();
  Steps(0, 7);
  const Snapshot routed = Take();
  // The test means something only if the routed state differs from a fresh one.
  ASSERT_FALSE(routed.running.back().empty());
  const std::string path = Write();
  Build();
  const Snapshot fresh = Take();
  ASSERT_NE(fresh.buffers, routed.buffers);
  ASSERT_NE(fresh.records, routed.records);
  ASSERT_NE(fresh.owed, routed.owed);
  Read(path);
  ExpectEqual(Take(), routed);
}

TEST_F(RoutingStateTest, LayoutOfTheLines) {
  Build();
  Steps(0, 3);
  const std::string text = ReadFile(Write());
  // Headers with the OL codes, tracer lines of the joined code before the SUMTRIB's own,
  // the inflow's block under its flow index 6 + 1, sub-channels numbered by channel.
  for (const char* line :
       {"[routing_model]\n20 (routing subbasin with tributaries 10\n0 1 (tracer/flow index",
        "\n50 (routing subbasin with tributaries 20\n0 2 (tracer/flow index and tributary",
        "\n0 4 (tracer/flow index and tributary subbasin)\n",
        "\n0 7 (tracer/flow index and external inflow)\n",
        " (wqtab[local tributary 3].Qaus[subchannel 1][1..2], flood plain part [1..2])\n",
        "(riverflow_table[4].flow_mm[2])\n",
        "(riverflow_table[4].flowm3s/speed, re-infiltration owed back m3/s)\n",
        "1 (number of reservoirs)\n", " (reservoir 1)\n0 (useRunningAvg reservoir 1)\n\n\n50 ",
        " (reservoir 1)\n3 (useRunningAvg reservoir 1)\n"}) {
    SCOPED_TRACE(line);
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_LT(text.find("\n0 4 (tracer"), text.find("\n0 3 (tracer"));
  // Ten values, then a line break; a buffer of exactly ten values leaves an empty line.
  const std::regex tenValues(R"(\n(\S+ ){10}\n)");
  EXPECT_TRUE(std::regex_search(text, tenValues));
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

TEST_F(RoutingStateTest, RestartContinuesAsTheRunWithoutABreak) {
  for (bool records : {true, false}) {
    SCOPED_TRACE(records);
    Build(records);
    std::vector<double> continuous;
    for (int s = 0; s < 20; ++s) {
      Steps(s, s + 1);
      continuous.push_back(Flow(0, 5));
      continuous.push_back(descriptions_[0]->ReservoirElement(1).Volume());
      continuous.push_back(descriptions_[1]->ReservoirElement(1).Volume());
    }
    Build(records);
    Steps(0, 10);
    // The river cells owe water back at the break, which the later run must know.
    if (records) {
      ASSERT_GT(records_[1].reinfiltration_owed + records_[3].reinfiltration_owed, 0);
    }
    const std::string path = Write();
    Build(records);
    Read(path);
    std::vector<double> restarted(continuous.begin(), continuous.begin() + 30);
    for (int s = 10; s < 20; ++s) {
      Steps(s, s + 1);
      restarted.push_back(Flow(0, 5));
      restarted.push_back(descriptions_[0]->ReservoirElement(1).Volume());
      restarted.push_back(descriptions_[1]->ReservoirElement(1).Volume());
    }
    EXPECT_EQ(restarted, continuous);
  }
}

TEST_F(RoutingStateTest, OlderFilesWithoutPositionsAndRunningAverageLinesRead) {
  Build();
  Steps(0, 5);
  const Snapshot routed = Take();
  std::string text = ReadFile(Write());
  // No flood-plain part of the sub-channel outflows, no position after the flood-plain
  // share, no running-average line of reservoir 7.
  const std::string before = text;
  text = std::regex_replace(
      text,
      std::regex(
          R"((\S+ \S+ ) \S+ \S+  \((wqtab\[local tributary \d+\]\.Qaus\[subchannel \d+\]\[1\.\.2\]), flood plain part \[1\.\.2\]\))"),
      "$1 ($2)");
  ASSERT_NE(text, before);
  ASSERT_EQ(text.find("flood plain part"), std::string::npos);
  text = std::regex_replace(text, std::regex(R"( -?\d+ (\(wqtab\[local tributary \d+\]\.qvzuq))"),
                            " $1");
  text = std::regex_replace(text, std::regex(R"(0 \(useRunningAvg reservoir 1\)\n)"), "");
  ASSERT_EQ(text.find("reservoir 1)\n0 (useRunningAvg"), std::string::npos);
  // No water owed back after the river discharge and velocity.
  text = std::regex_replace(
      text,
      std::regex(
          R"((\S+ \S+) \S+ (\(riverflow_table\[\d+\]\.flowm3s/speed), re-infiltration owed back m3/s\))"),
      "$1 $2");
  ASSERT_EQ(text.find("owed back"), std::string::npos);
  WriteFile(Path("old.txt"), text);
  Build();
  const Snapshot fresh = Take();
  Read(Path("old.txt"));
  Snapshot read = Take();
  ExpectEqual(read, routed, false, false, false);
  EXPECT_EQ(read.owed, fresh.owed);            // nothing
  EXPECT_EQ(read.positions, fresh.positions);  // the storage-cascade start's
  // The outflow of every sub-interval is split by the share the file holds for its
  // sub-channel; the routed state kept another split where the share changed.
  bool changed = false;
  for (std::size_t c = 0; c < read.outflows.size(); ++c) {
    const std::size_t g = 3;  // slots per sub-channel: G + 1
    for (std::size_t slot = g; slot < read.outflows[c].size(); ++slot) {
      const double share = read.shares[c][slot / g];
      EXPECT_EQ(read.floodPlain[c][slot], slot % g == 0 ? 0 : share * read.outflows[c][slot]);
      changed = changed || read.floodPlain[c][slot] != routed.floodPlain[c][slot];
    }
  }
  EXPECT_TRUE(changed);
}

TEST_F(RoutingStateTest, MismatchesEndNamingFileAndPosition) {
  Build();
  Steps(0, 3);
  const std::string text = ReadFile(Write());
  // Positions in description 1: header 1, tracer lines 2 and 3, then 2 per sub-channel and
  // 2 for the river-exchange part.
  const int subChannels = descriptions_[0]->Channel(1).table.subChannelCount;
  const int reservoirPosition = 1 + 2 + 2 * subChannels + 2 + 1;
  const struct {
    const char* from;
    const char* to;
    std::string message;
  } cases[] = {
      {"20 (routing subbasin", "30 (routing subbasin", "error reading subbasin code in file "},
      {"\n0 1 (tracer", "\n1 1 (tracer", "error reading tracer code in file "},
      {"\n0 1 (tracer", "\n0 3 (tracer", "error reading tributary index in file "},
      {"\n1 (number of reservoirs)", "\n2 (number of reservoirs)",
       "error reading reservoir code in file "},
      {"\n1 1 (tracer/flow index and tributary subbasin)\n",
       "\n1 1 (tracer/flow index and tributary subbasin)\nnumber ",
       "error reading stored value in file "},
  };
  const std::string positions[] = {"1", "2", "2", std::to_string(reservoirPosition), "3"};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].message);
    std::string changed = text;
    changed.replace(changed.find(cases[k].from), std::strlen(cases[k].from), cases[k].to);
    WriteFile(Path("bad.txt"), changed);
    Build();
    console_.str("");
    EXPECT_EQ(ExitCodeOf([&] { Read(Path("bad.txt")); }, -1), 71);
    EXPECT_THAT(Console(),
                HasSubstr(cases[k].message + Path("bad.txt") + " (position " + positions[k] + ")"));
  }
}

// A stored value outside the range of its quantity, or no decimal number, ends the reading
// with 71 naming the file, the position, the section, the quantity and the value; a value
// a little below 0 (round-off) is read as 0 with a WARNING.
TEST_F(RoutingStateTest, StoredValuesOutsideTheirRangesEndWith71) {
  Build();
  Steps(0, 3);
  const std::string text = ReadFile(Write());
  // The text with the first word after marker replaced by word.
  auto withWord = [&](const std::string& marker, const std::string& word) {
    std::string t = text;
    std::size_t at = t.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    at = t.find_first_not_of(" \n", at + marker.size());
    t.replace(at, t.find_first_of(" \n", at) - at, word);
    return t;
  };
  const std::string tributary = "\n0 1 (tracer/flow index and tributary subbasin)\n";
  const std::string records = "(riverflow_table[1].flow_mm[2])\n";
  const std::string averaged = "3 (useRunningAvg reservoir 1)\n";
  const std::string plain = "1 (number of reservoirs)\n";
  const std::string share =
      " (wqtab[local tributary 1].Qaus[subchannel 1][1..2], flood plain part [1..2])\n";
  const struct {
    const char* name;
    std::string text;
    std::string message;  // empty: read
  } cases[] = {
      {"negative translation buffer", withWord(tributary, "-1"),
       "(position 2), section [routing_model]: translation buffer (mm per step): -1 is below 0"},
      {"hexadecimal translation buffer", withWord(tributary, "0x10"),
       "translation buffer (mm per step): 0x10 is not a decimal number"},
      {"translation buffer of 1e308 mm", withWord(tributary, "1e308"),
       "translation buffer (mm per step): 1e308 is above 1e+07"},
      {"flood-plain share of 2", withWord(share, "2"), "flood-plain share qvzuq: 2 is above 1"},
      {"negative river discharge", withWord(records, "-1"),
       "river discharge flowm3s (m3/s): -1 is below 0"},
      {"negative water owed back",
       std::regex_replace(text, std::regex(R"((\S+ \S+) \S+ (\(riverflow_table\[1\]))"),
                          "$1 -1 $2"),
       "re-infiltration owed back (m3/s): -1 is below 0"},
      {"negative volume", withWord(plain, "-1e9"),
       "reservoir volume (m3) of reservoir 7: -1e9 is below 0"},
      {"volume of 1e308 m3", withWord(plain, "1e308"),
       "reservoir volume (m3) of reservoir 7: 1e308 is above 1e+14"},
      {"negative running-average volume", withWord(averaged, "-5"),
       "running-average volume (m3): -5 is below 0"},
      {"round-off below 0", withWord(tributary, "-1e-12"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.txt"), c.text);
    Build();
    console_.str("");
    if (c.message.empty()) {
      EXPECT_EQ(ExitCodeOf([&] { Read(Path("bad.txt")); }, -1), -1) << Console();
      EXPECT_THAT(Console(),
                  HasSubstr("storage content file " + Path("bad.txt") +
                            ", section [routing_model]: 1 value at most 1e-09 below "
                            "its lowest bound (round-off) taken as the bound, the "
                            "first translation buffer (mm per step) = -9.9999999999999998e-13"));
    } else {
      EXPECT_EQ(ExitCodeOf([&] { Read(Path("bad.txt")); }, -1), 71);
      EXPECT_THAT(Console(), HasSubstr("error reading stored value in file " + Path("bad.txt") +
                                       " (position "));
      EXPECT_THAT(Console(), HasSubstr(c.message));
    }
  }
}

// Every line is taken whole: a translation buffer holds exactly its values, an item line
// exactly the values of its item before its comment, a last filled position lies within
// its sub-channel and behind the water its buffer holds; anything else ends with 71
// naming the file, the position and the line. Line ends of either kind, and the inflow
// buffers with or without a line end before the next tracer line, read alike.
TEST_F(RoutingStateTest, LinesAreTakenWhole) {
  Build();
  Steps(0, 3);
  const Snapshot routed = Take();
  const std::string text = ReadFile(Write());
  // The text with the line that holds marker (the n-th one) changed by edit.
  auto lineWith = [&](const std::string& marker,
                      const std::function<std::string(std::string)>& edit, int n = 1) {
    std::size_t at = 0;
    for (int k = 0; k < n; ++k) at = text.find(marker, k == 0 ? 0 : at + 1);
    EXPECT_NE(at, std::string::npos) << marker;
    const std::size_t begin = text.rfind('\n', at) + 1;
    const std::size_t end = text.find('\n', at);
    return text.substr(0, begin) + edit(text.substr(begin, end - begin)) + text.substr(end);
  };
  // The lines of the first buffer, of tracer 0 at flow index 1.
  const std::string tracer = "0 1 (tracer/flow index and tributary subbasin)\n";
  const std::size_t first = text.find(tracer) + tracer.size();
  const std::size_t next = text.find('(', first);
  // The last line of its values (before the empty line of a buffer of a multiple of ten).
  std::size_t last = text.rfind('\n', next);
  while (text[last - 1] == '\n') --last;
  last = text.rfind('\n', last - 1) + 1;
  const std::string appended = text.substr(0, last) +
                               text.substr(last, text.find('\n', last) - last) + " 5" +
                               text.substr(text.find('\n', last));
  const std::string firstLine = text.substr(first, text.find('\n', first) + 1 - first);
  // A sub-channel of channel 1 whose last filled position holds water, one position in.
  const RoutingChannel& channel = descriptions_[0]->Channel(1);
  const int width = channel.table.Width();
  int below = 0;
  int lastFilled = 0;
  for (int m = 1; m <= channel.table.subChannelCount && below == 0; ++m) {
    const int p = channel.table.lastPosition[static_cast<std::size_t>(m)];
    if (channel.ownBuffer[0][p] != 0 && p - 1 >= (m - 1) * width + 2) {
      below = m;
      lastFilled = p;
    }
  }
  ASSERT_GT(below, 0);
  const std::string belowMarker =
      " (wqtab[local tributary 1].qvzuq[subchannel " + std::to_string(below) + "])";
  // The inflow's buffers as written: the next tracer line on the line of the last values.
  const std::string inflowTracer = "1 7 (tracer/flow index and external inflow)";
  ASSERT_NE(text.find(" " + inflowTracer), std::string::npos);
  const struct {
    const char* name;
    std::string text;
    std::string message;  // empty: read, the state as written
  } cases[] = {
      {"as written", text, ""},
      {"line ends of two characters", std::regex_replace(text, std::regex("\n"), "\r\n"), ""},
      {"a line end before each tracer line of an inflow",
       lineWith(inflowTracer,
                [&](std::string l) { return l.replace(l.find(inflowTracer), 0, "\n"); }),
       ""},
      {"a value appended to a buffer", appended,
       "translation buffer (mm per step) of tracer 0 at flow index 1: "},
      {"a line of a buffer twice", text.substr(0, first) + firstLine + text.substr(first),
       "translation buffer (mm per step) of tracer 0 at flow index 1: "},
      {"a line of a buffer missing", text.substr(0, first) + text.substr(first + firstLine.size()),
       "translation buffer (mm per step) of tracer 0 at flow index 1: "},
      {"a value too many in an inflow's buffer before the next tracer line",
       lineWith(inflowTracer,
                [&](std::string l) { return l.replace(l.find(inflowTracer), 0, "5 "); }),
       "error reading tracer code in file "},
      {"a third value on a tracer line",
       lineWith("0 1 (tracer", [](std::string l) { return l.replace(0, 3, "0 1 1"); }),
       "error reading tracer code in file "},
      {"a value too many on a sub-channel line",
       lineWith(".Qaus[subchannel 1]", [](std::string l) { return l.insert(0, "0 "); }),
       "sub-channel outflow Qaus (mm per step) of channel 1, sub-channel 1: 5 values where 2 or "
       "4 belong"},
      {"a value too many on a river line",
       lineWith("(riverflow_table[1].flowm3s", [](std::string l) { return l.insert(0, "0 "); }),
       "river discharge flowm3s (m3/s) and velocity of river-exchange record 1: 4 values where "
       "2 or 3 belong"},
      {"a value too many on a reservoir line",
       lineWith(" (reservoir 1)", [](std::string l) { return l.insert(0, "0 "); }),
       "state of reservoir 7: 3 values where 2 belong"},
      {"a position below the water of its buffer",
       lineWith(belowMarker,
                [&](std::string l) {
                  const std::size_t end = l.find(belowMarker);
                  const std::size_t begin = l.rfind(' ', end - 1) + 1;
                  return l.replace(begin, end - begin, std::to_string(lastFilled - 1));
                }),
       "the last filled position " + std::to_string(lastFilled - 1) +
           " of channel 1, sub-channel " + std::to_string(below) +
           " lies below the water its buffer holds"},
      {"a position before the positions of its sub-channel",
       lineWith("qvzuq[subchannel 1])",
                [](std::string l) { return l.replace(0, l.find(' ', 2), "0 0"); }),
       "the last filled position 0 of channel 1, sub-channel 1 lies outside its positions 2..4"},
      {"a position that is no whole number",
       lineWith("qvzuq[subchannel 1])",
                [](std::string l) { return l.replace(0, l.find(' ', 2), "0 3.5"); }),
       "error reading buffer position in file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.txt"), c.text);
    Build();
    console_.str("");
    if (c.message.empty()) {
      EXPECT_EQ(ExitCodeOf([&] { Read(Path("bad.txt")); }, -1), -1) << Console();
      ExpectEqual(Take(), routed);
      continue;
    }
    EXPECT_EQ(ExitCodeOf([&] { Read(Path("bad.txt")); }, -1), 71);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    EXPECT_THAT(Console(), HasSubstr(Path("bad.txt") + " (position "));
    EXPECT_THAT(Console(), HasSubstr("line "));
  }
}

}  // namespace
}  // namespace hydmo::test
