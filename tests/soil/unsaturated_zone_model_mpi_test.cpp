// The soil model's set-up on 1, 2 and 3 processes: every process reads the same section
// and ranks the same sub-basins, and keeps a storage content file of its own.
#include <mpi.h>

#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using UnsaturatedZoneProcesses = UnsaturatedZoneTest;

TEST_F(UnsaturatedZoneProcesses, EveryProcessHasItsOwnStorageFileAndTheSameTable) {
  auto lines = ModelSectionLines();
  lines[81] = "3 8";
  lines[82] = "2 0.0005";
  if (rank_ == 0) WriteFile(c_.controlFileName, SectionText(lines));
  MPI_Barrier(MPI_COMM_WORLD);
  AddRequiredInputs();
  int error = -1;
  model_ = std::make_unique<UnsaturatedZoneModel>(error, c_, nullptr, 200, 4, noCells_, noCells_,
                                                  links_);
  ASSERT_EQ(error, 0) << Console();
  // "storage.ftz" on process 2 becomes "storage.ftz_2".
  EXPECT_EQ(std::string(model_->GetStateFileName()), "storage.ftz_" + std::to_string(rank_));
  const SoilSubbasins& s = model_->GetSubbasins();
  ASSERT_EQ(s.count, 8);
  EXPECT_EQ(s.largestCode, 8);
  const SubbasinParameterTable& t = model_->GetSubbasinParameters();
  // Codes 3 and 8 listed: sub-basins 1..7 take 2 h = 120 min, 8 takes 0.06 min.
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(t.directRunoffStorageConstant[i], 120) << i;
  EXPECT_EQ(t.directRunoffStorageConstant[8], 0.06);
  EXPECT_EQ(t.code[8], 8);
}

}  // namespace
}  // namespace hydmo::test
