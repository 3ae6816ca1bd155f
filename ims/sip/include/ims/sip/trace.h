// The SIP stack's trace writer: one block per event (banner with the event type and the local
// time, the text, a separator line) written to the console.
//
// The switches are process-wide. The level starts at -1 (off); nothing in the phone changes it,
// so the trace is written only where a test or a field engineer's build turns it on.
#pragma once

#include <cstdint>

namespace sip {

// Event types (bits of the mask and of a call's type).
inline constexpr std::uint32_t kTraceInit = 0x01;
inline constexpr std::uint32_t kTraceIncoming = 0x02;
inline constexpr std::uint32_t kTraceOutgoing = 0x04;
inline constexpr std::uint32_t kTraceError = 0x08;

// Level -1 off, 0 nothing written, 1 and above: calls up to that level whose type bits are all in
// the mask; level 2 writes every type. `print` gets each block whole (standard output unless
// replaced).
struct StackTrace {
  int level = -1;
  std::uint32_t mask = 0;
  void (*print)(const char* block) = nullptr;
};
StackTrace& stackTrace();

// `sip_stackTrace`: writes the text as one trace block when the switches let it through. Returns
// 0 while the trace is off (level -1), else 1, written or not.
int sip_stackTrace(int level, std::uint32_t type, const char* text);

}  // namespace sip
