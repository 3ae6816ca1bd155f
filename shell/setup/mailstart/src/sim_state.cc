/*
 * Opens a SIM session for each query and closes it before looking at the query's outcome, so a
 * failed query leaves no session open.
 */
#include "platform/telephony/sim_manager.h"
#include "shell/setup/mailstart.h"

namespace shell::setup {

std::optional<DWORD> SimManagerLockedState() {
  platform::HSIM sim = nullptr;
  if (platform::SimInitialize(0, nullptr, nullptr, &sim) != platform::kSimOk) return std::nullopt;
  uint32_t state = 0;
  const bool ok = platform::SimGetPhoneLockedState(sim, &state) == platform::kSimOk;
  platform::SimDeinitialize(sim);
  if (!ok) return std::nullopt;
  return state;
}

}  // namespace shell::setup
