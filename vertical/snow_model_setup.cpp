// Set-up of the snow model: its control-file section, statistics and grids.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/physical_constants.h"
#include "core/state_bounds.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

// Steps longer than this use a separate night temperature.
constexpr double kLongestStepWithoutNight = 720;  // minutes

// A third name that no grid carries, for a choice between two grids.
constexpr const char* kNoWaterInput = "ungueltiger_Name";
// Stands in the tracer read and in the wind, humidity and radiation reads, where a list of
// alternative grids is tried. It must stay a name that no module registers, or a lookup by it
// would find a real grid.
constexpr const char* kNoEntry = "!!_no_entry_!!";

}  // namespace

// ---- grid contract ----
// Glaciers and permafrost are read where their grids are present; the step looks some of
// these grids up again.
const GridRead<SnowModel> SnowModel::kGridReads[] = {
    {.grids = {grids::kAlbedo}, .stage = kFirstInputStage, .grid = &SnowModel::albedo_},
    {.grids = {grids::kSnowEvaporation},
     .need = GridNeed::kOptional,
     .stage = kFirstInputStage,
     .grid = &SnowModel::snowEvaporation_},
    {.grids = {grids::kLandUseOfLayer.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .stage = kLandUseStage,
     .members = &SnowModel::landUse_},
    {.grids = {grids::kVapourPressure},
     .when = kForVapourPressure,
     .stage = kSecondInputStage,
     .grid = &SnowModel::vaporPressure_},
    {.grids = {grids::kNightTemperature},
     .when = kForLongSteps,
     .stage = kSecondInputStage,
     .grid = &SnowModel::nightTemperature_},
    {.grids = {grids::kSlideFraction.Member(1)},
     .from = ReadsFrom::kSetUp,
     .when = kForSlides,
     .stage = kThirdInputStage,
     .grid = &SnowModel::slideFraction1_},
    {.grids = {grids::kSlideFraction.Member(2)},
     .from = ReadsFrom::kSetUp,
     .when = kForSlides,
     .stage = kThirdInputStage,
     .grid = &SnowModel::slideFraction2_},
    {.grids = {grids::kSlideFraction.Member(3)},
     .from = ReadsFrom::kSetUp,
     .when = kForSlides,
     .stage = kThirdInputStage,
     .grid = &SnowModel::slideFraction3_},
    {.grids = {grids::kSlideFraction.Member(4)},
     .from = ReadsFrom::kSetUp,
     .when = kForSlides,
     .stage = kThirdInputStage,
     .grid = &SnowModel::slideFraction4_},
    {.grids = {grids::kSlopeAngle},
     .from = ReadsFrom::kSetUp,
     .when = kForSlides,
     .stage = kThirdInputStage,
     .grid = &SnowModel::slopeAngle_},
    {.grids = {grids::kDepositionIndex},
     .from = ReadsFrom::kSetUp,
     .when = kForRedistribution,
     .stage = kThirdInputStage,
     .grid = &SnowModel::depositionIndex_},
    {.grids = {grids::kCloudiness},
     .when = kForEnergyBalance,
     .stage = kThirdInputStage,
     .grid = &SnowModel::cloudiness_},
    {.grids = {grids::kSurfaceTemperatureInput},
     .need = GridNeed::kOptional,
     .when = kForEnergyBalance,
     .stage = kThirdInputStage,
     .grid = &SnowModel::surfaceTemperatureInput_},
    {.grids = {grids::kDebrisOnGlaciers},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kGlacierStage,
     .grid = &SnowModel::debris_},
    {.grids = {grids::kIceFirn},
     .from = ReadsFrom::kSetUp,
     .when = kForStaticGlaciers,
     .stage = kGlacierStage,
     .grid = &SnowModel::glacierFraction_},
    {.grids = {grids::kGlacierizedCells},
     .from = ReadsFrom::kSetUp,
     .when = kForDynamicGlaciers,
     .stage = kGlacierStage,
     .grid = &SnowModel::glacierFraction_},
    {.grids = {grids::kGlacierCodes},
     .from = ReadsFrom::kSetUp,
     .when = kForDynamicGlaciers,
     .stage = kGlacierStage,
     .grid = &SnowModel::glacierCodes_,
     .index = &SnowModel::glacierCodesEntry_},
    {.grids = {grids::kGlobalRadiation, grids::kInclinedRadiationSum, grids::kInclinedRadiationSum},
     .when = kForGlacierRadiation,
     .stage = kGlacierRadiationStage,
     .grid = &SnowModel::glacierRadiation_},
    // Permafrost needs these; the step takes them again.
    {.grids = {grids::kThawCoefficient},
     .from = ReadsFrom::kSetUp,
     .when = kForPermafrost,
     .stage = kPermafrostStage},
    {.grids = {grids::kThawDepth},
     .from = ReadsFrom::kLastStep,
     .when = kForPermafrost,
     .stage = kPermafrostStage},
    {.grids = {grids::kRootDepth.Member(1)},
     .from = ReadsFrom::kSetUp,
     .when = kForPermafrost,
     .stage = kPermafrostStage},
    {.grids = {grids::kLakeCodes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kForLakes,
     .stage = kLakeStage,
     .grid = &SnowModel::lakeCodes_},
    {.grids = {grids::kPondingStorage, grids::kTopPondingStorage},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .when = kForLakes,
     .stage = kLakeStage,
     .grid = &SnowModel::ponding_},
    // Irrigation water carries its own concentration; it wins over the input's.
    {.grids = {grids::kFluxConcentration.EveryMember("irrigation"),
               grids::kTracerInputConcentration.EveryMember()},
     .stage = kTracerStage,
     .absentName = kNoEntry,
     .members = &SnowModel::tracerInputs_},
};

// The water input and the weather of the step; the snow in the canopy gives its own where
// the interception has it.
const GridRead<SnowModel::SelectedInputs> SnowModel::kSelectedReads[] = {
    {.grids = {grids::kThroughfall.Member(0), grids::kPrecipitation},
     .when = kWhenInterceptionFirst,
     .stage = kSelectionStage,
     .absentName = kNoWaterInput,
     .grid = &SelectedInputs::waterInput,
     .foundName = &SelectedInputs::waterInputName},
    {.grids = {grids::kPrecipitation},
     .when = kWhenSnowFirst,
     .stage = kSelectionStage,
     .grid = &SelectedInputs::waterInput,
     .foundName = &SelectedInputs::waterInputName},
    {.grids = {grids::kCanopySnowUnload},
     .need = GridNeed::kOptional,
     .when = kWhenInterceptionFirst,
     .stage = kSelectionStage,
     .grid = &SelectedInputs::canopySnow},
    {.grids = {grids::kSubCanopyLongWave},
     .need = GridNeed::kOptional,
     .when = kWhenInterceptionFirst,
     .stage = kSelectionStage,
     .grid = &SelectedInputs::canopyLongWave},
    {.grids = {grids::kSubCanopyWind, grids::kWindSpeed},
     .when = kForWind,
     .stage = kSelectionStage,
     .absentName = kNoEntry,
     .grid = &SelectedInputs::wind,
     .foundName = &SelectedInputs::windName},
    {.grids = {grids::kSubCanopyHumidity, grids::kAirHumidity},
     .when = kForEnergyBalance,
     .stage = kSelectionStage,
     .absentName = kNoEntry,
     .grid = &SelectedInputs::humidity,
     .foundName = &SelectedInputs::humidityName},
    {.grids = {grids::kSubCanopyRadiation, grids::kCorrectedGlobalRadiation},
     .when = kForEnergyBalance,
     .stage = kSelectionStage,
     .absentName = kNoEntry,
     .grid = &SelectedInputs::radiation,
     .foundName = &SelectedInputs::radiationName},
    {.grids = {grids::kSubCanopyTemperature, grids::kCorrectedTemperature, grids::kTemperature,
               grids::kTemperature14},
     .stage = kSelectionStage,
     .grid = &SelectedInputs::temperature,
     .foundName = &SelectedInputs::temperatureName},
};

// With layered snow: the snow layers the soil model keeps on its columns.
const GridRead<SnowModel::LayeredSnowGrids> SnowModel::kLayeredSnowReads[] = {
    {.grids = {grids::kLayeredSnowSolid},
     .from = ReadsFrom::kLastStep,
     .when = kForLayeredSnow,
     .stage = kLayeredSnowStage,
     .stack = &LayeredSnowGrids::solid},
    {.grids = {grids::kLayeredSnowLiquid},
     .from = ReadsFrom::kLastStep,
     .when = kForLayeredSnow,
     .stage = kLayeredSnowStage,
     .stack = &LayeredSnowGrids::liquid},
    {.grids = {grids::kSnowLayerThickness},
     .from = ReadsFrom::kLastStep,
     .when = kForLayeredSnow,
     .stage = kLayeredSnowStage,
     .stack = &LayeredSnowGrids::thickness},
    {.grids = {grids::kSnowDensity},
     .from = ReadsFrom::kLastStep,
     .when = kForLayeredSnow,
     .stage = kLayeredSnowStage,
     .stack = &LayeredSnowGrids::density},
    {.grids = {grids::kUppermostSnowLayer},
     .from = ReadsFrom::kLastStep,
     .when = kForLayeredSnow,
     .stage = kLayeredSnowStage,
     .grid = &LayeredSnowGrids::upperIndex},
    {.grids = {grids::kSnowLayerTemperature},
     .from = ReadsFrom::kLastStep,
     .when = kForSnowTemperatureLayers,
     .stage = kLayeredSnowStage,
     .stack = &LayeredSnowGrids::temperature},
};

// The storages, snow days and age, temperatures and energy balance, the largest
// deposition and the permafrost counters are taken over where already registered.
const GridPublish SnowModel::kGridPublishes[] = {
    {grids::kSolidSnowStorage},
    {grids::kLiquidSnowStorage},
    {grids::kTotalSnowStorage},
    {grids::kSnowDays},
    {grids::kSnowAge},
    {grids::kSnowTemperature, StepTurn::kOwnTurn, kForEnergyBalance},
    {grids::kSnowSurfaceTemperature, StepTurn::kOwnTurn, kForEnergyBalance},
    {grids::kSnowEnergyBalance, StepTurn::kOwnTurn, kForEnergyBalance},
    {grids::kMaxDeposition, StepTurn::kSetUp, kForSlides},
    {grids::kElevationOrderRow, StepTurn::kSetUp, kForSlides},
    {grids::kElevationOrderColumn, StepTurn::kSetUp, kForSlides},
    {grids::kSlideInputMass, StepTurn::kSnowStepEnd, kForSlides},
    {grids::kSlideMobileMass, StepTurn::kSnowStepEnd, kForSlides},
    {grids::kSlideDeposition, StepTurn::kSnowStepEnd, kForSlides},
    {grids::kSnowFraction},
    {grids::kRainFraction},
    {grids::kSnowcoverOutflow},
    {grids::kSnowMelt},
    {grids::kFirnMelt},
    {grids::kIceMelt},
    {grids::kFirnStack, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kGlacierMassBalance, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kOldGlacierMassBalance, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kSolidSnowOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kLiquidSnowOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kTotalSnowOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kSurfaceTemperatureOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kSnowTemperatureOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kEnergyBalanceOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kOldGlacierizedCells, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kOldGlacierCodes, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kSnowMeltOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kSnowEvaporationOnGlacier, StepTurn::kOwnTurn, kForDynamicGlaciers},
    {grids::kSnowFreeDays},
    {grids::kSnowCoverDays},
    {grids::kStoredConcentration.EveryMember()},
    {grids::kFluxConcentration.EveryMember()},
};

const GridContract& SnowModel::GridContractOf() {
  // Built once, on the first call, because the contract is a function-local static. It joins all
  // the read tables: the three that BindStage binds step by step, and the decomposition and
  // spin-up tables that SetUp binds on their own.
  static const GridContract contract = GridContract::Of(
      GridProducer::kSnow, "snow_model", StepTurn::kSnow, kGridPublishes, kDecompositionReads,
      kGridReads, kSpinUpUnitReads, kSelectedReads, kLayeredSnowReads);
  return contract;
}

// Each table writes into a different object: the model itself, selected_ or layeredSnow_. A stage
// may have entries in one table alone, so all three are offered every stage number. A new read
// table needs its line here as well as in GridContractOf.
void SnowModel::BindStage(int stage) {
  BindGrids(kGridReads, *this, {.stage = stage});
  BindGrids(kSelectedReads, selected_, {.stage = stage});
  BindGrids(kLayeredSnowReads, layeredSnow_, {.stage = stage});
}

// Answers the .when conditions of the read and publish tables from the current settings. The
// answers that use parameters_.method are meaningful only after ReadSection has filled it, which
// is why SetUp reads the control file before it binds the first stage.
bool SnowModel::Holds(int when) const {
  const int method = parameters_.method;
  switch (when) {
    case kForVapourPressure:
      return SnowMethodOf(method).vapourPressure;
    case kForLongSteps:
      // The comparison is strict: a step of exactly 720 minutes needs no night temperature, a
      // daily step of 1440 minutes does.
      return timeStep > kLongestStepWithoutNight;
    case kForSlides:
      return IsSlideMethod(method);
    case kForRedistribution:
      return IsRedistributionMethod(method);
    case kForEnergyBalance:
      return IsEnergyBalanceMethod(method);
    case kForWind:
      return SnowMethodOf(method).Wind();
    case kForStaticGlaciers:
      return glacier_.method == 1 || glacier_.method == 2;
    case kForDynamicGlaciers:
      return IsDynamicGlacierMethod(glacier_.method);
    case kForGlacierRadiation:
      // Method 2 fulfils this condition and kForStaticGlaciers together, so it gets both its ice
      // and firn fractions and a radiation grid. Method 1 gets the fractions alone.
      return glacier_.method == 2 || glacier_.method == 12 || glacier_.method == 13;
    case kForPermafrost:
      return HasPermafrostGrids();
    case kForLakes:
      return lakeSwitch_ != 0;
    case kForLayeredSnow:
      return inputs_.layeredSnowActive;
    case kForSnowTemperatureLayers:
      // Needs both switches, since layered snow can run without heat transfer. HandOverLayeredSnow
      // therefore tests the temperature stack for null before it takes a layer from it, while it
      // fetches the other stacks without such a test once solid is there.
      return inputs_.layeredSnowActive && inputs_.heatTransferActive;
    case kWhenInterceptionFirst:
      // This case and kWhenSnowFirst are exact opposites. The two entries of kSelectedReads that
      // fill waterInput hang on them, so exactly one of the two applies for a given orderFlag and
      // they cannot overwrite each other.
      return inputs_.orderFlag != 0;
    case kWhenSnowFirst:
      return inputs_.orderFlag == 0;
    default:
      // Conditions that are not particular to snow are left to the base class. A new condition
      // used in the tables above needs its own case, or it ends up here.
      return SubModel::Holds(when);
  }
}

// Both grids have to be there; one alone does not switch permafrost on. An entry number above 0
// means found. SetUp and Holds share this test, so the permafrost reads are asked for under the
// same condition as SetUpPermafrost.
bool SnowModel::HasPermafrostGrids() const {
  return FindGrid(grids::kThawCoefficient, true) > 0 && FindGrid(grids::kThawDepth, true) > 0;
}

// The per-layer count comes from landUseLayerCount_, so SetUp has to set that member before it
// binds kLandUseStage, whose read asks for every member of the land use family.
int SnowModel::MemberCount(GridFamily family) const {
  return family == GridFamily::kPerLayer ? landUseLayerCount_ : SubModel::MemberCount(family);
}

// Ends the run with the given exit code. The stream may be null, and then the code is all that
// tells the caller what went wrong.
void SnowModel::Fail(const std::string& text, int code) const {
  // Passed as a C string, so that the stream takes the entry's level from it.
  if (diagnostics_) *diagnostics_ << text.c_str() << kEndEntry;
  ThrowExitCode(code);
}

// The order of the steps matters. The control section comes first because statistics, conditions
// and grid extents depend on it; inputs are bound before the grids computed from them; and the
// entry counter is set before anything is registered through NextEntry. Moving a step up usually
// means that it works with values not yet set.
void SnowModel::SetUp() {
  DiagnosticsStream* diag = diagnostics_;
  // By default the storages cover this process's own rows. ReadSection widens the range on process
  // 0 for slide methods, so these two lines must run before it or they would undo that.
  storageFirstRow_ = geometry.FirstOwnRow;
  storageLastRow_ = geometry.LastOwnRow;
  if (diag) *diag << "file snow_model, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;

  // Elevation is taken from the fixed table position 2, not looked up by name. ComputeSlideOrder
  // and the glacier list use it later.
  elevation_ = (*gridTable)[2].grid;
  // Gives the sub-basin grid, records and count. IsSoilZoneCell, AddStatistic for sub-basins and
  // the loop of RouteGlacierRunoff over zones 1 to soilZoneCount_ build on them.
  RankSoilModelZones(*this, soilZoneGrid_, soilZoneRecords_, soilZoneIndex_, soilZoneCount_,
                     soilZoneLargestId_);
  BindGrids(kDecompositionReads, *this);
  // Entry 1 of the table speaks for all land uses: its layer count is used for the whole grid
  // family. Without a multilayer table there is a single layer.
  landUseLayerCount_ =
      multiLayerLandUseTable != nullptr ? multiLayerLandUseTable[1].GetLayerCount() : 1;

  // Fills parameters_ and outputs_. The statistics take their file names and codes from outputs_,
  // and Holds takes the method from parameters_, so neither may be used earlier.
  ReadSection();
  CreateStatistics();

  SnowParameters& p = parameters_;
  // Turns the two limits into a mean and a half range, so that mean minus amplitude gives RMFMIN
  // and mean plus amplitude gives RMFMAX. With limits of 2 and 6 the amplitude is 2 and the mean
  // is 4. The second line uses the first one's result.
  p.RMFAmplitude = (p.RMFMAX - p.RMFMIN) / 2;
  p.RMFMean = p.RMFMIN + p.RMFAmplitude;

  // The entries of this stage and the next carry no condition, so albedo and land use are asked
  // for with every snow method.
  BindStage(kFirstInputStage);
  BindStage(kLandUseStage);

  // Glaciers and permafrost are there when their grids are.
  const bool glaciers =
      FindGrid(grids::kIceFirn, true) > 0 || FindGrid(grids::kGlacierizedCells, true) > 0;
  // The answer is kept in a constant and used again for RegisterGlacierGrids below. Set-up and
  // registration thus go together, even if a glacier grid gets registered in between.
  if (glaciers) SetUpGlaciers();

  BindStage(kSecondInputStage);

  // Registrations start at the first free entry; none at all ends the run here.
  lastEntry_ = 0;
  // NextEntry moves the counter onto the free entry it finds, so one is taken off again to leave
  // that entry for the first real registration. If entry 37 is the first free one, the counter
  // becomes 36 and the next call starts its search at 37. Without the subtraction entry 37 would
  // stay empty.
  lastEntry_ = NextEntry() - 1;

  // Has to come before RegisterSnowGrids: for slide methods ComputeSlideOrder reads slopeAngle_,
  // which this stage binds.
  BindStage(kThirdInputStage);

  // Entries are handed out in the order of these calls, so swapping them changes the position of
  // the grids in the table. Code that needs one of these grids should look it up by name.
  RegisterSnowGrids();
  if (glaciers) RegisterGlacierGrids();
  if (HasPermafrostGrids()) SetUpPermafrost();

  // Equal thresholds are accepted; T0R is raised only when it lies below T0. With T0 = 1.0 and T0R
  // = 0.5 the run goes on with 1.0 for both.
  if (p.T0 > p.T0R) {
    if (diag) {
      *diag << "ERROR: \n-----------------------------------------------------------------------\n"
               "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
               "   because these thresholds are contradicting each other, T0R was set to T0!     "
               "               \n"
               "-----------------------------------------------------------------------"
            << kEndEntry;
    }
    // Stands outside the test for the stream, so the correction also takes place when there is no
    // diagnostics output.
    p.T0R = p.T0;
  }
  SetInitialised(0);

  // BindStage does not cover this table, so it is bound here without a stage, once all grids of
  // the snow model are registered.
  BindGrids(kSpinUpUnitReads, *this);
}

// Tells two kinds of failure apart. If the parser names the text it refused, the message shows
// that text and the reason. If the line could not be read, or parsing failed without naming a
// text, the general control-file error is reported.
void SnowModel::ReadMonthlyLine(MonthlyTable& table, const std::string& label) {
  std::string line;
  std::string refused;
  const char* why = "";
  // Parsing runs only if a line was read, so after a read error refused stays empty. Text beyond
  // kTextBufferLimit characters is cut off before parsing, and values standing there are not seen.
  const bool read = ReadLineWithoutEnd(controlFile, line) &&
                    ParseMonthlyLine(line.substr(0, kTextBufferLimit), table, refused, why);
  if (!refused.empty()) RefuseControlValue(label, moduleName_, refused, why);
  if (!read) ReportControlFileError(label, moduleName_);
}

// The section is read by position: the labels serve the error messages, not the search for a
// value. The sequence of these calls is therefore the file format itself. A read that is added,
// removed or moved shifts every value after it, and existing control files would have to change
// with it.
void SnowModel::ReadSection() {
  SnowParameters& p = parameters_;
  SnowOutputs& o = outputs_;
  std::FILE* f = controlFile;
  // The method steers much of what follows: whether ReadExtraBlock runs, which statistics and
  // grids exist, and which inputs Holds asks for.
  ReadControlValue(f, p.method, "method for ");
  ReadControlValue(f, p.transzone, "transzone for ");
  ReadControlValue(f, p.T0R, "T0R for ");
  ReadControlValue(f, p.T0, "T0 for ");
  ReadControlValue(f, p.CWH, "CWH for ");
  ReadControlValue(f, p.CRFR, "CRFR for ");
  // ReadMonthlyLine reads from controlFile, the same stream as f, so the three monthly lines
  // continue where the single values stopped.
  ReadMonthlyLine(p.degreeDayFactor, "MonthlyDDF for ");
  ReadMonthlyLine(p.temperatureMeltFactor, "MonthlyTempMeltFactor for ");
  ReadMonthlyLine(p.windMeltFactor, "MonthlyWindMeltFactor for ");
  ReadControlValue(f, p.z0, "z0 for ");
  ReadControlValue(f, p.RMFMIN, "RMFMIN for ");
  ReadControlValue(f, p.RMFMAX, "RMFMAX for ");
  ReadControlValue(f, p.ALBsnow_min, "ALBsnow_min for ");
  // Checked directly after reading, so that a bad albedo is reported under its own label before
  // later values are read.
  RequireWithin(p.ALBsnow_min, 0, 1, "ALBsnow_min for ");
  ReadControlValue(f, p.ALBsnow_max, "ALBsnow_max for ");
  RequireWithin(p.ALBsnow_max, 0, 1, "ALBsnow_max for ");
  ReadControlValue(f, o.rainFraction.name, "Name of the rain-grid for ");
  ReadControlValue(f, o.rainFraction.code, "Writegrid of rain-grid for ");
  // A statistic has its name and code read by one call, while a grid takes one call for each. The
  // two forms are not interchangeable, because the file is read by position.
  ReadControlPair(f, o.rain.name, o.rain.code, "Name of the rain statistics for ");
  ReadControlValue(f, o.snowFraction.name, "Name of the snow grid for ");
  ReadControlValue(f, o.snowFraction.code, "Writegrid of the snow grid for ");
  ReadControlPair(f, o.snow.name, o.snow.code, "Name of the snow statistics for ");
  ReadControlValue(f, o.snowDays.name, "Name of the snowdays grid for ");
  ReadControlValue(f, o.snowDays.code, "Writegrid of the snowdays grid for ");
  ReadControlPair(f, o.snowDaysStatistic.name, o.snowDaysStatistic.code,
                  "Name of the snowdays statistics for ");
  ReadControlValue(f, o.snowAge.name, "Name of the snow age grid for ");
  ReadControlValue(f, o.snowAge.code, "Writegrid of the snow age grid for ");
  ReadControlPair(f, o.snowAgeStatistic.name, o.snowAgeStatistic.code,
                  "Name of the snow age statistics for ");
  ReadControlPair(f, o.albedo.name, o.albedo.code, "name of the albedo statistics for ");
  ReadControlValue(f, o.outflow.name, "Name of the snow outflow grid for ");
  ReadControlValue(f, o.outflow.code, "Writegrid of the snow outflow grid for ");
  ReadControlPair(f, o.outflowStatistic.name, o.outflowStatistic.code,
                  "Name of the snow outflow statistics for ");
  ReadControlValue(f, o.meltOnly.name, "Name of the snow melt only outflow grid for ");
  ReadControlValue(f, o.meltOnly.code, "Writegrid of the snow melt only outflow grid for ");
  ReadControlPair(f, o.meltOnlyStatistic.name, o.meltOnlyStatistic.code,
                  "Name of the snow melt only outflow statistics for ");
  // For the storages, and likewise for snow days and snow age, this name serves two ends:
  // ReadOrCreate reads the start values from the file of that name and also registers the grid
  // under it for output.
  ReadControlValue(f, o.solidStorage.name, "Name of the snow storage grids for ");
  ReadControlValue(f, o.solidStorage.code, "Writegrid of the snow storage grids for ");
  ReadControlValue(f, o.liquidStorage.name, "Name of the liquid storage grids for ");
  ReadControlValue(f, o.liquidStorage.code, "Writegrid of the liquid storage grids for ");
  ReadControlPair(f, o.totalStorageStatistic.name, o.totalStorageStatistic.code,
                  "Name of the total snow storage statistics for ");
  ReadControlValue(f, o.totalStorage.name, "name of the total snow storage grid for ");
  ReadControlValue(f, o.totalStorage.code, "Writegrid of the total snow storage grid for ");
  // RegisterSnowGrids reads the state files only if this value is exactly 1. Any other number
  // gives a cold start.
  ReadControlValue(f, p.readGrid, "readgrid forr storage grids for ");
  // The tracers' stored concentrations start from their files with the snow storages.
  readGridFlag = p.readGrid;

  // Slides move snow between bands: process 0 keeps the snow storages whole.
  if (IsSlideMethod(p.method) && mpiRank == 0) {
    // From here on CreateGrid calls with the storage range cover the full model area on process 0.
    // With 100 rows in all, of which process 0 owns 1 to 25, the range becomes 1 to 100; the other
    // processes keep their own rows. RegisterSnowGrids must therefore run after this.
    wholeGridOnRoot_ = true;
    storageFirstRow_ = 1;
    storageLastRow_ = geometry.nrows;
  }
  // The block follows directly in the same stream, so it has to be read before the file is closed.
  // It is expected for every method above 4, whether or not the method uses all of its values.
  if (p.method > 4) ReadExtraBlock();
  CloseControlFileChecked();
}

// Again read by position. Nothing in the block depends on the method: an energy balance method
// without slides still needs valid slide parameters in its file, and a slide method needs the
// names of the temperature grids. Only the scaling at the very end may be left out.
void SnowModel::ReadExtraBlock() {
  SnowParameters& p = parameters_;
  SnowOutputs& o = outputs_;
  std::FILE* f = controlFile;
  std::string line;
  // Two characters and a line end at least: a name.
  if (!ReadLineWithEnd(f, line) || line.size() < 3) {
    // The first name is read as a whole line rather than with ReadControlValue, so that a file
    // ending before the block gets this message and its own exit code.
    Fail("FATAL: cannot read additional parameters for snow model methods 5 to 11 from " +
             controlFileName,
         exit_codes::kSnowExtraBlock);
  }
  // Takes the first word and drops the rest of the line, so a remark after the name does no harm.
  // Leading blanks are skipped.
  std::istringstream(line) >> o.snowTemperature.name;
  ReadControlValue(f, o.snowTemperature.code, "Writegrid of the snow pack temperature grid for ");
  ReadControlPair(f, o.snowTemperatureStatistic.name, o.snowTemperatureStatistic.code,
                  "Name of the snow pack temperature statistics for ");
  ReadControlValue(f, o.surfaceTemperature.name, "Name of the snow surface temperature grid for ");
  ReadControlValue(f, o.surfaceTemperature.code,
                   "Writegrid of the snow surface temperature grid for ");
  ReadControlPair(f, o.surfaceTemperatureStatistic.name, o.surfaceTemperatureStatistic.code,
                  "Name of the snow surface temperature statistics for ");
  ReadControlValue(f, o.inputMass.name, "Name of the input mass grid for ");
  ReadControlValue(f, o.inputMass.code, "Writegrid of the input mass grid for ");
  ReadControlPair(f, o.inputMassStatistic.name, o.inputMassStatistic.code,
                  "Name of the input mass statistics for ");
  ReadControlValue(f, o.mobileMass.name, "Name of the mobile mass grid for ");
  ReadControlValue(f, o.mobileMass.code, "Writegrid of the mobile mass grid for ");
  ReadControlPair(f, o.mobileMassStatistic.name, o.mobileMassStatistic.code,
                  "Name of the mobile mass statistics for ");
  ReadControlValue(f, o.deposition.name, "Name of the deposition grid for ");
  ReadControlValue(f, o.deposition.code, "Writegrid of the deposition grid for ");
  ReadControlPair(f, o.depositionStatistic.name, o.depositionStatistic.code,
                  "Name of the deposition statistics for ");

  // Like Fail, but it puts the offending number after the text. It too works without a stream and
  // then leaves just the exit code.
  auto failWithValue = [&](const char* text, double value, int code) {
    if (diagnostics_) *diagnostics_ << text << value << kEndEntry;
    ThrowExitCode(code);
  };
  ReadControlValue(f, p.maxDepositionSlope, "maximum slope for deposition for ");
  // The range is written as a negated condition on purpose of its effect: NaN fails every
  // comparison and so is refused too, which a test for "below 0 or above 90" would let through.
  // Both 0 and 90 are allowed. The checks below have the same form.
  if (!(p.maxDepositionSlope >= 0 && p.maxDepositionSlope <= 90))
    failWithValue("FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ",
                  p.maxDepositionSlope, exit_codes::kSnowDepositionSlope);
  ReadControlValue(f, p.maxDepositionFactor, "maximum deposition factor for ");
  // Zero is refused here, unlike for the slopes, and there is no upper limit.
  if (!(p.maxDepositionFactor > 0))
    failWithValue("FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                  p.maxDepositionFactor, exit_codes::kSnowDepositionFactor);
  ReadControlValue(f, p.minSlideSlope, "minimum slope for slides for ");
  if (!(p.minSlideSlope >= 0 && p.minSlideSlope <= 90))
    failWithValue("FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ",
                  p.minSlideSlope, exit_codes::kSnowSlideSlope);
  ReadControlValue(f, p.slideMassFrac, "slide mass fraction for ");
  // Open at 0 and closed at 1: a fraction of 1.0 passes, while 0 ends the run.
  if (!(p.slideMassFrac > 0 && p.slideMassFrac <= 1))
    failWithValue("FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ",
                  p.slideMassFrac, exit_codes::kSnowSlideParameter);
  ReadControlValue(f, p.LWINcorr, "incoming long wave radiation correction factor for ");
  // This check shares its exit code with those of slideMassFrac and LWOUTcorr. The code alone does
  // not tell which of the three was wrong; the text in the diagnostics does.
  if (!(p.LWINcorr > 0 && p.LWINcorr <= 3))
    failWithValue(
        "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter "
        "bounds of (0...3.0]. Here: ",
        p.LWINcorr, exit_codes::kSnowSlideParameter);
  ReadControlValue(f, p.LWOUTcorr, "outgoing long wave radiation correction factor for ");
  if (!(p.LWOUTcorr > 0 && p.LWOUTcorr <= 3))
    failWithValue(
        "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter "
        "bounds of (0...3.0]. Here: ",
        p.LWOUTcorr, exit_codes::kSnowSlideParameter);

  // The number is scanned into a local variable, so that a failed scan cannot leave a half-read
  // value in the parameters.
  double scaling = 0;
  std::string text;
  // Three outcomes are possible. A number is taken over; text that is no acceptable number is
  // refused like any other control value; and if there is nothing to scan, a warning is written
  // and energyBalanceScaling is left as it was. A typing error is thus not mistaken for a missing
  // value.
  const ScanResult scanned = ScanNumber(f, scaling, text);
  if (scanned == ScanResult::kRefused)
    RefuseControlValue("EnBalScaling for ", moduleName_, text, RefusalOf(scaling, text));
  if (scanned == ScanResult::kRead) {
    p.energyBalanceScaling = scaling;
    SkipRestOfLine(f);
  } else if (diagnostics_) {
    *diagnostics_ << "WARNING: \n------------- warning: -------------\n"
                     "Could not read the optional parameter EnBalScaling (double),\n"
                     "for snow melt methods with energy baöance that will be used for scaling "
                     "the energy balance (i.e. affect melt rates)\n"
                     "Setting default values of 1.0"
                  << kEndEntry;
  }
}

// Creates one zone statistic together with the records it works on and writes its header. The
// title is also a key: RouteGlacierRunoff finds its statistic by comparing the whole title,
// underscores included, so a changed title must be changed at the place of the search too.
void SnowModel::AddStatistic(const NamedOutput& file, int precision, const std::string& title,
                             bool subbasins) {
  // The slot lives on the heap because the statistic gets a raw pointer to the slot's records.
  // When statistics_ grows, only the owning pointers move and the records keep their address. The
  // records vector must not be resized after the statistic is built.
  auto slot = std::make_unique<StatisticSlot>();
  slot->title = title;
  const ZoneRecord* source = subbasins ? soilZoneRecords_ : zoneRecords;
  const int count = subbasins ? soilZoneCount_ : zoneCount;
  // Zones count from 1 and entry 0 is kept as well, so 12 zones need 13 records.
  slot->records.assign(static_cast<size_t>(count) + 1, ZoneRecord{});
  // If there is no source, the loop does not run and the records keep their initial values.
  for (int z = 0; z <= count && source != nullptr; ++z) {
    // Just the code and the relative area are copied. The sums stay at their initial values and do
    // not take over what the source has gathered.
    slot->records[static_cast<size_t>(z)].zoneCode = source[z].zoneCode;
    slot->records[static_cast<size_t>(z)].relativeArea = source[z].relativeArea;
  }
  int error = 0;
  // The precision goes in reduced by one: callers that pass 4 hand over 3, those that pass 3 hand
  // over 2. The last argument is true for steps shorter than an hour, so 30 minutes gives true and
  // 60 gives false.
  slot->statistic = std::make_unique<ZoneStatistic>(
      error, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      slot->records.data(), count, file.code, precision - 1, file.name, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  // Checked before the header is written and before the slot is stored, so that a statistic which
  // could not be set up does not get into statistics_.
  if (error != 0) ThrowExitCode(error);
  slot->statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
  // The move comes last, since slot is empty afterwards and could no longer be used for the
  // header.
  statistics_.push_back(std::move(slot));
}

// All of these are kept for the model's zones, not for the sub-basins, as the last argument shows.
// The order here is the order in statistics_.
void SnowModel::CreateStatistics() {
  const SnowOutputs& o = outputs_;
  AddStatistic(o.outflowStatistic, 4, "snow_melt_(effective_outflow_from_snow_cover)___", false);
  AddStatistic(o.meltOnlyStatistic, 4, "snow_melt_only(effective_outflow_from_snow_cover)___",
               false);
  AddStatistic(o.totalStorageStatistic, 3, "snow_storage_in_mm___", false);
  AddStatistic(o.snowDaysStatistic, 3, "snow_days____", false);
  AddStatistic(o.snowAgeStatistic, 3, "snow_age____", false);
  AddStatistic(o.snow, 3, "p_snow____", false);
  AddStatistic(o.rain, 3, "p_rain____", false);
  AddStatistic(o.albedo, 3, "albedo____", false);
  // The same two method tests decide in RegisterSnowGrids whether the temperature and slide grids
  // exist. Keep both places alike, or a statistic would be set up for a grid that is not there.
  if (IsEnergyBalanceMethod(parameters_.method)) {
    AddStatistic(o.snowTemperatureStatistic, 3, "snowtemp____", false);
    AddStatistic(o.surfaceTemperatureStatistic, 3, "surftemp____", false);
  }
  if (IsSlideMethod(parameters_.method)) {
    AddStatistic(o.inputMassStatistic, 3, "input_mass____", false);
    AddStatistic(o.mobileMassStatistic, 3, "mobile_mass____", false);
    AddStatistic(o.depositionStatistic, 3, "deposition____", false);
  }
}

// ---- grids ----

int SnowModel::NextEntry() {
  // The search starts behind the entry handed out last, so two calls in a row give different
  // entries even if the first one has not been registered yet. Each call uses up an entry; call it
  // once per grid.
  lastEntry_ = FreeEntryFrom(lastEntry_ + 1,
                             "FATAL: no free grid left. Please contact the author to set the "
                             "number of available grids to a larger number ");
  return lastEntry_;
}

// A missing grid or a row without storage counts as outside the domain, so callers may ask for any
// row the pointer array covers. The comparison with nodata is exact, since nodata is a stored
// marker and not a computed value.
bool SnowModel::IsDomainCell(int row, int col) const {
  return zoneGrid != nullptr && zoneGrid[row] != nullptr &&
         zoneGrid[row][col] != geometry.nodata_value;
}

// The same test on the sub-basin grid. A cell can belong to the domain and yet to no sub-basin, so
// the two tests are not interchangeable; the yearly glacier update uses this one. Before SetUp has
// ranked the zones it depends on soilZoneGrid_ being null or set.
bool SnowModel::IsSoilZoneCell(int row, int col) const {
  return soilZoneGrid_ != nullptr && soilZoneGrid_[row] != nullptr &&
         soilZoneGrid_[row][col] != geometry.nodata_value;
}

// The memory is managed by owned_, so callers keep the returned pointer but do not free it. Rows
// are addressed by their model row number, from firstRow to lastRow.
GridMatrix SnowModel::Allocate(int firstRow, int lastRow) {
  return owned_.NewGrid(*this, firstRow, lastRow);
}

void SnowModel::Register(int entry, const std::string& fileName, GridMatrix grid, StackMatrix stack,
                         int levels, const GridRef& gridName, int writeCode, int firstRow,
                         int lastRow) {
  // Every registration of a snow grid here goes through this pair of calls, so that owned_ learns
  // which entry belongs to the grid. Calling RegisterGrid directly would leave it uninformed.
  RegisterGrid(entry, fileName, grid, stack, levels, gridName, writeCode, firstRow, lastRow);
  owned_.Registered(entry);
}

// Allocates, fills and registers in that order, so a grid is in the table only with defined
// values. The extent is the caller's choice: storageFirstRow_ to storageLastRow_ for grids that
// process 0 holds whole, the own rows for the others.
GridMatrix SnowModel::CreateGrid(const GridRef& gridName, const NamedOutput& file, int firstRow,
                                 int lastRow, Cells zeroCells) {
  GridMatrix grid = Allocate(firstRow, lastRow);
  const double nodata = geometry.nodata_value;
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      bool zero = false;
      // Chooses which cells start at 0; all others get nodata. A storage starts at 0 in the domain
      // and stays nodata outside. With kNone the whole grid is nodata, which marks a value that is
      // not known yet.
      switch (zeroCells) {
        case Cells::kDomain:
          zero = IsDomainCell(r, c);
          break;
        case Cells::kSubbasins:
          zero = IsSoilZoneCell(r, c);
          break;
        case Cells::kEverywhere:
          zero = true;
          break;
        case Cells::kNone:
          zero = false;
          break;
      }
      grid[r][c] = zero ? 0.0 : nodata;
    }
  }
  Register(NextEntry(), file.name, grid, nullptr, 0, gridName, file.code, firstRow, lastRow);
  return grid;
}

GridMatrix SnowModel::TakeOverOrCreate(const GridRef& gridName, const NamedOutput& file,
                                       int firstRow, int lastRow, Cells zeroCells) {
  // A grid that is already in the table keeps its values, extent and output settings; file, row
  // range and zeroCells then have no effect. Unlike SetUpStateGrid this method does not read start
  // values from a file.
  const int existing = FindGrid(gridName, false);
  if (existing > 0) return (*gridTable)[existing].grid;
  return CreateGrid(gridName, file, firstRow, lastRow, zeroCells);
}

GridMatrix SnowModel::SetUpStateGrid(const GridRef& gridName, const NamedOutput& file,
                                     bool readGrid, bool keepWhole, double fillValue,
                                     Cells zeroCells, double highest) {
  // Three sources are tried in turn: a grid already in the table, then the state file if reading
  // is on, then a new grid. The first two keep earlier values; the range check in ReadOrCreate
  // applies to the file alone.
  const int existing = FindGrid(gridName, false);
  if (existing > 0) return (*gridTable)[existing].grid;
  return ReadOrCreate(gridName, file, readGrid, keepWhole, fillValue, zeroCells, true, highest);
}

GridMatrix SnowModel::ReadOrCreate(const GridRef& gridName, const NamedOutput& file, bool readGrid,
                                   bool keepWhole, double fillValue, Cells zeroCells,
                                   bool nonNegative, double highest) {
  // On a cold start fillValue, keepWhole and the range check play no part; zeroCells alone sets
  // the values. The extent is the storage range, which on process 0 with slides spans all rows.
  // The read below uses keepWhole for this instead.
  if (!readGrid) return CreateGrid(gridName, file, storageFirstRow_, storageLastRow_, zeroCells);
  // The pointer starts empty and is set by the read. The flag after it is 1 for a fill value other
  // than 0: the temperatures pass kMeltingPoint and get 1, the storages pass 0 and get 0.
  GridMatrix grid = nullptr;
  // Every process passes the same flag: the read is collective, only process 0 keeps
  // the whole grid.
  ReadGrid(file.name, grid, fillValue != 0 ? 1 : 0, true, true, fillValue, false, keepWhole);
  // The same extent as the read was asked for has to be told to owned_ and to the table. With
  // keepWhole, process 0 gets rows 1 to nrows and every other process its own rows.
  const bool whole = keepWhole && mpiRank == 0;
  const int first = whole ? 1 : geometry.FirstOwnRow;
  const int last = whole ? geometry.nrows : geometry.LastOwnRow;
  // The read made this grid outside Allocate, so owned_ has to take it over before Register
  // reports the entry to it.
  owned_.Adopt(grid, first, last);
  Register(NextEntry(), file.name, grid, nullptr, 0, gridName, file.code, first, last);
  // Storages, counters and temperatures in K are never negative (a mass balance may be,
  // and its gaps are filled afterwards).
  if (nonNegative) CheckStateGrid(file.name, grid, 0, highest);
  return grid;
}

// State grids come first and may be taken over from the table or from files; the result grids at
// the end are made new on each set-up. Entries are used up in this sequence.
void SnowModel::RegisterSnowGrids() {
  const SnowParameters& p = parameters_;
  const SnowOutputs& o = outputs_;
  const bool read = p.readGrid == 1;
  // The same flag on every process (the reads are collective); with slides only process 0
  // keeps the whole grid.
  const bool whole = wholeGridOnRoot_ || IsSlideMethod(p.method);
  // One upper limit serves all three storages in the check of the files read. The counters and
  // temperatures bring limits of their own.
  const double water = state_bounds::kWaterMm;
  solidStorage_ = SetUpStateGrid(grids::kSolidSnowStorage, o.solidStorage, read, whole, 0,
                                 Cells::kDomain, water);
  liquidStorage_ = SetUpStateGrid(grids::kLiquidSnowStorage, o.liquidStorage, read, whole, 0,
                                  Cells::kDomain, water);
  totalStorage_ = SetUpStateGrid(grids::kTotalSnowStorage, o.totalStorage, read, whole, 0,
                                 Cells::kDomain, water);
  // keepWhole is false here, so a read leaves process 0 with its own rows even for slide methods.
  // The same holds for the snow age and the two temperatures.
  snowDays_ = SetUpStateGrid(grids::kSnowDays, o.snowDays, read, false, 0, Cells::kDomain,
                             state_bounds::kCounter);
  snowAge_ = SetUpStateGrid(grids::kSnowAge, o.snowAge, read, false, 0, Cells::kDomain,
                            state_bounds::kCounter);
  if (IsEnergyBalanceMethod(p.method)) {
    // A cold start knows no snow temperature (K).
    snowTemperature_ =
        SetUpStateGrid(grids::kSnowTemperature, o.snowTemperature, read, false, kMeltingPoint,
                       Cells::kNone, state_bounds::kHighestTemperatureK);
    surfaceTemperature_ =
        SetUpStateGrid(grids::kSnowSurfaceTemperature, o.surfaceTemperature, read, false,
                       kMeltingPoint, Cells::kNone, state_bounds::kHighestTemperatureK);
    // Not read from a state file: unless the grid is already registered, the balance starts at 0
    // in every cell, including those outside the domain.
    energyBalance_ = TakeOverOrCreate(grids::kSnowEnergyBalance,
                                      NamedOutput{grids::kSnowEnergyBalance.Name(), 0},
                                      storageFirstRow_, storageLastRow_, Cells::kEverywhere);
  }
  if (IsSlideMethod(p.method)) {
    // Done on process 0 alone because it needs the slope and elevation of all rows. It also takes
    // up to three table entries there and nowhere else, so entry numbers of grids registered later
    // can differ between processes. Each process should look up its own number by name.
    if (mpiRank == 0) ComputeSlideOrder();
    // The three slide grids use the storage range, so process 0 holds them for all rows, like the
    // storages they are worked out with.
    CreateGrid(grids::kSlideInputMass, o.inputMass, storageFirstRow_, storageLastRow_);
    CreateGrid(grids::kSlideMobileMass, o.mobileMass, storageFirstRow_, storageLastRow_);
    CreateGrid(grids::kSlideDeposition, o.deposition, storageFirstRow_, storageLastRow_);
  }
  // The results below cover the own rows on every process, also with slides. Code that walks the
  // whole area on process 0 must not index them outside this range.
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  CreateGrid(grids::kSnowFraction, o.snowFraction, first, last);
  CreateGrid(grids::kRainFraction, o.rainFraction, first, last);
  CreateGrid(grids::kSnowcoverOutflow, o.outflow, first, last);
  CreateGrid(grids::kSnowMelt, o.meltOnly, first, last);
}

// Prepares what the slides need to walk the cells from high to low. The two order grids form a
// list laid out in grid shape: the k-th domain cell, counted row by row, holds the row and column
// of the k-th highest cell. Needs the third input stage to be bound and the full grids on this
// process.
void SnowModel::ComputeSlideOrder() {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const SnowParameters& p = parameters_;

  const int existing = FindGrid(grids::kMaxDeposition, false);
  if (existing > 0) {
    // Values already in the table are used as they are, without recomputing them from the present
    // slope limit and deposition factor.
    maxDeposition_ = (*gridTable)[existing].grid;
  } else {
    maxDeposition_ = Allocate(1, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        maxDeposition_[r][c] =
            IsDomainCell(r, c)
                ? MaxDeposition(slopeAngle_[r][c], p.maxDepositionSlope, p.maxDepositionFactor)
                : nodata;
    Register(NextEntry(), "", maxDeposition_, nullptr, 0, grids::kMaxDeposition, 0, 1, nrows);
  }

  std::vector<ElevationOrderCell> cells;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (IsDomainCell(r, c)) cells.push_back(ElevationOrderCell{r, c, elevation_[r][c]});
  // The result must have one entry for each cell collected, since the loop below reads it without
  // a check of its length.
  const std::vector<ElevationOrderCell> order = DescendingElevationOrder(cells);
  elevationOrderRow_ = Allocate(1, nrows);
  elevationOrderCol_ = Allocate(1, nrows);
  // Counts domain cells in the same row-by-row order and with the same test as the collecting
  // loop, so k stays below the number of entries. Changing the test in one loop means changing it
  // in the other.
  size_t k = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (IsDomainCell(r, c)) {
        // Take three domain cells: (1,1) at 500 m, (1,2) at 900 m and (2,1) at 700 m. Cell (1,1)
        // then stores row 1, column 2; cell (1,2) stores 2, 1; and cell (2,1) stores 1, 1. The
        // numbers lie in a grid of doubles and must be turned back into integers before they are
        // used as indices.
        elevationOrderRow_[r][c] = order[k].row;
        elevationOrderCol_[r][c] = order[k].col;
        ++k;
      } else {
        // Cells outside the domain hold no list entry, so a reader has to skip nodata before it
        // uses the value as an index.
        elevationOrderRow_[r][c] = elevationOrderCol_[r][c] = nodata;
      }
    }
  }
  // Unlike the largest deposition, the order grids are not looked up first: they are worked out
  // again and registered in each set-up on process 0.
  Register(NextEntry(), "", elevationOrderRow_, nullptr, 0, grids::kElevationOrderRow, 0, 1, nrows);
  Register(NextEntry(), "", elevationOrderCol_, nullptr, 0, grids::kElevationOrderColumn, 0, 1,
           nrows);
}

}  // namespace hydmo
