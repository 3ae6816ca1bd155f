// The certificate library's entry point: the library object, through which the supplicant opens
// stores, makes chain engines, names and arrays and maps field names to field ids. It has no
// thread and no state of its own; every store, engine and array it makes keeps it alive.
#pragma once

#include <cstdint>
#include <memory>

#include "wlan/supplicant/cert/interfaces.h"

// Makes a library object with one reference for the caller. E_POINTER for a null out pointer,
// E_FAIL when it cannot be made; no exception leaves it.
HRESULT ybCreateCertLib(IYbCertLib** lib);
// The older interface of the same object, without a reference of its own (QueryInterface is not
// available).
IYbCertLib_V1* ybCertLibV1(IYbCertLib* lib);

// A holder of UTF-16 text made from 8-bit text; empty until assigned.
class kglWideText {
 public:
  kglWideText() = default;
  kglWideText(const kglWideText&) = delete;
  kglWideText& operator=(const kglWideText&) = delete;

  // Replaces the text with `length` bytes of `text` (need not be terminated), each byte becoming
  // the character of the same value (0xE9 is U+00E9), followed by a zero unit. Returns false,
  // with the holder empty, when the text cannot be allocated.
  bool Assign(const char* text, uint32_t length);
  const char16_t* Text() const { return buffer_ ? buffer_.get() : &empty_; }

 private:
  char16_t empty_ = 0;
  std::unique_ptr<char16_t[]> buffer_;
};
