// Glacier runoff of the snow model: the melt of ice, firn and snow on glaciers of each
// sub-basin passes three linear storages on process 0 and replaces the water entry of
// the sub-basin's runoff, to which the soil model adds its own runoff afterwards.
#include <cmath>

#include "core/mpi_services.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo {

void SnowModel::RouteGlacierRunoff() {
  const int n = soilZoneCount_;
  // Every process's cells, added exactly, on process 0.
  for (int which = 0; which < 3; ++which) {
    ZoneRecord* inputs = glacierMeltInputs_[which].data();
    if (inputs == nullptr) {
      glacierMeltRows_[which].Clear();
      continue;
    }
    glacierMeltRows_[which].Collect(SumScope::kProcessZero,
                                    [inputs](int zone, double weight, double value, double) {
                                      inputs[zone].weightSum += weight;
                                      inputs[zone].valueSum += value;
                                    });
  }
  if (mpiRank != 0) return;
  const GlacierParameters& g = glacier_;
  const double dtHours = timeStep / 60;
  ZoneStatistic* total = StatisticTitled("glacier_melt_total(firn+ice)__");
  ZoneRecord* totalRecords = nullptr;
  for (const auto& slot : statistics_)
    if (slot->title == "glacier_melt_total(firn+ice)__") totalRecords = slot->records.data();
  auto mean = [](const ZoneRecord& z) { return z.weightSum > 0 ? z.valueSum / z.weightSum : 0; };
  for (int k = 1; k <= n; ++k) {
    const auto kk = static_cast<size_t>(k);
    const ZoneRecord& ice = glacierMeltInputs_[0][kk];
    const SubbasinGlacierShare& share = glacierShares_[kk];
    ZoneRecord* out = total != nullptr ? &totalRecords[k] : nullptr;
    if (share.hasGlacier == 0) {
      if (out != nullptr) {
        out->valueSum = 0;
        out->weightSum = out->areaSum = ice.weightSum;
      }
      continue;
    }
    const double sum = share.glacierized + share.unglacierized;
    const double U = sum > 0 ? share.glacierized / sum : 0;
    SnowState& st = state_;
    st.Qice_slr[kk] = LinearStorageOutflow(st.Qice_slr[kk], mean(ice), U, dtHours, g.kice_els);
    st.Qfirn_slr[kk] = LinearStorageOutflow(st.Qfirn_slr[kk], mean(glacierMeltInputs_[1][kk]), U,
                                            dtHours, g.kfirn_els);
    st.Qsnow_slr[kk] = LinearStorageOutflow(st.Qsnow_slr[kk], mean(glacierMeltInputs_[2][kk]), U,
                                            dtHours, g.ksnow_els);
    const double runoff = (st.Qice_slr[kk] + st.Qfirn_slr[kk] + st.Qsnow_slr[kk]) * U;
    glacierRunoff_[kk] = runoff;
    if (out != nullptr) {
      out->valueSum = runoff * ice.weightSum;
      out->weightSum = out->areaSum = ice.weightSum;
    }
    if (inputs_.subbasinRunoff != nullptr && inputs_.subbasinRunoff[0] != nullptr)
      inputs_.subbasinRunoff[0][k] = runoff;
  }
}

}  // namespace hydmo
