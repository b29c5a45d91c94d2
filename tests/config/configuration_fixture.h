// A configuration object on a control file in a scratch directory, with a
// diagnostics stream of one process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/configuration.h"
#include "test_util.h"

namespace hydmo::test {

class ConfigurationTest : public DiagnosticsTest {
 protected:
  ConfigurationTest() : DiagnosticsTest(kDebug) {}
  void SetUp() override {
    DiagnosticsTest::SetUp();
    int error = -1;
    config_ = std::make_unique<Configuration>(error, diag_.get(), ControlName(), nullptr, 200, 2,
                                              nullptr);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override {
    config_.reset();
    DiagnosticsTest::TearDown();
  }

  std::string ControlName() const { return Path("control.ctl"); }
  void WriteControl(const std::string& text) const { WriteFile(ControlName(), text); }

  std::unique_ptr<Configuration> config_;
};

}  // namespace hydmo::test
