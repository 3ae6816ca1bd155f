// \Windows\tunetile_fake_players.exe MODE: the outside players of the music item as programs of
// the device, for its tests.
//   wmp       a `WmpPluginTodayClass` window: on the information request (0x5F8) or a command it
//             answers the asking window with the 2152-byte record ("Fake song", playing, 75 s)
//   wmp-short the same window, answering with 2000 bytes
//   wmp-other the same window, answering from another window of its own
//   soundhub  a `SOUNDHUB` window that publishes "Hub song", playing, at 60 %, and carries out
//             the commands written to `command` (pause, play, volume)
// Runs until killed.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "shell/tunetile/players.h"

namespace {

using shell::tunetile::WmpInfo;

std::string g_mode;
HWND g_other = nullptr;
UINT g_request = 0;

void Answer(HWND plugin, HWND item) {
  WmpInfo info{};
  const std::u16string title = u"Fake song";
  std::copy(title.begin(), title.end(), info.title);
  info.counts_in_list = 4;
  info.position = 75;
  info.state = 6;
  info.volume = 60;
  info.next = 1;
  info.previous = 1;
  std::vector<std::uint8_t> bytes(sizeof info);
  std::memcpy(bytes.data(), &info, sizeof info);
  if (g_mode == "wmp-short") bytes.resize(2000);
  COPYDATASTRUCT cds{0, static_cast<DWORD>(bytes.size()), bytes.data()};
  HWND from = g_mode == "wmp-other" ? g_other : plugin;
  SendMessage(item, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&cds));
}

LRESULT Plugin(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == shell::tunetile::kWmpGetInfo || (message == g_request && message != 0)) {
    Answer(hwnd, reinterpret_cast<HWND>(lparam));
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT Plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return DefWindowProc(hwnd, message, wparam, lparam); }

HWND Window(const char16_t* cls, WNDPROC proc) {
  WNDCLASS wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClass(&wc);
  return CreateWindow(cls, u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

void Publish(const char16_t* name, DWORD value) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, shell::tunetile::kSoundhubInfoKey, name, value);
}

int Soundhub() {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, shell::tunetile::kSoundhubInfoKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 1;
  const std::u16string title = u"Hub song";
  RegSetValueEx(key, u"title", 0, REG_SZ, reinterpret_cast<const BYTE*>(title.c_str()), static_cast<DWORD>((title.size() + 1) * 2));
  RegCloseKey(key);
  Publish(u"volumn", 60);
  Publish(u"available", 3);
  Publish(u"position", 12);
  Window(shell::tunetile::kSoundhubClass, Plain);
  Publish(u"status", 4);
  DWORD last = 0;
  for (;;) {
    const DWORD command = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, shell::tunetile::kSoundhubInfoKey, u"command", 0);
    if (command != last) {
      last = command;
      const DWORD value = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, shell::tunetile::kSoundhubInfoKey, u"command_value", 0);
      switch (command & 0xFFFF) {
        case 1:
        case 2: Publish(u"status", 4); break;
        case 3: Publish(u"status", 5); break;
        case 4: Publish(u"status", 6); break;
        case 13: Publish(u"volumn", value); break;
        default: break;
      }
    }
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    platform::SleepMs(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_mode = argv[1];
  if (g_mode == "soundhub") return Soundhub();
  g_request = RegisterWindowMessage(shell::tunetile::kWmpRequestMessage);
  g_other = Window(u"FakePlayerStranger", Plain);
  if (Window(shell::tunetile::kWmpPluginClass, Plugin) == nullptr) return 1;
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  return 0;
}
