// The surface-routing model as the driver builds and wires it (the groundwater model has
// tests of its own).
#include <memory>

#include "lateral/surface_routing_model.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {
namespace {

constexpr int kCapacity = 200;

// Any array pointers: the setters of an inactive sub-model must not keep them.
double** SomeArrays() {
  static double row[3] = {0, 1, 2};
  static double* rows[2] = {row, row};
  return rows;
}

const ShellCase kCases[] = {
    {.name = "SurfaceRouting",
     .module = "SurfaceRoutingModel",
     .offInRoutingOnly = true,
     .spinUp = SpinUpEffect::kOff,
     .build = [](int& error, const SubModelContext& c) -> SubModel* {
       return new SurfaceRoutingModel(error, c, nullptr, kCapacity, 4);
     },
     .exerciseInactive =
         [](SubModel& m) {
           auto& sr = static_cast<SurfaceRoutingModel&>(m);
           sr.SetDumpOptions(true, false, true, 0);
           sr.SetBaseflowArrays(SomeArrays());
           double constants[2] = {0, 60};
           sr.SetDirectRunoffStorageConstants(constants);
           sr.SetInterflowStorageConstants(constants);
           sr.ReadState("storage.ftz_0", 1);
           EXPECT_EQ(sr.GetSubbasinRunoff(), nullptr);
           int error = -1;
           sr.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           sr.StartTimeStep({0, 12, 1, 1, 2001});
           sr.RunSubStep({0, 12, 1, 1, 2001});
           sr.FinishTimeStep({0, 12, 1, 1, 2001});
           sr.FlushBuffers();
           sr.FreeBuffers(true);
         },
     .step =
         [](SubModel& m) {
           static_cast<SurfaceRoutingModel&>(m).StartTimeStep({0, 12, 1, 1, 2001});
         }},
};

INSTANTIATE_TEST_SUITE_P(Lateral, SubModelShellTest, ::testing::ValuesIn(kCases), CaseName());

// A surface routing that is on but never set up its runoff arrays must not hand the
// channel routing an absent array as if there were no runoff.
TEST_F(SubModelContextTest, SurfaceRunoffAskedForBeforeItExists) {
  WriteControl("[SurfaceRoutingModel]\n0\n60\n");
  int error = -1;
  SurfaceRoutingModel routing(error, context_, nullptr, kCapacity, 1);
  ASSERT_EQ(error, 0);
  routing.moduleSwitch = 1;
  EXPECT_EQ(ExitCodeOf([&] { routing.GetSubbasinRunoff(); }), exit_codes::kRunoffArraysMissing);
  ExpectFatal(
      "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers "
      "error!)");
}

}  // namespace
}  // namespace hydmo::test
