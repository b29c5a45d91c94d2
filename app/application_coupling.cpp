// Steering a run from outside: the Ctrl-C menus, the command words of the coupling
// file, the waiting for the incoming coupling file and the writing of the outgoing one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "app/application.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/platform.h"
#include "core/signals.h"

namespace hydmo {

namespace {
constexpr const char* kTemporarySemaphoreFile = "Hydmo_KLV_temporary_semaphore.file";
constexpr std::size_t kMaxCouplingLine = 2400;
constexpr const char* kCommandWordCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_";
}  // namespace

int ReadMenuChoice(std::istream& in) {
  char c = 0;
  if (!(in >> c)) return kCommandContinue;
  return (c >= '0' && c <= '9') ? c - '0' : kCommandContinue;
}

int CommandFromCouplingLine(const std::string& line, int current) {
  const std::size_t key = line.find("Command=");
  if (key == std::string::npos) return current;
  const std::size_t start = key + std::strlen("Command=");
  const std::size_t end = line.find_first_not_of(kCommandWordCharacters, start);
  const std::string word = line.substr(start, end == std::string::npos ? end : end - start);
  if (word.find("SaveAndContinue") != std::string::npos) return kCommandFlush;
  if (word.find("Continue") != std::string::npos) return kCommandContinue;
  if (word.find("Finish") != std::string::npos) return kCommandEndAfterStep;
  if (word.find("StopWithoutSaving") != std::string::npos) return kCommandStopNow;
  return current;
}

bool Application::WaitForFile(const std::string& name, int waitMilliseconds) {
  try {
    // The entry stays open until the file is found (or Ctrl-C interrupts the wait).
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "waiting for external synchronisation file " << name << "...";
      // The line stays open while the run waits: without the flush the operator (or the
      // external model watching the console) would not see that it waits.
      diagnostics_->FlushConsole();
    }
    // An answer given while waiting; CommandCode goes back to 0 meanwhile, so that only
    // a new Ctrl-C shows the menu again.
    int answer = -1;
    std::FILE* file = nullptr;
    while ((file = std::fopen(name.c_str(), "r")) == nullptr) {
      if (CommandCode != 0) {
        CommandCode = 0;
        if (diagnostics_ != nullptr) {
          *diagnostics_ << "SKIP: \n\nCtrl-C pressed while waiting for " << name
                        << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without "
                           "saving buffers!\n\nchoose one of the above options: "
                        << kEndEntry;
          diagnostics_->FlushConsole();
        }
        int choice = ReadMenuChoice(*menuInput);
        if (choice > kCommandFlush) choice = kCommandContinue;
        if (choice == kCommandStopNow) ThrowExitCode(exit_codes::kKilledByUser);
        answer = choice;
        InstallInterruptHandler();
      }
      SleepMilliseconds(waitMilliseconds);
      InstallInterruptHandler();
    }
    if (diagnostics_ != nullptr) *diagnostics_ << "found it! " << kEndEntry;
    std::string line(kMaxCouplingLine + 1, '\0');
    if (std::fgets(line.data(), static_cast<int>(line.size()), file) == nullptr) line[0] = '\0';
    line.resize(std::strlen(line.c_str()));
    std::fclose(file);
    if (answer >= 0) CommandCode = answer;
    CommandCode = CommandFromCouplingLine(line, CommandCode);
    return true;
  } catch (const ExitCode&) {
    if (diagnostics_ != nullptr)
      *diagnostics_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << kEndEntry;
    throw;
  }
}

void Application::WriteSemaphoreFile(const std::string& name, const std::string& text) {
  {
    std::ofstream out(kTemporarySemaphoreFile, std::ios::binary | std::ios::trunc);
    out << text;
  }
  if (std::rename(kTemporarySemaphoreFile, name.c_str()) != 0) {
    const int error = errno;
    if (diagnostics_ != nullptr) {
      *diagnostics_ << "WARNING: the coupling file " << name
                    << " could not be written: " << std::strerror(error) << kEndEntry;
    }
  }
}

bool Application::IsCouplingPoint(char interval) const {
  switch (interval) {
    case 'I':
      return true;
    case 'H':
      return stepDate_[1] != lastCoupling_.hour;
    case 'D':
      return stepDate_[2] != lastCoupling_.day;
    case 'M':
      return stepDate_[3] != lastCoupling_.month;
    case 'Y':
      return stepDate_[4] != lastCoupling_.year;
    default:
      return false;
  }
}

}  // namespace hydmo
