// The silting-up model as the driver builds and steps it: its section with every bad
// input, its grids and statistics, and a step over the cells that must equal the cell
// computation, by the fixed formula and by the same formula as user expressions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_code.h"
#include "core/output_files.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "silting_up_model_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

class SiltingUpModelTest : public SiltingUpFixture {};

TEST_F(SiltingUpModelTest, ReadsTheSectionAndRegistersItsGrids) {
  WriteControl("[other]\n1\n60\n" + kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  const SiltingUpParameters& p = model_->Parameters();
  EXPECT_EQ(p.method, 2);
  EXPECT_EQ(p.dispositionStatistic.name, "sdisp.sta");
  EXPECT_EQ(p.runoffStatistic.code, 1001);
  EXPECT_EQ(p.grids[SiltingUpModel::kKineticEnergy].name, "ekin");
  EXPECT_EQ(p.readGridFlag, 0);
  EXPECT_EQ(p.coefficients.A, 65);
  EXPECT_EQ(p.coefficients.H, -0.19);
  EXPECT_EQ(model_->controlFile, nullptr);
  const char* names[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                         "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    const int index = model_->OwnedGridIndex(static_cast<SiltingUpModel::OwnedGrid>(i));
    EXPECT_EQ(index, 8 + i);  // the first free entries after the fixture's seven
    EXPECT_EQ(table_[index].gridName, names[i]);
    // 0 inside the zones.
    EXPECT_EQ(table_[index].grid[2][4], 0);
  }
  EXPECT_EQ(table_[model_->WaterInputIndex()].gridName, "precipitation");
  EXPECT_TRUE(model_->DispositionStatistic()->IsActive());
  // Releasing takes the grids off the table.
  model_->ReleaseModule();
  EXPECT_FALSE(table_[8].hasFileName);
}

TEST_F(SiltingUpModelTest, FirstLineWithoutIntegerSelectsMethod1WithTheDefaults) {
  std::string text = kSiltingUpMethod2;
  // The method line is left out: the statistics line comes first.
  text.replace(text.find("2   method\n"), 11, "");
  WriteControl(text);
  ASSERT_EQ(Build(), 0) << Console();
  const SiltingUpParameters& p = model_->Parameters();
  EXPECT_EQ(p.method, 1);
  EXPECT_EQ(p.dispositionStatistic.name, "sdisp.sta");
  EXPECT_EQ(p.dispositionStatistic.code, 1001);
  EXPECT_EQ(p.runoffStatistic.name, "qdsu.sta");
  const SiltingUpCoefficients defaults;
  EXPECT_EQ(p.coefficients.A, defaults.A);
  EXPECT_EQ(p.coefficients.D, defaults.D);
}

struct ZoneListCase {
  const char* name;
  const char* lines;
  std::vector<double> pauses;  // zones 1..8
};

TEST_F(SiltingUpModelTest, ZonesBetweenListedOnesCopyTheZoneBefore) {
  const ZoneListCase cases[] = {
      {"codes_1_3_8", "1 3 8\n0.1 0.3 0.8\n0\n", {0.1, 0.1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.8}},
      {"codes_3_8", "3 8\n0.4 0.9\n0\n", {0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.9}},
      {"codes_2_8", "2 8\n0.4 0.9\n0\n", {0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.9}},
      {"every_code_over_two_lines",
       "1 2 3 4\n5 6 7 8\n1 2 3 4 5 6 7 8\n0\n",
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const ZoneListCase& c : cases) {
    SCOPED_TRACE(c.name);
    model_.reset();
    WriteControl(SiltingUpHead("1") + c.lines);
    ASSERT_EQ(Build(), 0) << Console();
    const std::vector<double>& pauses = model_->Parameters().minimumRainPause;
    EXPECT_EQ(std::vector<double>(pauses.begin() + 1, pauses.end()), c.pauses);
  }
}

struct BadInputCase {
  const char* name;
  std::string control;
  int code;
  std::string message;
  const char* extraGrid = nullptr;  // registered before the construction
};

class SiltingUpBadInputTest : public SiltingUpFixture,
                              public ::testing::WithParamInterface<BadInputCase> {};

const std::string kGroupText = "\npossible error by using the same parameters\nfor groups of";
const std::string kTail =
    "Then, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";
const std::string kHead3 = SiltingUpHead("3") + kSiltingUpZones;

const BadInputCase kBadInputs[] = {
    {"GlacierGrids", kSiltingUpMethod2, 2,
     "error: Silting-Up module cannot be used when glacier model is active. Remove grids for "
     "glacier codes and glaciated cell fractions from the grid list",
     "GlacierizedCells"},
    {"GlacierCodes", kSiltingUpMethod2, 2, "error: Silting-Up module cannot be used when glacier",
     "GlacierCodes"},
    {"TimeStepZero", SiltingUpHead("2", 0) + kSiltingUpZones, 17,
     "error in control file, time interval for ; SiltingUpModelnot found!"},
    {"ZoneCodeNotInTheModel", SiltingUpHead("2") + "1 9\n1 1\n0\n", 10,
     "-----------------error------------\nerror! there is no code 9 (from CONTROL) for a "
     "subbasin in SiltingUpModel" +
         kGroupText},
    {"ZoneCodeZero", SiltingUpHead("2") + "0 8\n1 1\n0\n", 10,
     "error! there is no code 0 (from CONTROL) for a subbasin in SiltingUpModel"},
    {"ZoneCodeUnreadable", SiltingUpHead("2") + "1 x8\n1 1\n0\n", 10,
     "-----------------error------------\nerror reading code[1] for SiltingUpModel" + kGroupText},
    {"ZoneListEndsWithTheFile", SiltingUpHead("2") + "1 3", 10,
     "error reading code[3] for SiltingUpModel" + kGroupText},
    {"RainPauseUnreadable", SiltingUpHead("2") + "1 8\n0.5 dry\n0\n", 10,
     "error reading RainPause[8] for SiltingUpModel (minimum rainpause)" + kGroupText},
    {"GroupTextWhole", SiltingUpHead("2") + "1 8\n\n", 10, kTail},
    {"NoOpeningBracket", kHead3 + "SiltingUpExpressions\nZ=1;\n}\n", 400,
     "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file "
     "\"CONTROL\""},
    {"NoClosingBracket", kHead3 + "SiltingUpExpressions {\nZ=1;\nV=2;\n", 401,
     "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file "
     "\"CONTROL\""},
    {"NoBlock", kHead3, 402,
     "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file "
     "\"CONTROL\""},
    {"EmptyLineBeforeTheBlock", kHead3 + "\nSiltingUpExpressions { Z=1; }\n", 402,
     "no SiltingUpExpressios found"},
    {"BlockWithoutSemicolon", kHead3 + "SiltingUpExpressions { Z=1 }\n", 402,
     "no SiltingUpExpressios found"},
    {"BlockWithoutZ", kHead3 + "SiltingUpExpressions { X=1; Y=2; V=3; }\n", 402,
     "no SiltingUpExpressios found"},
    {"MethodLineWithoutStatistics", SiltingUpHead("sdisp.sta"), 17,
     "error in control file, name of the statistics for silting disposition SDISP ; "
     "SiltingUpModelnot found!"},
    {"ParameterMissing", SiltingUpHead("2") + kSiltingUpZones + "65\n12.2\n0.52\nmissing\n", 17,
     "error in control file, parameter D for method 2 (I_inf) ; SiltingUpModelnot found!"},
    {"ReadGridFlagMissing", SiltingUpHead("2") + "1 8\n1 1\n", 17,
     "error in control file, read control parameter for storage grids for ; "
     "SiltingUpModelnot found!"},
    {"MissingSection", "[other]\n1\n60\n", 17,
     "error in control file, [SiltingUpModel]; (EOF)not found!"},
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(SiltingUpBadInputTest, EndsWithItsCodeAndMessage) {
  const BadInputCase& c = GetParam();
  if (c.extraGrid != nullptr) Register(8, c.extraGrid, Grid([](int, int) { return 0.0; }));
  WriteControl(c.control);
  EXPECT_EQ(Build(), c.code);
  std::string message = c.message;
  const std::string control = context_.controlFileName;
  for (std::size_t at; (at = message.find("CONTROL")) != std::string::npos;)
    message.replace(at, 7, control);
  ExpectFatal(message);
  ASSERT_TRUE(model_);
  EXPECT_EQ(model_->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Section, SiltingUpBadInputTest, ::testing::ValuesIn(kBadInputs),
                         CaseName());

TEST_F(SiltingUpModelTest, RequiredGridsMissing) {
  WriteControl(kSiltingUpMethod2);
  table_[6].gridName = "SurfStor";
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("SurfStorSiltingUp"));
}

// The five grids need five free entries below 1000: with three left the fourth fails.
TEST_F(SiltingUpModelTest, GridTableFullBeforeTheLastOwnGrid) {
  for (int i = 8; i <= 996; ++i) table_[i].hasFileName = true;
  WriteControl(kSiltingUpMethod2);
  EXPECT_EQ(Build(), exit_codes::kGridTable);
  ExpectFatal("no free grid left, allowed number of grids is (contact the author)1000!");
  EXPECT_EQ(table_[997].gridName, "SiltingUpDisposition");
  EXPECT_EQ(table_[999].gridName, "KineticEnergy");
}

TEST_F(SiltingUpModelTest, FailingExpressionEndsTheStepWith403) {
  WriteControl(kHead3 + "SiltingUpExpressions\n{\n  Z = 1;\n  X = A +;\n  V = 2;\n}\n");
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_EQ(ExitCodeOf([&] { Step(1); }), exit_codes::kExpressionError);
  ExpectFatal(
      "-----------------error------------\nin instance SiltingUpModel\nexpression X=A+ could "
      "not be parsed correctly. Parser message: Error: Unexpected end of expression (col 5)");
}

TEST_F(SiltingUpModelTest, SwitchedOffEveryOperationReturns) {
  WriteControl("[SiltingUpModel]\n0\n60\n");
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(model_->controlFile, nullptr);
  int error = -1;
  model_->SetupTracers(error, 2, nullptr, nullptr, 200);
  EXPECT_EQ(error, 0);
  model_->RunTimeStep({0, 1, 30, 4, 2001});
  model_->FlushBuffers();
  EXPECT_EQ(model_->WaterInputIndex(), 0);
  EXPECT_EQ(TableGrid("precipitation")[1][1], Rain(1, 1, 1));
  EXPECT_EQ(table_[8].hasFileName, false);
}

TEST_F(SiltingUpModelTest, RoutingOnlyRunSwitchesItOff) {
  context_.routingOnly = 1;
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(model_->controlFile, nullptr);
  model_->RunTimeStep({0, 1, 30, 4, 2001});
  EXPECT_EQ(table_[8].hasFileName, false);
}

TEST_F(SiltingUpModelTest, TimeStepShorterThanTheShiftToTheStepEnd) {
  context_.minToIntEnd = 61;
  WriteControl(kSiltingUpMethod2);
  EXPECT_EQ(Build(), exit_codes::kTimeStepTooShort);
  EXPECT_THAT(Console(), HasSubstr("is shorter than the parameter min_to_int_end"));
  EXPECT_EQ(model_->controlFile, nullptr);
}

TEST_F(SiltingUpModelTest, WaterInputFollowsTheOrderFlag) {
  Register(8, "throughfall0", Grid([](int, int) { return 0.0; }));
  Register(9, "snowcover_outflow", Grid([](int, int) { return 0.0; }));
  WriteControl(kSiltingUpMethod2);
  int error = -1;
  model_ = std::make_unique<SiltingUpModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0);
  model_->SelectInputGrid(1);
  EXPECT_EQ(model_->WaterInputIndex(), 9);
  model_->SelectInputGrid(0);  // the first choice stays
  EXPECT_EQ(model_->WaterInputIndex(), 9);

  model_.reset();
  model_ = std::make_unique<SiltingUpModel>(error, context_, nullptr, 200);
  model_->SelectInputGrid(0);
  EXPECT_EQ(model_->WaterInputIndex(), 8);
}

// The grids of every step as the cell computation gives them for this fixture.
struct CellGrids {
  std::vector<double> values;  // per step: 5 owned grids, input, surface water, per cell
};

class SiltingUpStepTest : public SiltingUpFixture {
 protected:
  // Runs steps 1..n; returns every grid after every step.
  std::vector<double> Run(int steps) {
    std::vector<double> all;
    for (int s = 1; s <= steps; ++s) {
      Step(s);
      for (int i = 0; i < 5; ++i)
        Append(all, model_->OwnedGridMatrix(static_cast<SiltingUpModel::OwnedGrid>(i)));
      Append(all, TableGrid("precipitation"));
    }
    return all;
  }
  static void Append(std::vector<double>& all, GridMatrix g) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) all.push_back(g[r][c]);
  }
};

TEST_F(SiltingUpStepTest, EveryCellAsTheCellComputationWithItsTablesAndGrids) {
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  SiltingUpCellState expected[kRows + 1][kCols + 1];
  const SiltingUpCoefficients k;
  for (int s = 1; s <= 6; ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    Step(s);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
        const bool grass = r == 1 && c == 3;
        SiltingUpCellInput in;
        in.waterInput = Rain(r, c, s);
        in.cover = std::min(0.1 + 0.1 * ((r + c) % 4), 1.0);  // residue + vegetation
        in.grainFractions = soils_[(r + c + 1) % 2 + 1].grainSizeFractions.data();
        landUseTable_[grass ? 2 : 1].GetSoilTillage(in.tillageCount, in.tillageDays);
        in.dayOfYear = 120;
        in.minimumRainPause = r == 2 && c == 4 ? 2 : 0.5;  // zone 8 listed with 2
        in.timeStep = 60;
        SiltingUpCellOutput out;
        ASSERT_EQ(ComputeSiltingUpCell(k, nullptr, in, expected[r][c], out), -1);
        auto grid = [&](SiltingUpModel::OwnedGrid g) { return model_->OwnedGridMatrix(g)[r][c]; };
        EXPECT_EQ(grid(SiltingUpModel::kDisposition), expected[r][c].disposition);
        EXPECT_EQ(grid(SiltingUpModel::kRainPause), expected[r][c].rainPause);
        EXPECT_EQ(grid(SiltingUpModel::kKineticEnergy), expected[r][c].kineticEnergy);
        EXPECT_EQ(grid(SiltingUpModel::kTimeSinceTillage), expected[r][c].timeSinceTillage);
        const double runoff = grid(SiltingUpModel::kDirectRunoff);
        EXPECT_EQ(runoff, out.directRunoff);
        // The water balance: runoff and the input left add up to the step's input.
        const double left = TableGrid("precipitation")[r][c];
        EXPECT_DOUBLE_EQ(runoff + left, Rain(r, c, s));
        EXPECT_GE(left, 0);
        // Without surface routing no water stands on the surface.
        EXPECT_EQ(TableGrid("SurfStorSiltingUp")[r][c], 0);
        if (grass) {
          EXPECT_EQ(runoff, 0);
          EXPECT_EQ(grid(SiltingUpModel::kKineticEnergy), 0);
        }
      }
    }
  }
  // The rain of this fixture crusts the soil: some runoff is expected somewhere.
  double total = 0;
  for (int c = 1; c <= kCols; ++c)
    total += model_->OwnedGridMatrix(SiltingUpModel::kDirectRunoff)[2][c];
  EXPECT_GT(total, 0);
}

// Spin-up units: row 2 belongs to the units of row 1 (unit c = the cell of column c in
// row 1, its master). Members are not computed; they take every value of the master.
TEST_F(SiltingUpStepTest, SpinUpMembersCopyTheirMasters) {
  context_.spinUpFlag = 1;
  Register(8, "HydrologicResponseUnits", Grid([](int, int c) { return 1.0 * c; }));
  Register(9, "MasterHydrologicResponseUnits",
           Grid([](int r, int c) { return r == 1 ? 1.0 * c : kNodata; }));
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  for (int s = 1; s <= 3; ++s) Step(s);
  for (int c = 1; c <= kCols; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    for (int g = 0; g < 5; ++g) {
      const GridMatrix grid = model_->OwnedGridMatrix(static_cast<SiltingUpModel::OwnedGrid>(g));
      EXPECT_EQ(grid[2][c], grid[1][c]);
    }
    EXPECT_EQ(TableGrid("precipitation")[2][c], TableGrid("precipitation")[1][c]);
    EXPECT_EQ(TableGrid("SurfStorSiltingUp")[2][c], TableGrid("SurfStorSiltingUp")[1][c]);
  }
}

TEST_F(SiltingUpModelTest, SpinUpMemberWithoutMasterEndsWith1030) {
  context_.spinUpFlag = 1;
  Register(8, "HydrologicResponseUnits", Grid([](int r, int) { return 1.0 * r; }));
  // Unit 2 (row 2) has no master cell.
  Register(9, "MasterHydrologicResponseUnits",
           Grid([](int r, int c) { return r == 1 && c == 1 ? 1.0 : kNodata; }));
  WriteControl(kSiltingUpMethod2);
  EXPECT_EQ(Build(), exit_codes::kSpinUpGridMissing);
  ExpectFatal(
      "SiltingUpModel: the cell in row 2, column 1 belongs to the spin-up unit 2, which has no "
      "master cell on this process");
}

TEST_F(SiltingUpStepTest, ExpressionsOfTheFixedFormulaGiveTheSameGrids) {
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  const std::vector<double> fixed = Run(8);
  model_.reset();
  WriteControl(kSiltingUpMethod3);
  ASSERT_EQ(Build(), 0) << Console();
  EXPECT_EQ(model_->Parameters().expressions.texts.size(), 5u);
  const std::vector<double> user = Run(8);
  ASSERT_EQ(user.size(), fixed.size());
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    // Cell 3 of row 1 has no tillage: the formula's disposition is 0 there, while the
    // expression divides by a time since tillage of 0.
    const std::size_t cell = i % 8;
    const std::size_t grid = i / 8 % 6;
    if (grid == SiltingUpModel::kDisposition && cell == 2) continue;
    EXPECT_DOUBLE_EQ(user[i], fixed[i]);
  }
}

// Water that the surface routing left standing on the cells (as on a cell without a lower
// neighbour) was booked as runoff where it arose. The crust admits it first; what it does
// not admit stays standing water and is booked by no step again: over dry steps the
// silting-up runoff and its statistic stay 0, and with rain they hold no more than the
// rain. All of the water stays accounted for: the runoff, the standing water the crust
// did not admit and the water left for the soil add up to the rain and the standing water.
TEST_F(SiltingUpStepTest, StandingWaterIsNoRunoffOfLaterSteps) {
  struct Case {
    const char* name;
    double standing;  // mm on every cell, far above the capacity of an hour
    bool rain;        // the fixture's rain of each step, else none
  };
  const Case cases[] = {{"dry_steps", 500, false}, {"rainy_steps", 500, true}};
  Register(8, "SurfaceRoutingWeights", Grid([](int, int) { return 1.0; }));
  for (const Case& x : cases) {
    SCOPED_TRACE(x.name);
    model_.reset();
    WriteControl(kSiltingUpMethod2);
    ASSERT_EQ(Build(), 0) << Console();
    GridMatrix storage = TableGrid("SurfStorSiltingUp");
    GridMatrix input = TableGrid("precipitation");
    const GridMatrix runoff = model_->OwnedGridMatrix(SiltingUpModel::kDirectRunoff);
    for (int s = 1; s <= 3; ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      // The routing leaves the water standing where it was.
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          storage[r][c] = x.standing;
          input[r][c] = x.rain ? Rain(r, c, s) : 0;
        }
      model_->RunTimeStep({0, s, 30, 4, 2001});
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
          const double rain = x.rain ? Rain(r, c, s) : 0;
          const bool grass = r == 1 && c == 3;
          // The crust of tilled land is busy with the standing water: the new water runs
          // off; without tillage everything reaches the soil.
          EXPECT_NEAR(runoff[r][c], grass ? 0 : rain, 1e-12 * x.standing);
          EXPECT_GE(input[r][c], 0);
          EXPECT_LE(input[r][c], grass ? x.standing + rain : x.standing);
          // Left as the routing left it, for the soil model to tell its water apart.
          EXPECT_EQ(storage[r][c], x.standing);
        }
      }
    }
    model_->FlushBuffers();
    const std::vector<std::string> lines = ReadLines(Path("qdsu.sta"));
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 3; i < lines.size(); ++i) {
      std::istringstream row(lines[i]);
      double year, month, day, hour, mean;
      row >> year >> month >> day >> hour >> mean;
      if (!x.rain) {
        EXPECT_EQ(mean, 0) << lines[i];
      }
    }
  }
}

TEST_F(SiltingUpStepTest, StatisticsOfDispositionAndRunoffWithThreeDecimals) {
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  Step(1);
  model_->FlushBuffers();
  const std::vector<std::string> lines = ReadLines(Path("qdsu.sta"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Direct_Discharge_Silting_UpSiltingUpModel_submodel:SiltingUpModel");
  // Without a zone list the row holds the mean of all cells, each of weight 1.
  double sum = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      sum += model_->OwnedGridMatrix(SiltingUpModel::kDirectRunoff)[r][c];
  char mean[32];
  std::snprintf(mean, sizeof mean, "%.3f", sum / 8);
  EXPECT_EQ(lines[3], std::string("2001\t 4\t30\t 1\t") + mean);
  EXPECT_THAT(ReadFile(Path("sdisp.sta")), HasSubstr("Silting_up_disposition_SiltingUpModel"));
}

// Tracers in the water input: an evaporating one leaves with the stored concentration,
// another one as a mass share of the surface water.
TEST_F(SiltingUpStepTest, TracersArriveWithTheInputAndLeaveWithTheRunoff) {
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  Register(13, "concflux_tracer_1_input", Grid([](int, int) { return 2.0; }));
  Register(14, "concflux_tracer_2_snow_model", Grid([](int, int) { return 3.0; }));
  TracerDefinition tracers[3];
  for (int j = 1; j <= 2; ++j) {
    tracers[j].name = j == 1 ? "evp" : "mas";
    tracers[j].path = Path("");
    tracers[j].statext = "sta";
    tracers[j].gridext = "asc";
  }
  tracers[1].evaporating = 1;
  tracers[2].max_conc = 1e9;
  // The stored mass is a state: written at every step, 8-byte binary.
  tracers[2].gridcode = 1;
  model_->writeDoubleGrids = true;
  int error = -1;
  for (int s = 1; s <= 5; ++s) Step(s);  // crusts the soil first; no tracer yet
  model_->SetupTracers(error, 2, tracers, nullptr, 200);
  ASSERT_EQ(error, 0) << Console();
  Step(6);
  WaitForOutputFiles();
  // Twelve header values, then the rows.
  const std::string written = ReadFile(Path("masSilti.asc"));
  ASSERT_EQ(written.size(), (12 + kRows * kCols) * sizeof(double)) << Console();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      double v = 0;
      std::memcpy(&v, written.data() + (12 + (r - 1) * kCols + c - 1) * sizeof(double), 8);
      EXPECT_EQ(v, model_->tracerStates[2].storedConcentration[r][c]) << r << "," << c;
    }
  int cellsWithRunoff = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
      const double p = Rain(r, c, 6);
      const double q = model_->OwnedGridMatrix(SiltingUpModel::kDirectRunoff)[r][c];
      if (q > 0) ++cellsWithRunoff;
      const SubModelTracerState& evaporating = model_->tracerStates[1];
      const SubModelTracerState& mass = model_->tracerStates[2];
      // Mixed with an empty surface: the incoming concentration.
      EXPECT_DOUBLE_EQ(evaporating.storedConcentration[r][c], 2);
      EXPECT_DOUBLE_EQ(evaporating.fluxConcentration[r][c], q > 0 ? 2 : 0);
      // Mass 3 p arrives; the runoff takes 3 p * p / (p + q) of it (surface water p).
      const double leaving = q > 0 ? 3 * p * p / (p + q) : 0;
      EXPECT_DOUBLE_EQ(mass.storedConcentration[r][c], 3 * p - leaving);
      EXPECT_DOUBLE_EQ(mass.fluxConcentration[r][c], q > 0 ? leaving / q : 0);
    }
  }
  EXPECT_GT(cellsWithRunoff, 0);
  model_->FreeTracers();
  EXPECT_EQ(model_->tracerCount, 0);
}

TEST_F(SiltingUpModelTest, TracerWithoutIncomingConcentration) {
  WriteControl(kSiltingUpMethod2);
  ASSERT_EQ(Build(), 0) << Console();
  TracerDefinition tracers[2];
  tracers[1].name = "trc";
  tracers[1].path = Path("");
  int error = -1;
  model_->SetupTracers(error, 1, tracers, nullptr, 200);
  EXPECT_EQ(error, exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("concflux_tracer_1_interception_model"));
}

}  // namespace
}  // namespace hydmo::test
