// The RIL callbacks of the small programs that bring a SIM up (rilhost, rilstate): they keep the
// ready-state bits the driver has announced and the answer to a lock-state query, for a thread
// that waits on `cv`. Callbacks run on the proxy's result and notification threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_records.h"

namespace ril {

struct SimWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t ready = 0;  // every ready-state bit announced so far
  int32_t lock_id = 0;
  uint32_t lock_state = 0;
  bool lock_known = false;
  bool echo = false;  // print each ready state as it comes

  static void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size,
                       void* param) {
    auto* w = static_cast<SimWaiter*>(param);
    std::lock_guard lock(w->mutex);
    if (id == w->lock_id && code == kResultOk && size >= 4) {
      std::memcpy(&w->lock_state, data, 4);
      w->lock_known = true;
    }
    w->cv.notify_all();
  }

  static void OnNotify(uint32_t code, const void* data, uint32_t size, void* param) {
    auto* w = static_cast<SimWaiter*>(param);
    if (code != kNotifyRadioEquipmentStateChanged || size < sizeof(RilReadyStateRecord)) return;
    RilReadyStateRecord rec;
    std::memcpy(&rec, data, sizeof rec);
    std::lock_guard lock(w->mutex);
    w->ready |= rec.ready_state;
    if (w->echo) {
      std::printf("Radiolink: ready state 0x%02x\n", rec.ready_state);
      std::fflush(stdout);
    }
    w->cv.notify_all();
  }
};

}  // namespace ril
