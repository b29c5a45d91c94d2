// One soil column for the column kernels: a soil type read from a MultipleHorizons block
// of the soil table, the column arrays the solver would hand over, and the closed-form
// van Genuchten–Mualem functions from which the tests derive their expected values.
//
//   z[0] = 100 m  ── surface ──
//   layer 1       dz = 0.2 m (unless a test says otherwise)
//   ...
//   layer N
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "soil/soil_column.h"
#include "test_util.h"

namespace hydmo::test {

// Closed-form van Genuchten retention and Mualem conductivity (tortuosity 0.5).
struct VanGenuchtenSoil {
  double thetaS = 0.43;
  double thetaR = 0.078;
  double alpha = 3.6;  // 1/m
  double n = 1.56;
  double ksat = 1e-5;  // m/s

  double m() const { return 1 - 1 / n; }
  double Se(double psi) const { return std::pow(1 / (1 + std::pow(alpha * psi, n)), m()); }
  double Theta(double psi) const { return thetaR + (thetaS - thetaR) * Se(psi); }
  double Kr(double psi) const {
    const double se = Se(psi);
    const double inner = 1 - std::pow(1 - std::pow(se, 1 / m()), m());
    return std::pow(se, 0.5) * inner * inner;
  }
};

// The soil table text of one soil type of `layers` layers of thickness dz.
// `horizons` replaces the layer count in "layers" (for example "2 4").
inline std::string ColumnSoilBlock(const VanGenuchtenSoil& s, int layers, double dz,
                                   const std::string& extra = "",
                                   const std::string& horizons = "") {
  std::ostringstream b;
  b.precision(17);
  // The first occurrence of a key counts: `extra` comes first and overrides.
  b << "1\n1 loam {\n method = MultipleHorizons;\n"
    << extra << " layers = " << (horizons.empty() ? std::to_string(layers) : horizons)
    << ";\n ksat = " << s.ksat << ";\n theta_sat = " << s.thetaS << ";\n theta_res = " << s.thetaR
    << ";\n alpha = " << s.alpha << ";\n Par_n = " << s.n << ";\n thickness = " << dz << ";\n}\n";
  return b.str();
}

// The column arrays of one cell: every array covers indices −S..N.
class SoilColumnTest : public DiagnosticsTest {
 protected:
  static constexpr int kArrays = 15;

  // Builds a column of `layers` soil layers (and `snow` snow slots) of the soil `vg`.
  void Build(int layers, double dz = 0.2, const std::string& extra = "", int snow = 0,
             const std::string& horizons = "") {
    std::istringstream in(ColumnSoilBlock(vg, layers, dz, extra, horizons));
    SoilRecord* table = ReadSoilTable(*diag_, in);
    records_.reset(table);
    n = layers;
    s = snow;
    const size_t size = 2 * static_cast<size_t>(s + n) + 2;
    for (auto& a : storage_) a.assign(size, 0.0);
    double* base[kArrays];
    for (int k = 0; k < kArrays; ++k) base[k] = storage_[k].data() + s;
    c = SoilColumn{base[0], base[1], base[2],  base[3],  base[4],  base[5],  base[6], base[7],
                   base[8], base[9], base[10], base[11], base[12], base[13], nullptr, {}};
    liquid = base[14];
    p = SoilColumnParameters{};
    p.soil = &Soil();
    p.layerCount = n;
    p.snowSlots = s;
    cell = SoilColumnCell{};
    cell.dt = 60;
    cell.cellSize = 100;
    cell.groundwaterLayer = n;
    c.z[0] = 100;
    for (int i = 1; i <= n; ++i) {
      c.dz[i] = Soil().thickness[i];
      c.z[i] = c.z[i - 1] - c.dz[i];
      c.thetaS[i] = Soil().theta_sat[i];
      c.thetaL[i] = Soil().theta_res[i];
    }
  }

  SoilRecord& Soil() { return records_.get()[1]; }

  // Start, iterate and unrelaxed content of layer i.
  void SetContent(int i, double theta) { c.theta0[i] = c.thetaK[i] = c.thetaNew[i] = theta; }
  double Mid(int i) const { return (c.z[i - 1] + c.z[i]) / 2; }

  struct RecordDeleter {
    void operator()(SoilRecord* r) const { DeleteSoilRecords(r); }
  };

  VanGenuchtenSoil vg;
  int n = 0;
  int s = 0;
  SoilColumn c;
  double* liquid = nullptr;  // set c.liquid = liquid to give the column ice
  SoilColumnParameters p;
  SoilColumnCell cell;
  std::unique_ptr<SoilRecord, RecordDeleter> records_;
  std::vector<double> storage_[kArrays];
};

}  // namespace hydmo::test
