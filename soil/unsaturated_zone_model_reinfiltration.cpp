// River re-infiltration across processes: every river link is solved by the process that
// owns it, cell after cell in link order, in the exchange row that takes the place of the
// owner's upper halo row during the column solve (soil/reinfiltration_exchange.h). This
// file decides what travels with a cell and drives the exchange around the solve.
#include <mpi.h>

#include <algorithm>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

void Barrier() {
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
}

// Exit code of a run with tracers and river links to exchange.
constexpr int kTracersWithReinfiltration = 1150;

// Fillings of the set-up's exchange cycle, which the cycle must overwrite completely.
constexpr double kSendFilling = -987654321.0;
constexpr double kReceiveFilling = 123456789.0;

// Grids that stand for what the soil model uses under one of several names; these labels
// name them in messages.
constexpr const char* kGlacierGrid = "<glacier>";
constexpr const char* kTopInputGrid = "<top input>";
constexpr const char* kLayeredTopInput = "<layered top input>";
constexpr const char* kSiltingUpGrid = "<silting-up>";
constexpr const char* kStandingWaterGrid = "<standing water>";
constexpr const char* kCarriedRunoffGrid = "<carried direct runoff>";
constexpr const char* kOwedBaseflowGrid = "<baseflow owed>";
constexpr const char* kLayeredSnowSolid = "<layered snowstorage_solid>";
constexpr const char* kLowerBoundaryGrid = "<lower boundary>";
constexpr const char* kElevationGrid = "<elevation>";
constexpr const char* kQDownGrid = "<q_down grid>";
constexpr const char* kZoneGrid = "<zone grid>";

// A grid of the catalogue, looked up by its name, or one of the labels above.
struct Traveller {
  GridRef grid;
  const char* label = nullptr;
};

// The grids that travel with every river-link cell, one value each, in the order of
// packing. The column reads the thaw depth and the soil model's sub-basin grid per cell,
// so they travel too (an exchange-row cell would otherwise read those of another cell).
constexpr Traveller kTravellingGrids[] = {
    {grids::kAlbedo},
    {grids::kClayDepth},
    {grids::kBaseflow},
    {.grid = {}, .label = kOwedBaseflowGrid},
    {grids::kDrainageDistance},
    {grids::kDrainageLevel},
    {grids::kSnowEnergyBalance},
    {grids::kRealToPotentialEvapotranspiration},
    {grids::kPotentialEvaporation},
    {grids::kRealEvaporation},
    {grids::kFreezingDegreeDays},
    {grids::kFrozenSoilInGroundwater},
    {grids::kFlowTimes},
    {grids::kGroundwaterColmation.Member(1)},
    {grids::kFrozenColmation.Member(1)},
    {grids::kUnfrozenColmation.Member(1)},
    {grids::kRiverExfiltration},
    {grids::kRiverInfiltration},
    {grids::kGroundwaterLevel},
    {grids::kGroundwaterRecharge},
    {grids::kGroundwaterDistance},
    {grids::kThetaAtGroundwaterTable},
    {grids::kHydrologicResponseUnits},
    {grids::kMasterHydrologicResponseUnits},
    {.grid = {}, .label = kGlacierGrid},
    {grids::kOldGlacierizedCells},
    {grids::kInfiltrationExcess},
    {grids::kTotalInfiltration},
    {grids::kIrrigationAmounts},
    {grids::kIrrigationCodes},
    {grids::kRiverBedColmation},
    {grids::kLakeCodes},
    {grids::kMacroporeInfiltration},
    {grids::kMaxPondingStorage},
    {grids::kMaxPumping},
    {grids::kMpiRegions},
    {.grid = {}, .label = kTopInputGrid},
    // Under layered snow the columns read the step's input from the copy.
    {.grid = {}, .label = kLayeredTopInput},
    {grids::kPercolation},
    {grids::kPondingStorage},
    {grids::kRainFraction},
    {grids::kDrainageFlow},
    {.grid = {}, .label = kSiltingUpGrid},
    {.grid = {}, .label = kStandingWaterGrid},
    {.grid = {}, .label = kCarriedRunoffGrid},
    {grids::kDirectflow},
    {grids::kInterflow},
    {grids::kLowerBoundaryHeatFlux},
    {grids::kSnowMelt},
    {grids::kRiverDepth},
    {grids::kRiverLinks},
    {grids::kRiverWidth},
    {grids::kRootDepthOutput},
    {grids::kSurfaceEvaporationResistance},
    {grids::kRelCellArea},
    {grids::kGroundwaterStorageCoefficient.Member(1)},
    {grids::kSaturationExcess},
    {grids::kUpperIrrigationLimit},
    {grids::kRootZoneSoilWater},
    {grids::kProfileSoilWater},
    {grids::kLiquidSnowStorage},
    {grids::kSlopeAngle},
    {grids::kSolidSnowStorage},
    {grids::kSoilTypes},
    {.grid = {}, .label = kLayeredSnowSolid},
    {grids::kTotalSnowStorage},
    {grids::kSubstepCount},
    {grids::kSnowSurfaceTemperature},
    {grids::kTemperature},
    {grids::kSlopeTangent},
    {grids::kDailyTemperatureSum},
    {grids::kThawingDegreeDays},
    {grids::kThawDepthOutput},
    {grids::kMeanRootZoneTheta},
    {.grid = {}, .label = kLowerBoundaryGrid},
    {grids::kAnnualTemperatureSum},
    {grids::kCapillaryRise},
    {.grid = {}, .label = kElevationGrid},
    {grids::kAquiferThickness.Member(1)},
    {.grid = {}, .label = kQDownGrid},
    {grids::kBottomFlux},
    {grids::kUppermostSnowLayer},
    {.grid = {}, .label = kZoneGrid},
    {grids::kThawDepth},
    {grids::kSoilModelZones},
};

// Per land-use layer i = 1..L, member i of each.
constexpr const CatalogueGrid* kLandUseLayerGrids[] = {
    &grids::kLandUseOfLayer,    &grids::kPotentialTranspiration,
    &grids::kRealTranspiration, &grids::kVegetationCover,
    &grids::kRootDepth,         &grids::kLeafAreaIndex,
    &grids::kCanopyResistance,  &grids::kInterceptionResistance,
    &grids::kRoughnessLength};

// Levels 0 to the soil layer count.
constexpr const CatalogueGrid* kSoilStacks[] = {&grids::kTheta,           &grids::kHydraulicHeads,
                                                &grids::kGeodeticHeads,   &grids::kLayerFluxes,
                                                &grids::kSoilTemperature, &grids::kSoilIce};

// Levels 0 to the largest snow layer count of the layered snow model.
constexpr const CatalogueGrid* kSnowStacks[] = {
    &grids::kSnowLayerTheta,  &grids::kSnowLayerHydraulicHeads, &grids::kSnowLayerGeodeticHeights,
    &grids::kSnowLayerFluxes, &grids::kSnowLayerTemperature,    &grids::kLayeredSnowSolid,
    &grids::kSnowDensity,     &grids::kSnowLayerThickness,      &grids::kLayeredSnowLiquid};

}  // namespace

bool UnsaturatedZoneModel::RiverCellsTravel() const {
  return parameters_.surfaceWaterInteraction >= 2 && inputs_.riverLinks != nullptr &&
         !inputs_.riverLinks->empty();
}

void UnsaturatedZoneModel::CollectTravellers(std::vector<TravellingGrid>& grids,
                                             std::vector<TravellingStack>& stacks) const {
  auto entryGrid = [&](int entry) -> GridMatrix {
    return entry > 0 ? (*gridTable)[entry].grid : nullptr;
  };
  auto named = [&](const std::string& name) { return entryGrid(FindGrid(name, true)); };
  auto firstNamed = [&](const GridRef& first, const GridRef& second) {
    GridMatrix g = named(first.Name());
    return g != nullptr ? g : named(second.Name());
  };
  // The layered snow packs the solid snow storage a second time, as the snow layers' total.
  GridMatrix solidSnow = named(grids::kSolidSnowStorage.Name());
  grids.clear();
  for (const Traveller& t : kTravellingGrids) {
    const std::string n = t.label != nullptr ? t.label : t.grid.Name();
    GridMatrix g = nullptr;
    if (n == kGlacierGrid) {
      g = named(grids::kGlacierizedCells.Name());
      if (g == nullptr) g = glacierFraction_;
    } else if (n == kTopInputGrid) {
      g = entryGrid(inputs_.topInputGrid);
    } else if (n == kLayeredTopInput) {
      g = layeredSnow_.IsOn() && inputs_.topInputGrid > 0 ? snowTopInput_ : nullptr;
    } else if (n == kSiltingUpGrid) {
      g = firstNamed(grids::kSiltingUpDirectRunoff, grids::kSiltingUpSurfaceStorage);
    } else if (n == kStandingWaterGrid) {
      g = standingWater_;
    } else if (n == kCarriedRunoffGrid) {
      g = carriedRunoff_;
    } else if (n == kOwedBaseflowGrid) {
      g = baseflowOwed_;
    } else if (n == kLayeredSnowSolid) {
      g = layeredSnow_.IsOn() ? solidSnow : nullptr;
    } else if (n == kLowerBoundaryGrid) {
      g = in_.lowerTemperature != nullptr ? in_.lowerTemperature
                                          : named(grids::kLowerBoundaryTemperature.Name());
    } else if (n == kElevationGrid) {
      g = entryGrid(2);
    } else if (n == kQDownGrid) {
      g = named(grids::kLayerFluxes.Name());
    } else if (n == kZoneGrid) {
      g = entryGrid(1);
    } else if (t.grid.entry == &grids::kThawDepth) {
      g = permafrost_.thawDepth != nullptr ? permafrost_.thawDepth : named(n);
    } else if (t.grid.entry == &grids::kSoilModelZones) {
      g = subbasins_.zoneGrid;
    } else if (t.grid.entry == &grids::kSolidSnowStorage) {
      g = solidSnow;
    } else {
      g = named(n);
    }
    grids.push_back(TravellingGrid{n, g});
  }
  for (const CatalogueGrid* totals :
       {&grids::kPotentialTranspiration, &grids::kRealTranspiration}) {
    const std::string name = totals->Member(0).Name();
    grids.push_back(TravellingGrid{name, named(name)});
  }
  for (int i = 1; i <= landUseLayerCount_; ++i)
    for (const CatalogueGrid* family : kLandUseLayerGrids) {
      const std::string name = family->Member(i).Name();
      grids.push_back(TravellingGrid{name, named(name)});
    }

  stacks.clear();
  auto stack = [&](const std::string& name) -> StackMatrix {
    const int entry = FindGrid(name, true);
    return entry > 0 ? (*gridTable)[entry].stack : nullptr;
  };
  for (const CatalogueGrid* entry : kSoilStacks)
    stacks.push_back(TravellingStack{entry->Name(), stack(entry->Name()), soilLayerCount_ + 1});
  if (layeredSnow_.IsOn() && snowTypes_ != nullptr) {
    int snowLayers = 0;
    for (int t = 1; t <= snowTypes_[0].GetCode(); ++t)
      snowLayers = std::max(snowLayers, snowTypes_[t].GetLayerCount());
    for (const CatalogueGrid* entry : kSnowStacks)
      stacks.push_back(TravellingStack{entry->Name(), stack(entry->Name()), snowLayers + 1});
  }
}

int UnsaturatedZoneModel::prepareMPIReinfiltration() {
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2) return 0;
  Barrier();
  std::vector<TravellingGrid> grids;
  std::vector<TravellingStack> stacks;
  if (layeredSnow_.IsOn() && inputs_.topInputGrid > 0) AllocateSnowTopInput();
  AllocateStandingWaterGrids();
  CollectTravellers(grids, stacks);
  ReinfiltrationPlace place;
  place.rank = mpiRank;
  place.processCount = std::max(mpiSize, 1);
  place.firstOwnRow = geometry.FirstOwnRow;
  place.rowColumnRange = rowColumnRange;
  place.diagnostics = diagnostics_;
  reinfiltration_.Configure(
      ReinfiltrationLists{inputs_.riverLinks, inputs_.linkCellsInBand, inputs_.ownLinkCells},
      std::move(grids), std::move(stacks), place);
  reinfiltration_.AllocateExchangeRow();
  // Every process knows the links, so all of them stop here together.
  if (tracerCount > 0 && RiverCellsTravel()) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << kEndEntry;
    ThrowExitCode(kTracersWithReinfiltration);
  }
  reinfiltration_.AllocateBuffers();
  exchangeCells_ = reinfiltration_.ExchangeRowCells();
  // No step has warned about them yet: no date key is negative.
  exchangeWarnedStep_.assign(exchangeCells_.size(), -1.0);
  Barrier();

  // One cycle without a solve, so that both directions have run before the first step;
  // the fillings of the buffers must not reach any cell.
  reinfiltration_.ExchangeReinfiltrationCellsIn();
  reinfiltration_.FillBuffers(kSendFilling, kReceiveFilling);
  reinfiltration_.ExchangeReinfiltrationCellsOut();
  return reinfiltration_.ValuesPerCell();
}

void UnsaturatedZoneModel::ExchangeReinfiltrationCellsIn() {
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2) return;
  if (!reinfiltration_.IsConfigured()) prepareMPIReinfiltration();
  reinfiltration_.ExchangeReinfiltrationCellsIn();
}

void UnsaturatedZoneModel::ExchangeReinfiltrationCellsOut() {
  if (!IsActive() || parameters_.surfaceWaterInteraction < 2) return;
  reinfiltration_.ExchangeReinfiltrationCellsOut();
  if (!riverExchange_.empty())
    AverageReinfiltrationOverSubSteps(riverExchange_.data(),
                                      static_cast<int>(riverExchange_.size()), substepCount);
}

}  // namespace hydmo
