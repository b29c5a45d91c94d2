// Tracer definitions: the solutes of [substance_transport] that the sub-models
// carry with the water (at most nine).
//
// Entry points
//   tracer_ini_class(error, diag, control file, unused, out count, out definitions,
//                    output flags, directories, MPI lists, spin-up values)
//     reads the section; the count and the array (entries 1..count) are handed out
//     only when the whole section was read, else error holds the exit code
//     (28 open, 17 section or count, 58 too many, 59 name clash, 56 tracer line,
//     11 close, 103 any other exception).
//   ParseTracerLine(diag, i, count, line, definitions)
//     one tracer line, checked against the tracers 1..i-1 before it.
//   TracerDefinition::DecayFactorPerStep(minutes)
//     the fraction left after one step of the caller's own length. Each sub-model
//     keeps its own factor for its own time step; the shared definitions hold none,
//     so no sub-model can overwrite another's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/modelobject.h"

namespace hydmo {

class DiagnosticsStream;

class TracerDefinition {
 public:
  // exp(-ln 2 / 1440 / half_time * minutes) for a radioactive tracer, else 1.
  double DecayFactorPerStep(double stepMinutes) const;

  std::string name;  // 3 characters, lower case, padded with '_'
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = -9999;  // days
  double gwini = 0;
  double soilini = 0;
  std::string path;     // directory prefix of the tracer's files
  std::string statext;  // extension of its statistics files (first 3 characters used)
  std::string gridext;  // extension of its grid files (first 3 characters used)
  int statcode = 0;
  int gridcode = 0;
};

inline constexpr int kMaxTracers = 9;

// Parses tracer line i of count; definitions[1..i-1] are the tracers read before.
// Fatal errors: ExitCode 56 (line) or 59 (name clash).
TracerDefinition ParseTracerLine(DiagnosticsStream& diag, int i, int count, const std::string& line,
                                 const TracerDefinition* definitions);

class tracer_ini_class : public modelobject {
 public:
  tracer_ini_class(int& error, DiagnosticsStream* diag, const std::string& controlFileName,
                   int unused, int& tracerCount, TracerDefinition*& tracers, bool writeAscii,
                   bool writeDouble, bool writeNetCDF, const std::string& inputDirectory,
                   const std::string& outputDirectory, int* mpiCellCounts,
                   std::vector<HaloSegment>* haloSendList,
                   std::vector<HaloSegment>* haloReceiveList, int spinUpFlag,
                   std::vector<HydrologicResponseUnit>* spinUpUnits);
  ~tracer_ini_class() override;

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
