// The call-completion status request end to end: the request lines, and the USSD hook taking the
// network's answer as the result (on) or leaving it to the USSD notification (off).
#include <gtest/gtest.h>

#include <cstring>

#include "radio/ril/driver/tests/proxy_link.h"

namespace ril {
namespace {

const std::string kKeyOemRil = "Software\\OEM\\RIL";
const char kAll[] = "AT+CUSD=1,\"2A23333723\",15";

class CcbsLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override { Start(); }
  // The network answers the next request with `cusd` before the OK.
  void Answer(const std::string& cusd) {
    modem_->WithInterpreter([&](modem::Interpreter& m) {
      m.AddRule({"AT+CUSD=1,", modem::Interpreter::Rule::Kind::kReply, "\r\n" + cusd + "\r\n\r\nOK\r\n", 0, true});
    });
  }
};

TEST_F(CcbsLinkTest, RequestLines) {
  EXPECT_EQ(Await(platform::RIL_GetCCBSStatus(ril_, 4)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CUSD=1,\"2A2333372A3423\",15"));
  EXPECT_EQ(Await(platform::RIL_GetCCBSStatus(ril_, 0xFFFFFFFF)).first, kResultOk);
  EXPECT_TRUE(Sent(kAll));
  EXPECT_EQ(platform::RIL_GetCCBSStatus(ril_, 10), platform::kRilEInvalidArg);
}

TEST_F(CcbsLinkTest, HookOnAndOff) {
  struct Case {
    const char* legend;
    uint32_t hook;  // EnableUssdHook; 0xFFFFFFFF: not set
    std::string cusd;
    uint32_t code;
    std::string data;     // the result data
    bool ussd_broadcast;  // the answer reached the clients as a USSD notification
  };
  const Case cases[] = {
      {"hook unset", 0xFFFFFFFF, "+CUSD: 0,\"No entries\",15", kResultOk, "", true},
      {"hook on, plain text", 1, "+CUSD: 0,\"No entries\",15", kResultOk, std::string("No entries\0", 11), false},
      {"hook on, GSM hex", 1, "+CUSD: 0,\"4F4B\",15", kResultOk, std::string("OK\0", 3), false},
      {"hook on, UCS2", 1, "+CUSD: 0,\"004800690021\",72", kResultOk, std::string("Hi!\0", 4), false},
      {"low byte 0 is off", 0x100, "+CUSD: 0,\"No entries\",15", kResultOk, "", true},
  };
  for (const Case& c : cases) {
    if (c.hook == 0xFFFFFFFF) {
      settings_->Delete(Root::kLocalMachine, kKeyOemRil, "EnableUssdHook");
    } else {
      settings_->SetDword(Root::kLocalMachine, kKeyOemRil, "EnableUssdHook", c.hook);
    }
    Answer(c.cusd);
    const size_t notes = NotificationCount();
    auto [code, data] = Await(platform::RIL_GetCCBSStatus(ril_, 0xFFFFFFFF));
    EXPECT_EQ(code, c.code) << c.legend;
    if (c.code == kResultOk) EXPECT_EQ(data, c.data) << c.legend;
    // A later request's answer shows that the reader has gone past this one's USSD result.
    EXPECT_EQ(Await(platform::RIL_GetEquipmentState(ril_)).first, kResultOk);
    std::vector<std::string> ussd = AwaitNotifications(kNotifySupServiceData, notes, c.ussd_broadcast ? 1 : 0);
    EXPECT_EQ(ussd.empty(), !c.ussd_broadcast) << c.legend;
  }
}

TEST_F(CcbsLinkTest, HookedActionRequiredWithoutText) {
  settings_->SetDword(Root::kLocalMachine, kKeyOemRil, "EnableUssdHook", 1);
  Answer("+CUSD: 1");
  const size_t notes = NotificationCount();
  auto [code, data] = Await(platform::RIL_GetCCBSStatus(ril_, 0xFFFFFFFF));
  EXPECT_EQ(code, kResultOk);
  EXPECT_EQ(data, std::string(1, '\0'));
  std::optional<std::string> note = AwaitNotification(kNotifySupServiceData, notes);
  ASSERT_TRUE(note);
  const uint32_t record[3] = {12, 1, 1};
  EXPECT_EQ(*note, std::string(reinterpret_cast<const char*>(record), 12));
}

}  // namespace
}  // namespace ril
