// Set-up of the evapotranspiration model: its control-file section, the input grids it
// reads, the grids and statistics it publishes, the lake settings and the release.
#include "vertical/evapotranspiration_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/owned_grids.h"
#include "core/state_bounds.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr unsigned kPM = 1u << kPenmanMonteith;
constexpr unsigned kHau = 1u << kHaude;
constexpr unsigned kWen = 1u << kWendling;

const char* const kRule =
    "\n-----------------------------------------------------------------------\n";
const char* const kModelHeader =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";

// One whole line without its line end; false at the end of the file.
std::string ReadWholeLine(std::FILE* file, bool& ok) {
  std::string line;
  // ok tells whether a line was there at all, which an empty string alone cannot: an empty line
  // also gives no text. Carriage returns left by Windows line ends are cut off, so they do not
  // become part of a file name or number.
  ok = ReadLineWithoutEnd(file, line);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The next line that holds more than white space, from its first word on (blank lines are
// passed over as a scan of a number passes over them); empty at the end of the file.
std::string ReadNextFilledLine(std::FILE* file) {
  // The character is kept as an int so that EOF stays apart from every valid byte, and it is cast
  // to unsigned char for isspace, which is undefined for negative values.
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::fgetc(file);
  if (c == EOF) return {};
  // The first character of the word has already been taken from the stream. It is put back so that
  // the line read next is complete.
  std::ungetc(c, file);
  bool ok = false;
  return ReadWholeLine(file, ok);
}

// CreateStatistics appends this tag to the titles of the potential transpiration statistics, so
// that a table shows which method produced it. A new method needs a case here, or its tables are
// headed as unknown.
const char* MethodTag(int method) {
  switch (method) {
    case kPenmanMonteith:
      return "(Penman/Monteith)_";
    case kHamon:
      return "(HAMON)_";
    case kWendling:
      return "(WENDLING)_";
    case kHaude:
      return "(HAUDE)_";
    default:
      return "(unknown_method)_";
  }
}

}  // namespace

// The tag goes in front of the last dot, so that the extension stays at the end: "etp.grd" with
// layer 2 becomes "etp_Layer_2.grd", and "etp" without a dot becomes "etp_Layer_2". Callers use
// the plain name for member 0, the total.
std::string LayerFileName(const std::string& name, int layer) {
  const std::size_t dot = name.rfind('.');
  const std::string tag = "_Layer_" + std::to_string(layer);
  if (dot == std::string::npos) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

// ---- grid contract ----
using Grids = EvapotranspirationInputGrids;
// The rows are bound in two passes by FindInputGrids, told apart by their stage. Wind speed stands
// in both: the first pass only finds out whether it is there, the second demands it. Humidity and
// vapour pressure are filled from different grids for Penman/Monteith and Haude, which cannot
// clash because a run has one method.
const GridRead<Grids> EvapotranspirationModel::kInputReads[] = {
    // Taken when present, before the checks of what the method needs.
    {.grids = {grids::kAirPressure},
     .need = GridNeed::kOptional,
     .when = kForPenmanMonteith,
     .stage = kPresentInputStage,
     .grid = &Grids::airPressure},
    {.grids = {grids::kWindSpeed},
     .need = GridNeed::kOptional,
     .when = kForPenmanMonteith,
     .stage = kPresentInputStage,
     .grid = &Grids::windSpeed},
    {.grids = {grids::kAirHumidity},
     .need = GridNeed::kOptional,
     .when = kForPenmanMonteith,
     .stage = kPresentInputStage,
     .grid = &Grids::humidity},
    {.grids = {grids::kVapourPressure},
     .need = GridNeed::kOptional,
     .when = kForPenmanMonteith,
     .stage = kPresentInputStage,
     .grid = &Grids::vapourPressure},
    {.grids = {grids::kAirHumidity14},
     .need = GridNeed::kOptional,
     .when = kForHaude,
     .stage = kPresentInputStage,
     .grid = &Grids::humidity},
    {.grids = {grids::kVapourPressure14},
     .need = GridNeed::kOptional,
     .when = kForHaude,
     .stage = kPresentInputStage,
     .grid = &Grids::vapourPressure},
    // Net radiation wins over global radiation.
    {.grids = {grids::kNetRadiation, grids::kGlobalRadiation},
     .need = GridNeed::kOptional,
     .when = kForRadiationMethods,
     .stage = kPresentInputStage,
     .grid = &Grids::radiation,
     .foundName = &Grids::radiationName},
    {.grids = {grids::kSunshineDuration},
     .need = GridNeed::kOptional,
     .when = kForRadiationMethods,
     .stage = kPresentInputStage,
     .grid = &Grids::sunshine},
    // Required, in this order; the layers are read layer by layer.
    {.grids = {grids::kTemperature14},
     .when = kForHaude,
     .stage = kInputStage,
     .grid = &Grids::temperature},
    {.grids = {grids::kCorrectedTemperature, grids::kTemperature, grids::kTemperature},
     .when = kForOtherThanHaude,
     .stage = kInputStage,
     .grid = &Grids::temperature},
    {.grids = {grids::kElevationModel},
     .from = ReadsFrom::kSetUp,
     .stage = kInputStage,
     .grid = &Grids::elevation},
    {.grids = {grids::kLandUse},
     .from = ReadsFrom::kSetUp,
     .when = kForSeveralLayers,
     .stage = kInputStage,
     .grid = &Grids::cellLandUse},
    {.grids = {grids::kLandUseOfLayer.EveryMember()},
     .from = ReadsFrom::kSetUp,
     .stage = kInputStage,
     .members = &Grids::landUse},
    {.grids = {grids::kLeafAreaIndex.EveryMember()},
     .stage = kInputStage,
     .members = &Grids::leafAreaIndex},
    {.grids = {grids::kRootDepth.EveryMember()},
     .stage = kInputStage,
     .members = &Grids::rootDepth},
    {.grids = {grids::kVegetationCover.EveryMember()},
     .stage = kInputStage,
     .members = &Grids::cover},
    {.grids = {grids::kCanopyResistance.EveryMember()},
     .stage = kInputStage,
     .members = &Grids::canopyResistance},
    {.grids = {grids::kInterceptionResistance.EveryMember()},
     .stage = kInputStage,
     .members = &Grids::interceptionResistance},
    {.grids = {grids::kRoughnessLength.EveryMember()},
     .stage = kInputStage,
     .members = &Grids::roughnessLength},
    {.grids = {grids::kWindSpeed},
     .when = kForPenmanMonteith,
     .stage = kInputStage,
     .grid = &Grids::windSpeed},
    {.grids = {grids::kSurfaceEvaporationResistance},
     .when = kForPenmanMonteith,
     .stage = kInputStage,
     .grid = &Grids::soilResistance},
    {.grids = {grids::kAlbedo},
     .when = kForRadiationMethods,
     .stage = kInputStage,
     .grid = &Grids::albedo},
    {.grids = {grids::kNightTemperature},
     .when = kForLongPenmanMonteithSteps,
     .stage = kInputStage,
     .grid = &Grids::nightTemperature},
    {.grids = {grids::kGlacierizedCells, grids::kIceFirn},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kInputStage,
     .grid = &Grids::glacierFraction},
    {.grids = {grids::kHydrologicResponseUnits},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kInSpinUp,
     .stage = kInputStage,
     .grid = &Grids::units},
    {.grids = {grids::kMasterHydrologicResponseUnits},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kInSpinUp,
     .stage = kInputStage,
     .grid = &Grids::masters},
};

// With the lake settings on: the lakes and their water (which the soil model keeps).
const GridRead<EvapotranspirationLakeSettings> EvapotranspirationModel::kLakeReads[] = {
    {.grids = {grids::kLakeCodes},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .when = kForLakes,
     .stage = kLakeStage,
     .grid = &EvapotranspirationLakeSettings::lakeCodes},
    {.grids = {grids::kPondingStorage, grids::kTopPondingStorage},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .when = kForLakes,
     .stage = kLakeStage,
     .grid = &EvapotranspirationLakeSettings::ponding},
};

// Read by the steps: the snow of the glaciers (its evaporation is written here, before
// the snow model's turn) and what the interception evaporated.
const GridRead<EvapotranspirationModel> EvapotranspirationModel::kStepReads[] = {
    {.grids = {grids::kMpiRegions},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp,
     .stage = kLookedUpByHand},
    {.grids = {grids::kSnowEvaporationOnGlacier},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .turn = StepTurn::kSnowEvaporation,
     .stage = kLookedUpByHand},
    {.grids = {grids::kTotalSnowOnGlacier},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .turn = StepTurn::kSnowEvaporation,
     .stage = kLookedUpByHand},
    {.grids = {grids::kSolidSnowOnGlacier},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kLastStep,
     .turn = StepTurn::kSnowEvaporation,
     .stage = kLookedUpByHand},
    {.grids = {grids::kInterceptionEvaporation.Member(0)},
     .need = GridNeed::kOptional,
     .turn = StepTurn::kRealEvapotranspiration,
     .stage = kRealStage,
     .grid = &EvapotranspirationModel::interceptionEvaporation0_},
};

// This table has to agree with RegisterOwnedGrids, which allocates and registers the grids named
// here. A grid added in one place has to be added in the other.
const GridPublish EvapotranspirationModel::kGridPublishes[] = {
    {grids::kPotentialTranspiration.EveryMember()},
    {grids::kPotentialInterceptionEvaporation.EveryMember()},
    {grids::kPotentialEvaporation},
    {grids::kCorrectedGlobalRadiation},
    {grids::kCloudiness},
    {grids::kSunshineMemory},
    {grids::kSnowEvaporation, StepTurn::kSnowEvaporation},
    // Written by the soil model's sub-steps, summed at the end of the step.
    {grids::kRealTranspiration.EveryMember(), StepTurn::kEvapotranspirationStepEnd},
    {grids::kRealEvaporation, StepTurn::kEvapotranspirationStepEnd},
};

const GridContract& EvapotranspirationModel::GridContractOf() {
  // Built at the first call and shared by all models of this class from then on. The constructor
  // takes the module name from it, so it must not depend on the state of a model.
  static const GridContract contract = GridContract::Of(
      GridProducer::kEvapotranspiration, "evapotranspiration",
      StepTurn::kPotentialEvapotranspiration, kGridPublishes, kInputReads, kLakeReads, kStepReads);
  return contract;
}

void EvapotranspirationModel::BindStepReads(int stage) {
  // Of the rows in kStepReads only the interception evaporation names a member to fill. The rows
  // of stage kLookedUpByHand name no target.
  BindGrids(kStepReads, *this, {.stage = stage});
}

// Answers the conditions named in the read tables from the present settings. The answers therefore
// count only once the values behind them are read: method and layer count before FindInputGrids,
// the flow control before the lake grids are bound.
bool EvapotranspirationModel::Holds(int when) const {
  const int method = parameters_.method;
  switch (when) {
    case kForPenmanMonteith:
      return method == kPenmanMonteith;
    case kForHaude:
      return method == kHaude;
    case kForOtherThanHaude:
      return method != kHaude;
    case kForRadiationMethods:
      return method == kPenmanMonteith || method == kWendling;
    case kForLongPenmanMonteithSteps:
      // Steps are in minutes, and the limit itself is not included: a daily step of 1440 needs a
      // night temperature grid, while a step of 720 does not and uses the one temperature for
      // both.
      return timeStep > 720 && method == kPenmanMonteith;
    case kForSeveralLayers:
      return parameters_.layerCount > 1;
    case kForLakes:
      // Spin-up runs have no lakes, whatever the control file says; ReadLakeModel also sets the
      // flow control to 0 for them.
      return lake_.flowControl != 0 && spinUpFlag == 0;
    default:
      return SubModel::Holds(when);
  }
}

int EvapotranspirationModel::MemberCount(GridFamily family) const {
  // For families with a total the number is still that of the layers, without the total. With 3
  // layers the answer is 3, although members 0 to 3 are registered.
  if (family == GridFamily::kPerLayer || family == GridFamily::kPerLayerAndTotal)
    return parameters_.layerCount;
  return SubModel::MemberCount(family);
}

// The steps build on each other. The layer count has to be known before the control section is
// checked, the method before the inputs are chosen, and the layers have to be allocated by
// RegisterOwnedGrids before CreateStatistics goes through them. The spin-up masters are looked up
// after FindInputGrids has set their grids.
EvapotranspirationModel::EvapotranspirationModel(int& error, const SubModelContext& context,
                                                 ZoneStatisticsRegistry* registry,
                                                 int registryCapacity)
    : SubModel(error, context, std::string(GridContractOf().module), 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  // When the base class has already failed, nothing more is built and its error code stays as it
  // is.
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    // A model that is switched off stops here with no grids and no statistics. The public methods
    // that work on them ask IsActive first for this reason.
    if (!IsActive()) return;
    if (diagnostics_ != nullptr)
      *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                    << kEndEntry;
    // Record 0 of the table carries the number of records in its code, so record 1 is read only
    // when there is one. Without a table the layer count keeps its default.
    if (multiLayerLandUseTable != nullptr && multiLayerLandUseTable[0].GetCode() >= 1)
      parameters_.layerCount = multiLayerLandUseTable[1].GetLayerCount();
    ReadControlSection();
    FindInputGrids();
    RegisterOwnedGrids();
    CreateStatistics();
    LookUpSpinUpMasters();
    IndexTables();
    cosZenith_.assign(static_cast<size_t>(MaxDaylightSubintervals(timeStep)) + 1, 0.0);
  });
}

EvapotranspirationModel::~EvapotranspirationModel() {
  // Unlike ReleaseModule, this does not ask for the module switch, so grids that were allocated
  // before a failed set-up are given back as well.
  ReleaseOwned();
}

// Reads the section strictly from top to bottom, with no search for keys apart from the last
// optional line. Each value is found by its place, so a read that is moved, left out or added here
// shifts everything after it. The control file has to be open, and the layer count set, before the
// call.
void EvapotranspirationModel::ReadControlSection() {
  EvapotranspirationParameters& p = parameters_;
  std::FILE* f = controlFile;
  DiagnosticsStream& diag = *diagnostics_;

  ReadControlValue(f, p.method, "Methode fuer ");
  // Any other method would compute no evapotranspiration at all.
  RequireWithin(p.method, kPenmanMonteith, kHaude, "Methode fuer ");
  // Penman/Monteith has the lowest method number, so "greater" means each of the other methods.
  // Hamon with 1 layer passes, Hamon with 3 layers ends the run with code 44.
  if (p.method > kPenmanMonteith && p.layerCount > 1) {
    diag << kModelHeader
         << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
            "for unlayered Vegetation. Actual parameters: method: "
         << p.method << ", number of layers: " << p.layerCount << "\n"
         << kRule << kEndEntry;
    ThrowExitCode(44);
  }
  // This is a warning only: Wendling with a step of 60 minutes is reported and the run goes on,
  // and a step of 1440 minutes gives no message.
  if (p.method > kPenmanMonteith && timeStep < 1440) {
    diag << "WARNING: \n---------------------- error in evapotranspiration model "
            "------------------- \n\nModelling evapotranspiration after HAMON, WENDLING or HAUDE "
            "should only be used\nfor daily time steps or larger. The actual time step is less "
            "than 1440 min.\nactual parameters: method: "
         << p.method << ", timestep: " << static_cast<int>(timeStep) << " minutes\n"
         << kRule << kEndEntry;
  }

  // count numbers as "%lf" reads them, into values[0..count-1]; the count read. A number
  // that is not finite ends the run naming the key and the value.
  auto readNumbers = [&](double* values, int count, const std::string& key) {
    std::string text;
    for (int k = 0; k < count; ++k) {
      // Scanning passes over line ends, so the twelve monthly values may be spread over several
      // lines. The lines read further down are held to one line each.
      const ScanResult result = ScanNumber(f, values[k], text);
      if (result == ScanResult::kRefused)
        RefuseControlValue(key + " for ", moduleName_, text, RefusalOf(values[k], text));
      // A word that is no number, or the end of the file, stops the reading without an error here.
      // With 7 numbers before it the result is 7, and the caller decides what that means.
      if (result != ScanResult::kRead) return k;
    }
    return count;
  };
  // The table has 14 places: the months stand at 1 to 12, which is why reading starts at data() +
  // 1. Fewer than 12 values end the run with code 45.
  auto readMonths = [&](MonthlyTable& table, const char* parameter, const char* method) {
    const int read = readNumbers(table.data() + 1, 12, std::string(parameter) + " of " + method);
    if (read != 12) {
      diag << kModelHeader << "there have to be 12 (monthly) values for the " << parameter
           << " for \n"
           << method << "-evaporation in the control file.\n"
           << kRule << kEndEntry;
      ThrowExitCode(45);
    }
    // A negative factor would turn evaporation into condensation.
    for (int k = 1; k <= 12; ++k)
      RequireWithin(table[static_cast<size_t>(k)], 0, kNoUpperBound,
                    std::string(parameter) + " of " + method + " for ");
    // Place 0 repeats December and place 13 repeats January. Code that looks at the month before
    // or after can then use month - 1 and month + 1 without a special case at the turn of the
    // year.
    table[0] = table[12];
    table[13] = table[1];
  };
  // The factors of Hamon, Haude and Wendling are read and checked whichever method was chosen,
  // because their lines stand in the section in any case and have to be passed.
  readMonths(p.hamonPEC, "PEC-parameter", "HAMON");
  readMonths(p.haudeFactor, "fh-parameter", "HAUDE");
  ReadControlValue(f, p.coastFactor, "fk - Coastfactor (WENDLING) for");
  RequireWithin(p.coastFactor, 0, kNoUpperBound, "fk - Coastfactor (WENDLING) for");

  // Reads the block that each output has in common, in the order of the file: grid name, write
  // code, then statistics file and its code as a pair.
  auto readGridLines = [&](EvapotranspirationOutput& out, const char* name, const char* write,
                           const char* statistics) {
    ReadControlValue(f, out.gridFile, name);
    ReadControlValue(f, out.writeCode, write);
    ReadControlPair(f, out.statisticsFile, out.statisticsCode, statistics);
  };
  readGridLines(p.potentialTranspiration, "Name of the ETP-Grids for ", "Writegrid ETP for ",
                "Name of ETP-stat.file for ");
  readGridLines(p.realTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ",
                "Name of the ETR-stat.file for ");
  readGridLines(p.potentialEvaporation, "Name of the evaporation_potential-grid for ",
                "Writegrid EVAP for    ", "Name of the evaporation_potential-stat.files for ");
  readGridLines(p.realEvaporation, "Name of the evaporation_real grid for ",
                "Writegrid evaporation real for    ",
                "Name of the evaporation_real-stat.files for ");
  readGridLines(p.snowEvaporation, "Name of the snow evaporation grid for ",
                "Writegrid snow evaporation for    ",
                "Name of the evaporation_real-stat.files for ");
  readGridLines(p.interceptionEvaporation, "Name of the EIP-Grids for ", "Writegrid ETP for ",
                "Name of EIP-stat.file for ");
  // The corrected radiation has no grid name or write code in the control file, only its
  // statistics. RegisterOwnedGrids gives its grid a fixed file name and write code 0.
  ReadControlPair(f, p.correctedRadiation.statisticsFile, p.correctedRadiation.statisticsCode,
                  "Name of the RGEX-stat.file for ");

  // The numbers of one line into values[0..count-1]; the count read. The line is the next
  // one with a word on it, and a number missing on it is not taken from the line after,
  // which would set every later line out of step.
  std::string numberLine;
  auto readLineNumbers = [&](double* values, int count, const std::string& key) {
    // The whole line is taken from the file before any number is looked at. What follows the
    // wanted numbers on it, such as a remark, is thus passed over and cannot be read as the next
    // value.
    numberLine = ReadNextFilledLine(f);
    const std::string_view line(numberLine);
    std::string refused;
    const char* why = "";
    std::size_t at = 0;
    int read = 0;
    while (read < count) {
      std::size_t end = 0;
      // One number is scanned at a time from the rest of the line, and end counts from the start
      // of that rest, so it is added to at. If no number follows, the remaining values are left
      // untouched and the count tells how far it got.
      if (ScanLineNumbers(line.substr(at), {values[read]}, refused, why, &end) != 1) break;
      at += end;
      ++read;
    }
    // A refused number is reported here with its text and reason. A number that is merely missing
    // is left to the caller, which sees it from the count.
    if (!refused.empty()) RefuseControlValue(key + " for ", moduleName_, refused, why);
    return read;
  };
  // As readLineNumbers; a line short of a number ends the run.
  auto readWholeLineNumbers = [&](double* values, int count, const std::string& key) {
    // The message names both counts: a line with three numbers where four are needed gives "holds
    // 3 numbers, not 4", and the whole line is shown with it.
    const int read = readLineNumbers(values, count, key);
    if (read == count) return;
    const std::string holds = "holds " + std::to_string(read) +
                              (read == 1 ? " number" : " numbers") + ", not " +
                              std::to_string(count);
    RefuseControlValue(key + " for ", moduleName_, numberLine, holds.c_str());
  };
  readWholeLineNumbers(p.radiation.data(), 4, "c0..c3 (radiation ratio from sunshine duration)");
  readWholeLineNumbers(p.sunshine.data(), 4, "CS[0..3] (sunshine duration from radiation ratio)");
  // Mean and amplitude share one line but are separate fields in the parameters, so they pass
  // through a small array.
  double transmissivity[2] = {0, 0};
  readWholeLineNumbers(transmissivity, 2, "transmissivity mean and amplitude");
  p.transmissivityMean = transmissivity[0];
  p.transmissivityAmplitude = transmissivity[1];
  // The transmissivity of every day of the year, mean +- amplitude, lies within 0..1: above
  // 1 the clear sky would give more than the sun, below 0 its power is no number.
  RequireWithin(p.transmissivityMean, 0, 1, "transmissivity mean for ");
  // The swing is the distance from the mean to the nearer end of 0..1. A mean of 0.6 gives
  // min(0.6, 0.4) = 0.4, so the largest amplitude allowed moves the transmissivity between 0.2 and
  // 1.0.
  const double transmissivitySwing = std::min(p.transmissivityMean, 1 - p.transmissivityMean);
  RequireWithin(p.transmissivityAmplitude, -transmissivitySwing, transmissivitySwing,
                "annual amplitude of the transmissivity for ");
  readWholeLineNumbers(&p.amplitudeElevationScale, 1,
                       "elevation scale of the temperature amplitude");
  // A negative scale would let the amplitude grow without end with the elevation.
  RequireWithin(p.amplitudeElevationScale, 0, kNoUpperBound,
                "elevation scale of the temperature amplitude for ");
  readWholeLineNumbers(p.temperatureAmplitude.data() + 1, 12, "daily temperature amplitude");
  // The upper bound is the whole span between the lowest and highest temperature the model
  // accepts; a larger daily amplitude could not fit between them.
  for (int k = 1; k <= 12; ++k)
    RequireWithin(p.temperatureAmplitude[static_cast<size_t>(k)], 0,
                  state_bounds::kHighestTemperatureC - state_bounds::kLowestTemperatureC,
                  "daily temperature amplitude for ");
  // Places 0 and 13 repeat December and January, as in the tables filled by readMonths.
  p.temperatureAmplitude[0] = p.temperatureAmplitude[12];
  p.temperatureAmplitude[13] = p.temperatureAmplitude[1];
  double amplitude[2] = {p.amplitudeDayFraction, p.amplitudeVariability};
  // The counting variant is used here, not readWholeLineNumbers, because a short line has its own
  // message and ends with code 10.
  const int amplitudeRead =
      readLineNumbers(amplitude, 2, "day fraction of the amplitude and its annual variability");
  p.amplitudeDayFraction = amplitude[0];
  p.amplitudeVariability = amplitude[1];
  if (amplitudeRead != 2) {
    diag << "FATAL: error reading fraction for temperature amplitude for day/night\n"
         << "or the annual variability\n"
         << kEndEntry;
    ThrowExitCode(10);
  }

  bool ok = false;
  // The line is read as it stands, even when empty, because the number line before it was consumed
  // together with its line end. Passing over blank lines here would take the Hamon line for the
  // cloudiness line.
  const std::string cloudLine = ReadWholeLine(f, ok);
  // These defaults hold when the line is empty or shorter than three characters: the statistics
  // file is then named after the grid and its code is 0.
  p.cloudiness.statisticsFile = grids::kCloudiness.Name();
  p.cloudiness.statisticsCode = 0;
  if (cloudLine.size() >= 3) {
    // A code that is no whole number is refused: it is not taken as 0, and a Hamon line
    // standing here in place of a left-out cloudiness line is not taken for one.
    std::vector<std::string_view> words;
    // The words are views into cloudLine, so what has to last is copied into strings. "cloud.dat
    // 1" sets the name and code 1, while "cloud.dat" alone sets the name and leaves the code at 0.
    SplitWords(cloudLine, words);
    if (!words.empty()) p.cloudiness.statisticsFile = std::string(words[0]);
    if (words.size() >= 2) {
      const std::string code(words[1]);
      if (!ParseWholeInt(code, p.cloudiness.statisticsCode))
        RefuseControlValue("cloudiness statistics file and code for ", moduleName_, code,
                           RefusalOf(p.cloudiness.statisticsCode, code));
    }
  }
  // This line is optional. It counts only when it holds both the key and an equals sign; otherwise
  // the correction keeps its default and the line is dropped.
  const std::string hamonLine = ReadWholeLine(f, ok);
  const std::size_t equals = hamonLine.find('=');
  if (ok && hamonLine.find("HamonCorrectionOpenWater") != std::string::npos &&
      equals != std::string::npos) {
    // A whole word: "1,5" must not be taken as 1, nor a key without a number as 0.
    double factor = 0;
    std::string refused;
    const char* why = "";
    // Only the text after the equals sign is scanned: from "HamonCorrectionOpenWater = 1.2" the
    // scan sees " 1.2" and the factor becomes 1.2.
    const int read =
        ScanLineNumbers(std::string_view(hamonLine).substr(equals + 1), {factor}, refused, why);
    if (!refused.empty())
      RefuseControlValue("HamonCorrectionOpenWater for ", moduleName_, refused, why);
    if (read != 1)
      RefuseControlValue("HamonCorrectionOpenWater for ", moduleName_, hamonLine,
                         "holds no number after \"=\"");
    RequireWithin(factor, 0, kNoUpperBound, "HamonCorrectionOpenWater for ");
    p.hamonCorrectionOpenWater = factor;
  }

  // The fraction has to be within 0..1 before the night's share and the permitted swing are
  // derived from it below, or one of the two shares would be negative.
  if (p.amplitudeDayFraction < 0 || p.amplitudeDayFraction > 1) {
    diag << "FATAL: \n---------------------------- error in control file --------------------\n"
            "\nThe splitting of the temperature amplitude between day and night\nhas to be done "
            "in a way that the fraction for the bright day is between 0..1\nread: "
            "amplitude_fraction_day: "
         << p.amplitudeDayFraction << "\n"
         << kRule << kEndEntry;
    ThrowExitCode(10);
  }
  // Day and night share the amplitude completely: a day fraction of 0.3 leaves 0.7 for the night.
  // The night's part is derived and not read, so the two cannot disagree.
  p.amplitudeNightFraction = 1 - p.amplitudeDayFraction;
  // Within its share the variability keeps the bright day warmer and the night cooler than
  // the day's mean in every season.
  const double variabilitySwing = std::min(p.amplitudeDayFraction, p.amplitudeNightFraction);
  // With 0.3 for the day and 0.7 for the night the swing is 0.3. The day's share then moves
  // between 0 and 0.6 and the night's between 0.4 and 1.0, so neither changes its sign.
  RequireWithin(p.amplitudeVariability, -variabilitySwing, variabilitySwing,
                "annual variability of the amplitude for ");
  // The coefficients are checked once the whole section is read, and the file is closed last, with
  // its own check for a failure.
  CheckRadiationCoefficients();
  CloseControlFileChecked();
}

// Checks the two coefficient sets that convert between sunshine duration and radiation, and sets
// the sunshine threshold derived from the second one. Each failure ends the run with code 10, so a
// normal return means that the threshold has been found.
void EvapotranspirationModel::CheckRadiationCoefficients() {
  EvapotranspirationParameters& p = parameters_;
  DiagnosticsStream& diag = *diagnostics_;
  const auto& c = p.radiation;
  // Both limits belong to the permitted range: 0.05 and 0.5 pass, 0.04 and 0.51 do not.
  if (c[0] < 0.05) {
    diag << "FATAL: fraction of diffuse radiation is too small: " << c[0]
         << " (should be 0.05 ... 0.5)\n"
         << kEndEntry;
    ThrowExitCode(10);
  }
  if (c[0] > 0.5) {
    diag << "FATAL: fraction of diffuse radiation is too large: " << c[0]
         << " (should be 0.05 ... 0.5)\n"
         << kEndEntry;
    ThrowExitCode(10);
  }
  const double sum = c[0] + c[1] + c[2] + c[3];
  // The tolerance allows for rounded coefficients. 0.2 + 0.5 + 0.2 + 0.1 gives 1.0 and passes;
  // with 0.08 as the last one the sum is 0.98, off by 0.02, and the run ends.
  if (std::fabs(sum - 1) > 0.01) {
    diag << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer "
            "Summe 1 ergeben\n"
         << " derzeitige Summe: " << c[0] << " + " << c[1] << " + " << c[2] << " + " << c[3]
         << " = " << sum << kEndEntry;
    ThrowExitCode(10);
  }
  const auto& cs = p.sunshine;
  // Only kFound leaves the method. The other two results write their message and go on to the
  // common exit after the switch, so a new result that means success needs a return of its own.
  switch (SunshineThresholdRatio(cs, p.sunshineThreshold)) {
    case SunshineThresholdResult::kFound:
      return;
    case SunshineThresholdResult::kNoRoot:
      diag << "FATAL: \n----------------------------!! Error !! -----------------------\nThe "
              "coefficients for sunshine duration modelling are wrong!\nNo null point (root) was "
              "found between 0 and 1!\nCS[0]="
           << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
           << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
              "----------------------------------------------------------------"
           << kEndEntry;
      break;
    case SunshineThresholdResult::kNotRelated:
      diag << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must "
              "be at minimum a linear relationship\nbetween radiation and sunshine duration\n"
              "CS[0]="
           << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3] << "\n\n"
           << kEndEntry;
      break;
  }
  ThrowExitCode(10);
}

GridMatrix EvapotranspirationModel::GridOf(const std::string& name) const {
  // The false asks for a quiet search, so that an unknown name gives a null grid and leaves the
  // decision to the caller. Index 0 stands for "not found" and is no usable place in the table.
  const int index = FindGrid(name, false);
  return index > 0 ? (*gridTable)[index].grid : nullptr;
}

// Binds the inputs in two passes. The first takes what is present and notes it in the mask, then
// the choices between alternative inputs are checked, and only after that are the required grids
// bound. A missing choice is therefore reported before a missing single grid. Method and layer
// count have to be set, because Holds picks the rows by them.
void EvapotranspirationModel::FindInputGrids() {
  EvapotranspirationInputGrids& in = inputs_;
  DiagnosticsStream& diag = *diagnostics_;
  const int method = parameters_.method;
  // The owner of every cell; without it this process owns all its rows.
  if (mpiRegions == nullptr) mpiRegions = FindGridMatrix(grids::kMpiRegions);
  BindGrids(kInputReads, in, {.stage = kPresentInputStage});
  const std::pair<GridMatrix, unsigned> present[] = {
      {in.airPressure, kInputAirPressure}, {in.windSpeed, kInputWind},
      {in.humidity, kInputHumidity},       {in.vapourPressure, kInputVapourPressure},
      {in.radiation, kInputRadiation},     {in.sunshine, kInputSunshine}};
  // The mask records which of the optional inputs were found. Rows whose condition does not hold
  // for the method leave their grid null, so their bit stays clear even if such a grid exists.
  for (const auto& [grid, bit] : present)
    if (grid != nullptr) in.mask |= bit;
  // Net and global radiation share one grid field, so only the name under which it was found tells
  // them apart.
  in.netRadiation = in.radiationName == grids::kNetRadiation.Name();
  // Hamon and Haude work without radiation. The other methods need just one of the two bits:
  // Wendling with sunshine duration alone passes, Wendling with neither ends the run with code 46.
  if ((in.mask & (kInputRadiation | kInputSunshine)) == 0 && method != kHamon && method != kHaude) {
    diag << "FATAL: --------------------------- ERROR ----------------------------------------\n"
         << "Evapotranspiration requires at least one of the following entities\n"
         << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
         << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
         << "-------------------------------------------------------------------\n"
         << kEndEntry;
    ThrowExitCode(46);
  }
  // Penman/Monteith and Haude need to know the moisture of the air, and either form of it is
  // enough.
  if ((in.mask & (kInputHumidity | kInputVapourPressure)) == 0 &&
      (method == kPenmanMonteith || method == kHaude)) {
    diag << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
         << "Evapotranspiration requires at least one of the following entities\n"
         << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
         << "-------------------------------------------------------------------\n"
         << kEndEntry;
    ThrowExitCode(46);
  }
  BindGrids(kInputReads, in, {.stage = kInputStage, .layerByLayer = true});
  // Temperature is required by both kinds of method, so its bit is set without a test once the
  // required grids are bound.
  in.mask |= kInputTemperature;
  // Place 0 stands for the land use of the cell as a whole. With several layers that is a grid of
  // its own; with one layer it is the same grid as that of layer 1.
  in.landUse[0] = parameters_.layerCount > 1 ? in.cellLandUse : in.landUse[1];
  // Without a night grid both pointers refer to the same temperature, so later code can use the
  // night temperature without asking. SetInputsRewrittenEachStep recognises this case by comparing
  // the two pointers.
  if (!Holds(kForLongPenmanMonteithSteps)) in.nightTemperature = in.temperature;
  // Both grids are optional and may be null here. They are handed to the members of the base model
  // only in spin-up runs, before the constructor looks up the masters.
  if (spinUpFlag != 0) {
    hydrologicResponseUnitGrid = in.units;
    masterHydrologicResponseUnitGrid = in.masters;
  }
}

// Marks those inputs that are written anew in each step. Grids are compared by their pointers and
// not by their names, because the temperature and the radiation may each have been bound under one
// of several names.
void EvapotranspirationModel::SetInputsRewrittenEachStep(const std::vector<std::string>& names) {
  if (!IsActive()) return;
  auto listed = [&](GridMatrix grid) {
    // Without this test a missing input would count as rewritten: GridOf returns null for an
    // unknown name, and null would equal null.
    if (grid == nullptr) return false;
    for (const std::string& name : names)
      if (GridOf(name) == grid) return true;
    return false;
  };
  inputs_.temperatureRewritten = listed(inputs_.temperature);
  // A night temperature that is only the day's grid again is not marked a second time;
  // temperatureRewritten already covers it.
  inputs_.nightTemperatureRewritten =
      inputs_.nightTemperature != inputs_.temperature && listed(inputs_.nightTemperature);
  inputs_.radiationRewritten = listed(inputs_.radiation);
}

// Allocates the rows this process needs and keeps their range in the record, since FreeOwned has
// to pass the same range when it releases the grid.
void EvapotranspirationModel::AllocateOwned(EvapotranspirationGrid& owned, bool wholeOnRankZero,
                                            double validValue) {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  // With 100 rows of which rank 0 owns 1 to 50, a grid kept whole has rows 1 to 100 on rank 0 and
  // only the own rows elsewhere. Other grids have only the own rows on each rank.
  owned.firstRow = wholeOnRankZero && mpiRank == 0 ? 1 : geometry.FirstOwnRow;
  owned.lastRow = wholeOnRankZero && mpiRank == 0 ? nrows : geometry.LastOwnRow;
  owned.grid = matrix(owned.firstRow, owned.lastRow, 1, ncols, nrows);
  const double nodata = geometry.nodata_value;
  // Cells that are not this process's own start as nodata, the others with the given value, so no
  // cell is left without a defined content before the first step.
  for (int r = owned.firstRow; r <= owned.lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) owned.grid[r][c] = IsOwnCell(r, c) ? validValue : nodata;
}

// Allocates and registers the output grids in consecutive places of the grid table: three for the
// total and for each layer, then six single ones. One layer takes 3 * 2 + 6 = 12 places, three
// layers take 3 * 4 + 6 = 18. The place of a grid follows from the order of the calls.
void EvapotranspirationModel::RegisterOwnedGrids() {
  const EvapotranspirationParameters& p = parameters_;
  DiagnosticsStream& diag = *diagnostics_;
  const int n = p.layerCount;
  int index = gridTable->FirstFreeIndex(1);
  // FirstFreeIndex reports a full table as 0. Turning that into the limit lets the one test in
  // full catch both a table that was full from the start and one that fills up on the way.
  if (index == 0) index = kGridTableLimit;
  auto full = [&](const char* text, const char* tail) {
    // Has to be called before each add, because add uses the index without testing it and then
    // moves it on.
    if (index < kGridTableLimit) return;
    diag << text << kGridTableLimit << tail << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  };
  auto name = [&](const std::string& base, int k) {
    return k == 0 ? base : LayerFileName(base, k);
  };
  auto add = [&](EvapotranspirationGrid& owned, const std::string& file, const GridRef& gridName,
                 int writeCode, bool whole, double valid) {
    AllocateOwned(owned, whole, valid);
    owned.index = index++;
    RegisterGrid(owned.index, file, owned.grid, nullptr, 0, gridName, writeCode, owned.firstRow,
                 owned.lastRow);
  };
  // One element more than there are layers, as element 0 holds the totals. The vector gets its
  // final size before any grid is allocated, so its elements do not move once their rows and
  // records have been handed out.
  layers_.resize(static_cast<size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    LayerGrids& layer = layers_[static_cast<size_t>(k)];
    full("FATAL: no free grid left", "");
    add(layer.potential, name(p.potentialTranspiration.gridFile, k),
        grids::kPotentialTranspiration.Member(k), p.potentialTranspiration.writeCode, false, 0);
    full("FATAL: no free grid left of ", "!\n");
    // The real transpiration is the only output that rank 0 keeps with all its rows; the true
    // stands for that.
    add(layer.real, name(p.realTranspiration.gridFile, k), grids::kRealTranspiration.Member(k),
        p.realTranspiration.writeCode, true, 0);
    full("FATAL: no free ghrid left of ", "!\n");
    add(layer.interception, name(p.interceptionEvaporation.gridFile, k),
        grids::kPotentialInterceptionEvaporation.Member(k), p.interceptionEvaporation.writeCode,
        false, 0);
  }
  struct Single {
    EvapotranspirationGrid* owned;
    std::string file;
    const CatalogueGrid& gridName;
    int writeCode;
    double valid;
  };
  // The last three are internal; their files are named after the grid.
  const Single singles[] = {
      {&potentialEvaporation_, p.potentialEvaporation.gridFile, grids::kPotentialEvaporation,
       p.potentialEvaporation.writeCode, 0},
      {&realEvaporation_, p.realEvaporation.gridFile, grids::kRealEvaporation,
       p.realEvaporation.writeCode, 0},
      {&snowEvaporation_, p.snowEvaporation.gridFile, grids::kSnowEvaporation,
       p.snowEvaporation.writeCode, 0},
      {&correctedRadiation_, "correctedradiation", grids::kCorrectedGlobalRadiation, 0, 0},
      {&cloudiness_, grids::kCloudiness.Name(), grids::kCloudiness, 0, 0},
      {&sunshineMemory_, grids::kSunshineMemory.Name(), grids::kSunshineMemory, 0, 0.5},
  };
  // The grids start at 0 in the own cells, except for the sunshine memory, which starts at 0.5,
  // the middle of a relative duration, because the first step has no earlier value to look back
  // on.
  for (const Single& single : singles) {
    full("FATAL: no free grid left", "");
    add(*single.owned, single.file, single.gridName, single.writeCode, false, single.valid);
  }
}

// Gives one output grid its zone statistic and writes the header of its table. Grid and statistic
// are kept in the same record so that FreeOwned can end them together.
void EvapotranspirationModel::CreateStatistic(EvapotranspirationGrid& owned,
                                              const EvapotranspirationOutput& output,
                                              const std::string& fileName, int precision,
                                              const std::string& description) {
  // Each statistic works on its own copy of the zone records, so that the sums of one grid do not
  // mix with those of another. There is one element more than zones, and the copy runs from 0 to
  // zoneCount inclusive.
  owned.records.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
  if (zoneRecords != nullptr)
    for (int z = 0; z <= zoneCount; ++z) owned.records[static_cast<size_t>(z)] = zoneRecords[z];
  int statError = 0;
  owned.statistic = std::make_unique<ZoneStatistic>(
      statError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      owned.records.data(), zoneCount, output.statisticsCode, precision, fileName, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  // The constructor reports a failure through statError. It is turned into an exit code here,
  // before a header is written with a statistic that was not set up.
  if (statError != 0) ThrowExitCode(statError);
  owned.statistic->WriteHeader(description, moduleName_, registry_, registryCapacity_);
}

// Goes through the same outputs as RegisterOwnedGrids, except for the sunshine memory, which gets
// no statistic. Layers have their tag in the file name, the total has none: with two layers
// "etr.dat" gives three tables, "etr.dat", "etr_Layer_1.dat" and "etr_Layer_2.dat".
void EvapotranspirationModel::CreateStatistics() {
  const EvapotranspirationParameters& p = parameters_;
  const int n = p.layerCount;
  // Four decimals, one for radiation and cloudiness.
  constexpr int kDecimals = 4;
  auto name = [&](const std::string& base, int k) {
    return k == 0 ? base : LayerFileName(base, k);
  };
  // The statistics are titled by the names of their grids.
  for (int k = 0; k <= n; ++k) {
    LayerGrids& layer = layers_[static_cast<size_t>(k)];
    CreateStatistic(layer.potential, p.potentialTranspiration,
                    name(p.potentialTranspiration.statisticsFile, k), kDecimals,
                    grids::kPotentialTranspiration.Member(k).Name() + MethodTag(p.method));
    // The total has a title of its own, since it is more than the sum of the layers'
    // transpiration: interception, soil and snow evaporation are part of it.
    CreateStatistic(layer.real, p.realTranspiration, name(p.realTranspiration.statisticsFile, k),
                    kDecimals,
                    k == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                           : grids::kRealTranspiration.Member(k).Name());
    CreateStatistic(layer.interception, p.interceptionEvaporation,
                    name(p.interceptionEvaporation.statisticsFile, k), kDecimals,
                    grids::kPotentialInterceptionEvaporation.Member(k).Name());
  }
  CreateStatistic(potentialEvaporation_, p.potentialEvaporation,
                  p.potentialEvaporation.statisticsFile, kDecimals,
                  grids::kPotentialEvaporation.Name());
  CreateStatistic(realEvaporation_, p.realEvaporation, p.realEvaporation.statisticsFile, kDecimals,
                  grids::kRealEvaporation.Name());
  CreateStatistic(snowEvaporation_, p.snowEvaporation, p.snowEvaporation.statisticsFile, kDecimals,
                  grids::kSnowEvaporation.Name());
  CreateStatistic(correctedRadiation_, p.correctedRadiation, p.correctedRadiation.statisticsFile, 1,
                  "Global_Radiation_corrected_by_Exposition_");
  CreateStatistic(cloudiness_, p.cloudiness, p.cloudiness.statisticsFile, 1,
                  grids::kCloudiness.Name());
}

void EvapotranspirationModel::IndexTables() {
  // Codes are looked up in the cell loop; a table built here keeps that allocation-free.
  if (landUseTable != nullptr) landUseIndex_.Build(landUseTable);
  // The code of record 0 is the number of records, not a land use, so it is passed as the count
  // and the codes are taken from the records themselves.
  if (multiLayerLandUseTable != nullptr)
    multiLayerIndex_.Build(multiLayerLandUseTable[0].GetCode(),
                           [&](int i) { return multiLayerLandUseTable[i].GetCodeAsRead(); });
}

// Cells hold their codes as floating-point values, hence the double. A code that is not in the
// table gives null, which the caller has to test before using the record.
const LandUseRecord* EvapotranspirationModel::LandUseOf(double code) const {
  const int record = landUseIndex_.RecordOf(code);
  return record > 0 ? &landUseTable[record] : nullptr;
}

// Works as LandUseOf does, but on the multi-layer table with its own index. Both need IndexTables
// to have run, which the constructor sees to.
const MultiLayerLandUseRecord* EvapotranspirationModel::MultiLayerOf(double code) const {
  const int record = multiLayerIndex_.RecordOf(code);
  return record > 0 ? &multiLayerLandUseTable[record] : nullptr;
}

// Reads the lake settings from a section of their own, after the constructor has closed the
// control file, and therefore opens it again. Without a lake grid it returns before opening the
// file, and the lake settings keep their defaults. On the way out the file is closed and its
// pointer cleared.
void EvapotranspirationModel::ReadLakeModel(const std::string& section) {
  if (!IsActive()) return;
  DiagnosticsStream& diag = *diagnostics_;
  if (FindGrid(grids::kLakeCodes, false) == 0) {
    diag << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << ".\n"
         << kEndEntry;
    return;
  }
  if (!OpenControlFile()) {
    diag << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  SeekSection(section, true);
  EvapotranspirationLakeSettings& lake = lake_;
  ReadControlValue(controlFile, lake.flowControl, "flow control parameter for ");
  // The value is read first and then overruled, so the flow control of the file has no effect in a
  // spin-up run and the remaining lake values are not read.
  if (spinUpFlag != 0) lake.flowControl = 0;
  if (lake.flowControl != 0 && spinUpFlag == 0) {
    ReadControlValue(controlFile, lake.initialisationMethod, "initialization method for ");
    ReadControlValue(controlFile, lake.albedo, "Albedo_OpenWater for ");
    ReadControlValue(controlFile, lake.roughnessLength, "z0_OpenWater for ");
    // The flow control has to be set by now, because Holds tests it for the rows of kLakeReads.
    // Both rows are optional, so a missing ponding grid comes back as null and is reported below
    // with a message that fits lakes.
    BindGrids(kLakeReads, lake, {.stage = kLakeStage});
    if (lake.ponding == nullptr) {
      // The lake codes are withdrawn as well, so that the settings do not show lakes without their
      // water.
      lake.lakeCodes = nullptr;
      diag << "FATAL: \n=======================================\n"
           << "!!!! ERROR !!!! \n\n"
           << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
           << "\nboth grids as well as the MAXPOND grid must be present."
           << "\n\n=======================================\n"
           << kEndEntry;
      // The file is closed before the run is ended, since the exit leaves this method without
      // reaching the closing at its end.
      CloseControlFile();
      ThrowExitCode(exit_codes::kInputOpen);
    }
    if (lake.initialisationMethod != 1 && lake.initialisationMethod != 2) {
      diag << "FATAL: \n=======================================\n"
           << "!!!! ERROR !!!! \n\n "
           << "Error in initialization method for " << section << ".\n"
           << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
           << "In either case, theta_soil will be set to saturated, if the cell is marked as "
              "lake and POND is > 0."
           << "\n\n=======================================\n"
           << kEndEntry;
      CloseControlFile();
      ThrowExitCode(211);
    }
  }
  if (std::fclose(controlFile) != 0) {
    // After fclose the stream may not be used again, even when closing failed. The pointer is
    // cleared before the exit so that no later clean-up closes it a second time.
    controlFile = nullptr;
    diag << "FATAL: error closing " << controlFileName << "after reading initialization method for "
         << section << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  controlFile = nullptr;
}

void EvapotranspirationModel::FreeOwned(EvapotranspirationGrid& owned) {
  // The statistic has to go first, while the zone records it was given still exist.
  owned.statistic.reset();  // writes the remaining rows
  // A grid that was not allocated, as after a set-up that ended early, has nothing to release.
  if (owned.grid == nullptr) return;
  ReleaseRegisteredGrid(*this, owned.grid, owned.index, owned.firstRow, owned.lastRow);
}

void EvapotranspirationModel::ReleaseModule() {
  // The own grids are released before the base class does its part, because releasing them still
  // uses this model's entries in the grid table.
  if (moduleSwitch > 0) ReleaseOwned();
  SubModel::ReleaseModule();
}

// Reached from both ReleaseModule and the destructor. Clearing the layers means that a second call
// finds none of them left to release.
void EvapotranspirationModel::ReleaseOwned() {
  {
    for (LayerGrids& layer : layers_) {
      FreeOwned(layer.potential);
      FreeOwned(layer.real);
      FreeOwned(layer.interception);
    }
    layers_.clear();
    for (EvapotranspirationGrid* owned :
         {&potentialEvaporation_, &realEvaporation_, &snowEvaporation_, &correctedRadiation_,
          &cloudiness_, &sunshineMemory_})
      FreeOwned(*owned);
  }
}

void EvapotranspirationModel::SetRadiationCorrectionGrid(GridMatrix grid) {
  if (!IsActive()) return;
  // Only the pointer is kept. The grid belongs to whoever hands it over, is not released by
  // ReleaseOwned, and has to last as long as the model uses it.
  handedOver_.radiationCorrection = grid;
}

void EvapotranspirationModel::SetSolidSnowStorageGrid(GridMatrix grid) {
  if (!IsActive()) return;
  // Kept as a pointer under the same terms as the radiation correction: the model does not own the
  // snow storage.
  handedOver_.solidSnowStorage = grid;
}

void EvapotranspirationModel::SetSnowMethod(int method) {
  if (!IsActive()) return;
  handedOver_.snowMethod = method;
}

// Writes out the rows that the statistics still hold back, without ending them. The sunshine
// memory is not listed because it has no statistic, and the test of each pointer covers a model
// whose set-up ended before CreateStatistics was through.
void EvapotranspirationModel::FlushBuffers() {
  if (!IsActive()) return;
  for (LayerGrids& layer : layers_)
    for (EvapotranspirationGrid* owned : {&layer.potential, &layer.interception, &layer.real})
      if (owned->statistic) owned->statistic->FlushRows();
  for (EvapotranspirationGrid* owned : {&correctedRadiation_, &cloudiness_, &realEvaporation_,
                                        &potentialEvaporation_, &snowEvaporation_})
    if (owned->statistic) owned->statistic->FlushRows();
}

}  // namespace hydmo
