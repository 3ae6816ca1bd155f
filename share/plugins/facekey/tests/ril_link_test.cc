// Facekey's dial through the phone library and the RIL proxy to the driver of this process over
// the simulated modem: the number reaches the modem as its dial command.
#include <gtest/gtest.h>

#include "platform/telephony/phone.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "share/plugins/facekey.h"

namespace {

class FacekeyRilLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    settings_->SetDword(ril::Root::kCurrentUser, "ControlPanel\\Phone", "Features", 0);
    Start();
  }
  bool Dialled(const std::string& prefix) {
    for (const auto& line : modem_->Transcript()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  platform::testing::TestDevice device_;
};

TEST_F(FacekeyRilLinkTest, TheNumberIsDialledByTheModem) {
  EXPECT_EQ(share::plugins::RunFacekey(u"\\Windows\\Facekey.exe +15550002"), 0);
  EXPECT_TRUE(platform::testing::Eventually([&] { return Dialled("ATD+15550002"); }));
  const auto dials = platform::telephony::PhoneMakeCallRequests();
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].number, u"+15550002");
  platform::telephony::ClearPhoneMakeCallRequests();
}

}  // namespace
