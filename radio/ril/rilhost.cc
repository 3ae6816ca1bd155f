// rilhost: runs the RIL driver in this process over a host serial device (the modemsim pty),
// turns the radio on through the RIL proxy, enters the PIN when the SIM asks for one, and prints
// the driver's state once the SIM is ready (phonebook included).
//   rilhost --modem PATH [--pin 1234] [--timeout-ms 60000]
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "driver.h"
#include "in_process_device.h"
#include "notifications.h"
#include "platform/ril.h"
#include "records.h"
#include "sim_waiter.h"
#include "tty_port.h"

int main(int argc, char** argv) {
  std::string modem_path, pin;
  uint32_t timeout_ms = 60000;
  // Options come in pairs and the loop stops where no value follows, so a last option without a
  // value is ignored. An unknown option is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--modem") modem_path = argv[i + 1];
    else if (opt == "--pin") pin = argv[i + 1];
    else if (opt == "--timeout-ms") timeout_ms = static_cast<uint32_t>(std::atoi(argv[i + 1]));
  }
  if (modem_path.empty()) {
    std::fprintf(stderr, "usage: rilhost --modem PATH [--pin PIN] [--timeout-ms N]\n");
    return 2;
  }
  auto port = ril::TtyPort::Open(modem_path, 115200, 3, 1000);
  if (!port) {
    std::fprintf(stderr, "rilhost: cannot open %s\n", modem_path.c_str());
    return 1;
  }
  auto settings = std::make_shared<ril::MemorySettings>();
  ril::RilDriver driver(settings, std::move(port));
  if (!driver.StartInit()) return 1;
  // Must precede RIL_Initialize, whose open has to reach the driver in this process.
  platform::RIL_SetDeviceIo(std::make_shared<ril::InProcessRilDevice>(driver));
  ril::SimWaiter w;
  w.echo = true;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, ril::SimWaiter::OnResult, ril::SimWaiter::OnNotify, platform::kRilNotifyAllClasses, &w, &ril) != 0) return 1;
  if (!driver.WaitForReadyState(ril::kReadyInitialised, timeout_ms)) {
    std::fprintf(stderr, "rilhost: the modem did not finish its initialisation\n");
    return 1;
  }
  platform::RIL_SetEquipmentState(ril, 1);
  bool ok = false;
  {
    std::unique_lock lock(w.mutex);
    // The result of this wait is not looked at: after a timeout the run goes on, and the last wait
    // decides. Each of the up to four waits gets the full timeout, so the default of 60000 ms can
    // add up to 240000 ms.
    w.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return (w.ready & ril::kReadySimAnswered) != 0; });
  }
  if (!(driver.ReadyState() & ril::kReadyUnlocked)) {
    {
      // The id is stored under the mutex, so whoever holds it cannot find the query sent but its
      // id still missing.
      std::lock_guard lock(w.mutex);
      w.lock_id = platform::RIL_GetPhoneLockedState(ril);
    }
    std::unique_lock lock(w.mutex);
    w.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return w.lock_known; });
    // State 2 is the one that calls for the PIN (kLockedPin in rilstate.cc). The mutex is released
    // first, so a callback that needs it is not held up during the unlock call.
    if (w.lock_state == 2 && !pin.empty()) {
      lock.unlock();
      platform::RIL_UnlockPhone(ril, pin.c_str(), nullptr);
    }
  }
  // Asks the driver itself, not the waiter's copy; all five bits must be set for exit code 0.
  ok = driver.WaitForReadyState(ril::kReadyInitialised | ril::kReadySimAnswered | ril::kReadyUnlocked |
                                    ril::kReadyIndications | ril::kReadyPhonebook,
                                timeout_ms);
  std::printf("Radiolink: %s, ready state 0x%02x, driver state 0x%02x, StoredIMSI %s, SIMChanged %u\n",
              ok ? "SIM ready" : "SIM not ready", driver.ReadyState(), driver.State(),
              settings->GetString(ril::Root::kLocalMachine, ril::kKeyBuiltIn, "StoredIMSI") ? "kept" : "none",
              settings->GetDword(ril::Root::kLocalMachine, ril::kKeyBuiltIn, "SIMChanged").value_or(0));
  // Taken down in reverse order of set-up: the client handle, the proxy's device, then the driver.
  platform::RIL_Deinitialize(ril);
  platform::RIL_SetDeviceIo(nullptr);
  driver.Stop();
  return ok ? 0 : 1;
}
