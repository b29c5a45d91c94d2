/*
 * Writes the zone records and linear storages of direct runoff and interflow as lines of a state
 * section, and reads them back with checks. Writer and reader walk the same order: k, sub-basin,
 * zone with the direct record before the interflow one, then two storages per sub-basin, and the
 * process count at the end. The coverage holds the weights this process's own cells account for
 * and is built by Reset, AddCell and Accumulate in that order. The reader compares stored weights
 * with it, but reports an excess only for a file without a process count.
 */
#include "soil/flow_time_zone_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_component.h"
#include "core/state_bounds.h"
#include "core/storage_content_file.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr int kZoneRecordFields = 5;

std::string Indexed(const char* name, int k, int j) {
  return std::string(name) + "[" + std::to_string(k) + "][" + std::to_string(j) + "]";
}

// A weight of a file of another process's rows: at most this far above the process's own.
bool AboveCoverage(double stored, double own) {
  // The relative part grows with the own weight; the fixed part still leaves room for round-off
  // when the own weight is 0.
  return stored > own + kStoredValueTolerance * own + state_bounds::kRoundOff;
}

}  // namespace

// Lays the zones of all sub-basins end to end in two flat arrays. Each sub-basin takes one slot
// more than it has zones, because zones count from 1. With 3 and 2 zones the offsets are 0 and 4
// and the arrays have 7 entries.
void FlowTimeZoneCoverage::Reset(const FlowTimeZoneRegister& zones) {
  const int n = zones.SubbasinCount();
  zoneCounts_.assign(static_cast<std::size_t>(n) + 1, 0);
  offsets_.assign(static_cast<std::size_t>(n) + 1, 0);
  std::size_t size = 0;
  for (int j = 1; j <= n; ++j) {
    zoneCounts_[static_cast<std::size_t>(j)] = zones.ZoneCount(j);
    offsets_[static_cast<std::size_t>(j)] = size;
    size += static_cast<std::size_t>(zones.ZoneCount(j)) + 1;
  }
  cells_.assign(size, 0);
  area_.assign(size, 0);
}

void FlowTimeZoneCoverage::AddCell(int subbasin, int zone, double area) {
  if (subbasin < 1 || static_cast<std::size_t>(subbasin) >= zoneCounts_.size()) return;
  const int zones = zoneCounts_[static_cast<std::size_t>(subbasin)];
  if (zones < 1) return;
  // A cell books into its own zone; those beyond the register into its last one.
  const int z = std::clamp(zone, 1, zones);
  cells_[Index(subbasin, z)] += 1;
  area_[Index(subbasin, z)] += area;
}

// Turns the weight of each zone into that of the zone and all later ones, then multiplies by the
// number of bookings. Running downwards lets each zone add a neighbour that is already summed:
// cells 2, 3, 1 become 6, 4, 1, and with 2 bookings 12, 8, 2. A second call would sum the sums
// again, so it belongs once after the last AddCell.
void FlowTimeZoneCoverage::Accumulate(int bookings) {
  for (std::size_t j = 1; j < zoneCounts_.size(); ++j) {
    for (int z = zoneCounts_[j] - 1; z >= 1; --z) {
      cells_[Index(static_cast<int>(j), z)] += cells_[Index(static_cast<int>(j), z + 1)];
      area_[Index(static_cast<int>(j), z)] += area_[Index(static_cast<int>(j), z + 1)];
    }
  }
  for (double& w : cells_) w *= bookings;
  for (double& w : area_) w *= bookings;
}

void ReadExpectedLine(StateSectionLines& lines, int current, const std::string& label,
                      const StateReadFailures& fail) {
  // At the end of the file the line holds no values: no number where this one belongs.
  lines.Next();
  ExpectWholeNumber(lines, 0, current, label, fail.mismatch);
  RefuseSurplusValues(lines, 1, label, fail.refuse);
}

// The direct register gives the tracer, sub-basin and zone counts for both registers, so the
// interflow one must hold at least as many. Seventeen significant digits bring a double back
// unchanged when it is read.
void WriteFlowTimeZoneState(StateSectionWriter& out, const FlowTimeZoneState& state,
                            int processCount) {
  const FlowTimeZoneRegister& directZones = *state.direct;
  const FlowTimeZoneRegister& interZones = *state.interflow;
  const int tracers = directZones.TracerCount();
  const int n = directZones.SubbasinCount();
  for (int k = 0; k <= tracers; ++k) {
    out.Print("%d (0=runoff, 1...9 = tracers)\n", k);
    for (int j = 1; j <= n; ++j) {
      const int zones = directZones.ZoneCount(j);
      out.Print("%d %d (zone %d and maxzeit)\n", j, zones, j);
      const FlowTimeZoneRecord* direct = directZones.Zones(k, j);
      const FlowTimeZoneRecord* inter = interZones.Zones(k, j);
      for (int z = 1; z <= zones; ++z) {
        const FlowTimeZoneRecord& d = direct[z];
        const FlowTimeZoneRecord& i = inter[z];
        out.Print("%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                  d.weightCount, d.runoffSum, d.zoneNumber, d.share, d.weightSum);
        out.Print("%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                  i.weightCount, i.runoffSum, i.zoneNumber, i.share, i.weightSum);
      }
      out.Print("%.17g (QDd[%d][%d])\n", state.directOutflow[k][j], k, j);
      out.Print("%.17g (QIi[%d][%d])\n", state.interflowOutflow[k][j], k, j);
    }
  }
  // Each process holds the runoff in transit of its own cells only: a restart on another
  // number of processes would lose some of it.
  out.Print("%d (number of processes)\n", processCount);
}

// Returns the process count found in the file, or 0 when it has no such line. Values go straight
// into the state as they are read, so a refusal midway finds the earlier ones already replaced.
int ReadFlowTimeZoneState(StateSectionLines& lines, const FlowTimeZoneState& state,
                          int processCount, const StateReadFailures& fail) {
  FlowTimeZoneRegister& directZones = *state.direct;
  FlowTimeZoneRegister& interZones = *state.interflow;
  const int tracers = directZones.TracerCount();
  const int n = directZones.SubbasinCount();
  StoredValueCheck& values = *fail.values;

  // Within lowest..highest, or refused.
  auto within = [&](double& value, double lowest, double highest, const std::string& what,
                    const std::string& text) {
    // An empty text means the value is accepted; otherwise it is the reason passed on to refuse.
    const std::string why = values.Check(value, lowest, highest, what);
    if (!why.empty()) fail.refuse(what, text, why.c_str());
  };
  // The first zone of the water whose weight exceeds this process's own cells.
  struct {
    // Sub-basins count from 1, so 0 means that no excess has been found.
    int subbasin = 0;
    int zone = 0;
    double stored = 0;
    double own = 0;
  } beyond;
  // One zone record line: five decimal numbers; weights and runoff not below 0, the
  // water's runoff at most kWaterMm over each unit of weight, the share within 0..1.
  auto readRecord = [&](FlowTimeZoneRecord& record, const char* register_, int k, int j, int z) {
    lines.Next();
    const std::vector<std::string_view>& words = lines.Values();
    const std::string what = std::string("zoneFZT_") + register_ + "[" + std::to_string(k) + "][" +
                             std::to_string(j) + "][" + std::to_string(z) + "]";
    const std::string text = lines.Shown();
    double v[kZoneRecordFields] = {};
    const int count = static_cast<int>(std::min<std::size_t>(words.size(), kZoneRecordFields));
    for (int f = 0; f < count; ++f) {
      const std::string_view word = words[static_cast<std::size_t>(f)];
      if (!ParseDecimal(word, v[f])) {
        const std::string bad(word);
        fail.refuse(
            what, text,
            (std::string("holds \"") + bad + "\", which " + StoredNumberRefusal(bad)).c_str());
      }
    }
    // The words present are parsed first, so an unreadable one is reported before the missing
    // fields.
    if (count < kZoneRecordFields) {
      fail.mismatch(std::string("number of fields for zonal statistics ") + register_,
                    std::to_string(kZoneRecordFields), std::to_string(count));
    }
    RefuseSurplusValues(lines, kZoneRecordFields, what, fail.refuse);
    if (v[0] < 0 || v[4] < 0) fail.refuse(what, text, "holds a negative weight");
    // The bound follows the record's own weight sum: a sum of 2.5 allows 2.5 times kWaterMm, and a
    // sum of 0 allows no runoff beyond what the check tolerates. Negative weights are refused
    // before this, since they would put the upper bound below 0. Tracers have no upper bound.
    within(v[1], 0, k == 0 ? state_bounds::kWaterMm * v[4] : ModelComponent::kNoUpperBound,
           what + ".sx", text);
    within(v[3], 0, 1, what + ".rel", text);
    record = FlowTimeZoneRecord{v[0], v[1], v[2], v[3], v[4]};
    // Only the water is compared, and only its first excess is kept. It is not reported here
    // because whether it matters depends on the process count, which stands behind all the
    // records.
    if (k != 0 || fail.coverage == nullptr || beyond.subbasin != 0) return;
    const double cells = fail.coverage->Cells(j, z);
    const double area = fail.coverage->Area(j, z);
    // The first field is held against the cell count and the last against the area; the second is
    // tried only if the first fits.
    if (AboveCoverage(v[0], cells))
      beyond = {j, z, v[0], cells};
    else if (AboveCoverage(v[4], area))
      beyond = {j, z, v[4], area};
  };
  // A linear storage: the water's within 0..kWaterMm mm, a tracer's not below 0.
  auto readStorage = [&](double& target, const char* name, int k, int j) {
    lines.Next();
    const std::vector<std::string_view>& words = lines.Values();
    const std::string what = Indexed(name, k, j);
    if (words.empty()) {
      fail.refuse(what, "(no number)", "where a storage belongs");
      return;
    }
    const std::string text(words[0]);
    if (!ParseDecimal(text, target)) fail.refuse(what, text, StoredNumberRefusal(text));
    RefuseSurplusValues(lines, 1, what, fail.refuse);
    within(target, 0, k == 0 ? state_bounds::kWaterMm : ModelComponent::kNoUpperBound, what, text);
  };

  for (int k = 0; k <= tracers; ++k) {
    ReadExpectedLine(lines, k, "actual tracers(0=runoff)", fail);
    for (int j = 1; j <= n; ++j) {
      lines.Next();
      ExpectWholeNumber(lines, 0, j, "actual zone", fail.mismatch);
      // The loop below runs over the register's own zone count, not the file's, so a differing
      // number in the file cannot lead past the records.
      const int zones = directZones.ZoneCount(j);
      ExpectWholeNumber(lines, 1, zones, "maxzeit of actual subbasin", fail.mismatch);
      RefuseSurplusValues(lines, 2, "zone " + std::to_string(j) + " and maxzeit", fail.refuse);
      FlowTimeZoneRecord* direct = directZones.Zones(k, j);
      FlowTimeZoneRecord* inter = interZones.Zones(k, j);
      for (int z = 1; z <= zones; ++z) {
        readRecord(direct[z], "QD", k, j, z);
        readRecord(inter[z], "QI", k, j, z);
      }
      readStorage(state.directOutflow[k][j], "QDd", k, j);
      readStorage(state.interflowOutflow[k][j], "QIi", k, j);
    }
  }
  // The line after the storages: the number of processes, or, in a file written before
  // that line existed, a blank line.
  int processes = 0;
  // The order of the conditions matters: the first word may be touched only once a line has been
  // read and holds one.
  const bool processLine = lines.NextRaw() && !lines.Values().empty() &&
                           ReadNumber(lines.Values()[0], processes) == ScanResult::kRead;
  if (processLine) {
    RefuseSurplusValues(lines, 1, "number of processes", fail.refuse);
    // With anyProcessCount a different number passes, and the caller learns it from the return
    // value.
    if (processes != processCount && !fail.anyProcessCount)
      fail.mismatch("number of processes", std::to_string(processCount), std::to_string(processes));
  } else {
    // Whatever the failed reading left behind, the caller gets 0 for a file without the count.
    processes = 0;
    // A blank line is used up here; a line with other text is handed on, as it may belong to what
    // follows.
    if (lines.Text().find_first_not_of(" \t\r") != std::string_view::npos) lines.HandOn();
    // Written before the line existed: each file holds the runoff on its way of the rows
    // its process covered, which only the same rows continue.
    if (beyond.subbasin != 0) {
      fail.mismatch("cells of flow-time zone " + std::to_string(beyond.zone) + " of subbasin " +
                        std::to_string(beyond.subbasin),
                    FullPrecisionText(beyond.own), FullPrecisionText(beyond.stored));
    }
    // The weights cannot reveal every such file, so the file name of the next process is tried as
    // well; an empty name skips this test. Opening it for reading only shows whether it exists,
    // and it is closed at once.
    if (!fail.fileOfNextProcess.empty()) {
      if (std::FILE* next = std::fopen(fail.fileOfNextProcess.c_str(), "r")) {
        std::fclose(next);
        fail.refuse(
            "number of processes", "(no line with it)",
            ("while " + fail.fileOfNextProcess +
             " lies beside the file: the files were "
             "written by more processes than the " +
             std::to_string(processCount) + " of this run, whose runoff on its way would be lost")
                .c_str());
      }
    }
  }
  // Comes last, after the range checks of all records and storages.
  values.WarnRoundOff();
  return processes;
}

}  // namespace hydmo
