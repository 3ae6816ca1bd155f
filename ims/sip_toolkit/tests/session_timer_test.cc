/*
 * Covers the session timer of a call: the headers it adds to requests and answers, the choice of
 * refresher, the computed durations, and what happens on expiry. The tests set fields of the
 * call's timer record directly, then form messages or start the timer and inspect the resulting
 * text. Time is driven by hand: a ManualClock is advanced and RunDue then fires what is due.
 * Expiry asks the application through a hook, and that answer together with the refresher role
 * leads to a re-INVITE, a BYE or nothing.
 */
#include <gtest/gtest.h>

#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/media.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/tests/form_fixture.h"
#include "platform/kernel/clock.h"

namespace sip::testing {
namespace {

// The session of an established call: one PCMU audio stream.
Ref<Uak_st_sessionParam> currentSession() {
  // EXPECT is used throughout because this helper returns a value. The origin, address and port
  // set below reappear in the SDP lines that the refresh test looks for, so the two must change
  // together.
  Uak_st_error err;
  Ref<Uak_st_sessionParam> set;
  Ref<Uak_st_mediaStream> audio;
  Ref<Uak_st_codec> pcmu;
  EXPECT_EQ(uak_ivk_uaInitSessionParam(&set, &err), 1);
  EXPECT_EQ(uak_ivk_uaInitMediaStream(&audio, &err), 1);
  EXPECT_EQ(uak_ivk_uaInitCodec(&pcmu, &err), 1);
  set->originUser = "ue";
  set->originSessionId = 1234;
  set->originVersion = 7;
  set->originAddrType = "IP4";
  set->originAddress = "10.0.0.5";
  set->sessionName = "call";
  set->connection = make<SdpConnection>();
  set->connection->netType = "IN";
  set->connection->addrType = "IP4";
  set->connection->address = "10.0.0.5";
  pcmu->payload = 0;
  pcmu->codec = 0;
  audio->mediaType = kMediaAudio;
  audio->port = 49170;
  audio->codecs.push_back(pcmu);
  set->mediaStreams.push_back(audio);
  // The count is stored apart from the list and is set by hand to match the one stream added.
  set->numMediaStreams = 1;
  return set;
}

class SessionTimerTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // A borrowed pointer into the call object; it stays valid while co_ keeps the same timer
    // record.
    st_ = co_->sessionTimer.get();
  }
  Uak_st_sessionTimerInfo* st_ = nullptr;
};

TEST_F(SessionTimerTest, InviteCarriesIntervalAndRefresherOptionsNothing) {
  st_->sessionInterval = 1800;
  st_->refresher = kRefresherLocal;
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1) << err_.text;
  std::string inv = text(co_->uacTransaction->lastMessage.get());
  // The refresher is stored as local or remote but sent as a role. We send this INVITE, so local
  // becomes "uac".
  EXPECT_NE(inv.find("\r\nSession-Expires: 1800;refresher=uac\r\n"), std::string::npos) << inv;
  EXPECT_NE(inv.find("\r\nSupported: timer\r\n"), std::string::npos) << inv;
  EXPECT_EQ(inv.find("Min-SE"), std::string::npos) << inv;
  // Zero is a meaningful value here, not an empty one: the next test writes it by hand to make the
  // timer headers appear in an answer to INVITE.
  EXPECT_EQ(st_->pendingRequest, 0u);
  Ref<Uak_st_overlapTransInfo> rec;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
  ASSERT_EQ(uak_ivk_uaMakeTransaction("OPTIONS", co_.get(), rec.get(), &err_), 1) << err_.text;
  std::string opt = text(rec->lastMessage.get());
  EXPECT_EQ(opt.find("Session-Expires"), std::string::npos) << opt;
  EXPECT_EQ(opt.find("timer"), std::string::npos) << opt;
}

TEST_F(SessionTimerTest, AnswersCarryMinSeRefresherAndRequire) {
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  // No pending session-timer request: a 422 gets none of the headers.
  ASSERT_EQ(uak_ivk_uaFormResponse(422, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  EXPECT_EQ(text(co_->uasTransaction->lastMessage.get()).find("Min-SE"), std::string::npos);
  // Marks the INVITE as the pending timer request. The same 422 formed again now carries Min-SE,
  // with 10 when the test has set no minimum of its own.
  st_->pendingRequest = 0;
  ASSERT_EQ(uak_ivk_uaFormResponse(422, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  EXPECT_NE(text(co_->uasTransaction->lastMessage.get()).find("\r\nMin-SE: 10\r\n"), std::string::npos);
  st_->minSe = 90;
  ASSERT_EQ(uak_ivk_uaFormResponse(422, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  EXPECT_NE(text(co_->uasTransaction->lastMessage.get()).find("\r\nMin-SE: 90\r\n"), std::string::npos);
  st_->sessionInterval = 1800;
  // The peer sent the INVITE, so remote is written as "uac" here, the reverse of the outgoing
  // case. The 200 also requires the timer extension.
  st_->refresher = kRefresherRemote;
  ASSERT_EQ(uak_ivk_uaFormResponse(200, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  std::string ok = text(co_->uasTransaction->lastMessage.get());
  EXPECT_NE(ok.find("\r\nSession-Expires: 1800;refresher=uac\r\n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("\r\nRequire: timer\r\n"), std::string::npos) << ok;
}

TEST_F(SessionTimerTest, RefresherNegotiationAndDurations) {
  st_->refresher = kRefresherRemote;
  // The peer has not declared timer support, so it cannot be left as refresher and the role falls
  // back to none. With support declared, the second call keeps the remote role.
  uak_fn_uaNegotiateRefresher(co_.get());
  EXPECT_EQ(st_->refresher, kRefresherNone);
  st_->refresher = kRefresherRemote;
  st_->peerSupportsTimer = 1;
  uak_fn_uaNegotiateRefresher(co_.get());
  EXPECT_EQ(st_->refresher, kRefresherRemote);

  Ref<SipMessage> m = decode(response(200, "INVITE", 1, "Supported: 100rel, TIMER\r\n"));
  // The starting value 9 is neither possible answer, so the checks prove that the function writes
  // its result. The match ignores case and finds "TIMER" behind another option.
  std::uint32_t supported = 9;
  ASSERT_EQ(uak_fn_uaIsSupportedSessionTimer(co_.get(), m.get(), &supported, &err_), 1);
  EXPECT_EQ(supported, 1u);
  Ref<SipMessage> none = decode(response(200, "INVITE", 1, "Supported: 100rel\r\n"));
  ASSERT_EQ(uak_fn_uaIsSupportedSessionTimer(co_.get(), none.get(), &supported, &err_), 1);
  EXPECT_EQ(supported, 0u);

  // A local refresher acts at half the interval: 1800 / 2 = 900, or 890 when restarted after a
  // refresh. The remote rows fit the interval less the smaller of 10 seconds and a third: 1800 -
  // 10 = 1790, and 27 - 9 = 18. With no refresher or no interval the result is 0, which the start
  // function refuses.
  struct Case {
    std::uint32_t refresher, interval, afterRefresh, seconds;
  } cases[] = {{kRefresherRemote, 1800, 0, 1790}, {kRefresherLocal, 1800, 0, 900}, {kRefresherLocal, 1800, 1, 890},
               {kRefresherRemote, 27, 0, 18},     {kRefresherNone, 1800, 0, 0},    {kRefresherLocal, 0, 0, 0}};
  for (const Case& c : cases) {
    Uak_st_sessionTimerInfo info;
    info.refresher = c.refresher;
    info.sessionInterval = c.interval;
    EXPECT_EQ(uak_fn_uaSessionTimerDuration(&info, c.afterRefresh), c.seconds) << c.refresher << " " << c.interval;
  }
}

TEST_F(SessionTimerTest, TimerRunsOnTheAdaptersTimersAndHoldsTheCall) {
  platform::ManualClock clock;
  EXPECT_EQ(uak_fn_uaStartSessionTimer(co_.get(), 0, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  ASSERT_EQ(uak_fn_uaStartSessionTimer(co_.get(), 1790, &err_), 1);
  ASSERT_EQ(Hooks::Get().started.size(), 1u);
  // The duration is passed in seconds and reaches the adapter in milliseconds, 1790 * 1000.
  EXPECT_EQ(Hooks::Get().started[0].durationMs, 1790000u);
  EXPECT_EQ(Hooks::Get().started[0].kind, kSessionTimerType);
  // The running timer holds its own reference to the call, so the call cannot disappear before
  // expiry. Stopping gives that reference back and resets the timer id to 0.
  EXPECT_EQ(co_->refCount, 2);
  ASSERT_EQ(uak_fn_uaStopSessionTimer(co_.get(), &err_), 1);
  EXPECT_EQ(co_->refCount, 1);
  EXPECT_EQ(co_->sessionTimer->timer, 0u);
  EXPECT_EQ(Hooks::Get().PendingTimers(), 0u);
  // With the id already 0 there is nothing to stop, and the second call reports failure.
  EXPECT_EQ(uak_fn_uaStopSessionTimer(co_.get(), &err_), 0);
}

TEST_F(SessionTimerTest, ExpiryDoesNothingWhenTheAdapterGivesNoAnswer) {
  platform::ManualClock clock;
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  co_->callInfo->callState = 12;
  co_->mediaInfo->mediaState = 3;
  // The call is made ready for a refresh, with a current session and a local refresher, so that
  // the lack of a new message can be put down to the unanswered hook.
  co_->mediaInfo->current = currentSession();
  st_->sessionInterval = 1800;
  st_->refresher = kRefresherLocal;
  st_->pendingRequest = 2;
  // Holding a reference keeps the old message alive, so its address cannot be reused by a new one
  // and the pointer comparison below stays meaningful.
  Ref<SipMessage> before = co_->uacTransaction->lastMessage;
  ASSERT_EQ(uak_fn_uaStartSessionTimer(co_.get(), 900, &err_), 1);
  clock.Advance(900000);
  EXPECT_EQ(Hooks::Get().RunDue(), 1);
  ASSERT_EQ(Hooks::Get().sessionTimeouts.size(), 1u);
  EXPECT_EQ(co_->uacTransaction->lastMessage.get(), before.get());
  // The fired timer has released the call, and no other timer was started in its place.
  EXPECT_EQ(co_->refCount, 1);
  EXPECT_EQ(Hooks::Get().PendingTimers(), 0u);
}

TEST_F(SessionTimerTest, ExpiryRefreshesOrEndsTheCall) {
  platform::ManualClock clock;
  // Returning 1 tells the expiry code that the application answered. The same answer serves both
  // halves of this test, so the refresher role alone decides between refreshing and ending the
  // call.
  Hooks::Get().onSessionTimeout = [](std::uint32_t* act, std::uint32_t* update) {
    *act = 1;
    *update = 0;
    return 1;
  };
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  co_->callInfo->callState = 12;
  co_->mediaInfo->mediaState = 3;
  co_->mediaInfo->current = currentSession();
  st_->sessionInterval = 1800;
  st_->refresher = kRefresherLocal;
  st_->pendingRequest = 2;
  ASSERT_EQ(uak_fn_uaStartSessionTimer(co_.get(), 900, &err_), 1);
  clock.Advance(900000);
  EXPECT_EQ(Hooks::Get().RunDue(), 1);
  std::string reinvite = text(co_->uacTransaction->lastMessage.get());
  EXPECT_TRUE(reinvite.starts_with("INVITE ")) << reinvite;
  // The first INVITE used CSeq 1, so the refresh within the same dialog takes 2.
  EXPECT_NE(reinvite.find("\r\nCSeq: 2 INVITE\r\n"), std::string::npos) << reinvite;
  EXPECT_NE(reinvite.find("\r\nSession-Expires: 1800;refresher=uac\r\n"), std::string::npos) << reinvite;
  // The refresh offers the current session again and remembers it as the last offer.
  EXPECT_NE(reinvite.find("\r\nContent-Type: application/sdp\r\n"), std::string::npos) << reinvite;
  EXPECT_NE(reinvite.find("\r\no=ue 1234 7 IN IP4 10.0.0.5\r\n"), std::string::npos) << reinvite;
  EXPECT_NE(reinvite.find("\r\nm=audio 49170 RTP/AVP 0\r\n"), std::string::npos) << reinvite;
  EXPECT_EQ(co_->mediaInfo->lastOffer, co_->mediaInfo->current);
  ASSERT_EQ(Hooks::Get().started.size(), 2u);
  // The refresh starts a new timer with the after-refresh duration, 900 - 10 = 890 seconds.
  EXPECT_EQ(Hooks::Get().started[1].durationMs, 890000u);
  // The restarted timer has to be stopped first. Due after 890 seconds, it would otherwise run out
  // within the 1790 seconds advanced below and disturb the count of fired timers.
  ASSERT_EQ(uak_fn_uaStopSessionTimer(co_.get(), &err_), 1);

  st_->refresher = kRefresherRemote;
  ASSERT_EQ(uak_fn_uaStartSessionTimer(co_.get(), 1790, &err_), 1);
  clock.Advance(1790000);
  EXPECT_EQ(Hooks::Get().RunDue(), 1);
  std::string bye = text(co_->uacTransaction->lastMessage.get());
  // When the peer was to refresh and the time ran out, the call is ended. No timer follows, so the
  // count of references returns to 1.
  EXPECT_TRUE(bye.starts_with("BYE ")) << bye;
  EXPECT_EQ(co_->refCount, 1);
}

TEST_F(SessionTimerTest, RefreshNeedsTheCurrentSessionAndNoOfferOutstanding) {
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  co_->callInfo->callState = 12;
  co_->mediaInfo->mediaState = 3;
  // Two conditions are tested one at a time: first the current session is missing, then it is
  // present but an offer is open. Both give the same error code, so the state set before each call
  // tells them apart.
  EXPECT_EQ(uak_ivk_uaFormRefresh(co_.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrCallObjectMember);
  co_->mediaInfo->current = currentSession();
  co_->mediaInfo->mediaState = 1;  // our own offer still unanswered
  EXPECT_EQ(uak_ivk_uaFormRefresh(co_.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrCallObjectMember);
  EXPECT_EQ(co_->commonInfo->localCseq, 1u);  // no second INVITE was made
  co_->mediaInfo->mediaState = 3;
  // With both conditions met, the refresh takes the next CSeq and carries the session as a single
  // SDP body.
  ASSERT_EQ(uak_ivk_uaFormRefresh(co_.get(), &err_), 1) << err_.text;
  EXPECT_EQ(co_->commonInfo->localCseq, 2u);
  ASSERT_EQ(co_->uacTransaction->lastMessage->bodies.size(), 1u);
  EXPECT_EQ(co_->uacTransaction->lastMessage->bodies[0]->kind, SipBodySdp);
}

}  // namespace
}  // namespace sip::testing
