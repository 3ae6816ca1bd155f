// Helpers for tests of any subsystem: a fresh device in a temporary folder, in-process.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/device.h"

namespace platform::testing {

// The build's \Windows folder (programs and libraries of the phone).
std::filesystem::path WindowsFolder();

// Makes a new device in a fresh temporary folder and installs it as the process's device; on
// destruction uninstalls it and removes the folder. Processes started with CreateProcess while
// it lives share its named objects.
class TestDevice {
 public:
  TestDevice();
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  Device& device() { return *device_; }
  const std::filesystem::path& Folder() const { return device_->Folder(); }

 private:
  std::unique_ptr<Device> device_;
};

}  // namespace platform::testing
