// The interception sub-model as the driver builds and wires it (evapotranspiration,
// snow and silting-up have tests of their own).
#include "sub_model_shell_test.h"
#include "vertical/interception_model.h"

namespace hydmo::test {
namespace {

constexpr int kCapacity = 200;

// The single row of this suite. exerciseInactive makes the calls that a model with method 0 has to
// take without failing, and step makes one time step with the same arguments.
const ShellCase kCases[] = {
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
           // Starts at -1 so that the check for 0 shows that SetupTracers wrote the code itself.
           int error = -1;
           ic.SetupTracers(error, 2, nullptr, nullptr, kCapacity);
           EXPECT_EQ(error, 0);
           // Two tracers were asked for, yet a model with method 0 keeps none.
           EXPECT_EQ(ic.tracerCount, 0);
           ic.RunTimeStep(0, 12, 1, 1, 2001);
           ic.FlushBuffers();
         },
     .step =
         [](SubModel& m) { static_cast<InterceptionModel&>(m).RunTimeStep(0, 12, 1, 1, 2001); }},
};

INSTANTIATE_TEST_SUITE_P(Vertical, SubModelShellTest, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace hydmo::test
