// Chipdrv: the physical-memory device PMX1:. A worker thread of the driver makes every pool call
// (Physmem's process allocator), so every block belongs to the driver's process; the IOCTLs hand
// it one request at a time and wait for its completion. Pool id 5 draws fixed camera buffers
// from the camera area (CameraAreaBase of the driver globals + 0x200000, a physical address of
// the contiguous RAM here) instead of the pool; the physical address of a camera buffer is the
// area's own.
//
// Every block remembers the process that allocated it: only that process frees it, and the
// blocks of a process that ends are freed when the device manager's process-end notice comes.
// Addresses travel as RAM offsets (bsp/physmem/pmx.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/kernel/types.h"

namespace bsp::physmem {

// The camera buffers: five classes of fixed slots, carved on first use.
class CameraSlots {
 public:
  static constexpr uint32_t kAreaOffset = 0x200000;
  static constexpr uint32_t kAreaBytes = 579584;
  struct Class {
    uint32_t request;
    uint32_t count;
    uint32_t slot;
    uint32_t offset;
  };
  static constexpr std::array<Class, 5> kClasses{{{15015, 1, 15360, 0},
                                                  {32793, 1, 33792, 15360},
                                                  {78951, 2, 79872, 49152},
                                                  {38031, 7, 38912, 208896},
                                                  {3015, 32, 3072, 481280}}};

  // The first free buffer of the class whose size is `size`; null for another size, a full
  // class or no camera area.
  uint8_t* Allocate(uint32_t size);
  bool Contains(const uint8_t* address) const;
  // The physical address of an address in the camera area, 0 outside it.
  uint32_t PhysicalAddress(const uint8_t* address) const;
  // Frees the buffer that starts at `address`; false for an address that is no buffer in use.
  bool Free(const uint8_t* address);

 private:
  bool SetUp();
  uint8_t* start_ = nullptr;
  uint32_t physical_ = 0;
  std::array<std::array<bool, 32>, 5> in_use_{};
};

class PmxDriver {
 public:
  static constexpr uint32_t kWaitMs = 600000;
  static constexpr uint32_t kPriority = 160;

  PmxDriver();
  ~PmxDriver();  // stops the worker
  PmxDriver(const PmxDriver&) = delete;
  PmxDriver& operator=(const PmxDriver&) = delete;

  bool Started() const { return worker_ != nullptr; }
  // One IOCTL of process `caller`: the three requests and the process-end notice (from a trusted
  // caller). FALSE with the last error: ERROR_INVALID_PARAMETER for bad buffers, an unknown code
  // or an address that is no block; ERROR_ACCESS_DENIED for a block of another process;
  // ERROR_TIMEOUT when the worker does not answer in time.
  BOOL IoControl(DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out, DWORD out_length,
                 DWORD* returned, DWORD caller, bool trusted);
  // Frees the blocks that `process_id` still holds.
  void ProcessEnded(DWORD process_id);
  size_t BlocksOf(DWORD process_id) const;

 private:
  enum Kind : uint32_t { kNone = 0, kMalloc = 1, kFree = 2, kPhysical = 3 };
  static DWORD WorkerMain(LPVOID self);
  void Work();
  uint32_t Serve(Kind kind, uint32_t size, uint32_t pool_id, uint32_t address);
  // Hands the request to the worker and waits; false on time-out or a failed wait.
  bool Call(Kind kind, uint32_t size, uint32_t pool_id, uint32_t address, uint32_t* result);
  bool WaitRequestComplete(Kind kind);

  std::mutex ioctl_mutex_;       // one request at a time; guards owners_
  std::mutex completion_mutex_;  // the abandoned flag against the completion signal
  mutable std::mutex owners_mutex_;
  std::map<uint32_t, DWORD> owners_;  // block offset -> allocating process

  // The request block shared with the worker.
  Kind kind_ = kNone;
  uint32_t size_ = 0;
  uint32_t pool_id_ = 0;
  uint32_t address_ = 0;
  uint32_t result_ = 0;
  bool abandoned_ = false;
  bool stop_ = false;
  HANDLE request_event_ = nullptr;
  HANDLE complete_event_ = nullptr;
  HANDLE worker_ = nullptr;

  CameraSlots camera_;  // the worker's only
};

}  // namespace bsp::physmem
