// A groundwater model on a small domain: the zones, the grids the soil model publishes
// ("groundwater_distance", "baseflow", ...) as fixtures, the per-layer inputs, the
// control file and the run context, on one process or cut into bands by the MPI
// decomposition under mpiexec.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/mpi_decomposition.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "core/sub_model.h"
#include "core/tracer_definition.h"
#include "core/zone_statistic.h"
#include "lateral/groundwater_model.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

inline constexpr double kGwNodata = -9999;

using CellFill = std::function<double(int, int)>;

// "[groundwater_flow]" as the tests vary it.
struct GroundwaterSection {
  int moduleSwitch = 1;
  double timeStep = 60;  // minutes
  int method = 1;
  int maxIterations = 1000;
  double allowedError = 1e-10;
  double alpha = 1;
  double relaxation = 1;
  int readGrid = 0;
  int layers = 2;
  int controlRow = 0;
  int controlColumn = 0;
  std::string controlPointFile = "gw_point.txt";
  std::string pondLine;  // a line after the control-point file; empty: none
  int headWriteCode = 0;
  int flowWriteCode = 0;
  int balanceWriteCode = 0;
  std::string headPrefix = "head";  // head grid of layer l: <prefix><l><suffix>
  std::string headSuffix = ".asc";
  std::string tail;  // further sections

  std::string Text() const {
    std::ostringstream s;
    s << "[groundwater_flow]\n"
      << moduleSwitch << " switch\n"
      << timeStep << " time step\n"
      << method << " method\n"
      << maxIterations << " maxiter\n"
      << allowedError << " maxerror\n"
      << std::setprecision(17) << alpha << std::setprecision(6) << " alpha\n"  // every digit
      << relaxation << " sor\n"
      << readGrid << " read grids\n"
      << layers << " layers\n"
      << controlRow << " " << controlColumn << " control point\n"
      << controlPointFile << " control-point file\n";
    if (!pondLine.empty()) s << pondLine << "\n";
    for (int l = 1; l <= layers; ++l) {
      s << headPrefix << l << headSuffix << " heads\n"
        << headWriteCode << " code\n"
        << "flowx" << l << ".asc x\n"
        << flowWriteCode << " code\n"
        << "flowy" << l << ".asc y\n"
        << flowWriteCode << " code\n"
        << "balance" << l << ".asc balance\n"
        << balanceWriteCode << " code\n";
    }
    s << tail;
    return s.str();
  }
};

// One domain: its grid table, grids, soil table and run context. The grids are whole on
// every process.
class GroundwaterDomain {
 public:
  // zone(r, c): zone code 1.. or kGwNodata outside the domain.
  GroundwaterDomain(int rows, int cols, std::string dir, DiagnosticsStream* diag, CellFill zone)
      : rows_(rows), cols_(cols), dir_(std::move(dir)), diag_(diag), zone_(std::move(zone)) {
    soils_.resize(2);
    soils_[0].code = 1;
    soils_[1].totalDepth = 2;
    object_ = NewGridObject(diag_, dir_, "groundwater_test", &table_,
                            WholeGridGeometry(rows_, cols_, 600000, 200000, cellsize, kGwNodata));
  }
  ~GroundwaterDomain() {
    model.reset();
    for (GridMatrix g : grids_) memory_.FreeMatrix(g, 1, rows_, 1, cols_);
  }
  GroundwaterDomain(const GroundwaterDomain&) = delete;
  GroundwaterDomain& operator=(const GroundwaterDomain&) = delete;

  // The inputs of a layered aquifer under a flat surface at 100 m with the table 2 m
  // down, a 2 m soil profile and layers of 10 m.
  void SetDefaults(int layers) {
    Set("[elevation_model]", [](int, int) { return 100.0; });
    for (int l = 1; l <= layers; ++l) {
      const std::string n = std::to_string(l);
      Set("aquifer_thickness_" + n, [](int, int) { return 10.0; });
      Set("gw_k_x_" + n, [](int, int) { return 1e-4; });
      Set("gw_k_y_" + n, [](int, int) { return 1e-4; });
      Set("gw_storage_coeff_" + n, [](int, int) { return 0.1; });
      Set("gw_boundary_fix_h_" + n, [](int, int) { return kGwNodata; });
      Set("gw_boundary_fix_q_" + n, [](int, int) { return kGwNodata; });
      if (l < layers) Set("gw_kolmation_" + n, [](int, int) { return 0.0; });
    }
    Set("groundwater_distance", [](int, int) { return -2.0; });
    Set("baseflow", [](int, int) { return 0.0; });
    Set("groundwater_recharge", [](int, int) { return 0.0; });
    Set("soil_types", [](int, int) { return 1.0; });
  }
  // A grid registered under name when Build() runs; replaces an earlier fill.
  void Set(const std::string& name, CellFill fill) {
    for (auto& [n, f] : fills_)
      if (n == name) {
        f = std::move(fill);
        return;
      }
    fills_.emplace_back(name, std::move(fill));
  }
  void Remove(const std::string& name) {
    for (auto it = fills_.begin(); it != fills_.end(); ++it)
      if (it->first == name) {
        fills_.erase(it);
        return;
      }
  }

  // Zones at entry 1, the elevation at entry 2, then every grid set, cells outside the
  // zones nodata; the zone records and the context of one process.
  void Build() {
    auto add = [&](int index, const std::string& name, const CellFill& fill) {
      GridMatrix g = memory_.matrix(1, rows_, 1, cols_, rows_ + 1);
      for (int r = 1; r <= rows_; ++r)
        for (int c = 1; c <= cols_; ++c) g[r][c] = InDomain(r, c) ? fill(r, c) : kGwNodata;
      grids_.push_back(g);
      GridTableEntry& entry = table_[index];
      RegisterNamedGrid(entry, name, g);
      entry.firstRow = 1;
      entry.lastRow = rows_;
      byName_[name] = g;
    };
    add(1, "zones", zone_);
    int next = 2;
    for (const auto& [name, fill] : fills_)
      if (name == "[elevation_model]") add(next++, name, fill);
    for (const auto& [name, fill] : fills_)
      if (name != "[elevation_model]") add(next++, name, fill);

    ranges_.assign(static_cast<std::size_t>(rows_) + 2, RowColumnRange{0, 0});
    int zones = 0;
    for (int r = 1; r <= rows_; ++r)
      for (int c = 1; c <= cols_; ++c) {
        if (!InDomain(r, c)) continue;
        RowColumnRange& range = ranges_[static_cast<std::size_t>(r)];
        if (range.first < 1) range.first = c;
        range.last = c;
        zones = std::max(zones, static_cast<int>(zone_(r, c)));
      }
    zoneIndex_.assign(static_cast<std::size_t>(zones) + 1, 0);
    records_.assign(static_cast<std::size_t>(zones) + 1, ZoneRecord{});
    for (int z = 1; z <= zones; ++z) {
      zoneIndex_[static_cast<std::size_t>(z)] = z;
      records_[static_cast<std::size_t>(z)].zoneCode = z;
      records_[static_cast<std::size_t>(z)].relativeArea = 1.0 / zones;
    }
    object_->rowColumnRange = ranges_.data();

    context = SubModelContextBuilder(diag_, &table_, dir_)
                  .Grid(WholeGridGeometry(rows_, cols_, 600000, 200000, cellsize, kGwNodata))
                  .Zones(zoneIndex_.data(), records_.data(), zones)
                  .Ranges(ranges_.data())
                  .InputDirectory(dir_)
                  .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001}, 60)
                  .ProgressInterval(progressInterval)
                  .Soils(soils_.data());
  }

  // Cuts the domain into bands of rows, one per process (collective).
  void Decompose() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) WriteFile(dir_ + "speed.dat", "1.0\n");
    MPI_Barrier(MPI_COMM_WORLD);
    MPIDecompositionInput input;
    input.zones = table_[1].grid;
    input.speedFactorFile = dir_ + "speed.dat";
    CreateMPIRegions(*object_, input, decomposition_);
    context.firstOwnRow = object_->geometry.FirstOwnRow;
    context.lastOwnRow = object_->geometry.LastOwnRow;
    context.haloSendList = &decomposition_.haloSendList;
    context.haloReceiveList = &decomposition_.haloReceiveList;
    context.mpiCellCounts = decomposition_.cellCounts.data();
  }

  void WriteControl(const std::string& text) const { WriteFile(dir_ + "control.intern", text); }

  // Builds the model; sub-steps per time step as given.
  int Construct(int substeps) {
    int error = -1;
    model = std::make_unique<GroundwaterModel>(error, context, &registry, registry.Capacity(),
                                               substeps);
    return error;
  }

  bool InDomain(int r, int c) const { return zone_(r, c) != kGwNodata; }
  GridMatrix Grid(const std::string& name) const { return byName_.at(name); }
  int Index(const std::string& name) const { return object_->FindGrid(name, false); }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  GridTable& Table() { return table_; }
  ModelComponent& Object() { return *object_; }
  std::vector<SoilRecord>& Soils() { return soils_; }
  const MPIDecomposition& Decomposition() const { return decomposition_; }

  double cellsize = 100;
  int progressInterval = 0;  // hours; 0: no progress lines
  SubModelContext context;
  ZoneStatisticsRegistry registry;
  std::unique_ptr<GroundwaterModel> model;

 private:
  int rows_;
  int cols_;
  std::string dir_;
  DiagnosticsStream* diag_;
  CellFill zone_;
  GridAllocator memory_;
  GridTable table_;
  std::unique_ptr<ModelComponent> object_;
  std::vector<std::pair<std::string, CellFill>> fills_;
  std::map<std::string, GridMatrix> byName_;
  std::vector<GridMatrix> grids_;
  std::vector<RowColumnRange> ranges_;
  std::vector<int> zoneIndex_;
  std::vector<ZoneRecord> records_;
  std::vector<SoilRecord> soils_;
  MPIDecomposition decomposition_;
};

// The date of time step k of a run from 1 January 2001, 0:00, on, with steps of the
// given minutes (within 2001).
inline ModelDate StepDate(int k, int stepMinutes) {
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const long minutes = static_cast<long>(k) * stepMinutes;
  int day = static_cast<int>(minutes / 1440);
  int month = 0;
  while (month < 11 && day >= kMonthDays[month]) day -= kMonthDays[month++];
  return ModelDate{static_cast<int>(minutes % 60), static_cast<int>(minutes % 1440) / 60, day + 1,
                   month + 1, 2001};
}

// n sub-steps of a model from sub-step firstStep on, each time step started first.
inline void RunModel(GroundwaterModel& m, int n, int firstStep = 0) {
  const int substeps = m.GetSubstepCount();
  for (int k = firstStep; k < firstStep + n; ++k) {
    const ModelDate d = StepDate(k / substeps, m.GetTimeStep());
    if (k % substeps == 0) m.StartTimeStep(d);
    m.RunSubStep(d);
  }
}

// A domain of one process with its diagnostics in the test's directory.
class GroundwaterTest : public DiagnosticsTest {
 protected:
  // Every cell of a rows x cols grid in zone 1, unless zone says otherwise.
  GroundwaterDomain& Domain(
      int rows, int cols, CellFill zone = [](int, int) { return 1.0; }) {
    domain_ =
        std::make_unique<GroundwaterDomain>(rows, cols, TempDir(), diag_.get(), std::move(zone));
    return *domain_;
  }
  void TearDown() override {
    domain_.reset();
    DiagnosticsTest::TearDown();
  }
  // Writes the section, builds the grids and the model; fails the test when the model
  // reports an error.
  GroundwaterModel& Build(const GroundwaterSection& section, int substeps = 1) {
    domain_->WriteControl(section.Text());
    domain_->Build();
    const int error = domain_->Construct(substeps);
    EXPECT_EQ(error, 0) << Console();
    return *domain_->model;
  }
  // The exit code of a construction that is to fail.
  int BuildFailing(const GroundwaterSection& section, int substeps = 1) {
    domain_->WriteControl(section.Text());
    domain_->Build();
    return domain_->Construct(substeps);
  }
  // n sub-steps of the model from sub-step firstStep on; step k is dated k time steps
  // after 1 January 2001, 0:00.
  void Run(int n, int firstStep = 0) { RunModel(*domain_->model, n, firstStep); }
  GridMatrix Head(int layer) const { return domain_->model->LayerGrid(layer, kLayerHead); }

  std::unique_ptr<GroundwaterDomain> domain_;
};

}  // namespace hydmo::test
