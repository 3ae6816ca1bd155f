// The context of one driver call on this thread: who calls and which memory is the caller's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/devices.h"

namespace platform::devices {

struct CallerRange {
  uintptr_t begin;
  size_t length;
};

// Installs the context for the lifetime of the scope (calls may nest: a driver that calls
// another device in process gets the inner context, then its own back).
class CallScope {
 public:
  // `trusted`: the call comes from the device manager itself or from its own process ("kernel
  // mode or fully trusted"); by default, when the caller is this process.
  CallScope(DWORD process_id, std::vector<CallerRange> ranges);
  CallScope(DWORD process_id, std::vector<CallerRange> ranges, bool trusted);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  DWORD process_id_;
  std::vector<CallerRange> ranges_;
  bool trusted_;
  CallScope* outer_;
  friend struct CallScopeAccess;
};

// A pointer slot found in an IOCTL input record: where it is, what it points to, how much.
struct PointerRegion {
  uint32_t slot_offset;
  CallerPtr pointer;
  uint32_t length;
  PointerDirection direction;
};

// The regions that the rows describe for this call; a null pointer gives no region. False
// (ERROR_INVALID_PARAMETER) when a size field exceeds its row's limit or a text has no NUL
// within it.
bool FindPointerRegions(DWORD code, const uint8_t* in, DWORD in_length,
                        std::vector<PointerRegion>& regions);

}  // namespace platform::devices
