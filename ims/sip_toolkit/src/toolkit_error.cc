/*
 * Gives toolkit operations one way to end: fail returns 0 and ok returns 1, so the result can be
 * returned directly.
 */
#include "ims/sip_toolkit/src/toolkit_error.h"

#include <cstdio>
#include <string>

#include "ims/sip/model.h"

namespace sip::toolkit_detail {

int fail(Uak_st_error* err, std::uint32_t level, std::uint32_t code, const char* text) {
  if (err) {
    uak_fn_setError(level, code, text, err);
    return 0;
  }
  // Without a record, level and code are lost; only the text is printed.
  std::string line = std::string("UAK_ERROR - ") + text;
  if (ErrorReporting& r = errorReporting(); r.print) r.print(line.c_str());
  else std::fprintf(stderr, "[UAK_ERROR]: %s \n", line.c_str());
  return 0;
}

int ok(Uak_st_error* err) {
  if (err) err->code = kErrNone;
  return 1;
}

}  // namespace sip::toolkit_detail
