// Day-dependent lookups of the land-use records. Nothing here writes into a record
// that other threads may read: the shifted fix points and the month lengths are
// computed per call.
#include "config/land_use_table.h"

#include <algorithm>
#include <cmath>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

namespace {

// The century rule matters for long runs: 2000 gives 29, 1900 gives 28.
int FebruaryOf(int year) {
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

// Month lengths with the December before (0) and the January after (13) the year.
int MonthLength(int month, int february) {
  // February must be answered first, because the fixed table holds 28 for it. The next test keeps
  // months outside 1..12 from indexing the 13-entry table and gives them the 31 days of December
  // or January.
  if (month == 2) return february;
  if (month <= 0 || month >= 13) return 31;
  return LandUseRecord::kMonthLengths[month];
}

// Writes one FATAL entry (one thread at a time) and ends the run with code.
template <class Write>
[[noreturn]] void Fatal(DiagnosticsStream* diag, int code, Write write) {
  // The entry is written inside the named critical section, but the throw follows after it, since
  // an exception must not leave an OpenMP critical region. Without a stream the run still ends
  // with the code.
  if (diag != nullptr) {
#pragma omp critical(hydmo_diagnostics)
    write(*diag);
  }
  ThrowExitCode(code);
}

}  // namespace

double InterpolateBetweenFixPoints(double x1, double y1, double x2, double y2, double x) {
  // Two fix points on the same day would otherwise divide by zero.
  if (x2 - x1 == 0) return y1;
  // Each value is weighted by the distance to the opposite point: with (100, 2) and (200, 4), x =
  // 150 gives (50 * 4 + 50 * 2) / 100 = 3.
  return ((x - x1) * y2 + (x2 - x) * y1) / (x2 - x1);
}

int LandUseRecord::DayOfYear(DiagnosticsStream* diag, int day, int month, int year) {
  const int february = FebruaryOf(year);
  // The sum is kept in a long long so that an extreme day cannot overflow before the range check.
  // For 1 March 2024 it is 1 + 31 + 29 = 61.
  long long result = day;
  for (int m = 1; m < std::min(month, 12); ++m) result += MonthLength(m, february);
  if (result > 366 || result < 0) {
    Fatal(diag, exit_codes::kDayOfYearRange, [&](DiagnosticsStream& d) {
      d << "FATAL: the date " << day << "." << month << "." << year << " gives the day of the year "
        << static_cast<long>(result) << ", outside 0..366" << kEndEntry;
    });
  }
  return static_cast<int>(result);
}

int LandUseRecord::DayOfYear(int day, int month, int year) const {
  return DayOfYear(diag_, day, month, year);
}

// The coefficients stand in positions 1..3 of the array; position 0 is not handed out.
void LandUseRecord::GetSR_rough_coeff1(double& c1, double& c2, double& c3) const {
  c1 = srRoughCoeff1_[1];
  c2 = srRoughCoeff1_[2];
  c3 = srRoughCoeff1_[3];
}

void LandUseRecord::GetSR_rough_coeff2(double& c1, double& c2, double& c3) const {
  c1 = srRoughCoeff2_[1];
  c2 = srRoughCoeff2_[2];
  c3 = srRoughCoeff2_[3];
}

// The pointer refers to the record's own vector, so it holds only as long as the record lives and
// the list is not changed.
void LandUseRecord::GetSoilTillage(int& count, const int*& days) const {
  count = soilTillageCount_;
  days = soilTillage_.data();
}

void LandUseRecord::InitDynamicStart(int day, int month, int year) {
  if (!HasDynamicStart()) return;
  startFlag_ = 1;
  const int f = movingFixPoint_;
  // The last two tests keep f + 1 inside the list. Methods with a dynamic start read the entry
  // after the moving fix point as days after the start, so the offset is the start day that puts
  // that point on the latest allowed day: with a maximum of 130 and an entry of 30, the offset is
  // 100, and 100 + 30 = 130.
  if (maxStartJDforDP1_ < DayOfYear(day, month, year) && f >= 1 && f < count_) {
    startOffset_ = maxStartJDforDP1_ - julDays_[f + 1];
  }
}

// Gives the day of fix point i in one of two ways. With a dynamic start, the moving point lies on
// startDay and the next one its own entry later, both without altitude correction. The other
// points move with elevation, with no shift at 400.
double LandUseRecord::ShiftedDay(int i, double elevation, int startDay) const {
  const int f = movingFixPoint_;
  if (HasDynamicStart() && f >= 1) {
    if (i == f) return startDay;
    if (i == f + 1) return static_cast<double>(startDay) + julDays_[f + 1];
  }
  // trunc cuts towards zero on both sides of 400: with altDep 0.025, elevation 650 gives 6.25 and
  // so 6 days, elevation 350 gives -1.25 and so -1 day.
  return julDays_[i] + std::trunc((elevation - 400.0) * altDep_[i]);
}

double LandUseRecord::ShiftedAt(int i, double elevation, int startDay) const {
  // Entry 0 is the last fix point seen from the following year: a last point on day 350 becomes
  // -16. It is not shifted by elevation.
  if (i == 0) return julDays_[count_] - 366;
  return ShiftedDay(i, elevation, startDay);
}

// An interval includes the day of its upper fix point: with shifted points 100, 200 and 300, day
// 200 gives 2, day 201 gives 3 and day 301 gives 4, that is count + 1, which callers wrap into the
// next year.
int LandUseRecord::FindFixPoint(DiagnosticsStream& diag, int day, double elevation,
                                int startDay) const {
  int d = count_ + 1;
  if (!HasFixPoints()) return d;
  for (int i = 1; i <= count_; ++i) {
    const double shifted = ShiftedDay(i, elevation, startDay);
    // The negated form also rejects NaN, which would pass a test for being too small or too large.
    if (!(shifted >= -1 && shifted <= 366)) {
      Fatal(&diag, exit_codes::kAltitudeCorrection, [&](DiagnosticsStream& out) {
        // A day of the year reads as a whole number, however far it was pushed.
        out << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ";
        // Converting a real that long long cannot hold is undefined, so huge values and NaN are
        // written as they are.
        if (std::fabs(shifted) < 9e18) {
          out << static_cast<long long>(shifted);
        } else {
          out << shifted;
        }
        out << " for fix point " << i << " (JD should be between 1 and 366)" << kEndEntry;
      });
    }
    // The first match is kept but the loop runs on, so that every later point is range-checked
    // too. A negative shifted day also ends the search: a moving point with start day -1 holds all
    // later days in its interval.
    if (d == count_ + 1 && (day <= shifted || shifted < 0)) d = i;
  }
  return d;
}

void LandUseRecord::ShiftFixPoints(DiagnosticsStream& diag, double elevation, int startDay) {
  if (!HasFixPoints()) return;
  // The check must come before the conversions to int below; the interval found for day 0 is not
  // used. The lookups do not read this working copy but compute the shifted days anew.
  FindFixPoint(diag, 0, elevation, startDay);  // checks the range of every shifted day
  shiftedJulDays_.resize(static_cast<std::size_t>(count_) + 1);
  for (int i = 1; i <= count_; ++i) {
    shiftedJulDays_[i] = static_cast<int>(ShiftedDay(i, elevation, startDay));
  }
  shiftedJulDays_[0] = julDays_[count_] - 366;
}

// Gives -1 when the method has no dynamic start or no grids are set. ShiftedDay ignores the value
// for methods without a dynamic start.
int LandUseRecord::CellStartDay(int layer, int row, int col) const {
  if (HasDynamicStart() && startDayGrids_ != nullptr) {
    const double start = startDayGrids_[layer][row][col];
    // A start day no int can hold is passed on as one that the range check rejects.
    if (!(std::fabs(start) < 1e9)) return -1000000000;
    return static_cast<int>(start);
  }
  return -1;
}

// Unlike FindFixPoint, an interval here begins on the day of its lower fix point, and the result
// never exceeds count_. A level of zero or less ends the walk: with q[1] = 100, q[2] = 0 and three
// fix points, day 150 moves on to interval 2 and stays there. With q[2] = 200, day 200 gives 3.
int LandUseRecord::FindStackInterval(const double* q, int day) const {
  int d = 1;
  if (day < q[1]) return d;
  for (;;) {
    if (d >= count_ || q[d] <= 0) break;
    ++d;
    if (day < q[d]) break;
  }
  return d;
}

// Common path of the lists that follow the fix points: find the interval d that holds the day,
// then interpolate between v[d - 1] and v[d]. The days come from the cell's stack if the method
// uses one, otherwise from the record's shifted fix points. A record without fix points or with a
// shorter list gives kNoValue.
double LandUseRecord::ValueAtDay(const std::vector<double>& v, DiagnosticsStream& diag, int day,
                                 double elevation, int layer, int row, int col) const {
  if (!HasFixPoints() || static_cast<int>(v.size()) <= count_) return kNoValue;
  if (UsesFixPointStacks()) {
    const double* q = fixPointDayStacks_[layer][row][col];
    const int d = FindStackInterval(q, day);
    const double e = method_ == kDynamicPhenology3 && d <= count_ ? forcingThreshold_[d] : -1.0;
    if (e > 0 && forcingSumGrids_ != nullptr) {
      // Between fix points the value follows the forcing sum, not the calendar.
      return InterpolateBetweenFixPoints(q[0], v[d - 1], e, v[d],
                                         forcingSumGrids_[layer][row][col]);
    }
    return InterpolateBetweenFixPoints(q[d - 1], v[d - 1], q[d], v[d], day);
  }
  const int startDay = CellStartDay(layer, row, col);
  int d = FindFixPoint(diag, day, elevation, startDay);
  if (d == count_ + 1) {
    // After the last fix point the interval that wraps into the next year applies.
    d = 1;
    // Day and entry 0 are moved back by the same 366. With a first point on day 100 and a last one
    // on day 350, day 360 becomes -6 and lies in the interval -16..100.
    day -= 366;
  }
  // Up to the moving fix point the value stays at that of the point before it instead of sliding
  // towards it. While the start day is negative, the search ends at the moving point and the
  // lookup comes here.
  if (HasDynamicStart() && d == movingFixPoint_) return v[d - 1];
  return InterpolateBetweenFixPoints(ShiftedAt(d - 1, elevation, startDay), v[d - 1],
                                     ShiftedAt(d, elevation, startDay), v[d], day);
}

double LandUseRecord::MonthlyAtDate(const std::vector<double>& v, DiagnosticsStream& diag,
                                    int dayOfMonth, int month, int february) const {
  // This check must precede the reads of v[month - 1] and v[month + 1], which need the 14
  // positions 0..13.
  if (month < 1 || month > 12) {
    Fatal(&diag, exit_codes::kMonthlyMonthRange, [&](DiagnosticsStream& out) {
      out << "FATAL: landuse table code " << code_ << ": month " << month
          << " of the monthly resistances is outside 1..12" << kEndEntry;
    });
  }
  if (v.size() < 14) return kNoValue;
  const int length = MonthLength(month, february);
  // Monthly values apply to day 15. 20 April lies 5 days into the 30 from 15 April to 15 May,
  // giving (5 * May + 25 * April) / 30.
  if (dayOfMonth >= 15) {
    return InterpolateBetweenFixPoints(15, v[month], 15 + length, v[month + 1], dayOfMonth);
  }
  // Kept as calibrated parameter sets know it: x counts from the day before.
  return InterpolateBetweenFixPoints(15, v[month - 1], 15 + length, v[month],
                                     dayOfMonth - 1 + MonthLength(month - 1, february));
}

double LandUseRecord::MonthlyAtDay(const std::vector<double>& v, DiagnosticsStream& diag,
                                   int day) const {
  // Days of the year are mapped on a year of 365 days (February of 28 days).
  const int february = 28;
  // Day 366 of a leap year becomes day 1, while 365 stays 31 December.
  if (day > 365) day %= 365;
  int month = 1;
  int dayOfMonth = 1;
  // Day 0 is read as 1 January. Otherwise whole months are taken off until the day fits: day 60
  // passes 31 and 59 and becomes 1 March. A negative day never enters the loop and fails the check
  // below.
  if (day != 0) {
    int before = 0;
    while (month < 12 && before + MonthLength(month, february) < day) {
      before += MonthLength(month, february);
      ++month;
    }
    dayOfMonth = day - before;
  }
  if (dayOfMonth < 1 || dayOfMonth > MonthLength(month, february)) {
    Fatal(&diag, exit_codes::kMonthlyDayNegative, [&](DiagnosticsStream& out) {
      out << "FATAL: landuse table code " << code_ << ": the day of the year " << day
          << " gives no date for the monthly resistances" << kEndEntry;
    });
  }
  return MonthlyAtDate(v, diag, dayOfMonth, month, february);
}

double LandUseRecord::ResistanceAtDay(const std::vector<double>& v, DiagnosticsStream& diag,
                                      int day, double elevation, int layer, int row,
                                      int col) const {
  if (method_ == kOneLine) return MonthlyAtDay(v, diag, day);
  return ValueAtDay(v, diag, day, elevation, layer, row, col);
}

double LandUseRecord::ResistanceAtDate(const std::vector<double>& v, DiagnosticsStream& diag,
                                       int day, int month, int year, double elevation, int layer,
                                       int row, int col) const {
  // The one-line form uses the date directly, so 29 February keeps its own place in a leap year,
  // whereas MonthlyAtDay reads day 60 as 1 March. Elevation and cell play no part for it.
  if (method_ == kOneLine) return MonthlyAtDate(v, diag, day, month, FebruaryOf(year));
  return ValueAtDay(v, diag, DayOfYear(&diag, day, month, year), elevation, layer, row, col);
}

double LandUseRecord::GetRscAtDay(DiagnosticsStream& diag, int day, double elevation, int layer,
                                  int row, int col) const {
  return ResistanceAtDay(rsc_, diag, day, elevation, layer, row, col);
}

double LandUseRecord::GetRscAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                   double elevation, int layer, int row, int col) const {
  return ResistanceAtDate(rsc_, diag, day, month, year, elevation, layer, row, col);
}

double LandUseRecord::GetRsInterceptionAtDay(DiagnosticsStream& diag, int day, double elevation,
                                             int layer, int row, int col) const {
  return ResistanceAtDay(rsInterception_, diag, day, elevation, layer, row, col);
}

double LandUseRecord::GetRsInterceptionAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                              double elevation, int layer, int row, int col) const {
  return ResistanceAtDate(rsInterception_, diag, day, month, year, elevation, layer, row, col);
}

double LandUseRecord::GetRsEvaporationAtDay(DiagnosticsStream& diag, int day, double elevation,
                                            int layer, int row, int col) const {
  return ResistanceAtDay(rsEvaporation_, diag, day, elevation, layer, row, col);
}

double LandUseRecord::GetRsEvaporationAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                             double elevation, int layer, int row, int col) const {
  return ResistanceAtDate(rsEvaporation_, diag, day, month, year, elevation, layer, row, col);
}

// The other lists follow the fix points in every method.
#define HYDMO_LANDUSE_LOOKUP(Name, list)                                                           \
  double LandUseRecord::Get##Name##AtDay(DiagnosticsStream& diag, int day, double elevation,       \
                                         int layer, int row, int col) const {                      \
    return ValueAtDay(list, diag, day, elevation, layer, row, col);                                \
  }                                                                                                \
  double LandUseRecord::Get##Name##AtDate(DiagnosticsStream& diag, int day, int month, int year,   \
                                          double elevation, int layer, int row, int col) const {   \
    return Get##Name##AtDay(diag, DayOfYear(&diag, day, month, year), elevation, layer, row, col); \
  }

// Each use defines an AtDay and AtDate pair. The date form converts the date first, so a date out
// of range ends the run before the list is looked at.
HYDMO_LANDUSE_LOOKUP(Albedo, albedo_)
HYDMO_LANDUSE_LOOKUP(LAI, lai_)
HYDMO_LANDUSE_LOOKUP(Z0, z0_)
HYDMO_LANDUSE_LOOKUP(VCF, vcf_)
HYDMO_LANDUSE_LOOKUP(ResidCovrg, srResidCovrg_)
#undef HYDMO_LANDUSE_LOOKUP

double LandUseRecord::GetRootDepthAtDay(DiagnosticsStream& diag, int day, double elevation,
                                        int layer, int row, int col) const {
  try {
    return ValueAtDay(rootDepth_, diag, day, elevation, layer, row, col);
  } catch (const ExitCode& e) {
    // The entry on the fix point has already been written and its critical section left before the
    // throw, so the same named section can be entered again here. This second entry adds the cell;
    // other exit codes pass through without it.
    if (e.code == exit_codes::kAltitudeCorrection) {
#pragma omp critical(hydmo_diagnostics)
      diag << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer
           << "\nAltitude=" << elevation << "m\nJulday=" << day << "\nLanduse Code=" << code_
           << "\nTStart=" << startOffset_ << kEndEntry;
    }
    // Rethrows the same exception, so the caller sees the original exit code.
    throw;
  }
}

double LandUseRecord::GetRootDepthAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                         double elevation, int layer, int row, int col) const {
  return GetRootDepthAtDay(diag, DayOfYear(&diag, day, month, year), elevation, layer, row, col);
}

double LandUseRecord::GetStemDiameterAtDay(DiagnosticsStream& diag, int day, double elevation,
                                           int row, int col) const {
  return ValueAtDay(srStemDiameter_, diag, day, elevation, 1, row, col);
}

double LandUseRecord::GetStemDiameterAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                            double elevation, int row, int col) const {
  return GetStemDiameterAtDay(diag, DayOfYear(&diag, day, month, year), elevation, row, col);
}

// Works on the stored fix points alone, without altitude shift, dynamic start or cell stacks, so
// it needs no range check. The lower end of the first interval is julDays_[0] as stored, where
// ShiftedAt computes it from the last fix point.
double LandUseRecord::GetNFactorAtDay(DiagnosticsStream& /*diag*/, int day) const {
  if (!HasFixPoints() || static_cast<int>(nFactor_.size()) <= count_) return kNoValue;
  int d = count_ + 1;
  for (int i = 1; i <= count_; ++i) {
    if (julDays_[i] >= day || julDays_[i] < 0) {
      d = i;
      break;
    }
  }
  if (d == count_ + 1) {
    d = 1;
    day -= 366;
  }
  return InterpolateBetweenFixPoints(julDays_[d - 1], nFactor_[d - 1], julDays_[d], nFactor_[d],
                                     day);
}

double LandUseRecord::GetNFactorAtDate(DiagnosticsStream& diag, int day, int month,
                                       int year) const {
  return GetNFactorAtDay(diag, DayOfYear(&diag, day, month, year));
}

double LandUseRecord::GetVegetationPeriodStartAtDay(DiagnosticsStream& diag, int day,
                                                    double elevation, int layer, int row,
                                                    int col) const {
  const int s = startVegetationPeriod_;
  const int t = stopVegetationPeriod_;
  if (s == 0) return 0;
  if (!HasFixPoints()) return -1;
  if (UsesFixPointStacks()) {
    const double* q = fixPointDayStacks_[layer][row][col];
    const int d = FindStackInterval(q, day);
    // An interval begins at its lower point, so the period from point s on covers the intervals
    // above s: with s = 2 and t = 4 these are 3 and 4, and the day is returned on every day in
    // them. A t below s drops the upper limit, for a period that runs over the year end.
    return d > s && (d <= t || t < s) && day >= q[d - 1] ? day : -1;
  }
  const int startDay = CellStartDay(layer, row, col);
  int d = FindFixPoint(diag, day, elevation, startDay);
  if (d == count_ + 1) {
    d = 1;
    day -= 366;
  }
  const double shifted = ShiftedAt(d, elevation, startDay);
  // FindFixPoint gives an interval whose upper point is not before the day, so day >= shifted
  // holds only on the fix point itself. With points 100, 150, 200 and 300, s = 2 and t = 4, days
  // 150 and 200 are returned and day 151 gives -1. A wrapped day is never positive and gives -1 as
  // well.
  return d >= s && (d < t || t < s) && day >= shifted && shifted > 0 ? day : -1;
}

double LandUseRecord::GetVegetationPeriodStart(DiagnosticsStream& diag, int day, int month,
                                               int year, double elevation, int layer, int row,
                                               int col) const {
  return GetVegetationPeriodStartAtDay(diag, DayOfYear(&diag, day, month, year), elevation, layer,
                                       row, col);
}

double LandUseRecord::GetVegetationPeriodStopAtDay(DiagnosticsStream& diag, int day,
                                                   double elevation, int layer, int row,
                                                   int col) const {
  const int t = stopVegetationPeriod_;
  if (t == 0) return 0;
  if (!HasFixPoints()) return -1;
  if (UsesFixPointStacks()) {
    const double* q = fixPointDayStacks_[layer][row][col];
    const int d = FindStackInterval(q, day);
    // The day of point t opens interval t + 1 in the stack, hence d - 1: with t = 3 and q[3] =
    // 250, day 250 falls in interval 4 and is returned.
    return d - 1 == t && day == q[d - 1] ? day : -1;
  }
  const int startDay = CellStartDay(layer, row, col);
  int d = FindFixPoint(diag, day, elevation, startDay);
  if (d == count_ + 1) {
    d = 1;
    day -= 366;
  }
  // Here the day of point t closes interval t, so d is compared with t directly.
  return d == t && day == ShiftedAt(d, elevation, startDay) ? day : -1;
}

double LandUseRecord::GetVegetationPeriodStop(DiagnosticsStream& diag, int day, int month, int year,
                                              double elevation, int layer, int row, int col) const {
  return GetVegetationPeriodStopAtDay(diag, DayOfYear(&diag, day, month, year), elevation, layer,
                                      row, col);
}

}  // namespace hydmo
