/*
 * Tests how grids get their names from catalogue entries, how a contract finds its publications,
 * and how a table of reads is turned into pointers. The binding tests register grids by name in a
 * grid table; BindGrids then looks up the reads there and stores what it finds in the fields of a
 * Bound through member pointers. Entry numbers tie the two ends together: the name at entry i
 * carries grid i, so GridOf(i) is the pointer expected in the field. A missing required grid ends
 * in an exit code, an unusable declaration in a logic_error.
 */
#include "core/grid_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/model_component.h"
#include "test_util.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;

// Entries of a made-up run, so that the tests do not depend on the real catalogue.
constexpr CatalogueGrid kZone{"zone", "code", GridKind::kGrid, GridProducer::kConfiguration};
constexpr CatalogueGrid kRain{"rain", "mm", GridKind::kGrid, GridProducer::kControlFile};
constexpr CatalogueGrid kMelt{"melt", "mm", GridKind::kGrid, GridProducer::kSnow};
constexpr CatalogueGrid kLevels{"levels", "m", GridKind::kStack, GridProducer::kUnsaturatedZone};
// Members count from 1, so a vector bound from this family has a null in place 0.
constexpr CatalogueGrid kCover{"cover%d", "1", GridKind::kGrid, GridProducer::kConfiguration,
                               GridFamily::kPerLayer};
constexpr CatalogueGrid kIndex{"index%d", "1", GridKind::kGrid, GridProducer::kConfiguration,
                               GridFamily::kPerLayer};
// Members count from 0, so two layers give three members, demand0 to demand2.
constexpr CatalogueGrid kDemand{"demand%d", "mm", GridKind::kGrid,
                                GridProducer::kEvapotranspiration, GridFamily::kPerLayerAndTotal};
// The name takes a tracer number and a module, so the same tracer number in two modules gives two
// different grids.
constexpr CatalogueGrid kFlux{"flux_%d_%s", "g/l", GridKind::kGrid, GridProducer::kEverySubModel,
                              GridFamily::kPerTracer};
constexpr CatalogueGrid kScaling{"scale_%s", "1", GridKind::kGrid, GridProducer::kControlFile,
                                 GridFamily::kPerInstance};

TEST(CatalogueGridTest, NamesOfSinglesAndFamilyMembers) {
  struct Case {
    const char* what;
    GridRef ref;
    std::string name;
  } cases[] = {
      {"single", kRain, "rain"},
      {"layer 2", kCover.Member(2), "cover2"},
      {"layer 12", kCover.Member(12), "cover12"},
      {"cell totals", kDemand.Member(0), "demand0"},
      {"tracer 3 of a module", kFlux.Member(3, "snow_model"), "flux_3_snow_model"},
      {"instance", kScaling.Of("precipitation"), "scale_precipitation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.ref.Name(), c.name);
  }
  // EveryMember fixes the module and leaves the number open, so the number is given when a name is
  // asked for.
  EXPECT_EQ(kFlux.EveryMember("input").NameOfMember(2), "flux_2_input");
  EXPECT_EQ(kCover.Stem(), "cover");
  EXPECT_EQ(kCover.FirstMember(), 1);
  EXPECT_EQ(kDemand.FirstMember(), 0);
  // A family has no name of its own and a member needs its number.
  EXPECT_THROW(kCover.Name(), std::logic_error);
  EXPECT_THROW(kCover.NameOf(-1, {}), std::logic_error);
}

// Positions are compared with each other and not with fixed numbers, so the test holds as long as
// the order of these turns does.
TEST(StepTurnTest, InterceptionBeforeSnowSwapsOnlyTheirTurns) {
  EXPECT_LT(StepPosition(StepTurn::kSnow, false), StepPosition(StepTurn::kInterception, false));
  EXPECT_GT(StepPosition(StepTurn::kSnow, true), StepPosition(StepTurn::kInterception, true));
  for (bool first : {false, true}) {
    SCOPED_TRACE(first);
    EXPECT_LT(StepPosition(StepTurn::kSnowEvaporation, first),
              StepPosition(StepTurn::kSnow, first));
    EXPECT_LT(StepPosition(StepTurn::kSnowEvaporation, first),
              StepPosition(StepTurn::kInterception, first));
    EXPECT_GT(StepPosition(StepTurn::kSiltingUp, first), StepPosition(StepTurn::kSnow, first));
    EXPECT_GT(StepPosition(StepTurn::kSiltingUp, first),
              StepPosition(StepTurn::kInterception, first));
  }
}

TEST(GridContractTest, FindsPublicationsOfMembersAndOfItsOwnTracerGrids) {
  // The flux publication names no module. The contract's own module name stands in for it when a
  // tracer grid is looked up.
  const GridPublish publishes[] = {{kMelt}, {kDemand.EveryMember()}, {kFlux.EveryMember()}};
  const GridContract contract =
      GridContract::Of(GridProducer::kSnow, "snow_model", StepTurn::kSnow, publishes);
  EXPECT_NE(contract.FindPublish(kMelt), nullptr);
  EXPECT_EQ(contract.FindPublish(kRain), nullptr);
  EXPECT_NE(contract.FindPublish(kDemand.Member(0)), nullptr);
  EXPECT_NE(contract.FindPublish(kFlux.EveryMember("snow_model")), nullptr);
  // The tracer grids of another module are not its own.
  EXPECT_EQ(contract.FindPublish(kFlux.EveryMember("irrigation")), nullptr);
  // This publication states no turn of its own, so the turn of the contract applies.
  EXPECT_EQ(contract.TurnOf(publishes[0]), StepTurn::kSnow);
}

// The fields a binding fills.
struct Bound {
  GridMatrix rain = nullptr;
  GridMatrix melt = nullptr;
  StackMatrix levels = nullptr;
  // Entries are registered from 1 upwards, so -1 shows that no index was stored.
  int levelsIndex = -1;
  std::string found;
  std::vector<GridMatrix> cover;
  std::vector<GridMatrix> index;
  std::vector<GridMatrix> demand;
};

class Reader : public ModelComponent {
 public:
  Reader(DiagnosticsStream* d)
      : ModelComponent(d, "control.intern", false, false, false, "", "", nullptr, nullptr, nullptr,
                       0, nullptr) {}
  // Holds refuses kOff alone, so rows marked kOn and kAlways are both bound.
  enum Condition : int { kAlways = 0, kOn, kOff };
  bool Holds(int when) const override { return when != kOff; }
  // A negative count says that this reader cannot tell the size of the family, which BindGrids
  // answers with a logic_error. The other families get the number of layers, which a test may
  // change before binding.
  int MemberCount(GridFamily family) const override {
    return family == GridFamily::kPerTracer ? -1 : layers;
  }
  int layers = 2;
};

class GridBindingTest : public test::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    reader_ = std::make_unique<Reader>(diag_.get());
    reader_->SetModuleName("snow_model");
    reader_->gridTable = &table_;
    reader_->geometry.ncols = 2;
    reader_->geometry.nrows = 2;
    // All twelve grids are made whatever a test registers. A grid without an entry, such as number
    // 9, can then serve as a non-null start value that no read could have stored.
    for (GridMatrix& g : grids_) g = reader_->matrix(1, 2, 1, 2, 2);
  }
  void TearDown() override {
    // Entries are taken out before their grids are freed, so the table does not keep pointers to
    // freed memory. The reader goes before the base class tears down the diagnostics stream it was
    // built with.
    for (int i = 1; i < kGridTableEntries; ++i) reader_->UnregisterGrid(i);
    for (GridMatrix& g : grids_) reader_->FreeMatrix(g, 1, 2, 1, 2);
    reader_.reset();
    DiagnosticsTest::TearDown();
  }
  // Registers the names in order, each with its own grid (a stack for "levels").
  void Register(const std::vector<std::string>& names) {
    // Entries count from 1 and grids_ is indexed by entry, so place 0 stays without a name and at
    // most 11 names fit.
    int i = 1;
    for (const std::string& name : names) {
      const bool stack = name == "levels";
      reader_->RegisterGrid(i, name, stack ? nullptr : grids_[static_cast<std::size_t>(i)],
                            stack ? stack_ : nullptr, 1, name, 0, 1, 2);
      ++i;
    }
  }
  GridMatrix GridOf(int entry) const { return grids_[static_cast<std::size_t>(entry)]; }

  std::unique_ptr<Reader> reader_;
  GridTable table_;
  GridMatrix grids_[12] = {};
  StackMatrix stack_ = reinterpret_cast<StackMatrix>(&grids_[0]);  // never read through
};

TEST_F(GridBindingTest, FillsGridsStacksIndicesAndFoundNames) {
  // The stack stands at entry 3 with a null grid pointer, between rain at 2 and melt at 4, so the
  // last read has to get past it.
  Register({"zone", "rain", "levels", "melt"});
  static const GridRead<Bound> reads[] = {
      {.grids = {kRain}, .grid = &Bound::rain, .foundName = &Bound::found},
      {.grids = {kLevels}, .stack = &Bound::levels, .index = &Bound::levelsIndex},
      {.grids = {kMelt}, .need = GridNeed::kOptionalAnyEntry, .grid = &Bound::melt},
  };
  Bound b;
  reader_->BindGrids(reads, b);
  EXPECT_EQ(b.rain, GridOf(2));
  EXPECT_EQ(b.found, "rain");
  EXPECT_EQ(b.levels, stack_);
  EXPECT_EQ(b.levelsIndex, 3);
  // The stack without a grid does not end this search.
  EXPECT_EQ(b.melt, GridOf(4));
  EXPECT_EQ(Console(), "");
}

TEST_F(GridBindingTest, OptionalReadsTakeTheFirstPresentOrNothing) {
  Register({"zone", "levels", "melt"});
  static const GridRead<Bound> reads[] = {
      {.grids = {kRain, kMelt}, .need = GridNeed::kOptional, .grid = &Bound::rain},
      {.grids = {kZone}, .need = GridNeed::kOptional, .grid = &Bound::melt},
  };
  Bound b;
  // The field starts non-null to show that an optional read that finds nothing stores null and
  // does not leave the old value.
  b.rain = GridOf(9);
  reader_->BindGrids(reads, b);
  // The stack without a grid ends the plain search before "melt".
  EXPECT_EQ(b.rain, nullptr);
  // zone is entry 1, in front of the stack, so the same plain search reaches it.
  EXPECT_EQ(b.melt, GridOf(1));
}

TEST_F(GridBindingTest, ConditionsAndStagesChooseTheRowsOfACall) {
  Register({"zone", "rain", "melt"});
  static const GridRead<Bound> reads[] = {
      {.grids = {kRain}, .when = Reader::kOff, .grid = &Bound::rain},
      {.grids = {kMelt}, .when = Reader::kOn, .stage = 1, .grid = &Bound::melt},
  };
  Bound b;
  b.rain = GridOf(9);
  // This call names no stage, so the melt row, marked with stage 1, is passed over although its
  // condition holds.
  reader_->BindGrids(reads, b);
  EXPECT_EQ(b.rain, GridOf(9));  // its condition does not hold: untouched
  EXPECT_EQ(b.melt, nullptr);    // another stage
  reader_->BindGrids(reads, b, {.stage = 1});
  EXPECT_EQ(b.melt, GridOf(3));
}

TEST_F(GridBindingTest, MissingRequiredGridsEndTheRunNamingGridAndReader) {
  Register({"zone", "rain"});
  struct Case {
    const char* what;
    GridRead<Bound> read;
    std::string text;
  } cases[] = {
      {"one grid",
       {.grids = {kMelt}, .grid = &Bound::melt},
       "melt not found in memory,\nThese data are needed within snow_model \n"},
      {"a choice",
       {.grids = {kMelt, kCover.Member(1)}, .grid = &Bound::melt},
       "Wether melt or cover1 \nwhere found in memory,\n"
       "One of these data sets has to be present within snow_model \n"},
      {"a choice that lists a name no grid carries",
       {.grids = {kMelt, kCover.Member(1)}, .absentName = "no_such_grid", .grid = &Bound::melt},
       "Wether melt, cover1 or no_such_grid \nwhere found in memory,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_.str("");
    // Each case is bound in a table of one row, so the message can come from no other read.
    const GridRead<Bound> reads[] = {c.read};
    Bound b;
    // The -1 is the result when the call throws no exit code, so a binding that passes by mistake
    // cannot look like the expected code.
    EXPECT_EQ(test::ExitCodeOf([&] { reader_->BindGrids(reads, b); }, -1),
              exit_codes::kGridMissing);
    EXPECT_THAT(console_.str(), HasSubstr(c.text));
  }
}

TEST_F(GridBindingTest, ARequiredChoiceTakesItsFirstPresentGrid) {
  Register({"zone", "rain", "melt"});
  // The order of the choice decides, not the order of the table: cover1 is absent, and melt at
  // entry 3 wins over rain at entry 2 because it is listed first.
  static const GridRead<Bound> reads[] = {{.grids = {kCover.Member(1), kMelt, kRain},
                                           .absentName = "no_such_grid",
                                           .grid = &Bound::melt,
                                           .foundName = &Bound::found}};
  Bound b;
  reader_->BindGrids(reads, b);
  EXPECT_EQ(b.melt, GridOf(3));
  EXPECT_EQ(b.found, "melt");
}

TEST_F(GridBindingTest, EveryMemberReadsBindRowByRowOrLayerByLayer) {
  Register({"zone", "cover1", "cover2", "index1", "index2", "demand0", "demand1", "demand2"});
  static const GridRead<Bound> reads[] = {
      {.grids = {kCover.EveryMember()}, .members = &Bound::cover},
      {.grids = {kIndex.EveryMember()}, .members = &Bound::index},
      {.grids = {kDemand.EveryMember()}, .members = &Bound::demand},
  };
  // When nothing is missing, both orders have to give the same vectors.
  for (bool layerByLayer : {false, true}) {
    SCOPED_TRACE(layerByLayer);
    Bound b;
    reader_->BindGrids(reads, b, {.layerByLayer = layerByLayer});
    EXPECT_EQ(b.cover, (std::vector<GridMatrix>{nullptr, GridOf(2), GridOf(3)}));
    EXPECT_EQ(b.index, (std::vector<GridMatrix>{nullptr, GridOf(4), GridOf(5)}));
    // The cell totals are member 0.
    EXPECT_EQ(b.demand, (std::vector<GridMatrix>{GridOf(6), GridOf(7), GridOf(8)}));
  }
}

TEST_F(GridBindingTest, TheOrderOfEveryMemberReadsDecidesWhichMissingGridIsNamed) {
  // "index1" and "cover3" are both missing with three layers.
  Register({"zone", "cover1", "cover2", "index2", "index3"});
  reader_->layers = 3;
  static const GridRead<Bound> reads[] = {
      {.grids = {kCover.EveryMember()}, .members = &Bound::cover},
      {.grids = {kIndex.EveryMember()}, .members = &Bound::index},
  };
  struct Case {
    bool layerByLayer;
    const char* missing;
  } cases[] = {{false, "cover3 not found"}, {true, "index1 not found"}};
  // Row by row, the search takes cover1 and cover2 and stops at cover3. Layer by layer, it takes
  // cover1 and stops at index1, before layer 2 is reached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layerByLayer);
    console_.str("");
    Bound b;
    EXPECT_EQ(test::ExitCodeOf(
                  [&] { reader_->BindGrids(reads, b, {.layerByLayer = c.layerByLayer}); }, -1),
              exit_codes::kGridMissing);
    EXPECT_THAT(console_.str(), HasSubstr(c.missing));
  }
}

TEST_F(GridBindingTest, AReaderWithoutMemberCountIsAFaultOfTheCode) {
  Register({"zone"});
  // flux is a per-tracer family, for which MemberCount gives -1. The expected error is therefore a
  // logic_error and not the exit code of a missing grid, although no flux grid is registered
  // either.
  static const GridRead<Bound> reads[] = {
      {.grids = {kFlux.EveryMember("input")}, .members = &Bound::cover}};
  Bound b;
  EXPECT_THROW(reader_->BindGrids(reads, b), std::logic_error);
}

}  // namespace
}  // namespace hydmo
