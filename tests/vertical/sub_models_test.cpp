// The sub-models of evapotranspiration, interception and snow as the driver builds and
// wires them (the silting-up model has tests of its own).
#include "sub_model_shell_test.h"
#include "vertical/evapotranspiration_model.h"
#include "vertical/interception_model.h"
#include "vertical/snow_model.h"

namespace hydmo::test {
namespace {

constexpr int kCapacity = 200;

// Any grid pointer: the setters of an inactive sub-model must not keep it.
GridMatrix SomeGrid() {
  static double row[3] = {0, 1, 2};
  static double* rows[2] = {row, row};
  return rows;
}

const ShellCase kCases[] = {
    {.name = "Evapotranspiration",
     .module = "evapotranspiration",
     .offInRoutingOnly = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return new EvapotranspirationModel(error, c, nullptr, kCapacity);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& et = static_cast<EvapotranspirationModel&>(m);
           et.SetRadiationCorrectionGrid(SomeGrid());
           et.SetSolidSnowStorageGrid(SomeGrid());
           et.SetSnowMethod(5);
           et.ReadLakeModel("[lake_model]");
           et.RunPotentialEvapotranspiration(0, 12, 1, 1, 2001);
           et.RunSnowEvaporation(0, 12, 1, 1, 2001);
           et.BeginRealEvapotranspiration(0, 12, 1, 1, 2001);
           et.RunSubStep(0, 12, 1, 1, 2001);
           et.FinishTimeStep(0, 12, 1, 1, 2001);
           et.FlushBuffers();
         },
     .step =
         [](SubModel& m) {
           static_cast<EvapotranspirationModel&>(m).RunPotentialEvapotranspiration(0, 12, 1, 1,
                                                                                   2001);
         }},
    {.name = "Interception",
     .module = "interception_model",
     .offInRoutingOnly = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return new InterceptionModel(error, c, nullptr, kCapacity);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& ic = static_cast<InterceptionModel&>(m);
           EXPECT_EQ(ic.GetMethod(), 0);
           ic.SetSnowTransition(0.5, 1.0);
           int error = -1;
           ic.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           EXPECT_EQ(ic.tracerCount, 0);
           ic.RunTimeStep(0, 12, 1, 1, 2001);
           ic.FlushBuffers();
         },
     .step =
         [](SubModel& m) { static_cast<InterceptionModel&>(m).RunTimeStep(0, 12, 1, 1, 2001); }},
    {.name = "Snow",
     .module = "snow_model",
     .offInRoutingOnly = true,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return new SnowModel(error, c, nullptr, kCapacity);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& snow = static_cast<SnowModel&>(m);
           snow.SetRadiationCorrectionGrid(SomeGrid());
           EXPECT_EQ(snow.GetSolidSnowStorageGrid(), nullptr);
           EXPECT_EQ(snow.GetMethod(), 0);
           EXPECT_EQ(snow.GetT0R(), 0);
           EXPECT_EQ(snow.GetTransitionZone(), 0);
           snow.SelectInputGrids(1);
           snow.ReadLakeModel("[lake_model]");
           snow.SetHeatTransferActive(true);
           snow.SetLayeredSnow(true, nullptr, 1.5);
           snow.SetDumpMode(true, false, false, 5);
           snow.SetSubbasinRunoff(SomeGrid());
           EXPECT_EQ(snow.initialised, 0);  // only an active snow model is marked
           snow.ReadState("storage.ftz", 1);
           int error = -1;
           snow.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           EXPECT_EQ(snow.tracerCount, 0);
           snow.RunTimeStep(0, 12, 1, 1, 2001);
           snow.FinishTimeStep(0, 12, 1, 1, 2001);
           snow.FlushBuffers();
         },
     .step = [](SubModel& m) { static_cast<SnowModel&>(m).RunTimeStep(0, 12, 1, 1, 2001); }},
};

INSTANTIATE_TEST_SUITE_P(Vertical, SubModelShellTest, ::testing::ValuesIn(kCases), CaseName());

// An evapotranspiration that is on: its sub-step belongs to the soil model and does
// nothing, and without a snow model there is no snow to evaporate; with one, the snow
// evaporation is work this build does not have.
TEST(EvapotranspirationModelOn, SubStepAndSnowEvaporationWithoutSnow) {
  SubModelContext context;  // no zones: the base reads no section and leaves it off
  int error = -1;
  EvapotranspirationModel et(error, context, nullptr, kCapacity);
  ASSERT_EQ(error, 0);
  et.moduleSwitch = 1;
  EXPECT_NO_THROW(et.RunSubStep(0, 12, 1, 1, 2001));
  EXPECT_NO_THROW(et.RunSnowEvaporation(0, 12, 1, 1, 2001));
  et.SetSolidSnowStorageGrid(SomeGrid());
  EXPECT_EQ(ExitCodeOf([&] { et.RunSnowEvaporation(0, 12, 1, 1, 2001); }),
            exit_codes::kConstructorException);
}

}  // namespace
}  // namespace hydmo::test
