// rilstate: a RIL client of the running device. Opens RIL1: (Radiolink in devmgr) through the
// proxy, turns the radio on, enters the PIN when the SIM asks for one, and prints the ready
// state once the SIM is ready (phonebook included); the driver writes its own state to the
// debug log at that moment.
//   rilstate [--pin-file FILE] [--timeout-ms 60000]
// The PIN comes from FILE, by default the device's sim.pin, never from the command line (where
// every user of the host would see it).
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/sim_waiter.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/driver.h"
#include "tools/cli/cli.h"
#include "tools/rilstate/device_pin.h"

namespace {

constexpr uint32_t kSimReady = ril::kReadyInitialised | ril::kReadySimAnswered | ril::kReadyUnlocked |
                               ril::kReadyIndications | ril::kReadyPhonebook;
constexpr uint32_t kLockedPin = 2;

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("rilstate", "Turns the radio of the running device on and waits for the SIM.");
  std::string pin;
  std::filesystem::path pin_file;
  uint32_t timeout_ms = 60000;
  app.Parser().add_option("--pin-file", pin_file,
                          "File with the PIN to enter when the SIM asks for one (default: the device's sim.pin)");
  app.Parser().add_option("--timeout-ms", timeout_ms, "Longest wait for each step, in milliseconds")
      ->check(CLI::Range(1u, 3600000u));
  if (auto code = app.Parse(argc, argv)) return *code;
  if (pin_file.empty()) pin_file = platform::Device::Current().Folder() / "sim.pin";
  std::string error;
  if (auto read = rilstate::ReadPinFile(pin_file, &error)) {
    pin = std::move(*read);
  } else {
    std::fprintf(stderr, "rilstate: no PIN: %s\n", error.c_str());
  }
  ril::SimWaiter w;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, ril::SimWaiter::OnResult, ril::SimWaiter::OnNotify, platform::kRilNotifyAllClasses, &w, &ril) != 0) {
    return app.Fail("cannot open RIL1: (is the device running?)");
  }
  platform::RIL_SetEquipmentState(ril, 1);
  std::unique_lock lock(w.mutex);
  platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                      [&] { return (w.ready & ril::kReadySimAnswered) != 0; });
  if (!(w.ready & ril::kReadyUnlocked)) {
    w.lock_id = platform::RIL_GetPhoneLockedState(ril);
    platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                        [&] { return w.lock_known || (w.ready & ril::kReadyUnlocked); });
    if (w.lock_known && w.lock_state == kLockedPin && !pin.empty()) {
      lock.unlock();
      platform::RIL_UnlockPhone(ril, pin.c_str(), nullptr);
      lock.lock();
    }
  }
  bool ok = platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                                [&] { return (w.ready & kSimReady) == kSimReady; });
  std::printf("rilstate: %s, ready state 0x%02x\n", ok ? "SIM ready" : "SIM not ready", w.ready);
  lock.unlock();
  platform::RIL_Deinitialize(ril);
  return ok ? 0 : 1;
}
