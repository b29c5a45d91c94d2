/*
 * Writes model grids to netCDF files and reads input grids from them, one time step per slice of
 * dimension t. The writer remembers which files and variables it has written; this decides whether
 * a grid creates a file, adds a variable or appends a slice, and the file is opened and closed for
 * each write. The input cache keeps its files open between reads and checks classic headers before
 * the library opens them. In memory a grid is stored column by column, with the northern row
 * first. Exceptions from the library end in a diagnostics message and an exit code.
 */
#include "core/netcdf_grid.h"

#include <netcdf.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <netcdf>
#include <stdexcept>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

namespace {

using netCDF::NcDim;
using netCDF::NcFile;
using netCDF::NcVar;

// The strongest level of deflate: smaller files for more computing time.
constexpr int kDeflateLevel = 9;

// A failure of ours inside a netCDF operation, reported like the library's own.
struct NetCDFFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Shuffle off, deflate on. The library accepts this only before data is written to the variable,
// so it is called right after each definition.
void Compress(const NcVar& var) {
  var.setCompression(false, true, kDeflateLevel);
}

// Writes one time step. The dimensions are (t, x, y), so y varies fastest and values must hold
// column after column: with 50 rows, column 2 and row 3 (from 0) are at index 2 * 50 + 3 = 103.
// The pointer must really be of the type that isDouble states.
void PutSlice(const NcVar& var, bool isDouble, const void* values, std::size_t t, int nrows,
              int ncols) {
  const std::vector<std::size_t> start{t, 0, 0};
  const std::vector<std::size_t> count{1, static_cast<std::size_t>(ncols),
                                       static_cast<std::size_t>(nrows)};
  if (isDouble)
    var.putVar(start, count, static_cast<const double*>(values));
  else
    var.putVar(start, count, static_cast<const float*>(values));
}

// The nodata value is stored as double even when the variable itself is float.
NcVar DefineDataVariable(NcFile& file, bool isDouble, const std::string& variableName,
                         const NcDim& t, const NcDim& x, const NcDim& y, double nodata) {
  NcVar var = file.addVar(
      variableName, isDouble ? netCDF::NcType(netCDF::ncDouble) : netCDF::NcType(netCDF::ncFloat),
      std::vector<NcDim>{t, x, y});
  Compress(var);
  var.putAtt("missing_value", netCDF::ncDouble, nodata);
  return var;
}

// The library copies names into the caller's buffer with the length the file states,
// and the C++ layer hands it buffers of NC_MAX_NAME + 1 characters. The header of a
// classic file (magic "CDF" and version 1, 2 or 5) is therefore walked once before the
// library sees it, and a name longer than NC_MAX_NAME rejects the file. Bytes beyond the
// end of the file read as zeros, as they do in the library, so the walk stops there.
class ClassicHeaderCheck {
 public:
  // bytes is the beginning of the file and may be cut off; fileSize is the full length, against
  // which the counts are judged.
  ClassicHeaderCheck(std::vector<unsigned char> bytes, std::uint64_t fileSize)
      : bytes_(std::move(bytes)), fileSize_(fileSize) {}

  // Follows the order of the classic header: record count, dimensions, global attributes,
  // variables. Each step only moves pos_ forward; the values matter just where they are lengths or
  // counts. Files with another magic are left to the library.
  void Run() {
    if (bytes_.size() < 4 || bytes_[0] != 'C' || bytes_[1] != 'D' || bytes_[2] != 'F') return;
    const int version = bytes_[3];
    if (version != 1 && version != 2 && version != 5) return;
    // Version 5 stores counts and lengths in 8 bytes, the older versions in 4.
    wide_ = version == 5;
    const int offsetSize = version == 1 ? 4 : 8;
    pos_ = 4;
    Count();                                                                  // number of records
    for (std::uint64_t n = Fits(List(), 8), i = 0; i < n && InFile(); ++i) {  // dimensions
      Name();
      Count();
    }
    Attributes();
    for (std::uint64_t n = Fits(List(), 16), i = 0; i < n && InFile(); ++i) {  // variables
      Name();
      // The dimension ids of the variable, stepped over one by one.
      for (std::uint64_t d = Fits(Count(), 4), k = 0; k < d && InFile(); ++k) Count();
      Attributes();
      Word(4);  // type
      Count();  // size
      Word(offsetSize);
    }
  }

 private:
  bool InFile() const { return pos_ < bytes_.size(); }
  // The library allocates what a count asks for; a count of more items of at least this
  // many bytes than the file can hold is a damaged header.
  std::uint64_t Fits(std::uint64_t count, std::uint64_t itemBytes) const {
    // Dividing avoids the overflow that count * itemBytes could have with a 64-bit count. For a
    // file of 1000 bytes and items of 8, a count of 125 passes and 126 is refused.
    if (count > fileSize_ / itemBytes) throw NetCDFFault("damaged file header");
    return count;
  }
  // Reads a big-endian number: bytes 0, 0, 1, 2 give 258. pos_ advances beyond the end of the
  // buffer too, which ends the loops through InFile.
  std::uint64_t Word(int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i, ++pos_) v = (v << 8) | (pos_ < bytes_.size() ? bytes_[pos_] : 0);
    return v;
  }
  std::uint64_t Count() { return Word(wide_ ? 8 : 4); }
  // The tag needs no check: an absent list is stored as a zero tag and a zero count, so its loop
  // does not run.
  std::uint64_t List() {
    Word(4);  // tag
    return Count();
  }
  // Names and attribute values are padded to multiples of 4, so 5 bytes take up 8. A jump longer
  // than the buffer lands just behind its end, which keeps pos_ from wrapping around. Callers
  // limit the length beforehand.
  void Skip(std::uint64_t bytes) {
    const std::uint64_t padded = (bytes + 3) / 4 * 4;
    pos_ = padded > bytes_.size() ? bytes_.size() + 1 : pos_ + padded;
  }
  void Name() {
    const std::uint64_t length = Count();
    if (length > NC_MAX_NAME) throw NetCDFFault("name longer than NC_MAX_NAME in the file header");
    Skip(length);
  }
  void Attributes() {
    for (std::uint64_t n = Fits(List(), 12), i = 0; i < n && InFile(); ++i) {
      Name();
      const std::uint64_t type = Word(4);
      const std::uint64_t count = Count();
      // Bytes per attribute value; byte and character types, and types not listed, count as 1.
      const std::uint64_t size = type == NC_SHORT || type == NC_USHORT                        ? 2
                                 : type == NC_INT || type == NC_UINT || type == NC_FLOAT      ? 4
                                 : type == NC_DOUBLE || type == NC_INT64 || type == NC_UINT64 ? 8
                                                                                              : 1;
      // Once the count has passed Fits, the product cannot exceed the file size and so cannot
      // overflow.
      Skip(Fits(count, size) * size);
    }
  }

  std::vector<unsigned char> bytes_;
  std::uint64_t fileSize_;
  std::size_t pos_ = 0;
  bool wide_ = false;
};

// Returns quietly if the file cannot be read or is not a classic one; opening it through the
// library then gives the proper result or error.
void CheckClassicHeader(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  unsigned char magic[4] = {};
  if (!in.read(reinterpret_cast<char*>(magic), 4) || magic[0] != 'C' || magic[1] != 'D' ||
      magic[2] != 'F')
    return;
  // Only the header matters; no sound header comes near this size.
  constexpr std::streamsize kHeaderLimit = 16 << 20;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(kHeaderLimit));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), kHeaderLimit);
  // Files shorter than the limit fill only part of the buffer; the rest must not be taken for
  // header bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A read that met the end of the file leaves error flags set, and the seek for the size would
  // fail with them.
  in.clear();
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  ClassicHeaderCheck(std::move(bytes), fileSize).Run();
}

// getDim returns a null object for an unknown name; this turns it into an exception that names the
// dimension.
NcDim RequireDim(const NcFile& file, const char* name) {
  NcDim dim = file.getDim(name);
  if (dim.isNull()) throw NetCDFFault(std::string("dimension \"") + name + "\" missing");
  return dim;
}

}  // namespace

// Appends the ending even if the name has one: "rain.grd" becomes "rain.grd.nc".
std::string MakeNetCDFFileName(std::string_view name) {
  std::string target(name);
  target += ".nc";
  return target;
}

// Drops the directory, everything from the first dot on, and all underscores and hyphens:
// "out/pre_01-b.grd" gives "pre01b". Names that differ only in these parts yield the same variable
// name.
std::string MakeNetCDFVariableName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string target;
  target.reserve(name.size());
  for (char ch : name)
    if (ch != '_' && ch != '-') target += ch;
  return target;
}

// Splits "in.nc<temp>12" into file "in.nc", variable "temp" and step 12. It returns false if a
// bracket is missing or no file name precedes the first one. An empty variable name is accepted
// here and refused later in ReadGrid.
bool ParseNetCDFInputName(std::string_view name, NetCDFInputName& parts) {
  const std::size_t open = name.find('<');
  if (open == std::string_view::npos || open == 0) return false;
  if (name.find('>') == 0) return false;
  const std::size_t close = name.find('>', open + 1);
  if (close == std::string_view::npos) return false;
  parts.fileName = std::string(name.substr(0, open));
  parts.variableName = std::string(name.substr(open + 1, close - open - 1));
  // At most ten characters are looked at. Text without a leading number gives step 0.
  const std::string step(name.substr(close + 1, 10));
  parts.step = std::strtoll(step.c_str(), nullptr, 10);
  return true;
}

// ---------------------------------------------------------------------------------------
// Writer

NetCDFGridWriter::NetCDFGridWriter(DiagnosticsStream* diagnostics) : diagnostics_(diagnostics) {}

// Used only when a file is created, so it has to be called before the first grid goes into that
// file.
void NetCDFGridWriter::SetOrigin(double originX, double originY, double cellSize) {
  originX_ = originX;
  originY_ = originY;
  cellSize_ = cellSize;
}

void NetCDFGridWriter::Fail(const std::string& fileName, const std::string& reason) {
  if (diagnostics_)
    *diagnostics_ << "FATAL: error creating " << fileName << " for writing in netCDF: " << reason
                  << kEndEntry;
  ThrowExitCode(exit_codes::kOutputCreate);
}

// Only the array chosen by isDouble is used; the other may be null. Any exception below ends in
// Fail, so the caller sees an exit code and not a library error.
void NetCDFGridWriter::WriteGrid(bool isDouble, const double* doubleValues,
                                 const float* floatValues, const std::string& fileName,
                                 const std::string& variableName, int nrows, int ncols,
                                 double nodata) {
  // The coordinate arrays belong to the caller and to this write only.
  struct ForgetCoordinates {
    NetCDFGridWriter* w;
    // Being in a destructor, this also happens when the write fails. The coordinates must be given
    // again for the next file that should contain them.
    ~ForgetCoordinates() { w->latitude_ = w->longitude_ = nullptr; }
  } forget{this};

  const void* values =
      isDouble ? static_cast<const void*>(doubleValues) : static_cast<const void*>(floatValues);
  try {
    // A dimension of length 0 would silently become a second unlimited one.
    if (nrows < 1 || ncols < 1) throw NetCDFFault("grid without rows or columns");
    if (values == nullptr) throw NetCDFFault("no values given");
    const auto pair = std::make_pair(fileName, variableName);
    // The sets know only this writer's own files. A file left from an earlier run is therefore
    // replaced on the first write, not extended.
    if (createdFiles_.count(fileName) == 0) {
      createdFiles_.insert(fileName);
      writtenVariables_.insert(pair);
      CreateFile(isDouble, values, fileName, variableName, nrows, ncols, nodata);
    } else if (writtenVariables_.count(pair) != 0) {
      AppendSlice(isDouble, values, fileName, variableName, nrows, ncols);
    } else {
      writtenVariables_.insert(pair);
      AddVariable(isDouble, values, fileName, variableName, nrows, ncols, nodata);
    }
  } catch (const std::exception& e) {
    Fail(fileName, e.what());
  }
}

// Defines all dimensions and variables first and then writes the data, with the grid as slice 0.
void NetCDFGridWriter::CreateFile(bool isDouble, const void* values, const std::string& fileName,
                                  const std::string& variableName, int nrows, int ncols,
                                  double nodata) {
  NcFile file(fileName, NcFile::replace, NcFile::nc4);
  const NcDim x = file.addDim("x", static_cast<std::size_t>(ncols));
  const NcDim y = file.addDim("y", static_cast<std::size_t>(nrows));
  // Without a length the dimension is unlimited, so that AppendSlice can extend it.
  const NcDim t = file.addDim("t");

  // Western edges of the columns, southern edges of the rows, north first.
  std::vector<double> xs(static_cast<std::size_t>(ncols));
  std::vector<double> ys(static_cast<std::size_t>(nrows));
  for (int i = 0; i < ncols; ++i) xs[i] = originX_ + i * cellSize_;
  // With origin 1000, cell size 100 and 3 rows this gives 1200, 1100, 1000, matching the
  // north-first order of the values.
  for (int i = 0; i < nrows; ++i) ys[i] = originY_ + (nrows - 1 - i) * cellSize_;

  NcVar vx = file.addVar("x", netCDF::ncDouble, x);
  Compress(vx);
  vx.putAtt("units", "m East of reference point");
  NcVar vy = file.addVar("y", netCDF::ncDouble, y);
  Compress(vy);
  vy.putAtt("units", "m North of reference point");
  NcVar vt = file.addVar("t", netCDF::ncDouble, t);

  const std::vector<NcDim> xy{x, y};
  const std::vector<std::size_t> start2{0, 0};
  const std::vector<std::size_t> count2{static_cast<std::size_t>(ncols),
                                        static_cast<std::size_t>(nrows)};
  // These stay null unless the matching array was given; the same conditions guard the writes
  // below.
  NcVar vlat, vlon;
  if (latitude_) {
    vlat = file.addVar("lat", netCDF::ncDouble, xy);
    Compress(vlat);
    vlat.putAtt("units", "degrees north");
  }
  if (longitude_) {
    vlon = file.addVar("lon", netCDF::ncDouble, xy);
    Compress(vlon);
    vlon.putAtt("units", "degrees east");
  }
  NcVar data = DefineDataVariable(file, isDouble, variableName, t, x, y, nodata);

  vx.putVar(xs.data());
  vy.putVar(ys.data());
  const double t0 = 0;
  // t has length 0 until something is written, so position and count are given explicitly. Its
  // values are simply slice numbers from 0.
  vt.putVar(std::vector<std::size_t>{0}, std::vector<std::size_t>{1}, &t0);
  if (latitude_) vlat.putVar(start2, count2, latitude_);
  if (longitude_) vlon.putVar(start2, count2, longitude_);
  PutSlice(data, isDouble, values, 0, nrows, ncols);
  file.close();
}

void NetCDFGridWriter::AppendSlice(bool isDouble, const void* values, const std::string& fileName,
                                   const std::string& variableName, int nrows, int ncols) {
  NcFile file(fileName, NcFile::write);
  // The length is taken before the write to t below, which itself makes the dimension one longer.
  // With slices 0 to 4 present, n is 5, and both the time value and the data go there.
  const std::size_t n = RequireDim(file, "t").getSize();
  NcVar vt = file.getVar("t");
  NcVar data = file.getVar(variableName);
  if (vt.isNull() || data.isNull())
    throw NetCDFFault("variable \"t\" or \"" + variableName + "\" missing");
  const double tn = static_cast<double>(n);
  vt.putVar(std::vector<std::size_t>{n}, std::vector<std::size_t>{1}, &tn);
  PutSlice(data, isDouble, values, n, nrows, ncols);
  file.close();
}

// The new variable shares the dimensions already in the file, so its grid must have the size the
// file was created with. Its first grid goes into slice 0, whose time value already exists.
void NetCDFGridWriter::AddVariable(bool isDouble, const void* values, const std::string& fileName,
                                   const std::string& variableName, int nrows, int ncols,
                                   double nodata) {
  NcFile file(fileName, NcFile::write);
  const NcDim t = RequireDim(file, "t");
  const NcDim x = RequireDim(file, "x");
  const NcDim y = RequireDim(file, "y");
  NcVar data = DefineDataVariable(file, isDouble, variableName, t, x, y, nodata);
  PutSlice(data, isDouble, values, 0, nrows, ncols);
  file.close();
}

// ---------------------------------------------------------------------------------------
// Input cache

NetCDFInputCache::NetCDFInputCache(DiagnosticsStream* diagnostics) : diagnostics_(diagnostics) {}

NetCDFInputCache::~NetCDFInputCache() {
  CloseAll();
}

// Closes the files by destroying their objects; references handed out by OpenFile are invalid
// afterwards.
void NetCDFInputCache::CloseAll() {
  files_.clear();
}

// The cache owns the file, and the returned reference stays valid until CloseAll. No file is
// closed to make room: reaching the limit ends the run.
NcFile& NetCDFInputCache::OpenFile(const std::string& fileName) {
  auto found = files_.find(fileName);
  // Looked up before the limit is tested, so files already open can still be read when the cache
  // is full.
  if (found != files_.end()) return *found->second;
  if (files_.size() >= kMaxOpenFiles) {
    if (diagnostics_)
      *diagnostics_ << "FATAL: more than 200 different netCDF files can not be hold open at the "
                       "same time. If you read time series of input grids from netCDF, please put "
                       "all the single nc files into one large file or into some groups of files"
                    << kEndEntry;
    ThrowExitCode(exit_codes::kNetCDFTooManyFiles);
  }
  // Has to come before the NcFile constructor, which makes the library parse the header.
  CheckClassicHeader(fileName);
  auto file = std::make_unique<NcFile>(fileName, NcFile::read);
  NcFile& ref = *file;
  // Reached only if opening succeeded, so a failed file leaves no entry behind.
  files_.emplace(fileName, std::move(file));
  return ref;
}

// Delivers the grid column by column, northern row first, whatever the order in the file. If
// expected sizes are given and differ, it returns normally with the file's sizes and empty values,
// so the caller must compare nrows and ncols.
void NetCDFInputCache::ReadGrid(const std::string& name, std::vector<double>& values, int& nrows,
                                int& ncols, int expectedRows, int expectedCols) {
  values.clear();
  nrows = 0;
  ncols = 0;
  NetCDFInputName parts;
  if (!ParseNetCDFInputName(name, parts)) {
    if (diagnostics_)
      *diagnostics_ << "FATAL: Give netcdf input files as filename<varname>timestep." << kEndEntry;
    ThrowExitCode(exit_codes::kNetCDFInputName);
  }
  try {
    NcFile& file = OpenFile(parts.fileName);

    // Dimensions in name order; a later match replaces an earlier one.
    std::size_t cols = 0, rows = 0;
    for (const auto& [dimName, dim] : file.getDims()) {
      // Any name containing an x counts as columns, and x is tested first, so a name with both
      // letters is never taken for rows.
      if (dimName.find('x') != std::string::npos)
        cols = dim.getSize();
      else if (dimName.find('y') != std::string::npos)
        rows = dim.getSize();
    }
    // The column layout is indexed with int.
    if (cols > INT_MAX || rows > INT_MAX || (rows != 0 && cols > INT_MAX / rows))
      throw NetCDFFault("grid too large");
    // A grid of other sizes is refused from the header, before its data is read.
    if (expectedRows > 0 && expectedCols > 0 &&
        (rows != static_cast<std::size_t>(expectedRows) ||
         cols != static_cast<std::size_t>(expectedCols))) {
      nrows = static_cast<int>(rows);
      ncols = static_cast<int>(cols);
      return;
    }

    if (parts.variableName.empty()) {
      if (diagnostics_)
        *diagnostics_ << "FATAL: No variable name given for reading from netCDF." << kEndEntry;
      ThrowExitCode(exit_codes::kOutputCreate);
    }
    const NcVar var = file.getVar(parts.variableName);
    if (var.isNull()) {
      if (diagnostics_)
        *diagnostics_ << "FATAL: cannot find variable " << parts.variableName << " in file "
                      << parts.fileName << " for reading from netCDF." << kEndEntry;
      ThrowExitCode(exit_codes::kOutputCreate);
    }

    double scale = 1.0, offset = 0.0;
    for (const auto& [attName, att] : var.getAtts()) {
      const bool isScale = attName.find("scale_factor") != std::string::npos;
      const bool isOffset = attName.find("add_offset") != std::string::npos;
      const std::size_t length = att.getAttLength();
      if ((!isScale && !isOffset) || length == 0) continue;
      // getValues fills in the whole attribute, so the buffer needs its full length although only
      // the first value is used.
      std::vector<double> attValues(length);
      att.getValues(attValues.data());
      (isScale ? scale : offset) = attValues[0];
    }

    // Start and count vectors are handed to the library as plain arrays of the
    // variable's rank, so the rank must be checked first.
    const std::vector<NcDim> dims = var.getDims();
    if (dims.size() != 3)
      throw NetCDFFault("variable " + parts.variableName + " has " + std::to_string(dims.size()) +
                        " dimensions instead of 3");

    // True means that y grows with the row index, so the southern row is stored first. This is
    // also assumed when the file has no variable y.
    bool ascending = true;
    const NcVar yVar = file.getVar("y");
    if (!yVar.isNull() && rows > 0) {
      if (yVar.getDimCount() != 1) throw NetCDFFault("variable y is not one-dimensional");
      std::vector<double> ys(rows);
      yVar.getVar(std::vector<std::size_t>{0}, std::vector<std::size_t>{rows}, ys.data());
      // The first two coordinates decide for the whole axis.
      if (rows > 1) ascending = !(ys[1] < ys[0]);
    }

    const bool xSecond = dims[1].getName() == "x";
    const bool xThird = dims[2].getName() == "x";
    // The counts follow the order of dimensions in the file: columns before rows for (t, x, y),
    // the reverse for (t, y, x).
    const std::size_t count1 = xSecond ? cols : rows;
    const std::size_t count2 = xSecond ? rows : cols;
    const std::size_t cells = rows * cols;
    std::vector<double> raw;
    if (cells > 0) {
      // Checked before the buffer is sized from the file's dimensions.
      if (parts.step < 0 || static_cast<unsigned long long>(parts.step) >= dims[0].getSize())
        throw NetCDFFault("time step " + std::to_string(parts.step) + " not in the file");
      if (count1 > dims[1].getSize() || count2 > dims[2].getSize())
        throw NetCDFFault("variable " + parts.variableName + " is smaller than the grid");
      raw.resize(cells);
      // Steps count from 0, so step 0 is the first slice.
      const std::vector<std::size_t> start{static_cast<std::size_t>(parts.step), 0, 0};
      const std::vector<std::size_t> count{1, count1, count2};
      if (var.getType().getId() == NC_DOUBLE) {
        var.getVar(start, count, raw.data());
      } else {
        // For types other than double the library converts to float while reading.
        std::vector<float> rawFloat(cells);
        var.getVar(start, count, rawFloat.data());
        for (std::size_t i = 0; i < cells; ++i) raw[i] = rawFloat[i];
      }
      // Unpacks stored values: 250 with scale 0.1 and offset -5 becomes 20. Without the attributes
      // the factors 1 and 0 change nothing.
      for (double& v : raw) v = v * scale + offset;
    }

    const int nr = static_cast<int>(rows);
    const int nc = static_cast<int>(cols);
    if (xThird) {
      // File order (t, y, x): one row after the other.
      values.resize(cells);
      for (int r = 0; r < nr; ++r) {
        // With 4 rows stored from the south, row 0 of the result, the northern one, comes from
        // stored row 3.
        const int stored = ascending ? nr - 1 - r : r;
        const double* source = raw.data() + static_cast<std::size_t>(stored) * nc;
        // Transposes from rows to columns: with 4 rows, column 2 of row 1 goes to index 2 * 4 + 1
        // = 9.
        for (int c = 0; c < nc; ++c) values[static_cast<std::size_t>(c) * nr + r] = source[c];
      }
    } else if (xSecond && ascending && nr > 1) {
      // File order (t, x, y) with the southern row first: reverse every column.
      values = std::move(raw);
      for (int c = 0; c < nc; ++c) {
        double* column = values.data() + static_cast<std::size_t>(c) * nr;
        std::reverse(column, column + nr);
      }
    } else {
      values = std::move(raw);
    }
    nrows = nr;
    ncols = nc;
  } catch (const ExitCode&) {
    // These exits have already written their message, so they pass through without a second one.
    throw;
  } catch (const std::exception& e) {
    // Clears partial results, so the output arguments are empty when the exit code is thrown.
    values.clear();
    nrows = ncols = 0;
    if (diagnostics_)
      *diagnostics_ << "FATAL: exception occured when reading from netCDF file " << name
                    << ". Internal message is: " << std::string(e.what()) << kEndEntry;
    ThrowExitCode(exit_codes::kOutputCreate);
  }
}

// The function pointer as deleter lets code hold and destroy the writer without seeing its full
// class definition, and so without the netCDF headers.
std::unique_ptr<NetCDFGridWriter, void (*)(NetCDFGridWriter*)> CreateNetCDFGridWriter(
    DiagnosticsStream* diagnostics) {
  return {new NetCDFGridWriter(diagnostics), [](NetCDFGridWriter* w) { delete w; }};
}

std::unique_ptr<NetCDFInputCache, void (*)(NetCDFInputCache*)> CreateNetCDFInputCache(
    DiagnosticsStream* diagnostics) {
  return {new NetCDFInputCache(diagnostics), [](NetCDFInputCache* c) { delete c; }};
}

}  // namespace hydmo
