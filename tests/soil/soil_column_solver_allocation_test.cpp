// The column loop allocates nothing once its workspaces exist: global operator new is
// replaced in this program and counts the allocations of a second call of the loop.
#include <atomic>
#include <cstdlib>
#include <new>

#include "soil_column_solver_fixture.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  if (counting.load()) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load()) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load()) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace hydmo::test {
namespace {

TEST_F(SoilSolverTest, SecondCallOfTheRowLoopAllocatesNothing) {
  auto lines = WithMethod3(ModelSectionLines());
  lines[5] = "1  ponding";
  lines[74] = "1 2  control point";
  BuildSolver(lines, "1\n" + SoilBlock(1, 12), 1);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= 4; ++c) SetHydrostatic(r, c, 3 + c);
  Fill("precipitation", 12);
  Fill("potential_evaporation", 0.2);
  Fill("landuse1", 1);
  Fill("root_depth1", 0.9);
  Fill("pot_transpiration1", 0.4);
  At("max_ponding_storage", 1, 3) = 5;
  At("baseflow", 2, 2) = -1e-5;
  At("baseflow", 2, 3) = 1e-7;
  // The first call sets up the threads' workspaces: the counter sees them.
  counting = true;
  Solve();
  counting = false;
  EXPECT_GT(allocations.load(), 0);
  At("baseflow", 2, 2) = -1e-5;
  At("baseflow", 2, 3) = 1e-7;
  allocations = 0;
  counting = true;
  Solve(1);
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  // The call did its work: the columns took up water and the control cell has its rows.
  EXPECT_GT(At("total_infiltration", 1, 1), 0);
  EXPECT_EQ(model_->GetControlPointBuffer(kPointOtherdata).rowCount, 2);
}

}  // namespace
}  // namespace hydmo::test
