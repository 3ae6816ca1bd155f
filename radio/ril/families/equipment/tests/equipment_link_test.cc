// The equipment identity end to end: a client through the RIL proxy, the driver with its
// families and the simulated modem on an in-process line.
#include <gtest/gtest.h>

#include "platform/telephony/ril.h"
#include "platform/telephony/ril_records.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace ril {
namespace {

class EquipmentLinkTest : public harness::ProxyLinkTest {
 protected:
  // Notes the transcript's length before asking, so the check for the sent command sees only what
  // this call caused. Without it, a second Get in one test could be satisfied by the first one's
  // command.
  RilEquipmentInfo Get() {
    size_t from = modem_->Transcript().size();
    auto [code, data] = Await(platform::RIL_GetEquipmentInfo(ril_));
    EXPECT_EQ(code, kResultOk);
    EXPECT_EQ(data.size(), sizeof(RilEquipmentInfo));
    EXPECT_TRUE(Sent("AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN", from));
    return FromBlob<RilEquipmentInfo>(data);
  }
};

// The simulated modem's default radio and firmware versions are the same text, so the joined
// revision shows it twice; the next test uses different ones to show the order.
TEST_F(EquipmentLinkTest, TheModemsIdentity) {
  Start();
  RilEquipmentInfo info = Get();
  EXPECT_EQ(info.size, 520u);
  EXPECT_EQ(info.params, 0xFu);
  EXPECT_STREQ(info.manufacturer, "Simulated");
  EXPECT_STREQ(info.model, "Simulated");
  EXPECT_STREQ(info.revision, "SIM-1.0_SIM-1.0");
  EXPECT_STREQ(info.serial_number, "490154203237518");
}

TEST_F(EquipmentLinkTest, EnableShortImeiTakesEffectAtTheNextRequest) {
  Options options;
  options.modem = [](modem::Interpreter& m) {
    m.equipment() = {"Zyl", "Z-100", "2.03", "RV1", "49015420323751899"};
  };
  Start(options);
  RilEquipmentInfo info = Get();
  EXPECT_STREQ(info.manufacturer, "Zyl");
  EXPECT_STREQ(info.model, "Z-100");
  EXPECT_STREQ(info.revision, "RV1_2.03");
  EXPECT_STREQ(info.serial_number, "49015420323751899");
  // A setup program writes the switch while the driver runs.
  settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableShortIMEI", 1);
  // The driver is not restarted in between, so the shortened number shows that the setting is read
  // for each request and not once at start.
  EXPECT_STREQ(Get().serial_number, "490154203237518");
}

TEST_F(EquipmentLinkTest, AnErrorAnswerReachesTheClient) {
  Options options;
  options.modem = [](modem::Interpreter& m) {
    // The rule is tied to the start of the identity command and makes the modem answer it with an
    // error.
    m.AddRule({"AT+CGMI;", modem::Interpreter::Rule::Kind::kCme, {}, 10, false});
  };
  Start(options);
  auto [code, data] = Await(platform::RIL_GetEquipmentInfo(ril_));
  EXPECT_NE(code, kResultOk);
  // Besides the code, the data must not have the size of an identity record, so a client cannot
  // take it for one.
  EXPECT_NE(data.size(), sizeof(RilEquipmentInfo));
}

}  // namespace
}  // namespace ril
