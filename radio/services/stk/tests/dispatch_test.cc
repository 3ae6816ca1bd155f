// Notification dispatch: routing by class to the registered handlers, the event mask, the
// driver's own notifications, and payloads of any size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/dispatch.h"

namespace stk {
namespace {

// Serves as the handler for several classes at once and writes to one list, so a test can check
// the order of calls across classes as well as their arguments.
class Recorder : public CRilAllEventHandler {
 public:
  void OnRing(const void*, uint32_t size) override { seen.push_back("ring " + std::to_string(size)); }
  void OnDisconnect(uint32_t v) override { seen.push_back("disconnect " + std::to_string(v)); }
  void OnCurrentLineChanged(uint32_t v) override { seen.push_back("line " + std::to_string(v)); }
  void OnCallStateChanged() override { seen.push_back("state"); }
  void OnEquipmentStateChanged(const void*, uint32_t size) override { seen.push_back("equipment " + std::to_string(size)); }
  void OnRadioPresenceChanged(uint32_t v) override { seen.push_back("presence " + std::to_string(v)); }
  void OnStkCommand(const void* data, uint32_t size) override {
    // Built from pointer and size, since the payload carries no terminating zero that could be
    // relied on.
    seen.push_back("command " + std::string(static_cast<const char*>(data), size));
  }
  void OnStkCallSetup(uint32_t v) override { seen.push_back("setup " + std::to_string(v)); }
  void OnStkEvent(const void*, uint32_t size) override { seen.push_back("event " + std::to_string(size)); }
  void OnStkSessionEnd() override { seen.push_back("end"); }
  void OnRegHome() override { seen.push_back("home"); }
  std::vector<std::string> seen;
};

// Counts the calls the dispatcher makes to its host instead of acting on them.
class Host : public DispatcherHost {
 public:
  void RestartRadio() override { ++restarts; }
  void OnSimInit() override { ++sim_inits; }
  int restarts = 0, sim_inits = 0;
};

// The dispatcher is declared last because it is given the event signal, the host and the handler:
// they exist before it and outlive it.
class StkDispatch : public ::testing::Test {
 protected:
  // The registration handler is left out on purpose of UnregisteredClassesAreDropped, which sets
  // it halfway through.
  StkDispatch() : dispatcher_(events_, &host_) {
    dispatcher_.SetCallHandler(&handler_);
    dispatcher_.SetRadioStateHandler(&handler_);
    dispatcher_.SetStkHandler(&handler_);
  }
  // Sends a four-byte payload, which is why records that show a size read "ring 4" or "event 4".
  void Notify(uint32_t code, uint32_t dword) { dispatcher_.OnNotify(code, &dword, sizeof dword); }
  platform::testing::TestDevice device_;
  StkEventSignal events_;
  Host host_;
  Recorder handler_;
  CRilDispatcher dispatcher_;
};

TEST_F(StkDispatch, CallEventsReachTheHandlerAndTheMask) {
  Notify(0x00010001, 7);
  Notify(0x00010003, 16);
  Notify(0x00010005, 0);
  Notify(0x0001000C, 2);
  Notify(0x0001000D, 0);  // out of the range: dropped
  EXPECT_EQ(handler_.seen, (std::vector<std::string>{"ring 4", "disconnect 16", "state", "line 2"}));
  // A zero timeout tests the event without waiting; it has to come before Take, which empties the
  // mask.
  EXPECT_EQ(WaitForSingleObject(events_.Event(), 0), WAIT_OBJECT_0);
  // The state and line changes reached the handler but left no bit in the mask.
  EXPECT_EQ(events_.Take(), kEventRing | kEventDisconnect);
  EXPECT_EQ(events_.Peek(), 0u);
}

TEST_F(StkDispatch, UnregisteredClassesAreDropped) {
  Notify(0x00040001, 2);  // registration: no handler registered
  Notify(0x00020001, 0);
  Notify(0x00080001, 0);
  Notify(0x00400005, 0);
  Notify(0x01000001, 0);
  EXPECT_TRUE(handler_.seen.empty());
  EXPECT_EQ(events_.Peek(), 0u);
  dispatcher_.SetRegistrationHandler(&handler_);
  Notify(0x00040001, 2);
  // Status 9 calls nothing that is recorded, so two notifications leave a single "home". The ones
  // dropped earlier are not replayed once a handler is set.
  Notify(0x00040001, 9);
  EXPECT_EQ(handler_.seen, std::vector<std::string>{"home"});
}

// Codes ending in A1 and A3 are handled as toolkit notifications too: A1 is recorded as a command,
// just like 01. Six notifications leave five records, so one of the last two has no callback.
TEST_F(StkDispatch, ToolkitNotificationsWithTheirAliases) {
  dispatcher_.OnNotify(0x00200001, "D0", 2);
  dispatcher_.OnNotify(0x002000A1, "D1", 2);
  Notify(0x00200002, 1);
  Notify(0x002000A3, 0);
  dispatcher_.OnNotify(0x00200004, nullptr, 0);
  Notify(0x00200005, 0);
  EXPECT_EQ(handler_.seen,
            (std::vector<std::string>{"command D0", "command D1", "setup 1", "event 4", "end"}));
}

TEST_F(StkDispatch, MinimumFunctionalityLeavesOnlyTheRadioBit) {
  // Bits set beforehand show that the radio-off record replaces the mask instead of adding to it.
  events_.Or(kEventRing | kEventConnect | kEventDisconnect);
  // Five 32-bit words, the first being the record's own size: 5 * 4 = 20.
  uint32_t record[5] = {20, 0x1, 1, 0, 0};
  dispatcher_.OnNotify(0x00800001, record, sizeof record);
  EXPECT_EQ(events_.Peek(), kEventRadioOff);
  EXPECT_LT(dispatcher_.PendingEquipmentQuery(), 0);  // no RIL connection: the query failed
  // Emptied so that the next Peek shows the effect of the next record alone.
  events_.Take();
  uint32_t support[5] = {20, 0x4, 0, 0, 2};
  dispatcher_.OnNotify(0x00800001, support, sizeof support);
  EXPECT_EQ(events_.Peek(), kEventRadioOff);
  events_.Take();
  uint32_t full[5] = {20, 0x1, 4, 0, 0};
  dispatcher_.OnNotify(0x00800001, full, sizeof full);
  EXPECT_EQ(events_.Peek(), 0u);
  // A short record is read as far as it goes.
  dispatcher_.OnNotify(0x00800001, full, 6);
  Notify(0x00800002, 1);
  EXPECT_EQ(handler_.seen,
            (std::vector<std::string>{"equipment 20", "equipment 20", "equipment 20", "equipment 6", "presence 1"}));
}

TEST_F(StkDispatch, DriverNotifications) {
  // Two values that differ by one show that just 0x6F17 asks for the restart.
  Notify(0x80000006, 0x6F18);
  EXPECT_FALSE(dispatcher_.RestartAfterTextRequested());
  Notify(0x80000006, 0x6F17);
  EXPECT_TRUE(dispatcher_.RestartAfterTextRequested());
  Notify(0x8000000B, 0);
  EXPECT_EQ(host_.restarts, 1);
  ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"IdleModeText", u"Welcome"),
            ERROR_SUCCESS);
  Notify(0x8000003B, 0);
  EXPECT_EQ(host_.sim_inits, 1);
  // The default "gone" would come back if the value had been deleted; an empty string shows that
  // it was kept and blanked.
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"IdleModeText", u"gone"), u"");
  // An unknown driver code is ignored, and none of the codes above reaches the handlers.
  Notify(0x80000099, 0);
  EXPECT_TRUE(handler_.seen.empty());
}

// Sends seven codes with no data, with a single byte, and with a size but a null pointer. The
// calls must not read past what they are given.
TEST_F(StkDispatch, PayloadsOfAnySize) {
  uint8_t byte = 0xFF;
  for (uint32_t code : {0x00010003u, 0x0001000Cu, 0x00200002u, 0x00800001u, 0x00800002u, 0x80000006u, 0x00040001u}) {
    dispatcher_.OnNotify(code, nullptr, 0);
    dispatcher_.OnNotify(code, &byte, 1);
    dispatcher_.OnNotify(code, nullptr, 100);  // a size without data counts as none
  }
  // A missing number reads as 0.
  EXPECT_EQ(handler_.seen[0], "disconnect 0");
  // The lone 0xFF byte must not be taken for 0x6F17.
  EXPECT_FALSE(dispatcher_.RestartAfterTextRequested());
}

}  // namespace
}  // namespace stk
