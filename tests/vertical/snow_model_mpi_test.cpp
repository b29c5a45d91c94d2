// The snow model's set-up on bands of processes: the glacier shares of the sub-basins
// and every grid it registers, gathered on process 0, are the same for any number of
// processes and equal values derived here cell by cell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/sub_model.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "test_util.h"
#include "vertical/snow_model.h"
#include "vertical/snow_model_mpi_fixture.h"
#include "vertical/snow_sections.h"

namespace hydmo::testing {
namespace {

using hydmo::test::DefaultGlacierLines;
using hydmo::test::DefaultSnowLines;
using hydmo::test::Join;

// Glacier fractions -0.25, 0.25, 0.75 and 1.25: below 0 and above 1 among them.
double Fraction(int r, int c) {
  return ((r + c) % 4) * 0.5 - 0.25;
}

class SnowModelMpiTest : public SnowModelMpiFixture {
 protected:
  void SetUp() override {
    MPIDomainTest::SetUp();
    AddBandGrids(Elevation);
    for (int k = 1; k <= 4; ++k)
      Add("slidefraction" + std::to_string(k), [](int, int) { return 0.25; });
    Add("slope_angle", [](int r, int) { return 5.0 * r; });
    Add("deposition_index", [](int, int) { return 1; });
    SetSnowBandContext(50, 720);
  }

  void WriteControl(const std::string& text) {
    if (rank_ == 0) hydmo::test::WriteFile(context_.controlFileName, text);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Process 0 writes an ASCII grid of the model geometry.
  void WriteAsciiGrid(const std::string& name, const std::function<double(int, int)>& v) const {
    if (rank_ != 0) return;
    std::string text =
        "ncols 8\nnrows 9\nxllcorner 600000\nyllcorner 200000\ncellsize 50\nnodata_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) text += std::to_string(v(r, c)) + " ";
      text += "\n";
    }
    hydmo::test::WriteFile(dir_ + name, text);
  }
  int Build() {
    int error = -1;
    model_ = std::make_unique<SnowModel>(error, context_, &registry_, 200);
    return error;
  }
  // The entry's grid gathered on process 0, checked in every domain cell.
  void ExpectGathered(const std::string& name, const std::function<double(int, int)>& expected) {
    CheckGathered(name, [&](int r, int c, double value) {
      EXPECT_DOUBLE_EQ(value, expected(r, c)) << r << "," << c;
    });
  }
};

const char* const kPermafrost = "[permafrost]\n1\n20\n5\nthaw.sta 0\n1e-9\n";

TEST_F(SnowModelMpiTest, SlidesDynamicGlaciersAndPermafrost) {
  std::vector<std::string> glacier = DefaultGlacierLines(11);
  glacier[24] = "2 1000 0.5   firn levels, base, increase per metre";
  Add("GlacierizedCells",
      [](int r, int c) { return DefaultDomain(r, c) ? Fraction(r, c) : kNodata; });
  Add("GlacierCodes",
      [](int r, int c) { return DefaultDomain(r, c) && Fraction(r, c) > 0 ? r : kNodata; });
  Add("ThawCoeffPermaFrost", [](int, int) { return 0.1; });
  Add("PermafrostThawDepth", [](int, int) { return 0; });
  Add("root_depth1", [](int, int) { return 0.5; });

  WriteControl("[snow_model]\n" + Join(DefaultSnowLines(9), 65) + "[ice_firn]\n" +
               Join(glacier, 53) + kPermafrost);
  ASSERT_EQ(Build(), 0) << console_.str();
  EXPECT_TRUE(model_->HasGlaciers());
  EXPECT_TRUE(model_->HasPermafrost());

  // Glacier shares: fractions clamped to 0..1, summed per sub-basin.
  std::vector<SubbasinGlacierShare> expected(3, SubbasinGlacierShare{0, 0, 0});
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!DefaultDomain(r, c)) continue;
      const double f = std::clamp(Fraction(r, c), 0.0, 1.0);
      SubbasinGlacierShare& s = expected[static_cast<size_t>(Subbasin(r))];
      s.glacierized += f;
      s.unglacierized += 1 - f;
      if (f > 0) s.hasGlacier = 1;
    }
  }
  const auto& shares = model_->GlacierShares();
  ASSERT_EQ(shares.size(), 3u);
  for (size_t z = 1; z <= 2; ++z) {
    SCOPED_TRACE(z);
    EXPECT_EQ(shares[z].hasGlacier, 1);
    EXPECT_DOUBLE_EQ(shares[z].glacierized, expected[z].glacierized);
    EXPECT_DOUBLE_EQ(shares[z].unglacierized, expected[z].unglacierized);
  }

  auto zero = [](int, int) { return 0.0; };
  for (const char* name : {"snowstorage_solid",
                           "snowstorage_liquid",
                           "snow_storage_total",
                           "days_snow",
                           "snow_age",
                           "input_mass",
                           "mobile_mass",
                           "deposition",
                           "snow_fraction",
                           "rain_fraction",
                           "snowcover_outflow",
                           "melt_from_snowcover",
                           "melt_from_firn",
                           "melt_from_ice",
                           "GlacierMassBalance",
                           "OldGlacierMassBalance",
                           "SolidSnowStorage_onGlacier",
                           "LiquidSnowStorage_onGlacier",
                           "TotalSnowStorage_onGlacier",
                           "SnowMelt_onGlacier",
                           "SnowEvaporation_onGlacier",
                           "SnowFreeDaysGrid",
                           "SnowCoverDaysGrid"})
    ExpectGathered(name, zero);
  ExpectGathered("GlacierizedCellsOld", Fraction);
  ExpectGathered("GlacierCodesOld", [](int r, int c) { return Fraction(r, c) > 0 ? r : kNodata; });
  // Two layers of (elevation - 1000 m) * 0.5 mm/m each on glacier cells.
  ExpectGathered("firn_WE_stack", [](int r, int c) {
    return Fraction(r, c) > 0 ? 2 * (Elevation(r, c) - 1000) * 0.5 : kNodata;
  });

  // The slide grids exist on process 0 only.
  for (const char* name : {"max_deposition", "elev_order_row", "elev_order_col"})
    EXPECT_EQ(Entry(name) > 0, rank_ == 0) << name;
  if (rank_ != 0) return;
  GridMatrix deposition = table_[Entry("max_deposition")].grid;
  GridMatrix orderRow = table_[Entry("elev_order_row")].grid;
  GridMatrix orderCol = table_[Entry("elev_order_col")].grid;
  // The k-th domain cell (row-major) holds the k-th highest; of equal elevations the one
  // later in row-major order is higher in the list.
  struct Cell {
    int r, c, k;
  };
  std::vector<Cell> cells;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (DefaultDomain(r, c)) cells.push_back({r, c, static_cast<int>(cells.size())});
  std::vector<Cell> highest = cells;
  std::sort(highest.begin(), highest.end(), [](const Cell& a, const Cell& b) {
    const double ea = Elevation(a.r, a.c);
    const double eb = Elevation(b.r, b.c);
    return ea != eb ? ea > eb : a.k > b.k;
  });
  for (const Cell& cell : cells) {
    SCOPED_TRACE(std::to_string(cell.r) + "," + std::to_string(cell.c));
    EXPECT_EQ(orderRow[cell.r][cell.c], highest[static_cast<size_t>(cell.k)].r);
    EXPECT_EQ(orderCol[cell.r][cell.c], highest[static_cast<size_t>(cell.k)].c);
    // (1 - 5 r / 55) * 1 mm below 55 degrees (row 11 and more would be 0).
    EXPECT_DOUBLE_EQ(deposition[cell.r][cell.c], std::max(0.0, 1 - 5.0 * cell.r / 55));
  }
  EXPECT_EQ(orderRow[5][1], kNodata);
}

// Energy-balance method 5, and 6 with slides, where process 0 alone reads the snow
// storages whole.
class SnowStateReadMpiTest : public SnowModelMpiTest, public ::testing::WithParamInterface<int> {};

TEST_P(SnowStateReadMpiTest, StateGridsAreReadOrTakenOver) {
  const int method = GetParam();
  std::vector<std::string> lines = DefaultSnowLines(method);
  lines[42] = "1   readgrid";
  WriteControl("[snow_model]\n" + Join(lines, 65));
  Add("cloudiness", [](int, int) { return 0.5; });
  if (IsSlideMethod(method)) {
    for (int k = 1; k <= 4; ++k)
      Add("slidefraction" + std::to_string(k), [](int, int) { return 0.25; });
    Add("slope_angle", [](int r, int) { return 5.0 * r; });
  }
  // Already in the table: used as it is, no file read for it (there is none).
  Add("snowstorage_solid", [](int, int) { return 7; });
  GridMatrix solid = table_[Entry("snowstorage_solid")].grid;
  auto value = [this](int r, int c) { return DefaultDomain(r, c) ? F(r, c) : kNodata; };
  for (const char* f : {"sliquid.asc", "stotal.asc", "days.asc", "age.asc"})
    WriteAsciiGrid(f, value);
  // Snow temperatures distinct per cell and below the bound of a state in K (373.15 K).
  // A hole in the domain at (2,3) takes 273.16 K.
  auto kelvin = [](int r, int c) { return 200 + F(r, c) / 10; };
  WriteAsciiGrid("surftemp.asc",
                 [&](int r, int c) { return DefaultDomain(r, c) ? kelvin(r, c) : kNodata; });
  WriteAsciiGrid("snowtemp.asc", [&](int r, int c) {
    return r == 2 && c == 3 ? kNodata : DefaultDomain(r, c) ? kelvin(r, c) : kNodata;
  });
  MPI_Barrier(MPI_COMM_WORLD);
  ASSERT_EQ(Build(), 0) << console_.str();
  EXPECT_EQ(model_->GetSolidSnowStorageGrid(), solid);
  for (const char* name : {"snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age"})
    ExpectGathered(name, F);
  ExpectGathered("surftemp", kelvin);
  ExpectGathered("snowtemp",
                 [&](int r, int c) { return r == 2 && c == 3 ? 273.16 : kelvin(r, c); });
  // The tracers' stored concentrations start from their files with the storages (file:
  // three characters of the tracer, five of the module, the grid extension).
  WriteAsciiGrid("trcsnow_.asc", [&](int r, int c) { return 2 * value(r, c); });
  Add("concflux_tracer_1_input", [](int, int) { return 1; });
  TracerDefinition tracers[2];
  tracers[1].name = "trc";
  tracers[1].gridext = "asc";
  tracers[1].statext = "sta";
  int error = -1;
  model_->SetupTracers(error, 1, tracers, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();
  for (int r = model_->geometry.FirstOwnRow; r <= model_->geometry.LastOwnRow; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (DefaultDomain(r, c) && Own(r, c)) {
        EXPECT_DOUBLE_EQ(model_->tracerStates[1].storedConcentration[r][c], 2 * F(r, c))
            << r << "," << c;
      }
  model_->FreeTracers();
  if (rank_ == 0 && IsSlideMethod(method)) {
    // Process 0 holds the storages whole, read from the file.
    GridMatrix liquid = table_[Entry("snowstorage_liquid")].grid;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (DefaultDomain(r, c)) {
          EXPECT_DOUBLE_EQ(liquid[r][c], F(r, c)) << r << "," << c;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, SnowStateReadMpiTest, ::testing::Values(5, 6));

TEST_F(SnowModelMpiTest, GlacierStateIsReadAndMassBalancesFillEachOthersGaps) {
  std::vector<std::string> glacier = DefaultGlacierLines(11);
  glacier[23] = "1   read grids";
  WriteControl("[snow_model]\n" + Join(DefaultSnowLines(1), 43) + "[ice_firn]\n" +
               Join(glacier, 53));
  Add("GlacierizedCells", [](int r, int c) { return DefaultDomain(r, c) ? 0.5 : kNodata; });
  // One glacier per sub-basin: a glacier may not span two.
  Add("GlacierCodes", [](int r, int c) { return DefaultDomain(r, c) ? Subbasin(r) : kNodata; });
  // Three firn levels (the section says 3 too, but the file decides): level l of a
  // cell holds 100 l + r + c / 2.
  auto firn = [](int r, int c, int l) { return 100.0 * l + r + 0.5 * c; };
  if (rank_ == 0) {
    std::vector<double> all = {8, 9, 600000, 200000, 50, -9999, 0, 0, 0, 0, 0, 3};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int l = 0; l <= 3; ++l) all.push_back(firn(r, c, l));
    hydmo::test::WriteFile(dir_ + "firn.stack",
                           std::string(reinterpret_cast<const char*>(all.data()), all.size() * 8));
  }
  // Gaps: the new balance lacks cells with (r + c) % 3 == 0, the old one those with 1.
  auto now = [](int r, int c) { return (r + c) % 3 == 0 ? kNodata : 10.0 * r + c; };
  auto old = [](int r, int c) { return (r + c) % 3 == 1 ? kNodata : -10.0 * r - c; };
  WriteAsciiGrid("gmb.asc", now);
  WriteAsciiGrid("gmbold.asc", old);
  for (const char* f : {"solidglac.asc", "liquidglac.asc", "totalglac.asc"})
    WriteAsciiGrid(f, [](int r, int c) { return F(r, c); });
  MPI_Barrier(MPI_COMM_WORLD);
  ASSERT_EQ(Build(), 0) << console_.str();
  EXPECT_EQ(model_->Glacier().firnLevels, 3);
  ExpectGathered("firn_WE_stack", [&](int r, int c) { return firn(r, c, 0); });
  ExpectGathered("GlacierMassBalance",
                 [&](int r, int c) { return now(r, c) == kNodata ? old(r, c) : now(r, c); });
  ExpectGathered("OldGlacierMassBalance",
                 [&](int r, int c) { return old(r, c) == kNodata ? now(r, c) : old(r, c); });
  ExpectGathered("LiquidSnowStorage_onGlacier", F);
}

// Every process keeps the glacier storages of its sub-basins in a storage content file
// of its own ("_0", "_1", ... as the soil model names it) and restores them exactly.
TEST_F(SnowModelMpiTest, EachProcessWritesAndReadsItsOwnStateFile) {
  Add("ice_firn", [](int r, int c) { return DefaultDomain(r, c) ? Fraction(r, c) : kNodata; });
  WriteControl("[snow_model]\n" + Join(DefaultSnowLines(1), 43) + "[ice_firn]\n" +
               Join(DefaultGlacierLines(1), 22));
  const std::string name = "storage_" + std::to_string(rank_);
  auto value = [&](int storage, size_t i) { return (rank_ + 1) / 3.0 + storage * 0.1 + 1e-9 * i; };

  ASSERT_EQ(Build(), 0) << console_.str();
  model_->SetSubbasinRunoff(nullptr);
  model_->ReadState(name.c_str(), 0);
  SnowState& state = model_->MutableState();
  ASSERT_EQ(state.Qice_slr.size(), 3u);
  for (size_t i = 1; i <= 2; ++i) {
    state.Qice_slr[i] = value(0, i);
    state.Qfirn_slr[i] = value(1, i);
    state.Qsnow_slr[i] = value(2, i);
  }
  if (rank_ == 0) hydmo::test::WriteFile(dir_ + name, "[unsatzon_model]\n");
  model_->ReleaseModule();
  EXPECT_TRUE(model_->StateWriteFailure().empty());
  model_.reset();
  MPI_Barrier(MPI_COMM_WORLD);

  // Process 0 sees every file: one section each, with that process's values.
  if (rank_ == 0) {
    for (int k = 0; k < size_; ++k) {
      SCOPED_TRACE(k);
      const std::string text = hydmo::test::ReadFile(dir_ + "storage_" + std::to_string(k));
      EXPECT_EQ(text.find("[snow_model]"), text.rfind("[snow_model]"));
      char line[128];
      std::snprintf(line, sizeof line, "2\t%.17g(TG code and Qsnow_slr value)\n",
                    (k + 1) / 3.0 + 0.2 + 2e-9);
      EXPECT_NE(text.find(line), std::string::npos) << text;
    }
  }

  ASSERT_EQ(Build(), 0) << console_.str();
  model_->SetSubbasinRunoff(nullptr);
  model_->ReadState(name.c_str(), 1);
  for (size_t i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model_->State().Qice_slr[i], value(0, i));
    EXPECT_EQ(model_->State().Qfirn_slr[i], value(1, i));
    EXPECT_EQ(model_->State().Qsnow_slr[i], value(2, i));
  }
}

}  // namespace
}  // namespace hydmo::testing
