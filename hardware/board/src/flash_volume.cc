/*
 * Provides the flash volume device, whose one supported control code clears the board's cold-boot
 * tag. Reads and writes succeed but move no data.
 */
#include "hardware/board/flash_volume.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "hardware/board/kernel_io.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace board {
namespace {

class FlashVolume : public platform::devices::DeviceFile {
 public:
  BOOL Read(void*, DWORD, DWORD* read) override {
    if (read) *read = 0;
    return TRUE;
  }
  BOOL Write(const void*, DWORD, DWORD* written) override {
    if (written) *written = 0;
    return TRUE;
  }
  DWORD Seek(LONG, DWORD) override { return 0; }
  BOOL IoControl(DWORD code, void*, DWORD, void*, DWORD, DWORD* returned) override {
    if (returned) *returned = 0;
    // The transfer count is already zeroed here, so a refused code also reports 0 bytes.
    if (code != IOCTL_VOL_CLEAR_COLD_BOOT_TAG) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    SetColdBootTag(false);
    return TRUE;
  }
};

// Matches exactly four characters, ignoring ASCII case: "Vol:" passes, while "Vol:\a" fails on its
// length.
bool IsVolume(std::u16string_view name) {
  if (name.size() != 4) return false;
  const char16_t expected[] = u"vol:";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != expected[i]) return false;
  }
  return true;
}

}  // namespace

void RegisterFlashVolume() {
  static std::once_flag once;
  // Repeated calls in one process, even from several threads, register a single provider.
  std::call_once(once, [] {
    platform::devices::RegisterDeviceProvider(
        [](std::u16string_view name, DWORD, DWORD, DWORD* error) -> std::shared_ptr<platform::devices::DeviceFile> {
          if (!IsVolume(name)) {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
          }
          return std::make_shared<FlashVolume>();
        });
  });
}

}  // namespace board
