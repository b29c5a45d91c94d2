// The routing sub-model's section of the storage content file: written at the release, read
// after the set-up by the read codes that ask for it, a restart continuing as the run
// without a break, and the faults of the file.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "channel_routing_fixture.h"
#include "core/storage_content_file.h"

namespace hydmo::test {
namespace {

// 10 into 20 through a long channel, 20 into 30 with a rule reservoir.
class RoutingModelStateTest : public ChannelRoutingTest {
 protected:
  void SetUp() override {
    ChannelRoutingTest::SetUp();
    context_.storageContent = &ledger_;
    section_.descriptions = "TG 20 (AE = 7, AErel = 1)\nOL 10 " + Channel(4) +
                            "\nTG 30 (AE = 10, AErel = 1)\nOL 20 " + Channel(7) +
                            "\nSP 3 file = " + Path("res3.txt") + " V0 = 5e5 C0 = 0\n";
    section_.tail = "[abstraction_rule_reservoir_3]\n2\n0 0\n1e6 1\n";
    section_.values = "1 1000 3 2";  // several discharges: delays that change
  }

  // The driver's set-up, the state read with the read code given to the constructor.
  void Start(int readCode, const char* stateFile = "storage.ftz") {
    ASSERT_EQ(Build(section_, readCode), 0);
    runoff_rows_ = Runoff();
    model_->SetRunoffInput(runoff_rows_);
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    model_->ReadState(stateFile, readCode);
    model_->SetInitialised(1);
  }
  // Steps from..to-1 of runoff that changes every hour; the routed values at the outlet.
  void Steps(int from, int to, std::vector<double>& outlet) {
    for (int h = from; h < to; ++h) {
      for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = 0.2 + 0.3 * ((h + k) % 5);
      Step(HourOfRun(h));
      outlet.push_back(model_->RoutedValue(3));
      outlet.push_back(model_->Description(2).ReservoirElement(1).Volume());
    }
  }
  void Release() {
    model_->ReleaseModule();
    model_.reset();
  }

  Section section_;
  StorageContentLedger ledger_;
  SubbasinRunoffArrays runoff_rows_ = nullptr;
};

TEST_F(RoutingModelStateTest, RestartContinuesAsTheRunWithoutABreak) {
  std::vector<double> continuous;
  Start(0);
  Steps(0, 20, continuous);
  Release();

  std::vector<double> restarted;
  Start(0);
  Steps(0, 10, restarted);
  Release();
  EXPECT_EQ(ReadFile(Path("storage.ftz")).rfind("[routing_model]\n", 0), 0u);
  EXPECT_TRUE(ledger_.HasSectionOfThisRun(Path("storage.ftz")));
  Start(1);
  Steps(10, 20, restarted);
  Release();
  ASSERT_EQ(restarted.size(), continuous.size());
  EXPECT_EQ(restarted, continuous);
}

// The irrigation the rivers could not give, which the irrigated cells owe back, follows the
// descriptions when the irrigation is on; a continued run goes on from it, a file without
// it owes nothing, and a line with another count of sub-basins ends with 71.
TEST_F(RoutingModelStateTest, IrrigationOwedBackContinues) {
  std::vector<IrrigationDemandRecord> demand(kSubbasins + 1);
  auto start = [&](int readCode) {
    ASSERT_EQ(Build(section_, readCode), 0);
    runoff_rows_ = Runoff();
    model_->SetRunoffInput(runoff_rows_);
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    model_->SetIrrigationDemand(demand.data());
    model_->ReadState("storage.ftz", readCode);
    model_->SetInitialised(1);
  };
  // As the irrigation leaves them every step: 5 mm over the cells of 10, far more than its
  // river carries, so that the cells owe back what it could not give.
  auto steps = [&](int from, int to) {
    for (int h = from; h < to; ++h) {
      for (IrrigationDemandRecord& d : demand) d.valueSum = d.areaSum = d.weightSum = 0;
      demand[1].areaSum = 1;
      demand[1].valueSum = 5;
      for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = 0.2 + 0.3 * ((h + k) % 5);
      Step(HourOfRun(h));
    }
  };
  start(0);
  steps(0, 8);
  const double continuous = model_->IrrigationOwed(1);
  Release();
  // The river gives what it holds of the 5 mm and of what was owed before.
  ASSERT_GT(continuous, 0);

  start(0);
  steps(0, 4);
  const double atBreak = model_->IrrigationOwed(1);
  Release();
  const std::string text = ReadFile(Path("storage.ftz"));
  EXPECT_THAT(text, HasSubstr(" (irrigation owed back by the irrigated cells, mm, subbasin index "
                              "1..4)\n"));
  start(1);
  EXPECT_EQ(model_->IrrigationOwed(1), atBreak);
  steps(4, 8);
  EXPECT_EQ(model_->IrrigationOwed(1), continuous);
  Release();

  // The line in the file, replaced by each case; its comment as written.
  const std::size_t line = text.find(" (irrigation owed back");
  const std::size_t begin = text.rfind('\n', line) + 1;
  const std::size_t end = text.find('\n', line) + 1;
  const std::string comment = text.substr(line, end - 1 - line);
  const std::string soilSection = "[unsatzon_model]\n4 (number of subbasins)\n";
  const struct {
    const char* name;
    std::string lines;  // in place of the line (with its newline); "" drops it
    std::string after;  // appended to the file
    int exitCode;
    double owed;          // owed by sub-basin index 1 when read
    std::string message;  // when refused
  } cases[] = {
      // A file of a run without irrigation: nothing owed, at the end of the file or before
      // the next section.
      {"no line", "", "", 0, 0, ""},
      {"no line before the next section", "", soilSection, 0, 0, ""},
      // The comment is for the reader of the file: another one takes the values all the same.
      {"comment changed",
       "2.5 0 0 0" + std::string(comment).replace(comment.find("owed"), 4, "owing") + "\n",
       soilSection, 0, 2.5, ""},
      {"no comment", "2.5 0 0 0\n", "", 0, 2.5, ""},
      {"values split over two lines", "2.5 0\n0 0" + comment + "\n", soilSection, 71, 0,
       "irrigation owed back (mm): 2 values where the run has 4 sub-basins, in the line after "
       "the routing descriptions \"2.5 0\""},
      {"three values", "1 2 3" + comment + "\n", "", 71, 0,
       "irrigation owed back (mm): 3 values where the run has 4"},
      {"a word among the values", "1 2 x 3" + comment + "\n", "", 71, 0,
       "irrigation owed back (mm): x is not a decimal number"},
      {"negative value", "0 -2 0 0" + comment + "\n", "", 71, 0,
       "irrigation owed back (mm): -2 is below 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = text;
    changed.replace(begin, end - begin, c.lines);
    WriteFile(Path("storage.ftz"), changed + c.after);
    console_.str("");
    ASSERT_EQ(Build(section_, 1), 0);
    model_->SetRunoffInput(Runoff());
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    model_->SetIrrigationDemand(demand.data());
    EXPECT_EQ(ExitCodeOf([&] { model_->ReadState("storage.ftz", 1); }, 0), c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_EQ(model_->IrrigationOwed(1), c.owed);
    } else {
      EXPECT_THAT(Console(), HasSubstr(c.message));
    }
    model_.reset();
  }
}

// What the routing told the irrigation at the end of its last step (what the rivers and
// the reservoirs can give, water and tracers) follows the line of the water owed back, so
// that a continued irrigation run gives its first step what the run without a break
// would. A file without these lines (written before they were kept) starts the
// irrigation as from its start, with an INFO; damaged lines end with 71 naming the line.
TEST_F(RoutingModelStateTest, IrrigationSupplyCarriesOver) {
  std::vector<IrrigationDemandRecord> demand(kSubbasins + 1);
  // The sub-basins' area values, as the irrigation carries them from their zone records.
  for (IrrigationDemandRecord& d : demand) d.relativeArea = 1;
  auto start = [&](int readCode) {
    ASSERT_EQ(Build(section_, readCode), 0);
    runoff_rows_ = Runoff();
    model_->SetRunoffInput(runoff_rows_);
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    model_->SetIrrigationDemand(demand.data());
    model_->ReadState("storage.ftz", readCode);
    model_->SetInitialised(1);
  };
  // The supply tables as the irrigation reads them: rivers, then reservoirs, water row.
  auto supply = [&] {
    std::vector<double> rows;
    for (SubbasinRunoffArrays table :
         {model_->GetMaxIrrigation(), model_->GetMaxIrrigationFromReservoirs()})
      for (int k = 1; k <= kSubbasins; ++k) rows.push_back(table[0][k]);
    return rows;
  };
  const std::vector<double> none(2 * kSubbasins, 0.0);
  start(0);
  ASSERT_EQ(supply(), none);
  for (int h = 0; h < 4; ++h) {
    for (IrrigationDemandRecord& d : demand) d.valueSum = d.areaSum = d.weightSum = 0;
    demand[1].areaSum = 1;
    demand[1].valueSum = 0.01;
    for (int k = 1; k <= kSubbasins; ++k) RunoffOf(0, k) = 0.2 + 0.3 * ((h + k) % 5);
    Step(HourOfRun(h));
  }
  const std::vector<double> atBreak = supply();
  // The river of 10 and the reservoir of 30 have water to give.
  ASSERT_GT(atBreak[0], 0);
  ASSERT_GT(atBreak[kSubbasins + 2], 0);
  // The sub-basins without a reservoir have none to give.
  for (const int k : {1, 2, 4}) EXPECT_EQ(atBreak[kSubbasins + k - 1], 0) << k;
  Release();
  const std::string text = ReadFile(Path("storage.ftz"));
  EXPECT_THAT(text, HasSubstr(" (maxirrig[0], what the rivers can give the irrigation, subbasin "
                              "index 1..4)\n"));
  EXPECT_THAT(text, HasSubstr(" (maxirrigFromReservoirs[0], what the reservoirs can give the "
                              "irrigation, subbasin index 1..4)\n"));
  start(1);
  EXPECT_EQ(supply(), atBreak);
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("holds no lines of what the channel routing")));
  Release();

  const std::size_t rivers = text.find(" (maxirrig[0]");
  const std::size_t begin = text.rfind('\n', rivers) + 1;
  const std::size_t reservoirs = text.find(" (maxirrigFromReservoirs[0]");
  const std::size_t end = text.find('\n', reservoirs) + 1;
  const std::string riverLine = text.substr(begin, text.find('\n', rivers) + 1 - begin);
  const std::string reservoirLine =
      text.substr(text.rfind('\n', reservoirs) + 1, end - text.rfind('\n', reservoirs) - 1);
  const struct {
    const char* name;
    std::string lines;  // in place of both lines
    int exitCode;
    std::string message;
  } cases[] = {
      {"a file written before the lines were kept", "", 0,
       "holds no lines of what the channel routing told the irrigation at the end of the "
       "earlier run"},
      {"the reservoirs' line missing", riverLine, 71,
       "maxirrigFromReservoirs[0]: (no line) where the lines of the irrigation's supply go on"},
      {"the lines swapped", reservoirLine + riverLine, 71,
       "maxirrig[0]: (another line) where the line of maxirrig[0] belongs"},
      {"a value too few", "0 1 2 (maxirrig[0], what the rivers can give)\n" + reservoirLine, 71,
       "maxirrig[0]: 3 values where the run has 4 sub-basins"},
      {"a negative value", "0 -1 2 3 (maxirrig[0], what the rivers can give)\n" + reservoirLine, 71,
       "maxirrig[0]: -1 is below 0"},
      {"a line after them", riverLine + reservoirLine + "1 2 3 4\n", 71,
       "the line after its last: (4 values) where the section ends"},
      // Only 30 (index 3) has a reservoir: 5 mm of one for 10 would be water from no store.
      {"a reservoir's water where the sub-basin has none",
       riverLine + "5" + reservoirLine.substr(reservoirLine.find(' ')), 71,
       "maxirrigFromReservoirs[0]: 5 for sub-basin index 1, which is the outlet of no routing "
       "description with a reservoir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = text;
    changed.replace(begin, end - begin, c.lines);
    WriteFile(Path("storage.ftz"), changed);
    console_.str("");
    ASSERT_EQ(Build(section_, 1), 0);
    model_->SetRunoffInput(Runoff());
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    model_->SetIrrigationDemand(demand.data());
    EXPECT_EQ(ExitCodeOf([&] { model_->ReadState("storage.ftz", 1); }, 0), c.exitCode);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    if (c.exitCode == 0) {
      EXPECT_EQ(supply(), none);
    } else {
      EXPECT_THAT(Console(), HasSubstr("(line "));
    }
    model_.reset();
  }
}

// A run continued with the irrigation off from the state of an irrigation run whose cells
// owe water back: the rivers repay it out of their flow, so that the outlet's discharge
// and the water in the channels and the reservoir fall short of the same run owing
// nothing by what was repaid, and what is still owed at the end is written back.
TEST_F(RoutingModelStateTest, IrrigationOwedIsRepaidWithTheIrrigationOff) {
  // One discharge interval: the channels are linear, so what the rivers give is missed
  // downstream by just that water.
  section_.values = "100 100 1 2";
  // The state of an irrigation run: the line of what is owed after the descriptions.
  std::vector<IrrigationDemandRecord> demand(kSubbasins + 1);
  ASSERT_EQ(Build(section_, 0), 0);
  runoff_rows_ = Runoff();
  model_->SetRunoffInput(runoff_rows_);
  model_->SetUpLakeExchange(0);
  model_->InitializeRouting();
  model_->SetIrrigationDemand(demand.data());
  model_->SetInitialised(1);
  std::vector<double> ignored;
  Steps(0, 4, ignored);
  Release();
  const std::string text = ReadFile(Path("storage.ftz"));
  const std::size_t comment = text.find(" (irrigation owed back");
  ASSERT_NE(comment, std::string::npos);
  const std::size_t begin = text.rfind('\n', comment) + 1;
  // mm over the own areas of 10 (index 1, 4 km²) and 30 (index 3, 3 km²) as a file line.
  auto owedLine = [&](double owed10, double owed30) {
    return std::to_string(owed10) + " 0 " + std::to_string(owed30) + " 0" +
           text.substr(comment, text.find('\n', comment) - comment);
  };
  // What the continued run delivered (m³ out of the outlet and held in the channels and
  // the reservoir), and what the file written at its end says is owed (mm by index).
  struct Continued {
    double delivered = 0;
    std::vector<double> owed = std::vector<double>(kSubbasins + 1, 0.0);
  };
  auto continueWith = [&](double owed10, double owed30) {
    std::string changed = text;
    changed.replace(begin, text.find('\n', comment) - begin, owedLine(owed10, owed30));
    WriteFile(Path("storage.ftz"), changed);
    Continued c;
    Start(1);  // the irrigation off: no demand records
    std::vector<double> outlet;
    Steps(4, 28, outlet);
    const double area = model_->GetSubbasinAreas()->FlowArea(3);
    for (std::size_t i = 0; i < outlet.size(); i += 2) c.delivered += outlet[i] * area * 1000;
    c.delivered += StoredWater();
    Release();
    const std::string written = ReadFile(Path("storage.ftz"));
    const std::size_t at = written.find(" (irrigation owed back");
    if (at != std::string::npos) {
      std::istringstream values(written.substr(written.rfind('\n', at) + 1));
      for (int i = 1; i <= kSubbasins; ++i) values >> c.owed[static_cast<std::size_t>(i)];
    }
    return c;
  };
  const Continued free = continueWith(0, 0);
  EXPECT_EQ(free.owed, std::vector<double>(kSubbasins + 1, 0.0));
  const struct {
    const char* name;
    double owed10, owed30;  // mm at the start
    bool repaid;            // all of it within the run
  } cases[] = {
      {"a tributary and an outlet owe", 3, 2, true},
      {"more than the tributary's river carries", 1e4, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Continued c = continueWith(k.owed10, k.owed30);
    const double repaid = ((k.owed10 - c.owed[1]) * 4 + (k.owed30 - c.owed[3]) * 3) * 1000;
    if (k.repaid) {
      EXPECT_EQ(c.owed, std::vector<double>(kSubbasins + 1, 0.0));
    } else {
      EXPECT_GT(c.owed[1], 0);
      EXPECT_LT(c.owed[1], k.owed10);
    }
    EXPECT_GT(repaid, 0);
    EXPECT_NEAR(free.delivered - c.delivered, repaid, 1e-9 * free.delivered);
  }
}

// A run continued with the channel routing switched off drops the state of its section:
// a WARNING names the water in the channels, each reservoir's volume and what the
// irrigated cells owe back, when the read code asks for the state and the file holds it.
TEST_F(RoutingModelStateTest, SwitchedOffRoutingNamesTheStateItDrops) {
  WriteFile(Path("storage.ftz"),
            "[routing_model]\n20 (routing subbasin with tributaries 10\n"
            "0 1 (tracer/flow index and tributary subbasin)\n0.5 0.5\n"
            "0 (number of reservoirs)\n\n\n30 (routing subbasin with tributaries 20\n"
            "1 (number of reservoirs)\n2500.5  (reservoir 1)\n0 (useRunningAvg reservoir 1)\n\n\n"
            "0 3.5 0 0.25 (irrigation owed back by the irrigated cells, mm, subbasin index 1..4)\n"
            "\n[unsatzon_model]\n4 (number of subasins)\n");
  WriteFile(Path("other.ftz"), "[unsatzon_model]\n4 (number of subasins)\n");
  const struct {
    const char* file;
    int readCode;
    bool warned;
  } cases[] = {{"storage.ftz", 1, true},  {"storage.ftz", 3, true}, {"storage.ftz", 2, false},
               {"storage.ftz", 0, false}, {"other.ftz", 1, false},  {"missing.ftz", 1, false}};
  Section off = section_;
  off.moduleSwitch = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.readCode));
    ASSERT_EQ(Build(off, c.readCode), 0);
    console_.str("");
    EXPECT_EQ(ExitCodeOf([&] { model_->ReportStateLeftUnread(c.file, c.readCode); }, 0), 0);
    if (!c.warned) {
      EXPECT_THAT(Console(), ::testing::Not(HasSubstr("WARNING")));
      continue;
    }
    const std::string warning =
        "the channel routing is switched off, so the state of its section [routing_model] in " +
        Path("storage.ftz") +
        " is dropped: the water in transit in the channels of 2 routing descriptions, the "
        "volumes of the reservoirs (reservoir 1 of routing sub-basin 30: 2500.5 m3) and the "
        "irrigation water the irrigated cells owe back to their rivers (sub-basin index 2: 3.5 "
        "mm, sub-basin index 4: 0.25 mm)";
    EXPECT_THAT(Console(), HasSubstr(warning));
    EXPECT_THAT(
        ReadFile(DiagnosticsFileName()),
        HasSubstr("level=\"2\" description= \"" + DiagnosticsStream::EscapeForFile(warning)));
  }
  // A switched-on routing reads the section itself.
  ASSERT_EQ(Build(section_, 1), 0);
  console_.str("");
  model_->ReportStateLeftUnread("storage.ftz", 1);
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("WARNING")));
}

TEST_F(RoutingModelStateTest, ReadCodesAndFaultsOfTheFile) {
  WriteFile(Path("other.ftz"), "[unsatzon_model]\n3 (number of subasins)\n");
  const struct {
    int readCode;
    const char* file;
    int exitCode;
    std::string message;
  } cases[] = {
      // Codes 0, 2 and 4 read nothing, not even a file that is not there.
      {0, "missing.ftz", 0, ""},
      {2, "missing.ftz", 0, ""},
      {4, "missing.ftz", 0, ""},
      {1, "missing.ftz", 64, "error opening storage content file " + Path("missing.ftz")},
      {3, "other.ftz", 71, "error looking for the section routing_model in " + Path("other.ftz")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readCode);
    console_.str("");
    ASSERT_EQ(Build(section_, c.readCode), 0);
    model_->SetRunoffInput(Runoff());
    model_->SetUpLakeExchange(0);
    model_->InitializeRouting();
    EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(c.file, c.readCode); }, 0), c.exitCode);
    if (c.exitCode != 0) {
      EXPECT_THAT(Console(), HasSubstr(c.message));
      continue;
    }
    EXPECT_THAT(Console(), ::testing::Not(HasSubstr("storage")));
    // The state is still written, under the name given.
    model_->SetInitialised(1);
    Release();
    EXPECT_EQ(ReadFile(Path("missing.ftz")).rfind("[routing_model]\n20 (routing", 0), 0u);
    std::remove(Path("missing.ftz").c_str());
  }
}

TEST_F(RoutingModelStateTest, UnwritableFileWarnsAndIsRecordedAsLost) {
  const std::string missingDirectory = Path("no_such_directory") + "/";
  context_.outputDirectory = missingDirectory;
  section_.statistic = Path("routed.sta") + " 2001";
  for (const char* name : {"kept.ftz", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name != nullptr ? name : "no name");
    console_.str("");
    Start(0, name);
    Release();
    const std::string path = missingDirectory + (name != nullptr ? name : "storage.ftz");
    EXPECT_THAT(Console(),
                HasSubstr(name != nullptr ? "couldn't open file \"" + path +
                                                "\" \n(model version doesn't support this "
                                                "feature or write access error)"
                                          : "couldn't open file " + path +
                                                " \n(no filename was given or model version "
                                                "\ndoesn't support this feature or the current "
                                                "user has no write access)"));
    EXPECT_THAT(ledger_.FirstLostWithError(), HasSubstr(missingDirectory));
  }
}

}  // namespace
}  // namespace hydmo::test
