/*
 * Builds the components of one model run, wires them together, checks the result and releases them
 * at the end. Construction reads the configuration first, because it fills the global parameters,
 * and hands the components a shared context made from these; later components then take grids,
 * arrays and flags from earlier ones, so the building order is part of the logic. Errors come back
 * as integers that are turned into thrown exit codes at once. The closing phase either flushes a
 * finished run or bars an unfinished one from writing state, then releases and deletes the
 * components before the grid table they look up. Decisions that end the run for an input clash or
 * a lost state file are agreed over the MPI processes.
 */
#include "app/application.h"

#include <mpi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "config/tracer_setup.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_contract_check.h"
#include "core/grid_names.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/netcdf_grid.h"
#include "core/output_files.h"
#include "core/run_files.h"
#include "core/special_output.h"
#include "core/zone_statistic.h"
#include "lateral/groundwater_model.h"
#include "lateral/surface_routing_model.h"
#include "meteo/meteo_interpolator.h"
#include "meteo/precipitation_correction.h"
#include "meteo/radiation_correction.h"
#include "meteo/regional_superposition.h"
#include "routing/channel_routing_model.h"
#include "routing/data_assimilation.h"
#include "routing/irrigation_model.h"
#include "soil/unsaturated_zone_model.h"
#include "vertical/evapotranspiration_model.h"
#include "vertical/interception_model.h"
#include "vertical/silting_up_model.h"
#include "vertical/snow_model.h"

namespace hydmo {

namespace {

constexpr int kTableLevel = 2;
}  // namespace

// Only the first six characters are compared, so any text after the colon selects the mode. Both
// the constructor and BuildComponents ask this, and they must get the same answer from the same
// arguments.
bool IsRoutingOnlyMode(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "-mode:", 6) == 0) return true;
  return false;
}

// Options are found by substring, and a later argument overrides an earlier one. "-dumpmode:5"
// switches dumping on with at most 5 files, while "-dumpmode" and "-dumpmode:" switch it on and
// leave the maximum as it was. The stream may be null: messages are then dropped, but an
// unreadable number still ends in the exit code.
DumpSettings ReadDumpSettings(DiagnosticsStream* stream, int argc, const char* const* argv) {
  DumpSettings settings;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strstr(arg, "-dumpmode") != nullptr) {
      settings.dump = true;
      const char* colon = std::strchr(arg, ':');
      // Without a colon there is no number to read or report, so the INFO entry below is skipped
      // too.
      if (colon == nullptr) continue;
      const char* text = colon + 1;
      if (*text != '\0') {
        char* stop = nullptr;
        // strtol sets errno only on failure and never clears it; a value left by an earlier call
        // would otherwise count as an error of this one.
        errno = 0;
        const long value = std::strtol(text, &stop, 10);
        // Copied at once, because the output calls below may change errno.
        const int error = errno;
        // A 32-bit maximum: values beyond it are range errors like those of strtol.
        const bool outOfRange = value > INT_MAX || value < INT_MIN;
        // Four ways to fail: strtol's own overflow, a value that fits a 64-bit long but not an int
        // (3000000000), an error reported with 0, and no digits at all ("abc" leaves stop at
        // text). Text after leading digits is not examined, so "5x" reads as 5.
        const bool failed = (error == ERANGE && (value == LONG_MAX || value == LONG_MIN)) ||
                            outOfRange || (error != 0 && value == 0) || stop == text;
        if (failed) {
          if (stream != nullptr) {
            *stream << "FATAL: Error (C-lib errno: " << (outOfRange ? ERANGE : error)
                    << ") in argument list: invalid number of max dumpfiles given in argument "
                    << arg << ", stopped at " << stop << " LONG_MAX is defined as" << INT_MAX
                    << kEndEntry;
          }
          ThrowExitCode(exit_codes::kDumpFileCount);
        }
        // The cast cannot lose digits, since values outside the int range were turned away above.
        settings.maxDumpFiles = static_cast<int>(value);
      }
      if (stream != nullptr) {
        *stream << "INFO: max dumpfiles given in argument " << arg << " read as "
                << settings.maxDumpFiles << kEndEntry;
      }
    } else if (std::strstr(arg, "-closeAfterDump") != nullptr) {
      // Reached only by arguments that do not also contain "-dumpmode", since that test comes
      // first.
      settings.closeAfterDump = true;
    } else if (std::strstr(arg, "-repairAfterDump") != nullptr) {
      settings.repairAfterDump = true;
    }
  }
  return settings;
}

// The limit is inclusive: method 10 gives 0, method 11 gives 1. BuildComponents hands the one
// result to the snow, silting-up, unsaturated zone and channel routing models, which must agree on
// the order.
char OrderFlagOf(int interceptionMethod) {
  return interceptionMethod >= 11 ? 1 : 0;
}

Application::Application(DiagnosticsStream* stream)
    : GridAllocator(stream, "ModellApplication"), menuInput(&std::cin) {
  // Without a running MPI the rank stays 0, so a single process acts as process 0 in the messages
  // limited to it.
  if (MpiRunning()) MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
}

// Delegating to the simple constructor means the object counts as constructed before this body
// starts. An exception leaving the body therefore still runs the destructor, which ends the
// background writing and the run files. position must be a valid index into argv.
Application::Application(DiagnosticsStream* stream, int argc, char** argv, int position)
    : Application(stream) {
  try {
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "DEBUG: file app/application, compiled at " << __DATE__ << ", " << __TIME__
                    << kEndEntry;
    }
    controlFile_ = argv[position];
    // Needed before BuildConfiguration, which chooses the output folder by it. BuildComponents
    // sets it again from the same arguments because it can also be called on its own by a derived
    // class.
    routingOnly_ = IsRoutingOnlyMode(argc, argv) ? 1 : 0;
    // From here on the readers note the files of this run.
    BeginRunFiles();
    try {
      // The table and the registry below must exist before the configuration is built, as it
      // receives raw pointers to both.
      gridTable_ = std::make_unique<GridTable>();
    } catch (const std::bad_alloc&) {
      if (diagnostics_ != nullptr)
        *diagnostics_ << "FATAL: no free memory for creating grids " << kEndEntry;
      ThrowExitCode(exit_codes::kAllocation);
    }
    registry_ = std::make_unique<ZoneStatisticsRegistry>(kZoneStatisticsCapacity);
    // Grid files are written while the run goes on; the run waits for them where they
    // must be complete.
    WriteOutputFilesInBackground(true);
    BuildConfiguration();
    BuildComponents(argc, argv);
    WaitForOutputFiles();
  } catch (const ExitCode&) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    // The exit code travels on unchanged to the caller; the handler only adds a log entry.
    throw;
  }
}

// Clearing the reservoirs drops plain pointers and deletes none of the objects they point to.
Application::~Application() {
  // Components that ClearMemory did not release go with their owners, without writing
  // any state; files still being written are finished.
  reservoirs_.clear();
  WriteOutputFilesInBackground(false);
  EndRunFiles();
}

// Called straight after a constructor or setup step that reports through an integer, so that
// nothing is built on a component that failed.
void Application::Check(int error) {
  if (error != 0) ThrowExitCode(error);
}

// Runs the configuration's staged reading to its end and fills global_, from which MakeContext
// later draws. BuildComponents must therefore not run before it in a normal run.
void Application::BuildConfiguration() {
  int error = 0;
  AdoptConfiguration(std::make_unique<Configuration>(error, diagnostics_, controlFile_,
                                                     registry_.get(), kZoneStatisticsCapacity,
                                                     kTableLevel, gridTable_.get()));
  Check(error);
  // RunInitStage sets this through its reference; the loop below repeats the call until the last
  // stage reports completion.
  bool done = false;
  // Stage 0 reads [output_interval]; the outputs' folder is checked before anything is made.
  configuration_->RunInitStage(done);
  // Has to stand between the first stage, which reads the output settings, and the directory
  // check, so that the check looks at the subfolder a routing-only run really writes to.
  if (routingOnly_ != 0) configuration_->UseOutputSubfolder(kRoutingOnlyOutputFolder);
  configuration_->CheckOutputDirectory();
  while (!done) configuration_->RunInitStage(done);
  configuration_->CreateGridStatistics();
  // Taken after the last stage and after the subfolder was chosen, so that global_.outputDirectory
  // is the folder of this run. global_.settings.outputDirectory still names the earlier run's
  // folder, which the message below and the channel routing's input rely on.
  configuration_->GetGlobalParameters(global_);
  configuration_->SetInitialised(1);
  if (routingOnly_ != 0 && rank_ == 0 && diagnostics_ != nullptr) {
    const std::string& earlier = global_.settings.outputDirectory;
    *diagnostics_ << "INFO: routing only: this run writes its outputs into "
                  << global_.outputDirectory << " under their usual names; the outputs of the "
                  << "earlier run in "
                  << (earlier.empty() ? std::string("the working folder") : earlier)
                  << " stay as they are" << kEndEntry;
  }
}

void Application::AdoptConfiguration(std::unique_ptr<Configuration> configuration) {
  configuration_.Put(std::move(configuration),
                     {.flush = &Configuration::FlushBuffers, .flushedLastAtEnd = true});
}

// Gathers a snapshot of the settings plus raw pointers to objects this driver keeps. Plain values
// such as spinUpFlag and routingOnly are fixed at the moment of the call, so the members behind
// them must be final by then; the pointed-to objects must outlive the components that use them.
SubModelContext Application::MakeContext() const {
  SubModelContext c;
  c.diagnostics = diagnostics_;
  const OutputSettings& s = global_.settings;
  c.latitude = s.latitude;
  c.longitude = s.longitude;
  c.referenceMeridian = s.referenceMeridian;
  c.controlFileName = global_.preprocessedControlFile;
  c.progressInterval = s.outputControl;
  c.minToIntEnd = s.minToIntEnd;
  c.zoneOutputCount = s.OutputListCount();
  // The cast is needed because this method is const while the context holds a plain pointer. It
  // points into the vector's own buffer, so outputList must not be resized while components use
  // it.
  c.zoneOutputList = const_cast<int*>(s.outputList.data());
  c.gridTable = gridTable_.get();
  c.zoneIndex = global_.zoneIndex;
  c.zoneRecords = global_.zoneRecords;
  c.rowColumnRange = global_.rowColumnRange;
  c.zoneCount = global_.zoneCount;
  c.maxZoneCode = global_.maxZoneCode;
  c.ncols = global_.geometry.ncols;
  c.nrows = global_.geometry.nrows;
  c.firstOwnRow = global_.geometry.FirstOwnRow;
  c.lastOwnRow = global_.geometry.LastOwnRow;
  c.xllcorner = global_.geometry.xllcorner;
  c.yllcorner = global_.geometry.yllcorner;
  c.cellsize = global_.geometry.cellsize;
  c.nodata = global_.geometry.nodata_value;
  c.startDate = global_.start;
  c.endDate = global_.end;
  c.modelTimeStep = s.timeStep;
  c.timeShift = s.timeShift;
  c.landUseTable = global_.landUseTable;
  c.soilTable = global_.soilTable;
  c.multiLayerLandUseTable = global_.multiLayerLandUseTable;
  c.irrigationTable = global_.irrigationTable;
  c.writeAscii = global_.writeAsciiGrids;
  c.writeDouble = global_.writeDoubleGrids;
  c.writeNetCDF = global_.writeNetCDFGrids;
  c.inputDirectory = global_.inputDirectory;
  c.outputDirectory = global_.outputDirectory;
  c.mpiCellCounts = global_.mpiCellCounts;
  c.haloSendList = global_.haloSendList;
  c.haloReceiveList = global_.haloReceiveList;
  c.spinUpFlag = spinUp_.spinUpSwitch;
  c.routingOnly = routingOnly_;
  // The address of the vector itself, not of its buffer, so the pointer stays valid when the units
  // are reassigned.
  c.spinUpUnits = const_cast<std::vector<HydrologicResponseUnit>*>(&spinUpUnits_);
  // Stays owned by the driver, which asks this ledger for lost files after the components have
  // been released.
  c.storageContent = storageContent_.get();
  return c;
}

// Creates one interpolator per meteorological input, numbered from 1. Entry 0 of both vectors is a
// placeholder: with three inputs each vector has four entries and the loop fills 1 to 3.
void Application::BuildInterpolators(const SubModelContext& context) {
  interpolatorCount_ = global_.settings.meteoCount;
  inputNames_ = global_.settings.meteoNames;
  inputNames_.resize(static_cast<std::size_t>(interpolatorCount_) + 1);
  interpolators_.clear();
  interpolators_.resize(static_cast<std::size_t>(interpolatorCount_) + 1);
  for (int k = 1; k <= interpolatorCount_; ++k) {
    const int index = gridTable_->FirstFreeIndex(1);
    // 0 is the answer for a full table, which works because the search starts at 1.
    if (index == 0) {
      if (diagnostics_ != nullptr) {
        *diagnostics_ << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
                      << kEndEntry;
      }
      ThrowExitCode(exit_codes::kGridTable);
    }
    int error = 0;
    interpolators_[k] = std::make_unique<MeteoInterpolator>(
        error, context, registry_.get(), kZoneStatisticsCapacity, inputNames_[k], index);
    Check(error);
    MeteoInterpolator& interpolator = *interpolators_[k];
    interpolator.SetStationWarnings(global_.settings.stationWarnings);
    // Minutes to hours, divided by 60.0 to keep fractions: 30 minutes give 0.5.
    interpolator.SetTimeStepHours(global_.settings.minToIntEnd / 60.0);
    // Must follow the general setting above, which it overrides. The name is searched for inside
    // the input name, so a longer name that contains it counts as well.
    if (inputNames_[k].find(grids::kIrrigationAmounts.Name()) != std::string::npos)
      interpolator.SetStationWarnings(0);
    interpolator.SetInitialised(1);
  }
}

// Needs the radiation correction to be built, as it is used without a check; the superposition may
// be absent or inactive. Entry 0 of inputNames_ is skipped, so that vector must hold at least its
// placeholder, which routing-only mode keeps for this reason.
std::vector<std::string> Application::GridsRewrittenEachStep() const {
  // The interpolators publish their results under their input names.
  std::vector<std::string> names(inputNames_.begin() + 1, inputNames_.end());
  // An index of 0 or less means that the correction has no such grid, and it adds no name.
  const int radiationGrids[] = {
      radiationCorrection_->CorrectionIndex(), radiationCorrection_->ShadowIndex(),
      radiationCorrection_->InclinedSumIndex(), radiationCorrection_->CorrectedTemperatureIndex(),
      radiationCorrection_->NightTemperatureIndex()};
  for (const int index : radiationGrids)
    if (index > 0) names.push_back((*gridTable_)[index].gridName);
  // So do the regional superposition's instances.
  if (superposition_ && superposition_->IsActive())
    for (int i = 0; i < superposition_->GetInstanceCount(); ++i) {
      const int index = superposition_->GetInstance(i).GetOutputIndex();
      if (index > 0) names.push_back((*gridTable_)[index].gridName);
    }
  return names;
}

// Constructs the components, hands results from one to the next and marks each as initialised only
// once its inputs are connected. Moving a block means checking which getters it calls: a component
// must be in its slot before another asks it for a grid, a method or a flag.
void Application::BuildComponents(int argc, char** argv) {
  routingOnly_ = IsRoutingOnlyMode(argc, argv) ? 1 : 0;
  const int capacity = kZoneStatisticsCapacity;
  ZoneStatisticsRegistry* registry = registry_.get();
  int error = 0;

  if (routingOnly_ == 0) {
    // Runs before the context is made, because the context copies the spin-up switch and the
    // interpolators below already receive it.
    configuration_->CreateSpinUpHRUs(spinUp_, spinUpUnits_);
    const SubModelContext context = MakeContext();
    BuildInterpolators(context);
  } else {
    // Routing alone needs no meteorological input or spin-up units. The members are reset to their
    // empty form rather than skipped, since the code below reads them in both modes.
    interpolatorCount_ = 0;
    inputNames_.assign(1, std::string());
    interpolators_.clear();
    spinUp_ = SpinUpSettings{};
    spinUpUnits_.assign(1, HydrologicResponseUnit{});
  }
  // Made anew after both branches, so that the spin-up values reset for routing-only mode are the
  // ones the components see.
  const SubModelContext context = MakeContext();

  // Comes first in the list because the tracer count and definitions it is given are used by the
  // SetupTracers calls and the channel routing further down.
  tracerSetup_.Put(
      std::make_unique<TracerSetup>(
          error, diagnostics_, global_.preprocessedControlFile, 0, tracerCount_, tracers_,
          global_.writeAsciiGrids, global_.writeDoubleGrids, global_.writeNetCDFGrids,
          global_.inputDirectory, global_.outputDirectory, global_.mpiCellCounts,
          global_.haloSendList, global_.haloReceiveList, spinUp_.spinUpSwitch, &spinUpUnits_),
      {.dated = false});
  Check(error);
  tracerSetup_->SetInitialised(1);

  // Its failures leave the constructor as a thrown exit code.
  superposition_.Put(std::make_unique<RegionalSuperposition>(
                         error, context, registry, capacity, global_.regionCount,
                         global_.maxRegionCode, global_.regionIndex),
                     {.flush = &RegionalSuperposition::FlushStatistics, .freesTracers = true});

  // Keeps the numbering of interpolators_, so entry 0 is a null pointer and the inputs start at 1.
  // In routing-only mode the table is empty and a null pointer is passed in its place.
  std::vector<MeteoInterpolator*> table;
  for (const auto& interpolator : interpolators_) table.push_back(interpolator.get());
  precipitationCorrection_.Put(std::make_unique<PrecipitationCorrection>(
                                   error, context, interpolatorCount_ > 0 ? table.data() : nullptr,
                                   interpolatorCount_, inputNames_, global_.regionCount),
                               {.dated = false});
  Check(error);
  precipitationCorrection_->SetMaxElevation(configuration_->GetMaxElevation());
  precipitationCorrection_->SetInitialised(1);

  radiationCorrection_.Put(
      std::make_unique<RadiationCorrection>(error, context, registry, capacity));
  Check(error);
  radiationCorrection_->SetInitialised(1);
  // Lets the floating-point signal handler reach the component's flag. The pointer leads into the
  // component itself, so ReleaseComponents sets it to null before the component is deleted.
  FloatingPointFlags[kFloatingPointRadiationCorrection] = &radiationCorrection_->floatingPointFlag;

  evapotranspiration_.Put(
      std::make_unique<EvapotranspirationModel>(error, context, registry, capacity),
      {.flush = &EvapotranspirationModel::FlushBuffers});
  Check(error);
  FloatingPointFlags[kFloatingPointEvapotranspiration] = &evapotranspiration_->floatingPointFlag;
  evapotranspiration_->SetRadiationCorrectionGrid(radiationCorrection_->GetCorrectionGrid());
  // Possible only now: the list of names is drawn from the interpolators, the superposition and
  // the radiation correction, all built above.
  evapotranspiration_->SetInputsRewrittenEachStep(GridsRewrittenEachStep());

  snow_.Put(std::make_unique<SnowModel>(error, context, registry, capacity),
            {.flush = &SnowModel::FlushBuffers, .freesTracers = true});
  Check(error);
  FloatingPointFlags[kFloatingPointSnow] = &snow_->floatingPointFlag;
  snow_->SetRadiationCorrectionGrid(radiationCorrection_->GetCorrectionGrid());
  // The evapotranspiration model is built before the snow model but needs its storage grid and
  // method, so its initialised flag waits until these are set.
  evapotranspiration_->SetSolidSnowStorageGrid(snow_->GetSolidSnowStorageGrid());
  evapotranspiration_->SetSnowMethod(snow_->GetMethod());
  evapotranspiration_->SetInitialised(1);

  interception_.Put(std::make_unique<InterceptionModel>(error, context, registry, capacity),
                    {.flush = &InterceptionModel::FlushBuffers, .freesTracers = true});
  Check(error);
  FloatingPointFlags[kFloatingPointInterception] = &interception_->floatingPointFlag;
  interceptionMethod_ = interception_->GetMethod();
  orderFlag_ = OrderFlagOf(interceptionMethod_);
  // The snow in the canopy needs the snow model's rain/snow transition.
  if (orderFlag_ == 1)
    interception_->SetSnowTransition(snow_->GetT0R(), snow_->GetTransitionZone());
  // The snow and silting-up models choose their input by the process order, which is known only
  // after the interception model has reported its method.
  snow_->SelectInputGrids(orderFlag_);

  siltingUp_.Put(std::make_unique<SiltingUpModel>(error, context, registry, capacity),
                 {.flush = &SiltingUpModel::FlushBuffers, .freesTracers = true});
  Check(error);
  siltingUp_->SelectInputGrid(orderFlag_);

  // Read once and passed on, so that the lateral, soil, output and assimilation parts work with
  // the same number of substeps.
  const int substepCount = configuration_->ReadSubstepCount();

  // The state writers create or append to the storage content file as the routing and
  // the unsaturated zone were active when the release began.
  unsaturatedZone_.Put(
      std::make_unique<UnsaturatedZoneModel>(error, context, registry, capacity, substepCount,
                                             configuration_->GetDecomposition().linkCellsInBand,
                                             configuration_->GetDecomposition().ownLinkCells,
                                             configuration_->GetDecomposition().riverLinks),
      {.flush = &UnsaturatedZoneModel::FlushBuffers,
       .release = [this](UnsaturatedZoneModel& m) { m.FinishRun(routingActiveAtEnd_); }});
  Check(error);
  FloatingPointFlags[kFloatingPointUnsaturatedZone] = &unsaturatedZone_->floatingPointFlag;
  unsaturatedZone_->ComputeMaxPumping();
  unsaturatedZone_->SetInterceptionOrder(orderFlag_);
  unsaturatedZone_->SetSoilEvaporationFromLayer1(
      evapotranspiration_->SoilEvaporationIsShareOfLayerPotential());

  // One reading of the arguments serves the unsaturated zone, snow and surface routing models
  // alike.
  const DumpSettings dump = ReadDumpSettings(diagnostics_, argc, argv);
  unsaturatedZone_->SetDumpOptions(dump.dump, dump.closeAfterDump, dump.repairAfterDump,
                                   dump.maxDumpFiles);

  evapotranspiration_->ReadLakeModel("[lake_model]");
  snow_->ReadLakeModel("[lake_model]");

  // These settings belong to the unsaturated zone model, so the snow model, though built earlier,
  // can get them only here.
  snow_->SetHeatTransferActive(unsaturatedZone_->IsHeatTransferActive());
  snow_->SetLayeredSnow(unsaturatedZone_->IsLayeredSnowActive(),
                        unsaturatedZone_->GetSnowTypeTable(),
                        unsaturatedZone_->GetFreshSnowTemperatureOffset());
  snow_->SetDumpMode(dump.dump, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  surfaceRouting_.Put(
      std::make_unique<SurfaceRoutingModel>(error, context, registry, capacity, substepCount),
      {.flush = &SurfaceRoutingModel::FlushBuffers, .release = [this](SurfaceRoutingModel& m) {
         // Both flags are read when the release runs, not when this function is stored;
         // ReleaseComponents sets them just before it releases the list.
         m.FreeBuffers(routingActiveAtEnd_ || unsaturatedZoneActiveAtEnd_);
       }});
  Check(error);
  surfaceRouting_->SetDumpOptions(dump.dump, dump.closeAfterDump, dump.repairAfterDump,
                                  dump.maxDumpFiles);

  irrigation_.Put(std::make_unique<IrrigationModel>(error, context, registry, capacity),
                  {.flush = &IrrigationModel::FlushBuffers, .freesTracers = true});
  Check(error);
  FloatingPointFlags[kFloatingPointIrrigation] = &irrigation_->floatingPointFlag;

  groundwater_.Put(
      std::make_unique<GroundwaterModel>(error, context, registry, capacity, substepCount),
      {.flush = &GroundwaterModel::FlushBuffers, .freesTracers = true});
  Check(error);
  FloatingPointFlags[kFloatingPointGroundwater] = &groundwater_->floatingPointFlag;

  evapotranspiration_->SetSubstepCount(substepCount);
  // Reduces the activity value to 0 or 1.
  unsaturatedZone_->SetGroundwaterFlag(groundwater_->IsActive() != 0 ? 1 : 0);

  // Tracers are set up in a second pass, after the models that carry them exist. Interception,
  // silting-up, the unsaturated zone and surface routing are complete after it; irrigation, snow
  // and groundwater are marked as initialised further down, when their runoff and river
  // connections are made.
  irrigation_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  snow_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  interception_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  interception_->SetInitialised(1);
  siltingUp_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  siltingUp_->SetInitialised(1);
  groundwater_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  unsaturatedZone_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  unsaturatedZone_->SetInitialised(1);
  surfaceRouting_->SetupTracers(error, tracerCount_, tracers_, registry, capacity);
  Check(error);
  surfaceRouting_->SetInitialised(1);

  // A routing-only run passes 0 here in place of the unsaturated zone's flag for reading stored
  // grids.
  channelRouting_.Put(
      std::make_unique<ChannelRoutingModel>(error, context, registry, capacity,
                                            routingOnly_ != 0 ? 0 : unsaturatedZone_->readGridFlag,
                                            tracerCount_, tracers_),
      {.flush = &ChannelRoutingModel::FlushBuffers});
  Check(error);
  FloatingPointFlags[kFloatingPointChannelRouting] = &channelRouting_->floatingPointFlag;

  // A re-route reads the earlier run's statistics where that run wrote them.
  if (routingOnly_ != 0)
    channelRouting_->SetRoutingOnlyInputDirectory(global_.settings.outputDirectory);
  // Chooses the source of the channel routing's runoff. Without surface routing it is the
  // unsaturated zone's total runoff; with it, the soil model feeds the surface routing, whose
  // subbasin runoff goes on to the channels.
  if (surfaceRouting_->IsActive() < 1) {
    if (channelRouting_->IsActive() > 0)
      channelRouting_->SetRunoffInput(unsaturatedZone_->GetTotalRunoff());
  } else {
    surfaceRouting_->SetBaseflowArrays(unsaturatedZone_->GetBaseflow());
    surfaceRouting_->SetDirectRunoffStorageConstants(
        unsaturatedZone_->GetDirectRunoffStorageConstants());
    surfaceRouting_->SetInterflowStorageConstants(unsaturatedZone_->GetInterflowStorageConstants());
    // The file name and read flag come from the unsaturated zone model here and for the channel
    // routing and snow below, so that all of them continue from the same stored state.
    surfaceRouting_->ReadState(unsaturatedZone_->GetStateFileName(),
                               unsaturatedZone_->readGridFlag);
    unsaturatedZone_->SetSurfaceRoutingActive(1);
    if (channelRouting_->IsActive() > 0)
      channelRouting_->SetRunoffInput(surfaceRouting_->GetSubbasinRunoff());
  }
  // Called whether or not the routing is active, and before the unsaturated zone is told who
  // writes the lake ponding.
  channelRouting_->SetUpLakeExchange(orderFlag_);
  unsaturatedZone_->SetPondingWrittenByRouting(channelRouting_->WritesLakePonding());

  if (channelRouting_->IsActive() > 0) {
    // Routing is initialised before its stored state is read, and the initialised flag is set only
    // when both are done. Groundwater and channels receive the same river exchange records, so
    // they work on shared data.
    channelRouting_->InitializeRouting();
    channelRouting_->SetIrrigationDemand(irrigation_->GetIrrigationDemand());
    groundwater_->SetRiverExchangeRecords(unsaturatedZone_->GetRiverExchangeRecords());
    channelRouting_->SetRiverExchangeRecords(unsaturatedZone_->GetRiverExchangeRecords());
    channelRouting_->ReadState(unsaturatedZone_->GetStateFileName(),
                               unsaturatedZone_->readGridFlag);
    channelRouting_->SetInitialised(1);
  } else if (routingOnly_ == 0) {
    channelRouting_->ReportStateLeftUnread(unsaturatedZone_->GetStateFileName(),
                                           unsaturatedZone_->readGridFlag);
  }
  channelRouting_->ContinueLakeCells(unsaturatedZone_->readGridFlag);

  // The irrigation model was built before the channel routing, but its limits, targets and
  // subbasin areas come from there, so the connection is made here.
  irrigation_->SetRiverExchangeRecords(unsaturatedZone_->GetRiverExchangeRecords());
  irrigation_->SetSoilRunoff(unsaturatedZone_->GetTotalRunoff());
  irrigation_->FindTracerGrids();
  irrigation_->SetMaxIrrigation(channelRouting_->GetMaxIrrigation(),
                                channelRouting_->GetMaxIrrigationFromReservoirs());
  irrigation_->SetRoutingTargets(channelRouting_->GetRoutingTargets());
  irrigation_->SetSubbasinAreas(channelRouting_->GetSubbasinAreas());
  irrigation_->SetInitialised(1);

  groundwater_->SetSoilRunoff(unsaturatedZone_->GetTotalRunoff());
  groundwater_->SetInitialised(1);

  // An inactive snow model reads no state and is not marked as initialised here.
  if (snow_->IsActive() > 0) {
    snow_->SetSubbasinRunoff(unsaturatedZone_->GetTotalRunoff());
    snow_->ReadState(unsaturatedZone_->GetStateFileName(), unsaturatedZone_->readGridFlag);
    snow_->SetInitialised(1);
  }

  specialOutput_.Put(std::make_unique<SpecialOutput>(context, substepCount, error),
                     {.flush = &SpecialOutput::FlushFiles});
  Check(error);

  // Stays null unless the routing was switched on, so the data assimilation is given no lake-cell
  // counts in that case.
  lakeCellsPerMPIRank_ = nullptr;
  if (channelRouting_->IsActive() != 0) channelRouting_->CollectReservoirs(reservoirs_);
  // The routing runs on process 0 only, but every process takes part in the lake exchange:
  // the lake-cell counts go to the data assimilation wherever the routing was switched on.
  if (channelRouting_->RememberedSwitch() > 0)
    lakeCellsPerMPIRank_ = channelRouting_->GetLakeCellsPerMPIRank();

  // Receives the address of reservoirs_, which was filled just above; the vector must therefore
  // stay in place while this component lives.
  dataAssimilation_.Put(
      std::make_unique<DataAssimilation>(error, context, registry, capacity, substepCount,
                                         lakeCellsPerMPIRank_, &reservoirs_),
      {.flush = &DataAssimilation::FlushBuffers, .freesTracers = true, .inPreSpinUp = false});
  Check(error);

  if (unsaturatedZone_->IsActive() > 0) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "initializing re-infiltration in-order-processing..." << kEndEntry;
    unsaturatedZone_->prepareMPIReinfiltration();
  }

  // The checks come last because they look at the finished set of components and grid table
  // entries, after the coupling grids have been resolved.
  configuration_->ResolveCouplingGrids(registry, capacity);
  CheckGridContracts();
  CheckOutputsSpareInputs();

  if (diagnostics_ != nullptr) *diagnostics_ << "end of initialization reached..." << kEndEntry;
  // Set as the very last step: ClearMemory flushes the components only when this is nonzero, so a
  // construction that broke off earlier cannot write its state.
  initialised = 1;
}

// Collects the first clash in message instead of throwing at once. A process that left early would
// keep the others waiting in the reduction below.
void Application::CheckOutputsSpareInputs() {
  // Each process looks at the inputs it read itself: process 0 read the grids for all.
  std::string message;
  // Takes the name by value because it is rewritten into the form the output will have: full path
  // first, then the NetCDF name where grids are written that way. Once a clash is found, later
  // calls return at once.
  auto check = [&](std::string name, bool asNetCDF, const std::string& use) {
    if (!message.empty()) return;
    MakeFullPath(global_.outputDirectory, name);
    if (asNetCDF) name = MakeNetCDFFileName(name);
    const std::string input = InputUseOf(name);
    if (!input.empty()) message = OverwritingInputText(name, use, input);
  };
  for (int i = 1; i < kGridTableLimit; ++i) {
    const GridTableEntry& entry = (*gridTable_)[i];
    for (const std::string& file : UndatedOutputFiles(entry))
      check(file, global_.writeNetCDFGrids,
            "an output of \"" + entry.gridName + "\" by its write code");
  }
  if (unsaturatedZone_ && unsaturatedZone_->GetStateFileName() != nullptr)
    check(unsaturatedZone_->GetStateFileName(), false,
          "the storage content file of the end of the run");
  // The maximum makes one process's clash count for all: 0, 1 and 0 become 1 everywhere. The
  // processes without a message of their own then end with the same exit code, but write no text.
  int found = message.empty() ? 0 : 1;
  if (MpiRunning()) MPI_Allreduce(MPI_IN_PLACE, &found, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (found == 0) return;
  if (!message.empty() && diagnostics_ != nullptr) *diagnostics_ << message.c_str() << kEndEntry;
  ThrowExitCode(exit_codes::kOutputCreate);
}

bool Application::HasEveryComponent() const {
  return subModels_.IsComplete();
}

std::vector<const GridContract*> Application::GridContracts() const {
  // Added by hand because the interpolators are not in the sub-model list. The contract comes from
  // a static function, so no interpolator has to exist.
  std::vector<const GridContract*> contracts = {&MeteoInterpolator::GridContractOf()};
  for (const GridContract* contract : subModels_.Contracts()) contracts.push_back(contract);
  return contracts;
}

// Puts the interpolators in front of the list's components and tells the check whether
// interception runs before snow.
void Application::CheckGridContracts() {
  std::vector<ModelComponent*> components;
  for (int k = 1; k <= interpolatorCount_; ++k) components.push_back(interpolators_[k].get());
  for (ModelComponent* component : subModels_.Components()) components.push_back(component);
  CheckGridReads(components, orderFlag_ == 1);
}

// std::clock counts processor time, so the loop has to keep computing; a sleeping process would
// hardly advance it. Zero ticks return at once.
void Application::BusyWait(int ticks) {
  const std::clock_t start = std::clock();
  while (std::clock() - start < static_cast<std::clock_t>(ticks)) {
  }
}

// Flushes first, releases second and waits for the background files last, since the release may
// still write. An exit code thrown on the way, such as the one for a lost state file, is logged
// and passed on.
void Application::ClearMemory() {
  try {
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "reached end of simulation sucessfully";
      // The date the run reached: with the station data ending early, not the period's end.
      if (stepCount_ > 0 && lastStepDate_.year != -9999) {
        *diagnostics_ << " (last step " + DateText(lastStepDate_) + ")";
      }
      *diagnostics_ << kEndEntry;
    }
    if (initialised != 0) {
      // The interpolators need their own loop here and in the other branch, as the sub-model list
      // does not hold them.
      for (int k = 1; k <= interpolatorCount_; ++k)
        if (interpolators_[k]) interpolators_[k]->FlushStatistics();
      subModels_.FlushAtEnd();
    } else {
      // Construction did not finish: no component may write its state.
      for (std::size_t k = 1; k < interpolators_.size(); ++k)
        if (interpolators_[k]) interpolators_[k]->SetInitialised(0);
      subModels_.SetInitialised(0);
    }
    ReleaseComponents();
    WaitForOutputFiles();
  } catch (const ExitCode&) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << kEndEntry;
    throw;
  }
}

// Works in two passes: every component is released while its neighbours still exist, and only then
// are they deleted. Because the pointers, counters and flags are reset along the way, nothing
// refers to a deleted component afterwards.
void Application::ReleaseComponents() {
  // Counts down and leaves out the placeholder: with four entries k takes 3, 2 and 1. An empty
  // vector fails the test at once, so the unsigned index is never used after wrapping round.
  for (std::size_t k = interpolators_.size(); k-- > 1;)
    if (interpolators_[k]) interpolators_[k]->ReleaseModule();

  subModels_.FreeTracers();
  // Must be taken before the release, whose stored functions read both flags to decide how the
  // storage content file is opened. A component that was never built counts as inactive.
  routingActiveAtEnd_ = channelRouting_ && channelRouting_->IsActive() != 0;
  unsaturatedZoneActiveAtEnd_ = unsaturatedZone_ && unsaturatedZone_->IsActive() != 0;
  subModels_.Release();
  // Every writer of a section told the ledger whether its file was kept; the FATAL names
  // the system's error, since a WARNING of another process than 0 reaches no file.
  const std::string lostState = storageContent_->FirstLostWithError();

  if (diagnostics_ != nullptr) {
    *diagnostics_ << "o.k.\n" << kEndEntry;
    *diagnostics_ << "deleting modules..." << kEndEntry;
  }
  for (std::size_t k = interpolators_.size(); k-- > 1;) interpolators_[k].reset();
  interpolators_.clear();
  interpolatorCount_ = 0;
  // Cleared before the list deletes its components, so that a floating-point signal arriving now
  // finds null pointers instead of addresses in freed memory.
  for (int k = 0; k < kFloatingPointSlots; ++k) FloatingPointFlags[k] = nullptr;
  tracers_ = nullptr;
  tracerCount_ = 0;
  subModels_.Clear();
  // The grid table goes last: the components' releases still look up their entries.
  gridTable_.reset();
  registry_.reset();
  reservoirs_.clear();
  // Stands last because it may throw: by then everything has been released and deleted. The path
  // was copied into lostState beforehand.
  EndIfStateLost(diagnostics_, lostState);
}

// Without MPI the process decides by its own path alone. With MPI, every process must call this,
// even one with an empty path, or the reduction would not complete.
void Application::EndIfStateLost(DiagnosticsStream* diagnostics, const std::string& path) {
  // Every process has written all it could; now all learn whether a state was lost, so
  // that none reports success while another could not keep its storage content file.
  int lost = path.empty() ? 0 : 1;
  if (MpiRunning()) {
    int anyLost = 0;
    MPI_Allreduce(&lost, &anyLost, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    lost = anyLost;
  }
  if (lost == 0) return;
  if (diagnostics != nullptr) {
    // The process that lost its file names it; the others can only say that it happened elsewhere,
    // since the reduction carries a number and no path.
    if (!path.empty())
      *diagnostics << ("FATAL: error writing storage content file " + path).c_str() << kEndEntry;
    else
      *diagnostics << "FATAL: error writing storage content file of another process" << kEndEntry;
  }
  ThrowExitCode(exit_codes::kStateFileWrite);
}

}  // namespace hydmo
