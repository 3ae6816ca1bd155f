// Whole files in and out, for the start-up animation's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"

namespace bootreel::testing {

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A test on a fresh device whose files the test makes with the tools it runs.
class DeviceFilesTest : public ::testing::Test {
 protected:
  std::filesystem::path Root() { return device_.device().FileRoot(); }
  // The CE path of a file under the root.
  std::u16string Ce(const std::string& name) { return u"\\" + platform::ToUtf16(name); }
  // Runs a shell command that must succeed; answers what it printed.
  std::string Run(const std::string& command) {
    int status = 0;
    std::string out = platform::testing::RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    return out;
  }

  platform::testing::TestDevice device_;
  platform::DebugCapture log_;
};

}  // namespace bootreel::testing
