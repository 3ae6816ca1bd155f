// \Windows\Tunetile.dll: the music Today item's exports by ordinal. The host layer (windows,
// drawing, registry, COM) comes from the Today screen's process.
#include "shell/tunetile/item.h"

#include "platform/kernel/exports.h"

extern "C" __attribute__((visibility("default"))) HWND InitializeCustomItem(TODAYLISTITEM* item, HWND parent) {
  return shell::tunetile::InitializeCustomItem(item, parent);
}

extern "C" __attribute__((visibility("default"))) INT_PTR CustomItemOptionsDlgProc(HWND dialog, UINT message, WPARAM wparam,
                                                                                   LPARAM lparam) {
  return shell::tunetile::CustomItemOptionsDlgProc(dialog, message, wparam, lparam);
}

namespace {

// The module's attach and detach: the dialog font and the player kind at load; the item window,
// its watches, the font and the language module go before the code does.
struct Detach {
  Detach() {
    shell::tunetile::DialogFont();
    shell::tunetile::GetPlayerType();
  }
  ~Detach() {
    shell::tunetile::ReleaseItem();
    shell::tunetile::ReleaseModuleResources();
  }
} g_detach;

}  // namespace

PHONE_EXPORT_ORDINALS({240, "InitializeCustomItem"}, {241, "CustomItemOptionsDlgProc"})
