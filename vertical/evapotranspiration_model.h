// EvapotranspirationModel: potential evapotranspiration of every cell, the evaporation of
// snow taken out of it, and the total real evapotranspiration after the soil model has
// turned the potential values into real ones.
#pragma once

#include <string>

#include "core/sub_model.h"

namespace hydmo {

class ZoneStatisticsRegistry;

// Values of "[evapotranspiration]" after the switch and the time step.
struct EvapotranspirationParameters {
  int method = 0;      // EvapotranspirationMethod
  int layerCount = 1;  // vegetation layers
};

// What the other sub-models hand over at construction.
struct EvapotranspirationInputs {
  GridMatrix radiationCorrection = nullptr;  // null when the radiation correction is off
  GridMatrix solidSnowStorage = nullptr;     // mm; null when the snow model is off
  int snowMethod = 0;                        // 0 when the snow model is off
};

class EvapotranspirationModel : public SubModel {
 public:
  // A failure goes to error (its exit code, 103 for any other exception). Off in
  // routing-only mode.
  EvapotranspirationModel(int& error, const SubModelContext& context,
                          ZoneStatisticsRegistry* registry, int registryCapacity);

  // ---- wiring ----
  void SetRadiationCorrectionGrid(GridMatrix grid);
  void SetSolidSnowStorageGrid(GridMatrix grid);
  void SetSnowMethod(int method);
  // Lake codes and open-water parameters of the given section ("[lake_model]").
  void ReadLakeModel(const std::string& section);

  // ---- every step ----
  void RunPotentialEvapotranspiration(int minute, int hour, int day, int month, int year);
  // Meets the potential demand from the snow storage first where snow lies.
  void RunSnowEvaporation(int minute, int hour, int day, int month, int year);
  void BeginRealEvapotranspiration(int minute, int hour, int day, int month, int year);
  void RunSubStep(int minute, int hour, int day, int month, int year);
  // Sums the real evapotranspiration the sub-models wrote into the totals.
  void FinishTimeStep(int minute, int hour, int day, int month, int year);
  void FlushBuffers();

 private:
  EvapotranspirationParameters parameters_;
  EvapotranspirationInputs inputs_;
  ZoneStatisticsRegistry* registry_;
  int registryCapacity_;
};

}  // namespace hydmo
