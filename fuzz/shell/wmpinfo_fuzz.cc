// The media player's copy-data record of any size and content, from the plug-in window, into the
// item window: the record is checked, taken and shown.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "shell/tunetile/item.h"

namespace {

LRESULT Plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return DefWindowProc(hwnd, message, wparam, lparam); }

HWND Window(const char16_t* cls) {
  WNDCLASS wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = cls;
  RegisterClass(&wc);
  return CreateWindow(cls, u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
}

struct Setup {
  platform::testing::TestDevice device;
  HWND screen = nullptr, plugin = nullptr, item = nullptr;
  Setup() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)platform::reg::ImportFile(platform::testing::WindowsFolder() / "xmldom.reg");
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
    screen = Window(u"WmpInfoFuzzScreen");
    plugin = Window(shell::tunetile::kWmpPluginClass);
    TODAYLISTITEM record{};
    item = shell::tunetile::InitializeCustomItem(&record, screen);
    SendMessage(item, WM_TODAYCUSTOM_RECEIVEDSELECTION, 0, 0);
  }
  // The item's bitmaps, font and language module go while the drawing layer and the resource
  // loader are still there, as at the module's detach.
  ~Setup() {
    shell::tunetile::ReleaseItem();
    shell::tunetile::ReleaseModuleResources();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (setup.item == nullptr) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  COPYDATASTRUCT cds{0, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
  SendMessage(setup.item, WM_COPYDATA, reinterpret_cast<WPARAM>(setup.plugin), reinterpret_cast<LPARAM>(&cds));
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  SendMessage(setup.item, WM_PAINT, 0, 0);
  return 0;
}
