/*
 * Binds to one of two prompt functions exported by a library in \Windows; the object owns the
 * module and frees it when destroyed.
 */
#include "radio/ril/driver/sim_security.h"

#include "platform/kernel/kernel.h"

namespace ril {

std::unique_ptr<SimSecurityPrompt> SimSecurityPrompt::Load(const std::u16string& library) {
  HMODULE module = LoadLibrary((u"\\Windows\\" + library).c_str());
  if (!module) return nullptr;
  auto unlock = reinterpret_cast<UnlockPhone>(GetProcAddress(module, "SIMSecurityUnlockPhone"));
  // Looked up only when the first export is absent, so exactly one pointer is set and Ask can call
  // check_ untested.
  auto check = unlock ? nullptr : reinterpret_cast<CheckPin>(GetProcAddress(module, "SIMSecurityCheckPin"));
  if (!unlock && !check) {
    FreeLibrary(module);
    return nullptr;
  }
  return std::unique_ptr<SimSecurityPrompt>(new SimSecurityPrompt(module, unlock, check));
}

SimSecurityPrompt::~SimSecurityPrompt() { FreeLibrary(module_); }

void SimSecurityPrompt::Ask(uint32_t reason) {
  if (unlock_) {
    unlock_(nullptr, 1);
  } else {
    check_(nullptr, reason != 8 ? 1 : 0, 3);
  }
}

}  // namespace ril
