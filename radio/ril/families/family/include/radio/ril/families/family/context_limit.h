// The packet-context limit that the driver shares between its context reports (the reader
// thread), the current-operator answer that works out the wanted count, and the context-timeout
// worker that enforces a lowering. The three auto-reset events of the worker are flags here,
// taken under the lock; `changed` wakes whoever waits on one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ril {

struct ContextLimit {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by `mutex`.
  uint32_t order[3] = {};   // activation order of contexts 1-3 (1 the newest, 0 not active)
  uint32_t active = 0;      // active contexts
  bool lowering = false;    // the worker runs
  uint32_t target = 0;      // the wanted number of contexts
  uint32_t in_use = 0;      // the last "PDPInUse" read
  bool context_gone = false;  // a context ended and the active count reached the target
  bool cancel = false;        // a later answer wants as many contexts as are active
  bool deactivated = false;   // a context ended while the worker deactivates by order

  // A context report: the counts after it, and whether it ended a context. With the order kept
  // ("DeactPDPwithOrder") an end that does not reach the target wakes the worker's deactivation.
  void OnContextChange(bool ended, uint32_t active_count, const uint32_t (&orders)[3], bool order_kept) {
    {
      std::lock_guard lock(mutex);
      active = active_count;
      for (int i = 0; i < 3; ++i) order[i] = orders[i];
      if (!ended) return;
      if (lowering && active <= target) {
        lowering = false;
        context_gone = true;
      } else if (order_kept) {
        deactivated = true;
      }
    }
    changed.notify_all();
  }
};

}  // namespace ril
