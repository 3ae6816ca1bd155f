/*
 * Turns the toolkit records into flat bytes in a buffer supplied by the caller. Each Write
 * compares that buffer with Size() before it builds a RecordWriter, because Word and Text advance
 * without looking at the room left. A zero word closes every record.
 */
#include "radio/services/proactord/records.h"

#include <algorithm>
#include <cstring>

namespace proactord {

void RecordWriter::Word(uint32_t v) {
  std::memcpy(out_.data() + at_, &v, 4);
  at_ += 4;
}

// A short text is padded with zero units, low byte first: "Hi" with 4 units gives the count 4,
// then 48 00 69 00 00 00 00 00.
void RecordWriter::Text(std::u16string_view text, uint32_t units) {
  Word(units);
  for (uint32_t i = 0; i < units; ++i) {
    const char16_t c = i < text.size() ? text[i] : u'\0';
    out_[at_++] = static_cast<uint8_t>(c);
    out_[at_++] = static_cast<uint8_t>(c >> 8);
  }
}

void RecordText::Set(std::u16string_view text) {
  text_.assign(text);
  // Set never lowers the count and adds one unit for the closing zero: 10 characters make it 11,
  // and 3 characters set next leave it at 11.
  units_ = std::max<uint32_t>(units_, static_cast<uint32_t>(text.size() + 1));
}

bool StkTextRecord::Write(std::span<uint8_t> out) const {
  if (out.size() < Size()) return false;
  RecordWriter w(out);
  text.Write(w);
  w.Word(0);
  return true;
}

void StkDisplayTextRecord::Reset() {
  text.Reset();
  user_clear = timeout = immediate = 0;
  idle = false;
  answer = 0;
}

bool StkDisplayTextRecord::Write(std::span<uint8_t> out) {
  if (out.size() < Size()) return false;
  RecordWriter w(out);
  text.Write(w);
  w.Word(user_clear);
  w.Word(timeout);
  w.Word(immediate);
  w.Word(0);
  // Copies the finished bytes, so it must follow the last Word.
  if (idle) idle_copy.assign(out.begin(), out.begin() + Size());
  return true;
}

void StkGetInputRecord::Reset() {
  prompt.Reset();
  default_text.Reset();
  hidden = 0;
  minimum = maximum = input_type = 0;
  help = 2;
  result = 0;
  answer.clear();
}

bool StkGetInputRecord::Write(std::span<uint8_t> out) const {
  if (out.size() < Size()) return false;
  RecordWriter w(out);
  prompt.Write(w);
  default_text.Write(w);
  w.Word(hidden);
  w.Byte(minimum);
  w.Byte(maximum);
  w.Byte(input_type);
  w.Byte(help);
  w.Word(0);
  return true;
}

void StkSetupCallRecord::Reset() {
  phase = 0;
  text.Reset();
  answer = 0;
}

bool StkSetupCallRecord::Write(std::span<uint8_t> out) const {
  if (out.size() < Size()) return false;
  RecordWriter w(out);
  w.Byte(phase);
  text.Write(w);
  w.Word(0);
  return true;
}

bool StkPlayToneRecord::Write(std::span<uint8_t> out) const {
  if (out.size() < Size()) return false;
  RecordWriter w(out);
  text.Write(w);
  w.Word(duration);
  w.Word(abort);
  w.Word(0);
  return true;
}

}  // namespace proactord
