// The surface routing's section of the storage content file: written at the release,
// read back by a later run, which then goes on as if the steps had followed without a
// break; and what a run does with a missing or foreign section.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/storage_content_file.h"
#include "surface_routing_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kStateFile = "storage.ftz_0";
constexpr const char* kNotInitialized =
    ". This means that the actual model run will not initialize the flow travel time zones for "
    "direct runoff and interflow, as it was before version 9.08.06.";

//   column 1 2 3 4 5 6       sub-basins 1 (columns 1-3) and 2 (columns 4-6); the land
//   row 1   . . . . . .      falls toward row 3, whose cells are river cells; flow-time
//   row 2   . . . . . .      zones 1 to 3
//   row 3   R R R R R R
SurfaceDomain SlopeToRiver() {
  SurfaceDomain d;
  d.rows = 3;
  d.cols = 6;
  d.zone = [](int, int c) { return c <= 3 ? 1.0 : 2.0; };
  d.elevation = [](int r, int c) { return 100.0 - 0.5 * r - 0.05 * c; };
  d.river = [](int r, int) { return r == 3; };
  d.flowTime = [](int r, int c) { return 1.0 + (r + c) % 3; };
  return d;
}

// Runoff and interflow (mm per sub-step) that change from step to step, so that water of
// several steps is on its way at any time.
double RunoffOf(int step, int r, int c) {
  return 0.4 * (step % 4) + 0.05 * r * c;
}
double InterflowOf(int step, int r, int c) {
  return 0.1 * ((step + c) % 3) + 0.01 * r;
}

class SurfaceRoutingStateTest : public SurfaceRoutingTest {
 protected:
  // What the channel routing and the statistics see after a step, and the stacks.
  struct Seen {
    std::vector<double> values;
    bool operator==(const Seen&) const = default;
  };
  void Run(int from, int to, std::vector<Seen>& seen) {
    for (int k = from; k < to; ++k) {
      Step(
          k, [k](int r, int c) { return RunoffOf(k, r, c); },
          [k](int r, int c) { return InterflowOf(k, r, c); });
      Seen s;
      for (int j = 1; j <= 2; ++j) {
        for (int t = 0; t < static_cast<int>(tracers_.size()); ++t) {
          s.values.push_back(model_->DirectRunoffOutflow()[t][j]);  // QDSR
          s.values.push_back(model_->InterflowOutflow()[t][j]);     // QISR
          s.values.push_back(model_->GetSubbasinRunoff()[t][j]);    // QGSR, total runoff
        }
      }
      seen.push_back(s);
    }
  }
  // Every level of the velocity and flux stacks on the domain's cells.
  std::vector<double> Stacks() const {
    std::vector<double> v;
    for (auto which : {SurfaceRoutingModel::kVelocity, SurfaceRoutingModel::kFluxes}) {
      const StackMatrix s = table_[model_->OwnGridIndex(which)].stack;
      for (int r = 1; r <= domain_.rows; ++r)
        for (int c = 1; c <= domain_.cols; ++c)
          for (int k = 0; k <= SurfaceRoutingModel::kStackTopLevel; ++k) v.push_back(s[r][c][k]);
    }
    return v;
  }
  std::vector<FlowTimeZoneRecord> Registers() const {
    std::vector<FlowTimeZoneRecord> v;
    for (const FlowTimeZoneRegister* z :
         {&model_->DirectRunoffTimeZones(), &model_->InterflowTimeZones()})
      for (int t = 0; t <= z->TracerCount(); ++t)
        for (int j = 1; j <= z->SubbasinCount(); ++j)
          for (int m = 1; m <= z->ZoneCount(j); ++m) v.push_back(z->Zones(t, j)[m]);
    return v;
  }
  static bool SameRecords(const std::vector<FlowTimeZoneRecord>& a,
                          const std::vector<FlowTimeZoneRecord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].weightCount != b[i].weightCount || a[i].runoffSum != b[i].runoffSum ||
          a[i].zoneNumber != b[i].zoneNumber || a[i].share != b[i].share ||
          a[i].weightSum != b[i].weightSum)
        return false;
    return true;
  }
  std::string StateText() const { return ReadFile(Path(kStateFile)); }
};

// Twenty steps equal ten, the state, a new model reading it and ten more, bit for bit.
// The velocities of the earlier run reach the new model as the stack file would bring them
// (binary stacks are read by all processes together; the restart of the whole model checks
// that file).
TEST_F(SurfaceRoutingStateTest, RestartContinuesAsWithoutBreak) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}, 2), 0) << Console();
  std::vector<Seen> continuous;
  Run(0, 20, continuous);
  const std::vector<double> continuousStacks = Stacks();
  model_->FreeBuffers(false);

  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}, 2), 0) << Console();
  model_->ReadState(kStateFile, 2);  // a first run: no state read, the name kept
  std::vector<Seen> restarted;
  Run(0, 10, restarted);
  const std::vector<double> velocities = Stacks();
  model_->FreeBuffers(false);
  ASSERT_THAT(StateText(), StartsWith("[SurfaceRoutingModel]\n2 (number of subasins)\n"));
  // The soil model's grids stay as the first run left them; a new model reads the state.
  ASSERT_EQ(Build(SurfaceSection{}, 2), 0) << Console();
  ASSERT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, 1); }), 0) << Console();
  const StackMatrix v = table_[model_->OwnGridIndex(SurfaceRoutingModel::kVelocity)].stack;
  std::size_t i = 0;
  for (int r = 1; r <= domain_.rows; ++r)
    for (int c = 1; c <= domain_.cols; ++c)
      for (int k = 0; k <= SurfaceRoutingModel::kStackTopLevel; ++k) v[r][c][k] = velocities[i++];
  Run(10, 20, restarted);
  ASSERT_EQ(restarted.size(), continuous.size());
  for (std::size_t k = 0; k < continuous.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(restarted[k].values, continuous[k].values);
  }
  EXPECT_EQ(Stacks(), continuousStacks);
}

// Without the velocities of the earlier run the iteration starts at 0, and the run is
// told so; the runoff on its way is still read.
TEST_F(SurfaceRoutingStateTest, MissingVelocityStackIsAWarning) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 2);
  std::vector<Seen> seen;
  Run(0, 3, seen);
  const std::vector<FlowTimeZoneRecord> written = Registers();
  model_->FreeBuffers(false);
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  ASSERT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, 1); }), 0) << Console();
  EXPECT_THAT(Console(), HasSubstr("SurfaceRoutingModel: the stack "
                                   "SurfaceRoutingVelocity " +
                                   Path("velocity.stk") +
                                   " of the earlier run cannot be read; the velocity iteration "
                                   "starts at 0"));
  EXPECT_TRUE(SameRecords(Registers(), written));
  const StackMatrix v = table_[model_->OwnGridIndex(SurfaceRoutingModel::kVelocity)].stack;
  EXPECT_EQ(v[1][1][3], 0);
}

// Registers of two tracers and the storages read back into a fresh model equal; the lines
// are those of the section, the numbers with 17 digits.
TEST_F(SurfaceRoutingStateTest, RoundTripWithTwoTracers) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}, 1, 2), 0) << Console();
  model_->ReadState(kStateFile, 0);
  // Tracer concentrations in the direct runoff: the registers of tracers 1 and 2 fill.
  for (int t = 1; t <= 2; ++t) {
    GridMatrix g = TableGrid("_CONC_QD_" + std::to_string(t) + "_");
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 6; ++c) g[r][c] = 0.3 * t + 0.01 * c;
  }
  std::vector<Seen> seen;
  Run(0, 4, seen);
  const std::vector<FlowTimeZoneRecord> written = Registers();
  std::vector<double> storages;
  for (int t = 0; t <= 2; ++t)
    for (int j = 1; j <= 2; ++j) {
      storages.push_back(model_->DirectRunoffOutflow()[t][j]);
      storages.push_back(model_->InterflowOutflow()[t][j]);
    }
  model_->FreeBuffers(false);
  const std::vector<std::string> lines = SplitLines(StateText());
  // Sub-basin 1 has zones 1 to 3 (a zone count of 3): header, counts, tracer line, sub-basin
  // line, three pairs of zone lines, the two storages.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "[SurfaceRoutingModel]");
  EXPECT_EQ(lines[1], "2 (number of subasins)");
  EXPECT_EQ(lines[2], "2 (number of tracers)");
  EXPECT_EQ(lines[3], "0 (0=runoff, 1...9 = tracers)");
  EXPECT_EQ(lines[4], "1 3 (zone 1 and maxzeit)");
  EXPECT_THAT(lines[5], HasSubstr(" (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)"));
  EXPECT_THAT(lines[6], HasSubstr(" (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)"));
  EXPECT_THAT(lines[11], HasSubstr(" (QDd[0][1])"));
  EXPECT_THAT(lines[12], HasSubstr(" (QIi[0][1])"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "1 (number of processes)");
  EXPECT_EQ(lines.back(), "");

  ASSERT_EQ(Build(SurfaceSection{}, 1, 2), 0) << Console();
  ASSERT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, 1); }), 0) << Console();
  EXPECT_TRUE(SameRecords(Registers(), written));
  std::vector<double> read;
  for (int t = 0; t <= 2; ++t)
    for (int j = 1; j <= 2; ++j) {
      read.push_back(model_->DirectRunoffOutflow()[t][j]);
      read.push_back(model_->InterflowOutflow()[t][j]);
    }
  EXPECT_EQ(read, storages);
}

// A file of six significant digits still reads: 0.000123456789 written so is 0.000123457.
TEST_F(SurfaceRoutingStateTest, SixDigitFileReads) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 0);
  model_->FreeBuffers(false);
  std::string text = StateText();
  const std::string qdd = "0 (QDd[0][2])";
  const std::size_t at = text.find(qdd);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, qdd.size(), "0.000123457 (QDd[0][2])");
  WriteFile(Path(kStateFile), text);
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  ASSERT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, 1); }), 0) << Console();
  EXPECT_EQ(model_->DirectRunoffOutflow()[0][2], 0.000123457);
}

// A file without the line of the number of processes (older runs wrote none) reads on
// process 0, unless the file of a process this run does not have lies beside it.
TEST_F(SurfaceRoutingStateTest, OlderFileBesideTheFileOfAnotherProcess) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 0);
  model_->FreeBuffers(false);
  std::string text = StateText();
  const std::string line = "1 (number of processes)\n";
  ASSERT_NE(text.find(line), std::string::npos);
  text.erase(text.find(line), line.size());
  WriteFile(Path(kStateFile), text);
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, 1); }), 0) << Console();
  model_->FreeBuffers(false);
  WriteFile(Path(kStateFile), text);
  WriteFile(Path("storage.ftz_1"), text);
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, 1); }), exit_codes::kStateFileContent);
  EXPECT_THAT(Console(), HasSubstr("error in storage file content reading number of processes in " +
                                   Path(kStateFile) +
                                   ", section [SurfaceRoutingModel]: (no line with it) while " +
                                   Path("storage.ftz_1") + " lies beside the file"));
  std::filesystem::remove(Path("storage.ftz_1"));
  model_->FreeBuffers(false);
}

// What a run does with the read code, a missing file or section and a section of another
// set-up.
TEST_F(SurfaceRoutingStateTest, ReadCodesAndFaults) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 0);
  model_->FreeBuffers(false);
  const std::string good = StateText();
  // Replaces the first line that holds marker by line.
  auto spoilLine = [&](const std::string& marker, const std::string& line) {
    std::string t = good;
    const std::size_t at = t.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    if (at == std::string::npos) return t;
    const std::size_t start = t.rfind('\n', at) + 1;
    t.replace(start, t.find('\n', at) - start, line);
    return t;
  };
  const std::string path = Path(kStateFile);
  const struct Case {
    const char* name;
    int readCode;
    std::string file;  // "-": no file
    int code;
    std::string text;  // expected in the console; empty: no WARNING or FATAL
  } cases[] = {
      {"code 0", 0, "", 0, ""},
      {"code 2", 2, "", 0, ""},
      {"code 4", 4, "", 0, ""},
      {"no file", 1, "-", 0,
       "error opening storage content file " + path + " (No such file or directory)" +
           kNotInitialized},
      {"a directory", 1, "/", 0,
       "error opening storage content file " + path + " (Is a directory)" + kNotInitialized},
      {"no section", 3, "[unsatzon_model]\n1 (number of subasins)\n", 0,
       "error locking for the section [SurfaceRoutingModel] in " + path + kNotInitialized},
      {"another flow-time grid", 1, spoilLine("(zone 2 and maxzeit)", "2 4 (zone 2 and maxzeit)"),
       exit_codes::kStateFileContent,
       "error in storage file content reading maxzeit of actual subbasin:\nvalue in "
       "actual control is:   3\nbut value in storage file is: 4\nHydmo throws...\nstorage "
       "content file " +
           path +
           ", section [SurfaceRoutingModel]: the file was written with another flow-time grid"},
      {"four numbers", 1, spoilLine("(zoneFZT_QD.", "1 0 1 0.5 (zoneFZT_QD.n/.sx/.zonenwert/.rel)"),
       exit_codes::kStateFileContent,
       "reading number of fields for zonal statistics QD:\nvalue in actual control is:   "
       "5\nbut value in storage file is: 4\n"},
      {"other tracers", 1, spoilLine("(number of tracers)", "1 (number of tracers)"),
       exit_codes::kStateFileContent,
       "reading number of tracers:\nvalue in actual control is:   0\nbut value in storage file "
       "is: 1\n"},
      // Process 0's file holds the runoff on its way of every process.
      {"other processes", 1, spoilLine("(number of processes)", "3 (number of processes)"), 0, ""},
      {"storage no number", 1, spoilLine("(QIi[0][2])", "nan (QIi[0][2])"),
       exit_codes::kStateFileContent,
       "error in storage file content reading QIi[0][2] in " + path +
           ", section [SurfaceRoutingModel]: nan is not a finite number"},
      {"negative storage", 1, spoilLine("(QDd[0][1])", "-1000000 (QDd[0][1])"),
       exit_codes::kStateFileContent,
       "error in storage file content reading QDd[0][1] in " + path +
           ", section [SurfaceRoutingModel]: -1000000 is below 0"},
      {"hexadecimal storage", 1, spoilLine("(QDd[0][1])", "0x10 (QDd[0][1])"),
       exit_codes::kStateFileContent,
       "error in storage file content reading QDd[0][1] in " + path +
           ", section [SurfaceRoutingModel]: 0x10 is not a decimal number"},
      // The zone weighs 1 (its weightSum): its runoff sum may reach 1e7 mm.
      {"runoff sum beyond the water of its weight", 1,
       spoilLine("(zoneFZT_QD.", "1 1e308 1 0.5 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)"),
       exit_codes::kStateFileContent,
       "error in storage file content reading zoneFZT_QD[0][1][1].sx in " + path +
           ", section [SurfaceRoutingModel]: \"1 1e308 1 0.5 1 "
           "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\" is above 1e+07"},
      // Every line holds exactly its values: one more, inserted or appended, would move the
      // values on or be passed over (line 13: the interflow storage of sub-basin 1, after the
      // header, the counts, the tracer line, the sub-basin line and three zones).
      {"a value inserted before a storage", 1, spoilLine("(QIi[0][1])", "0.5 0 (QIi[0][1])"),
       exit_codes::kStateFileContent,
       "error in storage file content reading QIi[0][1] in " + path +
           ", section [SurfaceRoutingModel]: 2 values where 1 belong (line 13 \"0.5 0 "
           "(QIi[0][1])\")"},
      {"a value appended to a storage", 1, spoilLine("(QDd[0][2])", "0 0 (QDd[0][2])"),
       exit_codes::kStateFileContent,
       "reading QDd[0][2] in " + path +
           ", section [SurfaceRoutingModel]: 2 values where 1 belong (line 21 "},
      {"six numbers in a zone record", 1,
       spoilLine("(zoneFZT_QI.", "1 0 1 0.5 1 0 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)"),
       exit_codes::kStateFileContent,
       "reading zoneFZT_QI[0][1][1] in " + path +
           ", section [SurfaceRoutingModel]: 6 values where 5 belong (line 7 "},
      {"a count with a value more", 1,
       spoilLine("(number of subasins)", "2 1 (number of subasins)"), exit_codes::kStateFileContent,
       "reading number of subbasins in " + path +
           ", section [SurfaceRoutingModel]: 2 values where 1 belong (line 2 "},
      {"negative runoff sum", 1,
       spoilLine("(zoneFZT_QI.", "1 -1e9 1 0.5 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)"),
       exit_codes::kStateFileContent,
       "error in storage file content reading zoneFZT_QI[0][1][1].sx in " + path +
           ", section [SurfaceRoutingModel]: \"1 -1e9 1 0.5 1 "
           "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\" is below 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.file == "/")
      std::filesystem::create_directory(path);
    else if (c.file == "-")
      std::remove(path.c_str());
    else
      WriteFile(path, c.file.empty() ? good : c.file);
    ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
    console_.str("");
    EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(kStateFile, c.readCode); }), c.code);
    // The diagnostics file keeps the warnings of the cases before: the console is this
    // case's alone.
    if (c.text.empty())
      EXPECT_THAT(Console(), Not(HasSubstr("error"))) << Console();
    else
      EXPECT_THAT(Console(), HasSubstr(c.text));
    // A run that goes on writes its state at the end.
    if (c.file == "/") std::filesystem::remove(path);
    model_->FreeBuffers(false);
    if (c.code == 0) {
      EXPECT_EQ(StateText(), good);
    }
  }
}

// A section that cannot be written is a WARNING and goes to the run's ledger, which ends
// the run with 64 once everything else is written; a section after another of this run
// is appended, none after one of an earlier run.
TEST_F(SurfaceRoutingStateTest, WritingAppendsOrCreatesAndReportsLoss) {
  StorageContentLedger ledger;
  ledger_ = &ledger;
  UseFreshDomain(SlopeToRiver());
  const std::string path = Path(kStateFile);
  WriteFile(path, "[unsatzon_model]\nof an earlier run\n");
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 0);
  model_->FreeBuffers(true);
  EXPECT_THAT(StateText(), StartsWith("[SurfaceRoutingModel]\n"));
  EXPECT_TRUE(ledger.HasSectionOfThisRun(path));
  const std::string own = StateText();
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 0);
  model_->FreeBuffers(true);
  EXPECT_EQ(StateText(), own + own);
  EXPECT_EQ(ledger.FirstLost(), "");

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  model_->ReadState(kStateFile, 0);
  EXPECT_EQ(ExitCodeOf([&] { model_->FreeBuffers(false); }), 0);
  EXPECT_EQ(ledger.FirstLostWithError(), path + " (Is a directory)");
  ExpectEntry(
      2, "SurfaceRoutingModel: error writing storage content file " + path + " (Is a directory)");
  ledger_ = nullptr;
}

// One stored value against this run's: a relative difference above 1e-5 (or a stored 0
// against another value) ends the run; the count of values read comes back.
TEST_F(SurfaceRoutingStateTest, CheckStateValue) {
  UseFreshDomain(SlopeToRiver());
  ASSERT_EQ(Build(SurfaceSection{}), 0) << Console();
  const struct {
    const char* text;
    double current;
    int code;
    int count;
  } cases[] = {
      {"100", 100.0005, 0, 1},  // 5e-6 of the stored value
      {"100", 100.002, exit_codes::kStateFileContent, 0},
      {"0", 0, 0, 1},
      {"0", 1e-300, exit_codes::kStateFileContent, 0},
      {"x", 5, 0, 0},
      // No part of a word is read: "100,5" is no value, not 100.
      {"100,5", 100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(Path("value.txt"), std::string(c.text) + "\n");
    std::FILE* f = std::fopen(Path("value.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    int count = -1;
    EXPECT_EQ(ExitCodeOf([&] { count = model_->CheckStateValue(f, c.current, "kelsqd"); }), c.code);
    std::fclose(f);
    if (c.code == 0) {
      EXPECT_EQ(count, c.count);
    }
  }
  EXPECT_THAT(Console(), HasSubstr("error in storage file content reading kelsqd:\nvalue in "
                                   "actual control is:   100.002\nbut value in storage file is: "
                                   "100\nHydmo throws..."));
}

}  // namespace
}  // namespace hydmo::test
