// The builder of callback records: one record per request, zero-filled, with its payload
// strings converted into buffers the library owns, handed to the host's callback and read back.
// It tells an unanswered request (no callback, an answer slot left empty, a string too long for
// the requesting buffer) from an answer, and frees every answer block the host wrote, also when
// nobody takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/api/toolkit.h"

struct ybCallbackTarget {
  YBSTK_CALLBACK callback = nullptr;
  uintptr_t context = 0;
  void* object = nullptr;  // the pointer the host received for the raising object
  bool wide = false;       // strings in UTF-16 instead of UTF-8
};

class ybCallbackRecord {
 public:
  ybCallbackRecord(const ybCallbackTarget& target, uint32_t type, uint32_t length,
                   const uint8_t* preauth_address = nullptr);
  ybCallbackRecord(const ybCallbackRecord&) = delete;
  ybCallbackRecord& operator=(const ybCallbackRecord&) = delete;
  ~ybCallbackRecord();

  template <class T>
  void Put(size_t offset, T value) {
    std::memcpy(record_.get() + offset, &value, sizeof value);
  }
  template <class T>
  T Get(size_t offset) const {
    T value;
    std::memcpy(&value, record_.get() + offset, sizeof value);
    return value;
  }
  // A pointer slot to the text in the target's width; empty text leaves the slot null.
  void PutString(size_t offset, std::string_view utf8);
  // A pointer slot the host fills with a malloc'd block; freed when the record goes.
  void DeclareAnswer(size_t offset);

  // Calls the host; false (nothing called) without a registered callback.
  bool Raise();
  bool Answered() const { return called_; }

  // A string answer converted to UTF-8, accepted only when shorter than `capacity` bytes (the
  // requesting buffer, terminator included); nullopt when unanswered or too long.
  std::optional<ybSecureString> TakeString(size_t offset, size_t capacity);
  // A byte answer (pointer slot and 32-bit length slot); nullopt when unanswered.
  std::optional<std::vector<uint8_t>> TakeBytes(size_t data_offset, size_t length_offset);

  YbSuppCallbackRecord* Header() { return reinterpret_cast<YbSuppCallbackRecord*>(record_.get()); }

 private:
  void FreeAnswer(size_t offset);

  ybCallbackTarget target_;
  std::unique_ptr<uint8_t[]> record_;
  // Deques: a later string must not move the earlier ones, whose text the record points at.
  std::deque<std::string> narrow_;
  std::deque<std::u16string> wide_;
  std::vector<size_t> answers_;
  bool called_ = false;
};
