// The benchmark's soil column (soil_column_solver_bench BM_ColumnDays: one 15-layer loam
// column, ten years of daily steps) written out after every day, and compared with the
// same output of another build: every grid and stack of the run at the column's cell.
//
//   soil_column_days_check METHOD OUT            writes the days to OUT
//   soil_column_days_check METHOD OUT REFERENCE  writes them and compares with REFERENCE
//
// The comparison prints the largest relative difference |a − b| / max(|a|, |b|) of the
// water contents, heads and fluxes of the column's stacks and of every grid, with the day,
// the name and the values where it occurs, and exits with 1 when a stack value differs by
// more than 1e-9 relative to its size.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "soil_bench_run.h"

namespace {

using namespace hydmo;

constexpr int kYears = 10;
constexpr double kLimit = 1e-9;

class SoilRun : public bench::SoilBenchRun {
 public:
  explicit SoilRun(int method) : SoilBenchRun("soil_days", 1, 1440, method) {}
  void Step(int d) { Model().SolveSoilColumnRows(1, {0, 0, 1 + d % 28, 1 + (d / 28) % 12, 2001}); }
  // Name and value of every grid and stack level at the cell (1, 1).
  void Values(std::vector<std::string>* names, std::vector<double>& values) const {
    values.clear();
    for (int i = 1; i < kGridTableLimit && table[i].HasFileName(); ++i) {
      const GridTableEntry& e = table[i];
      if (e.grid != nullptr) {
        if (names != nullptr) names->push_back(e.gridName);
        values.push_back(e.grid[1][1]);
      }
      if (e.stack != nullptr)
        for (int k = 0; k <= e.levelCount; ++k) {
          if (names != nullptr) names->push_back(e.gridName + "[" + std::to_string(k) + "]");
          values.push_back(e.stack[1][1][k]);
        }
    }
  }
};

// Per day the values, after a header of the names.
struct Days {
  std::vector<std::string> names;
  std::vector<std::vector<double>> days;
};

bool Read(const std::string& path, Days& d) {
  std::ifstream in(path);
  size_t count = 0;
  if (!(in >> count)) return false;
  d.names.resize(count);
  for (std::string& name : d.names) in >> name;
  std::vector<double> v(count);
  while (true) {
    for (double& x : v) {
      std::string word;
      if (!(in >> word)) return !d.days.empty();
      x = std::strtod(word.c_str(), nullptr);
    }
    d.days.push_back(v);
  }
}

bool IsStack(const std::string& name) {
  return name.find('[') != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: soil_column_days_check METHOD OUT [REFERENCE]\n";
    return 2;
  }
  omp_set_num_threads(1);
  const int method = std::atoi(argv[1]);
  const std::string out = argv[2];
  {
    SoilRun run(method);
    std::vector<std::string> names;
    std::vector<double> values;
    run.Values(&names, values);
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (f == nullptr) {
      std::cerr << "cannot write " << out << "\n";
      return 2;
    }
    std::fprintf(f, "%zu\n", names.size());
    for (const std::string& name : names) std::fprintf(f, "%s\n", name.c_str());
    for (int d = 0; d < 365 * kYears; ++d) {
      run.Force(d);
      run.Step(d);
      run.Values(nullptr, values);
      for (double v : values) std::fprintf(f, "%.17g ", v);
      std::fprintf(f, "\n");
    }
    std::fclose(f);
  }
  if (argc < 4) return 0;
  Days a, b;
  if (!Read(out, a) || !Read(argv[3], b)) {
    std::cerr << "cannot read the days\n";
    return 2;
  }
  // A name may stand in the table more than once: each occurrence is matched with the same
  // occurrence of the other build's.
  auto keys = [](const std::vector<std::string>& names) {
    std::map<std::string, int> seen;
    std::vector<std::string> k;
    for (const std::string& name : names) k.push_back(name + "#" + std::to_string(seen[name]++));
    return k;
  };
  const std::vector<std::string> keysA = keys(a.names), keysB = keys(b.names);
  std::map<std::string, size_t> where;
  for (size_t i = 0; i < keysB.size(); ++i) where[keysB[i]] = i;
  struct Largest {
    double relative = 0;
    size_t day = 0;
    std::string name;
    double a = 0, b = 0;
  } stacks, grids;
  const size_t days = std::min(a.days.size(), b.days.size());
  for (size_t d = 0; d < days; ++d)
    for (size_t i = 0; i < a.names.size(); ++i) {
      const auto it = where.find(keysA[i]);
      if (it == where.end()) continue;
      const double x = a.days[d][i], y = b.days[d][it->second];
      const double size = std::max(std::fabs(x), std::fabs(y));
      double relative = 0;
      if (std::isnan(x) != std::isnan(y))
        relative = INFINITY;
      else if (size > 0 && x != y)
        relative = std::fabs(x - y) / size;
      Largest& l = IsStack(a.names[i]) ? stacks : grids;
      if (relative > l.relative) l = {relative, d, a.names[i], x, y};
    }
  std::printf("days compared: %zu (of %zu and %zu)\n", days, a.days.size(), b.days.size());
  for (const auto* l : {&stacks, &grids})
    std::printf("%s: largest relative difference %.3g (day %zu, %s: %.17g vs %.17g)\n",
                l == &stacks ? "stacks" : "grids", l->relative, l->day, l->name.c_str(), l->a,
                l->b);
  return days == a.days.size() && days == b.days.size() && stacks.relative <= kLimit ? 0 : 1;
}
