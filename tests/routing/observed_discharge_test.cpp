// The comparison of routed with observed discharge: the window of 21 observed rows around
// the step, the efficiency sums of every shift against a computation from the series
// itself, and what a missing, malformed, short or narrow table does.
#include "routing/observed_discharge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

const ModelDate kStart{0, 0, 1, 1, 2001};

// Observed value of row n of the series (row 0 at the start date, hourly): o ≤ 0 at rows 7
// (0) and 13 (missing) of the first column.
double Observed(int column, int n) {
  if (column == 1 && n == 7) return 0;
  if (column == 1 && n == 13) return -9999;
  return column == 1 ? 2 + std::sin(0.7 * n) : 5 + 0.1 * n;
}
// Routed value of sub-basin 1 in step k; 0 in step 4.
double Routed(int k) {
  return k == 4 ? 0 : 2.2 + 0.8 * std::cos(0.5 * k);
}

// A table of two value columns from four rows before the start to `after` rows after it.
std::string Table(int after, int columns = 2) {
  std::ostringstream text;
  text.precision(17);
  text << "YY MM DD HH";
  for (int c = 1; c <= columns; ++c) text << " q" << c;
  text << "\n";
  for (int n = -4; n <= after; ++n) {
    const int day = n < 0 ? 31 : 1 + n / 24;
    const int month = n < 0 ? 12 : 1;
    const int year = n < 0 ? 2000 : 2001;
    const int hour = n < 0 ? 24 + n : n % 24;
    text << year << " " << month << " " << day << " " << hour;
    for (int c = 1; c <= columns; ++c) text << " " << Observed(c <= 2 ? c : 2, n);
    text << "\n";
  }
  return text.str();
}

class ObservedDischargeTest : public DiagnosticsTest {
 protected:
  // Sub-basin 1 compared with column 1; sub-basins 2 and 3 with none and column 2.
  void Open(const std::string& text, std::vector<int> columns = {0, 1, 0, 2}) {
    WriteFile(Path("observed.txt"), text);
    columns_ = columns;
    observed_.Open(Path("observed.txt"), columns_, 3, kStart, diag_.get());
  }
  ObservedDischarge observed_;
  std::vector<int> columns_;
};

// Six sums per shift row j and sub-basin, from the series: in step k window row j holds
// row max(0, k + j − 10) of the table (rows 0..9 start as copies of row 10).
TEST_F(ObservedDischargeTest, SumsOfEveryShiftAgreeWithTheSeries) {
  const int kSteps = 20;
  for (const int offset : {0, 5}) {
    SCOPED_TRACE(offset);
    console_.str("");
    observed_ = ObservedDischarge();
    Open(Table(40));
    ASSERT_TRUE(observed_.IsOpen());
    EXPECT_EQ(observed_.Row(kObservedWrittenRow)[1], Observed(1, 1));
    double routed[4] = {0, 0, 0, 7.5};
    for (int k = 0; k < kSteps; ++k) {
      routed[1] = Routed(k);
      observed_.Compare(routed, columns_, offset);
      observed_.Move(ModelDate{0, k, 1, 1, 2001}, diag_.get());
    }
    EXPECT_EQ(observed_.StepCounter(), kSteps);
    for (int j = 0; j < kObservedWindowRows; ++j) {
      SCOPED_TRACE(j);
      double lin[6] = {}, lg[6] = {};
      for (int k = offset; k < kSteps; ++k) {
        const double o = Observed(1, std::max(0, k + j - 10));
        const double s = Routed(k);
        if (o <= 0) continue;
        const double add[6] = {1, s - o, (s - o) * (s - o), 1, o, o * o};
        for (int f = 0; f < 6; ++f) lin[f] += add[f];
        if (s <= 0) continue;
        const double d = std::log(s) - std::log(o);
        const double addLog[6] = {1, d, d * d, 1, std::log(o), std::log(o) * std::log(o)};
        for (int f = 0; f < 6; ++f) lg[f] += addLog[f];
      }
      const double* sumLin = observed_.LinearSums()[j] + 6 * 1;
      const double* sumLog = observed_.LogarithmicSums()[j] + 6 * 1;
      for (int f = 0; f < 6; ++f) {
        EXPECT_NEAR(sumLin[f], lin[f], 1e-12 * (1 + std::fabs(lin[f])));
        EXPECT_NEAR(sumLog[f], lg[f], 1e-12 * (1 + std::fabs(lg[f])));
      }
      // Sub-basin 2 has no column; sub-basin 3 compares 7.5 with 5 + 0.1 n.
      for (int f = 0; f < 6; ++f) EXPECT_EQ(observed_.LinearSums()[j][6 * 2 + f], 0);
      EXPECT_EQ(observed_.LinearSums()[j][6 * 3], kSteps - offset);
    }
    // Nash–Sutcliffe efficiency at no shift from the sums: 1 − Σ(s − o)² / (Σo² − (Σo)²/n).
    const double* s0 = observed_.LinearSums()[10] + 6;
    double residual = 0, sum = 0, squares = 0, n = 0;
    for (int k = offset; k < kSteps; ++k) {
      const double o = Observed(1, k);
      if (o <= 0) continue;
      residual += (Routed(k) - o) * (Routed(k) - o);
      sum += o;
      squares += o * o;
      ++n;
    }
    EXPECT_EQ(n, offset == 0 ? 18 : 13);  // rows 7 and 13 hold no observation
    const double nse = 1 - residual / (squares - sum * sum / n);
    EXPECT_NEAR(1 - s0[2] / (s0[5] - s0[4] * s0[4] / s0[3]), nse, 1e-12);
  }
}

TEST_F(ObservedDischargeTest, ColumnBeyondTheTableCountsNothing) {
  // Ten value columns; the descriptor of sub-basin 3 names column 12.
  Open(Table(30, 10), {0, 1, 0, 12});
  EXPECT_EQ(observed_.ColumnCount(), 10);
  EXPECT_EQ(columns_[3], 0);
  EXPECT_EQ(columns_[1], 1);
  const double routed[4] = {0, 1, 1, 1};
  observed_.Compare(routed, columns_, 0);
  EXPECT_EQ(observed_.LinearSums()[10][6 * 3], 0);
  EXPECT_EQ(observed_.LinearSums()[10][6 * 1], 1);
}

TEST_F(ObservedDischargeTest, MissingFileMeansNoComparison) {
  columns_ = {0, 1, 0, 2};
  observed_.Open(Path("absent.txt"), columns_, 3, kStart, diag_.get());
  EXPECT_FALSE(observed_.IsOpen());
  EXPECT_FALSE(observed_.IsComparing());
  EXPECT_EQ(observed_.EndCounter(), kObservedEndLimit);
  EXPECT_EQ(*observed_.CurrentRowAddress(), nullptr);
  EXPECT_THAT(Console(), HasSubstr("error opening " + Path("absent.txt") +
                                   "\nRouting will be done without comparison to observed "
                                   "discharge data!"));
}

TEST_F(ObservedDischargeTest, MalformedTableEndsWith203) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"WordAmongValues", "YY MM DD HH q\n2001 1 1 0 1.5\n2001 1 1 1 x\n"},
      {"NoDataRow", "YY MM DD HH q\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    observed_ = ObservedDischarge();
    WriteFile(Path("observed.txt"), c.text);
    columns_ = {0, 1};
    EXPECT_EQ(
        ExitCodeOf([&] { observed_.Open(Path("observed.txt"), columns_, 1, kStart, diag_.get()); }),
        exit_codes::kObservedDischargeFile);
    EXPECT_THAT(Console(),
                HasSubstr("error analysing or reading " + Path("observed.txt") + " at row "));
    EXPECT_THAT(Console(), HasSubstr(" or before \n(e.g. due to wrong formatting or wrong number "
                                     "of columns or start date not found)"));
  }
}

// "nan" or "inf" where a sub-basin is compared is neither an observation nor a missing one:
// the run ends with 203 naming the file, the date and the column, whether the row fills the
// window at the start or enters it with a later step. A column no sub-basin is compared
// with is not used, and what it holds is not judged.
TEST_F(ObservedDischargeTest, ValueThatIsNoFiniteNumberEndsWith203) {
  const struct {
    const char* name;
    int row;  // of the table, 0 at the start date
    int column;
    const char* value;
    int failingStep;  // 0: at the opening; k: at the k-th move; -1: none
    const char* where;
  } cases[] = {
      {"InfAtTheStartDate", 0, 1, "inf", 0, "at 1.1.2001 0h: value column 1"},
      {"MinusInfWithinTheFirstWindow", 10, 2, "-inf", 0, "at 1.1.2001 10h: value column 2"},
      // The opening reads rows 0..10; each move reads the next one.
      {"NanEnteringWithTheSecondStep", 12, 1, "nan", 2, "at 1.1.2001 12h: value column 1"},
      {"NanInAColumnNotCompared", 3, 3, "nan", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    observed_ = ObservedDischarge();
    std::istringstream table(Table(30, 3));
    std::string text;
    std::string line;
    for (int n = -5; std::getline(table, line); ++n) {
      if (n == c.row) {
        std::istringstream words(line);
        std::string word;
        line.clear();
        for (int k = 0; words >> word; ++k) line += (k == 3 + c.column ? c.value : word) + " ";
      }
      text += line + "\n";
    }
    int failedAt = -1;
    const int code = ExitCodeOf([&] {
      failedAt = 0;
      Open(text);
      for (int k = 1; k <= 3; ++k) {
        failedAt = k;
        observed_.Move(ModelDate{0, k - 1, 1, 1, 2001}, diag_.get());
      }
      failedAt = -1;
    });
    EXPECT_EQ(failedAt, c.failingStep);
    if (c.failingStep < 0) {
      EXPECT_EQ(code, 0);
      continue;
    }
    EXPECT_EQ(code, exit_codes::kObservedDischargeFile);
    EXPECT_THAT(Console(), HasSubstr("error reading " + Path("observed.txt") + " " + c.where +
                                     " (compared with the routed discharge) holds " + c.value +
                                     ", which is not a finite number"));
  }
}

// A table whose last row is 13 h: three more rows after the window's first fill, then ten
// steps at its end, then the comparison stops and every step says so.
TEST_F(ObservedDischargeTest, EndOfTheTable) {
  Open(Table(13));
  EXPECT_EQ(observed_.EndCounter(), 0);
  const double routed[4] = {0, 1, 1, 1};
  int ends = 0;
  for (int k = 0; k < 14; ++k) {
    console_.str("");
    EXPECT_EQ(observed_.IsComparing(), k < 12);
    observed_.Compare(routed, columns_, 0);
    observed_.Move(ModelDate{0, k, 1, 1, 2001}, diag_.get());
    if (Console().find("end of discharge file reached!") != std::string::npos) ++ends;
    if (k >= 12) {
      EXPECT_THAT(Console(),
                  HasSubstr("observed runoff: actual date 1.1.2001 " + std::to_string(k) +
                            "h not found (end of discharge file at 1.1.2001, 13h)"));
    }
  }
  EXPECT_EQ(ends, kObservedEndLimit);
  // Rows past the end hold no observation; once stopped, the window fills with 0.
  EXPECT_EQ(observed_.Row(20)[2], 0);
  EXPECT_EQ(observed_.StepCounter(), 12);
}

}  // namespace
}  // namespace hydmo::test
