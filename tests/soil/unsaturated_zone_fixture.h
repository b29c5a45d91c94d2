// A soil model's run: a control file of "[unsatzon_model]" built line by line, so that a
// test replaces the lines it is about, over a grid of eight sub-basins (column 5 nodata):
//
//   row 1:  1  2  3  4  -
//   row 2:  5  6  7  8  -
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/soil_table.h"
#include "core/grid_table.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "soil/unsaturated_zone_model.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

// The value lines 1..89 of a valid "[unsatzon_model]" with method 2 on sub-basins 1..8
// (lines 90..93 follow with method 3). Each line holds its value(s) and a comment.
inline std::map<int, std::string> ModelSectionLines() {
  std::map<int, std::string> l;
  l[1] = "1  switch";
  l[2] = "60  time step";
  l[3] = "2  method";
  l[4] = "0  surface water interaction";
  l[5] = "0  ponding";
  l[6] = "0  drainage";
  l[7] = "0  clay";
  l[8] = "1e-8  k_sat clay";
  l[9] = "2  ini_gw_level";
  const char* stats[] = {"qdrain", "gwstand", "gwn", "sb1", "sb2",  "root", "infex", "pond",
                         "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
  for (int i = 0; i < 16; ++i) l[10 + i] = std::string(stats[i]) + ".stat 0  statistics";
  for (int i = 0; i < 24; ++i) {
    l[26 + 2 * i] = "grid" + std::to_string(i) + ".asc  name";
    l[27 + 2 * i] = "0  write code";
  }
  l[74] = "0 0  control point";
  const char* points[] = {"qbot.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "qi.txt"};
  for (int i = 0; i < 6; ++i) l[75 + i] = std::string(points[i]) + "  point file";
  l[81] = "1 8  codes";
  l[82] = "2 2  kelsqd";
  l[83] = "10 10  kelsqi";
  l[84] = "1 1  density";
  l[85] = "4 4  kelsqlat";
  l[86] = "0.5 0.5  max baseflow";
  l[87] = "0.2 0.2  snow runoff";
  l[88] = "0  readgrid";
  l[89] = "storage.ftz  storage file";
  return l;
}

inline std::map<int, std::string> WithMethod3(std::map<int, std::string> l) {
  l[3] = "3  method";
  l[90] = "30  minimum step";
  l[91] = "substeps.stat 0  statistics";
  l[92] = "substeps.asc  name";
  l[93] = "0  write code";
  return l;
}

inline std::string SectionText(const std::map<int, std::string>& lines) {
  std::string text = "[unsatzon_model]\n";
  for (const auto& [number, line] : lines) text += line + "\n";
  return text;
}

// The lines after the time step, for a section whose head another test writes.
inline std::string ModelSectionTail() {
  std::map<int, std::string> l = ModelSectionLines();
  l.erase(1);
  l.erase(2);
  std::string text;
  for (const auto& [number, line] : l) text += line + "\n";
  return text;
}

// Lines 1..31 of a switched-on "[heat_transfer]" whose values differ from the defaults.
inline std::map<int, std::string> HeatLines() {
  std::map<int, std::string> l;
  l[1] = "1  switch";
  l[2] = "11  method";
  l[3] = "0  unused";
  l[4] = "0  unused";
  const char* values[] = {"10",  "-0.006", "850",  "1400", "0.6",    "1e-11", "0.56",
                          "2.2", "4200",   "1950", "2100", "333000", "999.9", "1.5",
                          "0.4", "30",     "900",  "0.9",  "0.8"};
  for (int i = 0; i < 19; ++i) l[5 + i] = std::string(values[i]) + "  value";
  l[24] = "temp_point.txt";
  l[25] = "temper.stat 2001";
  l[26] = "temper.stack";
  l[27] = "1001";
  l[28] = "thaw.asc";
  l[29] = "0";
  l[30] = "se.stack";
  l[31] = "0";
  return l;
}

inline std::string Section(const std::string& header, const std::map<int, std::string>& lines) {
  std::string text = header + "\n";
  for (const auto& [number, line] : lines) text += line + "\n";
  return text;
}

// A soil block entry of n layers of 0.2 m; extra lines go before the closing brace.
inline std::string SoilBlock(int code, int layers, const std::string& extra = "") {
  return std::to_string(code) +
         " loam {\n  method = MultipleHorizons;\n  layers = " + std::to_string(layers) +
         ";\n  ksat = 1e-5;\n  theta_sat = 0.43;\n  theta_res = 0.078;\n  alpha = 3.6;\n"
         "  Par_n = 1.56;\n  thickness = 0.2;\n" +
         extra + "}\n";
}

class UnsaturatedZoneTest : public DiagnosticsTest {
 protected:
  static constexpr int kRows = 2;
  static constexpr int kCols = 5;
  static constexpr double kNodata = -9999;

  void SetUp() override {
    DiagnosticsTest::SetUp();
    if (MpiRunning()) {
      // Every process its own diagnostics file.
      MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
      int size = 1;
      MPI_Comm_size(MPI_COMM_WORLD, &size);
      diag_ = std::make_unique<DiagnosticsStream>(Path("diag.xml"), 4, rank_, size, &console_);
    }
    zones_ = memory_.matrix(1, kRows, 1, kCols, kCols);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) zones_[r][c] = c < kCols ? (r - 1) * 4 + c : kNodata;
    RegisterNamedGrid(table_[1], "zonegrid", zones_);
    RegisterNamedGrid(table_[2], "zonegrid_soilmodel", zones_);
    for (int i = 1; i <= 8; ++i) zoneIndex_[i] = i;
    for (int r = 0; r <= kRows; ++r) ranges_[r] = RowColumnRange{1, kCols - 1};

    c_ = SubModelContextBuilder(diag_.get(), &table_, Path(""))
             .Grid(WholeGridGeometry(kRows, kCols, 0, 0, 100, kNodata))
             .Zones(zoneIndex_, zoneRecords_, 8)
             .Ranges(ranges_)
             .OutputDirectory(Path("out/"))
             .InputDirectory(Path("in/"))
             .Period(ModelDate{0, 0, 1, 1, 2001}, ModelDate{0, 0, 31, 12, 2001}, 60);
    if (rank_ == 0) {
      std::filesystem::create_directories(Path("out"));
      std::filesystem::create_directories(Path("in"));
    }
  }
  void TearDown() override {
    model_.reset();
    if (soil_ != nullptr) DeleteSoilRecords(soil_);
    for (GridMatrix g : extraGrids_) memory_.FreeMatrix(g, 1, kRows, 1, kCols);
    memory_.FreeMatrix(zones_, 1, kRows, 1, kCols);
    DiagnosticsTest::TearDown();
  }

  // A soil table of the given entries ("count\n" + blocks).
  void UseSoilTable(const std::string& section) {
    std::istringstream in(section);
    soil_ = ReadSoilTable(*diag_, in);
    c_.soilTable = soil_;
  }
  // Registers a zero grid under name in the next free entry.
  void AddGrid(const std::string& name) {
    GridMatrix g = memory_.matrix(1, kRows, 1, kCols, kCols);
    extraGrids_.push_back(g);
    RegisterNamedGrid(table_[2 + static_cast<int>(extraGrids_.size())], name, g);
  }

  // Whether the table holds a grid called name.
  bool HasGrid(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit && table_[i].HasFileName(); ++i)
      if (table_[i].gridName == name) return true;
    return false;
  }
  // The grids the soil model takes from the other components (one land-use layer), after
  // the test's own grids unless it registered them itself; without a soil table of its own
  // the test gets one type of three layers, the type of every cell.
  void AddRequiredInputs() {
    if (c_.soilTable == nullptr) UseSoilTable("1\n" + SoilBlock(1, 3));
    static const char* const kNames[] = {"landuse1",
                                         "root_depth1",
                                         "vegetation_coverage_degree1",
                                         "leaf_area_index1",
                                         "SurfaceCanopyResistance1",
                                         "SurfaceIntercepResistance1",
                                         "RoughnessLength1",
                                         "pot_transpiration0",
                                         "pot_transpiration1",
                                         "real_transpiration0",
                                         "real_transpiration1",
                                         "SurfaceEvaporationResistance",
                                         "albedo",
                                         "potential_evaporation",
                                         "real_evaporation",
                                         "slope_angle",
                                         "soil_types",
                                         "temperature"};
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    if (c_.irrigationTable != nullptr) names.push_back("irrigation_codes");
    for (const std::string& name : names) {
      if (HasGrid(name) || withheld_.count(name) > 0) continue;
      AddGrid(name);
      if (name == "soil_types")
        for (int r = 1; r <= kRows; ++r)
          for (int c = 1; c <= kCols; ++c) extraGrids_.back()[r][c] = 1;
    }
  }

  // An ASCII grid of the fixture's geometry in the input directory, value in every cell
  // (at row, column the other value when given).
  void WriteInputGrid(const std::string& name, double value, int row = 0, int column = 0,
                      double other = 0) const {
    std::ostringstream t;
    t << "ncols " << kCols << "\nnrows " << kRows
      << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value " << kNodata << "\n";
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) t << (r == row && c == column ? other : value) << " ";
      t << "\n";
    }
    WriteFile(Path("in/" + name), t.str());
  }
  // A text stack of levels 0..levels in the input directory, value at every cell and level.
  void WriteInputStack(const std::string& name, int levels, double value) const {
    WriteInputStack(name, levels, [value](int, int, int) { return value; });
  }
  // The same with value(row, column, level) at each.
  void WriteInputStack(const std::string& name, int levels,
                       const std::function<double(int, int, int)>& value) const {
    std::ostringstream t;
    t << "stack_ncols " << kCols << "\nnrows " << kRows << "\nxll 0\nyll 0\ncs 100\nnodata "
      << kNodata << "\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels " << levels << "\n";
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int l = 0; l <= levels; ++l) t << value(r, c, l) << (l == levels ? "\n" : " ");
    WriteFile(Path("in/" + name), t.str());
  }
  // The state files of a warm start under the default section's names (stacks of levels
  // 0..levels): theta "grid3.asc", heads "grid4.asc" and "grid5.asc", the table grids
  // "grid7.asc", "grid8.asc" and "grid10.asc", baseflow "grid16.asc", ponding "grid19.asc".
  void WriteStateFiles(int levels) const {
    if (rank_ != 0) return;
    WriteInputStack("grid3.asc", levels, 0.3);
    WriteInputStack("grid4.asc", levels, 99);
    WriteInputStack("grid5.asc", levels, 100);
    WriteInputGrid("grid7.asc", -0.5);
    WriteInputGrid("grid8.asc", 0.3);
    WriteInputGrid("grid10.asc", 2);
    WriteInputGrid("grid16.asc", 0);
    WriteInputGrid("grid19.asc", 0.2);
  }

  // Writes the control file and builds the soil model; returns its error code.
  int Build(const std::string& control) {
    AddRequiredInputs();
    WriteFile(c_.controlFileName, control);
    int error = -1;
    model_ = std::make_unique<UnsaturatedZoneModel>(error, c_, nullptr, 200, 4, linkCellsInBand_,
                                                    ownLinkCells_, links_);
    return error;
  }
  int Build(const std::map<int, std::string>& lines, const std::string& more = "") {
    return Build(SectionText(lines) + more);
  }

  // A FATAL entry: on the console without its level, in the diagnostics file as level 0.
  void ExpectFatal(const std::string& text) const {
    EXPECT_THAT(Console(), ::testing::HasSubstr(text));
    EXPECT_THAT(ReadFile(DiagnosticsFileName()),
                ::testing::HasSubstr("level=\"0\" description= \"" +
                                     DiagnosticsStream::EscapeForFile(text)));
  }

  int rank_ = 0;
  std::set<std::string> withheld_;  // required inputs the test leaves out
  GridAllocator memory_;
  GridMatrix zones_ = nullptr;
  std::vector<GridMatrix> extraGrids_;
  GridTable table_;
  int zoneIndex_[9] = {0};
  ZoneRecord zoneRecords_[9];
  RowColumnRange ranges_[kRows + 2];
  SoilRecord* soil_ = nullptr;
  SubModelContext c_;
  std::vector<std::vector<RiverLinkCell>> noCells_;
  // The river links of the decomposition and this process's lists of their cells, which
  // the model keeps by reference: by link owner and by band process.
  std::vector<RiverLink> links_;
  std::vector<ReinfiltrationCellList> linkCellsInBand_, ownLinkCells_;
  std::unique_ptr<UnsaturatedZoneModel> model_;
};

}  // namespace hydmo::test
