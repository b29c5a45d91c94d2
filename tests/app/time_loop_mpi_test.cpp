// The order of one step, seen through what the sub-models compute: a small basin with
// interpolated precipitation and temperature, evapotranspiration after Hamon,
// interception and the silting-up model runs three days through the whole driver. Each
// day's potential transpiration must come from that day's temperature and each day's
// direct runoff from that day's throughfall, which is that day's precipitation (the
// canopy holds nothing); a sub-model called before its inputs were made would see the
// day before. With the regional superposition on, precipitation is corrected on the grid
// after the superposition took it. The same numbers on every process count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "test_util.h"
#include "vertical/evapotranspiration_model.h"

namespace hydmo {
namespace {

using test::ReadLines;
using test::WriteFile;

constexpr int kRows = 6;
constexpr int kCols = 12;

// One station in the middle of the basin: every cell takes its values.
struct Day {
  int day;               // of June 2001
  double precipitation;  // mm
  double temperature;    // degC
};
constexpr Day kDays[] = {{1, 30, 5}, {2, 0, 25}, {3, 50, 15}};

std::string Grid(double value) {
  std::ostringstream out;
  out << "ncols " << kCols << "\nnrows " << kRows
      << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) out << (c > 0 ? " " : "") << value;
    out << "\n";
  }
  return out.str();
}

std::string StationFile(const char* title, double Day::*field) {
  std::ostringstream out;
  out << title << "\nYY\tMM\tDD\tHH\t100\nx\tx\tx\tx\t200\ny\ty\ty\ty\t300\n-\t-\t-\t-\tmiddle\n";
  for (const Day& d : kDays) out << "2001\t06\t0" << d.day << "\t24\t" << d.*field << "\n";
  return out.str();
}

// Method 1 (inverse distance) of one station; write code 0, no statistics of its own.
std::string InterpolatorSection(const std::string& name, double low) {
  return "[" + name + "]\n1\n" + name + ".txt\nnone\n" + name + ".asc\n0\n1.0\n" + name +
         "_zones.txt 0\n9998\n2\n0.5\n100000\n0\n1\n" + std::to_string(low) + "\n" +
         std::to_string(low) + "\n1000\n1000\n0\n";
}

// radiationCorrection: the whole [radiation_correction] section; forcing: the
// [RegionalSuperposition] and [precipitation_correction] sections, empty for both off.
std::string ControlFile(const std::string& dir, const std::string& radiationCorrection,
                        const std::string& forcing) {
  std::string text =
      "[output_interval]\n24\n0\n0\n0\ntimestep = 1440\nWriteAsciiGrids = 1\n"
      "DefaultOutputDirectory = " +
      dir +
      "output/\n\n[output_list]\n0\n\n"
      // On the equator, with the clock on the meridian, every day has 12 hours of light.
      "[coordinates]\n0\n0\n0\n0\n\n"
      "[meteo_data_count]\n2\n\n[meteo_names]\nprecipitation\ntemperature\n\n"
      "[zone_grid]\n" +
      dir + "zones.asc\n\n[elevation_model]\n" + dir +
      "dem.asc\n\n"
      "[standard_grids]\n5\n" +
      dir + "landuse.asc landuse fillcode=1\n" + dir + "zones.asc regression_regions fillcode=1\n" +
      dir +
      "soils.asc soil_types fillcode=1\n"
      "albedo albedo fillcode=2 readcode=0 defaultValue=0.2\n"
      "surfstor SurfStorSiltingUp fillcode=2 readcode=0 defaultValue=0\n\n"
      "[variable_grids]\n0\n\n[region_transition_distance]\n500\n\n"
      "[model_time]\nstartyear = 2001\nstartmonth = 6\nstartday = 1\nstarthour = 24\n"
      "startminute = 0\nendyear = 2001\nendmonth = 6\nendday = 3\nendhour = 24\nendminute = 0\n\n" +
      InterpolatorSection("precipitation", 0) + "\n" + InterpolatorSection("temperature", -100) +
      "\n"
      "[landuse_table]\n1\n1 cropland { method = VariableDayCount;\n"
      "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;\n"
      "  JulDays = 1, 366;\n  Albedo = 0.2, 0.2;\n  rsc = 80, 80;\n  LAI = 2, 2;\n"
      "  Z0 = 0.1, 0.1;\n  VCF = 0.5, 0.5;\n  RootDepth = 0.5, 0.5;\n  AltDep = 0, 0;\n"
      "  SoilTillage = 100, 250;\n  IntercepCap = 0;\n}\n\n"
      "[soil_table]\n1\n1 loam {\n  method = MultipleHorizons;\n  layers = 3;\n  ksat = 1e-5;\n"
      "  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n  Par_n = 1.56;\n"
      "  thickness = 0.1;\n  GrainSizeDist = 0.4 0.4 0.2 0 0 0 0;\n}\n\n";
  if (forcing.empty()) {
    text += "[RegionalSuperposition]\n0\n1440\n\n[precipitation_correction]\n0\n\n";
  } else {
    text += forcing;
  }
  for (const char* section :
       {"substance_transport", "snow_model", "unsatzon_model", "SurfaceRoutingModel", "irrigation",
        "groundwater_flow", "routing_model", "special_output", "data_assimilation"})
    text += std::string("[") + section + "]\n0\n1440\n\n";
  text += radiationCorrection;
  // Hamon with PEC 1 in every month; potential transpiration statistics with 4 decimals.
  text +=
      "[evapotranspiration]\n1\n1440\n2\n1 1 1 1 1 1 1 1 1 1 1 1\n"
      "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n0.5\n"
      "etp.asc\n0\netp_zones.txt 2001\netr.asc\n0\netr_zones.txt 0\nepot.asc\n0\nepot.txt 0\n"
      "ereal.asc\n0\nereal.txt 0\nesnow.asc\n0\nesnow.txt 0\neip.asc\n0\neip.txt 0\nrgex.txt 0\n"
      "0.23 0.1 0.6 0.07\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1500\n"
      "2 3 4 5 6 7 8 7 6 5 4 3\n0.6 0.1\ncloud.txt 0\n\n";
  // Method 11 runs before the snow model; the silting-up model then takes its throughfall.
  text +=
      "[interception_model]\n1\n1440\n11\ntf.asc\n0\ntf_zones.txt 0\nei.asc\n0\nei.txt 0\n"
      "is.asc\n0\nis.txt 0\n0.2\n0\n\n";
  // I_0 = A = 1 mm/h and I_inf = B·d^C·(100·sand)^D = 1 mm/h: the infiltration capacity is
  // 24 mm on every day whatever the rain did before.
  text +=
      "[SiltingUpModel]\n1\n1440\n2\nsdisp_zones.txt 0\nqdsu_zones.txt 2001\n"
      "sdisp.asc\n0\nrainpause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n1\n2\n0\n"
      "1\n1\n0\n0\n0\n0\n0\n0\n";
  return text;
}

// Hamon's potential transpiration of a day of 12 hours of light at t degC, PEC 1.
double Hamon(double t) {
  const double es = 6.1078 * std::exp(17.269 * t / (t + 237.3));
  return 71.55434 * 0.5 * es / (t + 273.3);
}

// The basin column (zone 1) of the day rows of a statistics file.
std::vector<double> ZoneColumn(const std::string& path) {
  std::vector<double> values;
  const std::vector<std::string> lines = ReadLines(path);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    double year, month, day, hour, zone;
    row >> year >> month >> day >> hour >> zone;
    values.push_back(zone);
  }
  return values;
}

struct OrderCase {
  const char* name;
  const char* radiationCorrection;
  const char* temperatureGrid;  // the temperature evapotranspiration reads
  const char* forcing = "";     // superposition and precipitation correction, off when empty
  double correction = 1.0;      // factor of the precipitation that reaches the canopy
};

// The superposition doubles the interpolated precipitation in the only region; then the
// grid is corrected for rain without wind by 1.5. Corrected first, the superposition
// would hold three times the station value; corrected at the stations, likewise.
constexpr const char* kSuperposedAndCorrected =
    "[RegionalSuperposition]\n1\n1440\nNumberOfEntities = 1;\nprecipitation_regional {\n"
    "  entityinputgrid = precipitation; regions = 1; weights = 2.0;\n"
    "  outputgrid = regional.asc; writecode = 0;\n"
    "  outputtable = regional_zones.txt; statcode = 2001;\n}\n\n"
    "[precipitation_correction]\n1\n0.0\n1.5\n0.0\n1.5\n0.0\n\n";

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeLoopOrder : public ::testing::TestWithParam<OrderCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLoopOrder,
    ::testing::Values(
        OrderCase{"Interpolated", "[radiation_correction]\n0\n1440\n\n", "temperature"},
        // Method 4 corrects the temperature without shading; on flat land the correction
        // factor is 1 and the corrected temperature the interpolated one.
        OrderCase{"RadiationCorrected",
                  "[radiation_correction]\n1\n1440\n4\ntkorr.asc\n0\n2\nexkorr.asc\n0\n"
                  "shadow.asc\n0\n1\n1\n\n",
                  "corr_temperature"},
        OrderCase{"SuperposedThenCorrectedOnTheGrid", "[radiation_correction]\n0\n1440\n\n",
                  "temperature", kSuperposedAndCorrected, 1.5}),
    test::CaseName());

TEST_P(TimeLoopOrder, EachStepUsesItsOwnForcing) {
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const std::string dir = test::TempDir();
  if (rank == 0) {
    std::filesystem::create_directories(dir + "output");
    WriteFile(dir + "zones.asc", Grid(1));
    WriteFile(dir + "dem.asc", Grid(100));
    WriteFile(dir + "landuse.asc", Grid(1));
    WriteFile(dir + "soils.asc", Grid(1));
    WriteFile(dir + "precipitation.txt",
              StationFile("precipitation in mm per day", &Day::precipitation));
    WriteFile(dir + "temperature.txt", StationFile("temperature in degC", &Day::temperature));
    WriteFile(dir + "run.ctl",
              ControlFile(dir, GetParam().radiationCorrection, GetParam().forcing));
  }
  MPI_Barrier(MPI_COMM_WORLD);

  std::ostringstream console;
  auto stream = std::make_unique<DiagnosticsStream>(dir + "diag.xml", 4, rank, size, &console);
  std::string control = dir + "run.ctl";
  std::vector<char*> argv = {const_cast<char*>("hydmo"), control.data()};
  std::unique_ptr<Application> app;
  ASSERT_EQ(test::ExitCodeOf(
                [&] { app = std::make_unique<Application>(stream.get(), 2, argv.data(), 1); }),
            0)
      << console.str();
  // The temperature is rewritten every step by its producer: the driver said so.
  const EvapotranspirationModel& evapotranspiration = *app->GetEvapotranspirationModel();
  const int index = evapotranspiration.FindGrid(GetParam().temperatureGrid, false);
  ASSERT_GT(index, 0);
  EXPECT_EQ(evapotranspiration.InputGrids().temperature,
            (*evapotranspiration.gridTable)[index].grid);
  EXPECT_TRUE(evapotranspiration.InputGrids().temperatureRewritten);
  EXPECT_EQ(app->run(), 0) << console.str();
  EXPECT_EQ(app->GetStepCount(), 3);
  app->ClearMemory();
  app.reset();
  stream.reset();

  if (rank == 0) {
    const std::vector<double> etp = ZoneColumn(dir + "output/etp_zones.txt");
    const std::vector<double> runoff = ZoneColumn(dir + "output/qdsu_zones.txt");
    ASSERT_EQ(etp.size(), 3u);
    ASSERT_EQ(runoff.size(), 3u);
    const bool superposed = *GetParam().forcing != '\0';
    const std::vector<double> regional =
        superposed ? ZoneColumn(dir + "output/regional_zones.txt") : std::vector<double>();
    if (superposed) {
      ASSERT_EQ(regional.size(), 3u);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      const Day& d = kDays[i];
      SCOPED_TRACE("June " + std::to_string(d.day));
      // 5 degC: 1.1213 mm, 25 degC: 3.7988 mm, 15 degC: 2.1161 mm.
      EXPECT_NEAR(etp[i], Hamon(d.temperature), 6e-5);
      // Rain above the 24 mm capacity runs off: 6, 0 and 26 mm (21, 0 and 51 mm corrected).
      EXPECT_NEAR(runoff[i], std::max(GetParam().correction * d.precipitation - 24, 0.0), 6e-4);
      if (superposed) {
        EXPECT_NEAR(regional[i], 2.0 * d.precipitation, 6e-4);
      }
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace
}  // namespace hydmo
