// Tracers of the soil model over the two sub-basins of the runoff fixture
// (runoff_step_fixture.h; soil 3: two 0.2 m layers over ten, columns 1 and 3 saturated,
// 2 and 4 with their table at the top of layer 3; four sub-steps per hour): the set-up
// of every tracer, the concentrations of the soil and of the total runoff, the mass of a
// tracer over the whole basin, the control rows, the release and the surface elements in
// the storage content file.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/exit_code.h"
#include "soil_tracer_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- set-up ----

TEST_F(SoilTracerTest, FilesStatisticsAndDecayFactor) {
  BuildTracerRun({{.halfLife = 2.5}, {.evaporating = true}}, {1, 1});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  // Path, three characters of the tracer, five of the module, three of the extension.
  const std::string stat = ReadFile(Path("out/abcunsat.sta"));
  EXPECT_THAT(stat, HasSubstr("tracer concentration for tracer 1 (abc) "));
  EXPECT_THAT(ReadFile(Path("out/xyzunsat.sta")),
              HasSubstr("tracer concentration for tracer 2 (xyz) "));
  // One hour in four sub-steps: 15 minutes of decay with the constant as written.
  EXPECT_DOUBLE_EQ(model_->GetTracerDecayFactor(1), std::exp(-15 * 0.00048135220864810215 / 2.5));
  EXPECT_EQ(model_->GetTracerDecayFactor(2), 1);
  // The stack under its grid name, with the soil concentration as its grid.
  const int stack = EntryOf("concstor_tracer_1_unsatzon_model");
  ASSERT_GT(stack, 0);
  EXPECT_EQ(table_[stack].fileName, Path("out/abcunsat.stk"));
  EXPECT_EQ(table_[stack].stack, model_->GetTracerStack(1));
  EXPECT_EQ(table_[stack].grid, model_->GetTracerSoilConcentration(1));
  EXPECT_EQ(table_[stack].gridKeptByOwner, 1);
  EXPECT_GT(EntryOf("_CONC_QD_1_"), stack);
  EXPECT_GT(EntryOf("_CONC_QI_1_"), EntryOf("_CONC_QD_1_"));
}

// The cold fill by the table layer (columns 1 and 3 from layer 1, 2 and 4 from layer 3)
// and the first soil concentration, the one at the table.
struct FillCase {
  const char* name;
  TracerCase tracer;
  double layer1;     // column 2 (above its table)
  double layer3;     // column 2 (at its table)
  double soilConc2;  // first soil concentration of column 2
};
void PrintTo(const FillCase& c, std::ostream* os) {
  *os << c.name;
}
class TracerFill : public SoilTracerTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(TracerFill, ByTableLayer) {
  const FillCase& f = GetParam();
  BuildTracerRun({f.tracer}, {0});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  StackMatrix s = model_->GetTracerStack(1);
  const double theta1 = Stack("theta", 1, 2)[1];
  const double factor1 = f.tracer.evaporating ? 1 : theta1 * 1000 * kThickness;
  EXPECT_NEAR(s[1][2][1], f.layer1 * factor1, 1e-12);
  EXPECT_NEAR(s[1][2][3], f.layer3, 1e-12);
  EXPECT_EQ(s[1][2][0], 0);
  EXPECT_NEAR(model_->GetTracerSoilConcentration(1)[1][2], f.soilConc2, 1e-12);
  // Outside the basin every element is nodata.
  EXPECT_EQ(s[1][5][1], kNodata);
}

const FillCase kFills[] = {
    // A mass: the value times theta · 1000 · thickness (saturated at the table).
    {"Mass", {.soilini = 2, .gwini = 5}, 2, 5 * kMassPerConc, 5},
    {"Concentration", {.evaporating = true, .soilini = 2, .gwini = 5}, 2, 5, 5},
    // A positive maximum cuts the first concentration; 0 sets no limit.
    {"CutToMax", {.soilini = 2, .gwini = 5, .maxConc = 3}, 2, 5 * kMassPerConc, 3},
    {"NoLimit", {.soilini = 2, .gwini = 5, .maxConc = 0}, 2, 5 * kMassPerConc, 5},
};
INSTANTIATE_TEST_SUITE_P(Cases, TracerFill, ::testing::ValuesIn(kFills), CaseName());

TEST_F(SoilTracerTest, ConcentrationGridsTakeFreeEntriesOnly) {
  BuildTracerRun({{}}, {0});
  // The entry after the first free one is taken by another component.
  const int firstFree = table_.FirstFreeIndex(1);
  GridMatrix other = memory_.matrix(1, kRows, 1, kCols, kCols);
  extraGrids_.push_back(other);
  RegisterNamedGrid(table_[firstFree + 1], "someone_elses", other);
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  EXPECT_EQ(EntryOf("concstor_tracer_1_unsatzon_model"), firstFree);
  EXPECT_EQ(table_[firstFree + 1].gridName, "someone_elses");
  EXPECT_EQ(table_[firstFree + 1].grid, other);
  EXPECT_EQ(EntryOf("_CONC_QD_1_"), firstFree + 2);
}

// What ends the set-up: no grid of the arriving water's concentration, a control-point
// file that cannot be created.
enum class Failing { kArrival, kControlFile };
struct SetUpFailure {
  const char* name;
  Failing what;
  int code;
  std::string message;
};
void PrintTo(const SetUpFailure& c, std::ostream* os) {
  *os << c.name;
}
class TracerSetUpFailure : public SoilTracerTest,
                           public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(TracerSetUpFailure, EndsWithItsCode) {
  auto lines = Lines();
  Define({{}});
  switch (GetParam().what) {
    case Failing::kArrival:
      BuildRun(lines);
      break;
    case Failing::kControlFile:
      lines[74] = "1 2  control point";
      defs_[1].path = Path("missing/");
      defs_[1].statcode = 0;
      BuildRun(lines, true, Arrivals({1}));
      break;
  }
  EXPECT_EQ(SetUpSoilTracers(), GetParam().code);
  EXPECT_THAT(Console(), HasSubstr(GetParam().message));
  // The message names the file with its folder.
  if (GetParam().what == Failing::kControlFile) {
    EXPECT_THAT(Console(), HasSubstr(GetParam().message + Path("missing/")));
  }
}

const SetUpFailure kSetUpFailures[] = {
    {"NoArrivalGrid", Failing::kArrival, exit_codes::kGridMissing,
     "concflux_tracer_1_irrigation or concflux_tracer_1_input"},
    {"ControlFileNotCreated", Failing::kControlFile, exit_codes::kControlPointOpen,
     "error opening tracer concentration file "},
};
INSTANTIATE_TEST_SUITE_P(Cases, TracerSetUpFailure, ::testing::ValuesIn(kSetUpFailures),
                         CaseName());

// ---- the steps ----

// A tracer of one concentration in the soil, the groundwater and the rain stays at it
// under pure water flow: in the soil, in the runoff of every part and in the total runoff
// of both sub-basins, for a mass and for a concentration, with four sub-steps per step.
TEST_F(SoilTracerTest, UniformConcentrationStaysUniform) {
  const double c = 2.5;
  BuildTracerRun({{.soilini = c, .gwini = c}, {.evaporating = true, .soilini = c, .gwini = c}},
                 {c, c});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  for (int t = 0; t < 4; ++t) Step(t, 6);
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  for (int t = 1; t <= 2; ++t) {
    SCOPED_TRACE("tracer " + std::to_string(t));
    for (int s = 1; s <= 2; ++s) {
      SCOPED_TRACE("sub-basin " + std::to_string(s));
      ASSERT_GT(a.totalRunoff[0][s], 0);
      EXPECT_NEAR(a.directRunoffOutflow[t][s], c, 1e-9);
      // Without the groundwater model the columns give no baseflow, and it no tracer.
      EXPECT_EQ(a.baseflow[0][s], 0);
      EXPECT_EQ(a.baseflow[t][s], 0);
      EXPECT_NEAR(a.totalRunoff[t][s], c, 1e-9);
    }
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col < kCols; ++col)
        EXPECT_NEAR(model_->GetTracerSoilConcentration(t)[r][col], c, 1e-9);
  }
  // Interflow comes from the columns with a table below layer 2.
  EXPECT_GT(a.interflowOutflow[0][1], 0);
  EXPECT_NEAR(a.interflowOutflow[1][1], c, 1e-9);
}

// Without baseflow a non-evaporating, non-decaying tracer leaves the basin only with the
// direct runoff and interflow: what came with the rain is stored or went out.
TEST_F(SoilTracerTest, BasinKeepsTheTracerMass) {
  auto lines = Lines();
  lines[86] = "0 0  max baseflow";
  BuildTracerRun({{.soilini = 1, .gwini = 0.5}}, {3}, lines);
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  const double before = Stored(1);
  double in = 0;
  for (int t = 0; t < 5; ++t) {
    const double rain = t < 3 ? 6 : 0;
    Step(t, rain);
    in += 8 * rain * 3;  // eight cells, mm · concentration
  }
  EXPECT_GT(loadsOut_, 0);
  EXPECT_NEAR(Stored(1) + loadsOut_, before + in, 1e-9 * (before + in));
}

// A closed basin (no rain, no baseflow) loses a radioactive tracer by decay alone: once
// per sub-step by the factor in every element.
TEST_F(SoilTracerTest, ClosedBasinDecaysByTheFactor) {
  auto lines = Lines();
  lines[86] = "0 0  max baseflow";
  BuildTracerRun({{.halfLife = 0.5, .soilini = 1, .gwini = 1}}, {0}, lines);
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  const double before = Stored(1);
  Step(0, 0);
  // Next to nothing leaves with the interflow of the slope.
  ASSERT_LT(loadsOut_, 1e-12 * before);
  const double f = model_->GetTracerDecayFactor(1);
  EXPECT_NEAR(Stored(1), before * std::pow(f, 4), 1e-9 * before);
}

// A floating-point signal (the handler sets the soil model's flag to 1) is reported once
// by the transport of a column, with the cell, layer and tracer, and the flag is rearmed.
TEST_F(SoilTracerTest, FloatingPointSignalIsReportedOnceByTheTransport) {
  BuildTracerRun({{.soilini = 1, .gwini = 1}}, {3});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  console_.str("");
  Step(0, 6);
  EXPECT_THAT(Console(), Not(HasSubstr("fpe in")));
  model_->floatingPointFlag = 1;
  Step(1, 6);
  const std::string text = Console();
  EXPECT_THAT(text, HasSubstr("fpe in i1: "));
  EXPECT_THAT(text, HasSubstr(", i4: 1\na1: "));  // tracer 1
  EXPECT_EQ(text.find("fpe in"), text.rfind("fpe in"));
  EXPECT_EQ(model_->floatingPointFlag, 0);
}

TEST_F(SoilTracerTest, SameOnOneAndFourThreads) {
  BuildTracerRun({{.soilini = 1, .gwini = 2}, {.evaporating = true, .soilini = 3, .gwini = 1}},
                 {4, 5});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  const CarriedState start = Carried();
  const int was = omp_get_max_threads();
  std::vector<double> results[2];
  for (int i = 0; i < 2; ++i) {
    Restore(start);
    omp_set_num_threads(i == 0 ? 1 : 4);
    for (int t = 0; t < 3; ++t) Step(t, 6);
    results[i] = Flat(Carried());
  }
  omp_set_num_threads(was);
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
}

// The soil concentration grid of the step's end: a layer 1 that holds no more than 1e-4
// of water gives 99999 for an amount, the amount over the water just above it, and an
// evaporating tracer's value whatever the water.
class DrySoilLayer : public SoilTracerTest {
 protected:
  // After the last sub-step of a step layer 1 of cell (1, 2) is at the dry limit, that of
  // (1, 4) just above it.
  void AfterSubStep() override {
    if (++subSteps_ % model_->GetSubstepCount() != 0) return;
    Stack("theta", 1, 2)[1] = 1e-4;
    Stack("theta", 1, 4)[1] = 2e-4;
  }
  int subSteps_ = 0;
};

TEST_F(DrySoilLayer, SoilConcentrationGridMarksTheDryLayer) {
  BuildTracerRun({{.soilini = 2, .gwini = 2}, {.evaporating = true, .soilini = 1, .gwini = 1}},
                 {2, 1});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  Step(0, 1);
  GridMatrix amount = model_->GetTracerSoilConcentration(1);
  StackMatrix mass = model_->GetTracerStack(1);
  EXPECT_EQ(amount[1][2], 99999);
  // 0.001 / (θ · dz) · content, dz = 0.2 m.
  EXPECT_DOUBLE_EQ(amount[1][4], 0.001 / (2e-4 * kThickness) * mass[1][4][1]);
  EXPECT_EQ(model_->GetTracerSoilConcentration(2)[1][2], model_->GetTracerStack(2)[1][2][1]);
}

// ---- control rows, statistics rows, flush and release ----

TEST_F(SoilTracerTest, ControlRowsStatisticsFlushAndRelease) {
  auto lines = Lines();
  lines[74] = "1 2  control point";
  BuildTracerRun({{.soilini = 2, .gwini = 2}, {.evaporating = true, .soilini = 1, .gwini = 1}},
                 {2, 1}, lines);
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  model_->SetInitialised(1);
  for (int t = 0; t < 2; ++t) Step(t, 0);
  const std::string point = Path("out/abcpoint.sta");
  EXPECT_THAT(
      ReadFile(point),
      HasSubstr("YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (abc) [1][2][1]\t[2]\t"));
  EXPECT_EQ(DataRows(point), 0);
  EXPECT_EQ(DataRows(Path("out/abcunsat.sta")), 0);
  model_->FlushBuffers();
  // A row per sub-step at the control cell, a row per step in the statistics.
  EXPECT_EQ(DataRows(point), 8);
  EXPECT_EQ(DataRows(Path("out/xyzpoint.sta")), 8);
  EXPECT_EQ(DataRows(Path("out/abcunsat.sta")), 2);
  // The last row: layer 3 of the control cell holds the tracer at 2 (mass over water).
  std::istringstream rows(ReadFile(point));
  std::string line, last;
  while (std::getline(rows, line))
    if (line.rfind("2001", 0) == 0) last = line;
  std::istringstream fields(last);
  double v[8] = {};
  for (double& x : v) fields >> x;
  EXPECT_NEAR(v[6], 2, 1e-4);  // year, month, day, hour, then layers 1, 2, 3
  Step(2, 0);
  model_->FinishRun(false);
  EXPECT_EQ(DataRows(point), 12);
  EXPECT_EQ(DataRows(Path("out/abcunsat.sta")), 3);
  EXPECT_FALSE(HasGrid("concstor_tracer_1_unsatzon_model"));
  EXPECT_FALSE(HasGrid("_CONC_QD_2_"));
  EXPECT_EQ(model_->GetTracerStack(1), nullptr);
}

// ---- the storage content file ----

TEST_F(SoilTracerTest, SurfaceElementsReadBackBitForBit) {
  BuildTracerRun({{}, {.evaporating = true}}, {1, 1});
  ASSERT_EQ(SetUpSoilTracers(), 0) << Console();
  StackMatrix a = model_->GetTracerStack(1);
  StackMatrix b = model_->GetTracerStack(2);
  a[1][2][0] = 1.0 / 3;
  a[2][4][0] = 5e-324;
  b[1][1][0] = M_PI;
  model_->WriteState(false);
  a[1][2][0] = a[2][4][0] = b[1][1][0] = 7;
  WriteFile(Path("in/storage.ftz_0"), ReadFile(Path("out/storage.ftz_0")));
  ASSERT_EQ(ExitCodeOf([&] { model_->ReadState(); }), 0) << Console();
  EXPECT_EQ(a[1][2][0], 1.0 / 3);
  EXPECT_EQ(a[2][4][0], 5e-324);
  EXPECT_EQ(b[1][1][0], M_PI);
  // A line of another cell, or one that is not four whole numbers of a tracer, a row, a
  // column and an amount, is refused; so is a value more on the line of their count or on
  // the line that ends them.
  const std::string written = ReadFile(Path("out/storage.ftz_0"));
  const struct {
    const char* line;
    const char* why;
    const char* replaced = "1 1 2 ";  // the start of the line replaced
  } cases[] = {
      {"2 1 (tracers at the surface of the columns)",
       "holds more than the number of tracers at the surface", "2 (tracers at the surface"},
      {"0 0 (end of the tracers at the surface)", "holds more than the 0 that ends the tracers",
       "0 (end of the tracers"},
      {"1 1 5 0.5", "names no tracer and own cell of this run"},
      {"1 1 2 0.5 9", "names no tracer and own cell of this run"},
      {"1 1.5 2 0.5", "names no tracer and own cell of this run"},
      {"1 1 2", "names no tracer and own cell of this run"},
      {"1x 1 2 0.5", "is no tracer line"},
      {"1 1 2 0,5", "holds 0,5, which is not a decimal number"},
      {"1 1 2 inf", "holds inf, which is not a finite number"},
      {"1 1 2 -0.5", "holds a negative amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = written;
    const std::size_t at = text.find(c.replaced);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, c.line);
    WriteFile(Path("in/storage.ftz_0"), text);
    console_.str("");
    EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), exit_codes::kStateFileContent);
    EXPECT_THAT(Console(), HasSubstr("\"" + std::string(c.line) + "\" " + c.why));
  }
}

}  // namespace
}  // namespace hydmo::test
