// rilhost: runs the RIL driver in this process over a host serial device (the modemsim pty),
// turns the radio on through the RIL proxy, enters the PIN when the SIM asks for one, and prints
// the driver's state once the SIM is ready (phonebook included).
//   rilhost --modem PATH [--pin PIN] [--timeout-ms N]
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/kernel/clock.h"
#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/sim_waiter.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/host/tty_port.h"
#include "tools/cli/cli.h"

// Brings the modem up in stages: driver initialised, SIM answered, lock state known, then every
// ready bit set. Each stage has its own timeout, so with the default of 60000 ms the four waits
// can add up to about 240 s. Only the first and the last decide the exit code.
int main(int argc, char** argv) {
  tools::cli::App app("rilhost", "The RIL driver in this process over a host serial device.");
  std::string modem_path, pin;
  uint32_t timeout_ms = 60000;
  app.Parser().add_option("--modem", modem_path, "Serial device of the modem (the modemsim pty)")->required();
  app.Parser().add_option("--pin", pin, "PIN to enter when the SIM asks for one");
  app.Parser().add_option("--timeout-ms", timeout_ms, "Longest wait for each step, in milliseconds")
      ->check(CLI::Range(1u, 3600000u));
  if (auto code = app.Parse(argc, argv)) return *code;
  auto port = ril::TtyPort::Open(modem_path, 115200, 3, 1000);
  if (!port) {
    return app.Fail("cannot open " + modem_path);
  }
  // Shared with the driver so that the values stored during the run can still be read for the
  // summary line.
  auto settings = std::make_shared<ril::MemorySettings>();
  ril::RilDriver driver(settings, std::move(port));
  if (!driver.StartInit()) return app.Fail("the driver did not start");
  // Has to come before RIL_Initialize, which opens the driver through this device.
  platform::RIL_SetDeviceIo(std::make_shared<ril::InProcessRilDevice>(driver));
  ril::SimWaiter w;
  w.echo = true;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, ril::SimWaiter::OnResult, ril::SimWaiter::OnNotify, platform::kRilNotifyAllClasses, &w, &ril) != 0) {
    return app.Fail("cannot open the driver through the RIL proxy");
  }
  if (!driver.WaitForReadyState(ril::kReadyInitialised, timeout_ms)) {
    return app.Fail("the modem did not finish its initialisation");
  }
  platform::RIL_SetEquipmentState(ril, ril::kEquipmentStateFull);
  bool ok = false;
  {
    std::unique_lock lock(w.mutex);
    // The result is not checked: on a timeout the run goes on, and the final wait decides the
    // outcome.
    platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                        [&] { return (w.ready & ril::kReadySimAnswered) != 0; });
  }
  if (!(driver.ReadyState() & ril::kReadyUnlocked)) {
    {
      // Held across the request so that lock_id is stored before another thread can take the mutex
      // and look at it.
      std::lock_guard lock(w.mutex);
      w.lock_id = platform::RIL_GetPhoneLockedState(ril);
    }
    std::unique_lock lock(w.mutex);
    platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms), [&] { return w.lock_known; });
    // State 2 means that the SIM wants its PIN. In any other state, or with no PIN given, nothing
    // is entered and the final wait simply runs.
    if (w.lock_state == 2 && !pin.empty()) {
      lock.unlock();
      platform::RIL_UnlockPhone(ril, pin.c_str(), nullptr);
    }
  }
  // All five bits must be set; a single missing one, such as the phonebook, makes this false after
  // the timeout.
  ok = driver.WaitForReadyState(ril::kReadyInitialised | ril::kReadySimAnswered | ril::kReadyUnlocked |
                                    ril::kReadyIndications | ril::kReadyPhonebook,
                                timeout_ms);
  // Tells only whether an IMSI is stored, not its value; a missing SIMChanged prints as 0.
  std::printf("Radiolink: %s, ready state 0x%02x, driver state 0x%02x, StoredIMSI %s, SIMChanged %u\n",
              ok ? "SIM ready" : "SIM not ready", driver.ReadyState(), driver.State(),
              settings->GetString(ril::Root::kLocalMachine, ril::kKeyBuiltIn, "StoredIMSI") ? "kept" : "none",
              settings->GetDword(ril::Root::kLocalMachine, ril::kKeyBuiltIn, "SIMChanged").value_or(0));
  // Undoes the set-up in reverse: the handle is closed while its device is still installed, and
  // the device is removed before the driver stops.
  platform::RIL_Deinitialize(ril);
  platform::RIL_SetDeviceIo(nullptr);
  driver.Stop();
  return ok ? 0 : 1;
}
