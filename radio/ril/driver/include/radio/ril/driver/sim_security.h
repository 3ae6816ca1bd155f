// The platform's SIM security prompt, a library of the device's \Windows folder ("simsec.dll" on
// the phone), loaded for one PIN wait and unloaded after it. It exports SIMSecurityUnlockPhone
// (window, flags) or, in older forms, SIMSecurityCheckPin (window, PIN asked, attempts); either
// returns once the user has dealt with the prompt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/types.h"

namespace ril {

inline const std::u16string kSimSecurityLibrary = u"simsec.dll";

class SimSecurityPrompt {
 public:
  // Loads \Windows\<library>; null when it is missing or exports neither function.
  static std::unique_ptr<SimSecurityPrompt> Load(const std::u16string& library);
  ~SimSecurityPrompt();
  SimSecurityPrompt(const SimSecurityPrompt&) = delete;
  SimSecurityPrompt& operator=(const SimSecurityPrompt&) = delete;

  // Shows the prompt for a parked command's reason (8: the SIM's PIN; 0x10: the phone's own lock).
  void Ask(uint32_t reason);

 private:
  using UnlockPhone = uint32_t (*)(void* window, uint32_t flags);
  using CheckPin = uint32_t (*)(void* window, uint32_t pin_asked, uint32_t attempts);
  SimSecurityPrompt(HMODULE module, UnlockPhone unlock, CheckPin check)
      : module_(module), unlock_(unlock), check_(check) {}
  HMODULE module_;
  UnlockPhone unlock_;
  CheckPin check_;
};

}  // namespace ril
