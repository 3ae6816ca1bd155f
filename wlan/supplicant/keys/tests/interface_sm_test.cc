// The interface-state sub-machine: every transition of its table, the hold after port up (only
// ever shortened) and the notifications in order.
#include <gtest/gtest.h>

#include <string>

#include "wlan/supplicant/keys/interface_sm.h"

namespace {

struct Log : ybrelonSuppInterfaceObserver {
  std::string seen;
  void InterfaceConnected() override { seen += "U"; }
  void InterfaceDisconnected() override { seen += "D"; }
  void RoamingStarted() override { seen += "R"; }
};

using SM = ybrelonSuppInterfaceSM;

TEST(InterfaceSM, TransitionTable) {
  struct Case {
    const char* name;
    uint32_t hold;
    std::vector<uint32_t> before;  // events that bring the machine to its start state
    uint32_t event;
    uint32_t state;
    const char* notifications;  // of `event` alone
  };
  const Case cases[] = {
      {"initial, tick", 0, {}, SM::kTick, SM::kDown, "D"},
      {"initial, restart", 0, {}, SM::kRestart, SM::kDown, "D"},
      {"initial, port up", 0, {}, SM::kPortUp, SM::kDown, "D"},
      {"initial, authenticated: down then up", 0, {}, SM::kAuthenticated, SM::kUp, "DU"},
      {"down stays on tick", 0, {SM::kTick}, SM::kTick, SM::kDown, ""},
      {"down stays on restart", 0, {SM::kTick}, SM::kRestart, SM::kDown, ""},
      {"down stays on port up", 3000, {SM::kTick}, SM::kPortUp, SM::kDown, ""},
      {"down, authenticated", 0, {SM::kTick}, SM::kAuthenticated, SM::kUp, "U"},
      {"up stays on tick", 0, {SM::kAuthenticated}, SM::kTick, SM::kUp, ""},
      {"up stays on authenticated", 0, {SM::kAuthenticated}, SM::kAuthenticated, SM::kUp, ""},
      {"up, restart", 3000, {SM::kAuthenticated}, SM::kRestart, SM::kDown, "D"},
      {"up, port up without a hold: down at once", 0, {SM::kAuthenticated}, SM::kPortUp, SM::kDown, "D"},
      {"up, port up with a hold", 3000, {SM::kAuthenticated}, SM::kPortUp, SM::kHolding, "R"},
      {"holding, restart: down at once", 3000, {SM::kAuthenticated, SM::kPortUp}, SM::kRestart, SM::kDown, "D"},
      {"holding, authenticated", 3000, {SM::kAuthenticated, SM::kPortUp}, SM::kAuthenticated, SM::kUp, "U"},
      {"holding, tick with time left", 3000, {SM::kAuthenticated, SM::kPortUp}, SM::kTick, SM::kHolding, ""},
      {"holding, port up with time left", 3000, {SM::kAuthenticated, SM::kPortUp}, SM::kPortUp, SM::kHolding, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    SM sm(&log);
    sm.SetHoldAfterPortUp(c.hold);
    for (uint32_t e : c.before) sm.Event(e);
    log.seen.clear();
    sm.Event(c.event);
    EXPECT_EQ(sm.state(), c.state);
    EXPECT_EQ(log.seen, c.notifications);
  }
}

TEST(InterfaceSM, RoamWithinTheHoldIsNeverADisconnection) {
  Log log;
  SM sm(&log);
  sm.SetHoldAfterPortUp(3000);
  sm.Event(SM::kAuthenticated);
  EXPECT_TRUE(sm.ever_up());
  log.seen.clear();
  sm.Event(SM::kPortUp);
  uint32_t timeout = 60000;
  sm.NextTimeout(&timeout);
  EXPECT_EQ(timeout, 3000u);
  sm.Elapse(2000);
  sm.Tick();
  EXPECT_EQ(sm.state(), SM::kHolding);
  sm.Event(SM::kAuthenticated);
  EXPECT_EQ(log.seen, "RU");
  EXPECT_EQ(sm.remaining(), 1000u);  // left over; the link's passes age it while up
  sm.Elapse(1000);

  // The same without the authentication: the hold runs out and the tick reports down.
  log.seen.clear();
  sm.Event(SM::kPortUp);
  sm.Elapse(2999);
  sm.Tick();
  EXPECT_EQ(log.seen, "R");
  sm.Elapse(1);
  sm.Tick();
  EXPECT_EQ(log.seen, "RD");
  timeout = 500;
  sm.NextTimeout(&timeout);
  EXPECT_EQ(timeout, 500u);  // no hold runs: the caller's value stands
}

TEST(InterfaceSM, ARunningHoldIsOnlyShortened) {
  Log log;
  SM sm(&log);
  sm.SetHoldAfterPortUp(5000);
  sm.Event(SM::kAuthenticated);
  sm.Event(SM::kPortUp);
  sm.Elapse(4000);
  sm.Event(SM::kPortUp);  // a second port up while holding does not restart the hold
  EXPECT_EQ(sm.remaining(), 1000u);
  sm.Event(SM::kAuthenticated);
  sm.SetHoldAfterPortUp(400);
  sm.Event(SM::kPortUp);  // 1000 left but the configured hold is shorter: 400
  EXPECT_EQ(sm.remaining(), 400u);
  sm.Elapse(1000);
  EXPECT_EQ(sm.remaining(), 0u);  // stops at 0
}

}  // namespace
