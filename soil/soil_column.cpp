// The water operations of one soil column: heads, fluxes, the flux limiter, the river
// exchange, the redistribution and the relaxed update of the Picard iteration.
#include "soil/soil_column.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hydmo {

namespace {

// Largest head difference (m) at which two neighbouring heads count as not crossed.
constexpr double kHeadTolerance = 0.001;
constexpr int kBisectionSteps = 51;
// Share of the heads' size by which crossed heads must stay apart beyond the tolerance
// before the flux limiter counts on the round-off of later steps not to part them.
constexpr double kRoundOffMargin = 1e-9;
// Values whose 51 halvings stay normal numbers, so that each halving is exact.
constexpr double kSmallestHalvedValue = 1e-280;

// v halved at each of the bisection's steps, as its steps sum it: exactly v · 2^−51, and
// +0 for a zero of either sign.
double Halved(double v) {
  return v == 0 ? 0.0 : std::ldexp(v, -kBisectionSteps);
}

[[gnu::always_inline]] inline double RelativeConductivity(const SoilColumnParameters& p,
                                                          const SoilColumn& c, int i, double theta1,
                                                          double theta2) {
  if (c.pieces.conductivity == nullptr)
    return p.Record(i).RelativeConductivityFromWaterContent(p.Layer(i), theta1, theta2);
  return p.Record(i).RelativeConductivityFromWaterContent(p.Layer(i), theta1, theta2,
                                                          c.pieces.conductivity[i]);
}

// The suction of layer i at theta; pieces: where its look-ups start, or null.
[[gnu::always_inline]] inline double Suction(const SoilColumnParameters& p, int* pieces, int i,
                                             double theta) {
  if (pieces == nullptr) return p.Record(i).SuctionFromWaterContent(p.Layer(i), theta);
  return p.Record(i).SuctionFromWaterContent(p.Layer(i), theta, pieces[i]);
}

double FieldCapacityContent(const SoilColumnParameters& p, int i) {
  return p.Record(i).FieldCapacity(p.Layer(i));
}

// The head of a layer at a projected content w: its midpoint less the suction at w times
// the liquid factor. The look-ups start at the piece of the layer's last one, and a
// falling table is interpolated on that piece while it holds the content.
class ProjectedHead {
 public:
  ProjectedHead(const SoilRecord& record, int layer, double factor, double mid, int piece)
      : record_(record),
        layer_(layer),
        factor_(factor),
        mid_(mid),
        table_(record.SuctionTable(layer)),
        falls_(table_.Falls()),
        index_(piece >= 0 && piece <= SoilRecord::kTableSize ? piece : 0),
        piece_(falls_ ? &table_[index_] : &kNoPiece) {}

  double At(double w) {
    x_ = w * factor_;
    if (piece_->Holds(x_)) return mid_ - piece_->At(x_);
    return Search();
  }
  int Piece() const { return index_; }
  // Starts the next look-up at piece k of a falling table.
  void Keep(int k) {
    index_ = k;
    piece_ = &table_[k];
  }
  bool Falls() const { return falls_; }
  double Content() const { return x_; }
  double Mid() const { return mid_; }
  const SoilRecord::PieceTable& Table() const { return table_; }

 private:
  // A piece that holds no content: a table that does not fall is always searched.
  static inline const SoilRecord::Piece kNoPiece{std::numeric_limits<double>::quiet_NaN()};

  // The head at a content outside the piece kept.
  [[gnu::noinline]] double Search() {
    if (!falls_) return mid_ - record_.SuctionFromWaterContent(layer_, x_, index_);
    index_ = table_.Find(x_, true);
    piece_ = &table_[index_];
    const bool flat = index_ == 0 || index_ == SoilRecord::kTableSize;
    return mid_ - (flat ? piece_->base : piece_->At(x_));
  }

  const SoilRecord& record_;
  int layer_;
  double factor_;
  double mid_;
  const SoilRecord::PieceTable& table_;
  bool falls_;
  int index_;
  const SoilRecord::Piece* piece_;
  double x_ = 0;
};

// The head of a layer predicted over the share s of the flux limiter's starting flux:
// the projected content is the straight line x(s) = x(1) + slope · (s − 1), known to
// within margin, and on the one piece of a falling table that holds every content within
// margin of x(s), the head is the piece's line at x(s).
class PredictedHead {
 public:
  PredictedHead(const ProjectedHead& head, double slope, double margin)
      : table_(head.Table()),
        falls_(head.Falls()),
        mid_(head.Mid()),
        start_(head.Content()),
        slope_(slope),
        margin_(margin) {}

  // Whether the head at share s can be predicted; moved: set when it lies on another
  // piece than the last prediction.
  bool Fit(double s, bool& moved) {
    const double x = start_ + slope_ * (s - 1);
    if (!(x >= low_ && x < high_)) {
      if (!Locate(x)) return false;
      moved = true;
    }
    head_ = mid_ - (piece_->base + piece_->slope * (x - piece_->lower));
    return true;
  }
  double Head() const { return head_; }
  // The piece of the last prediction.
  int Index() const { return static_cast<int>(piece_ - &table_[0]); }
  // The size of the terms of the head's line and the magnitude of its slope.
  double Size() const { return std::fabs(mid_) + piece_->size; }
  double Steepness() const { return piece_->steepness; }
  double Margin() const { return margin_; }

 private:
  // Keeps the piece that holds x with margin; false where none does.
  bool Locate(double x) {
    if (!falls_) return false;
    constexpr int kLast = SoilRecord::kTableSize;
    const int k = x < table_[kLast].upper ? kLast
                  : x >= table_[0].lower  ? 0
                                          : table_.NearInterval(x);
    const SoilRecord::Piece& v = table_[k];
    if (!(x >= v.lower + margin_ && x < v.upper - margin_)) return false;
    piece_ = &v;
    low_ = v.lower + margin_;
    high_ = v.upper - margin_;
    return true;
  }

  const SoilRecord::PieceTable& table_;
  bool falls_;
  double mid_, start_, slope_, margin_;
  // The piece of the last prediction and the contents it holds with margin.
  const SoilRecord::Piece* piece_ = nullptr;
  double low_ = std::numeric_limits<double>::quiet_NaN(), high_ = 0;
  double head_ = 0;
};

// Where the heads of a boundary stand to each other: crossed, within the tolerance of
// each other, or apart without crossing; unknown when a prediction cannot tell.
enum class HeadPosition { kCrossed, kLevel, kApart, kUnknown };

// Saturated conductivities of the column with the permafrost rule: soil layers from
// frozenFrom down take the reduced value.
struct SaturatedConductivity {
  const SoilColumnParameters& p;
  int frozenFrom;  // first soil layer below the thaw depth; N + 1: none

  double operator()(int i) const {
    if (i >= 1) return i >= frozenFrom ? p.reducedKsat : p.soil->ksat[i];
    if (p.IsSnow(i)) return p.snowType->ksat[p.Layer(i)];
    return p.soil->ksat[0];
  }
};

// The arrays the redistribution reads and writes, indexed like the column.
struct RedistributionArrays {
  double* q;
  double* qi;
  double* ri;
  double* ro;
  double* thetaP;
  const double* theta0;
  const double* thetaS;
  const double* thetaL;
  const double* dz;
  const double* liquid;  // null: no ice
};

void Redistribute(const SoilColumnParameters& p, const RedistributionArrays& A, int a, int last,
                  int sweeps, RedistributionExchange exchange, double dt,
                  ColumnExchangeTotals& totals) {
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    bool changed = false;
    for (int j = last; j >= a + 1; --j) {
      double& top = A.q[j - 1];
      double& bottom = A.q[j];
      double& qi = A.qi[j];
      double& ri = A.ri[j];
      double& ro = A.ro[j];
      const double dz = A.dz[j];
      const double tp = A.theta0[j] + (bottom - top - qi - ro + ri) * dt / dz;
      A.thetaP[j] = tp;
      if (tp > A.thetaS[j]) {
        changed = true;
        const double x = (tp - A.thetaS[j]) * dz / dt;
        // A negative inflow from below cannot be, so the rest goes back to the river.
        auto pushBackToRiver = [&] {
          if (bottom < 0 && exchange.excess && ri > 0) {
            ri += bottom;
            totals.reinfiltration += bottom;
            bottom = 0;
          }
        };
        if (top > 0 && bottom >= 0) {
          bottom -= x;
          pushBackToRiver();
        } else if (top > 0) {
          if (exchange.excess && ri > 0) {
            const double take = std::min(x, ri);
            ri -= take;
            totals.reinfiltration -= take;
          }
        } else {
          top += x;
          if (bottom <= 0 && top > 0 && exchange.excess && ri > 0) {
            const double take = std::min(top, ri);
            ri -= take;
            totals.reinfiltration -= take;
            top -= take;
          }
          if (bottom > 0 && top > 0) {
            bottom -= top;
            top = 0;
            pushBackToRiver();
          }
        }
        continue;
      }
      const double fl = A.liquid != nullptr ? A.liquid[j] : 1;
      const double lower =
          A.thetaL[j] + (A.theta0[j] - A.thetaL[j]) * (1 - fl) * p.Effectiveness(j);
      if (tp < lower) {
        changed = true;
        const double t0 = A.theta0[j];
        auto deficit = [&](double x) {
          if (t0 > lower) return (lower - tp) * dz / dt;
          if (t0 > tp) return (t0 - tp) * dz / dt;
          return -x;
        };
        // Takes up to `need` (positive) from the interflow, else from the river outflow;
        // returns what was taken.
        auto cover = [&](double need) {
          if (qi > 0) {
            const double take = std::min(need, qi);
            qi -= take;
            return take;
          }
          if (exchange.deficit && ro > 0) {
            const double take = std::min(need, ro);
            ro -= take;
            totals.exfiltration -= take;
            return take;
          }
          return 0.0;
        };
        if (top <= 0 && bottom <= 0) {
          bottom += deficit(bottom);
          if (bottom > 0) {
            if (qi > 0 || (exchange.deficit && ro > 0))
              bottom -= cover(bottom);
            else
              bottom = 0;
          }
        } else if (top <= 0) {
          const double d = deficit(bottom);
          if (qi > 0) {
            qi = std::max(qi - d, 0.0);
          } else if (exchange.deficit && ro > 0) {
            const double take = std::min(d, ro);
            ro -= take;
            totals.exfiltration -= take;
          }
        } else if (bottom > 0) {
          top -= deficit(bottom);
          if (top < 0) top += cover(-top);
        } else {
          top -= deficit(bottom);
          if (top < 0) {
            bottom -= top;
            top = 0;
          }
          if (bottom > 0) bottom -= cover(bottom);
        }
      }
      if (qi < 0) qi = 0;
    }
    if (!changed) break;
  }
}

}  // namespace

double LiquidFactor(const SoilColumnParameters& p, const SoilColumn& c, int i) {
  if (c.liquid == nullptr) return 1;
  return 1 - (1 - c.liquid[i]) * p.Effectiveness(i);
}

int ActiveRangeEnd(const SoilColumnParameters& p, const SoilColumn& c, const SoilColumnCell& cell,
                   int offset, int margin) {
  const int n = p.layerCount;
  int g = std::max(cell.groundwaterLayer + offset, cell.lowestLayer);
  while (g + 1 <= n && (c.ri[g + 1] > 0 || c.ro[g + 1] > 0)) ++g;
  return std::min(n, g + margin);
}

void ComputeColumnHeads(const SoilColumnParameters& p, const SoilColumn& c,
                        const SoilColumnCell& cell, int iteration, double* meanSuction) {
  // Layer N keeps the head the solver holds for it.
  const int last = std::min(p.layerCount - 1, ActiveRangeEnd(p, c, cell, 0, 2));
  const int g = cell.groundwaterLayer;
  for (int i = cell.top + 1; i <= last; ++i) {
    const double f = LiquidFactor(p, c, i);
    if (iteration == 0) c.suction0[i] = Suction(p, c.pieces.start, i, c.theta0[i] * f);
    // Mean of the suctions at the start and at the iterate content.
    const double h = (Suction(p, c.pieces.iterate, i, c.thetaK[i] * f) + c.suction0[i]) / 2;
    if (meanSuction != nullptr) *meanSuction = h;
    const double mid = (c.z[i - 1] + c.z[i]) / 2;
    if (i < g) {
      c.head[i] = mid - h;
    } else if (i == g) {
      const double table = c.z[0] + cell.groundwaterDistance;
      c.head[i] = c.z[i] <= table && table <= c.z[i - 1] ? table : mid - h;
    } else {
      c.head[i] = c.head[g] > mid ? c.head[g] : mid - h;
    }
  }
}

double LimitColumnFlux(const SoilColumnParameters& p, const SoilColumn& c, int i, double dt) {
  const double dzi = c.z[i - 1] - c.z[i];
  const double dzj = c.z[i] - c.z[i + 1];
  const double fi = LiquidFactor(p, c, i);
  const double fj = LiquidFactor(p, c, i + 1);
  const double startI = c.theta0[i], startJ = c.theta0[i + 1];
  const double above = c.q[i - 1];
  // What leaves layer i + 1 apart from the flux through boundary i.
  const double outJ = c.q[i + 1] - c.qi[i + 1];
  double flux = c.q[i];
  double interflow = c.qi[i];
  auto wi = [&] { return startI + (flux - interflow - above) * dt / dzi; };
  auto wj = [&] { return startJ + (outJ - flux) * dt / dzj; };

  // An upward flux that would overfill layer i is cut to what fills it.
  const SoilRecord& recordI = p.Record(i);
  const SoilRecord& recordJ = p.Record(i + 1);
  const int layerI = p.Layer(i), layerJ = p.Layer(i + 1);
  const double thetaSat = recordI.theta_sat[layerI];
  if (wi() > thetaSat && flux > 0) {
    const double share = std::fabs((thetaSat - startI) * dzi / dt) / flux;
    flux = share >= 1 ? 0 : flux * share;
  }

  const bool wasAbove = c.head[i] > c.head[i + 1];
  const bool wasBelow = c.head[i] < c.head[i + 1];
  // Heads that were level cannot cross.
  if (!wasAbove && !wasBelow) return flux;

  // The look-ups of the two layers start where their last ones ended.
  int* const projected = c.pieces.projected;
  ProjectedHead headI(recordI, layerI, fi, (c.z[i - 1] + c.z[i]) / 2,
                      projected != nullptr ? projected[i] : 0);
  ProjectedHead headJ(recordJ, layerJ, fj, (c.z[i] + c.z[i + 1]) / 2,
                      projected != nullptr ? projected[i + 1] : 0);
  auto result = [&] {
    c.qi[i] = interflow;
    if (projected != nullptr) {
      projected[i] = headI.Piece();
      projected[i + 1] = headJ.Piece();
    }
    return flux;
  };
  double hi = headI.At(wi()), hj = headJ.At(wj());
  auto position = [&] {
    if ((wasAbove && hi + kHeadTolerance < hj) || (wasBelow && hj < hi - kHeadTolerance))
      return HeadPosition::kCrossed;
    return std::fabs(hj - hi) <= kHeadTolerance ? HeadPosition::kLevel : HeadPosition::kApart;
  };
  if (position() != HeadPosition::kCrossed) return result();

  // Bisection on the share of the flux (and of the layer's interflow) that keeps the
  // heads from crossing.
  const double flux0 = flux;
  const double interflow0 = interflow;
  double step = 0.5;
  double direction = -1;
  double share = 1;
  bool previousCrossed = true;
  auto nextStep = [&] {
    flux += direction * step * flux0;
    interflow += direction * step * interflow0;
    share += direction * step;
    step *= 0.5;
  };
  // While the heads stay crossed, every step halves the flux and the interflow exactly
  // (away from subnormal numbers), so flux − interflow is halved exactly too. Where both
  // suction tables fall, each projected content then moves one way over the steps (every
  // rounded operation is monotone), and each head with it; where both heads move so
  // that their difference moves one way, it does so apart from round-off at the table's
  // nodes far below kRoundOffMargin. Heads that stay crossed by the margin at the end of
  // the steps where crossing is least likely then stay crossed at every step: the steps
  // are taken without their look-ups, to the same flux.
  const double outflow0 = flux0 - interflow0;
  auto normal = [](double v) { return v == 0 || std::fabs(v) > kSmallestHalvedValue; };
  // Over the steps hi falls with a positive outflow and hj rises with a positive flux.
  const int fallOfHi = outflow0 > 0 ? 1 : outflow0 < 0 ? -1 : 0;
  const int riseOfHj = flux0 > 0 ? 1 : flux0 < 0 ? -1 : 0;
  const bool monotone = headI.Falls() && headJ.Falls() && dt > 0 && dzi > 0 && dzj > 0 && fi >= 0 &&
                        fj >= 0 && std::isfinite(flux0) && std::isfinite(interflow0) &&
                        normal(flux0) && normal(interflow0) && normal(outflow0) &&
                        fallOfHi * riseOfHj >= 0;
  // hi − hj falls from step to step when either term says so, else rises (or stays).
  const bool differenceFalls = fallOfHi > 0 || riseOfHj > 0;
  const bool leastLikelyLast = wasAbove != differenceFalls;
  auto staysCrossed = [&] {
    const double margin = kRoundOffMargin * (1 + std::fabs(hi) + std::fabs(hj));
    return wasAbove ? (hi + kHeadTolerance) + margin < hj : hj + margin < hi - kHeadTolerance;
  };
  // The heads' position at a later share without look-ups: each projected content is a
  // straight line in the share (from its value at the starting flux), and on the piece of
  // its table that holds it, so is its head. A prediction counts only where the round-off
  // of the evaluation it stands for (every rounded operation of the projected contents,
  // the flux's sum of steps, the table's line and the heads, each a few units of the last
  // place of its terms) can move neither a content off its piece nor the heads' position:
  // the margins below allow some 10⁵ units of the last place.
  constexpr double kRoundOff = 1e-11;
  PredictedHead lineI(
      headI, fi * (flux0 - interflow0) * dt / dzi,
      kRoundOff *
          (1 + fi * (std::fabs(startI) +
                     (std::fabs(flux0) + std::fabs(interflow0) + std::fabs(above)) * dt / dzi)));
  PredictedHead lineJ(
      headJ, -fj * flux0 * dt / dzj,
      kRoundOff * (1 + fj * (std::fabs(startJ) + (std::fabs(flux0) + std::fabs(outJ)) * dt / dzj)));
  // The tolerance widened and narrowed by the margin of the pieces of the predictions.
  double beyond = kHeadTolerance, within = kHeadTolerance;
  // The sign that makes a crossing positive (exact).
  const double toward = wasAbove ? -1.0 : 1.0;
  // Set while a line moved to another segment without the margin following it (the other
  // line could not be predicted at that share).
  bool stale = false;
  auto predict = [&] {
    bool moved = false;
    if (!lineI.Fit(share, moved) || !lineJ.Fit(share, moved)) {
      stale = stale || moved;
      return HeadPosition::kUnknown;
    }
    if (moved || stale) {
      const double margin = kRoundOff * (1 + lineI.Size() + lineJ.Size()) +
                            lineI.Steepness() * lineI.Margin() + lineJ.Steepness() * lineJ.Margin();
      beyond = kHeadTolerance + margin;
      within = kHeadTolerance - margin;
    }
    stale = false;
    const double g = lineI.Head() - lineJ.Head();
    // Crossed: hi + tolerance < hj with heads that were above, hj < hi − tolerance with
    // heads that were below.
    const double crossing = toward * g;
    if (crossing > beyond) return HeadPosition::kCrossed;
    if (std::fabs(g) < within) return HeadPosition::kLevel;
    if (crossing < -beyond) return HeadPosition::kApart;
    return HeadPosition::kUnknown;
  };
  for (int k = 0; k < kBisectionSteps; ++k) {
    nextStep();
    // The first step's heads themselves decide whether every step stays crossed where
    // crossing is least likely at the start.
    HeadPosition now = k == 0 && monotone && !leastLikelyLast ? HeadPosition::kUnknown : predict();
    const bool predicted = now != HeadPosition::kUnknown;
    if (now == HeadPosition::kUnknown) {
      hi = headI.At(wi());
      hj = headJ.At(wj());
      now = position();
    }
    const bool cross = now == HeadPosition::kCrossed;
    if (cross && k == 0 && monotone) {
      const double flux1 = flux, interflow1 = interflow;
      bool stays = !leastLikelyLast && staysCrossed();
      // The values after the last of the exact halvings.
      flux = Halved(flux0);
      interflow = Halved(interflow0);
      if (leastLikelyLast) {
        hi = headI.At(wi());
        hj = headJ.At(wj());
        stays = position() == HeadPosition::kCrossed && staysCrossed();
      }
      if (stays) return result();
      flux = flux1;
      interflow = interflow1;
    }
    if (cross) {
      if (!previousCrossed) direction = -direction;
    } else {
      if (now == HeadPosition::kLevel) {
        // The next look-ups of the layers start on the pieces of the flux returned.
        if (predicted) {
          headI.Keep(lineI.Index());
          headJ.Keep(lineJ.Index());
        }
        return result();
      }
      if (previousCrossed) direction = -direction;
    }
    previousCrossed = cross;
  }
  return result();
}

void ComputeColumnRiverExchange(const SoilColumnParameters& p, const SoilColumn& c,
                                const SoilColumnCell& cell, RiverCell& river,
                                ColumnExchangeTotals& totals) {
  if (river.surfaceWaterInteraction < 1) return;
  const int n = p.layerCount;
  for (int i = 1; i <= n; ++i) c.ri[i] = c.ro[i] = 0;
  totals.reinfiltration = 0;
  totals.exfiltration = 0;
  totals.returned = 0;
  // A lake holding water exchanges through the lake model, not the river bed.
  if (river.lakeFlowControl != 0 &&
      !(river.lakeFlowControl == 1 && (!river.lakeCell || river.pondingStorage < 1)))
    return;
  const double d = river.depth, w = river.width, kk = river.kolmation;
  if (!(d > 0 && w > 0)) return;
  const double dt = cell.dt;
  int m = 1;
  for (double depth = c.dz[1]; m < n && depth < d; depth += c.dz[++m]) {
  }
  const int o = std::min(n, m);
  const int g = cell.groundwaterLayer;
  const double table = c.z[0] + cell.groundwaterDistance;
  const double bed = c.z[0] - d;

  if (table > bed) {
    // Exfiltration from the drainable water of the groundwater layer.
    const double delta = table - bed;
    const double capacity = kk > 0 ? delta * kk * w / cell.cellSize : 0;
    totals.exfiltration = capacity;
    const double b = (c.theta0[g] + c.thetaK[g]) / 2 - FieldCapacityContent(p, g);
    double rest = capacity;
    auto give = [&](int k, double rate) {
      const double v = std::min(std::max(rate, 0.0), rest);
      c.ro[k] = v;
      rest -= v;
    };
    if (g < o) {
      give(g, (table - c.z[g]) * b / dt);
      for (int k = g + 1; k <= o - 1; ++k) give(k, b * c.dz[k] / dt);
      give(o, (c.z[o - 1] - bed) * b / dt);
    } else {
      give(o, b * delta / dt);
    }
    totals.exfiltration -= rest;
    return;
  }

  if (!(river.link > 0 && river.surfaceWaterInteraction >= 2) || river.record == nullptr) return;
  RiverExchangeRecord& record = *river.record;
  const double level = c.z[0] - d;
  const double under = g < o ? table : c.head[o];
  double inflow = 0;
  double owed = 0;
  double waterDepth = 0;
#pragma omp critical(hydmo_river_exchange)
  {
    waterDepth = record.speed > 0 ? record.flowm3s / (record.speed * w) : 0;
    inflow = kk > 0 ? std::max((level + waterDepth - under) * kk * w * cell.cellSize, 0.0) : 0;
    // Never more than the river still carries in this sub-step; none from an empty river.
    const double available = record.flowm3s / river.substepCount - record.reinfiltration_m3s;
    inflow = std::max(std::min(inflow, available), 0.0);
    // What the river cells of the sub-basin took in earlier steps beyond what the river
    // had is given back first, out of this inflow: the step's owed mean rate less what the
    // earlier sub-steps and cells gave, counted as they are (each sub-step 1/count).
    owed = river.substepCount * (record.reinfiltration_owed - record.returned_sum) -
           record.returned_m3s;
  }
  const double area = cell.cellSize * cell.cellSize;
  totals.returned = std::clamp(owed, 0.0, inflow) / area;
  totals.reinfiltration = inflow / area - totals.returned;
  if (!(totals.reinfiltration > 0)) return;
  double rest = totals.reinfiltration;
  auto fill = [&](int k) {
    const double room = (c.thetaS[k] - (c.theta0[k] + c.thetaK[k]) / 2) * c.dz[k] / dt;
    const double v = std::max(std::min(room, rest), 0.0);
    c.ri[k] = v;
    rest -= v;
    if (v > 0 && river.concentrations != nullptr)
      for (int t = 1; t <= kRiverExchangeTracers; ++t) river.concentrations[t] = record.flow_mm[t];
  };
  if (g >= o)
    for (int k = o; k <= g; ++k) fill(k);
  // Above the bed only layers below the water surface take river water.
  int firstBelowSurface = n + 1;
  double topDepth = 0;
  for (int k = 1; k <= n; topDepth += c.dz[k++]) {
    if (topDepth >= d - waterDepth) {
      firstBelowSurface = k;
      break;
    }
  }
  if (firstBelowSurface < o - 1)
    for (int k = o - 1; k >= firstBelowSurface + 1 && rest > 0; --k) fill(k);
  totals.reinfiltration -= rest;
}

void ComputeColumnFluxes(const SoilColumnParameters& p, const SoilColumn& c,
                         const SoilColumnCell& cell, double topValue, RiverCell* river,
                         ColumnExchangeTotals& totals, const DarcyFluxFunction* darcy) {
  const int n = p.layerCount;
  const int a = cell.top;
  const int g = cell.groundwaterLayer;
  const double dt = cell.dt;

  int frozenFrom = n + 1;
  if (cell.permafrost) {
    double depth = 0;
    for (int i = 1; i <= n; ++i) {
      depth += c.dz[i];
      if (depth > cell.thawDepth) {
        frozenFrom = i;
        break;
      }
    }
  }
  const SaturatedConductivity kf{p, frozenFrom};
  // Frozen ground from the top lets no more through than its own conductivity.
  if (frozenFrom == 1 && p.reducedKsat < std::fabs(topValue))
    topValue = std::copysign(p.reducedKsat, topValue);
  c.q[a] = -topValue;

  if (river != nullptr) ComputeColumnRiverExchange(p, c, cell, *river, totals);

  totals.drainage = 0;
  const int last = std::min(ActiveRangeEnd(p, c, cell, 1, 0), n - 1);
  // The conductivity of layer i + 1 at boundary i is that of the same layer at i + 1.
  bool nextKnown = false;
  double next = 0;
  for (int i = a + 1; i <= last; ++i) {
    const double fi = LiquidFactor(p, c, i);
    const double fj = LiquidFactor(p, c, i + 1);
    double k = 0;
    if (i == cell.clayLayer || i + 1 == cell.clayLayer) {
      const int clay = cell.clayLayer;
      k = RelativeConductivity(p, c, i, (c.theta0[clay] + c.thetaK[clay]) / 2, fi) * p.clayKSat;
      nextKnown = false;
    } else {
      double kri =
          nextKnown ? next : RelativeConductivity(p, c, i, (c.theta0[i] + c.thetaK[i]) / 2, fi);
      double krj = RelativeConductivity(p, c, i + 1, (c.theta0[i + 1] + c.thetaK[i + 1]) / 2, fj);
      next = krj;
      nextKnown = true;
      if (i > g) {
        k = kf(i);
      } else {
        double r = p.soil->maxratio;
        if (i < 0 && p.snowType != nullptr) r = p.snowType->maxratio;
        if (i == 0 && p.snowType != nullptr) r = std::max(p.snowType->maxratio, p.soil->maxratio);
        if (kri > r * krj)
          krj = kri / r;
        else if (krj > r * kri)
          kri = krj / r;
        if (kri == 0)
          kri = krj;
        else if (krj == 0)
          krj = kri;
        const double ka = kri * kf(i);
        const double kb = krj * kf(i + 1);
        if (i >= g - 1) {
          // Thickness-weighted harmonic mean near and in the saturated zone.
          const double dzi = c.dz[i], dzj = c.dz[i + 1];
          k = ka == 0 && kb == 0 ? 0 : (dzj + dzi) * ka * kb / (dzj * ka + dzi * kb);
        } else {
          k = std::max(ka, kb);
        }
      }
    }
    c.q[i] = darcy != nullptr ? (*darcy)(k, c.head[i], c.head[i + 1], c.dz[i], c.dz[i + 1])
                              : DarcyFlux(k, c.head[i], c.head[i + 1], c.dz[i], c.dz[i + 1]);
    // Snow lies on the soil: nothing rises through the soil surface into it.
    if (i == 0 && c.q[i] > 0) c.q[i] = 0;

    // Interflow and tile drainage of layer i.
    if (i >= g || c.z[i] - c.head[i] >= kFieldCapacitySuction) {
      c.qi[i] = 0;
      continue;
    }
    const double drainable =
        std::max((c.thetaK[i] - FieldCapacityContent(p, i)) * c.dz[i] / dt, 0.0);
    // Interflow leaves a layer that conducts better than the one below; the layer of the
    // tile drains drains. Either takes the conductivity at the iterate content.
    const bool lateral = kf(i) > kf(i + 1);
    const bool drained = cell.drains && i == cell.drainageLevel && cell.drainSpacing > 0;
    double qi = 0;
    if (lateral || drained) {
      const double kr = RelativeConductivity(p, c, i, c.thetaK[i], fi);
      if (lateral) {
        qi = p.IsSnow(i) ? kr * kf(i) * c.dz[i] * p.snowDrainageDensity
                         : kr * kf(i) * c.dz[i] * cell.drainageDensity * std::min(cell.slope, 1.0);
      }
      if (drained) {
        const double spacing2 = cell.drainSpacing * cell.drainSpacing;
        const double drain =
            std::min(2 * kr * kf(i) * c.dz[i] * cell.cellSize / spacing2, drainable);
        totals.drainage = drain;
        qi += drain;
      }
    }
    c.qi[i] = std::min(qi, drainable);
  }

  for (int i = a + 1; i <= last; ++i)
    if (i != 0) c.q[i] = LimitColumnFlux(p, c, i, dt);
}

void RedistributeColumnWater(const SoilColumnParameters& p, const SoilColumn& c,
                             const SoilColumnCell& cell, int sweeps,
                             RedistributionExchange exchange, ColumnExchangeTotals& totals) {
  const int last = ActiveRangeEnd(p, c, cell, 3, 2);
  const RedistributionArrays arrays{c.q,      c.qi,     c.ri,     c.ro, c.thetaP,
                                    c.theta0, c.thetaS, c.thetaL, c.dz, c.liquid};
  Redistribute(p, arrays, cell.top, last, sweeps, exchange, cell.dt, totals);
}

void RedistributeColumnWaterSmall(const SoilColumnParameters& p, const SoilColumn& c,
                                  const SoilColumnCell& cell, int sweeps,
                                  RedistributionExchange exchange, ColumnExchangeTotals& totals) {
  RedistributeColumnWater(p, c, cell, sweeps, exchange, totals);
}

SaturationUpdate UpdateColumnSaturation(const SoilColumnParameters& p, const SoilColumn& c,
                                        const SoilColumnCell& cell, int iteration,
                                        int& relaxationCounter) {
  SaturationUpdate result;
  if (iteration > 3) relaxationCounter = iteration - 3;
  const int last = ActiveRangeEnd(p, c, cell, 0, 2);
  for (int i = cell.top + 1; i <= last; ++i) {
    if (iteration <= 3) c.thetaK[i] = c.thetaNew[i];
    const double balance =
        c.theta0[i] + (c.q[i] - c.q[i - 1] - c.qi[i] - c.ro[i] + c.ri[i]) * cell.dt / c.dz[i];
    const double clamped = std::clamp(balance, 0.0, 1.0);
    result.clampWater += (clamped - balance) * c.dz[i];
    result.largestChange = std::max(result.largestChange, std::fabs(c.thetaNew[i] - clamped));
    c.thetaNew[i] = clamped;
    if (iteration <= 3) {
      c.thetaK[i] = (clamped + c.thetaK[i]) / 2;
    } else {
      const double n = relaxationCounter;
      c.thetaK[i] = (n * c.thetaK[i] + clamped) / (n + 1);
    }
  }
  return result;
}

}  // namespace hydmo
