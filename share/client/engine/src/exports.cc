// The two exports of \Windows\Sharebridge.dll.
#include "share/client/engine/engine.h"

#include <new>

#include "share/client/engine/src/engine_impl.h"

// ---- the exports ----

extern "C" uint32_t CreateVSEngine(HWND notify_window, UINT notify_message, share::engine::VSCEngine** engine) {
  // The caller's pointer is written only after the allocation succeeded, so on VSE_FAILED it keeps
  // its old value.
  if (engine == nullptr) return share::engine::VSE_FAILED;
  auto* created = new (std::nothrow) share::engine::VSCEngineImpl(notify_window, notify_message);
  if (created == nullptr) return share::engine::VSE_FAILED;
  *engine = created;
  return share::engine::VSE_OK;
}

extern "C" uint32_t ReleaseVSEngine(share::engine::VSCEngine** engine) {
  // The pointer is passed by address so that it can be cleared after the delete; a second release
  // through the same variable then ends here with VSE_FAILED.
  if (engine == nullptr || *engine == nullptr) {
    VXBR_LOG("[VXBR] ReleaseVSEngine Fail");
    return share::engine::VSE_FAILED;
  }
  VXBR_LOG("[VXBR] ReleaseVSEngine Success");
  delete *engine;
  *engine = nullptr;
  return share::engine::VSE_OK;
}
