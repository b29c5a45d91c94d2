/*
 * Advances the phenology state of one cell by one day, using small rate functions for forcing and
 * chilling. The state lives with the caller and is changed through the pointers in PhenologyCell.
 * Days must be passed one by one and in order, since the sums carry over and the resets fire only
 * when the day equals a given one. Where a model keeps a start day, a negative value means not yet
 * found, and forcing is summed only until it is. Fix-point days are 1-based levels that
 * FindFixPointInStack searches and the models rewrite as events occur.
 */
#include "config/phenology.h"

#include <cmath>

#include "config/land_use_table.h"

namespace hydmo {

double SigmoidForcingRate(double temperature, double baseTemperature) {
  // The negated comparison also returns 0 for NaN. The rate is not continuous here: just above the
  // base temperature it is already about 0.91.
  if (!(temperature > baseTemperature)) return 0;
  return 28.4 / (1 + std::exp(-0.185 * (temperature - baseTemperature - 18.4)));
}

double DegreeDayRate(double temperature, double baseTemperature) {
  return temperature > baseTemperature ? temperature - baseTemperature : 0;
}

double ChillingRate(double temperature, double offset1, double optimum, double offset2) {
  if (temperature <= offset1 || temperature >= offset2) return 0;
  if (temperature <= optimum) return (temperature - offset1) / (optimum - offset1);
  // Both differences are negative, so the rate is positive: offset2 = 15, optimum = 5 and 10
  // degrees give -5 / -10 = 0.5. The tests above also rule out a zero divisor in either formula.
  return (temperature - offset2) / (optimum - offset2);
}

double SoilWaterForcingFactor(double stressFactor, double meanTheta, double hReduDry,
                              bool hasMeanTheta) {
  if (!(stressFactor > 0)) return 1;
  // 150 on the scale of HReduDry marks full stress.
  const double b =
      hasMeanTheta && meanTheta >= hReduDry ? (meanTheta - hReduDry) / (150 - hReduDry) : 0;
  // With S = 0.4, HReduDry = 50 and meanTheta = 100, b is 0.5 and the factor 1.2. b is not capped,
  // so values above 150 give more than 1 + S.
  return stressFactor * b + 1;
}

int FindFixPointInStack(const double* q, int levels, int day, double nodata) {
  int k = 1;
  if (day <= q[1]) return k;
  for (;;) {
    // The level limit is tested before q[k + 1] is read. With days 100, 150, -1, day 120 gives 2,
    // and day 160 gives 3, where the unknown day stops the search.
    if (q[k] <= 0 || k + 1 > levels || q[k + 1] <= nodata + 1) return k;
    ++k;
    if (day <= q[k]) return k;
  }
}

namespace {

// The fix-point days as read (-1 for a fix point of DynamicPhenology_3 that its forcing
// has to release, when its day is still to come).
void ResetFixPointDays(const LandUseRecord& r, int day, const PhenologyCell& cell) {
  double* q = cell.fixPointDays;
  if (q == nullptr) return;
  const int count = r.GetFixPointCount() < cell.levels ? r.GetFixPointCount() : cell.levels;
  // A level set to -1 stops FindFixPointInStack, so it stays the current one until its forcing or
  // its own day releases it.
  const bool released = r.GetMethod() == LandUseRecord::kDynamicPhenology3;
  for (int j = 1; j <= count; ++j)
    q[j] = released && r.GetForcingThreshold(j) >= 0 && r.GetJulDay(j) > day ? -1 : r.GetJulDay(j);
}

// The dynamic start found on day: fix point k of the cell is day, the next one follows
// at its own distance from the start.
void SetStart(const LandUseRecord& r, int day, double nodata, const PhenologyCell& cell) {
  double* q = cell.fixPointDays;
  if (q == nullptr) return;
  const int k = FindFixPointInStack(q, cell.levels, day, nodata);
  q[k] = day;
  // Here GetJulDay(k + 1) is a distance, not a date: a start on day 110 with the value 30 puts the
  // next fix point on day 140.
  if (k + 1 <= cell.levels) q[k + 1] = day + r.GetJulDay(k + 1);
}

}  // namespace

void AdvancePhenologyDay(const LandUseRecord& r, int day, double t, double weeklyMean,
                         double factor, double nodata, const PhenologyCell& cell) {
  // These four pointers must be set, whatever the method; the other pointers of the cell may be
  // null.
  double& forcing = *cell.forcingSum;
  double& start = *cell.startDay;
  double& chilling = *cell.chillingSum;
  double& threshold = *cell.forcingThreshold;
  double* q = cell.fixPointDays;
  const int method = r.GetMethod();

  if (method == LandUseRecord::kDynamicPhenology1 || r.GetStartFlag() == 1) {
    // Forcing up to the fixed threshold F*.
    if (start < 0 && day >= r.GetDP1_t1_dorm()) {
      forcing += factor * SigmoidForcingRate(t, r.GetDP1_T_Bf());
      if (forcing > r.GetFStar()) {
        start = day;
        if (method == LandUseRecord::kDynamicPhenology3 ||
            method == LandUseRecord::kDynamicPhenology4)
          SetStart(r, day, nodata, cell);
      }
    }
    // The reset comes after the threshold test, so a start found on this same day is cleared
    // again.
    if (day == r.GetJDReset_TStart()) {
      forcing = 0;
      start = -1;
      if (cell.leafFallStart != nullptr) *cell.leafFallStart = 0;
      ResetFixPointDays(r, day, cell);
    }
    return;
  }

  switch (method) {
    case LandUseRecord::kDynamicPhenology2: {
      // Sequential model: the forcing threshold falls with the chilling received.
      const int t0 = r.GetDP2_t0_dorm();
      const int t1 = r.GetDP2_t1_dorm();
      if (start < 0 && day >= t1) {
        forcing += factor * SigmoidForcingRate(t, r.GetDP2_T_Bf());
        if (forcing > threshold) start = day;
      }
      // With t0 = 305 and t1 = 60 the window covers day 305 to the year's end and days 1 to 59.
      if (day >= t0 || day < t1)  // the window may run over the turn of the year
        chilling += ChillingRate(t, r.GetDP2_Offset_1(), r.GetDP2_T_Bc(), r.GetDP2_Offset_2());
      if (day == r.GetJDReset_TStart()) {
        forcing = 0;
        start = -1;
      }
      if (day == t0 - 1) chilling = 0;
      // Day t1 - 1 is the last of the chilling window and its rate is already in the sum; the
      // forcing test uses the new threshold from t1 on.
      if (day == t1 - 1) threshold = r.GetDP2_Par_a() * std::exp(r.GetDP2_Par_b() * chilling);
      break;
    }
    case LandUseRecord::kDynamicPhenology3: {
      // Each fix point is released when the forcing reaches its threshold, at the latest
      // on its own day.
      if (q == nullptr) break;
      const int k = FindFixPointInStack(q, cell.levels, day, nodata);
      // The fix point's own day has come without an early release. This runs before the forcing
      // test, which then finds q[k] already set. q[0] takes the threshold of the released fix
      // point.
      if (k <= r.GetFixPointCount() && r.GetJulDay(k) <= day && r.GetForcingThreshold(k) > 0) {
        q[k] = r.GetJulDay(k);
        q[0] = r.GetForcingThreshold(k);
      }
      forcing += factor * DegreeDayRate(t, r.GetDP1_T_Bf());
      const double needed = r.GetForcingThreshold(k);
      if (q[k] < 0 && forcing >= needed) {
        q[k] = day;
        q[0] = needed;
      }
      // The new year starts from zero after the steps above, so the forcing of day 1 itself is not
      // kept.
      if (day == 1) {
        forcing = 0;
        q[0] = 0;
        ResetFixPointDays(r, 1, cell);
      }
      break;
    }
    case LandUseRecord::kDynamicPhenology4: {
      // Degree days against a threshold that falls with the number of cold days; leaf
      // fall after a cold week.
      const int t0 = r.GetDP4_t0_dorm();
      const int t1 = r.GetDP4_t1_dorm();
      if (start < 0 && day >= t1) {
        forcing += factor * (t >= r.GetDP4_T1() ? t - r.GetDP4_T1() : 0.0);
        if (forcing > threshold) {
          start = day;
          SetStart(r, day, nodata, cell);
        }
      }
      if ((day >= t0 || start < 0) && t <= r.GetDP4_T0()) chilling += 1;
      if (day == r.GetJDReset_TStart()) {
        forcing = 0;
        start = -1;
        if (cell.leafFallStart != nullptr) *cell.leafFallStart = 0;
        if (q != nullptr) {
          const int count = r.GetFixPointCount() < cell.levels ? r.GetFixPointCount() : cell.levels;
          for (int j = 1; j <= count; ++j) q[j] = r.GetJulDay(j);
        }
      }
      if (day == t0 - 1) chilling = 0;
      // Cold days still count while no start is found, so the threshold is renewed daily until
      // then, for use on the next day. The logarithm needs a positive count; none and one cold day
      // both give Par_a.
      if (day >= t1 - 1 && start < 0)
        threshold = chilling > 0 ? r.GetDP4_Par_a() + r.GetDP4_Par_b() * std::log(chilling)
                                 : r.GetDP4_Par_a();
      const bool noLeafFallYet = cell.leafFallStart == nullptr || *cell.leafFallStart <= 0;
      if (day >= r.GetDP4_t_xs1() && noLeafFallYet && start > 0 && cell.coldDayCounter != nullptr) {
        double& cold = *cell.coldDayCounter;
        // Counts days in a row: one weekly mean at or above T_xylstop sets it back to 0. Five in a
        // row, or the fix point's own day, bring on leaf fall.
        cold = r.GetDP4_T_xylstop() > weeklyMean ? cold + 1 : 0;
        const int n = r.GetDP4_SPSLF();
        if (cold >= 5 || day >= r.GetJulDay(n)) {
          if (q != nullptr && n >= 0 && n <= r.GetFixPointCount() && n <= cell.levels) {
            // Must precede the change of q[n], whose old value gives the distance: days 280 and
            // 300 with leaf fall on 270 become 270 and 290.
            if (n + 1 <= cell.levels) q[n + 1] = day + (q[n + 1] - q[n]);
            q[n] = day;
            // Earlier fix points that are unknown, out of order or later than leaf fall move to
            // the day before it, so the interval search can pass them.
            for (int l = 1; l < n; ++l)
              if (q[l] > day || q[l] < 0 || q[l] < q[l - 1]) q[l] = day - 1;
          }
          // A day above 0 keeps this branch closed until the reset day sets it back to 0.
          if (cell.leafFallStart != nullptr) *cell.leafFallStart = day;
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace hydmo
