/*
 * Tests two checks on contracts, in which components declare the grids they publish and read.
 * ContractFaults compares contracts with each other and returns the faults as texts.
 * CheckGridReads takes live components, leaves out those switched off and the reads whose
 * condition does not hold, and ends the run with an exit code when a remaining read cannot be met.
 * Both results depend on whether interception comes before snow, so that flag is passed with each
 * call.
 */
#include "core/grid_contract_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/model_component.h"
#include "test_util.h"

namespace hydmo {
namespace {

using ::testing::HasSubstr;

// A made-up run: a snow model publishes "melt" and reads "rain" (an input), an
// interception model publishes "drip" and reads "melt".
constexpr CatalogueGrid kRain{"rain", "mm", GridKind::kGrid, GridProducer::kControlFile};
constexpr CatalogueGrid kMelt{"melt", "mm", GridKind::kGrid, GridProducer::kSnow};
constexpr CatalogueGrid kDrip{"drip", "mm", GridKind::kGrid, GridProducer::kInterception};
// Its producer has no contract in these tests, so a read of this grid finds no publisher.
constexpr CatalogueGrid kWet{"wet", "mm", GridKind::kGrid, GridProducer::kUnsaturatedZone};
constexpr CatalogueGrid kFlux{"flux_%d_%s", "g/l", GridKind::kGrid, GridProducer::kEverySubModel,
                              GridFamily::kPerTracer};

GridContract Contract(GridProducer producer, std::string_view module, StepTurn turn,
                      std::vector<GridPublish> publishes, std::vector<GridReadSpec> reads) {
  GridContract c;
  c.producer = producer;
  c.module = module;
  c.turn = turn;
  c.publishes = std::move(publishes);
  c.reads = std::move(reads);
  return c;
}

// The defaults describe a read of this step under condition 0, which Component::Holds takes as
// true whatever bits are set.
GridReadSpec Read(GridChoice grids, ReadsFrom from = ReadsFrom::kThisStep, int when = 0) {
  GridReadSpec r;
  r.grids = grids;
  r.from = from;
  r.when = when;
  return r;
}

TEST(ContractFaultsTest, FindsUnpublishedLateAndDoublePublishedGrids) {
  // The same snow contract stands beside the other one in each case. Its read of rain gives no
  // fault, because rain comes from the control file and needs no publishing sub-model.
  const GridContract snow = Contract(GridProducer::kSnow, "snow_model", StepTurn::kSnow,
                                     {{kMelt}, {kFlux.EveryMember()}}, {Read(kRain)});
  // Two contracts may both publish flux without a fault, since the tracer grids of each stand
  // under its own module name. melt is a single grid, so a second publisher is a fault.
  struct Case {
    const char* what;
    GridContract other;
    bool interceptionFirst;
    std::vector<std::string> faults;
  } cases[] = {
      {"melt of this step after snow's turn",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                {{kDrip}}, {Read(kMelt)}),
       false,
       {}},
      {"melt of this step before snow's turn",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                {{kDrip}}, {Read(kMelt)}),
       true,
       {"interception_model reads melt of this step before its publisher's turn"}},
      {"melt of the last step before snow's turn",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                {{kDrip}}, {Read(kMelt, ReadsFrom::kLastStep)}),
       true,
       {}},
      {"a choice met by an input",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                {{kDrip}}, {Read({kMelt, kRain})}),
       true,
       {}},
      {"a grid nobody publishes",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception, {},
                {Read(kWet, ReadsFrom::kSetUp)}),
       false,
       {"interception_model reads wet, which no sub-model publishes"}},
      {"tracer grids of another module",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                {{kFlux.EveryMember()}}, {Read(kFlux.EveryMember("snow_model"))}),
       false,
       {}},
      {"tracer grids of a module nobody is",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception, {},
                {Read(kFlux.EveryMember("irrigation"))}),
       false,
       {"interception_model reads flux_%d_%s of irrigation, which no sub-model publishes"}},
      {"melt published twice, and by the wrong publisher",
       Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                {{kMelt}}, {}),
       false,
       {"melt is published by snow_model and interception_model",
        "interception_model publishes melt, which the catalogue gives to another publisher"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GridContract* contracts[] = {&snow, &c.other};
    // Comparing whole vectors also fixes the number and order of the faults: in the last case the
    // double publication comes first, then the wrong publisher.
    EXPECT_EQ(ContractFaults(contracts, c.interceptionFirst), c.faults);
  }
}

// A component with a contract, switched on or off, whose conditions hold as set.
class Component : public ModelComponent {
 public:
  Component(DiagnosticsStream* d, GridTable* table, std::string module, GridContract contract)
      : ModelComponent(d, "control.intern", false, false, false, "", "", nullptr, nullptr, nullptr,
                       0, nullptr),
        contract_(std::move(contract)) {
    SetModuleName(module);
    // Components are given the same table, so an entry registered through one is seen by the
    // other.
    gridTable = table;
  }
  bool IsSwitchedOn() const override { return on; }
  // Conditions are bits; `holding` has the bits of those that hold.
  bool Holds(int when) const override { return when == 0 || (holding & when) != 0; }
  // The pointer leads into the component, so it is valid only as long as the component lives.
  const GridContract* GetGridContract() const override { return &contract_; }

  bool on = true;
  // With 0, only reads and publications without a condition count; 3 has the bits 1 and 2, so both
  // conditions hold.
  int holding = 0;

 private:
  GridContract contract_;
};

class CheckGridReadsTest : public test::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    snow_ = std::make_unique<Component>(
        diag_.get(), &table_, "snow_model",
        Contract(GridProducer::kSnow, "snow_model", StepTurn::kSnow, {{kMelt}}, {Read(kRain)}));
    // drip is published under condition 1 and the choice of drip or rain is read under condition
    // 2, so a test can switch the publication and its reader separately. The read of melt has no
    // condition.
    interception_ = std::make_unique<Component>(
        diag_.get(), &table_, "interception_model",
        Contract(GridProducer::kInterception, "interception_model", StepTurn::kInterception,
                 {{kDrip, StepTurn::kOwnTurn, 1}},
                 {Read(kMelt), Read({kDrip, kRain}, ReadsFrom::kThisStep, 2)}));
  }
  void TearDown() override {
    // Clearing through snow_ is enough because both components use table_. It has to happen before
    // snow_ is reset.
    for (int i = 1; i < kGridTableEntries; ++i) snow_->UnregisterGrid(i);
    snow_.reset();
    interception_.reset();
    DiagnosticsTest::TearDown();
  }
  // Registers a grid-less entry of each name (presence is all the check asks).
  void Register(const std::vector<std::string>& names) {
    int i = 1;
    for (const std::string& name : names)
      snow_->RegisterGrid(i++, name, nullptr, nullptr, 1, name, 0, 1, 1);
  }
  int Check(bool interceptionFirst) {
    // The null in the middle makes sure that the check passes over a place without a component.
    ModelComponent* components[] = {snow_.get(), nullptr, interception_.get()};
    return test::ExitCodeOf([&] { CheckGridReads(components, interceptionFirst); }, 0);
  }

  GridTable table_;
  std::unique_ptr<Component> snow_;
  std::unique_ptr<Component> interception_;
};

TEST_F(CheckGridReadsTest, ReadsMetByEarlierPublishersOrByTheGridTable) {
  Register({"zone", "rain"});
  // rain is met by the table and melt by snow's earlier turn. The choice of drip or rain is not
  // asked for, as holding is 0.
  EXPECT_EQ(Check(false), 0);
  // Snow off: its grid would have to stand in the table.
  snow_->on = false;
  EXPECT_EQ(Check(false), exit_codes::kGridMissing);
  // Registration starts again at entry 1, so melt becomes entry 3 behind the same two names.
  Register({"zone", "rain", "melt"});
  console_.str("");
  EXPECT_EQ(Check(false), 0);
  EXPECT_EQ(Console(), "");
}

TEST_F(CheckGridReadsTest, AReadOfThisStepBeforeItsPublisherEndsTheRunNamingGridAndReader) {
  Register({"zone", "rain", "melt"});
  // melt stands in the table, yet that does not meet the read: snow is switched on and publishes
  // it in this step, but only after interception's turn.
  EXPECT_EQ(Check(true), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("melt not found in memory,\n"
                                   "These data are needed within interception_model \n"));
}

TEST_F(CheckGridReadsTest, OnlyReadsWhoseConditionHoldsAreChecked) {
  // The choice of condition 2 would be met by "rain"; without it neither is present.
  Register({"zone", "melt"});
  // With snow off, its unmet read of rain does not count and melt is taken from the table. The
  // result then depends on the choice of drip or rain alone.
  snow_->on = false;
  interception_->holding = 2;
  EXPECT_EQ(Check(false), exit_codes::kGridMissing);
  EXPECT_THAT(Console(), HasSubstr("Wether drip or rain \nwhere found in memory,\n"
                                   "One of these data sets has to be present within "
                                   "interception_model \n"));
  // With condition 1 its own publication meets it; without condition 2 it is not read.
  for (int holding : {3, 1}) {
    SCOPED_TRACE(holding);
    console_.str("");
    interception_->holding = holding;
    EXPECT_EQ(Check(false), 0);
  }
}

TEST_F(CheckGridReadsTest, SwitchedOffReadersAreNotChecked) {
  // Neither rain nor melt is registered, so either component would end the run if its reads were
  // checked.
  Register({"zone"});
  snow_->on = false;
  interception_->on = false;
  EXPECT_EQ(Check(false), 0);
}

}  // namespace
}  // namespace hydmo
