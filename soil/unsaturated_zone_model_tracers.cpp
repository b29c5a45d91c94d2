// The tracers of the soil model: per tracer its stack in the soil columns, statistics,
// control-point file and runoff concentration grids; the start of the soil, baseflow and
// total runoff concentrations; the booking of every sub-step and the step's end; the
// surface elements in the storage content file; the release.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "soil/soil_solutes.h"
#include "soil/unsaturated_zone_model.h"

namespace hydmo {

namespace {

// Turns water content times layer thickness in metres into millimetres of water: 0.3 in a layer of
// 0.1 m is 30 mm.
constexpr double kMillimetresPerMetre = 1000;
// Decay per minute and day of half-life, as the soil model has always used it (close to
// ln 2 / 1440 but not equal to it).
constexpr double kDecayPerMinute = 0.00048135220864810215;

}  // namespace

// Needs the solver grids bound beforehand, because CreateTracerStack reads water content and water
// table from them. BindSoluteGrids has to follow, since it copies the pointers and the decay
// factor set here.
void UnsaturatedZoneModel::SetUpSoilTracer(int t) {
  const TracerDefinition& def = tracerDefinitions[t];
  SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
  // The soil model decays per sub-step and keeps its own factor.
  const double substepMinutes = timeStep / std::max(substepCount, 1);
  // A half-life of 10 days and a sub-step of 60 minutes give exp(-0.00289), about 0.9971. Other
  // tracers get 1, which changes nothing when multiplied. The lower bound of 1 on the sub-step
  // count avoids a division by zero.
  x.decayFactor =
      def.radioactive != 0 ? std::exp(-substepMinutes * kDecayPerMinute / def.half_time) : 1;

  const std::string title =
      "tracer concentration for tracer " + std::to_string(t) + " (" + def.name + ") ";
  // The statistic is tied to x.records, which FinishTracerStep fills before it calls FinishStep.
  x.statistic = MakeStatistic(
      x.records, NamedOutput{TracerFileName(def, moduleName_, def.statext), def.statcode}, 99,
      title);

  x.arrival = in_.tracerArrival[static_cast<std::size_t>(t)];
  // Where the control point lies elsewhere the buffer is never allocated. Its capacity of 0 is
  // what the later row and write methods test.
  if (ControlPointIsHere()) OpenTracerControlPointFile(t);
  CreateTracerStack(t);
  x.siltingUp = in_.tracerSiltingUp[static_cast<std::size_t>(t)];
  x.baseflow.Resize(subbasins_.count);
}

void UnsaturatedZoneModel::OpenTracerControlPointFile(int t) {
  const TracerDefinition& def = tracerDefinitions[t];
  SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
  const int n = soilLayerCount_;
  // One column more than there are layers, because layers count from 1 and column 0 stays unused.
  x.point.Allocate(n + 1);
  x.point.firstColumn = 1;
  x.pointFile = TracerFileName(def, "point", def.statext);
  std::string header = "YY\tMM\tDD\tHH\ttracer concentration for tracer " + std::to_string(t) +
                       " (" + def.name + ") [" + std::to_string(parameters_.controlRow) + "][" +
                       std::to_string(parameters_.controlColumn) + "]";
  // The first layer number completes the name begun above: for control cell 12, 7 and two layers
  // the line ends in [12][7][1], a tab, [2] and a tab.
  for (int k = 1; k <= n; ++k) header += "[" + std::to_string(k) + "]\t";
  header += "\n";
  // Opening for writing empties a file left from an earlier run. It is closed again at once, and
  // rows are added later from the buffer.
  std::FILE* file = std::fopen(x.pointFile.c_str(), "wt");
  const bool written =
      file != nullptr && std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // Buffered text may reach the disk only on closing, so a failed close counts as a failed write.
  // The null pointer carries that result to the check below.
  if (file != nullptr && std::fclose(file) != 0) file = nullptr;
  if (!written || file == nullptr) {
    if (diagnostics_)
      *diagnostics_ << "FATAL: error opening tracer concentration file " << x.pointFile
                    << kEndEntry;
    ThrowExitCode(exit_codes::kControlPointOpen);
  }
}

// Builds the tracer's stack, from file or from the initial concentrations, then its runoff grids.
// An evaporating tracer's stack holds concentrations, any other's holds amounts, and every reader
// of the stack has to make that distinction.
void UnsaturatedZoneModel::CreateTracerStack(int t) {
  const TracerDefinition& def = tracerDefinitions[t];
  SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
  const int n = soilLayerCount_;
  const int first = geometry.FirstOwnRow;
  const int last = geometry.LastOwnRow;
  const double nodata = geometry.nodata_value;
  // The stack takes the first free entry, its runoff concentrations the next free ones;
  // a full table ends the set-up before a stored stack is read.
  auto freeEntry = [&](int from) {
    return FreeEntryFrom(from,
                         "FATAL: no free grid left. please contact the author to set the number "
                         "of grids to a larger value ");
  };
  const int stackEntry = freeEntry(1);
  const std::string file = TracerFileName(def, moduleName_, def.gridext);
  if (readGridFlag == 1) {
    const int levels = ReadOwnedStack(file, x.stack);
    // The loops here and in the other methods run over layers 1 to n of each column, so a stack of
    // another depth cannot be used.
    if (levels != n) {
      if (diagnostics_) {
        *diagnostics_ << "FATAL: wrong number of levels in stack " << file << " (there are "
                      << levels << " levels, it must be " << n << kEndEntry;
      }
      ThrowExitCode(exit_codes::kStackLevels);
    }
  } else {
    x.stack = AllocateStack(first, last);
  }
  // Process 0 holds the lake cells of every process in it: the lakes' balance there gives
  // their cells its concentrations.
  x.soilConcentration =
      AllocateGrid(mpiRank == 0 ? 1 : first, mpiRank == 0 ? geometry.nrows : last);
  if (readGridFlag == 1) {
    // Every layer of a stored stack holds an amount or a concentration, never below 0.
    CheckStateStack(file, x.stack, 1, n, [](int, int, int) { return StateRange{}; });
  }
  // The column's content and table as the column solve binds them.
  const StackMatrix theta = solverContext_.grids.theta;
  const GridMatrix level = solverContext_.grids.groundwaterLevel;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      double* v = x.stack[r][c];
      const bool cell = IsZoneCell(r, c);
      x.soilConcentration[r][c] = cell ? 0 : nodata;
      // Nothing waits at the surface of a column at the start.
      if (cell) v[0] = 0;
      // A stored stack keeps its layer values and has only its surface entry cleared.
      // ReadTracerSurface can fill that entry afterwards.
      if (readGridFlag == 1) continue;
      if (!cell) {
        for (int k = 0; k <= n; ++k) v[k] = nodata;
        continue;
      }
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      const double* dz = soilTable[soil].GetThickness();
      // The table is given as a layer position and rounded to the nearest layer: 4.6 becomes 5, so
      // layers 1 to 4 start with soilini and those from 5 down with gwini.
      const long w = std::lround(level[r][c]);
      for (int k = 1; k <= n; ++k) {
        const double start = k < w ? def.soilini : def.gwini;
        // An initial concentration of 10 in a layer of 0.1 m with water content 0.3 is stored as
        // the amount 10 * 0.3 * 1000 * 0.1 = 300.
        v[k] = def.evaporating != 0 ? start : start * theta[r][c][k] * kMillimetresPerMetre * dz[k];
      }
    }
  }
  x.stackEntry = stackEntry;
  owned_.Registered(stackEntry);
  RegisterGrid(x.stackEntry, file, x.soilConcentration, x.stack, n,
               NameOf(grids::kStoredConcentration.Member(t)), def.gridcode, first, last);
  // The soil concentration is written as computed, not as level 1 of the stack.
  (*gridTable)[x.stackEntry].gridKeptByOwner = 1;

  // Allocates one runoff grid, 0 in zone cells and nodata elsewhere, and registers it. The entry
  // number is returned with it so that the next search can start behind it.
  auto runoffGrid = [&](const GridRef& name, int from) {
    GridMatrix g = AllocateGrid(first, last);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= geometry.ncols; ++c) g[r][c] = IsZoneCell(r, c) ? 0 : nodata;
    const int entry = freeEntry(from);
    owned_.Registered(entry);
    const std::string text = NameOf(name);
    RegisterGrid(entry, text, g, nullptr, 0, text, 0, first, last);
    return std::pair{g, entry};
  };
  // Each search starts behind the previous entry, which keeps a tracer's grids in ascending order:
  // with the stack at 7, direct runoff gets 8 or later and interflow an entry after that.
  const auto [direct, directEntry] =
      runoffGrid(grids::kDirectRunoffConcentration.Member(t), x.stackEntry + 1);
  x.direct = direct;
  x.interflow = runoffGrid(grids::kInterflowConcentration.Member(t), directEntry + 1).first;
}

// Hands the solver copies of the pointers and flags held in tracers_. It has to run after the
// set-up of all tracers, and again whenever one of these grids is replaced.
void UnsaturatedZoneModel::BindSoluteGrids() {
  SoilSoluteGrids& s = solverContext_.solutes;
  // Entry 0 of tracers_ is no tracer, so the count is one less than the size. The lower bound of 1
  // makes an empty vector give 0 instead of -1.
  const int count = static_cast<int>(std::max<std::size_t>(tracers_.size(), 1)) - 1;
  s.Resize(count);
  // Reset ahead of the early return, so that no pointer from a previous binding stays behind.
  s.aquiferThickness = nullptr;
  if (count == 0) return;
  if (inputs_.groundwaterFlag != 0)
    s.aquiferThickness = FindGridMatrix(grids::kAquiferThickness.Member(1));
  for (int t = 1; t <= count; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const TracerDefinition& def = tracerDefinitions[t];
    SoilTracer& x = tracers_[i];
    // Taken only with a groundwater model. StartTracerConcentrations later checks the pointer for
    // null before it writes through it.
    if (inputs_.groundwaterFlag != 0) x.groundwater = in_.tracerGroundwater[i];
    s.tracers[i] =
        SoluteTracer{def.evaporating != 0, def.radioactive != 0, x.decayFactor, def.max_conc};
    s.stacks[i] = x.stack;
    s.arrival[i] = x.arrival;
    s.siltingUp[i] = x.siltingUp;
    s.groundwater[i] = x.groundwater;
    s.directRunoff[i] = x.direct;
    s.interflow[i] = x.interflow;
  }
}

// Gives the concentration in the layer holding the water table. An evaporating tracer's value is
// returned as stored, while an amount is first divided over the layer's water by
// AmountConcentration.
double UnsaturatedZoneModel::TableConcentration(int t, int r, int c) const {
  const SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
  const int n = soilLayerCount_;
  // The clamp keeps the index within the column: a table at 12.3 under a column of 10 layers reads
  // layer 10, one at 0.2 reads layer 1.
  const int w = static_cast<int>(
      std::clamp<long>(std::lround(solverContext_.grids.groundwaterLevel[r][c]), 1, n));
  const double value = x.stack[r][c][w];
  const TracerDefinition& def = tracerDefinitions[t];
  if (def.evaporating != 0) return value;
  const int soil = static_cast<int>(in_.soilTypes[r][c]);
  return AmountConcentration(value, solverContext_.grids.theta[r][c][w],
                             soilTable[soil].GetThickness()[w]);
}

// Gives the soil and groundwater concentration grids their starting values from the water table
// layer. It has to come after BindSoluteGrids, which sets the groundwater pointer.
void UnsaturatedZoneModel::StartTracerConcentrations() {
  for (int t = 1; t < static_cast<int>(tracers_.size()); ++t) {
    SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    const double limit = tracerDefinitions[t].max_conc;
    const bool nonEvaporating = tracerDefinitions[t].evaporating == 0;
    ForEachSubbasinCell([&](int r, int c, int) {
      // Works on a copy, so the limit below caps only the starting grids and the amount in the
      // stack stays whole.
      double v = TableConcentration(t, r, c);
      // A maximum of 0 or below sets no limit.
      if (nonEvaporating && limit > 0 && v > limit) v = limit;
      x.soilConcentration[r][c] = v;
      if (x.groundwater != nullptr) x.groundwater[r][c] = v;
    });
  }
}

// Adds one cell's sub-step to the sums of its subbasin s, with w as the cell's weight and k as a
// factor on the flows. Each booking carries the flow, the weighted load and the weighted flow, so
// that load divided by flow later gives a flow-weighted concentration.
void UnsaturatedZoneModel::BookTracerCell(int r, int c, int s, double w, double k, int directZone,
                                          int interZone) {
  const SoilSolverGrids& g = solverContext_.grids;
  const bool groundwaterModel = inputs_.groundwaterFlag != 0;
  // With a groundwater model, the exfiltration to the river takes the place of the soil model's
  // own baseflow. If the chosen grid is absent, q is 0 and no baseflow is booked.
  const GridMatrix source = groundwaterModel ? g.riverExfiltration : g.baseflow;
  const double q = source != nullptr ? source[r][c] : 0;
  // Start of the record array, needed to turn the zone pointers below into plain indices.
  FlowTimeZoneRecord* const directRecords = directRunoffTimeZones_.Records().data();
  FlowTimeZoneRecord* const interRecords = interflowTimeZones_.Records().data();
  const double directflow = g.directflow[r][c];
  const double interflow = g.interflow[r][c];
  for (int t = 1; t < static_cast<int>(tracers_.size()); ++t) {
    SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    // A tracer that does not evaporate already has a load in its runoff grids, so multiplying by
    // the water again would count the flow twice.
    const bool evaporating = tracerDefinitions[t].evaporating != 0;
    // The load of the sub-step: an evaporating tracer's concentration times its water.
    const double d = evaporating ? x.direct[r][c] * directflow : x.direct[r][c];
    const double i = evaporating ? x.interflow[r][c] * interflow : x.interflow[r][c];
    // Pointer difference as index: if the zones of tracer t and subbasin s begin 40 records in,
    // directZone 3 becomes 43.
    const auto dz =
        static_cast<int>(directRunoffTimeZones_.Zones(t, s) + directZone - directRecords);
    const auto iz = static_cast<int>(interflowTimeZones_.Zones(t, s) + interZone - interRecords);
    // With directflow 4, load 12, w 2 and k 0.5 this books 2, 12 and 4. The last two give 12 / 4 =
    // 3, the cell's own concentration.
    step_.directZones.Add(dz, k * directflow, d * w * k, k * directflow * w);
    step_.interflowZones.Add(iz, k * interflow, i * w * k, k * interflow * w);
    // The baseflow carries the concentration at the table, weighted by its flow.
    if (q > 0) x.baseflow.Add(s, k * q, TableConcentration(t, r, c) * q * w * k, k * q * w);
  }
}

void UnsaturatedZoneModel::AppendTracerControlRows() {
  const int r = parameters_.controlRow;
  const int c = parameters_.controlColumn;
  const int n = soilLayerCount_;
  const ModelDate& d = currentDate;
  const StackMatrix theta = solverContext_.grids.theta;
  for (int t = 1; t < static_cast<int>(tracers_.size()); ++t) {
    SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    // Nothing to do unless OpenTracerControlPointFile ran for this tracer on this process, which
    // also guards the stack access at a control cell in another process's rows.
    if (x.point.capacity == 0) continue;
    // A row can only be appended where one is free, hence this check first. The same check after
    // the row writes a buffer as soon as it is full.
    if (x.point.rowCount >= x.point.capacity) WriteControlPointBuffer(x.pointFile, x.point);
    double* v = x.point.AppendRow(d.year, d.month, d.day, d.hour);
    const TracerDefinition& def = tracerDefinitions[t];
    const int soil = static_cast<int>(in_.soilTypes[r][c]);
    const double* dz = soilTable[soil].GetThickness();
    for (int k = 1; k <= n; ++k) {
      // A nearly dry layer would turn a small amount into a huge concentration, so a limit and a
      // substitute value are passed along. The soil grid in FinishTracerStep uses its own pair of
      // constants.
      v[k] = LayerTracerConcentration(def.evaporating != 0, x.stack[r][c][k], theta[r][c][k], dz[k],
                                      kDryPointTheta, kDryPointConcentration);
    }
    if (x.point.rowCount >= x.point.capacity) WriteControlPointBuffer(x.pointFile, x.point);
  }
}

// The argument is ignored: each allocated buffer is written whatever its value.
void UnsaturatedZoneModel::WriteTracerControlPointBuffers(bool) {
  for (int t = 1; t < static_cast<int>(tracers_.size()); ++t) {
    SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    if (x.point.capacity > 0) WriteControlPointBuffer(x.pointFile, x.point);
  }
}

// Closes a time step tracer by tracer: soil concentration, output, baseflow concentration, total
// runoff concentration, statistic. With several processes, all must call it and go through the
// tracers in the same order, because the records are reduced across them.
void UnsaturatedZoneModel::FinishTracerStep(const ModelDate& date) {
  const StackMatrix theta = solverContext_.grids.theta;
  const int subbasinCount = subbasins_.count;
  for (int t = 1; t < static_cast<int>(tracers_.size()); ++t) {
    SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    const TracerDefinition& def = tracerDefinitions[t];
    ForEachSubbasinCell([&](int r, int c, int) {
      const int soil = static_cast<int>(in_.soilTypes[r][c]);
      // From here on the grid shows layer 1, replacing the water table concentration that
      // StartTracerConcentrations put there.
      x.soilConcentration[r][c] = LayerTracerConcentration(
          def.evaporating != 0, x.stack[r][c][1], theta[r][c][1], soilTable[soil].GetThickness()[1],
          kDrySoilTheta, kDrySoilConcentration);
    });
    // Has to follow the loop above, since the registered entry includes the soil concentration
    // grid just filled.
    WriteStackOutputs(x.stackEntry);

    // The baseflow concentrations of all cells on process 0, then the total runoff's there.
    ZoneRecord* records = x.records.data();
    // A single process already has the complete sums and skips this.
    if (MpiRunning() && mpiSize > 1) ReduceZoneRecords(records, subbasinCount, true);
    for (int s = 1; s <= subbasinCount; ++s) {
      ZoneRecord& record = records[s];
      if (mpiRank == 0) {
        // A reference, so the value is stored in runoff_ and also passed on to the total runoff
        // below. A load of 30 over a flow of 10 gives 3; without flow it is 0.
        double& base = runoff_.baseflow[t][s];
        base = record.areaSum > 0 ? record.valueSum / record.areaSum : 0;
        runoff_.totalRunoff[t][s] = TotalRunoffConcentration(
            runoff_.directRunoffOutflow[0][s], runoff_.directRunoffOutflow[t][s],
            runoff_.interflowOutflow[0][s], runoff_.interflowOutflow[t][s], runoff_.baseflow[0][s],
            base);
        // The record is reused for the statistic once its baseflow sums have been read. Weights of
        // 1 make the mean equal to the total runoff concentration itself.
        record.weightSum = record.areaSum = 1;
        record.valueSum = runoff_.totalRunoff[t][s];
      } else {
        // Zeros on the other processes keep a sum over all of them equal to the value on process
        // 0.
        record.weightSum = record.valueSum = record.areaSum = 0;
      }
    }
    x.statistic->FinishStep(date.year, date.month, date.day, date.hour, date.minute, 0);
  }
}

// Rows still waiting for the control-point file are written first, as clearing tracers_ destroys
// their buffers. The solver's copies of the tracer pointers are dropped last, so nothing may be
// solved between the two.
void UnsaturatedZoneModel::FreeSoilTracers() {
  for (int t = 1; t < static_cast<int>(tracers_.size()); ++t) {
    SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    if (initialised != 0 && x.point.capacity > 0) WriteControlPointBuffer(x.pointFile, x.point);
    // Its destructor writes the rows still buffered.
    x.statistic.reset();
  }
  tracers_.clear();
  solverContext_.solutes.Resize(0);
}

// ---- the storage content file ----

void UnsaturatedZoneModel::WriteTracerSurface(StateSectionWriter& out) const {
  // An empty tracers_ gives -1 here and a run without tracers 0; both write no section at all, and
  // ReadTracerSurface expects none in the same case.
  const int count = static_cast<int>(tracers_.size()) - 1;
  if (count < 1) return;
  // Per tracer the water at the surface of every own column that holds some, by row.
  out.Print("%d (tracers at the surface of the columns)\n", count);
  for (int t = 1; t <= count; ++t) {
    const SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    ForEachSubbasinCell([&](int r, int c, int) {
      const double v = x.stack[r][c][0];
      // Seventeen significant digits let a double be read back exactly. Zeros can be left out
      // because CreateTracerStack sets the surface to 0 before any reading.
      if (v != 0) out.Print("%d %d %d %.17g\n", t, r, c, v);
    });
  }
  // Tracer numbers start at 1, so a leading 0 cannot be mistaken for an entry.
  out.Print("0 (end of the tracers at the surface)\n");
}

// Restores what WriteTracerSurface wrote and must run after CreateTracerStack, which allocates the
// stacks and clears their surface. Columns without a line keep that 0.
void UnsaturatedZoneModel::ReadTracerSurface(StateSectionLines& lines, const std::string& path) {
  const int count = static_cast<int>(tracers_.size()) - 1;
  if (count < 1) return;
  // Files written without tracers at the surface leave them empty.
  int stored = 0;
  if (!lines.Next() || lines.Values().empty() ||
      ReadNumber(lines.Values()[0], stored) != ScanResult::kRead)
    return;
  // Lines identify a tracer only by its number, so a different count would leave open which tracer
  // an amount belongs to.
  if (stored != count)
    ReportStateMismatch("number of tracers at the surface", std::to_string(count),
                        std::to_string(stored));
  // The code after each call relies on the refused condition being gone, for instance when it
  // reads words[0], so RefuseStateValue must not return.
  auto refuse = [&](const std::string& text, const char* why) {
    RefuseStateValue(path, "tracers at the surface", text, why);
  };
  if (lines.Values().size() != 1)
    refuse(lines.Shown(), "holds more than the number of tracers at the surface");
  // Left only through the closing 0 or a refusal, so a section cut short is not taken as complete.
  for (;;) {
    if (!lines.Next()) refuse("(end of file)", "before their last line");
    // "tracer row column amount", each a whole word; a line of a 0 alone ends them.
    const std::vector<std::string_view>& words = lines.Values();
    const std::string quoted = lines.Shown();
    int t = 0;
    if (words.empty() || ReadNumber(words[0], t) != ScanResult::kRead)
      refuse(quoted, "is no tracer line");
    if (t == 0) {
      if (words.size() != 1) refuse(quoted, "holds more than the 0 that ends the tracers");
      return;
    }
    int r = 0;
    int c = 0;
    double v = 0;
    // Checked ahead of the general test, which would otherwise blame the tracer or cell for a
    // number that was refused for its value.
    if (words.size() == 4 && ReadNumber(words[3], v) == ScanResult::kRefused)
      refuse(quoted,
             ("holds " + std::string(words[3]) + ", which " + RefusalOf(v, words[3])).c_str());
    // The order matters: the word count comes before any access to the words, and the row and
    // column ranges before IsZoneCell, which is thus asked only about cells within this process's
    // own rows.
    const bool cell = words.size() == 4 && ReadNumber(words[1], r) == ScanResult::kRead &&
                      ReadNumber(words[2], c) == ScanResult::kRead &&
                      ReadNumber(words[3], v) == ScanResult::kRead && t >= 1 && t <= count &&
                      r >= geometry.FirstOwnRow && r <= geometry.LastOwnRow && c >= 1 &&
                      c <= geometry.ncols && IsZoneCell(r, c);
    if (!cell) refuse(quoted, "names no tracer and own cell of this run");
    if (v < 0) refuse(quoted, "holds a negative amount");
    // A second line for the same tracer and cell replaces the first; amounts are not added up.
    tracers_[static_cast<std::size_t>(t)].stack[r][c][0] = v;
  }
}

}  // namespace hydmo
