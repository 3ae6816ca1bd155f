#include "platform/kernel/device.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/src/kernel_state.h"
#include "platform/kernel/text.h"

namespace platform {
namespace {

std::atomic<Device*> g_current{nullptr};
std::mutex g_current_mutex;

std::filesystem::path EnvPath(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

std::filesystem::path DefaultWindows() {
  auto windows = EnvPath("PHONE_WINDOWS");
  if (!windows.empty()) return windows;
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::filesystem::current_path();
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path();
}

// Components: the parts between separators, with "." dropped.
std::vector<std::u16string> SplitCePath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string current;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      if (!current.empty() && current != u".") parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty() && current != u".") parts.push_back(current);
  return parts;
}

}  // namespace

bool MakeOwnerOnlyFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec) && ::chmod(folder.c_str(), 0700) == 0;
}

Device::Device(std::filesystem::path folder, std::filesystem::path windows)
    : folder_(std::move(folder)), windows_(std::move(windows)) {
  std::filesystem::create_directories(folder_);
  MakeOwnerOnlyFolder(folder_ / "fs");
  folder_ = std::filesystem::canonical(folder_);
  kernel_ = std::make_unique<KernelState>(folder_);
  std::lock_guard lock(g_current_mutex);
  previous_ = g_current.load();
  g_current.store(this);
}

Device::~Device() {
  {
    std::lock_guard lock(g_current_mutex);
    if (g_current.load() == this) g_current.store(previous_);
  }
  kernel_.reset();
}

// A child of the launcher ends with it (see device.h). Only the launcher's own children: the
// variable passes on to their children, whose parent is another process.
static void FollowLauncher() {
  const char* text = std::getenv(kLauncherPidVariable);
  if (text == nullptr) return;
  const pid_t launcher = static_cast<pid_t>(std::atol(text));
  const pid_t parent = ::getppid();
  if (launcher <= 0 || launcher == ::getpid()) return;
  if (parent != launcher && parent != 1) return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Set after the launcher may have gone already: then the parent is no longer the launcher.
  if (::getppid() != launcher) ::raise(SIGTERM);
}

static Device* MakeProcessDevice() {
  FollowLauncher();
  auto folder = EnvPath("PHONE_DEVICE");
  const bool temporary = folder.empty();
  if (temporary) {
    auto pattern = (std::filesystem::temp_directory_path() / "phone-device-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
  }
  // Never destroyed: threads and exit handlers of the process may use the device until the very
  // end, after static destructors have run.
  auto* device = new Device(folder, DefaultWindows());
  if (temporary) {
    static const std::string remove_me = device->Folder().string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(remove_me, ignored);
    });
  }
  return device;
}

Device& Device::Current() {
  if (Device* d = g_current.load(std::memory_order_acquire)) return *d;
  static Device* const process_device = [] {
    Device* made = MakeProcessDevice();
    // A device made meanwhile on another thread (a test's, when a thread of the one before asked
    // between the two) stays current: the process's own device is only what stands in for none.
    std::lock_guard lock(g_current_mutex);
    if (g_current.load() == made && made->previous_ != nullptr) g_current.store(made->previous_);
    return made;
  }();
  Device* d = g_current.load(std::memory_order_acquire);
  return d != nullptr ? *d : *process_device;
}

bool IsDeviceName(std::u16string_view name) {
  if (name.size() < 2 || name.back() != u':') return false;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    const char16_t c = name[i];
    const bool alnum = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    if (!alnum) return false;
  }
  return true;
}

std::optional<std::filesystem::path> Device::MapPath(std::u16string_view ce_path) const {
  if (ce_path.empty() || IsDeviceName(ce_path) || ce_path.find(u':') != std::u16string_view::npos) {
    return std::nullopt;
  }
  auto parts = SplitCePath(ce_path);
  std::filesystem::path base = FileRoot();
  size_t first = 0;
  if (!parts.empty() && EqualsIgnoreCase(parts[0], u"Windows")) {
    base = windows_;
    first = 1;
    if (parts.size() > 1 && EqualsIgnoreCase(parts[1], u"StartUp")) {
      base = StartUp();
      first = 2;
    }
  }
  std::filesystem::path result = base;
  bool existing = true;
  for (size_t i = first; i < parts.size(); ++i) {
    if (parts[i] == u"..") return std::nullopt;
    std::filesystem::path next = result / ToUtf8(parts[i]);
    if (existing) {
      std::error_code ec;
      if (!std::filesystem::exists(next, ec)) {
        existing = false;
        for (const auto& entry : std::filesystem::directory_iterator(result, ec)) {
          if (EqualsIgnoreCase(ToUtf16(entry.path().filename().string()), parts[i])) {
            next = entry.path();
            existing = true;
            break;
          }
        }
      }
    }
    result = next;
  }
  return result;
}

}  // namespace platform
