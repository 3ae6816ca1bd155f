/*
 * Gathers the services the engine builds on: trace logging, registry settings, event sounds,
 * storage card notices and file operations on device paths. Trace calls format their text and pass
 * it to one shared logger, which serialises them with a mutex and sends them to the debug output.
 * Settings are read with a fallback for missing values. The card watcher receives shell
 * notifications in a hidden window and passes drive arrivals and removals to its callbacks. File
 * helpers first map the device path to a host path and report failure by return value.
 */
#include "share/client/engine/src/services.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/storage_card.h"

namespace share::engine {
namespace {

// Read once during static initialisation, so a changed registry value takes effect only when the
// module is loaded again.
const uint16_t g_log_switch = ReadLogSwitch();

// The trace logger: lines go to the kernel debug output; the root-folder file it opens stays
// empty.
class TraceLog {
 public:
  void Write(const char* file, int line, const std::string& text) {
    std::lock_guard lock(mutex_);
    // While the file cannot be opened, open_ stays false and each line tries again; the line
    // itself still reaches the debug output.
    if (!open_) Open();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // Keeps what follows the last separator of either kind: src/ipc.cc is logged as ipc.cc.
    const char* base = file;
    for (const char* p = file; *p; ++p) {
      if (*p == '\\' || *p == '/') base = p + 1;
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u(%lld)", now.wHour, now.wMinute, now.wSecond,
                  static_cast<long long>(counter.QuadPart));
    char out[1400];
    // snprintf keeps at most 1399 bytes. Text from TraceLine is at most 1024 bytes, but 1024
    // UTF-16 units from TraceWide can grow to 3072 bytes in UTF-8 and are cut here.
    std::snprintf(out, sizeof out, "%s %s thr 0x%08X : %s%s\t(%s,%d)\r\n", "[DUZuze]", stamp,
                  static_cast<unsigned>(GetCurrentThreadId()), "", text.c_str(), base, line);
    OutputDebugString(reinterpret_cast<LPCWSTR>(platform::ToUtf16(out).c_str()));
  }
  void Close() {
    std::lock_guard lock(mutex_);
    // Closing twice is harmless. A line written after Close opens the file again, which truncates
    // it and repeats the header.
    if (!open_) return;
    OutputDebugString(reinterpret_cast<LPCWSTR>(u"Log finished"));
    file_.close();
    open_ = false;
  }

 private:
  // Runs with mutex_ held by Write, so it must not lock it again. The file is named after the
  // running program, not this module: \Windows\app.exe gives \app_log.txt.
  void Open() {
    char16_t program[MAX_PATH] = {};
    GetModuleFileName(nullptr, reinterpret_cast<LPWSTR>(program), MAX_PATH);
    std::u16string name(program);
    if (const auto slash = name.find_last_of(u"\\/"); slash != std::u16string::npos) {
      name = name.substr(slash + 1);
    }
    if (const auto dot = name.rfind(u'.'); dot != std::u16string::npos) name.resize(dot);
    const auto host = platform::Device::Current().MapPath(u"\\" + name + u"_log.txt");
    if (!host) return;
    file_.open(*host, std::ios::out | std::ios::trunc);
    if (!file_) return;
    // Set only once the file is open, so the header below appears once for each successful
    // opening.
    open_ = true;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    OutputDebugString(reinterpret_cast<LPCWSTR>(u"============================================="));
    char head[600];
    std::snprintf(head, sizeof head,
                  "Log is started on %02u.%02u.%04u, at %02u:%02u:%02u:%03u, executable: %s "
                  "(ProcID: 0x%08x), compile time : %s %s",
                  now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond,
                  now.wMilliseconds, platform::ToUtf8(program).c_str(),
                  static_cast<unsigned>(GetCurrentProcessId()), __DATE__, __TIME__);
    OutputDebugString(reinterpret_cast<LPCWSTR>(platform::ToUtf16(head).c_str()));
  }

  std::mutex mutex_;
  std::ofstream file_;
  bool open_ = false;
};

TraceLog& Logger() {
  // Built on first use, so tracing also works from the static initialisers of other source files.
  static TraceLog log;
  return log;
}

// An empty result means the path has no host counterpart; the file helpers below treat that as
// failure.
std::optional<std::filesystem::path> Host(std::u16string_view path) {
  return platform::Device::Current().MapPath(path);
}

}  // namespace

uint16_t ReadLogSwitch() {
  // Only the low 16 bits count: a stored 0x10000 reads as 0 and leaves logging off.
  return static_cast<uint16_t>(
      platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kClientKey, u"Enable_Log", 0) & 0xFFFF);
}

bool LogOn() { return g_log_switch != 0; }

void TraceLine(const char* file, int line, const char* format, ...) {
  // Room for 1024 characters and the terminator; vsnprintf cuts longer output.
  char text[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Logger().Write(file, line, text);
}

void TraceWide(const char* file, int line, const char16_t* text) {
  std::u16string_view view(text);
  if (view.size() > 1024) view = view.substr(0, 1024);
  Logger().Write(file, line, platform::ToUtf8(view));
}

void CloseTraceLog() { Logger().Close(); }

DWORD ReadClientDword(std::u16string_view name, DWORD fallback) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kClientKey, name, fallback);
}

LONG WriteClientDword(std::u16string_view name, DWORD value) {
  return platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kClientKey, name, value);
}

// Both pointers must be valid. The defaults are 3000 and 10, and the retry count keeps only its
// low byte, so a stored 266 also becomes 10.
void GetRTCPSettings(uint32_t* interval, uint8_t* retry) {
  *interval = ReadClientDword(u"RTCPReportInterval", 3000);
  *retry = static_cast<uint8_t>(ReadClientDword(u"RTCPRetry", 10) & 0xFF);
}

int SetVersionInfo(uint32_t major, uint32_t minor, uint32_t build) {
  // Versions are packed in decimal, so major 2 and minor 3 are stored as 23. If this write fails,
  // BuildNum is not written.
  return WriteClientDword(u"Ver", major * 10 + minor) == ERROR_SUCCESS &&
                 WriteClientDword(u"BuildNum", build) == ERROR_SUCCESS
             ? 1
             : 0;
}

HRESULT SetStorageCardFlag(DWORD value) {
  return WriteClientDword(u"StorageCard", value) == ERROR_SUCCESS ? kOk : kFail;
}

void ReadVSData(uint32_t* service_on, uint32_t* record_location) {
  // Marks an absent value, in which case the caller's variable is left alone; callers must
  // therefore set their defaults first.
  constexpr DWORD kMissing = 0xFFFFFFFFu;
  const DWORD service = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVsDataKey, u"VS_ServiceONOFF", kMissing);
  if (service != kMissing) *service_on = service == 1 ? 1 : 0;
  const DWORD storage = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVsDataKey, u"VS_RecordStorage", kMissing);
  // The sense is inverted here: a stored 1 gives location 0 and any other value gives 1, whereas
  // for the service switch above 1 stays 1.
  if (storage != kMissing) *record_location = storage == 1 ? 0 : 1;
}

EventSoundPlayer::EventSoundPlayer() : library_(LoadLibrary(reinterpret_cast<LPCWSTR>(u"OSSVCS.DLL"))) {}

EventSoundPlayer::~EventSoundPlayer() {
  if (library_) FreeLibrary(library_);
}

void EventSoundPlayer::RegisterSound(const char16_t* category, const char16_t* event,
                                     const char16_t* file, const char16_t* script,
                                     DWORD initial_volume, DWORD attenuation) {
  const std::u16string categories = std::u16string(u"ControlPanel\\SoundCategories\\") + category;
  // The first write decides whether the registry can be used; on failure nothing more is written
  // and the caller is not told.
  if (platform::reg::WriteDword(HKEY_CURRENT_USER, categories, u"InitVol", initial_volume) != ERROR_SUCCESS) {
    return;
  }
  platform::reg::WriteDword(HKEY_CURRENT_USER, categories, u"AttenuationCategory", attenuation);
  const std::u16string sounds = std::u16string(u"ControlPanel\\Sounds\\") + event;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(sounds.c_str()), 0, nullptr, 0, 0,
                     nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  // REG_SZ data includes its terminator, so a three-character text is stored as 8 bytes. The text
  // must not be null, because its length is measured.
  const auto set = [&](const char16_t* name, const char16_t* text) {
    const std::u16string_view view(text);
    RegSetValueEx(key, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                  static_cast<DWORD>((view.size() + 1) * sizeof(char16_t)));
  };
  set(u"Sound", file);
  set(u"Category", category);
  set(u"Script", script);
  RegCloseKey(key);
}

HRESULT EventSoundPlayer::Play(const char16_t* event, DWORD flags) {
  // The export is looked up on each call, so a missing library or function costs only the sound:
  // the result is then 1. Stop works the same way.
  auto play = library_ ? reinterpret_cast<platform::ossvcs::PlayEventSoundFn>(
                             GetProcAddress(library_, "PlayEventSound"))
                       : nullptr;
  return play ? play(reinterpret_cast<LPCWSTR>(event), flags) : 1;
}

HRESULT EventSoundPlayer::Stop(const char16_t* category) {
  auto stop = library_ ? reinterpret_cast<platform::ossvcs::StopEventSoundsFn>(
                             GetProcAddress(library_, "StopEventSounds"))
                       : nullptr;
  return stop ? stop(reinterpret_cast<LPCWSTR>(category)) : 1;
}

StorageCardWatcher::StorageCardWatcher(HINSTANCE module) {
  WNDCLASS window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &StorageCardWatcher::WndProc;
  window_class.hInstance = module;
  window_class.lpszClassName = u"ZYL_VXBR_WND";
  RegisterClass(&window_class);
  window_ = CreateWindow(u"ZYL_VXBR_WND", u"", 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
  // Set after creation, so WndProc can find the object; messages sent while the window is being
  // created find no pointer yet.
  if (window_) SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

StorageCardWatcher::~StorageCardWatcher() {
  if (window_) {
    // Deregistering comes first so that no new notifications arrive while the queue is drained.
    // The destructor must run on the thread that created the window, because PeekMessage and
    // DestroyWindow work only there.
    if (registered_) SHChangeNotifyDeregister(window_);
    // Notifications still queued for the window are the receiver's to free.
    MSG msg{};
    while (PeekMessage(&msg, window_, WM_FILECHANGEINFO, WM_FILECHANGEINFO, PM_REMOVE)) {
      SHChangeNotifyFree(reinterpret_cast<FILECHANGENOTIFY*>(msg.lParam));
    }
    // Cleared before destruction so that a late message cannot reach the dying object.
    SetWindowLongPtr(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void StorageCardWatcher::Register(void* context, Callback callback) {
  // The shell registration is shared by all callbacks and made once; if it fails, the callback is
  // still stored and the next Register tries again. Registering a context twice replaces its
  // callback.
  if (window_ && !registered_) {
    SHCHANGENOTIFYENTRY entry{static_cast<DWORD>(SHCNE_ALLEVENTS), nullptr, TRUE};
    registered_ = SHChangeNotifyRegister(window_, &entry) != FALSE;
  }
  callbacks_[context] = callback;
}

void StorageCardWatcher::Unregister(void* context) {
  if (registered_) {
    SHChangeNotifyDeregister(window_);
    registered_ = false;
  }
  callbacks_.erase(context);
}

LRESULT StorageCardWatcher::WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_FILECHANGEINFO) {
    auto* notify = reinterpret_cast<FILECHANGENOTIFY*>(lparam);
    auto* self = reinterpret_cast<StorageCardWatcher*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (notify && self) {
      const LONG event = notify->fci.wEventId;
      if (event == SHCNE_DRIVEADD || event == SHCNE_DRIVEREMOVED) {
        // Callbacks run on the thread that dispatches the window's messages. They must not call
        // Unregister, which would erase an entry during this loop.
        for (const auto& [context, callback] : self->callbacks_) {
          if (callback) callback(context, event == SHCNE_DRIVEADD ? TRUE : FALSE);
        }
      }
    }
    // The receiver owns the notification, so it is freed even when the event is of no interest or
    // no object is attached.
    SHChangeNotifyFree(notify);
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

BOOL IsStorageCardPresent() {
  char16_t name[MAX_PATH] = {};
  // Both tests are needed: a search that succeeds with an empty name still counts as no card.
  return FindFirstStorageCard(reinterpret_cast<LPWSTR>(name), MAX_PATH) && name[0] != 0;
}

HRESULT GetStorageCardPath(std::u16string* path) {
  char16_t name[MAX_PATH] = {};
  // The search result is not checked and kOk is returned either way, so success does not mean that
  // a card is present. A card named Storage Card gives \Storage Card.
  FindFirstStorageCard(reinterpret_cast<LPWSTR>(name), MAX_PATH);
  *path = std::u16string(u"\\") + name;
  return kOk;
}

BOOL FileExists(const char16_t* path) {
  if (path == nullptr) return FALSE;
  const auto host = Host(path);
  std::error_code ec;
  // The error_code overload turns a failed query into FALSE instead of an exception.
  return host && std::filesystem::exists(*host, ec) ? TRUE : FALSE;
}

bool CreateDirectoryCe(std::u16string_view path) {
  const auto host = Host(path);
  std::error_code ec;
  // create_directory returns false for a directory that already exists, so the second test makes
  // that a success. Only the last level is created; the parent must exist.
  return host && (std::filesystem::create_directory(*host, ec) || std::filesystem::is_directory(*host, ec));
}

bool DeleteFileCe(std::u16string_view path) {
  const auto host = Host(path);
  std::error_code ec;
  // remove would also delete an empty directory, so the type is checked first. A missing file
  // gives false.
  return host && std::filesystem::is_regular_file(*host, ec) && std::filesystem::remove(*host, ec);
}

bool MoveFileCe(std::u16string_view from, std::u16string_view to) {
  const auto a = Host(from);
  const auto b = Host(to);
  std::error_code ec;
  // rename may replace an existing target, so an occupied destination is refused beforehand.
  if (!a || !b || std::filesystem::exists(*b, ec)) return false;
  std::filesystem::rename(*a, *b, ec);
  return !ec;
}

bool FreeBytesCe(std::u16string_view root, uint64_t* free_bytes) {
  const auto host = Host(root);
  std::error_code ec;
  if (!host) return false;
  // Takes available, the space an ordinary process may use, which can be less than the total free
  // space. On failure the output is left untouched.
  const auto space = std::filesystem::space(*host, ec);
  if (ec) return false;
  *free_bytes = space.available;
  return true;
}

}  // namespace share::engine
