/*
 * Shares windows, message numbers, the foreground window and message-box records between the
 * processes of a device through small files in one folder. Each process publishes its own windows
 * and queue threads as a text file named after its host pid; lookups read the files of the others
 * and delete those of dead processes. Files that change as a whole are replaced by rename, so
 * readers take no lock, while the table of message names only grows and is guarded by a file lock.
 * Texts are stored as hex so that no title can break a line or a field.
 */
#include "platform/window/src/directory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/kernel/device.h"
#include "platform/kernel/proc_stat.h"
#include "platform/kernel/text.h"
#include "platform/window/src/host.h"

namespace platform::window_internal::directory {
namespace {

namespace fs = std::filesystem;

// Most names the device's table holds: the numbers from 0xC000 to 0xFFFF.
constexpr std::size_t kMaxRegisteredMessages = 0x4000;

fs::path Folder() {
  fs::path folder = window_host::DeviceFolder() / "windows";
  platform::MakeOwnerOnlyFolder(folder);
  return folder;
}

// `pid` is the host pid, the same number a window handle carries in its upper half, so a handle
// alone leads to the file of its process.
fs::path ProcessFile(const fs::path& folder, DWORD pid) { return folder / (std::to_string(pid) + ".dir"); }

// A closed file descriptor, closed again on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    // Closing also drops a flock taken through the descriptor; RegisterMessage relies on this to
    // unlock on each return. A failed open (-1) may be held and is left alone.
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a file of the directory that lasts (created 0600); one an older build left readable
// to others is set right, as the registry and the debug log are.
int OpenOwnerOnly(const fs::path& path, int flags) {
  // The mode counts only when the file is created, so an existing one needs the check below: 0644
  // & 0077 leaves 044, and the file is set to 0600. Returns a negative number when the open fails.
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
  struct stat st{};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  return fd;
}

bool ProcessAlive(DWORD pid) {
  // Signal 0 only probes. EPERM means the process exists under another user, so it counts as alive
  // here.
  if (pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
  // A killed child that its parent has not reaped yet is a zombie: gone for our purposes.
  const auto stat = platform::ReadProcStat(static_cast<int>(pid));
  return stat && stat->state != 'Z';
}

// Writes a temporary file beside the target and renames it over the old one, so a reader sees
// either the whole old content or the whole new one. The name does not end in ".dir", so
// ReadOthers skips a temporary file that it meets.
bool WriteAtomically(const fs::path& path, const std::string& content) {
  const fs::path temp = path.string() + ".tmp" + std::to_string(window_host::CurrentThreadId());
  {
    // The directory tells every window of the device: its user's alone, whatever the umask.
    const Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
      // A signal may interrupt the write before any byte is out, and a write may also take only
      // part of the data; the loop goes on from `done` in both cases.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

// A missing or unreadable file gives an empty string, which callers treat as nothing stored.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Succeeds only when the whole text is a number that fits T: "12x" fails, and so does an empty
// text. Check the result before using the value, since "12x" still stores 12.
template <class T>
bool ParseNumber(std::string_view text, T* value, int base = 10) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
  return ec == std::errc() && ptr == end;
}

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // An end at line.size() moves start one past it and stops the loop. Two spaces in a row give an
  // empty field, and an empty line gives one empty field, so the count of fields stays exact for
  // DecodeWindow.
  while (start <= line.size()) {
    const auto space = line.find(' ', start);
    const auto end = space == std::string_view::npos ? line.size() : space;
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// `pid` is the host pid from the file name; `kernelPid` is the process id from the "P" line, the
// one reported in WindowInfo.
struct ProcessEntry {
  DWORD pid = 0;
  DWORD kernelPid = 0;
  std::vector<WindowInfo> windows;
  std::vector<DWORD> threads;
};

std::optional<ProcessEntry> ReadProcess(const fs::path& folder, DWORD pid) {
  if (!ProcessAlive(pid)) {
    std::error_code ec;
    // A process that was killed cannot remove its own file, so whoever looks next does it.
    fs::remove(ProcessFile(folder, pid), ec);
    return std::nullopt;
  }
  const std::string text = ReadFile(ProcessFile(folder, pid));
  if (text.empty()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A line is a letter, a space and the rest. Unknown letters and lines that do not parse are
    // skipped without losing the other entries.
    if (line.size() < 2 || line[1] != ' ') continue;
    const std::string_view rest = std::string_view(line).substr(2);
    if (line[0] == 'W') {
      if (auto w = DecodeWindow(rest, pid)) entry.windows.push_back(std::move(*w));
    } else if (line[0] == 'T') {
      DWORD tid = 0;
      if (ParseNumber(rest, &tid)) entry.threads.push_back(tid);
    } else if (line[0] == 'P') {
      ParseNumber(rest, &entry.kernelPid);
    }
  }
  // DecodeWindow filled in the host pid, which it needs to check the handle; it is replaced only
  // after the loop, so the place of the "P" line does not matter.
  for (auto& w : entry.windows) w.processId = entry.kernelPid;
  return entry;
}

std::vector<ProcessEntry> ReadOthers() {
  const fs::path folder = Folder();
  const DWORD self = window_host::HostPid();
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string name = item.path().filename().string();
    if (name.size() < 5 || name.substr(name.size() - 4) != ".dir") continue;
    DWORD pid = 0;
    // Other files of the folder fail the suffix or number test. The own process is left out
    // because its windows are known first hand from LocalWindows.
    if (!ParseNumber(std::string_view(name).substr(0, name.size() - 4), &pid) || pid == self) continue;
    if (auto entry = ReadProcess(folder, pid)) out.push_back(std::move(*entry));
  }
  return out;
}

// Held by Publish from taking the snapshot until the file is replaced; otherwise a slower thread
// could overwrite a newer list with its older one.
std::mutex publishMutex;

}  // namespace

// Stamps order windows by age. The monotonic clock is common to the processes of the device, so
// their stamps can be compared, and within a process no stamp is given twice.
std::uint64_t CreationStamp() {
  static std::atomic<std::uint64_t> last{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t stamp = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  std::uint64_t previous = last.load();
  do {
    // With a last stamp of 500 and a clock reading of 500 or less, the result is 501. When another
    // thread gets in first, the failed exchange reloads `previous` and the maximum is taken again.
    stamp = std::max(stamp, previous + 1);
  } while (!last.compare_exchange_weak(previous, stamp));
  return stamp;
}

// Four hex digits for each UTF-16 unit: "A" becomes 0041. An empty text becomes "-", because
// DecodeText refuses an empty field.
std::string EncodeText(std::u16string_view text) {
  if (text.empty()) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 4);
  for (const char16_t c : text) {
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  }
  return out;
}

std::optional<std::u16string> DecodeText(std::string_view hex) {
  if (hex == "-") return std::u16string();
  if (hex.empty() || hex.size() % 4 != 0) return std::nullopt;
  std::u16string out;
  out.reserve(hex.size() / 4);
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    std::uint16_t unit = 0;
    if (!ParseNumber(hex.substr(i, 4), &unit, 16)) return std::nullopt;
    out.push_back(static_cast<char16_t>(unit));
  }
  return out;
}

// Twelve fields parted by spaces; order and number base must match DecodeWindow. std::hex stays in
// force until std::dec, hence the switching. The rectangle is decimal so that negative coordinates
// keep their sign.
std::string EncodeWindow(const WindowInfo& w) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<std::uintptr_t>(w.hwnd) << ' ' << reinterpret_cast<std::uintptr_t>(w.parent)
      << std::dec << ' ' << w.threadId << ' ' << std::hex << w.style << ' ' << w.exStyle << std::dec << ' ' << w.rect.left << ' '
      << w.rect.top << ' ' << w.rect.right << ' ' << w.rect.bottom << ' ' << w.created << ' '
      << EncodeText(w.className) << ' ' << EncodeText(w.title);
  return out.str();
}

std::optional<WindowInfo> DecodeWindow(std::string_view line, DWORD processId) {
  const auto f = Split(line);
  if (f.size() != 12) return std::nullopt;
  WindowInfo w;
  std::uintptr_t hwnd = 0;
  std::uintptr_t parent = 0;
  if (!ParseNumber(f[0], &hwnd, 16) || !ParseNumber(f[1], &parent, 16) || !ParseNumber(f[2], &w.threadId) ||
      !ParseNumber(f[3], &w.style, 16) || !ParseNumber(f[4], &w.exStyle, 16) || !ParseNumber(f[5], &w.rect.left) ||
      !ParseNumber(f[6], &w.rect.top) || !ParseNumber(f[7], &w.rect.right) || !ParseNumber(f[8], &w.rect.bottom) ||
      !ParseNumber(f[9], &w.created)) {
    return std::nullopt;
  }
  w.hwnd = reinterpret_cast<HWND>(hwnd);
  w.parent = reinterpret_cast<HWND>(parent);
  // A process lists only its own windows.
  if (w.hwnd == nullptr || HwndProcess(w.hwnd) != processId) return std::nullopt;
  auto className = DecodeText(f[10]);
  auto title = DecodeText(f[11]);
  if (!className || !title) return std::nullopt;
  w.className = std::move(*className);
  w.title = std::move(*title);
  w.processId = processId;
  return w;
}

void Publish() {
  std::lock_guard lock(publishMutex);
  std::string content = "P " + std::to_string(window_host::CurrentProcessId()) + "\n";
  for (const DWORD tid : LocalQueueThreads()) content += "T " + std::to_string(tid) + "\n";
  for (const auto& w : LocalWindows()) content += "W " + EncodeWindow(w) + "\n";
  WriteAtomically(ProcessFile(Folder(), window_host::HostPid()), content);
}

std::vector<WindowInfo> RemoteWindows() {
  std::vector<WindowInfo> out;
  for (auto& entry : ReadOthers()) {
    std::move(entry.windows.begin(), entry.windows.end(), std::back_inserter(out));
  }
  return out;
}

// Reads just the file of the process named in the handle. Null and HWND_BROADCAST have 0 in the
// upper half and end at the first check, as do handles of this process.
std::optional<WindowInfo> RemoteWindow(HWND hwnd) {
  const DWORD pid = HwndProcess(hwnd);
  if (pid == 0 || pid == window_host::HostPid()) return std::nullopt;
  const auto entry = ReadProcess(Folder(), pid);
  if (!entry) return std::nullopt;
  for (const auto& w : entry->windows) {
    if (w.hwnd == hwnd) return w;
  }
  return std::nullopt;
}

// Returns the host pid, not the process id of the "P" line.
std::optional<DWORD> ProcessOfThread(DWORD threadId) {
  for (const auto& entry : ReadOthers()) {
    if (std::find(entry.threads.begin(), entry.threads.end(), threadId) != entry.threads.end()) return entry.pid;
  }
  return std::nullopt;
}

// A name's number is its line in the table: the third line gives 0xC000 + 2 = 0xC002. Lines must
// therefore never be removed or reordered.
UINT RegisterMessage(std::u16string_view name) {
  const fs::path path = Folder() / "messages";
  const Fd fd(OpenOwnerOnly(path, O_RDWR));
  // The exclusive lock spans both the search and the append, so two processes registering the same
  // new name at once get one line and one number.
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX) != 0) {
    window_host::SetError(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::string text;
  char buffer[4096];
  // Reading to the end also leaves the file position there, which makes the later write an append.
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  std::size_t index = 0;
  std::istringstream lines(text);
  // A line that does not decode still counts, so the numbers of the names after it do not shift.
  for (std::string line; std::getline(lines, line); ++index) {
    const auto known = DecodeText(line);
    if (known && SameName(*known, name)) return static_cast<UINT>(WM_REGISTERED_FIRST + index);
  }
  if (index >= kMaxRegisteredMessages) {
    window_host::SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // A table cut short by a crash mid-line ends without a newline: finish that line first so that
  // the numbers of the names after it stay one per line.
  std::string line = (text.empty() || text.back() == '\n' ? "" : "\n") + EncodeText(name) + "\n";
  if (!text.empty() && text.back() != '\n') ++index;
  if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    window_host::SetError(ERROR_WRITE_FAULT);
    return 0;
  }
  return static_cast<UINT>(WM_REGISTERED_FIRST + index);
}

HWND Foreground() {
  const std::string text = ReadFile(Folder() / "foreground");
  std::uintptr_t value = 0;
  // No file yet, or content that is not a number, means no foreground window; a stored 0 gives
  // null too.
  return ParseNumber(std::string_view(text), &value, 16) ? reinterpret_cast<HWND>(value) : nullptr;
}

void SetForeground(HWND hwnd) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<std::uintptr_t>(hwnd);
  WriteAtomically(Folder() / "foreground", out.str());
}

std::string MessageBoxLogPath() { return (Folder() / "messageboxes.log").string(); }

std::string MessageBoxScriptPath() { return (Folder() / "messagebox-answers").string(); }

// Rules are tried from the top, so "*" with 1 placed above "Save" with 6 answers 1 for every
// caption. Captions must match exactly, including case. A rule with a malformed number, or one of
// 0 or less, is passed over; 0 means that no rule applies.
int ScriptedAnswer(std::u16string_view caption) {
  const std::string wanted = platform::ToUtf8(caption);
  std::istringstream lines(ReadFile(MessageBoxScriptPath()));
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string_view rule = std::string_view(line).substr(0, tab);
    std::string_view number = std::string_view(line).substr(tab + 1);
    if (!number.empty() && number.back() == '\r') number.remove_suffix(1);
    int answer = 0;
    if ((rule == "*" || rule == wanted) && ParseNumber(number, &answer) && answer > 0) return answer;
  }
  return 0;
}

void LogMessageBox(const MessageBoxRecord& record) {
  // Tabs and line ends become spaces, so each box stays on one line with five fields. In UTF-8
  // these bytes never occur inside a longer character.
  const auto clean = [](std::u16string_view text) {
    std::string utf8 = platform::ToUtf8(text);
    std::replace_if(utf8.begin(), utf8.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return utf8;
  };
  const std::string line = std::to_string(record.processId) + "\t" + clean(record.caption) + "\t" +
                           clean(record.text) + "\t" + std::to_string(record.type) + "\t" +
                           std::to_string(record.answer) + "\n";
  // O_APPEND places each write at the current end of the file, so processes logging at the same
  // time do not overwrite each other. A failure to log is ignored and does not affect the box.
  const Fd fd(OpenOwnerOnly(MessageBoxLogPath(), O_WRONLY | O_APPEND));
  if (fd.get() >= 0) {
    [[maybe_unused]] const auto written = ::write(fd.get(), line.data(), line.size());
  }
}

}  // namespace platform::window_internal::directory
