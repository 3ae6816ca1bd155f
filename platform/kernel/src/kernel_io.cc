/*
 * Routes each KernelIoControl call to the handler registered for its code or, when there is none,
 * to the board module's OEMIoControl. One mutex-guarded table holds both. The target is picked
 * under the lock and called after it is released, so a handler may itself register handlers or
 * issue further codes.
 */
#include "platform/kernel/kernel_io.h"

#include <map>
#include <mutex>

#include "platform/kernel/kernel.h"

namespace {

struct Handlers {
  std::mutex mutex;
  std::map<DWORD, platform::KernelIoHandler> by_code;
  HMODULE board = nullptr;
  platform::OemIoControlFn oem = nullptr;
  bool board_tried = false;
};
Handlers& AllHandlers() {
  static Handlers handlers;
  return handlers;
}

}  // namespace

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned) {
  auto& h = AllHandlers();
  platform::KernelIoHandler handler;
  platform::OemIoControlFn oem = nullptr;
  {
    std::lock_guard lock(h.mutex);
    if (auto it = h.by_code.find(code); it != h.by_code.end()) {
      handler = it->second;
    } else {
      // The flag is set before the load, so a board module that fails to load is not looked for
      // again.
      if (!h.board_tried) {
        h.board_tried = true;
        h.board = LoadLibrary(platform::kBoardKernelModule);
        if (h.board != nullptr) {
          h.oem = reinterpret_cast<platform::OemIoControlFn>(GetProcAddress(h.board, "OEMIoControl"));
        }
      }
      oem = h.oem;
    }
  }
  if (returned != nullptr) *returned = 0;
  if (handler) return handler(code, in, in_size, out, out_size, returned);
  if (oem != nullptr) return oem(code, in, in_size, out, out_size, returned);
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

namespace platform {

void SetKernelIoHandler(DWORD code, KernelIoHandler handler) {
  auto& h = AllHandlers();
  std::lock_guard lock(h.mutex);
  // An empty handler removes the entry, which hands the code back to the board module.
  if (handler) {
    h.by_code[code] = std::move(handler);
  } else {
    h.by_code.erase(code);
  }
}

}  // namespace platform
