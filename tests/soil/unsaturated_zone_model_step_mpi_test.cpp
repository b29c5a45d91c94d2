// The soil model's time step on 1, 2 and 3 processes, the cells of every sub-basin spread
// over the processes (column c on process (c - 1) mod P):
//
//   MPIRegions (3 processes)
//   row 1:  0 1 2 0 -
//   row 2:  0 1 2 0 -
//
// The flow-time zones and their shares are those of one process on every process, the
// start weights are counted once; every owned cell ends bit for bit as when one process
// solves all of them; the runoff that reaches the outlets is the whole sub-basin's; the
// river re-infiltration of the step is summed onto process 0.
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "runoff_step_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StepProcesses : public RunoffStepTest {
 protected:
  void SetUp() override {
    RunoffStepTest::SetUp();
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  void SpreadColumns() {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) At("MPIRegions", r, c) = (c - 1) % size_;
  }
  bool Own(int r, int c) { return static_cast<int>(At("MPIRegions", r, c)) == rank_; }
  int size_ = 1;
};

TEST_F(StepProcesses, ZonesOfTheWholeSubbasinOnEveryProcess) {
  const std::vector<double> area = {0.5, 1, 1.5, 1, 2, 1, 1, 0};
  if (rank_ == 0) std::filesystem::remove("modell_0.log");
  BuildRun(Lines(), true, {{"RelCellArea", area}});
  SpreadColumns();
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  const FlowTimeZoneRegister& direct = model_->GetDirectRunoffTimeZones();
  const FlowTimeZoneRegister& inter = model_->GetInterflowTimeZones();
  // The shares of one process (see the single-process cases).
  const std::vector<double> shares[3] = {{}, {0.375, 0.375, 0.25}, {0.75, 0.25}};
  for (int s = 1; s <= 2; ++s) {
    SCOPED_TRACE("sub-basin " + std::to_string(s));
    ASSERT_EQ(direct.ZoneCount(s), s == 1 ? 3 : 2);
    for (int z = 1; z <= direct.ZoneCount(s); ++z) {
      SCOPED_TRACE("zone " + std::to_string(z));
      double beyond = 0;
      for (int c = 1; c <= 4; ++c)
        if (kFlowTimeZones[s][c] >= z) beyond += area[static_cast<size_t>((s - 1) * 4 + c - 1)];
      EXPECT_DOUBLE_EQ(direct.Zones(0, s)[z].share, shares[s][static_cast<size_t>(z - 1)]);
      EXPECT_DOUBLE_EQ(inter.Zones(0, s)[z].share, shares[s][static_cast<size_t>(z - 1)]);
      // The start weights are the sub-basin's: only process 0 holds them.
      EXPECT_DOUBLE_EQ(direct.Zones(0, s)[z].weightSum, rank_ == 0 ? beyond : 0);
      EXPECT_DOUBLE_EQ(inter.Zones(0, s)[z].weightCount, rank_ == 0 ? beyond : 0);
    }
  }
  // Each process converts the travel times of its own cells.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      const double v = RegisteredGrid("flow_times")[r][c];
      EXPECT_EQ(v, Own(r, c) ? kFlowTimeZones[r][c] : kFlowTimes[r][c]) << r << "," << c;
    }
  MPI_Barrier(MPI_COMM_WORLD);
  // One distribution, from process 0.
  const std::string log = ReadFile("modell_0.log");
  EXPECT_THAT(log, HasSubstr("TG\t   1\t(  3\tZonen):\t0.375\t0.375\t0.250\n"
                             "TG\t   2\t(  2\tZonen):\t0.750\t0.250\n"));
  EXPECT_EQ(log.find("flow time distribution:"), log.rfind("flow time distribution:"));
}

// A storage content file of an older run has no line with its number of processes: the
// weights of its flow-time zones tell which cells its process covered.
class OlderStateFiles : public StepProcesses {
 protected:
  // Steps of rain over the columns spread on the processes, the state written and put into
  // the input directory without the line with the number of processes.
  void WriteOlderState(int steps) {
    BuildRun(Lines());
    SpreadColumns();
    ASSERT_EQ(SetUpTracers(), 0) << Console();
    for (int t = 0; t < steps; ++t) Step(t, 6);
    model_->WriteState(false);
    std::string text = ReadFile(Path("out/storage.ftz_" + std::to_string(rank_)));
    const std::string line = std::to_string(size_) + " (number of processes)\n";
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, line.size());
    WriteFile(Path(OwnFile()), text);
    MPI_Barrier(MPI_COMM_WORLD);
    console_.str("");
  }
  // This process's file in the input directory.
  std::string OwnFile() const { return "in/storage.ftz_" + std::to_string(rank_); }
};

// The zones still filling after one step: the same columns read their files.
TEST_F(OlderStateFiles, SameCellsReadWhileTheZonesFill) {
  WriteOlderState(1);
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), 0) << Console();
}

// Four steps fill the three zones. The same columns read their files; a file of a process
// this run does not have, beside process 0's, ends the run with 71; so does a process 1
// that covers fewer cells than its file.
TEST_F(OlderStateFiles, OtherCellsOrMoreFilesEndWith71) {
  WriteOlderState(4);
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), 0) << Console();

  const std::string beyond = Path("in/storage.ftz_" + std::to_string(size_));
  if (rank_ == 0) WriteFile(beyond, ReadFile(Path(OwnFile())));
  MPI_Barrier(MPI_COMM_WORLD);
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), exit_codes::kStateFileContent);
  if (rank_ == 0) {
    EXPECT_THAT(Console(), HasSubstr("reading number of processes in " + Path(OwnFile()) +
                                     ", section [unsatzon_model]: (no line with it) while " +
                                     beyond + " lies beside the file"));
    std::filesystem::remove(beyond);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (size_ == 1) return;
  // Today's files keep the runoff in transit on process 0; an older run's file held the
  // records of its own cells. Process 1's file gets the weight of its cells in zone 1 of
  // sub-basin 1 (two cells on two processes, one on three), each weighing one per sub-step,
  // as such a run wrote it; the same decomposition still reads it.
  const int n = model_->GetSubstepCount();
  const std::string stored = std::to_string(size_ == 2 ? 2 * n : n);
  if (rank_ == 1) {
    std::string text = ReadFile(Path(OwnFile()));
    const std::string empty = "0 0 1 0.5 0 (zoneFZT_QD";
    const std::size_t at = text.find(empty);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, empty.size(), stored + " 0 1 0.5 " + stored + " (zoneFZT_QD");
    WriteFile(Path(OwnFile()), text);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), 0) << Console();
  // Column 2 (a cell of zone 1 of sub-basin 1) goes from process 1 to process 0: process
  // 1's file holds more cells in zone 1 of sub-basin 1 than it now has (on two processes
  // it keeps column 4, in zone 3: one cell of two; on three processes none of one).
  for (int r = 1; r <= kRows; ++r) At("MPIRegions", r, 2) = 0;
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), exit_codes::kStateFileContent);
  if (rank_ == 1) {
    // Every sub-step books a cell once.
    const std::string now = std::to_string(size_ == 2 ? n : 0);
    EXPECT_THAT(Console(), HasSubstr("error in storage file content reading cells of flow-time "
                                     "zone 1 of subbasin 1:\nvalue in actual control is:   " +
                                     now + "\nbut value in storage file is: " + stored + "\n"));
    EXPECT_THAT(Console(), HasSubstr("storage content file " + Path(OwnFile()) +
                                     ", section [unsatzon_model]: the file was written by a "
                                     "process of other rows"));
  }
}

// Today's files gather the runoff on its way on process 0: a run continues from process
// 0's file on any number of processes, without the files of the others. Four steps of rain
// fill the zones; process 0's file, claiming seven processes, is the only one to read.
TEST_F(StepProcesses, StateOfAnotherNumberOfProcessesComesFromProcessZerosFile) {
  BuildRun(Lines());
  SpreadColumns();
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  for (int t = 0; t < 4; ++t) Step(t, 6);
  model_->WriteState(false);
  auto held = [&] {
    std::vector<double> values;
    for (FlowTimeZoneRegister* reg :
         {&model_->GetDirectRunoffTimeZones(), &model_->GetInterflowTimeZones()})
      for (const FlowTimeZoneRecord& r : reg->Records())
        values.insert(values.end(), {r.weightCount, r.runoffSum, r.weightSum});
    SoilRunoffArrays& a = model_->GetRunoffArrays();
    for (int j = 1; j <= 2; ++j)
      values.insert(values.end(), {a.directRunoffOutflow[0][j], a.interflowOutflow[0][j]});
    return values;
  };
  const std::vector<double> written = held();
  double water = 0;
  for (double v : written) water += v;
  if (rank_ == 0) {
    EXPECT_GT(water, 0);
    std::string text = ReadFile(Path("out/storage.ftz_0"));
    const std::string line = std::to_string(size_) + " (number of processes)\n";
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, line.size(), "7 (number of processes)\n");
    WriteFile(Path("in/storage.ftz_0"), text);
  } else {
    // The other processes hold nothing of it.
    EXPECT_EQ(water, 0);
    std::filesystem::remove(Path("in/storage.ftz_" + std::to_string(rank_)));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // What reading must set again (the file holds zones 1 and up).
  if (rank_ == 0)
    for (FlowTimeZoneRegister* reg :
         {&model_->GetDirectRunoffTimeZones(), &model_->GetInterflowTimeZones()})
      for (int j = 1; j <= 2; ++j)
        for (int z = 1; z <= reg->ZoneCount(j); ++z) reg->Zones(0, j)[z].runoffSum = 1;
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), 0) << Console();
  EXPECT_THAT(Console(), Not(HasSubstr("WARNING")));
  if (rank_ == 0) {
    EXPECT_EQ(held(), written);
  } else {
    for (double v : held()) EXPECT_EQ(v, 0);
  }
}

// A travel time that is no number of seconds on one process ends the set-up on every
// process (none waits in a reduction for the others).
TEST_F(StepProcesses, BadTravelTimeEndsEveryProcess) {
  BuildRun();
  SpreadColumns();
  // Column 3 is on the last process of up to three.
  RegisteredGrid("flow_times")[2][3] = -1;
  console_.str("");
  EXPECT_EQ(SetUpTracers(), exit_codes::kFlowTimesNodata);
  if (rank_ != 0) return;
  if (Own(2, 3))
    EXPECT_THAT(Console(), HasSubstr("in flow-travel-time grid flow_times: the travel time -1 of "
                                     "the cell in row 2, column 3 is not a number of seconds"));
  else
    EXPECT_THAT(Console(), HasSubstr("in flow-travel-time grid flow_times: the travel times of 1 "
                                     "cells of other processes are not numbers of seconds from 0 "
                                     "up"));
}

TEST_F(StepProcesses, StepsAsOnOneProcess) {
  const RunoffLayout layout{
      2, false, {0.5, 1, 1.5, 1, 2, 1, 1, 0.25}, {0, 0, 1, 0.25, 0, 0.5, 0, 1}};
  const double rain[] = {5, 12, 0, 7, 3};
  auto lines = Lines();
  lines[74] = "1 2  control point";
  BuildRun(lines, true, {{"RelCellArea", layout.area}});
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c)
      At("GlacierizedCells", r, c) = layout.glacier[static_cast<size_t>((r - 1) * 4 + c - 1)];
  model_->SetSubstepCount(layout.substeps);
  SpreadColumns();
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  model_->SetInitialised(1);

  // Reference: the column solve alone, with every cell on this process.
  const std::vector<double> start = Snapshot();
  Fill("MPIRegions", rank_);
  std::map<int, CellAmounts> direct, inter;
  for (int t = 0; t < 5; ++t) {
    Fill("precipitation", rain[t]);
    for (int k = 0; k < layout.substeps; ++k) {
      model_->SolveSoilColumnRows(1, {0, t, 1, 1, 2001});
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) {
          direct[t][r][c] += At("directflow", r, c);
          inter[t][r][c] += At("interflow", r, c);
        }
    }
  }
  const CellStates reference = AllCellValues();

  Restore(start);
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  double outflowD[3] = {0, 0, 0};
  double outflowI[3] = {0, 0, 0};
  const double ed = std::exp(-60.0 / 120);
  const double ei = std::exp(-60.0 / 600);
  for (int t = 0; t < 5; ++t) {
    Step(t, rain[t]);
    for (int s = 1; s <= 2; ++s) {
      outflowD[s] = (1 - ed) * ExpectedRelease(direct, t, s, layout) + ed * outflowD[s];
      outflowI[s] = (1 - ei) * ExpectedRelease(inter, t, s, layout) + ei * outflowI[s];
      if (rank_ != 0) continue;
      SCOPED_TRACE("step " + std::to_string(t) + ", sub-basin " + std::to_string(s));
      auto near = [](double actual, double expected) {
        EXPECT_NEAR(actual, expected, 1e-12 * std::fabs(expected) + 1e-15);
      };
      near(a.directRunoff[0][s], ExpectedRelease(direct, t, s, layout));
      near(a.interflow[0][s], ExpectedRelease(inter, t, s, layout));
      near(a.directRunoffOutflow[0][s], outflowD[s]);
      near(a.interflowOutflow[0][s], outflowI[s]);
      near(a.totalRunoff[0][s], outflowD[s] + outflowI[s]);
    }
  }
  ExpectOwnCellsAsReference(reference, [&](int r, int c) { return Own(r, c); });

  // The control cell's line comes from its owner alone.
  const std::string ownLog = "modell_" + std::to_string(rank_) + ".log";
  std::filesystem::remove(ownLog);
  MPI_Barrier(MPI_COMM_WORLD);
  model_->FinishRun(false);
  const std::string text = std::filesystem::exists(ownLog) ? ReadFile(ownLog) : "";
  if (Own(1, 2))
    EXPECT_THAT(text, HasSubstr("(mpi_rank " + std::to_string(rank_) +
                                ") soil water content (control point r=1 c=2) at model-end: "));
  else
    EXPECT_THAT(text, Not(HasSubstr("control point")));
}

TEST_F(StepProcesses, SpinUpMembersOfEveryProcess) {
  // Row 1 on process 0, row 2 on the last one; a unit per row, its master in column 1
  // (row 1) and 3 (row 2).
  BuildSpinUpRun();
  for (int c = 1; c <= kCols; ++c) {
    At("MPIRegions", 1, c) = 0;
    At("MPIRegions", 2, c) = size_ - 1;
  }
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  for (int t = 0; t < 2; ++t) Step(t, 6);
  const int masters[kRows + 1] = {0, 1, 3};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      if (!Own(r, c)) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(CellValues(r, c), CellValues(r, masters[r]));
    }
}

TEST_F(StepProcesses, ReinfiltrationOfTheStepOntoProcessZero) {
  // River cells in every column; the groundwater model is a fixture (its baseflow 0).
  auto lines = Lines();
  lines[4] = "2  surface water interaction";
  BuildRun(lines, true, {{"aquifer_thickness_1", std::vector<double>(8, 10.0)}});
  model_->SetGroundwaterFlag(1);
  model_->SetSubstepCount(3);
  SpreadColumns();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c < kCols; ++c) {
      At("river_links", r, c) = r;  // the sub-basin of the row
      At("river_depth", r, c) = 0.9;
      At("river_width", r, c) = 5;
      At("kolmation", r, c) = 1e-6;
      SetHydrostatic(r, c, 11);
    }
  ASSERT_EQ(SetUpTracers(), 0) << Console();
  RiverExchangeRecord* records = model_->GetRiverExchangeRecords();
  ASSERT_NE(records, nullptr);
  // The routing sets the river flow on process 0; the others hold what the broadcast of
  // the step will replace.
  for (int s = 1; s <= 2; ++s) {
    records[s].flowm3s = rank_ == 0 ? 1000 : -5;
    records[s].speed = rank_ == 0 ? 1 : 0;
  }
  const int n = model_->GetSubstepCount();
  const double seconds = 3600.0 / n;
  double local[3] = {0, 0, 0};  // the step mean of this process's cells, m³/s
  Fill("precipitation", 0);
  model_->PrepareTimeStep({0, 1, 1, 1, 2001});
  for (int k = 0; k < n; ++k) {
    model_->RunSubStep({0, 1, 1, 1, 2001});
    // The averaging has moved the sub-step's flows into the step mean.
    for (int s = 0; s <= 2; ++s) EXPECT_EQ(records[s].reinfiltration_m3s, 0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c < kCols; ++c)
        if (Own(r, c))  // mm of the sub-step over the cell of 100 m
          local[r] += At("river_infiltration", r, c) / 1000 / seconds * 100 * 100 / n;
  }
  double expected[3] = {0, 0, 0};
  MPI_Allreduce(local, expected, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  model_->FinishTimeStep({0, 1, 1, 1, 2001});
  for (int s = 1; s <= 2; ++s) {
    SCOPED_TRACE(s);
    EXPECT_GT(expected[s], 0);
    const double mine = rank_ == 0 ? expected[s] : local[s];
    EXPECT_NEAR(records[s].reinfiltration_m3s, mine, 1e-12 * mine);
    EXPECT_EQ(records[s].reinfiltration_sum, 0);
    // Only the re-infiltration is combined: the flow is process 0's everywhere.
    EXPECT_EQ(records[s].flowm3s, 1000);
  }
}

}  // namespace
}  // namespace hydmo::test
