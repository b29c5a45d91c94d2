// Dump mode of the soil column (see soil_column_dump.h).
#include "soil/soil_column_dump.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>

namespace hydmo {

namespace {

// Layer values at or below this are missing.
constexpr double kMissingLimit = -9998.9;

// A missing marker such as −9999 fails this test while a real negative value passes, so callers
// can still test for values below 0 afterwards.
bool Present(double v) {
  return v > kMissingLimit;  // false for NaN too
}

// The comparison values of a temperature: its start, the layer above (one value at the
// surface) and the layer below; missing ones are left out.
struct Neighbours {
  // Five slots are the most NeighboursOf can fill: the layer's own start value, two values from
  // above and two from below. Add does no bounds check, so another source of values needs a larger
  // array.
  std::array<double, 5> values{};
  int count = 0;

  void Add(double v) {
    if (Present(v)) values[static_cast<size_t>(count++)] = v;
  }
  bool AllBelow(double t) const {
    // Without a single comparison value no temperature counts as an outlier. A true result
    // therefore also guarantees a non-empty range, which Largest and Smallest need.
    if (count == 0) return false;
    // The temperature must exceed every value by more than the tolerance. With neighbours 2, 3 and
    // 5, a temperature of 4 lies within their span and is accepted. Writing the test as a negated
    // comparison makes a NaN temperature return false here and in AllAbove.
    for (int i = 0; i < count; ++i)
      if (!(t > values[static_cast<size_t>(i)] + kDumpHeatTolerance)) return false;
    return true;
  }
  bool AllAbove(double t) const {
    if (count == 0) return false;
    for (int i = 0; i < count; ++i)
      if (!(t < values[static_cast<size_t>(i)] - kDumpHeatTolerance)) return false;
    return true;
  }
  // Call only with count above 0: on an empty range max_element returns the end iterator, and
  // reading the first slot would yield its initial 0 instead of a neighbour's value.
  double Largest() const { return *std::max_element(values.begin(), values.begin() + count); }
  double Smallest() const { return *std::min_element(values.begin(), values.begin() + count); }
};

// Start values and current values are both collected because the layers may have changed during
// the sub-step; a temperature is accepted if it lies within the span of either state. At the
// surface one value replaces the layer above, so k − 1 is not read there, and at k == n the two
// bottom values keep k + 1 from being read.
Neighbours NeighboursOf(int k, int n, const double* t, const double* start, bool surfaceAbove,
                        double surface, double bottomStart, double bottom) {
  Neighbours v;
  v.Add(start[k]);
  if (surfaceAbove) {
    v.Add(surface);
  } else {
    v.Add(start[k - 1]);
    v.Add(t[k - 1]);
  }
  if (k == n) {
    v.Add(bottomStart);
    v.Add(bottom);
  } else {
    v.Add(start[k + 1]);
    v.Add(t[k + 1]);
  }
  return v;
}

// Copies the value's bytes as they lie in memory, so the type of the argument fixes the field
// width and the byte order is the machine's. Changing the type of a dumped field changes the file
// layout.
template <typename T>
void Put(std::ostream& out, T value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutInt(std::ostream& out, int value) {
  Put(out, static_cast<std::int32_t>(value));
}

void PutDoubles(std::ostream& out, const double* values, int first, int last) {
  for (int i = first; i <= last; ++i) Put(out, values[i]);
}

void Row(std::ostream& out, const char* label, const double* values, int first, int last) {
  out << label;
  for (int i = first; i <= last; ++i) out << values[i] << '\t';
  out << '\n';
}

// A value of the text twin: its label now and at the sub-step start.
struct TextRow {
  const char* label;
  const char* startLabel;
  // A pointer to member lets one table entry read the same array from both the current and the
  // start rows.
  const double* ColumnDumpRows::*values;
};

template <size_t N>
void Rows(std::ostream& out, const TextRow (&rows)[N], const ColumnDumpRows& now,
          const ColumnDumpRows& start, int first, int last) {
  for (const TextRow& row : rows) {
    Row(out, row.label, now.*row.values, first, last);
    Row(out, row.startLabel, start.*row.values, first, last);
  }
}

}  // namespace

// Each kind of event is looked for independently, but each search stops at its first hit from the
// top, so a recorded layer is the uppermost one concerned and others below may be affected too.
ColumnDumpEvents CheckColumnState(const ColumnDumpCheck& in) {
  ColumnDumpEvents e;
  const int S = in.snowSlots, n = in.layerCount;
  // The negated comparison also reports a NaN baseflow, which a plain "greater than" would let
  // through.
  e.baseflow = !(std::fabs(in.baseflow) <= kDumpBaseflowLimit);
  for (int k = 1 - S; k <= n; ++k) {
    const double theta = in.theta[k];
    // The missing marker is itself negative, so it has to be excluded before the test for a
    // negative content; otherwise each empty slot would raise the event.
    if ((Present(theta) && theta < 0) || theta > in.thetaS[k] + kDumpThetaTolerance) {
      e.theta = true;
      e.thetaLayer = k;
      break;
    }
  }
  // Looks for a gap in the snow: a layer holding water directly above one without a value. The
  // loop starts at 2 − S because it reads k − 1; with S = 3 it compares layers −2 and −1, then −1
  // and 0.
  for (int k = 2 - S; k <= 0; ++k) {
    if (in.theta[k - 1] > 0 && !Present(in.theta[k])) {
      e.thetaSnow = true;
      e.thetaSnowLayer = k;
      break;
    }
  }
  if (in.temperature != nullptr) {
    const double* t = in.temperature;
    for (int k = 1 - S; k <= n; ++k) {
      if (!Present(t[k])) continue;
      const Neighbours v = NeighboursOf(k, n, t, in.startTemperature, k == in.top + 1, in.surface,
                                        in.bottomStart, in.bottom);
      if (std::fabs(t[k]) > kDumpTemperatureLimit || v.AllBelow(t[k]) || v.AllAbove(t[k])) {
        e.heat = true;
        e.heatLayer = k;
        break;
      }
    }
  }
  return e;
}

std::string ColumnDumpFileName(int rank, const ColumnDumpEvents& e, bool heatTransfer, int row,
                               int col, int substep, int year, int month, int day, int hour) {
  std::string name = "MPI_" + std::to_string(rank) + "_";
  // With heat transfer on, the heat part appears even without a heat event and then carries layer
  // 0. Rank 3, a content event in layer 5 and heat transfer on give
  // "MPI_3_heat(0)_theta(5)_dump_row_…".
  if (e.heat || heatTransfer) name += "heat(" + std::to_string(e.heat ? e.heatLayer : 0) + ")_";
  if (e.theta) name += "theta(" + std::to_string(e.thetaLayer) + ")_";
  if (e.baseflow) name += "dgw_";
  if (e.thetaSnow) name += "thetasnow(" + std::to_string(e.thetaSnowLayer) + ")_";
  char date[48];
  std::snprintf(date, sizeof date, "%d%02d%02d%02d", year, month, day, hour);
  return name + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_substep_" +
         std::to_string(substep) + "_" + date + ".dmp";
}

// Works on the whole soil column, not just the recorded layer, because the check stops at the
// first hit. The flags decide which quantities are touched; layers at index 0 and above stay as
// they are.
void RepairColumnState(const ColumnDumpEvents& e, const ColumnRepair& in) {
  const int n = in.layerCount;
  if (e.baseflow && in.baseflow != nullptr) {
    double& b = *in.baseflow;
    // A baseflow that is no number crossed no bound: the column exchanges nothing.
    b = std::isnan(b) ? 0.0 : std::clamp(b, -kDumpBaseflowLimit, kDumpBaseflowLimit);
  }
  if (e.theta) {
    for (int k = 1; k <= n; ++k) {
      if (in.theta[k] < 0)
        in.theta[k] = 0;
      else if (in.theta[k] > in.thetaS[k] + kDumpThetaTolerance)
        in.theta[k] = in.thetaS[k];
    }
  }
  if (e.heat && in.temperature != nullptr) {
    double* t = in.temperature;
    for (int k = 1; k <= n; ++k) {
      if (t[k] < -kDumpTemperatureLimit) {
        t[k] = -kDumpTemperatureLimit;
      } else if (t[k] > kDumpTemperatureLimit) {
        t[k] = kDumpTemperatureLimit;
      } else {
        // Layers are corrected in place from the top down, so the value above has already been
        // repaired when layer k is compared with it, while the value below has not. An outlier
        // moves only as far as its nearest neighbour value, and a temperature cut to the limit is
        // not compared at all.
        const Neighbours v = NeighboursOf(k, n, t, in.startTemperature, k == 1, in.airSurface,
                                          in.bottomStart, in.bottom);
        if (v.AllBelow(t[k]))
          t[k] = v.Largest();
        else if (v.AllAbove(t[k]))
          t[k] = v.Smallest();
      }
    }
  }
}

DumpClaim ClaimDumpEvent(std::atomic<int>& counter, int maxFiles) {
  // The atomic increment gives each caller its own number even when threads claim at once. With
  // maxFiles = 2 the first two callers may write, and the third gets number 3 but no file; 0 or
  // less means no limit.
  const int before = counter.fetch_add(1);
  return DumpClaim{maxFiles <= 0 || before < maxFiles, before + 1};
}

std::string CloseAfterDumpText() {
  return "\n\n -------- command line option -closeAfterDump active! "
         "---------------------------------------------\n\n"
         " a dumpfile has been written and Hydmo aborts now.\n"
         "-------------------------------------------------------------\n\n";
}

std::string RepairAfterDumpText(int count, int maxFiles) {
  // With a limit of 3, counts 1 and 2 return the message, count 3 adds the closing line and count
  // 4 returns nothing. Without a limit the text is always empty.
  if (maxFiles <= 0 || count > maxFiles) return "";
  std::string text =
      "\n ---- command line option -repairAfterDump active! --------\n"
      "setting the misbehaving parameter back to what is expected of it :-)";
  if (count == maxFiles) text += "\n continuing from now on without that message...";
  return text;
}

// The order of the writes is the file format. There are no tags, and the layer, snow slot and
// land-use counts and the heat and snow flags are not stored, so a reader must know them
// beforehand.
void WriteColumnDump(std::ostream& out, const ColumnDumpRecord& r) {
  const int S = r.snowSlots, n = r.layerCount;
  PutInt(out, r.transpirationLayers);
  Put(out, r.meanSuction);
  Put(out, r.previousInput);
  Put(out, r.baseflow);
  PutDoubles(out, r.realTranspiration, 0, r.landUseCount);
  // Each array contributes S + n + 1 values, index 0 included: with S = 5 and n = 30 that is 36
  // doubles.
  for (const double* a : r.columns) PutDoubles(out, a, -S, n);
  if (r.heat) {
    for (const double* a : r.heatColumns) PutDoubles(out, a, -S, n);
    Put(out, r.heatStep);
  }
  if (r.snow) {
    for (const double* a : r.snowLevels) PutDoubles(out, a, 0, S);
    for (double v : {r.upperSnowLayer, r.snowSolid, r.snowLiquid, r.snowTotal}) Put(out, v);
  }
  PutInt(out, r.soilType);
  PutDoubles(out, r.landUse, 1, r.landUseCount);
  for (int v : {r.hour, r.day, r.month, r.year}) PutInt(out, v);
  Put(out, r.solverSubsteps);
  Put(out, r.dt);
  PutInt(out, r.top);
  if (r.heat) {
    Put(out, r.heatSubsteps);
    PutInt(out, r.heatPerSolverSubstep);
    Put(out, r.airTemperature);
    Put(out, r.surfaceTemperature);
  }
}

void WriteColumnDumpText(std::ostream& out, int snowSlots, int layerCount, bool snow, bool heat,
                         const ColumnDumpRows& now, const ColumnDumpRows& start) {
  const int S = snowSlots, n = layerCount;
  out << "this file contains some values in human readabel format for layered snow model and "
         "heat transfer model\n";
  if (snow) {
    const TextRow rows[] = {{"     swes ", "dump.swes ", &ColumnDumpRows::solid},
                            {"     swel ", "dump.swel ", &ColumnDumpRows::liquid},
                            {"     thickSnow ", "dump.thickSnow ", &ColumnDumpRows::thickness},
                            {"     densSnow ", "dump.densSnow ", &ColumnDumpRows::density}};
    Rows(out, rows, now, start, 1, S);
  }
  if (heat) {
    const TextRow rows[] = {
        {"     theta_sl ", "dump.theta_sl ", &ColumnDumpRows::theta},
        {"     SE_sl ", "dump.SE_sl ", &ColumnDumpRows::liquidShare},
        {"     temper_sl ", "dump.temper_sl ", &ColumnDumpRows::temperature},
        {"     lambda_sl ", "dump.lambda_sl ", &ColumnDumpRows::conductivity},
        {"     dEOverdT_sl ", "dump.dEOverdT_sl ", &ColumnDumpRows::liquidDerivative},
        {"     heatcap_sl ", "dump.heatcap_sl ", &ColumnDumpRows::capacity}};
    Rows(out, rows, now, start, 1 - S, n);
    // The scalar's address serves as an array of one element, so Row prints it with the range 0 to
    // 0.
    Row(out, "    Tsurf ", &now.surfaceTemperature, 0, 0);
    Row(out, "dump.Tsurf ", &start.surfaceTemperature, 0, 0);
  }
}

bool WriteColumnDumpFiles(const std::string& name, const ColumnDumpRecord& record,
                          const ColumnDumpRows& now, const ColumnDumpRows& start) {
  bool written = false;
  {
    std::ofstream binary(name, std::ios::binary | std::ios::trunc);
    if (binary) {
      WriteColumnDump(binary, record);
      // Closing before the test flushes the buffer, so a write that fails only at that point still
      // counts as a failure.
      binary.close();
      written = !binary.fail();
    }
  }
  // The text twin exists only for heat or snow columns. It is attempted even if the binary file
  // failed, but the result is true only when both succeeded.
  if (!record.heat && !record.snow) return written;
  std::ofstream text(name + "_asc", std::ios::trunc);
  if (!text) return false;
  WriteColumnDumpText(text, record.snowSlots, record.layerCount, record.snow, record.heat, now,
                      start);
  text.close();
  return written && !text.fail();
}

}  // namespace hydmo
