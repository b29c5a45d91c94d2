// Construction of the groundwater model: "[groundwater_flow]" with its per-layer
// output grids, the optional "[groundwater_tuning]", the input grids, the grids the
// model publishes, the control-point file and the check of "[lake_model]".
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "core/control_trace.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/input_bounds.h"
#include "core/mpi_services.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "core/zone_statistic.h"
#include "lateral/groundwater_cell.h"
#include "lateral/groundwater_model.h"

namespace hydmo {

namespace {

// ---- grid contract ----
// The inputs of every layer l, looked up layer by layer, at the cells of the model's zones.
struct LayerInputContract {
  const CatalogueGrid* grid;
  const char* unit;
  // Pointer to the member of GroundwaterLayerInputs that takes the grid, so LookUpInputGrids fills
  // every input with one loop and recognises the leakage factor by its field instead of its
  // position in the table.
  GridMatrix GroundwaterLayerInputs::*field;
};
// A row added here is looked up for each layer as it stands. An input that some layer lacks also
// needs an exception in LookUpInputGrids, as the leakage factor has for layer n.
constexpr LayerInputContract kLayerInputs[] = {
    {&grids::kAquiferThickness, "m (layer 1: the soil profile's depth)",
     &GroundwaterLayerInputs::thickness},
    {&grids::kGroundwaterConductivityX, "m/s", &GroundwaterLayerInputs::conductivityX},
    {&grids::kGroundwaterConductivityY, "m/s", &GroundwaterLayerInputs::conductivityY},
    {&grids::kGroundwaterStorageCoefficient, "0..1", &GroundwaterLayerInputs::storage},
    {&grids::kGroundwaterFixedHead, "m, nodata where free", &GroundwaterLayerInputs::fixedHead},
    {&grids::kGroundwaterFixedFlux, "m/s into the layer, nodata where none",
     &GroundwaterLayerInputs::fixedFlux},
    {&grids::kGroundwaterColmation, "1/s, layers 1..n-1", &GroundwaterLayerInputs::leakageFactor},
};

// Published per layer l, in grid-table order (heads and old heads of all layers first):
struct LayerGridContract {
  // Family the grid's name comes from. Two rows may share one: the older heads and the heads of
  // the previous iteration are both registered under kGroundwaterOlderHead.
  const CatalogueGrid* grid;
  const char* unit;
  bool band;  // own rows and one halo row on each side; else own rows
};
// Indexed by GroundwaterLayerGrid, so the rows must stay in the order of that enumeration.
// RegisterLayerGrids takes name and extent from here and FreeLayerGrids takes the extent again; a
// row out of place would allocate and free a grid with the wrong row bounds.
constexpr LayerGridContract kLayerGrids[kLayerGridCount] = {
    {&grids::kGroundwaterHead, "m", true},
    {&grids::kGroundwaterOldHead, "m", true},
    {&grids::kGroundwaterOlderHead, "m", true},
    {&grids::kGroundwaterOlderHead, "m, previous iteration", false},
    {&grids::kGroundwaterTransmissivityX, "m²/s", true},
    {&grids::kGroundwaterTransmissivityY, "m²/s", true},
    {&grids::kGroundwaterFlowX, "m/s", true},
    {&grids::kGroundwaterFlowY, "m/s", true},
    {&grids::kGroundwaterBalance, "mm per sub-step", false},
    {&grids::kGroundwaterLeakage, "m/s", false},
    {&grids::kAquiferUpperLimit, "m", true},
};

// "<name>_old<extension>": the old heads are written beside the heads.
std::string OldHeadsFileName(const std::string& heads) {
  // Both separators count, so a path written with either kind is split correctly.
  const std::size_t slash = heads.find_last_of("/\\");
  const std::size_t dot = heads.find_last_of('.');
  // A dot of a directory name is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return heads + "_old";
  // The suffix goes before the last dot: "out/head1.grd" gives "out/head1_old.grd", while
  // "run.1/head" has its only dot in the directory and gives "run.1/head_old" by the branch above.
  return heads.substr(0, dot) + "_old" + heads.substr(dot);
}

// One value for each of the six columns per layer that CreateControlPointFile writes into the
// header: four numbered 1 to 4, then up and down.
constexpr int kControlPointValuesPerLayer = 6;

// The thickness of a layer below the soil, beyond any aquifer (conductivities and leakage
// factors: core/input_bounds.h).
constexpr double kMaxAquiferThickness = 1e4;  // m, as deep as heads may lie (10 km)

}  // namespace

// The model looks its grids up by its own code (LookUpInputGrids, InitLakes); the
// contract lists them for the driver's check.
const GridRead<GroundwaterModel> GroundwaterModel::kGridReads[] = {
    // Layers 1..n; the colmation of layers 1..n-1 only, which the check cannot tell.
    {.grids = {grids::kAquiferThickness.EveryMember()}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kGroundwaterConductivityX.EveryMember()}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kGroundwaterConductivityY.EveryMember()}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kGroundwaterStorageCoefficient.EveryMember()}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kGroundwaterFixedHead.EveryMember()}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kGroundwaterFixedFlux.EveryMember()}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kGroundwaterColmation.EveryMember()},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp},
    {.grids = {grids::kElevationModel}, .from = ReadsFrom::kSetUp},
    // The soil model's table and baseflow; the baseflow is written here.
    {.grids = {grids::kGroundwaterDistance}},
    {.grids = {grids::kBaseflow}},
    {.grids = {grids::kGroundwaterRecharge}},
    {.grids = {grids::kSoilTypes}, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kCellSizeX}, .from = ReadsFrom::kSetUp, .when = kWithCellSizes},
    {.grids = {grids::kCellSizeY}, .from = ReadsFrom::kSetUp, .when = kWithCellSizes},
    {.grids = {grids::kGlacierizedCells, grids::kIceFirn},
     .need = GridNeed::kOptional,
     .from = ReadsFrom::kSetUp},
    // Thaw depths: the degree-day grids, else the soil model's.
    {.grids = {grids::kThawDepth}, .need = GridNeed::kOptional, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kSnowFreeDays}, .need = GridNeed::kOptional, .from = ReadsFrom::kLastStep},
    {.grids = {grids::kThawCoefficient}, .need = GridNeed::kOptional, .from = ReadsFrom::kSetUp},
    {.grids = {grids::kThawDepthOutput}, .need = GridNeed::kOptional},
    {.grids = {grids::kFrozenSoilInGroundwater}, .need = GridNeed::kOptional},
    {.grids = {grids::kSiltingUpDirectRunoff, grids::kSiltingUpSurfaceStorage},
     .need = GridNeed::kOptional},
    {.grids = {grids::kPondingStorage}, .when = kWithPonds},
    {.grids = {grids::kLakeCodes}, .need = GridNeed::kOptional, .from = ReadsFrom::kSetUp},
};

// Ten of these families are registered by RegisterLayerGrids. The heads of the previous iteration
// have no line of their own, since they share the family of the older heads.
const GridPublish GroundwaterModel::kGridPublishes[] = {
    {grids::kGroundwaterHead.EveryMember()},
    {grids::kGroundwaterOldHead.EveryMember()},
    {grids::kGroundwaterOlderHead.EveryMember()},
    {grids::kGroundwaterTransmissivityX.EveryMember()},
    {grids::kGroundwaterTransmissivityY.EveryMember()},
    {grids::kGroundwaterFlowX.EveryMember()},
    {grids::kGroundwaterFlowY.EveryMember()},
    {grids::kGroundwaterBalance.EveryMember()},
    {grids::kGroundwaterLeakage.EveryMember()},
    {grids::kAquiferUpperLimit.EveryMember()},
    {grids::kFluxConcentration.EveryMember()},
    {grids::kGroundwaterLayerConcentration.EveryMember()},
};

const GridContract& GroundwaterModel::GridContractOf() {
  // Built on the first call and shared from then on. The constructor takes the module name from it
  // while the base class is still being built, so it must not depend on any state of the model.
  static const GridContract contract = GridContract::Of(
      GridProducer::kGroundwater, "groundwater_flow", StepTurn::kGroundwaterSubStep, kGridPublishes,
      kDecompositionReads, kGridReads);
  return contract;
}

// Answers whether a condition named in kGridReads applies to this run. The answer for ponds is
// meaningful only after ReadPondFlag has set pondInUse.
bool GroundwaterModel::Holds(int when) const {
  if (when == kWithPonds) return parameters_.pondInUse;
  // Cells of their own size come with the relative cell areas.
  if (when == kWithCellSizes) return FindGrid(grids::kRelCellArea, false) > 0;
  return SubModel::Holds(when);
}

// Families per layer have as many members as the control file names layers, so the count is right
// only once ReadSection has read it; other families are left to the base class.
int GroundwaterModel::MemberCount(GridFamily family) const {
  if (family == GridFamily::kPerLayer) return parameters_.layerCount;
  return SubModel::MemberCount(family);
}

GroundwaterModel::GroundwaterModel(int& error, const SubModelContext& context,
                                   ZoneStatisticsRegistry* registry, int registryCapacity,
                                   int substepCount)
    : SubModel(error, context, std::string(GridContractOf().module), substepCount, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  // A failure in the base class ends construction here, before SetUp reads from a control file or
  // grids that may not be there.
  if (error != 0) return;
  CatchFailure(error, [&] {
    // Off in routing-only runs and in spin-up runs on hydrologic response units.
    if ((routingOnly || spinUpFlag != 0) && IsActive()) SwitchOff();
    // Asked again because the line above may just have switched the model off. SetUp runs inside
    // CatchFailure since its checks leave by throwing an exit code.
    if (IsActive()) SetUp();
  });
}

GroundwaterModel::~GroundwaterModel() {
  FreeTracerGrids();
  FreeLayerGrids();
}

// The order of the steps matters. ReadSection gives the layer count and the pond switch that the
// look-up needs; CheckInputValues proves the soil codes valid before ReplaceFirstLayerThickness
// uses them as indices; CheckTimeWeight and RegisterLayerGrids then work with the replaced
// thickness; and InitLakes relies on the pond flag.
void GroundwaterModel::SetUp() {
  BindRegionGrids();
  if (diagnostics_) {
    *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                  << kEndEntry;
  }
  ReadSection();
  ReadTuningSection();
  LookUpInputGrids();
  CheckInputValues();
  ReplaceFirstLayerThickness();
  CheckTimeWeight();
  RegisterLayerGrids();
  CreateControlPointFile();
  // A process without rows of its own may have its last row before its first; the lower bound of 0
  // keeps the sizes below from wrapping to huge unsigned numbers.
  const int ownRows = std::max(geometry.LastOwnRow - geometry.FirstOwnRow + 1, 0);
  // One block of rows per layer: the layers are swept side by side.
  const std::size_t layerRows =
      static_cast<std::size_t>(ownRows) * static_cast<std::size_t>(parameters_.layerCount + 1);
  // Sized for layer numbers 0 to n, in line with the other arrays that are indexed by layer
  // number: 100 own rows and 3 layers give 400 entries.
  rowRelaxationSum_.assign(layerRows, 0.0);
  rowRelaxationCount_.assign(layerRows, 0.0);
  // The oscillation sums have one entry per own row, without a block per layer.
  rowOscillationSum_.assign(static_cast<std::size_t>(ownRows), 0.0);
  rowOscillationCount_.assign(static_cast<std::size_t>(ownRows), 0);
  SizeScratch();
  SetInitialised(0);
  InitLakes("[lake_model]");
}

// ---- "[groundwater_flow]" ----

void GroundwaterModel::ReadSection() {
  GroundwaterParameters& p = parameters_;
  std::FILE* f = controlFile;
  // The section is read by position, not by key. The reads must keep this order, because a moved
  // or missing one would hand each later entry the value of its neighbour.
  ReadControlValue(f, p.method, "method in ");
  ReadControlValue(f, p.maxIterations, "maxiter in ");
  ReadControlValue(f, p.allowedError, "maxerror_allowed in ");
  ReadControlValue(f, p.alpha, "alpha in ");
  ReadControlValue(f, p.relaxation, "sor-parameter in ");
  ReadControlValue(f, p.readGridFlag, "grid read parameter in ");
  ReadControlValue(f, p.layerCount, "number of layers in ");
  ReadControlPair(f, p.controlRow, p.controlColumn,
                  "control_row/column for control point fluxes in ");
  ReadControlValue(f, p.controlPointFile, "name of the control point file  ");
  MakeFullPath(outputDirectory, p.controlPointFile);
  // A factor of 0 or less asks for the adaptive relaxation. The flag is derived before the checks
  // below, which therefore bound the factor only from above.
  p.adaptiveRelaxation = p.relaxation <= 0;
  readGridFlag = p.readGridFlag;

  // Values the solvers cannot use end the run here, not as a wrong head later.
  auto refuse = [&](const char* entry, double value, const char* rule) {
    // The stream may be null, so the message is optional, but the exit code below is thrown either
    // way.
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error in control file, " << entry << " = " << ExactNumberText(value)
                    << " must be " << rule << "; " << moduleName_ << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlFileKey);
  };
  // Written as a negated comparison so that a value that is not a number is refused as well.
  if (!(timeStep > 0)) refuse("time interval", timeStep, "above 0 (minutes)");
  // Another method would solve nothing and leave the lower layers' heads where they
  // started while the first layer takes the soil's water; another read flag would be taken
  // as 0 although it asks for the heads of grid files.
  if (p.method != kPointSor && p.method != kLineImplicit)
    refuse("method", p.method, "1 (point successive over-relaxation) or 2 (line relaxation)");
  if (p.readGridFlag != 0 && p.readGridFlag != 1)
    refuse("grid read parameter", p.readGridFlag,
           "0 (heads from the soil model's groundwater table) or 1 (heads and old heads "
           "read from their grid files)");
  // The point SOR converges only with a fixed factor below 2 (at 2 and above the heads
  // swing or grow without end), stops only on a tolerance above 0 and needs a sweep.
  const bool pointSor = p.method == kPointSor;
  // The line relaxation accepts a tolerance of 0, the point relaxation does not. The test for a
  // finite number comes first because comparisons with NaN are false and would let it through.
  if (!std::isfinite(p.allowedError) || p.allowedError < 0 || (pointSor && p.allowedError == 0))
    refuse("maxerror_allowed", p.allowedError,
           pointSor ? "above 0 (m)" : "a number of 0 or more (m)");
  // Only the general range is tested here. CheckTimeWeight narrows it once the grids are known, so
  // an alpha accepted at this point can still be refused later.
  if (!std::isfinite(p.alpha) || p.alpha < 0 || p.alpha > 1)
    refuse("alpha", p.alpha, "a number from 0 to 1");
  // NaN would pass both the test for the adaptive factor and the upper bound below, as each
  // comparison with it is false.
  if (!std::isfinite(p.relaxation)) refuse("sor-parameter", p.relaxation, "a number");
  if (pointSor && p.relaxation >= kMaxRelaxationFactor)
    refuse("sor-parameter", p.relaxation, "above 0 and below 2 (0 or less: the adaptive factor)");
  if (pointSor && p.maxIterations < 1) refuse("maxiter", p.maxIterations, "at least 1");
  // The line relaxation makes at least one sweep: with 0 it makes the single sweep it
  // always made.
  if (!pointSor) p.maxIterations = std::max(p.maxIterations, 1);
  // With this check the later steps can use layer 1 without asking whether it exists, as
  // ReplaceFirstLayerThickness and CheckTimeWeight do.
  if (p.layerCount < 1) refuse("number of layers", p.layerCount, "at least 1");

  CheckControlPoint();
  // The optional flag line stands between the control-point file and the entries of the first
  // layer, so it has to be read exactly here.
  ReadPondFlag();

  // One element more than there are layers, so that the layer number is the index; element 0 stays
  // empty.
  p.layers.assign(static_cast<std::size_t>(p.layerCount) + 1, GroundwaterLayerFiles{});
  for (int l = 1; l <= p.layerCount; ++l) {
    GroundwaterLayerFiles& files = p.layers[static_cast<std::size_t>(l)];
    ReadControlValue(f, files.heads.name, "name of grid with hydraulic heads in ");
    ReadControlValue(f, files.heads.writeCode, "Writegrid (hydraulic heads) in ");
    ReadControlValue(f, files.flowX.name, "name of grid with x-transmissivities in ");
    ReadControlValue(f, files.flowX.writeCode, "Writegrid x-transmissivities in ");
    ReadControlValue(f, files.flowY.name, "name of grid with y-transmissivities in ");
    ReadControlValue(f, files.flowY.writeCode, "Writegrid y-transmissivities in ");
    ReadControlValue(f, files.balance.name, "name of grid with balances in ");
    ReadControlValue(f, files.balance.writeCode, "Writegrid balances in ");
    // The control file has no entry for the old heads. Their name follows from that of the heads,
    // and a start from grids looks for them under the same name.
    files.oldHeads = OldHeadsFileName(files.heads.name);
  }
  CloseControlFileChecked();
}

// Accepts the pair 0 0 as "no control point". With 120 rows and 80 columns, row 121 is refused,
// and so is row 5 with column 0, since a chosen row must name a real cell.
void GroundwaterModel::CheckControlPoint() {
  const GroundwaterParameters& p = parameters_;
  if (p.controlRow < 0 || p.controlRow > geometry.nrows) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: in modul " << moduleName_ << ":\n"
                    << "row index (" << p.controlRow << ") for output-cell must be between " << 1
                    << " and " << geometry.nrows << " (Input as row col) or 0 0 " << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlPointRow);
  }
  // A control row needs a cell of the grid: column 0 names none.
  const int lowest = p.controlRow > 0 ? 1 : 0;
  if (p.controlColumn < lowest || p.controlColumn > geometry.ncols) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: in modul " << moduleName_ << ":\n"
                    << "column index (" << p.controlColumn << ") for output-cell must be between "
                    << 1 << " and " << geometry.ncols << " (Input as row col) " << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlPointColumn);
  }
}

// An optional line holding only the pond flag: a first character 1 or 0 is the flag.
void GroundwaterModel::ReadPondFlag() {
  GroundwaterParameters& p = parameters_;
  // The position is kept for two uses: tracing the one character read, and letting
  // RefuseOtherPondFlag return to the start of the line.
  const long lineStart = std::ftell(controlFile);
  const int next = std::fgetc(controlFile);
  DiagnosticsStream* d = diagnostics_;
  if (next == '0' || next == '1') TraceRead(controlFile, lineStart, lineStart + 1);
  if (next == '1') {
    SkipRestOfLine(controlFile);
    p.pondFlag = 1;
    // pondFlag is the request and pondInUse the outcome: the flag can be 1 while no ponding grid
    // exists. InitLakes tests the request, whereas the look-up and the start heads go by the
    // outcome.
    p.pondInUse = FindGrid(grids::kPondingStorage, false) > 0;
    if (d) {
      *d << "INFO: in modul " << moduleName_ << ": Use-Pond-Flag is " << 1
         << (p.pondInUse ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                         : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
         << kEndEntry;
    }
  } else if (next == '0') {
    SkipRestOfLine(controlFile);
    p.pondFlag = 0;
    p.pondInUse = false;
    if (d) {
      *d << "INFO: in modul " << moduleName_ << ": Use-Pond-Flag is " << 0
         << "; --> no PONDs will be used in GW-Model" << kEndEntry;
    }
  } else {
    // The character belongs to the name of the first layer's heads and must be there for the next
    // read. At the end of the file there is nothing to put back.
    if (next != EOF) std::ungetc(next, controlFile);
    RefuseOtherPondFlag(lineStart);
    p.pondFlag = 0;
    p.pondInUse = false;
    if (d) {
      *d << "INFO: in modul " << moduleName_
         << ": no POND-Grid will be used because Use-Pond-Flag is not present" << kEndEntry;
    }
  }
}

// A line whose first word is a whole number other than 0 and 1 is a pond flag written
// wrong, not the name of the first layer's heads: taken as a name, it would end the run
// at the next line's write code with a message that points nowhere near it.
void GroundwaterModel::RefuseOtherPondFlag(long lineStart) {
  // A negative position means that ftell failed. Without a way back the line must not be consumed,
  // so the check is left out.
  if (lineStart < 0) return;
  std::string line;
  const bool read = ReadLineWithEnd(controlFile, line);
  // The return comes before any decision, so each path that goes on leaves the line unread for
  // ReadSection. The seek also discards the character that ReadPondFlag pushed back and clears the
  // end-of-file state.
  std::fseek(controlFile, lineStart, SEEK_SET);
  if (!read) return;
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  const std::size_t end = line.find_first_of(" \t\r\n", start);
  // When no blank or line end follows the word, npos is passed as the length and the word runs to
  // the end of the line.
  const std::string word = line.substr(start, end == std::string::npos ? end : end - start);
  // A leading sign is skipped so that "-1" or "+2" also counts as a whole number.
  const std::size_t sign = word[0] == '+' || word[0] == '-' ? 1 : 0;
  // A lone sign, or a word with any other character, passes as a file name: "2" is refused, while
  // "2_heads.grd" goes on as the name of the heads.
  if (word.size() <= sign || word.find_first_not_of("0123456789", sign) != std::string::npos)
    return;
  CloseControlFile();
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error in control file, Use-Pond-Flag = " << word
                  << " must be 0 or 1 (the line after the control-point file; without the flag "
                     "that line names the heads of layer 1); "
                  << moduleName_ << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileKey);
}

// "[groundwater_tuning]": up to the first empty line, a line holding frozenDepthScaling
// gives the number after its first "=".
void GroundwaterModel::ReadTuningSection() {
  // The file is opened again because ReadSection closed it at its end.
  if (!OpenControlFile()) {
    if (diagnostics_) *diagnostics_ << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  // The section is optional here, in contrast to the call in InitLakes. When it is absent,
  // frozenDepthScaling keeps the value it already has.
  if (SeekSection("[groundwater_tuning]", false)) {
    std::string line;
    while (ReadLineWithEnd(controlFile, line)) {
      const std::size_t start = line.find_first_not_of(" \t");
      // A line of blanks and tabs alone also counts as empty and ends the section.
      if (start == std::string::npos || line[start] == '\n' || line[start] == '\r') break;
      // Lines without the key are passed over instead of refused, so other entries may stand in
      // this section.
      if (line.find("frozenDepthScaling") == std::string::npos) continue;
      // The word after '=' as one number; "0,5" is none, not 0.
      const std::size_t equals = line.find('=');
      // If the line has no "=", equals is npos and this sum wraps to 0. That does no harm, because
      // the condition below tests for npos first and then never uses the position.
      std::size_t at = equals + 1;
      std::string word;
      double value = 0;
      // The order of the three tests matters: the scan needs a valid position, and value is
      // meaningful only after a successful scan.
      if (equals == std::string::npos ||
          ScanNumberWord(line, at, value, word, EndsAtSemicolon) != ScanResult::kRead ||
          value < 0) {
        // The line end is stripped from a copy, so that the quoted line and the rest of the
        // message stay on one line.
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        CloseControlFile();
        if (diagnostics_) {
          *diagnostics_ << "FATAL: error in control file, [groundwater_tuning]: frozenDepthScaling "
                           "needs a number of 0 or more after \"=\" in the line \""
                        << shown << "\"; " << moduleName_ << kEndEntry;
        }
        ThrowExitCode(exit_codes::kControlFileKey);
      }
      // The loop goes on after a hit, so if the key appears twice the later line wins.
      parameters_.frozenDepthScaling = value;
    }
  }
  // The member is cleared before closing. If fclose fails and the exit code is thrown, no later
  // clean-up finds a pointer to a stream that is already gone.
  std::FILE* file = controlFile;
  controlFile = nullptr;
  if (std::fclose(file) != 0) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: control file \"" << controlFileName << "\" cannot be closed"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlFileClose);
  }
}

// ---- input grids ----

void GroundwaterModel::LookUpInputGrids() {
  const int n = parameters_.layerCount;
  // Turns an index of the grid table into the matrix stored there.
  auto grid = [&](int index) { return (*gridTable)[index].grid; };
  // Indexed by layer number like parameters_.layers, with element 0 left empty.
  layers_.assign(static_cast<std::size_t>(n) + 1, LayerState{});
  for (int l = 1; l <= n; ++l) {
    GroundwaterLayerInputs& in = layers_[static_cast<std::size_t>(l)].in;
    for (const LayerInputContract& input : kLayerInputs) {
      // The leakage factor belongs to the boundary between a layer and the one below, which the
      // lowest layer does not have. Its pointer stays null, and CheckInputValues tests for that; a
      // model of one layer has no such grid at all.
      if (input.field == &GroundwaterLayerInputs::leakageFactor && l == n) continue;
      in.*input.field = grid(RequireGrid(input.grid->Member(l)));
    }
  }
  Shared& s = shared_;
  s.elevation = grid(RequireGrid(grids::kElevationModel));
  // The table index is kept beside the pointer for grids whose halo rows are exchanged, since
  // ExchangeGridHalo takes the index as well as the matrix.
  s.distanceIndex = RequireGrid(grids::kGroundwaterDistance);
  s.distance = grid(s.distanceIndex);
  s.baseflowIndex = RequireGrid(grids::kBaseflow);
  s.baseflow = grid(s.baseflowIndex);
  // Called only for its check that the grid is there; neither index nor pointer is kept.
  RequireGrid(grids::kGroundwaterRecharge);
  s.soilTypes = grid(RequireGrid(grids::kSoilTypes));
  // The same test as kWithCellSizes in Holds. The two must agree, or the contract would list other
  // grids than the ones looked up here.
  if (FindGrid(grids::kRelCellArea, false) > 0) {
    s.cellSizeX = grid(RequireGrid(grids::kCellSizeX));
    s.cellSizeY = grid(RequireGrid(grids::kCellSizeY));
  }
  // The grid of glacierized cells has precedence, the ice and firn grid stands in for it, and with
  // neither the pointer is null.
  int glacier = FindGrid(grids::kGlacierizedCells, false);
  if (glacier == 0) glacier = FindGrid(grids::kIceFirn, false);
  s.glacier = glacier > 0 ? grid(glacier) : nullptr;

  // The degree-day source counts only when all three of its grids exist. If one is missing, the
  // thaw depth output of the soil model is tried, and only that choice also demands the grid of
  // frozen soil. With neither source, thawDepth and its index are left as they were.
  const int permafrost = FindGrid(grids::kThawDepth, false);
  if (permafrost > 0 && FindGrid(grids::kSnowFreeDays, false) > 0 &&
      FindGrid(grids::kThawCoefficient, false) > 0) {
    // Kept current in the halo rows; the transmissivities do not use it.
    s.thawDepthIndex = permafrost;
    s.thawDepth = grid(permafrost);
  } else if (const int thaw = FindGrid(grids::kThawDepthOutput, false); thaw > 0) {
    s.thawDepthIndex = thaw;
    s.thawDepth = grid(thaw);
    s.frozenSoilIndex = RequireGrid(grids::kFrozenSoilInGroundwater);
    s.frozenSoil = grid(s.frozenSoilIndex);
  }
  // The surface storage grid is taken only when the one for direct runoff is absent. Whether the
  // pointer is null later tells computedHead in RegisterLayerGrids if silting up applies.
  if (FindGrid(grids::kSiltingUpDirectRunoff, false) == 0) {
    const int silting = FindGrid(grids::kSiltingUpSurfaceStorage, false);
    if (silting > 0) s.silting = grid(silting);
  }
  if (parameters_.pondInUse) {
    s.pondingIndex = RequireGrid(grids::kPondingStorage);
    s.ponding = grid(s.pondingIndex);
  }
}

// The first value the physics cannot use, in row and column order, ends the run on
// every process.
void GroundwaterModel::CheckInputValues() {
  const double nodata = geometry.nodata_value;
  const int n = parameters_.layerCount;
  // Element 0 of the soil table carries the number of entries in its code. Without a table the
  // count is 0, so each soil code other than nodata is refused below.
  const int soilCount = soilTable != nullptr ? soilTable[0].GetCode() : 0;
  // A bad value is seen only by the process that owns the cell. Since the check runs inside
  // RunAgreed, the others do not carry on alone into the next halo exchange and wait there.
  RunAgreed([&] {
    // This helper does not return. The lines after a call may therefore rely on the tested
    // condition, such as a soil code that is within the table.
    auto fail = [&](const GridRef& grid, double value, int r, int c, const char* rule, int code) {
      if (diagnostics_) {
        *diagnostics_ << "FATAL: in modul " << moduleName_ << ": grid " << grid.Name() << " holds "
                      << ExactNumberText(value) << " at row " << r << ", column " << c << "; "
                      << rule << kEndEntry;
      }
      ThrowExitCode(code);
    };
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = first; c <= last; ++c) {
        if (!IsActiveCell(r, c)) continue;
        // Tested before anything that compares heads with the surface: the checks of fixed heads
        // and start heads both use this elevation.
        if (shared_.elevation[r][c] == nodata)
          fail(grids::kElevationModel, nodata, r, c, "every cell of the zones needs an elevation",
               exit_codes::kGridValue);
        const double soil = shared_.soilTypes[r][c];
        // The lower bound is tested before the cast and also catches NaN. The cast cuts off
        // decimals just as ReplaceFirstLayerThickness does: with 12 soils a code of 12.9 passes as
        // 12 and 13 is refused. Nodata passes here and is caught by the first layer's check below.
        if (soil != nodata && (!(soil >= 1) || static_cast<int>(soil) > soilCount))
          fail(grids::kSoilTypes, soil, r, c, "no entry of the soil table",
               exit_codes::kSoilCodeMissing);
        for (int l = 1; l <= n; ++l) {
          const GroundwaterLayerInputs& in = layers_[static_cast<std::size_t>(l)].in;
          const double b = in.thickness[r][c];
          // Only nodata matters for layer 1, because its thickness is about to be replaced by the
          // depth of the soil profile. The message names whichever of the two grids lacks the
          // value.
          if (l == 1 && (b == nodata || soil == nodata))
            fail(b == nodata ? grids::kAquiferThickness.Member(1) : GridRef(grids::kSoilTypes),
                 nodata, r, c, "the first layer takes its thickness from the soil profile",
                 exit_codes::kGridValue);
          // The allowed range is stated and then negated, so NaN fails too. The separate test for
          // nodata matters when that value itself lies within the range; a thickness of 0 is
          // accepted.
          if (l > 1 && !(b >= 0 && b <= kMaxAquiferThickness && b != nodata))
            fail(grids::kAquiferThickness.Member(l), b, r, c,
                 "a thickness of 0 m or more, at most 10000 m", exit_codes::kGridValue);
          // One loop serves both directions; on a failure, comparing the matrix pointer tells
          // which of the two grids to name.
          for (GridMatrix k : {in.conductivityX, in.conductivityY}) {
            if (!input_bounds::IsConductivity(k[r][c]))
              fail((k == in.conductivityX ? grids::kGroundwaterConductivityX
                                          : grids::kGroundwaterConductivityY)
                       .Member(l),
                   k[r][c], r, c, input_bounds::kConductivityRule, exit_codes::kGridValue);
          }
          const double s = in.storage[r][c];
          // Zero is excluded because CheckTimeWeight divides by the storage coefficient.
          if (!(s > 0 && s <= 1))
            fail(grids::kGroundwaterStorageCoefficient.Member(l), s, r, c,
                 "a storage coefficient above 0, at most 1", exit_codes::kGridValue);
          if (in.leakageFactor != nullptr && !input_bounds::IsLeakageFactor(in.leakageFactor[r][c]))
            fail(grids::kGroundwaterColmation.Member(l), in.leakageFactor[r][c], r, c,
                 input_bounds::kLeakageFactorRule, exit_codes::kGridValue);
          // Any finite flux is accepted, and nodata passes as a finite number too.
          if (!std::isfinite(in.fixedFlux[r][c]))
            fail(grids::kGroundwaterFixedFlux.Member(l), in.fixedFlux[r][c], r, c,
                 "a number, or nodata where there is none", exit_codes::kGridValue);
        }
      }
    }
  });
  // Runs after the block above because it compares with elevations proven present there. The
  // function given to RefuseGridCells returns an empty text for an acceptable value and the end of
  // the message for any other.
  for (int l = 1; l <= n; ++l) {
    RefuseGridCells(
        "in modul " + moduleName_ + ": grid " + grids::kGroundwaterFixedHead.Member(l).Name(),
        layers_[static_cast<std::size_t>(l)].in.fixedHead,
        [&](int r, int c, double h) -> std::string {
          if (h == nodata || IsPlausibleHead(h, shared_.elevation[r][c])) return "";
          return "; a held head must be a number within 10000 m of the surface "
                 "([elevation_model]), or nodata where none is held";
        });
  }
}

// Heads of a start from grids. A file that cannot be opened gets a last entry that says
// what such a start needs: the old heads are easily left behind when a run is continued.
void GroundwaterModel::ReadStartHeads(const std::string& file, const std::string& headsFile,
                                      GridMatrix& heads) {
  try {
    ReadGrid(file, heads, 0, false, true, 0.0, false, false, false, true);
  } catch (const ExitCode& e) {
    // Only a file that cannot be opened gets the longer explanation. Other read errors go on
    // unchanged, since advice on copying files would not help with them.
    if (e.code == exit_codes::kGridOpen && diagnostics_) {
      // Copies, because MakeFullPath changes its argument in place and the parameters are const.
      std::string shown = file;
      std::string shownHeads = headsFile;
      MakeFullPath(inputDirectory, shown);
      MakeFullPath(inputDirectory, shownHeads);
      *diagnostics_ << "FATAL: in modul " << moduleName_ << ": " << shown
                    << " cannot be opened: a groundwater start from grids (grid read parameter "
                       "1) reads the heads of every layer and their \"_old\" copies, the heads "
                       "of the step before, which a run writes beside its heads ("
                    << OldHeadsFileName(shownHeads) << " beside " << shownHeads
                    << "); copy both of every layer from the earlier run's output, or start from "
                       "the soil model's table (grid read parameter 0)"
                    << kEndEntry;
    }
    // Rethrows the same exception, so the exit code of the failed read is kept.
    throw;
  }
}

// Heads read as the start of the run: a number near the surface at every cell of the zones.
void GroundwaterModel::CheckStartHeads(GridMatrix heads, const std::string& gridName,
                                       const std::string& file) {
  const double nodata = geometry.nodata_value;
  RefuseGridCells("in modul " + moduleName_ + ": grid " + gridName + " (file " + file + ")", heads,
                  [&](int r, int c, double h) -> std::string {
                    // Tested first, so that an empty cell gets its own message instead of the one
                    // about an implausible height.
                    if (h == nodata) return "; every cell of the zones needs a start head";
                    if (IsPlausibleHead(h, shared_.elevation[r][c])) return "";
                    return "; a start head must be a number within 10000 m of the surface "
                           "([elevation_model])";
                  });
}

// The first layer is the soil profile: its thickness is the profile's depth.
void GroundwaterModel::ReplaceFirstLayerThickness() {
  const double nodata = geometry.nodata_value;
  // This is the input matrix itself, not a copy, so from here on every reader of the first layer's
  // thickness grid sees the depth of the profile.
  GridMatrix b = layers_[1].in.thickness;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const double soil = shared_.soilTypes[r][c];
      // CheckInputValues has already refused nodata in either grid and codes outside the table at
      // these cells, so the index is valid here. The comparison takes nodata as lying below every
      // real value.
      b[r][c] = b[r][c] > nodata && soil > nodata
                    ? soilTable[static_cast<int>(soil)].GetTotalDepth()
                    : nodata;
    }
  }
  // Neighbouring processes read this thickness across their border: CheckTimeWeight needs it on
  // both sides of a face, so the halo rows must carry the new values before it runs.
  ExchangeGridHalo(FindGrid(grids::kAquiferThickness.Member(1), false), b);
}

// A weight of the new heads below 1/2 leaves part of the lateral flow explicit: on a grid
// whose cells store little for their conductances within a sub-step, the heads would swing
// ever wider (at 0, on the example, to 5e7 m in a week). Such a weight is refused, naming
// the smallest one the grid takes; the bound holds for any heads the cells may reach.
void GroundwaterModel::CheckTimeWeight() {
  const double nodata = geometry.nodata_value;
  const int n = parameters_.layerCount;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double dt = SubstepSeconds();
  // Per layer the largest dt·ΣC/(A·S) of a free cell of this process and the cell
  // (its index in row order), the first in row order among equals.
  struct Stiffest {
    double stiffness;
    int cell;
  };
  // MPI reads the array as pairs of a double and an int. The int is padded to the size of a
  // double, and the assertion stops the build where the layout differs from that.
  static_assert(sizeof(Stiffest) == 2 * sizeof(double));  // as MPI_DOUBLE_INT
  // Starting from 0 with a strict comparison leaves a layer at stiffness 0 if it has no free cell
  // or conducts nothing.
  std::vector<Stiffest> stiffest(static_cast<std::size_t>(n), Stiffest{0, 0});
  const GridMatrix firstStorage = layers_[1].in.storage;
  for (int l = 1; l <= n; ++l) {
    const GroundwaterLayerInputs& in = layers_[static_cast<std::size_t>(l)].in;
    Stiffest& s = stiffest[static_cast<std::size_t>(l) - 1];
    auto side = [&](GridMatrix k, int r, int c) {
      return SideTransmissivityBound(k[r][c], in.thickness[r][c]);
    };
    for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      for (int c = first; c <= last; ++c) {
        // A held cell keeps its fixed head whatever flows, so it cannot swing and does not limit
        // the weight. It still counts as a neighbour in the faces of free cells.
        if (!IsActiveCell(r, c) || in.fixedHead[r][c] != nodata) continue;
        const double dx = CellSizeX(r, c);
        const double dy = CellSizeY(r, c);
        // A face carries at most what the better side of it can.
        auto face = [&](GridMatrix k, int r2, int c2, double ratio) {
          // The edge of the grid and cells outside the zones carry no flow. HasZone is asked, not
          // IsActiveCell, so that neighbours owned by another process still count.
          if (r2 < 1 || r2 > nrows || c2 < 1 || c2 > ncols || !HasZone(r2, c2)) return 0.0;
          return ratio * std::max(side(k, r, c), side(k, r2, c2));
        };
        // The ratio is the width of the face over the distance between cell centres, so that dx /
        // dy belongs to the neighbours in y and dy / dx to those in x. With square cells it is 1.
        const double conductance =
            face(in.conductivityY, r - 1, c, dx / dy) + face(in.conductivityY, r + 1, c, dx / dy) +
            face(in.conductivityX, r, c - 1, dy / dx) + face(in.conductivityX, r, c + 1, dy / dx);
        // The smaller of the two coefficients gives the larger stiffness, so the bound errs on the
        // strict side for the lower layers.
        const double storage = std::min(firstStorage[r][c], in.storage[r][c]);
        // Example: four faces of 0.01 m²/s, sub-steps of 3600 s, cells of 100 m by 100 m and a
        // storage of 0.1 give 3600 * 0.04 / (10000 * 0.1) = 0.144.
        const double stiffness = dt * conductance / (dx * dy * storage);
        // The cell number counts from 1 in row order: row 3, column 5 of a grid with 10 columns is
        // 25. The message below reverses it with 24 / 10 + 1 = 3 and 24 % 10 + 1 = 5.
        if (stiffness > s.stiffness) s = {stiffness, (r - 1) * ncols + c};
      }
    }
  }
  // MPI_MAXLOC keeps the largest stiffness of each layer with its cell, and the lowest cell number
  // among equals, so the result does not depend on how the rows are divided. All processes then
  // hold the same numbers and reach the same verdict below without RunAgreed.
  if (mpiSize > 1 && MpiRunning())
    MPI_Allreduce(MPI_IN_PLACE, stiffest.data(), n, MPI_DOUBLE_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  // 0 stands for no layer chosen yet. The strict comparison in the loop keeps the uppermost layer
  // among equals.
  int layer = 0;
  for (int l = 1; l <= n; ++l)
    if (layer == 0 || stiffest[static_cast<std::size_t>(l) - 1].stiffness >
                          stiffest[static_cast<std::size_t>(layer) - 1].stiffness)
      layer = l;
  const Stiffest& s = stiffest[static_cast<std::size_t>(layer) - 1];
  const double smallest = SmallestStableAlpha(s.stiffness);
  if (parameters_.alpha >= smallest) return;
  // Shown with every digit: the weight shown is taken, and none below it.
  if (diagnostics_) {
    *diagnostics_ << "FATAL: error in control file, alpha = " << ExactNumberText(parameters_.alpha)
                  << " must be a number from " << ExactNumberText(smallest)
                  << " to 1 with these aquifers and "
                  << "sub-steps of " << dt << " s: with less weight on the new heads, the heads "
                  << "of layer " << layer << " swing ever wider, first at row "
                  << (s.cell - 1) / ncols + 1 << ", column " << (s.cell - 1) % ncols + 1 << "; "
                  << moduleName_ << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileKey);
}

// ---- published grids ----

int GroundwaterModel::BandFirst() const {
  // Clamped at the grid's edge, where no halo row exists: a process with own rows 1 to 50 of 200
  // holds the band 1 to 51.
  return std::max(geometry.FirstOwnRow - 1, 1);
}

int GroundwaterModel::BandLast() const {
  return std::min(geometry.LastOwnRow + 1, geometry.nrows);
}

// Rows and columns are addressed by their numbers in the whole grid, not from 0. FreeLayerGrids
// must pass the same bounds when it frees the matrix.
GridMatrix GroundwaterModel::NewBandGrid() {
  return matrix(BandFirst(), BandLast(), 1, geometry.ncols, geometry.nrows + 1);
}

GridMatrix GroundwaterModel::NewOwnGrid() {
  return matrix(geometry.FirstOwnRow, geometry.LastOwnRow, 1, geometry.ncols, geometry.nrows + 1);
}

// Searches from the entry behind the given one. Passing the last index found keeps the layer grids
// in ascending order in the table.
int GroundwaterModel::NextFreeEntry(int after) {
  return FreeEntryFrom(after + 1, "FATAL: no free grid (gridmaxanzahl must be larger than ",
                       ")!\n");
}

// Works in two passes. The first registers heads and old heads of all layers, which gives the
// table order stated at kLayerGrids; the second creates the remaining grids, which start from
// those heads and from the layer above.
void GroundwaterModel::RegisterLayerGrids() {
  const int n = parameters_.layerCount;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const int bandFirst = BandFirst();
  const int bandLast = BandLast();
  const int ownFirst = geometry.FirstOwnRow;
  const int ownLast = geometry.LastOwnRow;
  const Shared& s = shared_;

  // Fills rows first..last: active cells from value(r, c), the other cells of the zones
  // with other, cells outside the zones with outside.
  auto fillWith = [&](GridMatrix g, int first, int last, double other, double outside, auto value) {
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols; ++c) {
        // value is called only for cells this process owns within its own rows, so it may read
        // grids that have no halo. Halo rows get the placeholder until ExchangeGridHalo replaces
        // it.
        if (!HasZone(r, c))
          g[r][c] = outside;
        else if (IsOwnedHere(r, c) && r >= ownFirst && r <= ownLast)
          g[r][c] = value(r, c);
        else
          g[r][c] = other;
      }
  };
  // The usual case of fillWith, with nodata outside the zones. The transmissivities need 0 there
  // and call fillWith directly.
  auto fill = [&](GridMatrix g, int first, int last, double other, auto value) {
    fillWith(g, first, last, other, nodata, value);
  };
  auto name = [](GroundwaterLayerGrid which, int l) {
    return kLayerGrids[which].grid->NameOf(l, {});
  };
  // Start head for runs without head grids. It does not depend on the layer, so all layers start
  // from the same head and differ only where one is held. The null tests supply 0 for an absent
  // pond or silting grid.
  auto computedHead = [&](int r, int c) {
    return FirstLayerHead(s.elevation[r][c], s.distance[r][c], parameters_.pondInUse,
                          s.ponding != nullptr ? s.ponding[r][c] : 0, s.silting != nullptr,
                          s.silting != nullptr ? s.silting[r][c] : 0);
  };
  // A held cell has its fixed head from the start, whatever the table or the file says,
  // so that neighbours, leakage and transmissivities of the first sub-step see it.
  auto holdFixedHeads = [&](GridMatrix g, GridMatrix fixedHead) {
    for (int r = ownFirst; r <= ownLast; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      for (int c = first; c <= last; ++c)
        if (IsActiveCell(r, c) && fixedHead[r][c] != nodata) g[r][c] = fixedHead[r][c];
    }
  };

  // The first search thus begins at entry 1, since index 0 means "not found" elsewhere.
  int index = 0;
  for (int l = 1; l <= n; ++l) {
    LayerState& layer = layers_[static_cast<std::size_t>(l)];
    const GroundwaterLayerFiles& files = parameters_.layers[static_cast<std::size_t>(l)];
    // The head has to come first, because the old head is a copy of it when no files are read.
    for (GroundwaterLayerGrid which : {kLayerHead, kLayerOldHead}) {
      index = NextFreeEntry(index);
      GridMatrix g = NewBandGrid();
      // Stored at once, before the file is read. If reading or checking throws, FreeLayerGrids
      // still finds the matrix, and an index of 0 tells it that there is nothing to unregister.
      layer.grids[which] = g;
      const std::string& file = which == kLayerHead ? files.heads.name : files.oldHeads;
      if (parameters_.readGridFlag == 1) {
        // Reading, checking and holding follow in this order, so that a bad value in the file is
        // reported even at a cell whose fixed head would cover it.
        ReadStartHeads(file, files.heads.name, g);
        CheckStartHeads(g, name(which, l), file);
        holdFixedHeads(g, layer.in.fixedHead);
      } else if (which == kLayerHead) {
        fill(g, bandFirst, bandLast, 0.0, computedHead);
        holdFixedHeads(g, layer.in.fixedHead);
      } else {
        // The head already has its held cells and exchanged halo rows by now, so the copy takes
        // them over. Columns count from 1, hence the offsets.
        GridMatrix head = layer.grids[kLayerHead];
        for (int r = bandFirst; r <= bandLast; ++r)
          std::copy(head[r] + 1, head[r] + ncols + 1, g[r] + 1);
      }
      // Both grids use the write code of the heads, so the old heads are written whenever the
      // heads are, as a later start from grids needs both.
      RegisterGrid(index, file, g, nullptr, 1, name(which, l), files.heads.writeCode, bandFirst,
                   bandLast);
      layer.indices[which] = index;
      // The halo rows of heads read from a file hold the file's values: exchanged as well,
      // they hold the fixed heads of the neighbours' held cells.
      ExchangeGridHalo(index, g);
    }
  }

  for (int l = 1; l <= n; ++l) {
    LayerState& layer = layers_[static_cast<std::size_t>(l)];
    const GroundwaterLayerInputs& in = layer.in;
    const GroundwaterLayerFiles& files = parameters_.layers[static_cast<std::size_t>(l)];
    GridMatrix head = layer.grids[kLayerHead];
    // The layer above is complete at this point because the layers are handled from top to bottom;
    // reversing the loop would read a limit not yet computed.
    GridMatrix aboveTop =
        l > 1 ? layers_[static_cast<std::size_t>(l) - 1].grids[kLayerUpperLimit] : nullptr;
    GridMatrix aboveThickness =
        l > 1 ? layers_[static_cast<std::size_t>(l) - 1].in.thickness : nullptr;
    // Starts behind the head and the old head, which the first pass has already registered.
    for (int w = kLayerOlderHead; w < kLayerGridCount; ++w) {
      const auto which = static_cast<GroundwaterLayerGrid>(w);
      const bool band = kLayerGrids[which].band;
      const int first = band ? bandFirst : ownFirst;
      const int last = band ? bandLast : ownLast;
      GridMatrix g = band ? NewBandGrid() : NewOwnGrid();
      layer.grids[which] = g;
      // Default for grids without an entry in the control file: the grid's own name and write code
      // 0. Only the two flows and the balance replace both.
      std::string file = name(which, l);
      int code = 0;
      switch (which) {
        case kLayerOlderHead:
        case kLayerIterationHead:
          // Both grids start equal to the current head, so the first comparison with them finds no
          // change.
          fill(g, first, last, nodata, [&](int r, int c) { return head[r][c]; });
          break;
        case kLayerTransmissivityX:
        case kLayerTransmissivityY: {
          // The start value is the sum of thickness and groundwater distance times the
          // conductivity: 10 m, -2 m and 0.0001 m/s give 0.0008 m²/s. Every layer uses the same
          // distance grid.
          GridMatrix k = which == kLayerTransmissivityX ? in.conductivityX : in.conductivityY;
          // 0, not nodata, where no process computes them: the solvers read them as
          // conductances of the faces at the edge of the zones.
          fillWith(g, first, last, 0.0, 0.0,
                   [&](int r, int c) { return (in.thickness[r][c] + s.distance[r][c]) * k[r][c]; });
          break;
        }
        case kLayerFlowX:
          file = files.flowX.name;
          code = files.flowX.writeCode;
          fill(g, first, last, nodata, [](int, int) { return 0.0; });
          break;
        case kLayerFlowY:
          file = files.flowY.name;
          code = files.flowY.writeCode;
          fill(g, first, last, nodata, [](int, int) { return 0.0; });
          break;
        case kLayerBalance:
          file = files.balance.name;
          code = files.balance.writeCode;
          fill(g, first, last, nodata, [](int, int) { return 0.0; });
          break;
        case kLayerLeakage:
          fill(g, first, last, nodata, [](int, int) { return 0.0; });
          break;
        case kLayerUpperLimit:
          // The top of a layer is the top of the one above minus that layer's thickness. A surface
          // at 500 m over layers of 3 m and 20 m gives tops at 500 m, 497 m and 477 m.
          fill(g, first, last, nodata, [&](int r, int c) {
            return l == 1 ? s.elevation[r][c] : aboveTop[r][c] - aboveThickness[r][c];
          });
          break;
        default:
          break;
      }
      index = NextFreeEntry(index);
      RegisterGrid(index, file, g, nullptr, 1, name(which, l), code, first, last);
      layer.indices[which] = index;
      // Comes after the registration, as the exchange needs the table index. Grids of own rows
      // have no halo to fill.
      if (band) ExchangeGridHalo(index, g);
    }
  }
}

// Also works after a set-up that stopped halfway: matrices never allocated are null and grids
// never registered have index 0. Both are reset here, so nothing is released twice.
void GroundwaterModel::FreeLayerGrids() {
  for (std::size_t l = 1; l < layers_.size(); ++l) {
    LayerState& layer = layers_[l];
    for (int w = 0; w < kLayerGridCount; ++w) {
      const auto which = static_cast<GroundwaterLayerGrid>(w);
      const bool band = kLayerGrids[which].band;
      if (layer.grids[which] != nullptr) {
        // The bounds must equal those of NewBandGrid or NewOwnGrid for the same kind of grid,
        // which is why the band flag is read from kLayerGrids again.
        FreeMatrix(layer.grids[which], band ? BandFirst() : geometry.FirstOwnRow,
                   band ? BandLast() : geometry.LastOwnRow, 1, geometry.ncols);
        layer.grids[which] = nullptr;
      }
      if (layer.indices[which] > 0 && gridTable != nullptr) UnregisterGrid(layer.indices[which]);
      layer.indices[which] = 0;
    }
  }
  layers_.clear();
}

// Can be called repeatedly: each buffer is touched only when its size no longer fits, and the
// shared rows are worked out once. A later call is needed when the number of threads or tracers
// has grown.
void GroundwaterModel::SizeScratch() {
  const auto threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
  // Columns count from 1, so ncols + 2 leaves a spare element at each end; a sweep buffer holds
  // five such rows.
  const std::size_t width = static_cast<std::size_t>(geometry.ncols) + 2;
  if (sweepScratch_.size() < threads) sweepScratch_.resize(threads);
  for (auto& scratch : sweepScratch_)
    if (scratch.size() < 5 * width) scratch.assign(5 * width, 0.0);
  if (!lineRowsKnown_) {
    // The rows the line relaxation solves together with other processes, and the links
    // between the parts of each (a cell of the row next to one of another process).
    lineRowsKnown_ = true;
    const int firstRow = geometry.FirstOwnRow;
    const int ncols = geometry.ncols;
    // -1 marks a row this process solves alone; other rows get their position in lineSharedRows_.
    lineRowSlot_.assign(static_cast<std::size_t>(std::max(geometry.LastOwnRow - firstRow + 1, 0)),
                        -1);
    lineSharedRows_.clear();
    std::size_t links = 0;
    // In a run on one process no row can be shared, and this flag keeps the loop below from
    // starting.
    const bool shared = mpiSize > 1 && mpiRegions != nullptr && MpiRunning();
    for (int r = firstRow; shared && r <= geometry.LastOwnRow; ++r) {
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, ncols);
      std::size_t rowLinks = 0;
      bool own = false, other = false;
      for (int c = first; c <= last; ++c) {
        if (!HasZone(r, c)) continue;
        const bool here = IsOwnedHere(r, c);
        own = own || here;
        other = other || !here;
        // Room for two links is counted per own cell that touches another process's cell, whether
        // on one side or on both. With columns 1 to 5 here and 6 to 10 elsewhere, only column 5
        // counts and adds 2.
        if (here && ((c > 1 && HasZone(r, c - 1) && !IsOwnedHere(r, c - 1)) ||
                     (c < ncols && HasZone(r, c + 1) && !IsOwnedHere(r, c + 1))))
          rowLinks += 2;
      }
      // A row is shared only if it holds cells of this process and of another; links of other rows
      // are not added to the total.
      if (!own || !other) continue;
      lineRowSlot_[static_cast<std::size_t>(r - firstRow)] =
          static_cast<int>(lineSharedRows_.size());
      lineSharedRows_.push_back(r);
      links += rowLinks;
    }
    // Five arrays per shared row, laid out like the sweep buffers of the threads.
    lineSharedScratch_.assign(5 * width * lineSharedRows_.size(), 0.0);
    lineSendBuffers_.assign(4 * links, 0.0);
    // The space is reserved and the list stays empty until requests are added.
    lineRequests_.reserve(links);
  }
  // The tracers' zone sums of one layer.
  const int keys = (static_cast<int>(tracers_.size()) - 1) * (zoneCount + 1) - 1;
  // Element 0 of tracers_ is not counted: four elements are three tracers, and with 5 zones the
  // number is 3 * 6 - 1 = 17.
  if (tracerZoneSums_.Keys() != keys) tracerZoneSums_.Resize(keys);
  if (balanceSums_.Keys() != parameters_.layerCount) balanceSums_.Resize(parameters_.layerCount);
  // The water and the concentrations the tracer mixing works on.
  const int tracerCount = static_cast<int>(tracers_.size()) - 1;
  // Without tracers these arrays, the largest sized here, are left alone.
  if (tracerCount > 0) {
    const std::size_t cells =
        static_cast<std::size_t>(std::max(geometry.LastOwnRow - geometry.FirstOwnRow + 1, 0)) *
        (static_cast<std::size_t>(geometry.ncols) + 1) *
        static_cast<std::size_t>(parameters_.layerCount);
    // Own rows times ncols + 1 times layers: 50 rows, 100 columns and 3 layers need 15150
    // elements, and tracerStart_ needs that many per tracer.
    if (tracerVolumes_.size() != cells) tracerVolumes_.assign(cells, CellVolumes{});
    if (tracerStart_.size() != static_cast<std::size_t>(tracerCount) * cells)
      tracerStart_.assign(static_cast<std::size_t>(tracerCount) * cells, 0.0);
  }
}

// ---- control point ----

void GroundwaterModel::CreateControlPointFile() {
  const GroundwaterParameters& p = parameters_;
  const int row = p.controlRow;
  const int column = p.controlColumn;
  // Row 0 means no control point. The row is compared with the own rows before IsOwnedHere is
  // asked about the cell, so at most the process holding that row goes on to create the file.
  controlPointHere_ = row > 0 && row >= geometry.FirstOwnRow && row <= geometry.LastOwnRow &&
                      IsOwnedHere(row, column);
  if (!controlPointHere_) return;
  const int n = p.layerCount;
  // Six values of 8 bytes per layer and 24 bytes for the rest of the row: 168 bytes with 3 layers.
  const long rowBytes = 48L * n + 24;
  // At least one row is kept, even if the layers are so many that a single row exceeds the buffer
  // size.
  const long capacity = std::max(kZoneStatisticsBufferBytes / rowBytes, 1L);
  controlPointBuffer_.assign(static_cast<std::size_t>(capacity), GroundwaterControlPointRow{});
  // Each row gets its values now, so that none has to grow while the model runs.
  for (GroundwaterControlPointRow& r : controlPointBuffer_)
    r.values.assign(static_cast<std::size_t>(kControlPointValuesPerLayer * n), 0.0);
  controlPointRows_ = 0;

  // Mode "w" empties a file left by an earlier run. Only the header is written here, and the file
  // is closed again below.
  std::FILE* file = std::fopen(p.controlPointFile.c_str(), "w");
  if (file == nullptr) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk "
                       "space or user rights\n"
                    << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlPointCreate);
  }
  std::fprintf(file, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", row, column);
  for (int l = 1; l <= n; ++l) {
    std::fprintf(file,
                 "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, "
                 "down]\t",
                 l, l, l, l, l, l);
  }
  std::fputc('\n', file);
  std::fclose(file);
}

// ---- "[lake_model]" ----

void GroundwaterModel::InitLakes(const std::string& section) {
  DiagnosticsStream* d = diagnostics_;
  // The grid of lake codes decides first: without it the section is not even opened and may be
  // missing from the control file.
  if (FindGrid(grids::kLakeCodes, false) == 0) {
    if (d) {
      *d << "INFO: no LAKE-grid was found in " << moduleName_ << "\n"
         << "Lake modelling is switched off for " << moduleName_ << ".\n"
         << kEndEntry;
    }
    return;
  }
  if (!OpenControlFile()) {
    if (d) *d << "FATAL: error opening " << controlFileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  // Once lake codes exist, the section is mandatory, unlike "[groundwater_tuning]".
  SeekSection(section, true);
  GroundwaterParameters& p = parameters_;
  ReadControlValue(controlFile, p.lakeFlowControl, "flow control parameter for " + section);
  // A flow control of 0 switches the lakes off, so neither the pond flag nor the initialization
  // method is looked at.
  if (p.lakeFlowControl == 0) {
    CloseControlFile();
    return;
  }
  const std::string rule = "\n\n=======================================\n";
  // Tests the flag and not pondInUse, so that a missing flag and a missing ponding grid end with
  // different messages; the grid is checked further down.
  if (p.pondFlag != 1) {
    CloseControlFile();
    if (d) {
      *d << "FATAL: \n=======================================\n"
         << "!!!! ERROR !!!! \n\n"
         << "Error in initialization method for " << section << ".\n"
         << "pond_use must be set in " << moduleName_ << "\n"
         << "for using the " << section << rule << kEndEntry;
    }
    ThrowExitCode(exit_codes::kGroundwaterLakeSetup);
  }
  ReadControlValue(controlFile, p.lakeInitialization, "initialization method for " + section);
  std::FILE* file = controlFile;
  // Detached before closing, for the same reason as in ReadTuningSection: a failed close must not
  // leave the member pointing at a dead stream.
  controlFile = nullptr;
  if (std::fclose(file) != 0) {
    if (d) {
      *d << "FATAL: error closing " << controlFileName << "after reading initialization method for "
         << section << kEndEntry;
    }
    ThrowExitCode(exit_codes::kControlFileClose);
  }
  RequireGrid(grids::kLakeCodes);
  // Can still happen with a pond flag of 1, because ReadPondFlag only reports a missing ponding
  // grid and lets the run continue.
  if (FindGrid(grids::kPondingStorage, false) == 0) {
    if (d) {
      *d << "FATAL: \n=======================================\n"
         << "!!!! ERROR !!!! \n\n"
         << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
         << "\nboth grids must be present." << rule << kEndEntry;
    }
    ThrowExitCode(exit_codes::kInputOpen);
  }
  RequireGrid(grids::kPondingStorage);
  // The value is checked after the file is closed, so this exit leaves no open stream behind.
  if (p.lakeInitialization != 1 && p.lakeInitialization != 2) {
    if (d) {
      *d << "FATAL: \n=======================================\n"
         << "!!!! ERROR !!!! \n\n "
         << "Error in initialization method for " << section << ".\n"
         << "Lake initialization method (" << p.lakeInitialization << ") not valid.\n"
         << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         << "In either case, theta_soil will be set to saturation,\n"
         << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
         << "will be set to 0." << rule << kEndEntry;
    }
    ThrowExitCode(exit_codes::kGroundwaterLakeSetup);
  }
}

}  // namespace hydmo
