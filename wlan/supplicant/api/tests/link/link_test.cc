// Links through the exported functions: the timing constants exchanged with the host, the PAE
// timing on the manual clock, EAPOL framing and dispatch, refusals before Initialize, the PMKID
// candidates and authentication events, and the asynchronous link's loop with its queues and its
// identity taken at the start of an authentication.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "records.h"
#include "wlan/supplicant/api/link.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/packet.h"
#include "wlan/supplicant/eap/status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An EAPOL-Start in full: version 1, packet type 1 and a body length of 0 in two bytes.
const Bytes kStart = {1, 1, 0, 0};

// SetUp leaves link_ null, so each test chooses the kind of link and decides when to initialize
// it. The order of those calls is often the very thing tested, so the fixture doesn't initialize
// for them.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YBSTK_CreateContext(&context_), 0u);
    ASSERT_NE(context_, nullptr);
    YBSTK_CONTEXT_CreateIdentity(context_, &identity_);
    YBSTK_IDENTITY_SetUserNameA(identity_, "alice");
    YBSTK_IDENTITY_SetPasswordA(identity_, "pw");
    const uint32_t md5 = 4;
    YBSTK_IDENTITY_SetEapTypes(identity_, &md5, 1);
  }
  // The link goes first, then the identity and context it was given. The null check covers a test
  // that stopped before creating a link.
  void TearDown() override {
    if (link_ != nullptr) YBSTK_Release(reinterpret_cast<kglRefCount*>(link_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(identity_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(context_));
  }
  // The callback is set through the A function for both kinds. The width of the texts in the
  // records therefore follows the function that created the link, as WideLinkSendsUtf16Texts
  // relies on.
  void MakeSync(bool wide = false) {
    (wide ? YBSTK_CONTEXT_CreateLinkSynchronousW : YBSTK_CONTEXT_CreateLinkSynchronousA)(context_, &link_);
    ASSERT_NE(link_, nullptr);
    YBSTK_LINK_SetCallbackA(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host_));
  }
  // Runs one pass and returns the wait in milliseconds that the link asks for. A refused call
  // leaves the variable untouched, so it would read as 0 here; tests of a refusal call
  // YBSTK_LINK_Process themselves with a marker value.
  uint32_t Process() {
    uint32_t timeout = 0;
    YBSTK_LINK_Process(link_, &timeout);
    return timeout;
  }
  void Receive(const Bytes& frame) { YBSTK_LINK_ReceiveEapol(link_, frame.data(), static_cast<uint32_t>(frame.size())); }
  // A wired 802.1X port: no keys follow the authentication.
  void GiveWired8021X() {
    // The length has to be filled in, since a record with length 0 is refused. The fields left at
    // zero give an empty SSID and an all-zero BSSID.
    YBSTK_NETWORK_INFO info{};
    info.length = sizeof info;
    info.ieee8021x_enabled = 1;
    ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, &info), 0u);
  }

  platform::testing::TestDevice device_;
  // Timers move only when a test calls Advance. The asynchronous tests never do, so their links
  // see no time pass, while their waits on done_ run in real time.
  platform::ManualClock clock_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybSuppLink* link_ = nullptr;
  RecordingHost host_;
};

TEST_F(LinkTest, TimingConstantsExchange) {
  MakeSync();
  // A non-null start value shows that the refused call clears the pointer; the return value is 0
  // either way.
  YBSTK_AUTH_SM_CONSTANTS* c = reinterpret_cast<YBSTK_AUTH_SM_CONSTANTS*>(1);
  EXPECT_EQ(YBSTK_LINK_GetAuthStateMachineConstants(link_, &c), 0u);
  EXPECT_EQ(c, nullptr);  // refused before Initialize
  YBSTK_LINK_Initialize(link_);
  YBSTK_LINK_GetAuthStateMachineConstants(link_, &c);
  ASSERT_NE(c, nullptr);
  // The first number is the record's own length, seven fields of 4 bytes. The next two are the
  // authentication period and the held period, read back by name at the end of the test.
  const uint32_t defaults[7] = {28, 30000, 60000, 30000, 2000, 3, 0};
  EXPECT_EQ(std::memcmp(c, defaults, sizeof defaults), 0);
  // Each successful Get hands out a record that the caller frees with YBSTK_Free.
  YBSTK_Free(c);
  // A record of 8 bytes changes only authPeriod; the stored length stays 28.
  const YBSTK_AUTH_SM_CONSTANTS shorter = {8, 1234, 1, 1, 1, 1, 1};
  // Eight bytes cover the length and authPeriod. The 1s behind them lie outside the stated length
  // and must not reach the link.
  YBSTK_LINK_SetAuthStateMachineConstants(link_, &shorter);
  YBSTK_LINK_GetAuthStateMachineConstants(link_, &c);
  const uint32_t expected[7] = {28, 1234, 60000, 30000, 2000, 3, 0};
  EXPECT_EQ(std::memcmp(c, expected, sizeof expected), 0);
  YBSTK_Free(c);
  EXPECT_EQ(YBSTK_LINK_SetAuthStateMachineConstants(link_, nullptr), 0u);  // refused, still 0
  auto* impl = static_cast<ybSuppLinkImp*>(link_);
  EXPECT_EQ(impl->Link().Constants().auth_period, 1234u);
  EXPECT_EQ(impl->Link().Constants().held_period, 60000u);
}

TEST_F(LinkTest, RefusedBeforeInitializeAndCallbackFixedAfter) {
  MakeSync();
  YBSTK_LINK_PortUp(link_);
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
  // 77 can only survive if Process returns without writing the timeout.
  uint32_t timeout = 77;
  YBSTK_LINK_Process(link_, &timeout);
  EXPECT_EQ(timeout, 77u);
  EXPECT_TRUE(host_.records.empty());
  YBSTK_LINK_Initialize(link_);
  RecordingHost other;
  // The late change of callback gives no error that the test could check, so it is detected by
  // which of the two hosts gets the records.
  YBSTK_LINK_SetCallbackW(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&other));
  YBSTK_LINK_SetIdentity(link_, identity_);
  YBSTK_LINK_PortUp(link_);
  EXPECT_TRUE(other.records.empty());
  EXPECT_FALSE(host_.records.empty());  // the old callback stays
  EXPECT_EQ(host_.records.front().object, link_);
  EXPECT_EQ(YBSTK_LINK_Thread(link_), 0u);  // a synchronous link has no loop: at once
}

TEST_F(LinkTest, StartsOnTheManualClockAndAuthenticates) {
  MakeSync();
  YBSTK_LINK_Initialize(link_);
  YBSTK_LINK_SetIdentity(link_, identity_);
  GiveWired8021X();
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(Process(), 2000u);
  // One millisecond short of the 2000 just reported: no frame may leave yet, and the next
  // millisecond sends the first EAPOL-Start.
  clock_.Advance(1999);
  Process();
  EXPECT_TRUE(host_.Frames().empty());
  clock_.Advance(1);
  EXPECT_EQ(Process(), 28000u);  // the 30-second authentication-report wait ends before the next start
  ASSERT_EQ(host_.Frames().size(), 1u);
  EXPECT_EQ(host_.Frames()[0], kStart);
  // The clock now stands at 32000: the first start went out at 2000 and the second is due 30000
  // later. The report wait ended at 30000, in between, and adds no frame of its own.
  clock_.Advance(30000);
  Process();
  EXPECT_EQ(host_.Frames().size(), 2u);

  // EAP-Request/Identity, MD5 challenge, Success: each answered in the frame's EAPOL version.
  Receive(Eapol(0, Eap(eap::kRequest, 7, eap::kTypeIdentity)));
  ASSERT_EQ(host_.Frames().size(), 3u);
  // The response repeats the request's identifier 7, and its data is the identity's user name.
  EXPECT_EQ(host_.Frames()[2], Eapol(0, Eap(eap::kResponse, 7, eap::kTypeIdentity, {'a', 'l', 'i', 'c', 'e'})));
  Receive(Eapol(0, Eap(eap::kRequest, 8, eap::kTypeMd5, {4, 1, 2, 3, 4})));
  ASSERT_EQ(host_.Frames().size(), 4u);
  // 4 bytes of EAPOL header, then the MD5 response: 4 of EAP header, 1 of type, 1 of value size
  // and 16 of digest.
  EXPECT_EQ(host_.Frames()[3].size(), 4u + 22u);
  Receive(Eapol(0, Eap(eap::kSuccessCode, 8)));
  // Searched from the end because records of other types can follow the last status record, so the
  // last record of all may not be a status.
  auto status = std::find_if(host_.records.rbegin(), host_.records.rend(), [](auto& r) { return r.type == 2; });
  ASSERT_NE(status, host_.records.rend());
  const auto& last = *status;
  EXPECT_EQ(last.state, 7u);
  EXPECT_EQ(last.authorized, 1u);
  EXPECT_EQ(last.status_code, 0x1000u);
}

TEST_F(LinkTest, BadFramesAreDropped) {
  MakeSync();
  YBSTK_LINK_Initialize(link_);
  YBSTK_LINK_SetIdentity(link_, identity_);
  GiveWired8021X();
  YBSTK_LINK_PortUp(link_);
  // Counting records of all types means that a dropped frame may cause neither a response nor a
  // status record.
  const size_t before = host_.records.size();
  const Bytes identity_request = Eap(eap::kRequest, 1, eap::kTypeIdentity);
  // Each entry breaks a different check, from the missing buffer down to the EAP header. In the
  // last one the EAPOL length is right, but the EAP packet claims 200 bytes and has 5.
  const Bytes bad[] = {
      {},                                      // nothing
      {2, 0, 0},                               // cut header
      Eapol(0, identity_request, 1),           // body length beyond the frame
      Eapol(3, Bytes(95, 0)),                  // EAPOL-Key: no key handler here
      Eapol(9, identity_request),              // unknown packet type
      Eapol(0, {1, 1, 0, 200, 1}),             // EAP length beyond the body
  };
  for (const Bytes& f : bad) {
    // The empty entry is passed as an explicit null with length 0, because data() of an empty
    // vector may or may not be null.
    YBSTK_LINK_ReceiveEapol(link_, f.empty() ? nullptr : f.data(), static_cast<uint32_t>(f.size()));
  }
  EXPECT_EQ(host_.records.size(), before);
  Receive(Eapol(0, identity_request, 0, 1));  // a good one still works
  ASSERT_FALSE(host_.Frames().empty());
  EXPECT_EQ(host_.Frames().back()[0], 1);  // answered in version 1
}

TEST_F(LinkTest, CandidatesAndAuthenticationEvents) {
  MakeSync();
  YBSTK_LINK_Initialize(link_);
  auto* impl = static_cast<ybSuppLinkImp*>(link_);
  // An 8-byte head and 20 entries of 12 bytes, 248 bytes in all. Entry i starts at 8 + 12 * i.
  std::vector<uint8_t> bytes(8 + 12 * 20);
  auto* list = reinterpret_cast<YBSTK_PMKID_CANDIDATE_LIST*>(bytes.data());
  list->count = 20;
  for (uint8_t i = 0; i < 20; ++i) {
    // The last address byte carries the entry's index and odd entries have the preauthentication
    // flag, so both the order and the flag can be checked in what the link keeps.
    YBSTK_PMKID_CANDIDATE c{{0, 1, 2, 3, 4, i}, {}, i % 2u};
    std::memcpy(bytes.data() + 8 + 12 * i, &c, sizeof c);
  }
  YBSTK_LINK_ReceivePMKIDCandidateListEvent(link_, list);
  const auto& kept = impl->Link().PmkidCandidates();
  // Entries 0 to 15 are kept and 16 to 19 dropped: the limit cuts the end of the list. Entry 15 is
  // odd and has the flag, entry 14 hasn't.
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept[15].bssid[5], 15);
  EXPECT_EQ(kept[15].preauth, 1);
  EXPECT_EQ(kept[14].preauth, 0);

  YBSTK_NETWORK_INFO info{};
  info.length = sizeof info;
  const uint8_t bssid[6] = {0xAA, 1, 2, 3, 4, 5};
  std::memcpy(info.bssid, bssid, 6);
  // The address must equal the BSSID of the network information for the event to count. The 6 at
  // the end is the flags value read back below.
  YBSTK_AUTHENTICATION_EVENT event{sizeof event, {0xAA, 1, 2, 3, 4, 5}, {}, 6};
  YBSTK_LINK_ReceiveAuthenticationEvent(link_, &event);  // no network information yet: ignored
  EXPECT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, &info), 0u);
  YBSTK_AUTHENTICATION_EVENT other{sizeof other, {0xBB, 1, 2, 3, 4, 5}, {}, 1};
  YBSTK_LINK_ReceiveAuthenticationEvent(link_, &other);  // another access point: ignored
  YBSTK_LINK_ReceiveAuthenticationEvent(link_, &event);
  // 6 and the other event's 1 share no bits, so merging the two would read 7.
  EXPECT_EQ(impl->Link().AuthenticationFlags(), 6u);
  // A length of 0 is one of the refusals that does show in the return value.
  info.length = 0;
  EXPECT_EQ(YBSTK_LINK_SetNetworkInfoW(link_, &info), 0x80004005u);
}

TEST_F(LinkTest, WideLinkSendsUtf16Texts) {
  MakeSync(true);
  YBSTK_LINK_Initialize(link_);
  YBSTK_LINK_SetIdentity(link_, identity_);
  std::u16string method, request;
  // Runs for each record while the exchange goes on. Null texts are skipped, so each variable ends
  // with the last text that wasn't empty, copied while the record is at hand.
  host_.extra = [&](YbSuppCallbackRecord* r) {
    auto* s = reinterpret_cast<YbRecordStatus*>(r);
    if (r->type != 2) return;
    if (s->method_description != nullptr) method = static_cast<const char16_t*>(s->method_description);
    if (s->identity_request != nullptr) request = static_cast<const char16_t*>(s->identity_request);
  };
  GiveWired8021X();
  YBSTK_LINK_PortUp(link_);
  ASSERT_NE(host_.First(2), nullptr);
  EXPECT_TRUE(host_.First(2)->texts_null);  // empty texts are null pointers
  // The data of the identity request is the text the network wants shown, and it comes back as
  // identity_request.
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity, {'h', 'i'})));
  Receive(Eapol(0, Eap(eap::kRequest, 2, eap::kTypeMd5, {4, 1, 2, 3, 4})));
  Receive(Eapol(0, Eap(eap::kSuccessCode, 2)));
  EXPECT_EQ(method, u"EAP-MD5Challenge");
  EXPECT_EQ(request, u"hi");
}

// ---- asynchronous link ----------------------------------------------------------------------

class AsyncLinkTest : public LinkTest {
 protected:
  // The callback is set here because it can't be changed after Initialize, which each test calls
  // itself.
  void SetUp() override {
    LinkTest::SetUp();
    YBSTK_CONTEXT_CreateLinkAsynchronousA(context_, &link_);
    ASSERT_NE(link_, nullptr);
    YBSTK_LINK_SetCallbackA(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host_));
    // A manual-reset event, not signalled at first: once set it stays set, so a signal sent before
    // the test starts waiting isn't lost.
    done_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  // A failed ASSERT leaves a test with the loop still running, and destroying a joinable
  // std::thread ends the process. The loop is stopped before done_ is closed, because callbacks on
  // its thread may still set the event, and before the base class releases the link.
  void TearDown() override {
    if (loop_.joinable()) {
      YBSTK_LINK_Terminate(link_);
      loop_.join();
    }
    CloseHandle(done_);
    LinkTest::TearDown();
  }
  void GiveIdentityAndNetwork() {
    YBSTK_LINK_SetIdentity(link_, identity_);
    YBSTK_NETWORK_INFO info{};
    info.length = sizeof info;
    info.ieee8021x_enabled = 1;
    YBSTK_LINK_SetNetworkInfoA(link_, &info);
  }
  // The callback runs on the loop's thread, so it only sets the event and leaves the checks to the
  // test.
  void SignalWhenAuthenticated() {
    host_.extra = [this](YbSuppCallbackRecord* r) {
      if (r->type == 2 && reinterpret_cast<YbRecordStatus*>(r)->state == kPaeAuthenticated) SetEvent(done_);
    };
  }
  // YBSTK_LINK_Thread occupies the new thread until Terminate. result_ is written there and may be
  // read only after the join; the initial 99 differs from the expected 0.
  void RunLoop() {
    loop_ = std::thread([this] { result_ = YBSTK_LINK_Thread(link_); });
  }
  HANDLE done_ = nullptr;
  std::thread loop_;
  uint32_t result_ = 99;
  size_t wanted_ = 0;
};

TEST_F(AsyncLinkTest, SeventeenFramesBeforeTheLoopRuns) {
  YBSTK_LINK_Initialize(link_);
  GiveIdentityAndNetwork();
  YBSTK_LINK_PortUp(link_);
  // With no loop running nothing takes frames out, so they pile up in the queue.
  for (uint8_t id = 1; id <= 17; ++id) Receive(Eapol(0, Eap(eap::kRequest, id, eap::kTypeIdentity)));
  EXPECT_EQ(static_cast<ybSuppLinkAsynchronous*>(link_)->QueuedFrames(), 16u);
  wanted_ = 16;
  host_.extra = [this](YbSuppCallbackRecord* r) {
    // Relies on the host storing a record before it calls extra: otherwise the 16th response would
    // still count 15 frames and the event would never be set.
    if (r->type == 8 && host_.Frames().size() >= wanted_) SetEvent(done_);
  };
  RunLoop();
  ASSERT_EQ(WaitForSingleObject(done_, 10000), WAIT_OBJECT_0);
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  EXPECT_EQ(result_, 0u);
  const auto frames = host_.Frames();
  ASSERT_EQ(frames.size(), 16u);  // the 17th was lost
  // Byte 5 is the EAP identifier, after 4 bytes of EAPOL header and the EAP code. Seeing 1 to 16
  // shows that the newest frame was lost, not the oldest.
  for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(frames[i][5], i + 1) << "in arrival order";
}

TEST_F(AsyncLinkTest, PortUpWithoutNetworkInformationBringsNothingUp) {
  YBSTK_LINK_Initialize(link_);
  YBSTK_LINK_SetIdentity(link_, identity_);
  YBSTK_LINK_PortUp(link_);
  RunLoop();
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  // A synchronous link takes missing network information as an empty network and opens; here the
  // port must not even start connecting.
  for (const auto& r : host_.records) EXPECT_NE(r.state, static_cast<uint32_t>(kPaeConnecting));
  EXPECT_TRUE(host_.Frames().empty());
  EXPECT_FALSE(static_cast<ybSuppLinkImp*>(link_)->Link().Port().Machine().portEnabled);
}

TEST_F(AsyncLinkTest, IdentitySetInsideTheStartedCallbackIsUsed) {
  ybrelonSuppIdentity* bob = nullptr;
  YBSTK_CONTEXT_CreateIdentity(context_, &bob);
  YBSTK_IDENTITY_SetUserNameA(bob, "bob");
  YBSTK_LINK_Initialize(link_);
  GiveIdentityAndNetwork();
  YBSTK_LINK_PortUp(link_);
  Receive(Eapol(0, Eap(eap::kRequest, 3, eap::kTypeIdentity)));
  wanted_ = 1;
  host_.extra = [&](YbSuppCallbackRecord* r) {
    // The started record arrives before the identity response is built, so the swap still affects
    // the request already waiting. The link has to accept this call on its own thread, in the
    // middle of a pass.
    if (r->type == 15) YBSTK_LINK_SetIdentity(link_, bob);  // from inside the callback
    if (r->type == 8 && host_.Frames().size() >= wanted_) SetEvent(done_);
  };
  RunLoop();
  ASSERT_EQ(WaitForSingleObject(done_, 10000), WAIT_OBJECT_0);
  YBSTK_LINK_Terminate(link_);
  loop_.join();  // the records are read once the loop is done with them
  EXPECT_EQ(host_.Frames().back(), Eapol(0, Eap(eap::kResponse, 3, eap::kTypeIdentity, {'b', 'o', 'b'})));
  // This reference belongs to the test, and the fixture knows only identity_.
  YBSTK_Release(reinterpret_cast<kglRefCount*>(bob));
}

TEST_F(AsyncLinkTest, PortUpThenDownBeforeTheLoopDiscardsFrames) {
  YBSTK_LINK_Initialize(link_);
  GiveIdentityAndNetwork();
  // One frame comes before the port up and one after it; neither may be left once the port is
  // down.
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
  YBSTK_LINK_PortUp(link_);
  Receive(Eapol(0, Eap(eap::kRequest, 2, eap::kTypeIdentity)));
  YBSTK_LINK_PortDown(link_);
  EXPECT_EQ(static_cast<ybSuppLinkAsynchronous*>(link_)->QueuedFrames(), 0u);
  uint32_t timeout = 5;
  YBSTK_LINK_Process(link_, &timeout);  // refused on an asynchronous link
  EXPECT_EQ(timeout, 5u);
  RunLoop();
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  EXPECT_EQ(host_.Frames().size(), 0u);
  const auto& port = static_cast<ybSuppLinkImp*>(link_)->Link().Port();
  EXPECT_FALSE(port.Machine().portEnabled);
}

TEST_F(AsyncLinkTest, AuthenticatesWithTheLoopRunningFromTheStart) {
  SignalWhenAuthenticated();
  YBSTK_LINK_Initialize(link_);
  // The loop starts with nothing to do, so the calls below have to reach it while it is already
  // running.
  RunLoop();
  GiveIdentityAndNetwork();
  YBSTK_LINK_PortUp(link_);
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
  Receive(Eapol(0, Eap(eap::kRequest, 2, eap::kTypeMd5, {4, 1, 2, 3, 4})));
  Receive(Eapol(0, Eap(eap::kSuccessCode, 2)));
  ASSERT_EQ(WaitForSingleObject(done_, 10000), WAIT_OBJECT_0);
  YBSTK_LINK_PortDown(link_);
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  EXPECT_EQ(result_, 0u);
  // The success packet gets no response. The clock stands still, so no EAPOL-Start is added to the
  // two either.
  EXPECT_EQ(host_.Frames().size(), 2u);  // the identity and the MD5 response
}

TEST_F(AsyncLinkTest, ASecondAuthenticationWithoutANewIdentitySucceeds) {
  std::atomic<int> authenticated{0};
  host_.extra = [&](YbSuppCallbackRecord* r) {
    // Both conditions are needed: only a status with the port authorized as well counts as a
    // finished authentication, and the test expects exactly one per round.
    if (r->type == 2 && reinterpret_cast<YbRecordStatus*>(r)->state == kPaeAuthenticated &&
        reinterpret_cast<YbRecordStatus*>(r)->authorized == 1) {
      ++authenticated;
      SetEvent(done_);
    }
  };
  YBSTK_LINK_Initialize(link_);
  RunLoop();
  GiveIdentityAndNetwork();
  for (uint8_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The event keeps its signal from the round before; without the reset the second wait would
    // return at once and the port would go down too early.
    ResetEvent(done_);
    YBSTK_LINK_PortUp(link_);
    // Round 0 uses identifiers 1 and 2, round 1 uses 11 and 12, so the second round can't be taken
    // for a repeat of the first.
    const uint8_t id = static_cast<uint8_t>(10 * round + 1);
    Receive(Eapol(0, Eap(eap::kRequest, id, eap::kTypeIdentity)));
    Receive(Eapol(0, Eap(eap::kRequest, id + 1, eap::kTypeMd5, {4, 1, 2, 3, 4})));
    Receive(Eapol(0, Eap(eap::kSuccessCode, id + 1)));
    ASSERT_EQ(WaitForSingleObject(done_, 10000), WAIT_OBJECT_0);
    YBSTK_LINK_PortDown(link_);
  }
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  EXPECT_EQ(authenticated.load(), 2);
  const auto frames = host_.Frames();
  ASSERT_EQ(frames.size(), 4u);
  const Bytes alice = {'a', 'l', 'i', 'c', 'e'};
  // Frames 0 and 1 belong to the first round, so index 2 is the identity response of the second,
  // with identifier 11.
  EXPECT_EQ(frames[2], Eapol(0, Eap(eap::kResponse, 11, eap::kTypeIdentity, alice)));  // the identity in force
}

// A port up and a frame given while a pass runs (here from a callback on the loop's thread): the
// frame reaches the link after that port up, in the next pass, and is answered after it.
TEST_F(AsyncLinkTest, AFrameGivenAfterAPortUpDuringAPassFollowsThatPortUp) {
  int port_ups = 0;
  host_.extra = [&](YbSuppCallbackRecord* r) {
    // The counter goes up only for state 2, and only the first such record acts. The second port
    // up sends the same record, which would otherwise start another port up without end.
    if (r->type == 1 && reinterpret_cast<YbRecordInterfaceState*>(r)->state == 2 && ++port_ups == 1) {
      YBSTK_LINK_PortUp(link_);
      Receive(Eapol(0, Eap(eap::kRequest, 9, eap::kTypeIdentity)));
    }
    if (r->type == 8) SetEvent(done_);
  };
  YBSTK_LINK_Initialize(link_);
  GiveIdentityAndNetwork();
  RunLoop();
  YBSTK_LINK_PortUp(link_);
  ASSERT_EQ(WaitForSingleObject(done_, 10000), WAIT_OBJECT_0);
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  // Both port ups (record 1, state 2) come before the authentication's start and its response.
  std::vector<uint32_t> order;
  for (const auto& r : host_.records) {
    // If the frame had run under the first port up, the 15 would stand between the two 1s.
    if (r.type == 1 && r.value == 2) order.push_back(1);
    if (r.type == 15 || r.type == 8) order.push_back(r.type);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 1, 15, 8}));
  ASSERT_EQ(host_.Frames().size(), 1u);
  EXPECT_EQ(host_.Frames()[0], Eapol(0, Eap(eap::kResponse, 9, eap::kTypeIdentity, {'a', 'l', 'i', 'c', 'e'})));
}

// The loop thread, a host thread handing in frames and another computing a pre-shared key, at
// once: the queue and the key cache have their own locks (run under ThreadSanitizer as well).
TEST_F(AsyncLinkTest, HostThreadsBesideTheLoop) {
  SignalWhenAuthenticated();
  YBSTK_LINK_Initialize(link_);
  RunLoop();
  GiveIdentityAndNetwork();
  YBSTK_LINK_PortUp(link_);
  // One passphrase with three SSIDs gives three different keys, so no result can come from the
  // cache and the count at the end must be 3.
  std::thread psk([this] {
    for (int i = 0; i < 3; ++i) {
      const std::string ssid = "net" + std::to_string(i);
      YBSTK_LINK_PrecomputeWpaPskA(link_, "a passphrase", reinterpret_cast<const uint8_t*>(ssid.data()),
                                   static_cast<uint32_t>(ssid.size()));
    }
  });
  // All three frames come from one thread, since the exchange depends on their order; only the key
  // thread and the loop run against them.
  std::thread frames([this] {
    Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
    Receive(Eapol(0, Eap(eap::kRequest, 2, eap::kTypeMd5, {4, 1, 2, 3, 4})));
    Receive(Eapol(0, Eap(eap::kSuccessCode, 2)));
  });
  // Both helper threads are joined before the ASSERT, which could otherwise leave the test while
  // they are joinable and still using link_.
  frames.join();
  psk.join();
  ASSERT_EQ(WaitForSingleObject(done_, 20000), WAIT_OBJECT_0);
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  EXPECT_EQ(static_cast<ybSuppLinkImp*>(link_)->Link().Keys().PskCache().Computations(), 3u);
}

// The trace line of a flush tells the test that the loop is in its pass.
HANDLE g_flushed = nullptr;
// The trace callback is a plain function and can't capture the fixture, so the event reaches it
// through g_flushed. That has to be set before the callback is installed.
void OnTrace(uint32_t, uint32_t, const char* text, const void*, uint32_t) {
  if (std::strstr(text, "Flushing cached security associations") != nullptr) SetEvent(g_flushed);
}

TEST_F(AsyncLinkTest, CandidatesWaitForTheNextWakeUp) {
  g_flushed = done_;
  YBSTK_SetTraceCallbackA(&OnTrace);
  YBSTK_SetTraceLevel(3);
  YBSTK_LINK_Initialize(link_);
  RunLoop();
  std::vector<uint8_t> bytes(8 + 12 * 20);
  auto* list = reinterpret_cast<YBSTK_PMKID_CANDIDATE_LIST*>(bytes.data());
  list->count = 20;
  for (uint8_t i = 0; i < 20; ++i) bytes[8 + 12 * i + 5] = i;
  YBSTK_LINK_ReceivePMKIDCandidateListEvent(link_, list);  // no wake-up of its own
  bytes.assign(bytes.size(), 0xEE);                        // the link took a copy
  // The candidates were handed over first, so the pass woken by the flush has to pick them up too.
  YBSTK_LINK_FlushCachedSecurityAssociations(link_);       // this one wakes the loop
  ASSERT_EQ(WaitForSingleObject(done_, 10000), WAIT_OBJECT_0);
  YBSTK_LINK_Terminate(link_);
  loop_.join();
  // The trace settings belong to no link and outlast this test. They are reset before TearDown
  // closes the event that OnTrace would set.
  YBSTK_SetTraceLevel(0);
  YBSTK_SetTraceCallbackA(nullptr);
  const auto& kept = static_cast<ybSuppLinkImp*>(link_)->Link().PmkidCandidates();
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept[15].bssid[5], 15);
}

}  // namespace
