// \Windows\Mailstart.exe: the first boot's e-mail account wizard request (shell/setup/mailstart.h).
// The SIM's locked state comes from the RIL driver (RIL_GetPhoneLockedState, 1 ready).
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/sim_waiter.h"
#include "shell/setup/mailstart.h"

namespace {

std::optional<DWORD> SimLockedState() {
  ril::SimWaiter waiter;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, ril::SimWaiter::OnResult, ril::SimWaiter::OnNotify, platform::kRilNotifyAllClasses,
                               &waiter, &ril) != 0) {
    return std::nullopt;
  }
  std::optional<DWORD> state;
  {
    std::unique_lock lock(waiter.mutex);
    waiter.lock_id = platform::RIL_GetPhoneLockedState(ril);
    if (waiter.lock_id > 0 && platform::WaitUntil(lock, waiter.cv, platform::DeadlineAfterMs(5000),
                                                  [&] { return waiter.lock_known; })) {
      state = waiter.lock_state;
    }
  }
  platform::RIL_Deinitialize(ril);
  return state;
}

}  // namespace

int main() {
  shell::setup::MailstartContext context;
  context.startup_folder = shell::setup::StartUpFolder();
  context.sim_locked_state = SimLockedState;
  return shell::setup::RunMailstart(GetCommandLineW(), context);
}
