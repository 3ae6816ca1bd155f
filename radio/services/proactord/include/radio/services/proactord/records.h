// Records the user interface fetches through "AP15:" for the commands that show something:
// little-endian, packed; each UTF-16 text is preceded by its u32 length in units, terminator
// included; every record ends with the attachment flag (u32 0: the service never attaches).
//
//   StkTextRecord         text                                          2n + 8
//   StkDisplayTextRecord  text, user clear, time-out, immediate          2n + 20
//   StkGetInputRecord     prompt, default, hidden, u8 min, max, type,
//                         help                                          2p + 2d + 20
//   StkSetupCallRecord    u8 phase, text                                 2n + 9
//   StkPlayToneRecord     text, duration (tenths), abort                 2n + 16
//
// A writer fails, writing nothing, when the caller's buffer is smaller than the record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace proactord {

// Writes into a buffer the caller has checked to be large enough.
class RecordWriter {
 public:
  explicit RecordWriter(std::span<uint8_t> out) : out_(out) {}
  void Byte(uint8_t v) { out_[at_++] = v; }
  void Word(uint32_t v);
  // u32 length (units, terminator included), the text, zero units up to the length.
  void Text(std::u16string_view text, uint32_t units);

 private:
  std::span<uint8_t> out_;
  size_t at_ = 0;
};

// A record's text buffer: it only grows until a reset, and the record writes its whole capacity
// (so a shorter text set after a longer one is written with the longer one's length, zero-filled).
class RecordText {
 public:
  void Set(std::u16string_view text);
  void Reset() { text_.clear(), units_ = 0; }
  uint32_t Units() const { return units_; }
  const std::u16string& Text() const { return text_; }
  void Write(RecordWriter& w) const { w.Text(text_, units_); }

 private:
  std::u16string text_;
  uint32_t units_ = 0;
};

struct StkTextRecord {
  RecordText text;

  void Reset() { text.Reset(); }
  uint32_t Size() const { return 2 * text.Units() + 8; }
  bool Write(std::span<uint8_t> out) const;
};

struct StkDisplayTextRecord {
  RecordText text;
  uint32_t user_clear = 0;
  uint32_t timeout = 0;
  uint32_t immediate = 0;
  // Outside the record: the command it was filled for, the user's answer, the idle copy.
  bool idle = false;
  uint8_t answer = 0;
  std::vector<uint8_t> idle_copy;

  void Reset();
  uint32_t Size() const { return 2 * text.Units() + 20; }
  // Writing a record of an idle-mode text renews the idle copy.
  bool Write(std::span<uint8_t> out);
};

struct StkGetInputRecord {
  RecordText prompt;
  RecordText default_text;
  uint32_t hidden = 0;
  uint8_t minimum = 0, maximum = 0, input_type = 0, help = 2;
  // Outside the record: the user's answer.
  uint8_t result = 0;
  std::u16string answer;

  void Reset();
  uint32_t Size() const { return 2 * prompt.Units() + 2 * default_text.Units() + 20; }
  bool Write(std::span<uint8_t> out) const;
};

struct StkSetupCallRecord {
  uint8_t phase = 0;
  RecordText text;
  // Outside the record: the user's answer (1 accept, 0 refuse).
  uint32_t answer = 0;

  void Reset();
  uint32_t Size() const { return 2 * text.Units() + 9; }
  bool Write(std::span<uint8_t> out) const;
};

struct StkPlayToneRecord {
  RecordText text;
  uint32_t duration = 0;
  uint32_t abort = 0;
  // Outside the record: the user's answer (1 the tone played, 0 stopped by the user).
  uint32_t answer = 0;

  void Reset() { text.Reset(), duration = abort = answer = 0; }
  uint32_t Size() const { return 2 * text.Units() + 16; }
  bool Write(std::span<uint8_t> out) const;
};

}  // namespace proactord
