/*
 * Gives each TestDevice its own mkdtemp folder, aborting if none can be made, and removes it at
 * the end.
 */
#include "platform/testing.h"

#include <cstdlib>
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

TestDevice::TestDevice() : device_(std::make_unique<Device>(MakeFolder(), WindowsFolder())) {}

TestDevice::~TestDevice() {
  const auto folder = device_->Folder();
  // The device goes before its folder is deleted; the path was copied because it is read through
  // device_.
  device_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace platform::testing
