/*
 * Builds a record for the host's callback, raises it, and takes back the heap blocks the host
 * leaves in it as answers. Fields are reached by byte offset into one zeroed block, and text put
 * into it is kept by the object and wiped at destruction. The Take methods yield a value only
 * after Raise has reached a callback; declared answers nobody took are freed by the destructor.
 */
#include "wlan/supplicant/api/callback.h"

#include <cstdlib>

#include "wlan/supplicant/api/text.h"

ybCallbackRecord::ybCallbackRecord(const ybCallbackTarget& target, uint32_t type, uint32_t length,
                                   const uint8_t* preauth_address)
    : target_(target), record_(new uint8_t[length]()) {
  auto* header = Header();
  header->length = length;
  header->type = type;
  header->object = target.object;
  header->preauth_address = preauth_address;
}

ybCallbackRecord::~ybCallbackRecord() {
  for (size_t offset : answers_) FreeAnswer(offset);
  for (auto& text : narrow_) ybWipe(text.data(), text.size());
  for (auto& text : wide_) ybWipe(text.data(), text.size() * sizeof(char16_t));
}

void ybCallbackRecord::PutString(size_t offset, std::string_view utf8) {
  if (utf8.empty()) {
    Put<const void*>(offset, nullptr);
    return;
  }
  if (target_.wide) {
    // The record holds a bare pointer to this text, so the stored string must not move or go away
    // before Raise.
    wide_.push_back(ybUtf8ToUtf16(utf8));
    Put<const void*>(offset, wide_.back().c_str());
  } else {
    narrow_.emplace_back(utf8);
    Put<const void*>(offset, narrow_.back().c_str());
  }
}

void ybCallbackRecord::DeclareAnswer(size_t offset) { answers_.push_back(offset); }

bool ybCallbackRecord::Raise() {
  if (target_.callback == nullptr) return false;
  target_.callback(target_.context, Header());
  called_ = true;
  return true;
}

void ybCallbackRecord::FreeAnswer(size_t offset) {
  void* block = Get<void*>(offset);
  if (block == nullptr) return;
  // Clearing the slot first keeps the destructor, which visits the same offset again, from freeing
  // the block twice.
  Put<void*>(offset, nullptr);
  std::free(block);
}

std::optional<ybSecureString> ybCallbackRecord::TakeString(size_t offset, size_t capacity) {
  void* block = Get<void*>(offset);
  if (!called_ || block == nullptr) return std::nullopt;
  std::string utf8;
  if (target_.wide) {
    auto* text = static_cast<char16_t*>(block);
    utf8 = ybUtf16ToUtf8(text);
    ybWipe(text, std::char_traits<char16_t>::length(text) * sizeof(char16_t));
  } else {
    auto* text = static_cast<char*>(block);
    utf8 = ybCheckedUtf8(text);
    ybWipe(text, std::char_traits<char>::length(text));
  }
  FreeAnswer(offset);
  std::optional<ybSecureString> result;
  // The capacity counts a terminator: with 16, a text of 15 bytes passes and one of 16 gives no
  // value.
  if (utf8.size() < capacity) result.emplace(utf8);
  ybWipe(utf8.data(), utf8.size());
  return result;
}

std::optional<std::vector<uint8_t>> ybCallbackRecord::TakeBytes(size_t data_offset, size_t length_offset) {
  auto* block = Get<uint8_t*>(data_offset);
  const auto length = Get<uint32_t>(length_offset);
  if (!called_ || block == nullptr) return std::nullopt;
  std::vector<uint8_t> bytes(block, block + length);
  ybWipe(block, length);
  FreeAnswer(data_offset);
  return bytes;
}
