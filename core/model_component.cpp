/*
 * Computes date keys and day counts, completes file names, and holds the start-up, run log and
 * running statistics that components share. Both int keys and the test whether a date fits rest on
 * the exact 64-bit key. Statistics are used in the order reset, add, get; getting them changes
 * nothing, so they can be read midway and continued.
 */
#include "core/model_component.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/platform.h"

namespace hydmo {

std::int64_t ExactDateKey(int year, int month, int day, int hour, int minute) {
  // |weights| < 2^20 and |ints| <= 2^31: every product and the sum stay far inside 64 bits.
  return std::int64_t{minute} + std::int64_t{kDateKeyWeights[3]} * hour +
         std::int64_t{kDateKeyWeights[2]} * day + std::int64_t{kDateKeyWeights[1]} * month +
         std::int64_t{kDateKeyWeights[0]} * year;
}

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Division truncates toward zero, so month 14 becomes month 2 of the next year, while month 0
  // stays 0 here and is turned into December of the year before by the correction below.
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  if (month < 1) {
    month += 12;
    --year;
  }
  // Years are counted from March, which puts the leap day at the end of the year and keeps it out
  // of the month offsets.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too, so that the year within the 400-year era stays in 0..399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The day is added last and unchecked, which lets days outside the month roll over. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468 + (day - 1);
}

int DateKey(int year, int month, int day, int hour, int minute) {
  const std::int64_t key = ExactDateKey(year, month, day, hour, minute);
  return static_cast<int>(std::clamp<std::int64_t>(key, INT_MIN, INT_MAX));
}

std::string DateText(const ModelDate& d) {
  // Five ints of at most 11 characters, four separators and the terminator need 60 bytes, so no
  // date is cut off.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute);
  return text;
}

// The last date that fits is 4008-10-22 02:07, whose key is exactly 2147483647.
bool DateKeyFits(const ModelDate& d) {
  const std::int64_t key = ExactDateKey(d);
  return key >= INT_MIN && key <= INT_MAX;
}

namespace {

bool IsAbsolutePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') return true;
  // The first colon must follow a drive letter and be followed by a separator.
  const std::size_t colon = name.find(':');
  // A name such as "C:data" has no separator after the colon and counts as relative.
  return colon == 1 && name.size() > 2 && (name[2] == '\\' || name[2] == '/');
}

}  // namespace

void MakeFullPath(const std::string& directory, std::string& name) {
  if (directory.empty() || IsAbsolutePath(name)) return;
  // No separator is inserted: "out/run_" and "a.asc" give "out/run_a.asc".
  name.insert(0, directory);
}

std::string JoinFullPath(const std::string& directory, const std::string& name) {
  std::string result = name;
  MakeFullPath(directory, result);
  return result;
}

// The strings are copied, but the cell counts, halo lists and spin-up units are kept as pointers
// and must outlive the component.
ModelComponent::ModelComponent(DiagnosticsStream* stream, const std::string& controlFileName,
                               bool writeAscii, bool writeDouble, bool writeNetCDF,
                               const std::string& inputDirectory,
                               const std::string& outputDirectory, int* mpiCellCounts,
                               std::vector<HaloSegment>* haloSendList,
                               std::vector<HaloSegment>* haloReceiveList, int spinUpFlag,
                               std::vector<HydrologicResponseUnit>* spinUpUnits)
    : GridAllocator(stream),
      controlFileName(controlFileName),
      writeAsciiGrids(writeAscii),
      writeDoubleGrids(writeDouble),
      writeNetCDFGrids(writeNetCDF),
      outputDirectory(outputDirectory),
      inputDirectory(inputDirectory),
      MPICellCounts(mpiCellCounts),
      HaloSendList(haloSendList),
      HaloReceiveList(haloReceiveList),
      spinUpFlag(spinUpFlag),
      spinUpUnits(spinUpUnits) {
  // Null requests count as complete in MPI waits, so unused entries of the array do no harm.
  for (MPI_Request& request : requests) request = MPI_REQUEST_NULL;
  // Without MPI the rank stays 0 and the size 1, as for a run of one process.
  if (MpiRunning()) {
    MPI_Comm_rank(MPI_COMM_WORLD, &mpiRank);
    MPI_Comm_size(MPI_COMM_WORLD, &mpiSize);
  }
}

ModelComponent::ModelComponent() {
  for (MPI_Request& request : requests) request = MPI_REQUEST_NULL;
}

ModelComponent::~ModelComponent() {
  CloseControlFile();
}

void ModelComponent::WriteModelLog(const std::string& text) {
  if (mpiRank != 0) return;
  const std::string name = "modell_" + std::to_string(mpiRank) + ".log";
  // Opened and closed for each entry, so earlier lines are already handed to the system if the run
  // ends abruptly. A file that cannot be opened drops the entry silently.
  std::FILE* log = std::fopen(name.c_str(), "a");
  if (log == nullptr) return;
  const std::string line = LocalTimeCtime() + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
}

void ModelComponent::SetDate(int year, int month, int day, int hour, int minute) {
  // ModelDate lists its fields from minute to year, the reverse of the parameters.
  endDate = ModelDate{minute, hour, day, month, year};
  endDateKey = DateKey(endDate);
}

void ModelComponent::SetInputGeoreference(double x, double y, double cellsize, GridMatrix mask) {
  inputX = x;
  inputY = y;
  inputCellsize = cellsize;
  inputMask = mask;
  acceptsOtherGeometry_ = true;
}

double ModelComponent::InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
  // Two points at the same x would divide by zero; the first value is returned. An x outside
  // x1..x2 is extrapolated.
  if (x2 - x1 == 0) return y1;
  return ((x - x1) * y2 + (x2 - x) * y1) / (x2 - x1);
}

// ---- running statistics ----

void ModelComponent::ResetStatistics(double nodata) {
  statistics = RunningStatistics{};
  // Must follow the reset, which also clears the nodata value.
  statistics.nodata = nodata;
}

void ModelComponent::AddToStatistics(double value, double weight) {
  // The margin of 1 also skips markers changed by rounding: with nodata -9999, everything up to
  // -9998 is left out.
  if (value <= statistics.nodata + 1) return;
  // The first accepted value sets both extremes, since the initial zeros would otherwise pass for
  // data.
  if (!statistics.started) {
    statistics.started = true;
    statistics.minimum = value;
    statistics.maximum = value;
  } else if (value < statistics.minimum) {
    statistics.minimum = value;
  } else if (value > statistics.maximum) {
    statistics.maximum = value;
  }
  statistics.count += weight;
  statistics.sum += value * weight;
  statistics.sumOfSquares += value * value * weight;
}

// Without accepted values the extremes and the sum are 0 and the mean is -9999.
StatisticsSummary ModelComponent::GetStatistics() const {
  StatisticsSummary s;
  s.count = statistics.count;
  s.minimum = statistics.minimum;
  s.maximum = statistics.maximum;
  s.sum = statistics.sum;
  s.mean = s.count > 0 ? s.sum / s.count : -9999;
  if (s.count > 2) {
    // For 1, 2 and 3 with weight 1 this is (14 - 36 / 3) / 2 = 1. Rounding can make it slightly
    // negative for nearly equal values, hence the test before the root.
    const double variance = (statistics.sumOfSquares - s.sum * s.sum / s.count) / (s.count - 1);
    s.standardDeviation = variance > 0 ? std::sqrt(variance) : 0;
  } else {
    s.standardDeviation = -9999;
  }
  return s;
}

void ModelComponent::ReleaseModule() {
  // Written before the name is cleared, as the entry needs it.
  if (diagnostics_) *diagnostics_ << "DEBUG: deleting module " << moduleName_ << kEndEntry;
  moduleName_.clear();
  controlFileName.clear();
  scratchText1.clear();
  scratchText2.clear();
  netCDFWriter.reset();
  netCDFCache.reset();
}

}  // namespace hydmo
