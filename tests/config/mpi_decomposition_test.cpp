// The steps of the MPI domain decomposition on one process: speed weights, quotas
// with river links, the row assignment from the north, strip lists, halo runs and
// the re-infiltration switch of the control file.
#include "config/mpi_decomposition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/model_component.h"
#include "test_directory.h"

namespace hydmo {
namespace {

// Stands for cells outside the domain in the grids below and is handed as such to the functions
// under test.
constexpr double kNodata = -9999;

// A grid with indexes from 1 in both directions, as the functions under test expect. It owns its
// storage: the destructor hands g back with the bounds used to allocate it, while the allocator m
// is still alive because members are destroyed after the destructor body.
struct Grid {
  Grid(int rows, int cols, double fill) : rows(rows), cols(cols) {
    g = m.matrix(1, rows, 1, cols, rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) g[r][c] = fill;
  }
  ~Grid() { m.FreeMatrix(g, 1, rows, 1, cols); }
  GridAllocator m;
  int rows;
  int cols;
  GridMatrix g;
};

// A weight is the inverse of the time over the sum of the inverses: times 2 and 1 give 0.5 and 1,
// so 1/3 and 2/3. Times of zero or below have no usable inverse, and then the processes share
// equally, even the one with a good time.
TEST(Decomposition, SpeedWeightsFollowTheMeasuredTimes) {
  const std::vector<double> w = SpeedWeights({2.0, 1.0});
  EXPECT_DOUBLE_EQ(w[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(w[1], 2.0 / 3);
  const std::vector<double> fallback = SpeedWeights({0.0, -1.0, 1.0});
  EXPECT_DOUBLE_EQ(fallback[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(fallback[1], 1.0 / 3);
}

// The last process takes what rounding leaves over, so the quotas add up to the total: 7 * 0.5 =
// 3.5 goes down to 3 and leaves 4.
TEST(Decomposition, QuotasRoundHalvesDown) {
  std::vector<RiverLink> none;
  EXPECT_EQ(ComputeQuotas(7, 0, {0.5, 0.5}, none), (std::vector<long>{3, 4}));
  EXPECT_EQ(ComputeQuotas(5, 0, {0.5, 0.5}, none), (std::vector<long>{2, 3}));    // 2.5 -> 2
  EXPECT_EQ(ComputeQuotas(5, 0, {0.52, 0.48}, none), (std::vector<long>{3, 2}));  // 2.6 -> 3
  EXPECT_EQ(ComputeQuotas(9, 0, {1.0 / 3, 2.0 / 3}, none), (std::vector<long>{3, 6}));
}

TEST(Decomposition, LinksGoWholeToOneProcessLongestFirst) {
  // Builds a link of the given length along row 1, with elevations falling by 1 per cell from 100.
  auto link = [](int id, int cells) {
    std::vector<RiverLinkCell> list;
    for (int i = 0; i < cells; ++i) list.emplace_back(1, i + 1, 100.0 - i, id, 0, 0, 0);
    return RiverLink(id, 0, cells, list);
  };
  std::vector<RiverLink> links = {link(7, 50), link(3, 30), link(9, 30)};
  // 40 regular + 110 river cells on two equal processes: q0 = 75 - 50 = 25 < 30, so link 3
  // goes to process 1 together with link 9.
  const std::vector<long> q = ComputeQuotas(40, 110, {0.5, 0.5}, links);
  EXPECT_EQ(links[0].ownerProcess, 0);
  EXPECT_EQ(links[1].ownerProcess, 1);
  EXPECT_EQ(links[2].ownerProcess, 1);
  // The owner is written into the cells of the link too, not just into the link itself.
  EXPECT_EQ(links[1].GetCells()[5].ownerProcess, 1);
  // The quotas returned count regular cells only. Process 1 starts from 75 as well and gives up 30
  // + 30 for its links, which leaves 15; 25 + 15 are the 40 regular cells.
  EXPECT_EQ(q[0], 25);
  EXPECT_EQ(q[1], 15);

  std::vector<RiverLink> more = {link(7, 50), link(3, 30), link(9, 30)};
  // 200 regular: q0 = 155 - 50 = 105 > 30 takes link 3, 75 > 30 takes link 9.
  const std::vector<long> q2 = ComputeQuotas(200, 110, {0.5, 0.5}, more);
  EXPECT_EQ(more[1].ownerProcess, 0);
  EXPECT_EQ(more[2].ownerProcess, 0);
  // All 110 river cells sit on process 0, so it keeps 155 - 110 = 45 regular cells and process 1
  // has its full 155.
  EXPECT_EQ(q2[0], 45);
  EXPECT_EQ(q2[1], 155);
  EXPECT_EQ(q2[0] + q2[1], 200);
}

TEST(Decomposition, RowsAreAssignedFromTheNorth) {
  // 7 domain cells on two equal processes: process 1 takes the first 4 in row order.
  Grid zones(3, 4, kNodata);
  // Listed in row order, so that the index in this list is also the order in which cells are
  // handed out.
  const int cells[7][2] = {{1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 3}, {3, 4}};
  for (const auto& c : cells) zones.g[c[0]][c[1]] = 1;
  Grid regions(3, 4, kNodata);
  std::vector<int> first;
  std::vector<int> last;
  // The quotas are indexed by process: 3 cells for process 0, 4 for process 1. The highest process
  // number gets the northern band, so process 0 ends up with the last three cells.
  AssignRows(zones.g, nullptr, 3, 4, kNodata, {3, 4}, regions.g, first, last);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(regions.g[cells[i][0]][cells[i][1]], i < 4 ? 1 : 0);
  EXPECT_EQ(regions.g[1][1], kNodata);
  EXPECT_EQ(first[1], 1);
  EXPECT_EQ(last[1], 2);  // two bands share row 2
  EXPECT_EQ(first[0], 2);
  EXPECT_EQ(last[0], 3);
}

TEST(Decomposition, StripListsOfARow) {
  // Five runs fit in 13 columns (the sixth pair, all 0, ends the list), not in 11.
  const double row0[] = {0,       kNodata, 2,       2,       0,       0,       kNodata,
                         kNodata, 0,       kNodata, kNodata, kNodata, kNodata, kNodata};
  // Filled with -1 so that the zeros expected at the end must have been written by the call.
  std::vector<double> helper(14, -1);
  EXPECT_FALSE(BuildHelperRow(row0, helper.data(), 11, kNodata, 0));
  ASSERT_TRUE(BuildHelperRow(row0, helper.data(), 13, kNodata, 0));
  // Element 0 matches the one nodata cell in column 1, which has no pair of its own. Then come
  // pairs of value and length: 2 twice, 0 twice, nodata twice, 0 once, nodata five times. With the
  // leading cell the lengths add up to the 13 columns. The end pair takes elements 11 and 12,
  // which is why 11 columns are too few.
  const std::vector<double> expected = {1, 2, 2, 0, 2, kNodata, 2, 0, 1, kNodata, 5, 0, 0, 0};
  EXPECT_EQ(helper, expected);

  ASSERT_TRUE(BuildHelperRow(row0, helper.data(), 13, kNodata, 2));
  EXPECT_EQ(helper[1], 2);
  EXPECT_EQ(helper[2], 2);
  EXPECT_EQ(helper[3], 0);

  // A row alternating between domain and nodata cannot be stored.
  const double fragmented[] = {0, 0, kNodata, 0, kNodata, 0, kNodata, 0};
  std::vector<double> small(8);
  EXPECT_FALSE(BuildHelperRow(fragmented, small.data(), 7, kNodata, 0));
  // Even a single run can fail: its pair takes elements 1 and 2, and the end pair would need 3 and
  // 4 where 3 is the last.
  const double three[] = {0, 1, 1, 1};
  std::vector<double> tiny(4);
  EXPECT_FALSE(BuildHelperRow(three, tiny.data(), 3, kNodata, 0));
}

TEST(Decomposition, HaloRunsOfOnePeerJoinAcrossAGap) {
  Grid regions(2, 6, kNodata);
  Grid halo(2, 6, kNodata);
  // Row 1: cells of process 1 at columns 1-2 and 5-6 with a nodata gap; process 0 below.
  for (int c : {1, 2, 5, 6}) regions.g[1][c] = 1;
  for (int c = 1; c <= 6; ++c) regions.g[2][c] = 0;
  MarkHalo(regions.g, halo.g, 2, 2, 2, 6, 0, kNodata);
  const std::vector<HaloSegment> list = BuildHaloReceiveList(regions.g, halo.g, 1, 2, 6);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].row, 1);
  EXPECT_EQ(list[0].firstColumn, 1);
  // The length counts the two nodata columns of the gap: 2 + 2 + 2.
  EXPECT_EQ(list[0].length, 6);
  EXPECT_EQ(list[0].peer, 1);
}

TEST(Decomposition, RiverLinkCellBroadcastForm) {
  const RiverLinkCell cell(12, 34, 567.25, 8, 2, 1, 3);
  unsigned char bytes[kRiverLinkCellBytes];
  PackRiverLinkCell(cell, bytes);
  // Only the low byte of each integer is looked at, so these checks also fix the byte order: the
  // lowest byte comes first.
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[8], 8);
  EXPECT_EQ(bytes[20], 3);
  const RiverLinkCell back = UnpackRiverLinkCell(bytes);
  EXPECT_EQ(back.column, 34);
  // Compared exactly, since the elevation has to survive packing without any rounding.
  EXPECT_EQ(back.elevation, 567.25);
  EXPECT_EQ(back.ownerProcess, 1);
  EXPECT_EQ(back.bandProcess, 2);
  // The link number decides first, whatever the elevation; within one link the higher cell sorts
  // first.
  EXPECT_TRUE(RiverLinkCell(0, 0, 10, 1, 0, 0, 0) < RiverLinkCell(0, 0, 20, 2, 0, 0, 0));
  EXPECT_TRUE(RiverLinkCell(0, 0, 20, 1, 0, 0, 0) < RiverLinkCell(0, 0, 10, 1, 0, 0, 0));
}

// Text after a number is ignored, a missing section gives 0, and a later value is not picked up:
// the second case has 0 on the fourth line and 2 on the fifth. The lines before the fourth must be
// numbers too, so "word" on the third raises exit code 17 although a valid 2 follows.
TEST(Decomposition, ReinfiltrationSwitchIsTheFourthValueLine) {
  const std::string dir = test::TempDir();
  std::ostringstream console;
  DiagnosticsStream diag(dir + "decomp.xml", 4, 0, 1, &console);
  ModelComponent reader(&diag, "", false, false, false, "", "", nullptr, nullptr, nullptr, 0,
                        nullptr);
  reader.SetModuleName("configuration");
  struct Case {
    std::string text;
    int expected;  // exit code when negative
  } cases[] = {
      {"[other]\n1\n[unsatzon_model] x\n1 a\n60\n3\n2 surface water\n0\n", 2},
      {"[unsatzon_model]\n1\n60\n3\n0\n2\n", 0},
      {"[other]\n1\n", 0},
      {"[unsatzon_model]\n1\n60\nword\n2\n2\n", -17},
  };
  for (const Case& c : cases) {
    const std::string name = dir + "ctl.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream(name) << c.text;
    if (c.expected >= 0) {
      EXPECT_EQ(ReadReinfiltrationSwitch(reader, name), c.expected) << c.text;
    } else {
      try {
        ReadReinfiltrationSwitch(reader, name);
        // Without this a call that returns normally would pass unnoticed.
        ADD_FAILURE() << "no exit code";
      } catch (const ExitCode& e) {
        EXPECT_EQ(e.code, -c.expected);
      }
    }
  }
  try {
    ReadReinfiltrationSwitch(reader, dir + "no_such_control_file");
    ADD_FAILURE() << "no exit code";
  } catch (const ExitCode& e) {
    EXPECT_EQ(e.code, 28);
  }
}

}  // namespace
}  // namespace hydmo
