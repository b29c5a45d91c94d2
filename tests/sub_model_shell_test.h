// Tests shared by the sub-models of every subsystem folder: how a sub-model is built from
// its control-file section (missing, switched off, switched on, run modes that turn it
// off) and that an inactive one does nothing. A folder's test file includes this header
// once and instantiates SubModelShellTest with a table of its sub-models.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/sub_model.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

// What a spin-up run on hydrologic response units does to a switched-on sub-model.
enum class SpinUpEffect { kNone, kOff, kIdle };

// One sub-model: how to build it and what its inactive form must do.
struct ShellCase {
  const char* name;
  const char* module;    // its module and section name
  bool required = true;  // a missing section ends the run (17)
  bool throws = false;   // failures leave the constructor as a thrown ExitCode
  bool offInRoutingOnly = false;
  SpinUpEffect spinUp = SpinUpEffect::kNone;
  // The lines a switched-on section holds after its time step.
  const char* sectionTail = "";
  // Switched on, it is built and refuses at its first step instead of at construction.
  bool refusesAtStep = false;
  // Built: switched on, it is built and on (its own tests cover its steps).
  bool available = false;
  // new's the sub-model; error receives its constructor's result.
  std::function<SubModel*(int& error, const SubModelContext& context)> build;
  // Calls every operation of the inactive sub-model and checks that its getters give
  // null, 0 or false.
  std::function<void(SubModel& model)> exerciseInactive;
  // One operation that computes; it must refuse when the sub-model is on.
  std::function<void(SubModel& model)> step;
};

inline void PrintTo(const ShellCase& c, std::ostream* os) {
  *os << c.name;
}

// A run context of one process over a 2 x 2 grid of one zone, with its control file in
// the test's directory.
class SubModelContextTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    zoneGrid_ = memory_.matrix(1, 2, 1, 2, 2);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) zoneGrid_[r][c] = 1;
    GridTableEntry& zones = table_[1];
    zones.fileName = "zones.asc";
    zones.hasFileName = true;
    zones.gridName = "zonegrid";
    zones.grid = zoneGrid_;
    zones.firstRow = 1;
    zones.lastRow = 2;
    zoneRecords_[1].zoneCode = 1;
    zoneRecords_[1].relativeArea = 1;

    context_ = SubModelContextBuilder(diag_.get(), &table_, Path(""))
                   .Grid(WholeGridGeometry(2, 2, 0, 0, 1000, -9999))
                   .Zones(zoneIndex_, zoneRecords_, 1)
                   .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001}, 1440);
  }
  void TearDown() override {
    memory_.FreeMatrix(zoneGrid_, 1, 2, 1, 2);
    DiagnosticsTest::TearDown();
  }

  void WriteControl(const std::string& text) const { WriteFile(context_.controlFileName, text); }
  // A FATAL entry: on the console without its level, in the diagnostics file as level 0.
  void ExpectFatal(const std::string& text) const {
    EXPECT_THAT(Console(), ::testing::HasSubstr(text));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()),
                ::testing::HasSubstr("level=\"0\" description= \"" +
                                     DiagnosticsStream::EscapeForFile(text)));
  }

  GridAllocator memory_;
  GridMatrix zoneGrid_ = nullptr;
  GridTable table_;
  int zoneIndex_[2] = {0, 1};
  ZoneRecord zoneRecords_[2];
  SubModelContext context_;
};

class SubModelShellTest : public SubModelContextTest,
                          public ::testing::WithParamInterface<ShellCase> {
 protected:
  void TearDown() override {
    model_.reset();
    SubModelContextTest::TearDown();
  }

  // A control file with the case's section holding switch and time step, after another
  // section so that the search has to pass it.
  void WriteSection(int moduleSwitch, const std::string& timeStep = "1440") const {
    WriteControl(std::string("[other_model]\n1\n60\n[") + GetParam().module + "]\n" +
                 std::to_string(moduleSwitch) + "   switch\n" + timeStep +
                 "   time step in minutes\n" + (moduleSwitch != 0 ? GetParam().sectionTail : ""));
  }
  // Builds the case's sub-model; returns its constructor's result (the thrown code for
  // a sub-model that throws).
  int Build() {
    int error = -1;
    const int thrown = ExitCodeOf([&] { model_.reset(GetParam().build(error, context_)); });
    if (GetParam().throws) {
      if (thrown == 0) {
        EXPECT_EQ(error, 0);
      }
      return thrown;
    }
    EXPECT_EQ(thrown, 0) << "the constructor must not throw";
    return error;
  }
  // A switched-on sub-model refuses: at construction, or built and at its first step;
  // one that is available is built and on.
  void ExpectRefusedWhenOn() {
    if (GetParam().available) {
      ASSERT_EQ(Build(), 0);
      ASSERT_TRUE(model_);
      EXPECT_EQ(model_->IsActive(), 1);
      EXPECT_EQ(model_->controlFile, nullptr);
      EXPECT_THAT(Console(), ::testing::Not(::testing::HasSubstr("not available yet")));
      return;
    }
    if (GetParam().refusesAtStep) {
      ASSERT_EQ(Build(), 0);
      ASSERT_TRUE(model_);
      EXPECT_EQ(model_->IsActive(), 1);
      EXPECT_EQ(model_->controlFile, nullptr);
      EXPECT_EQ(ExitCodeOf([&] { GetParam().step(*model_); }), exit_codes::kConstructorException);
    } else {
      EXPECT_EQ(Build(), exit_codes::kConstructorException);
    }
    ExpectNotAvailable();
  }
  void ExpectNotAvailable() const {
    ExpectFatal(std::string(GetParam().module) +
                ": this sub-model is not available yet in this build");
  }
  // The sub-model exists, is off and holds no open control file.
  void ExpectInactive() {
    ASSERT_TRUE(model_);
    EXPECT_EQ(model_->IsActive(), 0);
    EXPECT_EQ(model_->controlFile, nullptr);
  }

  std::unique_ptr<SubModel> model_;
};

TEST_P(SubModelShellTest, MissingSection) {
  WriteControl("[other_model]\n1\n60\n");
  if (GetParam().required) {
    EXPECT_EQ(Build(), exit_codes::kControlFileKey);
    ExpectFatal(std::string("error in control file, [") + GetParam().module + "]; (EOF)not found!");
  } else {
    EXPECT_EQ(Build(), 0);
    ExpectInactive();
  }
}

TEST_P(SubModelShellTest, SwitchZeroLeavesItInactiveAndEveryOperationReturns) {
  WriteSection(0);
  ASSERT_EQ(Build(), 0);
  ExpectInactive();
  EXPECT_NO_THROW(GetParam().exerciseInactive(*model_));
  EXPECT_THAT(Console(), ::testing::Not(::testing::HasSubstr("FATAL")));
}

TEST_P(SubModelShellTest, SwitchOnIsRefusedAsNotAvailable) {
  WriteSection(1);
  ExpectRefusedWhenOn();
  if (model_) {
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

// The base's errors reach the caller the way the sub-model reports failures.
TEST_P(SubModelShellTest, TimeStepShorterThanTheShiftToTheStepEnd) {
  context_.minToIntEnd = 1441;
  WriteSection(0, "1440");
  EXPECT_EQ(Build(), exit_codes::kTimeStepTooShort);
  EXPECT_THAT(Console(), ::testing::HasSubstr("is shorter than the parameter min_to_int_end"));
  if (model_) {
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

TEST_P(SubModelShellTest, RoutingOnlyMode) {
  context_.routingOnly = 1;
  WriteSection(1);
  if (GetParam().offInRoutingOnly) {
    EXPECT_EQ(Build(), 0);
    ExpectInactive();
    EXPECT_NO_THROW(GetParam().exerciseInactive(*model_));
  } else {
    ExpectRefusedWhenOn();
  }
}

TEST_P(SubModelShellTest, SpinUpRun) {
  context_.spinUpFlag = 1;
  WriteSection(1);
  switch (GetParam().spinUp) {
    case SpinUpEffect::kNone:
      ExpectRefusedWhenOn();
      break;
    case SpinUpEffect::kOff:
      EXPECT_EQ(Build(), 0);
      ExpectInactive();
      EXPECT_NO_THROW(GetParam().exerciseInactive(*model_));
      break;
    case SpinUpEffect::kIdle:
      // On, but it reads nothing more and its step does nothing.
      EXPECT_EQ(Build(), 0);
      ASSERT_TRUE(model_);
      EXPECT_EQ(model_->IsActive(), 1);
      EXPECT_EQ(model_->controlFile, nullptr);
      EXPECT_NO_THROW(GetParam().step(*model_));
      break;
  }
}

// An operation whose work is not built must not pass for done when the sub-model is on.
TEST_P(SubModelShellTest, ComputingOperationRefusesWhenOn) {
  if (GetParam().available) GTEST_SKIP() << "built: its own tests cover its steps";
  WriteSection(0);
  ASSERT_EQ(Build(), 0);
  model_->moduleSwitch = 1;
  EXPECT_EQ(ExitCodeOf([&] { GetParam().step(*model_); }), exit_codes::kConstructorException);
  ExpectNotAvailable();
}

}  // namespace hydmo::test
