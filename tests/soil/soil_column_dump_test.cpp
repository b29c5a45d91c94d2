// Dump mode of the soil column on one column: the checks and the file name they give, the
// repair, the shared count of events with its messages, and the binary and text files read
// back.
#include "soil/soil_column_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace hydmo {
namespace {

using ::testing::HasSubstr;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A column of two snow slots over three soil layers (indices −2..3) at rest: soil
// contents 0.25 of θs 0.43, snow layers missing, every temperature −1 °C now and at the
// sub-step start.
struct Column {
  static constexpr int S = 2, N = 3;
  double thetaStore[S + N + 1];
  double thetaSStore[S + N + 1];
  double tStore[S + N + 1];
  double startStore[S + N + 1];
  double* theta = thetaStore + S;
  double* thetaS = thetaSStore + S;
  double* t = tStore + S;
  double* start = startStore + S;

  Column() {
    for (int k = -S; k <= N; ++k) {
      const bool soil = k >= 1;
      theta[k] = soil ? 0.25 : -9999;
      thetaS[k] = soil ? 0.43 : 0.9;
      t[k] = start[k] = soil ? -1 : -9999;
    }
  }
};

struct CheckCase {
  const char* name;
  bool heat;  // heat transfer on
  void (*change)(Column&, ColumnDumpCheck&);
  std::string expected;  // the file name's part before "dump_row"; empty: no event
};

// A column at −1 °C under an air of −1 °C: the surface and the bottom match it.
ColumnDumpCheck CheckOf(Column& c, bool heat) {
  ColumnDumpCheck in;
  in.snowSlots = Column::S;
  in.layerCount = Column::N;
  in.theta = c.theta;
  in.thetaS = c.thetaS;
  if (heat) {
    in.temperature = c.t;
    in.startTemperature = c.start;
    in.surface = in.bottom = in.bottomStart = -1;
  }
  return in;
}

TEST(ColumnDumpCheck, EachCheckGivesItsFileName) {
  const CheckCase cases[] = {
      {"at rest", true, [](Column&, ColumnDumpCheck&) {}, ""},
      {"baseflow -10.1", false, [](Column&, ColumnDumpCheck& in) { in.baseflow = -10.1; },
       "MPI_0_dgw_"},
      {"baseflow 10.1", false, [](Column&, ColumnDumpCheck& in) { in.baseflow = 10.1; },
       "MPI_0_dgw_"},
      {"baseflow no number", false, [](Column&, ColumnDumpCheck& in) { in.baseflow = kNaN; },
       "MPI_0_dgw_"},
      {"baseflow -10 at the bound", false, [](Column&, ColumnDumpCheck& in) { in.baseflow = -10; },
       ""},
      // A missing snow layer holds −9999, which is no content below 0.
      {"theta -9999", false, [](Column& c, ColumnDumpCheck&) { c.theta[2] = -9999; }, ""},
      {"theta below 0", false, [](Column& c, ColumnDumpCheck&) { c.theta[2] = -0.01; },
       "MPI_0_theta(2)_"},
      // θs + 0.001 = 0.431.
      {"theta 0.4311", false, [](Column& c, ColumnDumpCheck&) { c.theta[3] = 0.4311; },
       "MPI_0_theta(3)_"},
      {"theta 0.4309", false, [](Column& c, ColumnDumpCheck&) { c.theta[3] = 0.4309; }, ""},
      // The first one from the top counts: snow layer 0 (θs 0.9) before soil layer 3.
      {"theta of a snow layer", false,
       [](Column& c, ColumnDumpCheck&) {
         c.theta[0] = 0.95;
         c.theta[3] = 0.5;
       },
       "MPI_0_theta(0)_"},
      {"missing snow layer under water", false,
       [](Column& c, ColumnDumpCheck&) { c.theta[-1] = 0.2; }, "MPI_0_thetasnow(0)_"},
      {"missing snow layer under dry snow", false,
       [](Column& c, ColumnDumpCheck&) { c.theta[-1] = 0; }, ""},
      // Unchanged since the sub-step start, so only the range decides.
      {"temperature 70", true, [](Column& c, ColumnDumpCheck&) { c.t[2] = c.start[2] = 70; }, ""},
      {"temperature 70.1", true, [](Column& c, ColumnDumpCheck&) { c.t[2] = c.start[2] = 70.1; },
       "MPI_0_heat(2)_"},
      {"temperature -70.1", true, [](Column& c, ColumnDumpCheck&) { c.t[3] = c.start[3] = -70.1; },
       "MPI_0_heat(3)_"},
      // −1 + 0.0011 lies more than 0.001 above all five comparison values of layer 2.
      {"above every neighbour", true, [](Column& c, ColumnDumpCheck&) { c.t[2] = -1 + 0.0011; },
       "MPI_0_heat(2)_"},
      {"0.0009 above every neighbour", true,
       [](Column& c, ColumnDumpCheck&) { c.t[2] = -1 + 0.0009; }, ""},
      {"below every neighbour", true, [](Column& c, ColumnDumpCheck&) { c.t[2] = -1.0011; },
       "MPI_0_heat(2)_"},
      // Layer 1 warmed to 0 between layer 2 (−1) and the layer above now at 0.5.
      {"between its neighbours", true,
       [](Column& c, ColumnDumpCheck& in) {
         c.t[1] = 0;
         in.surface = 0.5;
       },
       ""},
      // The uppermost active layer has the surface (n-factor · Ts) as its only value above.
      {"above the surface", true, [](Column& c, ColumnDumpCheck&) { c.t[1] = 0; },
       "MPI_0_heat(1)_"},
      {"lowest layer with the bottom", true,
       [](Column& c, ColumnDumpCheck& in) {
         c.t[3] = 0;
         in.bottom = 0.5;
       },
       ""},
      {"lowest layer without a bottom", true,
       [](Column& c, ColumnDumpCheck& in) {
         c.t[3] = 0;
         in.bottom = in.bottomStart = kNaN;
       },
       "MPI_0_heat(3)_"},
      // Under snow: layer −1 is the uppermost active one; layer 0 rises above layer −1, its
      // start and layer 1.
      {"snow layer above its neighbours", true,
       [](Column& c, ColumnDumpCheck& in) {
         in.top = -2;
         c.theta[-1] = c.theta[0] = 0.2;
         c.t[-1] = c.start[-1] = c.start[0] = -1;
         c.t[0] = -0.5;
       },
       "MPI_0_heat(0)_"},
      // With heat transfer the heat part names layer 0 when only another check fired.
      {"heat on, only theta", true, [](Column& c, ColumnDumpCheck&) { c.theta[1] = -0.5; },
       "MPI_0_heat(0)_theta(1)_"},
      {"all four", true,
       [](Column& c, ColumnDumpCheck& in) {
         in.baseflow = 11;
         c.theta[-1] = 0.3;
         c.theta[2] = 0.6;
         c.t[3] = 71;
       },
       "MPI_0_heat(3)_theta(2)_dgw_thetasnow(0)_"},
  };
  for (const CheckCase& k : cases) {
    SCOPED_TRACE(k.name);
    Column c;
    ColumnDumpCheck in = CheckOf(c, k.heat);
    k.change(c, in);
    const ColumnDumpEvents e = CheckColumnState(in);
    if (k.expected.empty()) {
      EXPECT_FALSE(e.Any());
      continue;
    }
    ASSERT_TRUE(e.Any());
    EXPECT_EQ(ColumnDumpFileName(0, e, k.heat, 7, 9, 2, 2010, 3, 4, 5),
              k.expected + "dump_row_7_col_9_substep_2_2010030405.dmp");
  }
  ColumnDumpEvents e;
  e.baseflow = true;
  // The year without padding, the rest with two digits.
  EXPECT_EQ(ColumnDumpFileName(12, e, false, 1, 2, 13, 987, 12, 31, 23),
            "MPI_12_dgw_dump_row_1_col_2_substep_13_987123123.dmp");
}

TEST(ColumnDumpRepair, SetsWhatTheChecksFoundIntoItsRange) {
  struct Case {
    const char* name;
    double baseflow;
    double expectedBaseflow;
  } baseflows[] = {{"below", -10.1, -10}, {"above", 12, 10}, {"no number", kNaN, 0}};
  for (const Case& k : baseflows) {
    SCOPED_TRACE(k.name);
    double b = k.baseflow;
    ColumnDumpEvents e;
    e.baseflow = true;
    ColumnRepair in;
    in.baseflow = &b;
    RepairColumnState(e, in);
    EXPECT_EQ(b, k.expectedBaseflow);
  }

  // Contents: soil layers into [0, θs]; the snow layer is left as it is.
  Column c;
  c.theta[0] = -0.5;
  c.theta[1] = -0.01;
  c.theta[2] = 0.4309;  // within θs + 0.001: kept
  c.theta[3] = 0.44;
  ColumnDumpEvents e;
  e.theta = true;
  ColumnRepair in;
  in.layerCount = Column::N;
  in.theta = c.theta;
  in.thetaS = c.thetaS;
  RepairColumnState(e, in);
  EXPECT_EQ(c.theta[0], -0.5);
  EXPECT_EQ(c.theta[1], 0);
  EXPECT_EQ(c.theta[2], 0.4309);
  EXPECT_EQ(c.theta[3], 0.43);

  // Temperatures, top down: layer 1 at 80 goes to 70; layer 2 at 5 lies between its start
  // (−1) and layer 1 (now 70), so it stays; layer 3 at −8 lies below its start (−1), layer 2
  // (5, −1) and the bottom (−3, −2): it becomes their smallest, −3.
  Column h;
  h.t[1] = 80;
  h.t[2] = 5;
  h.t[3] = -8;
  ColumnDumpEvents he;
  he.heat = true;
  ColumnRepair hin;
  hin.layerCount = Column::N;
  hin.theta = h.theta;
  hin.thetaS = h.thetaS;
  hin.temperature = h.t;
  hin.startTemperature = h.start;
  hin.airSurface = 2;
  hin.bottom = -3;
  hin.bottomStart = -2;
  RepairColumnState(he, hin);
  EXPECT_EQ(h.t[1], 70);
  EXPECT_EQ(h.t[2], 5);
  EXPECT_EQ(h.t[3], -3);
  // Layer 1 at 4, above its start (−1), the air (2) and layer 2 (−1, −1), becomes 2; at −75
  // it becomes −70.
  Column h2;
  h2.t[1] = 4;
  h2.t[2] = -75;
  hin.temperature = h2.t;
  hin.startTemperature = h2.start;
  RepairColumnState(he, hin);
  EXPECT_EQ(h2.t[1], 2);
  EXPECT_EQ(h2.t[2], -70);
  EXPECT_EQ(h2.t[3], -1);
}

TEST(ColumnDumpClaim, MaximumOfThreeFilesAndItsMessages) {
  std::atomic<int> counter{0};
  const std::string plain =
      "\n ---- command line option -repairAfterDump active! --------\n"
      "setting the misbehaving parameter back to what is expected of it :-)";
  const struct {
    bool write;
    std::string message;
  } expected[] = {{true, plain},
                  {true, plain},
                  {true, plain + "\n continuing from now on without that message..."},
                  {false, ""},
                  {false, ""}};
  int event = 1;
  for (const auto& x : expected) {
    SCOPED_TRACE("event " + std::to_string(event));
    const DumpClaim claim = ClaimDumpEvent(counter, 3);
    EXPECT_EQ(claim.write, x.write);
    EXPECT_EQ(claim.count, event);
    EXPECT_EQ(RepairAfterDumpText(claim.count, 3), x.message);
    ++event;
  }
  // Without a maximum every event writes and repairs silently.
  std::atomic<int> unlimited{0};
  for (int i = 1; i <= 4; ++i) {
    const DumpClaim claim = ClaimDumpEvent(unlimited, 0);
    EXPECT_TRUE(claim.write);
    EXPECT_EQ(RepairAfterDumpText(claim.count, 0), "");
  }
}

TEST(ColumnDumpClaim, ThreadsFlaggingAtOnceWriteNoMoreThanTheMaximum) {
  std::atomic<int> counter{0};
  int writes = 0;
#pragma omp parallel for num_threads(4) reduction(+ : writes)
  for (int i = 0; i < 4000; ++i)
    if (ClaimDumpEvent(counter, 3).write) ++writes;
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(counter.load(), 4000);
}

// Reads the dump's values in order: 4-byte ints and 8-byte doubles, nothing in between.
class DumpReader {
 public:
  explicit DumpReader(std::string bytes) : bytes_(std::move(bytes)) {}
  int Int() {
    std::int32_t v = 0;
    Take(&v, sizeof v);
    return v;
  }
  double Double() {
    double v = 0;
    Take(&v, sizeof v);
    return v;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  void Take(void* to, size_t n) {
    ASSERT_LE(at_ + n, bytes_.size());
    std::memcpy(to, bytes_.data() + at_, n);
    at_ += n;
  }
  std::string bytes_;
  size_t at_ = 0;
};

// Arrays whose values tell where they come from: array a, index i holds 100·a + i.
struct RecordArrays {
  static constexpr int S = 2, N = 3, LU = 2;
  std::vector<std::vector<double>> columns, heat, snow;
  std::vector<double> transpiration{0.5, 1.5, 2.5};  // layers 0..2
  std::vector<double> landUse{-9999, 11, 12};        // layers 1..2

  RecordArrays() {
    auto fill = [](int arrays, int first, int last, int base) {
      std::vector<std::vector<double>> v(static_cast<size_t>(arrays));
      for (int a = 0; a < arrays; ++a)
        for (int i = first; i <= last; ++i)
          v[static_cast<size_t>(a)].push_back(100.0 * (base + a) + i);
      return v;
    };
    columns = fill(14, -S, N, 1);
    heat = fill(7, -S, N, 20);
    snow = fill(4, 0, S, 30);
  }

  ColumnDumpRecord Record(bool withHeat, bool withSnow) const {
    ColumnDumpRecord r;
    r.snowSlots = S;
    r.layerCount = N;
    r.landUseCount = LU;
    r.transpirationLayers = 4;
    r.meanSuction = 0.75;
    r.previousInput = 2e-7;
    r.baseflow = -10.1;
    r.realTranspiration = transpiration.data();
    for (size_t a = 0; a < 14; ++a) r.columns[a] = columns[a].data() + S;
    r.heat = withHeat;
    for (size_t a = 0; a < 7; ++a) r.heatColumns[a] = heat[a].data() + S;
    r.heatStep = 900;
    r.snow = withSnow;
    for (size_t a = 0; a < 4; ++a) r.snowLevels[a] = snow[a].data();
    r.upperSnowLayer = 2;
    r.snowSolid = 30;
    r.snowLiquid = 3;
    r.snowTotal = 33;
    r.soilType = 5;
    r.landUse = landUse.data();
    r.hour = 6;
    r.day = 7;
    r.month = 8;
    r.year = 2009;
    r.solverSubsteps = 4;
    r.dt = 225;
    r.top = -1;
    r.heatSubsteps = 8;
    r.heatPerSolverSubstep = 2;
    r.airTemperature = -4.5;
    r.surfaceTemperature = -3.25;
    return r;
  }
};

TEST(ColumnDumpFile, ReadsBackFieldByField) {
  const RecordArrays arrays;
  for (const bool withHeat : {false, true}) {
    for (const bool withSnow : {false, true}) {
      SCOPED_TRACE(std::string(withHeat ? "heat" : "no heat") + (withSnow ? ", snow" : ""));
      std::ostringstream out(std::ios::binary);
      WriteColumnDump(out, arrays.Record(withHeat, withSnow));
      const std::string bytes = out.str();
      // 4 + 3·8 + 3·8 + 14·6·8 (+ 7·6·8 + 8) (+ 4·3·8 + 4·8) + 4 + 2·8 + 4·4 + 2·8 + 4
      // (+ 8 + 4 + 8 + 8).
      size_t size = 4 + 24 + 24 + 14 * 6 * 8 + 4 + 16 + 16 + 16 + 4;
      if (withHeat) size += 7 * 6 * 8 + 8 + 28;
      if (withSnow) size += 4 * 3 * 8 + 32;
      EXPECT_EQ(bytes.size(), size);
      DumpReader in(bytes);
      EXPECT_EQ(in.Int(), 4);
      EXPECT_EQ(in.Double(), 0.75);
      EXPECT_EQ(in.Double(), 2e-7);
      EXPECT_EQ(in.Double(), -10.1);
      for (double v : {0.5, 1.5, 2.5}) EXPECT_EQ(in.Double(), v);
      for (int a = 1; a <= 14; ++a)
        for (int i = -2; i <= 3; ++i) EXPECT_EQ(in.Double(), 100.0 * a + i) << a << " " << i;
      if (withHeat) {
        for (int a = 20; a < 27; ++a)
          for (int i = -2; i <= 3; ++i) EXPECT_EQ(in.Double(), 100.0 * a + i) << a << " " << i;
        EXPECT_EQ(in.Double(), 900);
      }
      if (withSnow) {
        for (int a = 30; a < 34; ++a)
          for (int i = 0; i <= 2; ++i) EXPECT_EQ(in.Double(), 100.0 * a + i) << a << " " << i;
        for (double v : {2.0, 30.0, 3.0, 33.0}) EXPECT_EQ(in.Double(), v);
      }
      EXPECT_EQ(in.Int(), 5);
      EXPECT_EQ(in.Double(), 11);
      EXPECT_EQ(in.Double(), 12);
      for (int v : {6, 7, 8, 2009}) EXPECT_EQ(in.Int(), v);
      EXPECT_EQ(in.Double(), 4);
      EXPECT_EQ(in.Double(), 225);
      EXPECT_EQ(in.Int(), -1);
      if (withHeat) {
        EXPECT_EQ(in.Double(), 8);
        EXPECT_EQ(in.Int(), 2);
        EXPECT_EQ(in.Double(), -4.5);
        EXPECT_EQ(in.Double(), -3.25);
      }
      EXPECT_TRUE(in.AtEnd());
    }
  }
}

TEST(ColumnDumpFile, TextTwinRows) {
  // One snow slot over two soil layers (indices −1..2).
  const double solid[] = {99, 12.5}, solidStart[] = {99, 13};
  const double liquid[] = {99, 0.123456789}, liquidStart[] = {99, 0};
  const double thick[] = {99, 0.05}, thickStart[] = {99, 0.06};
  const double dens[] = {99, 0.25}, densStart[] = {99, 0.2};
  const double col[] = {-9999, 0.1, 0.2, 0.3}, colStart[] = {-9999, 0.15, 0.25, 0.35};
  ColumnDumpRows now{solid,   liquid,  thick,   dens,    col + 1, col + 1,
                     col + 1, col + 1, col + 1, col + 1, -2.5};
  ColumnDumpRows start{
      solidStart,   liquidStart,  thickStart,   densStart, colStart + 1, colStart + 1, colStart + 1,
      colStart + 1, colStart + 1, colStart + 1, -3};
  std::ostringstream out;
  WriteColumnDumpText(out, 1, 2, true, true, now, start);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("this file contains some values in human readabel format for layered snow "
                       "model and heat transfer model\n     swes 12.5\t\ndump.swes 13\t\n"
                       "     swel 0.123457\t\ndump.swel 0\t\n     thickSnow 0.05\t\n"
                       "dump.thickSnow 0.06\t\n     densSnow 0.25\t\ndump.densSnow 0.2\t\n"
                       "     theta_sl 0.1\t0.2\t0.3\t\ndump.theta_sl 0.15\t0.25\t0.35\t\n",
                       0),
            0u)
      << text;
  for (const char* row : {"     SE_sl 0.1\t0.2\t0.3\t\n", "dump.SE_sl 0.15\t0.25\t0.35\t\n",
                          "     temper_sl ", "dump.temper_sl ", "     lambda_sl ",
                          "dump.lambda_sl ", "     dEOverdT_sl ", "dump.dEOverdT_sl ",
                          "     heatcap_sl 0.1\t0.2\t0.3\t\ndump.heatcap_sl 0.15\t0.25\t0.35\t\n"})
    EXPECT_THAT(text, HasSubstr(row));
  const std::string tail = "    Tsurf -2.5\t\ndump.Tsurf -3\t\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 8 + 12 + 2);

  // Heat alone: no snow rows.
  std::ostringstream heatOnly;
  WriteColumnDumpText(heatOnly, 1, 2, false, true, now, start);
  EXPECT_EQ(heatOnly.str().find("swes"), std::string::npos);
  EXPECT_THAT(heatOnly.str(), HasSubstr("\n     theta_sl 0.1\t"));
}

TEST(ColumnDumpFile, FilesThatCannotBeOpenedAreReported) {
  const RecordArrays arrays;
  const ColumnDumpRows rows;
  EXPECT_FALSE(
      WriteColumnDumpFiles("no_such_directory/x.dmp", arrays.Record(false, false), rows, rows));
  // Without heat and snow only the binary file is written.
  EXPECT_TRUE(WriteColumnDumpFiles("plain.dmp", arrays.Record(false, false), rows, rows));
  EXPECT_TRUE(std::filesystem::exists("plain.dmp"));
  EXPECT_FALSE(std::filesystem::exists("plain.dmp_asc"));
}

}  // namespace
}  // namespace hydmo
