/*
 * Formats the service's log lines and sends them to the debug output, with a file in the root
 * folder marking the log as open. Print formats a message, takes the lock, opens the log if
 * needed, and passes the text through FormatLine to WriteLocked. Methods ending in Locked expect
 * the caller to hold lock_, which guards open_ and file_. The on/off switch is a separate atomic,
 * read without the lock.
 */
#include "ims/runtime/shell/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace ims::shell {
namespace {

std::atomic<uint16_t> g_log_switch{0};

constexpr char kTag[] = "[DUZuze]";
constexpr size_t kMaxLine = 1024;

std::string_view BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Relaxed order is enough, as the flag guards no other data.
bool LogEnabled() { return g_log_switch.load(std::memory_order_relaxed) != 0; }
void SetLogEnabled(uint32_t value) {
  // Only the low 16 bits count: 0x10000 is stored as 0 and turns the log off.
  g_log_switch.store(static_cast<uint16_t>(value & 0xFFFFu), std::memory_order_relaxed);
}

// Tries to open the log on each call while it is closed, so a failed first attempt is not final.
ServiceLog& ServiceLog::Instance() {
  static ServiceLog log;
  std::lock_guard guard(log.lock_);
  if (!log.open_) log.OpenLocked();
  return log;
}

bool ServiceLog::IsOpen() {
  std::lock_guard guard(lock_);
  return open_;
}

std::u16string ServiceLog::FileName() {
  char16_t path[MAX_PATH] = {};
  GetModuleFileName(nullptr, reinterpret_cast<LPWSTR>(path), MAX_PATH);
  std::u16string name(path);
  const size_t slash = name.find_last_of(u"\\/");
  // The folder is cut before the extension, so a dot in a folder name cannot be taken for it:
  // \My.App\tool.exe gives \tool_log.txt.
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.erase(dot);
  return u"\\" + name + u"_log.txt";
}

void ServiceLog::OpenLocked() {
  // The file in the root folder, named after the program, is created empty and kept open while
  // the log runs; the lines go to the debug output. Without it the log stays closed and the next
  // call tries again.
  const auto file = platform::Device::Current().MapPath(FileName());
  if (!file) return;
  std::error_code ignored;
  // The error can be ignored because a missing folder makes the open below fail, and that is
  // checked.
  std::filesystem::create_directories(file->parent_path(), ignored);
  file_.open(*file, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file_.is_open()) return;
  open_ = true;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char16_t path[MAX_PATH] = {};
  GetModuleFileName(nullptr, reinterpret_cast<LPWSTR>(path), MAX_PATH);
  std::string exe;
  for (const char16_t* c = path; *c; ++c) exe.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  char header[kMaxLine];
  std::snprintf(header, sizeof header,
                "Log is started on %02u.%02u.%04u, at %02u:%02u:%02u:%03u, executable: %s "
                "(ProcID: 0x%08x), compile time : %s %s",
                now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond,
                now.wMilliseconds, exe.c_str(), static_cast<unsigned>(GetCurrentProcessId()),
                __DATE__, __TIME__);
  // Written directly and not through Print, which would take the lock the caller already holds.
  WriteLocked(FormatLine(__FILE__, __LINE__, "============================================="));
  WriteLocked(FormatLine(__FILE__, __LINE__, header));
}

// Not final: the next Instance or Print call opens the log again and empties the file.
void ServiceLog::Close() {
  std::lock_guard guard(lock_);
  if (!open_) return;
  WriteLocked(FormatLine(__FILE__, __LINE__, "Log finished"));
  file_.close();
  open_ = false;
}

std::string ServiceLog::FormatLine(std::string_view source, int line, std::string_view text) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  char time_text[64];
  std::snprintf(time_text, sizeof time_text, "%02u:%02u:%02u(%lld)", now.wHour, now.wMinute,
                now.wSecond, static_cast<long long>(counter.QuadPart));
  const std::string base(BaseName(source));
  char out[kMaxLine];
  const int n = std::snprintf(out, sizeof out, "%s %s thr 0x%08X : %s%.*s\t(%s,%d)\r\n", kTag,
                              time_text, static_cast<unsigned>(GetCurrentThreadId()), "",
                              static_cast<int>(text.size()), text.data(), base.c_str(), line);
  // A line that does not fit is given up whole, and WriteLocked skips the empty result. The check
  // counts the closing \r\n, which is then cut off, so the longest line returned has 1021
  // characters.
  if (n < 0 || static_cast<size_t>(n) >= sizeof out) return {};
  return std::string(out, static_cast<size_t>(n) - 2);
}

void ServiceLog::WriteLocked(const std::string& line) {
  if (!line.empty()) platform::DebugWrite(line);
}

void ServiceLog::Print(const char* source, int line, const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // vsnprintf returns the full length needed, so a message above kMaxMessage is dropped, not
  // shortened. This also keeps the view below inside the buffer.
  if (n < 0 || static_cast<size_t>(n) > kMaxMessage) return;
  std::lock_guard guard(lock_);
  if (!open_) OpenLocked();
  if (!open_) return;
  WriteLocked(FormatLine(source, line, std::string_view(message, static_cast<size_t>(n))));
}

}  // namespace ims::shell
