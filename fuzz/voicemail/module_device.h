// A device for a fuzz target whose \Windows holds one module of the build under the name the
// code loads it by; made once per run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kernel/device.h"
#include "platform/testing/testing.h"

inline platform::Device& DeviceWithModule(const std::string& built, const std::string& name) {
  static std::unique_ptr<platform::Device> device = [&] {
    char pattern[] = "/tmp/voicemail-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) __builtin_trap();
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "Windows");
    std::filesystem::create_symlink(platform::testing::WindowsFolder() / built, root / "Windows" / name);
    return std::make_unique<platform::Device>(root / "device", root / "Windows");
  }();
  return *device;
}
