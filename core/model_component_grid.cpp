// Reading and writing of two-dimensional grids: ASCII, binary float and double,
// netCDF and GIF input; geometry check, resampling, nodata filling and the
// distribution of the rows to the processes.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/gif_reader.h"
#include "core/grid_file.h"
#include "core/grid_names.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/netcdf_grid.h"
#include "core/number_text.h"
#include "core/output_files.h"
#include "core/platform.h"
#include "core/run_files.h"
#include "core/signals.h"

namespace hydmo {

namespace {

// Counts the repeats after the first try: a file that cannot be opened is tried six times, with
// five waits of 200 ms, about one second in all, before ReadGrid gives up.
inline constexpr int kOpenRetries = 5;
inline constexpr int kRetryMilliseconds = 200;
// Rows read per MPI file call: bounds the read buffer of wide grids.
inline constexpr int kRowsPerRead = 64;

// A C stream closed on every path; Close() reports whether the close succeeded.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::FILE* file) : file_(file) {}
  ~FileHandle() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would close the same stream a second time.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Takes over a raw stream and closes the one held before. A failed fopen may be assigned too;
  // the handle is then empty.
  FileHandle& operator=(std::FILE* file) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    return *this;
  }
  std::FILE* get() const { return file_; }
  bool Close() {
    std::FILE* f = file_;
    // Cleared before the close, since a stream may not be closed again even when fclose fails. An
    // empty handle counts as closed successfully.
    file_ = nullptr;
    return f == nullptr || std::fclose(f) == 0;
  }
  // Hands the file on unclosed.
  std::FILE* Release() {
    std::FILE* f = file_;
    file_ = nullptr;
    return f;
  }

 private:
  std::FILE* file_ = nullptr;
};

// Inclusive row numbers counted from 1. The default 1 to 0 is an empty band, over which a loop
// from first to last does nothing.
struct RowBand {
  int first = 1;
  int last = 0;
};

// The rows this process computes, with one halo row on each side inside the grid.
RowBand OwnRows(const ModelGridGeometry& g, bool withHalo) {
  RowBand band;
  // Unset row numbers mean the whole grid: with FirstOwnRow and LastOwnRow both 0 the band becomes
  // 1 to nrows.
  band.first = g.FirstOwnRow >= 1 ? g.FirstOwnRow : 1;
  band.last = g.LastOwnRow >= band.first ? g.LastOwnRow : g.nrows;
  if (band.last > g.nrows) band.last = g.nrows;
  if (withHalo) {
    // With 100 rows, own rows 26 to 50 become 25 to 51, and own rows 1 to 25 become 1 to 26, as
    // there is no row above the first.
    if (band.first > 1) --band.first;
    if (band.last < g.nrows) ++band.last;
  }
  return band;
}

// What process 0 tells the others about a grid file.
struct SharedGridInfo {
  // The struct is broadcast as raw bytes, so it may hold plain values and fixed arrays only; a
  // std::string member would send a pointer that means nothing to the other processes. One extra
  // character holds the terminating zero.
  char fileName[kTextBufferLimit + 1];
  int format;
  double header[6];
};

// GIF and netCDF files never count as irregular here, because their own readers bring them onto
// the model grid.
bool IsIrregular(const double* header, const ModelGridGeometry& g, GridFileFormat format) {
  if (format == GridFileFormat::kGif || format == GridFileFormat::kNetCDF) return false;
  // ReadGrid has already floored the corner in the header, so the model's corner is floored for
  // the comparison: a file corner of 1200.9 fits a model corner of 1200.4. The nodata marker may
  // lie below the model's but not above it: with -9999 in the model, -99999 fits and -1 does not.
  return std::floor(header[0]) != g.ncols || std::floor(header[1]) != g.nrows ||
         std::floor(g.xllcorner) != header[2] || std::floor(g.yllcorner) != header[3] ||
         header[4] != g.cellsize || header[5] > g.nodata_value;
}

// The six header values as the messages show them.
std::string HeaderText(double ncols, double nrows, double x, double y, double cellsize,
                       double nodata) {
  // Six numbers of at most 17 characters and the labels stay well below this size; snprintf would
  // cut a longer text rather than overrun the buffer.
  char text[256];
  std::snprintf(text, sizeof text,
                "ncols %.10g, nrows %.10g, xllcorner %.10g, yllcorner %.10g, cellsize %.10g, "
                "nodata_value %.10g",
                ncols, nrows, x, y, cellsize, nodata);
  return text;
}

bool IsBinary(GridFileFormat f) {
  return f == GridFileFormat::kBinaryFloat || f == GridFileFormat::kBinaryDouble;
}

// Reads count values of the file's type into doubles.
bool ReadValues(std::FILE* file, bool isDouble, double* target, int count,
                std::vector<float>& scratch) {
  // Doubles go straight into target, while floats pass through scratch, which the caller keeps
  // between rows to avoid a new allocation for each. A short read gives false.
  const std::size_t n = static_cast<std::size_t>(count);
  if (isDouble) return std::fread(target, sizeof(double), n, file) == n;
  scratch.resize(n);
  if (std::fread(scratch.data(), sizeof(float), n, file) != n) return false;
  for (std::size_t i = 0; i < n; ++i) target[i] = scratch[i];
  return true;
}

}  // namespace

// One process reads the header and shares it, so that all take the same way. A binary file that
// fits is read by every process for its own rows; otherwise process 0 reads the whole grid,
// resamples and fills it, and ScatterGrid hands out the rows. Unless localOnly is set, all
// processes must call this together with the same arguments, or the collective MPI calls do not
// match. With localOnly each caller reads the file for itself.
void ModelComponent::ReadGrid(const std::string& name, GridMatrix& grid, int fillcode,
                              bool allocate, bool verbose, double fillValue, bool strictFill,
                              bool keepWhole, bool localOnly, bool withHalo, GridValues values) {
  InterruptShield shield;
  // A grid file this run is still writing is complete before anything is read: the
  // processes write files together, so each waits for its own and then for the others.
  WaitForOutputFiles();
  if (!localOnly && mpiSize > 1 && MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
  DiagnosticsStream& diag = *diagnostics_;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const bool reader = mpiRank == 0 || localOnly;

  // Zeroed, so the other processes hold defined values until the broadcast.
  SharedGridInfo info{};
  FileHandle file;
  std::string shownName = name.substr(0, kTextBufferLimit);
  std::string wholeName = shownName;  // the netCDF reader needs "<var>step" too
  std::vector<char> text;             // ASCII files are parsed from memory
  std::size_t asciiDataOffset = 0;    // where the values follow the header in text
  GridFileFormat format = GridFileFormat::kUnknown;

  if (reader) {
    std::string fileName = shownName;
    // A name may carry a netCDF variable: "a.nc<t>0" opens "a.nc", while wholeName keeps the full
    // text. A '<' in first place does not split the name.
    const std::size_t lt = shownName.find('<');
    if (lt != std::string::npos && lt > 0) fileName = shownName.substr(0, lt);
    MakeFullPath(inputDirectory, fileName);
    MakeFullPath(inputDirectory, wholeName);
    shownName = fileName;

    for (int retriesLeft = kOpenRetries;; --retriesLeft) {
      file = std::fopen(fileName.c_str(), "rb");
      if (file.get() != nullptr) {
        NoteInputFile(fileName, "a grid read by " + moduleName_);
        break;
      }
      if (retriesLeft == 0) {
        diag << "FATAL: still error opening " << fileName << " - no retry." << kEndEntry;
        ThrowExitCode(exit_codes::kGridOpen);
      }
      diag << "FATAL: error opening " << fileName << ". Will try again in " << kRetryMilliseconds
           << " ms... (retriesleft = " << retriesLeft << ")" << kEndEntry;
      SleepMilliseconds(kRetryMilliseconds);
    }

    // A file shorter than the probe leaves zeros behind, and got tells the detection how many
    // bytes are real.
    unsigned char head[kFormatProbeBytes] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    format = DetectGridFormat(head, got);
    if (format == GridFileFormat::kUnknown) {
      diag << "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) "
              "for "
           << fileName << kEndEntry;
      ThrowExitCode(exit_codes::kGridFormat);
    }
    if (verbose) diag << "reading " << fileName << " for " << moduleName_ << "..." << kEndEntry;

    double* h = info.header;
    switch (format) {
      case GridFileFormat::kAscii: {
        // The probe has moved the position, and the header text begins at the first byte.
        std::rewind(file.get());
        if (!ReadRemainingFile(file.get(), text)) {
          diag << "FATAL: error reading ascii value #1 from " << fileName << kEndEntry;
          ThrowExitCode(exit_codes::kGridFormat);
        }
        TextScanner scanner(text);
        // Without a nodata line every cell is data; the model's marker stands in for it.
        h[5] = nodata;
        const AsciiHeaderResult header = ParseAsciiGridHeader(scanner, info.header);
        if (header.fault == AsciiHeaderFault::kUnknownKey) {
          // Items count from 1, so item 3 is the x corner, stored in header[2].
          const char* axis = header.item == 3 ? "xll" : "yll";
          diag << "FATAL: error reading ascii value #" << header.item << " from " << fileName
               << ": the key \"" << header.key << "\" is neither \"" << axis << "corner\" nor \""
               << axis << "center\"" << kEndEntry;
          ThrowExitCode(exit_codes::kGridFormat);
        }
        if (header.fault != AsciiHeaderFault::kNone) {
          diag << "FATAL: error reading ascii value #" << header.item << " from " << fileName
               << kEndEntry;
          ThrowExitCode(exit_codes::kGridFormat);
        }
        // The header's length varies from file to file, so the start of the values is kept for the
        // number scan further down.
        asciiDataOffset = static_cast<std::size_t>(scanner.Position() - text.data());
        break;
      }
      case GridFileFormat::kBinaryDouble:
        // The six values are already in the probe buffer, so kFormatProbeBytes may not fall below
        // 48. Copying bytes avoids any demand on the buffer's alignment.
        std::memcpy(h, head, 6 * sizeof(double));
        break;
      case GridFileFormat::kBinaryFloat: {
        // The whole header is read although only six values are kept, so a file that ends inside
        // its header is refused here. The position reached does not matter, as the data are found
        // by a seek later.
        std::rewind(file.get());
        for (int j = 0; j < kHeaderValues; ++j) {
          float value = 0;
          if (std::fread(&value, sizeof value, 1, file.get()) != 1) {
            diag << "FATAL: error reading double value #" << j + 1 << " from the header of "
                 << fileName << kEndEntry;
            ThrowExitCode(exit_codes::kGridFormat);
          }
          if (j < 6) h[j] = value;
        }
        break;
      }
      default:
        // The model's own header stands in for these formats, so the values shared and kept in
        // gridHeader are defined.
        h[0] = ncols;
        h[1] = nrows;
        h[2] = geometry.xllcorner;
        h[3] = geometry.yllcorner;
        h[4] = geometry.cellsize;
        h[5] = nodata;
        break;
    }
    // Corners count in whole units: 1200.7 becomes 1200, for the comparison with the model as well
    // as for the resampling.
    h[2] = std::floor(h[2]);
    h[3] = std::floor(h[3]);
    std::snprintf(info.fileName, sizeof info.fileName, "%s", fileName.c_str());
    info.format = static_cast<int>(format);
  }

  if (!localOnly) {
    // The other processes wait here for process 0. Sending bytes supposes the same struct layout
    // on all of them.
    MPI_Bcast(&info, static_cast<int>(sizeof info), MPI_BYTE, 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  format = static_cast<GridFileFormat>(info.format);
  if (!reader) shownName = info.fileName;
  for (int i = 0; i < 6; ++i) gridHeader[i] = info.header[i];
  const bool irregular = IsIrregular(info.header, geometry, format);
  // Every process took the same decision from the shared header: all stop together. The
  // message gives the header the file must have, since only grid lists resample.
  if (irregular && !acceptsOtherGeometry_) {
    if (reader) {
      diag << "FATAL: the grid file " << shownName << " does not fit the model grid: its header "
           << HeaderText(info.header[0], info.header[1], info.header[2], info.header[3],
                         info.header[4], info.header[5])
           << ". Bring it to the header of the zone grid: "
           << HeaderText(ncols, nrows, std::floor(geometry.xllcorner),
                         std::floor(geometry.yllcorner), geometry.cellsize, nodata)
           << " (or a lower nodata_value); grids of another geometry are resampled only in an "
              "interpolator's grid list"
           << kEndEntry;
    }
    ThrowExitCode(exit_codes::kGridFormat);
  }
  // Reading in parallel needs a fixed byte position for each row and no step that works on the
  // whole grid. ASCII rows have no such position, filling looks at the whole grid, and keepWhole
  // wants every row on process 0. All terms are the same on every process, so none enters the
  // collective file open alone.
  const bool mpiIO = !localOnly && IsBinary(format) && !irregular && fillcode == 0 && !keepWhole;
  const bool readsAlone = reader && !mpiIO;
  // A process reading alone needs the whole domain first, even if it keeps only a part; the others
  // need just the rows they will receive.
  const RowBand band = readsAlone ? RowBand{1, nrows} : OwnRows(geometry, withHalo);
  if (!localOnly) MPI_Barrier(MPI_COMM_WORLD);

  if (!allocate && grid == nullptr) {
    diag << "FATAL: error reading grid " << shownName
         << " no memory allocated (pointer given to function is NULL)" << kEndEntry;
    ThrowExitCode(exit_codes::kGridFormat);
  }
  // The rows are read into target: the caller's grid, or, when the caller's grid may not
  // hold every row, a whole-domain grid whose rows are copied over at the end.
  GridMatrix target = nullptr;
  GridMatrix callerGrid = allocate ? nullptr : grid;
  // A grid allocated here is freed again when the read fails: the caller's pointer is
  // set only after success, so that its release never meets rows it did not allocate.
  struct AllocatedHere {
    GridAllocator& allocator;
    GridMatrix grid = nullptr;
    RowBand band;
    int ncols = 0;
    ~AllocatedHere() {
      if (grid != nullptr) allocator.FreeMatrix(grid, band.first, band.last, 1, ncols);
    }
  } allocatedHere{*this, nullptr, band, ncols};
  if (allocate || readsAlone) {
    // Columns run from 1 to ncols and rows keep their numbers in the whole grid, so row 26 is
    // target[26] on every process that holds it.
    target = matrix(band.first, band.last, 1, ncols, nrows);
    allocatedHere.grid = target;
    // A cell that no later step writes therefore holds nodata instead of leftover memory.
    for (int r = band.first; r <= band.last; ++r)
      std::fill(target[r] + 1, target[r] + ncols + 1, nodata);
  } else {
    target = grid;
    // Values are written straight through these row pointers, so each row of the band must exist
    // in the caller's grid.
    for (int r = band.first; r <= band.last; ++r)
      if (target[r] == nullptr) {
        diag << "FATAL: error reading grid " << shownName << ": row " << r << " is not allocated"
             << kEndEntry;
        ThrowExitCode(exit_codes::kGridFormat);
      }
  }

  const bool isDouble = format == GridFileFormat::kBinaryDouble;
  const int valueSize = isDouble ? 8 : 4;

  if (mpiIO) {
    // The C stream served only for the header and is closed before the file is opened through MPI.
    if (reader && !file.Close()) {
      diag << "FATAL: error closing grid " << shownName << kEndEntry;
      ThrowExitCode(exit_codes::kGridClose);
    }
    MPI_File fh;
    if (MPI_File_open(MPI_COMM_WORLD, info.fileName, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh) !=
        MPI_SUCCESS) {
      diag << "FATAL: error opening " << shownName << kEndEntry;
      ThrowExitCode(exit_codes::kGridOpen);
    }
    std::vector<char> buffer;
    bool ok = true;
    // A band of 150 rows is read in pieces of 64, 64 and 22 rows.
    for (int r = band.first; r <= band.last && ok; r += kRowsPerRead) {
      const int rows = std::min(kRowsPerRead, band.last - r + 1);
      const int count = rows * ncols;
      buffer.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(valueSize));
      // The data follow twelve header values. With 100 columns of floats, row 3 starts at byte (12
      // + 2 * 100) * 4 = 848. The cast comes before the multiplication, so large files do not
      // overflow an int.
      const MPI_Offset offset =
          (12 + static_cast<MPI_Offset>(r - 1) * ncols) * static_cast<MPI_Offset>(valueSize);
      MPI_Status status;
      const MPI_Datatype type = isDouble ? MPI_DOUBLE : MPI_FLOAT;
      int got = 0;
      // A read beyond the end of the file can succeed with fewer values, so the number received is
      // compared too. The call is not collective, which lets the processes make different numbers
      // of passes.
      ok = MPI_File_read_at(fh, offset, buffer.data(), count, type, &status) == MPI_SUCCESS &&
           MPI_Get_count(&status, type, &got) == MPI_SUCCESS && got == count;
      for (int k = 0; k < rows && ok; ++k) {
        double* row = target[r + k];
        for (int c = 0; c < ncols; ++c) {
          // The buffer counts from 0 and the grid's columns from 1, hence c + 1 on the target
          // side.
          const std::size_t i = static_cast<std::size_t>(k) * ncols + c;
          if (isDouble) {
            // The buffer holds plain characters; copying the bytes avoids reading them through a
            // pointer of another type.
            std::memcpy(&row[c + 1], buffer.data() + i * 8, 8);
          } else {
            float v;
            std::memcpy(&v, buffer.data() + i * 4, 4);
            row[c + 1] = v;
          }
        }
      }
    }
    // Closed before ok is looked at, so a failed read also gives the file back. The close is
    // collective.
    MPI_File_close(&fh);
    if (!ok) {
      diag << "FATAL: error reading double grid " << shownName << kEndEntry;
      ThrowExitCode(exit_codes::kGridFormat);
    }
  } else if (reader) {
    // The file's size is checked as doubles: a wild header value does not fit an int.
    const double colsInFile = std::floor(info.header[0]);
    const double rowsInFile = std::floor(info.header[1]);
    const bool ownGeometry = !irregular;
    // Stated as the negation of what is accepted, so that NaN is refused as well. A raster of
    // 50000 x 50000 cells (2.5e9) passes, one of 100000 x 100000 (1e10) does not. After this test
    // the casts to int below fit.
    if (!ownGeometry && (IsBinary(format) || format == GridFileFormat::kAscii) &&
        !(colsInFile >= 1 && rowsInFile >= 1 && colsInFile <= 2.0e9 && rowsInFile <= 2.0e9 &&
          colsInFile * rowsInFile <= 4.0e9)) {
      diag << "FATAL: error reading grid " << shownName << ": invalid size " << info.header[0]
           << " x " << info.header[1] << kEndEntry;
      ThrowExitCode(exit_codes::kGridFormat);
    }
    // Resampling places the file's cells by its corner and cell size; without a usable
    // georeference every cell would come out as garbage.
    if (!ownGeometry && (IsBinary(format) || format == GridFileFormat::kAscii) &&
        !(std::isfinite(info.header[2]) && std::isfinite(info.header[3]) &&
          std::isfinite(info.header[4]) && info.header[4] > 0)) {
      diag << "FATAL: error reading grid " << shownName << ": invalid georeference (xllcorner "
           << info.header[2] << ", yllcorner " << info.header[3] << ", cellsize " << info.header[4]
           << ")" << kEndEntry;
      ThrowExitCode(exit_codes::kGridFormat);
    }
    // A raster that lies wholly outside the model grid would give every cell the value of
    // its nearest edge: its corner is wrong (a typing error, another coordinate system).
    if (!ownGeometry && (IsBinary(format) || format == GridFileFormat::kAscii)) {
      const double size = info.header[4];
      const double xll = info.header[2];
      const double yll = info.header[3];
      const double modelEast = geometry.xllcorner + ncols * geometry.cellsize;
      const double modelNorth = geometry.yllcorner + nrows * geometry.cellsize;
      // The two rectangles must truly overlap; touching is not enough. With a model from x = 0 to
      // 1000, a raster starting at 1000 is refused.
      if (!(xll < modelEast && xll + colsInFile * size > geometry.xllcorner && yll < modelNorth &&
            yll + rowsInFile * size > geometry.yllcorner)) {
        // Ten digits are needed to show coordinates in full: with the default six, 5400123 would
        // appear as 5.40012e+06.
        std::ostringstream text;
        text << std::setprecision(10) << "FATAL: error reading grid " << shownName
             << ": its cells (xllcorner " << xll << ", yllcorner " << yll << ", cellsize " << size
             << ", " << colsInFile << " x " << rowsInFile
             << ") lie wholly outside the model grid (xllcorner " << geometry.xllcorner
             << ", yllcorner " << geometry.yllcorner << ", cellsize " << geometry.cellsize << ", "
             << ncols << " x " << nrows << ")";
        diag << text.str().c_str() << kEndEntry;
        ThrowExitCode(exit_codes::kGridFormat);
      }
    }
    const int fileCols = ownGeometry ? ncols : static_cast<int>(colsInFile);
    const int fileRows = ownGeometry ? nrows : static_cast<int>(rowsInFile);
    // A file of the model's geometry is read straight into target. Any other gets a raster of its
    // own, which is resampled and freed below.
    GridMatrix raster = ownGeometry ? target : nullptr;
    const int rows = ownGeometry ? nrows : fileRows;
    const int cols = ownGeometry ? ncols : fileCols;
    if (IsBinary(format)) {
      if (!ownGeometry) raster = matrix(1, rows, 1, cols, rows);
      // Needed because the probe and the header read have left the position at different places
      // for the two binary types.
      std::fseek(file.get(), static_cast<long>(kHeaderValues) * valueSize, SEEK_SET);
      std::vector<float> scratch;
      for (int r = 1; r <= rows; ++r) {
        if (!ReadValues(file.get(), isDouble, raster[r] + 1, cols, scratch)) {
          if (ownGeometry)
            diag << "FATAL: error reading double grid " << shownName << kEndEntry;
          else
            diag << "FATAL: error reading (irregular) float  grid " << shownName << kEndEntry;
          // allocatedHere guards only target, so the raster is freed by hand before the throw.
          if (!ownGeometry) FreeMatrix(raster, 1, rows, 1, cols);
          ThrowExitCode(exit_codes::kGridFormat);
        }
      }
    } else if (format == GridFileFormat::kAscii) {
      if (!ownGeometry) raster = matrix(1, rows, 1, cols, rows);
      // The numbers are read on the threads; the first that cannot be read names its cell.
      const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
      std::vector<double> values;
      const std::size_t read =
          ScanNumbers(text.data() + asciiDataOffset, text.data() + text.size(), cells, values);
      // Swapping with an empty vector really gives the memory back, which clear() would not,
      // before the values are copied into the grid.
      std::vector<char>().swap(text);
      // The number of values read points at the first bad cell: with 100 columns and 250 values
      // read, that is row 3, column 51.
      if (read < cells) {
        diag << "FATAL: error reading ascii grid " << shownName << " in ASCII-Format in row "
             << read / static_cast<std::size_t>(cols) + 1 << ", col "
             << read % static_cast<std::size_t>(cols) + 1 << kEndEntry;
        if (!ownGeometry) FreeMatrix(raster, 1, rows, 1, cols);
        ThrowExitCode(exit_codes::kGridFormat);
      }
#pragma omp parallel for schedule(dynamic, 1)
      // Each pass writes one row only, so the threads do not meet.
      for (int r = 1; r <= rows; ++r)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(r - 1) * cols, cols,
                    raster[r] + 1);
    }
    if (!ownGeometry) {
      // After this step target has the model's geometry whatever the file had, so filling and
      // scattering need not tell the cases apart.
      ResampleRasterToGrid(raster, cols, rows, info.header[2], info.header[3], info.header[4],
                           target, ncols, nrows, geometry.xllcorner, geometry.yllcorner,
                           geometry.cellsize, inputMask);
      FreeMatrix(raster, 1, rows, 1, cols);
    }
    // The netCDF reader gets wholeName for the variable and the step, and the shorter name for its
    // messages. Both readers write into target by themselves.
    if (format == GridFileFormat::kNetCDF) ReadNetCDFInto(wholeName, shownName, target);
    if (format == GridFileFormat::kGif) ReadGifInto(shownName, target);
    if (!file.Close()) {
      diag << "FATAL: error closing grid " << shownName << kEndEntry;
      ThrowExitCode(exit_codes::kGridClose);
    }

    // Filling runs before the rows are handed out: it needs the whole grid, and the other
    // processes then receive the filled values. The marker looked for is the file's own, which may
    // be lower than the model's.
    if (fillcode == 1 || fillcode == 2)
      FillGridHoles(shownName, target, info.header[5], fillcode, fillValue, strictFill, verbose,
                    values);
  }

  // Collective: process 0 gives from the whole grid, the others receive the rows of their band.
  if (!mpiIO && !localOnly) ScatterGrid(0, target);

  if (readsAlone) {
    // Process 0 keeps only its own rows unless the grid is to stay whole.
    const RowBand keep = keepWhole ? RowBand{1, nrows} : OwnRows(geometry, withHalo);
    // A caller's grid is reused. Without one the result is the whole target or a new matrix of the
    // kept rows: with 100 rows, own rows 1 to 25 and a halo, target spans 1 to 100 and the result
    // 1 to 26.
    GridMatrix result = callerGrid;
    if (result == nullptr) {
      result = keepWhole ? target : matrix(keep.first, keep.last, 1, ncols, nrows);
    }
    if (result != target) {
      // The caller's grid may lack rows here, and those are passed over. The whole-domain target
      // is freed when allocatedHere goes out of scope.
      for (int r = keep.first; r <= keep.last; ++r)
        if (result[r] != nullptr) std::copy(target[r] + 1, target[r] + ncols + 1, result[r] + 1);
    } else {
      // The rows now belong to the caller, so the guard must let go of them or they would be freed
      // on return.
      allocatedHere.grid = nullptr;
    }
    grid = result;
  } else if (allocate) {
    allocatedHere.grid = nullptr;
    grid = target;
  }

  if (!localOnly && withHalo) ExchangeGridHalo(0, grid);
}

namespace {

// ", below 0", ": not a finite number" and the like: why a value lies outside lowest..highest.
std::string OutsideBounds(double value, double lowest, double highest) {
  // An empty text means that the value is accepted; both bounds belong to the range.
  std::ostringstream text;
  // Asked first, because every comparison with NaN is false and NaN would otherwise pass as
  // accepted.
  if (!std::isfinite(value))
    text << ": not a finite number";
  else if (value < lowest)
    text << ", below " << ExactNumberText(lowest);
  else if (value > highest)
    text << ", above " << ExactNumberText(highest);
  return text.str();
}

// The first refused value of a state grid or stack in row-major order over every process.
struct RefusedStateValue {
  long index = std::numeric_limits<long>::max();  // row-major, level last
  double value[3] = {0, 0, 0};                    // the value and its range
  // The largest long stands for "nothing found", so a process without a refused value loses every
  // comparison for the minimum.
  bool Found() const { return index != std::numeric_limits<long>::max(); }
};

// Every process ends with the first refused value of all (a collective call).
void AgreeOnFirstRefused(RefusedStateValue& refused, int rank, int size) {
  if (!MpiRunning() || size <= 1) return;
  struct {
    long index;
    int rank;
  } first{refused.index, rank};
  // Yields the lowest index and the rank holding it. If process 0 found nothing, process 1 index
  // 530 and process 2 index 410, all end with 410 and rank 2. The struct must stay a long followed
  // by an int, the layout of MPI_LONG_INT.
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_LONG_INT, MPI_MINLOC, MPI_COMM_WORLD);
  refused.index = first.index;
  // The owner's range too: the range of a cell may depend on grids of the owner's band.
  if (refused.Found()) MPI_Bcast(refused.value, 3, MPI_DOUBLE, first.rank, MPI_COMM_WORLD);
}

}  // namespace

// A nodata value inside the domain gets no exemption here, unlike in CheckGeometryGrid: it has to
// lie within the bounds like any other.
void ModelComponent::CheckStateGrid(const std::string& fileName, GridMatrix grid, double lowest,
                                    double highest) {
  RefuseGridCells("state grid " + fileName, grid,
                  [&](int, int, double v) { return OutsideBounds(v, lowest, highest); });
}

// The model's nodata marker is let through wherever it stands; other values are held to the
// bounds.
void ModelComponent::CheckGeometryGrid(const std::string& fileName, GridMatrix grid, double lowest,
                                       double highest) {
  const double nodata = geometry.nodata_value;
  RefuseGridCells("grid " + fileName, grid, [&](int, int, double v) {
    return v == nodata ? std::string() : OutsideBounds(v, lowest, highest);
  });
}

// Each process looks for the first refused cell among its own, then all agree on the lowest index
// and throw or return together. The call is collective, and problem returns an empty text for an
// accepted value. The message therefore names the same cell however the domain is divided.
void ModelComponent::RefuseGridCells(const std::string& what, GridMatrix grid,
                                     const std::function<std::string(int, int, double)>& problem) {
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  // Entry 1 of the grid table serves as the zone grid; its nodata cells lie outside the domain and
  // are not checked.
  const GridMatrix zones = gridTable != nullptr ? (*gridTable)[1].grid : nullptr;
  // Row-major index of the first refused own cell, its value and why.
  struct {
    long index;
    int rank;
  } first{std::numeric_limits<long>::max(), mpiRank};
  double value = 0;
  std::string reason;
  // Missing grids only skip the loop. An early return would leave the other processes waiting in
  // the reduction below.
  for (int r = geometry.FirstOwnRow;
       r <= geometry.LastOwnRow && grid != nullptr && zones != nullptr; ++r) {
    if (grid[r] == nullptr || zones[r] == nullptr) continue;
    const double* owners = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    for (int c = 1; c <= ncols; ++c) {
      // Cells of another process are left to that process, which may share the row when mpiRegions
      // is set.
      if (zones[r][c] == nodata || (owners != nullptr && owners[c] != mpiRank)) continue;
      reason = problem(r, c, grid[r][c]);
      if (reason.empty()) continue;
      // Counted from 0 in row-major order: with 100 columns, row 3 and column 51 give 250, which
      // the divisions below turn back into 3 and 51. The cast to long comes before the product.
      first.index = static_cast<long>(r - 1) * ncols + (c - 1);
      value = grid[r][c];
      break;
    }
    if (first.index != std::numeric_limits<long>::max()) break;
  }
  if (MpiRunning() && mpiSize > 1) {
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_LONG_INT, MPI_MINLOC, MPI_COMM_WORLD);
    if (first.index != std::numeric_limits<long>::max()) {
      // Process 0 writes the message of the process that found the cell.
      MPI_Bcast(&value, 1, MPI_DOUBLE, first.rank, MPI_COMM_WORLD);
      // The length travels first, so that the receivers can size their string before the
      // characters arrive.
      int length = static_cast<int>(reason.size());
      MPI_Bcast(&length, 1, MPI_INT, first.rank, MPI_COMM_WORLD);
      reason.resize(static_cast<std::size_t>(length));
      MPI_Bcast(reason.data(), length, MPI_CHAR, first.rank, MPI_COMM_WORLD);
    }
  }
  if (first.index == std::numeric_limits<long>::max()) return;
  const long row = first.index / ncols + 1;
  const long column = first.index % ncols + 1;
  // One message is enough, but every process throws.
  if (diagnostics_ != nullptr && mpiRank == 0) {
    std::ostringstream text;
    text << "FATAL: " << what << " holds " << ExactNumberText(value) << " at row " << row
         << ", column " << column << reason;
    // One piece, so that lines of other processes cannot split it on the console.
    *diagnostics_ << text.str().c_str() << kEndEntry;
  }
  ThrowExitCode(exit_codes::kGridFormat);
}

// Works like RefuseGridCells with a level as third index and a range for each value. The range
// function is asked only for domain cells this process owns, so it may use grids held for that
// band alone. Collective as well.
void ModelComponent::CheckStateStack(const std::string& fileName, StackMatrix stack, int firstLevel,
                                     int lastLevel,
                                     const std::function<StateRange(int, int, int)>& range,
                                     const char* levelWord) {
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  const GridMatrix zones = gridTable != nullptr ? (*gridTable)[1].grid : nullptr;
  // An empty level range gives 0, never a negative count, and the loop is then skipped.
  const long levels = std::max(lastLevel - firstLevel + 1, 0);
  RefusedStateValue first;
  for (int r = geometry.FirstOwnRow; r <= geometry.LastOwnRow && stack != nullptr &&
                                     zones != nullptr && levels > 0 && !first.Found();
       ++r) {
    if (stack[r] == nullptr || zones[r] == nullptr) continue;
    const double* owners = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    for (int c = 1; c <= ncols && !first.Found(); ++c) {
      if (zones[r][c] == nodata || (owners != nullptr && owners[c] != mpiRank)) continue;
      for (int k = firstLevel; k <= lastLevel; ++k) {
        const double v = stack[r][c][k];
        const StateRange bounds = range(r, c, k);
        if (bounds.nodataAllowed && v == nodata) continue;
        // The finite test stands on its own because a bound may itself be infinite, and an
        // infinite value would then lie within it.
        if (std::isfinite(v) && v >= bounds.lowest && v <= bounds.highest) continue;
        // With 100 columns and levels 1 to 4, level 2 of row 2, column 3 gives (100 + 2) * 4 + 1 =
        // 409. Below, 409 / 4 = 102 leads back to row 2 and column 3, and the remainder 1 to level
        // 2.
        first.index = (static_cast<long>(r - 1) * ncols + (c - 1)) * levels + (k - firstLevel);
        first.value[0] = v;
        first.value[1] = bounds.lowest;
        first.value[2] = bounds.highest;
        break;
      }
    }
  }
  AgreeOnFirstRefused(first, mpiRank, mpiSize);
  // Something can be found only when levels is above 0, so the divisions that follow are defined.
  if (!first.Found()) return;
  const long cell = first.index / levels;
  const long row = cell / ncols + 1;
  const long column = cell % ncols + 1;
  const int level = static_cast<int>(first.index % levels) + firstLevel;
  if (diagnostics_ != nullptr && mpiRank == 0) {
    std::ostringstream text;
    text << "FATAL: state stack " << fileName << " holds " << ExactNumberText(first.value[0])
         << " at " << levelWord << " " << level << " of row " << row << ", column " << column;
    text << OutsideBounds(first.value[0], first.value[1], first.value[2]);
    *diagnostics_ << text.str().c_str() << kEndEntry;
  }
  ThrowExitCode(exit_codes::kGridFormat);
}

// Takes one of two ways: without a georeference the file must have the model's rows and columns
// and is copied cell by cell; with one it is resampled from its own cells. In both, inputMask may
// confine the result.
void ModelComponent::ReadNetCDFInto(const std::string& wholeName, const std::string& shownName,
                                    GridMatrix target) {
  DiagnosticsStream& diag = *diagnostics_;
  // Made at the first netCDF read and kept in the component for later ones.
  if (!netCDFCache) netCDFCache = CreateNetCDFInputCache(diagnostics_);
  std::vector<double> values;
  int fileRows = 0;
  int fileCols = 0;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  // A cell size of 0 or less, or 9999 in all three values, means that no georeference was given. A
  // single 9999 does not.
  const bool direct =
      (inputX == 9999 && inputY == 9999 && inputCellsize == 9999) || inputCellsize <= 0;
  // Without a georeference the file must have the model's sizes: checked from its header.
  netCDFCache->ReadGrid(wholeName, values, fileRows, fileCols, direct ? nrows : 0,
                        direct ? ncols : 0);
  if (direct) {
    if (fileRows != nrows || fileCols != ncols) {
      diag << "FATAL: error assigning cell values from a netCDF file to Hydmo grids from file "
           << shownName << ". number of columns (" << fileCols << ") and/or rows (" << fileRows
           << ") in nc-file not matching those in Hydmo (" << ncols << " and " << nrows
           << " resp.).\n"
           << " If the error occurs in interpolation method 9, please define xllcorner, "
              "yllcorner and cellsize in the x-, y- and z header rows of the input file for "
              "interpolation"
           << kEndEntry;
      ThrowExitCode(exit_codes::kGridFormat);
    }
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        // The values lie column by column: with 50 file rows, row 3 of column 2 is element 1 * 50
        // + 2 = 52.
        const double v = values[static_cast<std::size_t>(c - 1) * fileRows + (r - 1)];
        // A missing mask, or a missing row of it, leaves the file's value in place.
        const bool outside = inputMask != nullptr && inputMask[r] != nullptr &&
                             inputMask[r][c] == geometry.nodata_value;
        target[r][c] = outside ? geometry.nodata_value : v;
      }
    return;
  }
  if (fileRows < 1 || fileCols < 1) {
    diag << "FATAL: error assigning cell values from a netCDF file to Hydmo grids from file "
         << shownName << ". number of columns (" << fileCols << ") and/or rows (" << fileRows
         << ") in nc-file not usable" << kEndEntry;
    ThrowExitCode(exit_codes::kGridFormat);
  }
  GridMatrix raster = matrix(1, fileRows, 1, fileCols, fileRows);
  for (int r = 1; r <= fileRows; ++r)
    for (int c = 1; c <= fileCols; ++c)
      raster[r][c] = values[static_cast<std::size_t>(c - 1) * fileRows + (r - 1)];
  // inputX and inputY name the centre of the corner cell, while the resampling expects its outer
  // corner: a centre at 500 with cells of 1000 puts the corner at 0.
  ResampleRasterToGrid(raster, fileCols, fileRows, inputX - inputCellsize / 2,
                       inputY - inputCellsize / 2, inputCellsize, target, ncols, nrows,
                       geometry.xllcorner, geometry.yllcorner, geometry.cellsize, inputMask);
  FreeMatrix(raster, 1, fileRows, 1, fileCols);
}

void ModelComponent::ReadGifInto(const std::string& shownName, GridMatrix target) {
  int width = 0;
  int height = 0;
  GridMatrix raster = ReadGifRaster(*this, diagnostics_, shownName, width, height);
  // Zero counts as not set. The replacements are stored in the members, so they hold for later
  // reads too.
  if (inputX == 0) inputX = 255000;
  if (inputY == 0) inputY = -160000;
  if (inputCellsize == 0) inputCellsize = 1000;
  ResampleRasterToGrid(raster, width, height, inputX, inputY, inputCellsize, target, geometry.ncols,
                       geometry.nrows, geometry.xllcorner, geometry.yllcorner, geometry.cellsize,
                       inputMask);
  // The raster came from this component's allocator and has height rows and width columns, each
  // counted from 1, so it is released with the same bounds.
  FreeMatrix(raster, 1, height, 1, width);
  // The mapping comes after the resampling and so works on the model's cells, not on the
  // picture's.
  MapGifRadarValues(target, geometry.ncols, geometry.nrows, gifX1, gifF1, gifX2, gifF2,
                    gifThreshold);
}

// Needs target and the zone grid for every row, as ReadGrid provides on the process that reads
// alone. Replaced cells are reported on the diagnostics stream and in the log, and a hole that is
// too big ends the run.
void ModelComponent::FillGridHoles(const std::string& shownName, GridMatrix target,
                                   double fileNodata, int fillcode, double fillValue,
                                   bool strictFill, bool verbose, GridValues values) {
  DiagnosticsStream& diag = *diagnostics_;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  if (verbose) diag << "... " << shownName << " checking nodata values and replace" << kEndEntry;
  // The rank in the name gives each process a log of its own; opening for append keeps the entries
  // of earlier grids.
  const std::string logName = "modell_" + std::to_string(mpiRank) + ".log";
  FileHandle log(std::fopen(logName.c_str(), "a"));
  if (log.get() == nullptr) {
    diag << "FATAL: error opening log file " << logName << kEndEntry;
    ThrowExitCode(exit_codes::kLogFileOpen);
  }
  GridMatrix zones = gridTable != nullptr ? (*gridTable)[1].grid : nullptr;
  bool zonesWhole = zones != nullptr;
  // Stops at the first missing row; a null zone grid is not looked into at all.
  for (int r = 1; zonesWhole && r <= nrows; ++r) zonesWhole = zones[r] != nullptr;
  if (!zonesWhole) {
    diag << "FATAL: cannot replace nodata values in " << shownName
         << ": the zone grid is not held for every row" << kEndEntry;
    ThrowExitCode(exit_codes::kGridMissing);
  }
  // Two markers are passed because the file's nodata value may differ from the model's, which
  // marks the cells outside the domain in the zone grid.
  const FillResult result =
      FillNodataHoles(target, zones, nrows, ncols, fileNodata, geometry.nodata_value, fillcode,
                      fillValue, strictFill, values);
  for (const FilledCell& f : result.filled) {
    diag << "DEBUG: "
         << "y: " << f.row << " x: " << f.column << "in " << shownName << ": " << f.oldValue
         << " replaced by " << f.newValue << kEndEntry;
    std::fprintf(log.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", f.row, f.column,
                 shownName.c_str(), f.oldValue, f.newValue);
  }
  // Tested after the loop above, so the cells filled before the hole was met are logged even
  // though the run ends here.
  if (result.tooBigHole) {
    diag << "FATAL: In " << shownName << " is a too big hole at x/y = " << result.holeColumn << "/"
         << result.holeRow << "!" << kEndEntry;
    std::fprintf(log.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", shownName.c_str(),
                 result.holeColumn, result.holeRow);
    ThrowExitCode(exit_codes::kNodataHole);
  }
  if (result.holes > 0) {
    diag << "DEBUG: In " << shownName << ": " << result.holes << " nodata values replaced!"
         << kEndEntry;
    // The grid is no longer what its file says: the user hears of it.
    diag << "WARNING: " << result.holes << " cells of the domain without a value in " << shownName
         << " were filled";
    // These texts name the value taken from neighbours; the other combinations report fillValue.
    if (fillcode == 1 && strictFill) {
      diag << (values == GridValues::kCodes ? " with the code their neighbours hold most often"
                                            : " with the value of their nearest neighbour")
           << " (fillcode 1; every cell in modell_" << mpiRank << ".log)";
    } else {
      diag << " with the fill value " << fillValue << " (fillcode " << fillcode << ")";
    }
    diag << kEndEntry;
    std::fprintf(log.get(), "in %s: %ld nodata values replaced!\n\n", shownName.c_str(),
                 result.holes);
  }
}

// ---- writing ----

void ModelComponent::WriteGrid(const std::string& name, GridMatrix grid, bool ascii, bool isDouble,
                               bool netcdf) {
  WriteGridFile(name, grid, ascii, isDouble, netcdf, false);
}

// Sets the cells outside the column ranges to nodata in the caller's grid itself, not in a copy,
// when the output is ASCII or binary.
void ModelComponent::WriteMaskedGrid(const std::string& name, GridMatrix grid, bool ascii,
                                     bool isDouble, bool netcdf) {
  WriteGridFile(name, grid, ascii, isDouble, netcdf, true);
}

// Both public writers end here. netCDF output goes to a writer of its own; the other formats build
// the complete file content in memory. A binary file carries statistics in its header, so these
// are summed before the content is put together.
void ModelComponent::WriteGridFile(const std::string& nameIn, GridMatrix grid, bool ascii,
                                   bool isDouble, bool netcdf, bool masked) {
  InterruptShield shield;
  std::string name = nameIn.substr(0, kTextBufferLimit);
  MakeFullPath(outputDirectory, name);
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
  // A process may hold only some of the rows; a row it lacks is written as nodata in the binary
  // file and left out of the statistics.
  auto held = [&](int r) { return grid != nullptr && grid[r] != nullptr; };

  if (netcdf) {
    WriteNetCDFSlices(name, grid, nullptr, 0, isDouble);
    return;
  }

  // Columns of the row inside the domain; the whole row when the row has no range.
  auto range = [&](int r, int& first, int& last) {
    first = 1;
    last = ncols;
    // The limits are clipped to 1 to ncols, so that a range reaching beyond the grid does not
    // index outside the row.
    if (rowColumnRange != nullptr && rowColumnRange[r].last >= 1) {
      first = std::max(1, rowColumnRange[r].first);
      last = std::min(ncols, rowColumnRange[r].last);
    }
  };

  // The file is made first; its whole content is then built in memory and handed over
  // to be written in one write (in the background while a run steps).
  FileHandle file(CreateOutputFile(name, ascii));
  // Done before the statistics and the output are formed, so both see the masked cells.
  if (masked) MaskOutsideColumnRanges(grid);

  if (ascii) {
    std::string out = FormatAsciiHeader(ncols, nrows, geometry.xllcorner, geometry.yllcorner,
                                        geometry.cellsize, nodata);
    AppendAsciiGridRows(out, grid, 1, nrows, ncols, nodata);
    // The stream is released to the writer, because the write may still be going on when this
    // function returns and file is destroyed.
    FinishOutputFile(file.Release(), name, std::move(out), diagnostics_);
    return;
  }

  // The statistics (header values 7 to 12) go over the rows in order, as they always
  // were summed; the values are converted on the threads.
  ResetStatistics(nodata);
  GridMatrix weights = geometry.RelCellArea;
  for (int r = 1; r <= nrows; ++r) {
    if (!held(r)) continue;
    int first;
    int last;
    range(r, first, last);
    // A row without a range counts over all its columns and with weight 1 instead of the cell
    // areas.
    const bool noRange = rowColumnRange != nullptr && rowColumnRange[r].last < 1;
    const double* w = !noRange && weights != nullptr ? weights[r] : nullptr;
    for (int c = first; c <= last; ++c) AddToStatistics(grid[r][c], w != nullptr ? w[c] : 1.0);
  }
  const StatisticsSummary s = GetStatistics();
  GridHeader header;
  header.ncols() = ncols;
  header.nrows() = nrows;
  header.xllcorner() = geometry.xllcorner;
  header.yllcorner() = geometry.yllcorner;
  header.cellsize() = geometry.cellsize;
  header.nodata() = nodata;
  header.count() = s.count;
  header.minimum() = s.minimum;
  header.maximum() = s.maximum;
  header.sum() = s.sum;
  header.mean() = s.mean;
  header.standardDeviation() = s.standardDeviation;
  const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  // The argument serves only for its type: 0.0 writes doubles and 0.0f floats. The header comes
  // first, then the rows in order, the layout ReadGrid expects. A float grid of 2 rows and 3
  // columns takes (12 + 6) * 4 = 72 bytes.
  auto convert = [&](auto valueType) {
    using Value = decltype(valueType);
    // A string holds the bytes; its storage is aligned for any value type.
    std::string bytes((kHeaderValues + cells) * sizeof(Value), '\0');
    auto* values = reinterpret_cast<Value*>(bytes.data());
    for (int i = 0; i < kHeaderValues; ++i) values[i] = static_cast<Value>(header.values[i]);
#pragma omp parallel for schedule(dynamic, 1)
    // Every row has a fixed place in the buffer, so the threads write without touching each
    // other's part.
    for (int r = 1; r <= nrows; ++r) {
      Value* row = values + kHeaderValues + static_cast<std::size_t>(r - 1) * ncols;
      for (int c = 1; c <= ncols; ++c)
        row[c - 1] = static_cast<Value>(held(r) ? grid[r][c] : nodata);
    }
    return bytes;
  };
  std::string bytes = isDouble ? convert(0.0) : convert(0.0f);
  FinishOutputFile(file.Release(), name, std::move(bytes), diagnostics_);
}

// Keeps the columns first to last of each row, both included: with ten columns and the range 3 to
// 7, columns 1, 2 and 8 to 10 become nodata. Rows not held are passed over.
void ModelComponent::MaskOutsideColumnRanges(GridMatrix grid) {
  if (grid == nullptr || rowColumnRange == nullptr) return;
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const double nodata = geometry.nodata_value;
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 1; r <= nrows; ++r) {
    double* row = grid[r];
    if (row == nullptr) continue;
    const RowColumnRange range = rowColumnRange[r];
    // No range means that the row has no column in the domain, so all of it is cleared.
    if (range.last < 1) {
      std::fill(row + 1, row + ncols + 1, nodata);
      continue;
    }
    for (int c = 1; c < range.first && c <= ncols; ++c) row[c] = nodata;
    for (int c = std::max(1, range.last + 1); c <= ncols; ++c) row[c] = nodata;
  }
}

std::FILE* ModelComponent::CreateOutputFile(const std::string& name, bool text) {
  // A file of this name still being written from an earlier call is finished first.
  WaitForOutputFile(name);
  // Must come before fopen, which empties an existing file at once.
  RefuseOverwritingInput(diagnostics_, name, "a grid written by " + moduleName_);
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), text ? "w" : "wb");
  if (file == nullptr) {
    // Saved first, because writing to the diagnostics stream may change errno.
    const int error = errno;
    *diagnostics_ << "FATAL: error creating " << name
                  << (text ? " for writing in text mode." : " for writing in binary mode.") << " ("
                  << std::string(std::strerror(error)) << ")" << kEndEntry;
    ThrowExitCode(exit_codes::kOutputCreate);
  }
  // The content arrives in one large write, so a stream buffer would gain nothing. The setting
  // must precede any other operation on the stream.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Writes the slices 0 to levels, both included; a single grid is passed with a null stack and
// levels 0. Where a stack is given, grid is not used.
void ModelComponent::WriteNetCDFSlices(const std::string& name, GridMatrix grid, StackMatrix stack,
                                       int levels, bool isDouble) {
  const int nrows = geometry.nrows;
  const int ncols = geometry.ncols;
  const std::size_t n = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  if (!netCDFWriter) netCDFWriter = CreateNetCDFGridWriter(diagnostics_);
  NetCDFGridWriter& writer = *netCDFWriter;
  writer.SetOrigin(geometry.xllcorner, geometry.yllcorner, geometry.cellsize);
  auto columnLayout = [&](GridMatrix g, std::vector<double>& out) {
    // Rows that are not held keep nodata in the output.
    out.assign(n, geometry.nodata_value);
    for (int r = 1; r <= nrows; ++r) {
      if (g[r] == nullptr) continue;
      for (int c = 1; c <= ncols; ++c)
        out[static_cast<std::size_t>(c - 1) * nrows + (r - 1)] = g[r][c];
    }
  };
  std::vector<double> latitude;
  std::vector<double> longitude;
  if (gridTable != nullptr) {
    const int lat = FindGrid(grids::kLatitude, false);
    const int lon = FindGrid(grids::kLongitude, false);
    if (lat > 0 && (*gridTable)[lat].grid != nullptr) {
      columnLayout((*gridTable)[lat].grid, latitude);
      // The writer is handed a pointer into a local vector, which must stay unchanged until the
      // last slice is written.
      writer.SetLatitude(latitude.data());
    }
    if (lon > 0 && (*gridTable)[lon].grid != nullptr) {
      columnLayout((*gridTable)[lon].grid, longitude);
      writer.SetLongitude(longitude.data());
    }
  }
  // Only the buffer of the chosen type gets memory; the other stays empty, and isDouble tells the
  // writer which one to use.
  std::vector<double> doubles(isDouble ? n : 0);
  std::vector<float> floats(isDouble ? 0 : n);
  const double nodata = geometry.nodata_value;
  for (int level = 0; level <= levels; ++level) {
    for (int c = 1; c <= ncols; ++c)
      for (int r = 1; r <= nrows; ++r) {
        // Column by column, the same order ReadNetCDFInto expects: with 50 rows, row 3 of column 2
        // goes to element 52.
        const std::size_t i = static_cast<std::size_t>(c - 1) * nrows + (r - 1);
        double v = nodata;
        if (stack != nullptr && stack[r] != nullptr)
          v = stack[r][c][level];
        else if (stack == nullptr && grid != nullptr && grid[r] != nullptr)
          v = grid[r][c];
        if (isDouble)
          doubles[i] = v;
        else
          floats[i] = static_cast<float>(v);
      }
    // Called once for each slice with the same file and variable name, in rising order of the
    // levels.
    writer.WriteGrid(isDouble, doubles.data(), floats.data(), MakeNetCDFFileName(name),
                     MakeNetCDFVariableName(name), nrows, ncols, geometry.nodata_value);
  }
  // The writer outlives this call but the two vectors do not, so its pointers are cleared before
  // they go.
  writer.SetLatitude(nullptr);
  writer.SetLongitude(nullptr);
}

}  // namespace hydmo
