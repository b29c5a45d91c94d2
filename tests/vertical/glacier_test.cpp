// Dynamic glacier geometry on small whole grids: elevation bands and their weights, the
// volume-area law, the yearly change of extent (shrinking, growing, the minimum size,
// the pass limit), the numbering of new glacier cells and the hand-over of the balance
// of lost area. Expected values are derived by hand or from the closed forms beside
// the cases.
#include "vertical/glacier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double N = -9999;

// A 1-based grid of rows x cols values.
struct Grid {
  Grid(int rows, int cols, double fill) : values(static_cast<size_t>(rows + 1)) {
    rowPointers.push_back(nullptr);
    for (int r = 1; r <= rows; ++r) {
      values[static_cast<size_t>(r)].assign(static_cast<size_t>(cols + 1), fill);
      rowPointers.push_back(values[static_cast<size_t>(r)].data());
    }
  }
  double& at(int r, int c) { return rowPointers[static_cast<size_t>(r)][c]; }
  GridMatrix get() { return rowPointers.data(); }
  std::vector<std::vector<double>> values;
  std::vector<double*> rowPointers;
};

// A 1-based stack of levels 0..levels per cell.
struct Stack {
  Stack(int rows, int cols, int levels) : cells(static_cast<size_t>(rows + 1)) {
    rowPointers.push_back(nullptr);
    for (int r = 1; r <= rows; ++r) {
      auto& row = cells[static_cast<size_t>(r)];
      row.assign(static_cast<size_t>(cols + 1), std::vector<double>(levels + 1, 0.0));
      cellPointers.emplace_back(static_cast<size_t>(cols + 1), nullptr);
      for (int c = 1; c <= cols; ++c) cellPointers.back()[static_cast<size_t>(c)] = row[c].data();
    }
    for (auto& row : cellPointers) rowPointers.push_back(row.data());
  }
  StackMatrix get() { return rowPointers.data(); }
  std::vector<std::vector<std::vector<double>>> cells;
  std::vector<std::vector<double*>> cellPointers;
  std::vector<double**> rowPointers;
};

// ---- elevation bands ----

GlacierElevationBand BandOf(std::vector<double>& fractions, std::vector<double>& codes) {
  GlacierElevationBand band(0, 100, 100);
  for (size_t i = 0; i < fractions.size(); ++i)
    band.cells.push_back(GlacierBandCell{&fractions[i], &codes[i], false});
  band.cellCount = static_cast<int>(fractions.size());
  return band;
}

TEST(GlacierElevationBandTest, OnlyCellsThatCanMoveCountAndTheOthersStayExcluded) {
  std::vector<double> f = {0, 0.5, 1};
  std::vector<double> codes = {1, 1, 1};
  GlacierElevationBand band = BandOf(f, codes);
  EXPECT_EQ(band.CountChangeable(0), 0);  // no direction: nothing counted, nothing marked
  EXPECT_FALSE(band.cells[2].excluded);
  EXPECT_EQ(band.CountChangeable(1), 2);  // 0 and 0.5 can grow, 1 cannot
  EXPECT_TRUE(band.cells[2].excluded);
  // Shrinking: 0 cannot and 1 stays excluded, so only 0.5 counts.
  EXPECT_EQ(band.CountChangeable(-1), 1);
  band.Empty();
  EXPECT_TRUE(band.cells.empty());
  EXPECT_EQ(band.cellCount, 0);
}

struct BandCase {
  const char* name;
  std::vector<double> fractions;
  std::vector<double> codes;
  double x;
  std::vector<double> fractionsAfter;
  std::vector<double> codesAfter;
  double rest;
  bool message;  // the line on standard output
};

void PrintTo(const BandCase& c, std::ostream* os) {
  *os << c.name;
}

class BandChangeTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandChangeTest, Apply) {
  BandCase c = GetParam();
  GlacierElevationBand band = BandOf(c.fractions, c.codes);
  ::testing::internal::CaptureStdout();
  const double rest = band.ApplyChange(c.x);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NEAR(rest, c.rest, 1e-12);
  for (size_t i = 0; i < c.fractions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(c.fractions[i], c.fractionsAfter[i], 1e-12);
    EXPECT_EQ(c.codes[i], c.codesAfter[i]);
  }
  const std::string line =
      "error: could not remove or add the required number of cells for the glacier\n";
  if (c.message)
    EXPECT_EQ(out, line);
  else
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandChangeTest,
    ::testing::Values(
        // 2 cells · 0.25 taken in one round.
        BandCase{"Grow", {0.5, 0.25}, {1, 1}, 0.25, {0.75, 0.5}, {1, 1}, 0, false},
        // r = -0.6; round 1, d = -0.3: 0.2 leaves the glacier (-0.2 applied), 0.8 → 0.5:
        // r = -0.1; round 2, d = -0.1 for the one cell left: 0.5 → 0.4.
        BandCase{"CellLeaves", {0.2, 0.8}, {3, 3}, -0.3, {0, 0.4}, {-9999, 3}, 0, false},
        // A cell already removed is counted in the first share but not changed:
        // r = 0.2, d = 0.1 to the one cell (r = 0.1), then d = 0.1 again.
        BandCase{"RemovedCell", {0.5, 0}, {2, -9999}, 0.1, {0.7, 0}, {2, -9999}, 0, false},
        // Demand 7 · 0.46875 = 3.28125 exceeds the room Σ(1 - f) = 3.25: every cell ends
        // at 1 after five rounds of new clamps, 0.03125 stays, and the line is written.
        BandCase{"FiveRounds",
                 {0.1875, 0.25, 0.34375, 0.5, 0.53125, 0.9375, 1.0},
                 {1, 1, 1, 1, 1, 1, 1},
                 0.46875,
                 {1, 1, 1, 1, 1, 1, 1},
                 {1, 1, 1, 1, 1, 1, 1},
                 0.03125,
                 true},
        // All cells full at once: the second round changes nothing and ends the rounds.
        BandCase{"NoRoom", {0.5, 0.5}, {1, 1}, 1, {1, 1}, {1, 1}, 1, false}),
    CaseName());

// ---- one glacier record ----

GlacierGeometrySettings Settings(double c, double gamma, int bands, int extraWeight) {
  GlacierGeometrySettings s;
  s.VAscaling = c;
  s.VAexponent = gamma;
  s.numElevBands = bands;
  s.extraWeightFactorBand0 = extraWeight;
  s.relSizeNewGlacier = 0.25;
  return s;
}

TEST(GlacierRecordTest, VolumeAreaLawAndItsMinimum) {
  const double c = 0.033;
  const double gamma = 1.36;
  GlacierRecord g(1, 100, Settings(c, gamma, 1, 0), 1);
  g.A = 2;
  g.VolumeFromArea();
  EXPECT_DOUBLE_EQ(g.V, c * std::pow(2.0, gamma));
  g.V_old = g.V;
  g.AreaFromVolume();
  EXPECT_NEAR(g.A_old, 2, 1e-12);  // (V / c)^(1/γ) returns the area
  // Below 0.01 km² the area is raised to 0.01 first.
  g.A = 0.004;
  g.VolumeFromArea();
  EXPECT_DOUBLE_EQ(g.A, 0.01);
  EXPECT_DOUBLE_EQ(g.V, c * std::pow(0.01, gamma));
  // A volume at or below Vmin = c · 0.0543^γ keeps Vmin and 0.0543 km².
  EXPECT_DOUBLE_EQ(g.MinimumVolume(), c * std::pow(0.0543, gamma));
  for (double v : {g.MinimumVolume(), g.MinimumVolume() / 2, 0.0}) {
    SCOPED_TRACE(v);
    g.V_old = v;
    g.AreaFromVolume();
    EXPECT_DOUBLE_EQ(g.V_old, c * std::pow(0.0543, gamma));
    EXPECT_DOUBLE_EQ(g.A_old, 0.0543);
  }
}

TEST(GlacierRecordTest, CellsAreFiledIntoTheBandOfTheirElevation) {
  GlacierRecord g(1, 100, Settings(1, 1, 4, 0), 1);
  g.lowest = 1000;
  g.highest = 1400;
  g.BuildElevationBands();
  ASSERT_EQ(g.bands.size(), 4u);
  EXPECT_DOUBLE_EQ(g.bands[1].lower, 1100);
  EXPECT_DOUBLE_EQ(g.bands[1].upper, 1200);
  EXPECT_DOUBLE_EQ(g.bands[1].width, 100);
  std::vector<double> f(6, 0.5);
  std::vector<double> codes(6, 1);
  // 1400 (the highest) goes to the last band, 900 (below the lowest) to band 0.
  const double elevations[] = {1000, 1099, 1100, 1350, 1400, 900};
  const size_t bandOf[] = {0, 0, 1, 3, 3, 0};
  for (size_t i = 0; i < 6; ++i) g.AddChangeableCell(&f[i], &codes[i], elevations[i]);
  EXPECT_EQ(g.changeableCells, 6);
  std::vector<int> counts(4, 0);
  for (size_t i = 0; i < 6; ++i) ++counts[bandOf[i]];
  for (size_t b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(g.bands[b].cellCount, counts[b]);
    EXPECT_EQ(g.bands[b].cells.size(), static_cast<size_t>(counts[b]));
  }
}

struct WeightCase {
  const char* name;
  int extraWeight;
  double perCell;     // h / (w0 · n · N0 + N0 · 2 + N1 · 1)
  double lowerAfter;  // 0.5 + applications of band 0 · perCell
  double upperAfter;  // 0.5 + 1 · perCell
};

void PrintTo(const WeightCase& c, std::ostream* os) {
  *os << c.name;
}

class BandWeightTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P(BandWeightTest, LowerBandGetsMoreApplications) {
  const WeightCase& c = GetParam();
  GlacierRecord g(1, 100, Settings(1, 1, 2, c.extraWeight), 1);
  g.lowest = 0;
  g.highest = 200;
  g.BuildElevationBands();
  std::vector<double> f(20, 0.5);
  std::vector<double> codes(20, 1);
  for (size_t i = 0; i < 20; ++i) g.AddChangeableCell(&f[i], &codes[i], i < 10 ? 50 : 150);
  const double h = 3;
  g.cellsToChange = h;
  EXPECT_DOUBLE_EQ(g.GetChangePerIteration(0, false), c.perCell);
  EXPECT_DOUBLE_EQ(g.GetChangePerIteration(h, true), c.perCell);
  double rest = 0;
  for (int k = 0; k < 2; ++k) rest += g.ApplyChange(c.perCell, k);
  EXPECT_NEAR(rest, 0, 1e-12);
  for (size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(f[i], i < 10 ? c.lowerAfter : c.upperAfter, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BandWeightTest,
                         ::testing::Values(
                             // w0 0: F = 3 / (10 · 2 + 10 · 1) = 0.1; band 0 twice, band 1 once.
                             WeightCase{"NoExtraWeight", 0, 0.1, 0.7, 0.6},
                             // w0 1: F = 3 / (1 · 2 · 10 + 30) = 0.06; band 0 2 + 2 · 1 = 4 times.
                             WeightCase{"ExtraWeightOne", 1, 0.06, 0.74, 0.56}),
                         CaseName());

// ---- the glacier list on whole grids ----

class GlacierListTest : public DiagnosticsTest {
 protected:
  GlacierListTest() : DiagnosticsTest(5) {}
  // rows x cols, all in sub-basin 1, no glacier, elevation 2000 + 100 · col.
  void Make(int rows, int cols, double cellSize) {
    rows_ = rows;
    cols_ = cols;
    zones = std::make_unique<Grid>(rows, cols, 1);
    elevation = std::make_unique<Grid>(rows, cols, 0);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) elevation->at(r, c) = 2000 + 100 * c;
    fraction = std::make_unique<Grid>(rows, cols, 0);
    codes = std::make_unique<Grid>(rows, cols, N);
    fractionOld = std::make_unique<Grid>(rows, cols, 0);
    codesOld = std::make_unique<Grid>(rows, cols, N);
    firnTotal = std::make_unique<Grid>(rows, cols, 0);
    firn = std::make_unique<Stack>(rows, cols, 2);
    balance = std::make_unique<Grid>(rows, cols, 0);
    oldBalance = std::make_unique<Grid>(rows, cols, 0);
    cellSize_ = cellSize;
  }
  void Glacier(int r, int c, int code, double f) {
    codes->at(r, c) = code;
    codesOld->at(r, c) = code;
    fraction->at(r, c) = f;
    fractionOld->at(r, c) = f;
  }
  GlacierList& List(const GlacierGeometrySettings& settings) {
    GlacierGrids g;
    g.nrows = rows_;
    g.ncols = cols_;
    g.cellSize = cellSize_;
    g.nodata = N;
    g.zones = zones->get();
    g.elevation = elevation->get();
    g.fraction = fraction->get();
    g.codes = codes->get();
    g.fractionOld = fractionOld->get();
    g.codesOld = codesOld->get();
    g.firnTotal = firnTotal->get();
    g.firn = firn->get();
    g.firnLevels = 2;
    g.balance = balance->get();
    g.oldBalance = oldBalance->get();
    list_ = std::make_unique<GlacierList>(g, settings, diag_.get());
    return *list_;
  }
  // Two full cells (2,2), (2,3) of 1 km without firn in a 3 x 4 grid (c = 1, γ = 1),
  // shaped further by `shape` before the glaciers are set, each with a balance of
  // 255 mm, after the yearly update of the glacier areas.
  void GrowTwoFullCells(const std::function<void()>& shape) {
    Make(3, 4, 1000);
    shape();
    Glacier(2, 2, 1, 1);
    Glacier(2, 3, 1, 1);
    GlacierList& list = List(Settings(1, 1, 1, 0));
    list.BuildGlacierList();
    balance->at(2, 2) = 255;
    balance->at(2, 3) = 255;
    list.UpdateGlacierAreas();
  }

  int rows_ = 0, cols_ = 0;
  double cellSize_ = 0;
  std::unique_ptr<Grid> zones, elevation, fraction, codes, fractionOld, codesOld, firnTotal;
  std::unique_ptr<Grid> balance, oldBalance;
  std::unique_ptr<Stack> firn;
  std::unique_ptr<GlacierList> list_;
};

TEST_F(GlacierListTest, GlacierInTwoSubbasinsEndsTheRun) {
  // Glacier 7 in row 2, columns 1-3; column 3 lies in sub-basin 2.
  Make(3, 4, 100);
  for (int c = 1; c <= 3; ++c) Glacier(2, c, 7, 1);
  zones->at(2, 3) = 2;
  GlacierList& list = List(Settings(1, 1, 1, 0));
  EXPECT_EQ(ExitCodeOf([&] { list.BuildGlacierList(); }), 84);
  EXPECT_THAT(Console(),
              HasSubstr("\n\n=======================================\n!!!! ERROR !!!! \n\n"
                        "glacier 7 is located in more than one subbasin:\nFirst cell was found "
                        "in subbasin 1,\nwhereas the cell in row 2 and col 3 belongs to "
                        "subbasin 2.\nPlease make sure that each single glacier belongs to one "
                        "specific subbasin only."));
}

TEST_F(GlacierListTest, SetUpAreasVolumesRangesAndChangeableCells) {
  // Row 2: glacier 4 in columns 1-3 (fractions 1, 1, 0.5), the middle cell with firn;
  // row 3: glacier 2 in column 4 (0.25). Cells of 100 m: 0.01 km² each.
  Make(3, 4, 100);
  Glacier(2, 1, 4, 1);
  Glacier(2, 2, 4, 1);
  Glacier(2, 3, 4, 0.5);
  Glacier(3, 4, 2, 0.25);
  firnTotal->at(2, 2) = 50;
  elevation->at(2, 2) = 9000;  // with firn: does not widen the range
  const double c = 0.033;
  const double gamma = 1.36;
  GlacierList& list = List(Settings(c, gamma, 2, 0));
  list.BuildGlacierList();
  ASSERT_EQ(list.Records().size(), 2u);
  const GlacierRecord& g4 = list.Records()[0];  // found first
  const GlacierRecord& g2 = list.Records()[1];
  EXPECT_EQ(g4.code, 4);
  EXPECT_EQ(list.IndexOf(4), 0);
  EXPECT_EQ(list.IndexOf(2), 1);
  EXPECT_EQ(list.IndexOf(3), -1);
  EXPECT_EQ(g4.cellCount, 3);
  EXPECT_NEAR(g4.A, 0.025, 1e-15);  // 0.01 · (1 + 1 + 0.5)
  EXPECT_DOUBLE_EQ(g4.V, c * std::pow(g4.A, gamma));
  // 0.025 km² lies below the minimum area 0.0543 km²: the reference is the minimum.
  EXPECT_DOUBLE_EQ(g4.V_old, c * std::pow(0.0543, gamma));
  EXPECT_DOUBLE_EQ(g4.A_old, 0.0543);
  EXPECT_DOUBLE_EQ(g4.lowest, 2100);
  EXPECT_DOUBLE_EQ(g4.highest, 2300);
  EXPECT_EQ(g4.subbasin, 1);
  ASSERT_EQ(g4.bands.size(), 2u);
  // Firn-free cells only: (2,1) edge and full, (2,3) partial; (2,2) has firn.
  EXPECT_EQ(g4.changeableCells, 2);
  EXPECT_EQ(g4.bands[0].cellCount, 1);  // 2100
  EXPECT_EQ(g4.bands[1].cellCount, 1);  // 2300 = highest: last band
  EXPECT_DOUBLE_EQ(g2.A, 0.01);         // 0.0025 km² raised to 0.01 for the volume
  EXPECT_DOUBLE_EQ(g2.V, c * std::pow(0.01, gamma));
  EXPECT_EQ(g2.changeableCells, 1);
}

TEST_F(GlacierListTest, GlacierWithFirnEverywhereMayChangeAtItsMargin) {
  // A 3 x 3 glacier of full cells with firn in a 4 x 4 grid: no firn-free cell, so the
  // second pass files the cells at its margin (a neighbour of another code):
  //   G G E .
  //   G G E .
  //   E E E .
  //   . . . .
  Make(4, 4, 100);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      Glacier(r, c, 1, 1);
      firnTotal->at(r, c) = 10;
    }
  GlacierList& list = List(Settings(1, 1, 1, 0));
  list.BuildGlacierList();
  EXPECT_EQ(list.Records()[0].changeableCells, 5);
  // A partial inner cell counts too.
  fraction->at(2, 2) = 0.75;
  list.FindChangeableCells(1);
  EXPECT_EQ(list.Records()[0].changeableCells, 6);
}

// One glacier in row 2 of a 3 x 6 grid of 1 km cells: fractions 1, 1, 1, 0.5,
// elevations 2100..2400, no firn. With V = c · A^γ the yearly balance changes the
// volume by ΔV = ΔB / 0.85 · f · 1000² · 1e-9 per cell.
class GlacierUpdateTest : public GlacierListTest {
 protected:
  void SetUp() override {
    GlacierListTest::SetUp();
    Make(3, 6, 1000);
    const double f[] = {1, 1, 1, 0.5};
    for (int c = 1; c <= 4; ++c) Glacier(2, c, 1, f[c - 1]);
  }
};

TEST_F(GlacierUpdateTest, ShrinkingFollowsTheVolumeAreaLaw) {
  const double c = 30;
  const double gamma = 1.36;
  GlacierList& list = List(Settings(c, gamma, 1, 0));
  list.BuildGlacierList();
  const double A0 = 3.5;  // km²
  EXPECT_NEAR(list.Records()[0].A_old, A0, 1e-12);
  const double B[] = {-8500, -8500, -8500, -17000};
  const double f[] = {1, 1, 1, 0.5};
  double dV = 0;
  for (int col = 1; col <= 4; ++col) {
    balance->at(2, col) = B[col - 1];
    oldBalance->at(2, col) = 0;
    dV += B[col - 1] / 0.85 * f[col - 1] * 1000.0 * 1000.0 * 1e-9;
  }
  EXPECT_NEAR(dV, -40, 1e-12);  // 3 · (-10) + (-10)
  list.UpdateGlacierAreas();
  const double V = c * std::pow(A0, gamma) + dV;
  const double A = std::pow(V / c, 1 / gamma);
  const double h = (A - A0) * 1e6 / (1000.0 * 1000.0);  // cells, negative
  const GlacierRecord& g = list.Records()[0];
  EXPECT_NEAR(g.V, V, 1e-12);
  EXPECT_NEAR(g.V_old, V, 1e-12);
  EXPECT_NEAR(g.A, A, 1e-12);
  EXPECT_NEAR(g.A_old, A, 1e-12);
  // One band, four edge cells without firn: each gives h / 4.
  for (int col = 1; col <= 4; ++col) {
    SCOPED_TRACE(col);
    EXPECT_NEAR(fraction->at(2, col), f[col - 1] + h / 4, 1e-12);
    EXPECT_EQ(codes->at(2, col), 1);
  }
  const std::string console = Console();
  EXPECT_THAT(console, HasSubstr("Glacierbalance\n"));
  EXPECT_THAT(console, HasSubstr("Glacier:\t0\nOld Volume:\t"));
  EXPECT_THAT(console, HasSubstr("\nNew Area:\t"));
  EXPECT_THAT(console, HasSubstr("number of cells to add: \t"));
  EXPECT_THAT(console, HasSubstr("number of changeable cells: \t4\n"));
  EXPECT_THAT(console, HasSubstr("fraction of cells to add per iteration: \t"));
  EXPECT_THAT(console, HasSubstr("---------------------------------\n\n"));
  EXPECT_THAT(console, Not(HasSubstr("shrinking the glacier")));
  EXPECT_THAT(console, Not(HasSubstr("WARNING")));

  // The balance the cells lost goes to what is left: each cell lost -h / 4 of its area.
  list.RedistributeLostMassBalance(-1);
  double lost = 0;
  double area = 0;
  for (int col = 1; col <= 4; ++col) {
    lost += (f[col - 1] - (f[col - 1] + h / 4)) * B[col - 1];
    area += f[col - 1] + h / 4;
  }
  for (int col = 1; col <= 4; ++col) {
    SCOPED_TRACE(col);
    EXPECT_NEAR(balance->at(2, col), B[col - 1] + lost / area, 1e-9);
  }
}

TEST_F(GlacierUpdateTest, RemovedCellHandsItsBalanceToTheRemainingCells) {
  GlacierList& list = List(Settings(1, 1, 1, 0));
  list.BuildGlacierList();
  // The half cell left the glacier; the others kept their fractions.
  codes->at(2, 4) = -9999;
  fraction->at(2, 4) = 0;
  const double B[] = {10, 20, 30, -170};
  for (int col = 1; col <= 4; ++col) balance->at(2, col) = B[col - 1];
  list.RedistributeLostMassBalance(-1);
  // Lost: 0.5 · (-170) = -85 over the area 3 of the remaining cells.
  EXPECT_DOUBLE_EQ(balance->at(2, 1), 10 - 85.0 / 3);
  EXPECT_DOUBLE_EQ(balance->at(2, 2), 20 - 85.0 / 3);
  EXPECT_DOUBLE_EQ(balance->at(2, 3), 30 - 85.0 / 3);
  EXPECT_DOUBLE_EQ(balance->at(2, 4), -170);  // no longer a glacier cell
  EXPECT_DOUBLE_EQ(list.Records()[0].lostBalance, -85);
  EXPECT_DOUBLE_EQ(list.Records()[0].areaSum, 3);
}

TEST_F(GlacierUpdateTest, VolumeBelowTheMinimumKeepsTheMinimumArea) {
  // c = 1, γ = 1: V = A. A loss of 4 km³ leaves less than Vmin = 0.0543.
  GlacierList& list = List(Settings(1, 1, 1, 0));
  list.BuildGlacierList();
  for (int col = 1; col <= 4; ++col) balance->at(2, col) = -1000;  // ΔV = -1000/0.85e3 · 3.5
  list.UpdateGlacierAreas();
  const GlacierRecord& g = list.Records()[0];
  EXPECT_DOUBLE_EQ(g.V, 0.0543);
  EXPECT_DOUBLE_EQ(g.A, 0.0543);
  EXPECT_DOUBLE_EQ(g.V_old, 0.0543);
  EXPECT_DOUBLE_EQ(g.A_old, 0.0543);
  // What is left of the 3.5 cells: 0.0543 of a cell; the others left the glacier.
  double left = 0;
  for (int col = 1; col <= 4; ++col) left += fraction->at(2, col);
  EXPECT_NEAR(left, 0.0543, 1e-9);
}

TEST_F(GlacierListTest, GrowingGlacierSpreadsOverItsFreeNeighbours) {
  // Two full cells (2,2), (2,3) of 1 km without firn in a 3 x 4 grid; c = 1, γ = 1.
  //   . . . .
  //   . G G .
  //   . . . .
  // ΔV = 2 · 255 / 0.85 · 1e-3 = 0.6 km³ = 0.6 cells: nothing can grow among the full
  // cells, so the six free neighbours become glacier and take 0.1 each.
  GrowTwoFullCells([] {});
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool full = r == 2 && (c == 2 || c == 3);
      const bool neighbour = (r != 2 && (c == 2 || c == 3)) || (r == 2 && (c == 1 || c == 4));
      EXPECT_NEAR(fraction->at(r, c), full ? 1 : neighbour ? 0.1 : 0, 1e-12);
      EXPECT_EQ(codes->at(r, c), full || neighbour ? 1 : N);
    }
  EXPECT_THAT(Console(), HasSubstr("growing the glacier..."));
  EXPECT_THAT(Console(), HasSubstr("number of changeable cells: \t6\n"));
}

TEST_F(GlacierListTest, GrowingGlacierAtTheDomainBorderKeepsItsNewCells) {
  // Row 1 lies outside the domain, so the full cells stay edge cells after growing:
  //   x x x x
  //   . G G .
  //   . . . .
  // The new cells must stay changeable next to them: four cells take 0.6 / 4 each.
  GrowTwoFullCells([&] {
    for (int c = 1; c <= 4; ++c) zones->at(1, c) = N;
  });
  for (int r = 2; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool full = r == 2 && (c == 2 || c == 3);
      const bool neighbour = (r == 3 && (c == 2 || c == 3)) || (r == 2 && (c == 1 || c == 4));
      EXPECT_NEAR(fraction->at(r, c), full ? 1 : neighbour ? 0.15 : 0, 1e-12);
    }
  EXPECT_THAT(Console(), Not(HasSubstr("WARNING")));
}

TEST_F(GlacierListTest, NewCellsNextToFirnTakeTheFirnOfTheirSeed) {
  // As above, but the full cells carry 90 mm of firn (two levels of 45 mm): no seed is
  // firn-free, so the new cells take the firn of their first seed, spread over the levels.
  Make(3, 4, 1000);
  for (int c = 2; c <= 3; ++c) {
    Glacier(2, c, 1, 1);
    firnTotal->at(2, c) = 90;
    firn->cells[2][static_cast<size_t>(c)] = {90, 45, 45};
  }
  GlacierList& list = List(Settings(1, 1, 1, 0));
  list.BuildGlacierList();
  balance->at(2, 2) = 255;  // 0.6 cells in all
  balance->at(2, 3) = 255;
  list.UpdateGlacierAreas();
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const bool neighbour = (r != 2 && (c == 2 || c == 3)) || (r == 2 && (c == 1 || c == 4));
      if (!neighbour) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_NEAR(fraction->at(r, c), 0.1, 1e-12);
      EXPECT_EQ(firnTotal->at(r, c), 90);
      const std::vector<double>& levels =
          firn->cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
      EXPECT_EQ(levels[0], 90);  // the sum of the levels
      EXPECT_EQ(levels[1], 45);
      EXPECT_EQ(levels[2], 45);
    }
}

TEST_F(GlacierListTest, GrowthWithoutFreeNeighbourEndsAfterThePassLimit) {
  // The glacier fills its sub-basin: no cell can take the growth.
  Make(2, 2, 1000);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) Glacier(r, c, 1, 1);
  GlacierList& list = List(Settings(1, 1, 1, 0));
  list.BuildGlacierList();
  balance->at(1, 1) = 85;  // ΔV = 0.1 km³
  list.UpdateGlacierAreas();
  const std::string console = Console();
  EXPECT_THAT(console,
              HasSubstr("\n----------- WARNING: ----------\nThere were too many iterations when "
                        "trying to remove or add glacier areas for glacier0\n"
                        "-----------------------------\n"));
  size_t passes = 0;
  for (size_t at = console.find("growing the glacier..."); at != std::string::npos;
       at = console.find("growing the glacier...", at + 1))
    ++passes;
  EXPECT_EQ(passes, 31u);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(fraction->at(r, c), 1);
}

struct NewCellCase {
  const char* name;
  int row, col;                            // the -1 cell
  std::vector<std::vector<double>> codes;  // 3 x 3, -1 marks the new cell
  double zoneOfNeighbour;                  // zone of every other cell (the new cell is in 1)
  int expected;
};

void PrintTo(const NewCellCase& c, std::ostream* os) {
  *os << c.name;
}

class NewGlacierCellTest : public GlacierListTest,
                           public ::testing::WithParamInterface<NewCellCase> {};

TEST_P(NewGlacierCellTest, TakesTheCodeOfTheFirstGlacierNeighbour) {
  const NewCellCase& p = GetParam();
  Make(3, 3, 1000);
  // Glaciers 3 and 9 exist from the set-up in the corner cells of row 1.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      const double code = p.codes[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
      if (code > 0) Glacier(r, c, static_cast<int>(code), 1);
      if (!(r == p.row && c == p.col)) zones->at(r, c) = p.zoneOfNeighbour;
    }
  zones->at(p.row, p.col) = 1;
  GlacierList& list = List(Settings(1, 1, 1, 0));
  // Set-up sees only glaciers in one zone each.
  list.BuildGlacierList();
  codes->at(p.row, p.col) = -1;
  list.CountGlacierCells(-1, false);
  EXPECT_EQ(codes->at(p.row, p.col), p.expected);
  EXPECT_EQ(codesOld->at(p.row, p.col), p.expected);
  EXPECT_DOUBLE_EQ(fraction->at(p.row, p.col), 0.25);
  EXPECT_GE(list.IndexOf(p.expected), 0);
  // A new code gets a record of its own with this one cell.
  size_t glaciers = 0;
  for (const auto& row : p.codes)
    for (double code : row) glaciers += code > 0 ? 1 : 0;
  ASSERT_EQ(list.Records().size(), glaciers + (p.expected == 10 ? 1 : 0));
  if (p.expected == 10) {
    EXPECT_EQ(list.Records().back().cellCount, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewGlacierCellTest,
    ::testing::Values(
        // Order north, east, south, west, then the diagonals.
        NewCellCase{"NorthBeforeWest", 2, 2, {{0, 3, 0}, {9, -1, 0}, {0, 0, 0}}, 1, 3},
        NewCellCase{"WestBeforeDiagonal", 2, 2, {{9, 0, 0}, {3, -1, 0}, {0, 0, 0}}, 1, 3},
        NewCellCase{"NorthEastFirstDiagonal", 2, 2, {{9, 0, 3}, {0, -1, 0}, {0, 0, 0}}, 1, 3},
        // Last row: no south, south-east or south-west; west is the first found.
        NewCellCase{"LastRow", 3, 2, {{0, 0, 0}, {0, 0, 0}, {3, -1, 0}}, 1, 3},
        NewCellCase{"LastRowCorner", 3, 3, {{0, 0, 0}, {0, 9, 0}, {0, 0, -1}}, 1, 9},
        // A neighbour of another sub-basin does not count: a new glacier, largest + 1.
        NewCellCase{"OtherSubbasin", 2, 2, {{0, 3, 0}, {9, -1, 0}, {0, 0, 0}}, 2, 10}),
    CaseName());

}  // namespace
}  // namespace hydmo::test
