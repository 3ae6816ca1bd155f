// The pages' RIL state against the driver of this process over the simulated modem: the SIM
// STATUS counters, and a wrong PIN2 taking one attempt off on the SIM, seen in the next STATUS.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/telephony/ril.h"
#include "platform/testing/testing.h"
#include "radio/apps/callprefs/ril_state.h"
#include "radio/apps/callprefs/voicemail.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace {

constexpr uint32_t kSimCmdStatus = 6;
constexpr uint32_t kFacilitySimPin2 = 5;
constexpr uint32_t kPasswordPin = 1;

class CallprefsRilLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  // The identifier returned by the lambda is what RunRilRequest matches the result against. It
  // returns once the request has ended, so after true the counters and lock states in `state` are
  // those of this STATUS.
  bool QueryStatus(callprefs::RilState& state) {
    return state.RunRilRequest(callprefs::kSimStatus, [](platform::HRIL ril) {
      return platform::RIL_SendRestrictedSimCmd(ril, kSimCmdStatus, nullptr, nullptr, 0);
    });
  }
};

// PIN2 runs 3, 2, 0 while the PIN stays at 3, which shows that the two codes are counted
// separately on the SIM.
TEST_F(CallprefsRilLinkTest, StatusCountersFallWithAWrongPin2) {
  Start();
  callprefs::RilState state;
  ASSERT_TRUE(state.OpenRilHandle());
  ASSERT_TRUE(QueryStatus(state));
  auto counters = state.counters();
  EXPECT_EQ(counters.pin, 3u);
  EXPECT_EQ(counters.puk, 10u);
  EXPECT_EQ(counters.pin2, 3u);
  EXPECT_EQ(counters.puk2, 10u);
  EXPECT_EQ(state.pin_lock_state(), callprefs::kPinRequired);
  EXPECT_EQ(state.pin2_lock_state(), callprefs::kPin2Required);

  EXPECT_FALSE(state.RunRilRequest(callprefs::kChangePin2, [](platform::HRIL ril) {
    return platform::RIL_ChangeLockingPassword(ril, kFacilitySimPin2, kPasswordPin, "0000", "1357");
  }));
  EXPECT_NE(state.result_code(), callprefs::kResultOk);
  // The new count is read with a fresh STATUS after the refused change.
  ASSERT_TRUE(QueryStatus(state));
  EXPECT_EQ(state.counters().pin2, 2u);
  EXPECT_EQ(state.counters().pin, 3u);

  // Two more wrong ones leave only the PUK2.
  for (int i = 0; i < 2; ++i) {
    // Takes the counter from 2 to 1 and then to 0.
    EXPECT_FALSE(state.RunRilRequest(callprefs::kChangePin2, [](platform::HRIL ril) {
      return platform::RIL_ChangeLockingPassword(ril, kFacilitySimPin2, kPasswordPin, "0000", "1357");
    }));
  }
  ASSERT_TRUE(QueryStatus(state));
  EXPECT_EQ(state.counters().pin2, 0u);
  EXPECT_EQ(state.counters().puk2, 10u);
  // With no PIN2 attempts left and ten for the PUK2, the lock state moves from PIN2 to PUK2.
  EXPECT_EQ(state.pin2_lock_state(), callprefs::kPuk2Required);
  state.CloseRilHandle();
}

// ---- Voice mail: forwarding removed and set up ----

constexpr char16_t kForwardKey[] = u"ControlPanel\\PhoneCallFwd";

class VoiceMailLinkTest : public CallprefsRilLinkTest {
 protected:
  // The +CCFC command lines the modem received, in order.
  std::vector<std::string> Forwarding() {
    std::vector<std::string> lines;
    for (const auto& line : modem_->Transcript()) {
      // "AT+CCFC=" is 8 characters long, so the search finds the comma after the reason, and the 2
      // keeps that comma and the one-digit mode. A line with a number after the mode, such as
      // AT+CCFC=5,3 followed by more, is cut to AT+CCFC=5,3.
      if (line.rfind("AT+CCFC=", 0) == 0) lines.push_back(line.substr(0, line.find(',', 8) + 2));
    }
    return lines;
  }
  std::u16string Value(const char16_t* name) {
    // The "-" default tells a missing value from one that is there but empty.
    return platform::reg::ReadString(HKEY_CURRENT_USER, kForwardKey, name, u"-");
  }
  void SetValues(const std::u16string& value) {
    for (const char16_t* name : {u"0", u"1", u"2", u"3"}) {
      platform::reg::WriteString(HKEY_CURRENT_USER, kForwardKey, name, value);
    }
  }
  // A reason without an entry on the SIM counts as not forwarded, just like an inactive one.
  bool Forwarded(int reason) {
    bool active = false;
    modem_->WithInterpreter([&](modem::Interpreter& m) {
      const auto it = m.sim().forwarding.find({reason, 1});
      active = it != m.sim().forwarding.end() && it->second.active;
    });
    return active;
  }
  platform::testing::TestDevice device_;
};

// In +CCFC, mode 4 erases a forwarding; reason 0 is unconditional, 5 all conditional cases, and 2,
// 3 and 1 the single ones: no reply, not reachable, busy.
TEST_F(VoiceMailLinkTest, RemovalGoesThroughEveryReasonInItsOrder) {
  Start();
  SetValues(u"+111");
  callprefs::RilState state;
  ASSERT_TRUE(callprefs::RemoveAllForwarding(state));
  EXPECT_EQ(Forwarding(), (std::vector<std::string>{"AT+CCFC=0,4", "AT+CCFC=5,4", "AT+CCFC=2,4", "AT+CCFC=3,4",
                                                    "AT+CCFC=1,4"}));
  // The values are emptied, not deleted: a deleted one would read as "-".
  for (const char16_t* name : {u"0", u"1", u"2", u"3"}) EXPECT_EQ(Value(name), u"");
  state.CloseRilHandle();
}

TEST_F(VoiceMailLinkTest, ARefusedReasonStopsTheRemovalAndKeepsTheValues) {
  Options options;
  options.modem = [](modem::Interpreter& m) {
    // Makes the modem answer the second erasure with a CME error. The rule goes in through the
    // start options, so it is there before the first command.
    m.AddRule({"AT+CCFC=5,4", modem::Interpreter::Rule::Kind::kCme, "", 30});
  };
  Start(options);
  SetValues(u"+111");
  callprefs::RilState state;
  EXPECT_FALSE(callprefs::RemoveAllForwarding(state));
  // The refused line is still in the transcript, but reasons 2, 3 and 1 are not sent after it.
  EXPECT_EQ(Forwarding(), (std::vector<std::string>{"AT+CCFC=0,4", "AT+CCFC=5,4"}));
  EXPECT_EQ(Value(u"2"), u"+111");
  state.CloseRilHandle();
}

TEST_F(VoiceMailLinkTest, EnableForwardsTheConditionalCasesToTheNumber) {
  Start();
  callprefs::RilState state;
  ASSERT_TRUE(callprefs::EnableVoiceMailForwarding(state, u"+4917012345", 1));
  const auto lines = Forwarding();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[5], "AT+CCFC=0,2");
  EXPECT_EQ(lines[6], "AT+CCFC=5,3");
  EXPECT_FALSE(Forwarded(0));
  // One registration for reason 5 activates all three single conditional reasons on the SIM.
  for (int reason : {1, 2, 3}) EXPECT_TRUE(Forwarded(reason)) << reason;
  EXPECT_EQ(Value(u"0"), u"");
  for (const char16_t* name : {u"1", u"2", u"3"}) EXPECT_EQ(Value(name), u"+4917012345");
  // The fallback is 0, so 20 proves that the delay was written.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_CURRENT_USER, kForwardKey, u"DelaySeconds", 0), 20u);
  state.CloseRilHandle();
}

// The number is checked before the removal starts; otherwise an empty one would erase the existing
// forwardings and put nothing in their place.
TEST_F(VoiceMailLinkTest, AnEmptyNumberIsRefusedBeforeAnyRequest) {
  Start();
  SetValues(u"+111");
  callprefs::RilState state;
  EXPECT_FALSE(callprefs::EnableVoiceMailForwarding(state, u"", 1));
  EXPECT_TRUE(Forwarding().empty());
  EXPECT_EQ(Value(u"1"), u"+111");
}

}  // namespace
