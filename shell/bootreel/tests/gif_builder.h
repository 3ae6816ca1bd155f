// Hand-made GIF files for the decoder's and player's tests: a header with a global table, graphic
// control and comment blocks, image descriptors, and LZW data of literal codes (a clear code
// before the table would widen the codes), which every decoder reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootreel::testing {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Codes of `width` bits, least-significant bit first, in sub-blocks of at most 255 bytes.
class CodeWriter {
 public:
  void Put(uint32_t code, uint32_t width) {
    buffer_ |= code << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
      bits_ -= 8;
    }
  }
  Bytes SubBlocks() {
    if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(buffer_));
    bits_ = 0;
    Bytes out;
    for (size_t at = 0; at < bytes_.size(); at += 255) {
      const size_t n = std::min<size_t>(255, bytes_.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), bytes_.begin() + static_cast<long>(at), bytes_.begin() + static_cast<long>(at + n));
    }
    out.push_back(0);
    return out;
  }

 private:
  Bytes bytes_;
  uint32_t buffer_ = 0;
  uint32_t bits_ = 0;
};

// The code-size byte and the sub-blocks of `indices` as literal codes of minimum size `size`.
inline Bytes LiteralLzw(const std::vector<uint8_t>& indices, uint32_t size, uint8_t size_byte = 0xFF) {
  const uint32_t clear = 1u << size, end = clear + 1, width = size + 1;
  CodeWriter w;
  w.Put(clear, width);
  // After a clear code, 2^(size+1) - clear - 2 codes fit before the width grows.
  const uint32_t run = (1u << width) - clear - 2;
  uint32_t since_clear = 0;
  for (uint8_t i : indices) {
    if (since_clear == run) {
      w.Put(clear, width);
      since_clear = 0;
    }
    w.Put(i, width);
    ++since_clear;
  }
  w.Put(end, width);
  Bytes out{size_byte == 0xFF ? static_cast<uint8_t>(size) : size_byte};
  const Bytes blocks = w.SubBlocks();
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

struct Rgb {
  uint8_t r, g, b;
};

// "GIF89a", the logical screen and a global table of 2^bits entries (padded with black).
inline Bytes Header(uint16_t width, uint16_t height, const std::vector<Rgb>& table, uint32_t bits) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, width);
  Put16(b, height);
  b.push_back(static_cast<uint8_t>((table.empty() ? 0 : 0x80) | (bits - 1)));
  b.push_back(0);
  b.push_back(0);
  if (!table.empty()) {
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      const Rgb c = i < table.size() ? table[i] : Rgb{0, 0, 0};
      b.insert(b.end(), {c.r, c.g, c.b});
    }
  }
  return b;
}

inline Bytes GraphicControl(uint8_t disposal, uint16_t delay, int transparent = -1) {
  Bytes b{0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2 | (transparent >= 0 ? 1 : 0))};
  Put16(b, delay);
  b.push_back(static_cast<uint8_t>(transparent >= 0 ? transparent : 0));
  b.push_back(0);
  return b;
}

inline Bytes Comment(const std::string& text) {
  Bytes b{0x21, 0xFE, static_cast<uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

inline Bytes Image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, const Bytes& lzw,
                   bool interlaced = false) {
  Bytes b{0x2C};
  Put16(b, left);
  Put16(b, top);
  Put16(b, width);
  Put16(b, height);
  b.push_back(interlaced ? 0x40 : 0);
  b.insert(b.end(), lzw.begin(), lzw.end());
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline uint16_t Rgb565(Rgb c) { return static_cast<uint16_t>((c.r & 0xF8) << 8 | (c.g & 0xFC) << 3 | c.b >> 3); }

}  // namespace bootreel::testing
