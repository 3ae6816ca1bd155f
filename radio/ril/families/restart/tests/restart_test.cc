// The radio restart on a context of its own: what it replays, in which order, and what it leaves
// out with the radio off, without a PIN or before anything was chosen.
#include "radio/ril/families/restart/restart.h"

#include <gtest/gtest.h>

#include "radio/ril/core/notifications.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using testing::FakeContext;

class RestartTest : public ::testing::Test {
 protected:
  void Completed(const char* text) {
    Response ok;
    ok.code = kResultOk;
    family.OnCompleted(context, CompletedCommand{kNoApiId, 0, text}, ok);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& q : context.queued) out.push_back(q.text);
    return out;
  }
  FakeContext context;
  RestartFamily family;
};

TEST_F(RestartTest, ReplaysTheSessionInOrder) {
  Completed("AT+COPS=1,2,\"00101\"\r");
  Completed("AT+CLVL=4\r");
  Completed("AT+CPBS=\"SM\"\r");
  Response failed;
  failed.SetError(0x80004005);
  family.OnCompleted(context, CompletedCommand{kNoApiId, 0, "AT+CPBS=\"FD\"\r"}, failed);
  context.ready_state = 0x1F;
  context.kept_pin = "1234";
  family.OnCriticalError(context, 0xA007);
  EXPECT_TRUE(context.queued.empty());
  family.OnCriticalError(context, RestartFamily::kModemRestarted);
  EXPECT_EQ(context.restarts, 1u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"", "AT+CFUN=1\r", "AT+CPIN=\"1234\"\r", "AT+COPS=1,2,\"00101\"\r",
                                               "AT+CLVL=4\r", "AT+CPBS=\"SM\"\r"}));
  ASSERT_TRUE(context.queued[0].notification);
  EXPECT_EQ(context.queued[0].notification->code, kNotifyDisconnect);
  EXPECT_EQ(context.queued[0].notification->data, std::string("\x02\0\0\0", 4));
  EXPECT_EQ(context.queued[0].options, kOptNoOp | kOptUrgent);
  EXPECT_EQ(context.queued[1].api_id, 74u);
  EXPECT_EQ(context.queued[1].options, 0x3006u);
  EXPECT_EQ(context.queued[1].notification->code, kNotifyRadioEquipmentStateChanged);
  // The PIN line is a secret: the AT log and the event report show no PIN.
  EXPECT_EQ(context.queued[2].options & kOptSecret, kOptSecret);
  for (const auto& q : context.queued) EXPECT_TRUE(q.options & kOptUrgent) << q.text;
}

TEST_F(RestartTest, RadioOffOrLockedSendsLess) {
  Completed("AT+COPS=0\r");
  Completed("AT+CPBS=\"SM\"\r");
  context.radio_off = true;
  context.ready_state = 0x1F;
  family.OnCriticalError(context, RestartFamily::kModemRestarted);
  // No PIN kept, the radio off: neither +CFUN, PIN nor the network selection.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"", "AT+CLVL=0\r", "AT+CPBS=\"SM\"\r"}));
  context.queued.clear();
  context.radio_off = false;
  context.kept_pin = "1234";
  context.ready_state = 0x7;  // the SIM was never unlocked
  family.OnCriticalError(context, RestartFamily::kModemRestarted);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"", "AT+CFUN=1\r", "AT+COPS=0\r", "AT+CLVL=0\r", "AT+CPBS=\"SM\"\r"}));
}

}  // namespace
}  // namespace ril
