// "Max_Pumping" on 1, 2 and 3 processes: every process fills the cells it owns and
// leaves the others nodata, so that the grids of all processes combine to one result.
//
//   MPIRegions           soil types       groundwater layer   zone
//   row 1:  0 0 0 0 0     1 1 2 2 1        1 2 3 4 1           1 2 3 4 -
//   row 2:  P P P P P     1 1 2 2 1        4 3 2 1 1           5 6 7 8 -
//   (P: the last process)
#include <mpi.h>

#include <cmath>

#include "config/irrigation_table.h"
#include "soil_column_fixture.h"
#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using MaxPumpingProcesses = UnsaturatedZoneTest;

TEST_F(MaxPumpingProcesses, OwnCellsOnlyTheirWaterAboveFieldCapacityAndTheLastLayerLeftOut) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // Four layers; type 2 has 0.3 m layers and a porosity of 0.40.
  const std::string type2 =
      "2 sand {\n  method = MultipleHorizons;\n  layers = 4;\n  ksat = 1e-5;\n  theta_sat = 0.40;\n"
      "  theta_res = 0.078;\n  alpha = 3.6;\n  Par_n = 1.56;\n  thickness = 0.3;\n}\n";
  UseSoilTable("2\n" + SoilBlock(1, 4) + type2);
  IrrigationRecord irrigation[2];
  c_.irrigationTable = irrigation;
  for (const char* name : {"MPIRegions", "soil_types", "groundwater_level", "Max_Pumping"})
    AddGrid(name);
  GridMatrix regions = extraGrids_[0], soil = extraGrids_[1], level = extraGrids_[2],
             out = extraGrids_[3];
  const int levels[2][5] = {{1, 2, 3, 4, 1}, {4, 3, 2, 1, 1}};
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      regions[r][c] = r == 1 ? 0 : size - 1;
      soil[r][c] = c == 3 || c == 4 ? 2 : 1;
      level[r][c] = levels[r - 1][c - 1];
      out[r][c] = 123;
    }
  }
  if (rank_ == 0) WriteFile(c_.controlFileName, SectionText(ModelSectionLines()));
  MPI_Barrier(MPI_COMM_WORLD);
  AddRequiredInputs();
  int error = -1;
  model_ = std::make_unique<UnsaturatedZoneModel>(error, c_, nullptr, 200, 4, noCells_, noCells_,
                                                  links_);
  ASSERT_EQ(error, 0) << Console();
  // Layer k holds 0.01·k above its field capacity, θ(3.45 m).
  VanGenuchtenSoil one;
  VanGenuchtenSoil two;
  two.thetaS = 0.40;
  const int thetaEntry = model_->FindGrid("theta", true);
  ASSERT_GT(thetaEntry, 0);
  StackMatrix theta = table_[thetaEntry].stack;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols && theta[r] != nullptr; ++c)
      for (int k = 1; k <= 4; ++k)
        theta[r][c][k] = (soil[r][c] == 2 ? two : one).Theta(3.45) + 0.01 * k;
  model_->ComputeMaxPumping();

  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // Layers G .. 3: the fourth and last is never pumped; 0.01·k·dz·1000 mm each.
      const double dz = soil[r][c] == 2 ? 0.3 : 0.2;
      double layers = 0;
      for (int k = levels[r - 1][c - 1]; k <= 3; ++k) layers += 0.01 * k * dz * 1000;
      const double expected = c == kCols ? kNodata : layers;
      const bool own = static_cast<int>(regions[r][c]) == rank_;
      if (own)
        EXPECT_NEAR(out[r][c], expected, 1e-9);
      else
        EXPECT_EQ(out[r][c], kNodata);
      // Combined over the processes, every cell has its value once.
      double combined = 0;
      MPI_Allreduce(&out[r][c], &combined, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      EXPECT_NEAR(combined, expected, 1e-9);
    }
  }
}

TEST_F(MaxPumpingProcesses, NothingWithoutAnIrrigationTable) {
  UseSoilTable("1\n" + SoilBlock(1, 4));
  for (const char* name : {"soil_types", "groundwater_level", "Max_Pumping"}) AddGrid(name);
  extraGrids_[2][1][1] = 123;
  if (rank_ == 0) WriteFile(c_.controlFileName, SectionText(ModelSectionLines()));
  MPI_Barrier(MPI_COMM_WORLD);
  AddRequiredInputs();
  int error = -1;
  model_ = std::make_unique<UnsaturatedZoneModel>(error, c_, nullptr, 200, 4, noCells_, noCells_,
                                                  links_);
  ASSERT_EQ(error, 0) << Console();
  model_->ComputeMaxPumping();
  EXPECT_EQ(extraGrids_[2][1][1], 123);
}

}  // namespace
}  // namespace hydmo::test
