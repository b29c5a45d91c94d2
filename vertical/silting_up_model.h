// SiltingUpModel: the silting-up (crusting) of tilled soil surfaces by rain. The kinetic
// energy of the rain lowers the infiltration capacity of bare soil after each tillage;
// the water input above that capacity leaves the cell as direct runoff
// (grids::kSiltingUpDirectRunoff) and is taken off the water input. Water standing on the
// surface (grids::kSiltingUpSurfaceStorage, left by the surface routing) meets the crust
// first; what the crust admits of it joins the water input, and the rest, runoff booked
// where it arose, is left to the soil model to lead on to the surface routing. The per-cell
// work is in vertical/silting_up_cell.h.
#pragma once

#include <string>
#include <vector>

#include "core/named_output.h"
#include "core/sub_model.h"
#include "vertical/silting_up_cell.h"

namespace hydmo {

class TracerDefinition;
class ZoneStatistic;
class ZoneStatisticsRegistry;

// Values of "[SiltingUpModel]" after the switch and the time step.
struct SiltingUpParameters {
  int method = 0;  // SiltingUpMethod: 2 the formula with A..H, 3 user expressions, else defaults
  NamedOutput dispositionStatistic;
  NamedOutput runoffStatistic;
  // Disposition, rain pause, kinetic energy, time since tillage, direct runoff.
  NamedOutput grids[5];
  // Per zone index 1..Z (0 unused): the listed zone code or -1, the minimum rain pause.
  std::vector<int> listedZoneCodes;
  std::vector<double> minimumRainPause;  // days
  int readGridFlag = 0;                  // 1: the state grids are read from their files
  SiltingUpCoefficients coefficients;
  SiltingUpExpressions expressions;  // method 3
};

class SiltingUpModel : public SubModel {
 public:
  // Owned grids in the order of their grid-table entries.
  enum OwnedGrid { kDisposition, kRainPause, kKineticEnergy, kTimeSinceTillage, kDirectRunoff };

  // A failure goes to error (its exit code, 103 for any other exception).
  SiltingUpModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                 int registryCapacity);
  ~SiltingUpModel() override;

  // Chooses the water input among the snow outflow, the throughfall below the lowest layer
  // and the precipitation, in the order the flag gives (1: interception runs before snow);
  // the first choice stays.
  void SelectInputGrid(char orderFlag);
  void SetupTracers(int& error, int count, TracerDefinition* definitions,
                    ZoneStatisticsRegistry* registry, int registryCapacity) override;
  void FreeTracers() override;
  void RunTimeStep(const ModelDate& date);
  void FlushBuffers();
  void ReleaseModule() override;

  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;
  int MemberCount(GridFamily family) const override;

  const SiltingUpParameters& Parameters() const { return parameters_; }
  int OwnedGridIndex(OwnedGrid which) const { return ownedIndex_[which]; }
  GridMatrix OwnedGridMatrix(OwnedGrid which) const { return owned_[which]; }
  int WaterInputIndex() const { return waterInputIndex_; }
  const ZoneStatistic* DispositionStatistic() const { return dispositionStatistic_; }
  const ZoneStatistic* RunoffStatistic() const { return runoffStatistic_; }

 private:
  // A failure met by a thread of the cell loop, kept until the loop has ended; the
  // first in row and column order wins, so the message does not depend on the threads.
  struct CellFailure {
    int code = 0;
    int row = 0;
    int column = 0;
    std::string message;
  };

  // ---- set-up (silting_up_model_section.cpp) ----
  void ReadSection();
  void ReadMethodLine();
  void ReadZoneRainPauses();
  void ReadExpressionBlock();
  [[noreturn]] void FailZoneList(const std::string& head);
  // ---- grid contract (silting_up_model.cpp) ----
  enum GridStage : int { kInputStage = 0, kWaterInputStage, kTracerStage };
  static const GridRead<SiltingUpModel> kGridReads[];
  static const GridPublish kGridPublishes[];

  // ---- set-up (silting_up_model.cpp) ----
  void SetUp(ZoneStatisticsRegistry* registry, int registryCapacity);
  void RegisterOwnedGrids();
  void LookUpInputGrids();
  int NextFreeGridIndex(int from);
  // Frees the statistics and the owned grids and takes the grids off the table.
  void ReleaseOwned();

  // ---- step ----
  void ComputeRow(int row, int dayOfYear, SiltingUpEvaluator* evaluator, CellFailure& failure);
  void RecordFailure(CellFailure& failure, int code, int row, int column, std::string message);
  void AddToStatistics();
  // A spin-up member cell takes every value of the step from its master.
  void CopyFromSpinUpMaster(int r, int c);

  SiltingUpParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  int layerCount_ = 1;
  char orderFlag_ = 0;
  int waterInputIndex_ = 0;
  GridMatrix waterInput_ = nullptr;
  bool routingWeightsLookedFor_ = false;
  bool hasRoutingWeights_ = false;

  // The read grids; per layer at 1..n.
  std::vector<GridMatrix> landUse_;                // land-use table positions
  std::vector<GridMatrix> cover_;                  // 0..1
  GridMatrix soilTypes_ = nullptr;                 // soil table positions
  GridMatrix surfaceStorage_ = nullptr;            // mm, written back by the step
  GridMatrix elevation_ = nullptr;                 // grid-table entry 2
  GridMatrix owners_ = nullptr;                    // the decomposition, when present
  std::vector<GridMatrix> incomingConcentration_;  // tracers 1..n

  GridMatrix owned_[5] = {};
  int ownedIndex_[5] = {};

  ZoneRecord* dispositionRecords_ = nullptr;
  ZoneRecord* runoffRecords_ = nullptr;
  ZoneStatistic* dispositionStatistic_ = nullptr;
  ZoneStatistic* runoffStatistic_ = nullptr;
};

}  // namespace hydmo
