#include "platform/kernel/debug.h"
#include "platform/kernel/tick_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"

namespace platform {
namespace {

struct Captures {
  std::mutex mutex;
  std::vector<DebugCapture*> list;
};

Captures& AllCaptures() {
  static Captures captures;
  return captures;
}

// The log's descriptor is kept open between lines, so that a process out of file descriptors
// still logs (its "out of file descriptors" line above all).
struct DeviceLogFile {
  std::mutex mutex;
  std::filesystem::path path;
  int fd = -1;
};

DeviceLogFile& LogFile() {
  static DeviceLogFile file;
  return file;
}

// The descriptor of the log at `path`: the kept one while it is still the file at the path, else
// a new one (made owner-only). When none can be opened the kept one of the same path still
// takes the line.
int OpenLog(DeviceLogFile& log, const std::filesystem::path& path) {
  struct stat at{}, held{};
  if (log.fd >= 0 && log.path == path && ::stat(path.c_str(), &at) == 0 && ::fstat(log.fd, &held) == 0 &&
      held.st_ino == at.st_ino && held.st_dev == at.st_dev) {
    return log.fd;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return log.path == path ? log.fd : -1;
  if (log.fd >= 0) ::close(log.fd);
  log.fd = fd;
  log.path = path;
  return fd;
}

// One write(2) per line on an O_APPEND descriptor keeps lines of several processes whole. The
// log is its user's alone; past kDebugLogLimit bytes it moves to debug.log.1 (the one before
// goes) and a new one starts. The move is taken under an exclusive lock of the file, so that of
// several processes at the limit only one moves it.
void AppendToDeviceLog(std::string_view line) {
  const auto path = Device::Current().Folder() / "debug.log";
  DeviceLogFile& log = LogFile();
  std::lock_guard guard(log.mutex);
  int fd = OpenLog(log, path);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  if (st.st_size >= static_cast<off_t>(kDebugLogLimit) && ::flock(fd, LOCK_EX) == 0) {
    struct stat now{};
    // Still the file at the path (no other process moved it meanwhile), and still full.
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_size >= static_cast<off_t>(kDebugLogLimit)) {
      auto old = path;
      old += ".1";
      ::rename(path.c_str(), old.c_str());
    }
    ::flock(fd, LOCK_UN);
    fd = OpenLog(log, path);
    if (fd < 0) return;
  }
  std::string record = std::to_string(::getpid()) + ": ";
  record.append(line);
  record += '\n';
  [[maybe_unused]] const ssize_t written = ::write(fd, record.data(), record.size());
}

}  // namespace

void DebugWrite(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  {
    auto& c = AllCaptures();
    std::lock_guard lock(c.mutex);
    for (auto* capture : c.list) capture->Add(line);
  }
  AppendToDeviceLog(line);
  static const bool to_stderr = [] {
    const char* v = std::getenv("PHONE_DEBUG_STDERR");
    return v != nullptr && v[0] == '1';
  }();
  if (to_stderr) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void DebugWrite(std::u16string_view line) { DebugWrite(ToUtf8(line)); }

namespace {

// One formatted line in `buffer`, cut to its size; nothing when the format fails.
std::optional<std::string_view> FormatLine(char (&buffer)[1024], const char* format, va_list args) {
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return std::nullopt;
  return std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

void DebugPrintf(const char* format, ...) {
  if (format == nullptr) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const std::optional<std::string_view> line = FormatLine(buffer, format, args);
  va_end(args);
  if (line) DebugWrite(*line);
}

void DebugTickPrintf(const char* format, ...) {
  if (format == nullptr) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const std::optional<std::string_view> text = FormatLine(buffer, format, args);
  va_end(args);
  if (text) DebugWrite("(" + std::to_string(TickCount()) + ") " + std::string(*text));
}

DebugCapture::DebugCapture() {
  auto& c = AllCaptures();
  std::lock_guard lock(c.mutex);
  c.list.push_back(this);
}

DebugCapture::~DebugCapture() {
  auto& c = AllCaptures();
  std::lock_guard lock(c.mutex);
  std::erase(c.list, this);
}

std::vector<std::string> DebugCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool DebugCapture::Contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

void DebugCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void DebugCapture::Add(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

}  // namespace platform
