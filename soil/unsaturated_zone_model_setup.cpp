// Set-up of the soil model from "[unsatzon_model]" and its companion sections
// "[heat_transfer]", "[unsatzon_tuning]", "[permafrost]" and "[LayeredSnowModel]".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "config/multilayer_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/text_lines.h"
#include "soil/soil_column_initial_state.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// CheckControlPointAndMethod accepts just this value and the next one. SetUp relies on that when
// it asks for kMethodDynamicStep alone to decide whether the additional control lines are read.
constexpr int kMethodFixedStep = 2;
constexpr int kMethodDynamicStep = 3;

// Labels of the statistics lines, in the order of SoilStatistic.
constexpr const char* kStatisticLabels[kSoilStatisticCount] = {
    "name of the QDRAINstatfiles in ",   "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",      "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",    "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",    "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",       "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",       "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",     "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",    "name of the INFILTstatfiles in ",
    "name of the SUBSTEPSstatfiles in ",
};

// The two labels of one output grid: one for the line with its file name, one for the line with
// its write code. They are separate because grids are read with two single reads, where a
// statistic takes its name and code as a pair.
struct GridLabels {
  const char* name;
  const char* code;
};

// Labels of the name and write-code lines of the grids and stacks, in the order of
// SoilOutputGrid.
constexpr GridLabels kGridLabels[kSoilOutputGridCount] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
    {"name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   "},
};

// The position in this list is the index into pointFiles, and ReadModelSection reads the names in
// the same order. A reordered entry would give a diagnostic the label of another file.
constexpr const char* kPointFileLabels[kSoilPointFileCount] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in ",
};

constexpr const char* kTableError = "FATAL: \n-----------------error------------\n";

// Appended to the fatal messages of ReadSubbasinTable. It explains that a column of the table may
// stand for a group of sub-basins, which is what the ownColumn marks there carry out.
constexpr const char* kGroupHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like "
    "this:\n(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0."
    "4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging "
    "from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

}  // namespace

// Brings the soil model from its control file sections to a state the tracer set-up can build on.
// The order matters: the zones are ranked before the sub-basin table looks up its codes, the
// method is checked before it decides about further lines, and the heat parameters are read before
// the soil table is completed with them.
void UnsaturatedZoneModel::SetUp() {
  // The base read the switch and the time step; routing-only runs have no vertical water
  // balance.
  if (routingOnly && IsActive()) SwitchOff();
  // Comes after the switch-off above, so a routing-only run leaves here too, before any section is
  // read or any grid is bound.
  if (!IsActive()) return;

  // The build of the soil model in the run log.
  if (diagnostics_)
    *diagnostics_ << "file unsatzon, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;

  // Process region grids, the band with its halo rows, land-use layers.
  BindRegionGrids();
  // One halo row is added on each side where the grid has one. With 40 rows in the grid, own rows
  // 11 to 20 give a band of 10 to 21, while own rows 1 to 10 give 1 to 11, since there is no row
  // above the first.
  firstBandRow_ = geometry.FirstOwnRow > 1 ? geometry.FirstOwnRow - 1 : geometry.FirstOwnRow;
  lastBandRow_ =
      geometry.LastOwnRow < geometry.nrows ? geometry.LastOwnRow + 1 : geometry.LastOwnRow;
  // The layer count is taken from entry 1 of the multilayer table and holds for the whole model;
  // without such a table there is one land-use layer.
  landUseLayerCount_ =
      multiLayerLandUseTable != nullptr ? multiLayerLandUseTable[1].GetLayerCount() : 1;

  // The sub-basins of the soil model.
  RankSoilModelZones(*this, subbasins_.zoneGrid, subbasins_.records, subbasins_.codeToIndex,
                     subbasins_.count, subbasins_.largestCode);

  // The section, its control point and method, the sub-basin table, the read code and the
  // storage content file.
  ReadModelSection();
  // Must precede the test for the dynamic method below: from here on the method is either 2 or 3,
  // and the control point lies within the grid or is 0.
  CheckControlPointAndMethod();
  ReadSubbasinTable();

  // The tracer set-up evaluates this flag later: 1 makes it read the stored state, while with 3
  // the flow-time zones and linear storages start empty.
  ReadControlValue(controlFile, readGridFlag, "read control parameter for storage grids for ");
  ReadControlValue(controlFile, state_.stateFileName, "name of the storage content file ");
  // These lines follow the name of the storage content file and are read with method 3 alone. With
  // method 2 the reading of this section ends before them.
  if (parameters_.method == kMethodDynamicStep) {
    ReadControlValue(controlFile, parameters_.dParameterMinStep,
                     "minimum dynamic time step in secounds ");
    RequirePositive("minimum dynamic time step in secounds (dParameterMinStep)",
                    parameters_.dParameterMinStep);
    // The SUBSTEPS statistic and grid are left out by the loops of ReadModelSection, which stop
    // just before them, because their lines stand here at the end of the section.
    NamedOutput& statistic = parameters_.statistics[kStatSUBSTEPS];
    ReadControlPair(controlFile, statistic.name, statistic.code, kStatisticLabels[kStatSUBSTEPS]);
    NamedOutput& grid = parameters_.grids[kGridSUBSTEPS];
    ReadControlValue(controlFile, grid.name, kGridLabels[kGridSUBSTEPS].name);
    ReadControlValue(controlFile, grid.code, kGridLabels[kGridSUBSTEPS].code);
  }
  // Every process keeps a storage content file of its own.
  state_.stateFileName += "_" + std::to_string(mpiRank);
  // Drops the position that the model section left in the file, so the search for the next section
  // does not depend on how far this one was read.
  ReopenControlFile();

  // Heat transfer, tuning and permafrost.
  ReadHeatTransferSection();
  ReopenControlFile();
  ReadTuningSection();
  // Closed here for good as far as the sections above are concerned: ReadPermafrostSection opens
  // and closes the file itself, and returns without opening it when it has nothing to read.
  CloseControlFileOrFail();
  ReadPermafrostSection();

  // Input grids, statistics, the state of the columns and the published grids.
  LookUpInputGrids();
  CreateStatistics();
  // Entry 0 of the soil table is a header whose code holds the number of soil types; the types
  // themselves start at 1. The loop keeps the greatest layer count, so types with 20, 31 and 25
  // layers give 31.
  const int soilTypes = soilTable[0].code;
  for (int s = 1; s <= soilTypes; ++s)
    soilLayerCount_ = std::max(soilLayerCount_, soilTable[s].GetLayerCount());
  SetUpInitialState();
  RegisterOutputGrids();
  DeriveIrrigationGrids();
  DeriveDrainageLevels();

  // Lakes and the control-point files.
  InitLakeModel("[lake_model]");
  OpenControlPointFiles();

  // The switched-on processes for the run log; the soil table completed.
  const UnsaturatedZoneParameters& p = parameters_;
  // Drainage, clay and pond count as switched on here at exactly 1, whereas the surface water
  // interaction is handed over with the value that was read.
  processFlagsText_ = ProcessFlagsText(in_.flowTimes != nullptr, irrigationTable != nullptr,
                                       p.surfaceWaterInteraction, p.drainageSwitch == 1,
                                       p.claySwitch == 1, p.pond_use == 1);
  // Needs the heat parameters from ReadHeatTransferSection, because they fill the gaps in the
  // thermal properties of the soil types.
  CompleteSoilTable();

  // Glaciers, the start report and the layered snow.
  SetUpGlacierShares();
  WriteStartReport();
  // A result of 0 or less means there is no layered snow, and neither its properties are read nor
  // its grids registered.
  if (ReadLayeredSnowSection() > 0) {
    ReadLayeredSnowProperties();
    RegisterSnowLayerGrids();
  }
}

// Values are taken by position, so the order of these calls is the order of the lines in the
// control file. A call added, removed or moved shifts every later value to a wrong target.
void UnsaturatedZoneModel::ReadModelSection() {
  UnsaturatedZoneParameters& p = parameters_;
  std::FILE* f = controlFile;
  ReadControlValue(f, p.method, " methode of ");
  ReadControlValue(f, p.surfaceWaterInteraction, " surface water interaction parameter of ");
  ReadControlValue(f, p.pond_use, " pond parameter of ");
  ReadControlValue(f, p.drainageSwitch, " drainage parameter of ");
  ReadControlValue(f, p.claySwitch, " clay parameter ");
  ReadControlValue(f, p.clayKSat, " k_sat. for clay  ");
  ReadControlValue(f, p.ini_gw_level, " ini_gw_level  ");
  // The cold start divides by it.
  RequirePositive("ini_gw_level", p.ini_gw_level);
  // The index runs through the statistics in the order of their lines and stops before SUBSTEPS,
  // whose line exists for the dynamic method and is read in SetUp.
  for (int i = 0; i < kStatSUBSTEPS; ++i)
    ReadControlPair(f, p.statistics[i].name, p.statistics[i].code, kStatisticLabels[i]);
  for (int i = 0; i < kGridSUBSTEPS; ++i) {
    ReadControlValue(f, p.grids[i].name, kGridLabels[i].name);
    ReadControlValue(f, p.grids[i].code, kGridLabels[i].code);
  }
  // Taken as read here; the range is tested by CheckControlPointAndMethod once the rest of the
  // section has been read.
  ReadControlPair(f, p.controlRow, p.controlColumn, "control_row/column for control point in ");
  for (int i = 0; i < kSoilPointFileCount; ++i) {
    ReadControlValue(f, p.pointFiles[i], kPointFileLabels[i]);
    MakeFullPath(outputDirectory, p.pointFiles[i]);
  }
}

// Row and column count from 1, and 0 is accepted as well: in a grid of 120 rows, 0 to 120 pass and
// 121 ends the run. A process without a diagnostics stream stops with the same exit code, just
// without the message.
void UnsaturatedZoneModel::CheckControlPointAndMethod() {
  const UnsaturatedZoneParameters& p = parameters_;
  DiagnosticsStream* diag = diagnostics_;
  if (p.controlRow < 0 || p.controlRow > geometry.nrows) {
    if (diag) {
      *diag << "FATAL: in modul "
            << "unsatzon_model"
            << ":\n"
            << "row index (" << p.controlRow << ") for output-cell must be between " << 1 << " and "
            << geometry.nrows << " (Input as row col) or 0 0 " << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlPointRow);
  }
  if (p.controlColumn < 0 || p.controlColumn > geometry.ncols) {
    if (diag) {
      *diag << "FATAL: in modul "
            << "unsatzon_model"
            << ":\n"
            << "column index (" << p.controlColumn << ") for output-cell must be between " << 1
            << " and " << geometry.ncols << " (Input as row col) " << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlPointColumn);
  }
  if (p.method != kMethodFixedStep && p.method != kMethodDynamicStep) {
    if (diag) {
      *diag << "FATAL: in modul "
            << "unsatzon_model"
            << ":\n"
            << "invalid method (" << p.method << ")\n"
            << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
               "Finite Differences with dynamically calculated timestep\n"
            << kEndEntry;
    }
    ThrowExitCode(exit_codes::kSoilModelMethod);
  }
}

// The table starts with a line of sub-basin codes, followed by one line per parameter with one
// value for each listed column. Sub-basins without a column take the values of the index before
// them. With codes 1 to 8 and the header "1 8", each line holds two values: the first serves
// indices 1 to 7, the second index 8.
void UnsaturatedZoneModel::ReadSubbasinTable() {
  const int n = subbasins_.count;
  const int largest = subbasins_.largestCode;
  const int* index = subbasins_.codeToIndex;
  SubbasinParameterTable& t = subbasinParameters_;
  t.Resize(n);
  DiagnosticsStream* diag = diagnostics_;
  std::FILE* f = controlFile;

  // Which indices read a column of their own; the others repeat the index before them.
  std::vector<bool> ownColumn(static_cast<std::size_t>(n) + 1, false);
  // Serves the messages and the test for ascending order; as long as first is set, its 0 is no
  // code that was read.
  int previousCode = 0;
  bool first = true;
  // The list has no count and ends with the largest code of the zone grid, which therefore has to
  // be listed. As the codes must ascend and may not exceed it, the loop either reaches it or ends
  // the run.
  for (;;) {
    int code = 0;
    if (!ScanControlNumber(f, code, "code after code[" + std::to_string(previousCode) + "] for ",
                           moduleName_, exit_codes::kSubbasinTable)) {
      if (diag) {
        *diag << kTableError << "error reading code[" << previousCode << "] for " << moduleName_
              << kGroupHelp << kEndEntry;
      }
      ThrowExitCode(exit_codes::kSubbasinTable);
    }
    // The range is tested first, so the lookup never reads outside codeToIndex. An index of 0
    // marks a code that lies within the range but belongs to no sub-basin.
    if (code < 1 || code > largest || index[code] == 0) {
      if (diag) {
        *diag << kTableError << "error! there is no code " << code << " (from " << controlFileName
              << ") for a subbasin in " << moduleName_ << kGroupHelp << kEndEntry;
      }
      ThrowExitCode(exit_codes::kSubbasinTable);
    }
    // A repeated code would silently shift every later value by one column.
    if (!first && code <= previousCode) {
      if (diag) {
        *diag << kTableError << "error! subbasin code " << code << " (from " << controlFileName
              << ") follows code " << previousCode << " in " << moduleName_
              << ": the codes must be listed in ascending order" << kGroupHelp << kEndEntry;
      }
      ThrowExitCode(exit_codes::kSubbasinTable);
    }
    // Columns are kept by index, not by code. Codes 1, 3 and 8 have indices 1, 2 and 3; a header
    // "3 8" marks indices 1 and 3, so index 2, code 3 itself, repeats the first column.
    const int k = index[code];
    if (first && k != 1) {
      // The first column belongs to the smallest code whatever code is listed first.
      ownColumn[1] = true;
    } else {
      ownColumn[static_cast<std::size_t>(k)] = true;
    }
    previousCode = code;
    first = false;
    if (code >= largest) break;
  }
  // Whatever stands behind the largest code is passed over, so the first parameter line begins
  // with its first value.
  SkipRestOfLine(f);

  // One parameter line of the table: the name for messages, the vector it fills, an optional
  // conversion (null keeps the number as read) and text that ends the help message.
  struct Line {
    const char* name;
    std::vector<double>* values;
    double (*convert)(double);
    const char* helpEnd;
  };
  // The order is that of the lines in the table. The storage constants and the baseflow recession
  // are converted on reading, so the runoff code uses the stored numbers without converting them
  // again.
  const Line lines[] = {
      {"kelsqd", &t.directRunoffStorageConstant, StorageConstantMinutes, ""},
      {"kelsqi", &t.interflowStorageConstant, StorageConstantMinutes, ""},
      {"channel network density", &t.channelNetworkDensity, nullptr, ""},
      {"kelsqlat", &t.inverseBaseflowRecession, InverseBaseflowRecession, ""},
      {"QB-Red.Faktor", &t.maxBaseflow, nullptr, "\n"},
      {"SnowRunoff_fraction", &t.snowRunoffFraction, nullptr, ""},
  };
  for (const Line& line : lines) {
    std::vector<double>& v = *line.values;
    for (int i = 1; i <= n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      // No number is read for such an index; it copies the neighbour's value, which is already
      // converted. Index 1 always has a column of its own, since the first listed code marks it in
      // either case, so the unused entry 0 is never copied.
      if (!ownColumn[u]) {
        v[u] = v[u - 1];
        continue;
      }
      double value = 0;
      // The message names the sub-basin by its code, as the control file does, and not by the
      // internal index.
      const std::string name = std::string(line.name) + "[" +
                               std::to_string(static_cast<int>(subbasins_.records[i].zoneCode)) +
                               "] for ";
      if (!ScanControlNumber(f, value, name, moduleName_, exit_codes::kSubbasinTable)) {
        if (diag) {
          *diag << kTableError << "error reading " << line.name << "["
                << static_cast<int>(subbasins_.records[i].zoneCode) << "] for " << moduleName_
                << kGroupHelp << line.helpEnd << kEndEntry;
        }
        ThrowExitCode(exit_codes::kSubbasinTable);
      }
      v[u] = line.convert != nullptr ? line.convert(value) : value;
    }
    // Surplus numbers at the end of a line are ignored rather than read as the start of the next
    // parameter.
    SkipRestOfLine(f);
  }
  // Entry 0 stands for no sub-basin and gets code 0, in line with codeToIndex, where 0 means none.
  for (int i = 0; i <= n; ++i)
    t.code[static_cast<std::size_t>(i)] = i == 0 ? 0 : subbasins_.records[i].zoneCode;
}

// The test is written as "greater than 0" so that a value that is not a number fails as well: each
// comparison with it is false, and the run ends instead of going on with it.
void UnsaturatedZoneModel::RequirePositive(const std::string& entry, double value) {
  if (value > 0) return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error in control file, " << entry << " = " << value
                  << " must be greater than 0; " << moduleName_ << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileKey);
}

// Without an open file this does nothing, so it may be called again. The handle is cleared before
// the result is examined because a stream must not be used after fclose, even when closing failed.
void UnsaturatedZoneModel::CloseControlFileOrFail() {
  if (controlFile == nullptr) return;
  const int result = std::fclose(controlFile);
  controlFile = nullptr;
  if (result == 0) return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: control file " << '"' << controlFileName << '"' << " cannot be closed"
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileClose);
}

void UnsaturatedZoneModel::ReopenControlFile() {
  CloseControlFileOrFail();
  OpenControlFileOrFail();
}

// The section is optional: when it is missing, heat_ keeps the values it had. With the switch off,
// nothing behind the switch is read or checked, so incomplete parameters do no harm there.
void UnsaturatedZoneModel::ReadHeatTransferSection() {
  if (!SeekSection("[heat_transfer]", false)) return;
  HeatTransferParameters& h = heat_;
  std::FILE* f = controlFile;
  ReadControlValue(f, h.heatSwitch, "");
  // A negative switch counts as off.
  if (h.heatSwitch < 1) return;
  // Two lines of the section are read merely to step over them. Without these reads the parameters
  // below would each take the value of an earlier line.
  int unused = 0;
  ReadControlValue(f, h.method, " method of heat transfer modelling ");
  ReadControlValue(f, unused, "");
  ReadControlValue(f, unused, "");
  // Pairs each target with its label in the order of the lines. A new parameter has to be inserted
  // where its line stands in the section.
  const struct {
    double* target;
    const char* label;
  } values[] = {
      {&h.dTModLowBoundBase, " dTModLowBoundBase "},
      {&h.dTModLapseRate, " dTModLapseRate "},
      {&h.dTModCDrySoil, " dTModCDrySoil "},
      {&h.dTModRhoDrySoil, " dTModRhoDrySoil "},
      {&h.dTModLamDrySoil, " dTModLamDrySoil "},
      {&h.dTModKmin, " dTModKmin "},
      {&h.dTModLamWat, " dTModLamWat "},
      {&h.dTModLamIce, " dTModLamIce "},
      {&h.dTModCWater, " dTModCWater "},
      {&h.dTModCIce20, " dTModCIce20 "},
      {&h.dTModCIce0, " dTModCIce0 "},
      {&h.dTModLatHeat, " dTModLatHeat "},
      {&h.dTModRhoWater, " dTModRhoWater "},
      {&h.dTModFactor, " dTModFactor "},
      {&h.dTModSEForStat, " dTModSEForStat "},
      {&h.dTModShortestStep, " dTModShortestStep "},
      {&h.dTModLongestStep, " dTModLongestStep "},
      {&h.dTModNFactorFreezing, " dTModNFactorFreezing "},
      {&h.dTModNFactorThawing, " dTModNFactorThawing "},
  };
  for (const auto& v : values) ReadControlValue(f, *v.target, v.label);
  // The number of heat sub-steps would grow without end.
  RequirePositive("dTModShortestStep", h.dTModShortestStep);
  RequirePositive("dTModLongestStep", h.dTModLongestStep);
  // Conductivities enter as bases of powers, capacities and densities as divisors.
  for (const auto& v :
       std::initializer_list<std::pair<const char*, double>>{{"dTModCDrySoil", h.dTModCDrySoil},
                                                             {"dTModRhoDrySoil", h.dTModRhoDrySoil},
                                                             {"dTModLamDrySoil", h.dTModLamDrySoil},
                                                             {"dTModLamWat", h.dTModLamWat},
                                                             {"dTModLamIce", h.dTModLamIce},
                                                             {"dTModCWater", h.dTModCWater},
                                                             {"dTModCIce20", h.dTModCIce20},
                                                             {"dTModCIce0", h.dTModCIce0},
                                                             {"dTModRhoWater", h.dTModRhoWater},
                                                             {"dTModFactor", h.dTModFactor}})
    RequirePositive(v.first, v.second);
  // These may be 0, so they get a range instead of the test above: the latent heat and the two
  // n-factors have no upper bound, while dTModSEForStat is held between 0 and 1.
  RequireWithin(h.dTModLatHeat, 0, kNoUpperBound, " dTModLatHeat in ");
  RequireWithin(h.dTModSEForStat, 0, 1, " dTModSEForStat in ");
  RequireWithin(h.dTModNFactorFreezing, 0, kNoUpperBound, " dTModNFactorFreezing in ");
  RequireWithin(h.dTModNFactorThawing, 0, kNoUpperBound, " dTModNFactorThawing in ");
  // The names of the outputs follow the parameters in the section, so they are reached after the
  // parameters have passed their checks.
  ReadControlValue(f, h.controlPointFile,
                   "Name of the temperature-file for the control point location in ");
  MakeFullPath(outputDirectory, h.controlPointFile);
  ReadControlPair(f, h.statistics.name, h.statistics.code, "name of the temperstatfiles in ");
  ReadControlValue(f, h.temperatureStack.name, "name of the temper-stacks in ");
  ReadControlValue(f, h.temperatureStack.code, "Writecode temper in ");
  ReadControlValue(f, h.thawDepthGrid.name, "name of the thawdepth-grid (heat-tr.mod.) in ");
  ReadControlValue(f, h.thawDepthGrid.code, "Writecode thawdepth (heat-tr.mod.) in ");
  ReadControlValue(f, h.seStack.name, "name of the SE-stack (heat-tr.mod.) in ");
  ReadControlValue(f, h.seStack.code, "Writecode SE-stack (heat-tr.mod.) in ");
}

// Reads the section by key instead of by position. Both settings are optional and keep their
// present value when absent; if a key occurs twice, the later line wins. The values in force are
// reported at the end, with or without the section.
void UnsaturatedZoneModel::ReadTuningSection() {
  if (SeekSection("[unsatzon_tuning]", false)) {
    std::string line;
    while (ReadLineWithEnd(controlFile, line)) {
      // Leading blanks are removed first because the test for the end of the section looks behind
      // the first character. An indented empty line thus becomes a bare line end: its carriage
      // return is then the first character, is not found from position 1 on, and the section ends.
      const std::size_t start = line.find_first_not_of(" \t");
      line.erase(0, start == std::string::npos ? line.size() : start);
      // Stored files rely on it: the section ends at the first line without a carriage
      // return and a line feed after its first character (an empty line, or a line of a
      // file with line feeds only).
      if (line.find('\n', 1) == std::string::npos || line.find('\r', 1) == std::string::npos) break;
      double* target = nullptr;
      const char* key = nullptr;
      // The key is searched for anywhere in the line, and max_error is tested first, so a line
      // naming both sets max_error.
      if (line.find("max_error") != std::string::npos) {
        target = &tuning_.maxError;
        key = "max_error";
      } else if (line.find("max_iterations") != std::string::npos) {
        target = &tuning_.maxIterations;
        key = "max_iterations";
      } else {
        // A line with neither key is skipped and does not end the section.
        continue;
      }
      // The word after '=' as one number; "1,5e-3" is none, not 1.
      const std::size_t equals = line.find('=');
      // Without an equals sign this sum wraps round to 0, which has no effect, as the condition
      // below is already met before the position is used.
      std::size_t at = equals + 1;
      std::string word;
      double value = 0;
      if (equals == std::string::npos ||
          ScanNumberWord(line, at, value, word, EndsAtSemicolon) != ScanResult::kRead) {
        // The line end is cut off so that the warning stays on one line.
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        if (diagnostics_) {
          *diagnostics_ << "WARNING: [unsatzon_tuning]: no number in the line \"" << shown << "\"; "
                        << key << " keeps " << *target << kEndEntry;
        }
        // The target has not been touched at this point, so an unreadable entry leaves the earlier
        // value in force and reading goes on with the next line.
        continue;
      }
      *target = value;
    }
  }
  if (diagnostics_) {
    *diagnostics_ << "INFO: soil water iteration of " << moduleName_
                  << ": max_error = " << tuning_.maxError
                  << ", max_iterations = " << tuning_.maxIterations << kEndEntry;
  }
}

// Applies when the heat transfer model is off and the grids for thaw depth, snow-free days and
// thaw coefficient are all present; an index of 0 means a grid was not found. From the section
// itself just the reduced conductivity is kept.
void UnsaturatedZoneModel::ReadPermafrostSection() {
  if (heat_.IsOn()) return;
  const int thawDepth = FindGrid(grids::kThawDepth, false);
  if (thawDepth == 0 || FindGrid(grids::kSnowFreeDays, false) == 0 ||
      FindGrid(grids::kThawCoefficient, false) == 0)
    return;
  permafrost_.thawDepth = (*gridTable)[thawDepth].grid;
  OpenControlFileOrFail();
  SeekSection("[permafrost]", true);
  std::FILE* f = controlFile;
  // Placeholders for the lines before reducedKsat. Their number and types follow the section line
  // by line, so that the last read meets the right value.
  int unusedInt = 0;
  double unusedDouble = 0;
  std::string unusedName;
  ReadControlValue(f, unusedInt, "");
  ReadControlValue(f, unusedDouble, "");
  ReadControlValue(f, unusedDouble, "");
  ReadControlPair(f, unusedName, unusedInt, "");
  ReadControlValue(f, permafrost_.reducedKsat, "");
  // SetUp closed the file before this method, and it is left closed again here.
  CloseControlFileOrFail();
}

void UnsaturatedZoneModel::OpenControlFileOrFail() {
  if (OpenControlFile()) return;
  if (diagnostics_) *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
  ThrowExitCode(exit_codes::kInputOpen);
}

// Repeats the search for the greatest layer count, which gives the same result on an unchanged
// table, and stores it in the header entry. With the heat model off the thermal properties stay as
// they were read, including the -1 marks.
void UnsaturatedZoneModel::CompleteSoilTable() {
  if (soilTable == nullptr) return;
  const int types = soilTable[0].code;
  for (int s = 1; s <= types; ++s)
    soilLayerCount_ = std::max(soilLayerCount_, soilTable[s].GetLayerCount());
  soilTable[0].layerCount = soilLayerCount_;
  if (!heat_.IsOn()) return;
  for (int s = 1; s <= types; ++s) CompleteHeatProperties(soilTable[s]);
}

// Changes the record passed in, not the model. The gaps are filled before the freezing curves are
// built, so no curve is built from a record that still holds a -1 mark in these properties.
void UnsaturatedZoneModel::CompleteHeatProperties(SoilRecord& r) const {
  const auto layers = static_cast<std::size_t>(r.GetLayerCount());
  // A MultipleHorizons entry that does not give a property holds -1 for it.
  auto fill = [&](std::vector<double>& v, double value) {
    // Entries count from 1, and a vector shorter than the layer count is filled as far as it
    // reaches. With three layers holding 1600, -1 and 1400 and a default of 1500, the result is
    // 1600, 1500 and 1400.
    for (std::size_t i = 1; i <= layers && i < v.size(); ++i)
      if (v[i] < 0) v[i] = value;
  };
  // These three defaults were required to be greater than 0 when they were read, so a filled layer
  // cannot be taken for a missing one again.
  fill(r.DryDensity, heat_.dTModRhoDrySoil);
  fill(r.DryHeatCapacity, heat_.dTModCDrySoil);
  fill(r.DryThermalConduct, heat_.dTModLamDrySoil);
  // One value for the whole soil type instead of one per layer; a negative number marks it as not
  // given.
  if (r.KMinFrozenSoil < 0) r.KMinFrozenSoil = heat_.dTModKmin;
  for (int i = 1; i <= r.GetLayerCount(); ++i) r.BuildFreezingCurve(i, heat_.dTModFactor);
}

}  // namespace hydmo
