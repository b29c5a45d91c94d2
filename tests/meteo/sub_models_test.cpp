// The components of the meteorological forcing as the driver builds and wires them (the
// radiation correction has tests of its own).
#include <memory>
#include <string>
#include <vector>

#include "meteo/meteo_interpolator.h"
#include "meteo/precipitation_correction.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

constexpr int kCapacity = 200;

// The shell is only included for its run context.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SubModelShellTest);

// ---- interpolators ----

TEST_F(SubModelContextTest, InterpolatorFailureIsStoredAndThrown) {
  // This run has no grid "RelCellArea".
  WriteControl("[temperature]\n1\n");
  int error = -1;
  std::unique_ptr<MeteoInterpolator> interpolator;
  EXPECT_EQ(ExitCodeOf([&] {
              interpolator = std::make_unique<MeteoInterpolator>(error, context_, nullptr,
                                                                 kCapacity, "temperature", 3);
            }),
            exit_codes::kRelCellAreaMissing);
  EXPECT_EQ(error, exit_codes::kRelCellAreaMissing);
  EXPECT_FALSE(interpolator);
  EXPECT_THAT(Console(), HasSubstr("Hydmo-KLV no longer works without a RelCellArea-Grid."));
}

// ---- precipitation correction ----

class PrecipitationCorrectionTest : public SubModelContextTest {
 protected:
  // Builds the correction without interpolators; returns its constructor's result.
  int Build() {
    int error = -1;
    EXPECT_EQ(ExitCodeOf([&] {
                correction_ = std::make_unique<PrecipitationCorrection>(error, context_, nullptr, 0,
                                                                        names_, 1);
              }),
              0)
        << "the constructor must not throw";
    return error;
  }
  // The section with its switch and the five factors.
  static std::string Section(const std::string& correctionSwitch) {
    return "[precipitation_correction]\n" + correctionSwitch +
           "   do it\n1.0  threshold\n1.05\n0.01\n1.2\n0.1\n";
  }

  std::vector<std::string> names_ = {""};
  std::unique_ptr<PrecipitationCorrection> correction_;
};

TEST_F(PrecipitationCorrectionTest, MissingSectionOrSwitch) {
  WriteControl("[other_model]\n1\n");
  EXPECT_EQ(Build(), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, [precipitation_correction]; (EOF)not found!");

  WriteControl("[precipitation_correction]\nyes\n");
  EXPECT_EQ(Build(), exit_codes::kControlFileKey);
  ExpectFatal("error in control file, do_it fuer ; precipitation_correctionnot found!");
  EXPECT_EQ(correction_->controlFile, nullptr);
}

TEST_F(PrecipitationCorrectionTest, SwitchZeroLeavesItInactive) {
  WriteControl(Section("0"));
  ASSERT_EQ(Build(), 0);
  EXPECT_EQ(correction_->IsActive(), 0);
  EXPECT_FALSE(correction_->IsGridCorrectionMode());
  EXPECT_EQ(correction_->controlFile, nullptr);
  correction_->SetMaxElevation(2500);
  EXPECT_NO_THROW(correction_->CorrectStationValues());
  EXPECT_NO_THROW(correction_->CorrectGrid());
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("FATAL")));
}

TEST_F(PrecipitationCorrectionTest, SwitchOnNeedsThePrecipitationGridUnlessRoutingOnly) {
  WriteControl(Section("1"));
  EXPECT_EQ(Build(), exit_codes::kGridMissing);
  ExpectFatal(
      "\n---------------- !!! ERROR !!!  --------------------------\nprecipitation not found in "
      "memory,\nThese data are needed within precipitation_correction");
  EXPECT_EQ(correction_->controlFile, nullptr);

  // Without interpolated inputs there is nothing to correct.
  context_.routingOnly = 1;
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(correction_->IsActive(), 0);
}

}  // namespace
}  // namespace hydmo::test
