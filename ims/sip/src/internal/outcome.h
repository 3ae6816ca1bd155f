// Error reporting and texts shared by the codec's sources.
#pragma once

#include <string>
#include <string_view>

#include "ims/sip/model.h"

namespace sip {

// Stores `code` as the call's error; true when it is kErrNone.
inline bool setErr(Error* err, Error code) {
  *err = code;
  return code == kErrNone;
}

// Stores `code` as the call's error and fails the call.
inline bool fail(Error* err, Error code = kErrParser) {
  *err = code;
  return false;
}

// A text field into `out`: kErrDoesNotExist when it is empty.
inline int getText(const std::string& s, std::string_view* out, Error* err) {
  if (!out) return setErr(err, kErrInvalidParam);
  if (s.empty()) return setErr(err, kErrDoesNotExist);
  *out = s;
  return setErr(err, kErrNone);
}

// Day and month names of SIP dates (Date, Expires), Monday first.
inline constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
inline constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace sip
