// The re-infiltration exchange on one process outside MPI, over a band of rows 3 and 4
// with its upper halo row 2 (values 10·row + column in grid A, 100 more in B, which
// travels twice, and 1000 + 100·level + 10·row + column in the three levels of stack S):
//
//   row 2:  halo
//   row 3:  .  L7 .          link 7: (3,2) then (4,1)
//   row 4:  L7 .  L9         link 9: (4,3)
#include "soil/reinfiltration_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;

constexpr int kRows = 4;
constexpr int kCols = 3;
constexpr int kFirstOwnRow = 3;

// Fails the failAt-th allocation of the exchange (0: none).
class FailingExchange : public ReinfiltrationExchange {
 public:
  int failAt = 0;

 protected:
  void* AllocateZeroed(std::size_t count, std::size_t size) override {
    if (++calls_ == failAt) return nullptr;
    return std::calloc(count, size);
  }

 private:
  int calls_ = 0;
};

class ExchangeTest : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    a_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    b_ = memory_.matrix(1, kRows, 1, kCols, kRows);
    s_ = memory_.Alloc3DMatrix(1, kRows, 1, kCols, 2, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        a_[r][c] = 10 * r + c;
        b_[r][c] = 100 + 10 * r + c;
        for (int l = 0; l <= 2; ++l) s_[r][c][l] = 1000 + 100 * l + 10 * r + c;
      }
    for (RowColumnRange& range : ranges_) range = RowColumnRange{1, kCols};
    links_ = {RiverLink(7, 0, 2, {Cell(3, 2, 7), Cell(4, 1, 7)}),
              RiverLink(9, 0, 1, {Cell(4, 3, 9)})};
    BuildLinkCellLists(links_, 0, 1, send_, receive_);
    place_.firstOwnRow = kFirstOwnRow;
    place_.rowColumnRange = ranges_;
    place_.diagnostics = diag_.get();
  }
  void TearDown() override {
    memory_.FreeMatrix(a_, 1, kRows, 1, kCols);
    memory_.FreeMatrix(b_, 1, kRows, 1, kCols);
    memory_.Free3DMatrix(s_, 1, kRows);
    DiagnosticsTest::TearDown();
  }
  // On the console without its level, in the diagnostics file as level 0.
  void ExpectFatal(const std::string& text) const {
    EXPECT_THAT(Console(), HasSubstr(text));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()),
                HasSubstr("level=\"0\" description= \"" + DiagnosticsStream::EscapeForFile(text)));
  }
  static RiverLinkCell Cell(int r, int c, int link) {
    return RiverLinkCell(r, c, 0, link, 0, 0, 0);
  }

  int Configure(ReinfiltrationExchange& e) {
    return e.Configure(ReinfiltrationLists{&links_, &send_, &receive_},
                       {{"A", a_}, {"B", b_}, {"B", b_}}, {{"S", s_, 3}}, place_);
  }
  void SetUpFully(ReinfiltrationExchange& e) {
    Configure(e);
    e.AllocateExchangeRow();
    e.AllocateBuffers();
  }
  // Every value of the band and halo rows 1..4.
  std::vector<double> Values() const {
    std::vector<double> v;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        v.push_back(a_[r][c]);
        v.push_back(b_[r][c]);
        v.insert(v.end(), s_[r][c], s_[r][c] + 3);
      }
    return v;
  }

  GridAllocator memory_;
  GridMatrix a_ = nullptr;
  GridMatrix b_ = nullptr;
  StackMatrix s_ = nullptr;
  RowColumnRange ranges_[kRows + 1];
  std::vector<RiverLink> links_;
  std::vector<ReinfiltrationCellList> send_, receive_;
  ReinfiltrationPlace place_;
};

TEST_F(ExchangeTest, CellsArePackedInListOrder) {
  ReinfiltrationExchange e;
  // A, B twice and the three levels of S.
  EXPECT_EQ(Configure(e), 6);
  double buffer[18] = {};
  EXPECT_EQ(e.PackReinfiltrationCell(3, 2, buffer, 0), 6);
  EXPECT_EQ(std::vector<double>(buffer, buffer + 6),
            (std::vector<double>{32, 132, 132, 1032, 1132, 1232}));
  // From a position on, and back into another cell.
  EXPECT_EQ(e.PackReinfiltrationCell(4, 1, buffer, 6), 12);
  EXPECT_EQ(e.UnpackReinfiltrationCell(1, 1, buffer, 6), 12);
  EXPECT_EQ(a_[1][1], 41);
  EXPECT_EQ(b_[1][1], 141);
  EXPECT_EQ(std::vector<double>(s_[1][1], s_[1][1] + 3), (std::vector<double>{1041, 1141, 1241}));
  // The list of process 0 for itself: link 7 in link order, then link 9.
  ASSERT_EQ(send_.size(), 1u);
  EXPECT_EQ(e.PackReinfiltrationList(send_[0], buffer, 0), 18);
  EXPECT_EQ(buffer[0], 32);
  EXPECT_EQ(buffer[6], 41);
  EXPECT_EQ(buffer[12], 43);
}

TEST_F(ExchangeTest, ExchangeRowStandsInForTheHaloRowDuringTheSolve) {
  ReinfiltrationExchange e;
  SetUpFully(e);
  EXPECT_EQ(e.ExchangeRowWidth(), 3);
  EXPECT_EQ(e.Row0GridCount(), 3);
  EXPECT_EQ(e.Row0StackCount(), 1);
  EXPECT_EQ(e.ValuesPerCell(), 6);
  EXPECT_EQ(ranges_[0].first, 0);
  EXPECT_EQ(ranges_[0].last, 2);
  // Exchange-row elements of S hold one value more than travels: 4 apart.
  EXPECT_EQ(s_[0][1] - s_[0][0], 4);
  EXPECT_EQ(s_[0][2] - s_[0][1], 4);
  double* const haloA = a_[2];
  double* const haloB = b_[2];
  double** const haloS = s_[2];

  e.ExchangeReinfiltrationCellsIn();
  EXPECT_EQ(a_[2], a_[0]);
  EXPECT_EQ(b_[2], b_[0]);
  EXPECT_EQ(s_[2], s_[0]);
  EXPECT_EQ(ranges_[2].first, 0);
  EXPECT_EQ(ranges_[2].last, 2);
  // Column k holds the k-th link cell: (3,2), (4,1), (4,3).
  EXPECT_EQ(std::vector<double>(a_[2], a_[2] + 3), (std::vector<double>{32, 41, 43}));
  EXPECT_EQ(std::vector<double>(b_[2], b_[2] + 3), (std::vector<double>{132, 141, 143}));
  EXPECT_EQ(std::vector<double>(s_[2][1], s_[2][1] + 4),
            (std::vector<double>{1041, 1141, 1241, 0}));

  // What the solve changes in the exchange row reaches the band cells.
  a_[2][1] += 0.5;
  s_[2][2][1] = -7;
  e.ExchangeReinfiltrationCellsOut();
  // B travels twice and still ends with its own halo row.
  EXPECT_EQ(a_[2], haloA);
  EXPECT_EQ(b_[2], haloB);
  EXPECT_EQ(s_[2], haloS);
  EXPECT_EQ(ranges_[2].first, 1);
  EXPECT_EQ(ranges_[2].last, kCols);
  EXPECT_EQ(std::vector<double>(a_[2] + 1, a_[2] + 4), (std::vector<double>{21, 22, 23}));
  EXPECT_EQ(a_[4][1], 41.5);
  EXPECT_EQ(s_[4][3][1], -7);
  EXPECT_EQ(a_[3][2], 32);
  EXPECT_EQ(s_[4][1][1], 1141);
}

TEST_F(ExchangeTest, RoundTripWithoutSolveLeavesEveryValueAndNoFilling) {
  ReinfiltrationExchange e;
  SetUpFully(e);
  const std::vector<double> before = Values();
  e.ExchangeReinfiltrationCellsIn();
  e.FillBuffers(-987654321.0, 123456789.0);
  e.ExchangeReinfiltrationCellsOut();
  EXPECT_EQ(Values(), before);
  for (const auto* buffers : {&e.SendBuffers(), &e.ReceiveBuffers()})
    for (const auto& b : *buffers) {
      ASSERT_EQ(b.size, 18);
      for (int i = 0; i < b.size; ++i) {
        EXPECT_NE(b.data[i], -987654321.0);
        EXPECT_NE(b.data[i], 123456789.0);
      }
    }
}

TEST_F(ExchangeTest, WithoutLinksNothingMoves) {
  links_.clear();
  BuildLinkCellLists(links_, 0, 1, send_, receive_);
  ReinfiltrationExchange e;
  SetUpFully(e);
  EXPECT_EQ(e.ExchangeRowWidth(), 0);
  EXPECT_EQ(e.Row0GridCount() + e.Row0StackCount(), 0);
  for (const auto& b : e.ReceiveBuffers()) EXPECT_EQ(b.size, 0);
  EXPECT_TRUE(e.SendBuffers().empty());
  EXPECT_EQ(a_[0], nullptr);
  EXPECT_EQ(ranges_[0].first, 1);  // untouched
  double* const halo = a_[2];
  const std::vector<double> before = Values();
  e.ExchangeReinfiltrationCellsIn();
  EXPECT_EQ(a_[2], halo);
  EXPECT_EQ(ranges_[2].first, 1);
  e.ExchangeReinfiltrationCellsOut();
  EXPECT_EQ(Values(), before);
}

TEST_F(ExchangeTest, FailedAllocationsEndTheRun) {
  // Allocations in order: the rows of A, B and B, the element pointers and the block of
  // S, the receive buffer, the send buffer.
  const struct {
    const char* name;
    int failAt;
    std::string message;
  } cases[] = {
      {"grid row", 1,
       "memory allocation error in AllocateGridRow0() for the exchange row of grid \"A\""},
      {"stack elements", 4, "memory allocation error (2) in allocateStackElementsInRow0()"},
      {"stack block", 5, "memory allocation error (3) in allocateStackElementsInRow0()"},
      {"receive buffer", 6,
       "memory allocation error in prepareMPIReinfiltration() for the receive buffer of the "
       "cells from mpi-rank 0"},
      {"send buffer", 7,
       "memory allocation error in prepareMPIReinfiltration() for the send buffer of the cells "
       "for mpi-rank 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    FailingExchange e;
    e.failAt = c.failAt;
    EXPECT_EQ(ExitCodeOf([&] { SetUpFully(e); }), exit_codes::kAllocation);
    ExpectFatal(c.message);
  }
}

TEST_F(ExchangeTest, MessageOfAnotherSizeIsRefused) {
  // The band sends link 7's first cell only, the owner waits for all three.
  send_[0].resize(1);
  ReinfiltrationExchange e;
  SetUpFully(e);
  EXPECT_EQ(ExitCodeOf([&] { e.ExchangeReinfiltrationCellsIn(); }), exit_codes::kTooManyStrips);
  ExpectFatal(
      "re-infiltration exchange: mpi-rank 0 received 6 values from mpi-rank 0 where 18 were "
      "expected");
}

}  // namespace
}  // namespace hydmo::test
