// Small services of the engine: the trace logger and its switch, the client's registry values,
// event sounds through the OS-services library, the storage-card watcher, and the storage-card
// and file functions (CE paths of the device).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/window/window.h"

namespace share::engine {

inline constexpr char16_t kClientKey[] = u"Software\\ZYL\\RuzorEzidi";
inline constexpr char16_t kVsDataKey[] = u"SoftWare\\ZYL\\PHONE\\VSData";
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003u);

// The 16-bit log switch, read once when the library loads (`Enable_Log`).
uint16_t ReadLogSwitch();
bool LogOn();
// One line: printed on the kernel debug output as the logger formats it.
void TraceLine(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TraceWide(const char* file, int line, const char16_t* text);
// Closes the logger ("Log finished"); for the library's unload and tests.
void CloseTraceLog();

#define VXBR_LOG(...)                                                   \
  do {                                                                  \
    if (::share::engine::LogOn()) ::share::engine::TraceLine(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

void GetRTCPSettings(uint32_t* interval, uint8_t* retry);
int SetVersionInfo(uint32_t major, uint32_t minor, uint32_t build);
HRESULT SetStorageCardFlag(DWORD value);
// The service switch and record location from `VSData`; a missing value leaves its flag.
void ReadVSData(uint32_t* service_on, uint32_t* record_location);
DWORD ReadClientDword(std::u16string_view name, DWORD fallback);
LONG WriteClientDword(std::u16string_view name, DWORD value);

class EventSoundPlayer {
 public:
  EventSoundPlayer();
  ~EventSoundPlayer();
  EventSoundPlayer(const EventSoundPlayer&) = delete;
  EventSoundPlayer& operator=(const EventSoundPlayer&) = delete;

  void RegisterSound(const char16_t* category, const char16_t* event, const char16_t* file,
                     const char16_t* script, DWORD initial_volume, DWORD attenuation);
  HRESULT Play(const char16_t* event, DWORD flags);
  HRESULT Stop(const char16_t* category);

 private:
  HMODULE library_ = nullptr;
};

// A hidden window of class "ZYL_VXBR_WND" that turns the shell's drive events into callbacks
// (context, added). Its window and callbacks belong to the creating thread.
class StorageCardWatcher {
 public:
  using Callback = void (*)(void* context, BOOL added);
  explicit StorageCardWatcher(HINSTANCE module);
  ~StorageCardWatcher();
  StorageCardWatcher(const StorageCardWatcher&) = delete;
  StorageCardWatcher& operator=(const StorageCardWatcher&) = delete;

  void Register(void* context, Callback callback);
  void Unregister(void* context);
  HWND window() const { return window_; }

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  bool registered_ = false;
  std::map<void*, Callback> callbacks_;
};

BOOL IsStorageCardPresent();
HRESULT GetStorageCardPath(std::u16string* path);
BOOL FileExists(const char16_t* path);

// File services on CE paths of the device.
bool CreateDirectoryCe(std::u16string_view path);
bool DeleteFileCe(std::u16string_view path);
bool MoveFileCe(std::u16string_view from, std::u16string_view to);
// Free bytes available on the medium of `root`; false when it cannot be asked.
bool FreeBytesCe(std::u16string_view root, uint64_t* free_bytes);

}  // namespace share::engine
