// Runs the program in a device to its end and reads the message boxes it showed.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace cardkeeper::testing {

// The program's exit code (-1 when it did not exit) and the message-box log as it ended.
struct ProgramEnd {
  int exit_code = -1;
  std::string messages;
};

inline ProgramEnd RunToEnd(const std::filesystem::path& device_folder, const char* program) {
  ProgramEnd end;
  platform::testing::DeviceProcess process(device_folder, program);
  EXPECT_GT(process.pid(), 0);
  if (process.pid() <= 0) return end;
  const int status = process.Wait();
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  std::ifstream in(platform::MessageBoxLogPath());
  end.messages.assign(std::istreambuf_iterator<char>(in), {});
  return end;
}

}  // namespace cardkeeper::testing
