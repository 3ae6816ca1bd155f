// The client's end of the two one-record queues with the IMS engine: a reader of `ZYL_VXBR_MQ`
// on its own thread, and single-record writes to `ZYL_IMS_MQ`.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/kernel.h"

namespace share::engine {

inline constexpr char16_t kVxbrQueue[] = u"ZYL_VXBR_MQ";
inline constexpr char16_t kImsQueue[] = u"ZYL_IMS_MQ";

inline constexpr uint32_t MQ_NW_STATUS_CHANGED = 0;
inline constexpr uint32_t MQ_BACKLIGHT = 2;
inline constexpr uint32_t MQ_SERVICE_READY = 3;
inline constexpr uint32_t MQ_APN_SELECT = 4;

// 268 bytes, native byte order.
struct QueueRecord {
  uint32_t id;
  uint32_t param;
  char text[260];
};
static_assert(sizeof(QueueRecord) == 268);

class IPCHandler {
 public:
  using Callback = void (*)(void* context, uint32_t id, uint32_t param, const char* text);

  IPCHandler();
  ~IPCHandler();
  IPCHandler(const IPCHandler&) = delete;
  IPCHandler& operator=(const IPCHandler&) = delete;

  void SetCallback(void* context, Callback callback);
  // Ends the reader and releases the handles; further records stay in the queue.
  void Close();
  // One record to `ZYL_IMS_MQ`: 0, or 0x80004005 when the queue cannot be opened or written.
  static HRESULT Write(uint32_t id, uint32_t param);

  // The reader's handling of one read (for the queue fuzz target): the record reaches the
  // callback only when exactly 268 bytes arrived.
  void Deliver(const void* bytes, DWORD size);

 private:
  static DWORD ReaderThread(LPVOID self);
  void DropLongRecord();

  HANDLE queue_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<void*> context_{nullptr};
  std::atomic<Callback> callback_{nullptr};
};

}  // namespace share::engine
