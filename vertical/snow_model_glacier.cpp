// Glacier and permafrost set-up of the snow model: "[ice_firn]" and "[permafrost]". What
// they read and publish is part of the snow model's grid contract (snow_model_setup.cpp).
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/grid_names.h"
#include "core/physical_constants.h"
#include "core/state_bounds.h"
#include "core/text_lines.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

const char* const kGlacierMethodText =
    "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for "
    "dynamic model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by "
    "radiation) or 13 (dynamic glaciers with T-Index for ice and firn and the melt method used "
    "for snow as in the snow model)";
const char* const kFirnLineText =
    "FATAL: \n------------- Fatal Error: -------------\n"
    "Could not read the three parameters firn_levels (int),\n"
    "firn_base (double), and deltafirnper100m (double)  \n"
    "for dynamic glacier modelling ";
const char* const kEvaluationDateText =
    "FATAL: \n------------- Fatal Error: -------------\n"
    "Could not read the two parameters GMBEvalDay (int 1...31)\n"
    "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ";
const char* const kVolumeAreaText =
    "FATAL: \n------------- Fatal Error: -------------\n"
    "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
    "extraWeightFactorBand0\n"
    "for Volume-Area-Relation in dynamic glacier modelling ";
// The defaults quoted in this text are set separately at the end of ReadGlacierSection; a change
// to one needs the same change to the other.
const char* const kNewGlacierWarning =
    "WARNING: \n------------- warning: -------------\n"
    "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
    "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for "
    "creating new glaciers\n"
    "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is "
    "partly glacierized already, the rest is put into the glacier.\n"
    "For cells with no existing glacier, the amount > 1000 will be used to create a glacier "
    "that encompasses 25% of the cell";

// The next line that is not blank, without its line end; empty at the end of the file.
// Lines of several values are read whole, so that a short line is not completed from
// the next one.
std::string NextValueLine(std::FILE* file) {
  // Blank lines, including those with only spaces, tabs or a carriage return, are passed over. A
  // line with text is returned as it stands, even when it holds too few numbers, so that the
  // caller can judge it by its count.
  std::string line;
  while (ReadLineWithoutEnd(file, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos) return line;
  return {};
}

}  // namespace

// Leaves controlFile open at the section, and the reads that follow go on from there in file
// order. Each caller ends its section with CloseControlFileChecked.
void SnowModel::ReopenAtSection(const std::string& header) {
  if (!OpenControlFile()) Fail("FATAL: error opening " + controlFileName, exit_codes::kInputOpen);
  SeekSection(header, true);
}

// The method is read first because it decides which grids, control file lines and statistics
// follow. ReadGlacierSection then goes on from the file position just after it, so nothing else
// may read from the control file in between.
void SnowModel::SetUpGlaciers() {
  GlacierParameters& g = glacier_;
  ReopenAtSection("[ice_firn]");
  ReadControlValue(controlFile, g.method, "Glacier-Method for ");
  if (g.method != 1 && g.method != 2 && !IsDynamicGlacierMethod(g.method))
    Fail(kGlacierMethodText, exit_codes::kGlacierSetup);

  BindStage(kGlacierStage);
  if (IsDynamicGlacierMethod(g.method)) {
    // The yearly glacier update works on the whole grid on process 0.
    wholeGridOnRoot_ = true;
    // Process 0 stores every row of the grid, the others keep the range they had. This must be
    // settled before RegisterGlacierGrids and InitialiseFirn run, since they allocate their state
    // grids over this range.
    if (mpiRank == 0) {
      storageFirstRow_ = 1;
      storageLastRow_ = geometry.nrows;
    }
    glacierCodesFileName_ = (*gridTable)[glacierCodesEntry_].fileName;
    // The check walks over all rows of the grid, so only the process that stores the whole grid
    // runs it.
    if (mpiRank == 0) CheckGlacierCells();
  }

  // One entry more than there are sub-basins: 5 sub-basins give 6 entries, and index 0 belongs to
  // none of them. The initial runoff below is therefore set from index 1, while entry 0 stays at
  // 0.
  const size_t n = static_cast<size_t>(soilZoneCount_) + 1;
  state_.Qice_slr.assign(n, 0.0);
  state_.Qfirn_slr.assign(n, 0.0);
  state_.Qsnow_slr.assign(n, 0.0);
  glacierRunoff_.assign(n, 0.0);
  glacierStorageA_.assign(n, 0.0);
  glacierStorageB_.assign(n, 0.0);
  ReadGlacierSection();
  for (size_t z = 1; z < n; ++z) {
    state_.Qice_slr[z] = g.initialQice;
    state_.Qfirn_slr[z] = g.initialQfirn;
    state_.Qsnow_slr[z] = g.initialQsnow;
  }
  CloseControlFileChecked();

  // AddZoneStatistics finds these statistics by their exact titles and quietly skips one it does
  // not find. A title changed only here would leave its statistic without values and raise no
  // error. The names and codes must have been read before this point.
  AddStatistic(g.firnMeltStatistic, 5, "glacier_melt_from_firn_areas__", true);
  AddStatistic(g.iceMeltStatistic, 5, "glacier_melt_from_ice_areas__", true);
  AddStatistic(g.snowOnIceStatistic, 5, "snow_melt_from_ice_areas__", true);
  AddStatistic(g.totalMeltStatistic, 5, "glacier_melt_total(firn+ice)__", true);
  AddStatistic(g.snowWithoutGlaciers, 3, "snow_storage_in_mm_WITHOUT_GLACIERS_", false);
  if (IsDynamicGlacierMethod(g.method)) {
    AddStatistic(g.firnStatistic, 4, "WE_in_firn_[mm_per_subbasin]", true);
    AddStatistic(g.massBalanceStatistic, 5, "glacier_mass_balance_[mm_per_subbasin]", true);
    AddStatistic(g.massBalanceGlacierStatistic, 5,
                 "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", true);
  }

  // Half the span and the midpoint, so that mean plus or minus amplitude reaches the two limits. A
  // minimum of 0.2 and a maximum of 0.8 give an amplitude of 0.3 and a mean of 0.5. The mean uses
  // the amplitude, so the order of the lines matters.
  g.AsnowAmplitude = (g.Asnow_max - g.Asnow_min) / 2;
  g.AsnowMean = g.Asnow_min + g.AsnowAmplitude;
  g.AiceAmplitude = (g.Aice_max - g.Aice_min) / 2;
  g.AiceMean = g.Aice_min + g.AiceAmplitude;

  BindStage(kGlacierRadiationStage);

  // This ends in a broadcast when there are several processes, so all of them must get here, not
  // just process 0.
  ComputeGlacierShares();
}

// Stops the run when the grids cannot support the dynamic methods. A glacier cell without a code
// fails at once with its row and column; the two flags are judged only after the whole grid has
// been seen.
void SnowModel::CheckGlacierCells() {
  const double nodata = geometry.nodata_value;
  bool anyGlacier = false;
  bool anyCoded = false;
  for (int r = 1; r <= geometry.nrows; ++r) {
    // A row that is not stored has a null pointer and is skipped, as indexing it would crash.
    if (glacierFraction_[r] == nullptr || glacierCodes_[r] == nullptr) continue;
    const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
    for (int c = first; c <= last; ++c) {
      // A fraction that is NaN, 0 or negative fails this comparison and does not count as glacier,
      // so such a cell needs no code.
      if (glacierFraction_[r][c] > 0) {
        anyGlacier = true;
        if (glacierCodes_[r][c] == nodata) {
          Fail(
              "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the "
              "GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an "
              "integer ID for each separate glacier) at row " +
                  std::to_string(r) + " and col " + std::to_string(c),
              exit_codes::kGlacierSetup);
        }
      }
      // Only a positive code inside a sub-basin counts. Codes that lie wholly outside the
      // sub-basins leave the flag false and lead to the second fatal error below.
      if (IsSoilZoneCell(r, c) && glacierCodes_[r][c] > 0) anyCoded = true;
    }
  }
  if (!anyGlacier) {
    Fail(
        "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in "
        "GlacierizedCells-grid (all nodata or equal to 0)!",
        exit_codes::kGlacierSetup);
  }
  if (!anyCoded) {
    Fail("FATAL: \n----------- Fatal Error: ----------\nThe GlacierCodes grid (" +
             glacierCodesFileName_ +
             ")contains nodata values only. \nDynamic glacier modelling will not be possible "
             "without \ndistinct glacier codes for each glacier",
         exit_codes::kGlacierSetup);
  }
}

// The order of the reads is the order of the lines in the control file, so a line added, dropped
// or moved here changes the file format. It starts after the method line, which SetUpGlaciers has
// already read, and g.method must be set because it decides how far the section reaches.
void SnowModel::ReadGlacierSection() {
  GlacierParameters& g = glacier_;
  std::FILE* f = controlFile;
  ReadControlValue(f, g.DDFice, "DDFice  for ");
  ReadControlValue(f, g.DDFfirn, "DDFfirn for ");
  ReadControlValue(f, g.DDFsnow, "DDFsnow for ");
  ReadControlValue(f, g.MF, "MF  for ");
  ReadControlValue(f, g.Aice_min, "Aice_min for ");
  ReadControlValue(f, g.Aice_max, "Aice_max for ");
  ReadControlValue(f, g.Asnow_min, "Asnow_min for ");
  ReadControlValue(f, g.Asnow_max, "Asnow_max for ");
  ReadControlValue(f, g.kice_els, "kice_els for ");
  ReadControlValue(f, g.kfirn_els, "kfirn_els ");
  ReadControlValue(f, g.ksnow_els, "ksnow_els for ");
  ReadControlValue(f, g.initialQice, "initial Qice_els for ");
  ReadControlValue(f, g.initialQfirn, "initial Qfirn_els ");
  ReadControlValue(f, g.initialQsnow, "initial Qsnow_els for ");
  ReadControlValue(f, g.firnMelt.name, "name of the firn grid for ");
  ReadControlValue(f, g.firnMelt.code, "write code for firn grid for ");
  ReadControlPair(f, g.firnMeltStatistic.name, g.firnMeltStatistic.code,
                  "name of the qfirn-statistic-file for ");
  ReadControlValue(f, g.iceMelt.name, "name of the ice grid for ");
  ReadControlValue(f, g.iceMelt.code, "write code for ice grid for ");
  ReadControlPair(f, g.iceMeltStatistic.name, g.iceMeltStatistic.code,
                  "name of the qice-statistic-file for ");
  ReadControlPair(f, g.totalMeltStatistic.name, g.totalMeltStatistic.code,
                  "name of the qglac-statistic-file for ");
  // The control file of a static method has no line for snow melt on ice, so its file name is
  // derived from that of the melt total and it shares the same write code. Reading on would take
  // lines of the next section as glacier values.
  if (!IsDynamicGlacierMethod(g.method)) {
    // Static glaciers end here; snow melt on ice is written beside the melt total.
    g.snowOnIceStatistic =
        NamedOutput{SnowOnIceStatisticName(g.totalMeltStatistic.name), g.totalMeltStatistic.code};
    g.snowWithoutGlaciers = NamedOutput{};
    return;
  }

  ReadControlPair(f, g.snowOnIceStatistic.name, g.snowOnIceStatistic.code,
                  "name of the qSnowOnGlac-statistic-file for ");
  // With 1, RegisterGlacierGrids and InitialiseFirn read the stored state; with any other value
  // they start from initial values.
  ReadControlValue(f, g.readGrid, "read grid parameter for glacier model ");
  // Each value of these lines is wholly one number: "0,5" read up to its comma was 0.
  std::string refused;
  const char* why = "";
  // Returns how many numbers the line gave and leaves it to the caller to judge a short line: "3
  // 400" gives 2 where the firn line needs 3, which is fatal, while the last line of the section
  // may fall back on defaults. Text that is refused as a number ends the run here.
  auto numbers = [&](const std::string& text, std::initializer_list<NumberSlot> slots) {
    const int count = ScanLineNumbers(text, slots, refused, why);
    if (!refused.empty())
      RefuseControlValue("dynamic glacier line \"" + text + "\" for ", moduleName_, refused, why,
                         exit_codes::kGlacierSetup);
    return count;
  };
  std::string line = NextValueLine(f);
  // InitialiseFirn replaces firnLevels by the number of levels in the stored stack when the state
  // is read, so this value only holds for a fresh start.
  int read = numbers(line, {g.firnLevels, g.firnBase, g.deltafirnper100m});
  if (read != 3) Fail(kFirnLineText, exit_codes::kGlacierSetup);
  line = NextValueLine(f);
  read = numbers(line, {g.GMBEvalDay, g.GMBEvalMonth});
  // A date that never comes would silently skip every yearly update.
  if (read != 2 || g.GMBEvalDay < 1 || g.GMBEvalDay > 31 || g.GMBEvalMonth < 1 ||
      g.GMBEvalMonth > 12)
    Fail(kEvaluationDateText, exit_codes::kGlacierSetup);
  line = NextValueLine(f);
  read = numbers(line, {g.VAscaling, g.VAexponent, g.numElevBands, g.extraWeightFactorBand0});
  if (read != 4) Fail(kVolumeAreaText, exit_codes::kGlacierSetup);
  ReadControlValue(f, g.firnStack.name, "name of the firn stack for ");
  ReadControlValue(f, g.firnStack.code, "write code for the firn stack in ");
  ReadControlPair(f, g.firnStatistic.name, g.firnStatistic.code,
                  "name of the firn-statistic-file for ");
  ReadControlValue(f, g.massBalance.name, "name of the glacier mass balance grid for ");
  ReadControlValue(f, g.massBalance.code, "write code for glacier mass balance grid in ");
  ReadControlValue(f, g.oldMassBalance.name,
                   "name of the glacier mass balance grid (old reference) for ");
  ReadControlValue(f, g.oldMassBalance.code,
                   "write code for glacier mass balance grid (old reference) in ");
  ReadControlPair(f, g.massBalanceStatistic.name, g.massBalanceStatistic.code,
                  "name of the glacier mass balance statistics file (1) for ");
  ReadControlPair(f, g.massBalanceGlacierStatistic.name, g.massBalanceGlacierStatistic.code,
                  "name of the glacier mass balance statistics file (2) for ");
  ReadControlValue(f, g.DebrisScaling,
                   "global debris scaling factor (requirede when using a debris_on_glaciers "
                   "grid) ");
  ReadControlPair(f, g.snowWithoutGlaciers.name, g.snowWithoutGlaciers.code,
                  "name of the snow statistics for snow on glacier for ");
  ReadControlValue(f, g.solidOnGlacier.name,
                   "name of the snow storage grid (solid fraction of WE, glacierized fraction of "
                   "cell) for ");
  ReadControlValue(f, g.solidOnGlacier.code,
                   "write code for snow storage grid (solid fraction of WE, glacierized fraction "
                   "of cell) in ");
  ReadControlValue(f, g.liquidOnGlacier.name,
                   "name of the snow storage grid (liquid fraction of WE, glacierized fraction of "
                   "cell) for ");
  ReadControlValue(f, g.liquidOnGlacier.code,
                   "write code for snow storage grid (liquid fraction of WE, glacierized "
                   "fraction of cell) in ");
  ReadControlValue(f, g.totalOnGlacier.name,
                   "name of the snow storage grid (total on glacierized fraction of cell) for ");
  ReadControlValue(f, g.totalOnGlacier.code,
                   "write code for snow storage grid (total on glacierized fraction of cell) in ");
  ReadControlValue(f, g.snowMeltOnGlacier.name,
                   "name of the snow snow melt grid (incl. rain, total on glacierized fraction of "
                   "cell) for ");
  ReadControlValue(f, g.snowMeltOnGlacier.code,
                   "write code for snow melt grid (incl. rain, total on glacierized fraction of "
                   "cell) in ");
  // RegisterGlacierGrids sets up the two temperature grids only for an energy balance method, but
  // their lines are read in any case. The control file must hold them even when they have no
  // effect, or the later lines would be taken for them.
  ReadControlValue(f, g.surfaceTemperatureOnGlacier.name,
                   "name of the snow surface temperature grid (incl. rain, total on glacierized "
                   "fraction of cell) for ");
  ReadControlValue(f, g.surfaceTemperatureOnGlacier.code,
                   "write code for snow surface temperature  (incl. rain, total on glacierized "
                   "fraction of cell) in ");
  ReadControlValue(f, g.snowTemperatureOnGlacier.name,
                   "name of the snow temperature grid (incl. rain, total on glacierized fraction "
                   "of cell) for ");
  ReadControlValue(f, g.snowTemperatureOnGlacier.code,
                   "write code for snow temperature grid (incl. rain, total on glacierized "
                   "fraction of cell) in ");
  ReadControlValue(f, g.evaporationOnGlacier.name,
                   "name of the snow evaporation grid (incl. rain, total on glacierized fraction "
                   "of cell) for ");
  ReadControlValue(f, g.evaporationOnGlacier.code,
                   "write code for snow evaporation grid (incl. rain, total on glacierized "
                   "fraction of cell) in ");
  // The pair is scanned into local variables first, so a line with only one number cannot leave
  // one value from the file beside one default: both are taken or neither.
  double maxSnowPack = 0;
  double relativeSize = 0;
  line = NextValueLine(f);
  if (numbers(line, {maxSnowPack, relativeSize}) == 2) {
    g.maxSnowPackToCreateGlacier = maxSnowPack;
    g.relSizeNewGlacier = relativeSize;
  } else {
    g.maxSnowPackToCreateGlacier = 1000;
    g.relSizeNewGlacier = 0.25;
    if (diagnostics_) *diagnostics_ << kNewGlacierWarning << kEndEntry;
  }
}

void SnowModel::ComputeGlacierShares() {
  const size_t n = static_cast<size_t>(soilZoneCount_) + 1;
  glacierShares_.assign(n, SubbasinGlacierShare{0, 0, 0});
  if (mpiRank == 0) {
    const double nodata = geometry.nodata_value;
    for (int r = 1; r <= geometry.nrows; ++r) {
      if (soilZoneGrid_ == nullptr || soilZoneGrid_[r] == nullptr || glacierFraction_[r] == nullptr)
        continue;
      const auto [first, last] = ColumnsOfRow(rowColumnRange, r, geometry.ncols);
      for (int c = first; c <= last; ++c) {
        const double zone = soilZoneGrid_[r][c];
        // Written as a negated comparison so that NaN is passed over together with nodata.
        if (!(zone > nodata)) continue;
        double f = glacierFraction_[r][c];
        // This must come before the clamp, which would let NaN through and spoil the sum of the
        // whole sub-basin.
        if (std::isnan(f)) f = 0;
        f = std::clamp(f, 0.0, 1.0);
        // Rounds to the nearest whole number, so that a zone stored as 2.9999 is still 3 instead
        // of being cut to 2.
        const int id = static_cast<int>(std::floor(zone + 0.5));
        // Unlike AddZoneStatistics, which puts such a number on index 0, the cell is left out
        // altogether.
        if (id < 0 || id > soilZoneLargestId_) continue;
        SubbasinGlacierShare& share = glacierShares_[static_cast<size_t>(soilZoneIndex_[id])];
        share.glacierized += f;
        share.unglacierized += 1 - f;
        if (f > 0) share.hasGlacier = 1;
      }
    }
  }
  if (mpiSize > 1) {
    // The records travel as raw bytes, so SubbasinGlacierShare must remain a plain structure
    // without pointers or containers. The length n comes from soilZoneCount_, which must be the
    // same on all processes.
    MPI_Bcast(glacierShares_.data(), static_cast<int>(n * sizeof(SubbasinGlacierShare)), MPI_BYTE,
              0, MPI_COMM_WORLD);
  }
}

// A static method needs only the two melt grids and returns early. For a dynamic method the state
// needed by the yearly update lies on the storage rows, which on process 0 are the whole grid,
// while the melt and evaporation grids of a step cover the process's own rows.
void SnowModel::RegisterGlacierGrids() {
  const GlacierParameters& g = glacier_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  CreateGrid(grids::kFirnMelt, g.firnMelt, first, last, Cells::kSubbasins);
  CreateGrid(grids::kIceMelt, g.iceMelt, first, last, Cells::kSubbasins);
  if (!IsDynamicGlacierMethod(g.method)) return;

  const bool read = g.readGrid == 1;
  InitialiseFirn();
  massBalance_ = ReadOrCreate(grids::kGlacierMassBalance, g.massBalance, read, true, 0,
                              Cells::kSubbasins, false);
  oldMassBalance_ = ReadOrCreate(grids::kOldGlacierMassBalance, g.oldMassBalance, read, true, 0,
                                 Cells::kSubbasins, false);
  if (read) {
    // Each balance fills the other's gaps.
    const double nodata = geometry.nodata_value;
    // Process 0 holds the balances of the whole grid and has to fill the gaps in all of them;
    // filling just its own rows would leave its copy of the other rows with gaps.
    const bool whole = mpiRank == 0;
    const int r1 = whole ? 1 : first;
    const int r2 = whole ? geometry.nrows : last;
    for (int r = r1; r <= r2; ++r) {
      for (int c = 1; c <= geometry.ncols; ++c) {
        // References, so the grids change in place. If the current balance is nodata and the old
        // one is -350, both become -350; a cell with nodata in both stays as it is.
        double& now = massBalance_[r][c];
        double& old = oldMassBalance_[r][c];
        if (now == nodata && old != nodata)
          now = old;
        else if (old == nodata && now != nodata)
          old = now;
      }
    }
  }
  const double water = state_bounds::kWaterMm;
  ReadOrCreate(grids::kSolidSnowOnGlacier, g.solidOnGlacier, read, true, 0, Cells::kSubbasins, true,
               water);
  ReadOrCreate(grids::kLiquidSnowOnGlacier, g.liquidOnGlacier, read, true, 0, Cells::kSubbasins,
               true, water);
  ReadOrCreate(grids::kTotalSnowOnGlacier, g.totalOnGlacier, read, true, 0, Cells::kSubbasins, true,
               water);
  // Other methods have none of these three grids, which is why CopySnowStateToHRUMembers leaves
  // the energy balance temperatures out for them.
  if (IsEnergyBalanceMethod(parameters_.method)) {
    // In K.
    SetUpStateGrid(grids::kSurfaceTemperatureOnGlacier, g.surfaceTemperatureOnGlacier, read, false,
                   kMeltingPoint, Cells::kSubbasins, state_bounds::kHighestTemperatureK);
    SetUpStateGrid(grids::kSnowTemperatureOnGlacier, g.snowTemperatureOnGlacier, read, false,
                   kMeltingPoint, Cells::kSubbasins, state_bounds::kHighestTemperatureK);
    TakeOverOrCreate(grids::kEnergyBalanceOnGlacier,
                     NamedOutput{grids::kEnergyBalanceOnGlacier.Name(), 0}, storageFirstRow_,
                     storageLastRow_, Cells::kSubbasins);
  }
  // The fractions and codes of the last yearly update.
  // Their files are named after the grids.
  auto copyOf = [&](const CatalogueGrid& name, GridMatrix source) {
    // A separate copy instead of a second pointer, so that later changes to the fractions or codes
    // leave the old values untouched. It covers all storage rows, and a row missing in the source
    // is filled with nodata to give each cell a defined value.
    GridMatrix copy = Allocate(storageFirstRow_, storageLastRow_);
    for (int r = storageFirstRow_; r <= storageLastRow_; ++r)
      for (int c = 1; c <= geometry.ncols; ++c)
        copy[r][c] = source[r] != nullptr ? source[r][c] : geometry.nodata_value;
    Register(NextEntry(), name.Name(), copy, nullptr, 0, name, 0, storageFirstRow_,
             storageLastRow_);
  };
  copyOf(grids::kOldGlacierizedCells, glacierFraction_);
  copyOf(grids::kOldGlacierCodes, glacierCodes_);
  CreateGrid(grids::kSnowMeltOnGlacier, g.snowMeltOnGlacier, first, last, Cells::kSubbasins);
  CreateGrid(grids::kSnowEvaporationOnGlacier, g.evaporationOnGlacier, first, last,
             Cells::kSubbasins);
  BuildGlacierList();
}

// Sets up the firn layers and their sum. Afterwards firnWaterEquivalent_ equals level 0 of the
// stack in each stored cell, and both are registered as one entry. Code that changes the layers
// must keep the two sums in step.
void SnowModel::InitialiseFirn() {
  GlacierParameters& g = glacier_;
  const int first = storageFirstRow_;
  const int last = storageLastRow_;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  if (g.readGrid == 1) {
    // The number of levels in the file takes the place of the one from the control file, so the
    // loops and the registration below fit the stack that was read.
    g.firnLevels = ReadStack(g.firnStack.name, firnStack_, wholeGridOnRoot_);
    // Firn water equivalents (level 0 their sum), nodata off the glaciers.
    CheckStateStack(
        g.firnStack.name, firnStack_, 0, g.firnLevels,
        [](int, int, int) {
          return StateRange{0, state_bounds::kWaterMm, true};
        },
        "level");
  } else {
    firnStack_ = Alloc3DMatrix(first, last, 1, ncols, g.firnLevels, geometry.nrows);
  }
  firnWaterEquivalent_ = Allocate(first, last);
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      double* levels = firnStack_[r][c];
      if (g.readGrid == 1) {
        // The stored sum is taken over without adding up the layers again; cells at nodata carry
        // their nodata across in the same way.
        firnWaterEquivalent_[r][c] = levels[0];
        continue;
      }
      // Firn starts only on glacier cells inside a sub-basin. The pointer of the fraction row is
      // tested first because a row may not be stored.
      const bool glacier =
          IsSoilZoneCell(r, c) && glacierFraction_[r] != nullptr && glacierFraction_[r][c] > 0;
      if (!glacier) {
        // Level 0 is set to nodata as well, so the stack and the sum grid agree off the glaciers.
        for (int k = 0; k <= g.firnLevels; ++k) levels[k] = nodata;
        firnWaterEquivalent_[r][c] = nodata;
        continue;
      }
      // Each layer starts with the same amount, which depends on the elevation of the cell. At 120
      // mm per layer and 3 levels, level 0 ends at 360; it is set to 0 first because the loop adds
      // to it.
      const double perLayer = InitialFirnPerLayer(elevation_[r][c], g.firnBase, g.deltafirnper100m);
      levels[0] = 0;
      for (int k = 1; k <= g.firnLevels; ++k) {
        levels[k] = perLayer;
        levels[0] += perLayer;
      }
      firnWaterEquivalent_[r][c] = levels[0];
    }
  }
  Register(NextEntry(), g.firnStack.name, firnWaterEquivalent_, firnStack_, g.firnLevels,
           grids::kFirnStack, g.firnStack.code, first, last);
}

// The two day counters are set up ahead of the stage binding, and the control file is read after
// that. The method line comes first in the section and anything but 1 ends the run.
void SnowModel::SetUpPermafrost() {
  PermafrostParameters& p = permafrost_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  // The empty NamedOutput means that the control file gives these counters neither a file name nor
  // a write code.
  TakeOverOrCreate(grids::kSnowFreeDays, NamedOutput{}, first, last);
  TakeOverOrCreate(grids::kSnowCoverDays, NamedOutput{}, first, last);
  BindStage(kPermafrostStage);

  ReopenAtSection("[permafrost]");
  std::FILE* f = controlFile;
  ReadControlValue(f, p.method, "Permafrost-Method for ");
  if (p.method != 1)
    Fail("FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))",
         exit_codes::kGlacierSetup);
  ReadControlValue(f, p.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ");
  ReadControlValue(f, p.Max_SWE_SnowFree, "Max_SWE_SnowFree for ");
  ReadControlPair(f, p.thawDepth.name, p.thawDepth.code, "name of thaw depth statistics file ");
  ReadControlValue(f, p.ReducedKsat, "reduced k_sat (in m/s)");
  // AddZoneStatistics looks for exactly this title when a thaw depth grid exists. The name and
  // code must have been read by the line above the last read.
  AddStatistic(p.thawDepth, 4, "thaw_depth_in_m_", false);
  CloseControlFileChecked();
  // Set last, so the flag is true only once the method has been accepted and the whole section
  // read.
  permafrostActive_ = true;
}

}  // namespace hydmo
