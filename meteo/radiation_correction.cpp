/*
 * Turns the sun's position, the slope of the cells and the shade of the terrain into a radiation
 * correction factor and, on request, a corrected and a night temperature. SetUp, called from the
 * constructor, reads the control section, binds the input grids and registers the output grids.
 * Afterwards RunTimeStep either starts ComputeStep or keeps the last factor. ComputeStep walks
 * through sub-steps: SunOf places the sun, the shadow grid is refilled, and row kernels add up the
 * energy from which the factor is formed at the end. The kernels share the grid pointers bundled
 * by RowGrids and the cell marks in cellsOfRun_.
 */
#include "meteo/radiation_correction.h"

#include <cmath>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/owned_grids.h"

namespace hydmo {

namespace {

// The limit is exclusive: a step of 720 minutes gets no night temperature grid, one of 1440 does.
constexpr double kLongestSingleTemperatureStep = 720;  // minutes

}  // namespace

// ---- grid contract ----
const GridRead<RadiationCorrection> RadiationCorrection::kGridReads[] = {
    {.grids = {grids::kElevationModel},
     .from = ReadsFrom::kSetUp,
     .when = kOn,
     .grid = &RadiationCorrection::elevation_},
    {.grids = {grids::kSlopeAspect},
     .from = ReadsFrom::kSetUp,
     .when = kOn,
     .grid = &RadiationCorrection::aspect_},
    {.grids = {grids::kSlopeAngle},
     .from = ReadsFrom::kSetUp,
     .when = kOn,
     .grid = &RadiationCorrection::slope_},
    // Required in a spin-up run, though only the masters are kept.
    {.grids = {grids::kHydrologicResponseUnits}, .from = ReadsFrom::kSetUp, .when = kOnInSpinUp},
    {.grids = {grids::kMasterHydrologicResponseUnits},
     .from = ReadsFrom::kSetUp,
     .when = kOnInSpinUp,
     .grid = &RadiationCorrection::masters_},
    {.grids = {grids::kSunshineDuration},
     .need = GridNeed::kOptional,
     .when = kOn,
     .grid = &RadiationCorrection::sunshine_},
    // Corrected (methods 2 and 4) and kept as the night temperature of long steps, also
    // while the correction is off.
    {.grids = {grids::kTemperature, grids::kTemperature14},
     .need = GridNeed::kOptional,
     .grid = &RadiationCorrection::temperature_},
};

// The two temperature grids carry a condition that Holds answers from their pointers, so they
// count as published only once SetUp has made them. The first three have no such condition.
const GridPublish RadiationCorrection::kGridPublishes[] = {
    {grids::kRadiationCorrectionFactor},
    {grids::kShadow},
    {grids::kInclinedRadiationSum},
    {grids::kCorrectedTemperature, StepTurn::kOwnTurn, kMadeCorrectedTemperature},
    {grids::kNightTemperature, StepTurn::kOwnTurn, kMadeNightTemperature},
};

// The contract is built at the first call and shared by all instances. The constructor takes the
// module name from it, so it must not depend on any object.
const GridContract& RadiationCorrection::GridContractOf() {
  static const GridContract contract = GridContract::Of(
      GridProducer::kRadiationCorrection, "radiation_correction", StepTurn::kRadiationCorrection,
      kGridPublishes, kDecompositionReads, kGridReads);
  return contract;
}

// The first two conditions depend on the switch and the spin-up flag, the two kMade conditions on
// grids that exist only after SetUp. Asked earlier, the latter answer false. Conditions unknown
// here go to the base class.
bool RadiationCorrection::Holds(int when) const {
  switch (when) {
    case kOn:
      return IsActive() != 0;
    case kOnInSpinUp:
      return IsActive() != 0 && spinUpFlag != 0;
    case kMadeCorrectedTemperature:
      return correctedTemperatureGrid_ != nullptr;
    case kMadeNightTemperature:
      return nightTemperatureGrid_ != nullptr;
    default:
      return SubModel::Holds(when);
  }
}

RadiationCorrection::RadiationCorrection(int& error, const SubModelContext& context,
                                         ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, std::string(GridContractOf().module), 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  // CatchFailure turns an exception into a value in error, so the constructor itself returns
  // normally and the caller has to test error.
  CatchFailure(error, [&] {
    // A run of the routing alone has no radiation to correct.
    if (IsActive() && routingOnly != 0) SwitchOff();
    // Without a grid table nothing is bound or registered: the grid pointers stay null and the
    // table indices 0.
    if (gridTable == nullptr) return;
    SetUp();
  });
  // The object lives on after a failed set-up, so grids made before the failure are given back at
  // once.
  if (error != 0) ReleaseOwned();
}

RadiationCorrection::~RadiationCorrection() {
  ReleaseOwned();
}

// The order matters: the section decides which grids are made, the bound inputs decide whether the
// temperature grids are possible, and the cells of the run need the bound masters.
void RadiationCorrection::SetUp() {
  BindGrids(kDecompositionReads, *this);

  if (IsActive()) {
    if (diagnostics_) {
      *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                    << kEndEntry;
    }
    ReadSection();
    if (controlFile != nullptr) {
      const int result = std::fclose(controlFile);
      // The handle is invalid after fclose even if closing failed, so the pointer is cleared
      // before the result is tested and no later clean-up can close it again.
      controlFile = nullptr;
      if (result != 0) {
        if (diagnostics_)
          *diagnostics_ << "FATAL: error closing control file " << controlFileName << kEndEntry;
        ThrowExitCode(exit_codes::kControlFileClose);
      }
    }
  }
  // This fills temperature_ and masters_, so the night temperature test and MarkCellsOfRun below
  // have to follow it.
  BindGrids(kGridReads, *this);

  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const bool keepsNightTemperature =
      timeStep > kLongestSingleTemperatureStep && temperature_ != nullptr;
  // The night temperature is also kept while the correction is off, and its copy loop needs the
  // marked cells too.
  if (IsActive() || keepsNightTemperature) MarkCellsOfRun();
  if (IsActive()) {
    RegisterGrids();
    // Starting at the interval makes the first step a computed one. With an interval of 3 the
    // counter runs 3, 1, 2, 3, so steps 1, 4 and 7 are computed.
    stepCounter_ = parameters_.stepInterval;
    // The temperature input is optional. Without it the pointer stays null and the index 0, which
    // RunTimeStep and ComputeStep test before they use the grid.
    if (parameters_.CorrectsTemperature() && temperature_ != nullptr)
      correctedTemperatureGrid_ = MakeGrid(
          correctedTemperatureIndex_, parameters_.correctedTemperature.name,
          grids::kCorrectedTemperature, parameters_.correctedTemperature.code, first, last);
  }
  if (keepsNightTemperature)
    nightTemperatureGrid_ =
        MakeGrid(nightTemperatureIndex_, "$$" + grids::kNightTemperature.Name() + "$$",
                 grids::kNightTemperature, 0, first, last);
}

// The values are read one after the other from the control file, so the order of the calls has to
// match the order of the entries in the section.
void RadiationCorrection::ReadSection() {
  RadiationCorrectionParameters& p = parameters_;
  ReadControlValue(controlFile, p.method, "methode of correction for ");
  // An unknown method does not stop the run, unlike the bounds below: a 7 becomes 2, which means
  // terrain shade and corrected temperature.
  if (p.method < 1 || p.method > 4) p.method = 2;
  ReadControlValue(controlFile, p.correctedTemperature.name, "name of the TKORR-Grid for");
  ReadControlValue(controlFile, p.correctedTemperature.code, "Writegrid TKORR for ");
  ReadControlValue(controlFile, p.temperatureScaling, "scaling factor for Tkorr for ");
  // A negative factor would make the slopes facing the sun colder than the shaded ones.
  RequireWithin(p.temperatureScaling, 0, kNoUpperBound, "scaling factor for Tkorr for ");
  ReadControlValue(controlFile, p.correction.name, "name of the EXKORR-Grids for");
  ReadControlValue(controlFile, p.correction.code, "Writegrid EXKORR for ");
  ReadControlValue(controlFile, p.shadow.name, "name of the SHAPE-Grid for");
  ReadControlValue(controlFile, p.shadow.code, "Writegrid SHAPE for ");
  ReadControlValue(controlFile, p.stepInterval, "number if timesteps for ");
  // Below 1 every step would be computed, as with 1, without a word.
  RequireWithin(p.stepInterval, 1, kNoUpperBound, "number if timesteps for ");
  ReadControlValue(controlFile, p.substepCount, "number of splittings for ");
  // Without a sub-step of positive length the step would never end.
  RequireWithin(p.substepCount, 1, kNoUpperBound, "number of splittings for ");
}

int RadiationCorrection::NextFreeGridIndex() {
  return FreeEntryFrom(1, "FATAL: no free grid left ");
}

// The index is set only after the grid is registered, so an index above 0 stands for a grid in the
// table. The row range has to be used again when the grid is released.
GridMatrix RadiationCorrection::MakeGrid(int& index, const std::string& fileName,
                                         const GridRef& gridName, int writeCode, int first,
                                         int last) {
  // Each grid takes the next free entry: the entries after a free one may belong to
  // another component.
  const int at = NextFreeGridIndex();
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  GridMatrix grid = matrix(first, last, 1, ncols, geometry.nrows);
  for (int r = first; r <= last; ++r) {
    // The zone grid or a single row of it may be null; such rows are filled with nodata
    // throughout.
    const double* zones = zoneGrid != nullptr ? zoneGrid[r] : nullptr;
    for (int c = 1; c <= ncols; ++c)
      grid[r][c] = zones != nullptr && zones[c] != nodata ? 0.0 : nodata;
  }
  RegisterGrid(at, fileName, grid, nullptr, 1, gridName, writeCode, first, last);
  index = at;
  return grid;
}

void RadiationCorrection::RegisterGrids() {
  const RadiationCorrectionParameters& p = parameters_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // Process 0 casts the shade over the whole domain, so its shadow grid has every row.
  shadowFirstRow_ = p.Shades() && mpiRank == 0 ? 1 : first;
  // The range is kept in members because ResetShadow and ReleaseOwned must use the rows that were
  // allocated. With 100 rows and shading, process 0 gets rows 1 to 100 even if it owns only 1 to
  // 25, while a process owning 26 to 50 gets just those.
  shadowLastRow_ = p.Shades() && mpiRank == 0 ? geometry.nrows : last;
  correctionGrid_ = MakeGrid(correctionIndex_, p.correction.name, grids::kRadiationCorrectionFactor,
                             p.correction.code, first, last);
  shadowGrid_ = MakeGrid(shadowIndex_, p.shadow.name, grids::kShadow, p.shadow.code,
                         shadowFirstRow_, shadowLastRow_);
  // Its file is named after the grid.
  inclinedSumGrid_ = MakeGrid(inclinedSumIndex_, grids::kInclinedRadiationSum.Name(),
                              grids::kInclinedRadiationSum, 0, first, last);
}

// The marks are computed once, so the row loops need not test ownership and spin-up masters for
// each cell in each step.
void RadiationCorrection::MarkCellsOfRun() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // Of a spin-up unit only the first cell is computed here; the others keep their values.
  const GridMatrix masters = spinUpFlag != 0 ? masters_ : nullptr;
  cellsOfRun_ = matrix(first, last, 1, geometry.ncols, geometry.nrows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= geometry.ncols; ++c)
      cellsOfRun_[r][c] =
          IsOwnCell(r, c) && (masters == nullptr || masters[r][c] != geometry.nodata_value) ? 1 : 0;
}

// Sunshine, temperature and corrected temperature may be null in the bundle, as those grids depend
// on optional input or on the method.
RadiationCorrectionRowGrids RadiationCorrection::RowGrids() const {
  RadiationCorrectionRowGrids g;
  g.firstRow = geometry.FirstOwnRow;
  g.lastRow = geometry.LastOwnRow;
  g.ncols = geometry.ncols;
  g.nodata = geometry.nodata_value;
  g.cells = cellsOfRun_;
  g.slope = slope_;
  g.aspect = aspect_;
  g.shadow = shadowGrid_;
  g.sunshine = sunshine_;
  g.temperature = temperature_;
  g.correction = correctionGrid_;
  g.inclinedSum = inclinedSumGrid_;
  g.correctedTemperature = correctedTemperatureGrid_;
  return g;
}

// No null test is needed for the temperature: SetUp makes the night grid only if temperature_ is
// bound.
void RadiationCorrection::CopyTemperatureToNight() {
  const RadiationCorrectionRowGrids g = RowGrids();
  const GridMatrix night = nightTemperatureGrid_;
  const GridMatrix temperature = temperature_;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = g.firstRow; r <= g.lastRow; ++r)
    for (int c = 1; c <= g.ncols; ++c)
      if (IsCellOfRun(g, r, c)) night[r][c] = temperature[r][c];
}

// Runs before each sub-step's shading, so shade from the previous sun position does not remain,
// and a night or unshaded sub-step leaves 0. Cells that are skipped keep their nodata.
void RadiationCorrection::ResetShadow() {
  const RadiationCorrectionRowGrids g = RowGrids();
  const bool whole = parameters_.Shades() && mpiRank == 0;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const GridMatrix shadow = shadowGrid_;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = shadowFirstRow_; r <= shadowLastRow_; ++r)
    for (int c = 1; c <= ncols; ++c) {
      // Process 0 with shading holds rows outside its own range, for which there are no cell
      // marks, so it tests the zone grid instead.
      const bool cell =
          whole ? zoneGrid[r] != nullptr && zoneGrid[r][c] != nodata : IsCellOfRun(g, r, c);
      if (cell) shadow[r][c] = 0;
    }
}

// Relies on sunrise and sunset, which ComputeStep sets before its loop. The sun is placed at the
// middle of the daylight part of the sub-step, not at the centre of the whole sub-step, which
// matters when the sun rises or sets within it.
SunOfSubStep RadiationCorrection::SunOf(double centre, double hours, int day, int month) {
  const SubStepDaylight daylight =
      DaylightOfSubStep(centre - hours / 2, centre + hours / 2, sunrise, sunset);
  SunOfSubStep sun;
  sun.daylightFraction = daylight.daylightFraction;
  sun.night = daylight.night;
  if (sun.night) return sun;  // cos(zenith) 1, no beam, azimuth 0
  double azimuth = 0;
  double elevation = 0;
  GetSolarAzimuth(day, month, latitude, longitude, DaylightMiddle(centre, hours, daylight), azimuth,
                  elevation);
  sun.azimuth = azimuth;
  sun.zenith = pi / 2 - elevation;
  sun.cosZenith = std::cos(sun.zenith);
  sun.beamEnergy = DirectBeamEnergy(elevation, sun.cosZenith, sun.daylightFraction, hours);
  return sun;
}

void RadiationCorrection::RunTimeStep(const ModelDate& date) {
  // Stands before the test of the switch because the night temperature is needed with the
  // correction off as well.
  if (nightTemperatureGrid_ != nullptr) CopyTemperatureToNight();
  if (!IsActive()) return;
  if (stepCounter_ < parameters_.stepInterval) {
    // The factor of the last computed step stays; the corrected temperature follows the
    // temperature of this step, which the other sub-models read in its place.
    ++stepCounter_;
    if (correctedTemperatureGrid_ != nullptr)
      CorrectTemperatureRows(RowGrids(), horizontalSum_, parameters_.temperatureScaling);
    return;
  }
  // The step now computed counts as the first of the interval.
  stepCounter_ = 1;
  ComputeStep(date);
}

void RadiationCorrection::ComputeStep(const ModelDate& date) {
  const auto [minute, hour, day, month, year] = date;
  const RadiationCorrectionParameters& p = parameters_;
  BeginTimeStep(date);
  double rise = 0;
  double set = 0;
  GetSunriseSunset(day, month, latitude, longitude, rise, set);
  // Brings the times into the range from 0 to below 24 hours: -0.5 becomes 23.5 and 25 becomes 1.
  sunrise = std::fmod(rise + 24.0, 24.0);
  sunset = std::fmod(set + 24.0, 24.0);

  const RadiationCorrectionRowGrids g = RowGrids();
  // Clears the results of the last computed step before the sub-steps add to them.
  ResetRadiationCorrectionRows(g);
  double horizontal = 0;

  const double end = hour + minute / 60.0 + minToIntEndHours + timeShift;
  const double stepHours = timeStep / 60.0;
  const double hours = stepHours / p.substepCount;
  // The date marks the end of the step, so the first centre lies one step back plus half a
  // sub-step. For an end of 12, a step of 60 minutes and 4 sub-steps, the centres are 11.125,
  // 11.375, 11.625 and 11.875.
  const double firstCentre = end - stepHours + hours / 2;
  const bool shading = p.Shades() && spinUpFlag == 0;
  TerrainGrids terrain;
  terrain.elevation = elevation_;
  terrain.zones = zoneGrid;
  terrain.nrows = geometry.nrows;
  terrain.ncols = geometry.ncols;
  terrain.cellsize = geometry.cellsize;
  terrain.nodata = geometry.nodata_value;

  for (int i = 0;; ++i) {
    const double centre = firstCentre + i * hours;
    // The centres are computed from the index, not by repeated addition, so rounding does not
    // build up. The negated test also ends the loop if a centre is not a number.
    if (!(centre < end + 0.01)) break;
    // Applies the test of the loop to the next centre, so it is false in the last sub-step only.
    const bool more = firstCentre + (i + 1) * hours < end + 0.01;
    const SunOfSubStep sun = SunOf(centre, hours, day, month);
    // The reference for flat ground: the beam energy times the cosine of the zenith angle, summed
    // over the sub-steps.
    horizontal += sun.beamEnergy * sun.cosZenith;
    ResetShadow();
    if (shading && !sun.night) {
      // The rays cross the bands of all processes: process 0 holds the whole terrain.
      if (mpiRank == 0) {
        const double elevation = pi / 2 - sun.zenith;
        CastTerrainShadow(terrain, sun.azimuth, elevation, shadowGrid_);
      }
      // Stands outside the test for process 0 because the other processes take part in the
      // distribution and receive their rows here. It has to precede the summing, which reads the
      // shadow grid.
      ScatterGrid(shadowIndex_, nullptr);
    }
    SumInclinedRadiationRows(g, sun);
    WriteGridOutputs(shadowIndex_, 1, more);
  }

  ApplyRadiationCorrectionRows(g, horizontal, p.CorrectsTemperature(), p.temperatureScaling);
  // Kept for the steps between computed ones, in which RunTimeStep corrects the new temperature
  // with this sum.
  horizontalSum_ = horizontal;
  currentDate.hour = hour;
  WriteGridOutputs(correctionIndex_, 1, false);
  if (correctedTemperatureIndex_ > 0) WriteGridOutputs(correctedTemperatureIndex_, 1, false);
}

// Called after a failed set-up, from ReleaseModule and from the destructor, so it has to bear
// being repeated. The row ranges must equal those used when the grids were made.
void RadiationCorrection::ReleaseOwned() {
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  ReleaseRegisteredGrid(*this, nightTemperatureGrid_, nightTemperatureIndex_, first, last);
  ReleaseRegisteredGrid(*this, correctedTemperatureGrid_, correctedTemperatureIndex_, first, last);
  ReleaseRegisteredGrid(*this, shadowGrid_, shadowIndex_, shadowFirstRow_, shadowLastRow_);
  ReleaseRegisteredGrid(*this, correctionGrid_, correctionIndex_, first, last);
  ReleaseRegisteredGrid(*this, inclinedSumGrid_, inclinedSumIndex_, first, last);
  int noEntry = 0;  // the cells of the run are not in the grid table
  ReleaseRegisteredGrid(*this, cellsOfRun_, noEntry, first, last);
}

void RadiationCorrection::ReleaseModule() {
  // The own grids go first, while the base class still has the table they are registered in.
  ReleaseOwned();
  SubModel::ReleaseModule();
}

}  // namespace hydmo
