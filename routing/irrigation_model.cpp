// Set-up, wiring and release of the irrigation; the step is in irrigation_model_step.cpp.
#include "routing/irrigation_model.h"

#include <mpi.h>

#include "config/irrigation_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_names.h"
#include "core/tracer_definition.h"

namespace hydmo {

namespace {

// Decimals of the two irrigation statistics.
constexpr int kStatisticDecimals = 4;
// The description ReadControlPair prints for either statistic line.
constexpr const char* kStatisticLine = "Name des GWSTANDstatfiles fuer ";
// The module whose stored tracer concentrations the groundwater irrigation carries.
constexpr const char* kSoilModule = "unsatzon_model";

}  // namespace

IrrigationModel::IrrigationModel(int& error, const SubModelContext& context,
                                 ZoneStatisticsRegistry* registry, int registryCapacity)
    : SubModel(error, context, "irrigation", 1, true),
      registry_(registry),
      registryCapacity_(registryCapacity) {
  if (error != 0) return;
  CatchFailure(error, [&] {
    if (spinUpFlag == 1) {
      // Spin-up repetitions are not irrigated: nothing more is read.
      CloseControlFileChecked();
      return;
    }
    if (routingOnly && IsActive()) SwitchOff();
    if (IsActive()) CheckTimeStep(context.modelTimeStep);
    if (IsActive()) SetUp();
  });
}

IrrigationModel::~IrrigationModel() {
  ReleaseOwned();
}

void IrrigationModel::CheckTimeStep(int modelTimeStep) const {
  // The irrigation runs once every model step and gives the cells the water of its own
  // step (a schedule's daily amount times the step's share of a day, the soil's deficit
  // likewise): a step of another length would give them a share of another time.
  if (modelTimeStep <= 0 || timeStepMinutes == modelTimeStep) return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: the time step of [irrigation] is " << timeStepMinutes
                  << " minutes and the model's time step " << modelTimeStep
                  << " minutes: the irrigation runs once every model step and gives the cells "
                     "the water of its own time step, so it must be the model's"
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kControlFileKey);
}

void IrrigationModel::SetUp() {
  if (diagnostics_) {
    *diagnostics_ << "file " << __FILE__ << ", compiled at " << __DATE__ << ", " << __TIME__
                  << kEndEntry;
  }
  BindGrids(kDecompositionReads, *this);
  ReadControlPair(controlFile, groundwaterSetting_.fileName, groundwaterSetting_.code,
                  kStatisticLine);
  ReadControlPair(controlFile, surfaceWaterSetting_.fileName, surfaceWaterSetting_.code,
                  kStatisticLine);
  CloseControlFileChecked();

  precipitation_ = RequireGridMatrix(grids::kPrecipitation);
  codes_ = RequireGridMatrix(grids::kIrrigationCodes);
  maxPumping_ = RequireGridMatrix(grids::kMaxPumping);
  amountsIndex_ = RequireGrid(grids::kIrrigationAmounts);
  amounts_ = (*gridTable)[amountsIndex_].grid;
  theta_ = RequireGridMatrix(grids::kRootZoneSoilWater);
  thetaLow_ = RequireGridMatrix(grids::kLowerIrrigationLimit);
  thetaHigh_ = RequireGridMatrix(grids::kUpperIrrigationLimit);
  etrRatio_ = RequireGridMatrix(grids::kRealToPotentialEvapotranspiration);
  rootDepth_ = RequireGridMatrix(grids::kRootDepth.Member(1));

  // The demand goes to the routing by sub-basin index, so the sub-basins are ranked as
  // the routing ranks them; the tracer statistics count by sub-basin too.
  WarnOfOriginsWithoutWater();

  RankSoilModelZones(*this, subbasinGrid_, subbasinRecords_, subbasinIndex_, subbasinCount_,
                     largestCode_);
  zoneRecords = subbasinRecords_;
  zoneIndex = subbasinIndex_;
  zoneCount = subbasinCount_;
  maxZoneCode = largestCode_;

  const std::size_t slots = static_cast<std::size_t>(subbasinCount_) + 1;
  demand_.assign(slots, ZoneRecord{});
  for (std::size_t i = 0; i < slots; ++i) {
    demand_[i].zoneCode = subbasinRecords_[i].zoneCode;
    demand_[i].relativeArea = subbasinRecords_[i].relativeArea;
  }
  irrigationDemand_ = demand_.data();
  groundwaterStatistic_ = MakeStatistic(groundwaterSetting_, groundwaterRecords_,
                                        "irrigation water amount from groundwater [mm]");
  surfaceWaterStatistic_ = MakeStatistic(surfaceWaterSetting_, surfaceWaterRecords_,
                                         "irrigation water amount from  surface water [mm]");
  demandRows_.Resize(static_cast<int>(slots) - 1);
  meanDemand_.assign(slots, 0.0);
  reservoirWater_.assign(slots, 0.0);
  fromReservoir_.assign(slots, 0.0);
  supplyRatio_.assign(slots, 1.0);
  withdrawn_.assign(slots, 0);
  // Marked initialised by the driver once the routing's tables are set.
  SetInitialised(0);
}

void IrrigationModel::WarnOfOriginsWithoutWater() const {
  if (diagnostics_ == nullptr || irrigationTable == nullptr) return;
  for (int k = 1; k <= irrigationTable[0].code; ++k) {
    const IrrigationRecord& e = irrigationTable[k];
    if (e.method < 1 || e.origin == kFromGroundwater || e.origin == kFromSurfaceWater) continue;
    *diagnostics_ << "WARNING: irrigation type " << e.code << " (" << e.name.c_str()
                  << ") has the origin " << e.origin
                  << ": only 1 (groundwater) and 2 (surface water) give water, so its cells "
                     "get none"
                  << kEndEntry;
  }
}

std::unique_ptr<ZoneStatistic> IrrigationModel::MakeStatistic(
    const IrrigationStatisticSetting& setting, std::vector<ZoneRecord>& records,
    const std::string& title) {
  records = demand_;
  int error = 0;
  auto statistic = std::make_unique<ZoneStatistic>(
      error, diagnostics_, geometry.RelCellArea, geometry.nrows, geometry.ncols, records.data(),
      subbasinCount_, setting.code, kStatisticDecimals, setting.fileName, outputDirectory,
      zoneOutputCount, zoneOutputList, timeStep < 60);
  if (error != 0) ThrowExitCode(error);
  statistic->WriteHeader(title, moduleName_, registry_, registryCapacity_);
  return statistic;
}

void IrrigationModel::ReleaseOwned() {
  // The statistics write the rows they still buffer.
  groundwaterStatistic_.reset();
  surfaceWaterStatistic_.reset();
  irrigationDemand_ = nullptr;
  if (zoneRecords == subbasinRecords_) {
    zoneRecords = nullptr;
    zoneIndex = nullptr;
    zoneCount = 0;
  }
  delete[] subbasinRecords_;
  delete[] subbasinIndex_;
  subbasinRecords_ = nullptr;
  subbasinIndex_ = nullptr;
}

int IrrigationModel::SubbasinIndexOf(int code) const {
  if (subbasinIndex_ == nullptr || code < 0 || code > largestCode_) return 0;
  const int index = subbasinIndex_[code];
  return index >= 1 && index <= subbasinCount_ ? index : 0;
}

void IrrigationModel::SetRiverExchangeRecords(RiverExchangeRecord* records) {
  if (!IsActive()) return;
  inputs_.riverExchange = records;
}

void IrrigationModel::SetSoilRunoff(SubbasinRunoffArrays runoff) {
  if (!IsActive()) return;
  inputs_.soilRunoff = runoff;
}

void IrrigationModel::FindTracerGrids() {
  if (IsIdle()) return;
  soilStored_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
  for (int i = 1; i <= tracerCount; ++i)
    soilStored_[static_cast<std::size_t>(i)] =
        RequireGridMatrix(grids::kStoredConcentration.Member(i, kSoilModule));
}

void IrrigationModel::ReportMissingRoutingTable(const char* separator, const char* array) const {
  if (diagnostics_) {
    *diagnostics_ << "FATAL: if irrigation is modelled, also routing has to be modelled!"
                  << separator << "\n(Adress of array " << array << kEndEntry;
  }
  ThrowExitCode(exit_codes::kIrrigationWithoutRouting);
}

void IrrigationModel::SetMaxIrrigation(SubbasinRunoffArrays maxIrrigation,
                                       SubbasinRunoffArrays maxIrrigationFromReservoirs) {
  if (!IsActive()) return;
  // The routing is on process 0 only; the other processes have no tables. All processes
  // agree on the missing table that is reported, so that each ends instead of waiting
  // for the others in the first step.
  enum Missing { kNone = 0, kReservoirTable = 1, kRiverTable = 2 };
  int missing = maxIrrigation == nullptr                 ? kRiverTable
                : maxIrrigationFromReservoirs == nullptr ? kReservoirTable
                                                         : kNone;
  // Whether the routing is on: then process 0 holds both tables.
  const int routingOn = missing == kNone ? 1 : 0;
  int agreed[2] = {missing, routingOn};
  if (MpiRunning()) MPI_Allreduce(MPI_IN_PLACE, agreed, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  missing = agreed[0];
  if (missing != kNone && agreed[1] != 0) {
    // The routing is on, but on process 0 alone: the other processes lack its tables.
    if (diagnostics_) {
      *diagnostics_ << "FATAL: irrigation runs on one process only: it needs the routing's "
                       "tables of every sub-basin, which process 0 alone holds, and this run has "
                    << mpiSize << " processes (run it with mpiexec -n 1)" << kEndEntry;
    }
    ThrowExitCode(exit_codes::kIrrigationWithoutRouting);
  }
  if (missing == kRiverTable) ReportMissingRoutingTable("", "maxirrig[] is NULL\n");
  if (missing == kReservoirTable)
    ReportMissingRoutingTable("", "maxirrigFromReservoirs[] is NULL\n");
  inputs_.maxIrrigation = maxIrrigation;
  inputs_.maxIrrigationFromReservoirs = maxIrrigationFromReservoirs;
}

void IrrigationModel::SetRoutingTargets(const RoutingTargetTable* table) {
  if (!IsActive()) return;
  if (table == nullptr) ReportMissingRoutingTable(" ", "routing-target is NULL)\n");
  inputs_.routingTargets = table;
}

void IrrigationModel::SetSubbasinAreas(const SubbasinAreaTable* table) {
  if (!IsActive()) return;
  if (table == nullptr) ReportMissingRoutingTable(" ", "abfrel is NULL)\n");
  inputs_.subbasinAreas = table;
}

void IrrigationModel::SetupTracers(int& error, int count, TracerDefinition* definitions,
                                   ZoneStatisticsRegistry* registry, int registryCapacity) {
  error = 0;
  if (IsIdle()) return;
  SubModel::SetupTracers(error, count, definitions, registry, registryCapacity);
  if (error != 0) return;
  CatchFailure(error, [&] {
    tracerInput_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i)
      tracerInput_[static_cast<std::size_t>(i)] =
          RequireGridMatrix(grids::kTracerInputConcentration.Member(i));
  });
}

void IrrigationModel::FlushBuffers() {
  if (IsIdle()) return;
  if (groundwaterStatistic_) groundwaterStatistic_->FlushRows();
  if (surfaceWaterStatistic_) surfaceWaterStatistic_->FlushRows();
  for (int i = 1; i <= tracerCount && tracerStates != nullptr; ++i)
    if (tracerStates[i].statistics != nullptr) tracerStates[i].statistics->FlushRows();
}

void IrrigationModel::FreeTracers() {
  if (IsIdle()) return;
  SubModel::FreeTracers();
  soilStored_.clear();
  tracerInput_.clear();
}

void IrrigationModel::ReleaseModule() {
  // A spin-up run never set anything up.
  if (IsActive() && spinUpFlag == 1) return;
  ReleaseOwned();
  SubModel::ReleaseModule();
}

}  // namespace hydmo
