// Dump mode of the soil column: the checks of a column's state after the iteration of a
// solver sub-step, the name of its dump file, the repair of the state, the shared count of
// dump events, and the binary ".dmp" file with its text twin ".dmp_asc" that let the
// sub-step be replayed. Values and arrays in, values or a stream out: no grids, no MPI;
// only WriteColumnDumpFiles touches the file system.
//
// Column arrays are indexed like the solver's (−S..N, see soil/soil_column.h); snow levels
// 0..S like the snow-layer stacks (soil/snow_layers.h).
#pragma once

#include <array>
#include <atomic>
#include <iosfwd>
#include <string>

namespace hydmo {

// The valid range of a state.
inline constexpr double kDumpBaseflowLimit = 10;      // |baseflow|, m/s
inline constexpr double kDumpTemperatureLimit = 70;   // |T|, °C
inline constexpr double kDumpThetaTolerance = 0.001;  // above θs, m³/m³
inline constexpr double kDumpHeatTolerance = 0.001;   // beyond every comparison value, K

// What the checks found. A layer is a column index.
struct ColumnDumpEvents {
  bool heat = false;  // a temperature outside the range or beyond all its neighbours
  int heatLayer = 0;
  bool theta = false;  // a content below 0 or above θs + kDumpThetaTolerance
  int thetaLayer = 0;
  bool baseflow = false;   // "dgw": |baseflow| above kDumpBaseflowLimit, or no number
  bool thetaSnow = false;  // a missing snow layer under one that holds water
  int thetaSnowLayer = 0;

  bool Any() const { return heat || theta || baseflow || thetaSnow; }
};

// The state that the checks read.
struct ColumnDumpCheck {
  int snowSlots = 0;    // S
  int layerCount = 0;   // N
  int top = 0;          // the column's `top`: its uppermost active layer is top + 1
  double baseflow = 0;  // the cell's baseflow rate, m/s
  const double* theta = nullptr;
  const double* thetaS = nullptr;
  // With heat transfer (else null): the temperatures now and at the sub-step start.
  const double* temperature = nullptr;
  const double* startTemperature = nullptr;
  double surface = 0;  // n-factor · surface temperature: above the uppermost active layer
  // Below layer N, at the start and now; NaN where the column has no temperature there.
  double bottomStart = 0;
  double bottom = 0;
};

// The four checks on the column: the baseflow, the first content out of its range from
// index 1 − S down, the first missing snow layer (from 2 − S) under a layer with water,
// and with heat transfer the first temperature outside ±kDumpTemperatureLimit or more than
// kDumpHeatTolerance above (or below) its start and the start and current values of both
// neighbours. Missing values (at or below −9998.9) are no event and no neighbour.
ColumnDumpEvents CheckColumnState(const ColumnDumpCheck& in);

// "MPI_<rank>_" + "heat(k)_" (with heat transfer; k 0 when only other checks fired) +
// "theta(k)_" + "dgw_" + "thetasnow(k)_" (those that fired) + "dump_row_<r>_col_<c>_substep_
// <s>_<year><MM><DD><hh>.dmp".
std::string ColumnDumpFileName(int rank, const ColumnDumpEvents& e, bool heatTransfer, int row,
                               int col, int substep, int year, int month, int day, int hour);

// The state that a repair may change.
struct ColumnRepair {
  int layerCount = 0;
  double* baseflow = nullptr;  // m/s
  double* theta = nullptr;
  const double* thetaS = nullptr;
  double* temperature = nullptr;  // null without heat transfer
  const double* startTemperature = nullptr;
  double airSurface = 0;   // n-factor · air temperature: above soil layer 1
  double bottomStart = 0;  // as in ColumnDumpCheck
  double bottom = 0;
};

// Sets what the checks found back into its range: a baseflow beyond a limit to that limit
// (no number: 0, no exchange); the soil layers' contents into [0, θs]; the soil layers'
// temperatures into ±kDumpTemperatureLimit, or to the largest (smallest) comparison value
// when above (below) all of them. Snow layers are left as they are.
void RepairColumnState(const ColumnDumpEvents& e, const ColumnRepair& in);

// One dump event of a column: whether its files may be written and the count of events
// after it. The limit test and the increment are one atomic step, so that threads that
// flag cells at the same time never write more than maxFiles files (0: no limit).
struct DumpClaim {
  bool write = false;
  int count = 0;
};
DumpClaim ClaimDumpEvent(std::atomic<int>& counter, int maxFiles);

// The message of "-closeAfterDump" (without the "FATAL: " and the entry's end).
std::string CloseAfterDumpText();
// The message of a repair ("DEBUG: " and the entry's end apart): with the count after the
// event below maxFiles the plain text, equal to it the text with the note that further
// repairs are silent, above it (or without a limit) none.
std::string RepairAfterDumpText(int count, int maxFiles);

// Everything a dump file holds. Column arrays cover −S..N, snow levels 0..S, land-use
// values 1..n (realTranspiration 0..n). The arrays hold the sub-step start.
struct ColumnDumpRecord {
  int snowSlots = 0;   // S
  int layerCount = 0;  // N
  int landUseCount = 0;
  int transpirationLayers = 0;  // of the last distribution before the sub-step
  double meanSuction = 0;       // of the last conductivity step before it, m
  double previousInput = 0;     // infiltration input rate of the previous sub-step, m/s
  double baseflow = 0;          // m/s
  const double* realTranspiration = nullptr;
  // The river infiltration and exfiltration, the suction at the start content, the
  // iterate, the start content, the heads, the elevations, the fluxes, the interflow,
  // θs, the thicknesses, the last unrelaxed content, θr and the content.
  std::array<const double*, 14> columns{};
  bool heat = false;
  // The liquid share (SE), the temperatures, λ, dSE/dT, the heat capacity, the heat flux
  // and the new temperatures.
  std::array<const double*, 7> heatColumns{};
  double heatStep = 0;  // s
  bool snow = false;
  // Solid water, liquid water, density, thickness.
  std::array<const double*, 4> snowLevels{};
  double upperSnowLayer = 0;
  double snowSolid = 0, snowLiquid = 0, snowTotal = 0;  // mm
  int soilType = 0;
  const double* landUse = nullptr;
  int hour = 0, day = 0, month = 0, year = 0;
  double solverSubsteps = 0;  // n_w
  double dt = 0;              // s
  int top = 0;
  double heatSubsteps = 0;  // n_h
  int heatPerSolverSubstep = 0;
  double airTemperature = 0;
  double surfaceTemperature = 0;  // now
};

// The binary dump: every value in the machine's byte order, 4-byte ints and 8-byte doubles,
// no header or padding, in the record's order (heat and snow blocks only when on).
void WriteColumnDump(std::ostream& out, const ColumnDumpRecord& r);

// The values of the text twin at one time: snow levels 0..S, column arrays −S..N.
struct ColumnDumpRows {
  const double* solid = nullptr;
  const double* liquid = nullptr;
  const double* thickness = nullptr;
  const double* density = nullptr;
  const double* theta = nullptr;
  const double* liquidShare = nullptr;
  const double* temperature = nullptr;
  const double* conductivity = nullptr;
  const double* liquidDerivative = nullptr;
  const double* capacity = nullptr;
  double surfaceTemperature = 0;
};

// The text twin: a title line, then per value a row of its label and its values each
// followed by a tab, the state now and the sub-step start ("dump." rows) in turn: the snow
// levels 1..S with snow, the layers 1 − S..N and the surface temperature with heat.
void WriteColumnDumpText(std::ostream& out, int snowSlots, int layerCount, bool snow, bool heat,
                         const ColumnDumpRows& now, const ColumnDumpRows& start);

// Writes name (binary) and, with heat or snow, name + "_asc" (text). False when a file
// could not be opened or written.
bool WriteColumnDumpFiles(const std::string& name, const ColumnDumpRecord& record,
                          const ColumnDumpRows& now, const ColumnDumpRows& start);

}  // namespace hydmo
