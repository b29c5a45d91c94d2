// Tracer definitions: the solutes of [substance_transport] that the sub-models
// carry with the water (at most nine).
//
// Entry points
//   TracerSetup(error, diag, control file, unused, out count, out definitions,
//               output flags, directories, MPI lists, spin-up values)
//     reads the section; the count and the array (entries 1..count) are handed out
//     only when the whole section was read, else error holds the exit code
//     (28 open, 17 section or count, 58 too many, 59 name clash, 56 tracer line,
//     11 close, 103 any other exception).
//   ParseTracerLine(diag, i, count, line, definitions)
//     one tracer line, checked against the tracers 1..i-1 before it.
//   TracerDefinition::DecayFactorPerStep(minutes) (core/tracer_definition.h)
//     the fraction left after one step of the caller's own length. Each sub-model
//     keeps its own factor for its own time step; the shared definitions hold none,
//     so no sub-model can overwrite another's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model_component.h"
#include "core/tracer_definition.h"

namespace hydmo {

class DiagnosticsStream;

inline constexpr int kMaxTracers = 9;

// Parses tracer line i of count; definitions[1..i-1] are the tracers read before.
// Fatal errors: ExitCode 56 (line) or 59 (name clash).
TracerDefinition ParseTracerLine(DiagnosticsStream& diag, int i, int count, const std::string& line,
                                 const TracerDefinition* definitions);

class TracerSetup : public ModelComponent {
 public:
  TracerSetup(int& error, DiagnosticsStream* diag, const std::string& controlFileName, int unused,
              int& tracerCount, TracerDefinition*& tracers, bool writeAscii, bool writeDouble,
              bool writeNetCDF, const std::string& inputDirectory,
              const std::string& outputDirectory, int* mpiCellCounts,
              std::vector<HaloSegment>* haloSendList, std::vector<HaloSegment>* haloReceiveList,
              int spinUpFlag, std::vector<HydrologicResponseUnit>* spinUpUnits);
  ~TracerSetup() override;

  // Frees the definitions, then what the base owns.
  void ReleaseModule() override;

  int GetTracerCount() const { return tracerCount_; }
  TracerDefinition* GetTracers() const { return tracers_; }

 private:
  void ReadSection(DiagnosticsStream& diag);

  int tracerCount_ = 0;
  TracerDefinition* tracers_ = nullptr;  // entries 1..count; entry 0 unused
};

}  // namespace hydmo
