// \Windows\Cardkeeper.exe as a process of its own on a device that has no RIL driver: the SIM
// cannot be reached, the error's box is shown (the device's message-box log has it) and the
// program ends with a failure.
#include <gtest/gtest.h>

#include "radio/apps/cardkeeper/tests/program_end.h"

namespace {

TEST(CardkeeperProgram, WithoutTheDriverShowsTheNoSimErrorAndEnds) {
  platform::testing::TestDevice device;
  const auto end = cardkeeper::testing::RunToEnd(device.Folder(), CARDKEEPER);
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(end.messages.find("SIM Manager\tSIM isn't inserted into the phone. \t"), std::string::npos) << end.messages;
}

}  // namespace
