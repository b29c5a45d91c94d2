// Where the time of a step goes on this process: the time loop marks each part of a step
// (a sub-model's calls, the station records, the outputs, waiting for the files) and the
// benchmarks report the wall and processor time of every part. What a benchmark learns
// besides (the time inside MPI calls) it books under the part that is current.
#pragma once

namespace hydmo {

enum class StepPhase : int {
  kNone = 0,            // outside every marked part
  kStations,            // the next station records, the elevation regression, their correction
  kInterpolation,       // interpolation, regional superposition, correction on the grid
  kDomainGrids,         // periodic grids, dynamic phenology, data assimilation
  kForcingOutput,       // the interpolated grids' outputs
  kEvapotranspiration,  // radiation correction and every call of the evapotranspiration model
  kIrrigation,
  kSnow,
  kInterception,
  kSiltingUp,
  kSoil,
  kSurfaceRouting,
  kGroundwater,
  kChannelRouting,
  kDomainOutput,  // the configuration's grids and grid statistics
  kSpecialOutput,
  kFileWait,  // the step's grid files finished
  kControl,   // the agreed command (Ctrl-C menu) and the external coupling
  kCount
};

// A short name for tables ("channel routing").
const char* StepPhaseName(StepPhase phase);

// The part being timed now (kNone outside every part); main thread only.
StepPhase CurrentStepPhase();

// Wall and processor (this thread's) seconds counted in a part since the process started.
double StepPhaseWallSeconds(StepPhase phase);
double StepPhaseProcessorSeconds(StepPhase phase);

// Counts its scope to a part. A part opened inside another one counts alone: the outer
// part's clock pauses until the inner one ends. Main thread only (the time loop's calls).
class StepPhaseTime {
 public:
  explicit StepPhaseTime(StepPhase phase);
  ~StepPhaseTime();
  StepPhaseTime(const StepPhaseTime&) = delete;
  StepPhaseTime& operator=(const StepPhaseTime&) = delete;

 private:
  StepPhase previous_;
};

// Runs work counted to phase.
template <class Work>
void InStepPhase(StepPhase phase, Work&& work) {
  const StepPhaseTime time(phase);
  work();
}

}  // namespace hydmo
