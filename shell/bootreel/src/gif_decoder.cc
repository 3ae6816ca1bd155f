/*
 * Parses a GIF held in memory into a table of frames, then decodes and scales one frame at a time
 * into 16-bit pixels. SetSource takes the bytes, Decode walks the blocks and records each image's
 * rectangle, timing, palette and data position without unpacking pixels, and DrawFrame later runs
 * that image's LZW stream row by row. Frames keep raw pointers into the caller's bytes, so the
 * same source must stay set and alive until drawing is done. The frame table, cursor and LZW
 * buffers are one static block that every decoder points into, so work on two decoders must not
 * overlap.
 */
#include "shell/bootreel/gif_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace bootreel {
namespace {

// Marks an empty prefix_ entry and an unset last_code_. It lies above any 12-bit code, so it
// cannot be confused with one read from the stream, and a chain walk that reaches it stops.
constexpr uint16_t kNoCode = 4098;
constexpr uint16_t kLastCode = 4095;

// The decoder's static working storage and the read cursor over the caller's data.
struct Work {
  GifFrame frames[kGifMaxFrames];
  uint8_t line[kGifMaxDimension];
  uint16_t rows[kGifMaxDimension];
  uint16_t columns[kGifMaxDimension];
  uint8_t stack[kLastCode + 1];
  uint8_t suffix[kLastCode + 1];
  uint16_t prefix[kLastCode + 1];
  const uint8_t* base = nullptr;
  uint32_t total = 0;
  const uint8_t* current = nullptr;
  uint32_t left = 0;
};

Work g_work;
// One slot for the whole process, not one per decoder. Decode and DrawFrame clear it as they start
// work, so read it before the next call.
std::atomic<int16_t> g_error{0};
std::atomic<int> g_decoders{0};

// `n` bytes from the cursor; fewer than that takes what is left and fails with error 6.
bool Take(uint32_t n, const uint8_t** at) {
  Work& w = g_work;
  *at = w.current;
  if (n > w.left) {
    w.current += w.left;
    w.left = 0;
    SetGifLastError(kGifShortData);
    return false;
  }
  w.current += n;
  w.left -= n;
  return true;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Keeps the top bits of each channel. For FF 80 00 the 5-6-5 form gives F800 | 0400 = FC00 and the
// 5-5-5 form gives 7C00 | 0200 = 7E00.
uint16_t Pixel(const uint8_t* rgb, bool rgb565) {
  const uint16_t r = rgb[0], g = rgb[1], b = rgb[2];
  if (rgb565) return static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
  return static_cast<uint16_t>((r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3);
}

// Output position i of `out` positions over `source` positions starting at `offset`.
void FillMap(uint16_t* map, uint16_t out, uint32_t source, uint32_t offset) {
  // Ten source positions over four outputs give 0, 2, 5, 7; two over four give 0, 0, 1, 1. The
  // values never decrease, which the binary search in DrawFrame depends on.
  for (uint32_t i = 0; i < out; ++i) {
    map[i] = static_cast<uint16_t>(offset + (out == source ? i : source * i / out));
  }
}

}  // namespace

int16_t GifLastError() { return g_error.load(); }
void SetGifLastError(int16_t code) { g_error.store(code); }
int GifDecoderCount() { return g_decoders.load(); }

GifDecoder::GifDecoder() {
  ++g_decoders;
  Reset();
}

GifDecoder::~GifDecoder() { --g_decoders; }

// Forgets the parsed frames and points the working pointers at the shared storage. The source
// lives in g_work and is not touched, so a Decode after this parses the same bytes again.
void GifDecoder::Reset() {
  max_frames_ = kGifMaxFrames;
  width_ = height_ = 0;
  global_bits_ = background_ = 0;
  global_count_ = 0;
  global_table_ = nullptr;
  frame_count_ = 0;
  Work& w = g_work;
  frames_ = w.frames;
  line_ = w.line;
  row_map_ = w.rows;
  column_map_ = w.columns;
  stack_ = w.stack;
  suffix_ = w.suffix;
  prefix_ = w.prefix;
  code_size_ = clear_code_ = end_code_ = running_code_ = running_bits_ = max_code_ = 0;
  last_code_ = kNoCode;
  stack_pointer_ = bits_held_ = 0;
  bit_buffer_ = 0;
  block_left_ = 0;
  data_ended_ = false;
}

void GifDecoder::SetSource(const uint8_t* data, uint32_t length) {
  Work& w = g_work;
  w.base = w.current = data;
  w.total = w.left = data == nullptr ? 0 : length;
}

int16_t GifDecoder::Fail(int16_t code) {
  SetGifLastError(code);
  return code;
}

// Steps over a chain of length-prefixed blocks up to and including its zero length: 03 a b c 00
// moves the cursor five bytes.
int16_t GifDecoder::SkipSubBlocks() {
  for (;;) {
    const uint8_t* size = nullptr;
    if (!Take(1, &size)) return kGifShortData;
    if (*size == 0) return kGifOk;
    const uint8_t* body = nullptr;
    if (!Take(*size, &body)) return kGifShortData;
  }
}

// Fills one frame from the descriptor at the cursor, plus the graphic control block seen before
// it, if there was one. control points at that block's length byte, which must be 4, and five
// bytes must remain from there.
int16_t GifDecoder::ParseImageDescriptor(GifFrame* frame, const uint8_t* control) {
  Work& w = g_work;
  *frame = GifFrame{};
  if (control != nullptr) {
    if (w.base + w.total - control < 5) return Fail(kGifShortData);
    if (control[0] != 4) return Fail(kGifNotGif);
    frame->disposal = static_cast<uint8_t>((control[1] >> 2) & 7);
    frame->delay = Le16(control + 2);
    // -1 can never equal an 8-bit pixel index, so DrawFrame needs no separate flag for images
    // without transparency.
    frame->transparent = (control[1] & 1) != 0 ? control[4] : -1;
  }
  const uint8_t* d = nullptr;
  if (!Take(9, &d)) return kGifShortData;
  // Summed in 32 bits so that the range test sees the true edge: left 65000 with width 1000 is
  // 66000, which would wrap to 464 in 16 bits.
  const uint32_t right = uint32_t{Le16(d)} + Le16(d + 4), bottom = uint32_t{Le16(d + 2)} + Le16(d + 6);
  if (right > 0xFFFF || bottom > 0xFFFF) return Fail(kGifBadDimension);
  frame->left = Le16(d);
  frame->top = Le16(d + 2);
  frame->right = static_cast<uint16_t>(right);
  frame->bottom = static_cast<uint16_t>(bottom);
  frame->interlaced = static_cast<uint8_t>((d[8] >> 6) & 1);
  if ((d[8] & 0x80) != 0) {
    const uint16_t count = static_cast<uint16_t>(1u << ((d[8] & 7) + 1));
    const uint8_t* table = nullptr;
    if (!Take(3u * count, &table)) return kGifShortData;
    frame->colour_count = count;
    frame->colour_table = table;
  } else {
    frame->colour_count = global_count_;
    frame->colour_table = global_table_;
  }
  // The cursor now stands on the LZW minimum code size byte, which is where SetupLzw starts
  // reading.
  frame->image_data = w.current;
  return kGifOk;
}

int16_t GifDecoder::Decode() {
  Work& w = g_work;
  SetGifLastError(kGifOk);
  w.current = w.base;
  w.left = w.total;
  frame_count_ = 0;
  if (w.base == nullptr || w.total < 13) return Fail(kGifNotGif);
  const uint8_t* h = w.base;
  if (std::memcmp(h, "GIF8", 4) != 0 || (h[4] != '7' && h[4] != '9') || h[5] != 'a') return Fail(kGifNotGif);
  const uint8_t* screen = nullptr;
  Take(13, &screen);
  width_ = Le16(h + 6);
  height_ = Le16(h + 8);
  // Kept even when there is no global table, because SetupLzw falls back to it when an image gives
  // a code size of zero.
  global_bits_ = static_cast<uint8_t>((h[10] & 7) + 1);
  background_ = h[11];
  if ((h[10] & 0x80) != 0) {
    global_count_ = static_cast<uint16_t>(1u << global_bits_);
    if (!Take(3u * global_count_, &global_table_)) return kGifShortData;
  }
  const uint8_t* control = nullptr;
  while (w.left > 0) {
    const uint8_t* b = nullptr;
    Take(1, &b);
    if (*b == 0x3B) break;
    if (*b == 0x21) {
      const uint8_t* label = nullptr;
      if (!Take(1, &label)) return kGifShortData;
      // Only the position is saved here; the fields are read once the image they apply to turns
      // up.
      control = *label == 0xF9 ? w.current : nullptr;
      if (SkipSubBlocks() != kGifOk) return kGifShortData;
    } else if (*b == 0x2C) {
      // Images past the table's capacity are read over and dropped: the first 200 play.
      GifFrame dropped;
      GifFrame* frame = frame_count_ < max_frames_ ? &frames_[frame_count_] : &dropped;
      if (int16_t rc = ParseImageDescriptor(frame, control); rc != kGifOk) return rc;
      // A control block applies to one image, so the next image must not inherit it.
      control = nullptr;
      const uint8_t* code_size = nullptr;
      if (!Take(1, &code_size) || SkipSubBlocks() != kGifOk) return kGifShortData;
      if (frame_count_ < max_frames_) ++frame_count_;
    } else {
      // An unknown block type ends the scan like the trailer does, and the frames found so far are
      // kept.
      break;
    }
  }
  if (frame_count_ == 0) return Fail(kGifNoImage);
  // The logical screen size is replaced by the smallest box that holds all frames, and the frames
  // are shifted to start at its corner. Frames spanning 10 to 50 and 30 to 90 give a width of 80
  // and become 0 to 40 and 20 to 80.
  uint16_t left = 0xFFFF, top = 0xFFFF, right = 0, bottom = 0;
  for (uint16_t i = 0; i < frame_count_; ++i) {
    left = std::min(left, frames_[i].left);
    top = std::min(top, frames_[i].top);
    right = std::max(right, frames_[i].right);
    bottom = std::max(bottom, frames_[i].bottom);
  }
  width_ = static_cast<uint16_t>(right - left);
  height_ = static_cast<uint16_t>(bottom - top);
  for (uint16_t i = 0; i < frame_count_; ++i) {
    GifFrame& f = frames_[i];
    f.left = static_cast<uint16_t>(f.left - left);
    f.right = static_cast<uint16_t>(f.right - left);
    f.top = static_cast<uint16_t>(f.top - top);
    f.bottom = static_cast<uint16_t>(f.bottom - top);
  }
  return kGifOk;
}

const GifFrame* GifDecoder::Frame(uint16_t index) const { return index < frame_count_ ? &frames_[index] : nullptr; }

uint8_t GifDecoder::GetDisposal(uint16_t index) const { return index < frame_count_ ? frames_[index].disposal : 0; }

uint16_t GifDecoder::GetDelay(uint16_t index) const { return index < frame_count_ ? frames_[index].delay : 0; }

void GifDecoder::GetFrameRect(uint16_t index, uint16_t* left, uint16_t* top, uint16_t* right, uint16_t* bottom) const {
  const GifFrame none;
  const GifFrame& f = index < frame_count_ ? frames_[index] : none;
  *left = f.left;
  *top = f.top;
  *right = f.right;
  *bottom = f.bottom;
}

// Restarts the decoder at the first code of a frame, so frames can be drawn in any order and more
// than once.
int16_t GifDecoder::SetupLzw(const GifFrame& frame) {
  Work& w = g_work;
  uint8_t size = *frame.image_data;
  if (size == 0) size = global_bits_;
  // Codes are at most 12 bits: a larger minimum size leaves no room for the table.
  if (size > 11) return Fail(kGifCorruptLzw);
  code_size_ = size;
  clear_code_ = static_cast<uint16_t>(1u << size);
  end_code_ = static_cast<uint16_t>(clear_code_ + 1);
  running_code_ = static_cast<uint16_t>(clear_code_ + 2);
  running_bits_ = static_cast<uint16_t>(size + 1);
  max_code_ = static_cast<uint16_t>(1u << running_bits_);
  last_code_ = kNoCode;
  stack_pointer_ = bits_held_ = 0;
  bit_buffer_ = 0;
  block_left_ = 0;
  data_ended_ = false;
  // An empty prefix_ entry is what marks a code as undefined. suffix_ needs no clearing, since it
  // is written together with prefix_.
  std::fill(prefix_, prefix_ + kLastCode + 1, kNoCode);
  w.current = frame.image_data + 1;
  w.left = static_cast<uint32_t>(w.base + w.total - w.current);
  return kGifOk;
}

// Takes the next code, lowest bits first, refilling a byte at a time across sub-block borders.
// With 9-bit codes the bytes 00 03 make 0x300: the code is 0x100 and 7 bits stay held for the next
// call. Returns false once the data runs out.
bool GifDecoder::ReadCode(uint16_t* code) {
  Work& w = g_work;
  while (bits_held_ < running_bits_) {
    if (data_ended_ || w.left == 0) {
      data_ended_ = true;
      return false;
    }
    if (block_left_ == 0) {
      const uint8_t size = *w.current++;
      --w.left;
      if (size == 0 || w.left == 0) {
        data_ended_ = true;
        return false;
      }
      block_left_ = size;
    }
    bit_buffer_ |= uint32_t{*w.current++} << bits_held_;
    --w.left;
    --block_left_;
    bits_held_ = static_cast<uint16_t>(bits_held_ + 8);
  }
  *code = static_cast<uint16_t>(bit_buffer_ & ((1u << running_bits_) - 1));
  bit_buffer_ >>= running_bits_;
  bits_held_ = static_cast<uint16_t>(bits_held_ - running_bits_);
  // The count is raised before the caller stores its entry, hence the running_code_ - 2 in
  // DecodeLzwLine. With 9-bit codes the step to 513 passes 512 just as entry 511 is due, so the
  // next code is read with 10 bits. The count stops at 4097, which freezes the table at entry 4095
  // until a clear code.
  if (running_code_ < kLastCode + 2 && ++running_code_ > max_code_ && running_bits_ < 12) {
    max_code_ = static_cast<uint16_t>(max_code_ << 1);
    ++running_bits_;
  }
  return true;
}

uint8_t GifDecoder::FirstChar(uint16_t code) const {
  // The link limit ends the walk even if the prefixes form a loop.
  for (int links = 0; code > clear_code_ && code <= kLastCode && links <= kLastCode; ++links) code = prefix_[code];
  return code < clear_code_ ? static_cast<uint8_t>(code) : 0;
}

// Produces up to count pixels and keeps the rest of a string on stack_ for the next call, as
// strings may run over the end of a row. When the data ends early it still returns kGifOk and
// leaves the remaining pixels of line as they were.
int16_t GifDecoder::DecodeLzwLine(uint8_t* line, uint16_t count) {
  uint16_t i = 0;
  while (stack_pointer_ > 0 && i < count) line[i++] = stack_[--stack_pointer_];
  while (i < count) {
    uint16_t code = 0;
    if (!ReadCode(&code)) return kGifOk;
    if (code == end_code_) {
      data_ended_ = true;
      return kGifOk;
    }
    if (code == clear_code_) {
      std::fill(prefix_, prefix_ + kLastCode + 1, kNoCode);
      last_code_ = kNoCode;
      running_bits_ = static_cast<uint16_t>(code_size_ + 1);
      max_code_ = static_cast<uint16_t>(1u << running_bits_);
      running_code_ = static_cast<uint16_t>(end_code_ + 1);
      continue;
    }
    // Must be worked out before the new entry is stored, because storing it fills prefix_[code]
    // and would hide this case.
    const bool string_plus_first = code > end_code_ && prefix_[code] == kNoCode;
    if (code < clear_code_) {
      line[i++] = static_cast<uint8_t>(code);
    } else {
      uint16_t link = code;
      if (string_plus_first) {
        // The one undefined code allowed is the entry about to be made: the previous string plus
        // its own first character. With 8-bit data, code 65 followed by 258 finds running_code_ at
        // 260, so 258 is accepted and yields 65, 65.
        if (code != running_code_ - 2 || last_code_ == kNoCode) return Fail(kGifCorruptLzw);
        link = last_code_;
        stack_[stack_pointer_++] = FirstChar(last_code_);
      }
      // The chain runs from last character to first, so the stack reverses it. Both limits keep
      // corrupt chains inside stack_.
      for (int links = 0; link > clear_code_ && link <= kLastCode; ++links) {
        if (links >= kLastCode || stack_pointer_ >= kLastCode) return Fail(kGifCorruptLzw);
        stack_[stack_pointer_++] = suffix_[link];
        link = prefix_[link];
      }
      if (link >= clear_code_) return Fail(kGifCorruptLzw);
      stack_[stack_pointer_++] = static_cast<uint8_t>(link);
      while (stack_pointer_ > 0 && i < count) line[i++] = stack_[--stack_pointer_];
    }
    const uint16_t entry = static_cast<uint16_t>(running_code_ - 2);
    // The first code after a clear has no predecessor and adds nothing. An entry that is already
    // filled is kept, which matters once the table is full.
    if (last_code_ != kNoCode && entry <= kLastCode && prefix_[entry] == kNoCode) {
      prefix_[entry] = last_code_;
      suffix_[entry] = string_plus_first ? FirstChar(last_code_) : FirstChar(code);
    }
    last_code_ = code;
  }
  return kGifOk;
}

// Scales the given part of a frame, in the shifted coordinates Decode leaves, to out_width by
// out_height pixels. out_skip is the number of extra pixels between output rows. Empty rectangles
// succeed without drawing.
int16_t GifDecoder::DrawFrame(uint16_t index, uint16_t* out, uint16_t out_width, uint16_t out_height,
                              uint32_t out_skip, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,
                              bool rgb565) {
  if (index >= frame_count_ || out == nullptr || right < left || bottom < top) return Fail(kGifBadArgument);
  SetGifLastError(kGifOk);
  const GifFrame& f = frames_[index];
  if (f.right <= f.left || f.bottom <= f.top || right == left || bottom == top || out_width == 0 ||
      out_height == 0) {
    return kGifOk;
  }
  if (left < f.left || top < f.top || right > f.right || bottom > f.bottom) return Fail(kGifOutsideFrame);
  const uint16_t frame_width = static_cast<uint16_t>(f.right - f.left);
  const uint16_t frame_height = static_cast<uint16_t>(f.bottom - f.top);
  // line_ holds one full frame row and the maps one entry per output position, so these three
  // sizes must fit the buffers. Frame height needs no buffer.
  if (frame_width > kGifMaxDimension || out_width > kGifMaxDimension || out_height > kGifMaxDimension) {
    return Fail(kGifBadDimension);
  }
  FillMap(row_map_, out_height, bottom - top, top - f.top);
  FillMap(column_map_, out_width, right - left, left - f.left);
  if (int16_t rc = SetupLzw(f); rc != kGifOk) return rc;

  const size_t stride = size_t{out_width} + out_skip;
  struct Pass {
    uint16_t first, step;
  };
  // Interlaced rows arrive in four passes; ten rows come as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  static constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  static constexpr Pass kProgressive[] = {{0, 1}};
  const Pass* passes = f.interlaced ? kInterlaced : kProgressive;
  const int pass_count = f.interlaced ? 4 : 1;
  for (int p = 0; p < pass_count; ++p) {
    // y is 32 bits wide because a 16-bit counter could wrap past a height near 65535 and never end
    // the loop.
    for (uint32_t y = passes[p].first; y < frame_height; y += passes[p].step) {
      // Every row is decoded, even one that is not shown, since each code depends on those before
      // it.
      if (int16_t rc = DecodeLzwLine(line_, frame_width); rc != kGifOk) return rc;
      uint16_t* rows_end = row_map_ + out_height;
      // Finds the first output row that shows source row y; when shrinking, there may be none.
      uint16_t* first = std::lower_bound(row_map_, rows_end, static_cast<uint16_t>(y));
      if (first == rows_end || *first != y) continue;
      size_t row = static_cast<size_t>(first - row_map_);
      uint16_t* dst = out + row * stride;
      for (uint16_t x = 0; x < out_width; ++x) {
        const uint8_t c = line_[column_map_[x]];
        // A transparent index, or one past the colour table, leaves the pixel as it is.
        if (c == f.transparent || c >= f.colour_count || f.colour_table == nullptr) continue;
        dst[x] = Pixel(f.colour_table + 3 * c, rgb565);
      }
      for (++row; row < out_height && row_map_[row] == y; ++row) {
        std::memcpy(out + row * stride, out + (row - 1) * stride, size_t{out_width} * sizeof(uint16_t));
      }
    }
  }
  return kGifOk;
}

}  // namespace bootreel
