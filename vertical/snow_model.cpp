/*
 * Value-only helpers parse monthly tables, limit slide deposition, set the initial firn, name a
 * statistic and order cells by height; they touch no member of the model. The rest is the model's
 * life cycle: construction switches it off or runs the set-up, setters then store what other parts
 * hand over in inputs_, and SetSubbasinRunoff marks it initialised.
 */
#include "vertical/snow_model.h"

#include <algorithm>
#include <cstdlib>

#include "core/diagnostics.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"

namespace hydmo {

bool ParseMonthlyLine(const std::string& line, MonthlyTable& table, std::string& refused,
                      const char*& why) {
  double v[12];
  const int count = ScanLineNumbers(
      line, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]}, refused,
      why);
  if (!refused.empty() || count == 0) return false;
  if (count == 12) {
    // One to eleven numbers are no partial year: "3 4 5" fills all 14 entries with 3.
    for (int m = 1; m <= 12; ++m) table[static_cast<size_t>(m)] = v[m - 1];
    table[0] = v[11];  // December before January
    table[13] = v[0];  // January after December
  } else {
    table.fill(v[0]);
  }
  return true;
}

double MaxDeposition(double slope, double maxSlope, double maxFactor) {
  // Equal limits give 0 here, before the division by maxSlope; the negated test also catches NaN.
  // Slope 30 with maxSlope 55 and maxFactor 1 gives about 0.45 mm.
  if (!(maxSlope > slope)) return 0;
  return std::max(0.0, (1 - slope / maxSlope) * maxFactor);
}

double InitialFirnPerLayer(double elevation, double firnBase, double increasePerMetre) {
  return std::max(0.0, (elevation - firnBase) * increasePerMetre);
}

std::string SnowOnIceStatisticName(const std::string& totalMeltName) {
  const size_t dot = totalMeltName.rfind('.');
  if (dot == std::string::npos) return totalMeltName + "_qsgl_";
  return totalMeltName.substr(0, dot) + "_qsgl_" + totalMeltName.substr(dot);
}

std::vector<ElevationOrderCell> DescendingElevationOrder(std::vector<ElevationOrderCell> cells) {
  // Sorting upward and then reversing also reverses ties: A 500, B 700, C 500 becomes A, C, B and
  // then B, C, A. A stable downward sort would put A before C.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const ElevationOrderCell& a, const ElevationOrderCell& b) {
                     return a.elevation < b.elevation;
                   });
  std::reverse(cells.begin(), cells.end());
  return cells;
}

SnowModel::SnowModel(int& error, const SubModelContext& context, ZoneStatisticsRegistry* registry,
                     int registryCapacity)
    : SubModel(error, context, std::string(GridContractOf().module), 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) SetUp();
  });
}

SnowModel::~SnowModel() {
  // The statistics go first, while the grids and zone records still exist.
  statistics_.clear();
  if (firnStack_ != nullptr) Free3DMatrix(firnStack_, storageFirstRow_, storageLastRow_);
  owned_.Release(*this, false);
  delete[] soilZoneRecords_;
  delete[] soilZoneIndex_;
}

void SnowModel::SetRadiationCorrectionGrid(GridMatrix grid) {
  if (!IsActive()) return;
  inputs_.radiationCorrection = grid;
}

void SnowModel::SetDumpMode(bool dump, bool closeAfterDump, bool repairAfterDump,
                            int maxDumpFiles) {
  // Stored even when the model is off, unlike the other setters here.
  inputs_.dump = DumpSettings{dump, closeAfterDump, repairAfterDump, maxDumpFiles};
}

void SnowModel::SetSubbasinRunoff(double** subbasinRunoff) {
  if (!IsActive()) return;
  inputs_.subbasinRunoff = subbasinRunoff;
  SetInitialised(1);
}

void SnowModel::FlushBuffers() {
  if (!IsActive()) return;
  for (const auto& slot : statistics_) slot->statistic->FlushRows();
  for (int j = 1; j <= tracerCount && tracerStates != nullptr; ++j)
    if (tracerStates[j].statistics != nullptr) tracerStates[j].statistics->FlushRows();
}

}  // namespace hydmo
