// \Windows\Flashvol.dll: serves the flash volume "\Vol:" in the device manager that loads it (a
// driver without a prefix and without a device of its own). The volume's provider stays for the
// life of the process, so the module, once loaded, is never unmapped (linked nodelete).
#include "hardware/board/flash_volume.h"

namespace {
constexpr DWORD_PTR kContext = 0x564F4C;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD_PTR Init(LPCWSTR, LPCVOID) {
  board::RegisterFlashVolume();
  return kContext;
}

__attribute__((visibility("default"))) BOOL Deinit(DWORD_PTR) { return TRUE; }

}  // extern "C"
