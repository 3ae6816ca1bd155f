// The VSData key as the settings library and Pickcontact use it: values read with the library's
// limits, the automatic-share state rule and the hand-over record's writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "share/plugins/sharepadres.h"

namespace share::plugins {

// The VSData key, opened (or created when missing, with `create`) for the life of the object.
class VSDataKey {
 public:
  explicit VSDataKey(bool create);
  ~VSDataKey();
  VSDataKey(const VSDataKey&) = delete;
  VSDataKey& operator=(const VSDataKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }

  // The value when it is a 4-byte value.
  std::optional<DWORD> Dword(const char16_t* name) const;
  // A REG_SZ as the library reads it, into 259 bytes: a missing value, one of another type or one
  // of more than 128 characters reads as empty.
  std::u16string String(const char16_t* name) const;
  void SetDword(const char16_t* name, DWORD data) const;
  // Written with its terminating zero.
  void SetString(const char16_t* name, std::u16string_view text) const;
  void Delete(const char16_t* name) const;

 private:
  HKEY key_ = nullptr;
};

// Moves VS_AUTOMAKEVSCALL to `state` by the rule: refused (false, nothing written) when it is the
// current state, 1 while the state is not 0, or 2 while it is not 1; otherwise written, and with
// `reset_message_flag` a move to 2 also writes VS_AutoVSMsg = 0.
bool SetAutoState(DWORD state, bool reset_message_flag);

// Reads the five values of the hand-over record: a missing number reads 0, a missing or too long
// string reads empty; without the key (or a null record) the record is left as it was.
void ReadAutoCallData(VSAutoCallData* data);

// Writes VS_TYPE, VS_SOURCE, VS_CONTACTNAME, VS_PHONENUMBER and VS_FILEPATH, in this order.
void WriteAutoCallData(const VSAutoCallData& data);

}  // namespace share::plugins
