/*
 * Turns IOCTLs into calls made by one worker thread and records which process owns which block.
 * IoControl checks the buffers, then Call posts the request fields, sets request_event_ and waits;
 * Work copies the fields, lets Serve choose the camera slots or the pool allocator, stores result_
 * and sets complete_event_. ioctl_mutex_ is held across the whole exchange, so the one request
 * block has one user at a time. It is taken before owners_mutex_ or completion_mutex_, and those
 * two are never held together.
 */
#include "bsp/physmem/chipdrv.h"

#include <cstring>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/physmem/physmem.h"
#include "bsp/physmem/pmx.h"
#include "bsp/rex/rex.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp::physmem {

// Runs on each Allocate. A non-null start_ marks the area as mapped, so a failed attempt leaves it
// null and the next call tries again.
bool CameraSlots::SetUp() {
  if (start_) return true;
  const uint32_t base = bsp::Load(bsp::Globals().CameraAreaBase);
  // Keeps the 32-bit sum from wrapping: a base of 0xFFE00000 plus 0x200000 would come out as 0.
  if (base == 0 || base > 0xFFFFFFFFu - kAreaOffset) return false;
  start_ = static_cast<uint8_t*>(RexGetVirtualAddress(base + kAreaOffset, kAreaBytes));
  if (!start_) return false;
  physical_ = base + kAreaOffset;
  for (const Class& c : kClasses) {
    DebugPrint("+g_BufCtrl_%u[0].dwAdd_Virtual = %x\r\n", c.request, ToWire(start_ + c.offset));
  }
  for (auto& flags : in_use_) flags.fill(false);
  return true;
}

uint8_t* CameraSlots::Allocate(uint32_t size) {
  if (!SetUp()) return nullptr;
  for (size_t k = 0; k < kClasses.size(); ++k) {
    const Class& c = kClasses[k];
    // Sizes must match exactly: 15015 gets a 15360-byte slot, 15000 gets nothing.
    if (c.request != size) continue;
    for (uint32_t i = 0; i < c.count; ++i) {
      if (in_use_[k][i]) continue;
      in_use_[k][i] = true;
      uint8_t* buffer = start_ + c.offset + i * c.slot;
      DebugPrint("----dwReturnAddress = %x\r\n", ToWire(buffer));
      return buffer;
    }
    return nullptr;
  }
  return nullptr;
}

bool CameraSlots::Contains(const uint8_t* address) const {
  return start_ && address >= start_ && address < start_ + kAreaBytes;
}

uint32_t CameraSlots::PhysicalAddress(const uint8_t* address) const {
  return Contains(address) ? physical_ + static_cast<uint32_t>(address - start_) : 0;
}

bool CameraSlots::Free(const uint8_t* address) {
  if (!Contains(address)) return false;
  DebugPrint("++++CamMem_Free = %x\r\n", ToWire(address));
  const auto at = static_cast<uint32_t>(address - start_);
  for (size_t k = 0; k < kClasses.size(); ++k) {
    const Class& c = kClasses[k];
    // Class ranges adjoin without overlapping. Offset 129024 falls in the third class (49152 to
    // 208895) and gives index 79872 / 79872 = 1 with remainder 0, the start of its second slot.
    if (at < c.offset || at >= c.offset + c.count * c.slot) continue;
    // Only the start of a slot in use is a buffer: anything else would clear a live slot.
    const uint32_t index = (at - c.offset) / c.slot;
    if ((at - c.offset) % c.slot != 0 || !in_use_[k][index]) return false;
    in_use_[k][index] = false;
    DebugPrint("----CamMem_Free\r\n");
    return true;
  }
  return false;
}

// Both events are auto-reset and start unsignalled, so one SetEvent releases one wait. If an event
// or the thread cannot be created, worker_ stays null and IoControl answers ERROR_NOT_READY.
PmxDriver::PmxDriver() {
  request_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  complete_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!request_event_ || !complete_event_) return;
  worker_ = CreateThread(nullptr, 0, &PmxDriver::WorkerMain, this, 0, nullptr);
  if (!worker_) {
    DebugPrint("Create ZVNMemoryAPICallThread fail!\r\n");
    return;
  }
  CeSetThreadPriority(worker_, kPriority);
}

// stop_ is set before the event so that the woken worker sees it. The event handles are closed
// only after the thread has ended, because it waits on one and signals the other.
PmxDriver::~PmxDriver() {
  if (worker_) {
    {
      std::lock_guard lock(completion_mutex_);
      stop_ = true;
    }
    SetEvent(request_event_);
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
  }
  if (request_event_) CloseHandle(request_event_);
  if (complete_event_) CloseHandle(complete_event_);
}

DWORD PmxDriver::WorkerMain(LPVOID self) {
  static_cast<PmxDriver*>(self)->Work();
  return 0;
}

void PmxDriver::Work() {
  for (;;) {
    if (WaitForSingleObject(request_event_, INFINITE) != WAIT_OBJECT_0) {
      DebugPrint("Fail to wait the request(%d)!\r\n", static_cast<int>(kind_));
      continue;
    }
    Kind kind;
    uint32_t size, pool_id, address;
    {
      // Copies the request so that Serve can run without the lock: after a time-out, Call may
      // overwrite these fields while the old request is still being served.
      std::lock_guard lock(completion_mutex_);
      if (stop_) return;
      kind = kind_;
      size = size_;
      pool_id = pool_id_;
      address = address_;
    }
    const uint32_t result = Serve(kind, size, pool_id, address);
    DebugPrint("Request(%d) complete!\r\n", static_cast<int>(kind));
    std::lock_guard lock(completion_mutex_);
    result_ = result;
    // The caller of an abandoned request has stopped waiting; a signal now would be taken by the
    // next Call as its own completion.
    if (abandoned_) {
      abandoned_ = false;
    } else {
      SetEvent(complete_event_);
    }
  }
}

uint32_t PmxDriver::Serve(Kind kind, uint32_t size, uint32_t pool_id, uint32_t address) {
  auto* block = static_cast<uint8_t*>(FromWire(address, 1));
  switch (kind) {
    case kMalloc:
      DebugPrint("Call zvn_pmem_malloc()... %d\r\n", static_cast<int>(pool_id));
      if (pool_id == 5) return ToWire(camera_.Allocate(size));
      return ToWire(zvn_pmem_malloc(size, pool_id));
    case kFree:
      DebugPrint("Call zvn_pmem_free()...\r\n");
      // A free request carries no pool id, so the address range decides between camera slot and
      // pool block.
      if (camera_.Contains(block)) return camera_.Free(block) ? 1 : 0;
      zvn_pmem_free(block);
      return 1;
    case kPhysical:
      DebugPrint("Call zvn_pmem_get_phys_addr()...\r\n");
      if (camera_.Contains(block)) return camera_.PhysicalAddress(block);
      return block ? zvn_pmem_get_phys_addr(block) : 0;
    case kNone:
      break;
  }
  return 0;
}

bool PmxDriver::WaitRequestComplete(Kind kind) {
  const DWORD wait = WaitForSingleObject(complete_event_, kWaitMs);
  if (wait == WAIT_OBJECT_0) {
    DebugPrint("WaitRequestComplete(%d) complete!\r\n", static_cast<int>(kind));
    return true;
  }
  if (wait == WAIT_TIMEOUT) {
    DebugPrint("WaitRequestComplete(%d) timeout!\r\n", static_cast<int>(kind));
    std::lock_guard lock(completion_mutex_);
    // The worker may have signalled between the time-out and the taking of the lock. This
    // zero-length wait consumes such a signal and counts the request as done, so it cannot stay
    // set for the next Call.
    if (WaitForSingleObject(complete_event_, 0) == WAIT_OBJECT_0) return true;
    abandoned_ = true;
    return false;
  }
  DebugPrint("WaitRequestComplete(%d) fail! (dwRtn=0x%x)\r\n", static_cast<int>(kind),
             static_cast<unsigned>(wait));
  return false;
}

// Needs ioctl_mutex_ held by the caller, as a second request would overwrite the fields. *result
// is 0 unless the worker answered.
bool PmxDriver::Call(Kind kind, uint32_t size, uint32_t pool_id, uint32_t address,
                     uint32_t* result) {
  {
    std::lock_guard lock(completion_mutex_);
    kind_ = kind;
    size_ = size;
    pool_id_ = pool_id;
    address_ = address;
    result_ = 0;
  }
  SetEvent(request_event_);
  const bool done = WaitRequestComplete(kind);
  std::lock_guard lock(completion_mutex_);
  *result = done ? result_ : 0;
  return done;
}

namespace {

bool PmxFail(DWORD error) {
  SetLastError(error);
  return false;
}

// Copies bytes, so the input buffer need not be aligned for a uint32_t.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

BOOL PmxDriver::IoControl(DWORD code, const uint8_t* in, DWORD in_length, uint8_t* out,
                          DWORD out_length, DWORD* returned, DWORD caller, bool trusted) {
  if (returned) *returned = 0;
  if (!worker_) return PmxFail(ERROR_NOT_READY);
  // Handled before ioctl_mutex_ is taken: ProcessEnded locks it itself, and a std::mutex must not
  // be locked twice by one thread.
  if (code == IOCTL_PSL_NOTIFY) {
    if (!trusted || !in || in_length < sizeof(DEVICE_PSL_NOTIFY)) {
      return PmxFail(ERROR_INVALID_PARAMETER);
    }
    DEVICE_PSL_NOTIFY notice;
    std::memcpy(&notice, in, sizeof notice);
    ProcessEnded(notice.dwProcessId);
    return TRUE;
  }
  std::lock_guard lock(ioctl_mutex_);
  uint32_t result = 0;
  switch (code) {
    case kIoctlPmemMalloc: {
      if (in_length != 8 || !in || out_length != 4 || !out) return PmxFail(ERROR_INVALID_PARAMETER);
      PmemMallocInput request;
      std::memcpy(&request, in, sizeof request);
      DebugPrint("+IOCTL_PMEM_MALLOC...\r\n");
      const bool ok = Call(kMalloc, request.size, request.pool_id, 0, &result);
      DebugPrint("IOCTL_PMEM_MALLOC: size=%d id=%d addr=0x%x\r\n", static_cast<int>(request.size),
                 static_cast<int>(request.pool_id), result);
      std::memcpy(out, &result, 4);
      if (returned) *returned = 4;
      if (!ok) return PmxFail(ERROR_TIMEOUT);
      // Running out of room is not an IOCTL failure: the call returns TRUE with offset 0 in `out`,
      // and no owner is recorded.
      if (result != 0) {
        std::lock_guard owners(owners_mutex_);
        owners_[result] = caller;
      }
      return TRUE;
    }
    case kIoctlPmemFree: {
      if (in_length != 4 || !in) return PmxFail(ERROR_INVALID_PARAMETER);
      const uint32_t address = ReadU32(in);
      DebugPrint("+IOCTL_PMEM_FREE(0x%x)...\r\n", address);
      {
        // This lock is dropped before Call, so BlocksOf is not held up by a wait of up to ten
        // minutes.
        std::lock_guard owners(owners_mutex_);
        const auto it = owners_.find(address);
        if (it == owners_.end()) return PmxFail(ERROR_INVALID_PARAMETER);
        if (it->second != caller) return PmxFail(ERROR_ACCESS_DENIED);
      }
      if (!Call(kFree, 0, 0, address, &result)) return PmxFail(ERROR_TIMEOUT);
      std::lock_guard owners(owners_mutex_);
      owners_.erase(address);
      return TRUE;
    }
    case kIoctlPmemGetPhyAddr: {
      if (in_length != 4 || !in || out_length != 4 || !out) return PmxFail(ERROR_INVALID_PARAMETER);
      const uint32_t address = ReadU32(in);
      DebugPrint("+IOCTL_PMEM_GET_PHY_ADDR...\r\n");
      const bool ok = Call(kPhysical, 0, 0, address, &result);
      DebugPrint("IOCTL_PMEM_GET_PHY_ADDR: virtual addr=0x%x physical addr=0x%x\r\n", address,
                 result);
      std::memcpy(out, &result, 4);
      if (returned) *returned = 4;
      return ok ? TRUE : PmxFail(ERROR_TIMEOUT);
    }
    default:
      return PmxFail(ERROR_INVALID_PARAMETER);
  }
}

// Takes the process's blocks out of owners_ first, then frees them one by one through the worker.
// ioctl_mutex_ is held throughout, so no other request comes in between.
void PmxDriver::ProcessEnded(DWORD process_id) {
  std::lock_guard lock(ioctl_mutex_);
  std::vector<uint32_t> blocks;
  {
    std::lock_guard owners(owners_mutex_);
    for (auto it = owners_.begin(); it != owners_.end();) {
      if (it->second == process_id) {
        blocks.push_back(it->first);
        it = owners_.erase(it);
      } else {
        ++it;
      }
    }
  }
  uint32_t ignored = 0;
  for (uint32_t block : blocks) Call(kFree, 0, 0, block, &ignored);
}

size_t PmxDriver::BlocksOf(DWORD process_id) const {
  std::lock_guard lock(owners_mutex_);
  size_t n = 0;
  // The comparison adds 1 for a block of this process and 0 for another's.
  for (const auto& [block, owner] : owners_) n += owner == process_id;
  return n;
}

}  // namespace bsp::physmem
