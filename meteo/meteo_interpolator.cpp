#include "meteo/meteo_interpolator.h"

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/zone_statistic.h"

namespace hydmo {

namespace {
constexpr std::size_t kMaxNameLength = 100;
}  // namespace

MeteoInterpolator::MeteoInterpolator(int& error, const SubModelContext& c,
                                     ZoneStatisticsRegistry* registry, int registryCapacity,
                                     const std::string& inputName, int resultGridIndex)
    : ModelComponent(c.diagnostics, c.controlFileName, c.writeAscii, c.writeDouble, c.writeNetCDF,
                     c.inputDirectory, c.outputDirectory, c.mpiCellCounts, c.haloSendList,
                     c.haloReceiveList, c.spinUpFlag, c.spinUpUnits),
      registry_(registry),
      registryCapacity_(registryCapacity),
      inputName_(inputName.substr(0, kMaxNameLength)),
      resultGridIndex_(resultGridIndex) {
  error = 0;
  try {
    SetModuleName(inputName_);
    gridTable = c.gridTable;
    progressInterval = c.progressInterval;
    timeStepMinutes = c.modelTimeStep;
    geometry.ncols = c.ncols;
    geometry.nrows = c.nrows;
    geometry.FirstOwnRow = c.firstOwnRow;
    geometry.LastOwnRow = c.lastOwnRow;
    geometry.xllcorner = c.xllcorner;
    geometry.yllcorner = c.yllcorner;
    geometry.cellsize = c.cellsize;
    geometry.nodata_value = c.nodata;
    rowColumnRange = c.rowColumnRange;
    zoneIndex = c.zoneIndex;
    zoneCount = c.zoneCount;
    startDate = c.startDate;
    endDate = c.endDate;
    endDateKey = DateKey(endDate);
    if (diagnostics_) {
      *diagnostics_ << "DEBUG: initializing interpolator for " << inputName_ << kEndEntry;
    }
    RefuseNotBuilt();
  } catch (const ExitCode& e) {
    error = e.code;
    throw;
  } catch (...) {
    error = exit_codes::kConstructorException;
    ThrowExitCode(error);
  }
}

MeteoInterpolator::~MeteoInterpolator() = default;

// Without station files there is no record to read, interpolate or write: every
// operation that would need one refuses like the constructor.

void MeteoInterpolator::ReadControlSection() {
  RefuseNotBuilt();
}

void MeteoInterpolator::GetCurrentDate(int& minute, int& hour, int& day, int& month,
                                       int& year) const {
  minute = currentDate.minute;
  hour = currentDate.hour;
  day = currentDate.day;
  month = currentDate.month;
  year = currentDate.year;
}

void MeteoInterpolator::SetEndDateToCurrent() {
  endDate = currentDate;
  endDateKey = DateKey(endDate);
}

void MeteoInterpolator::ComputeElevationRegression(int /*recordIndex*/) {
  RefuseNotBuilt();
}

void MeteoInterpolator::InterpolateStep(int, int, int, int, int) {
  RefuseNotBuilt();
}

void MeteoInterpolator::WriteResultGrid() {
  RefuseNotBuilt();
}

void MeteoInterpolator::ReadNextRecord() {
  RefuseNotBuilt();
}

void MeteoInterpolator::Rewind() {
  RefuseNotBuilt();
}

void MeteoInterpolator::FlushStatistics() {
  if (statistics_ != nullptr) statistics_->FlushRows();
}

void MeteoInterpolator::RefuseNotBuilt() const {
  RefuseNotAvailableYet(diagnostics_, "interpolator for " + inputName_);
}

void MeteoInterpolator::ReleaseModule() {
  if (diagnostics_) *diagnostics_ << "DEBUG: deleting interpolator for " << inputName_ << kEndEntry;
  ModelComponent::ReleaseModule();
}

}  // namespace hydmo
