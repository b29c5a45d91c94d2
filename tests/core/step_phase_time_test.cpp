// The parts of a step: a part opened inside another counts alone (the outer one's clock
// pauses), and the part that was current before comes back when a part ends, also when
// its work throws.
#include "core/step_phase_time.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/platform.h"

namespace hydmo {
namespace {

// Works until this thread has used at least the given processor seconds.
void Work(double seconds) {
  const double start = ThreadProcessorSeconds();
  volatile double sink = 0;
  while (ThreadProcessorSeconds() - start < seconds) sink = sink + 1;
}

TEST(StepPhaseTime, AnInnerPartCountsAloneAndTheOuterOneComesBack) {
  ASSERT_EQ(CurrentStepPhase(), StepPhase::kNone);
  const double outerBefore = StepPhaseProcessorSeconds(StepPhase::kSoil);
  const double innerBefore = StepPhaseProcessorSeconds(StepPhase::kGroundwater);
  constexpr double kInnerWork = 0.02;
  InStepPhase(StepPhase::kSoil, [&] {
    EXPECT_EQ(CurrentStepPhase(), StepPhase::kSoil);
    InStepPhase(StepPhase::kGroundwater, [&] {
      EXPECT_EQ(CurrentStepPhase(), StepPhase::kGroundwater);
      Work(kInnerWork);
    });
    EXPECT_EQ(CurrentStepPhase(), StepPhase::kSoil);
  });
  EXPECT_EQ(CurrentStepPhase(), StepPhase::kNone);
  const double inner = StepPhaseProcessorSeconds(StepPhase::kGroundwater) - innerBefore;
  const double outer = StepPhaseProcessorSeconds(StepPhase::kSoil) - outerBefore;
  EXPECT_GE(inner, kInnerWork);
  // The outer part did next to nothing itself: the inner part's work is not in it.
  EXPECT_LT(outer, kInnerWork / 2);
}

TEST(StepPhaseTime, APartEndedByAnExceptionGivesBackTheOneBefore) {
  InStepPhase(StepPhase::kChannelRouting, [] {
    EXPECT_THROW(InStepPhase(StepPhase::kDomainOutput, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(CurrentStepPhase(), StepPhase::kChannelRouting);
  });
  EXPECT_EQ(CurrentStepPhase(), StepPhase::kNone);
}

}  // namespace
}  // namespace hydmo
