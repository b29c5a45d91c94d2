// Interpolators whose input is no plain station table: prepared regression files (methods
// 2 and 3, text and binary), grid lists (method 9), and the regression fitted to the
// stations of every step (methods 10 and 11).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/station_grids_fixture.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

constexpr int kResultIndex = 6;
constexpr double kMissing = -9998 - 1;  // the interpolators' nodata is 9998
// Lines 4 to 18 of a section: result grid, write code, scaling 1, statistics, nodata 9998,
// IDW weight 2, fraction 0.5, distance 30000, no anisotropy, limits far away, no scenario.
constexpr const char* kTail =
    "result.asc   result grid\n0\n1.0\nstat.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-1e9\n-1e9\n1e9\n"
    "1e9\n0\n";

// One regression record: date and the eleven values a1, b1, h1, a2, b2, h2, a3, b3, c0, cx, cy.
struct Record {
  int year, month, day, hour;
  double v[11];
};

// A record of the line a + b z in every zone, h1 = 0, h2 = 1000, no trend.
Record Line(int year, int month, int day, int hour, double a, double b) {
  return Record{year, month, day, hour, {a, b, 0, a, b, 1000, a, b, kMissing, kMissing, kMissing}};
}

std::string TextRegression(const std::vector<Record>& records, const std::string& tail = "") {
  std::ostringstream text;
  text << "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n";
  text.precision(17);
  for (const Record& r : records) {
    text << r.year << " " << r.month << " " << r.day << " " << r.hour;
    for (double v : r.v) text << " " << v;
    text << "   comment\n";
  }
  return text.str() + tail;
}

// 104 bytes per record, little-endian.
std::string BinaryRegression(const std::vector<Record>& records) {
  std::string bytes;
  auto put = [&](std::uint64_t u, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  };
  for (const Record& r : records) {
    for (int d : {r.year, r.month, r.day, r.hour}) put(static_cast<std::uint32_t>(d), 4);
    for (double v : r.v) {
      std::uint64_t u;
      std::memcpy(&u, &v, 8);
      put(u, 8);
    }
  }
  return bytes;
}

class RegressionInputTest : public StationGridsTest {
 protected:
  void SetUp() override {
    StationGridsTest::SetUp();
    // Elevations 100, 200 (row 1), 300, 400 (row 2).
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) {
        elevation_[r][c] = 100.0 * (2 * (r - 1) + c);
        relCellArea_[r][c] = 1;
        coordX_[r][c] = 1000.0 * c - 500;
        coordY_[r][c] = 2500 - 1000.0 * r;
      }
    context_.startDate = ModelDate{0, 0, 1, 1, 2001};
    context_.endDate = ModelDate{0, 23, 31, 12, 2001};
    context_.modelTimeStep = 60;
  }
  void TearDown() override {
    interpolator_.reset();
    StationGridsTest::TearDown();
  }

  // A station file of `stations` stations at altitude 100 s, x = 1000 s, y = 5000 + s.
  std::string Stations(const std::string& file, int stations, const std::string& rows) const {
    std::ostringstream text;
    text << "stations\nYY MM DD HH";
    for (int s = 1; s <= stations; ++s) text << " " << 100 * s;
    text << "\n- - - -";
    for (int s = 1; s <= stations; ++s) text << " " << 1000 * s;
    text << "\n- - - -";
    for (int s = 1; s <= stations; ++s) text << " " << 5000 + s;
    text << "\nnames\n" << rows;
    WriteFile(Path(file), text.str());
    return Path(file);
  }

  void WriteSection(int method, const std::string& stationLine, const std::string& line3) const {
    WriteControl("[other]\n1\n[temperature]\n" + std::to_string(method) + "   method\n" +
                 stationLine + "\n" + line3 + "\n" + kTail);
  }

  int Build() {
    int error = -1;
    interpolator_.reset();
    const int thrown = ExitCodeOf([&] {
      interpolator_ = std::make_unique<MeteoInterpolator>(error, context_, nullptr, 200,
                                                          "temperature", kResultIndex);
    });
    EXPECT_EQ(thrown, error);
    return error;
  }

  ModelDate Date() const {
    ModelDate d;
    interpolator_->GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    return d;
  }
  // The result grid of the step at the interpolator's date, row by row.
  std::vector<double> Grid() {
    const ModelDate d = Date();
    interpolator_->InterpolateStep(d);
    const GridMatrix g = interpolator_->GetResultGrid();
    return {g[1][1], g[1][2], g[2][1], g[2][2]};
  }

  std::unique_ptr<MeteoInterpolator> interpolator_;
};

// ---- regression files ----

TEST_F(RegressionInputTest, TextAndBinaryFilesGiveTheSameGrids) {
  std::vector<Record> records;
  records.push_back(Line(2000, 12, 31, 23, 99, 0));
  for (int h = 0; h < 5; ++h) records.push_back(Line(2001, 1, 1, h, 10.0 + h, -0.01 * (h + 1)));
  records[3].v[8] = 1.5;  // a trend for one step: 1.5 + 0.001 x + 0.002 y in place of a1
  records[3].v[9] = 0.001;
  records[3].v[10] = 0.002;
  std::vector<std::vector<double>> grids[2];
  const char* forms[2] = {"text", "binary"};
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(forms[form]);
    const std::string file = Path(std::string("regression.") + forms[form]);
    WriteFile(file, form == 0 ? TextRegression(records) : BinaryRegression(records));
    WriteSection(2, Path("unused.txt"), file);
    ASSERT_EQ(Build(), 0) << Console();
    for (int step = 0; step < 5; ++step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, step, 0));
      grids[form].push_back(Grid());
      interpolator_->ReadNextRecord();
    }
  }
  EXPECT_EQ(grids[0], grids[1]);
  // Step 0: 10 - 0.01 z at 100, 200, 300, 400.
  EXPECT_THAT(grids[0][0],
              ::testing::Pointwise(::testing::DoubleNear(1e-12), std::vector<double>{9, 8, 7, 6}));
  // Step 2, trend at (500, 1500): t = 0.5 + 1.5 + 3 = 5; zone 2 (h1 = 0 <= z <= 1000):
  // t - a1 + a2 + b2 z = 5 - 12 + 12 - 0.03 * 100.
  EXPECT_NEAR(grids[0][2][0], 5 - 0.03 * 100, 1e-12);
}

TEST_F(RegressionInputTest, YearsBelowOneThousandAreCountedFrom1900) {
  struct Case {
    int fileYear, year;
  } cases[] = {{98, 1998}, {118, 2018}, {2018, 2018}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileYear);
    context_.startDate = ModelDate{0, 6, 1, 3, c.year};
    context_.endDate = ModelDate{0, 6, 2, 3, c.year};
    WriteFile(Path("r.txt"),
              TextRegression({Line(c.fileYear, 3, 1, 6, 1, 0), Line(c.fileYear, 3, 1, 7, 2, 0)}));
    WriteSection(2, "x", Path("r.txt"));
    ASSERT_EQ(Build(), 0) << Console();
    EXPECT_EQ(DateKey(Date()), DateKey(c.year, 3, 1, 6, 0));
    interpolator_->ReadNextRecord();
    EXPECT_EQ(DateKey(Date()), DateKey(c.year, 3, 1, 7, 0));
    EXPECT_EQ(interpolator_->GetRegression().a1, 2);
  }
}

TEST_F(RegressionInputTest, BlocksRefillAcrossTheirBorderAndRewindRestarts) {
  // More records than one block holds, hourly from the start; a1 counts them.
  constexpr int kRecords = RegressionFile::kCapacity + 30;
  std::vector<Record> records;
  for (int i = 0; i < kRecords; ++i) {
    const int day = i / 24;  // of a 31-day month calendar is not needed: days run on
    records.push_back(Line(2001 + day / 372, 1 + day / 31 % 12, 1 + day % 31, i % 24, i, 0));
  }
  context_.endDate = ModelDate{0, 23, 31, 12, 2010};
  WriteFile(Path("r.bin"), BinaryRegression(records));
  WriteSection(2, "x", Path("r.bin"));
  ASSERT_EQ(Build(), 0) << Console();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(interpolator_->GetRegression().a1, 0);
    for (int i = 1; i < kRecords; ++i) {
      interpolator_->ReadNextRecord();
      ASSERT_FALSE(interpolator_->IsAtEnd()) << i;
      ASSERT_EQ(interpolator_->GetRegression().a1, i);
    }
    // The file's end ends the input; the last record stays.
    interpolator_->ReadNextRecord();
    EXPECT_TRUE(interpolator_->IsAtEnd());
    EXPECT_EQ(interpolator_->GetRegression().a1, kRecords - 1);
    // A spin-up repetition starts at the start record again.
    interpolator_->Rewind();
    EXPECT_FALSE(interpolator_->IsAtEnd());
    EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 0, 0));
    interpolator_->ReadNextRecord();
  }
}

TEST_F(RegressionInputTest, EndOfTheInput) {
  struct Case {
    const char* name;
    std::string file;
    ModelDate end;
    int lastA1;  // of the record that stays
  } cases[] = {
      {"ZeroDate",
       TextRegression({Line(2001, 1, 1, 0, 0, 0), Line(2001, 1, 1, 1, 1, 0)},
                      "0 0 0\n2001 1 1 2 7 0 0 7 0 1000 7 0 -9999 0 0\n"),
       ModelDate{0, 23, 31, 12, 2001}, 1},
      {"EndDate",
       TextRegression(
           {Line(2001, 1, 1, 0, 0, 0), Line(2001, 1, 1, 1, 1, 0), Line(2001, 1, 1, 2, 2, 0)}),
       ModelDate{0, 1, 1, 1, 2001}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.endDate = c.end;
    WriteFile(Path("r.txt"), c.file);
    WriteSection(2, "x", Path("r.txt"));
    ASSERT_EQ(Build(), 0) << Console();
    interpolator_->ReadNextRecord();
    EXPECT_FALSE(interpolator_->IsAtEnd());
    interpolator_->ReadNextRecord();
    EXPECT_TRUE(interpolator_->IsAtEnd());
    EXPECT_EQ(interpolator_->GetRegression().a1, c.lastA1);
    EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 1, 0));
  }
}

TEST_F(RegressionInputTest, StartMatchesOnTheHourWhateverTheMinute) {
  context_.startDate = ModelDate{30, 1, 1, 1, 2001};
  WriteFile(Path("r.txt"), TextRegression({Line(2001, 1, 1, 0, 0, 0), Line(2001, 1, 1, 1, 5, 0)}));
  WriteSection(2, "x", Path("r.txt"));
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_EQ(interpolator_->GetRegression().a1, 5);
  EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 1, 0));
}

TEST_F(RegressionInputTest, Method3DatesMustAgree) {
  const std::string stations = Stations("st.txt", 1, "2001 1 1 0 1\n2001 1 1 1 2\n2001 1 1 2 3\n");
  WriteFile(Path("r.txt"), TextRegression({Line(2001, 1, 1, 0, 0, 0), Line(2001, 1, 1, 1, 1, 0),
                                           Line(2001, 1, 1, 3, 3, 0)}));
  WriteSection(3, stations, Path("r.txt"));
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->ReadNextRecord();
  EXPECT_EQ(interpolator_->GetRegression().a1, 1);
  EXPECT_EQ(ExitCodeOf([&] { interpolator_->ReadNextRecord(); }), exit_codes::kInputDate);
  ExpectFatal(
      "-----------------------------------------------------------------------------\nerror in "
      "date column of temperature for IDW*Regress \n\nDate from station/regress file " +
      stations + ":\n1.1.2001 2 h\n\nbut date from regres file " + Path("r.txt") +
      ":\n1.1.2001 3 h\n\n-----------------------------------------------------------------------"
      "------\n");
}

TEST_F(RegressionInputTest, BadRegressionFiles) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    int code;
    std::string message;
  } cases[] = {
      {"Missing", "", exit_codes::kStationFileRead, "\nerror opening file " + Path("r.txt")},
      {"StartAbsent", TextRegression({Line(2001, 1, 1, 1, 0, 0)}), exit_codes::kStartDateMissing,
       "\nEOF reached: " + Path("r.txt") + ", date 1.1.2001, 0. h not found!"},
      {"StartAbsentBinary", BinaryRegression({Line(2000, 1, 1, 0, 0, 0)}),
       exit_codes::kStartDateMissing,
       "\nEOF reached: " + Path("r.txt") + ", date 1.1.2001, 0. h not found!"},
      {"ShortRecord",
       TextRegression({Line(2000, 12, 31, 23, 0, 0)}, "2001 1 1 0 1 2 3 4 5 6 7 8 9 10\n"),
       exit_codes::kStationFileRead,
       "error reading regression file " + Path("r.txt") + " after date 31.12.2000 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Path("r.txt").c_str());
    if (!c.content.empty()) WriteFile(Path("r.txt"), c.content);
    WriteSection(2, "x", Path("r.txt"));
    EXPECT_EQ(Build(), c.code);
    ExpectFatal(c.message);
  }
}

// ---- grid lists (the grids they name are read in the MPI test) ----

class GridListTest : public RegressionInputTest {
 protected:
  // An ASCII grid of the model geometry (2 x 2 cells of 1000 m) with the values.
  std::string ModelGrid(const std::string& name, double a, double b, double c, double d) const {
    std::ostringstream text;
    text << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
         << a << " " << b << "\n"
         << c << " " << d << "\n";
    WriteFile(Path(name), text.str());
    return Path(name);
  }
  // A list: header with the georeference (cell size 1000, origin 0, 0), then the rows.
  std::string List(const std::string& rows) const {
    WriteFile(Path("list.txt"), "grids\nYY MM DD HH 1000\n- - - - 0\n- - - - 0\nnames\n" + rows);
    return Path("list.txt");
  }
  static constexpr const char* kGifLine = "8.916787e-5 0.0767528404 127 6.00e-006 0.098";
};

TEST_F(GridListTest, ListStaysOpenUntilTheEndDateAndRewinds) {
  const std::string a = ModelGrid("a.asc", 1, 2, 3, 4);
  const std::string b = ModelGrid("b.asc", 5, 6, 7, 8);
  context_.endDate = ModelDate{0, 2, 1, 1, 2001};
  const std::string list = List("2001 1 1 0 " + a + "\n2001 1 1 1 " + b + "\n2001 1 1 2 " + a +
                                "\n2001 1 1 3 " + b + "\n");
  WriteSection(9, list, kGifLine);
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_FALSE(interpolator_->IsGridListOpen()) << "opened at the first advance";
  interpolator_->ReadNextRecord();
  EXPECT_TRUE(interpolator_->IsGridListOpen());
  // The open list is read on even when its file is gone meanwhile.
  const std::string saved = ReadFile(list);
  std::remove(list.c_str());
  interpolator_->ReadNextRecord();
  EXPECT_FALSE(interpolator_->IsAtEnd());
  EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 2, 0));
  EXPECT_EQ(interpolator_->GetCurrentGridName(), a);
  interpolator_->ReadNextRecord();
  EXPECT_TRUE(interpolator_->IsAtEnd());
  EXPECT_FALSE(interpolator_->IsGridListOpen());
  EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 2, 0));
  // A spin-up repetition opens it again at the start row.
  WriteFile(list, saved);
  interpolator_->Rewind();
  interpolator_->ReadNextRecord();
  EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 0, 0));
  EXPECT_EQ(interpolator_->GetCurrentGridName(), a);
  interpolator_->ReadNextRecord();
  EXPECT_EQ(interpolator_->GetCurrentGridName(), b);
}

TEST_F(GridListTest, ListEndingEarlyEndsTheInput) {
  const std::string a = ModelGrid("a.asc", 1, 2, 3, 4);
  WriteSection(9, List("2001 1 1 0 " + a + "\n2001 1 1 1 " + a + "\n"), kGifLine);
  ASSERT_EQ(Build(), 0) << Console();
  interpolator_->ReadNextRecord();
  EXPECT_FALSE(interpolator_->IsAtEnd());
  interpolator_->ReadNextRecord();
  EXPECT_TRUE(interpolator_->IsAtEnd());
  EXPECT_EQ(DateKey(Date()), DateKey(2001, 1, 1, 1, 0));
}

TEST_F(GridListTest, NoGridToRead) {
  WriteSection(9, List("2001 1 1 0 -9999\n2001 1 1 1 -9999\n"), kGifLine);
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_EQ(ExitCodeOf([&] { interpolator_->ReadGridListStep(); }), exit_codes::kNoValidGridName);
  ExpectFatal(
      "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and "
      "no last valid grid name present (i.e., simulation starts, when input list file contains "
      "-9999 only)");
}

TEST_F(GridListTest, BadLists) {
  struct Case {
    const char* name;
    const char* rows;  // null: no list
    int code;
    std::string message;
  } cases[] = {
      {"Missing", nullptr, exit_codes::kStationFileRead, "\nerror opening " + Path("list.txt")},
      // Only a row before the start.
      {"StartAbsent", "2000 12 31 23 a.asc\n", exit_codes::kStartDateMissing,
       "\nfile " + Path("list.txt") + " dosnt contain date 1.1.2001, hour 0(feof)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(Path("list.txt").c_str());
    if (c.rows != nullptr) List(c.rows);
    WriteSection(9, Path("list.txt"), kGifLine);
    EXPECT_EQ(Build(), c.code);
    ExpectFatal(c.message);
  }
  // A minute column whose start row has another minute.
  WriteFile(Path("list.txt"),
            "grids\nYY MM DD HH mm 1000\n- - - - - 0\n- - - - - 0\nnames\n"
            "2001 1 1 0 30 a.asc\n");
  EXPECT_EQ(Build(), exit_codes::kStartDateMissing);
}

// ---- regression fitted to the stations ----

TEST_F(RegressionInputTest, Method10FitsTheRecordOfTheStep) {
  // Stations at 100, 200, 300 m: 10, 9, 8 then 20, 18, 16.
  const std::string stations = Stations("st.txt", 3, "2001 1 1 0 10 9 8\n2001 1 1 1 20 18 16\n");
  WriteSection(10, stations, "1000 1500 0 0 50");
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_FALSE(interpolator_->HasValidRegression()) << "nothing is fitted before the first step";
  interpolator_->ComputeElevationRegression(0);
  // 11 - 0.01 z at the cells' 100..400 m.
  EXPECT_THAT(Grid(),
              ::testing::Pointwise(::testing::DoubleNear(1e-9), std::vector<double>{10, 9, 8, 7}));
  interpolator_->ReadNextRecord();
  interpolator_->ComputeElevationRegression(0);
  EXPECT_THAT(Grid(), ::testing::Pointwise(::testing::DoubleNear(1e-9),
                                           std::vector<double>{20, 18, 16, 14}));
  double h1 = 0, h2 = 0, a[4], b[4];
  interpolator_->GetRegressionParameters(1, h1, h2, a, b);
  EXPECT_EQ(h1, 0);
  EXPECT_EQ(h2, 1000);
  EXPECT_NEAR(a[3], 22, 1e-9);
  EXPECT_NEAR(b[3], -0.02, 1e-12);
  // A missing regression leaves the cells as they were, not post-processed again.
  const double none[4] = {0, kMissing, kMissing, kMissing};
  interpolator_->SetRegressionParameters(1, none, none, 1000);
  EXPECT_THAT(Grid(), ::testing::Pointwise(::testing::DoubleNear(1e-9),
                                           std::vector<double>{20, 18, 16, 14}));
}

TEST_F(RegressionInputTest, RegressionParametersOfOtherMethodsAreMissing) {
  WriteSection(4, Stations("st.txt", 1, "2001 1 1 0 1\n"), "x");
  ASSERT_EQ(Build(), 0) << Console();
  double h1 = 0, h2 = 0, a[4] = {}, b[4] = {};
  interpolator_->GetRegressionParameters(1, h1, h2, a, b);
  for (double v : {h1, h2, a[1], a[2], a[3], b[1], b[2], b[3]}) EXPECT_EQ(v, kMissing);
}

// ---- the value at a point ----

TEST_F(GridListTest, ValueAtAPointByMethodWithPostProcessing) {
  // Every section scales by 2 and replaces values above 10 by 99.
  constexpr const char* kScaledTail =
      "result.asc\n0\n2.0\nstat.txt 0\n9998\n2\n0.5\n30000\n0\n1\n-1e9\n-1e9\n10\n99\n0\n";
  auto section = [&](int method, const std::string& line2, const std::string& line3) {
    WriteControl("[temperature]\n" + std::to_string(method) + "\n" + line2 + "\n" + line3 + "\n" +
                 kScaledTail);
  };
  // A point without position has the model grid's nodata value in x and y.
  context_.nodata = -9999;
  struct Point {
    double x, y, z, expected;
  };
  double scratch[4] = {};

  // Nearest station: 3 at (1000, 5001), 7 at (2000, 5002).
  section(4, Stations("st.txt", 2, "2001 1 1 0 3 7\n"), "x");
  ASSERT_EQ(Build(), 0) << Console();
  for (const Point& p : {Point{1100, 5000, 0, 3 * 2}, Point{1900, 5002, 0, 99}}) {
    SCOPED_TRACE("nearest " + std::to_string(p.x));
    EXPECT_DOUBLE_EQ(interpolator_->InterpolateAtPoint(p.x, p.y, p.z, scratch), p.expected);
  }

  // Regression 10 - 0.01 z (h1 = 0, h2 = 1000) with the trend 1 + 0.001 x in place of a1:
  // at (2000, 0, 500) t = 3 and the value t - a1 + a2 + b2 z = -2; without position the
  // trend is left out: 10 - 5 = 5.
  Record r = Line(2001, 1, 1, 0, 10, -0.01);
  r.v[8] = 1;
  r.v[9] = 0.001;
  r.v[10] = 0;
  WriteFile(Path("r.txt"), TextRegression({r}));
  section(2, "x", Path("r.txt"));
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_DOUBLE_EQ(interpolator_->InterpolateAtPoint(2000, 0, 500, scratch), -2 * 2);
  EXPECT_DOUBLE_EQ(interpolator_->InterpolateAtPoint(-9999, -9999, 500, scratch), 5 * 2);
}

}  // namespace
}  // namespace hydmo::test
