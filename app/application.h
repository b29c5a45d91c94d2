// Application: the driver of one model run (one control file). It builds every
// component of the run in a fixed order and wires them together, steps them through
// the model period and releases them at the end.
#pragma once

#include <csignal>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "app/sub_model_list.h"
#include "config/configuration.h"
#include "config/mpi_decomposition.h"
#include "config/spin_up.h"
#include "core/dump_settings.h"
#include "core/grid_allocator.h"
#include "core/storage_content_file.h"
#include "core/sub_model.h"
#include "routing/reservoir.h"

namespace hydmo {

class DiagnosticsStream;
class GridTable;
class ZoneStatisticsRegistry;
class TracerDefinition;
class TracerSetup;
class SpecialOutput;
class MeteoInterpolator;
class PrecipitationCorrection;
class RegionalSuperposition;
class RadiationCorrection;
class EvapotranspirationModel;
class SnowModel;
class InterceptionModel;
class SiltingUpModel;
class UnsaturatedZoneModel;
class SurfaceRoutingModel;
class GroundwaterModel;
class IrrigationModel;
class ChannelRoutingModel;
class DataAssimilation;

// Positions of the sub-models in the floating-point flag table, in the order in
// which the SIGFPE handler sets them.
enum FloatingPointSlot : int {
  kFloatingPointRadiationCorrection = 0,
  kFloatingPointEvapotranspiration,
  kFloatingPointSnow,
  kFloatingPointInterception,
  kFloatingPointUnsaturatedZone,
  kFloatingPointIrrigation,
  kFloatingPointGroundwater,
  kFloatingPointChannelRouting,
  kFloatingPointSlots
};

// Command codes of the cancel menu and of the coupling file.
enum Command : int {
  kCommandContinue = 0,
  kCommandEndAfterStep = 1,
  kCommandStopNow = 2,
  kCommandFlush = 3,
  kCommandEndedOnRequest = 99,
};

// Date of the last coupling point; -1 everywhere before the first one.
struct CouplingDate {
  int hour = -1;
  int day = -1;
  int month = -1;
  int year = -1;
};

// ---- command-line parts of a run ----
// True when an argument 1..argc-1 begins with "-mode:" (routing-only mode).
bool IsRoutingOnlyMode(int argc, const char* const* argv);
// The folder of the output directory into which a routing-only run writes its outputs: it
// re-routes beside the earlier run, whose outputs it reads and must not replace.
inline constexpr const char* kRoutingOnlyOutputFolder = "routing_only/";
// The dump settings of arguments 1..argc-1 ("-dumpmode[:N]", "-closeAfterDump",
// "-repairAfterDump"). An unreadable N is FATAL 1061.
DumpSettings ReadDumpSettings(DiagnosticsStream* stream, int argc, const char* const* argv);
// 1 when interception runs before snow (interception method 11 and more), else 0.
char OrderFlagOf(int interceptionMethod);

// ---- commands ----
// The choice typed at the cancel menu: one character after leading white space, its
// value as a decimal digit, 0 for any other character or when the input ends.
int ReadMenuChoice(std::istream& in);
// The code a coupling line sets: the word after the first "Command=" decides
// ("SaveAndContinue" 3, "Continue" 0, "Finish" 1, "StopWithoutSaving" 2, tested by
// containment in this order); any other word, or no "Command=", keeps current.
int CommandFromCouplingLine(const std::string& line, int current);

// Ends the whole job with code once every process has called it (after closing its
// files): process 0 aborts the job, so that mpiexec reports the code.
[[noreturn]] void AbortJobInOrder(int code);

class Application : public GridAllocator {
 public:
  // After every release: FATAL 64 on every process when one of them could not write
  // its storage content file (path: this process's, empty when it wrote its own).
  // Collective when MPI runs.
  static void EndIfStateLost(DiagnosticsStream* diagnostics, const std::string& path);
  // Builds every component of the run of the control file at argv[position].
  // Throws an ExitCode when construction fails.
  Application(DiagnosticsStream* stream, int argc, char** argv, int position);
  // A driver without components (the signal handlers and tests act on it).
  explicit Application(DiagnosticsStream* stream);
  ~Application() override;

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the time loop; returns the run's exit code (0, or 99 when ended on request).
  virtual int run();
  // Flushes and releases every component of the run, then deletes them.
  virtual void ClearMemory();
  // Spins until the given number of processor-clock ticks have passed.
  virtual void BusyWait(int ticks);
  // Process 0: waits until the file can be opened (the operator may cancel meanwhile)
  // and takes the command of its first line. Always true.
  virtual bool WaitForFile(const std::string& name, int waitMilliseconds);
  // Writes text to a temporary file and renames it to name, so that the external model
  // never sees it half written. A failed rename is reported as a WARNING.
  void WriteSemaphoreFile(const std::string& name, const std::string& text);

  // Command code polled by the time loop once per step; set by the SIGINT handler.
  volatile std::sig_atomic_t CommandCode = 0;
  // Floating-point flags of the sub-models (null while a sub-model does not exist).
  volatile std::sig_atomic_t* FloatingPointFlags[kFloatingPointSlots] = {};

  // Where the menus read the operator's answer (standard input unless a test sets it).
  std::istream* menuInput;

  // ---- state of the run, readable by tests ----
  bool IsRoutingOnly() const { return routingOnly_ != 0; }
  char GetOrderFlag() const { return orderFlag_; }
  int GetInterpolatorCount() const { return interpolatorCount_; }
  int GetStepCount() const { return stepCount_; }
  // The date of the last step: minute, hour, day, month, year.
  const int* GetStepDate() const { return stepDate_; }
  Configuration* GetConfiguration() const { return configuration_.get(); }
  SnowModel* GetSnowModel() const { return snow_.get(); }
  EvapotranspirationModel* GetEvapotranspirationModel() const { return evapotranspiration_.get(); }
  // True when every component of the run exists.
  bool HasEveryComponent() const;
  // What the interpolators and every component of the list declare they read and publish
  // (core/grid_catalogue.h), built or not; null entries declare nothing.
  std::vector<const GridContract*> GridContracts() const;

 protected:
  // The components after the configuration (the interpolators onward); argv is scanned
  // for the run mode and the dump options.
  void BuildComponents(int argc, char** argv);

  // Puts the configuration of the run into its place of the list.
  void AdoptConfiguration(std::unique_ptr<Configuration> configuration);

  // Members set by the construction; a test may fill them for BuildComponents.
  char routingOnly_ = 0;
  GlobalParameters global_;
  std::unique_ptr<GridTable> gridTable_;
  std::unique_ptr<ZoneStatisticsRegistry> registry_;
  // [SpinUp] and its units; 0 and the placeholder alone in routing-only mode.
  SpinUpSettings spinUp_;
  std::vector<HydrologicResponseUnit> spinUpUnits_ = {HydrologicResponseUnit{}};

  // ---- the sub-model list ----
  // Every component after the interpolators, in list order: end dates, flushes, tracer
  // arrays and initialised flags go down the list (at the end of the run the
  // configuration's buffers come after all others). The number is the component's turn
  // in the release at the end of the run, which fixes the order of the "deleting module"
  // entries and of the sections of the storage content file (routing, unsaturated zone,
  // surface routing, snow). A new sub-model adds its line here and is put into it where
  // BuildComponents builds it; RunStep calls its steps.
  template <class T>
  using Slot = SubModelList::Slot<T>;
  SubModelList subModels_;
  Slot<TracerSetup> tracerSetup_{subModels_, 13};
  Slot<PrecipitationCorrection> precipitationCorrection_{subModels_, 11};
  Slot<RadiationCorrection> radiationCorrection_{subModels_, 9};
  Slot<RegionalSuperposition> superposition_{subModels_, 10};
  Slot<EvapotranspirationModel> evapotranspiration_{subModels_, 8};
  Slot<SnowModel> snow_{subModels_, 7};
  Slot<InterceptionModel> interception_{subModels_, 5};
  Slot<SiltingUpModel> siltingUp_{subModels_, 3};
  Slot<IrrigationModel> irrigation_{subModels_, 6};
  Slot<UnsaturatedZoneModel> unsaturatedZone_{subModels_, 2};
  Slot<SurfaceRoutingModel> surfaceRouting_{subModels_, 4};
  Slot<GroundwaterModel> groundwater_{subModels_, 12};
  Slot<ChannelRoutingModel> channelRouting_{subModels_, 1};
  Slot<Configuration> configuration_{subModels_, 16};
  Slot<SpecialOutput> specialOutput_{subModels_, 14};
  Slot<DataAssimilation> dataAssimilation_{subModels_, 15};

 private:
  // ---- construction ----
  void BuildConfiguration();
  SubModelContext MakeContext() const;
  void BuildInterpolators(const SubModelContext& context);
  // Names of the grids another component rewrites every step (interpolator results, the
  // regional superposition's outputs and the radiation correction's grids): only these take
  // the evapotranspiration's write-backs.
  std::vector<std::string> GridsRewrittenEachStep() const;
  // Throws error when it is not 0.
  static void Check(int error);
  // Every required read of a switched-on component has its grid (CheckGridReads), else
  // the run ends with exit code 33 before the first step.
  void CheckGridContracts();
  // No output the run writes under a name of its own (the write codes' grids and stacks,
  // the storage content file) may be a file it read: FATAL naming both uses and exit code
  // 26 before the first step. Collective.
  void CheckOutputsSpareInputs();

  // ---- time loop ----
  // The cancel poll of every step (and of the pre-spin-up): a Ctrl-C on any process shows
  // the menu on process 0 after the buffered rows were written; SIGTERM on any process
  // agrees on choice 1 without asking. Collective.
  void PollCancelRequest(bool inPreSpinUp = false);
  // Process 0's answer at the menu; choice 1 when SIGTERM arrives while it waits.
  int ReadMenuAnswer();
  // The largest value over the processes becomes every process's command; localBefore is
  // the process's own command when its value was taken. Collective.
  int AgreeOnCommand(int value, int localBefore);
  // result becomes the command unless a Ctrl-C came since localBefore was read (that one
  // is kept for the next step's menu).
  void TakeCommand(int result, int localBefore);
  // In the pre-spin-up, choice 1 leaves the data assimilation alone and choice 3 flushes
  // the special output through its files instead of the data assimilation.
  void ApplyCommand(bool inPreSpinUp = false);
  void RunStep();
  void WriteStandardGridStatistics();
  // The interpolators' and the list's flush of a user's request.
  void FlushEveryBuffer(bool inPreSpinUp);
  // The current step becomes the end of the run for the interpolators and the list.
  void SetEveryEndDate(bool inPreSpinUp);
  // The date of the step, from stepDate_.
  ModelDate StepDate() const;
  [[noreturn]] void StopWithoutSaving();
  bool IsCouplingPoint(char interval) const;
  void CoupleIn();
  // runEnds: the last step of the run, which tells the external model to finish.
  void CoupleOut(bool runEnds);
  void RewindInterpolators();

  // ---- pre-spin-up and end of the run ----
  void RunPreSpinUp();
  void ReleaseComponents();

  bool interruptPending_ = false;  // a Ctrl-C that came after the poll's first exchange
  bool terminationReported_ = false;
  int lastStepMonth_ = 0;   // the month of the step before, for the monthly flush
  ModelDate lastStepDate_;  // the date of the last step done
  int agreedCommand_ = 0;   // the command every process took at the last exchange
  CouplingDate lastCoupling_;
  char couplingInterval_ = 'I';
  std::vector<std::string> inputNames_ = {std::string()};  // entries 1..n
  short endFlag_ = 0;
  int interceptionMethod_ = 0;
  char orderFlag_ = 0;
  std::string controlFile_;
  int stepDate_[5] = {0, 0, 0, 0, 0};  // minute, hour, day, month, year
  int interpolatorCount_ = 0;
  int tracerCount_ = 0;
  TracerDefinition* tracers_ = nullptr;
  int stepCount_ = 0;
  int rank_ = 0;
  std::vector<Reservoir*> reservoirs_;
  const int* lakeCellsPerMPIRank_ = nullptr;
  std::vector<std::unique_ptr<MeteoInterpolator>> interpolators_;  // entries 1..n
  // Taken before the release: whether the routing and the unsaturated zone were active,
  // which decides who creates the storage content file and who appends to it.
  bool routingActiveAtEnd_ = false;
  bool unsaturatedZoneActiveAtEnd_ = false;
  // The sections this run wrote into its storage content files and the files it lost.
  std::unique_ptr<StorageContentLedger> storageContent_ = std::make_unique<StorageContentLedger>();
};

}  // namespace hydmo
