// The soil model's operations on one column: thin members around the column kernels
// (soil/soil_column.h) that add the model's settings, the grids at the cell and the
// outputs that belong to the model as a whole (control-point files, "Max_Pumping").
#include <cstdio>
#include <typeinfo>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/signals.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// Routes the inlined Darcy flux of the flux loop through an overriding model.
class ModelDarcyFlux : public DarcyFluxFunction {
 public:
  explicit ModelDarcyFlux(const UnsaturatedZoneModel& model) : model_(model) {}
  double operator()(double k, double headAbove, double headBelow, double dzAbove,
                    double dzBelow) const override {
    return model_.ComputeDarcyFlux(k, headAbove, headBelow, dzAbove, dzBelow);
  }

 private:
  const UnsaturatedZoneModel& model_;
};

}  // namespace

SoilColumnParameters UnsaturatedZoneModel::ColumnParameters(int soilIndex) const {
  SoilColumnParameters p;
  p.soil = &soilTable[soilIndex];
  p.snowType = layeredSnow_.IsOn() && snowTypes_ != nullptr ? &snowTypes_[1] : nullptr;
  p.layerCount = soilLayerCount_;
  p.snowSlots = p.snowType != nullptr ? p.snowType->GetLayerCount() : 0;
  p.snowEffectiveness = layeredSnow_.dSEeffectiveness;
  p.soilEffectiveness = layeredSnow_.dSEeffectivenessSoil;
  p.snowDrainageDensity = layeredSnow_.dDrainageDensitiySnow;
  p.clayKSat = parameters_.clayKSat;
  p.reducedKsat = permafrost_.reducedKsat;
  return p;
}

double UnsaturatedZoneModel::ComputeDarcyFlux(double k, double headAbove, double headBelow,
                                              double dzAbove, double dzBelow) const {
  return DarcyFlux(k, headAbove, headBelow, dzAbove, dzBelow);
}

double UnsaturatedZoneModel::LimitInterLayerFlux(const SoilColumnParameters& p, const SoilColumn& c,
                                                 int i, double dt) const {
  return LimitColumnFlux(p, c, i, dt);
}

double UnsaturatedZoneModel::GetSoilWaterBetweenDepths(int soilIndex, const double* thickness,
                                                       const double* theta, double d1, double d2,
                                                       int mode) const {
  return SoilWaterBetweenDepths(soilTable[soilIndex], soilLayerCount_, thickness, theta, d1, d2,
                                mode, geometry.nodata_value);
}

int UnsaturatedZoneModel::DistributeTranspiration(int soilIndex, const RootWaterUptake& uptake,
                                                  const TranspirationArrays& a, double& rootDepth,
                                                  double share, double potential,
                                                  double evaporation0, double evaporationDepth,
                                                  int groundwaterLayer, double dt) const {
  return DistributeColumnTranspiration(soilTable[soilIndex], soilLayerCount_, uptake, a, rootDepth,
                                       share, potential, evaporation0, evaporationDepth,
                                       groundwaterLayer, dt);
}

void UnsaturatedZoneModel::ComputeLayerConductivities(const SoilColumnParameters& p,
                                                      const SoilColumn& c,
                                                      const SoilColumnCell& cell,
                                                      int iteration) const {
  ComputeColumnHeads(p, c, cell, iteration);
}

void UnsaturatedZoneModel::ComputeLayerFluxes(const SoilColumnParameters& p, const SoilColumn& c,
                                              const SoilColumnCell& cell, double topValue,
                                              RiverCell& river,
                                              ColumnExchangeTotals& totals) const {
  // The plain model keeps Darcy's law inlined in its hot loop.
  const ModelDarcyFlux viaModel(*this);
  const DarcyFluxFunction* darcy =
      typeid(*this) == typeid(UnsaturatedZoneModel) ? nullptr : &viaModel;
  ComputeColumnFluxes(p, c, cell, topValue, inputs_.groundwaterFlag != 0 ? &river : nullptr, totals,
                      darcy);
}

void UnsaturatedZoneModel::RedistributeExcessWater(const SoilColumnParameters& p,
                                                   const SoilColumn& c, const SoilColumnCell& cell,
                                                   int sweeps, ColumnExchangeTotals& totals) const {
  const bool groundwater = inputs_.groundwaterFlag != 0;
  const int interaction = parameters_.surfaceWaterInteraction;
  RedistributeColumnWater(p, c, cell, sweeps,
                          {groundwater && interaction > 1, groundwater && interaction > 0}, totals);
}

void UnsaturatedZoneModel::RedistributeExcessWaterSmall(const SoilColumnParameters& p,
                                                        const SoilColumn& c,
                                                        const SoilColumnCell& cell, int sweeps,
                                                        ColumnExchangeTotals& totals) const {
  const bool groundwater = inputs_.groundwaterFlag != 0;
  const int interaction = parameters_.surfaceWaterInteraction;
  RedistributeColumnWaterSmall(
      p, c, cell, sweeps, {groundwater && interaction > 1, groundwater && interaction > 0}, totals);
}

SaturationUpdate UnsaturatedZoneModel::UpdateRelativeSaturation(const SoilColumnParameters& p,
                                                                const SoilColumn& c,
                                                                const SoilColumnCell& cell,
                                                                int iteration,
                                                                int& relaxationCounter) const {
  return UpdateColumnSaturation(p, c, cell, iteration, relaxationCounter);
}

void UnsaturatedZoneModel::ComputeRiverInfiltration(const SoilColumnParameters& p,
                                                    const SoilColumn& c, const SoilColumnCell& cell,
                                                    RiverCell& river,
                                                    ColumnExchangeTotals& totals) const {
  ComputeColumnRiverExchange(p, c, cell, river, totals);
}

double UnsaturatedZoneModel::ComputeGroundwaterTableStorageChange(
    GroundwaterTableMove m, int soilIndex, const double* z, const double* theta,
    const double* thetaS, const double* theta0, const double* r, const double* dz,
    const double* q) const {
  m.external = externalGroundwaterTable_;
  m.groundwaterModel = inputs_.groundwaterFlag != 0;
  return ComputeColumnTableStorageChange(m, z, theta, thetaS, theta0, r, dz,
                                         soilTable[soilIndex].GetThickness(), q);
}

double UnsaturatedZoneModel::ComputeMacroporeInfiltration(int soilIndex, double& topRate,
                                                          const double* dz, double* capacity,
                                                          const double* thetaS, double* theta,
                                                          double t, double* rate) const {
  return ComputeColumnMacropores(soilTable[soilIndex], soilLayerCount_, dz, thetaS, t, topRate,
                                 theta, capacity, rate);
}

void UnsaturatedZoneModel::WriteControlPointBuffer(const std::string& fileName,
                                                   ControlPointBuffer& buffer) {
  if (buffer.rowCount == 0) return;
  InterruptShield shield;
  if (diagnostics_) *diagnostics_ << "write " << fileName << kEndEntry;
  std::FILE* file = std::fopen(fileName.c_str(), "a+");
  if (file == nullptr) {
    if (diagnostics_) *diagnostics_ << "FATAL: \nerror opening file " << fileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlPointOpen);
  }
  const int last = std::min(buffer.lastColumn == 0 ? soilLayerCount_ : buffer.lastColumn,
                            buffer.valuesPerRow - 1);
  for (int r = 0; r < buffer.rowCount; ++r) {
    const long* d = buffer.Date(r);
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]);
    const double* v = buffer.Values(r);
    for (int k = buffer.firstColumn; k <= last; ++k) std::fprintf(file, "\t%g", v[k]);
    std::fputc('\n', file);
  }
  std::fclose(file);
  if (diagnostics_) {
    *diagnostics_ << "(" << static_cast<long>(soilLayerCount_ + 2) * buffer.rowCount * 8 << " of "
                  << ControlPointBuffer::kBufferBytes << " buffer-bytes)" << kEndEntry;
  }
  buffer.rowCount = 0;
}

void UnsaturatedZoneModel::ComputeMaxPumping() {
  // The grid exists for the irrigation only.
  if (!IsActive() || irrigationTable == nullptr) return;
  const int outEntry = FindGrid("Max_Pumping", false);
  const int soilEntry = FindGrid("soil_types", false);
  const int levelEntry = FindGrid("groundwater_level", false);
  // These grids come with the set-up of the soil columns.
  if (outEntry == 0 || soilEntry == 0 || levelEntry == 0) RefuseStep();
  GridMatrix out = (*gridTable)[outEntry].grid;
  GridMatrix soilTypes = (*gridTable)[soilEntry].grid;
  GridMatrix level = (*gridTable)[levelEntry].grid;
  GridMatrix zones = subbasins_.zoneGrid;
  const int soilCount = soilTable[0].GetCode();
  for (int r = firstBandRow_; r <= lastBandRow_; ++r) {
    const bool ownRow = r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow;
    for (int c = 1; c <= geometry.ncols; ++c) {
      const bool own =
          mpiRegions != nullptr ? static_cast<int>(mpiRegions[r][c]) == mpiRank : ownRow;
      const int soil = static_cast<int>(soilTypes[r][c]);
      const bool valid = own && zones != nullptr && zones[r][c] != geometry.nodata_value &&
                         soil >= 1 && soil <= soilCount;
      out[r][c] = valid ? MaxPumpingOfColumn(soilTable[soil], static_cast<int>(level[r][c]))
                        : geometry.nodata_value;
    }
  }
}

HeatConstants UnsaturatedZoneModel::GetHeatConstants() const {
  HeatConstants h;
  h.latentHeat = heat_.dTModLatHeat;
  h.waterDensity = heat_.dTModRhoWater;
  h.waterConductivity = heat_.dTModLamWat;
  h.iceConductivity = heat_.dTModLamIce;
  return h;
}

void UnsaturatedZoneModel::ComputeThermalProperties(const SoilColumnParameters& p, int top,
                                                    double* lambda, const double* liquid,
                                                    const double* theta) const {
  ComputeColumnThermalConductivity(p, top, liquid, theta, GetHeatConstants(), lambda);
}

void UnsaturatedZoneModel::ComputeLatentHeatTerm(int top, const double* theta, const double* thetaR,
                                                 double* latent) const {
  ComputeColumnLatentHeat(top, soilLayerCount_, theta, thetaR, GetHeatConstants(), latent);
}

void UnsaturatedZoneModel::ComputeHeatFluxes(int top, double* flux, const double* lambda,
                                             const double* dz, const double* temperature,
                                             const HeatBoundary& b) const {
  ComputeColumnHeatFluxes(top, soilLayerCount_, lambda, dz, temperature, b, flux);
}

void UnsaturatedZoneModel::ComputeHeatContentChange(int top, double* change, const double* flux,
                                                    const double* dz, const double* capacity,
                                                    double step) const {
  ComputeColumnHeatContentChange(top, soilLayerCount_, flux, dz, capacity, step, change);
}

void UnsaturatedZoneModel::ClampLayerTemperature(int top, double* temperature,
                                                 const double* reference, const double* change,
                                                 const double* flux, const HeatBoundary& b,
                                                 bool bounding) const {
  ClampColumnTemperature(top, soilLayerCount_, temperature, reference, change, flux, b, bounding);
}

void UnsaturatedZoneModel::ConnectHeatGrids() {
  auto find = [&](const char* name) {
    const int entry = FindGrid(name, false);
    return entry > 0 ? (*gridTable)[entry].grid : nullptr;
  };
  heatGrids_.lowerTemperature = find("T_Lower_Boundary_Condition");
  heatGrids_.lowerHeatFlux =
      heat_.lowerBoundaryHeatFlux == 1 ? find("HeatFlux_Lower_Boundary_Condition") : nullptr;
  heatGrids_.airTemperature = find("temperature");
  heatGrids_.snowSolid = find("snowstorage_solid");
}

void UnsaturatedZoneModel::UpdateLayerTemperature(int top, int row, int column,
                                                  const double* lambda, const double* capacity,
                                                  const double* dz, const double* temperature,
                                                  double step, const HeatWorkArrays& work,
                                                  double* newTemperature, HeatBoundary b,
                                                  const double* macropore, const double* q) const {
  if (heatGrids_.lowerTemperature != nullptr)
    b.lowerTemperature = heatGrids_.lowerTemperature[row][column];
  if (heatGrids_.lowerHeatFlux != nullptr) {
    b.lowerHeatFlux = true;
    b.lowerFlux = heatGrids_.lowerHeatFlux[row][column];
  }
  if (heatGrids_.airTemperature != nullptr) {
    b.airTemperature = heatGrids_.airTemperature[row][column];
    b.waterTemperature = b.airTemperature;
  }
  // Melt water from a snow pack comes in at 0 °C.
  if (heatGrids_.snowSolid != nullptr && heatGrids_.snowSolid[row][column] > 0)
    b.waterTemperature = 0;
  SolveColumnTemperature(top, soilLayerCount_, heat_.method, lambda, capacity, dz, temperature,
                         step, b, macropore, q, work, newTemperature);
}

}  // namespace hydmo
