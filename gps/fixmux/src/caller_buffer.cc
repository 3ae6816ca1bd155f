/*
 * Wraps a caller's pointer for the life of the object, passing it through MapCallerPtr unless
 * IsCallerTrusted holds, and records the live wrappers of each thread.
 */
#include "gps/fixmux/caller_buffer.h"

#include <vector>

#include "platform/devices/devices.h"

namespace gps::fixmux {
namespace {
thread_local std::vector<const CallerBuffer*> live_records;
}

CallerBuffer::CallerBuffer(void* pointer, DWORD size, DWORD caller_process)
    : pointer_(nullptr), size_(size), caller_process_(caller_process) {
  if (pointer != nullptr && !IsCallerTrusted()) pointer = MapCallerPtr(pointer, size);
  // Below eight bytes the pointer stays null although `size_` keeps the given size.
  if (size >= 8) pointer_ = pointer;
  live_records.push_back(this);
}

CallerBuffer::~CallerBuffer() {
  if (!live_records.empty()) live_records.pop_back();
}

size_t CallerBuffer::LiveOnThisThread() { return live_records.size(); }

}  // namespace gps::fixmux
