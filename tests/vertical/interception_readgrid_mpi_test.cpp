// A warm start of the interception model on bands of processes: readgrid 1 starts the
// storages, and with method 31 the canopy load, age, albedo and previous canopy
// temperature, from their files; readgrid 2 starts them empty. Every process holds the
// values of its own cells.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/exit_code.h"
#include "core/mpi_domain_fixture.h"
#include "core/sub_model.h"
#include "vertical/interception_model.h"

namespace hydmo::testing {
namespace {

// Builds the interception model from state files and looks at the grids it starts with; no time
// step is run. The fixture splits the domain into bands, registers constant inputs and leaves the
// writing of files to process 0, so a barrier precedes each build. One test uses the same files
// under readgrid 1 and 2 and compares own cells with the file values or the cold start. The other
// spoils one file at a time and expects an error code on every process and a message from process
// 0.
double Storage(int r, int c) {
  return r + 0.25 * c;
}

// The interception section with the given readgrid line; process 0 writes it.
std::string InterceptionSection(const std::string& readgrid) {
  // The lines carry no labels, so only their order tells them apart; the readgrid value comes
  // right before the ten groups of canopy files.
  std::string text =
      "[interception_model]\n1\n60\n31\ntf.asc\n0\ntf.stat 0\nei.asc\n0\nei.stat 0\n"
      "is.asc\n0\nis.stat 0\n1\n" +
      readgrid + "\n";
  for (const char* file :
       {"sct", "scrh", "scrad", "scw", "load", "age", "alb", "sub", "unl", "liq"})
    text += std::string(file) + ".asc\n0\n" + file + ".stat 0\n";
  text += "1\n0.1\n1.5\n";
  for (const char* file : {"eb", "ct", "cto", "dummy"})
    text += std::string(file) + ".asc\n0\n" + file + ".stat 0\n";
  return text;
}

class InterceptionReadgridMpiTest : public MPIDomainTest {
 protected:
  void SetUp() override {
    MPIDomainTest::SetUp();
    Decompose();
    if (rank_ != 0)
      table_[1].grid =
          NewGrid(1, kRows, [](int r, int c) { return DefaultDomain(r, c) ? 1 : kNodata; });
    // These inputs only have to be there: the tests look at the state after construction, so 1.0
    // serves for each.
    for (const char* name : {"landuse1",
                             "leaf_area_index1",
                             "vegetation_coverage_degree1",
                             "RoughnessLength1",
                             "SurfaceCanopyResistance1",
                             "SurfaceIntercepResistance1",
                             "pot_transpiration0",
                             "pot_transpiration1",
                             "potential_InterceptionEvap0",
                             "potential_InterceptionEvap1",
                             "real_transpiration0",
                             "real_transpiration1",
                             "precipitation",
                             "temperature",
                             "AspectCorrectedGlobalRadiation",
                             "wind_speed",
                             "air_humidity",
                             "cloudiness",
                             "albedo",
                             "snow_storage_total",
                             "surftemp",
                             "[elevation_model]"})
      Add(name, [](int, int) { return 1.0; });
    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = 1;
    context_ = BandContext()
                   .Zones(zoneIndex_, zoneRecords_, 1)
                   .Halos(decomposition_)
                   .Start(ModelDate{0, 0, 1, 1, 2001});
  }
  void TearDown() override {
    // The model goes first, while the table and context it was built on still exist.
    model_.reset();
    MPIDomainTest::TearDown();
  }
  void Add(const std::string& name, const std::function<double(int, int)>& fill) {
    GridMatrix g = NewGrid(1, kRows, fill);
    obj_->RegisterGrid(table_.FirstFreeIndex(1), name, g, nullptr, 0, name, 0, 1, kRows);
  }
  // Process 0 writes an ASCII grid of the model geometry.
  void WriteAsciiGrid(const std::string& name, const std::function<double(int, int)>& v) const {
    // The other processes return at once, so a caller needs a barrier before any process reads the
    // file.
    if (rank_ != 0) return;
    // The header gives the size as plain numbers, 8 columns and 9 rows, and has to change together
    // with kCols and kRows, which drive the loops below.
    std::string text =
        "ncols 8\nnrows 9\nxllcorner 600000\nyllcorner 200000\ncellsize 50\nnodata_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
      // std::to_string writes six decimals. Quarters and halves, such as 1.25 at row 1, column 1,
      // survive this exactly, which lets the tests compare with EXPECT_EQ.
      for (int c = 1; c <= kCols; ++c) text += std::to_string(v(r, c)) + " ";
      text += "\n";
    }
    hydmo::test::WriteFile(dir_ + name, text);
  }
  GridMatrix Grid(const std::string& name) const {
    return table_[model_->FindGrid(name, false)].grid;
  }

  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  SubModelContext context_;
  std::unique_ptr<InterceptionModel> model_;
};

TEST_F(InterceptionReadgridMpiTest, ReadgridOneStartsFromTheFiles) {
  WriteAsciiGrid("is.asc", Storage);
  // Twice the values of the first layer, so that mixed-up layers would show: row 2, column 4 holds
  // 3 in is.asc and 6 here.
  WriteAsciiGrid("is_Layer_1.asc", [](int r, int c) { return 2 * Storage(r, c); });
  WriteAsciiGrid("load.asc", [](int, int) { return 0.5; });
  WriteAsciiGrid("age.asc", [](int, int) { return 3; });
  WriteAsciiGrid("alb.asc", [](int, int) { return 0.75; });
  WriteAsciiGrid("cto.asc", [](int, int) { return 271; });
  // The files stay in place for the second pass, so the zeros expected there show that readgrid 2
  // does not take its values from them.
  for (const char* readgrid : {"1", "2"}) {
    SCOPED_TRACE(readgrid);
    if (rank_ == 0) hydmo::test::WriteFile(context_.controlFileName, InterceptionSection(readgrid));
    MPI_Barrier(MPI_COMM_WORLD);
    int error = -1;
    model_ = std::make_unique<InterceptionModel>(error, context_, nullptr, 200);
    ASSERT_EQ(error, 0) << console_.str();
    const bool warm = std::string(readgrid) == "1";
    for (int r = OwnFirst(); r <= OwnLast(); ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!Own(r, c)) continue;
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        EXPECT_EQ(Grid("interception_storage0")[r][c], warm ? Storage(r, c) : 0);
        EXPECT_EQ(Grid("interception_storage1")[r][c], warm ? 2 * Storage(r, c) : 0);
        EXPECT_EQ(Grid("Snow_canopy_load")[r][c], warm ? 0.5 : 0);
        EXPECT_EQ(Grid("Snow_canopy_age")[r][c], warm ? 3 : 0);
        // A cold start does not mean 0 here: the albedo begins at 0.2.
        EXPECT_EQ(Grid("Snow_canopy_albedo")[r][c], warm ? 0.75 : 0.2);
        EXPECT_EQ(Grid("CEB_Canopy_Temperature_Old")[r][c], warm ? 271 : 0);
        // The others always start at 0.
        EXPECT_EQ(Grid("interception_evaporation0")[r][c], 0);
        EXPECT_EQ(Grid("CEB_Canopy_Temperature")[r][c], 0);
      }
    model_.reset();
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// A stored value beyond its bound in one cell (row 8, column 4: in the last process's
// band) ends the warm start with 22 on every process, process 0 naming the grid, the cell
// and the value: a storage of a vegetation layer or a canopy snow load above 1000 mm, an
// age above 1e7, a canopy temperature above 373.15 K.
TEST_F(InterceptionReadgridMpiTest, StatesBeyondTheirBoundsAre22) {
  // The messages give numbers in the default stream format, so 1e6 appears as 1e+06 and 2e7 as
  // 2e+07, while 1500 stays as it is.
  const struct {
    const char* file;
    double value;
    std::string message;
  } cases[] = {
      {"is_Layer_1.asc", 1e6,
       "state grid is_Layer_1.asc holds 1e+06 at row 8, column 4, above 1000"},
      {"load.asc", 1500, "state grid load.asc holds 1500 at row 8, column 4, above 1000"},
      {"age.asc", 2e7, "state grid age.asc holds 2e+07 at row 8, column 4, above 1e+07"},
      {"cto.asc", 500, "state grid cto.asc holds 500 at row 8, column 4, above 373.15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // All six files are written anew for each case, which also restores the one spoilt in the case
    // before, so a single file is wrong at a time.
    const std::map<std::string, double> kept = {{"is.asc", 1},     {"is_Layer_1.asc", 2},
                                                {"load.asc", 0.5}, {"age.asc", 3},
                                                {"alb.asc", 0.75}, {"cto.asc", 271}};
    for (const auto& [file, value] : kept) {
      const double bad = c.value;
      const bool spoilt = file == c.file;
      WriteAsciiGrid(file,
                     [=](int r, int col) { return spoilt && r == 8 && col == 4 ? bad : value; });
    }
    if (rank_ == 0) hydmo::test::WriteFile(context_.controlFileName, InterceptionSection("1"));
    MPI_Barrier(MPI_COMM_WORLD);
    // Drops the output of earlier cases, so the message found below belongs to this one.
    console_.str("");
    int error = -1;
    model_ = std::make_unique<InterceptionModel>(error, context_, nullptr, 200);
    // EXPECT rather than ASSERT lets a process with a wrong code still reach the barrier at the
    // end of the loop, where the others wait.
    EXPECT_EQ(error, exit_codes::kGridValue);
    if (rank_ == 0) {
      EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    }
    model_.reset();
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace
}  // namespace hydmo::testing
