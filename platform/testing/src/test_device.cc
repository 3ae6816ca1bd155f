/*
 * Provides the temporary device, the shell command runner and the thread-state poll that tests
 * use. TestDevice ties a Device to a new folder from MakeFolder and removes both in its
 * destructor. WaitUntilBlocked watches a thread through its stat file under /proc.
 */
#include "platform/testing/testing.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>

namespace platform::testing {

std::filesystem::path WindowsFolder() { return PHONE_WINDOWS_DIR; }

namespace {
std::filesystem::path MakeFolder() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  auto pattern = (std::filesystem::temp_directory_path() / "phone-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}
}  // namespace

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int result = pclose(pipe);
  if (status) *status = result;
  return out;
}

bool WaitUntilBlocked(DWORD thread_id) {
  const std::string path = "/proc/self/task/" + std::to_string(thread_id) + "/stat";
  for (int i = 0; i < 10000; ++i) {
    std::ifstream in(path);
    // A thread that has ended has no stat file; one that ends while it is read fails the read
    // (through istream::read, which reports it in the stream's state instead of throwing).
    if (!in) return false;
    char buffer[1024];
    in.read(buffer, sizeof buffer);
    const std::string text(buffer, static_cast<size_t>(in.gcount()));
    // The thread name stands in parentheses and may itself contain a parenthesis, so the last one
    // counts. The state letter follows after a space: in "7 (a) S 1" the bracket is at 4 and the
    // state at 6.
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() &&
        (text[close + 2] == 'S' || text[close + 2] == 'D')) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TestDevice::TestDevice() : device_(std::make_unique<Device>(MakeFolder(), WindowsFolder())) {}

TestDevice::~TestDevice() {
  // The path is copied because the folder is removed after the device that supplied it is gone.
  const auto folder = device_->Folder();
  device_.reset();
  // With an error_code, remove_all reports failure without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace platform::testing
