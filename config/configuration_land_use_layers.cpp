// Land-use layers and the grids of the land-use parameters per layer at the start of the
// run, with the per-cell state of the dynamic phenology. Every cell of a layer holds the
// position of its land-use entry; the parameter grids hold the table values of that
// entry at the start date, where the entry asks for them.
#include <algorithm>
#include <cmath>
#include <string>

#include "config/configuration.h"
#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"

namespace hydmo {

namespace {

using namespace internal_parameter_bits;

// Shared by the calls below that claim a table entry, so running out of entries gives the same
// text whichever grid asked for one.
std::string NoFreeEntryMessage() {
  return "no free grid found in memory (at position " + std::to_string(kGridTableLimit) + ")\n";
}

}  // namespace

// ---- stage 13 ----

void Configuration::RunLandUseLayerStage() {
  // FindGrid gives 0 when no grid has that name; valid entries start at 1, so 0 can double as the
  // "absent" answer throughout this code.
  const int index = FindGrid(grids::kLandUse.Name(), false);
  CheckLandUseCodes(index);
  // A run without land use ends up with no layers. UpdateDynamicPhenology tests landUseLayerCount
  // and skips its per-layer work when it is 0.
  if (index == 0) {
    landUseLayers.clear();
    landUseLayerCount = 0;
    return;
  }
  GridTableEntry& entry = (*gridTable)[index];
  // Slots 0 and 1 will both point at the grid that was read, so layer numbers start at 1 here just
  // as they do with a multi-layer table. No copy is made: a write through one slot shows in the
  // other.
  if (multiLayerLandUseTable == nullptr) {
    // The grid itself is the only layer; it is found under the layer's name from now on.
    landUseLayers.assign(2, entry.grid);
    entry.gridName = grids::kLandUseOfLayer.Member(1).Name();
    landUseLayerCount = 1;
    return;
  }
  CreateLandUseLayerGrids();
}

// Splits the land-use grid into one grid per layer. Slot 0 of landUseLayers keeps the grid that
// was read, whose cells hold positions in the multi-layer table; slots 1 to n get new grids that
// FillLandUseLayerGrids derives from it. With three layers the vector therefore has four slots.
void Configuration::CreateLandUseLayerGrids() {
  const int landUseIndex = FindGrid(grids::kLandUse.Name(), false);
  const int entries = multiLayerLandUseTable[0].GetCode();
  // The number of entries sits in record 0 as its code. The layer count of the first real entry is
  // used for the whole grid; an empty table gives n = 0, and only slot 0 remains.
  const int n = entries >= 1 ? multiLayerLandUseTable[1].GetLayerCount() : 0;
  landUseLayers.assign(static_cast<std::size_t>(n) + 1, nullptr);
  landUseLayers[0] = (*gridTable)[landUseIndex].grid;
  int first = 1;
  int last = geometry.nrows;
  DomainRows(first, last);
  for (int k = 1; k <= n; ++k) {
    const std::string name = grids::kLandUseOfLayer.NameOf(k, {});
    const int index = CreateGrid(name, name, first, last, 0, NoFreeEntryMessage());
    landUseLayers[static_cast<std::size_t>(k)] = (*gridTable)[index].grid;
  }
  landUseLayerCount = n;
  // The fill has to come before the halo exchange, otherwise the neighbouring rows would receive
  // cells without codes. The exchange gets the matrix itself here, with index 0 in place of a
  // table index.
  FillLandUseLayerGrids(true);
  for (int k = 1; k <= n; ++k) ExchangeGridHalo(0, landUseLayers[static_cast<std::size_t>(k)]);
}

// Translates the table positions in slot 0 into the code of each layer. At set-up it covers the
// domain rows without a column range; otherwise it stays within the process's own rows and the
// stored column ranges. multiLayerLandUseTable must be loaded before the call.
void Configuration::FillLandUseLayerGrids(bool atSetUp) {
  // An empty vector gives n = -1, so the test below returns before anything is indexed.
  const int n = static_cast<int>(landUseLayers.size()) - 1;
  const GridMatrix positions = landUseLayers.empty() ? nullptr : landUseLayers[0];
  if (n < 1 || positions == nullptr) return;
  const GridMatrix zones = (*gridTable)[1].grid;
  const double nodata = geometry.nodata_value;
  const double rank = mpiRank;
  const int entries = multiLayerLandUseTable[0].GetCode();
  int first = geometry.FirstOwnRow;
  int last = geometry.LastOwnRow;
  if (atSetUp) DomainRows(first, last);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = first; r <= last; ++r) {
    const auto [c0, c1] = ColumnsOfRow(atSetUp ? nullptr : rowColumnRange, r, geometry.ncols);
    for (int c = c0; c <= c1; ++c) {
      // The row pointer of mpiRegions is tested before it is indexed, because the rows walked at
      // set-up may include some without region data.
      const bool own = zones[r][c] > nodata && mpiRegions[r] != nullptr && mpiRegions[r][c] == rank;
      const double value = positions[r][c];
      // The range is tested on the double before the cast, so nodata or a number beyond the table
      // never becomes an index. With 5 entries, 3 selects record 3, while 0 and 7 give p = 0 and
      // lead to kNoCode in each layer. Cells that are not the process's own get nodata instead,
      // which keeps the two cases apart.
      const int p = own && value >= 1 && value <= entries ? static_cast<int>(value) : 0;
      for (int k = 1; k <= n; ++k) {
        double& cell = landUseLayers[static_cast<std::size_t>(k)][r][c];
        if (!own)
          cell = nodata;
        else
          cell =
              p > 0 ? multiLayerLandUseTable[p].GetLayerCode(k) : MultiLayerLandUseRecord::kNoCode;
      }
    }
  }
}

// ---- stage 14 ----

int Configuration::LookUpOrCreateParameterGrid(const std::string& name, int first, int last,
                                               bool* created) {
  // A grid that already exists under the name wins and keeps its values; a new one is made only
  // when the search fails. The created flag is set before either return, so the caller can tell
  // input from a fresh grid.
  const int found = FindGrid(name, false);
  if (created != nullptr) *created = found == 0;
  if (found > 0) return found;
  return CreateGrid(name, name, first, last, 0, NoFreeEntryMessage());
}

// Prepares the parameter grids for layerCount layers. It first scans the land-use table for what
// the run needs, then finds or creates the grids shared by the layers, and last handles layer
// after layer: grids, fix-point stacks, links from the records to the grids, start values.
// landUseLayers must already be filled, since the start values are looked up through it.
void Configuration::generateMultiLayerParameterGrids(int layerCount) {
  *diagnostics_ << "1" << kEndEntry;
  const int n = layerCount;
  const int entries = landUseTable != nullptr ? landUseTable[0].GetCode() : 0;
  // These three are gathered over the whole table, so they are cleared first. The largest
  // fix-point count sizes the stacks of all cells: entries with 2, 5 and 3 fix points give 5
  // levels, and the shorter entries leave their upper levels at nodata.
  maxFixPointCount = 0;
  dynamicPhenology = false;
  multipleStarts = false;
  for (int i = 1; i <= entries; ++i) {
    LandUseRecord& record = landUseTable[i];
    maxFixPointCount = std::max(maxFixPointCount, record.GetFixPointCount());
    const int method = record.GetMethod();
    // The range test relies on the four dynamic methods having consecutive values.
    if (method >= LandUseRecord::kDynamicPhenology1 && method <= LandUseRecord::kDynamicPhenology4)
      dynamicPhenology = true;
    if (method == LandUseRecord::kDynamicPhenology3 || method == LandUseRecord::kDynamicPhenology4)
      multipleStarts = true;
    record.InitDynamicStart(startDate.day, startDate.month, startDate.year);
  }
  // Unlike the grids below, albedo is not created on demand; without it the run stops here.
  albedoIndex = FindGrid(grids::kAlbedo.Name(), false);
  if (albedoIndex == 0) {
    *diagnostics_ << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must "
                     "be read in as standard or variable grid (there, it can be created "
                     "automatically)"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kGridTable);
  }
  int first = 1;
  int last = geometry.nrows;
  BandRows(first, last);
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = (*gridTable)[1].grid;

  surfaceEvaporationResistanceIndex = LookUpOrCreateParameterGrid(
      grids::kSurfaceEvaporationResistance.Name(), first, last, nullptr);
  // The temperature grids and the seven-day stack exist only when at least one entry uses a
  // dynamic method. Code that reads their indices has to test dynamicPhenology first.
  if (dynamicPhenology) {
    temperatureAverageIndex =
        LookUpOrCreateParameterGrid(grids::kAverageTemperature.Name(), first, last, nullptr);
    startDayOfLeafFallIndex =
        LookUpOrCreateParameterGrid(grids::kLeafFallStart.Name(), first, last, nullptr);
    temperatureMovingAverageIndex = FindGrid(grids::kWeeklyMeanTemperature.Name(), false);
    if (temperatureMovingAverageIndex == 0) {
      // A new weekly grid takes over the write digit of the daily-mean grid.
      const int writeCode = (*gridTable)[temperatureAverageIndex].writeDigit1;
      temperatureMovingAverageIndex =
          CreateGrid(grids::kWeeklyMeanTemperature.Name(), grids::kWeeklyMeanTemperature.Name(),
                     first, last, writeCode, NoFreeEntryMessage());
      GridMatrix grid = (*gridTable)[temperatureMovingAverageIndex].grid;
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) grid[r][c] = zones[r][c] != nodata ? 0 : nodata;
    }
    // The daily means of the last seven days live in a stack of 8 levels beside the grid
    // (level 0 counts cold days); a grid given without it starts a new week.
    GridTableEntry& entry = (*gridTable)[temperatureMovingAverageIndex];
    if (entry.stack == nullptr) {
      const int ownFirst = geometry.FirstOwnRow;
      const int ownLast = geometry.LastOwnRow;
      // The last argument is the highest level, so levels 0 to 7 exist and the fill below writes 8
      // values per cell. The stack spans only the process's own rows, whereas the grid beside it
      // covers the band rows.
      StackMatrix stack = NewStack(ownFirst, ownLast, 7);
      for (int r = ownFirst; r <= ownLast; ++r)
        for (int c = 1; c <= geometry.ncols; ++c)
          std::fill(stack[r][c], stack[r][c] + 8, zones[r][c] != nodata ? 0.0 : nodata);
      // Once attached to the entry, the stack is found by the test above on a later call and its
      // days are kept.
      entry.stack = stack;
      entry.levelCount = 7;
      entry.gridKeptByOwner = 1;
    }
    temperatureMovingAverageStack = entry.stack;
  }

  // Slot 0 stays unused so that layer numbers index directly. All vectors get their final size
  // here, before the loop below passes their data pointers to the records.
  for (int kind = 0; kind < kLayerGridKinds; ++kind) {
    layerGrids[kind].assign(static_cast<std::size_t>(n) + 1, nullptr);
    layerGridIndices[kind].assign(static_cast<std::size_t>(n) + 1, 0);
  }
  for (auto& given : phenologyStateGiven) given.assign(static_cast<std::size_t>(n) + 1, false);
  multipleStartTimes.assign(static_cast<std::size_t>(n) + 1, nullptr);
  multipleStartTimesIndices.assign(static_cast<std::size_t>(n) + 1, 0);

  for (int k = 1; k <= n; ++k) {
    // The kinds from kForcingSumGrid onwards hold phenology state. Without dynamic phenology the
    // loop stops before them and their slots stay null, so the enumeration must keep them last.
    const int kinds = dynamicPhenology ? kLayerGridKinds : kForcingSumGrid;
    for (int kind = 0; kind < kinds; ++kind) {
      bool created = false;
      const int index =
          LookUpOrCreateParameterGrid(kLayerGrids[kind]->NameOf(k, {}), first, last, &created);
      layerGridIndices[kind][static_cast<std::size_t>(k)] = index;
      layerGrids[kind][static_cast<std::size_t>(k)] = (*gridTable)[index].grid;
      // Flags 0 to 3 follow the enumeration from kForcingSumGrid on. SetLayerParameters reads them
      // as forcing sum, start day, chilling sum and threshold, so that order must not change.
      if (kind >= kForcingSumGrid)
        phenologyStateGiven[kind - kForcingSumGrid][static_cast<std::size_t>(k)] = !created;
    }
    if (multipleStarts) FillMultipleStartTimes(k);
    // The records are linked once, in the first pass, with pointers to the arrays of layer grids
    // rather than to one layer. Slots of higher layers are filled later in the same storage;
    // resizing these vectors afterwards would leave the pointers dangling.
    if (k == 1) {
      for (int i = 1; i <= entries; ++i) {
        LandUseRecord& record = landUseTable[i];
        const int method = record.GetMethod();
        if (method < LandUseRecord::kDynamicPhenology1 ||
            method > LandUseRecord::kDynamicPhenology4)
          continue;
        record.SetStartDayGrids(layerGrids[kPhenologyStartGrid].data());
        record.SetForcingThresholdGrids(layerGrids[kForcingThresholdGrid].data());
        record.SetForcingSumGrids(layerGrids[kForcingSumGrid].data());
        record.SetFixPointDayStacks(multipleStarts ? multipleStartTimes.data() : nullptr,
                                    maxFixPointCount);
      }
    }
    // This comes last in the pass, since it needs the layer's grids, its fix-point stack and the
    // links set on the records.
    SetLayerParameters(k);
  }
}

// Provides the fix-point days of one layer. Levels 1 to L hold the day of each fix point, and
// level 0 holds the forcing threshold of the last fix point already passed at the start date. A
// stack that is already registered under the name is used as it is, without recomputing it.
void Configuration::FillMultipleStartTimes(int layer) {
  const std::string name = grids::kMultipleStartTimes.NameOf(layer, {});
  const std::size_t k = static_cast<std::size_t>(layer);
  const int found = FindGrid(name, true);
  if (found > 0 && (*gridTable)[found].stack != nullptr) {
    multipleStartTimesIndices[k] = found;
    multipleStartTimes[k] = (*gridTable)[found].stack;
    if (layer == 1) multipleStartTimesIndex = found;
    return;
  }
  const int L = maxFixPointCount;
  int first = 1;
  int last = geometry.nrows;
  DomainRows(first, last);
  const int index = FreeGridIndex(NoFreeEntryMessage());
  StackMatrix stack = NewStack(first, last, L);
  // The entry carries a grid of the first fix-point days as well: the name searches stop
  // at an entry without grid, which would hide every grid registered after it.
  GridMatrix grid = NewGrid(first, last);
  RegisterGrid(index, name, grid, stack, L, name, 3, first, last);
  (*gridTable)[index].gridKeptByOwner = 1;
  // The entry is registered by hand here instead of through CreateGrid, so the count is raised
  // here as well.
  ++gridCount;
  multipleStartTimesIndices[k] = index;
  multipleStartTimes[k] = stack;
  if (layer == 1) multipleStartTimesIndex = index;

  // Day of the year of the start date: with 31 and 28 days for the first two months, 15 March
  // gives 15 + 31 + 28 = 74.
  int startDayOfYear = startDate.day;
  for (int m = 1; m < startDate.month && m <= 12; ++m) startDayOfYear += daysPerMonth[m];
  const GridMatrix zones = (*gridTable)[1].grid;
  const GridMatrix dem = (*gridTable)[2].grid;
  const GridMatrix positions = landUseLayers[k];
  const double nodata = geometry.nodata_value;
  const double rank = mpiRank;
  int bandFirst = first;
  int bandLast = last;
  BandRows(bandFirst, bandLast);
  for (int r = bandFirst; r <= bandLast; ++r)
    for (int c = 1; c <= geometry.ncols; ++c) {
      double* q = stack[r][c];
      q[0] = 0;
      const double p = positions[r][c];
      const bool valid = zones[r][c] > nodata && mpiRegions[r][c] == rank && p > nodata && p >= 1;
      if (!valid) {
        std::fill(q + 1, q + L + 1, nodata);
        grid[r][c] = nodata;
        continue;
      }
      const LandUseRecord& record = landUseTable[static_cast<int>(p)];
      for (int f = 1; f <= L; ++f) {
        const double threshold = record.GetForcingThreshold(f);
        // Three cases: a level beyond the entry's own fix points is nodata; a fix point with a
        // threshold of 0 or more that still lies ahead is -1, not yet reached; otherwise the day
        // is shifted with height, relative to 400 m. With a dependence of 0.03, day 100 and a
        // height of 650, the shift is 7.5, cut to 7, which gives day 107. At a height of 150 it is
        // cut towards zero to -7, giving 93.
        if (f > record.GetFixPointCount())
          q[f] = nodata;
        else if (threshold >= 0 && startDayOfYear < record.GetJulDay(f))
          q[f] = -1;
        else
          q[f] = std::trunc(record.GetAltDep(f) * (dem[r][c] - 400)) + record.GetJulDay(f);
        // Later fix points overwrite earlier ones. With days 60, 90 and 140, thresholds 0, 150 and
        // 200 and a start on day 100, level 0 ends at 150: the first threshold is not positive and
        // the third day is still ahead.
        if (f <= record.GetFixPointCount() && startDayOfYear >= record.GetJulDay(f) &&
            threshold > 0)
          q[0] = threshold;
      }
      // With L = 0 the stack has no level 1 to copy.
      grid[r][c] = L >= 1 ? q[1] : nodata;
    }
}

// Writes the start values of one layer for the band rows. Cells without a valid land-use entry
// become nodata; in the others the record supplies the parameters it is asked for, the vegetation
// period is opened, and the results are limited to usable ranges. Soil evaporation resistance and
// albedo have a single grid for the layers together, so only layer 1 writes them.
void Configuration::SetLayerParameters(int layer) {
  const std::size_t k = static_cast<std::size_t>(layer);
  int first = 1;
  int last = geometry.nrows;
  BandRows(first, last);
  const GridMatrix zones = (*gridTable)[1].grid;
  const GridMatrix dem = (*gridTable)[2].grid;
  const GridMatrix positions = landUseLayers[k];
  const GridMatrix albedo = (*gridTable)[albedoIndex].grid;
  const GridMatrix evaporation = (*gridTable)[surfaceEvaporationResistanceIndex].grid;
  // The phenology kinds are null here when no entry is dynamic; they may be touched only under the
  // phenology flag.
  GridMatrix g[kLayerGridKinds] = {};
  for (int kind = 0; kind < kLayerGridKinds; ++kind) g[kind] = layerGrids[kind][k];
  const double nodata = geometry.nodata_value;
  const double rank = mpiRank;
  const ModelDate start = startDate;
  const bool phenology = dynamicPhenology;
  bool given[4] = {};
  if (phenology)
    for (int i = 0; i < 4; ++i) given[i] = phenologyStateGiven[i][k];
  DiagnosticsStream& diag = *diagnostics_;

  // An exception must not leave an OpenMP loop. Each row therefore catches its ExitCode, the first
  // one recorded is kept, and it is thrown again after the loop has ended.
  RunAgreed([&] {
    int failure = 0;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = first; r <= last; ++r) {
      try {
        for (int c = 1; c <= geometry.ncols; ++c) {
          const bool own = zones[r][c] > nodata && mpiRegions[r][c] == rank;
          const double p = positions[r][c];
          // The negated comparison also catches a NaN, which would pass a plain "p <= nodata" test
          // and then be cast to an index.
          if (!own || !(p > nodata) || p < 1) {
            for (int kind :
                 {kRootDepthGrid, kLeafAreaIndexGrid, kVegetationCoverGrid, kCanopyResistanceGrid,
                  kInterceptionResistanceGrid, kRoughnessLengthGrid, kVegetationStartGrid,
                  kVegetationStopGrid, kVegetationDurationGrid})
              g[kind][r][c] = nodata;
            if (phenology)
              for (int kind :
                   {kForcingSumGrid, kPhenologyStartGrid, kChillingSumGrid, kForcingThresholdGrid})
                g[kind][r][c] = nodata;
            if (layer == 1) evaporation[r][c] = nodata;
            // Albedo comes from input and is blanked only in the process's own cells, unlike the
            // grids above.
            if (layer == 1 && own) albedo[r][c] = nodata;
            continue;
          }
          LandUseRecord& record = landUseTable[static_cast<int>(p)];
          const int method = record.GetMethod();
          // kDynamicPhenology3 is left out, so its cells keep whatever the state grids hold.
          if (phenology && (method == LandUseRecord::kDynamicPhenology1 ||
                            method == LandUseRecord::kDynamicPhenology2 ||
                            method == LandUseRecord::kDynamicPhenology4)) {
            // A state that no input gave is unknown: the entry's own start values apply,
            // as they do for a negative value given.
            double& forcing = g[kForcingSumGrid][r][c];
            double& startDay = g[kPhenologyStartGrid][r][c];
            double& chilling = g[kChillingSumGrid][r][c];
            double& threshold = g[kForcingThresholdGrid][r][c];
            if (forcing < 0 || !given[0]) forcing = 0;
            if (startDay < 0 || !given[1]) startDay = record.GetStartOffset();
            // The else branch writes to the record, which cells in other threads may share; hence
            // the critical section.
            if (chilling < 0 || !given[2]) {
              chilling = 0;
            } else {
              // A chilling state given: the entry's own model takes over at once.
#pragma omp critical(hydmo_land_use_start_flag)
              record.SetStartFlag(0);
            }
            if (threshold < 0 || !given[3]) threshold = record.GetFStar();
          }
          const double z = dem[r][c];
          const int d = start.day;
          const int m = start.month;
          const int y = start.year;
          // A parameter whose bit is not set keeps the value already in its grid, for example one
          // read from input. The limits further down apply to it all the same.
          if (record.UsesInternalParameter(kRootDepthBit))
            g[kRootDepthGrid][r][c] = record.GetRootDepthAtDate(diag, d, m, y, z, layer, r, c);
          if (record.UsesInternalParameter(kLeafAreaIndexBit))
            g[kLeafAreaIndexGrid][r][c] = record.GetLAIAtDate(diag, d, m, y, z, layer, r, c);
          if (record.UsesInternalParameter(kVegetationCoverBit))
            g[kVegetationCoverGrid][r][c] = record.GetVCFAtDate(diag, d, m, y, z, layer, r, c);
          if (record.UsesInternalParameter(kCanopyResistanceBit))
            g[kCanopyResistanceGrid][r][c] = record.GetRscAtDate(diag, d, m, y, z, layer, r, c);
          if (record.UsesInternalParameter(kInterceptionResistanceBit))
            g[kInterceptionResistanceGrid][r][c] =
                record.GetRsInterceptionAtDate(diag, d, m, y, z, layer, r, c);
          if (record.UsesInternalParameter(kRoughnessLengthBit))
            g[kRoughnessLengthGrid][r][c] = record.GetZ0AtDate(diag, d, m, y, z, layer, r, c);
          if (layer == 1 && record.UsesInternalParameter(kSoilEvaporationBit))
            evaporation[r][c] = record.GetRsEvaporationAtDate(diag, d, m, y, z, layer, r, c);
          if (layer == 1 && record.UsesInternalParameter(kAlbedoBit))
            albedo[r][c] = record.GetAlbedoAtDate(diag, d, m, y, z, 1, r, c);
          // A positive start day that is already in the grid is kept; otherwise the record is
          // asked.
          if (g[kVegetationStartGrid][r][c] <= 0)
            g[kVegetationStartGrid][r][c] =
                record.GetVegetationPeriodStart(diag, d, m, y, z, layer, r, c);
          g[kVegetationDurationGrid][r][c] = 0;
          // A stop of -1 marks the period as still open. UpdateDynamicPhenology lengthens the
          // duration while the stop is 0 or less, and RefreshCellParameters asks for a stop day
          // while it is negative.
          g[kVegetationStopGrid][r][c] = -1;

          double& rootDepth = g[kRootDepthGrid][r][c];
          double& cover = g[kVegetationCoverGrid][r][c];
          double& lai = g[kLeafAreaIndexGrid][r][c];
          double& rsc = g[kCanopyResistanceGrid][r][c];
          double& rsi = g[kInterceptionResistanceGrid][r][c];
          double& z0 = g[kRoughnessLengthGrid][r][c];
          // The limits also catch values that came from input: a root depth of -9999 becomes 0.01
          // and a cover of 1.2 becomes 1. Root depth and roughness length stay above zero, while
          // the others may be zero.
          rootDepth = std::max(rootDepth, 0.01);
          cover = std::clamp(cover, 0.0, 1.0);
          lai = std::max(lai, 0.0);
          rsc = std::max(rsc, 0.0);
          rsi = std::max(rsi, 0.0);
          if (layer == 1) evaporation[r][c] = std::max(evaporation[r][c], 0.0);
          z0 = std::max(z0, 0.01);
        }
      } catch (const ExitCode& e) {
#pragma omp critical(hydmo_land_use_failure)
        if (failure == 0) failure = e.code;
      }
    }
    if (failure != 0) ThrowExitCode(failure);
  });

  // The exchange runs after the limits are applied, so neighbouring processes receive the final
  // values.
  for (int kind : {kRootDepthGrid, kVegetationCoverGrid, kLeafAreaIndexGrid, kCanopyResistanceGrid,
                   kInterceptionResistanceGrid})
    ExchangeGridHalo(layerGridIndices[kind][k], nullptr);
  if (layer == 1) ExchangeGridHalo(surfaceEvaporationResistanceIndex, nullptr);
  ExchangeGridHalo(layerGridIndices[kRoughnessLengthGrid][k], nullptr);
}

}  // namespace hydmo
