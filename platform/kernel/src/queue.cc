// Point-to-point message queues. A queue is one object; each handle is one end (read or
// write), counted in the object so that writers know whether a reader is there. Records live in
// a ring of fixed slots (u32 size, u32 flags, cbMaxMessage bytes) in the queue's file.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/src/kernel_state.h"
#include "platform/kernel/text.h"

using platform::Fail;
using platform::Kernel;
using platform::KernelState;
using platform::kernel::kAccessRead;
using platform::kernel::kAccessWrite;
using platform::kernel::Kind;
using platform::kernel::kNone;

namespace {

// Bounds one queue's file: slots * (8 + cbMaxMessage) stays below this.
constexpr uint64_t kMaxQueueBytes = 16u << 20;

// Besides the fields, checks the size of the file the options ask for: with cbMaxMessage 1016 a
// slot takes 1024 bytes, so 16384 messages fit exactly and 16385 are refused. dwMaxMessages 0 is
// counted as the fixed number of slots that CreateMsgQueue will use for it.
bool ValidOptions(const MSGQUEUEOPTIONS* options) {
  if (options == nullptr || options->dwSize != sizeof(MSGQUEUEOPTIONS) || options->cbMaxMessage == 0) {
    return false;
  }
  const uint64_t slots = options->dwMaxMessages == 0 ? platform::kMsgQueueUnboundedMessages
                                                     : options->dwMaxMessages;
  return slots * (8 + uint64_t{options->cbMaxMessage}) <= kMaxQueueBytes;
}

uint32_t EndOf(const MSGQUEUEOPTIONS* options) {
  return options->bReadAccess ? kAccessRead : kAccessWrite;
}

// Makes a handle for one end and counts it; CloseSlot takes the count back. Changed wakes waiters,
// since a new reader or writer can alter the outcome of a blocked call.
HANDLE AddEnd(KernelState& k, uint32_t index, uint32_t access) {
  HANDLE h = k.AddHandle(index, access);
  if (h == nullptr) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  auto& o = k.ObjectAt(index);
  (access == kAccessRead ? o.readers : o.writers)++;
  k.Changed();
  return h;
}

// Takes a position that may run past the end and wraps it: with capacity 4 and cb_max 100,
// position 5 is slot 1, at byte 108. Returns null when the file cannot be mapped.
uint8_t* Slot(KernelState& k, uint32_t index, uint32_t position) {
  auto& o = k.ObjectAt(index);
  uint8_t* base = k.ObjectMemory(index);
  return base == nullptr ? nullptr : base + size_t{position % o.capacity} * (8 + o.cb_max);
}

}  // namespace

HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options) {
  if (!ValidOptions(options)) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  if (platform::WideLength(name) > MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, HANDLE{nullptr});
  auto& k = Kernel();
  KernelState::Lock lock(k);
  const std::u16string_view view = platform::WideView(name);
  if (!view.empty()) {
    // Handles of processes that have died are closed first, so that a queue which only they held
    // is not found again.
    k.ReapDead();
    const uint32_t existing = k.FindNamed(Kind::kQueue, view);
    if (existing != kNone) {
      // An existing queue keeps its own flags and sizes; of the new options only the end to open
      // is used. Queues have their own namespace in FindNamed, so the match is a queue.
      HANDLE h = AddEnd(k, existing, EndOf(options));
      if (h != nullptr) SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  const uint32_t index = k.AllocateObject(Kind::kQueue, view);
  if (index == kNone) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  auto& o = k.ObjectAt(index);
  o.queue_flags = options->dwFlags;
  o.max_messages = options->dwMaxMessages;
  // capacity is the real ring size; max_messages keeps the caller's 0 for GetMsgQueueInfo.
  o.capacity = options->dwMaxMessages == 0 ? platform::kMsgQueueUnboundedMessages
                                           : options->dwMaxMessages;
  o.cb_max = options->cbMaxMessage;
  const int fd = ::open(k.ObjectFile(index, o.serial).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                        0600);
  const bool ok =
      fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size_t{o.capacity} * (8 + o.cb_max))) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    // A new object has no references yet. One is set so that Release brings the count to 0 and
    // frees the object and its file.
    o.refs = 1;
    k.Release(index);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
  }
  HANDLE h = AddEnd(k, index, EndOf(options));
  if (h == nullptr) {
    o.refs = 1;
    k.Release(index);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Adds another end to a queue known by a handle, which is how the other end of an unnamed queue is
// reached. Only dwSize and bReadAccess matter in options, and the handle must belong to this
// process.
HANDLE OpenMsgQueue(HANDLE source_process, HANDLE queue, LPMSGQUEUEOPTIONS options) {
  if (options == nullptr || options->dwSize != sizeof(MSGQUEUEOPTIONS)) {
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  }
  if (source_process != GetCurrentProcess()) return Fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(queue, Kind::kQueue);
  if (!r) return nullptr;
  HANDLE h = AddEnd(k, r->index, EndOf(options));
  if (h != nullptr) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                  DWORD timeout_ms, DWORD* flags) {
  if (buffer == nullptr || bytes_read == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const uint64_t deadline = platform::DeadlineAfterMs(timeout_ms);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(queue, Kind::kQueue);
  if (!r) return FALSE;
  if (!(r->access & kAccessRead)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // The object may be freed and its slot reused during the wait, so index and serial are kept and
  // compared on each try.
  const uint32_t index = r->index;
  const uint32_t serial = r->object->serial;
  // The callback returns no value to keep waiting and a code, ERROR_SUCCESS included, to end the
  // wait; an empty result is a timeout.
  auto result = k.WaitLoop(deadline, false, [&]() -> std::optional<DWORD> {
    auto& o = k.ObjectAt(index);
    if (o.kind != Kind::kQueue || o.serial != serial) return ERROR_INVALID_HANDLE;
    // Records left in the queue are delivered even when the last writer has gone; the writer count
    // is looked at only once the queue is empty.
    if (o.queued == 0) {
      if (o.writers == 0 && !(o.queue_flags & MSGQUEUE_ALLOW_BROKEN)) return ERROR_PIPE_NOT_CONNECTED;
      return std::nullopt;
    }
    const uint8_t* slot = Slot(k, index, o.head);
    if (slot == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    uint32_t size = 0;
    uint32_t record_flags = 0;
    std::memcpy(&size, slot, 4);
    std::memcpy(&record_flags, slot + 4, 4);
    // The record stays at the head, so the reader can call again with a larger buffer.
    if (size > buffer_size) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, slot + 8, size);
    *bytes_read = size;
    if (flags != nullptr) *flags = record_flags;
    o.head = (o.head + 1) % o.capacity;
    o.queued--;
    k.Changed();
    return ERROR_SUCCESS;
  });
  if (!result) return Fail(ERROR_TIMEOUT, FALSE);
  SetLastError(*result);
  return *result == ERROR_SUCCESS;
}

BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, DWORD timeout_ms, DWORD flags) {
  if (buffer == nullptr || size == 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const uint64_t deadline = platform::DeadlineAfterMs(timeout_ms);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(queue, Kind::kQueue);
  if (!r) return FALSE;
  if (!(r->access & kAccessWrite)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (size > r->object->cb_max) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  const uint32_t index = r->index;
  const uint32_t serial = r->object->serial;
  auto result = k.WaitLoop(deadline, false, [&]() -> std::optional<DWORD> {
    auto& o = k.ObjectAt(index);
    if (o.kind != Kind::kQueue || o.serial != serial) return ERROR_INVALID_HANDLE;
    if (o.readers == 0 && (o.queue_flags & MSGQUEUE_ALLOW_BROKEN)) return ERROR_PIPE_NOT_CONNECTED;
    if (o.queued >= o.capacity) return std::nullopt;
    // The free slot follows the newest record: with head 3 and queued 2 in a ring of 4, position 5
    // wraps to slot 1.
    uint8_t* slot = Slot(k, index, o.head + o.queued);
    if (slot == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    const uint32_t record_flags = flags;
    std::memcpy(slot, &size, 4);
    std::memcpy(slot + 4, &record_flags, 4);
    std::memcpy(slot + 8, buffer, size);
    o.queued++;
    o.peak = std::max(o.peak, o.queued);
    k.Changed();
    return ERROR_SUCCESS;
  });
  if (!result) return Fail(ERROR_TIMEOUT, FALSE);
  SetLastError(*result);
  return *result == ERROR_SUCCESS;
}

BOOL GetMsgQueueInfo(HANDLE queue, LPMSGQUEUEINFO info) {
  if (info == nullptr || info->dwSize != sizeof(MSGQUEUEINFO)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(queue, Kind::kQueue);
  if (!r) return FALSE;
  const auto& o = *r->object;
  info->dwFlags = o.queue_flags;
  info->dwMaxMessages = o.max_messages;
  info->cbMaxMessage = o.cb_max;
  info->dwCurrentMessages = o.queued;
  info->dwMaxQueueMessages = o.peak;
  info->wNumReaders = static_cast<WORD>(o.readers);
  info->wNumWriters = static_cast<WORD>(o.writers);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CloseMsgQueue(HANDLE queue) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(queue, Kind::kQueue);
  if (!r) return FALSE;
  // Lowers the reader or writer count, drops the reference and wakes waiters; closing the last
  // handle also frees the queue with its unread records.
  k.CloseSlot(r->slot);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
