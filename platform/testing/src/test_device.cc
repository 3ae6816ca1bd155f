#include "platform/testing/testing.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <string>

namespace platform::testing {

std::filesystem::path WindowsFolder() { return PHONE_WINDOWS_DIR; }

namespace {
std::filesystem::path MakeFolder() {
  auto pattern = (std::filesystem::temp_directory_path() / "phone-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}
}  // namespace

bool WaitUntilBlocked(DWORD thread_id) {
  const std::string path = "/proc/self/task/" + std::to_string(thread_id) + "/stat";
  for (int i = 0; i < 10000; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  const auto folder = device_->Folder();
  device_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace platform::testing
