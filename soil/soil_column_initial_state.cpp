/*
 * Builds the starting state of one column from its layer thicknesses and condenses it into report
 * figures and text. The elevations z come first, since the table depth, the cold-start contents,
 * the heads and the drain layer are all worked out from them. The count u of unsaturated layers,
 * from a divisor or a depth, then splits the contents into a drained and a saturated part. Index 0
 * stands for the surface and layers count downward from 1, so z, theta and heads need n + 1
 * elements.
 */
#include "soil/soil_column_initial_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/soil_table.h"

namespace hydmo {

namespace {

// Drains lie this much above the configured depth, so a drain at a layer boundary
// counts for the layer above it.
constexpr double kDrainOffset = 0.01;  // m

}  // namespace

void ComputeLayerBoundaries(double surface, const double* dz, int n, double* z) {
  z[0] = surface;
  for (int k = 1; k <= n; ++k) z[k] = z[k - 1] - dz[k];
}

int UnsaturatedLayersFromDivisor(int n, double divisor) {
  const int u = static_cast<int>(std::floor((n - 1) / divisor)) + 1;
  // Leaves at least layer n below the table: n = 31 with divisor 3 gives 10 + 1 = 11, while
  // divisor 1 gives 31 and is cut to 30. The inner max keeps the upper bound at 0 for n = 0, as
  // std::clamp needs low ≤ high.
  return std::clamp(u, 0, std::max(0, n - 1));
}

int UnsaturatedLayersFromTableDepth(const double* z, int n, double depth, bool& clamped) {
  clamped = false;
  if (z[0] - z[1] >= depth) return 0;
  if (z[0] - z[n] <= depth) {
    clamped = true;
    return std::max(0, n - 1);
  }
  // Four layers of 0.5 m and a depth of 0.8 m give k = 1, because the bottom of layer 2 lies at
  // 1.0 m. The profile reaches below depth here, so k = n − 1 matches at the latest.
  for (int k = 1; k + 1 <= n; ++k)
    if (z[0] - z[k + 1] >= depth) return k;
  return std::max(0, n - 1);
}

void ColdStartWaterContents(const SoilRecord& soil, int n, const double* z, int u, double* theta) {
  theta[0] = soil.theta_sat[1];
  auto middle = [z](int k) { return (z[k - 1] + z[k]) / 2; };
  // Needs u ≤ n − 1, which both functions above ensure for n ≥ 1; a larger u would read z beyond
  // the profile.
  const double reference = middle(u + 1);
  // With layers of 0.5 m and u = 2, the suctions are 1.0 m and 0.5 m.
  for (int k = 1; k <= u; ++k) theta[k] = soil.WaterContentFromSuction(k, middle(k) - reference);
  for (int k = u + 1; k <= n; ++k) theta[k] = soil.theta_sat[static_cast<std::size_t>(k)];
}

void ComputeHydraulicHeads(const SoilRecord& soil, int n, const double* z, const double* theta,
                           double* heads) {
  heads[0] = z[0];
  for (int k = 1; k <= n; ++k)
    heads[k] = (z[k - 1] + z[k]) / 2 - soil.SuctionFromWaterContent(k, theta[k]);
}

GroundwaterTable FindGroundwaterTable(const SoilRecord& soil, int n, const double* z,
                                      const double* theta, bool keepDistance, double distance) {
  GroundwaterTable t;
  t.thetaAbove = theta[1];
  t.distance = keepDistance ? distance : z[n] - z[0];
  // 0: searching, 1: inside the saturated run, 2: done.
  int state = 0;
  // Each saturated layer overwrites the result of the one below it, so the top of the run remains.
  // With n = 5 and layers 3 and 4 saturated, level becomes 4, then 3, and a drained layer 2 stops
  // the scan.
  for (int k = n - 1; k >= 1 && state != 2; --k) {
    const double thetaS = soil.theta_sat[static_cast<std::size_t>(k)];
    if (theta[k] > kSaturatedShare * thetaS) {
      if (!keepDistance) t.distance = z[k - 1] - z[0];
      t.level = k;
      t.thetaAbove = theta[k - 1];
      state = 1;
    } else if (state == 1) {
      state = 2;
    } else if (thetaS != theta[n]) {
      // An unsaturated layer of another porosity than the saturated last layer ends the
      // search; with the same porosity the scan goes on.
      state = 2;
    }
  }
  return t;
}

int DrainageLayer(const double* z, int n, double drainageDepth, bool& belowProfile) {
  belowProfile = false;
  const double d = drainageDepth - kDrainOffset;
  if (d <= 0) return 0;
  for (int k = 1; k <= n; ++k)
    if (z[0] - z[k] >= d) return k;
  // A drain at the surface returns 0 as well; only this flag tells the two cases apart.
  belowProfile = true;
  return 0;
}

void AddColumnToSoilWaterSums(const SoilRecord& soil, int n, const double* theta, double g,
                              double a, SoilWaterSums& sums) {
  g = std::clamp(g, 0.0, 1.0);
  for (int k = 1; k <= n; ++k) {
    const auto i = static_cast<std::size_t>(k);
    sums.unglacierized += theta[k] * soil.thickness[i] * (1 - g);
    // The glacier share counts as saturated, whatever theta holds.
    sums.glacierized += soil.theta_sat[i] * soil.thickness[i] * g;
  }
  // For g = 0.25 and a = 2 the weights grow by 1.75 and 1.25; without glacier they grow by a and
  // 1.
  sums.unglacierizedWeight += (1 - g) * a + g;
  sums.glacierizedWeight += g * a + (1 - g);
}

std::string SoilWaterReportMeans(const SoilWaterSums& s, const char* moment) {
  // A domain without glacier cells has nothing in G (and a weight of its cells), so its
  // quotient is 0; a zero weight gives 0 rather than a division by zero.
  auto quotient = [](double value, double weight) { return weight != 0 ? value / weight : 0.0; };
  const double u = quotient(s.unglacierized, s.unglacierizedWeight);
  const double g = quotient(s.glacierized, s.glacierizedWeight);
  char text[512];
  // The figure for all cells is the sum of the two quotients, not a quotient of its own.
  std::snprintf(text, sizeof text,
                "mean soil water content for all cells at %s: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at "
                "%s: %lf m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at "
                "%s: %lf m^3/m^2\n",
                moment, g + u, moment, u, moment, g);
  return text;
}

double ColumnWaterMillimetres(const SoilRecord& soil, int n, const double* theta) {
  double sum = 0;
  for (int k = 1; k <= n; ++k) sum += soil.thickness[static_cast<std::size_t>(k)] * theta[k] * 1000;
  return sum;
}

std::string ProcessFlagsText(bool flowTimes, bool irrigation, int surfaceWaterInteraction,
                             bool drainage, bool clay, bool ponding) {
  std::string text;
  if (flowTimes) text += "+ft,";
  if (irrigation) text += "+ir,";
  if (surfaceWaterInteraction == 1) text += "+srf1";
  if (surfaceWaterInteraction > 1) text += "+srf2,";
  if (drainage) text += "+dr,";
  if (clay) text += "+cl,";
  if (ponding) text += "+po,";
  return text;
}

std::string ControlPointHeader(ControlPointFile file, int row, int column, int layerCount,
                               int landUseLayers) {
  const char* label = "";
  int firstLayer = 1;
  switch (file) {
    case ControlPointFile::kHhyd:
      label = "hhyd";
      break;
    case ControlPointFile::kTheta:
      label = "theta";
      break;
    case ControlPointFile::kQbottom:
      label = "q_bottom";
      break;
    case ControlPointFile::kInterflow:
      label = "interflow_per_layer";
      break;
    case ControlPointFile::kTemperature:
      label = "temper";
      break;
    case ControlPointFile::kEtrDetail:
      label = "etr";
      firstLayer = 0;
      break;
    case ControlPointFile::kOtherdata:
      label = "otherdata";
      break;
  }
  std::string text = "YY\tMM\tDD\tHH\t" + std::string(label) + "[" + std::to_string(row) + "][" +
                     std::to_string(column) + "]";
  if (file == ControlPointFile::kEtrDetail) text += "(etr[0] is evaporation from first layer)";
  // These labels follow the order of the values in AppendControlRows, 18 fixed ones and then six
  // per land-use layer; changing one side alone shifts the columns.
  if (file == ControlPointFile::kOtherdata) {
    text +=
        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX"
        "\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
    for (int l = 1; l <= landUseLayers; ++l) {
      const std::string k = std::to_string(l);
      text +=
          "\tLAI_" + k + "\tVCF_" + k + "\tRSC_" + k + "\tRSI_" + k + "\tROOT_" + k + "\tZ0_" + k;
    }
  } else {
    for (int k = firstLayer; k <= layerCount; ++k) text += "[" + std::to_string(k) + "]\t";
  }
  return text + "\n";
}

}  // namespace hydmo
