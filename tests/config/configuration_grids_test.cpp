// The zone grid, elevation model and standard grids of the configuration on one
// process: the grid sections, the creation of grids with a default value, the zone
// statistics of the standard grids and their per-step outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/zone_statistic.h"
#include "test_util.h"

namespace hydmo {
namespace {

// kZones has an extra row and column at index 0, so it is indexed from 1 like the grids. Codes 10
// and 20 have 4 cells each and code 30 has 5, which makes 13 domain cells.
constexpr int kRows = 4;
constexpr int kCols = 5;
constexpr double kNodata = -9999;

// Zone codes of the test domain; 0 marks a cell outside it.
constexpr int kZones[kRows + 1][kCols + 1] = {{},
                                              {0, 0, 10, 10, 20, 0},
                                              {0, 10, 10, 20, 20, 0},
                                              {0, 30, 30, 20, 0, 0},
                                              {0, 0, 30, 30, 30, 0}};

using test::ReadFile;

// The format must take exactly one double. The result is limited to 63 characters.
std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A test writes the control file, reads its sections into the grid table and the settings, sets up
// the domain, and then lets the configuration create grids, statistics or outputs. The order
// matters: creating grids relies on the settings from the sections and on the zone grid and zone
// table from SetUpDomain. Matrices made by NewGrid belong to the fixture, while those the
// configuration creates are its own.
class StandardGridsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::TempDir() + "sg";
    diag_ = std::make_unique<DiagnosticsStream>(base_ + ".diag.xml", kDebug, 0, 1, &console_);
    int error = -1;
    // The control file does not exist yet. The constructor still reports no error, as the file is
    // opened only when the grid sections are read.
    config_ = std::make_unique<Configuration>(error, diag_.get(), base_ + ".ctl", &registry_,
                                              registry_.Capacity(), 2, &table_);
    ASSERT_EQ(error, 0);
    // The geometry is set by hand because no grid file is read in these tests. One process owns
    // all rows.
    auto& g = config_->geometry;
    g.ncols = kCols;
    g.nrows = kRows;
    g.FirstOwnRow = 1;
    g.LastOwnRow = kRows;
    g.cellsize = 100;
    g.nodata_value = kNodata;
  }

  void TearDown() override {
    if (config_) {
      config_->DeleteGridStatistics();
      // The grids the configuration read or created are its own; it frees them itself.
      for (int i = 3; i <= config_->standardGridCount + 2; ++i) {
        // Entries without a matrix have nothing to give back. The preset grid comes from NewGrid
        // and is freed with owned_ below; releasing it here too would free it twice.
        if (table_[i].grid == nullptr || table_[i].grid == preset_) continue;
        config_->UnregisterGrid(i);
      }
      // FreeMatrix is a method of the configuration, so this has to happen before config_ is
      // reset.
      for (GridMatrix g : owned_) config_->FreeMatrix(g, 1, kRows, 1, kCols);
    }
    config_.reset();
    // The stream is closed before its file is removed. The file name carries the process number,
    // hence the _0 below.
    diag_.reset();
    for (const std::string& f : files_) std::remove(f.c_str());
    std::remove((base_ + ".ctl").c_str());
    std::remove((base_ + ".diag_0.xml").c_str());
  }

  // The argument starts with the grid count and goes on with one line per grid. Because another
  // section follows, a list that is too short runs into that text and not into the end of the
  // file. The words after zones.asc check that text behind a file name is ignored.
  void WriteControl(const std::string& standardGrids) {
    std::ofstream(base_ + ".ctl", std::ios::binary)
        << "[zone_grid]\nzones.asc  the zones\n\n[elevation_model]\ndem.asc\n\n"
        << "[standard_grids]\n"
        << standardGrids << "\n[model_time]\n";
  }

  // Gives 0 when the stage runs through, otherwise the exit code it stopped with, so a test can
  // check a stop without ending the test program.
  int ReadSections() {
    return test::ExitCodeOf([&] { config_->RunGridSectionsStage(); });
  }
  // The console text gathers over the whole test, so a match may stem from any earlier step.
  bool ConsoleHas(const std::string& text) const {
    return console_.str().find(text) != std::string::npos;
  }

  // The matrix is indexed from 1 in rows and columns and is entered in owned_, so a caller must
  // not free it. The fill callback is a function pointer and cannot be a lambda with captures.
  GridMatrix NewGrid(double (*fill)(int, int)) {
    GridMatrix g = config_->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill(r, c);
    owned_.push_back(g);
    return g;
  }

  // The zone grid in entry 1 (as the domain stages leave it) and the zone table of it.
  void SetUpDomain() {
    GridMatrix zones = NewGrid([](int r, int c) {
      return kZones[r][c] > 0 ? kZones[r][c] + 0.25 : kNodata;  // fractions belong to the code
    });
    // Entry 1 already has its name from the control file; this adds the matrix. The tests
    // therefore call SetUpDomain after ReadSections.
    config_->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, kRows);
    // An empty range, 0 to -1, stands for a row without domain cells. The loop below sets first
    // once and moves last along, so row 1 becomes 2 to 4 and row 3 becomes 1 to 3.
    ranges_.assign(kRows + 1, RowColumnRange{0, -1});
    records_.assign(4, ZoneRecord{});
    // One slot for each code from 0 to 30. Slots other than 10, 20 and 30 stay 0, which is no
    // zone.
    index_.assign(31, 0);
    const int codes[4] = {0, 10, 20, 30};
    double total = 0;
    for (int z = 1; z <= 3; ++z) {
      records_[z].zoneCode = codes[z];
      index_[static_cast<std::size_t>(codes[z])] = z;
    }
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (kZones[r][c] == 0) continue;
        if (ranges_[r].first < 1) ranges_[r].first = c;
        ranges_[r].last = c;
        records_[index_[kZones[r][c]]].weightSum += 1;
        total += 1;
      }
    for (int z = 1; z <= 3; ++z) {
      // The shares are 4/13, 4/13 and 5/13. They come from cell counts, not from cell areas, and
      // the statistics test looks for 4/13 in the file it reads back.
      records_[z].relativeArea = records_[z].weightSum / total;
      records_[z].areaSum = records_[z].weightSum;
    }
    // These pointers lead into vectors of the fixture, which must keep their size as long as the
    // configuration uses them.
    config_->rowColumnRange = ranges_.data();
    config_->zoneRecords = records_.data();
    config_->zoneIndex = index_.data();
    config_->zoneCount = 3;
    config_->maxZoneCode = 30;
  }

  std::string base_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  GridTable table_;
  ZoneStatisticsRegistry registry_;
  // Stands after the stream, table and registry it points to, because members are destroyed in
  // reverse order.
  std::unique_ptr<Configuration> config_;
  std::vector<GridMatrix> owned_;
  // A matrix that a test registers itself under a standard grid; null when there is none.
  GridMatrix preset_ = nullptr;
  std::vector<RowColumnRange> ranges_;
  std::vector<ZoneRecord> records_;
  std::vector<int> index_;
  // Further output files of a test, removed in TearDown; a test adds them before they are written,
  // so they go even if it fails midway.
  std::vector<std::string> files_;
};

// ---- the grid sections ----

struct LineCase {
  // One grid line and the settings expected from it. The name becomes part of the test name.
  const char* name;
  std::string line;
  int fillcode;
  int readcode;
  double defaultValue;
  int writecode;
  std::string outname;   // empty: the file name
  std::string statfile;  // empty: none
  int statcode;
  // A line without periodicity is expected to leave -1, an empty unit and -1.
  int p1;
  std::string unit;
  int p2;
  // The pair 1 and 1 is expected unless the line gives persistent together with periodicity.
  int persistent;
  int persistenceLength;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

// The fill code may stand as a bare third word or as a key, and the key wins if both are given.
// Blanks around the equals sign do not matter, and words that are no key are skipped. In
// PersistentWithoutPeriodicity the pair 0 5 has no effect, so the expected values are still 1 and
// 1.
const LineCase kLineCases[] = {
    {"OldForm", "soil.asc soil_types 1", 1, 1, 0, 0, "", "", 0, -1, "", -1, 1, 1},
    {"NewFormSameEntry", "soil.asc soil_types fillcode=1 readcode=1", 1, 1, 0, 0, "", "", 0, -1, "",
     -1, 1, 1},
    {"EveryKey",
     "lu.asc landuse 2 readcode = 0 defaultValue= 5.5 writecode=1021 outname= out/lu_o.asc "
     "statfile=lu.stat statcode =2001 and free text",
     2, 0, 5.5, 1021, "out/lu_o.asc", "lu.stat", 2001, -1, "", -1, 1, 1},
    {"KeyOverridesOldForm", "a.asc alpha 1 fillcode=2 the rest", 2, 1, 0, 0, "", "", 0, -1, "", -1,
     1, 1},
    {"Periodic", "p.asc pgrid fillcode=0 periodicity = 1 D 1", 0, 1, 0, 0, "", "", 0, 1, "D", 1, 1,
     1},
    {"PeriodicNotPersistent",
     "q.asc qgrid 1 persistent = 0 24 periodicity=2 M 15 readcode=0 defaultValue=-3", 1, 0, -3, 0,
     "", "", 0, 2, "M", 15, 0, 24},
    {"PersistentWithoutPeriodicity", "r.asc rgrid 0 persistent = 0 5", 0, 1, 0, 0, "", "", 0, -1,
     "", -1, 1, 1},
    // Numbers as a whole, blanks around them ignored.
    {"DecimalNumbers", "k kolmation fillcode= +2 readcode=0 defaultValue=1.5e-6", 2, 0, 1.5e-6, 0,
     "", "", 0, -1, "", -1, 1, 1},
    {"PointFirst", "k kolmation 2 readcode=0 defaultValue= -.5 writecode= 0", 2, 0, -0.5, 0, "", "",
     0, -1, "", -1, 1, 1},
};

class StandardGridLineTest : public StandardGridsTest,
                             public ::testing::WithParamInterface<LineCase> {};

TEST_P(StandardGridLineTest, LineGivesEntryAndSettings) {
  const LineCase& c = GetParam();
  // The line under test is the second grid and so goes to entry 4. The blank line before it checks
  // that empty lines are passed over and not counted as grids.
  WriteControl("2 grids\nfirst.asc first 0\n\n" + c.line + "\n");
  ASSERT_EQ(ReadSections(), 0) << console_.str();
  const GridTableEntry& e = table_[4];
  const std::string fileName = c.line.substr(0, c.line.find(' '));
  EXPECT_EQ(e.fileName, fileName);
  EXPECT_TRUE(e.HasFileName());
  EXPECT_EQ(e.outputName, c.outname.empty() ? fileName : c.outname);
  // Reading the sections only records names and settings; matrices come later from
  // ReadOrCreateStandardGrids.
  EXPECT_EQ(e.grid, nullptr);
  // The settings are looked up by table index, not by the position in the list.
  const StandardGridSettings* s = config_->GetStandardGridSettings(4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fillcode, c.fillcode);
  EXPECT_EQ(s->readcode, c.readcode);
  EXPECT_DOUBLE_EQ(s->defaultValue, c.defaultValue);
  EXPECT_EQ(s->writecode, c.writecode);
  EXPECT_EQ(s->hasStatisticsFile, !c.statfile.empty());
  EXPECT_EQ(s->statisticsFile, c.statfile);
  EXPECT_EQ(s->statisticsCode, c.statcode);
  EXPECT_EQ(e.periodP1, c.p1);
  EXPECT_EQ(e.periodUnit, c.unit);
  EXPECT_EQ(e.periodP2, c.p2);
  EXPECT_EQ(e.persistentFlag, c.persistent);
  EXPECT_EQ(e.persistenceLength, c.persistenceLength);
  EXPECT_EQ(e.wrapCounter, 0);
  EXPECT_EQ(e.increaseCounter, 0);
  EXPECT_EQ(e.lastWatchedValue, 9999);
}

// The case name serves as test name suffix, so it must be unique and consist of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Lines, StandardGridLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandardGridsTest, SectionsFillTheTableDenselyAndSearchably) {
  WriteControl("3\nsoil.asc soil_types 1\nlu.asc landuse 0\nrl.asc river_links 0\n");
  ASSERT_EQ(ReadSections(), 0) << console_.str();
  EXPECT_EQ(table_[1].fileName, "zones.asc");
  EXPECT_EQ(table_[1].gridName, "[zone_grid]");
  EXPECT_EQ(table_[2].fileName, "dem.asc");
  EXPECT_EQ(table_[2].gridName, "[elevation_model]");
  // The zone grid and the elevation model fill entries 1 and 2 but are not part of this count.
  EXPECT_EQ(config_->gridCount, 3);
  EXPECT_EQ(config_->standardGridCount, 3);
  // Grids registered later (regions, variable grids) follow the standard grids, and the
  // standard grids are found by name before they are read.
  EXPECT_EQ(table_.FirstFreeIndex(1), 6);
  EXPECT_EQ(config_->FindGrid("river_links", true), 5);
  // With true a grid is found by its name alone; with false an entry that has no matrix yet is
  // passed over. The result 0 means not found, which is unambiguous because the table starts at
  // entry 1.
  EXPECT_EQ(config_->FindGrid("soil_types", true), 3);
  EXPECT_EQ(config_->FindGrid("soil_types", false), 0);
  // The control file stays open for the next stages.
  EXPECT_NE(config_->controlFile, nullptr);
}

TEST_F(StandardGridsTest, LatitudeAndLongitudeAreMarkedInTheZoneEntry) {
  // The console gives the position in the list, while the zone entry stores the table index, which
  // is 2 higher: latitude is the fourth grid and gets index 6, longitude is the third and gets 5.
  WriteControl("4\na.asc a 0\nb.asc b 0\nlon.asc longitude 0\nlat.asc latitude 0\n");
  ASSERT_EQ(ReadSections(), 0) << console_.str();
  EXPECT_TRUE(ConsoleHas("found latitude grid on position: 4"));
  EXPECT_TRUE(ConsoleHas("found longitude grid on position: 3"));
  EXPECT_EQ(table_[1].hasLatitudeGrid, 1);
  EXPECT_EQ(table_[1].latitudeIndex, 6);
  EXPECT_EQ(table_[1].hasLongitudeGrid, 1);
  EXPECT_EQ(table_[1].longitudeIndex, 5);
}

// A control file that must be refused. The message is only a part of the expected console text, so
// a case can check just the words that matter to it.
struct ErrorCase {
  const char* name;
  std::string control;  // whole file; "" keeps the default head with this grid list
  std::string grids;
  int code;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// The last two cases give a count without grid lines and still expect 12, not the 17 of a missing
// line, so the table size has to be checked before any line is read. A count of 998 would need
// entries 3 to 1000. For 2147483647, adding the two leading entries would overflow an int, so the
// check must hold without that sum.
const ErrorCase kErrorCases[] = {
    {"MissingSection", "[zone_grid]\nz.asc\n[elevation_model]\nd.asc\n", "", 17,
     "[standard_grids]; (EOF)not found!"},
    {"MissingZoneGrid", "[elevation_model]\nd.asc\n[standard_grids]\n0\n", "", 17, "[zone_grid]"},
    {"UnreadableCount", "", "many\n", 17, "counter/number of grids"},
    {"NegativeCount", "", "-1\n", 17, "counter/number of grids"},
    {"OneWordOnly", "", "2\na.asc a 1\nb.asc\n", 17,
     "error reading a grid name or identifier 2 in"},
    {"TooFewLines", "", "3\na.asc a 1\nb.asc b 1\n", 17,
     "error reading a grid name or identifier 3 in"},
    {"NoFillcode", "", "2\na.asc a 1\nb.asc b readcode=1\n", 17,
     "error reading the fillcode for standard grid 2 (found neither in old nor in new style "
     "standard grid definition) in"},
    // A value that is no number at all is refused in one sentence with its text, as one that
    // only begins like a number: it read "error in control file, ;error reading the value of
    // readcode for standard grid 1 in;; defaultsnot found!".
    {"UnreadableKeyValue", "", "1\na.asc a 1 readcode=yes\n", 17,
     "error in control file, readcode of standard grid 1 (a) in [standard_grids]: \"yes\" is not "
     "a whole number"},
    {"KeyWithoutEquals", "", "1\na.asc a 1 statfile\n", 17,
     "error in control file, statfile of standard grid 1 (a) in [standard_grids]: \"statfile\" "
     "has no \"=\" after it"},
    {"IncompletePeriodicity", "", "1\na.asc a 1 periodicity = 1 D\n", 17,
     "error in control file, periodicity of standard grid 1 (a) in [standard_grids]: "
     "\"periodicity=\" has no value after it"},
    {"PeriodicityWithoutUnit", "", "1\na.asc a 1 periodicity = 1\n", 17,
     "periodicity of standard grid 1 (a) in [standard_grids]: \"periodicity=\" has no unit after "
     "its first number"},
    {"IdentifierTooLong", "", "1\na.asc " + std::string(101, 'x') + " 1\n", 17,
     "error in control file, identifier of standard grid 1 in [standard_grids]: \"" +
         std::string(40, 'x') + "...\" is longer than 100 characters"},
    // A number of a line is one decimal number as a whole: read up to its first stray
    // character, "defaultValue=1,5e-6" of the river-bed leakage ran as 1 1/s.
    {"DefaultValueDecimalComma", "", "1\nk kolmation fillcode=2 readcode=0 defaultValue=1,5e-6\n",
     17,
     "error in control file, defaultValue of standard grid 1 (kolmation) in [standard_grids]: "
     "\"1,5e-6\" is not a decimal number"},
    {"DefaultValueTrailingText", "", "1\nk kolmation 2 readcode=0 defaultValue=1e-06x\n", 17,
     "defaultValue of standard grid 1 (kolmation) in [standard_grids]: \"1e-06x\" is not a "
     "decimal number"},
    {"DefaultValueHexadecimal", "", "1\nk kolmation 2 readcode=0 defaultValue=0x1p-20\n", 17,
     "\"0x1p-20\" is not a decimal number"},
    {"DefaultValueNan", "", "1\nk kolmation 2 readcode=0 defaultValue=nan\n", 17,
     "\"nan\" is not a finite number"},
    {"DefaultValueInf", "", "1\nk kolmation 2 readcode=0 defaultValue=inf\n", 17,
     "\"inf\" is not a finite number"},
    {"DefaultValueBeyondDouble", "", "1\nk kolmation 2 readcode=0 defaultValue=1e400\n", 17,
     "\"1e400\" is not a finite number"},
    {"DefaultValueEmpty", "", "1\nk kolmation 2 readcode=0 defaultValue=\n", 17,
     "error in control file, defaultValue of standard grid 1 (kolmation) in [standard_grids]: "
     "\"defaultValue=\" has no value after it"},
    {"DefaultValueSign", "", "1\nk kolmation 2 readcode=0 defaultValue=+\n", 17,
     "error in control file, defaultValue of standard grid 1 (kolmation) in [standard_grids]: "
     "\"+\" is not a decimal number"},
    {"DefaultValuePoint", "", "1\nk kolmation 2 readcode=0 defaultValue=.\n", 17,
     "defaultValue of standard grid 1 (kolmation) in [standard_grids]: \".\" is not a decimal "
     "number"},
    {"DefaultValueExponentOnly", "", "1\nk kolmation 2 readcode=0 defaultValue=e1\n", 17,
     "defaultValue of standard grid 1 (kolmation) in [standard_grids]: \"e1\" is not a decimal "
     "number"},
    {"PersistenceSign", "", "1\na.asc a 1 periodicity = 1 D 1 persistent = -\n", 17,
     "persistent of standard grid 1 (a) in [standard_grids]: \"-\" is not a whole number"},
    {"OldFormFillcodeDecimalComma", "", "1\na.asc a 1,5\n", 17,
     "fillcode of standard grid 1 (a) in [standard_grids]: \"1,5\" is not a whole number"},
    {"FillcodeTrailingText", "", "1\na.asc a fillcode=1x\n", 17,
     "fillcode of standard grid 1 (a) in [standard_grids]: \"1x\" is not a whole number"},
    {"ReadcodeHexadecimal", "", "1\na.asc a 1 readcode=0x1\n", 17,
     "readcode of standard grid 1 (a) in [standard_grids]: \"0x1\" is not a whole number"},
    {"WritecodeFraction", "", "1\na.asc a 1 writecode=1.5\n", 17,
     "writecode of standard grid 1 (a) in [standard_grids]: \"1.5\" is not a whole number"},
    {"StatcodeTrailingText", "", "1\na.asc a 1 statfile=a.txt statcode=2001abc\n", 17,
     "statcode of standard grid 1 (a) in [standard_grids]: \"2001abc\""},
    {"PeriodTrailingText", "", "1\na.asc a 1 periodicity = 1x D 1\n", 17,
     "periodicity of standard grid 1 (a) in [standard_grids]: \"1x\""},
    {"PersistenceFraction", "", "1\na.asc a 1 periodicity = 1 D 1 persistent = 0 2.5\n", 17,
     "persistent of standard grid 1 (a) in [standard_grids]: \"2.5\""},
    {"TableFull", "", "998\n", 12, "no free grid in memory,(max. 1000)!"},
    {"CountAtTheIntLimit", "", "2147483647\n", 12, "no free grid in memory,(max. 1000)!"},
};

class StandardGridErrorTest : public StandardGridsTest,
                              public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(StandardGridErrorTest, StopsWithCodeAndMessage) {
  const ErrorCase& c = GetParam();
  // WriteControl supplies all the sections itself, so the cases with a missing section bring their
  // whole file.
  if (c.control.empty())
    WriteControl(c.grids);
  else
    std::ofstream(base_ + ".ctl", std::ios::binary) << c.control;
  EXPECT_EQ(ReadSections(), c.code);
  EXPECT_TRUE(ConsoleHas(c.message)) << console_.str();
}

INSTANTIATE_TEST_SUITE_P(Errors, StandardGridErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No control file is written here, so the stage fails at opening it, before any section is
// searched.
TEST_F(StandardGridsTest, ControlFileThatCannotBeOpenedStopsWith28) {
  EXPECT_EQ(ReadSections(), exit_codes::kInputOpen);
  EXPECT_TRUE(ConsoleHas("error opening " + base_ + ".ctl"));
}

// ---- created grids ----

TEST_F(StandardGridsTest, CreatedGridHoldsDefaultInsideZonesAndKeepsItsNames) {
  // The grids take entries 3 to 6 and stand for four situations: created with a default, left to
  // the zone grid, already present, and periodic.
  WriteControl(
      "4\nsoil_in.asc soil 0 readcode=0 defaultValue=5\n"
      "rl.asc river_links 0 readcode=0\n"
      "pre.asc preset 0 readcode=0 defaultValue=1\n"
      "p.asc periodic 0 readcode=0 defaultValue=-2 periodicity=1 D 1 persistent=0 3\n");
  ASSERT_EQ(ReadSections(), 0) << console_.str();
  SetUpDomain();
  // The preset grid is registered between reading the sections and creating the grids, so that
  // entry 5 already has a matrix when its turn comes. Its 42 differs from the default of 1 and
  // would reveal an overwrite.
  preset_ = NewGrid([](int, int) { return 42.0; });
  config_->RegisterGrid(5, "pre.asc", preset_, nullptr, 1, "preset", 0, 1, kRows);

  ASSERT_EQ(test::ExitCodeOf([&] { config_->ReadOrCreateStandardGrids(); }), 0) << console_.str();
  EXPECT_TRUE(ConsoleHas("before reading variable grids0"));

  const GridTableEntry& soil = table_[3];
  ASSERT_NE(soil.grid, nullptr);
  EXPECT_EQ(soil.fileName, "soil");  // the identifier stands in for the file name
  EXPECT_EQ(soil.gridName, "soil");
  EXPECT_EQ(soil.outputName, "soil_in.asc");
  EXPECT_EQ(soil.firstRow, 1);
  EXPECT_EQ(soil.lastRow, kRows);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      EXPECT_EQ(soil.grid[r][c], kZones[r][c] > 0 ? 5.0 : kNodata) << r << "," << c;

  EXPECT_EQ(table_[4].grid, nullptr);  // river_links comes with the zone grid
  EXPECT_EQ(table_[5].grid, preset_);  // a grid that is present stays
  EXPECT_EQ(table_[5].grid[2][2], 42.0);

  const GridTableEntry& periodic = table_[6];
  ASSERT_NE(periodic.grid, nullptr);
  ASSERT_NE(periodic.baseCopyGrid, nullptr);
  // The base copy must be a matrix of its own; if both were the same, a change to the grid would
  // change its base as well. A grid without periodicity, such as soil, gets none.
  EXPECT_NE(periodic.baseCopyGrid, periodic.grid);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) EXPECT_EQ(periodic.baseCopyGrid[r][c], periodic.grid[r][c]);
  EXPECT_EQ(periodic.grid[2][2], -2.0);
  EXPECT_EQ(soil.baseCopyGrid, nullptr);
}

// ---- zone statistics ----

double Area(int r, int c) {
  // Unequal areas make the weighted mean differ from the plain one.
  return (r + c) % 2 == 0 ? 1.0 : 0.5;
}
// Row, column and step all enter, so a mixed-up cell or a row of the wrong step changes the
// average. Cell (2, 3) holds 23.25 in step 1.
double Value(int r, int c, int step) {
  return 10.0 * r + c + 0.25 * step;
}

// Expected zone averages of a step, computed from the definitions: per zone the
// area-weighted mean of the cells counted, then the area-weighted mean of all of them.
std::string ExpectedRow(int step, int hour, bool minuteColumn, int skipRow, int skipCol) {
  double valueSum[4] = {};
  double areaSum[4] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      // Rows count from 1, so skipRow 0 leaves out nothing.
      if (kZones[r][c] == 0 || (r == skipRow && c == skipCol)) continue;
      const int z = kZones[r][c] / 10;  // codes 10, 20, 30 are zones 1, 2, 3
      valueSum[z] += Value(r, c, step) * Area(r, c);
      areaSum[z] += Area(r, c);
    }
  std::string row = "2001\t 3\t 7\t" + Format("%2.0f", hour);
  if (minuteColumn) row += "\t30";
  double v = 0;
  double a = 0;
  for (int z = 1; z <= 3; ++z) {
    // Zone 10 in step 1 has the values 12.25, 13.25, 21.25 and 22.25 with areas 0.5, 1, 0.5 and 1,
    // so its column reads 52.25 / 3 = 17.41667.
    row += Format("\t%.5f", valueSum[z] / areaSum[z]);
    v += valueSum[z];
    a += areaSum[z];
  }
  // The last column weights by area across all zones, so it is formed from the two sums and not
  // from the three averages.
  return row + Format("\t%.5f", v / a) + "\n";
}

struct StatisticsCase {
  const char* name;
  // Values from 1 to 59 add a minute column to the file; 60 does not.
  int timeStep;
  bool foreignCell;  // one domain cell belongs to another process
};

void PrintTo(const StatisticsCase& c, std::ostream* os) {
  *os << c.name;
}

class GridStatisticsTest : public StandardGridsTest,
                           public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(GridStatisticsTest, RowsAreZoneAveragesOfTheOwnCells) {
  const StatisticsCase& c = GetParam();
  const std::string stat = base_ + "_soil.stat";
  files_.push_back(stat);
  // Only the first grid has a statfile. The second one checks that a grid without it gets no
  // statistic.
  WriteControl("2\nsoil.asc soil_types 0 readcode=0 defaultValue=1 statfile=" + stat +
               " statcode=2001\nlu.asc landuse 0 readcode=0\n");
  ASSERT_EQ(ReadSections(), 0) << console_.str();
  SetUpDomain();
  config_->globalSettings.timeStep = c.timeStep;
  config_->geometry.RelCellArea = NewGrid(Area);
  if (c.foreignCell) {
    // This process has rank 0, so the cell marked 1 belongs to another one and must not be
    // counted. In the other cases no region grid is set and all domain cells count.
    config_->mpiRegions = NewGrid([](int r, int col) { return r == 2 && col == 3 ? 1.0 : 0.0; });
  }
  ASSERT_EQ(test::ExitCodeOf([&] {
              config_->ReadOrCreateStandardGrids();
              config_->CreateGridStatistics();
            }),
            0)
      << console_.str();
  EXPECT_EQ(config_->GetStandardGridSettings(4)->statistic, nullptr);
  EXPECT_EQ(registry_[1].name, "soil_types_submodel:(default)");

  const bool minuteColumn = c.timeStep >= 1 && c.timeStep <= 59;
  GridMatrix grid = table_[3].grid;
  std::string expectedRows;
  for (int step = 1; step <= 3; ++step) {
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kCols; ++col)
        if (kZones[r][col] > 0) grid[r][col] = Value(r, col, step);
    // A step is opened, the current cell values are added, and closing it with year, month, day,
    // hour and minute produces the row.
    config_->BeginGridStatistics();
    config_->AddGridStatistics();
    config_->FinishGridStatistics(2001, 3, 7, step, 30);
    // The foreign cell (2, 3) lies in zone 20, so leaving it out changes that column and the
    // total.
    expectedRows += ExpectedRow(step, step, minuteColumn, c.foreignCell ? 2 : 0, 3);
    if (step == 2) {
      // Rows can be read from the open file only after a flush. Checking midway shows that
      // flushing works without closing the statistic and that later rows are appended.
      config_->FlushBuffers();
      const std::string text = ReadFile(stat);
      EXPECT_EQ(text.substr(text.size() - expectedRows.size()), expectedRows);
    }
  }
  config_->DeleteGridStatistics();  // flushes the last row

  const std::string text = ReadFile(stat);
  std::string header = "YY\tMM\tDD\tHH";
  if (minuteColumn) header += "\tmm";
  header += "\t\"10\"\t\"20\"\t\"30\"\ttot_average\nsoil_types_submodel:(default)\n";
  ASSERT_GE(text.size(), header.size());
  // The start and the end of the file are compared separately, because lines with zone details
  // stand between them.
  EXPECT_EQ(text.substr(0, header.size()), header);
  // The fraction line carries the zone shares of the zone table.
  EXPECT_NE(text.find(Format("\t%.7f", 4.0 / 13)), std::string::npos) << text;
  ASSERT_GE(text.size(), expectedRows.size());
  EXPECT_EQ(text.substr(text.size() - expectedRows.size()), expectedRows);
}

INSTANTIATE_TEST_SUITE_P(Steps, GridStatisticsTest,
                         ::testing::Values(StatisticsCase{"Hourly", 60, false},
                                           StatisticsCase{"HalfHourly", 30, false},
                                           StatisticsCase{"ForeignCellLeftOut", 60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandardGridsTest, StatisticsNeedTheZoneTable) {
  // SetUpDomain is left out on purpose: the grid asks for a statistic while no zone records are
  // set, and that must end in an orderly stop with a message naming the grid.
  WriteControl("1\nsoil.asc soil_types 0 readcode=0 statfile=s.stat statcode=2001\n");
  ASSERT_EQ(ReadSections(), 0);
  EXPECT_EQ(test::ExitCodeOf([&] { config_->CreateGridStatistics(); }), exit_codes::kGridMissing);
  EXPECT_TRUE(ConsoleHas("zone statistics of soil_types")) << console_.str();
}

// ---- per-step outputs ----

TEST_F(StandardGridsTest, EachStandardGridIsOutputOncePerStepAndVariableGridsSeparately) {
  const std::string out = base_ + "_lu_out.asc";
  const std::string named = base_ + "_soil_in.asc";
  files_.push_back(out);
  files_.push_back(named);
  // The first grid has no outname, so its output goes to the path given as file name; the second
  // names its own. The third has another write code and serves to watch the step count of a summed
  // grid.
  WriteControl("3\n" + named + " soil 0 readcode=0 defaultValue=5 writecode=1\n" +
               "lu.asc landuse 0 readcode=0 defaultValue=2 writecode=1 outname=" + out +
               "\nsum.asc summed 0 readcode=0 defaultValue=1 writecode=10\n");
  ASSERT_EQ(ReadSections(), 0) << console_.str();
  SetUpDomain();
  config_->writeAsciiGrids = true;
  config_->SetDate(2030, 1, 1, 0, 0);  // far ahead: sums are not written yet
  ASSERT_EQ(test::ExitCodeOf([&] { config_->ReadOrCreateStandardGrids(); }), 0) << console_.str();

  // A variable grid after the standard grids.
  GridMatrix variable = NewGrid([](int, int) { return 3.0; });
  // The standard grids take entries 3 to 5, so the variable grid must go to entry 6, the index set
  // just below.
  config_->RegisterGrid(6, "var.asc", variable, nullptr, 1, "variable", 10, 1, kRows);
  config_->firstVariableGridIndex = 6;
  config_->variableGridCount = 1;

  ASSERT_EQ(test::ExitCodeOf([&] {
              // Two steps of the same day: the second field is the hour and the last one the year.
              // The checks on currentDate expect the date of the later call.
              config_->WriteStandardGrids({0, 1, 2, 1, 2001});
              config_->WriteStandardGrids({0, 2, 2, 1, 2001});
            }),
            0)
      << console_.str();
  EXPECT_EQ(config_->currentDate.hour, 2);
  EXPECT_EQ(config_->currentDate.year, 2001);
  // Two calls must give a count of exactly 2. A standard grid handled twice per step would show 4,
  // and a variable grid caught by the same loop would no longer show 0.
  EXPECT_DOUBLE_EQ(table_[5].stepCount, 2);
  EXPECT_DOUBLE_EQ(table_[6].stepCount, 0);
  // The reverse check: writing the variable grids moves entry 6 to 1 and leaves the summed
  // standard grid at 2.
  ASSERT_EQ(test::ExitCodeOf([&] { config_->WriteVariableGrids({0, 3, 2, 1, 2001}); }), 0);
  EXPECT_DOUBLE_EQ(table_[6].stepCount, 1);
  EXPECT_DOUBLE_EQ(table_[5].stepCount, 2);

  // Per-step files carry the output name: the file name unless outname is given.
  const std::string soilFile = ReadFile(named);
  const std::string luFile = ReadFile(out);
  // A result of 0 from rfind with start position 0 means that the text begins with the header key.
  EXPECT_EQ(soilFile.rfind("ncols", 0), 0u) << soilFile;
  EXPECT_EQ(luFile.rfind("ncols", 0), 0u) << luFile;
  EXPECT_NE(soilFile.find('5'), std::string::npos);
  // TearDown releases only entries 3 to 5, so the variable grid leaves the table here. Its matrix
  // stays in owned_ and is freed there.
  config_->UnregisterGrid(6);
}

}  // namespace
}  // namespace hydmo
