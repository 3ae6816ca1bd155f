// The modem port over a device COM port when the modem goes away and comes back: reads and
// writes fail while the far end is gone, and the port is opened again by its name once a new far
// end serves it, without closing the driver's port object.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/clock.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"
#include "radio/ril/host/serial_port.h"

namespace ril {
namespace {

// Reads until `want` has arrived or `rounds` reads passed.
std::string ReadUntil(SerialModemPort& port, const std::string& want, int rounds = 200) {
  std::string got;
  for (int i = 0; i < rounds && got.find(want) == std::string::npos; ++i) {
    if (!port.Read(got, 20)) platform::SleepMs(5);
  }
  return got;
}

TEST(SerialModemPortTest, ALostPortIsOpenedAgainWhenTheModemComesBack) {
  platform::testing::TestDevice device;
  auto far = platform::serial::FarEnd::Create(u"COM7");
  ASSERT_NE(far, nullptr);
  auto port = SerialModemPort::Open(u"COM7:", 115200, 1, 10);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(far->Write("first\r\n"));
  EXPECT_NE(ReadUntil(*port, "first").find("first"), std::string::npos);

  // The modem ends: the port is lost and writes fail.
  far.reset();
  std::string ignored;
  for (int i = 0; i < 200 && !port->Lost(); ++i) port->Read(ignored, 20);
  ASSERT_TRUE(port->Lost());
  EXPECT_FALSE(port->Write("AT\r"));

  // A new modem on the same COM name (a new tty): the port reaches it both ways.
  far = platform::serial::FarEnd::Create(u"COM7");
  ASSERT_NE(far, nullptr);
  ASSERT_TRUE(far->Write("again\r\n"));
  EXPECT_NE(ReadUntil(*port, "again").find("again"), std::string::npos);
  EXPECT_FALSE(port->Lost());
  ASSERT_TRUE(port->Write("ATE0\r"));
  EXPECT_EQ(far->Read(2000), "ATE0\r");
}

}  // namespace
}  // namespace ril
