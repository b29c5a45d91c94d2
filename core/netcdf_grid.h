// netCDF-4 grid files: output of grids and stacks one time slice per write, and
// input of single slices named "filename<varname>timestep".
//
// Entry points for the grid and stack readers and writers:
//
//   Writing (process 0 only, after the grid was gathered; the library is serial):
//     NetCDFGridWriter& w = *component.netCDFWriter;   // one per component
//     w.SetOrigin(xllcorner, yllcorner, cellsize);      // before every write
//     w.SetLatitude(lat); w.SetLongitude(lon);          // optional, for this one write
//     w.WriteGrid(isDouble, doubles, floats, MakeNetCDFFileName(name),
//                 MakeNetCDFVariableName(name), nrows, ncols, nodata);
//   Values are in the column layout: cell (row r, column c), r = 1 the northern row,
//   lies at index (c-1)*nrows + (r-1). The latitude/longitude arrays use the same
//   layout, stay owned by the caller and are forgotten by the writer after the write.
//   A failure logs "FATAL: error creating ..." and throws ExitCode 26.
//
//   Reading (process 0 only):
//     std::vector<double> v; int nr, nc;
//     component.netCDFCache->ReadGrid(fullName, v, nr, nc);
//   fullName is "filename<varname>timestep" with the input directory in front. v gets
//   nr*nc values in the column layout (northern row first); nr or nc is 0 when no
//   dimension name gives it (v is then empty), so the caller must compare the sizes
//   with the model grid. Codes: 50 (bad name), 1100 (201st file), 26 (everything else).
//
//   Owners that only forward-declare the classes create them with
//   CreateNetCDFGridWriter / CreateNetCDFInputCache, which bring their own deleter.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace netCDF {
class NcFile;
}

namespace hydmo {

class DiagnosticsStream;

// name + ".nc".
std::string MakeNetCDFFileName(std::string_view name);
// The name without directories (up to the last '/' or '\\'), cut at its first '.',
// with every '_' and '-' removed.
std::string MakeNetCDFVariableName(std::string_view name);

// Parts of an input name "filename<varname>timestep".
struct NetCDFInputName {
  std::string fileName;
  std::string variableName;
  long long step = 0;  // zero-based slice along the first dimension
};
// False when the name lacks '<' or '>', has one of them first, or has no '>' after the '<'.
// The step is the number in at most ten characters after the '>' (0 when not a number).
bool ParseNetCDFInputName(std::string_view name, NetCDFInputName& parts);

class NetCDFGridWriter {
 public:
  explicit NetCDFGridWriter(DiagnosticsStream* diagnostics);
  NetCDFGridWriter(const NetCDFGridWriter&) = delete;
  NetCDFGridWriter& operator=(const NetCDFGridWriter&) = delete;

  // Lower-left corner of the grid and its cell size, used for the coordinate variables.
  void SetOrigin(double originX, double originY, double cellSize);
  // ncols*nrows values in the column layout, or null for none. Used only by the next
  // WriteGrid, and only when it creates the file.
  void SetLatitude(const double* values) { latitude_ = values; }
  void SetLongitude(const double* values) { longitude_ = values; }

  // Writes one time slice. The first write of a file in this run creates it anew
  // (replacing any older file), later writes append a slice, a new variable of a file
  // created in this run is added with its first slice at t = 0.
  void WriteGrid(bool isDouble, const double* doubleValues, const float* floatValues,
                 const std::string& fileName, const std::string& variableName, int nrows, int ncols,
                 double nodata);

  double OriginX() const { return originX_; }
  double OriginY() const { return originY_; }
  double CellSize() const { return cellSize_; }
  bool HasCreated(const std::string& fileName) const { return createdFiles_.count(fileName) != 0; }

 private:
  void CreateFile(bool isDouble, const void* values, const std::string& fileName,
                  const std::string& variableName, int nrows, int ncols, double nodata);
  void AppendSlice(bool isDouble, const void* values, const std::string& fileName,
                   const std::string& variableName, int nrows, int ncols);
  void AddVariable(bool isDouble, const void* values, const std::string& fileName,
                   const std::string& variableName, int nrows, int ncols, double nodata);
  [[noreturn]] void Fail(const std::string& fileName, const std::string& reason);

  DiagnosticsStream* diagnostics_;
  double originX_ = 0;
  double originY_ = 0;
  double cellSize_ = 1.0;
  const double* latitude_ = nullptr;
  const double* longitude_ = nullptr;
  std::set<std::string> createdFiles_;
  std::set<std::pair<std::string, std::string>> writtenVariables_;
};

class NetCDFInputCache {
 public:
  static constexpr std::size_t kMaxOpenFiles = 200;

  explicit NetCDFInputCache(DiagnosticsStream* diagnostics);
  ~NetCDFInputCache();
  NetCDFInputCache(const NetCDFInputCache&) = delete;
  NetCDFInputCache& operator=(const NetCDFInputCache&) = delete;

  // Reads one slice of "filename<varname>timestep" in the column layout, northern row
  // first, with scale_factor and add_offset applied; see the notes at the top. With
  // expected sizes (above 0) a file of other sizes is not read: nrows and ncols give its
  // sizes from the header and values stays empty.
  void ReadGrid(const std::string& name, std::vector<double>& values, int& nrows, int& ncols,
                int expectedRows = 0, int expectedCols = 0);

  std::size_t OpenFileCount() const { return files_.size(); }
  // Closes every file (the component's release).
  void CloseAll();

 private:
  netCDF::NcFile& OpenFile(const std::string& fileName);

  DiagnosticsStream* diagnostics_;
  std::map<std::string, std::unique_ptr<netCDF::NcFile>> files_;
};

// Factories for owners that hold the helpers through forward declarations only.
std::unique_ptr<NetCDFGridWriter, void (*)(NetCDFGridWriter*)> CreateNetCDFGridWriter(
    DiagnosticsStream* diagnostics);
std::unique_ptr<NetCDFInputCache, void (*)(NetCDFInputCache*)> CreateNetCDFInputCache(
    DiagnosticsStream* diagnostics);

}  // namespace hydmo
