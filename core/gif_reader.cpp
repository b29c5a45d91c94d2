/*
 * Decodes a GIF into a raster of palette indices and turns such indices into physical values.
 * ReadGifRaster looks at the file twice: first for the screen size, to allocate the raster, then
 * to decode into it. DecodeImage walks the blocks of the file and passes over extensions, while
 * ReadImage unpacks the LZW codes, whose pixels go through EmitCode to StorePixel. The code table,
 * the bit accumulator and the current row and column are shared members, so a reader handles one
 * image at a time. MapGifRadarValues is a separate step on the finished raster.
 */
#include "core/gif_reader.h"

#include <cmath>
#include <sstream>

#include "core/diagnostics.h"
#include "core/exit_code.h"

namespace hydmo {

namespace {

constexpr int kTrailer = 0x3B;
constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kPlainTextLabel = 0x01;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kCommentLabel = 0xFE;
constexpr int kApplicationLabel = 0xFF;
// A sub-block has at most 255 bytes, since its length is a single byte.
constexpr int kBufferSize = 3000;

[[noreturn]] void ThrowInvalidType(int value) {
  std::ostringstream text;
  text << "invalid extension type ID \"0x" << std::uppercase << std::hex << value << "\" found";
  throw GifFormatError(text.str());
}

}  // namespace

GifReader::GifReader(std::string fileName)
    : fileName_(std::move(fileName)), buffer_(kBufferSize), pixelStack_(kMaxCodes) {
  prefix_.reserve(kMaxCodes);
  suffix_.reserve(kMaxCodes);
  firstPixel_.reserve(kMaxCodes);
}

GifReader::~GifReader() {
  Close();
}

// Closes a file still open first, so each call starts again at the first byte.
void GifReader::Open() {
  Close();
  file_ = std::fopen(fileName_.c_str(), "rb");
  if (file_ == nullptr) throw GifFormatError("cannot open the file");
}

void GifReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// Lets the end of the file through as EOF, for the one place between blocks where it is an
// ordinary end; RequireByte throws there instead.
int GifReader::NextByte() {
  return std::getc(file_);
}

int GifReader::RequireByte() {
  const int b = std::getc(file_);
  if (b == EOF) throw EndOfFile{};
  return b;
}

void GifReader::ReadBytes(unsigned char* target, int count) {
  if (count > 0 && std::fread(target, 1, static_cast<std::size_t>(count), file_) !=
                       static_cast<std::size_t>(count))
    throw EndOfFile{};
}

void GifReader::ReadScreenDescriptor(int& width, int& height) {
  Open();
  const bool complete =
      std::fread(signature_, 1, sizeof signature_, file_) == sizeof signature_ &&
      std::fread(screenDescriptor_, 1, sizeof screenDescriptor_, file_) == sizeof screenDescriptor_;
  Close();
  if (!complete) throw GifFormatError("file ends inside the logical screen descriptor");
  // The sizes are stored low byte first: the bytes 0x40 and 0x01 make 64 + 256 = 320.
  width_ = static_cast<std::uint16_t>(screenDescriptor_[0] | (screenDescriptor_[1] << 8));
  height_ = static_cast<std::uint16_t>(screenDescriptor_[2] | (screenDescriptor_[3] << 8));
  screenKnown_ = true;
  width = width_;
  height = height_;
}

void GifReader::ReadColourTable(int packed) {
  // The low three bits give the size: 0 means 2 colours, 7 means 256. The table must be read even
  // though the raster takes the indices and not the colours, because the next block starts behind
  // it.
  colourCount_ = 2 << (packed & 0x07);
  colourTable_.assign(static_cast<std::size_t>(3 * colourCount_), 0);
  ReadBytes(colourTable_.data(), 3 * colourCount_);
}

void GifReader::SkipSubBlocks() {
  // A length byte of 0 ends the chain. The data land in buffer_ and are overwritten by the next
  // sub-block.
  for (int size = RequireByte(); size != 0; size = RequireByte()) ReadBytes(buffer_.data(), size);
}

void GifReader::ReadExtension() {
  extensionLabel_ = RequireByte();
  switch (extensionLabel_) {
    case kPlainTextLabel: {
      // The first block has its own length byte and is followed by ordinary sub-blocks with the
      // text.
      ReadBytes(buffer_.data(), RequireByte());
      SkipSubBlocks();
      break;
    }
    case kGraphicControlLabel: {
      const int size = RequireByte();
      ReadBytes(buffer_.data(), size);
      // This extension is a single block, so its terminator is checked directly and not searched
      // for.
      if (RequireByte() != 0)
        throw GifFormatError(
            "Graphics COntrol extension found, but block end not found as 0x00 after " +
            std::to_string(size) + " bytes\n");
      break;
    }
    case kCommentLabel:
    case kApplicationLabel:
      SkipSubBlocks();
      break;
    default:
      ThrowInvalidType(extensionLabel_);
  }
}

void GifReader::DecodeImage(GridMatrix raster) {
  // Remembered before the descriptor is read again, as width_ and height_ are overwritten below.
  const bool screenKnown = screenKnown_;
  const std::uint16_t knownWidth = width_, knownHeight = height_;
  raster_ = raster;
  Open();
  try {
    ReadBytes(signature_, sizeof signature_);
    ReadBytes(screenDescriptor_, sizeof screenDescriptor_);
  } catch (const EndOfFile&) {
    Close();
    throw GifFormatError("file ends inside the logical screen descriptor");
  }
  width_ = static_cast<std::uint16_t>(screenDescriptor_[0] | (screenDescriptor_[1] << 8));
  height_ = static_cast<std::uint16_t>(screenDescriptor_[2] | (screenDescriptor_[3] << 8));
  // The raster was sized from the first look at the file.
  if (screenKnown && (width_ != knownWidth || height_ != knownHeight)) {
    // A larger size than the one allocated for would let StorePixel write past the raster.
    Close();
    throw GifFormatError("logical screen size changed while reading");
  }
  try {
    if (screenDescriptor_[4] & 0x80) ReadColourTable(screenDescriptor_[4]);
    for (;;) {
      blockIntroducer_ = NextByte();
      if (blockIntroducer_ == EOF || blockIntroducer_ == kTrailer) break;
      if (blockIntroducer_ == kExtensionIntroducer)
        ReadExtension();
      else if (blockIntroducer_ == kImageSeparator)
        ReadImage();
      else
        ThrowInvalidType(blockIntroducer_);
    }
  } catch (const EndOfFile&) {
    // A file that ends before its trailer keeps what was decoded so far.
  }
  Close();
}

void GifReader::ReadImage() {
  // Each image starts at the first pixel, so a later image in the file overwrites an earlier one.
  row_ = 1;
  column_ = 1;
  ReadBytes(imageDescriptor_, sizeof imageDescriptor_);
  if (imageDescriptor_[8] & 0x80) ReadColourTable(imageDescriptor_[8]);

  const int minimumCodeSize = RequireByte();
  buffer_[0] = static_cast<unsigned char>(minimumCodeSize);
  // Pixels are bytes; smaller sizes cannot hold the clear and end codes in m + 1 bits.
  if (minimumCodeSize < 2 || minimumCodeSize > 8)
    throw GifFormatError("invalid LZW minimum code size " + std::to_string(minimumCodeSize));
  // With a code size of 8 the pixels take codes 0 to 255, clear is 256, end is 257 and the first
  // added string is 258.
  clearCode_ = 1 << minimumCodeSize;
  endCode_ = clearCode_ + 1;
  ResetCodeTable(clearCode_);
  bitAccumulator_ = 0;
  bitCount_ = 0;
  previousCode_ = -1;
  bool firstAfterClear = true;

  for (int size = RequireByte(); size != 0; size = RequireByte()) {
    // Element 0 of the buffer holds the minimum code size, so the data start behind it.
    unsigned char* data = buffer_.data() + 1;
    ReadBytes(data, size);
    for (int i = 0; i < size; ++i) {
      // Codes are packed from the lowest bit up. Fewer than codeSize_ bits are left over here, so
      // new bytes go above them, and a code may span bytes and sub-blocks.
      bitAccumulator_ |= static_cast<std::uint32_t>(data[i]) << bitCount_;
      bitCount_ += 8;
      bool endOfSubBlock = false;
      while (bitCount_ >= codeSize_) {
        code_ = static_cast<int>(bitAccumulator_ & static_cast<std::uint32_t>(codeMask_));
        bitAccumulator_ >>= codeSize_;
        bitCount_ -= codeSize_;
        const int tableSize = static_cast<int>(prefix_.size());
        if (code_ == clearCode_) {
          ResetCodeTable(clearCode_);
          firstAfterClear = true;
          continue;
        }
        if (code_ == endCode_) {
          endOfSubBlock = true;
          break;
        }
        // A code may equal the table size, naming the entry about to be made, but not straight
        // after a clear, when there is no previous code to build it from.
        if (code_ > tableSize || (firstAfterClear && code_ == tableSize)) {
          throw GifFormatError("LZW code " + std::to_string(code_) + " above the code table size " +
                               std::to_string(tableSize));
        }
        // The first code after a clear only emits: a new entry needs a previous code.
        if (firstAfterClear) {
          EmitCode(code_);
          firstAfterClear = false;
        } else if (code_ < tableSize) {
          EmitCode(code_);
          // The new entry is the previous string plus the first pixel of the current one.
          AddCode(previousCode_, FirstPixelOfCode(code_));
        } else {
          // The code names the entry being built: the previous string plus its own first pixel. It
          // must be added before it can be emitted; after the string 7 9 it stands for 7 9 7.
          AddCode(previousCode_, FirstPixelOfCode(previousCode_));
          EmitCode(code_);
        }
        previousCode_ = code_;
      }
      if (endOfSubBlock) {
        // The rest of this sub-block is ignored.
        bitAccumulator_ = 0;
        bitCount_ = 0;
        break;
      }
    }
  }
}

void GifReader::ResetCodeTable(int clearCode) {
  int bits = 0;
  while ((1 << bits) < clearCode) ++bits;
  // The clear and end codes take up two entries, so that the next added entry gets the number
  // after them. For clear code 256 that makes 258 entries and codes of 9 bits.
  const int entries = clearCode + 2;
  // A prefix of -1 marks a single pixel and ends the walk in EmitCode.
  prefix_.assign(static_cast<std::size_t>(entries), -1);
  suffix_.resize(static_cast<std::size_t>(entries));
  firstPixel_.resize(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) suffix_[i] = firstPixel_[i] = static_cast<unsigned char>(i);
  codeSize_ = bits + 1;
  codeMask_ = (1 << codeSize_) - 1;
  highestCode_ = codeMask_;
}

void GifReader::AddCode(int prefix, int pixel) {
  const int tableSize = static_cast<int>(prefix_.size());
  if (tableSize >= kMaxCodes)
    throw GifFormatError("LZW code table would pass " + std::to_string(kMaxCodes) + " entries");
  // Only existing entries may be prefixes. This keeps each chain running to lower codes, on which
  // EmitCode relies to finish.
  if (prefix < 0 || prefix >= tableSize)
    throw GifFormatError("LZW prefix code " + std::to_string(prefix) + " outside the code table");
  prefix_.push_back(prefix);
  suffix_.push_back(static_cast<unsigned char>(pixel));
  // The first pixel is inherited from the prefix, so FirstPixelOfCode needs no walk along the
  // chain.
  firstPixel_.push_back(firstPixel_[prefix]);
  // The width grows as soon as the table fills the current one: when the 512th entry is added, the
  // next code is read with 10 bits. A decoder that switched one code earlier or later would
  // misread everything after it.
  if (tableSize + 1 == (1 << codeSize_) && codeSize_ < kMaxCodeBits) {
    ++codeSize_;
    codeMask_ = (1 << codeSize_) - 1;
    highestCode_ = codeMask_;
  }
}

int GifReader::FirstPixelOfCode(int code) const {
  if (code < 0 || code >= static_cast<int>(firstPixel_.size()))
    throw GifFormatError("LZW code " + std::to_string(code) + " outside the code table");
  return firstPixel_[code];
}

void GifReader::EmitCode(int code) {
  if (code < 0 || code >= static_cast<int>(prefix_.size()))
    throw GifFormatError("LZW code " + std::to_string(code) + " outside the code table");
  // Prefixes always point to lower codes, so the chain ends within the table size.
  int n = 0;
  // The chain runs from the last pixel of the string to the first, so the stack turns it round
  // before storing.
  for (int c = code; c >= 0; c = prefix_[c]) pixelStack_[n++] = suffix_[c];
  while (n > 0) StorePixel(pixelStack_[--n]);
}

void GifReader::StorePixel(int pixel) {
  if (row_ > height_) return;  // beyond the last row: dropped
  if (column_ <= width_ && raster_ != nullptr)
    raster_[row_][column_] = pixel == 255 ? kNodata : static_cast<double>(pixel);
  // Position advances even without a raster; the row wraps at the screen width.
  if (++column_ > width_) {
    column_ = 1;
    ++row_;
  }
}

// The returned raster is indexed from 1 and comes from memory, so it has to be given back there. A
// format error frees it, is reported if there is a stream, and leaves as an ExitCode.
GridMatrix ReadGifRaster(GridAllocator& memory, DiagnosticsStream* diagnostics,
                         const std::string& fileName, int& width, int& height) {
  GifReader reader(fileName);
  GridMatrix raster = nullptr;
  // Set first, so that a file that cannot be opened leaves both sizes at 0.
  width = height = 0;
  try {
    reader.ReadScreenDescriptor(width, height);
    if (width < 1 || height < 1) throw GifFormatError("logical screen without pixels");
    raster = memory.matrix(1, height, 1, width, height);
    reader.DecodeImage(raster);
  } catch (const GifFormatError& e) {
    if (raster != nullptr) memory.FreeMatrix(raster, 1, height, 1, width);
    if (diagnostics)
      *diagnostics << "FATAL: error reading GIF " << fileName << " (" << std::string(e.what())
                   << ")" << kEndEntry;
    ThrowExitCode(exit_codes::kGridFormat);
  }
  return raster;
}

// Replaces the values in place, so it must run once per raster: a second pass would take the
// results for indices.
void MapGifRadarValues(GridMatrix grid, int ncols, int nrows, double x1, double f1, double x2,
                       double f2, int threshold) {
  if (grid == nullptr) return;
  for (int r = 1; r <= nrows; ++r) {
    double* row = grid[r];
    if (row == nullptr) continue;
    for (int c = 1; c <= ncols; ++c) {
      const double v = row[c];
      if (v <= GifReader::kNodata) continue;
      // Zero is kept apart because the exponential would give f1 there. The threshold itself
      // belongs to the first curve, and as it is tested before 250, a higher threshold also keeps
      // values above 250 on that curve.
      if (v == 0)
        row[c] = 0;
      else if (v <= threshold)
        row[c] = f1 * std::exp(x1 * v);
      else if (v > 250)
        row[c] = GifReader::kNodata;
      else
        row[c] = f2 * std::exp(x2 * v);
    }
  }
}

}  // namespace hydmo
