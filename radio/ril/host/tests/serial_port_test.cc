// The modem port over a device COM port whose far end goes away and comes back: the lost port
// is reported by its reads, and Reopen opens the port by its name again, with bytes flowing both
// ways on the new far end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/serial/serial.h"
#include "platform/testing/testing.h"
#include "radio/ril/host/serial_port.h"

namespace ril {
namespace {

std::string ReadFrom(platform::serial::FarEnd& far, size_t count) {
  std::string got;
  for (int i = 0; i < 50 && got.size() < count; ++i) got += far.Read(200);
  return got;
}

TEST(SerialModemPortTest, LostPortIsReopenedWhenTheModemIsBack) {
  platform::testing::TestDevice device;
  auto far = platform::serial::FarEnd::Create(u"COM6");
  ASSERT_TRUE(far);
  auto port = SerialModemPort::Open(u"COM6:", 115200, 1, 0);
  ASSERT_TRUE(port);
  ASSERT_TRUE(port->Write("AT\r"));
  EXPECT_EQ(ReadFrom(*far, 3), "AT\r");

  far.reset();
  bool lost = false;
  std::string ignored;
  for (int i = 0; i < 50 && !lost; ++i) lost = !port->Read(ignored, 200);
  ASSERT_TRUE(lost) << "reads on a port without its far end must report the loss";

  far = platform::serial::FarEnd::Create(u"COM6");
  ASSERT_TRUE(far);
  ASSERT_TRUE(port->Reopen());
  ASSERT_TRUE(port->Write("ATZ\r"));
  EXPECT_EQ(ReadFrom(*far, 4), "ATZ\r");
  ASSERT_TRUE(far->Write("0\r"));
  std::string answer;
  for (int i = 0; i < 50 && answer.size() < 2; ++i) ASSERT_TRUE(port->Read(answer, 200));
  EXPECT_EQ(answer, "0\r");
}

}  // namespace
}  // namespace ril
