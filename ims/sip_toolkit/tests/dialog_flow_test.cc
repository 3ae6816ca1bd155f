// Whole dialogs through the receive and send paths: calls both ways, CANCEL, BYE, forks, the
// no-answer timer and transaction timeouts on the manual clock, and the rollback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ims/sip_toolkit/tests/dialog_fixture.h"

namespace sip::testing {
namespace {

using ::testing::ElementsAre;

// Plays the peer as packet text built by `peerRequest` and `peerResponse` and fed to `receive`,
// while alice's side is driven through the toolkit's form and send calls. Both helpers here leave
// the call object in `dialogs_`, the only place where `receive` looks for a match. A response is
// built by copying headers out of the request it answers, so a test must save `lastSent()` before
// the next send replaces it. The steps are then judged by state numbers, sent text and recorded
// callbacks, and the callback list accumulates through a test, so its counts include the call's
// setup.
class DialogFlowTest : public DialogTest {
 protected:
  // bob calls alice; the INVITE is taken as a new call.
  Ref<Uak_st_callObject> incomingCall(const std::string& extra = "", std::uint32_t cseq = 1) {
    // The branch is fixed because later packets depend on it: a retransmission, a CANCEL and the
    // ACK of a refusal repeat `z9hG4bK-inv1`, while the ACK of a 200 brings a branch of its own.
    Received r = receive(peerRequest("INVITE", cseq, "z9hG4bK-inv1", "", extra));
    EXPECT_EQ(r.decode, kMsgSuccess) << r.code;
    EXPECT_EQ(r.result, 1) << r.code;
    // `receive` keeps the call object only when its last callback is `NewCallReceived` for that
    // object. The count of 1 also means that the helper serves one call per test.
    EXPECT_EQ(dialogs_.size(), 1u);
    // The EXPECTs above do not stop the test, so a failed INVITE gives an empty reference here
    // instead of an access past the end of the vector.
    return dialogs_.empty() ? Ref<Uak_st_callObject>() : dialogs_[0];
  }
  // alice calls bob; the INVITE went out.
  Ref<Uak_st_callObject> outgoingCall() {
    Ref<Uak_st_callObject> co = newOutgoing();
    EXPECT_EQ(uak_ivk_uaMakeCall(co.get(), &err_), 1) << err_.text;
    // `uak_ivk_uaMakeCall` leaves the INVITE in the client transaction's `lastMessage`; nothing
    // goes out until this separate send.
    EXPECT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1) << err_.code << " " << err_.text;
    // `newOutgoing` does not register the call object. Without this line no response would find
    // its dialog, and TearDown would not stop the call's no-answer timer.
    dialogs_.push_back(co);
    return co;
  }
};

TEST_F(DialogFlowTest, IncomingCallAnsweredAcknowledgedAndEndedByThePeer) {
  Ref<Uak_st_callObject> co = incomingCall();
  ASSERT_TRUE(co);
  EXPECT_EQ(co->callInfo->callState, 2u);
  EXPECT_EQ(co->commonInfo->key->callDirection, 2u);
  EXPECT_EQ(co->commonInfo->remoteCseq, 1u);
  ASSERT_EQ(sendResponse(co.get(), 180), 1) << err_.text;
  std::string ringing = lastSent();
  // The INVITE came without a To tag, so the first response brings the one alice chose. It must
  // stay the same in the 200, and the peer has to repeat it in the ACK and the BYE to match the
  // dialog.
  std::string ourTag = tagIn(header(ringing, "To"));
  EXPECT_TRUE(idForm(ourTag, "OVX_")) << ringing;
  EXPECT_EQ(Hooks::Get().sent.back().port, 5070);
  EXPECT_EQ(co->callInfo->callState, 25u);
  ASSERT_EQ(sendResponse(co.get(), 200), 1) << err_.text;
  EXPECT_EQ(tagIn(header(lastSent(), "To")), ourTag);
  EXPECT_EQ(co->callInfo->callState, 9u);

  // The ACK of a 200 is matched through the dialog, hence the new branch, but it keeps the
  // INVITE's CSeq number 1. The BYE below is a new request and counts on to 2.
  Received ack = receive(peerRequest("ACK", 1, "z9hG4bK-ack1", ourTag));
  EXPECT_TRUE(ack.matched);
  EXPECT_EQ(ack.result, kCheckAccept) << ack.code;
  EXPECT_EQ(co->callInfo->callState, 12u);

  Received bye = receive(peerRequest("BYE", 2, "z9hG4bK-bye1", ourTag));
  EXPECT_TRUE(bye.matched);
  EXPECT_EQ(bye.result, kCheckAccept) << bye.code;
  EXPECT_EQ(co->callInfo->callState, 13u);
  // With no record given, the response is formed in `uasTransaction`. The CSeq `2 BYE` checked
  // next shows that this slot has moved on from the INVITE to the BYE.
  ASSERT_EQ(sendResponse(co.get(), 200, "BYE"), 1) << err_.text;
  EXPECT_EQ(header(lastSent(), "CSeq"), "2 BYE");
  EXPECT_THAT(callbackNames(), ElementsAre("NewCallReceived", "CallAcknowledged", "CallTerminateRequest"));
}

TEST_F(DialogFlowTest, RequestOutsideADialogReachesTheAdapterWithItsBodiesStored) {
  Received msg = receive(peerRequest("MESSAGE", 1, "z9hG4bK-msg1", "", "Content-Type: text/plain\r\n", "peer-msg-1",
                                     "hello alice"));
  ASSERT_EQ(msg.result, 1) << msg.code;
  EXPECT_THAT(callbackNames(), ElementsAre("TransactionReceived"));
  // Outside a dialog the request is kept in an overlap record, so the response must be formed with
  // that record. The object is not added to `dialogs_`; `msg.temp` is what the test reaches it
  // through.
  ASSERT_EQ(msg.temp->overlapTransInfo.size(), 1u);
  Uak_st_overlapTransInfo* rec = msg.temp->overlapTransInfo[0].get();
  ASSERT_EQ(rec->msgBodies.size(), 1u);
  ASSERT_TRUE(rec->msgBodies[0]->raw);
  EXPECT_EQ(std::string(rec->msgBodies[0]->raw->buffer.begin(), rec->msgBodies[0]->raw->buffer.end()), "hello alice");
  ASSERT_EQ(sendResponse(msg.temp.get(), 200, "MESSAGE", rec), 1) << err_.text;
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 200");

  // The adapter refusing the callback: 2075, and the adapter's own answer goes out.
  Hooks::Get().onCallback = [](const CallbackEvent&) { return 0; };
  // The hook now returns 0, so `uak_ivk_uaHandleCall` gives 0 and `receive` builds the answer
  // itself: 400, because 481 is used only when the result is 1.
  Received refused = receive(peerRequest("OPTIONS", 1, "z9hG4bK-opt1", "", "", "peer-opt-1"));
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.code, kErrCallback);
  EXPECT_TRUE(refused.answered);
}

TEST_F(DialogFlowTest, RetransmittedInviteIsAbsorbedWithoutACallback) {
  Ref<Uak_st_callObject> co = incomingCall();
  ASSERT_EQ(sendResponse(co.get(), 180), 1);
  std::size_t sent = Hooks::Get().sent.size();
  Received again = receive(peerRequest("INVITE", 1, "z9hG4bK-inv1"));
  // Same branch and same CSeq: the packet ends at decoding, so `receive` returns before it
  // compares any dialog, and the callback count stays at the 1 of the new call.
  EXPECT_EQ(again.decode, kMsgDrop);
  EXPECT_EQ(Hooks::Get().callbacks.size(), 1u);
  EXPECT_EQ(Hooks::Get().sent.size(), sent + 1) << "the layer answers with the last response";
  ASSERT_EQ(sendResponse(co.get(), 486), 1);
  // The ACK of a refusal belongs to the INVITE's transaction and so repeats its branch, unlike the
  // ACK of a 200.
  Received ack = receive(peerRequest("ACK", 1, "z9hG4bK-inv1", tagIn(header(lastSent(), "To"))));
  EXPECT_EQ(ack.result, kCheckAccept) << ack.code;
  EXPECT_EQ(Hooks::Get().callbacks.back().name, "FailedCallAcknowledged");
  EXPECT_EQ(co->callInfo->callState, 1u);
}

TEST_F(DialogFlowTest, OutgoingCallAcceptedAcknowledgedAndEndedHere) {
  Ref<Uak_st_callObject> co = outgoingCall();
  std::string invite = lastSent();
  EXPECT_EQ(Hooks::Get().sent.back().port, 5070);
  EXPECT_EQ(Hooks::Get().sent.back().transport, kSendDatagram);
  EXPECT_EQ(co->commonInfo->transportScheme, 1u);
  EXPECT_EQ(header(invite, "Max-Forwards"), "70");
  EXPECT_EQ(co->callInfo->callState, 3u);
  ASSERT_TRUE(co->uacTransaction->inviteKey);
  // Both keys agree as long as the INVITE is the last request sent. They part at the BYE below,
  // where the INVITE's key must survive.
  EXPECT_EQ(co->uacTransaction->inviteKey, co->uacTransaction->lastKey);

  Received ringing = receive(peerResponse(invite, 180, "bob-1"));
  EXPECT_TRUE(ringing.matched);
  EXPECT_EQ(ringing.result, kCheckAccept) << ringing.code;
  EXPECT_EQ(co->callInfo->callState, 26u);
  // The ringing response starts the no-answer timer, and the 200 must clear it again, or it would
  // still fire in an answered call.
  EXPECT_NE(co->commonInfo->noAnswerTimer, 0u);
  Received ok200 = receive(peerResponse(invite, 200, "bob-1"));
  EXPECT_EQ(ok200.result, kCheckAccept) << ok200.code;
  EXPECT_EQ(co->commonInfo->noAnswerTimer, 0u);
  EXPECT_EQ(co->callInfo->callState, 8u);
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
  EXPECT_EQ(co->callInfo->callState, 12u);
  EXPECT_EQ(tagIn(header(lastSent(), "To")), "bob-1");
  std::size_t before = Hooks::Get().callbacks.size();
  Received again = receive(peerResponse(invite, 200, "bob-1"));
  // Either layer may absorb the repeat: when decoding drops it, `result` is still its initial -1,
  // so the two outcomes need separate checks. What counts is that no second `CallAccepted` is
  // reported.
  EXPECT_TRUE(again.decode == kMsgDrop || again.result == kCheckIgnore) << "a 200 again after the ACK";
  EXPECT_EQ(Hooks::Get().callbacks.size(), before);

  ASSERT_EQ(uak_ivk_uaTerminateCall(co.get(), &err_), 1) << err_.text;
  ASSERT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1) << err_.text;
  std::string bye = lastSent();
  // The INVITE took number 1 and the ACK does not advance the count, so the BYE gets 2.
  EXPECT_EQ(header(bye, "CSeq"), "2 BYE");
  EXPECT_NE(co->uacTransaction->lastKey, co->uacTransaction->inviteKey) << "the BYE keeps the INVITE key";
  EXPECT_EQ(co->uacTransaction->inviteKey->method, "INVITE");
  EXPECT_EQ(co->callInfo->callState, 14u);
  Received done = receive(peerResponse(bye, 200, "bob-1"));
  EXPECT_EQ(done.result, kCheckAccept) << done.code;
  EXPECT_THAT(callbackNames(), ElementsAre("InProgress", "CallAccepted", "CallTerminated"));
}

TEST_F(DialogFlowTest, ByeWithAWrongTagIsAnswered481AndLeavesTheDialog) {
  Ref<Uak_st_callObject> co = incomingCall();
  ASSERT_EQ(sendResponse(co.get(), 200), 1);
  std::string ourTag = tagIn(header(lastSent(), "To"));
  ASSERT_EQ(receive(peerRequest("ACK", 1, "z9hG4bK-ack1", ourTag)).result, kCheckAccept);
  // Only the tags differ: the dialog is the candidate, and the tag check refuses the BYE.
  Received bye = receive(peerRequest("BYE", 2, "z9hG4bK-bye1", "forged"));
  // `matched` only says that a dialog was picked, here with match value 2; the refusal shows in
  // `result` and `code`.
  EXPECT_TRUE(bye.matched);
  EXPECT_EQ(bye.result, kCheckError);
  EXPECT_EQ(bye.code, kErrRefused481);
  EXPECT_TRUE(bye.answered);
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 481");
  EXPECT_EQ(tagIn(header(lastSent(), "To")), ourTag) << "the response names the dialog's tag";
  EXPECT_EQ(co->callInfo->callState, 12u);
  // A BYE of another Call-ID matches nothing: 481 with "No Call Exists".
  Received stray = receive(peerRequest("BYE", 2, "z9hG4bK-bye2", "forged", "", "peer-call-9"));
  EXPECT_FALSE(stray.matched);
  EXPECT_EQ(stray.result, 0);
  EXPECT_EQ(stray.code, kErrNoCall);
  EXPECT_TRUE(stray.answered);
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 481");
  // The two are `NewCallReceived` and `CallAcknowledged`; neither BYE reached the adapter as a
  // callback.
  EXPECT_EQ(Hooks::Get().callbacks.size(), 2u);
}

TEST_F(DialogFlowTest, CancelOfAPendingInviteIsReportedOnItsOwnCallObject) {
  Ref<Uak_st_callObject> co = incomingCall();
  ASSERT_EQ(sendResponse(co.get(), 180), 1);
  Received wrongBranch = receive(peerRequest("CANCEL", 1, "z9hG4bK-other"));
  EXPECT_FALSE(wrongBranch.matched) << "a CANCEL matches only the INVITE's branch";
  Received cancel = receive(peerRequest("CANCEL", 1, "z9hG4bK-inv1"));
  ASSERT_TRUE(cancel.matched);
  EXPECT_EQ(cancel.result, kCheckAccept) << cancel.code;
  ASSERT_EQ(Hooks::Get().callbacks.back().name, "CancelReceived");
  EXPECT_NE(Hooks::Get().callbacks.back().callObject, co.get()) << "reported with the temporary call object";
  // The adapter answers the CANCEL from its call object and ends the INVITE with 487.
  Uak_st_callObject* temp = cancel.temp.get();
  EXPECT_EQ(Hooks::Get().callbacks.back().callObject, temp);
  ASSERT_EQ(sendResponse(temp, 200, "CANCEL"), 1) << err_.text;
  EXPECT_EQ(header(lastSent(), "CSeq"), "1 CANCEL");
  ASSERT_EQ(sendResponse(co.get(), 487), 1) << err_.text;
  EXPECT_EQ(receive(peerRequest("ACK", 1, "z9hG4bK-inv1", tagIn(header(lastSent(), "To")))).result, kCheckAccept);
  EXPECT_EQ(Hooks::Get().callbacks.back().name, "FailedCallAcknowledged");
}

TEST_F(DialogFlowTest, ForkedRingingBecomesACallObjectOfItsOwn) {
  Ref<Uak_st_callObject> co = outgoingCall();
  std::string invite = lastSent();
  ASSERT_EQ(receive(peerResponse(invite, 180, "fork-a")).result, kCheckAccept);
  Received second = receive(peerResponse(invite, 180, "fork-b"));
  EXPECT_EQ(second.result, kCheckAccept);
  // Taking a fork sets a code although the result is an accept, so a caller cannot treat a nonzero
  // code alone as failure.
  EXPECT_EQ(second.code, kErrForkTaken);
  ASSERT_EQ(Hooks::Get().callbacks.back().name, "ForkedResponseReceived");
  Uak_st_callObject* fork = Hooks::Get().callbacks.back().callObject;
  EXPECT_EQ(Hooks::Get().callbacks.back().mainCallObject, co.get());
  EXPECT_EQ(tagIn(std::string(";tag=") + std::string(toolkit_detail::tagOf(fork->commonInfo->to.body.get()))), "fork-b");
  EXPECT_EQ(fork->callInfo->callState, 26u);
  // The fork rings independently and so has its own timer. `receive` has already put it in
  // `dialogs_`, which lets TearDown stop that timer too.
  EXPECT_NE(fork->commonInfo->noAnswerTimer, 0u);
  EXPECT_NE(fork->commonInfo->noAnswerTimer, co->commonInfo->noAnswerTimer);
  EXPECT_EQ(toolkit_detail::tagOf(co->commonInfo->to.body.get()), "fork-a");
  // A storm of forks: each gets its call object and nothing is left at the end.
  for (int i = 0; i < 20; ++i) receive(peerResponse(invite, 180, "storm-" + std::to_string(i)));
  // The original call, `fork-b` and the 20 storm forks make 22. `adoptForks` rereads the whole
  // callback list after each matched packet, so it must skip the objects it already knows.
  EXPECT_EQ(dialogs_.size(), 22u);
  EXPECT_EQ(receive(peerResponse(invite, 486, "fork-a")).result, kCheckAccept);
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
  EXPECT_EQ(tagIn(header(lastSent(), "To")), "fork-a");
}

TEST_F(DialogFlowTest, NoAnswerTimerFiresAfter180000MsWithCode15AndTheOverrideFlag) {
  Ref<Uak_st_callObject> co = outgoingCall();
  std::string invite = lastSent();
  // Clears what sending the INVITE may have started, so the checks below see only timers started
  // by the 180.
  Hooks::Get().started.clear();
  ASSERT_EQ(receive(peerResponse(invite, 180, "bob-1")).result, kCheckAccept);
  ASSERT_FALSE(Hooks::Get().started.empty());
  EXPECT_EQ(Hooks::Get().started.back().durationMs, 180000u);
  EXPECT_EQ(Hooks::Get().started.back().kind, kNoAnswerTimerType);
  std::uint32_t flagInside = 0;
  // The flag is 1 only while the report runs and is 0 again afterwards, so it has to be copied
  // from inside the hook.
  Hooks::Get().onTimeout = [&](const TimeoutReport& t) {
    if (t.timerId == kNoAnswerTimeoutCode) flagInside = t.callObject->commonInfo->overrideFlag;
  };
  // A second 180 restarts the same timer.
  clock_.Advance(100000);
  ASSERT_EQ(receive(peerResponse(invite, 180, "bob-1")).result, kCheckAccept);
  // The second 180 came at 100000 ms and moved the expiry from 180000 to 280000. This step reaches
  // 279999, where an unrestarted timer would already have fired; the next millisecond is the exact
  // limit.
  clock_.Advance(179999);
  Hooks::Get().RunDue();
  EXPECT_TRUE(Hooks::Get().timeouts.empty());
  clock_.Advance(1);
  Hooks::Get().RunDue();
  ASSERT_EQ(Hooks::Get().timeouts.size(), 1u);
  EXPECT_EQ(Hooks::Get().timeouts[0].timerId, kNoAnswerTimeoutCode);
  EXPECT_EQ(Hooks::Get().timeouts[0].callObject, co.get());
  EXPECT_EQ(flagInside, 1u);
  EXPECT_EQ(co->commonInfo->overrideFlag, 0u);
  EXPECT_EQ(co->commonInfo->noAnswerTimer, 0u);
  ASSERT_EQ(uak_ivk_uaCancelCall(co.get(), &err_), 1) << err_.text;
  ASSERT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1) << err_.text;
  EXPECT_EQ(co->commonInfo->cancelState, 1u);
  std::string cancel = lastSent();
  EXPECT_EQ(header(cancel, "Via"), header(invite, "Via")) << "the CANCEL reuses the INVITE's branch";
  EXPECT_EQ(tagIn(header(cancel, "To")), "") << "a CANCEL's To has no tag";
  // The 200 completes only the CANCEL, moving `cancelState` from 1 to 2. The INVITE stays open
  // until its own 487 arrives, and that one needs an ACK.
  EXPECT_EQ(receive(peerResponse(cancel, 200, "bob-1")).result, kCheckAccept);
  EXPECT_EQ(co->commonInfo->cancelState, 2u);
  EXPECT_EQ(receive(peerResponse(invite, 487, "bob-1")).result, kCheckAccept);
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
  EXPECT_THAT(callbackNames(), ElementsAre("InProgress", "InProgress", "CancelCompleted", "CallFailed"));
}

// A stateful proxy answers our CANCEL itself, with a To tag of its own rather than the early
// dialog's: the answer still completes the CANCEL, and the 487 of the called side ends the call.
TEST_F(DialogFlowTest, CancelAnsweredByAProxyWithItsOwnTagCompletes) {
  Ref<Uak_st_callObject> co = outgoingCall();
  const std::string invite = lastSent();
  ASSERT_EQ(receive(peerResponse(invite, 180, "bob-1")).result, kCheckAccept);
  ASSERT_EQ(uak_ivk_uaCancelCall(co.get(), &err_), 1) << err_.text;
  ASSERT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1) << err_.text;
  const std::string cancel = lastSent();
  EXPECT_EQ(receive(peerResponse(cancel, 200, "proxy-7")).result, kCheckAccept);
  EXPECT_EQ(co->commonInfo->cancelState, 2u);
  EXPECT_EQ(receive(peerResponse(invite, 487, "bob-1")).result, kCheckAccept);
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
  // No `ForkedResponseReceived` appears: the unknown tag on a CANCEL's answer must not open a fork
  // as it would on a ringing response.
  EXPECT_THAT(callbackNames(), ElementsAre("InProgress", "CancelCompleted", "CallFailed"));
}

TEST_F(DialogFlowTest, NoAnswerTimerInTheTerminatedStateAbortsTheCall) {
  // Must be set before the packet, because each event context copies the value when it is built.
  // Left at 0, the timer runs 180000 ms, as the test above shows.
  noAnswerTime_ = 5000;
  Ref<Uak_st_callObject> co = outgoingCall();
  ASSERT_EQ(receive(peerResponse(lastSent(), 180, "bob-1")).result, kCheckAccept);
  EXPECT_EQ(Hooks::Get().started.back().durationMs, 5000u) << "the event context's no-answer time";
  // Set by hand to steer the expiry. In state 26, where the 180 leaves the call, the adapter would
  // get a timeout report; in 17 it gets none and the transaction goes at once.
  co->callInfo->callState = 17;
  clock_.Advance(5000);
  Hooks::Get().RunDue();
  EXPECT_TRUE(Hooks::Get().timeouts.empty());
  EXPECT_EQ(uak_fn_uaTxnStore().entries, 0u) << "the INVITE transaction was aborted";
}

TEST_F(DialogFlowTest, TransactionTimeoutIsReportedWithTheOverrideFlagSet) {
  Ref<Uak_st_callObject> co = outgoingCall();
  // Starts at 9, a value the flag is not expected to have, so a hook that never ran cannot pass
  // for a flag of 0 or 1.
  std::uint32_t flagInside = 9;
  Hooks::Get().onTimeout = [&](const TimeoutReport& t) { flagInside = t.callObject->commonInfo->overrideFlag; };
  // No response is fed in, so the INVITE runs into its limit: 31900 ms is still quiet, and one
  // more step of 100 reaches 32000.
  runClock(31900);
  EXPECT_TRUE(Hooks::Get().timeouts.empty());
  runClock(100);
  ASSERT_EQ(Hooks::Get().timeouts.size(), 1u);
  EXPECT_EQ(Hooks::Get().timeouts[0].timerId, 1u);
  EXPECT_EQ(Hooks::Get().timeouts[0].callObject, co.get());
  EXPECT_EQ(flagInside, 1u);
  EXPECT_EQ(co->commonInfo->overrideFlag, 0u);
}

TEST_F(DialogFlowTest, ABodyThatCannotBeStoredLeavesCallTransactionAndMediaStatesAsBefore) {
  Ref<Uak_st_callObject> co = incomingCall();
  ASSERT_EQ(sendResponse(co.get(), 200), 1);
  std::string ourTag = tagIn(header(lastSent(), "To"));
  ASSERT_EQ(receive(peerRequest("ACK", 1, "z9hG4bK-ack1", ourTag)).result, kCheckAccept);
  co->mediaInfo->mediaState = 3;
  const std::uint32_t state = co->callInfo->callState, uas = co->uasTransaction->txnState;
  // A re-INVITE with an offer, decoded as the adapter does; its body list then holds a body the
  // store cannot take.
  Ref<Uak_st_callObject> temp = newCall();
  // Done by hand because `receive` decodes and updates in one go, leaving no moment to change the
  // body list in between.
  Ref<Uak_st_eventContext> ev = packetContext(1, "127.0.0.2", -1);
  std::string text = peerRequest("INVITE", 2, "z9hG4bK-re1", ourTag, "Content-Type: application/sdp\r\n",
                                 "peer-call-1", kSdp);
  // The length is taken before the terminator is added, so the decoder gets a terminated buffer
  // whose count leaves out the final zero.
  std::size_t len = text.size();
  text.push_back('\0');
  std::uint32_t options = 0;
  Uak_st_error err;
  ASSERT_EQ(uak_ivk_uaDecodeMessage(temp.get(), text.data(), &options, len, nullptr, ev.get(), &err), kMsgSuccess);
  // The empty entry goes behind the valid SDP body, so the list is not bad from its start and the
  // update has to fail as a whole.
  toolkit_detail::heldMessage(temp.get())->bodies.push_back(Ref<SipMsgBody>());
  EXPECT_EQ(uak_ivk_uaUpdateCallDetails(co.get(), temp.get(), ev.get(), &err), kCheckError);
  EXPECT_EQ(co->callInfo->callState, state);
  EXPECT_EQ(co->uasTransaction->txnState, uas);
  EXPECT_EQ(co->mediaInfo->mediaState, 3u);
  EXPECT_EQ(Hooks::Get().callbacks.size(), 2u) << "no re-INVITE callback";
  // The same re-INVITE whole goes through and moves the states.
  Ref<Uak_st_overlapTransInfo> none;
  // The failed update leaves the request unanswered in `temp`. Refusing it with 500 from there
  // closes that transaction without touching the dialog.
  ASSERT_EQ(uak_ivk_uaRejectRequest(temp.get(), profile_.get(), 500, &none, &err), 1);
  ASSERT_EQ(uak_ivk_uaSendCallToPeer(temp.get(), temp->uasTransaction->lastMessage.get(), 0x41, 0, nullptr, &err), 1);
  // A new branch and CSeq 3 make this a new request; with the old branch it would count as a
  // repeat of the one just refused.
  Received again = receive(peerRequest("INVITE", 3, "z9hG4bK-re2", ourTag, "Content-Type: application/sdp\r\n",
                                       "peer-call-1", kSdp));
  EXPECT_EQ(again.result, kCheckAccept) << again.code;
  EXPECT_EQ(co->callInfo->callState, 4u);
  EXPECT_EQ(Hooks::Get().callbacks.back().name, "ReInviteReceived");
  ASSERT_EQ(sendResponse(co.get(), 488), 1) << err_.text;
}

TEST_F(DialogFlowTest, HighestLegalCseqGoesThroughAndTheNextIsRefused) {
  Received top = receive(peerRequest("INVITE", 2147483647u, "z9hG4bK-big"));
  EXPECT_EQ(top.result, 1) << top.code;
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0]->commonInfo->remoteCseq, 2147483647u);
  ASSERT_EQ(sendResponse(dialogs_[0].get(), 486), 1);
  EXPECT_EQ(header(lastSent(), "CSeq"), "2147483647 INVITE");
  // The other Call-ID keeps it away from the first dialog, so the new-call path judges it. A
  // result of 0 instead of -1 shows that decoding succeeded and the refusal came later.
  Received over = receive(peerRequest("INVITE", 2147483648u, "z9hG4bK-over", "", "", "peer-call-2"));
  EXPECT_EQ(over.result, 0);
  EXPECT_EQ(over.code, kErrCseqTooLarge);
}

TEST_F(DialogFlowTest, InviteWithAToTagForNoDialogIsAStray) {
  Received r = receive(peerRequest("INVITE", 1, "z9hG4bK-s", "unknown-tag"));
  // A stray counts as handled, hence 1, but it is not kept as a dialog. `receive` sees the
  // callback's name and sends the 481 itself.
  EXPECT_EQ(r.result, 1);
  EXPECT_THAT(callbackNames(), ElementsAre("StrayRequestReceived"));
  EXPECT_TRUE(dialogs_.empty());
}

}  // namespace
}  // namespace sip::testing
