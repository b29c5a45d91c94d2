// The soil model's grids on 1, 2 and 3 processes: the ponding conversion, the control point
// of the last band, the glacier shares, the start report and the warm start give the same
// values whatever the number of processes. Row 1 belongs to process 0, row 2 to the last
// process (process 0 alone on one process); on three processes process 1 holds row 2 as
// its band without a cell of its own.
#include <mpi.h>

#include <cmath>
#include <cstdio>

#include "core/tracer_definition.h"
#include "soil_grids_processes_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(SoilGridsProcesses, MaxPondingStorageInMillimetresOnItsOwners) {
  AddGrid("max_ponding_storage");
  GridMatrix pond = extraGrids_.back();
  // Process 0 holds the grid read from the file; the other copies are replaced (they hold
  // 5 m, a depth the check of the file's values takes, but not the file's).
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) pond[r][c] = rank_ == 0 ? 0.001 * (r * 10 + c) : 5;
  auto lines = ModelSectionLines();
  lines[5] = "1  ponding";
  ASSERT_EQ(BuildAll(lines), 0) << Console();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c)
      if (Own(r, c)) {
        EXPECT_NEAR(pond[r][c], r * 10 + c, 1e-9) << r << "," << c;
      }
}

TEST_F(SoilGridsProcesses, ControlPointOfTheLastBandAndStartReport) {
  // Glacier fractions (not clamped for the shares, clamped for the report) and areas.
  AddGrid("GlacierizedCells");
  GridMatrix glacier = extraGrids_.back();
  const double fractions[2][4] = {{0, 0.5, 1, 1.5}, {0, 0, 0.25, -1}};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) glacier[r][c] = fractions[r - 1][c - 1];
  AddGrid("GlacierMassBalance");
  AddGrid("GlacierizedCellsOld");
  AddGrid("RelCellArea");
  GridMatrix area = extraGrids_.back();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) area[r][c] = 0.5 + 0.25 * c;
  auto lines = ModelSectionLines();
  lines[74] = "2 4";
  lines[14] = "sb2.stat 1001";
  ASSERT_EQ(BuildAll(lines), 0) << Console();

  // The files of the control point exist, made by its owner, the last process.
  const bool owner = rank_ == size_ - 1;
  EXPECT_EQ(model_->ControlPointIsHere(), owner);
  EXPECT_TRUE(std::filesystem::exists(Path("out/theta.txt")));
  if (owner) {
    EXPECT_EQ(ReadLines(Path("out/theta.txt"))[0], "YY\tMM\tDD\tHH\ttheta[2][4][1]\t[2]\t[3]\t");
  }

  // Shares per sub-basin (one cell each, codes 1..8 in row order): flag, Σ g, Σ (1 − g).
  const struct {
    char flag;
    double glacier, other;
  } shares[9] = {{0, 0, 0}, {0, 0, 1}, {1, 0.5, 0.5},   {1, 1, 0}, {1, 1.5, -0.5},
                 {0, 0, 1}, {0, 0, 1}, {1, 0.25, 0.75}, {0, 0, 1}};
  ASSERT_EQ(model_->GetGlacierShares().size(), 9u);
  for (int i = 0; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const auto& s = model_->GetGlacierShares()[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.hasGlacier, shares[i].flag);
    EXPECT_DOUBLE_EQ(s.glacierSum, shares[i].glacier);
    EXPECT_DOUBLE_EQ(s.nonGlacierSum, shares[i].other);
  }
  // Both glacier grids: the immobilised-water statistics, "_immo" before the last ".".
  ASSERT_NE(model_->GetStatistic(kSoilStatisticCount + 1), nullptr);
  if (rank_ == 0) {
    EXPECT_TRUE(std::filesystem::exists(Path("out/sb2_immo.stat")));
  }

  // The sums of the report over every process's own cells, by hand: U += θ·dz·(1 − g),
  // G += θs·dz·g, Wu += (1 − g)·a + g, Wg += g·a + (1 − g), g clamped to 0..1.
  StackMatrix theta = Stack("theta");
  double sums[4] = {0, 0, 0, 0};
  double point = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c < kCols; ++c) {
      if (!Own(r, c)) continue;
      const double g = std::min(1.0, std::max(0.0, fractions[r - 1][c - 1]));
      const double a = 0.5 + 0.25 * c;
      for (int k = 1; k <= 3; ++k) {
        sums[0] += theta[r][c][k] * 0.2 * (1 - g);
        sums[1] += 0.43 * 0.2 * g;
      }
      sums[2] += (1 - g) * a + g;
      sums[3] += g * a + (1 - g);
      if (r == 2 && c == 4) point = (theta[r][c][1] + theta[r][c][2] + theta[r][c][3]) * 200;
    }
  }
  double total[4];
  MPI_Allreduce(sums, total, 4, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  char text[512];
  if (rank_ == 0) {
    const std::string log = ReadFile(Path("modell_0.log"));
    std::snprintf(text, sizeof text,
                  "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  total[1] / total[3] + total[0] / total[2]);
    EXPECT_THAT(log, HasSubstr(text));
    std::snprintf(text, sizeof text,
                  "mean soil water content for unglacierized or only partly unglacierized cells "
                  "at model-start: %lf m^3/m^2\n",
                  total[0] / total[2]);
    EXPECT_THAT(log, HasSubstr(text));
    std::snprintf(text, sizeof text,
                  "mean soil water content for partly or completely glacierized cells at "
                  "model-start: %lf m^3/m^2\n",
                  total[1] / total[3]);
    EXPECT_THAT(log, HasSubstr(text));
  }
  const std::string ownLog = Path("modell_" + std::to_string(rank_) + ".log");
  const std::string pointLine = "soil water content (for control point r=2 c=4) at model-start: ";
  if (owner) {
    std::snprintf(text, sizeof text, "%s%lf mm\n", pointLine.c_str(), point);
    EXPECT_THAT(ReadFile(ownLog), HasSubstr(text));
  } else if (std::filesystem::exists(ownLog)) {
    EXPECT_THAT(ReadFile(ownLog), Not(HasSubstr(pointLine)));
  }
}

// ---- warm start ----

TEST_F(SoilGridsProcesses, WarmStartReadsTheStateAndRecomputesTheBoundaries) {
  for (const char* readgrid : {"1", "3"}) {
    SCOPED_TRACE(readgrid);
    WriteStateFiles(3);
    AddGrid("max_ponding_storage");
    auto lines = ModelSectionLines();
    lines[5] = "1  ponding";
    lines[88] = readgrid;
    ASSERT_EQ(BuildAll(lines), 0) << Console();
    const std::vector<std::string> first = {"theta",
                                            "geodetic_heads",
                                            "hydraulic_heads",
                                            "groundwater_distance",
                                            "groundwater_level",
                                            "Theta_in_GWLEVEL",
                                            "baseflow",
                                            "ponding_storage",
                                            "q_down"};
    const std::vector<std::string> names = RegisteredNames();
    ASSERT_GE(names.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9), first);
    StackMatrix theta = Stack("theta");
    StackMatrix z = Stack("geodetic_heads");
    StackMatrix heads = Stack("hydraulic_heads");
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c < kCols; ++c) {
        if (!Own(r, c)) continue;
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        EXPECT_EQ(theta[r][c][2], 0.3);
        EXPECT_EQ(heads[r][c][1], 99);
        // The file's 100 m is replaced by the elevation (the code in entry 2) and the
        // thicknesses.
        EXPECT_EQ(z[r][c][0], zones_[r][c]);
        EXPECT_NEAR(z[r][c][3], zones_[r][c] - 0.6, 1e-12);
        EXPECT_EQ(Grid("groundwater_distance")[r][c], -0.5);
        EXPECT_EQ(Grid("groundwater_level")[r][c], 2);
        EXPECT_EQ(Grid("ponding_storage")[r][c], 0.2);
      }
    }
    if (std::string(readgrid) == "1") {
      // Readgrid 1 continues the runoff of the sub-basins from the storage content file,
      // which none of the processes has here: every one of them stops.
      console_.str("");
      int error = -1;
      model_->SetupTracers(error, 0, nullptr, nullptr, 200);
      EXPECT_EQ(error, exit_codes::kStateFileOpen);
      // The console is process 0's.
      if (rank_ == 0) {
        EXPECT_THAT(Console(),
                    HasSubstr("error opening storage content file " + Path("in/storage.ftz_0")));
      }
    } else {
      // Readgrid 3 reads the columns only: the zones and storages start as in a cold start.
      console_.str("");
      int error = -1;
      model_->SetupTracers(error, 0, nullptr, nullptr, 200);
      EXPECT_EQ(error, 0) << Console();
      // The console is process 0's.
      if (rank_ == 0) {
        EXPECT_THAT(Console(), HasSubstr("unsatzon_model: readgrid 3 reads the soil columns only; "
                                         "the flow-time zones and the linear storages of the "
                                         "sub-basins start empty"));
      }
      EXPECT_EQ(model_->GetRunoffArrays().directRunoffOutflow[0][1], 0);
    }
    ResetRun();
  }
}

// A warm start refuses a state beyond its bounds in any cell of any process, with exit
// code 22 and, on process 0, the file, the layer of a stack, the cell and the value. The
// soil's saturation is 0.43 in every layer (a content may lie above it, up to 1); the surface lies
// at the cell's zone code (1 to 8); the files are those of WriteStateFiles with one value changed.
TEST_F(SoilGridsProcesses, WarmStartRefusesStatesBeyondTheirBounds) {
  // One value of a stack at (row, column, level), or of a grid at (row, column).
  const struct {
    const char* name;
    const char* file;
    int row, column, level;
    double value;
    std::string message;
  } cases[] = {
      {"negative water content", "grid3.asc", 2, 3, 2, -0.1,
       "state stack grid3.asc holds -0.1 at layer 2 of row 2, column 3, below 0"},
      {"water content above 1", "grid3.asc", 1, 4, 3, 1.5,
       "state stack grid3.asc holds 1.5 at layer 3 of row 1, column 4, above 1"},
      // Level 0 (the saturation of layer 1) as the layers: written back as read, it would
      // carry the NaN into the next run's start.
      {"water content that is no number at level 0", "grid3.asc", 2, 3, 0, NAN,
       "state stack grid3.asc holds nan at level 0 of row 2, column 3: not a finite number"},
      {"water content above 1 at level 0", "grid3.asc", 1, 1, 0, 1.5,
       "state stack grid3.asc holds 1.5 at level 0 of row 1, column 1, above 1"},
      {"negative water content at level 0", "grid3.asc", 1, 3, 0, -0.2,
       "state stack grid3.asc holds -0.2 at level 0 of row 1, column 3, below 0"},
      {"head far below the surface", "grid4.asc", 2, 1, 1, -2e5,
       "state stack grid4.asc holds -200000 at level 1 of row 2, column 1, below -99995"},
      {"absurd surface head", "grid4.asc", 1, 2, 0, 1e30,
       "state stack grid4.asc holds 1e+30 at level 0 of row 1, column 2, above 100002"},
      {"table 1e30 m above the surface", "grid7.asc", 2, 4, -1, 1e30,
       "state grid grid7.asc holds 1e+30 at row 2, column 4, above 10000"},
      {"table layer beyond the profile", "grid10.asc", 1, 1, -1, 7,
       "state grid grid10.asc holds 7 at row 1, column 1, above 3"},
      {"water content at the table above 1", "grid8.asc", 2, 2, -1, 1.5,
       "state grid grid8.asc holds 1.5 at row 2, column 2, above 1"},
      {"negative ponding", "grid19.asc", 2, 2, -1, -1,
       "state grid grid19.asc holds -1 at row 2, column 2, below 0"},
      {"ponding of 1e30 mm", "grid19.asc", 1, 3, -1, 1e30,
       "state grid grid19.asc holds 1e+30 at row 1, column 3, above 1e+07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStateFiles(3);
    if (rank_ == 0) {
      if (c.level >= 0) {
        const double kept = std::string(c.file) == "grid3.asc" ? 0.3 : 99;
        WriteInputStack(c.file, 3, [&](int r, int col, int l) {
          return r == c.row && col == c.column && l == c.level ? c.value : kept;
        });
      } else {
        const double kept = std::string(c.file) == "grid7.asc"    ? -0.5
                            : std::string(c.file) == "grid8.asc"  ? 0.3
                            : std::string(c.file) == "grid10.asc" ? 2
                                                                  : 0.2;
        WriteInputGrid(c.file, kept, c.row, c.column, c.value);
      }
    }
    AddGrid("max_ponding_storage");
    auto lines = ModelSectionLines();
    lines[5] = "1  ponding";
    lines[88] = "1";
    console_.str("");
    EXPECT_EQ(BuildAll(lines), exit_codes::kGridValue);
    if (rank_ == 0) ExpectFatal(c.message);
    ResetRun();
  }
}

// A column the groundwater filled from below may end a step a little above its soil's
// saturation (0.43 here): the next run starts from that content as written, at every
// layer and at level 0.
TEST_F(SoilGridsProcesses, WarmStartReadsWaterAboveSaturationAsTheRunWroteIt) {
  WriteStateFiles(3);
  if (rank_ == 0) {
    WriteInputStack("grid3.asc", 3, [&](int r, int c, int l) {
      return r == 2 && c == 3 && (l == 0 || l == 3) ? 0.4324 : 0.3;
    });
  }
  auto lines = ModelSectionLines();
  lines[88] = "3";
  ASSERT_EQ(BuildAll(lines), 0) << Console();
  if (Own(2, 3)) {
    EXPECT_EQ(Stack("theta")[2][3][3], 0.4324);
    EXPECT_EQ(Stack("theta")[2][3][0], 0.4324);
  }
  ResetRun();
}

// The baseflow of the groundwater model (m/s) carries over within ±1e-3 m/s; without the
// model the soil model computes it anew, and any value is read.
TEST_F(SoilGridsProcesses, StoredBaseflowWithinItsBoundWithTheGroundwaterModel) {
  for (const bool groundwater : {false, true}) {
    SCOPED_TRACE(groundwater ? "groundwater model" : "no groundwater model");
    WriteStateFiles(3);
    if (rank_ == 0) WriteInputGrid("grid16.asc", 0, 2, 3, 1);
    auto lines = ModelSectionLines();
    lines[88] = "3";
    ASSERT_EQ(BuildAll(lines), 0) << Console();
    model_->SetGroundwaterFlag(groundwater ? 1 : 0);
    console_.str("");
    int error = -1;
    model_->SetupTracers(error, 0, nullptr, nullptr, 200);
    EXPECT_EQ(error, groundwater ? exit_codes::kGridValue : 0) << Console();
    if (groundwater && rank_ == 0)
      ExpectFatal("state grid grid16.asc holds 1 at row 2, column 3, above 0.001");
    ResetRun();
  }
}

// A warm start gives the state grids the rows of a cold start: process 0 holds the
// baseflow, the groundwater table and the ponding storage over every row, since the lake
// exchange of the routing gathers the other processes' lake cells into them there; the
// other processes hold their own rows (the table and the ponding storage their halo too).
// The three are read from 8-byte binary files, as a run writes them, which every process
// reads together.
TEST_F(SoilGridsProcesses, WarmAndColdStartHoldTheSameRowsOfTheStateGrids) {
  // A binary double grid: twelve header values, then the rows from the north.
  auto writeBinary = [&](const std::string& name, double value) {
    if (rank_ != 0) return;
    std::vector<double> values = {kCols, kRows, 0, 0, 100, kNodata, 0, 0, 0, 0, 0, 0};
    values.resize(values.size() + kRows * kCols, value);
    WriteFile(Path("in/" + name), std::string(reinterpret_cast<const char*>(values.data()),
                                              values.size() * sizeof(double)));
  };
  for (const char* readgrid : {"0", "1"}) {
    SCOPED_TRACE(readgrid);
    WriteStateFiles(3);
    writeBinary("grid7.asc", -0.5);
    writeBinary("grid16.asc", 0);
    writeBinary("grid19.asc", 0.2);
    AddGrid("max_ponding_storage");
    auto lines = ModelSectionLines();
    lines[5] = "1  ponding";
    lines[88] = readgrid;
    ASSERT_EQ(BuildAll(lines), 0) << Console();
    const int first = rank_ == 0 ? 1 : c_.firstOwnRow;
    const int last = rank_ == 0 ? kRows : c_.lastOwnRow;
    for (const char* name : {"baseflow", "groundwater_distance", "ponding_storage"}) {
      SCOPED_TRACE(name);
      GridMatrix g = Grid(name);
      ASSERT_NE(g, nullptr);
      for (int r = first; r <= last; ++r) EXPECT_NE(g[r], nullptr) << "row " << r;
    }
    ResetRun();
  }
}

// Readgrid 1 reads every tracer's stack (levels 1..N, the surface element empty) before
// the storage content file; a stack of another level count ends the set-up with 13, a
// negative value with 22.
// The soil model of a warm start with the input concentration of tracer "abc".
class SoilWarmStartTracer : public SoilGridsProcesses {
 protected:
  void BuildWarm() {
    WriteStateFiles(3);
    AddGrid("concflux_tracer_1_input");
    auto lines = ModelSectionLines();
    lines[88] = "1  readgrid";
    ASSERT_EQ(BuildAll(lines), 0) << Console();
  }
  // Returns the error of the tracer's set-up; the console holds only its messages.
  int SetUpTracer() {
    tracers_[1].name = "abc";
    tracers_[1].statext = "sta";
    tracers_[1].gridext = "stk";
    console_.str("");
    int error = -1;
    model_->SetupTracers(error, 1, tracers_, nullptr, 200);
    return error;
  }
  TracerDefinition tracers_[2];
};

TEST_F(SoilWarmStartTracer, WarmStartReadsTheTracerStacks) {
  for (const auto& [levels, value] : {std::pair{3, 0.75}, {2, 0.75}, {3, -1.0}}) {
    SCOPED_TRACE(std::to_string(levels) + " levels of " + std::to_string(value));
    if (rank_ == 0) WriteInputStack("abcunsat.stk", levels, value);
    BuildWarm();
    const int error = SetUpTracer();
    if (value < 0) {
      EXPECT_EQ(error, exit_codes::kGridValue);
      if (rank_ == 0) {
        EXPECT_THAT(Console(), HasSubstr("state stack abcunsat.stk holds -1 at layer 1 of row 1"));
      }
    } else if (levels == 3) {
      // The stacks were read: only the storage content file is missing.
      EXPECT_EQ(error, exit_codes::kStateFileOpen) << Console();
      StackMatrix stack = Stack("concstor_tracer_1_unsatzon_model");
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) {
          if (!Own(r, c)) continue;
          SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
          EXPECT_EQ(stack[r][c][0], 0);
          EXPECT_EQ(stack[r][c][1], 0.75);
          EXPECT_EQ(stack[r][c][3], 0.75);
        }
    } else {
      EXPECT_EQ(error, exit_codes::kStackLevels);
      if (rank_ == 0) {
        EXPECT_THAT(Console(), HasSubstr("wrong number of levels in stack abcunsat.stk (there are "
                                         "2 levels, it must be 3"));
      }
    }
    ResetRun();
  }
}

// A full grid table ends the tracer set-up with 12 before the stored stack is read: no
// stack file is there, whose absence would end it otherwise.
TEST_F(SoilWarmStartTracer, FullTableEndsBeforeTheStackIsRead) {
  BuildWarm();
  for (int i = table_.FirstFreeIndex(); i > 0; i = table_.FirstFreeIndex(i + 1))
    RegisterNamedGrid(table_[i], "taken" + std::to_string(i), zones_);
  EXPECT_EQ(SetUpTracer(), exit_codes::kGridTable);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), HasSubstr("no free grid left. please contact the author to set the "
                                     "number of grids to a larger value " +
                                     std::to_string(kGridTableLimit)));
  }
  for (int i = 1; i < kGridTableLimit; ++i)
    if (table_[i].gridName.rfind("taken", 0) == 0) table_[i].SetEmpty();
}

TEST_F(SoilGridsProcesses, WarmStartWithHeatKeepsTheReadTemperatures) {
  WriteStateFiles(3);
  if (rank_ == 0) WriteInputStack("temper.stack", 3, 4);
  std::string heat = "[heat_transfer]\n1\n12\n0\n0\n";
  for (const char* v : {"12", "-0.007", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187",
                        "1940", "2090", "334000", "1000", "1.22", "0.5", "60", "1800", "1", "1"})
    heat += std::string(v) + "\n";
  heat += "tp.txt\nt.stat 0\ntemper.stack\n0\nthaw.asc\n0\nse.stack\n0\n";
  auto lines = ModelSectionLines();
  lines[88] = "1";
  ASSERT_EQ(BuildAll(lines, heat), 0) << Console();
  const std::vector<std::string> names = RegisteredNames();
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[3], "T_Lower_Boundary_Condition");
  EXPECT_EQ(names[4], "Soil_Temperature_Stack");
  EXPECT_FALSE(model_->GetHeatTransfer().initialiseSoilTemperature);
  StackMatrix t = Stack("Soil_Temperature_Stack");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c)
      if (Own(r, c)) {
        EXPECT_EQ(t[r][c][2], 4);
      }
  // The lower boundary: one file per process.
  EXPECT_TRUE(
      std::filesystem::exists(Path("out/T_Lower_Boundary_Condition_00" + std::to_string(rank_))) ||
      std::filesystem::exists(
          Path("out/T_Lower_Boundary_Condition_00" + std::to_string(rank_) + ".asc")));
}

TEST_F(SoilGridsProcesses, ColdStartFromAGroundwaterDistanceGrid) {
  const struct {
    double distance;  // m, in "grid7.asc"
    double theta1;    // 0: unsaturated
    int level;
    bool warned;
  } cases[] = {
      {-0.05, 0.43, 1, false},  // inside the first layer: every layer saturated
      {-0.5, 0, 0, false},      // in layer 3, the last: two unsaturated layers
      {-3, 0, 0, true},         // below the profile of 0.6 m: put into the last layer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    WriteStateFiles(3);
    if (rank_ == 0) WriteInputGrid("grid7.asc", c.distance);
    auto lines = ModelSectionLines();
    lines[88] = "2";
    console_.str("");
    ASSERT_EQ(BuildAll(lines), 0) << Console();
    StackMatrix theta = Stack("theta");
    int own = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col < kCols; ++col) {
        if (!Own(r, col)) continue;
        ++own;
        if (c.theta1 > 0)
          EXPECT_EQ(theta[r][col][1], c.theta1);
        else
          EXPECT_LT(theta[r][col][1], 0.43);
        EXPECT_EQ(theta[r][col][3], 0.43);
        EXPECT_EQ(Grid("groundwater_level")[r][col], c.level);
        EXPECT_EQ(Grid("groundwater_distance")[r][col], c.distance);
      }
    }
    // Each process counts its own cells; process 0 shows warnings on the console.
    const std::string warning = "the groundwater table of " + std::to_string(own) + " cells lies";
    if (rank_ == 0 && c.warned) {
      EXPECT_THAT(Console(), HasSubstr(warning));
    }
    if (rank_ == 0 && !c.warned) {
      EXPECT_THAT(Console(), Not(HasSubstr("the groundwater table of")));
    }
    ResetRun();
  }
}

TEST_F(SoilGridsProcesses, StackOfAnotherLevelCount) {
  UseSoilTable("1\n" + SoilBlock(1, 10));
  WriteStateFiles(9);
  auto lines = ModelSectionLines();
  lines[88] = "1";
  EXPECT_EQ(BuildAll(lines), exit_codes::kStackLevels);
  EXPECT_THAT(Console(), HasSubstr("wrong number of levels in stack grid3.asc (there are 9 "
                                   "level, it must be 10"));
}

TEST_F(SoilGridsProcesses, LakeOfAWarmStartWithLittlePondedWater) {
  WriteStateFiles(3);  // 0.2 mm ponded everywhere
  AddGrid("lake_codes");
  GridMatrix lakes = extraGrids_.back();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) lakes[r][c] = c == 2 ? 1 : kNodata;
  AddGrid("max_ponding_storage");
  GridMatrix pond = extraGrids_.back();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) pond[r][c] = 0.4;  // m, 400 mm after the set-up
  auto lines = ModelSectionLines();
  lines[5] = "1  ponding";
  lines[88] = "1";
  ASSERT_EQ(BuildAll(lines, "[lake_model]\n1\n2\n"), 0) << Console();
  StackMatrix theta = Stack("theta");
  for (int r = 1; r <= kRows; ++r) {
    if (!Own(r, 2)) continue;
    // 0.2 mm is not above 0.3 mm: not filled, but lowered by 400 mm.
    EXPECT_EQ(theta[r][2][1], 0.3);
    EXPECT_EQ(Grid("groundwater_level")[r][2], 2);
    EXPECT_DOUBLE_EQ(zones_[r][2], (r - 1) * 4 + 2 - 0.4);
  }
  // Process 0 gathers the lowered elevation of every lake cell.
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) EXPECT_DOUBLE_EQ(zones_[r][2], (r - 1) * 4 + 2 - 0.4) << r;
  }
  EXPECT_EQ(zones_[1][3], 3);
}

// A run that continues from an earlier one's stacks (readgrid 1, and 3 for the columns
// alone) keeps its lake cells' stored columns, however much water they hold: the earlier
// run left them as they are. 5 mm ponded is above the 1 mm of a filled lake of method 1,
// which a cold start saturates.
TEST_F(SoilGridsProcesses, LakeOfAWarmStartKeepsTheStoredColumnsOfAFilledLake) {
  for (const char* readgrid : {"1", "3"}) {
    SCOPED_TRACE(readgrid);
    WriteStateFiles(3);
    if (rank_ == 0) WriteInputGrid("grid19.asc", 5);
    AddGrid("lake_codes");
    GridMatrix lakes = extraGrids_.back();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) lakes[r][c] = c == 2 ? 1 : kNodata;
    AddGrid("max_ponding_storage");
    auto lines = ModelSectionLines();
    lines[5] = "1  ponding";
    lines[88] = readgrid;
    ASSERT_EQ(BuildAll(lines, "[lake_model]\n1\n1\n"), 0) << Console();
    StackMatrix theta = Stack("theta");
    for (int r = 1; r <= kRows; ++r) {
      if (!Own(r, 2)) continue;
      EXPECT_EQ(Grid("ponding_storage")[r][2], 5);
      EXPECT_EQ(theta[r][2][1], 0.3);
      EXPECT_EQ(Grid("groundwater_level")[r][2], 2);
      EXPECT_EQ(Grid("groundwater_distance")[r][2], -0.5);
    }
    ResetRun();
  }
}

}  // namespace
}  // namespace hydmo::test
