// The SIP stack's trace writer.
#include "ims/sip/trace.h"

#include <cstdio>
#include <string>

#include "ims/sip/text.h"

namespace sip {

namespace {

void printToStdout(const char* block) { std::fputs(block, stdout); }

// Banner of the lowest type bit that has one.
const char* banner(std::uint32_t type) {
  if (type & kTraceInit) return "SIP STACK SIP_TRACE Type: INIT\t   ";
  if (type & kTraceIncoming) return "SIP STACK SIP_TRACE Type: INCOMING ";
  if (type & kTraceOutgoing) return "SIP STACK SIP_TRACE Type: OUTGOING ";
  if (type & kTraceError) return "SIP STACK SIP_TRACE Type: SIP_ERROR    ";
  return "";
}

}  // namespace

// Built on first use, so it is ready however early the first trace comes. Callers get the one
// shared object and can change its settings.
StackTrace& stackTrace() {
  static StackTrace trace;
  return trace;
}

int sip_stackTrace(int level, std::uint32_t type, const char* text) {
  const StackTrace& t = stackTrace();
  if (t.level == -1) return 0;
  // Level 2 ignores the mask; at other levels every bit of `type` must be in it, so type 3 with
  // mask 1 is dropped. A dropped trace still returns 1; 0 is kept for level -1.
  if (t.level <= 0 || t.level < level || (t.level != 2 && (type & ~t.mask) != 0)) return 1;
  char time[30];
  // A failed time stamp leaves the field empty, but the block is still printed.
  if (!sip_formatTraceTime(time, sizeof time)) time[0] = '\0';
  std::string block = banner(type);
  block += "Generated at: ";
  block += time;
  if (text) block += text;
  block += "\n-------------------------------------------------------\n";
  (t.print ? t.print : printToStdout)(block.c_str());
  return 1;
}

}  // namespace sip
