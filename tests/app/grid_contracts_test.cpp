// The grid contracts of every component of a run, as the driver lists them: every read
// has a publisher that comes before it (or an input of the control file), no grid is
// published twice, and no sub-model publishes a grid the catalogue gives to another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/grid_contract_check.h"

namespace hydmo {
namespace {

TEST(GridContractsTest, EveryReadHasAnEarlierPublisherAndNoGridIsPublishedTwice) {
  Application driver(nullptr);
  const std::vector<const GridContract*> contracts = driver.GridContracts();
  for (bool interceptionFirst : {false, true}) {
    SCOPED_TRACE(interceptionFirst ? "interception before snow" : "snow before interception");
    EXPECT_THAT(ContractFaults(contracts, interceptionFirst), ::testing::IsEmpty());
  }
}

TEST(GridContractsTest, TheSubModelsThatPublishGridsDeclareTheirContracts) {
  Application driver(nullptr);
  std::set<GridProducer> declared;
  for (const GridContract* contract : driver.GridContracts())
    if (contract != nullptr) declared.insert(contract->producer);
  for (GridProducer producer :
       {GridProducer::kInterpolator, GridProducer::kRadiationCorrection,
        GridProducer::kEvapotranspiration, GridProducer::kSnow, GridProducer::kInterception,
        GridProducer::kSiltingUp, GridProducer::kUnsaturatedZone, GridProducer::kSurfaceRouting,
        GridProducer::kGroundwater, GridProducer::kChannelRouting}) {
    SCOPED_TRACE(static_cast<int>(producer));
    EXPECT_EQ(declared.count(producer), 1u);
  }
}

}  // namespace
}  // namespace hydmo
