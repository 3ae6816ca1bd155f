// \Windows\Cardkeeper.exe as a process of its own on a device that has no RIL driver: the SIM
// cannot be reached, the error's box is shown (the device's message-box log has it) and the
// program ends with a failure.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>

#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

TEST(CardkeeperProgram, WithoutTheDriverShowsTheNoSimErrorAndEnds) {
  platform::testing::TestDevice device;
  platform::testing::DeviceProcess program(device.Folder(), CARDKEEPER);
  ASSERT_GT(program.pid(), 0);
  const int status = program.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(platform::MessageBoxLogPath());
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("SIM Manager\tSIM isn't inserted into the phone. \t"), std::string::npos) << log;
}

}  // namespace
