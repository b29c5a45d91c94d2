// The model domain: the geometry from the zone grid's header, the reading of the zone
// grid and the elevation model, the cut into bands, the zone table with the column ranges
// of every row, and the table codes of the land-use, soil and irrigation grids, which
// become positions in their tables.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/configuration.h"
#include "config/irrigation_table.h"
#include "config/land_use_table.h"
#include "config/multilayer_table.h"
#include "config/soil_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_file.h"
#include "core/grid_names.h"
#include "core/mpi_services.h"
#include "core/signals.h"
#include "core/text_lines.h"

namespace hydmo {

namespace {

// Builds the model domain and ties the coded grids to their parameter tables. RunDomainStage reads
// the geometry and the whole domain grids on process 0 and has the rows cut into bands.
// RunZoneStage follows, because it ranks the zones from the whole zone grid and then hands each
// process its band. The code checks come last, since they need both the zone grid and the tables.
// Process 0 does the reading and checking and the results travel by broadcast or scatter, so the
// processes must make these calls in the same order.
constexpr int kMaxZoneCode = 32767;
constexpr int kMaxZones = 16000;
constexpr const char* kDashLine =
    "-----------------------------------------------------------------------";

// The order of the enumerators matters: ReplaceTableCodes uses the value as an index into its
// array of exit codes.
enum CodeTable : int { kLandUseCodes, kMultiLayerCodes, kSoilCodes, kIrrigationCodes };

// A table's codes by position 1..n.
std::vector<int> TableCodes(const Configuration& c, CodeTable which) {
  // Element 0 is a filler, so codes[i] belongs to record i and the number of records is the size
  // minus 1. A missing table yields the filler alone.
  std::vector<int> codes(1, 0);
  auto collect = [&](auto* table, auto code) {
    if (table == nullptr) return;
    // Record 0 carries the number of records in its code field: a 3 there means that records 1 to
    // 3 follow.
    const int n = code(table[0]);
    for (int i = 1; i <= n; ++i) codes.push_back(code(table[i]));
  };
  switch (which) {
    case kLandUseCodes:
      collect(c.landUseTable, [](const LandUseRecord& r) { return r.GetCode(); });
      break;
    case kMultiLayerCodes:
      collect(c.multiLayerLandUseTable,
              [](const MultiLayerLandUseRecord& r) { return r.GetCode(); });
      break;
    case kSoilCodes:
      collect(c.soilTable, [](const SoilRecord& r) { return r.code; });
      break;
    case kIrrigationCodes:
      collect(c.irrigationTable, [](const IrrigationRecord& r) { return r.code; });
      break;
  }
  return codes;
}

// The truncated value of a code cell; false when it is no whole number an int can hold.
bool TruncatedCode(double value, int& code) {
  // Written as a negated range test, the condition also refuses NaN, for which both comparisons
  // are false. It has to precede the cast, because casting a value that does not fit an int is
  // undefined. 7.9 becomes 7.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return false;
  code = static_cast<int>(value);
  return true;
}

}  // namespace

// ---- the geometry ----

void Configuration::ReadGridHeader(int& ncols, int& nrows, double& xllcorner, double& yllcorner,
                                   double& cellsize, double& nodata) {
  InterruptShield shield;
  DiagnosticsStream& diag = *diagnostics_;
  const std::string file = JoinFullPath(inputDirectory, (*gridTable)[1].fileName);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    diag << "FATAL: error opening " << file << kEndEntry;
    ThrowExitCode(exit_codes::kGridOpen);
  }
  // The file is closed before the exception is thrown, so the error paths in the switch do not
  // leave it open.
  auto fail = [&](const std::string& text, int code) {
    std::fclose(f);
    diag << "FATAL: " << text << kEndEntry;
    ThrowExitCode(code);
  };
  unsigned char head[kFormatProbeBytes] = {};
  // The number of bytes actually read goes to the format detection too, because a short file fills
  // only part of the buffer.
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  GridHeader header;
  switch (DetectGridFormat(head, got)) {
    case GridFileFormat::kAscii: {
      // The probe has already consumed the start of the file, so the text has to be read again
      // from its beginning.
      std::rewind(f);
      // Six lines of a key and a value, each value wholly one number ("5x" is none).
      std::string key, word;
      for (int i = 0; i < 6; ++i)
        if (!ReadWord(f, key) || !ReadWord(f, word) ||
            ReadNumber(word, header.values[static_cast<std::size_t>(i)]) != ScanResult::kRead)
          fail("error reading " + file, exit_codes::kGridFormat);
      break;
    }
    case GridFileFormat::kBinaryDouble:
      // The probe buffer already contains the double header, so nothing is read again. Copying the
      // bytes avoids reading doubles through a pointer that may not be aligned for them.
      std::memcpy(header.values.data(), head, sizeof(double) * kHeaderValues);
      break;
    case GridFileFormat::kBinaryFloat: {
      std::rewind(f);
      for (int j = 1; j <= kHeaderValues; ++j) {
        float value = 0;
        if (std::fread(&value, sizeof value, 1, f) != 1)
          fail("error reading double value #" + std::to_string(j) + " from the header of " + file,
               exit_codes::kGridFormat);
        // Each float is widened to double, so the code after the switch handles the three formats
        // alike.
        header.values[static_cast<std::size_t>(j - 1)] = value;
      }
      break;
    }
    default: {
      // A double header whose file ends before its twelve values.
      double sixth = 0;
      // The sixth double occupies bytes 40 to 47, so 48 bytes must have been read before it can be
      // looked at.
      if (got >= 6 * sizeof(double)) std::memcpy(&sixth, head + 5 * sizeof(double), sizeof sixth);
      if (got >= 6 * sizeof(double) && sixth == kBinaryNodata)
        fail("error reading double value from the header of " + file, exit_codes::kGridFormat);
      fail("could not recognise file format (ascii, float or double) for " + file,
           exit_codes::kGridFormat);
    }
  }
  if (std::fclose(f) != 0) {
    diag << "FATAL: error closing grid " << file << kEndEntry;
    ThrowExitCode(exit_codes::kGridClose);
  }
  // Fractions are cut off before the range test: 120.7 columns count as 120, and 0.5 becomes 0 and
  // is refused.
  const double cols = std::floor(header.values[0]);
  const double rows = std::floor(header.values[1]);
  // The model grid is allocated from these; a wild header must not reach the allocator.
  if (!(cols >= 1 && rows >= 1 && cols <= 2.0e9 && rows <= 2.0e9 && cols * rows <= 4.0e9) ||
      !(header.values[4] > 0) || !std::isfinite(header.values[2]) ||
      !std::isfinite(header.values[3]) || !std::isfinite(header.values[4])) {
    diag << "FATAL: error reading " << file << ": invalid geometry (" << header.values[0] << " x "
         << header.values[1] << " cells of " << header.values[4] << ")" << kEndEntry;
    ThrowExitCode(exit_codes::kGridFormat);
  }
  // The upper bound of 2.0e9 tested above is below the largest int, so both casts fit.
  ncols = static_cast<int>(cols);
  nrows = static_cast<int>(rows);
  xllcorner = header.values[2];
  yllcorner = header.values[3];
  cellsize = header.values[4];
  nodata = header.values[5];
}

// ---- stage 6: geometry, domain grids on process 0, the bands ----

void Configuration::RunDomainStage() {
  // The pointers stay null until RunZoneStage sets them, because the band matrices do not exist
  // before that.
  zoneGrid = nullptr;
  elevationGrid = nullptr;
  GridTable& table = *gridTable;
  const int riverLinksIndex = FindGrid(grids::kRiverLinks.Name(), true);

  // Plain arrays let one broadcast carry the counts and another the real values. Their order here
  // must match the assignments to the geometry below.
  int ints[2] = {0, 0};
  double doubles[4] = {0, 0, 0, 0};
  RunOnRoot(
      [&] { ReadGridHeader(ints[0], ints[1], doubles[0], doubles[1], doubles[2], doubles[3]); });
  if (mpiSize > 1 && MpiRunning()) {
    MPI_Bcast(ints, 2, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(doubles, 4, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
  geometry.ncols = ints[0];
  geometry.nrows = ints[1];
  geometry.xllcorner = doubles[0];
  geometry.yllcorner = doubles[1];
  geometry.cellsize = doubles[2];
  geometry.nodata_value = doubles[3];
  // Until the bands are cut, the full grid counts as the process's own rows.
  geometry.FirstOwnRow = 1;
  geometry.LastOwnRow = geometry.nrows;
  const int nrows = geometry.nrows;

  RunOnRoot([&] {
    auto readWhole = [&](int index) {
      GridTableEntry& entry = table[index];
      // File and grid name are copied, because RegisterGrid is given them for the very entry they
      // come from.
      const std::string file = entry.fileName;
      const std::string name = entry.gridName;
      const StandardGridSettings* s = GetStandardGridSettings(index);
      GridMatrix grid = nullptr;
      ReadGrid(file, grid, 0, true, true, s != nullptr ? s->defaultValue : 0.0, false, true, true,
               false);
      Adopt(grid, 1, nrows);
      RegisterGrid(index, file, grid, nullptr, 1, name, s != nullptr ? s->writecode : 0, 1, nrows);
    };
    readWhole(1);
    // A domain without any cell cannot be cut into bands; say so before trying.
    const GridMatrix zones = table[1].grid;
    bool anyCell = false;
    for (int r = 1; r <= nrows && !anyCell; ++r)
      for (int c = 1; c <= geometry.ncols && !anyCell; ++c)
        anyCell = zones[r][c] > geometry.nodata_value;
    if (!anyCell) {
      *diagnostics_ << "FATAL: all cells in the zone grid " << table[1].fileName << " are NODATA!"
                    << kEndEntry;
      ThrowExitCode(exit_codes::kAllZonesNodata);
    }
    // The elevation model is read after the test for cells, so an empty domain stops the run
    // before more files are opened.
    readWhole(2);
    if (riverLinksIndex > 0) readWhole(riverLinksIndex);
  });

  MPIDecompositionInput input;
  input.speedFactorFile = speedFactorFile;
  // The reinfiltration switch is looked up only when there is a river-links grid.
  if (riverLinksIndex > 0)
    RunOnRoot(
        [&] { input.reinfiltrationSwitch = ReadReinfiltrationSwitch(*this, controlFileName); });
  // Only process 0 has matrices to offer for the decomposition. The other processes pass the input
  // without them.
  if (mpiRank == 0) {
    input.zones = table[1].grid;
    input.elevation = table[2].grid;
    if (riverLinksIndex > 0) input.riverLinks = table[riverLinksIndex].grid;
  }
  CreateMPIRegions(*this, input, decomposition);
  Adopt(decomposition.regions, decomposition.gridFirstRow, decomposition.gridLastRow);
  Adopt(decomposition.helper, decomposition.gridFirstRow, decomposition.gridLastRow);
  Adopt(decomposition.halo, decomposition.gridFirstRow, decomposition.gridLastRow);
  gridCount += 3;
}

// ---- stage 7: zones and the bands of the domain grids ----

void Configuration::RunZoneStage() {
  // Ranking comes first, while the zone grid on process 0 is still as it was read. It also sets
  // the row ranges and zone tables on each process.
  RankZones();
  GridTable& table = *gridTable;
  RunOnRoot([&] {
    WriteGrid("MPIRegions_" + std::to_string(0), mpiRegions, writeAsciiGrids, writeDoubleGrids,
              writeNetCDFGrids);
  });
  const int riverLinksIndex = FindGrid(grids::kRiverLinks.Name(), true);
  std::vector<int> indices = {1, 2};
  if (riverLinksIndex > 0) indices.push_back(riverLinksIndex);
  // The other processes have not read these files. They create matrices of band size under the
  // same indices, filled with nodata, so that the scatter has somewhere to put the rows.
  if (mpiRank != 0) {
    int first = 1;
    int last = geometry.nrows;
    BandRows(first, last);
    const double nodata = geometry.nodata_value;
    for (int index : indices) {
      GridTableEntry& entry = table[index];
      GridMatrix grid = NewGrid(first, last);
      for (int r = first; r <= last; ++r)
        for (int c = 1; c <= geometry.ncols; ++c) grid[r][c] = nodata;
      const StandardGridSettings* s = GetStandardGridSettings(index);
      const std::string file = entry.fileName;
      const std::string name = entry.gridName;
      RegisterGrid(index, file, grid, nullptr, 1, name, s != nullptr ? s->writecode : 0, first,
                   last);
    }
  }
  for (int index : indices) {
    // Own rows must have arrived before the exchange, since it passes them on to the neighbouring
    // bands.
    ScatterGrid(index, nullptr);
    ExchangeGridHalo(index, nullptr);
  }
  // The pointers are taken last, because the matrices of the other processes were registered only
  // in this method.
  zoneGrid = table[1].grid;
  elevationGrid = table[2].grid;
}

// Process 0 goes through the grid twice: first it collects the distinct codes and the column range
// of each row, then it counts the cells of each zone. A zone's number is the place of its code in
// ascending order, so the codes 7, 2 and 30 become zones 2, 1 and 3. The tables are then sent to
// the other processes.
void Configuration::RankZones() {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  std::int32_t counts[2] = {0, 0};  // zone count, largest code
  // A range from 0 to -1 stands for a row without cells. Rows count from 1, hence the extra
  // element.
  rowColumnRangeTable.assign(static_cast<std::size_t>(nrows) + 1, RowColumnRange{0, -1});

  RunOnRoot([&] {
    const std::string file = (*gridTable)[1].fileName;
    const GridMatrix zones = (*gridTable)[1].grid;
    *diagnostics_ << "ranking zones from " << file << " for " << ModuleName() << kEndEntry;
    // One flag for each possible code tells at once whether a code was met before, without
    // searching the list.
    std::vector<char> seen(kMaxZoneCode + 1, 0);
    std::vector<int> codes;
    for (int r = 1; r <= nrows; ++r) {
      RowColumnRange& range = rowColumnRangeTable[static_cast<std::size_t>(r)];
      for (int c = 1; c <= ncols; ++c) {
        const double value = zones[r][c];
        if (value == nodata) continue;
        // The first column is set once and the last one moves along. Valid cells in columns 3, 4
        // and 8 give the range 3 to 8, so loops over a range still have to test for nodata.
        if (range.first < 1) range.first = c;
        range.last = c;
        // Fractions are dropped and not rounded: 5.9 is truncated to 5, and the added half is cut
        // off again by the outer truncation.
        const double code = std::trunc(std::trunc(value) + 0.5);
        // The negated form also catches NaN. The test must come before the cast and before the
        // code is used as an index into the flags.
        if (!(code >= 0 && code <= kMaxZoneCode)) {
          *diagnostics_ << "FATAL: invalid zone code in " << file
                        << "!\n (codes has to be between 0 and " << kMaxZoneCode << ")!"
                        << kEndEntry;
          ThrowExitCode(exit_codes::kZoneCodeRange);
        }
        const int k = static_cast<int>(code);
        if (seen[static_cast<std::size_t>(k)]) continue;
        // The limit is tested before a new code is added, so exactly kMaxZones zones are accepted
        // and one more is refused.
        if (static_cast<int>(codes.size()) == kMaxZones) {
          *diagnostics_ << "FATAL: too much zones in " << file << ", (max. " << kMaxZones << ")!"
                        << kEndEntry;
          ThrowExitCode(exit_codes::kTooManyZones);
        }
        seen[static_cast<std::size_t>(k)] = 1;
        codes.push_back(k);
      }
    }
    // Sorting makes the zone numbers independent of where the codes lie in the grid.
    std::sort(codes.begin(), codes.end());
    const int n = static_cast<int>(codes.size());
    const int largest = n > 0 ? codes.back() : 0;
    // This table is indexed by the code itself. For the codes 2, 7 and 30 it has 31 elements, and
    // the unused ones keep 0, which is no zone number.
    zoneIndexTable.assign(static_cast<std::size_t>(largest) + 1, 0);
    // Record 0 belongs to no zone and later takes the area of the whole domain.
    zoneRecordTable.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
    for (int z = 1; z <= n; ++z) {
      zoneIndexTable[static_cast<std::size_t>(codes[static_cast<std::size_t>(z - 1)])] = z;
      zoneRecordTable[static_cast<std::size_t>(z)].zoneCode =
          codes[static_cast<std::size_t>(z - 1)];
    }
    double total = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const double value = zones[r][c];
        if (value == nodata) continue;
        // The first pass has refused codes out of range, so the cast and both lookups need no
        // further test.
        const int code = static_cast<int>(std::trunc(std::trunc(value) + 0.5));
        ZoneRecord& record = zoneRecordTable[static_cast<std::size_t>(
            zoneIndexTable[static_cast<std::size_t>(code)])];
        // Each cell counts with a weight of 1, so the three sums are equal to the number of cells
        // at this point.
        record.weightSum += 1;
        record.valueSum += 1;
        record.areaSum += 1;
        total += 1;
      }
    if (total == 0) {
      *diagnostics_ << "FATAL: all cells in the zone grid " << file << " are NODATA!" << kEndEntry;
      ThrowExitCode(exit_codes::kAllZonesNodata);
    }
    for (int z = 1; z <= n; ++z) {
      ZoneRecord& record = zoneRecordTable[static_cast<std::size_t>(z)];
      // The shares of zones 1 to n add up to 1, apart from rounding.
      record.relativeArea = record.weightSum / total;
    }
    // In record 0 this field is an area and not a share: 5000 cells of size 100 give 100 * 100 *
    // 5000 * 1e-6 = 50, which is square kilometres for a cell size in metres.
    zoneRecordTable[0].relativeArea = geometry.cellsize * geometry.cellsize * total * 1e-6;
    counts[0] = n;
    counts[1] = largest;
  });

  if (mpiSize > 1 && MpiRunning()) {
    // The counts travel first, because the receivers size their tables from them before the
    // contents arrive.
    MPI_Bcast(counts, 2, MPI_INT32_T, 0, MPI_COMM_WORLD);
    if (mpiRank != 0) {
      zoneIndexTable.assign(static_cast<std::size_t>(counts[1]) + 1, 0);
      zoneRecordTable.assign(static_cast<std::size_t>(counts[0]) + 1, ZoneRecord{});
    }
    MPI_Bcast(zoneIndexTable.data(), counts[1] + 1, MPI_INT, 0, MPI_COMM_WORLD);
    // Records are sent as five doubles each. A field added to ZoneRecord would need this factor
    // changed as well.
    MPI_Bcast(zoneRecordTable.data(), 5 * (counts[0] + 1), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    // The ranges travel as plain pairs of ints, which would go wrong if the struct had padding or
    // another field.
    static_assert(sizeof(RowColumnRange) == 2 * sizeof(int));
    MPI_Bcast(rowColumnRangeTable.data(), 2 * (nrows + 1), MPI_INT, 0, MPI_COMM_WORLD);
    if (mpiRank != 0) {
      // Cell loops of the other processes run over their own rows only.
      for (int r = 0; r <= nrows; ++r)
        if (r < geometry.FirstOwnRow || r > geometry.LastOwnRow)
          rowColumnRangeTable[static_cast<std::size_t>(r)] = RowColumnRange{0, -1};
    }
  }
  zoneCount = counts[0];
  maxZoneCode = counts[1];
  // These pointers lead into the vectors' storage, so they are set after the last assignment.
  // Resizing a vector later would leave its pointer dangling.
  rowColumnRange = rowColumnRangeTable.data();
  zoneRecords = zoneRecordTable.data();
  zoneIndex = zoneIndexTable.data();
}

// ---- table codes ----

void Configuration::ReplaceTableCodes(int index, int whichTable) {
  const CodeTable which = static_cast<CodeTable>(whichTable);
  const std::vector<int> codes = TableCodes(*this, which);
  const int n = static_cast<int>(codes.size()) - 1;
  // Process 0 holds the whole grid, so it checks and replaces the codes for the entire domain. The
  // scatter at the end brings the result to the bands.
  RunOnRoot([&] {
    GridTableEntry& entry = (*gridTable)[index];
    GridMatrix grid = entry.grid;
    const GridMatrix zones = (*gridTable)[1].grid;
    const int nrows = geometry.nrows;
    const int ncols = geometry.ncols;
    const double nodata = geometry.nodata_value;
    const char* firstLine = "1.: checking codes in land use grid";
    const char* secondLine = "2.:replacing codes in land use grid ";
    if (which == kSoilCodes) {
      firstLine = "1.: checking soil type codes";
      secondLine = "2.:replacing soil type codes ";
    } else if (which == kIrrigationCodes) {
      firstLine = "1.: checking codes in irrigation grid";
      secondLine = "2.:replacing codes in irrigation grid ";
    }
    *diagnostics_ << firstLine << kEndEntry;

    std::unordered_map<int, int> known;
    // The map serves only to tell whether a code exists. The positions for the replacement are
    // collected separately after the check.
    for (int i = 1; i <= n; ++i) known.emplace(codes[static_cast<std::size_t>(i)], i);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        // Only cells inside the domain are checked, so a grid may contain unknown codes outside
        // it.
        if (!(zones[r][c] > nodata)) continue;
        const double value = grid[r][c];
        // Codes of 0 or below mean no irrigation; a value that is no finite number is refused.
        if (which == kIrrigationCodes && std::isfinite(value) && value <= 0) continue;
        int code = 0;
        if (TruncatedCode(value, code) && known.count(code) > 0) continue;
        DiagnosticsStream& d = *diagnostics_;
        d << "FATAL: \n" << kDashLine << "\n";
        if (which == kSoilCodes)
          d << "soil type ";
        else if (which == kIrrigationCodes)
          d << "irrigation type ";
        else
          d << "land use ";
        // A value that does not fit an int is printed as it was read, since there is no code to
        // name.
        if (TruncatedCode(value, code))
          d << code;
        else
          d << value;
        d << " in grid " << entry.fileName << " (" << entry.gridName << ")\n";
        switch (which) {
          case kLandUseCodes:
            d << "is not present in the land use table in the control file \n";
            break;
          case kMultiLayerCodes:
            d << "is not present in the multilayer-landuse-table in the control file \n";
            break;
          case kSoilCodes:
            d << "is not present in the control file \n";
            break;
          case kIrrigationCodes:
            d << "is not present in the irrigation table in the control file \n";
            break;
        }
        d << kDashLine << "\n\n";
        d << "(cell at row " << r << ", column " << c << ")" << kEndEntry;
        // The entries follow the order of CodeTable. Irrigation shares its exit code with land
        // use.
        const int exitCode[] = {exit_codes::kLandUseCodeMissing, exit_codes::kMultiLayerCodeMissing,
                                exit_codes::kSoilCodeMissing, exit_codes::kLandUseCodeMissing};
        ThrowExitCode(exitCode[which]);
      }

    *diagnostics_ << secondLine << entry.fileName << kEndEntry;
    // Every replacement is decided on the codes as read: a code that becomes the
    // position of another code is not replaced a second time.
    std::unordered_map<int, int> position;
    for (int i = 1; i <= n; ++i) {
      const int code = codes[static_cast<std::size_t>(i)];
      // A code that equals its position needs no entry. For the codes 4, 2 and 1 the map holds 4
      // to 1 and 1 to 3, and 2 stays as it is.
      if (code == i) continue;
      *diagnostics_ << code << " replaced by " << i << " ..." << kEndEntry;
      position[code] = i;
    }
    // This leaves only the work on process 0. The scatter and the halo exchange still follow on
    // all processes.
    if (position.empty()) return;
    for (int r = 1; r <= nrows; ++r) {
      if (grid[r] == nullptr) continue;
      for (int c = 1; c <= ncols; ++c) {
        int code = 0;
        if (!TruncatedCode(grid[r][c], code)) continue;
        const auto it = position.find(code);
        // Values without an entry stay as they are, such as irrigation codes of 0 or below that
        // the table does not list.
        if (it != position.end()) grid[r][c] = it->second;
      }
    }
  });
  ScatterGrid(index, nullptr);
  ExchangeGridHalo(index, nullptr);
}

// Turns the land-use codes named by the layers into positions in the land-use table. The
// multi-layer table must exist, because record 0 is read at once. It must run once for each table
// read: a second run would take the positions for codes and replace them again.
void Configuration::ReplaceLayerCodes() {
  MultiLayerLandUseRecord* table = multiLayerLandUseTable;
  const int n = table[0].GetCode();
  RunOnRoot([&] {
    const std::vector<int> landUseCodes = TableCodes(*this, kLandUseCodes);
    std::unordered_map<int, int> position;
    // Running backwards lets the lowest position win when a code is listed twice: a code at
    // positions 2 and 6 ends up as 2.
    for (int i = static_cast<int>(landUseCodes.size()) - 1; i >= 1; --i)
      position[landUseCodes[static_cast<std::size_t>(i)]] = i;
    const double nodata = geometry.nodata_value;
    for (int e = 1; e <= n; ++e) {
      MultiLayerLandUseRecord& record = table[e];
      const int first = record.GetLayerCode(1);
      // A layer code at or below nodata means an unused layer, which is not allowed for the first
      // one.
      if (!(first > nodata)) {
        *diagnostics_ << "FATAL: \n\n"
                      << kDashLine
                      << "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust "
                         "be a valid entry (not 9999 or larger):\nHere, line "
                      << e << " contains " << first << " as first layer code.\n"
                      << kDashLine << "\n\n"
                      << kEndEntry;
        ThrowExitCode(exit_codes::kMultiLayerLayerCodes);
      }
      for (int k = 1; k <= record.GetLayerCount(); ++k) {
        const int code = record.GetLayerCode(k);
        // Further layers may be unused, so only codes above nodata have to be found in the
        // land-use table.
        if (code > nodata && position.count(code) == 0) {
          *diagnostics_ << "FATAL: \n"
                        << kDashLine << "\nError: not all layer codes from landuse "
                        << record.GetCode()
                        << " from MultiLayer_Landuse-Table\nare present in the landuse-table in "
                           "the control file: Here, code "
                        << code << " is missing.\n"
                        << kDashLine << "\n\n"
                        << kEndEntry;
          ThrowExitCode(exit_codes::kMultiLayerLayerCodes);
        }
      }
    }
    // The codes are replaced after every entry was checked, each on the codes as read.
    for (int e = 1; e <= n; ++e) {
      MultiLayerLandUseRecord& record = table[e];
      const int layers = record.GetLayerCount();
      std::vector<int> before(static_cast<std::size_t>(layers) + 1);
      for (int k = 1; k <= layers; ++k)
        before[static_cast<std::size_t>(k)] = record.GetLayerCode(k);
      for (int k = 1; k <= layers; ++k) {
        const int code = before[static_cast<std::size_t>(k)];
        const auto it = position.find(code);
        // Unused layers normally have no position and stay as they are, and a code equal to its
        // position needs no change.
        if (it == position.end() || it->second == code) continue;
        *diagnostics_ << "Code replacement in MultiLayer-Landuse " << e << ": changed Layer-Code #"
                      << k << " from " << code << " to " << it->second << kEndEntry;
        record.SetLayerCode(k, it->second);
      }
    }
  });
  // The replacement ran on process 0 alone, so the other processes still hold the codes as read
  // until they receive the new ones.
  if (mpiSize > 1 && MpiRunning()) {
    for (int e = 1; e <= n; ++e) {
      MultiLayerLandUseRecord& record = table[e];
      const int layers = record.GetLayerCount();
      std::vector<int> values(static_cast<std::size_t>(layers) + 1);
      values[0] = layers;
      for (int k = 1; k <= layers; ++k)
        values[static_cast<std::size_t>(k)] = record.GetLayerCode(k);
      // Each process takes the message length from its own layer count, so the table must have the
      // same shape everywhere. Element 0 carries the count but is not used after the broadcast.
      MPI_Bcast(values.data(), layers + 1, MPI_INT, 0, MPI_COMM_WORLD);
      for (int k = 1; k <= layers; ++k) record.SetLayerCode(k, values[static_cast<std::size_t>(k)]);
    }
  }
}

// With a multi-layer table the grid cells name its entries, and the layers of those entries name
// land uses, so both levels are replaced. Without one, the cells refer directly to the land-use
// table. The index is kept so that a later reread of this grid can be recognised.
void Configuration::CheckLandUseCodes(int index) {
  if (index <= 0) return;
  landUseGridIndex = index;
  if (multiLayerLandUseTable != nullptr) {
    ReplaceTableCodes(index, kMultiLayerCodes);
    ReplaceLayerCodes();
  } else {
    ReplaceTableCodes(index, kLandUseCodes);
  }
}

void Configuration::check_SOIL_Codes(int index) {
  if (index <= 0) return;
  // Remembering the index lets ReplaceCodesOfRereadGrid choose the soil table when this grid is
  // read again.
  soilGridIndex = index;
  ReplaceTableCodes(index, kSoilCodes);
}

void Configuration::check_irrig_Codes(int index) {
  if (index <= 0) return;
  // Kept for the same purpose as the land-use and soil indices. An index of 0 or below leaves the
  // former value unchanged.
  irrigationGridIndex = index;
  ReplaceTableCodes(index, kIrrigationCodes);
}

// Re-read code grids are checked and replaced as at set-up.
void Configuration::ReplaceCodesOfRereadGrid(int index) {
  if (index <= 0) return;
  // Only the cells are replaced again. The layer codes in the multi-layer table were already
  // turned into positions at set-up, so ReplaceLayerCodes is not called here. A grid that matches
  // none of the three indices is left alone.
  if (index == landUseGridIndex)
    ReplaceTableCodes(index, multiLayerLandUseTable != nullptr ? kMultiLayerCodes : kLandUseCodes);
  else if (index == soilGridIndex)
    ReplaceTableCodes(index, kSoilCodes);
  else if (index == irrigationGridIndex)
    ReplaceTableCodes(index, kIrrigationCodes);
}

}  // namespace hydmo
