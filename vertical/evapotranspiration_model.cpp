// Set-up of the evapotranspiration model: its control-file section, the input grids it
// reads, the grids and statistics it publishes, the lake settings and the release.
#include "vertical/evapotranspiration_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr unsigned kPM = 1u << kPenmanMonteith;
constexpr unsigned kHau = 1u << kHaude;
constexpr unsigned kWen = 1u << kWendling;

using GridField = GridMatrix EvapotranspirationInputGrids::*;
using LayerField = std::vector<GridMatrix> EvapotranspirationInputGrids::*;
using Grids = EvapotranspirationInputGrids;

// Inputs taken when present, in lookup order, with the methods (bits 1 << method) that
// look for them and the input-mask bit they set. A field already found keeps its grid, so
// "net_radiation" wins over "global_radiation".
struct OptionalInput {
  const char* name;
  const char* unit;
  unsigned methods;
  unsigned bit;
  GridField field;
};
constexpr OptionalInput kOptionalInputs[] = {
    {"air_pressure", "hPa", kPM, kInputAirPressure, &Grids::airPressure},
    {"wind_speed", "m/s", kPM, kInputWind, &Grids::windSpeed},
    {"air_humidity", "1", kPM, kInputHumidity, &Grids::humidity},
    {"vapor_pressure", "hPa", kPM, kInputVapourPressure, &Grids::vapourPressure},
    {"air_humidity_14", "1", kHau, kInputHumidity, &Grids::humidity},
    {"vapor_pressure_14", "hPa", kHau, kInputVapourPressure, &Grids::vapourPressure},
    {"net_radiation", "Wh/m2", kPM | kWen, kInputRadiation, &Grids::radiation},
    {"global_radiation", "Wh/m2", kPM | kWen, kInputRadiation, &Grids::radiation},
    {"sunshine_duration", "1", kPM | kWen, kInputSunshine, &Grids::sunshine},
};

// Required of every vegetation layer k = 1..n as "<name><k>", in lookup order.
struct LayerInput {
  const char* name;
  const char* unit;
  LayerField field;
};
constexpr LayerInput kLayerInputs[] = {
    {"landuse", "code", &Grids::landUse},
    {"leaf_area_index", "1", &Grids::leafAreaIndex},
    {"root_depth", "m", &Grids::rootDepth},
    {"vegetation_coverage_degree", "1", &Grids::cover},
    {"SurfaceCanopyResistance", "s/m", &Grids::canopyResistance},
    {"SurfaceIntercepResistance", "s/m", &Grids::interceptionResistance},
    {"RoughnessLength", "m", &Grids::roughnessLength},
};

// The other inputs, looked up in this order after the optional ones:
//   "temperature_14" (Haude) or "corr_temperature" / "temperature"  degC  required
//   "[elevation_model]"                                               m     required
//   "landuse" (layer 0, with more than one layer), then kLayerInputs        required
//   "wind_speed", "SurfaceEvaporationResistance" (Penman-Monteith)          required
//   "albedo" (Penman-Monteith, Wendling)                              1     required
//   "temperature_night" (Penman-Monteith on steps above 720 min)      degC  required
//   "GlacierizedCells" or "ice_firn"                                  1     optional
//   "HydrologicResponseUnits", "MasterHydrologicResponseUnits" (spin-up)    optional
//   "lake_codes", "ponding_storage" or "ponding_storage_top" (lake settings)
// Published: "pot_transpiration<k>", "real_transpiration<k>", "potential_InterceptionEvap<k>"
// (k = 0..n, mm), "potential_evaporation", "real_evaporation", "snow_evaporation" (mm),
// "AspectCorrectedGlobalRadiation" (Wh/m2), "cloudiness" (1), "SSDTemp" (1).

const char* const kRule =
    "\n-----------------------------------------------------------------------\n";
const char* const kModelHeader =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";

// One whole line without its line end; false at the end of the file.
std::string ReadWholeLine(std::FILE* file, bool& ok) {
  std::string line;
  ok = ReadLineWithoutEnd(file, line);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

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

std::string LayerFileName(const std::string& name, int layer) {
  const std::size_t dot = name.rfind('.');
  const std::string tag = "_Layer_" + std::to_string(layer);
  if (dot == std::string::npos) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

EvapotranspirationModel::EvapotranspirationModel(int& error, const SubModelContext& context,
                                                 ZoneStatisticsRegistry* registry,
                                                 int registryCapacity)
    : SubModel(error, context, "evapotranspiration", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Routing-only runs have no vertical water balance.
    if (routingOnly && IsActive()) SwitchOff();
    if (!IsActive()) return;
    if (diagnostics_ != nullptr)
      *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                    << kEndEntry;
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
  ReleaseOwned();
}

void EvapotranspirationModel::ReadControlSection() {
  EvapotranspirationParameters& p = parameters_;
  std::FILE* f = controlFile;
  DiagnosticsStream& diag = *diagnostics_;

  ReadControlValue(f, p.method, "Methode fuer ");
  if (p.method > kPenmanMonteith && p.layerCount > 1) {
    diag << kModelHeader
         << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
            "for unlayered Vegetation. Actual parameters: method: "
         << p.method << ", number of layers: " << p.layerCount << "\n"
         << kRule << kEndEntry;
    ThrowExitCode(44);
  }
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
      const ScanResult result = ScanNumber(f, values[k], text);
      if (result == ScanResult::kRefused)
        RefuseControlValue(key + " for ", moduleName_, text, RefusalOf(values[k]));
      if (result != ScanResult::kRead) return k;
    }
    return count;
  };
  auto readMonths = [&](MonthlyTable& table, const char* parameter, const char* method) {
    const int read = readNumbers(table.data() + 1, 12, std::string(parameter) + " of " + method);
    if (read != 12) {
      diag << kModelHeader << "there have to be 12 (monthly) values for the " << parameter
           << " for \n"
           << method << "-evaporation in the control file.\n"
           << kRule << kEndEntry;
      ThrowExitCode(45);
    }
    table[0] = table[12];
    table[13] = table[1];
  };
  readMonths(p.hamonPEC, "PEC-parameter", "HAMON");
  readMonths(p.haudeFactor, "fh-parameter", "HAUDE");
  ReadControlValue(f, p.coastFactor, "fk - Coastfactor (WENDLING) for");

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
  ReadControlPair(f, p.correctedRadiation.statisticsFile, p.correctedRadiation.statisticsCode,
                  "Name of the RGEX-stat.file for ");

  readNumbers(p.radiation.data(), 4, "c0..c3 (radiation ratio from sunshine duration)");
  SkipRestOfLine(f);
  readNumbers(p.sunshine.data(), 4, "CS[0..3] (sunshine duration from radiation ratio)");
  SkipRestOfLine(f);
  double transmissivity[2] = {p.transmissivityMean, p.transmissivityAmplitude};
  readNumbers(transmissivity, 2, "transmissivity mean and amplitude");
  p.transmissivityMean = transmissivity[0];
  p.transmissivityAmplitude = transmissivity[1];
  SkipRestOfLine(f);
  readNumbers(&p.amplitudeElevationScale, 1, "elevation scale of the temperature amplitude");
  SkipRestOfLine(f);
  readNumbers(p.temperatureAmplitude.data() + 1, 12, "daily temperature amplitude");
  SkipRestOfLine(f);
  p.temperatureAmplitude[0] = p.temperatureAmplitude[12];
  p.temperatureAmplitude[13] = p.temperatureAmplitude[1];
  double amplitude[2] = {p.amplitudeDayFraction, p.amplitudeVariability};
  const int amplitudeRead =
      readNumbers(amplitude, 2, "day fraction of the amplitude and its annual variability");
  p.amplitudeDayFraction = amplitude[0];
  p.amplitudeVariability = amplitude[1];
  if (amplitudeRead != 2) {
    diag << "FATAL: error reading fraction for temperature amplitude for day/night\n"
         << "or the annual variability\n"
         << kEndEntry;
    ThrowExitCode(10);
  }
  SkipRestOfLine(f);

  bool ok = false;
  const std::string cloudLine = ReadWholeLine(f, ok);
  p.cloudiness.statisticsFile = "cloudiness";
  p.cloudiness.statisticsCode = 0;
  if (cloudLine.size() >= 3) {
    std::vector<char> name(cloudLine.size() + 1, '\0');
    int code = 0;
    const int read = std::sscanf(cloudLine.c_str(), "%s%d", name.data(), &code);
    if (read >= 1) p.cloudiness.statisticsFile = name.data();
    if (read >= 2) p.cloudiness.statisticsCode = code;
  }
  const std::string hamonLine = ReadWholeLine(f, ok);
  const std::size_t equals = hamonLine.find('=');
  if (ok && hamonLine.find("HamonCorrectionOpenWater") != std::string::npos &&
      equals != std::string::npos) {
    p.hamonCorrectionOpenWater = std::atof(hamonLine.c_str() + equals + 1);
    if (!std::isfinite(p.hamonCorrectionOpenWater))
      RefuseControlValue("HamonCorrectionOpenWater for ", moduleName_, hamonLine.substr(equals + 1),
                         RefusalOf(p.hamonCorrectionOpenWater));
  }

  if (p.amplitudeDayFraction < 0 || p.amplitudeDayFraction > 1) {
    diag << "FATAL: \n---------------------------- error in control file --------------------\n"
            "\nThe splitting of the temperature amplitude between day and night\nhas to be done "
            "in a way that the fraction for the bright day is between 0..1\nread: "
            "amplitude_fraction_day: "
         << p.amplitudeDayFraction << "\n"
         << kRule << kEndEntry;
    ThrowExitCode(10);
  }
  p.amplitudeNightFraction = 1 - p.amplitudeDayFraction;
  CheckRadiationCoefficients();
  CloseControlFileChecked();
}

void EvapotranspirationModel::CheckRadiationCoefficients() {
  EvapotranspirationParameters& p = parameters_;
  DiagnosticsStream& diag = *diagnostics_;
  const auto& c = p.radiation;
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
  if (std::fabs(sum - 1) > 0.01) {
    diag << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer "
            "Summe 1 ergeben\n"
         << " derzeitige Summe: " << c[0] << " + " << c[1] << " + " << c[2] << " + " << c[3]
         << " = " << sum << kEndEntry;
    ThrowExitCode(10);
  }
  const auto& cs = p.sunshine;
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
  const int index = FindGrid(name, false);
  return index > 0 ? (*gridTable)[index].grid : nullptr;
}

void EvapotranspirationModel::FindInputGrids() {
  EvapotranspirationInputGrids& in = inputs_;
  DiagnosticsStream& diag = *diagnostics_;
  const int method = parameters_.method;
  // The owner of every cell; without it this process owns all its rows.
  if (mpiRegions == nullptr) mpiRegions = GridOf("MPIRegions");
  const int n = parameters_.layerCount;
  for (const OptionalInput& input : kOptionalInputs) {
    if ((input.methods & (1u << method)) == 0 || in.*input.field != nullptr) continue;
    in.*input.field = GridOf(input.name);
    if (in.*input.field == nullptr) continue;
    in.mask |= input.bit;
    if (std::strcmp(input.name, "net_radiation") == 0) in.netRadiation = true;
  }
  if ((in.mask & (kInputRadiation | kInputSunshine)) == 0 && method != kHamon && method != kHaude) {
    diag << "FATAL: --------------------------- ERROR ----------------------------------------\n"
         << "Evapotranspiration requires at least one of the following entities\n"
         << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
         << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
         << "-------------------------------------------------------------------\n"
         << kEndEntry;
    ThrowExitCode(46);
  }
  if ((in.mask & (kInputHumidity | kInputVapourPressure)) == 0 &&
      (method == kPenmanMonteith || method == kHaude)) {
    diag << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
         << "Evapotranspiration requires at least one of the following entities\n"
         << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
         << "-------------------------------------------------------------------\n"
         << kEndEntry;
    ThrowExitCode(46);
  }
  auto grid = [&](int index) { return (*gridTable)[index].grid; };
  in.temperature =
      method == kHaude
          ? grid(RequireGrid("temperature_14"))
          : grid(RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature"));
  in.mask |= kInputTemperature;
  in.elevation = grid(RequireGrid("[elevation_model]"));

  for (const LayerInput& input : kLayerInputs)
    (in.*input.field).assign(static_cast<size_t>(n) + 1, nullptr);
  if (n > 1) in.landUse[0] = grid(RequireGrid("landuse"));
  for (int k = 1; k <= n; ++k)
    for (const LayerInput& input : kLayerInputs)
      (in.*input.field)[static_cast<size_t>(k)] = grid(RequireGrid(input.name + std::to_string(k)));
  if (n == 1) in.landUse[0] = in.landUse[1];
  if (method == kPenmanMonteith) {
    in.windSpeed = grid(RequireGrid("wind_speed"));
    in.soilResistance = grid(RequireGrid("SurfaceEvaporationResistance"));
  }
  if (method == kPenmanMonteith || method == kWendling) in.albedo = grid(RequireGrid("albedo"));
  in.nightTemperature = (timeStep > 720 && method == kPenmanMonteith)
                            ? grid(RequireGrid("temperature_night"))
                            : in.temperature;
  in.glacierFraction = GridOf("GlacierizedCells");
  if (in.glacierFraction == nullptr) in.glacierFraction = GridOf("ice_firn");
  if (spinUpFlag != 0) {
    in.units = GridOf("HydrologicResponseUnits");
    in.masters = GridOf("MasterHydrologicResponseUnits");
    hydrologicResponseUnitGrid = in.units;
    masterHydrologicResponseUnitGrid = in.masters;
  }
}

void EvapotranspirationModel::SetInputsRewrittenEachStep(const std::vector<std::string>& names) {
  if (!IsActive()) return;
  auto listed = [&](GridMatrix grid) {
    if (grid == nullptr) return false;
    for (const std::string& name : names)
      if (GridOf(name) == grid) return true;
    return false;
  };
  inputs_.temperatureRewritten = listed(inputs_.temperature);
  inputs_.nightTemperatureRewritten =
      inputs_.nightTemperature != inputs_.temperature && listed(inputs_.nightTemperature);
  inputs_.radiationRewritten = listed(inputs_.radiation);
}

void EvapotranspirationModel::AllocateOwned(EvapotranspirationGrid& owned, bool wholeOnRankZero,
                                            double validValue) {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  owned.firstRow = wholeOnRankZero && mpiRank == 0 ? 1 : geometry.FirstOwnRow;
  owned.lastRow = wholeOnRankZero && mpiRank == 0 ? nrows : geometry.LastOwnRow;
  owned.grid = matrix(owned.firstRow, owned.lastRow, 1, ncols, nrows);
  const double nodata = geometry.nodata_value;
  for (int r = owned.firstRow; r <= owned.lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) owned.grid[r][c] = IsOwnCell(r, c) ? validValue : nodata;
}

void EvapotranspirationModel::RegisterOwnedGrids() {
  const EvapotranspirationParameters& p = parameters_;
  DiagnosticsStream& diag = *diagnostics_;
  const int n = p.layerCount;
  int index = gridTable->FirstFreeIndex(1);
  if (index == 0) index = kGridTableLimit;
  auto full = [&](const char* text, const char* tail) {
    if (index < kGridTableLimit) return;
    diag << text << kGridTableLimit << tail << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  };
  auto name = [&](const std::string& base, int k) {
    return k == 0 ? base : LayerFileName(base, k);
  };
  auto add = [&](EvapotranspirationGrid& owned, const std::string& file,
                 const std::string& gridName, int writeCode, bool whole, double valid) {
    AllocateOwned(owned, whole, valid);
    owned.index = index++;
    RegisterGrid(owned.index, file, owned.grid, nullptr, 0, gridName, writeCode, owned.firstRow,
                 owned.lastRow);
  };
  layers_.resize(static_cast<size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    const std::string s = std::to_string(k);
    LayerGrids& layer = layers_[static_cast<size_t>(k)];
    full("FATAL: no free grid left", "");
    add(layer.potential, name(p.potentialTranspiration.gridFile, k), "pot_transpiration" + s,
        p.potentialTranspiration.writeCode, false, 0);
    full("FATAL: no free grid left of ", "!\n");
    add(layer.real, name(p.realTranspiration.gridFile, k), "real_transpiration" + s,
        p.realTranspiration.writeCode, true, 0);
    full("FATAL: no free ghrid left of ", "!\n");
    add(layer.interception, name(p.interceptionEvaporation.gridFile, k),
        "potential_InterceptionEvap" + s, p.interceptionEvaporation.writeCode, false, 0);
  }
  struct Single {
    EvapotranspirationGrid* owned;
    std::string file;
    const char* gridName;
    int writeCode;
    double valid;
  };
  const Single singles[] = {
      {&potentialEvaporation_, p.potentialEvaporation.gridFile, "potential_evaporation",
       p.potentialEvaporation.writeCode, 0},
      {&realEvaporation_, p.realEvaporation.gridFile, "real_evaporation",
       p.realEvaporation.writeCode, 0},
      {&snowEvaporation_, p.snowEvaporation.gridFile, "snow_evaporation",
       p.snowEvaporation.writeCode, 0},
      {&correctedRadiation_, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0},
      {&cloudiness_, "cloudiness", "cloudiness", 0, 0},
      {&sunshineMemory_, "SSDTemp", "SSDTemp", 0, 0.5},
  };
  for (const Single& single : singles) {
    full("FATAL: no free grid left", "");
    add(*single.owned, single.file, single.gridName, single.writeCode, false, single.valid);
  }
}

void EvapotranspirationModel::CreateStatistic(EvapotranspirationGrid& owned,
                                              const EvapotranspirationOutput& output,
                                              const std::string& fileName, int precision,
                                              const std::string& description) {
  owned.records.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
  if (zoneRecords != nullptr)
    for (int z = 0; z <= zoneCount; ++z) owned.records[static_cast<size_t>(z)] = zoneRecords[z];
  int statError = 0;
  owned.statistic = std::make_unique<ZoneStatistic>(
      statError, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols,
      owned.records.data(), zoneCount, output.statisticsCode, precision, fileName, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  if (statError != 0) ThrowExitCode(statError);
  owned.statistic->WriteHeader(description, moduleName_, registry_, registryCapacity_);
}

void EvapotranspirationModel::CreateStatistics() {
  const EvapotranspirationParameters& p = parameters_;
  const int n = p.layerCount;
  // Four decimals, one for radiation and cloudiness.
  constexpr int kDecimals = 4;
  auto name = [&](const std::string& base, int k) {
    return k == 0 ? base : LayerFileName(base, k);
  };
  for (int k = 0; k <= n; ++k) {
    const std::string s = std::to_string(k);
    LayerGrids& layer = layers_[static_cast<size_t>(k)];
    CreateStatistic(layer.potential, p.potentialTranspiration,
                    name(p.potentialTranspiration.statisticsFile, k), kDecimals,
                    "pot_transpiration" + s + MethodTag(p.method));
    CreateStatistic(layer.real, p.realTranspiration, name(p.realTranspiration.statisticsFile, k),
                    kDecimals,
                    k == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                           : "real_transpiration" + s);
    CreateStatistic(layer.interception, p.interceptionEvaporation,
                    name(p.interceptionEvaporation.statisticsFile, k), kDecimals,
                    "potential_InterceptionEvap" + s);
  }
  CreateStatistic(potentialEvaporation_, p.potentialEvaporation,
                  p.potentialEvaporation.statisticsFile, kDecimals, "potential_evaporation");
  CreateStatistic(realEvaporation_, p.realEvaporation, p.realEvaporation.statisticsFile, kDecimals,
                  "real_evaporation");
  CreateStatistic(snowEvaporation_, p.snowEvaporation, p.snowEvaporation.statisticsFile, kDecimals,
                  "snow_evaporation");
  CreateStatistic(correctedRadiation_, p.correctedRadiation, p.correctedRadiation.statisticsFile, 1,
                  "Global_Radiation_corrected_by_Exposition_");
  CreateStatistic(cloudiness_, p.cloudiness, p.cloudiness.statisticsFile, 1, "cloudiness");
}

void EvapotranspirationModel::IndexTables() {
  // Codes are looked up in the cell loop; a table built here keeps that allocation-free.
  auto index = [](std::vector<int>& map, int count, auto codeOf) {
    int largest = 0;
    for (int i = 1; i <= count; ++i) largest = std::max(largest, codeOf(i));
    map.assign(static_cast<size_t>(largest) + 1, 0);
    for (int i = 1; i <= count; ++i)
      if (codeOf(i) >= 0) map[static_cast<size_t>(codeOf(i))] = i;
  };
  if (landUseTable != nullptr)
    index(landUseRecordOf_, landUseTable[0].GetCode(),
          [&](int i) { return landUseTable[i].GetCode(); });
  if (multiLayerLandUseTable != nullptr)
    index(multiLayerRecordOf_, multiLayerLandUseTable[0].GetCode(),
          [&](int i) { return multiLayerLandUseTable[i].GetCodeAsRead(); });
}

const LandUseRecord* EvapotranspirationModel::LandUseOf(double code) const {
  const long i = std::lround(code);
  if (i < 0 || i >= static_cast<long>(landUseRecordOf_.size())) return nullptr;
  const int record = landUseRecordOf_[static_cast<size_t>(i)];
  return record > 0 ? &landUseTable[record] : nullptr;
}

const MultiLayerLandUseRecord* EvapotranspirationModel::MultiLayerOf(double code) const {
  const long i = std::lround(code);
  if (i < 0 || i >= static_cast<long>(multiLayerRecordOf_.size())) return nullptr;
  const int record = multiLayerRecordOf_[static_cast<size_t>(i)];
  return record > 0 ? &multiLayerLandUseTable[record] : nullptr;
}

void EvapotranspirationModel::ReadLakeModel(const std::string& section) {
  if (!IsActive()) return;
  DiagnosticsStream& diag = *diagnostics_;
  if (FindGrid("lake_codes", false) == 0) {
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
  if (spinUpFlag != 0) lake.flowControl = 0;
  if (lake.flowControl != 0 && spinUpFlag == 0) {
    ReadControlValue(controlFile, lake.initialisationMethod, "initialization method for ");
    ReadControlValue(controlFile, lake.albedo, "Albedo_OpenWater for ");
    ReadControlValue(controlFile, lake.roughnessLength, "z0_OpenWater for ");
    lake.lakeCodes = GridOf("lake_codes");
    lake.ponding = GridOf("ponding_storage");
    if (lake.ponding == nullptr) lake.ponding = GridOf("ponding_storage_top");
    if (lake.ponding == nullptr) {
      lake.lakeCodes = nullptr;
      diag << "FATAL: \n=======================================\n"
           << "!!!! ERROR !!!! \n\n"
           << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
           << "\nboth grids as well as the MAXPOND grid must be present."
           << "\n\n=======================================\n"
           << kEndEntry;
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
    controlFile = nullptr;
    diag << "FATAL: error closing " << controlFileName << "after reading initialization method for "
         << section << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  controlFile = nullptr;
}

void EvapotranspirationModel::FreeOwned(EvapotranspirationGrid& owned) {
  owned.statistic.reset();  // writes the remaining rows
  if (owned.grid == nullptr) return;
  if (owned.index > 0) UnregisterGrid(owned.index);
  FreeMatrix(owned.grid, owned.firstRow, owned.lastRow, 1, geometry.ncols);
  owned.grid = nullptr;
  owned.index = 0;
}

void EvapotranspirationModel::ReleaseModule() {
  if (moduleSwitch > 0) ReleaseOwned();
  SubModel::ReleaseModule();
}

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
  handedOver_.radiationCorrection = grid;
}

void EvapotranspirationModel::SetSolidSnowStorageGrid(GridMatrix grid) {
  if (!IsActive()) return;
  handedOver_.solidSnowStorage = grid;
}

void EvapotranspirationModel::SetSnowMethod(int method) {
  if (!IsActive()) return;
  handedOver_.snowMethod = method;
}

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
