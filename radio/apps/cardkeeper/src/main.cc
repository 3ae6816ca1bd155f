// \Windows\Cardkeeper.exe: one instance at a time (a second start brings the running window
// forward), the SIM check (the phone function off or no SIM ends it with the error), a RIL
// session for the SIM's records and the phonebook reads, and the phonebook window over the
// platform's SIM manager until it is closed. The process answers the probe, so the device's tools
// and tests drive its window.
#include <memory>

#include "platform/kernel/handle.h"
#include "platform/ui/probe/probe.h"
#include "radio/apps/cardkeeper/phonebook_window.h"
#include "radio/apps/cardkeeper/platform_sim_manager.h"
#include "radio/apps/cardkeeper/single_instance.h"

int main() {
  using namespace cardkeeper;
  platform::UniqueHandle instance;
  if (!ClaimInstance(instance, u"SIM Manager")) return 0;
  platform::ui::StartProbe();
  PlatformSimManager sim;
  // The phone function off or no SIM: nothing the program can show; the error says why.
  if (const uint32_t check = CSimPhonebookStore::QuickSimCheck(sim); check == kSimErrorRadioOff || check == kSimErrorNoSim) {
    ShowError(nullptr, nullptr, check);
    platform::ui::StopProbe();
    return 1;
  }
  CSimRil session;
  uint32_t result = kSimErrorNoSim;
  if (session.Initialize(kRilClassesPhonebookWindow)) {
    CUsimPhonebook usim;
    CPhonebookWindow window(sim, nullptr);
    window.set_phonebook_session(&session);
    if (usim.Initialize(0)) window.set_usim_session(&usim);
    window.set_sessions([] { return std::make_unique<CSimRil>(); });
    result = window.Run();
    usim.Deinitialize();
    session.Deinitialize();
  } else {
    ShowError(nullptr, nullptr, result);
  }
  platform::ui::StopProbe();
  return result == 0 ? 0 : 1;
}
