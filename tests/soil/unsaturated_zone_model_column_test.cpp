// The soil model's column operations as members: the control-point writer, the Darcy
// flux an overriding model puts into the flux loop, the exchange switches of the
// redistribution and the grids the implicit heat step reads at its cell.
#include <filesystem>

#include "soil_column_fixture.h"
#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

class SoilColumnOperations : public UnsaturatedZoneTest {
 protected:
  // A model over a soil table of one soil type of three 0.2 m layers.
  void BuildModel(const std::string& more = "") {
    UseSoilTable("1\n" + SoilBlock(1, 3));
    ASSERT_EQ(Build(ModelSectionLines(), more), 0) << Console();
    ASSERT_EQ(model_->GetSoilLayerCount(), 3);
  }
};

TEST_F(SoilColumnOperations, ControlPointRowsAreAppended) {
  BuildModel();
  const std::string file = Path("theta.txt");
  WriteFile(file, "header\n");
  ControlPointBuffer buffer;
  buffer.Allocate(4);  // layers 0..3
  EXPECT_EQ(buffer.capacity, 2097152 / (8 * 4 + 16));
  const long dates[2][4] = {{2001, 1, 2, 3}, {2001, 1, 2, 4}};
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 4; ++k) buffer.Date(r)[k] = dates[r][k];
    for (int k = 0; k < 4; ++k) buffer.Values(r)[k] = 0.25 * k + r;
  }
  buffer.rowCount = 2;
  buffer.firstColumn = 1;
  buffer.lastColumn = 0;  // to N = 3
  model_->WriteControlPointBuffer(file, buffer);
  EXPECT_EQ(ReadFile(file),
            "header\n"
            "2001\t1\t2\t3\t0.25\t0.5\t0.75\n"
            "2001\t1\t2\t4\t1.25\t1.5\t1.75\n");
  EXPECT_EQ(buffer.rowCount, 0);
  EXPECT_THAT(Console(), HasSubstr("write " + file));
  EXPECT_THAT(Console(), HasSubstr("(80 of 2097152 buffer-bytes)"));  // (3 + 2) · 2 · 8

  // A column range that ends before N.
  buffer.rowCount = 1;
  buffer.firstColumn = 0;
  buffer.lastColumn = 1;
  model_->WriteControlPointBuffer(file, buffer);
  EXPECT_THAT(ReadFile(file), HasSubstr("1.75\n2001\t1\t2\t3\t0\t0.25\n"));
}

TEST_F(SoilColumnOperations, EmptyBufferWritesNothing) {
  BuildModel();
  ControlPointBuffer buffer;
  buffer.Allocate(4);
  const std::string file = Path("none.txt");
  model_->WriteControlPointBuffer(file, buffer);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SoilColumnOperations, UnopenableControlPointFileEndsTheRun) {
  BuildModel();
  ControlPointBuffer buffer;
  buffer.Allocate(4);
  buffer.rowCount = 1;
  const std::string file = Path("missing/dir/theta.txt");
  EXPECT_EQ(ExitCodeOf([&] { model_->WriteControlPointBuffer(file, buffer); }), 65);
  ExpectFatal("\nerror opening file " + file);  // the level prefix "FATAL: " is the entry's level
}

TEST_F(SoilColumnOperations, ImplicitHeatStepReadsTheCellsGrids) {
  AddGrid("T_Lower_Boundary_Condition");
  AddGrid("temperature");
  AddGrid("snowstorage_solid");
  // Heat transfer on with method 12: heat carried by water.
  std::string heat = "[heat_transfer]\n1\n12\n0\n0\n";
  const char* values[] = {"12",   "-0.007", "800",  "1500", "0.58",   "1e-10", "0.5562",
                          "2.33", "4187",   "1940", "2090", "334000", "1000",  "1.22",
                          "0.5",  "60",     "1800", "1",    "1"};
  for (const char* v : values) heat += std::string(v) + "\n";
  heat += "temp_point.txt\ntemper.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
  BuildModel(heat);
  ASSERT_EQ(model_->GetHeatTransfer().method, 12);
  GridMatrix lower = (*c_.gridTable)[3].grid;
  GridMatrix air = (*c_.gridTable)[4].grid;
  GridMatrix snow = (*c_.gridTable)[5].grid;
  lower[2][3] = 7;
  air[2][3] = -4;
  snow[2][3] = 0;
  model_->BindSolverGrids();
  const SoilSolverGrids& grids = model_->GetSolverContext().grids;

  const double lambda[] = {0, 1, 1.2, 1.5}, cap[] = {0, 2e6, 2e6, 2e6}, dz[] = {0, .2, .2, .2};
  const double t[] = {0, 1, 2, 3}, m[] = {0, 1e-7, 0, 0}, q[] = {-1e-6, 0, 0, 0};
  double lo[4], mn[4], up[4], rhs[4], viaModel[4] = {}, direct[4] = {};
  HeatBoundary handed;  // what the solver knows before the cell's grids
  handed.surfaceTemperature = 0;
  const int method = model_->GetHeatTransfer().method;
  SolveColumnTemperature(0, 3, method, lambda, cap, dz, t, 600,
                         CellHeatBoundary(grids, 2, 3, handed), m, q,
                         HeatWorkArrays{lo, mn, up, rhs}, viaModel);
  HeatBoundary expected = handed;
  expected.lowerTemperature = 7;
  expected.airTemperature = -4;
  expected.waterTemperature = -4;
  SolveColumnTemperature(0, 3, method, lambda, cap, dz, t, 600, expected, m, q,
                         HeatWorkArrays{lo, mn, up, rhs}, direct);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(viaModel[i], direct[i]) << i;

  // Under snow the infiltrating water is at 0 °C.
  snow[2][3] = 5;
  SolveColumnTemperature(0, 3, method, lambda, cap, dz, t, 600,
                         CellHeatBoundary(grids, 2, 3, handed), m, q,
                         HeatWorkArrays{lo, mn, up, rhs}, viaModel);
  expected.waterTemperature = 0;
  SolveColumnTemperature(0, 3, method, lambda, cap, dz, t, 600, expected, m, q,
                         HeatWorkArrays{lo, mn, up, rhs}, direct);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(viaModel[i], direct[i]) << i;
}

}  // namespace
}  // namespace hydmo::test
