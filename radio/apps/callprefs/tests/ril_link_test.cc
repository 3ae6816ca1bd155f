// The pages' RIL state against the driver of this process over the simulated modem: the SIM
// STATUS counters, and a wrong PIN2 taking one attempt off on the SIM, seen in the next STATUS.
#include <gtest/gtest.h>

#include "platform/telephony/ril.h"
#include "radio/apps/callprefs/ril_state.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace {

constexpr uint32_t kSimCmdStatus = 6;
constexpr uint32_t kFacilitySimPin2 = 5;
constexpr uint32_t kPasswordPin = 1;

class CallprefsRilLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  bool QueryStatus(callprefs::RilState& state) {
    return state.RunRilRequest(callprefs::kSimStatus, [](platform::HRIL ril) {
      return platform::RIL_SendRestrictedSimCmd(ril, kSimCmdStatus, nullptr, nullptr, 0);
    });
  }
};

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
  ASSERT_TRUE(QueryStatus(state));
  EXPECT_EQ(state.counters().pin2, 2u);
  EXPECT_EQ(state.counters().pin, 3u);

  // Two more wrong ones leave only the PUK2.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(state.RunRilRequest(callprefs::kChangePin2, [](platform::HRIL ril) {
      return platform::RIL_ChangeLockingPassword(ril, kFacilitySimPin2, kPasswordPin, "0000", "1357");
    }));
  }
  ASSERT_TRUE(QueryStatus(state));
  EXPECT_EQ(state.counters().pin2, 0u);
  EXPECT_EQ(state.counters().puk2, 10u);
  EXPECT_EQ(state.pin2_lock_state(), callprefs::kPuk2Required);
  state.CloseRilHandle();
}

}  // namespace
