// The records through which the channel routing, the irrigation and the soil columns
// exchange river water: the routing writes how much water each sub-basin's river carries,
// the irrigation takes some out, and the river cells of every process re-infiltrate from
// it and report how much, which the routing then subtracts from the river.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/mpi_decomposition.h"

namespace hydmo {

// Tracers whose concentrations a record carries besides the water.
inline constexpr int kRiverExchangeTracers = 9;

// One record per sub-basin index 1..S (record 0 belongs to no sub-basin). The array
// exists only while the groundwater model is on. Field layout is fixed: the records are
// broadcast and reduced between processes as a whole.
struct RiverExchangeRecord {
  // [0] river flow of the sub-basin's channel as a depth over area_km2, mm per step;
  // [1..T] the tracer concentrations of that flow (entries beyond T stay 0).
  double flow_mm[1 + kRiverExchangeTracers] = {};
  double flowm3s = 0;   // river discharge, m³/s
  double speed = 0;     // mean flow velocity of the channel at that discharge, m/s
  double area_km2 = 0;  // catchment area of the channel that serves the sub-basin, km²
  // Water re-infiltrated from the river into the soil, m³/s: the sum over river cells
  // within a sub-step, the step's total on process 0 after the reduction; the routing
  // turns it into mm per step.
  double reinfiltration_m3s = 0;
  // Running sum over the sub-steps of reinfiltration_m3s / sub-step count, m³/s.
  double reinfiltration_sum = 0;
  // Water the river cells took in earlier steps beyond what the river could give, as a
  // mean over one step, m³/s: the routing sets it, and the cells give it back out of what
  // they take next (the river gives what they take; the soil keeps that less this).
  double reinfiltration_owed = 0;
  // What the cells gave back of it, counted like the re-infiltration: within a sub-step,
  // the step's total on process 0 after the reduction, m³/s; and the running sum over the
  // sub-steps.
  double returned_m3s = 0;
  double returned_sum = 0;
  std::int32_t description_no = 0;  // routing description serving the sub-basin; 0: none
  std::int32_t channel_no = 0;      // that description's channel
};

static_assert(sizeof(RiverExchangeRecord) == 18 * sizeof(double) + 2 * sizeof(std::int32_t));
static_assert(offsetof(RiverExchangeRecord, flowm3s) == 10 * sizeof(double));
static_assert(offsetof(RiverExchangeRecord, description_no) == 18 * sizeof(double));

// The records of sub-basins 0..S, zero-filled; record 0 belongs to no sub-basin.
using RiverExchangeArray = std::vector<RiverExchangeRecord>;
inline RiverExchangeArray MakeRiverExchangeArray(int subbasinCount) {
  return RiverExchangeArray(static_cast<std::size_t>(subbasinCount) + 1);
}

// River-link cells exchanged with one process for the re-infiltration: the cells of this
// process's band whose link another process (or this one) owns, or the cells of this
// process's links in another process's band; in the order of the link list and, within a
// link, in link order.
using ReinfiltrationCellList = std::vector<RiverLinkCell>;

// The MPI datatype of one record: eleven blocks at the fields' places (the ten flows, the
// eight single doubles, the two ints), its extent one record, so that an array travels as
// a count of records. Committed on construction, freed on destruction; build one around
// each transfer.
class RiverExchangeDatatype {
 public:
  RiverExchangeDatatype();
  ~RiverExchangeDatatype();
  RiverExchangeDatatype(const RiverExchangeDatatype&) = delete;
  RiverExchangeDatatype& operator=(const RiverExchangeDatatype&) = delete;

  MPI_Datatype get() const { return type_; }

 private:
  MPI_Datatype type_ = MPI_DATATYPE_NULL;
};

// Collective: process 0's records 0..count-1 replace those of every other process.
// Nothing happens with one process or outside MPI.
void BroadcastRiverExchangeRecords(RiverExchangeRecord* records, int count);

// Adds one sub-step's re-infiltration and what it gave back, divided by the sub-step
// count, to the step's means being built (reinfiltration_sum, returned_sum) and clears the
// sub-step's values, in records 0..count-1.
void AverageReinfiltrationOverSubSteps(RiverExchangeRecord* records, int count, int substepCount);

// The user-defined MPI reduction of record arrays: adds reinfiltration_m3s and
// returned_m3s of each incoming record to the held one; no other field is combined.
void ReduceRiverExchangeOp(void* in, void* inout, int* count, MPI_Datatype* datatype);

// Collective: the step's re-infiltration onto process 0. Every process moves its step
// means into reinfiltration_m3s and returned_m3s (and clears the means); process 0 then
// holds the sums of all processes' values there, every other field its own, and the
// others keep theirs.
void ReduceRiverExchangeRecords(RiverExchangeRecord* records, int count);

}  // namespace hydmo
