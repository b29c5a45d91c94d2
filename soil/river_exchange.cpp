/*
 * Moves river records between processes and condenses the re-infiltration of the sub-steps into
 * one value for the step. AverageReinfiltrationOverSubSteps, called once per sub-step, builds
 * means in the two running sums; ReduceRiverExchangeRecords, called after the last sub-step, moves
 * them back into the m³/s fields and adds them up on process 0. The broadcast runs the other way,
 * from process 0 outward.
 */
#include "soil/river_exchange.h"

#include "core/mpi_services.h"

namespace hydmo {

RiverExchangeDatatype::RiverExchangeDatatype() {
  constexpr int kBlocks = 11;
  // The first block spans the whole flow_mm array. A field added to the record needs a block of
  // its own here, or it will not travel.
  const int lengths[kBlocks] = {1 + kRiverExchangeTracers, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const MPI_Aint displacements[kBlocks] = {
      offsetof(RiverExchangeRecord, flow_mm),
      offsetof(RiverExchangeRecord, flowm3s),
      offsetof(RiverExchangeRecord, speed),
      offsetof(RiverExchangeRecord, area_km2),
      offsetof(RiverExchangeRecord, reinfiltration_m3s),
      offsetof(RiverExchangeRecord, reinfiltration_sum),
      offsetof(RiverExchangeRecord, reinfiltration_owed),
      offsetof(RiverExchangeRecord, returned_m3s),
      offsetof(RiverExchangeRecord, returned_sum),
      offsetof(RiverExchangeRecord, description_no),
      offsetof(RiverExchangeRecord, channel_no),
  };
  const MPI_Datatype types[kBlocks] = {MPI_DOUBLE, MPI_DOUBLE,  MPI_DOUBLE, MPI_DOUBLE,
                                       MPI_DOUBLE, MPI_DOUBLE,  MPI_DOUBLE, MPI_DOUBLE,
                                       MPI_DOUBLE, MPI_INT32_T, MPI_INT32_T};
  MPI_Datatype packed = MPI_DATATYPE_NULL;
  MPI_Type_create_struct(kBlocks, lengths, displacements, types, &packed);
  // The extent is pinned to the record, so that a count of records steps record by record
  // whatever alignment the MPI library assumes for the struct.
  MPI_Type_create_resized(packed, 0, sizeof(RiverExchangeRecord), &type_);
  MPI_Type_free(&packed);
  MPI_Type_commit(&type_);
}

RiverExchangeDatatype::~RiverExchangeDatatype() {
  if (type_ != MPI_DATATYPE_NULL) MPI_Type_free(&type_);
}

void BroadcastRiverExchangeRecords(RiverExchangeRecord* records, int count) {
  // The processes must agree on these conditions and on count, since one that returned early could
  // leave the others waiting in the broadcast.
  if (!MpiRunning() || records == nullptr || count <= 0) return;
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size < 2) return;
  const RiverExchangeDatatype type;
  MPI_Bcast(records, count, type.get(), 0, MPI_COMM_WORLD);
}

void AverageReinfiltrationOverSubSteps(RiverExchangeRecord* records, int count, int substepCount) {
  if (records == nullptr) return;
  // Four sub-steps of 2, 4, 0 and 2 m³/s add 0.5 + 1 + 0 + 0.5, a step mean of 2. substepCount
  // must be above 0.
  const double n = substepCount;
  for (int j = 0; j < count; ++j) {
    records[j].reinfiltration_sum += records[j].reinfiltration_m3s / n;
    records[j].reinfiltration_m3s = 0;
    records[j].returned_sum += records[j].returned_m3s / n;
    records[j].returned_m3s = 0;
  }
}

void ReduceRiverExchangeOp(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* incoming = static_cast<const RiverExchangeRecord*>(in);
  auto* held = static_cast<RiverExchangeRecord*>(inout);
  for (int i = 0; i < *count; ++i) {
    held[i].reinfiltration_m3s += incoming[i].reinfiltration_m3s;
    held[i].returned_m3s += incoming[i].returned_m3s;
  }
}

void ReduceRiverExchangeRecords(RiverExchangeRecord* records, int count) {
  if (records == nullptr || count <= 0) return;
  // The move comes before the MPI check, so that a run without MPI also finds its totals in the
  // m³/s fields.
  for (int j = 0; j < count; ++j) {
    records[j].reinfiltration_m3s = records[j].reinfiltration_sum;
    records[j].reinfiltration_sum = 0;
    records[j].returned_m3s = records[j].returned_sum;
    records[j].returned_sum = 0;
  }
  if (!MpiRunning()) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const RiverExchangeDatatype type;
  MPI_Op op = MPI_OP_NULL;
  MPI_Op_create(&ReduceRiverExchangeOp, 1, &op);
  MPI_Barrier(MPI_COMM_WORLD);
  // MPI accepts MPI_IN_PLACE in a reduction at the root alone; there, records is both input and
  // result.
  if (rank == 0)
    MPI_Reduce(MPI_IN_PLACE, records, count, type.get(), op, 0, MPI_COMM_WORLD);
  else
    MPI_Reduce(records, nullptr, count, type.get(), op, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Op_free(&op);
}

}  // namespace hydmo
