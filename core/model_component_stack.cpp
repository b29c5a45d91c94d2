// Stacks (a column of levels 0..L per cell) in text and binary files. Binary stacks
// pass through no single process: every process reads and writes its own rows with
// MPI file I/O.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_file.h"
#include "core/model_component.h"
#include "core/output_files.h"
#include "core/run_files.h"
#include "core/signals.h"

namespace hydmo {

namespace {

// The values cross the broadcast as a plain int in SharedStackInfo, so they must stay the same on
// all processes of a run.
enum class StackFormat : int { kText = 1, kFloat = 2, kDouble = 3 };

// What process 0 learns from the file header and sends to the others. It is broadcast as raw
// bytes, so it may hold plain data only: a pointer or a std::string in it would be meaningless on
// the receiving side.
struct SharedStackInfo {
  char fileName[kTextBufferLimit + 1];
  int format;
  // Index of the top level, not the number of levels: 3 means four values per cell.
  int levels;
  double header[6];
};

// Largest level index a stack file may claim before its size is taken for garbage.
inline constexpr double kMaxStackLevel = 1.0e6;

// Shortens long paths for the geometry message; a text of n characters or fewer comes back whole.
// With n = 3, "abcdef" gives "def".
std::string LastCharacters(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

// Returns the top level index and points stack to a new allocation. Process 0 identifies the
// format and checks the geometry, then broadcasts the result. Binary files without keepWhole are
// then read by each process for its own rows; text files and kept stacks are read whole by process
// 0 and scattered. The function contains collective MPI calls, so all processes must call it
// together and with the same keepWhole.
int ModelComponent::ReadStack(const std::string& nameIn, StackMatrix& stack, bool keepWhole) {
  InterruptShield shield;
  // A file this process still writes in the background is complete before anything is read.
  WaitForOutputFiles();
  DiagnosticsStream& diag = *diagnostics_;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  std::string name = nameIn.substr(0, kTextBufferLimit);
  MakeFullPath(inputDirectory, name);

  SharedStackInfo info{};
  std::FILE* file = nullptr;
  // Content of a text file, filled once on process 0 and scanned twice: first for the header,
  // later for the cells.
  std::vector<char> text;
  // Clears the handle before closing, so a second call does nothing and reports success. The error
  // paths can therefore call it without knowing whether the file is still open.
  auto closeFile = [&]() {
    std::FILE* f = file;
    file = nullptr;
    return f == nullptr || std::fclose(f) == 0;
  };
  // Releases the file first, because the throw leaves the function at once.
  auto fail = [&](int code) {
    closeFile();
    ThrowExitCode(code);
  };

  if (mpiRank == 0) {
    file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      diag << "FATAL: error opening " << name << kEndEntry;
      ThrowExitCode(exit_codes::kGridOpen);
    }
    NoteInputFile(name, "a stack read by " + moduleName_);
    diag << "reading " << name << " for " << moduleName_ << "..." << kEndEntry;
    double h[kHeaderValues] = {};
    char first[5] = {};
    const std::size_t got = std::fread(first, 1, 5, file);
    StackFormat format;
    if (got == 5 && std::memcmp(first, "stack", 5) == 0) {
      format = StackFormat::kText;
      // The header scan expects the first key word, whose five characters have just been consumed.
      std::rewind(file);
      if (!ReadRemainingFile(file, text)) {
        diag << "FATAL: error reading from " << name << kEndEntry;
        fail(exit_codes::kGridFormat);
      }
      TextScanner scanner(text);
      // The text header is a series of word and number pairs. Only the position of a number
      // counts; the words are not compared with anything.
      for (double& value : h) {
        std::string_view word;
        if (!scanner.NextWord(word) || !scanner.NextNumber(value)) {
          diag << "FATAL: error reading from " << name << kEndEntry;
          fail(exit_codes::kGridFormat);
        }
      }
    } else {
      // A binary file does not state its precision. The header is read as doubles first, and the
      // nodata value in slot 5 shows whether that reading was right.
      std::rewind(file);
      if (std::fread(h, sizeof(double), kHeaderValues, file) != kHeaderValues) {
        diag << "FATAL: error reading from " << name << kEndEntry;
        fail(exit_codes::kGridFormat);
      }
      if (h[5] == kBinaryNodata) {
        format = StackFormat::kDouble;
      } else {
        // Second attempt on the same bytes: twelve floats take up 48 of the 96 bytes read as
        // doubles. The constant is narrowed before the comparison because the file holds it
        // rounded to float.
        float f[kHeaderValues];
        std::memcpy(f, h, sizeof f);
        if (f[5] != static_cast<float>(kBinaryNodata)) {
          diag << "FATAL: could not recognise file format (ascii, single float or double float) "
                  "for stack "
               << name << kEndEntry;
          fail(exit_codes::kGridFormat);
        }
        format = StackFormat::kFloat;
        // From here on the header is in h as double, whatever the format of the file.
        for (int i = 0; i < kHeaderValues; ++i) h[i] = f[i];
      }
    }
    const double levels = std::floor(h[11]);
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // it. The test also has to come before the cast to int below, which is undefined for values
    // out of range.
    if (!(levels >= 0 && levels <= kMaxStackLevel)) {
      diag << "FATAL: error reading from " << name << " (level count " << h[11] << ")" << kEndEntry;
      fail(exit_codes::kGridFormat);
    }
    // The corners are compared after rounding down, so 4500.2 in the file matches 4500.0 in the
    // model. Cell size and nodata value must be exactly equal.
    const bool sameGeometry = std::floor(h[0]) == ncols && std::floor(h[1]) == nrows &&
                              std::floor(h[2]) == std::floor(geometry.xllcorner) &&
                              std::floor(h[3]) == std::floor(geometry.yllcorner) &&
                              h[4] == geometry.cellsize && h[5] == nodata;
    if (!sameGeometry) {
      const std::string zoneName = gridTable != nullptr ? (*gridTable)[1].fileName : std::string();
      const double model[6] = {static_cast<double>(ncols), static_cast<double>(nrows),
                               geometry.xllcorner,         geometry.yllcorner,
                               geometry.cellsize,          nodata};
      diag << "FATAL: " << name << " has not the specified grid measures (in " << moduleName_
           << ")\n"
           << LastCharacters(zoneName, 35) << " " << LastCharacters(name, 35);
      // One line per measure, the model's value before the file's: columns, rows, the two corners,
      // cell size, nodata.
      for (int i = 0; i < 6; ++i) diag << "\n" << model[i] << " " << h[i];
      diag << kEndEntry;
      if (!closeFile()) {
        diag << "FATAL: error closing stack (1) " << name << kEndEntry;
        ThrowExitCode(exit_codes::kGridClose);
      }
      ThrowExitCode(exit_codes::kStackGeometry);
    }
    std::snprintf(info.fileName, sizeof info.fileName, "%s", name.c_str());
    info.format = static_cast<int>(format);
    info.levels = static_cast<int>(levels);
    std::copy(h, h + 6, info.header);
  }

  // Before this call only process 0 knows format and level count; after it all processes take the
  // same branches below, which the later collective calls depend on.
  MPI_Bcast(&info, static_cast<int>(sizeof info), MPI_BYTE, 0, MPI_COMM_WORLD);
  const auto format = static_cast<StackFormat>(info.format);
  const int levels = info.levels;
  // Values per cell, since the levels run from 0 to levels inclusive.
  const int depth = levels + 1;
  // Process 0 needs room for all rows when it reads the file alone. In the other cases a process
  // allocates just its own band.
  const bool whole = mpiRank == 0 && (format == StackFormat::kText || keepWhole);
  int first = 1;
  int last = nrows;
  if (!whole) {
    // Without a valid band the process takes the whole grid: FirstOwnRow = 0 and LastOwnRow = 0
    // give rows 1 to nrows.
    first = geometry.FirstOwnRow >= 1 ? geometry.FirstOwnRow : 1;
    last = geometry.LastOwnRow >= first ? std::min(geometry.LastOwnRow, nrows) : nrows;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  stack = Alloc3DMatrix(first, last, 1, ncols, levels, nrows);

  const bool isDouble = format == StackFormat::kDouble;
  if (format != StackFormat::kText && !keepWhole) {
    // The C handle served only for the header; the cells are read through a separate MPI handle.
    if (mpiRank == 0 && !closeFile()) {
      diag << "FATAL: error closing grid " << name << kEndEntry;
      ThrowExitCode(exit_codes::kGridClose);
    }
    MPI_File fh;
    // Opening is collective. The broadcast name is used, so that all processes open the very path
    // that process 0 has checked.
    if (MPI_File_open(MPI_COMM_WORLD, info.fileName, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh) !=
        MPI_SUCCESS) {
      diag << "FATAL: error opening " << info.fileName << kEndEntry;
      ThrowExitCode(exit_codes::kGridOpen);
    }
    const std::size_t perRow = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(depth);
    const std::size_t count = perRow * static_cast<std::size_t>(last - first + 1);
    const int valueSize = isDouble ? 8 : 4;
    std::vector<char> buffer(count * static_cast<std::size_t>(valueSize));
    // Byte position of this band: twelve header values, then the rows before it. With 100 columns,
    // levels = 3, first = 11 and doubles, perRow is 400 and the offset is (12 + 10 * 400) * 8 =
    // 32096. The factors are widened to MPI_Offset first, so large stacks do not overflow an int.
    const MPI_Offset offset =
        (12 + static_cast<MPI_Offset>(first - 1) * static_cast<MPI_Offset>(perRow)) * valueSize;
    const MPI_Datatype type = isDouble ? MPI_DOUBLE : MPI_FLOAT;
    MPI_Status status;
    int got = 0;
    // MPI takes the element count as int, so its range is tested before the cast. A read that
    // meets the end of the file can still return success, so the number of values received is
    // compared as well.
    const bool ok = count <= static_cast<std::size_t>(INT32_MAX) &&
                    MPI_File_read_at(fh, offset, buffer.data(), static_cast<int>(count), type,
                                     &status) == MPI_SUCCESS &&
                    MPI_Get_count(&status, type, &got) == MPI_SUCCESS &&
                    static_cast<std::size_t>(got) == count;
    // Closed before the result is looked at, so the handle is released on the error path too.
    MPI_File_close(&fh);
    if (!ok) {
      diag << "FATAL: error reading " << (isDouble ? "double" : "float") << " stack "
           << info.fileName << "at row " << first << kEndEntry;
      ThrowExitCode(exit_codes::kGridFormat);
    }
    for (int r = first; r <= last; ++r) {
      // The pointer to level 0 of column 1 is used for the whole row, which relies on
      // Alloc3DMatrix placing the cells of a row one after the other.
      double* cells = stack[r][1];
      const char* from = buffer.data() + static_cast<std::size_t>(r - first) * perRow * valueSize;
      if (isDouble) {
        std::memcpy(cells, from, perRow * sizeof(double));
      } else {
        for (std::size_t i = 0; i < perRow; ++i) {
          float v;
          // Copied bytewise because a char buffer may not be accessed as float directly.
          std::memcpy(&v, from + i * 4, 4);
          cells[i] = v;
        }
      }
    }
    return levels;
  }

  if (mpiRank == 0) {
    const std::size_t perRow = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(depth);
    if (format == StackFormat::kText) {
      // The header was verified in the first scan, so this one only steps over it and ignores the
      // return values.
      TextScanner scanner(text);
      for (int i = 0; i < kHeaderValues; ++i) {
        std::string_view word;
        double skip;
        scanner.NextWord(word);
        scanner.NextNumber(skip);
      }
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
          for (int l = 0; l <= levels; ++l)
            if (!scanner.NextNumber(stack[r][c][l])) {
              diag << "FATAL: error reading ascii stack " << name << "at row " << r << ", column "
                   << c << ", level " << l << kEndEntry;
              // Freed and set to null before the throw, so the caller is not left with a pointer
              // to released memory.
              Free3DMatrix(stack, first, last);
              stack = nullptr;
              fail(exit_codes::kGridFormat);
            }
      // Swapping with an empty vector gives the memory back before the scatter; clear() would keep
      // the capacity.
      std::vector<char>().swap(text);
    } else {
      // Back to the first cell. Format detection read 96 bytes, but in a float file the cells
      // already begin at byte 48.
      std::fseek(file, static_cast<long>(kHeaderValues) * (isDouble ? 8 : 4), SEEK_SET);
      std::vector<float> scratch(isDouble ? 0 : perRow);
      for (int r = 1; r <= nrows; ++r) {
        double* cells = stack[r][1];
        bool ok;
        if (isDouble) {
          ok = std::fread(cells, sizeof(double), perRow, file) == perRow;
        } else {
          ok = std::fread(scratch.data(), sizeof(float), perRow, file) == perRow;
          // Nothing is copied after a short read, as the scratch row is then incomplete.
          for (std::size_t i = 0; ok && i < perRow; ++i) cells[i] = scratch[i];
        }
        if (!ok) {
          diag << "FATAL: error reading " << (isDouble ? "double" : "float") << " stack " << name
               << "at row " << r << kEndEntry;
          Free3DMatrix(stack, first, last);
          stack = nullptr;
          fail(exit_codes::kGridFormat);
        }
      }
    }
    if (!closeFile()) {
      diag << "FATAL: error closing stack (2) " << name << kEndEntry;
      ThrowExitCode(exit_codes::kGridClose);
    }
  }

  // Every process gets its cells from process 0; every level of the other cells of its rows
  // becomes nodata (level 0 too: a cell outside the basin keeps, on any number of
  // processes, the nodata that one process reads there from the file).
  ScatterStackLevels(stack, levels);
  // mpiRegions holds the rank that owns each cell. Process 0 is left out of the fill.
  if (mpiRank != 0 && mpiRegions != nullptr) {
    for (int r = first; r <= last; ++r) {
      if (mpiRegions[r] == nullptr) continue;
      for (int c = 1; c <= ncols; ++c)
        if (mpiRegions[r][c] != mpiRank) std::fill(stack[r][c], stack[r][c] + depth, nodata);
    }
  }
  // Only text files get here, since binary files without keepWhole returned earlier. Process 0
  // swaps the full stack for one with just its own rows, so that it holds the same kind of band as
  // the other processes.
  if (mpiRank == 0 && !keepWhole) {
    const int ownFirst = geometry.FirstOwnRow >= 1 ? geometry.FirstOwnRow : 1;
    const int ownLast =
        geometry.LastOwnRow >= ownFirst ? std::min(geometry.LastOwnRow, nrows) : nrows;
    if (ownFirst != 1 || ownLast != nrows) {
      StackMatrix own = Alloc3DMatrix(ownFirst, ownLast, 1, ncols, levels, nrows);
      // Column 0 is counted as well, because the copy starts at column index 0: 100 columns with 4
      // values per cell make 404 doubles.
      const std::size_t cells = static_cast<std::size_t>(ncols + 1) * depth;
      for (int r = ownFirst; r <= ownLast; ++r)
        std::copy(stack[r][0], stack[r][0] + cells, own[r][0]);
      // The bounds must be those of the allocation, which for process 0 was the whole grid here.
      Free3DMatrix(stack, 1, nrows);
      stack = own;
    }
  }
  return levels;
}

// Writes levels 0 to levels of all cells. netcdf takes precedence over ascii. Process 0 alone
// writes those two formats from its own stack, so values of other processes must have been
// gathered there before. In binary form each process writes its own cells at computed offsets. All
// processes have to call this with the same arguments for name, levels and format, because the
// barrier and the file calls are collective.
void ModelComponent::WriteStack(const std::string& nameIn, StackMatrix stack, int levels,
                                bool ascii, bool isDouble, bool netcdf) {
  InterruptShield shield;
  DiagnosticsStream& diag = *diagnostics_;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const int depth = levels + 1;
  std::string name = nameIn.substr(0, kTextBufferLimit);
  MakeFullPath(outputDirectory, name);
  // A process may hold no stack at all or only some of its rows; rows it lacks are written as
  // nodata.
  auto held = [&](int r) { return stack != nullptr && stack[r] != nullptr; };

  if (netcdf) {
    if (mpiRank == 0) WriteNetCDFSlices(name, nullptr, stack, levels, isDouble);
    return;
  }
  // Process 0 read the input stacks.
  if (mpiRank == 0) RefuseOverwritingInput(diagnostics_, name, "a stack written by " + moduleName_);

  // A stack's main level is also written as a grid under the stack's name, possibly still
  // in the background on any process: all of it lands before the stack replaces it.
  WaitForOutputFile(name);
  // Each process has waited only for its own background writing; the barrier extends that to all
  // of them before anyone opens the file.
  if (mpiSize > 1) MPI_Barrier(MPI_COMM_WORLD);

  if (ascii) {
    if (mpiRank != 0) return;
    errno = 0;
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) {
      // Saved at once, because the output to the diagnostics may change errno.
      const int error = errno;
      diag << "FATAL: error opening " << name << " (" << std::string(std::strerror(error)) << ")"
           << kEndEntry;
      ThrowExitCode(exit_codes::kOutputCreate);
    }
    // The header goes out together with the first row in a single fwrite.
    std::string out = FormatAsciiStackHeader(ncols, nrows, geometry.xllcorner, geometry.yllcorner,
                                             geometry.cellsize, nodata, levels);
    bool ok = true;
    for (int r = 1; r <= nrows && ok; ++r) {
      for (int c = 1; c <= ncols; ++c)
        for (int l = 0; l <= levels; ++l) {
          AppendGeneral(out, held(r) ? stack[r][c][l] : nodata);
          out.push_back('\n');
        }
      ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
      out.clear();
    }
    if (!ok) {
      // ReportWriteError does not return, so the file is closed first.
      std::fclose(file);
      ReportWriteError(name, exit_codes::kWriteError);
    }
    // Buffered data may reach the disk only at this point, so a full disk can show up here first.
    if (std::fclose(file) != 0) {
      diag << "FATAL: error closing " << name << kEndEntry;
      ThrowExitCode(exit_codes::kOutputClose);
    }
    return;
  }

  // Binary: every process writes one piece of the file.
  const int valueSize = isDouble ? 8 : 4;
  MPI_File fh;
  // This mode does not empty an existing file; the size set at the end cuts off any older, longer
  // content.
  if (MPI_File_open(MPI_COMM_WORLD, name.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL,
                    &fh) != MPI_SUCCESS) {
    diag << "FATAL: error creating " << name << " for writing in binary mode." << kEndEntry;
    ThrowExitCode(exit_codes::kOutputCreate);
  }
  bool ok = true;
  std::vector<char> piece;
  // Appends one value to the pending piece in the precision of the file.
  auto put = [&](double v) {
    const std::size_t at = piece.size();
    piece.resize(at + static_cast<std::size_t>(valueSize));
    if (isDouble) {
      std::memcpy(piece.data() + at, &v, 8);
    } else {
      const float f = static_cast<float>(v);
      std::memcpy(piece.data() + at, &f, 4);
    }
  };
  if (mpiRank == 0) {
    // The same twelve slots that ReadStack expects: nodata in slot 5, from which it tells the
    // precision, and the top level index in slot 11.
    const double header[kHeaderValues] = {static_cast<double>(ncols),
                                          static_cast<double>(nrows),
                                          geometry.xllcorner,
                                          geometry.yllcorner,
                                          geometry.cellsize,
                                          nodata,
                                          0,
                                          0,
                                          0,
                                          0,
                                          0,
                                          static_cast<double>(levels)};
    for (double v : header) put(v);
    ok = MPI_File_write_at(fh, 0, piece.data(), static_cast<int>(piece.size()), MPI_BYTE,
                           MPI_STATUS_IGNORE) == MPI_SUCCESS;
    piece.clear();
  }

  // The rows of this piece. Without region grids process 0 writes every row alone.
  int first = 1;
  int last = nrows;
  const bool split = mpiSize > 1 && mpiRegions != nullptr;
  std::vector<int> bands(2 * static_cast<std::size_t>(mpiSize), 1);
  bool claimsFirstRow = false;
  if (split) {
    int own[2] = {geometry.FirstOwnRow, geometry.LastOwnRow};
    // Afterwards bands[2 * p] and bands[2 * p + 1] are the first and last own row of process p.
    // All processes need this to agree on who writes the cells without an owner.
    MPI_Allgather(own, 2, MPI_INT, bands.data(), 2, MPI_INT, MPI_COMM_WORLD);
    // Higher ranks lie further north: the last process starts at row 1 and process 0 runs to the
    // bottom row.
    first = mpiRank == mpiSize - 1 ? 1 : geometry.FirstOwnRow;
    last = mpiRank == 0 ? nrows : geometry.LastOwnRow;
    // Rows without domain cells between this band and the next one to the south are
    // written here, as nodata, instead of being left to nobody; and a band that shares
    // no row with the band to its north writes the nodata cells before its first cell.
    if (mpiRank > 0) last = std::max(last, bands[2 * static_cast<std::size_t>(mpiRank - 1)] - 1);
    if (mpiRank < mpiSize - 1)
      claimsFirstRow = geometry.FirstOwnRow > bands[2 * static_cast<std::size_t>(mpiRank + 1) + 1];
  } else if (mpiRank != 0) {
    // An empty range: the row loop does nothing, but the process still takes part in the
    // collective calls after it.
    first = 1;
    last = 0;
  }

  // Runs of consecutive cells; a new run starts whenever a cell is skipped.
  long long runStart = -1;  // cell index of the first cell of the current run
  long long nextCell = -1;
  // Writes the pending run at its place in the file and ends it. A run starting at cell 250 with 4
  // floats per cell goes to byte (12 + 250 * 4) * 4 = 4048. After a failure nothing more is
  // written, but the loop carries on so that the collective calls at the end are reached.
  auto flush = [&]() {
    if (!piece.empty()) {
      const MPI_Offset offset =
          (12 + static_cast<MPI_Offset>(runStart) * depth) * static_cast<MPI_Offset>(valueSize);
      ok = ok && MPI_File_write_at(fh, offset, piece.data(), static_cast<int>(piece.size()),
                                   MPI_BYTE, MPI_STATUS_IGNORE) == MPI_SUCCESS;
    }
    piece.clear();
    runStart = -1;
  };
  // cell counts from 0 along the rows, north to south. Null values stand for a cell with nodata on
  // all levels.
  auto writeCell = [&](long long cell, const double* values) {
    if (runStart >= 0 && cell != nextCell) flush();
    if (runStart < 0) runStart = cell;
    for (int l = 0; l < depth; ++l) put(values != nullptr ? values[l] : nodata);
    nextCell = cell + 1;
    // Keep single writes to a moderate size.
    if (piece.size() > (std::size_t{1} << 26)) flush();
  };
  // A cell without owner is written by the process that owns the last domain cell before it in
  // file order; claim says whether that is this process. With owners 1, 1, nodata, 0, nodata in a
  // row, process 1 writes the first three cells and process 0 the other two. The state carries
  // over from row to row. The last process also takes the cells before the first domain cell.
  bool claim = !split || mpiRank == mpiSize - 1 || claimsFirstRow;
  for (int r = first; r <= last; ++r) {
    const long long rowCell = static_cast<long long>(r - 1) * ncols;
    const bool regionRow = split && mpiRegions[r] != nullptr;
    if (!held(r) || (split && !regionRow)) {
      if (claim)
        for (int c = 1; c <= ncols; ++c) writeCell(rowCell + c - 1, nullptr);
      continue;
    }
    for (int c = 1; c <= ncols; ++c) {
      const double owner = split ? mpiRegions[r][c] : mpiRank;
      if (owner == mpiRank) {
        claim = true;
        writeCell(rowCell + c - 1, stack[r][c]);
      } else if (owner == nodata) {
        // Takes the values from the stack, not the nodata constant, unlike the rows that are not
        // held.
        if (claim) writeCell(rowCell + c - 1, stack[r][c]);
      } else {
        claim = false;
      }
    }
  }
  flush();
  // Full length of the file. 50 rows of 100 columns with 4 floats per cell give (12 + 20000) * 4 =
  // 80048 bytes.
  const MPI_Offset size =
      (12 + static_cast<MPI_Offset>(nrows) * ncols * depth) * static_cast<MPI_Offset>(valueSize);
  MPI_File_set_size(fh, size);
  MPI_File_close(&fh);
  // Reported only after the collective close; throwing earlier would leave the other processes
  // waiting in it.
  if (!ok) ReportWriteError(name, exit_codes::kWriteError);
}

}  // namespace hydmo
