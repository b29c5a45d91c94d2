// The radiation correction on bands of rows: the terrain shade crosses the bands, and on
// any number of processes the gathered grids equal the kernels run over the whole
// domain in one process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/mpi_domain_fixture.h"
#include "core/solar_geometry.h"
#include "meteo/inclined_radiation.h"
#include "meteo/radiation_correction.h"

namespace hydmo::testing {
namespace {

// The place and day of the run: 47° N, 8° E on a clock of 15° E, 21 June.
constexpr double kLatitude = 47;
constexpr double kLongitude = 8;
constexpr double kMeridian = 15;
constexpr int kDay = 21;
constexpr int kMonth = 6;
// This and kScaling must match the last line (2) and the scaling line (1.5) of the control section
// that the test writes, or the reference would compute a different step from the model.
constexpr int kSubsteps = 2;
constexpr double kScaling = 1.5;

class RadiationCorrectionMpiTest : public MPIDomainTest {
 protected:
  // Two ridges: one east-west in row 3 and one north-south in column 3, on ground that
  // rises to the east; the domain's other cells hold slopes of every direction.
  static double Elevation(int r, int c) {
    // The two ridges add up where they cross: cell (3, 3) stands at 400 + 15 + 150 + 120 = 685,
    // while (4, 4) beside it is at 420.
    return 400.0 + 5 * c + (r == 3 ? 150 : 0) + (c == 3 ? 120 : 0);
  }
  // Slopes run from 0° to 35° in steps of 5°, aspects from 0° to 315° in steps of 45°. Cell (3, 3)
  // gets 5 * (9 % 8) = 5° and 45 * (12 % 8) = 180°, a gentle south slope.
  static double Slope(int r, int c) { return 5.0 * ((r + 2 * c) % 8); }
  static double Aspect(int r, int c) { return 45.0 * ((3 * r + c) % 8); }
  // Values run from 0.05 to 0.65. Where r + c is a multiple of 5 the cell gets 0.05, which the
  // beam kernel takes as overcast and treats as flat, so both of its branches are exercised.
  static double Sunshine(int r, int c) { return 0.05 + 0.15 * ((r + c) % 5); }
  static double Temperature(int r, int c, int s) { return 12.0 + 0.5 * r - 0.25 * c + s; }

  void SetUp() override {
    MPIDomainTest::SetUp();
    GridMatrix elevation = Whole(Elevation);
    // Registered over rows 1 to kRows, because Reference() later reads entry 2 as the elevation of
    // the whole domain.
    obj_->RegisterGrid(2, "dem.asc", elevation, nullptr, 1, "[elevation_model]", 0, 1, kRows);
    Decompose();
    zoneGrid_ = Whole([](int r, int c) { return DefaultDomain(r, c) ? 1.0 : kNodata; });
    table_[1].grid = zoneGrid_;
    RegisterInput("slope_angle", Whole(Slope));
    RegisterInput("slope_aspect", Whole(Aspect));
    RegisterInput("sunshine_duration", Whole(Sunshine));
    // The zeros are only a placeholder: the test refills this grid before every step.
    temperatureIndex_ = RegisterInput("temperature", Whole([](int, int) { return 0.0; }));
    zoneRecords_[1].zoneCode = 1;

    context_ = BandContext()
                   .Location(kLatitude, kLongitude, kMeridian)
                   .Zones(zoneIndex_, zoneRecords_, 1)
                   .Start(ModelDate{0, 0, kDay, kMonth, 2001});
  }
  void TearDown() override {
    // The model goes first, while the fixture state it was built on still exists.
    model_.reset();
    MPIDomainTest::TearDown();
  }

  // The step ending at hour through the kernels over the whole domain: sub-steps,
  // shade, inclined sums and the factor, as one process would compute them.
  void Reference(int hour, const RadiationCorrectionRowGrids& g, double& horizontal) {
    const int* days = obj_->daysPerMonth;
    const double declination = SolarDeclination(kDay, kMonth, days);
    const double equation = EquationOfTime(kDay, kMonth, days, kEquationOfTimeTable.data());
    double rise = 0;
    double set = 0;
    SunriseSunset(kLatitude, kLongitude, kMeridian, declination, equation, rise, set);
    // Brings both times onto the 0 to 24 clock: -0.5 becomes 23.5 and 24.5 becomes 0.5.
    rise = std::fmod(rise + 24, 24);
    set = std::fmod(set + 24, 24);
    TerrainGrids terrain{table_[2].grid, zoneGrid_, kRows, kCols, 50, kNodata};
    ResetRadiationCorrectionRows(g);
    horizontal = 0;
    const double length = 1.0 / kSubsteps;
    for (int i = 0; i < kSubsteps; ++i) {
      // For hour 5 the centres are 4.25 and 4.75, so the sub-steps cover 4 to 4.5 and 4.5 to 5.
      const double centre = hour - 1 + (i + 0.5) * length;
      const SubStepDaylight daylight =
          DaylightOfSubStep(centre - length / 2, centre + length / 2, rise, set);
      SunOfSubStep sun;
      sun.night = daylight.night;
      sun.daylightFraction = daylight.daylightFraction;
      if (!sun.night) {
        double azimuth = 0;
        double elevation = 0;
        // The sun is placed at the middle of the lit part, which differs from the centre when
        // sunrise or sunset falls inside the sub-step.
        SolarAzimuth(kLatitude, kLongitude, DaylightMiddle(centre, length, daylight), kMeridian,
                     declination, equation, azimuth, elevation);
        sun.azimuth = azimuth;
        sun.zenith = kSolarPi / 2 - elevation;
        sun.cosZenith = std::cos(sun.zenith);
        sun.beamEnergy = DirectBeamEnergy(elevation, sun.cosZenith, sun.daylightFraction, length);
      }
      horizontal += sun.beamEnergy * sun.cosZenith;
      // Shade is cleared even at night, when nothing is cast, so that none carries over from the
      // sub-step before. After the loop the grid therefore holds the shade of the last sub-step
      // only.
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          if (DefaultDomain(r, c)) g.shadow[r][c] = 0;
      if (!sun.night) CastTerrainShadow(terrain, sun.azimuth, kSolarPi / 2 - sun.zenith, g.shadow);
      // Must follow the cast, since the shade decides which cells receive the beam.
      SumInclinedRadiationRows(g, sun);
    }
    // Runs once after the loop, because the factor needs the sums of all sub-steps.
    ApplyRadiationCorrectionRows(g, horizontal, true, kScaling);
  }

  GridMatrix zoneGrid_ = nullptr;
  int temperatureIndex_ = 0;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  SubModelContext context_;
  std::unique_ptr<RadiationCorrection> model_;
};

TEST_F(RadiationCorrectionMpiTest, GridsEqualTheWholeDomainInOneProcess) {
  if (rank_ == 0)
    test::WriteFile(
        context_.controlFileName,
        "[radiation_correction]\n1\n60\n2\ntkorr\n0\n1.5\nexkorr\n0\nshadow\n0\n1\n2\n");
  // Keeps the other processes from reading the control file before process 0 has written it.
  MPI_Barrier(MPI_COMM_WORLD);
  // Starts nonzero, so the assertion below passes only if the constructor reports success itself.
  int error = -1;
  model_ = std::make_unique<RadiationCorrection>(error, context_, nullptr, 200);
  ASSERT_EQ(error, 0) << console_.str();

  // The reference grids over the whole domain, on process 0.
  RadiationCorrectionRowGrids g;
  g.firstRow = 1;
  g.lastRow = kRows;
  g.ncols = kCols;
  g.nodata = kNodata;
  g.cells = Whole([](int r, int c) { return DefaultDomain(r, c) ? 1.0 : 0.0; });
  g.slope = Whole(Slope);
  g.aspect = Whole(Aspect);
  g.sunshine = Whole(Sunshine);
  g.temperature = Whole([](int, int) { return 0.0; });
  g.shadow = Whole([](int, int) { return 0.0; });
  g.correction = Whole([](int, int) { return 0.0; });
  g.inclinedSum = Whole([](int, int) { return 0.0; });
  g.correctedTemperature = Whole([](int, int) { return 0.0; });

  int shadedCells = 0;
  // The sweep runs from about sunrise until after sunset on this June day, so it takes in dark,
  // partly lit and fully lit sub-steps.
  for (int hour = 5; hour <= 21; ++hour) {
    SCOPED_TRACE("hour " + std::to_string(hour));
    GridMatrix temperature = table_[temperatureIndex_].grid;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        temperature[r][c] = g.temperature[r][c] = Temperature(r, c, hour);
    model_->RunTimeStep({0, hour, kDay, kMonth, 2001});
    double horizontal = 0;
    if (rank_ == 0) Reference(hour, g, horizontal);

    auto compare = [&](int index, const char* name, GridMatrix expected) {
      // Every process has to take part in the gather, so the rank test comes after it.
      GridMatrix whole = model_->GatherGridCopy(index, nullptr);
      if (rank_ != 0) return;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          if (!DefaultDomain(r, c)) continue;
          SCOPED_TRACE(std::string(name) + " row " + std::to_string(r) + " column " +
                       std::to_string(c));
          // Exact equality, with no tolerance: splitting the rows into bands may not change even
          // the last bit.
          EXPECT_EQ(whole[r][c], expected[r][c]);
        }
      // The gathered copy belongs to the caller and is released here on process 0.
      obj_->FreeMatrix(whole, 1, kRows, 1, kCols);
    };
    compare(model_->CorrectionIndex(), "factor", g.correction);
    compare(model_->InclinedSumIndex(), "Ieff_max", g.inclinedSum);
    compare(model_->CorrectedTemperatureIndex(), "corr_temperature", g.correctedTemperature);
    compare(model_->ShadowIndex(), "Shadow", g.shadow);
    if (rank_ == 0)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          if (DefaultDomain(r, c) && g.shadow[r][c] == 1) ++shadedCells;
  }
  // The ridges shade cells in some sub-steps: the rays had something to carry.
  if (rank_ == 0) {
    // Guards against a comparison that passes merely because no shade was ever cast. Only process
    // 0 counts, so elsewhere the counter stays 0.
    EXPECT_GT(shadedCells, 0);
  }
}

}  // namespace
}  // namespace hydmo::testing
