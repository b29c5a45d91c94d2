// A small GIF writer for test fixtures: a plain LZW encoder with growing code sizes and
// builders for the blocks of a file, so that tests can make every kind of image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hydmo::testing {

using Bytes = std::vector<std::uint8_t>;

// Packs codes least significant bit first.
class GifBitWriter {
 public:
  void Put(int code, int bits) {
    acc_ |= static_cast<std::uint64_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  Bytes Finish() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
    acc_ = 0;
    count_ = 0;
    return std::move(out_);
  }

 private:
  std::uint64_t acc_ = 0;
  int count_ = 0;
  Bytes out_;
};

// LZW-encodes pixel indices with minimum code size m. With clearWhenFull the encoder
// sends a clear code when its table is full, otherwise it keeps sending codes without
// adding entries (a "deferred clear" stream).
inline Bytes LzwEncode(const std::vector<int>& pixels, int m, bool clearWhenFull = true) {
  const int clear = 1 << m, end = clear + 1;
  GifBitWriter bits;
  std::map<std::pair<int, int>, int> table;
  int size = m + 1, next = clear + 2;
  bits.Put(clear, size);
  if (pixels.empty()) {
    bits.Put(end, size);
    return bits.Finish();
  }
  int w = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const int p = pixels[i];
    auto found = table.find({w, p});
    if (found != table.end()) {
      w = found->second;
      continue;
    }
    bits.Put(w, size);
    if (next < 4096) {
      table[{w, p}] = next++;
      // The decoder adds its entry one code later, so it grows one code later too.
      if (next - 1 == (1 << size) && size < 12) ++size;
    } else if (clearWhenFull) {
      bits.Put(clear, size);
      table.clear();
      size = m + 1;
      next = clear + 2;
    }
    w = p;
  }
  bits.Put(w, size);
  if (next == (1 << size) && size < 12) ++size;  // the decoder's last entry
  bits.Put(end, size);
  return bits.Finish();
}

// Appends data as sub-blocks of at most blockSize bytes and the terminator.
inline void AppendSubBlocks(Bytes& out, const Bytes& data, int blockSize = 255) {
  for (std::size_t i = 0; i < data.size(); i += blockSize) {
    const std::size_t n = std::min<std::size_t>(blockSize, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  out.push_back(0);
}

class GifBuilder {
 public:
  // tableBits: N of a global colour table of 2^(N+1) entries, or -1 for none.
  GifBuilder(const std::string& version, int width, int height, int tableBits) {
    bytes.assign(version.begin(), version.end());
    Word(width);
    Word(height);
    bytes.push_back(static_cast<std::uint8_t>(tableBits >= 0 ? 0x80 | tableBits : 0));
    bytes.push_back(0);
    bytes.push_back(0);
    if (tableBits >= 0) ColourTable(tableBits);
  }
  GifBuilder& Image(int width, int height, const std::vector<int>& pixels, int m,
                    int localTableBits = -1, bool interlaced = false, int blockSize = 255) {
    return ImageData(width, height, LzwEncode(pixels, m), m, localTableBits, interlaced, blockSize);
  }
  GifBuilder& ImageData(int width, int height, const Bytes& data, int m, int localTableBits = -1,
                        bool interlaced = false, int blockSize = 255) {
    bytes.push_back(0x2C);
    Word(0);
    Word(0);
    Word(width);
    Word(height);
    std::uint8_t packed = interlaced ? 0x40 : 0;
    if (localTableBits >= 0) packed |= 0x80 | localTableBits;
    bytes.push_back(packed);
    if (localTableBits >= 0) ColourTable(localTableBits);
    bytes.push_back(static_cast<std::uint8_t>(m));
    AppendSubBlocks(bytes, data, blockSize);
    return *this;
  }
  GifBuilder& GraphicControl(int terminator = 0) {
    Raw({0x21, 0xF9, 4, 0x01, 10, 0, 255, terminator});
    return *this;
  }
  GifBuilder& Comment(const std::string& text) {
    Raw({0x21, 0xFE});
    AppendSubBlocks(bytes, Bytes(text.begin(), text.end()), 7);
    return *this;
  }
  GifBuilder& Application() {
    Raw({0x21, 0xFF, 11});
    const std::string id = "TESTAPP1.0";
    bytes.insert(bytes.end(), id.begin(), id.end());
    bytes.push_back('x');
    Raw({3, 1, 0, 0, 0});
    return *this;
  }
  GifBuilder& PlainText() {
    Raw({0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0});
    AppendSubBlocks(bytes, Bytes{'h', 'i'});
    return *this;
  }
  GifBuilder& Raw(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  GifBuilder& Trailer() { return Raw({0x3B}); }

  Bytes bytes;

 private:
  void Word(int v) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  void ColourTable(int bits) {
    for (int i = 0; i < (2 << bits); ++i)
      for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<std::uint8_t>(i * (k + 1)));
  }
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace hydmo::testing
