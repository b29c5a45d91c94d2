// RegionalSuperposition: builds new grids as weighted sums of existing grids, with
// weights that depend on the regression region of each cell, and publishes each one
// under the name of its instance.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/sub_model.h"

namespace hydmo {

class ZoneStatistic;
class ZoneStatisticsRegistry;

// Values of [RegionalSuperposition] after the switch and the time step.
struct RegionalSuperpositionParameters {
  int instanceCount = 0;  // "NumberOfEntities"
};

// One input grid of an instance with its weight per region.
struct SuperpositionEntity {
  std::string inputName;
  int index = 0;  // grid-table entry
  GridMatrix grid = nullptr;
  std::vector<int> regionCodes;  // ascending, one per region of the region grid
  std::vector<double> weights;   // one per region code, same order
};

// What an instance takes from its sub-model: the regions and where to report.
struct SuperpositionRegions {
  int count = 0;               // regions of the region grid
  int maxCode = 0;             // largest region code
  const int* ranks = nullptr;  // code 0..maxCode -> position 1..count, 0 for none
  GridMatrix layers[4] = {};   // 1..3: the region grid of each layer
  GridMatrix weights[4] = {};  // 1..3: its transition weights
  int Rank(int code) const {
    return ranks != nullptr && code >= 1 && code <= maxCode ? ranks[code] : 0;
  }
};

class RegionalSuperposition;

// One instance: "<name> { entityinputgrid = …; regions = …; weights = …; … outputgrid =
// …; writecode = …; outputtable = …; statcode = …; }".
class Superposition {
 public:
  // Parses the block text and sets up the output grid and its statistics.
  Superposition(RegionalSuperposition& owner, const std::string& block);
  ~Superposition();
  Superposition(const Superposition&) = delete;
  Superposition& operator=(const Superposition&) = delete;

  void RunTimeStep(const ModelDate& date);
  void WriteOutputs();
  void FlushStatistics();
  void ReleaseGrids();

  const std::string& GetName() const { return name_; }
  const std::vector<SuperpositionEntity>& GetEntities() const { return entities_; }
  GridMatrix GetOutputGrid() const { return output_; }
  int GetOutputIndex() const { return outputIndex_; }
  const std::string& GetOutputFileName() const { return outputFileName_; }
  int GetWriteCode() const { return writeCode_; }

 private:
  void ParseEntity(const std::string& body, std::size_t& position);
  void CheckRegions(const SuperpositionEntity& entity) const;
  [[noreturn]] void FailRegions(int code, const std::string& text) const;
  void SuperposeRows();
  // A failure here leaves nothing registered.
  void CreateStatistics();

  RegionalSuperposition& owner_;
  std::string name_;
  std::vector<SuperpositionEntity> entities_;
  std::string outputFileName_;
  int writeCode_ = 0;
  std::string statisticsFileName_;
  int statisticCode_ = 0;
  GridMatrix output_ = nullptr;
  int outputIndex_ = 0;
  std::vector<ZoneRecord> zoneRecords_;  // 0..zone count
  std::unique_ptr<ZoneStatistic> statistics_;
  ModelDate date_;
};

class RegionalSuperposition : public SubModel {
 public:
  // regionCount, maxRegionCode and regionRanks (region code 0..maxRegionCode -> position
  // among the ascending codes of the region grid, 0 for a code that does not occur)
  // describe the regression regions. Unlike the other sub-models, a failure leaves the
  // constructor as a thrown ExitCode; error is 0 when it returns.
  RegionalSuperposition(int& error, const SubModelContext& context,
                        ZoneStatisticsRegistry* registry, int registryCapacity, int regionCount,
                        int maxRegionCode, const int* regionRanks);
  ~RegionalSuperposition() override;

  // Stores the date and, when on, computes every instance's grid.
  void RunTimeStep(const ModelDate& date);
  // Writes every instance's grid and adds it to its statistics.
  void WriteOutputs();
  void FlushStatistics();
  void ReleaseModule() override;

  static const GridContract& GridContractOf();
  const GridContract* GetGridContract() const override { return &GridContractOf(); }
  bool Holds(int when) const override;

  int GetInstanceCount() const { return static_cast<int>(instances_.size()); }
  const Superposition& GetInstance(int i) const {
    return *instances_.at(static_cast<std::size_t>(i));
  }

 private:
  friend class Superposition;
  // A key of the section that cannot be read (133).
  [[noreturn]] void FailKey(const std::string& key, const std::string& instance) const;
  void ReadInstances();

  // The grid contract: region layers 2 and 3 are read with as many regions.
  enum GridCondition : int { kSecondLayer = 1, kThirdLayer };
  static const GridRead<RegionalSuperposition> kGridReads[];
  // The region grid of a layer (1..3).
  static GridRef RegionGridOf(int layer);

  RegionalSuperpositionParameters parameters_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
  int modelTimeStep_ = 0;
  SuperpositionRegions regions_;
  std::vector<std::unique_ptr<Superposition>> instances_;
};

}  // namespace hydmo
