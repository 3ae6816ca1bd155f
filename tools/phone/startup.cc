/*
 * Carries out the steps around the boot: readiness events, the StartUp folder's programs and the
 * mark of a first boot. CopyStartUpFolder fills the device's folder, StartUpEntries reads a folder
 * into program and argument pairs, using ParseShortcut for .lnk files, and RunStartUp starts them
 * in that order. The process handles it returns are what Ended and EndAtStop work on, so they must
 * be kept as long as the programs are watched.
 */
#include "tools/phone/startup.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "hardware/board/kernel_io.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace phone {

// The events are manual-reset and begin unset: once set they stay set, so a program that starts
// waiting late still gets through.
StartUpEvents::StartUpEvents()
    : nled_(CreateEvent(nullptr, TRUE, FALSE, kNLedReadyEvent)),
      shell_(CreateEvent(nullptr, TRUE, FALSE, kShellReadyEvent)),
      awake_(CreateEvent(nullptr, TRUE, FALSE, kAllAwakeEvent)) {}

void StartUpEvents::ShellReady() {
  // The API sets are made ready before the event, since a program woken by it may use them at
  // once.
  for (DWORD api : {SH_GDI, SH_WMGR, SH_SHELL}) platform::SetApiReady(api, true);
  SetEvent(shell_.get());
}

void StartUpEvents::AllAwake() { SetEvent(awake_.get()); }

// For example, `19#"\Windows\a.exe" -x` has 19 characters after the '#', and gives the target
// \Windows\a.exe without its quotes and the arguments "-x".
std::optional<Shortcut> ParseShortcut(std::string_view text) {
  // A file may end with a line break, which the count does not take in.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const size_t hash = text.find('#');
  // The count has one to four digits; a '#' at the start or further in means the text is not a
  // shortcut.
  if (hash == 0 || hash == std::string_view::npos || hash > 4) return std::nullopt;
  size_t count = 0;
  // Parsing must stop right at the '#', so "1x#" is refused.
  if (std::from_chars(text.data(), text.data() + hash, count).ptr != text.data() + hash) return std::nullopt;
  std::string_view rest = text.substr(hash + 1);
  if (rest.size() < count) return std::nullopt;
  rest = rest.substr(0, count);
  Shortcut shortcut;
  std::string_view target;
  if (!rest.empty() && rest.front() == '"') {
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    target = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    const size_t space = rest.find(' ');
    // Without a space the position is npos, and the target takes all that is left.
    target = rest.substr(0, space);
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
  }
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (target.empty()) return std::nullopt;
  shortcut.target = platform::ToUtf16(target);
  shortcut.arguments = platform::ToUtf16(rest);
  return shortcut;
}

std::vector<StartUpEntry> StartUpEntries(const std::filesystem::path& folder, std::vector<std::string>* skipped) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting makes the programs start in the same order on
  // every boot.
  std::sort(files.begin(), files.end());
  std::vector<StartUpEntry> entries;
  for (const auto& file : files) {
    const std::u16string ext = platform::ToLower(platform::ToUtf16(file.extension().string()));
    const std::string name = file.filename().string();
    if (ext == u".exe") {
      // The entry gets its path as the device sees it, not the host path it was found under.
      entries.push_back({u"\\Windows\\StartUp\\" + platform::ToUtf16(name), u""});
    } else if (ext == u".lnk") {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // A shortcut is a few hundred bytes at most; anything longer is not one.
      const std::string body = text.str().substr(0, 1024);
      if (auto shortcut = ParseShortcut(body)) {
        entries.push_back({shortcut->target, shortcut->arguments});
      } else if (skipped != nullptr) {
        skipped->push_back(name + ": not a shortcut");
      }
    }
  }
  return entries;
}

size_t CopyStartUpFolder(const std::filesystem::path& build, const std::filesystem::path& device,
                         std::vector<std::string>* skipped) {
  // This comes before the copying, so the device has the folder even when `build` is empty or
  // cannot be read.
  if (!platform::MakeOwnerOnlyFolder(device)) {
    if (skipped) skipped->push_back(device.string() + ": cannot be made");
    return 0;
  }
  size_t copied = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(build, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    // Each copy has an error code of its own, so one failure is reported with its file and the
    // loop goes on to the next.
    std::error_code copy_error;
    if (std::filesystem::copy_file(entry.path(), device / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, copy_error)) {
      ++copied;
    } else if (skipped) {
      skipped->push_back(entry.path().filename().string() + ": " + copy_error.message());
    }
  }
  return copied;
}

std::vector<StartedProgram> RunStartUp(const std::vector<StartUpEntry>& entries) {
  std::vector<StartedProgram> started;
  for (const auto& entry : entries) {
    PROCESS_INFORMATION info{};
    if (!CreateProcess(entry.program.c_str(), entry.arguments.empty() ? nullptr : entry.arguments.c_str(),
                       nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
      continue;
    }
    // The thread handle is not needed and is closed here. The process handle goes into the result,
    // which keeps the exit code readable after the program ends.
    CloseHandle(info.hThread);
    const size_t slash = entry.program.find_last_of(u"\\/");
    const std::u16string image = slash == std::u16string::npos ? entry.program : entry.program.substr(slash + 1);
    started.push_back({platform::ToUtf8(image), info.dwProcessId, platform::UniqueHandle(info.hProcess)});
  }
  return started;
}

std::optional<DWORD> Ended(const StartedProgram& program) {
  // The zero timeout makes this a poll. The wait decides whether the program has ended, because
  // the exit code alone cannot: a running process reports 259 (STILL_ACTIVE), which a program may
  // also return.
  if (!program.process || WaitForSingleObject(program.process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(program.process.get(), &code);
  return code;
}

bool EndAtStop(StartedProgram& program, DWORD wait_ms) {
  if (!program.process || WaitForSingleObject(program.process.get(), 0) == WAIT_OBJECT_0) return false;
  TerminateProcess(program.process.get(), 1);
  // TerminateProcess does not wait for the end, so this does. The result is true even when the
  // wait times out: it says the program was running, not that it is gone.
  WaitForSingleObject(program.process.get(), wait_ms);
  return true;
}

bool MarkFirstBoot() {
  const auto mark = platform::Device::Current().Folder() / "board" / "booted";
  std::error_code ec;
  if (std::filesystem::exists(mark, ec)) return false;
  // The tag is set before the mark is written, so a boot cut short between the two counts as a
  // first boot again instead of losing the tag.
  board::SetColdBootTag(true);
  std::filesystem::create_directories(mark.parent_path(), ec);
  std::ofstream(mark) << "1\n";
  return true;
}

}  // namespace phone
