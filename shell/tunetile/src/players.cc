/*
 * Steers two music players from the Today item. AcAM works through registry values under one key:
 * it reads status, volume and position there and writes orders back as a numbered command word.
 * AcWmp instead posts messages to the player's plugin window and passes owner() along. Both are
 * single instances for the process. AcAM::Hook copies the registry status into the object and
 * PlayPause decides from that copy, so Hook has to run first.
 */
#include "shell/tunetile/players.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"

namespace shell::tunetile {
namespace {

// One value under the information key: its type and up to `size` bytes.
LONG QueryInfo(const char16_t* name, DWORD* type, void* data, DWORD* size) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSoundhubInfoKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegQueryValueEx(key, name, nullptr, type, static_cast<LPBYTE>(data), size);
  RegCloseKey(key);
  return rc;
}

}  // namespace

// The bytes are copied raw, so their count must equal the structure's size exactly. The zero at
// index 259 of each text stops later string reads even when the sender left no terminator.
std::optional<WmpInfo> ParseWmpInfo(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != sizeof(WmpInfo)) return std::nullopt;
  WmpInfo info;
  std::memcpy(&info, bytes.data(), sizeof info);
  for (char16_t* text : {info.title, info.album, info.artist, info.path}) text[259] = 0;
  return info;
}

HWND DesktopWindow() { return FindWindow(kDesktopClass, nullptr); }

// ---- audio manager ----------------------------------------------------------------------------

AcAM& AcAM::Instance() {
  static AcAM instance;
  return instance;
}

std::optional<DWORD> AcAM::ReadDword(const char16_t* name) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (QueryInfo(name, &type, &value, &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

BOOL AcAM::ReadString(const char16_t* name, char16_t* buffer, int characters) {
  if (buffer == nullptr || characters <= 0) return FALSE;
  DWORD size = 0, type = 0;
  if (QueryInfo(name, &type, nullptr, &size) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return FALSE;
  // The extra unit leaves room for an odd byte count: 7 bytes give 7 / 2 + 1 = 4 units. A value
  // that outgrows the buffer between the two queries makes the second one fail.
  std::vector<char16_t> text(size / sizeof(char16_t) + 1);
  size = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (QueryInfo(name, &type, text.data(), &size) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return FALSE;
  // The stored length may or may not count a terminator, so the copy ends at the first zero or at
  // characters - 1, whichever comes first.
  std::size_t chars = std::min<std::size_t>(size / sizeof(char16_t), static_cast<std::size_t>(characters - 1));
  chars = std::find(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(chars), u'\0') - text.begin();
  std::copy_n(text.data(), chars, buffer);
  buffer[chars] = 0;
  return TRUE;
}

BOOL AcAM::Command(WORD code, std::optional<DWORD> value) {
  // The sequence number fills the high word and the code the low one: number 3 with code 13 gives
  // 0x0003000D. Two equal orders in a row therefore still store different values.
  const DWORD word = static_cast<DWORD>(sequence_++) << 16 | code;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSoundhubInfoKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return FALSE;
  LONG rc = RegSetValueEx(key, u"command", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word), sizeof word);
  if (rc == ERROR_SUCCESS && value)
    rc = RegSetValueEx(key, u"command_value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof *value);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

BOOL AcAM::Launch() {
  if (HWND existing = FindWindow(kSoundhubClass, nullptr)) {
    ShowWindow(existing, SW_SHOW);
    SetForegroundWindow(existing);
    return TRUE;
  }
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpFile = kSoundhubProgram;
  info.lpParameters = u"minimize";
  info.nShow = SW_SHOWNA;
  ShellExecuteEx(&info);
  // Blocks the caller for up to 50 x 100 ms, about five seconds, until the window exists. TRUE is
  // returned even if the wait runs out.
  for (int i = 0; i < 50 && FindWindow(kSoundhubClass, nullptr) == nullptr; ++i) platform::SleepMs(100);
  return TRUE;
}

BOOL AcAM::Hook() {
  if (const auto v = ReadDword(u"volumn")) volume_ = *v;
  // 7 stands for no player here: without a player window it survives to the switch, which sets
  // kNoMedia and returns FALSE. An unreadable status leaves the last known state alone.
  DWORD status = 7;
  if (FindWindow(kSoundhubClass, nullptr) != nullptr) {
    if (const auto s = ReadDword(u"status")) {
      status = *s;
      SetHooked(status != 7);
    } else {
      return IsHooked();
    }
  } else {
    SetHooked(FALSE);
  }
  switch (status) {
    case 0: SetStatus(kNone); break;
    case 2: SetStatus(kReady); break;
    case 3: SetStatus(kNoMedia); break;
    case 4: SetStatus(kPlaying); break;
    case 5: SetStatus(kPaused); break;
    case 6: SetStatus(kStopped); break;
    case 1:
    case 7: SetStatus(kNoMedia); return FALSE;
    default: break;
  }
  return IsHooked();
}

BOOL AcAM::UnHook() {
  SetHooked(FALSE);
  return TRUE;
}

BOOL AcAM::StartPlay() {
  const auto status = ReadDword(u"status");
  if (!status) return FALSE;
  switch (*status) {
    case 2: return Command(2);
    case 4: return TRUE;
    case 5:
    case 6: return Command(1);
    default: return FALSE;
  }
}

BOOL AcAM::PlayPause() {
  switch (GetStatus()) {
    case kStopped:
    case kPaused: return Command(1);
    case kPlaying: return Command(3);
    default: return FALSE;
  }
}

BOOL AcAM::VolumeUp() {
  // Without a readable registry value the volume from the last Hook is used. Steps are 5 and stop
  // at 100: 97 becomes 100, and 100 itself is refused.
  const DWORD v = ReadDword(u"volumn").value_or(volume_);
  if (v > 99) return FALSE;
  return Command(13, std::min<DWORD>(v + 5, 100));
}

BOOL AcAM::VolumeDown() {
  const DWORD v = ReadDword(u"volumn").value_or(volume_);
  if (v == 0) return FALSE;
  // The value is unsigned, so it is compared before subtracting: 3 goes to 0 instead of wrapping
  // round, and 8 goes to 3.
  return Command(13, std::min<DWORD>(v > 5 ? v - 5 : 0, 100));
}

BOOL AcAM::GetPosition(DWORD* seconds) {
  const auto v = ReadDword(u"position");
  if (!v || seconds == nullptr) return FALSE;
  *seconds = *v;
  return TRUE;
}

DWORD AcAM::GetVolume() { return ReadDword(u"volumn").value_or(volume_); }

BOOL AcAM::ToggleMute() {
  const DWORD setting = ReadDword(u"setting").value_or(0);
  return Command(9, (setting & 1) ? 0u : 1u);
}

BOOL AcAM::GetMute() { return (ReadDword(u"setting").value_or(0) & 1) != 0; }
BOOL AcAM::GetForward() { return (ReadDword(u"available").value_or(0) & 1) != 0; }
BOOL AcAM::GetRewind() { return (ReadDword(u"available").value_or(0) & 2) != 0; }

// ---- media player -----------------------------------------------------------------------------

AcWmp& AcWmp::Instance() {
  static AcWmp instance;
  return instance;
}

AcWmp::~AcWmp() { JoinLaunch(); }

HWND AcWmp::PluginWindow() { return FindWindow(kWmpPluginClass, nullptr); }

BOOL AcWmp::Command(WPARAM code) {
  // The message is only queued, so TRUE does not mean the player has acted. A missing window or a
  // failed post clears the hooked flag.
  HWND plugin = PluginWindow();
  if (plugin == nullptr || !PostMessage(plugin, RegisterWindowMessage(kWmpRequestMessage), code,
                                        reinterpret_cast<LPARAM>(owner()))) {
    SetHooked(FALSE);
    return FALSE;
  }
  return TRUE;
}

BOOL AcWmp::GetWmpInfo() {
  HWND plugin = PluginWindow();
  return plugin != nullptr && PostMessage(plugin, kWmpGetInfo, 0, reinterpret_cast<LPARAM>(owner()));
}

BOOL AcWmp::Launch() {
  if (HWND player = FindWindow(nullptr, kWmpWindowTitle)) {
    SetForegroundWindow(player);
    return TRUE;
  }
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpFile = kWmpProgram;
  info.nShow = SW_HIDE;
  ShellExecuteEx(&info);
  std::lock_guard lock(mutex_);
  // The flag lets one search run at a time. A finished thread stays joinable until joined, and
  // assigning over a joinable std::thread ends the process, hence the join first.
  if (!launching_.exchange(true)) {
    if (launch_.joinable()) launch_.join();
    launch_ = std::thread([this] { FindWmpThread(); });
  }
  return TRUE;
}

// Runs on its own thread so that Launch need not wait the up to five seconds for the plugin
// window. Clearing launching_ comes last, since from then on Launch may join this thread and start
// another.
void AcWmp::FindWmpThread() {
  bool found = false;
  for (int i = 0; i < 50 && !found; ++i) {
    found = PluginWindow() != nullptr;
    if (!found) platform::SleepMs(100);
  }
  if (found) {
    SetForegroundWindow(DesktopWindow());
    platform::SleepMs(100);
  }
  SetForegroundWindow(DesktopWindow());
  if (found) StartPlay();
  launching_ = false;
}

// Can block for the rest of a running search. The destructor relies on it, because the thread uses
// this object and must end first.
void AcWmp::JoinLaunch() {
  std::lock_guard lock(mutex_);
  if (launch_.joinable()) launch_.join();
}

}  // namespace shell::tunetile
