// Toolkit error records (`Uak_st_error`) and the one operation that raises an error.
#pragma once

#include <cstdint>

#include "ims/sip/model.h"

namespace sip {

inline constexpr std::uint32_t kErrorLevelMinor = 1;
inline constexpr std::uint32_t kErrorLevelMajor = 2;
inline constexpr std::uint32_t kErrorLevelCritical = 4;

inline constexpr std::uint32_t kErrorTextSize = 200;

struct Uak_st_error {
  std::uint32_t code = kErrNone;
  std::uint32_t lowerCode = kErrNone;  // the failing inner call's code, copied up by callers
  std::uint32_t reserved = 0;
  char text[kErrorTextSize] = {};
};
static_assert(sizeof(Uak_st_error) == 212);

// Table text of a code 2000..2117 ("UAK_ERROR - ..."), or "" for a code without one.
const char* errorText(Error code);

// Where error texts go: the levels to print (bits 1, 2, 4; 0 prints nothing) and the printer.
// The printer writes "[UAK_ERROR]: <text> \n" to standard error unless replaced.
struct ErrorReporting {
  std::uint32_t mask = 0;
  void (*print)(const char* text) = nullptr;
};
ErrorReporting& errorReporting();

// `uak_fn_setError`: stores the code (2003 for one outside 2000..2117) and writes the table
// text, the level tag ("\nMINOR:", "\nMAJOR:", "\nCRITICAL:"), the message and "\n" into the
// record's text, cut to fit. The stored code is kept whatever the mask says.
void uak_fn_setError(std::uint32_t level, std::uint32_t code, const char* message, Uak_st_error* record);

}  // namespace sip
