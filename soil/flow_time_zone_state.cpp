#include "soil/flow_time_zone_state.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/storage_content_file.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

constexpr int kZoneRecordFields = 5;

// Up to five numbers from the start of a zone record line (the comment after them stops
// the reading); returns how many were read.
int ParseZoneRecord(const std::string& line, double (&values)[kZoneRecordFields]) {
  const char* p = line.c_str();
  int count = 0;
  while (count < kZoneRecordFields) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    values[count++] = v;
    p = end;
  }
  return count;
}

std::string Indexed(const char* name, int k, int j) {
  return std::string(name) + "[" + std::to_string(k) + "][" + std::to_string(j) + "]";
}

}  // namespace

void ReadExpectedNumber(std::FILE* file, int current, const std::string& label,
                        const std::function<void(const std::string&, const std::string&,
                                                 const std::string&)>& mismatch) {
  int stored = 0;
  std::string text;
  if (ScanNumber(file, stored, text) != ScanResult::kRead)
    mismatch(label, std::to_string(current), text.empty() ? "(no number)" : text);
  if (stored != current) mismatch(label, std::to_string(current), std::to_string(stored));
}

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

void ReadFlowTimeZoneState(std::FILE* file, const FlowTimeZoneState& state, int processCount,
                           const StateReadFailures& fail) {
  FlowTimeZoneRegister& directZones = *state.direct;
  FlowTimeZoneRegister& interZones = *state.interflow;
  const int tracers = directZones.TracerCount();
  const int n = directZones.SubbasinCount();

  // A whole number that must be this run's; the rest of its line is skipped.
  auto expect = [&](int current, const char* label) {
    ReadExpectedNumber(file, current, label, fail.mismatch);
  };
  std::string line;
  // One zone record line: five numbers, weights not below 0.
  auto readRecord = [&](FlowTimeZoneRecord& record, const char* register_, int k, int j, int z) {
    line.clear();
    ReadLineWithoutEnd(file, line);
    double v[kZoneRecordFields] = {};
    const int count = ParseZoneRecord(line, v);
    if (count < kZoneRecordFields) {
      fail.mismatch(std::string("number of fields for zonal statistics ") + register_,
                    std::to_string(kZoneRecordFields), std::to_string(count));
    }
    const std::string what = std::string("zoneFZT_") + register_ + "[" + std::to_string(k) + "][" +
                             std::to_string(j) + "][" + std::to_string(z) + "]";
    for (double x : v)
      if (!std::isfinite(x)) fail.refuse(what, "\"" + line + "\"", "is not finite");
    if (v[0] < 0 || v[4] < 0) fail.refuse(what, "\"" + line + "\"", "holds a negative weight");
    record = FlowTimeZoneRecord{v[0], v[1], v[2], v[3], v[4]};
  };
  // A linear storage: a finite number.
  auto readStorage = [&](double& target, const char* name, int k, int j) {
    std::string text;
    const ScanResult result = ScanNumber(file, target, text);
    if (result == ScanResult::kNone)
      fail.refuse(Indexed(name, k, j), "(no number)", "where a storage belongs");
    if (result == ScanResult::kRefused)
      fail.refuse(Indexed(name, k, j), text, "is not a finite number");
    SkipRestOfLine(file);
  };

  for (int k = 0; k <= tracers; ++k) {
    expect(k, "actual tracers(0=runoff)");
    SkipRestOfLine(file);
    for (int j = 1; j <= n; ++j) {
      expect(j, "actual zone");
      const int zones = directZones.ZoneCount(j);
      expect(zones, "maxzeit of actual subbasin");
      SkipRestOfLine(file);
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
  // Files written before the line existed end the section here.
  line.clear();
  int processes = 0;
  if (ReadLineWithoutEnd(file, line) && ParseLeadingInt(line, processes) &&
      processes != processCount)
    fail.mismatch("number of processes", std::to_string(processCount), std::to_string(processes));
}

}  // namespace hydmo
