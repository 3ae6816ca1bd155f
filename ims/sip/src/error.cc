/*
 * Formats an error into the caller's record and passes it to a print hook, or to stderr when no
 * hook is set. The level picks the label and is also tested against the shared mask, so a
 * masked-out error is still recorded but not printed.
 */
#include <cstdio>
#include <cstring>

#include "ims/sip/error.h"
#include "ims/sip/text.h"

namespace sip {

namespace {

void printToStderr(const char* text) { std::fprintf(stderr, "[UAK_ERROR]: %s \n", text); }

void print(const char* text) {
  ErrorReporting& r = errorReporting();
  (r.print ? r.print : printToStderr)(text);
}

}  // namespace

ErrorReporting& errorReporting() {
  static ErrorReporting reporting;
  return reporting;
}

void uak_fn_setError(std::uint32_t level, std::uint32_t code, const char* message, Uak_st_error* record) {
  if (!record) {
    print("UAK_ERROR - uak_fn_setError( ): Invalid parameter passed to function");
    return;
  }
  // Both ends are valid: 2117 passes and 2118 does not. A rejected code leaves the record's text
  // as it was.
  if (code < 2000 || code > 2117) {
    record->code = kErrInvalidType;
    print("UAK_ERROR - uak_fn_setError( ): Invalid error type");
    return;
  }
  record->code = code;
  TextWriter w(record->text, sizeof record->text);
  auto putCut = [&w](std::string_view s) {
    for (char c : s) w.put(c);  // char by char, so that a long text is cut, not dropped
  };
  putCut(errorText(code));
  putCut(level == kErrorLevelMinor      ? "\nMINOR:"
         : level == kErrorLevelMajor    ? "\nMAJOR:"
         : level == kErrorLevelCritical ? "\nCRITICAL:"
                                        : "");
  if (message) putCut(message);
  putCut("\n");
  if (errorReporting().mask & level) print(record->text);
}

}  // namespace sip
