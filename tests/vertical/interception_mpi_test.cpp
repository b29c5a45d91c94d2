// Interception over bands of rows on several processes: every own cell gets the values
// of its closed form, cells outside the domain get no fluxes, and the zone statistics of
// process 0 are the same for any process count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "test_util.h"
#include "vertical/interception_model.h"
#include "vertical/row_band_fixture.h"
#include "vertical/snow_canopy.h"
#include "vertical/snow_cover.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

// Checks the interception model against values worked out in the test itself, on however many
// processes run it. Input, glacier share and temperature are functions of row and column, so each
// process can work out the expectation for the whole domain, then compares grids on its own cells
// and file means with full-domain sums. One case uses a simple storage balance, the other replays
// the snow canopy functions cell by cell. In both, state carries over from step 1 to step 2, so
// the steps must run in order.
double InputOf(int r, int c) {
  return (r + c) % 4 * 1.5;
}
double GlacierOf(int r, int c) {
  return r == 4 && c == 3 ? 0.5 : 0;
}

// Method 11 on one layer of cover 0.8, capacity 2 mm and T_p 0.5 mm per step.
struct Expected {
  double storage = 0;
  double throughfall = 0;
  double evaporation = 0;
  // Fills the store first, spills what exceeds 2 mm, then evaporates, so the next step starts from
  // the storage after evaporation. With p = 4.5, direct throughfall is 0.9 and storage 3.6; the
  // overflow of 1.6 makes throughfall 2.5, and evaporation of 0.5 leaves 1.5. A second such step
  // reaches 5.1 and gives throughfall 4.0.
  void Step(double p) {
    throughfall = 0.2 * p;
    storage += 0.8 * p;
    if (storage > 2) {
      throughfall += storage - 2;
      storage = 2;
    }
    evaporation = std::min(storage, 0.5);
    storage -= evaporation;
  }
};

class InterceptionMpiTest : public RowBandTest<InterceptionModel> {
 protected:
  void SetUp() override {
    RowBandTest::SetUp();
    Add("landuse1", [](int, int) { return 1.0; });
    Add("leaf_area_index1", [](int, int) { return 2.0; });
    Add("vegetation_coverage_degree1", [](int, int) { return 0.8; });
    for (const char* name :
         {"RoughnessLength1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
          "real_transpiration0", "real_transpiration1", "potential_InterceptionEvap0",
          "potential_InterceptionEvap1"})
      Add(name, [](int, int) { return 0.0; });
    transpiration_[0] = Add("pot_transpiration0", [](int, int) { return 0.5; });
    transpiration_[1] = Add("pot_transpiration1", [](int, int) { return 0.5; });
    Add("precipitation", [](int r, int c) { return InputOf(r, c); });
    Add("GlacierizedCells", [](int r, int c) { return GlacierOf(r, c); });
    Add("[elevation_model]", [](int, int) { return 500.0; });

    context_.modelTimeStep = 60;
    if (rank_ == 0) {
      WriteFile(context_.controlFileName,
                "[interception_model]\n1 switch\n60 step\n11 method\ntf.asc\n0\ntf.stat 1001\n"
                "ei.asc\n0\nei.stat 1001\nis.asc\n0\nis.stat 1001\n1 thickness\n0 readgrid\n");
    }
    // Process 0 alone writes the control file; the barrier keeps the others from building a model
    // before it is there.
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Kept because the model takes the interception evaporation off these grids, so the cases must
  // refill them before each step.
  GridMatrix transpiration_[2] = {};
};

TEST_F(InterceptionMpiTest, SameGridsAndStatisticsOnAnyProcessCount) {
  int error = -1;
  model_ = std::make_unique<InterceptionModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();
  std::vector<Expected> expected(static_cast<size_t>(kRows * kCols));
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    // The evapotranspiration model publishes a fresh demand every step.
    for (GridMatrix tp : transpiration_)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) tp[r][c] = 0.5;
    model_->RunTimeStep({0, step, 10, 7, 2001});

    double localError = 0;
    double throughfallSum = 0;
    double storageSum = 0;
    int cells = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        Expected& e = expected[static_cast<size_t>((r - 1) * kCols + c - 1)];
        e.Step(InputOf(r, c));
        const double g = GlacierOf(r, c);
        // Zone means weight the vegetated and the glacier part of a cell.
        throughfallSum += (1 - g) * e.throughfall;
        storageSum += (1 - g) * e.storage;
        ++cells;
        // The sums above take in every domain cell and are complete on each process without a
        // reduction; only the grid comparison below is limited to own cells.
        if (!Own(r, c)) continue;
        // The glacier part passes its input on undiminished. Row 4, column 3 has input 4.5 and
        // share 0.5, so in step 1 throughfall0 is 2.25 + 1.25 = 3.5, while throughfall1 stays at
        // the 2.5 of the vegetated part.
        const double tf0 = g * InputOf(r, c) + (1 - g) * e.throughfall;
        localError = std::fmax(localError, std::fabs(Grid("throughfall0")[r][c] - tf0));
        localError = std::fmax(localError, std::fabs(Grid("throughfall1")[r][c] - e.throughfall));
        for (const char* s : {"0", "1"}) {
          localError =
              std::fmax(localError,
                        std::fabs(Grid(std::string("interception_storage") + s)[r][c] - e.storage));
          localError = std::fmax(
              localError,
              std::fabs(Grid(std::string("interception_evaporation") + s)[r][c] - e.evaporation));
          localError = std::fmax(
              localError,
              std::fabs(Grid(std::string("pot_transpiration") + s)[r][c] - (0.5 - e.evaporation)));
        }
      }
    for (int r = firstOwn_; r <= lastOwn_; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (!InDomain(r, c) && Grid("throughfall0")[r][c] != kNodata) localError = 1;
    double maxError = 0;
    // Each process gets the largest error of all, so a wrong cell in one band fails the test
    // everywhere.
    MPI_Allreduce(&localError, &maxError, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_LT(maxError, 1e-12);

    model_->FlushBuffers();
    MPI_Barrier(MPI_COMM_WORLD);
    // The divisor is the full cell count, not the sum of the weights 1 - g: a cell that is half
    // glacier adds half its throughfall but counts as a whole cell.
    ExpectLastMean("tf.stat", throughfallSum / cells);
    ExpectLastMean("is.stat", storageSum / cells);
  }
}

// Method 31 on the same domain without glaciers: the snow canopy of every cell as its
// record gives it, and statistics that do not depend on the process count.
double TemperatureOf(int r, int c) {
  return -3 + (r + c) % 5;  // °C: −3 .. 1
}
bool HasCanopy(int, int c) {
  return c != 5;  // column 5 has no roughness
}
// Leaves every third diagonal bare, so canopies with and without snow below them both occur.
bool HasGroundSnow(int r, int c) {
  return (r + c) % 3 != 0;
}

TEST_F(InterceptionMpiTest, SnowCanopyIsTheSameOnAnyProcessCount) {
  if (rank_ == 0) {
    std::string text =
        "[interception_model]\n1 switch\n60 step\n31 method\ntf.asc\n0\ntf.stat 1001\n"
        "ei.asc\n0\nei.stat 1001\nis.asc\n0\nis.stat 1001\n1 thickness\n0 readgrid\n";
    for (const char* name :
         {"sct", "scrh", "scrad", "scw", "load", "age", "alb", "sub", "unl", "liq"})
      text += std::string(name) + ".asc\n0\n" + name + ".stat 1001\n";
    text += "1 LAI threshold\n0.1 z0 threshold\n1.5 LAI scale\n";
    for (const char* name : {"eb", "ct", "cto", "dummy"})
      text += std::string(name) + ".asc\n0\n" + name + ".stat 1001\n";
    WriteFile(context_.controlFileName, text);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  Add("temperature", [](int r, int c) { return TemperatureOf(r, c); });
  Add("AspectCorrectedGlobalRadiation", [](int r, int) { return 50.0 * r; });
  Add("wind_speed", [](int, int c) { return 0.5 * c; });
  Add("air_humidity", [](int, int) { return 0.85; });
  Add("cloudiness", [](int, int) { return 0.4; });
  Add("albedo", [](int, int) { return 0.8; });
  Add("snow_storage_total", [](int r, int c) { return HasGroundSnow(r, c) ? 20.0 : 0.0; });
  Add("surftemp", [](int, int) { return 268.0; });
  int error = -1;
  model_ = std::make_unique<InterceptionModel>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();
  // The limits 0 and 1 must match those given to SnowShareOfInput below, or the model and the
  // replay would split the input differently.
  model_->SetSnowTransition(0, 1);
  GridMatrix roughness = Grid("RoughnessLength1");
  GridMatrix glacier = Grid("GlacierizedCells");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      // Roughness 0.5 lies above the z0 threshold of 0.1 in the control section, and 0 lies below
      // it. Both grids are overwritten before the first step.
      roughness[r][c] = HasCanopy(r, c) ? 0.5 : 0;
      glacier[r][c] = 0;
    }

  struct Held {
    double load = 0, albedo = 0.2, age = 0, canopyTemperature = 0;
  };
  std::vector<Held> held(static_cast<size_t>(kRows * kCols));
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    for (GridMatrix tp : transpiration_)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) tp[r][c] = 0.5;
    model_->RunTimeStep({0, step, 10, 1, 2001});

    double localError = 0;
    double loadSum = 0, liquidSum = 0, canopyTemperatureSum = 0;
    int cells = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!InDomain(r, c)) continue;
        ++cells;
        Held& h = held[static_cast<size_t>((r - 1) * kCols + c - 1)];
        const double t = TemperatureOf(r, c);
        const double p = InputOf(r, c);
        double liquid = p;
        if (HasCanopy(r, c)) {
          SnowCanopyCell x = InitSnowCanopyCell();
          // The offset is 273.16 here and 273.15 for cells without canopy; the tolerance of 1e-9
          // tells the two apart, so neither can replace the other.
          x.airTemperature = x.dailyMeanTemperature = t + 273.16;
          x.temperatureOffset = t / 3;
          x.relativeHumidity = 85;
          x.precipitation = p;
          const double f = SnowShareOfInput(0, 1, t);
          x.snowfall = p * f;
          x.rain = p * (1 - f);
          x.shortWave = 50.0 * r;
          x.windSpeed = 0.5 * c;
          x.cloudCover = 0.4;
          // The leaf area grid holds 2.0, and the LAI scale of the control section is 1.5.
          x.leafAreaIndex = 3;
          x.albedo = h.albedo;
          x.previousLoad = h.load;
          x.age = h.age;
          // Kept from before the step, since the temperature solution uses the albedo the step
          // started with, not the one it leaves in the record.
          const double previousAlbedo = h.albedo;
          RunSnowCanopyStep(x);
          const double Ts = x.airTemperature;
          // Step 1 has no earlier canopy temperature, so Ts + 0.5 takes its place. This must be
          // read before the next line overwrites the held value.
          const double previous = step > 1 ? h.canopyTemperature : Ts + 0.5;
          h.canopyTemperature = Ts;
          // Only cells with snow on the ground go through the solver; a canopy over bare ground
          // keeps Ts.
          if (HasGroundSnow(r, c)) {
            x.snowSurfaceTemperature = 268;
            x.shortWaveAbove = 50.0 * r;
            x.groundSnowAlbedo = 0.8;
            x.canopyAlbedo = previousAlbedo;
            x.canopyTemperature = Ts + 0.5;
            x.previousCanopyTemperature = previous;
            SolveCanopyTemperature(x);
            h.canopyTemperature = x.canopyTemperature;
          }
          h.load = x.load;
          h.albedo = x.albedo;
          h.age = x.age;
          liquid = x.rain;
        } else {
          // Without a canopy the whole input passes as liquid, load and age are 0, and the albedo
          // returns to 0.2.
          h = Held{};
          h.canopyTemperature = t + 273.15;
        }
        loadSum += h.load;
        liquidSum += liquid;
        canopyTemperatureSum += h.canopyTemperature;
        if (!Own(r, c)) continue;
        localError = std::fmax(localError, std::fabs(Grid("Snow_canopy_load")[r][c] - h.load));
        localError =
            std::fmax(localError, std::fabs(Grid("Snow_canopy_unload_liquid")[r][c] - liquid));
        localError = std::fmax(localError, std::fabs(Grid("Snow_canopy_albedo")[r][c] - h.albedo));
        localError = std::fmax(
            localError, std::fabs(Grid("CEB_Canopy_Temperature")[r][c] - h.canopyTemperature));
      }
    double maxError = 0;
    MPI_Allreduce(&localError, &maxError, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_LT(maxError, 1e-9);

    // The means are read from files, so each process flushes its buffers and waits for the others
    // first.
    model_->FlushBuffers();
    MPI_Barrier(MPI_COMM_WORLD);
    ExpectLastMean("load.stat", loadSum / cells);
    ExpectLastMean("liq.stat", liquidSum / cells);
    ExpectLastMean("ct.stat", canopyTemperatureSum / cells);
  }
}

}  // namespace
}  // namespace hydmo::test
