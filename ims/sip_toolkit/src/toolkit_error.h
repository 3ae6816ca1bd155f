// How the toolkit's own operations report a failure: through the error record when there is
// one, else as a text through the error printer.
#pragma once

#include <cstdint>

#include "ims/sip/error.h"

namespace sip::toolkit_detail {

inline constexpr std::uint32_t kLevelInternal = kErrorLevelMinor;    // uak_fn_ operations
inline constexpr std::uint32_t kLevelInvocation = kErrorLevelMajor;  // uak_ivk_ operations

// Returns 0 so that callers can `return fail(...)`.
int fail(Uak_st_error* err, std::uint32_t level, std::uint32_t code, const char* text);
int ok(Uak_st_error* err);

}  // namespace sip::toolkit_detail
