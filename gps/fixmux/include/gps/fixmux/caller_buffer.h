// One IOCTL input of a caller, mapped for the call: kept only when it holds at least 8 bytes.
// Records live on their thread's list while they exist, newest last.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace gps::fixmux {

class CallerBuffer {
 public:
  // Maps `pointer` for the caller unless the call runs trusted (kernel mode or fully trusted).
  CallerBuffer(void* pointer, DWORD size, DWORD caller_process);
  ~CallerBuffer();  // Release
  CallerBuffer(const CallerBuffer&) = delete;
  CallerBuffer& operator=(const CallerBuffer&) = delete;

  uint8_t* Data() const { return static_cast<uint8_t*>(pointer_); }
  DWORD Size() const { return size_; }
  DWORD CallerProcess() const { return caller_process_; }

  // Records alive on the calling thread.
  static size_t LiveOnThisThread();

 private:
  void* pointer_;
  DWORD size_;
  DWORD caller_process_;
};

}  // namespace gps::fixmux
