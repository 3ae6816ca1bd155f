// The connection manager against the RIL driver and the simulated modem on an in-process line:
// entries and their GUIDs, the connect's command lines and statuses, the data call's end from the
// network, an unanswered dial on the manual clock, release with and without caching.
#include "platform/connmgr/connmgr.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace platform::connmgr {
namespace {

ConnectionInfo Request(const Guid& destination) {
  ConnectionInfo info{};
  info.cbSize = sizeof info;
  info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
  info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
  info.guidDestNet = destination;
  return info;
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

class ConnMgrTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(reg::WriteString(HKEY_LOCAL_MACHINE, u"Comm\\GPRSEntries\\IMS", u"AccessPointName", u"ims"),
              ERROR_SUCCESS);
    ASSERT_EQ(reg::WriteString(HKEY_LOCAL_MACHINE, u"Comm\\GPRSEntries\\Internet", u"AccessPointName",
                               u"internet"),
              ERROR_SUCCESS);
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"ConnMgrTestWindow";
    RegisterClass(&wc);
    window_ = CreateWindow(u"ConnMgrTestWindow", u"w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // The data-mode loop looks at the carrier every 20 ms.
    settings_->SetDword(ril::Root::kLocalMachine, ril::kKeyRil, "DataModeCmdDelay", 20);
    // The driver gives a command more time than a connect waits (the unanswered-dial case).
    settings_->SetDword(ril::Root::kLocalMachine, ril::kKeyRil, "TimeoutAPIDefault", 60000);
    Options options;
    options.modem = [](modem::Interpreter& i) { i.set_escape_guard_ms(0); };
    Start(options);
    manager_ = std::make_unique<ConnectionManager>();
    ASSERT_TRUE(manager_->RegisterForStatusChangeNotification(true, window_));
  }
  void TearDown() override {
    manager_.reset();
    Stop();
    DestroyWindow(window_);
  }

  // The statuses posted to the window so far, waiting until there are `count`.
  std::vector<WPARAM> Statuses(size_t count) {
    const UINT message = RegisterWindowMessage(kStatusMessageName);
    for (int i = 0; i < 1500 && statuses_.size() < count; ++i) {
      MSG msg;
      while (PeekMessage(&msg, window_, message, message, PM_REMOVE)) statuses_.push_back(msg.wParam);
      if (statuses_.size() < count) Sleep(20);
    }
    return statuses_;
  }

  Guid ImsGuid() {
    Guid guid{};
    EXPECT_TRUE(manager_->MapConnectionGuid(u"IMS", &guid));
    return guid;
  }

  testing::TestDevice device_;
  HWND window_ = nullptr;
  std::unique_ptr<ConnectionManager> manager_;
  std::vector<WPARAM> statuses_;
};

TEST(EntryGuidTest, DerivedFromTheNameWhateverItsCase) {
  EXPECT_EQ(EntryGuid(u"IMS"), EntryGuid(u"ims"));
  EXPECT_FALSE(EntryGuid(u"IMS") == EntryGuid(u"Internet"));
  EXPECT_FALSE(EntryGuid(u"IMS") == kInternetDestination);
}

TEST_F(ConnMgrTest, ConnectsThroughTheEntrysAccessPointAndPostsTheStatus) {
  Guid missing{};
  EXPECT_FALSE(manager_->MapConnectionGuid(u"Nowhere", &missing));

  uint64_t handle = 0;
  uint32_t status = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status));
  EXPECT_EQ(status, CONNMGR_STATUS_CONNECTED);
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(Sent("AT+CGDCONT=1,\"IP\",\"ims\",,,"));
  EXPECT_TRUE(Sent("ATD*99***1#"));
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_CONNECTED);
  EXPECT_EQ(Statuses(1), std::vector<WPARAM>{CONNMGR_STATUS_CONNECTED});

  // A second request shares the call: no second dial, no second status.
  const size_t lines = modem_->Transcript().size();
  uint64_t second = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &second, &status));
  EXPECT_NE(second, handle);
  EXPECT_FALSE(Sent("ATD*99***1#", lines));

  // The network ends the call.
  modem_->HangUpData();
  EXPECT_EQ(Statuses(2), (std::vector<WPARAM>{CONNMGR_STATUS_CONNECTED, CONNMGR_STATUS_DISCONNECTED}));
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);

  // The next request dials again.
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status));
  EXPECT_TRUE(Sent("ATD*99***1#", lines + 1));
  EXPECT_EQ(Statuses(3).back(), CONNMGR_STATUS_CONNECTED);
}

// A modem's NO CARRIER can go out among the connection's last data, so that the reader never
// sees it: the driver then reports the carrier's loss only as a change of call state.
TEST_F(ConnMgrTest, ACarrierLostWithoutItsNoCarrierEndsTheConnection) {
  uint64_t handle = 0;
  uint32_t status = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status));
  ASSERT_EQ(Statuses(1), std::vector<WPARAM>{CONNMGR_STATUS_CONNECTED});
  const size_t lines = modem_->Transcript().size();
  // The call ends in the modem and the result text is dropped; the carrier line follows.
  modem_->WithInterpreter([](modem::Interpreter& i) { i.HangUpData(); });
  EXPECT_EQ(Statuses(2), (std::vector<WPARAM>{CONNMGR_STATUS_CONNECTED, CONNMGR_STATUS_DISCONNECTED}));
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);
  EXPECT_TRUE(Sent("AT+CGACT?", lines));
}

TEST_F(ConnMgrTest, TheInternetDestinationTakesTheFirstEntry) {
  uint64_t handle = 0;
  uint32_t status = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(kInternetDestination), 15000, &handle, &status));
  EXPECT_TRUE(Sent("AT+CGDCONT=1,\"IP\",\"ims\",,,"));

  Guid unknown = EntryGuid(u"Nowhere");
  manager_->ReleaseConnection(handle, false);
  EXPECT_FALSE(manager_->EstablishConnectionSync(Request(unknown), 15000, &handle, &status));
  EXPECT_EQ(status, CONNMGR_STATUS_CONNECTIONFAILED);
  EXPECT_EQ(handle, 0u);
}

TEST_F(ConnMgrTest, RefusedDialsGiveTheirStatus) {
  struct Case {
    const char* name;
    const char* answer;
    uint32_t status;
  };
  const Case cases[] = {
      {"error", "\r\nERROR\r\n", CONNMGR_STATUS_CONNECTIONFAILED},
      {"PDP authentication failure", "\r\n+CME ERROR: 149\r\n", CONNMGR_STATUS_AUTHENTICATIONFAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modem_->WithInterpreter([&](modem::Interpreter& i) {
      i.AddRule({"ATD*99", modem::Interpreter::Rule::Kind::kReply, c.answer, 0, true});
    });
    uint64_t handle = 1;
    uint32_t status = 0;
    EXPECT_FALSE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);
  }
  EXPECT_TRUE(Statuses(0).empty());
}

TEST_F(ConnMgrTest, AnUnansweredDialWaitsOutItsTime) {
  modem_->WithInterpreter([](modem::Interpreter& i) {
    i.AddRule({"ATD*99", modem::Interpreter::Rule::Kind::kSilence, "", 0, true});
  });
  ManualClock clock;
  std::promise<DWORD> thread_id;
  auto id = thread_id.get_future();
  uint32_t status = 0;
  uint64_t handle = 1;
  auto done = std::async(std::launch::async, [&] {
    thread_id.set_value(GetCurrentThreadId());
    return manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status);
  });
  const DWORD tid = id.get();
  // The host clock stands still here: poll on the real one.
  for (int i = 0; i < 1500 && !Sent("ATD*99***1#"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The clock moves a second at a time, each once the connecting thread waits, until the
  // connect's 15 s are over: a thread that was still on its way into the wait when the clock
  // moved counts its 15 s from there. 45 s stay short of the driver's own 60 s for the dial, so
  // only the connection manager's wait ends.
  for (int s = 0; s < 45 && done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++s) {
    testing::WaitUntilBlocked(tid);
    clock.Advance(1000);
  }
  const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) clock.Advance(120000);  // let the connect end so the test can
  ASSERT_TRUE(ended) << "the connect still waits after 45 s";
  EXPECT_FALSE(done.get());
  EXPECT_EQ(status, CONNMGR_STATUS_WAITINGCONNECTION);
  EXPECT_EQ(handle, 0u);
}

TEST_F(ConnMgrTest, TheLastReleaseEndsTheCallUnlessCached) {
  uint64_t first = 0, second = 0;
  uint32_t status = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &first, &status));
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &second, &status));
  manager_->ReleaseConnection(first, false);
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_CONNECTED);  // one handle still holds it
  manager_->ReleaseConnection(second, true);
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_CONNECTED);  // cached
  EXPECT_FALSE(Sent("AT+CGACT=0,1"));

  uint64_t third = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &third, &status));
  manager_->ReleaseConnection(third, false);
  EXPECT_TRUE(Sent("AT+CGACT=0,1"));
  EXPECT_EQ(manager_->Status(), CONNMGR_STATUS_DISCONNECTED);
  EXPECT_EQ(Statuses(2), (std::vector<WPARAM>{CONNMGR_STATUS_CONNECTED, CONNMGR_STATUS_DISCONNECTED}));
}

// The detailed status read as a client reads it: a first pass into a small buffer, a second
// into one of the size the first asked for.
std::vector<uint64_t> ReadStatus(ConnectionManager& manager, const ConnectionDetailedStatus** first) {
  std::vector<uint64_t> buffer(96 / 8);
  uint32_t size = 96;
  uint32_t error = manager.QueryDetailedStatus(buffer.data(), &size);
  if (error == ERROR_INSUFFICIENT_BUFFER) {
    EXPECT_GT(size, 96u);
    buffer.assign((size + 7) / 8, 0);
    error = manager.QueryDetailedStatus(buffer.data(), &size);
  }
  EXPECT_EQ(error, static_cast<uint32_t>(ERROR_SUCCESS));
  *first = error == ERROR_SUCCESS ? reinterpret_cast<const ConnectionDetailedStatus*>(buffer.data()) : nullptr;
  return buffer;
}

TEST_F(ConnMgrTest, DestinationsAreTheInternetThenEachEntry) {
  DestinationInfo info{};
  ASSERT_TRUE(manager_->EnumDestinations(0, &info));
  EXPECT_EQ(info.guid, kInternetDestination);
  EXPECT_EQ(std::u16string(info.description), u"My ISP");
  std::vector<std::u16string> names;
  for (uint32_t i = 1; manager_->EnumDestinations(i, &info); ++i) {
    EXPECT_EQ(info.guid, EntryGuid(info.description));
    names.emplace_back(info.description);
  }
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(std::find(names.begin(), names.end(), u"IMS"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"Internet"), names.end());
  EXPECT_FALSE(manager_->EnumDestinations(3, &info));
  EXPECT_FALSE(manager_->EnumDestinations(0, nullptr));
}

TEST_F(ConnMgrTest, DetailedStatusCarriesTheAddressOfTheEntryThatIsUp) {
  const ConnectionDetailedStatus* record = nullptr;
  auto before = ReadStatus(*manager_, &record);
  size_t count = 0;
  for (; record != nullptr; record = record->next, ++count) {
    EXPECT_EQ(record->type, CM_CONNTYPE_CELLULAR);
    EXPECT_EQ(record->subtype, CM_CONNSUBTYPE_CELLULAR_GPRS);
    EXPECT_EQ(record->status, CONNMGR_STATUS_DISCONNECTED);
    EXPECT_EQ(record->addresses, nullptr);
  }
  EXPECT_EQ(count, 2u);

  uint64_t handle = 0;
  uint32_t status = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status));
  EXPECT_TRUE(Sent("AT+CGPADDR=1"));
  auto after = ReadStatus(*manager_, &record);
  const ConnectionDetailedStatus* ims = nullptr;
  for (; record != nullptr; record = record->next) {
    if (std::u16string(record->description) == u"IMS") ims = record;
    else EXPECT_EQ(record->status, CONNMGR_STATUS_DISCONNECTED);
  }
  ASSERT_NE(ims, nullptr);
  EXPECT_EQ(ims->status, CONNMGR_STATUS_CONNECTED);
  EXPECT_EQ(ims->destination, EntryGuid(u"IMS"));
  ASSERT_NE(ims->addresses, nullptr);
  ASSERT_EQ(ims->addresses->count, 1u);
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&ims->addresses->ipv4[0]);
  EXPECT_EQ((std::vector<int>{ip[0], ip[1], ip[2], ip[3]}), (std::vector<int>{10, 2, 3, 4}));

  // The call ends: no entry is up any more.
  modem_->HangUpData();
  Statuses(2);
  auto ended = ReadStatus(*manager_, &record);
  for (; record != nullptr; record = record->next) {
    EXPECT_EQ(record->status, CONNMGR_STATUS_DISCONNECTED);
    EXPECT_EQ(record->addresses, nullptr);
  }

  uint32_t size = 0;
  EXPECT_EQ(manager_->QueryDetailedStatus(nullptr, nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(manager_->QueryDetailedStatus(nullptr, &size), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(size, 96u);
}

TEST_F(ConnMgrTest, ALinkWithoutAnAddressIsListedWithout) {
  modem_->WithInterpreter([](modem::Interpreter& i) { i.packet_data().network_address.clear(); });
  uint64_t handle = 0;
  uint32_t status = 0;
  ASSERT_TRUE(manager_->EstablishConnectionSync(Request(ImsGuid()), 15000, &handle, &status));
  const ConnectionDetailedStatus* record = nullptr;
  auto list = ReadStatus(*manager_, &record);
  bool seen = false;
  for (; record != nullptr; record = record->next) {
    if (record->status != CONNMGR_STATUS_CONNECTED) continue;
    seen = true;
    EXPECT_EQ(std::u16string(record->description), u"IMS");
    EXPECT_EQ(record->addresses, nullptr);
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace platform::connmgr
