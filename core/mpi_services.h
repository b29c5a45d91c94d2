// Records moved between the MPI processes of a run: halo runs of grid cells and
// the per-zone sums that are combined over all processes.
#pragma once

#include <cstdint>

namespace hydmo {

// True between MPI start and finalisation: only then may MPI be called (tests and
// tools also use the model outside MPI).
bool MpiRunning();

// One run of cells in one grid row exchanged with one other process. The field
// order is the message layout of the halo-list exchange (four int32).
struct HaloSegment {
  std::int32_t row = 0;          // grid row (1-based)
  std::int32_t firstColumn = 0;  // first grid column of the run (1-based)
  std::int32_t length = 0;       // cells in the run
  std::int32_t peer = 0;         // owner of the cells (receive list) or the process needing them
};
static_assert(sizeof(HaloSegment) == 4 * sizeof(std::int32_t));

// Five doubles per zone; the layout is that of the reduction and broadcast messages.
struct ZoneRecord {
  double weightSum = 0;
  double valueSum = 0;  // area-weighted value sum
  double zoneCode = 0;
  double relativeArea = 0;
  double areaSum = 0;
};
static_assert(sizeof(ZoneRecord) == 5 * sizeof(double));

// Sums weight and value sums (and, with sumAreas, the area sums) of records 0..n over all
// processes into process 0's records; zone code and relative area stay as they are.
void ReduceZoneRecords(ZoneRecord* records, int n, bool sumAreas);
// Process 0's weight, value and area sums of records 0..n replace those of every process.
void BroadcastZoneRecords(ZoneRecord* records, int n);

// Largest number of halo runs a process can post at once (split-phase exchange).
inline constexpr int kMaxHaloRequests = 1000;

}  // namespace hydmo
