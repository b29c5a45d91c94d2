// The soil model's grid contract: the grids of other components it reads, the grids and
// stacks it publishes, its zone statistics, the control-point files and the report of the
// soil water at the start of the run.
#include <mpi.h>

#include <algorithm>
#include <cstdio>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exact_sum.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/input_bounds.h"
#include "core/mpi_services.h"
#include "core/physical_constants.h"
#include "core/platform.h"
#include "core/zone_statistic.h"
#include "soil/soil_column_initial_state.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// Slot number just past the soil statistics, which take 0 to kSoilStatisticCount - 1.
// CreateStatistics sizes statistics_ to kSoilStatisticCount + 2, so this slot and the next one are
// in range; a further slot after them needs a larger resize there.
constexpr int kTemperatureStatistic = kSoilStatisticCount;
constexpr int kGlacierStatistic = kSoilStatisticCount + 1;
// Factor ConvertMaxPondingStorage applies to the ponding limit: 0.05 m in the input grid becomes
// 50 mm.
constexpr double kMillimetresPerMetre = 1000;
constexpr double kAbsoluteZero = -kIcePoint;  // °C

// Goes to the diagnostics when flowTimes is still null after the first binding stage. The grid is
// declared optional, so the run carries on after this text.
const char* const kFlowTimesMissing =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! "
    "There was no flow travel time grid for surface runoff read in\nAll surface runoof will be "
    "routed immediately to the outlet of the sub-basin\n(except the effects of a linear "
    "reservoir).\nA flow travel time grid may be created by KARVENT, writing the\nflow travel "
    "times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified into "
    "model time steps in Hydmo.\n\n------------------------------------------------------------"
    "------------\n";

}  // namespace

// Searches just the entries recorded by Register, not the whole grid table, so a grid of the same
// name put there by another component is not found. The first match in the order of owned_ wins,
// and 0 stands for no match, so callers have to test for 0 before they index the table.
int UnsaturatedZoneModel::GetRegisteredEntry(const GridRef& gridName) const {
  for (int entry : owned_.Entries())
    if ((*gridTable)[entry].gridName == NameOf(gridName)) return entry;
  return 0;
}

// Gives null both for a number outside the slots and for a slot whose statistic was not created,
// for example the sub-step count when the method is not 3. The pointer stays owned by statistics_:
// it dangles once CreateStatistics or ReleaseGrids clears that vector.
ZoneStatistic* UnsaturatedZoneModel::GetStatistic(int which) const {
  // The sign is tested before the cast, because a negative int turns into a very large unsigned
  // number.
  if (which < 0 || static_cast<std::size_t>(which) >= statistics_.size()) return nullptr;
  return statistics_[static_cast<std::size_t>(which)].statistic.get();
}

// Tells whether a cell belongs to a sub-basin, whichever process computes it.
// ConvertMaxPondingStorage relies on this, since process 0 works on the cells of the others too;
// code that needs own cells takes IsZoneCell instead.
bool UnsaturatedZoneModel::IsSubbasinCell(int r, int c) const {
  GridMatrix zones = subbasins_.zoneGrid;
  // A missing zone grid or a missing row counts as outside the sub-basins, so rows this process
  // does not hold can be asked for without reading through a null pointer.
  if (zones == nullptr || zones[r] == nullptr || zones[r][c] == geometry.nodata_value) return false;
  // Where a column range per row is given, both of its ends belong to it: with first 5 and last 9
  // the columns 5 to 9 pass. Without ranges the zone code alone decides.
  return rowColumnRange == nullptr || (c >= rowColumnRange[r].first && c <= rowColumnRange[r].last);
}

// Narrows IsSubbasinCell to the cells this process owns. The grids and stacks created here start
// with their value in these cells and nodata elsewhere, and the water report sums over them, so
// each sub-basin cell must have a single owner or it would be counted twice.
bool UnsaturatedZoneModel::IsZoneCell(int r, int c) const {
  if (!IsSubbasinCell(r, c)) return false;
  // With a region grid the owner is the process whose rank stands in the cell, which allows
  // regions that do not follow whole rows. If the grid or this row of it is missing, the block of
  // own rows decides.
  if (mpiRegions != nullptr && mpiRegions[r] != nullptr)
    return static_cast<int>(mpiRegions[r][c]) == mpiRank;
  return r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow;
}

// Finds out whether this process owns the control point and so keeps its buffers, files and log
// line. A row or column of 0 or less means no control point and gives false. A region grid whose
// control row is missing gives false as well, unlike IsZoneCell, which falls back on the own rows.
bool UnsaturatedZoneModel::ControlPointIsHere() const {
  const int r = parameters_.controlRow;
  const int c = parameters_.controlColumn;
  if (r <= 0 || c <= 0 || mpiRegions == nullptr || mpiRegions[r] == nullptr) {
    // Without region grid one process computes every row.
    return r > 0 && c > 0 && mpiRegions == nullptr && r >= geometry.FirstOwnRow &&
           r <= geometry.LastOwnRow;
  }
  // The rank is compared as an integer because the region grid stores it as a cell value.
  return static_cast<int>(mpiRegions[r][c]) == mpiRank;
}

// ---- grid contract ----
const GridRead<UnsaturatedZoneModel::SoilInputGrids> UnsaturatedZoneModel::kGridReads[] = {
    // The vegetation of every layer 1..n, then the demand of every layer 0..n, layer by layer.
    {.grids = {grids::kLandUseOfLayer.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .members = &SoilInputGrids::landUse},
    {.grids = {grids::kRootDepth.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .members = &SoilInputGrids::rootDepth},
    {.grids = {grids::kVegetationCover.EveryMember()},
     .members = &SoilInputGrids::vegetationCoverage},
    {.grids = {grids::kLeafAreaIndex.EveryMember()}, .members = &SoilInputGrids::leafAreaIndex},
    {.grids = {grids::kCanopyResistance.EveryMember()},
     .members = &SoilInputGrids::canopyResistance},
    {.grids = {grids::kInterceptionResistance.EveryMember()},
     .members = &SoilInputGrids::interceptionResistance},
    {.grids = {grids::kRoughnessLength.EveryMember()}, .members = &SoilInputGrids::roughnessLength},
    {.grids = {grids::kPotentialTranspiration.EveryMember()},
     .members = &SoilInputGrids::potentialTranspiration},
    // Written by the column solve, summed by the evapotranspiration model at the step's end.
    {.grids = {grids::kRealTranspiration.EveryMember()},
     .from = ReadsFrom::kLastStep,
     .members = &SoilInputGrids::realTranspiration},
    {.grids = {grids::kSurfaceEvaporationResistance},
     .from = ReadsFrom::kSetUp,
     .grid = &SoilInputGrids::evaporationResistance},
    {.grids = {grids::kAlbedo}, .grid = &SoilInputGrids::albedo},
    {.grids = {grids::kPotentialEvaporation}, .grid = &SoilInputGrids::potentialEvaporation},
    {.grids = {grids::kRealEvaporation},
     .from = ReadsFrom::kLastStep,
     .grid = &SoilInputGrids::realEvaporation},
    {.grids = {grids::kSlopeAngle}, .from = ReadsFrom::kSetUp, .grid = &SoilInputGrids::slopeAngle},
    {.grids = {grids::kSoilTypes}, .from = ReadsFrom::kSetUp, .grid = &SoilInputGrids::soilTypes},
    {.grids = {grids::kGroundwaterConductivityX.Member(1)},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .grid = &SoilInputGrids::gwKx},
    {.grids = {grids::kGroundwaterConductivityY.Member(1)},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .grid = &SoilInputGrids::gwKy},
    // m in the file, mm after the set-up.
    {.grids = {grids::kMaxPondingStorage},
     .from = ReadsFrom::kSetUp,
     .when = kWithPonding,
     .grid = &SoilInputGrids::maxPondingStorage},
    {.grids = {grids::kDrainageDepth},
     .from = ReadsFrom::kSetUp,
     .when = kWithDrains,
     .grid = &SoilInputGrids::drainageDepth},
    {.grids = {grids::kDrainageDistance},
     .from = ReadsFrom::kSetUp,
     .when = kWithDrains,
     .grid = &SoilInputGrids::drainageDistance},
    {.grids = {grids::kClayDepth},
     .from = ReadsFrom::kSetUp,
     .when = kWithClay,
     .grid = &SoilInputGrids::clayDepth},
    // Without travel times the surface runoff reaches the outlet at once.
    {.grids = {grids::kFlowTimes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .grid = &SoilInputGrids::flowTimes},
    {.grids = {grids::kTemperature},
     .when = kWithHeat,
     .stage = kLaterInputStage,
     .grid = &SoilInputGrids::airTemperature},
    // Made from the elevation when absent.
    {.grids = {grids::kLowerBoundaryTemperature},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithHeat,
     .stage = kLaterInputStage,
     .grid = &SoilInputGrids::lowerTemperature},
    {.grids = {grids::kLowerBoundaryHeatFlux},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithHeat,
     .stage = kLaterInputStage,
     .grid = &SoilInputGrids::lowerHeatFlux},
    {.grids = {grids::kIrrigationCodes},
     .from = ReadsFrom::kSetUp,
     .when = kWithIrrigation,
     .stage = kLaterInputStage,
     .grid = &SoilInputGrids::irrigationCodes},
    // Made (all 1) when absent.
    {.grids = {grids::kRealToPotentialEvapotranspiration},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithIrrigation,
     .stage = kLaterInputStage,
     .grid = &SoilInputGrids::etr2etp},
    // The colmation of frozen and unfrozen river beds comes in threes: the model looks the
    // first two up and needs the third only when both are there.
    {.grids = {grids::kFrozenColmation.Member(1)},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kWithFrozenGroundwater,
     .stage = kLookedUpByHand},
    {.grids = {grids::kUnfrozenColmation.Member(1)},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kWithFrozenGroundwater,
     .stage = kLookedUpByHand},
    {.grids = {grids::kGroundwaterColmation.Member(1)},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kWithFrozenGroundwater,
     .stage = kLookedUpByHand},
    // The river exchange with the groundwater model.
    {.grids = {grids::kRiverDepth},
     .from = ReadsFrom::kSetUp,
     .when = kWithRiverExchange,
     .stage = kRiverStage},
    {.grids = {grids::kRiverWidth},
     .from = ReadsFrom::kSetUp,
     .when = kWithRiverExchange,
     .stage = kRiverStage},
    {.grids = {grids::kRiverLinks},
     .from = ReadsFrom::kSetUp,
     .when = kWithRiverExchange,
     .stage = kRiverStage},
    {.grids = {grids::kRiverBedColmation},
     .from = ReadsFrom::kSetUp,
     .when = kWithRiverExchange,
     .stage = kRiverStage},
    {.grids = {grids::kAquiferThickness.Member(1)},
     .from = ReadsFrom::kSetUp,
     .when = kWithGroundwaterModel,
     .stage = kAquiferStage},
    {.grids = {grids::kGroundwaterStorageCoefficient.Member(1)},
     .from = ReadsFrom::kSetUp,
     .when = kWithGroundwaterModel,
     .stage = kAquiferStage},
    // Lake cells start as water-filled columns.
    {.grids = {grids::kLakeCodes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    // Soil water held by glaciers; their resizing moves it.
    {.grids = {grids::kIceFirn, grids::kGlacierizedCells},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kGlacierMassBalance},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .stage = kLookedUpByHand},
    {.grids = {grids::kOldGlacierizedCells},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .stage = kLookedUpByHand},
    // Permafrost thaw depths by the degree-day method.
    {.grids = {grids::kThawDepth},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kSnowFreeDays},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .stage = kLookedUpByHand},
    {.grids = {grids::kThawCoefficient},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    // Per tracer the concentration of the water reaching the soil, of the silting-up water
    // and of the first aquifer layer.
    {.grids = grids::kGroundInputConcentration,
     .stage = kTracerStage,
     .members = &SoilInputGrids::tracerArrival},
    {.grids = {grids::kFluxConcentration.EveryMember("SiltingUpModel")},
     .need = GridNeed::kOptional,
     .stage = kTracerStage,
     .members = &SoilInputGrids::tracerSiltingUp},
    {.grids = {grids::kGroundwaterLayerConcentration.EveryMember("groundwater_flow")},
     .from = ReadsFrom::kLastStep,
     .when = kWithGroundwaterModel,
     .stage = kTracerGroundwaterStage,
     .members = &SoilInputGrids::tracerGroundwater},
    // The head of the first aquifer layer sets the table of the columns.
    {.grids = {grids::kGroundwaterHead.Member(1)},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .stage = kLookedUpByHand},
};

// The water at the top of the columns: the output of the sub-model that runs last of snow
// and interception, else the precipitation.
const GridRead<UnsaturatedZoneInputs> UnsaturatedZoneModel::kTopInputReads[] = {
    {.grids = grids::kGroundInputWhenInterceptionFirst,
     .when = kWhenInterceptionFirst,
     .index = &UnsaturatedZoneInputs::topInputGrid},
    {.grids = grids::kGroundInputWhenSnowFirst,
     .when = kWhenSnowFirst,
     .index = &UnsaturatedZoneInputs::topInputGrid},
};

// Every grid and stack of the column solve, its own included; stacks may sit between the
// grids of the table, so entries without a grid do not end the search.
const GridRead<SoilSolverGrids> UnsaturatedZoneModel::kSolverReads[] = {
    {.grids = {grids::kGlacierizedCells},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::glacier},
    // River cells take part only with the groundwater model and a river exchange.
    {.grids = {grids::kRiverLinks},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithRiverExchange,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::riverLinks},
    {.grids = {grids::kRiverDepth},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::riverDepth},
    {.grids = {grids::kRiverWidth},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::riverWidth},
    {.grids = {grids::kRiverBedColmation},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::kolmation},
    {.grids = {grids::kLakeCodes},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::lakeCodes},
    {.grids = {grids::kSolidSnowStorage},
     .need = GridNeed::kOptionalAnyEntry,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::snowSolid},
    {.grids = {grids::kMaxPondingStorage},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithoutPonding,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::maxPonding},
    {.grids = {grids::kPondingStorage},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::ponding},
    {.grids = {grids::kClayDepth},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithoutClay,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::clayDepth},
    {.grids = {grids::kDrainageDepth},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithoutDrains,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::drainageDepth},
    {.grids = {grids::kDrainageDistance},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithoutDrains,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::drainageDistance},
    {.grids = {grids::kDrainageLevel},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::drainageLevel},
    {.grids = {grids::kSlopeTangent},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::slope},
    {.grids = {grids::kGroundwaterDistance},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::groundwaterDistance},
    {.grids = {grids::kGroundwaterLevel},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::groundwaterLevel},
    {.grids = {grids::kThetaAtGroundwaterTable},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::thetaAtTable},
    {.grids = {grids::kBaseflow},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::baseflow},
    {.grids = {grids::kSiltingUpDirectRunoff, grids::kSiltingUpSurfaceStorage},
     .need = GridNeed::kOptionalAnyEntry,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::siltingUp},
    {.grids = {grids::kIrrigationAmounts},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::irrigationAmounts},
    {.grids = {grids::kDirectflow},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::directflow},
    {.grids = {grids::kInterflow},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::interflow},
    {.grids = {grids::kDrainageFlow},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::drainageFlow},
    {.grids = {grids::kRiverInfiltration},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::riverInfiltration},
    {.grids = {grids::kRiverExfiltration},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::riverExfiltration},
    {.grids = {grids::kMacroporeInfiltration},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::macroporeInfiltration},
    {.grids = {grids::kGroundwaterRecharge},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::recharge},
    {.grids = {grids::kPercolation},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::percolation},
    {.grids = {grids::kCapillaryRise},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::uprise},
    {.grids = {grids::kInfiltrationExcess},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::infiltrationExcess},
    {.grids = {grids::kTotalInfiltration},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::totalInfiltration},
    {.grids = {grids::kSubstepCount},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::substeps},
    {.grids = {grids::kRootZoneSoilWater},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::rootZoneContent},
    {.grids = {grids::kMeanRootZoneTheta},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::rootZoneSuction},
    {.grids = {grids::kProfileSoilWater},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::profileWater},
    {.grids = {grids::kRootDepthOutput},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::rootGrid},
    {.grids = {grids::kGroundwaterStorageCoefficient.Member(1)},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::storageCoefficient},
    {.grids = {grids::kRealToPotentialEvapotranspiration},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kSetUp,
     .when = kWithoutIrrigation,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::etrRatio},
    {.grids = {grids::kUpperIrrigationLimit},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::upperIrrigationLimit},
    {.grids = {grids::kTheta},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::theta},
    {.grids = {grids::kHydraulicHeads},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::hydraulicHeads},
    {.grids = {grids::kGeodeticHeads},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::geodeticHeads},
    {.grids = {grids::kLayerFluxes},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::qDown},
    // Heat transfer: the column's temperatures and liquid shares, and the frozen-soil outputs.
    {.grids = {grids::kSoilTemperature},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithHeat,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::soilTemperature},
    {.grids = {grids::kSoilIce},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithHeat,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::liquidFraction},
    {.grids = {grids::kThawDepthOutput},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithHeat,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::thawDepthGrid},
    {.grids = {grids::kFrozenSoilInGroundwater},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithFrozenGroundwater,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::frozenSoilInGroundwater},
    // Layered snow: the snow levels of the columns and the snow model's grids around them.
    {.grids = {grids::kLayeredSnowSolid},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerSolid},
    {.grids = {grids::kLayeredSnowLiquid},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerLiquid},
    {.grids = {grids::kSnowLayerThickness},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerThickness},
    {.grids = {grids::kSnowDensity},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerDensity},
    {.grids = {grids::kSnowLayerTemperature},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerTemperature},
    {.grids = {grids::kSnowLayerTheta},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerTheta},
    {.grids = {grids::kSnowLayerHydraulicHeads},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerHeads},
    {.grids = {grids::kSnowLayerGeodeticHeights},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerElevation},
    {.grids = {grids::kSnowLayerFluxes},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .stack = &SoilSolverGrids::snowLayerFluxes},
    {.grids = {grids::kUppermostSnowLayer},
     .need = GridNeed::kOptionalAnyEntry,
     .from = ReadsFrom::kLastStep,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::upperSnowLayer},
    {.grids = {grids::kSnowSurfaceTemperature},
     .need = GridNeed::kOptionalAnyEntry,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::snowSurfaceTemperature},
    {.grids = {grids::kSnowEnergyBalance},
     .need = GridNeed::kOptionalAnyEntry,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::energyBalance},
    {.grids = {grids::kRainFraction},
     .need = GridNeed::kOptionalAnyEntry,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::rainFraction},
    {.grids = {grids::kLiquidSnowStorage},
     .need = GridNeed::kOptionalAnyEntry,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::snowLiquid},
    {.grids = {grids::kTotalSnowStorage},
     .need = GridNeed::kOptionalAnyEntry,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::snowTotal},
    {.grids = {grids::kSnowMelt},
     .need = GridNeed::kOptionalAnyEntry,
     .when = kWithLayeredSnow,
     .stage = kSolverStage,
     .grid = &SoilSolverGrids::snowMelt},
};

// What the soil model offers to other components, handed on by GridContractOf. The conditions
// repeat those under which the grids are created: kSubstepCount stands under kWithSubstepGrid,
// which is method 3, the same test RegisterOutputGrids makes before creating it. If one side
// changes without the other, the contract announces a grid that does not exist or keeps quiet
// about one that does.
const GridPublish UnsaturatedZoneModel::kGridPublishes[] = {
    // The state of the columns.
    {grids::kTheta},
    {grids::kGeodeticHeads},
    {grids::kHydraulicHeads},
    {grids::kSoilTemperature, StepTurn::kOwnTurn, kWithHeat},
    {grids::kSoilIce, StepTurn::kOwnTurn, kWithHeat},
    {grids::kLayerFluxes},
    {grids::kBottomFlux},
    {grids::kGroundwaterDistance},
    {grids::kGroundwaterLevel},
    {grids::kThetaAtGroundwaterTable},
    {grids::kBaseflow},
    {grids::kPondingStorage, StepTurn::kOwnTurn, kWithPonding},
    {grids::kLowerBoundaryTemperature, StepTurn::kOwnTurn, kWithHeat},
    // The outputs of every step.
    {grids::kRootZoneSoilWater},
    {grids::kProfileSoilWater},
    {grids::kMeanRootZoneTheta},
    {grids::kIrrigationAmounts, StepTurn::kOwnTurn, kWithIrrigation},
    {grids::kMaxPumping, StepTurn::kOwnTurn, kWithIrrigation},
    {grids::kLowerIrrigationLimit, StepTurn::kOwnTurn, kWithIrrigation},
    {grids::kUpperIrrigationLimit, StepTurn::kOwnTurn, kWithIrrigation},
    {grids::kRealToPotentialEvapotranspiration, StepTurn::kOwnTurn, kWithIrrigation},
    {grids::kExternalGroundwaterTable},
    {grids::kWaterBalance},
    {grids::kSlopeTangent},
    {grids::kMacroporeInfiltration},
    {grids::kSubstepCount, StepTurn::kOwnTurn, kWithSubstepGrid},
    {grids::kRootDepthOutput},
    {grids::kGroundwaterRecharge},
    {grids::kCapillaryRise},
    {grids::kPercolation},
    {grids::kDirectflow},
    {grids::kInterflow},
    {grids::kInfiltrationExcess},
    {grids::kTotalInfiltration},
    {grids::kSaturationExcess},
    {grids::kFrozenSoilInGroundwater, StepTurn::kOwnTurn, kWithFrozenGroundwater},
    {grids::kThawDepthOutput, StepTurn::kOwnTurn, kWithHeat},
    {grids::kDrainageFlow, StepTurn::kOwnTurn, kWithDrains},
    {grids::kDrainageLevel, StepTurn::kOwnTurn, kWithDrains},
    {grids::kRiverInfiltration, StepTurn::kOwnTurn, kWithGroundwaterModel},
    {grids::kRiverExfiltration, StepTurn::kOwnTurn, kWithGroundwaterModel},
    // The snow layers on the columns.
    {grids::kSnowLayerGeodeticHeights, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kSnowLayerTheta, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kSnowLayerHydraulicHeads, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kLayeredSnowSolid, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kLayeredSnowLiquid, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kSnowLayerThickness, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kSnowDensity, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kUppermostSnowLayer, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kSnowLayerTemperature, StepTurn::kOwnTurn, kWithLayeredSnow},
    {grids::kSnowLayerFluxes, StepTurn::kOwnTurn, kWithLayeredSnow},
    // Per tracer its stack with the soil concentration, and the concentrations of the
    // direct runoff and interflow of the sub-step.
    {grids::kStoredConcentration.EveryMember()},
    {grids::kDirectRunoffConcentration.EveryMember()},
    {grids::kInterflowConcentration.EveryMember()},
};

// Ties the publish list and the read tables into one contract for the whole class. It needs no
// model object, so conditions such as kWithHeat stay plain numbers in it and get their answer
// later from Holds of a particular model.
const GridContract& UnsaturatedZoneModel::GridContractOf() {
  // A function-local static is built on the first call and kept until the program ends, so the
  // returned reference stays valid and later calls give the same object.
  static const GridContract contract = GridContract::Of(
      GridProducer::kUnsaturatedZone, "unsatzon_model", StepTurn::kSoilSubStep, kGridPublishes,
      kDecompositionReads, kGridReads, kTopInputReads, kSolverReads, kSpinUpUnitReads);
  return contract;
}

// Answers the conditions named in the grid tables from the current state at every call, nothing is
// stored. An answer can therefore change during set-up: irrigation depends on irrigationTable and
// frozen groundwater on grids bound in the first input stage, so asking too early gives false.
bool UnsaturatedZoneModel::Holds(int when) const {
  const UnsaturatedZoneParameters& p = parameters_;
  switch (when) {
    case kWithPonding:
      return p.pond_use == 1;
    case kWithDrains:
      return p.drainageSwitch == 1;
    case kWithClay:
      return p.claySwitch == 1;
    case kWithHeat:
      return heat_.IsOn();
    case kWithIrrigation:
      return irrigationTable != nullptr;
    case kWithGroundwaterModel:
      return inputs_.groundwaterFlag != 0;
    case kWithRiverExchange:
      return inputs_.groundwaterFlag != 0 && p.surfaceWaterInteraction != 0;
    // The sub-step grid belongs to method 3. CreateStatistics and RegisterOutputGrids test the
    // same number directly, so the grid, its statistic and its contract row appear together.
    case kWithSubstepGrid:
      return p.method == 3;
    // Heat transfer alone is not enough: both conductivity grids of the first aquifer layer have
    // to be bound. They are optional rows of kGridReads without a stage of their own, bound
    // together with the flow times, which is why LookUpInputGrids asks this condition after
    // kInputStage.
    case kWithFrozenGroundwater:
      return heat_.IsOn() && in_.gwKx != nullptr && in_.gwKy != nullptr;
    case kWithLayeredSnow:
      return layeredSnow_.IsOn();
    // The negated conditions serve kSolverReads. Clay depth, for instance, is a row of kGridReads
    // when claySwitch is 1 and a row of kSolverReads when it is not, so exactly one of the two
    // rows applies in a run. Writing them as negations keeps each pair complementary if the
    // positive condition changes.
    case kWithoutPonding:
      return !Holds(kWithPonding);
    case kWithoutDrains:
      return !Holds(kWithDrains);
    case kWithoutClay:
      return !Holds(kWithClay);
    case kWithoutIrrigation:
      return !Holds(kWithIrrigation);
    // This condition and the next are exact opposites. Both rows of kTopInputReads fill the same
    // member topInputGrid, so just one of them may apply; if both held, the second binding could
    // replace the first.
    case kWhenInterceptionFirst:
      return inputs_.orderFlag != 0;
    case kWhenSnowFirst:
      return inputs_.orderFlag == 0;
    default:
      // Conditions common to all sub-models are left to the base class, so a new number for the
      // soil model needs its own case above or it ends up there.
      return SubModel::Holds(when);
  }
}

// Picks the read table and the target structure for a stage: the top input goes to inputs_, the
// solver's grids to solverContext_.grids, and every other stage to in_ through kGridReads. A new
// stage whose rows stand in kGridReads needs no case here; one with a table of its own does.
void UnsaturatedZoneModel::BindGridStage(GridStage stage) {
  switch (stage) {
    case kTopInputStage:
      BindGrids(kTopInputReads, inputs_);
      break;
    case kSolverStage:
      // The stage is passed along although the case has already chosen the table, because every
      // row of kSolverReads is marked with kSolverStage.
      BindGrids(kSolverReads, solverContext_.grids, {.stage = kSolverStage});
      break;
    default:
      // The stage filters the rows of kGridReads, so one table serves several calls made at
      // different times of the set-up. layerByLayer goes with the order noted at the head of that
      // table: all grids of one vegetation layer before those of the next.
      BindGrids(kGridReads, in_, {.stage = stage, .layerByLayer = true});
      break;
  }
}

// Sets how many members a per-layer grid family has for this model. The layers meant are those of
// the land use, not the soil layers: with 3 vegetation layers and 30 soil layers EveryMember() of
// the root depth stands for 3 grids. The family that also has a total gets the same number.
int UnsaturatedZoneModel::MemberCount(GridFamily family) const {
  if (family == GridFamily::kPerLayer || family == GridFamily::kPerLayerAndTotal)
    return landUseLayerCount_;
  return SubModel::MemberCount(family);
}

// Binds the input grids in stages, then checks and converts them. The order matters: later
// conditions depend on grids bound earlier, and the checks expect values in the units of the
// files. RegisterOutputGrids needs the result, as it reads the slope angles and tests which
// optional grids were found.
void UnsaturatedZoneModel::LookUpInputGrids() {
  BindGridStage(kInputStage);
  // A missing travel time grid is reported but tolerated. The pointer stays null, and code that
  // uses it has to allow for that.
  if (in_.flowTimes == nullptr && diagnostics_) *diagnostics_ << kFlowTimesMissing << kEndEntry;
  // Comes after the first stage because its rows depend on the heat transfer or the irrigation.
  BindGridStage(kLaterInputStage);
  if (heat_.IsOn()) {
    // The presence of the flux grid selects the kind of lower boundary: 1 for a given heat flux, 0
    // for a temperature. If both grids are there, the flag is 1.
    heat_.lowerBoundaryHeatFlux = in_.lowerHeatFlux != nullptr ? 1 : 0;
    // A boundary given as a grid holds a temperature (or a flux) in every own cell.
    const struct {
      // Pointer to the catalogue entry, needed to find the table entry again and with it the file
      // name for the check.
      const CatalogueGrid* name;
      GridMatrix grid;
      // Lower limit for valid cells. A temperature may not lie below absolute zero, while a heat
      // flux can point either way and so gets the negated unbounded value, which excludes no
      // ordinary negative flux.
      double lowest;
    } boundaries[] = {{&grids::kLowerBoundaryTemperature, in_.lowerTemperature, kAbsoluteZero},
                      {&grids::kLowerBoundaryHeatFlux, in_.lowerHeatFlux, -kNoUpperBound}};
    for (const auto& b : boundaries) {
      // Both boundary grids are optional. This test also protects the next lines: a bound grid has
      // a table entry, whereas an absent one would give entry 0.
      if (b.grid == nullptr) continue;
      const int entry = FindGrid(*b.name, true);
      CheckStateGrid((*gridTable)[entry].fileName, b.grid, b.lowest);
    }
  }
  // Asked here and not earlier, since the condition reads the two conductivity pointers filled by
  // the first stage.
  if (Holds(kWithFrozenGroundwater)) {
    in_.colmationFrozen = FindGridMatrix(grids::kFrozenColmation.Member(1));
    in_.colmationUnfrozen = FindGridMatrix(grids::kUnfrozenColmation.Member(1));
    if (in_.colmationFrozen != nullptr && in_.colmationUnfrozen != nullptr) {
      // With both river bed grids present the aquifer's own colmation is demanded, not merely
      // looked up, because the three are used together.
      in_.colmation = RequireGridMatrix(grids::kGroundwaterColmation.Member(1));
    } else {
      // One grid without the other is of no use, so both pointers are cleared. Code that later
      // tests either of them then sees the complete set or none of it.
      in_.colmationFrozen = in_.colmationUnfrozen = nullptr;
    }
  }
  // The response unit grids matter in a spin-up run alone, where they are required. A pointer that
  // was set earlier is kept, so the lookup does not replace a grid already in use.
  if (spinUpFlag > 0) {
    if (hydrologicResponseUnitGrid == nullptr)
      hydrologicResponseUnitGrid = RequireGridMatrix(grids::kHydrologicResponseUnits);
    if (masterHydrologicResponseUnitGrid == nullptr)
      masterHydrologicResponseUnitGrid = RequireGridMatrix(grids::kMasterHydrologicResponseUnits);
  }
  // Has to run before the conversion below, because the upper limit for the ponding storage is in
  // metres. A depth of 3 m passes against 2000, but after the conversion it would read 3000 and be
  // refused.
  CheckRiverAndLakeGrids();
  ConvertMaxPondingStorage();
}

// River and lake geometry as the files give it (m) and the river bed's leakage (1/s): the
// river exchange, the surface routing and the lakes take these cells as they are.
void UnsaturatedZoneModel::CheckRiverAndLakeGrids() {
  constexpr double kMaxRiverDepth = 1000;    // m
  constexpr double kMaxRiverWidth = 100000;  // m
  constexpr double kMaxPonding = 2000;       // m, deeper than any lake
  // One row per geometry grid with its upper limit in metres. The lower limit is 0 for all three
  // and is passed directly in the loop.
  const struct {
    const CatalogueGrid* name;
    double highest;
  } checks[] = {{&grids::kRiverDepth, kMaxRiverDepth},
                {&grids::kRiverWidth, kMaxRiverWidth},
                {&grids::kMaxPondingStorage, kMaxPonding}};
  // A grid that is not in the table is skipped, so a run without rivers or ponding passes through
  // here without a complaint.
  for (const auto& g : checks) {
    const int entry = FindGrid(*g.name, false);
    if (entry > 0)
      CheckGeometryGrid((*gridTable)[entry].fileName, (*gridTable)[entry].grid, 0, g.highest);
  }
  // The river bed's leakage as the groundwater's own leakage factors are bounded: NaN or a
  // negative factor would pass as no exchange, a huge one would move more water between
  // river and column in a sub-step than either holds.
  if (const int entry = FindGrid(grids::kRiverBedColmation, false); entry > 0) {
    // Nodata is compared first in the cell test below: it marks a cell without a river bed and is
    // accepted even where its number would break the rule for leakage factors.
    const double nodata = geometry.nodata_value;
    // A grid made from the control file's defaultValue carries its own name as file name.
    const std::string& file = (*gridTable)[entry].fileName;
    // The name serves twice, in the message and in the comparison with the file name. When the two
    // are equal the part in brackets is left out, since it would point to a file that does not
    // exist.
    const std::string name = grids::kRiverBedColmation.Name();
    RefuseGridCells("in modul " + moduleName_ + ": grid " + name +
                        (file == name ? std::string() : " (file " + file + ")"),
                    (*gridTable)[entry].grid, [&](int, int, double v) -> std::string {
                      // An empty text accepts the cell; any other text is the reason for refusing
                      // it and is added to the message built above.
                      if (v == nodata || input_bounds::IsLeakageFactor(v)) return "";
                      return std::string("; ") + input_bounds::kLeakageFactorRule +
                             ", or nodata where there is none";
                    });
  }
}

// Multiplies the ponding limit in place, so everyone who reads this grid sees millimetres
// afterwards. It may run just once per grid: a second pass would turn 0.05 m, already 50 mm, into
// 50000. The null test covers runs in which the ponding grid was not bound.
void UnsaturatedZoneModel::ConvertMaxPondingStorage() {
  if (in_.maxPondingStorage == nullptr) return;
  // The grid is given in m; the soil model keeps ponding in mm. Process 0 converts the
  // whole grid and hands every owner its rows, so each cell is converted exactly once.
  const int entry = FindGrid(grids::kMaxPondingStorage, false);
  // This is the bound grid itself and not a copy, so no second array has to be written back.
  GridMatrix g = in_.maxPondingStorage;
  const bool mpi = MpiRunning();
  // The other processes skip the loop and get their converted rows from the scatter below. If they
  // converted their own rows too, the result would depend on which of the two came last.
  if (mpiRank == 0) {
    for (int r = 1; r <= geometry.nrows; ++r) {
      // Rows without storage are passed over.
      if (g[r] == nullptr) continue;
      // The test below is IsSubbasinCell and not IsZoneCell: process 0 has to convert the cells of
      // every process, and IsZoneCell would leave those of the others in metres. Cells outside the
      // sub-basins keep their nodata value unscaled.
      for (int c = 1; c <= geometry.ncols; ++c)
        if (IsSubbasinCell(r, c)) g[r][c] *= kMillimetresPerMetre;
    }
  }
  // Without MPI the loop above has already done all the work.
  if (!mpi) return;
  // From here on the steps are collective, so every process has to arrive. The early return at the
  // top must therefore go the same way on all of them: a process whose grid pointer is null would
  // leave the others waiting at this barrier.
  MPI_Barrier(MPI_COMM_WORLD);
  ScatterGrid(entry, g);
  MPI_Barrier(MPI_COMM_WORLD);
}

// Builds one zone statistic and writes its file header. The zone records are filled in the
// caller's vector, whose address goes to the statistic; AddStatistic keeps that vector in the same
// slot as the statistic, so the two have the same lifetime.
std::unique_ptr<ZoneStatistic> UnsaturatedZoneModel::MakeStatistic(std::vector<ZoneRecord>& records,
                                                                   const NamedOutput& file,
                                                                   int precision,
                                                                   const std::string& title) {
  const int n = subbasins_.count;
  // Gives every record default values and brings the vector to its full size of n + 1 before its
  // address is passed on. Resizing it later could move the records away from that address.
  records.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
  // Runs to n inclusive because the records are numbered from 0 to the zone count: 4 zones give
  // the 5 records 0 to 4. Codes and area shares are copied from the sub-basin records of the same
  // number.
  for (int i = 0; i <= n; ++i) {
    records[static_cast<std::size_t>(i)].zoneCode = subbasins_.records[i].zoneCode;
    records[static_cast<std::size_t>(i)].relativeArea = subbasins_.records[i].relativeArea;
  }
  // The constructor reports trouble through this variable, passed as its first argument, so it has
  // to be tested right after the construction.
  int error = 0;
  auto statistic = std::make_unique<ZoneStatistic>(
      error, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols, records.data(), n,
      file.code, precision, file.name, outputDirectory, zoneOutputCount, zoneOutputList,
      timeStep < 60);
  // Ends the run with the reported code before a header is written through a statistic that could
  // not be set up.
  if (error != 0) ThrowExitCode(error);
  statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
  return statistic;
}

// Fills one slot with a new statistic. The slot number is not checked, so statistics_ must already
// have its full size: CreateStatistics has to run before RegisterOutputGrids, which adds the
// drainage and ponding statistics through this method.
void UnsaturatedZoneModel::AddStatistic(int slot, const NamedOutput& file, int precision,
                                        const std::string& title) {
  StatisticSlot& s = statistics_[static_cast<std::size_t>(slot)];
  s.statistic = MakeStatistic(s.records, file, precision, title);
}

// Starts the set of statistics afresh and creates those whose conditions are known from the
// parameters and the heat transfer. Called again after RegisterOutputGrids, it would also drop the
// drainage and ponding statistics added there.
void UnsaturatedZoneModel::CreateStatistics() {
  statistics_.clear();
  // All slots are made at once and stay empty until they are filled. Growing the vector later
  // would move the slots while statistics already exist, and an empty slot is what GetStatistic
  // answers with null.
  statistics_.resize(kSoilStatisticCount + 2);
  // The output files stand in an array with the same numbering as the slots, hence the same
  // constant twice in each call below. Swapping one of the two would send a statistic to the file
  // of another.
  const NamedOutput* f = parameters_.statistics;
  AddStatistic(kStatGWSTAND, f[kStatGWSTAND], 5, "groundwater level [m below surface] (GWSTAND)");
  AddStatistic(kStatGWN, f[kStatGWN], 5, "groundwater recharge per zone [mm] (GWN)");
  AddStatistic(kStatSB_1_, f[kStatSB_1_], 5, "rel. soil moisture 0..root depth per zone ");
  AddStatistic(kStatSB_2_, f[kStatSB_2_], 5, "abs. soil moisture 0..profile depth per zone ");
  AddStatistic(kStatROOT, f[kStatROOT], 5, "root depth [mm per zone] ");
  AddStatistic(kStatINFEX, f[kStatINFEX], 5, "Infiltration excess [mm per zone]  ");
  AddStatistic(kStatQD, f[kStatQD], 6, "direct discharge [mm per Zone] (QD)");
  AddStatistic(kStatQI, f[kStatQI], 6, "Interflow [mm per zone]");
  AddStatistic(kStatQB, f[kStatQB], 6, "base flow [mm per Zone]");
  AddStatistic(kStatQg, f[kStatQg], 6, "total runoff [mm per zone] (sum of QB, QI und QD)");
  AddStatistic(kStatMACRO, f[kStatMACRO], 6, "macropore_infiltration_per_zone_[mm] ");
  AddStatistic(kStatINFILT, f[kStatINFILT], 6, "total_infiltration_per_zone_[mm] ");
  // The number of sub-steps is kept for method 3, matching the grid created in
  // RegisterOutputGrids. With another method the slot stays empty.
  if (parameters_.method == 3)
    AddStatistic(kStatSUBSTEPS, f[kStatSUBSTEPS], 6, "Number_of_Substeps_per_Time_Step[-] ");
  // This statistic takes its file from the heat transfer settings, not from the array above, and
  // sits in the first slot after the soil statistics. Its values are thaw depths.
  if (heat_.IsOn())
    AddStatistic(kTemperatureStatistic, heat_.statistics, 5, "soil thaw depth [m] ");
}

// The statistics of a process exist only while it runs; a line that asks for one of them
// in a run without it (a code above 1000 for a statistic, any code but 0 for a grid) is
// answered here rather than by a file that never comes.
void UnsaturatedZoneModel::WarnOfOutputsNotWritten() {
  // The messages are all this method produces, so without a diagnostics stream there is nothing to
  // do.
  if (diagnostics_ == nullptr) return;
  const UnsaturatedZoneParameters& p = parameters_;
  // Shared by the rows for river infiltration and exfiltration in both tables, so the same cause
  // is given in the same words.
  constexpr const char* kRivers =
      "the soil columns exchange water with the rivers only with the groundwater model, and "
      "[groundwater_flow] is switched off (the baseflow is in the QB statistics)";
  constexpr const char* kDrainage =
      "tile drainage is off (the drainage parameter of [unsatzon_model] is not 1)";
  constexpr const char* kPonding =
      "ponding is off (the pond parameter of [unsatzon_model] is not 1)";
  // These three switches are worked out once and used by both tables. They are the tests Holds
  // makes for the groundwater model, the drains and the ponding, and have to stay in step with
  // them.
  const bool groundwater = inputs_.groundwaterFlag != 0;
  const bool drainage = p.drainageSwitch == 1;
  const bool ponding = p.pond_use == 1;
  const struct {
    // Index into the array of output files of the parameters, statistics or grids depending on the
    // table.
    int slot;
    const char* name;
    // True when the process runs and its output exists; no warning is given then, whatever the
    // code.
    bool written;
    const char* why;
  } statistics[] = {{kStatGWIN, "GWIN", groundwater, kRivers},
                    {kStatGWEX, "GWEX", groundwater, kRivers},
                    {kStatQDRAIN, "QDRAIN", drainage, kDrainage},
                    {kStatPOND, "POND", ponding, kPonding}},
    grids[] = {{kGridGWIN, "GWIN", groundwater, kRivers},
               {kGridGWEX, "GWEX", groundwater, kRivers},
               {kGridQDRAIN, "QDRAIN", drainage, kDrainage}};
  // Goes through the statistics first, then the grids, because the two kinds of code have
  // different thresholds.
  for (const auto& s : statistics) {
    const NamedOutput& file = p.statistics[s.slot];
    // Codes up to 1000 ask for no statistic. With drainage off, a QDRAIN code of 2001 gives a
    // warning, one of 1000 or 0 does not.
    if (s.written || file.code <= 1000) continue;
    *diagnostics_ << "WARNING: " << moduleName_ << ": the " << s.name << " statistics " << file.name
                  << " (code " << file.code << ") are not written: " << s.why << kEndEntry;
  }
  for (const auto& g : grids) {
    const NamedOutput& file = p.grids[g.slot];
    // For a grid any code other than 0 is a request, negative ones included, so the test is for 0
    // and not for a minimum.
    if (g.written || file.code == 0) continue;
    *diagnostics_ << "WARNING: " << moduleName_ << ": the " << g.name << " grid " << file.name
                  << " (write code " << file.code << ") is not written: " << g.why << kEndEntry;
  }
}

// ---- registration ----

int UnsaturatedZoneModel::NextEntry() {
  // Every registration takes the next free entry; an occupied one is never overwritten.
  lastEntry_ = FreeEntryFrom(lastEntry_ + 1, "FATAL: no more free grids in memeory, (max. ", ")!");
  // The entry just handed out is also the place from which the next search starts, so the order of
  // the registrations is the order of the entries in the table.
  return lastEntry_;
}

// Gets the storage through owned_, which keeps track of it for ReleaseGrids. The caller receives a
// plain pointer and must not free it. Rows are numbered from firstRow to lastRow and are not
// filled here.
GridMatrix UnsaturatedZoneModel::AllocateGrid(int firstRow, int lastRow) {
  return owned_.NewGrid(*this, firstRow, lastRow);
}

// A negative number of levels stands for the soil layer count; 0 is taken literally. The number is
// the highest level index: CreateZoneStack fills levels 0 to soilLayerCount_ of a stack made this
// way.
StackMatrix UnsaturatedZoneModel::AllocateStack(int firstRow, int lastRow, int levels) {
  return owned_.NewStack(*this, firstRow, lastRow, levels < 0 ? soilLayerCount_ : levels);
}

// Puts a grid, or a stack with its grid, into the next free table entry. The entry is then
// recorded in owned_, and that is what lets GetRegisteredEntry find it and ReleaseGrids take it
// out again. Registering past this method would leave an entry that neither of them knows.
void UnsaturatedZoneModel::Register(const std::string& fileName, GridMatrix grid, StackMatrix stack,
                                    int levels, const GridRef& gridName, int writeCode,
                                    int firstRow, int lastRow) {
  const int entry = NextEntry();
  RegisterGrid(entry, fileName, grid, stack, levels, gridName, writeCode, firstRow, lastRow);
  owned_.Registered(entry);
}

// Allocates, fills and registers one grid in a single step, so no grid gets into the table with
// undefined cells. Callers that do not need the pointer ignore the result, since the grid can be
// found under its name.
GridMatrix UnsaturatedZoneModel::CreateZoneGrid(const GridRef& gridName, const NamedOutput& file,
                                                int firstRow, int lastRow, double value,
                                                bool everywhere, int levels) {
  GridMatrix g = AllocateGrid(firstRow, lastRow);
  // The row range may reach past the own rows, to band rows or to the whole grid on process 0.
  // Unless everywhere is set, cells there that belong to another process get nodata, because
  // IsZoneCell asks for the owner.
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      g[r][c] = everywhere || IsZoneCell(r, c) ? value : geometry.nodata_value;
  // No stack comes with the grid, yet a number of levels can be given along with it, as is done
  // for the bottom flux.
  Register(file.name, g, nullptr, levels, gridName, file.code, firstRow, lastRow);
  return g;
}

// Creates a stack together with a grid of the same rows and registers both in one entry. Own zone
// cells start at 0 and the others at nodata, on all levels and in the grid alike. Just the stack
// is returned; the grid is reached through the table.
StackMatrix UnsaturatedZoneModel::CreateZoneStack(const GridRef& gridName,
                                                  const NamedOutput& file) {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  StackMatrix s = AllocateStack(first, last);
  GridMatrix g = AllocateGrid(first, last);
  const int n = soilLayerCount_;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      const double v = IsZoneCell(r, c) ? 0 : geometry.nodata_value;
      g[r][c] = v;
      // Level 0 and level n both exist, so n + 1 values are written: 31 for 30 soil layers.
      for (int k = 0; k <= n; ++k) s[r][c][k] = v;
    }
  }
  Register(file.name, g, s, n, gridName, file.code, first, last);
  return s;
}

// Creates the output grids of the columns in a fixed order, which is also their order in the
// table. It relies on LookUpInputGrids for the optional inputs and the slope, and on
// CreateStatistics for the slots it fills at the end. Each condition here has its counterpart in
// kGridPublishes.
void UnsaturatedZoneModel::RegisterOutputGrids() {
  const UnsaturatedZoneParameters& p = parameters_;
  const NamedOutput* f = p.grids;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // Process 0 gets rows for the entire model area, the others just their own. This wider range is
  // used for the bottom flux alone.
  const int firstWhole = mpiRank == 0 ? 1 : first;
  const int lastWhole = mpiRank == 0 ? geometry.nrows : last;
  // For grids without a line in the control file: the grid's own name serves as file name and the
  // write code is 0, which requests no output.
  auto literal = [](const GridRef& name) { return NamedOutput{name.Name(), 0}; };

  // This pointer is kept in grids_, as are the others that are assigned below; the remaining grids
  // are found by name through the table.
  grids_.qDown = CreateZoneStack(grids::kLayerFluxes, f[kStackQUnten]);
  if (heat_.IsOn()) grids_.seStack = CreateZoneStack(grids::kSoilIce, heat_.seStack);
  CreateZoneGrid(grids::kBottomFlux, literal(grids::kBottomFlux), firstWhole, lastWhole, 0, false,
                 soilLayerCount_);
  grids_.sb1 = CreateZoneGrid(grids::kRootZoneSoilWater, f[kGridSB05], first, last);
  grids_.meanThetaInRootZone =
      CreateZoneGrid(grids::kMeanRootZoneTheta, literal(grids::kMeanRootZoneTheta), first, last);
  // Everything for the irrigation hangs on its table. ComputeMaxPumping makes the same test before
  // it looks for kMaxPumping, so the grid exists whenever it is needed.
  if (irrigationTable != nullptr) {
    CreateZoneGrid(grids::kIrrigationAmounts, f[kGridIRRIG], first, last);
    CreateZoneGrid(grids::kMaxPumping, literal(grids::kMaxPumping), first, last);
    grids_.sbLow = CreateZoneGrid(grids::kLowerIrrigationLimit,
                                  literal(grids::kLowerIrrigationLimit), first, last);
    grids_.sbHigh = CreateZoneGrid(grids::kUpperIrrigationLimit,
                                   literal(grids::kUpperIrrigationLimit), first, last);
    // A ratio grid read from a file takes precedence. If there is none, one is made with the value
    // 1 in all own zone cells and stored in in_, so that users of the pointer need not know where
    // it came from.
    if (in_.etr2etp == nullptr)
      in_.etr2etp = CreateZoneGrid(grids::kRealToPotentialEvapotranspiration, NamedOutput{"", 0},
                                   first, last, 1);
  }
  // The value true sets every cell to 0, also outside the sub-basins, where the other grids carry
  // nodata. The water balance grid below is treated in the same way.
  CreateZoneGrid(grids::kExternalGroundwaterTable, literal(grids::kExternalGroundwaterTable), first,
                 last, 0, true);
  CreateZoneGrid(grids::kWaterBalance, literal(grids::kWaterBalance), first, last, 0, true);
  grids_.tangensBeta =
      CreateZoneGrid(grids::kSlopeTangent, literal(grids::kSlopeTangent), first, last);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      if (IsZoneCell(r, c)) grids_.tangensBeta[r][c] = in_.slopeAngle[r][c] * 3.141592653 / 180;
  CreateZoneGrid(grids::kProfileSoilWater, f[kGridSB1_], first, last);
  CreateZoneGrid(grids::kMacroporeInfiltration, f[kGridMacroporeInfiltration], first, last);
  if (p.method == 3) CreateZoneGrid(grids::kSubstepCount, f[kGridSUBSTEPS], first, last);
  CreateZoneGrid(grids::kRootDepthOutput, f[kGridWURZ], first, last);
  CreateZoneGrid(grids::kGroundwaterRecharge, f[kGridGWN], first, last);
  CreateZoneGrid(grids::kCapillaryRise, f[kGridGWNUprise], first, last);
  CreateZoneGrid(grids::kPercolation, f[kGridGWNPercolation], first, last);
  CreateZoneGrid(grids::kDirectflow, f[kGridQD], first, last);
  CreateZoneGrid(grids::kInterflow, f[kGridQI], first, last);
  CreateZoneGrid(grids::kInfiltrationExcess, f[kGridINFEX], first, last);
  CreateZoneGrid(grids::kTotalInfiltration, literal(grids::kTotalInfiltration), first, last);
  CreateZoneGrid(grids::kSaturationExcess, f[kGridSaturation], first, last);
  // The same condition as kWithFrozenGroundwater in Holds, spelled out. Unlike most outputs, this
  // grid and the thaw depth cover the band rows, which can reach beyond the own rows.
  if (heat_.IsOn() && in_.gwKx != nullptr && in_.gwKy != nullptr) {
    grids_.frozenSoilInGroundwater =
        CreateZoneGrid(grids::kFrozenSoilInGroundwater, literal(grids::kFrozenSoilInGroundwater),
                       firstBandRow_, lastBandRow_);
  }
  if (heat_.IsOn())
    CreateZoneGrid(grids::kThawDepthOutput, heat_.thawDepthGrid, firstBandRow_, lastBandRow_);
  if (p.drainageSwitch == 1) {
    CreateZoneGrid(grids::kDrainageFlow, f[kGridQDRAIN], first, last);
    grids_.drainageLevel =
        CreateZoneGrid(grids::kDrainageLevel, literal(grids::kDrainageLevel), first, last);
  }
  // These two statistics are created here and not in CreateStatistics, each under the switch that
  // also governs its process. With the switch off the slot stays empty, and
  // WarnOfOutputsNotWritten tells the user if a file was requested.
  if (p.drainageSwitch == 1)
    AddStatistic(kStatQDRAIN, p.statistics[kStatQDRAIN], 5,
                 "drainage discharge [mm per zone] (QDRAIN)");
  if (p.pond_use == 1)
    AddStatistic(kStatPOND, p.statistics[kStatPOND], 5,
                 "ponding water storage content [mm per zone]  ");
}

// ---- control point ----

void UnsaturatedZoneModel::OpenControlPointFiles() {
  // Cleared before the ownership test, so a process without the control point ends up with no
  // buffers at all. Code that indexes pointBuffers_ has to make sure first that they exist.
  pointBuffers_.clear();
  if (!ControlPointIsHere()) return;
  const int n = soilLayerCount_;
  const int r = parameters_.controlRow;
  const int c = parameters_.controlColumn;
  // One row per file to be created: which header it gets, where its name is kept and how a failure
  // is worded.
  struct PointFile {
    int buffer;
    ControlPointFile kind;
    // Points to the name held by the parameters or the heat transfer settings, so those must
    // outlive this list, which is local.
    const std::string* name;
    const char* what;
  };
  const std::string* names = parameters_.pointFiles;
  std::vector<PointFile> files = {
      {kPointHhyd, ControlPointFile::kHhyd, &names[kPointHhyd], "hydraulic head (single point)"},
      {kPointOtherdata, ControlPointFile::kOtherdata, &names[kPointOtherdata],
       "other detail data (single point)"},
      {kPointTheta, ControlPointFile::kTheta, &names[kPointTheta], "soil theta (single point)"},
      {kPointQbottom, ControlPointFile::kQbottom, &names[kPointQbottom],
       "hydraulic head (single point)"},
      {kPointEtrDetail, ControlPointFile::kEtrDetail, &names[kPointEtrDetail],
       "transpiration/evaporation per layer (single point)"},
      {kPointInterflow, ControlPointFile::kInterflow, &names[kPointInterflow],
       "interflow (single point)"},
  };
  // The temperature file joins the list when heat is computed, so without it no empty file is left
  // behind.
  if (heat_.IsOn()) {
    files.push_back({kTemperaturePointBuffer, ControlPointFile::kTemperature,
                     &heat_.controlPointFile, "soil temperatures (single point details)"});
  }
  // One place more than there are soil files is made for the temperatures, even without heat
  // transfer; in that case it gets no storage below.
  pointBuffers_.resize(kSoilPointFileCount + 1);
  // Most files need one value per soil layer plus index 0, so 31 for 30 layers. "Otherdata"
  // depends on the vegetation instead: with 3 land use layers a row has 6 * 3 + 19 = 37 values. A
  // change to its columns has to be made here and in the header alike.
  for (int i = 0; i < kSoilPointFileCount; ++i)
    pointBuffers_[static_cast<std::size_t>(i)].Allocate(
        i == kPointOtherdata ? 6 * landUseLayerCount_ + 19 : n + 1);
  if (heat_.IsOn()) pointBuffers_[kTemperaturePointBuffer].Allocate(n + 1);
  // Rows are written as the headers name their columns: layers 0..N of "etr-detail",
  // the values 1.. of "Otherdata", layers 1..N of every other file.
  for (ControlPointBuffer& buffer : pointBuffers_) buffer.firstColumn = 1;
  // The evaporation and transpiration file also shows layer 0, so it overrides the start at 1 set
  // for all buffers just above.
  pointBuffers_[kPointEtrDetail].firstColumn = 0;
  ControlPointBuffer& other = pointBuffers_[kPointOtherdata];
  // WriteControlPointBuffer reads a last column of 0 as the soil layer count, which does not fit
  // this file. With 37 values per row the last column becomes 36, whatever the number of soil
  // layers.
  other.lastColumn = other.valuesPerRow - 1;
  // Creates each file anew with its header, dropping any earlier content. The rows are appended
  // later by WriteControlPointBuffer, so this has to run before the first of them is written and
  // not again during the run.
  for (const PointFile& f : files) {
    std::FILE* file = std::fopen(f.name->c_str(), "wt");
    const std::string header = ControlPointHeader(f.kind, r, c, n, landUseLayerCount_);
    // The null test comes first and keeps fwrite from a file that did not open. A short write
    // counts as failure too.
    const bool written =
        file != nullptr && std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // Buffered text may reach the disk only on closing, so a full disk can show up here first.
    // Setting the pointer to null passes that failure on to the test below. The file is closed
    // even when the header was written incompletely.
    if (file != nullptr && std::fclose(file) != 0) file = nullptr;
    // Covers the three failures together: not opened, not fully written, not closed properly. The
    // run stops at once instead of losing its control point output step by step.
    if (!written || file == nullptr) {
      if (diagnostics_) {
        *diagnostics_ << "FATAL: error opening file for " << f.what
                      << " \n-> check disk space or user rights" << kEndEntry;
      }
      ThrowExitCode(exit_codes::kControlPointCreate);
    }
  }
}

// ---- start report ----

void UnsaturatedZoneModel::WriteStartReport() {
  // The flag selects the wording for the start of the model. The soil moisture must be set by
  // then, and all processes have to make this call, since the report ends in a common sum.
  WriteSoilWaterReport(false);
}

// Writes two things: the water of the control point column, by the process that owns it, and the
// means over the model area, by process 0. The second needs a sum over all processes, so every one
// of them must call this method, and nothing before the reduction may return early.
void UnsaturatedZoneModel::WriteSoilWaterReport(bool atEnd) {
  const int n = soilLayerCount_;
  // The stack the steps work on (the one registered first under its name).
  StackMatrix theta =
      solverContext_.grids.theta != nullptr ? solverContext_.grids.theta : grids_.theta;
  if (ControlPointIsHere() && theta != nullptr) {
    const int r = parameters_.controlRow;
    const int c = parameters_.controlColumn;
    const int soil = static_cast<int>(in_.soilTypes[r][c]);
    // Entry 0 of the soil table carries the number of soil types, and the types themselves follow
    // from 1. A cell value outside that range, nodata for example, would index past the table.
    if (soil >= 1 && soil <= soilTable[0].GetCode()) {
      // The rank is part of the name, so processes never share this file: rank 3 writes to
      // modell_3.log.
      const std::string name = "modell_" + std::to_string(mpiRank) + ".log";
      // Opened for appending, so the line at the end of the run follows the one from its start. If
      // the file cannot be opened the line is dropped and the run goes on.
      if (std::FILE* log = std::fopen(name.c_str(), "a+")) {
        const double water = ColumnWaterMillimetres(soilTable[soil], n, theta[r][c]);
        if (atEnd) {
          std::fprintf(log,
                       "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: "
                       "%lf mm\n",
                       mpiRank, r, c, water);
        } else {
          std::fprintf(log,
                       "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                       r, c, water);
        }
        std::fclose(log);
      }
    }
  }
  // Each column's sums join exact totals: the same means on any number of processes.
  ExactSum total[4];
  const int soilCount = soilTable[0].GetCode();
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      // Only own cells are taken, so each column enters the total once over all processes. The
      // zone code must also be positive, which is stricter than the nodata test in IsZoneCell.
      if (!IsZoneCell(r, c) || !(subbasins_.zoneGrid[r][c] > 0)) continue;
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      if (soil < 1 || soil > soilCount) continue;
      // Without a glacier grid the column counts as free of ice. Without relative areas every cell
      // gets the weight 1, so the means become plain averages over the cells.
      const double g = glacierFraction_ != nullptr ? glacierFraction_[r][c] : 0;
      const double a = geometry.RelCellArea != nullptr ? geometry.RelCellArea[r][c] : 1;
      // A fresh set of zeros for each cell keeps the contributions of single columns apart. Adding
      // them up in ordinary doubles first would round differently depending on how the cells are
      // divided among the processes, and the exact totals could not undo that.
      SoilWaterSums column;
      AddColumnToSoilWaterSums(soilTable[soil], n, theta[r][c], g, a, column);
      // The order of the four totals is fixed by the initialisation of SoilWaterSums after the
      // reduction: water outside and under glaciers, then the two weights. Both places have to be
      // changed together.
      total[0].Add(column.unglacierized);
      total[1].Add(column.glacierized);
      total[2].Add(column.unglacierizedWeight);
      total[3].Add(column.glacierizedWeight);
    }
  }
  // Joins the totals of all processes. Processes without a single valid column take part with sums
  // of zero, as the call has to be made everywhere.
  ReduceExactSums(total, 4, false);
  // Placed after the reduction on purpose: returning earlier would leave process 0 waiting for the
  // contributions of the others.
  if (mpiRank != 0) return;
  const SoilWaterSums all{total[0].Value(), total[1].Value(), total[2].Value(), total[3].Value()};
  // The report is appended to the run log. A log that cannot be opened costs this text but does
  // not stop the model.
  if (std::FILE* log = std::fopen(kRunLogName, "a+")) {
    const std::string text = SoilWaterReportMeans(all, atEnd ? "model-end" : "model-start");
    std::fwrite(text.data(), 1, text.size(), log);
    std::fclose(log);
  }
}

// ---- release ----

void UnsaturatedZoneModel::ReleaseGrids(bool unregister) {
  // Destroys the statistics together with their zone records, so pointers obtained from
  // GetStatistic are invalid from here on. The grids and stacks handed out by AllocateGrid and
  // AllocateStack go next, and the flag decides whether their table entries are withdrawn too.
  statistics_.clear();
  owned_.Release(*this, unregister);
}

}  // namespace hydmo
