// A device of its own with a \Windows folder the test fills: the build's AMR codecs always, the
// test engine as Engine.dll only when a test installs it, so that "no engine" can be tested.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "messaging/voicemail/framework/global.h"
#include "platform/kernel/device.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail::testing {

class EngineDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voicemail-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "Windows");
    Link("GSMAMRDLL.dll", "GSMAMRDLL.dll");
    Link("gsmamrenc.dll", "gsmamrenc.dll");
    device_ = std::make_unique<platform::Device>(root_ / "device", root_ / "Windows");
  }
  void TearDown() override {
    VKD_Global::DestroyGlobal();
    device_.reset();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  // Puts module `built` of the build's \Windows into this device's \Windows as `name`.
  void Link(const std::string& built, const std::string& name) {
    std::filesystem::create_symlink(platform::testing::WindowsFolder() / built, root_ / "Windows" / name);
  }
  void InstallEngine() { Link("VoicemailTestEngine.dll", "Engine.dll"); }
  std::filesystem::path DeviceFolder() const { return root_ / "device"; }
  std::filesystem::path FileRoot() const { return device_->FileRoot(); }

  std::filesystem::path root_;
  std::unique_ptr<platform::Device> device_;
};

}  // namespace messaging::voicemail::testing
