// GIF images (GIF87a, GIF89a) as grid input: the pixel indices of the image, decoded
// with our own LZW decoder, and their mapping to physical values (radar images).
//
// Entry points for the grid reader (process 0, main thread):
//
//   int width, height;
//   GridMatrix raster = ReadGifRaster(component, diagnostics, fileName, width, height);
//     // rows 1..height (row 1 = top of the image), columns 1..width, allocated with
//     // component.matrix(1, height, 1, width, height) and released by the caller with
//     // FreeMatrix(raster, 1, height, 1, width). Pixel index 255 is stored as -9999.
//     // Any format error logs "FATAL: error reading GIF <name> (<text>)" and throws
//     // ExitCode 22.
//   ... resample the raster onto the model grid ...
//   MapGifRadarValues(grid, ncols, nrows, gifX1, gifF1, gifX2, gifF2, gifThreshold);
//
// GifReader itself throws GifFormatError (what() = the text for the message above).
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/grid_allocator.h"

namespace hydmo {

class DiagnosticsStream;

// A GIF file that cannot be decoded; what() is the reason.
class GifFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GifReader {
 public:
  static constexpr int kMaxCodeBits = 12;
  static constexpr int kMaxCodes = 1 << kMaxCodeBits;
  static constexpr double kNodata = -9999.0;

  explicit GifReader(std::string fileName);
  ~GifReader();
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // Width and height of the logical screen; opens and closes the file.
  void ReadScreenDescriptor(int& width, int& height);
  // Decodes every image of the file into raster (rows 1..height, columns 1..width of the
  // logical screen, as given by ReadScreenDescriptor), pixel after pixel in stream order. A file
  // that ends early leaves the remaining cells as they were. Throws GifFormatError.
  void DecodeImage(GridMatrix raster);

  // LZW steps.
  void ResetCodeTable(int clearCode);
  void AddCode(int prefix, int pixel);
  void EmitCode(int code);
  int FirstPixelOfCode(int code) const;

  const std::string& FileName() const { return fileName_; }

 private:
  struct EndOfFile {};

  void Open();
  void Close();
  int NextByte();     // -1 at the end of the file
  int RequireByte();  // throws EndOfFile
  void ReadBytes(unsigned char* target, int count);
  void SkipSubBlocks();
  void ReadColourTable(int packed);
  void ReadExtension();
  void ReadImage();
  void StorePixel(int pixel);

  std::string fileName_;
  std::FILE* file_ = nullptr;
  std::vector<unsigned char> buffer_;  // byte 0: LZW minimum code size; then a sub-block

  std::vector<int> prefix_;
  std::vector<unsigned char> suffix_;
  std::vector<unsigned char> firstPixel_;  // first pixel of each code's string
  std::vector<unsigned char> pixelStack_;  // the string of one code, reversed

  unsigned char signature_[6] = {};
  unsigned char screenDescriptor_[7] = {};
  unsigned char imageDescriptor_[9] = {};
  std::vector<unsigned char> colourTable_;
  int colourCount_ = 0;
  int blockIntroducer_ = 0;
  int extensionLabel_ = 0;

  // LZW state
  std::uint32_t bitAccumulator_ = 0;
  int bitCount_ = 0;
  int code_ = 0;
  int previousCode_ = -1;
  int codeSize_ = 0;
  int codeMask_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;
  int highestCode_ = 0;  // highest code of the current code size

  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  bool screenKnown_ = false;  // set by ReadScreenDescriptor; DecodeImage then checks the size
  GridMatrix raster_ = nullptr;
  int row_ = 1;
  int column_ = 1;
};

// Reads the image into a new raster; see the notes at the top of this file.
GridMatrix ReadGifRaster(GridAllocator& memory, DiagnosticsStream* diagnostics,
                         const std::string& fileName, int& width, int& height);

// Maps pixel indices to values in place for rows 1..nrows, columns 1..ncols (absent rows
// are skipped): 0 stays 0, v <= threshold gives f1*exp(x1*v), v > 250 gives -9999, other
// v give f2*exp(x2*v); cells at or below -9999 stay as they are.
void MapGifRadarValues(GridMatrix grid, int ncols, int nrows, double x1, double f1, double x2,
                       double f2, int threshold);

}  // namespace hydmo
