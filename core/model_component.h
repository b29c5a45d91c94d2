// ModelComponent: the base of every component of a run (configuration, tracer
// set-up, interpolators, sub-models). It holds what every component shares:
// the control file and its positional readers, the model grid geometry of this
// process, dates, the grid table, MPI lists, running statistics and the run log.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/exit_code.h"
#include "core/grid_allocator.h"
#include "core/grid_catalogue.h"
#include "core/grid_file.h"
#include "core/grid_table.h"

namespace hydmo {

class DiagnosticsStream;
class NetCDFGridWriter;
class NetCDFInputCache;
struct HaloSegment;
struct HydrologicResponseUnit;
struct ZoneRecord;
class LandUseRecord;
class SoilRecord;
class MultiLayerLandUseRecord;
class IrrigationRecord;

// Model grid of this process.
struct ModelGridGeometry {
  int ncols = 0;
  int nrows = 0;
  int FirstOwnRow = 0;  // the band of rows this process computes
  int LastOwnRow = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata_value = 0;
  GridMatrix RelCellArea = nullptr;  // weights of the written grids' statistics; may be null
};

// Per row: first and last column with data; a first column below 1 marks a row without data.
struct RowColumnRange {
  int first = 0;
  int last = 0;
};

// The columns of a row that a cell loop visits: the row's range cut to 1..ncols, none
// (first > last) for a row without data, every column without a table. One rule, so
// that every sub-model visits the same cells of a row.
inline RowColumnRange ColumnsOfRow(const RowColumnRange* table, int row, int ncols) {
  if (table == nullptr) return {1, ncols};
  const RowColumnRange& range = table[row];
  if (range.first < 1) return {1, 0};
  return {range.first, range.last < ncols ? range.last : ncols};
}

struct ModelDate {
  int minute = 0;
  int hour = 0;
  int day = 0;
  int month = 0;
  int year = 0;
};

// Comparable date key: every month counts 31 days, every year 12 such months, so
// keys increase with the date but their differences are not durations.
inline constexpr int kDateKeyWeights[5] = {535680, 44640, 1440, 60, 1};
// The key in 64 bits: exact for every date of ints.
std::int64_t ExactDateKey(int year, int month, int day, int hour, int minute);
inline std::int64_t ExactDateKey(const ModelDate& d) {
  return ExactDateKey(d.year, d.month, d.day, d.hour, d.minute);
}
// The key as an int. A date beyond the int range gets INT_MIN or INT_MAX, so keys keep
// their order (the set-up refuses such model periods).
int DateKey(int year, int month, int day, int hour, int minute);
inline int DateKey(const ModelDate& d) {
  return DateKey(d.year, d.month, d.day, d.hour, d.minute);
}
// Days since 1970-01-01 of a Gregorian date (Hinnant's days-from-civil); months outside
// 1..12 roll into the neighbouring years and days outside the month into its neighbours.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
// Whether a step stamped date ends at 24:00 once shifted by shiftHours (the minutes
// from the date stamp to the step end, in hours).
bool IsEndOfDay(double shiftHours, const ModelDate& date);
// Whether the date's key fits an int, so that DateKey gives it exactly.
bool DateKeyFits(const ModelDate& d);
// The date as messages show it: "YYYY-MM-DD hh:mm".
std::string DateText(const ModelDate& d);

// Prefixes name with directory (plain concatenation: a directory setting may end
// in a file prefix on purpose) unless name is absolute: "X:\", "X:/", "\\..." or "/...".
void MakeFullPath(const std::string& directory, std::string& name);
std::string JoinFullPath(const std::string& directory, const std::string& name);

struct GridTableEntry;
// The files the output control writes for a grid-table entry under names without a date
// (the grid or stack itself, and the run's minimum, maximum, sum or mean), named as the
// writers name them, without the output directory.
std::vector<std::string> UndatedOutputFiles(const GridTableEntry& entry);

struct RunningStatistics {
  double count = 0;  // weight sum
  double minimum = 0;
  double maximum = 0;
  double sum = 0;  // weighted sum
  double sumOfSquares = 0;
  double nodata = 0;
  bool started = false;  // a value was accepted since the reset
};

struct StatisticsSummary {
  double count = 0;
  double minimum = 0;
  double maximum = 0;
  double sum = 0;
  double mean = 0;
  double standardDeviation = 0;
};

inline constexpr int kMaxRequests = 1000;
inline constexpr int kTextBufferLimit = 2400;  // longest text of a control-file line or path

// Owned netCDF helpers; they are created by the netCDF code, which supplies the deleter.
template <class T>
using OwnedHelper = std::unique_ptr<T, void (*)(T*)>;

class ModelComponent : public GridAllocator {
 public:
  ModelComponent(DiagnosticsStream* stream, const std::string& controlFileName, bool writeAscii,
                 bool writeDouble, bool writeNetCDF, const std::string& inputDirectory,
                 const std::string& outputDirectory, int* mpiCellCounts,
                 std::vector<HaloSegment>* haloSendList, std::vector<HaloSegment>* haloReceiveList,
                 int spinUpFlag, std::vector<HydrologicResponseUnit>* spinUpUnits);
  // Only the initialised flag and the request array.
  ModelComponent();
  ~ModelComponent() override;

  ModelComponent(const ModelComponent&) = delete;
  ModelComponent& operator=(const ModelComponent&) = delete;

  // ---- run log, dates, progress ----
  // Process 0 appends "<ctime>: text\n" to "modell_<rank>.log"; never fails a run.
  void WriteModelLog(const std::string& text);
  // Sets the end date of the run (and its key).
  virtual void SetDate(int year, int month, int day, int hour, int minute);
  void SetProgressInterval(int hours) { progressInterval = hours; }
  int GetProgressInterval() const { return progressInterval; }
  double GetMinToIntEndHours() const { return minToIntEndHours; }
  void SetInitialised(int flag) { initialised = flag; }
  void SetModuleName(const std::string& name) { moduleName_ = name; }
  // The georeference of the grids of an input list; grids of other geometry are then
  // resampled onto the model grid (AcceptOtherGeometry).
  void SetInputGeoreference(double x, double y, double cellsize, GridMatrix mask);
  // Whether ReadGrid resamples a grid of another geometry instead of refusing it.
  void AcceptOtherGeometry(bool accept) { acceptsOtherGeometry_ = accept; }

  // ---- grid table ----
  // Index of the grid called name, 0 when absent; the search stops at the first entry
  // without file name or, unless alsoWithoutGrid, without grid.
  int FindGrid(const std::string& name, bool alsoWithoutGrid) const;
  // As FindGrid but to the first entry without grid name; FATAL 33 when absent.
  int RequireGrid(const std::string& name);
  int RequireOneOfThreeGrids(const std::string& name1, const std::string& name2,
                             const std::string& name3);
  int RequireOneOfFourGrids(const std::string& name1, const std::string& name2,
                            const std::string& name3, const std::string& name4);
  void RegisterGrid(int index, const std::string& fileName, GridMatrix grid, StackMatrix stack,
                    int levelCount, const std::string& gridName, int writeCode, int firstRow,
                    int lastRow);
  // The first free entry from `from` on, for a grid this component registers. A full table
  // (or none) ends the run (exit_codes::kGridTable) with the component's own FATAL text, which
  // names the table's size between fullBefore and fullAfter.
  int FreeEntryFrom(int from, const char* fullBefore, const char* fullAfter = "") const;
  // The same searches and registration under a name of the catalogue.
  int FindGrid(const GridRef& name, bool alsoWithoutGrid) const {
    return FindGrid(NameOf(name), alsoWithoutGrid);
  }
  int RequireGrid(const GridRef& name) { return RequireGrid(NameOf(name)); }
  void RegisterGrid(int index, const std::string& fileName, GridMatrix grid, StackMatrix stack,
                    int levelCount, const GridRef& gridName, int writeCode, int firstRow,
                    int lastRow) {
    RegisterGrid(index, fileName, grid, stack, levelCount, NameOf(gridName), writeCode, firstRow,
                 lastRow);
  }
  // Whether an entry is called name, searched as RequireGrid searches.
  bool HasGridNamed(const std::string& name) const { return SearchGridName(name) > 0; }
  // The grid of the entry called name (FindGrid without grid-less entries); null if absent.
  GridMatrix FindGridMatrix(const GridRef& name) const;
  // The grid or stack of the entry called name; absent: the message of RequireGrid, 33.
  GridMatrix RequireGridMatrix(const GridRef& name);
  StackMatrix RequireStack(const GridRef& name);

  // ---- grid contract (core/grid_catalogue.h) ----
  // Whether the condition `when` of a row of its table of reads holds: 0 always holds,
  // kInSpinUp in a run with spin-up units; a component that reads by the order of snow
  // and interception answers kWhenInterceptionFirst and kWhenSnowFirst itself; its own
  // conditions are above 0.
  virtual bool Holds(int when) const;
  // The members 1..n of its every-member reads of family; -1 when it reads none.
  virtual int MemberCount(GridFamily family) const;
  // Whether it takes part in the run (a sub-model with its switch on).
  virtual bool IsSwitchedOn() const { return true; }
  // What it reads and publishes; null for a component that declares nothing.
  virtual const GridContract* GetGridContract() const { return nullptr; }
  // Binds the rows of table that belong to the binding's stage and whose condition holds,
  // in table order: each is looked up with the search of its need (a missing required
  // grid or choice ends the run with exit code 33) and its grid, stack, index or found
  // name is stored in target's fields (null and 0 for an absent optional one).
  template <class Target, std::size_t N>
  void BindGrids(const GridRead<Target> (&table)[N], std::type_identity_t<Target>& target,
                 GridBinding binding = {});
  // The grid-table name of ref (member m of an every-member reference); a family member
  // without instance is this component's own (its module name).
  std::string NameOf(const GridRef& ref, int member = GridRef::kNoMember) const;
  // Reads that many components share, into the base's fields: the decomposition grids
  // (optional: a run of one process may have none) and the spin-up unit grids (required
  // in a run with spin-up units). A component lists them in its contract and binds them
  // with BindGrids(table, *this).
  static const GridRead<ModelComponent> kDecompositionReads[2];
  static const GridRead<ModelComponent> kSpinUpUnitReads[2];
  void UnregisterGrid(int index);
  // The decomposition grids from the grid table when the object does not know them yet
  // (they stay unknown when the table has none).
  void BindRegionGrids();
  // Grid output control: accumulate and write the entry's grid or stack as its write code asks.
  void WriteGridOutputs(int index, int gather, bool suppressEnd);
  void WriteStackOutputs(int index);
  // The whole-domain grid or stack of the entry written once under name in the object's
  // formats, gathered from the processes that own its cells (collective).
  void WriteWholeGrid(int index, const std::string& name);
  void WriteWholeStack(int index, const std::string& name);

  // ---- control file ----
  // FATAL "error in control file, <what>; <where>not found!", exit code 17.
  [[noreturn]] void ReportControlFileError(const std::string& what, const std::string& where);
  // FATAL "error in control file, <what><where>: "<text>" <refusal>", exit code code (17
  // unless given): a word that begins like a number but is none as a whole, is not finite
  // or does not fit its type (RefusalOf gives the words).
  [[noreturn]] void RefuseControlValue(const std::string& what, const std::string& where,
                                       const std::string& text, const char* refusal,
                                       int code = exit_codes::kControlFileKey);
  // One number at the position of file as ScanNumber reads it, the rest of its line left
  // unread: true when read, false when no number stands there (the position is left at the
  // word); a word that only begins like one is refused, RefuseControlValue(what, where).
  bool ScanControlNumber(std::FILE* file, int& target, const std::string& what,
                         const std::string& where, int code = exit_codes::kControlFileKey);
  bool ScanControlNumber(std::FILE* file, double& target, const std::string& what,
                         const std::string& where, int code = exit_codes::kControlFileKey);
  // A value whose physics bounds it (an albedo, a fraction) outside low..high: FATAL
  // "error in control file, <what><module>: <value> lies outside <low> to <high>", 17.
  void RequireWithin(double value, double low, double high, const std::string& what);
  [[noreturn]] void ReportWriteError(const std::string& file, int code);  // exit code 18
  [[noreturn]] void ReportReadError(const std::string& file, int code);   // exit code 19
  // One value at the position of file (leading white space, blank lines included, is
  // skipped); the rest of its line is skipped. A value that cannot be read writes the
  // "--> In ." entry, the next word of the file, then ReportControlFileError(what, module).
  // Returns the count of values read (1).
  int ReadControlValue(std::FILE* file, int& target, const std::string& what);
  int ReadControlValue(std::FILE* file, long& target, const std::string& what);
  int ReadControlValue(std::FILE* file, double& target, const std::string& what);
  int ReadControlValue(std::FILE* file, std::string& target, const std::string& what);
  // Two values on one line ("%s%d" and the like); fewer than two: ReportControlFileError.
  int ReadControlPair(std::FILE* file, std::string& first, int& second, const std::string& what);
  int ReadControlPair(std::FILE* file, int& first, int& second, const std::string& what);
  int ReadControlPair(std::FILE* file, double& first, double& second, const std::string& what);
  int ReadControlPair(std::FILE* file, std::string& first, std::string& second,
                      const std::string& what);
  int ReadControlPair(std::FILE* file, std::string& first, double& second, const std::string& what);
  // Rewinds controlFile and reads the first word of each line until one equals header.
  // At the end of the file: false, or with required FATAL 17 ("(EOF)").
  bool SeekSection(const std::string& header, bool required);
  // Opens controlFileName for reading (binary); false when it cannot be opened.
  bool OpenControlFile();
  void CloseControlFile();

  // Runs work on every process; when it fails on any, every process ends with the largest
  // exit code (a process that failed alone would leave the others waiting). Collective.
  void RunAgreed(const std::function<void()>& work);

  // ---- running statistics ----
  void ResetStatistics(double nodata);
  void AddToStatistics(double value, double weight);
  StatisticsSummary GetStatistics() const;

  static double InterpolateLinear(double x1, double y1, double x2, double y2, double x);

  // Frees what the base owns; subclasses free their own grids first, then call this.
  virtual void ReleaseModule();

  // ---- grid and stack files (declarations owned by the grid-file code) ----
  // Reads a grid file (ASCII, binary float or double, netCDF "file<var>step", GIF) into
  // grid. Collective unless localOnly (process 0 alone). fillcode 1: nodata holes of the
  // zone area take the nearest value (strictFill) or fillValue; 2: fillValue. allocate:
  // grid is allocated here (process 0 all rows when keepWhole, else every process its
  // own rows, with one halo row on each side when withHalo); else grid must hold them.
  // A file whose header does not describe the model grid (its size, corner, cell size or a
  // nodata value above the model's) is resampled only where the component accepts other
  // geometries (AcceptOtherGeometry); elsewhere it ends the run with FATAL 22 naming the
  // file and both headers. values: a grid of codes fills its holes with codes.
  virtual void ReadGrid(const std::string& name, GridMatrix& grid, int fillcode = 0,
                        bool allocate = true, bool verbose = true, double fillValue = 0,
                        bool strictFill = false, bool keepWhole = false, bool localOnly = false,
                        bool withHalo = false, GridValues values = GridValues::kMeasures);
  // A state read at the start of a run: every own cell of the domain must hold a finite
  // value within lowest..highest (storages, counters and temperatures in K are never
  // negative); else FATAL 22 naming the file, the cell and the value. Collective: every
  // process ends with the first such cell in row order.
  void CheckStateGrid(const std::string& fileName, GridMatrix grid, double lowest = 0,
                      double highest = kNoUpperBound);
  static constexpr double kNoUpperBound = 1e308;
  // A grid checked cell by cell: problem(row, column, value) gives, for an own cell of the
  // domain, the text that refuses its value ("" to take it). The first refused cell in row
  // order over all processes ends the run: process 0 writes "FATAL: " what " holds " value
  // " at row " r ", column " c and the problem, exit code 22. Collective.
  void RefuseGridCells(const std::string& what, GridMatrix grid,
                       const std::function<std::string(int, int, double)>& problem);
  // An input grid of geometry (river depths, widths): at every own cell of the domain
  // nodata (none) or a finite value within lowest..highest; else as RefuseGridCells,
  // naming the file.
  void CheckGeometryGrid(const std::string& fileName, GridMatrix grid, double lowest,
                         double highest);
  // The range of one value of a state stack; the grid's nodata passes where allowed (the
  // levels of an empty snow layer).
  struct StateRange {
    double lowest = 0;
    double highest = kNoUpperBound;
    bool nodataAllowed = false;
  };
  // A state stack read at the start: levels firstLevel..lastLevel of every own cell of the
  // domain must hold a value within range(row, column, level); else FATAL 22 naming the
  // file, the level ("<levelWord> <k>"), the cell and the value. Collective as
  // CheckStateGrid.
  void CheckStateStack(const std::string& fileName, StackMatrix stack, int firstLevel,
                       int lastLevel, const std::function<StateRange(int, int, int)>& range,
                       const char* levelWord = "layer");
  // Writes a whole grid (absent rows as nodata): netcdf before ascii before binary;
  // isDouble chooses 8-byte values. Binary files carry the statistics in the header.
  virtual void WriteGrid(const std::string& name, GridMatrix grid, bool ascii, bool isDouble,
                         bool netcdf);
  // As WriteGrid, but cells outside each row's RowColumnRange become nodata in grid itself.
  virtual void WriteMaskedGrid(const std::string& name, GridMatrix grid, bool ascii, bool isDouble,
                               bool netcdf);
  // Reads a text or binary stack into a new stack; returns its highest level L. Collective.
  virtual int ReadStack(const std::string& name, StackMatrix& stack, bool keepWhole);
  // Writes levels 0..levels of a stack; binary files are written by all processes together.
  virtual void WriteStack(const std::string& name, StackMatrix stack, int levels, bool ascii,
                          bool isDouble, bool netcdf);
  void ReadNetCDFInto(const std::string& wholeName, const std::string& shownName,
                      GridMatrix target);
  void ReadGifInto(const std::string& shownName, GridMatrix target);
  void FillGridHoles(const std::string& shownName, GridMatrix target, double fileNodata,
                     int fillcode, double fillValue, bool strictFill, bool verbose,
                     GridValues values);
  void WriteGridFile(const std::string& name, GridMatrix grid, bool ascii, bool isDouble,
                     bool netcdf, bool masked);
  // A new output file for FinishOutputFile (no buffer of its own); FATAL 26 when it cannot
  // be made. name holds the output directory already.
  std::FILE* CreateOutputFile(const std::string& name, bool text);
  // The ASCII file of WriteGrid (WriteMaskedGrid when masked) of grid as a whole-domain
  // copy gathered on process 0 would give it, written by the processes together: each
  // converts the rows of its band (a row shared by bands: its highest owner) and writes
  // them to their place in the file, which process 0 makes and heads. Collective; needs
  // the region grid. The file is complete once every process has waited for its files.
  void WriteAsciiGridTogether(const std::string& name, GridMatrix grid, bool masked);
  // The same for the ASCII file of WriteStack of the stack of entry index.
  void WriteAsciiStackTogether(const std::string& name, int index);
  // The cells west of the first and east of the last column of each row's RowColumnRange
  // become nodata (a row without range: all of it), in grid itself.
  void MaskOutsideColumnRanges(GridMatrix grid);
  // One netCDF time slice of grid, or levels 0..levels of stack.
  void WriteNetCDFSlices(const std::string& name, GridMatrix grid, StackMatrix stack, int levels,
                         bool isDouble);
  // ---- end grid and stack files ----
  // ---- MPI services (declarations owned by the MPI code) ----
  // Strip transfers between process 0 (whole domain) and the owners of the cells. A null
  // grid or stack means that of the grid-table entry index; stacks take its level count.
  void ScatterGrid(int index, GridMatrix grid);
  void GatherGrid(int index, GridMatrix grid);
  // A new whole-domain grid on process 0 (caller frees rows 1..nrows); null elsewhere.
  GridMatrix GatherGridCopy(int index, GridMatrix grid);
  void GatherStack(int index, StackMatrix stack);
  StackMatrix GatherStackCopy(int index, StackMatrix stack);
  // index > 0: the entry's stack and level count; else both given (levelCount 0: FATAL 1010).
  void MPIScatterStack(int index, StackMatrix stack, int levelCount);
  // Scatter of a stack with levels 0..levels (any levels >= 0).
  void ScatterStackLevels(StackMatrix stack, int levels);
  // Halo exchanges along HaloReceiveList and HaloSendList (index < 0: nothing).
  void ExchangeGridHalo(int index, GridMatrix grid);
  // The halo exchange of several grids (entry index and grid, as above) with one wait for
  // all of them; whileTravelling (when given) runs after the messages are posted and before
  // they are waited for, so that a reduction or other work overlaps them. The messages are
  // those of one ExchangeGridHalo per grid.
  struct HaloGrid {
    int index;
    GridMatrix grid;
  };
  void ExchangeGridHalos(const std::vector<HaloGrid>& grids,
                         const std::function<void()>& whileTravelling = {});
  void ExchangeStackHalo(int index, StackMatrix stack, int levels = -1);
  void PostHaloReceives(int index, GridMatrix grid);
  void PostHaloSends(int index, GridMatrix grid);
  void WaitHaloRequests(int flag);
  // Values of the mask cells (mask grid above nodata) of other processes to process 0
  // (into target when given, else the value grid), and back.
  void GatherRegionCells(int valueIndex, int maskIndex, const int* counts, GridMatrix target);
  void ScatterRegionCells(int valueIndex, int maskIndex, const int* counts);
  // ---- end MPI services ----

  // ---- fields ----
  // Set by the sub-model base.
  int zoneOutputCount = 0;
  int* zoneOutputList = nullptr;
  double minToIntEnd = 0;       // minutes
  double minToIntEndHours = 0;  // hours

  int daysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

  std::string scratchText1;  // free for subclasses
  std::string scratchText2;  // the sub-model base builds its "[name]" header here

  std::string controlFileName;
  std::FILE* controlFile = nullptr;  // null while closed

  MPI_Request requests[kMaxRequests];
  int requestCount = 0;

  RunningStatistics statistics;
  ModelGridGeometry geometry;

  // Georeference of input rasters that do not match the model grid.
  double inputX = 0;
  double inputY = 0;
  double inputCellsize = 0;
  GridMatrix inputMask = nullptr;
  bool acceptsOtherGeometry_ = false;

  // GIF value mapping.
  double gifX1 = 0.0767528404;
  double gifF1 = 8.916787e-05;
  double gifX2 = 0.0767528404;
  double gifF2 = 8.916787e-05;
  int gifThreshold = 127;

  double gridHeader[12] = {};  // of the last grid file read

  // Zone links.
  ZoneRecord* zoneRecords = nullptr;
  int* zoneIndex = nullptr;                  // indexed by zone code
  RowColumnRange* rowColumnRange = nullptr;  // indexed by row
  int zoneCount = 0;
  int maxZoneCode = 0;

  ModelDate currentDate;  // date of the step being output
  ModelDate startDate;
  ModelDate endDate;
  int endDateKey = 0;

  MultiLayerLandUseRecord* multiLayerLandUseTable = nullptr;
  LandUseRecord* landUseTable = nullptr;
  SoilRecord* soilTable = nullptr;
  IrrigationRecord* irrigationTable = nullptr;

  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;  // else 4-byte binary values
  bool writeNetCDFGrids = false;

  std::string outputDirectory;  // empty: names are used as given
  std::string inputDirectory;

  int timeStepMinutes = 0;
  GridTable* gridTable = nullptr;

  GridMatrix mpiRegions = nullptr;  // grids::kMpiRegions: owner process of each cell
  GridMatrix mpiHelper = nullptr;   // grids::kMpiHelper: strip lists per row
  int mpiRank = 0;
  int mpiSize = 1;
  int* MPICellCounts = nullptr;
  std::vector<HaloSegment>* HaloSendList = nullptr;
  std::vector<HaloSegment>* HaloReceiveList = nullptr;

  int spinUpFlag = 0;
  std::vector<HydrologicResponseUnit>* spinUpUnits = nullptr;
  GridMatrix hydrologicResponseUnitGrid = nullptr;
  GridMatrix masterHydrologicResponseUnitGrid = nullptr;
  int interpolatorGridIndex = 0;

  int progressInterval = 0;  // hours

  OwnedHelper<NetCDFGridWriter> netCDFWriter{nullptr, nullptr};
  OwnedHelper<NetCDFInputCache> netCDFCache{nullptr, nullptr};

 private:
  template <class T>
  int ReadOneValue(std::FILE* file, T& target, const std::string& what);
  template <class A, class B>
  int ReadTwoValues(std::FILE* file, A& first, B& second, const std::string& what);
  [[noreturn]] void ReportMissingGrids(const std::string& nameList);
  // Index of the entry called name, searched to the first entry without grid name; 0 if absent.
  int SearchGridName(const std::string& name) const;

  // The entry index of a read (member m of its every-member names); 0 for an absent
  // optional one.
  int LookUpRead(const GridReadSpec& read, int member);
  template <class Target>
  void BindRead(const GridRead<Target>& read, Target& target, int member);
  // The member count of an every-member read; a reader without one is a fault of the code.
  int MembersOf(const GridReadSpec& read) const;
  static int FirstMemberOf(const GridReadSpec& read) {
    return read.grids.refs[0].entry->FirstMember();
  }
};

template <class Target>
void ModelComponent::BindRead(const GridRead<Target>& read, Target& target, int member) {
  const int index = LookUpRead(read.AsRead(), member);
  const GridTableEntry* entry = index > 0 ? &(*gridTable)[index] : nullptr;
  GridMatrix grid = entry != nullptr ? entry->grid : nullptr;
  if (read.members != nullptr) {
    (target.*read.members)[static_cast<std::size_t>(member)] = grid;
  } else if (read.grid != nullptr) {
    target.*read.grid = grid;
  }
  if (read.stack != nullptr) target.*read.stack = entry != nullptr ? entry->stack : nullptr;
  if (read.index != nullptr) target.*read.index = index;
  if (read.foundName != nullptr)
    target.*read.foundName = entry != nullptr ? entry->gridName : std::string();
}

template <class Target, std::size_t N>
void ModelComponent::BindGrids(const GridRead<Target> (&table)[N],
                               std::type_identity_t<Target>& target, GridBinding binding) {
  auto bound = [&](const GridRead<Target>& read) {
    return read.stage == binding.stage && Holds(read.when);
  };
  auto everyMember = [](const GridRead<Target>& read) { return read.members != nullptr; };
  std::size_t i = 0;
  while (i < N) {
    const GridRead<Target>& read = table[i];
    if (!bound(read)) {
      ++i;
      continue;
    }
    if (!everyMember(read)) {
      BindRead(read, target, GridRef::kNoMember);
      ++i;
      continue;
    }
    // The every-member rows bound together: this one, or its neighbours layer by layer.
    std::size_t end = i + 1;
    // Neighbours of another family (members from 0 instead of 1) start a block of their own.
    if (binding.layerByLayer)
      while (end < N && everyMember(table[end]) && table[end].stage == binding.stage &&
             FirstMemberOf(table[end].AsRead()) == FirstMemberOf(read.AsRead()))
        ++end;
    int first = 1;
    int largest = 0;
    for (std::size_t j = i; j < end; ++j) {
      if (!bound(table[j])) continue;
      const int count = MembersOf(table[j].AsRead());
      (target.*table[j].members).assign(static_cast<std::size_t>(count) + 1, nullptr);
      first = std::min(first, FirstMemberOf(table[j].AsRead()));
      largest = std::max(largest, count);
    }
    for (int m = first; m <= largest; ++m)
      for (std::size_t j = i; j < end; ++j)
        if (bound(table[j]) && m >= FirstMemberOf(table[j].AsRead()) &&
            m <= MembersOf(table[j].AsRead()))
          BindRead(table[j], target, m);
    i = end;
  }
}

}  // namespace hydmo
