// The time loop of a run: every step calls the interpolators, the sub-models, the
// configuration and the special output in one fixed order on every process.
#include <mpi.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/application.h"
#include "app/signal_handlers.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/output_files.h"
#include "core/platform.h"
#include "core/signals.h"
#include "core/special_output.h"
#include "core/step_phase_time.h"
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

// How long the cancel menu waits for input before it looks for SIGTERM again.
constexpr int kMenuPollMilliseconds = 100;

// The largest value over all processes, known to every process afterwards.
int MaximumOverProcesses(int value) {
  if (!MpiRunning()) return value;
  int result = value;
  MPI_Allreduce(&value, &result, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return result;
}

}  // namespace

int Application::run() {
  try {
    stepCount_ = 0;
    int repetition = 1;
    if (routingOnly_ == 0 && spinUp_.spinUpSwitch > 0) {
      if (spinUp_.doTemperaturePreSpinUp > 0) RunPreSpinUp();
      if (spinUp_.repeatCount < 1) endFlag_ = 1;
    }
    int& minute = stepDate_[0];
    int& hour = stepDate_[1];
    int& day = stepDate_[2];
    int& month = stepDate_[3];
    int& year = stepDate_[4];

    while (endFlag_ == 0) {
      InStepPhase(StepPhase::kControl, [&] { PollCancelRequest(); });

      if (routingOnly_ != 0) {
        channelRouting_->GetRoutingInputDate(minute, hour, day, month, year);
        // Only process 0 routes and reads the input; every process steps with its dates.
        if (MpiRunning()) MPI_Bcast(stepDate_, 5, MPI_INT, 0, MPI_COMM_WORLD);
      } else if (interpolatorCount_ == 0) {
        minute = hour = day = month = year = -9999;
      } else {
        interpolators_[1]->GetCurrentDate(minute, hour, day, month, year);
      }
      // The rows of the months before reach their files: a run killed from outside keeps
      // what it computed before its last month.
      if (stepCount_ > 0 && month != lastStepMonth_)
        InStepPhase(StepPhase::kControl, [&] { FlushEveryBuffer(false); });
      lastStepMonth_ = month;

      InStepPhase(StepPhase::kControl, [&] {
        if (routingOnly_ == 0 && configuration_->IsCouplingActive()) CoupleIn();
        ApplyCommand();
      });
      RunStep();
      ++stepCount_;
      lastStepDate_ = StepDate();

      // End test.
      if (routingOnly_ == 0) {
        endFlag_ = 1;
        InStepPhase(StepPhase::kStations, [&] {
          for (int k = 1; k <= interpolatorCount_; ++k) {
            interpolators_[k]->ReadNextRecord();
            if (!interpolators_[k]->IsAtEnd()) endFlag_ = 0;
          }
        });
      } else {
        endFlag_ = channelRouting_->IsRoutingInputAtEnd() ? 1 : 0;
        if (MpiRunning()) MPI_Bcast(&endFlag_, 1, MPI_SHORT, 0, MPI_COMM_WORLD);
        channelRouting_->AdvanceRoutingInput();
      }

      // A pass of a spin-up that is followed by another is no end of the run for the
      // external model.
      const bool repeats = spinUp_.spinUpSwitch == 1 && endFlag_ == 1 && routingOnly_ == 0 &&
                           repetition < spinUp_.repeatCount &&
                           CommandCode != kCommandEndedOnRequest;
      if (routingOnly_ == 0 && configuration_->IsCouplingActive())
        InStepPhase(StepPhase::kControl, [&] { CoupleOut(endFlag_ == 1 && !repeats); });

      // Spin-up repetition: the period again, with the states of the last pass.
      if (repeats) {
        if (diagnostics_ != nullptr) {
          *diagnostics_ << "INFO: SpinUp reached end of defined time range for run #" << repetition
                        << ", resetting inputs and starting again now (repetition "
                        << repetition + 1 << " of " << spinUp_.repeatCount << ")" << kEndEntry;
        }
        endFlag_ = 0;
        RewindInterpolators();
        ++repetition;
      }
    }
    return CommandCode;
  } catch (const ExitCode&) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "FATAL: Exception in Modellapplication::run() caught!" << kEndEntry;
    throw;
  }
}

int Application::ReadMenuAnswer() {
  // SIGTERM while the menu waits for the operator ends the run as choice 1 would.
  if (menuInput == &std::cin && std::cin.rdbuf()->in_avail() <= 0) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (TerminationRequested == 0) {
      const int ready = ::poll(&input, 1, kMenuPollMilliseconds);
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    if (TerminationRequested != 0) return kCommandEndAfterStep;
  }
  return ReadMenuChoice(*menuInput);
}

int Application::AgreeOnCommand(int value, int localBefore) {
  const int result = MaximumOverProcesses(value);
  TakeCommand(result, localBefore);
  return result;
}

void Application::TakeCommand(int result, int localBefore) {
  // SIGINT arrives at any moment on any process. A request that came during the exchange
  // asks for the menu at the next step: taken now by one process alone it would split
  // the processes, overwritten it would be lost and leave SIGINT ignored.
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  if (CommandCode != localBefore && CommandCode == kCommandEndAfterStep) interruptPending_ = true;
  CommandCode = result;
  agreedCommand_ = result;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Application::PollCancelRequest(bool inPreSpinUp) {
  if (interruptPending_) {
    interruptPending_ = false;
    if (CommandCode == kCommandContinue) CommandCode = kCommandEndAfterStep;
  }
  const int before = CommandCode;
  // The command and whether any process was asked to terminate, in one exchange.
  int requests[2] = {before, TerminationRequested != 0 ? 1 : 0};
  if (MpiRunning()) MPI_Allreduce(MPI_IN_PLACE, requests, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  const int request = requests[0];
  int choice = kCommandContinue;
  if (requests[1] != 0) {
    // Terminated from outside: the end of choice 1, without asking.
    if (!terminationReported_ && diagnostics_ != nullptr) {
      *diagnostics_ << "WARNING: SIGTERM received: the run ends after this step, as with choice 1 "
                       "of the cancel menu"
                    << kEndEntry;
    }
    terminationReported_ = true;
    choice = kCommandEndAfterStep;
  } else if (request == kCommandEndAfterStep) {
    // The rows computed so far reach their files before the menu waits: a second Ctrl-C
    // to mpiexec kills the job at once, and choice 2 ends it without saving buffers.
    FlushEveryBuffer(inPreSpinUp);
    if (rank_ == 0) {
      if (diagnostics_ != nullptr) {
        *diagnostics_ << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel "
                         "with next interval (writing all grids and buffers)\n2 = cancel now "
                         "without saving buffers!\n3 = flush buffers and go on\n\nchoose one of "
                         "the above options: "
                      << kEndEntry;
      }
      if (diagnostics_ != nullptr) diagnostics_->FlushConsole();
      choice = ReadMenuAnswer();
    }
  }
  // mpiexec hands one Ctrl-C to the processes one after the other: one that comes while
  // the menu is open belongs to the request the menu answers.
  AgreeOnCommand(choice, request == kCommandEndAfterStep ? kCommandEndAfterStep : before);
  // The request left SIGINT ignored; after "continue" the next Ctrl-C must work again.
  if (request == kCommandEndAfterStep && CommandCode == kCommandContinue) InstallInterruptHandler();
}

void Application::ApplyCommand(bool inPreSpinUp) {
  // Every process acts on the command agreed on, never on a Ctrl-C of its own that came
  // after the exchange (that one waits for the next step's menu): SIGINT stays blocked
  // while the command is looked at and applied.
  TakeCommand(agreedCommand_, agreedCommand_);
  sigset_t interrupt;
  sigset_t previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  const int command = CommandCode == agreedCommand_ ? CommandCode : kCommandContinue;
  if (command > kCommandContinue) {
    if (command > kCommandFlush) {
      CommandCode = kCommandContinue;
    } else if (command == kCommandEndAfterStep) {
      SetEveryEndDate(inPreSpinUp);
      CommandCode = kCommandEndedOnRequest;
    } else if (command == kCommandStopNow) {
      StopWithoutSaving();
    } else if (command == kCommandFlush) {
      FlushEveryBuffer(inPreSpinUp);
      CommandCode = kCommandContinue;
    }
    InstallInterruptHandler();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ModelDate Application::StepDate() const {
  return ModelDate{stepDate_[0], stepDate_[1], stepDate_[2], stepDate_[3], stepDate_[4]};
}

void Application::SetEveryEndDate(bool inPreSpinUp) {
  for (int k = 1; k <= interpolatorCount_; ++k) interpolators_[k]->SetEndDateToCurrent();
  subModels_.SetEndDate(StepDate(), inPreSpinUp);
}

void Application::FlushEveryBuffer(bool inPreSpinUp) {
  for (int k = 1; k <= interpolatorCount_; ++k) interpolators_[k]->FlushStatistics();
  subModels_.FlushOnRequest(inPreSpinUp);
}

void Application::StopWithoutSaving() {
  if (diagnostics_ != nullptr) {
    *diagnostics_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
                  << kEndEntry;
    // Closing the stream ends the diagnostics file with its closing line.
    delete diagnostics_;
    diagnostics_ = nullptr;
  }
  // Every process got the same choice. An abort is the one end whose code mpiexec
  // reliably reports after it passed on a Ctrl-C; processes that merely exit may be
  // reported as a success.
  AbortJobInOrder(exit_codes::kKilledByUser);
}

void AbortJobInOrder(int code) {
  WriteOutputFilesInBackground(false);
  std::fflush(nullptr);
  ProcessConsole().flush();
  int size = 1;
  int rank = 0;
  if (MpiRunning()) {
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  }
  if (size > 1) {
    // An abort tears every process down at once: not before each has closed its files.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
      // A moment for the process manager to pass on the last console lines.
      SleepMilliseconds(300);
      MPI_Abort(MPI_COMM_WORLD, code);
    }
    // The others wait for the abort of process 0; nothing is ever sent.
    int never = 0;
    MPI_Recv(&never, 1, MPI_INT, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  std::_Exit(ProcessExitStatus(code));
}

void Application::RunStep() {
  const ModelDate date = StepDate();
  using P = StepPhase;

  // Forcing.
  InStepPhase(P::kStations, [&] {
    for (int k = 1; k <= interpolatorCount_; ++k) {
      const int method = interpolators_[k]->GetMethod();
      if (method == 10 || method == 11) interpolators_[k]->ComputeElevationRegression(0);
    }
    if (superposition_->IsActive() == 0) precipitationCorrection_->CorrectStationValues();
  });
  InStepPhase(P::kInterpolation, [&] {
    for (int k = 1; k <= interpolatorCount_; ++k) interpolators_[k]->InterpolateStep(date);
    superposition_->RunTimeStep(date);
    if (superposition_->IsActive() != 0 || precipitationCorrection_->IsGridCorrectionMode())
      precipitationCorrection_->CorrectGrid();
  });

  InStepPhase(P::kDomainGrids, [&] {
    if (routingOnly_ == 0) {
      const int t =
          evapotranspiration_->IsActive() != 0 ? evapotranspiration_->GetTimeStep() : 1440;
      configuration_->UpdatePeriodicGrids(date, t);
      configuration_->UpdateDynamicPhenology(date, t);
    }
    dataAssimilation_->RunTimeStep(date);
  });
  InStepPhase(P::kForcingOutput, [&] {
    for (int k = 1; k <= interpolatorCount_; ++k) interpolators_[k]->WriteResultGrid();
    superposition_->WriteOutputs();
  });

  InStepPhase(P::kEvapotranspiration, [&] {
    radiationCorrection_->RunTimeStep(date);
    evapotranspiration_->RunPotentialEvapotranspiration(date);
  });
  InStepPhase(P::kIrrigation, [&] { irrigation_->RunTimeStep(date); });
  InStepPhase(P::kEvapotranspiration, [&] { evapotranspiration_->RunSnowEvaporation(date); });

  const auto snow = [&] { InStepPhase(P::kSnow, [&] { snow_->RunTimeStep(date); }); };
  const auto interception = [&] {
    InStepPhase(P::kInterception, [&] { interception_->RunTimeStep(date); });
  };
  if (orderFlag_ == 0) {
    snow();
    interception();
  } else {
    interception();
    snow();
  }

  InStepPhase(P::kSiltingUp, [&] { siltingUp_->RunTimeStep(date); });
  InStepPhase(P::kSoil, [&] { unsaturatedZone_->PrepareTimeStep(date); });
  InStepPhase(P::kSurfaceRouting, [&] { surfaceRouting_->StartTimeStep(date); });
  InStepPhase(P::kEvapotranspiration,
              [&] { evapotranspiration_->BeginRealEvapotranspiration(date); });
  InStepPhase(P::kGroundwater, [&] { groundwater_->StartTimeStep(date); });

  const int substepCount = unsaturatedZone_->GetSubstepCount();
  for (int k = 1; k <= substepCount; ++k) {
    InStepPhase(P::kSoil, [&] { unsaturatedZone_->RunSubStep(date); });
    InStepPhase(P::kSurfaceRouting, [&] { surfaceRouting_->RunSubStep(date); });
    InStepPhase(P::kEvapotranspiration, [&] { evapotranspiration_->RunSubStep(date); });
    InStepPhase(P::kGroundwater, [&] { groundwater_->RunSubStep(date); });
    InStepPhase(P::kSpecialOutput, [&] { specialOutput_->SampleStep(date, true, k); });
  }

  InStepPhase(P::kSnow, [&] { snow_->FinishTimeStep(date); });
  InStepPhase(P::kSoil, [&] {
    unsaturatedZone_->ComputeMaxPumping();
    unsaturatedZone_->FinishTimeStep(date);
  });
  InStepPhase(P::kSurfaceRouting, [&] { surfaceRouting_->FinishTimeStep(date); });
  InStepPhase(P::kEvapotranspiration, [&] { evapotranspiration_->FinishTimeStep(date); });
  InStepPhase(P::kGroundwater, [&] { groundwater_->WriteOutputs(date); });
  InStepPhase(P::kChannelRouting, [&] { channelRouting_->RunTimeStep(date); });

  InStepPhase(P::kDomainOutput, [&] {
    if (routingOnly_ == 0) {
      configuration_->WriteStandardGrids(date);
      configuration_->WriteVariableGrids(date);
      configuration_->BeginGridStatistics();
      configuration_->AddGridStatistics();
      configuration_->FinishGridStatistics(date.year, date.month, date.day, date.hour, date.minute);
    }
  });
  InStepPhase(P::kSpecialOutput, [&] { specialOutput_->SampleStep(date, false, 0); });
  // The step's grid files are complete before the next step begins.
  InStepPhase(P::kFileWait, [&] { WaitForOutputFiles(); });
}

void Application::CoupleIn() {
  couplingInterval_ = configuration_->GetCouplingInterval();
  if (!IsCouplingPoint(couplingInterval_)) return;
  if (rank_ == 0)
    WaitForFile(configuration_->GetSemaphoreFileName(), configuration_->GetCouplingWaitInterval());
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
  const int local = CommandCode;
  AgreeOnCommand(local, local);
  lastCoupling_ = CouplingDate{stepDate_[1], stepDate_[2], stepDate_[3], stepDate_[4]};
  configuration_->ReadExternalGrids(stepDate_[4], stepDate_[3], stepDate_[2], stepDate_[1]);
  if (configuration_->HasExternalGroundwaterTable())
    unsaturatedZone_->ApplyExternalGroundwaterTable(configuration_->GetExternalTimeStep());
}

void Application::CoupleOut(bool runEnds) {
  // The date of the next step decides whether this one closes a coupling period.
  if (interpolatorCount_ > 0)
    interpolators_[1]->GetCurrentDate(stepDate_[0], stepDate_[1], stepDate_[2], stepDate_[3],
                                      stepDate_[4]);
  couplingInterval_ = configuration_->GetCouplingInterval();
  const bool atEnd = endFlag_ == 1;
  if (!(couplingInterval_ == 'I' || atEnd || IsCouplingPoint(couplingInterval_))) {
    configuration_->AccumulateExternalOutputs();
    return;
  }
  configuration_->WriteExternalOutputs(
      stepDate_[1], stepDate_[2], stepDate_[3], stepDate_[4],
      atEnd || stepDate_[1] != lastCoupling_.hour, atEnd || stepDate_[2] != lastCoupling_.day,
      atEnd || stepDate_[3] != lastCoupling_.month, atEnd || stepDate_[4] != lastCoupling_.year);
  // The external model reads the grids of the step: every process has finished its part
  // of them (at the end of the step) before the file tells it so.
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
  if (rank_ == 0) {
    const std::string& name = configuration_->GetInformSemaphoreFileName();
    if (!runEnds) {
      WriteSemaphoreFile(name, configuration_->GetInformSemaphoreContent());
    } else {
      WriteSemaphoreFile(name, "Command=Finish;");
      WriteSemaphoreFile(name + "_Done", "Command=Finish;");
    }
  }
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
}

void Application::RewindInterpolators() {
  for (int k = 1; k <= interpolatorCount_; ++k) {
    interpolators_[k]->Rewind();
    interpolators_[k]->ReadNextRecord();
  }
}

}  // namespace hydmo
