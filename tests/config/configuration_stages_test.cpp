// The staged set-up from the control file through the parameter tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "config/configuration.h"
#include "config/land_use_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "test_directory.h"

namespace hydmo {
namespace {

// Runs the staged set-up of a Configuration on control files assembled from the section texts
// below. Each test joins the sections into one string, with some of them swapped or removed, and
// RunStages writes it to disk and runs stage after stage until one throws or the last wanted stage
// is done. The tests then check the exit code, the text in console_, and the switches and tables
// left in config_ and table_. Stopping after stage 5 keeps the runs clear of the zone grid, which
// is not opened before stage 6.
const std::string kGlobal =
    "[output_interval]\n24\n1\n0\n60\ntimestep = 60\n\n[output_list]\n1\n5\n\n"
    "[coordinates]\n47.5\n8.25\n15\n1\n\n[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n\n";
const std::string kGrids =
    "[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n1\nsoil.asc "
    "soil_types 0\n\n";
const std::string kTime =
    "[model_time]\nstartyear = 2001\nstartmonth = 3\nstartday = 2\nstarthour = 6\n"
    "startminute = 0\nendyear = 2001\nendmonth = 12\nendday = 31\nendhour = 23\nendminute = 0\n\n";
const std::string kLandUse =
    "[landuse_table]\n1\n8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 1 3 "
    "3 1 0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n\n";
const std::string kSoil =
    "[soil_table]\n1\n4 loam {\n  method = MultipleHorizons;\n  layers = 3;\n  ksat = 1e-5;\n"
    "  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n  Par_n = 1.56;\n"
    "  thickness = 0.1;\n}\n\n";
const std::string kIrrigationOff = "[irrigation]\n0\n\n";
const std::string kRadiation = "[radiation_correction]\n1\n\n";

// Changes the first occurrence only and returns the text unchanged when there is none. A search
// text that no longer matches its section therefore leaves a complete control file, and the case
// expecting an error fails with code 0.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class StagedSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::TempDir() + "stages";
    diag_ = std::make_unique<DiagnosticsStream>(base_ + ".diag.xml", 4, 0, 1, &console_);
  }
  void TearDown() override {
    // config_ was given the raw pointer held by diag_, so it is destroyed first.
    config_.reset();
    diag_.reset();
    std::remove((base_ + ".ctl").c_str());
    std::remove((base_ + ".ctl.intern").c_str());
    std::remove((base_ + ".diag_0.xml").c_str());
  }
  // Runs the stages until one throws; returns its exit code (0 when none does).
  int RunStages(const std::string& control, int lastStage) {
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before Configuration is given its name.
    std::ofstream(base_ + ".ctl", std::ios::binary) << control;
    int error = 0;
    config_ = std::make_unique<Configuration>(error, diag_.get(), base_ + ".ctl", nullptr, 200, 2,
                                              &table_);
    EXPECT_EQ(error, 0);
    // The stage is compared before each run, so lastStage itself is still run: after a clean run
    // to 5, GetStage() gives 6. Exceptions other than ExitCode are not caught here and fail the
    // test.
    bool done = false;
    try {
      while (!done && config_->GetStage() <= lastStage) config_->RunInitStage(done);
    } catch (const ExitCode& e) {
      return e.code;
    }
    return 0;
  }

  std::string base_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsStream> diag_;
  GridTable table_;
  std::unique_ptr<Configuration> config_;
};

TEST_F(StagedSetUp, ReadsTheTablesBeforeTheDomain) {
  const std::string control =
      kGlobal + kGrids + kTime + kLandUse + kSoil + kIrrigationOff + kRadiation;
  ASSERT_EQ(RunStages(control, 5), 0) << console_.str();
  EXPECT_EQ(config_->GetStage(), 6);
  ASSERT_NE(config_->landUseTable, nullptr);
  // The control file lists one land use, code 8, yet it stands at index 1: index 0 holds an entry
  // with code 1 that is not from the file. The soil table has the same layout, with loam, code 4,
  // at index 1.
  EXPECT_EQ(config_->landUseTable[0].GetCode(), 1);
  EXPECT_EQ(config_->landUseTable[1].GetCode(), 8);
  ASSERT_NE(config_->soilTable, nullptr);
  EXPECT_EQ(config_->soilTable[0].code, 1);
  EXPECT_EQ(config_->soilTable[1].code, 4);
  EXPECT_EQ(config_->multiLayerLandUseTable, nullptr);
  EXPECT_EQ(config_->irrigationTable, nullptr);
  EXPECT_EQ(config_->irrigationSwitch, 0);
  EXPECT_EQ(config_->radiationCorrectionSwitch, 1);
  EXPECT_EQ(table_[1].fileName, "zones.asc");
  EXPECT_EQ(config_->endDate.year, 2001);

  // The domain stage reads the zone grid named in the control file (none here).
  bool done = false;
  // Relies on there being no zones.asc in the working directory. The failure line is reached only
  // if the stage returns normally.
  try {
    config_->RunInitStage(done);
    ADD_FAILURE() << "stage 6 must not pass without a zone grid";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, exit_codes::kGridOpen);
  }
  EXPECT_NE(console_.str().find("error opening zones.asc"), std::string::npos) << console_.str();
}

TEST_F(StagedSetUp, MissingOrBadTableSectionsEndWithTheirCodes) {
  const std::string all = kGlobal + kGrids + kTime + kLandUse + kSoil + kIrrigationOff + kRadiation;
  struct Case {
    const char* name;
    std::string control;
    int code;
    const char* message;
  } cases[] = {
      {"no land-use table", Replace(all, "[landuse_table]", "[landuse_tables]"), 17,
       "[landuse_table]; (EOF)not found!"},
      {"no soil table", Replace(all, "[soil_table]", "[soil]"), 17,
       "[soil_table]; (EOF)not found!"},
      {"no irrigation section", Replace(all, kIrrigationOff, ""), 17,
       "[irrigation]; (EOF)not found!"},
      {"irrigation on without its table", Replace(all, kIrrigationOff, "[irrigation]\n1\n\n"), 17,
       "[irrigation_table]; (EOF)not found!"},
      {"no radiation correction", Replace(all, kRadiation, ""), 17,
       "[radiation_correction]; (EOF)not found!"},
      {"unknown soil method", Replace(all, "MultipleHorizons", "Richards"), 29, "Richards"},
      {"no model time", Replace(all, "[model_time]", "[modeltime]"), 17, "[model_time]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // diag_ and console_ serve all cases, so text left from an earlier case could otherwise
    // satisfy the search for this message.
    console_.str("");
    EXPECT_EQ(RunStages(c.control, 5), c.code);
    EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    // Without this, RunStages would build the next Configuration while the previous one still
    // exists, both holding pointers to the same table_.
    config_.reset();
  }
}

TEST_F(StagedSetUp, IrrigationTableIsReadWhenSwitchedOn) {
  // Takes the place of kIrrigationOff between the soil and radiation sections; the switch of 1 is
  // what makes the table section required.
  const std::string irrigation =
      "[irrigation]\n1\n\n[irrigation_table]\n1\n1 field 2 0 3.45 0.5 starting from 05 01 with "
      "10 mm to 05 31 with 20 mm every 10 days\n\n";
  const std::string control = kGlobal + kGrids + kTime + kLandUse + kSoil + irrigation + kRadiation;
  ASSERT_EQ(RunStages(control, 5), 0) << console_.str();
  EXPECT_EQ(config_->irrigationSwitch, 1);
  ASSERT_NE(config_->irrigationTable, nullptr);
}

}  // namespace
}  // namespace hydmo
