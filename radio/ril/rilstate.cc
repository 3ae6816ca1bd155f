// rilstate: a RIL client of the running device. Opens RIL1: (Radiolink in devmgr) through the
// proxy, turns the radio on, enters the PIN when the SIM asks for one, and prints the ready
// state once the SIM is ready (phonebook included); the driver writes its own state to the
// debug log at that moment.
//   rilstate [--pin 1234] [--timeout-ms 60000]
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "driver.h"
#include "notifications.h"
#include "platform/ril.h"
#include "records.h"
#include "sim_waiter.h"

namespace {

constexpr uint32_t kSimReady = ril::kReadyInitialised | ril::kReadySimAnswered | ril::kReadyUnlocked |
                               ril::kReadyIndications | ril::kReadyPhonebook;
constexpr uint32_t kLockedPin = 2;

}  // namespace

int main(int argc, char** argv) {
  std::string pin;
  uint32_t timeout_ms = 60000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--pin") pin = argv[i + 1];
    else if (opt == "--timeout-ms") timeout_ms = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: rilstate [--pin PIN] [--timeout-ms N]\n");
      return 2;
    }
  }
  ril::SimWaiter w;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, ril::SimWaiter::OnResult, ril::SimWaiter::OnNotify, platform::kRilNotifyAllClasses, &w, &ril) != 0) {
    std::fprintf(stderr, "rilstate: cannot open RIL1:\n");
    return 1;
  }
  const auto limit = std::chrono::milliseconds(timeout_ms);
  platform::RIL_SetEquipmentState(ril, 1);
  std::unique_lock lock(w.mutex);
  w.cv.wait_for(lock, limit, [&] { return (w.ready & ril::kReadySimAnswered) != 0; });
  if (!(w.ready & ril::kReadyUnlocked)) {
    w.lock_id = platform::RIL_GetPhoneLockedState(ril);
    w.cv.wait_for(lock, limit, [&] { return w.lock_known || (w.ready & ril::kReadyUnlocked); });
    if (w.lock_known && w.lock_state == kLockedPin && !pin.empty()) {
      lock.unlock();
      platform::RIL_UnlockPhone(ril, pin.c_str(), nullptr);
      lock.lock();
    }
  }
  bool ok = w.cv.wait_for(lock, limit, [&] { return (w.ready & kSimReady) == kSimReady; });
  std::printf("rilstate: %s, ready state 0x%02x\n", ok ? "SIM ready" : "SIM not ready", w.ready);
  lock.unlock();
  platform::RIL_Deinitialize(ril);
  return ok ? 0 : 1;
}
