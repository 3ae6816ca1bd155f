// The SIM manager's locked-state query and Mailstart's use of it, over the RIL proxy, a driver in
// this process and the simulated modem: each answer is the modem's SIM as it stands at the query.
#include <gtest/gtest.h>

#include <optional>

#include "platform/telephony/sim_manager.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "shell/setup/mailstart.h"

namespace {

using ril::harness::ProxyLinkTest;
using Lock = modem::SimCard::Lock;

class MailstartSimStateTest : public ProxyLinkTest {
 protected:
  void StartWith(Lock lock) {
    Options options;
    options.modem = [lock](modem::Interpreter& m) { m.sim().lock = lock; };
    Start(options);
  }
  // The query through a session of the test's own: {result, state}.
  std::pair<uint32_t, uint32_t> Query() {
    platform::HSIM sim = nullptr;
    EXPECT_EQ(platform::SimInitialize(0, nullptr, nullptr, &sim), platform::kSimOk);
    uint32_t state = 0xFFFFFFFF;
    const uint32_t result = platform::SimGetPhoneLockedState(sim, &state);
    EXPECT_EQ(platform::SimDeinitialize(sim), platform::kSimOk);
    return {result, state};
  }
};

TEST_F(MailstartSimStateTest, TheStateIsTheModemsSim) {
  struct Case {
    Lock lock;
    uint32_t state;
  };
  const Case cases[] = {
      {Lock::kReady, platform::kSimLockReady}, {Lock::kPin, platform::kSimLockPin}, {Lock::kPuk, platform::kSimLockPuk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lock));
    StartWith(c.lock);
    const size_t from = modem_->Transcript().size();
    EXPECT_EQ(Query(), std::make_pair(platform::kSimOk, c.state));
    EXPECT_TRUE(Sent("AT+CPIN?", from));
    EXPECT_EQ(shell::setup::SimManagerLockedState(), std::optional<DWORD>(c.state));
    Stop();
  }
}

// Asked again, the answer follows the SIM: the PIN entered makes it ready.
TEST_F(MailstartSimStateTest, EachQueryAsksTheSimAgain) {
  StartWith(Lock::kPin);
  EXPECT_EQ(shell::setup::SimManagerLockedState(), std::optional<DWORD>(platform::kSimLockPin));
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().lock = Lock::kReady; });
  EXPECT_EQ(shell::setup::SimManagerLockedState(), std::optional<DWORD>(platform::kSimLockReady));
}

// Without a SIM the query fails with the SIM manager's error, and Mailstart has no state (its wait
// for the SIM ends).
TEST_F(MailstartSimStateTest, WithoutASimTheQueryFails) {
  StartWith(Lock::kAbsent);
  EXPECT_EQ(Query().first, platform::kSimENoSim);
  EXPECT_EQ(shell::setup::SimManagerLockedState(), std::nullopt);
}

TEST_F(MailstartSimStateTest, WithTheRadioOffTheQueryFails) {
  StartWith(Lock::kReady);
  ASSERT_EQ(Await(platform::RIL_SetEquipmentState(ril_, ril::kEquipmentStateReceiverOff)).first, ril::kResultOk);
  EXPECT_EQ(Query().first, platform::kSimERadioOff);
  EXPECT_EQ(shell::setup::SimManagerLockedState(), std::nullopt);
}

TEST_F(MailstartSimStateTest, NullArgumentsAreRefused) {
  StartWith(Lock::kReady);
  platform::HSIM sim = nullptr;
  ASSERT_EQ(platform::SimInitialize(0, nullptr, nullptr, &sim), platform::kSimOk);
  EXPECT_EQ(platform::SimGetPhoneLockedState(sim, nullptr), platform::kSimEInvalidArg);
  uint32_t state = 0;
  EXPECT_EQ(platform::SimGetPhoneLockedState(nullptr, &state), platform::kSimEInvalidArg);
  EXPECT_EQ(platform::SimDeinitialize(sim), platform::kSimOk);
}

// No driver to reach: no session, no state.
TEST(MailstartSimStateNoDriverTest, NoDriverNoState) {
  EXPECT_EQ(shell::setup::SimManagerLockedState(), std::nullopt);
}

}  // namespace
