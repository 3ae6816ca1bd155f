// Control records between the service and the video-share client over two named one-record
// point-to-point queues: `ZYL_IMS_MQ` (client to service) and `ZYL_VXBR_MQ` (service to client).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/kernel/kernel.h"

namespace ims::shell {

inline constexpr char16_t kImsQueueName[] = u"ZYL_IMS_MQ";
inline constexpr char16_t kVxbrQueueName[] = u"ZYL_VXBR_MQ";

inline constexpr uint32_t MQ_NW_STATUS_CHANGED = 0;
inline constexpr uint32_t MQ_BACKLIGHT_HOLD = 2;
inline constexpr uint32_t MQ_SERVICE_READY = 3;
inline constexpr uint32_t MQ_APN_SWITCH = 4;
inline constexpr uint32_t MQ_REFRESH_PDP = 7;

inline constexpr size_t kMqTextSize = 260;

// Native byte order, 268 bytes.
struct ovx_vxbr_mq_msg_st {
  uint32_t id;
  uint32_t param;
  char text[kMqTextSize];
};
static_assert(sizeof(ovx_vxbr_mq_msg_st) == 268);

// The options both sides use: one record of 268 bytes, broken queues allowed.
MSGQUEUEOPTIONS QueueOptions(bool read_access);

using IpcCallback = int (*)(void* owner, uint32_t id, uint32_t param);

// The reading side of one queue (the service reads `ZYL_IMS_MQ`), and the writer of single
// records to the other.
class IPCHandler {
 public:
  // Opens `read_queue` for reading and starts the reader thread, with no callback yet.
  explicit IPCHandler(const char16_t* read_queue = kImsQueueName);
  ~IPCHandler();
  IPCHandler(const IPCHandler&) = delete;
  IPCHandler& operator=(const IPCHandler&) = delete;

  // Set once; records read before are dropped.
  void SetCallback(void* owner, IpcCallback callback);

  // Writes one record to `write_queue`, waiting for room. S_OK when the record was written;
  // E_FAIL when the queue cannot be opened (after the "fail"/"Queue" box) or the write failed.
  static HRESULT Send(uint32_t id, uint32_t param, const char* text,
                      const char16_t* write_queue = kVxbrQueueName);
  static HANDLE OpenWriteQueue(const char16_t* write_queue = kVxbrQueueName);

 private:
  static DWORD ReaderThread(LPVOID self);
  void ReadLoop();

  HANDLE queue_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<void*> owner_{nullptr};
  std::atomic<IpcCallback> callback_{nullptr};
};

}  // namespace ims::shell
