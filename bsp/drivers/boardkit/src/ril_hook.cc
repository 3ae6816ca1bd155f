/*
 * Waits for the device manager, loads ril.dll by name and puts an SmspSearch between the proxy's
 * callbacks and its command function. Run polls, then calls Hook, which resolves three functions,
 * builds the search and registers OnResult and OnNotify with `this` as their context. Both
 * callbacks take mutex_ and pass their data to the search, which sends its commands through
 * handle_. The number it reports goes to SetSmspToRegistry.
 */
#include "bsp/drivers/boardkit/src/ril_hook.h"

#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"

namespace bsp::misc {
namespace {

#define MISC_TRACE(...) BSP_TRACE(0x20, ::bsp::kLevelAlways, (__VA_ARGS__))

constexpr uint32_t kNotifyClasses = 0x00FF0000;
constexpr DWORD kDevmgrApis = 22;

// RILSIMCMDPARAMETERS: size, parameter mask (file, P1, P2, P3), file, P1, P2, P3.
struct SimCommandParameters {
  uint32_t size = sizeof(SimCommandParameters);
  uint32_t params = 0xF;
  uint32_t file, p1, p2, p3;
};
static_assert(sizeof(SimCommandParameters) == 24);

}  // namespace

// handle_ is cleared under the lock first, so a search step that still runs gets E_FAIL from the
// send function instead of using a handle that is being closed. The library goes last, since
// deinit_ is code inside it.
RilHook::~RilHook() {
  platform::HRIL handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    handle = handle_;
    handle_ = nullptr;
  }
  // Outside the lock: the proxy's callback threads end inside RIL_Deinitialize.
  if (handle) deinit_(handle);
  if (module_) FreeLibrary(module_);
}

void RilHook::Run(HANDLE stop) {
  while (!IsAPIReady(kDevmgrApis)) {
    if (WaitForSingleObject(stop, 100) == WAIT_OBJECT_0) return;
  }
  Hook();
}

void RilHook::Hook() {
  MISC_TRACE("HookRIL() : entering ...\r\n");
  module_ = LoadLibrary(u"ril.dll");
  auto init = module_ ? reinterpret_cast<InitializeFn>(GetProcAddress(module_, "RIL_Initialize")) : nullptr;
  send_ = module_ ? reinterpret_cast<SimCommandFn>(GetProcAddress(module_, "RIL_SendRestrictedSimCmd")) : nullptr;
  deinit_ = module_ ? reinterpret_cast<DeinitializeFn>(GetProcAddress(module_, "RIL_Deinitialize")) : nullptr;
  if (!init || !send_ || !deinit_) {
    MISC_TRACE("HookRIL() : can't load ril.dll or its functions\r\n");
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    return;
  }
  DWORD enable = 0;
  const bool enabled =
      bsp::RegGetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"EnableSmspFromSim", &enable) && enable != 0;
  {
    // Held across RIL_Initialize, so that no callback runs before the handle is kept.
    std::lock_guard lock(mutex_);
    // The callbacks reach the send function with mutex_ already held. It must not lock again, as
    // std::mutex is not recursive.
    search_ = std::make_unique<SmspSearch>(
        enabled,
        [this](const SimCommand& c) -> HRESULT {
          SimCommandParameters p{.file = c.file, .p1 = c.p1, .p2 = c.p2, .p3 = c.p3};
          return handle_ ? send_(handle_, c.command, &p, nullptr, 0) : E_FAIL;
        },
        [](std::optional<std::string> number) { SetSmspToRegistry(number); });
    if (init(1, OnResult, OnNotify, kNotifyClasses, this, &handle_) < 0) {
      MISC_TRACE("HookRIL() : RIL_Initialize failed\r\n");
      // A null handle makes the destructor skip deinit_ and the send function answer E_FAIL.
      handle_ = nullptr;
    }
  }
  MISC_TRACE(enabled ? "HookRIL():enable get SMSP by SIM.\r\n" : "HookRIL():disable get SMSP by SIM.\r\n");
  MISC_TRACE("HookRIL() : exiting ...\r\n");
}

void RilHook::OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  auto* self = static_cast<RilHook*>(param);
  std::lock_guard lock(self->mutex_);
  if (self->search_) self->search_->OnResult(code, id, static_cast<const BYTE*>(data), size);
}

void RilHook::OnNotify(uint32_t code, const void* data, uint32_t size, void* param) {
  auto* self = static_cast<RilHook*>(param);
  std::lock_guard lock(self->mutex_);
  if (self->search_) self->search_->OnNotify(code, static_cast<const BYTE*>(data), size);
}

}  // namespace bsp::misc
