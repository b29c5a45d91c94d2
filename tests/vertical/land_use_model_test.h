// A vertical sub-model on the one-process 2 x 2 run context, built from a control
// section, with the land-use tables a case may give it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "sub_model_shell_test.h"

namespace hydmo::test {

template <class Model>
class LandUseModelTest : public SubModelContextTest {
 public:  // cases of a table prepare the fixture through these
  // The model first, then the tables it points to, then the run context.
  void TearDown() override {
    model_.reset();
    if (landUse_ != nullptr) LandUseTableRelease(landUse_);
    if (multiLayer_ != nullptr) MultiLayerLandUseTableRelease(multiLayer_);
    landUse_ = nullptr;
    multiLayer_ = nullptr;
    context_.landUseTable = nullptr;
    context_.multiLayerLandUseTable = nullptr;
    SubModelContextTest::TearDown();
  }

  // Land use 1 as a stack of the layers 1..n.
  void UseLayers(int n) {
    std::string layers;
    for (int k = 1; k <= n; ++k) layers += (k > 1 ? ", " : "") + std::to_string(k);
    std::istringstream in("1\n1 stack { Landuse_Layers = " + layers + "; }\n");
    multiLayer_ = ReadMultiLayerLandUseEntries(*diag_, in);
    context_.multiLayerLandUseTable = multiLayer_;
  }

  // Builds the model from a control file holding the section; returns the constructor's
  // result, which it must give rather than throw.
  template <class Section>
  int Build(const Section& section) {
    WriteControl(section.Text());
    int error = -1;
    const int thrown =
        ExitCodeOf([&] { model_ = std::make_unique<Model>(error, context_, nullptr, 200); });
    EXPECT_EQ(thrown, 0) << "the constructor must not throw";
    return error;
  }

  LandUseRecord* landUse_ = nullptr;
  MultiLayerLandUseRecord* multiLayer_ = nullptr;
  std::unique_ptr<Model> model_;
};

}  // namespace hydmo::test
