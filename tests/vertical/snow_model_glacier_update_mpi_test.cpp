// The yearly glacier update of the snow model on bands of processes: the year's snow
// becomes firn, a snow-rich cell becomes a new glacier, a glacier grows by its balance,
// and the grids, the firn stack and the glacier shares gathered on process 0 equal the
// values derived here by hand for any number of processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "core/sub_model.h"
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
using ::testing::HasSubstr;

// Cells of 1 km, so that a cell is 1 km² and, with V = A (c = 1, γ = 1), a volume
// change of x km³ is x cells.
//   glacier 1: (1,2) full, (1,3) half; glacier 2: (6,3) full;
//   (3,2), away from them, 1500 mm of snow and no glacier.
double FractionAt(int r, int c) {
  if (r == 1 && c == 2) return 1;
  if (r == 1 && c == 3) return 0.5;
  if (r == 6 && c == 3) return 1;
  return 0;
}
double CodeAt(int r, int c) {
  if (r == 1 && (c == 2 || c == 3)) return 1;
  if (r == 6 && c == 3) return 2;
  return -9999;
}
// Ordinary snow: total, solid (liquid = total - solid).
double TotalAt(int r, int c) {
  if (r == 1 && c == 2) return 200;
  if (r == 1 && c == 3) return 1800;
  if (r == 3 && c == 2) return 1500;
  return 10.0 * r + c;  // below the limit of 1000 mm
}
double SolidAt(int r, int c) {
  if (r == 1 && c == 3) return 1500;
  if (r == 3 && c == 2) return 1200;
  return TotalAt(r, c) / 2;
}
// Snow on the glacier part.
double OnGlacierAt(int r, int c) {
  if (r == 1 && c == 2) return 150;
  if (r == 1 && c == 3) return 100;
  if (r == 6 && c == 3) return 40;
  return 0;
}

struct Stamp {
  const char* name;
  double minToIntEnd;       // minutes from the date stamp to the end of the step
  int hour;                 // of the evaluation step (30 September)
  int otherDay, otherHour;  // a step that does not end at 24:00 of the day
};

void PrintTo(const Stamp& s, std::ostream* os) {
  *os << s.name;
}

class GlacierUpdateMpiTest : public SnowModelMpiFixture,
                             public ::testing::WithParamInterface<Stamp> {
 protected:
  void SetUp() override {
    MPIDomainTest::SetUp();
    AddBandGrids([](int r, int c) { return 1000 + 10.0 * r + c; });
    Add("temperature_night", [](int, int) { return -2; });  // daily steps
    Add("GlacierizedCells",
        [](int r, int c) { return DefaultDomain(r, c) ? FractionAt(r, c) : kNodata; });
    Add("GlacierCodes", [](int r, int c) { return DefaultDomain(r, c) ? CodeAt(r, c) : kNodata; });
    SetSnowBandContext(1000, 1440);
    context_.minToIntEnd = GetParam().minToIntEnd;
  }

  // Sets the entry's grid in the own domain cells.
  void Set(const std::string& name, const std::function<double(int, int)>& value) {
    GridMatrix g = table_[Entry(name)].grid;
    ASSERT_NE(g, nullptr) << name;
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c)
        if (DefaultDomain(r, c)) g[r][c] = value(r, c);
  }
  // The entry's grid gathered on process 0, checked in every domain cell.
  void ExpectGathered(const std::string& name, const std::function<double(int, int)>& expected) {
    CheckGathered(name, [&](int r, int c, double value) {
      EXPECT_NEAR(value, expected(r, c), 1e-9) << r << "," << c;
    });
  }

  // The model with the given firn line, V = A, one band, evaluation on 30 September,
  // and the snow of the cells above.
  void Build(const std::string& firnLine) {
    std::vector<std::string> snow = DefaultSnowLines(1);
    snow[1] = "1440   time step";
    std::vector<std::string> glacier = DefaultGlacierLines(11);
    glacier[24] = firnLine;
    glacier[25] = "30 9  evaluation day and month";
    glacier[26] = "1 1 1 0  volume-area relation: V = A, one band";
    glacier[52] = "1000 0.25  new glaciers";
    if (rank_ == 0)
      hydmo::test::WriteFile(context_.controlFileName, "[snow_model]\n" + Join(snow, 43) +
                                                           "[ice_firn]\n" + Join(glacier, 53));
    MPI_Barrier(MPI_COMM_WORLD);
    int error = -1;
    model_ = std::make_unique<SnowModel>(error, context_, &registry_, 200);
    ASSERT_EQ(error, 0) << console_.str();
    Set("snow_storage_total", TotalAt);
    Set("snowstorage_solid", SolidAt);
    Set("snowstorage_liquid", [](int r, int c) { return TotalAt(r, c) - SolidAt(r, c); });
    Set("TotalSnowStorage_onGlacier", OnGlacierAt);
    Set("SolidSnowStorage_onGlacier", OnGlacierAt);
    Set("LiquidSnowStorage_onGlacier", [](int, int) { return 0; });
  }
};

TEST_P(GlacierUpdateMpiTest, YearlyUpdateOnTheEvaluationDay) {
  const Stamp& stamp = GetParam();
  ASSERT_NO_FATAL_FAILURE(Build("3 2000 0.5  firn levels, base, increase per metre"));

  // Elevations lie below firn_base 2000 m: the glaciers start without firn.
  ExpectGathered("firn_WE_stack", [](int r, int c) { return FractionAt(r, c) > 0 ? 0 : kNodata; });
  EXPECT_FALSE(model_->IsGlacierEvaluationStep({0, stamp.otherHour, stamp.otherDay, 9, 2001}));
  EXPECT_FALSE(model_->IsGlacierEvaluationStep({0, stamp.hour, 30, 8, 2001}));  // other month
  model_->UpdateGlaciersOfYear({0, stamp.otherHour, stamp.otherDay, 9, 2001});
  ExpectGathered("GlacierizedCells", [](int r, int c) { return FractionAt(r, c); });
  ExpectGathered("snow_storage_total", TotalAt);

  ASSERT_TRUE(model_->IsGlacierEvaluationStep({0, stamp.hour, 30, 9, 2001}));
  model_->UpdateGlaciersOfYear({0, stamp.hour, 30, 9, 2001});

  // (1,3), f = 0.5, 1800 mm > 1000: diff = 800 moves onto the glacier part as
  // (1 - f) / f · 800 = 800 (solid 800 · 1500/1800, liquid 800 · 300/1800); B = 800.
  // The glacier part's 100 + 800 = 900 mm become firn layer 1.
  // Glacier 1: ΔV = 800 / 0.85 · 0.5 · 1e6 · 1e-9 km³ = h cells, all taken by (1,3),
  // the only cell that can grow ((1,2) is full).
  const double h = 800 / 0.85 * 0.5 * 1e-3;
  const double f13 = 0.5 + h;
  // The lost balance (0.5 - f13) · 800 is shared over the area 1 + f13 of glacier 1.
  const double addition = (0.5 - f13) * 800 / (1 + f13);
  auto fraction = [&](int r, int c) {
    if (r == 1 && c == 3) return f13;
    if (r == 3 && c == 2) return 0.25;  // the new glacier
    return FractionAt(r, c);
  };
  ExpectGathered("GlacierizedCells", fraction);
  ExpectGathered("GlacierCodes", [](int r, int c) {
    if (r == 3 && c == 2) return 3.0;  // no glacier neighbour: largest code + 1
    return CodeAt(r, c);
  });
  ExpectGathered("GlacierCodesOld", [](int r, int c) {
    if (r == 3 && c == 2) return 3.0;
    return CodeAt(r, c);
  });
  ExpectGathered("GlacierizedCellsOld", [](int r, int c) {
    if (r == 3 && c == 2) return 0.25;
    return FractionAt(r, c);
  });
  auto balance = [&](int r, int c) {
    if (r == 1 && c == 2) return addition;
    if (r == 1 && c == 3) return 800 + addition;
    // 1500 mm with Smax 1000 and 0.25: 1000 stay, 1500 + 3 · 500 = 3000 become firn.
    if (r == 3 && c == 2) return 3000.0;
    return 0.0;
  };
  ExpectGathered("GlacierMassBalance", balance);
  ExpectGathered("OldGlacierMassBalance", balance);
  ExpectGathered("snow_storage_total", [](int r, int c) {
    if (FractionAt(r, c) >= 1) return 0.0;  // fully glacierized: (1,2), (6,3)
    if ((r == 1 && c == 3) || (r == 3 && c == 2)) return 1000.0;
    return TotalAt(r, c);
  });
  ExpectGathered("snowstorage_solid", [](int r, int c) {
    if (FractionAt(r, c) >= 1) return 0.0;
    if (r == 1 && c == 3) return 1500 - 800 * 1500 / 1800.0;
    if (r == 3 && c == 2) return 1200 - 500 * 1200 / 1500.0;
    return SolidAt(r, c);
  });
  ExpectGathered("TotalSnowStorage_onGlacier", [](int, int) { return 0.0; });
  ExpectGathered("SolidSnowStorage_onGlacier", [](int, int) { return 0.0; });
  auto firnTotal = [](int r, int c) {
    if (r == 1 && c == 2) return 150.0;
    if (r == 1 && c == 3) return 900.0;
    if (r == 6 && c == 3) return 40.0;
    if (r == 3 && c == 2) return 3000.0;
    return kNodata;
  };
  ExpectGathered("firn_WE_stack", firnTotal);
  // Firn levels: 1 takes the year's snow, 2 and 3 the former 1 and 2 (0 here).
  StackMatrix stack = model_->GatherStackCopy(Entry("firn_WE_stack"), nullptr);
  if (rank_ == 0) {
    ASSERT_NE(stack, nullptr);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!DefaultDomain(r, c)) continue;
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        const double t = firnTotal(r, c);
        EXPECT_DOUBLE_EQ(stack[r][c][0], t);
        EXPECT_DOUBLE_EQ(stack[r][c][1], t);
        EXPECT_DOUBLE_EQ(stack[r][c][2], t == kNodata ? kNodata : 0);
        EXPECT_DOUBLE_EQ(stack[r][c][3], t == kNodata ? kNodata : 0);
      }
    model_->Free3DMatrix(stack, 1, kRows);
  }
  // Sub-basin 1 holds 12 cells, 1 + f13 + 0.25 of them glacier; sub-basin 2 12 with 1.
  const auto& shares = model_->GlacierShares();
  ASSERT_EQ(shares.size(), 3u);
  EXPECT_EQ(shares[1].hasGlacier, 1);
  EXPECT_NEAR(shares[1].glacierized, 1.25 + f13, 1e-12);
  EXPECT_NEAR(shares[1].unglacierized, 12 - (1.25 + f13), 1e-12);
  EXPECT_EQ(shares[2].hasGlacier, 1);
  EXPECT_NEAR(shares[2].glacierized, 1, 1e-12);
  EXPECT_NEAR(shares[2].unglacierized, 11, 1e-12);
  if (rank_ == 0) {
    ASSERT_NE(model_->Glaciers(), nullptr);
    ASSERT_EQ(model_->Glaciers()->Records().size(), 3u);
    EXPECT_NEAR(model_->Glaciers()->Records()[0].A_old, 1 + f13, 1e-12);
    EXPECT_THAT(console_.str(), HasSubstr("glaciers changed, updating glaicerlist now..."));
  } else {
    EXPECT_EQ(model_->Glaciers(), nullptr);
  }
}

TEST_P(GlacierUpdateMpiTest, OneFirnLevelIsReplacedByTheYearsSnow) {
  // firn_base 1000 m: a glacier cell at 1000 + 10 r + c m starts with (10 r + c) · 0.5 mm.
  ASSERT_NO_FATAL_FAILURE(Build("1 1000 0.5  one firn level"));
  const int entry = Entry("firn_WE_stack");
  ASSERT_GT(entry, 0);
  EXPECT_EQ(model_->Glacier().firnLevels, 1);
  ExpectGathered("firn_WE_stack", [](int r, int c) {
    return FractionAt(r, c) > 0 ? (10.0 * r + c) * 0.5 : kNodata;
  });
  model_->UpdateGlaciersOfYear({0, GetParam().hour, 30, 9, 2001});
  // The year's snow on the glacier part replaces the only level (old firn is gone).
  auto firn = [](int r, int c) {
    if (r == 1 && c == 2) return 150.0;
    if (r == 1 && c == 3) return 900.0;
    if (r == 6 && c == 3) return 40.0;
    if (r == 3 && c == 2) return 3000.0;
    return kNodata;
  };
  ExpectGathered("firn_WE_stack", firn);
  StackMatrix stack = model_->GatherStackCopy(entry, nullptr);
  if (rank_ != 0) return;
  ASSERT_NE(stack, nullptr);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (!DefaultDomain(r, c)) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_DOUBLE_EQ(stack[r][c][0], firn(r, c));
      EXPECT_DOUBLE_EQ(stack[r][c][1], firn(r, c));
    }
  model_->Free3DMatrix(stack, 1, kRows);
}

TEST_P(GlacierUpdateMpiTest, SnowMovedOntoTheGlacierLeavesTheSnowLayers) {
  ASSERT_NO_FATAL_FAILURE(Build("3 2000 0.5  firn levels, base, increase per metre"));
  // Two snow layers of the soil model, 0.5 m at most, fresh snow 300 kg/m³.
  std::vector<SoilRecord> types(2);
  types[1].layerCount = 2;
  types[1].thickness = {0.5, 0.5, 0.5};
  types[1].DryDensity = {300, 300, 300};
  const char* names[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                         "SnowLayerThickness", "SnowDensity"};
  std::vector<StackMatrix> stacks;
  for (const char* name : names) {
    stacks.push_back(obj_->Alloc3DMatrix(1, kRows, 1, kCols, 2, kRows));
    obj_->RegisterGrid(table_.FirstFreeIndex(1), std::string(name) + ".stack", nullptr,
                       stacks.back(), 2, name, 0, 1, kRows);
  }
  GridMatrix upper = NewGrid(1, kRows, [](int, int) { return 1; });
  obj_->RegisterGrid(table_.FirstFreeIndex(1), "upper.asc", upper, nullptr, 0, "upperIndexSnow", 0,
                     1, kRows);
  // Layer 1 (top) holds 1000 mm at (1,3) and 700 mm at (3,2), layer 2 800 mm; density 0.5.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      double* solid = stacks[0][r][c];
      solid[1] = (r == 3 && c == 2) ? 700 : 1000;
      solid[2] = 800;
      solid[0] = solid[1] + solid[2];
      for (int l = 1; l <= 2; ++l) {
        stacks[2][r][c][l] = 2;
        stacks[3][r][c][l] = 0.5;
      }
    }
  model_->SetLayeredSnow(true, types.data(), 0);
  model_->UpdateGlaciersOfYear({0, GetParam().hour, 30, 9, 2001});
  // (1,3) moves 800 mm onto its glacier part, the new glacier (3,2) 500 mm: taken from
  // the top layer, which keeps 200 mm and 0.2 m of water / 0.5 = 0.4 m; both packs now
  // hold 1000 mm like the ordinary storage. (1,2) is fully glacierized: no move.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (!Own(r, c)) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool moved = (r == 1 && c == 3) || (r == 3 && c == 2);
      EXPECT_DOUBLE_EQ(stacks[0][r][c][1], moved ? 200 : 1000);
      EXPECT_DOUBLE_EQ(stacks[0][r][c][0], moved ? 1000 : 1800);
      EXPECT_DOUBLE_EQ(stacks[2][r][c][1], moved ? 0.4 : 2);
      EXPECT_DOUBLE_EQ(upper[r][c], 1);
    }
  for (StackMatrix stack : stacks) obj_->Free3DMatrix(stack, 1, kRows);
}

TEST_P(GlacierUpdateMpiTest, NewGlacierInASubbasinWithoutGlaciers) {
  // Sub-basin 2 starts without glacier: (6,3) is cleared before the set-up.
  table_[Entry("GlacierizedCells")].grid[6][3] = 0;
  table_[Entry("GlacierCodes")].grid[6][3] = kNodata;
  ASSERT_NO_FATAL_FAILURE(Build("3 2000 0.5  firn levels, base, increase per metre"));
  const auto& before = model_->GlacierShares();
  EXPECT_EQ(before[2].hasGlacier, 0);
  EXPECT_DOUBLE_EQ(before[2].unglacierized, 12);
  // 1200 mm in the last row: (9,5) becomes a glacier of a quarter of the cell.
  auto total = [](int r, int c) { return r == 9 && c == 5 ? 1200.0 : TotalAt(r, c); };
  Set("snow_storage_total", total);
  Set("snowstorage_solid", [&](int r, int c) { return total(r, c) / 2; });
  Set("snowstorage_liquid", [&](int r, int c) { return total(r, c) / 2; });
  model_->UpdateGlaciersOfYear({0, GetParam().hour, 30, 9, 2001});
  ExpectGathered("GlacierCodes", [](int r, int c) {
    // Largest code + 1 in row-major order: only glacier 1 is left from the set-up.
    if (r == 3 && c == 2) return 2.0;
    if (r == 9 && c == 5) return 3.0;
    return r == 6 && c == 3 ? kNodata : CodeAt(r, c);
  });
  // The sub-basin now has a glacier: its flag is set and its areas are those of its
  // cells, 0.25 glacier and 11.75 free.
  const auto& shares = model_->GlacierShares();
  EXPECT_EQ(shares[2].hasGlacier, 1);
  EXPECT_NEAR(shares[2].glacierized, 0.25, 1e-12);
  EXPECT_NEAR(shares[2].unglacierized, 11.75, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Stamps, GlacierUpdateMpiTest,
                         ::testing::Values(
                             // Daily records stamped at the start of the step: 0:00 of 30 September
                             // ends at 24:00; 0:00 of 29 September ends on the 29th.
                             Stamp{"AtStart", 1440, 0, 29, 0},
                             // Stamped at the end: hour 24 of 30 September; 0:00 of the 30th is the
                             // end of the 29th.
                             Stamp{"AtHour24", 0, 24, 30, 0}),
                         hydmo::test::CaseName());

}  // namespace
}  // namespace hydmo::testing
