// Matching of received messages to transactions, the sends each state takes, reliable
// provisional responses and strays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/sip_toolkit/tests/txn_fixture.h"

namespace sip::testing {
namespace {

// Drives the transaction layer through the fixture's Send, Receive and Advance, then checks the
// match result, the state number read through the returned key, the live transactions and what the
// hooks recorded. Messages are built from a Fields value that is copied and altered, so a test can
// change one matching field and keep the rest. Order matters: a request must be sent or received
// before its response, ACK or PRACK can find a transaction. Sends are checked the same way, by the
// error code and by whether the count of sent texts moved.
Fields withTo(Fields f, const std::string& tag) {
  f.toTag = tag;
  return f;
}

// The branch is a parameter because the two kinds of ACK differ in it: the ACK of a failure
// response reuses the INVITE's branch, the ACK of a 2xx has a new one. The CSeq number stays that
// of the INVITE, which the match needs.
Fields ackOf(Fields f, const std::string& toTag, const std::string& branch) {
  f.method = "ACK";
  f.toTag = toTag;
  f.branch = branch;
  return f;
}

// INVITE client.

TEST_F(TxnTest, RepeatedFailureResponseResendsTheAckAndAnotherCodeIsConsumed) {
  Fields f;
  Ref<Uak_st_txnKey> key;
  ASSERT_EQ(Send(requestText(f), 0, nullptr, &key), kErrNone);
  EXPECT_EQ(Receive(responseText(180, withTo(f, "b1"))), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 1u);
  // Without the 180 this span would hold two retransmissions, at 500 and 1500 ms, and the count
  // below would be 3.
  Advance(2000);
  EXPECT_EQ(hooks().sent.size(), 1u);  // a provisional response stops the retransmissions
  // The final response leaves the transaction in state 2, where it waits for the caller to send
  // the ACK; the layer sends none by itself.
  EXPECT_EQ(Receive(responseText(486, withTo(f, "b1"))), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 2u);
  EXPECT_EQ(Receive(responseText(486, withTo(f, "b1"))), kTxnRetransmission);  // before the ACK
  EXPECT_EQ(hooks().sent.size(), 1u);
  // The ACK goes out through the transaction, which moves to state 3 and from then on can repeat
  // this ACK when the failure response comes again.
  ASSERT_EQ(Send(requestText(ackOf(f, "b1", f.branch))), kErrNone);
  EXPECT_EQ(StateOf(key), 3u);
  EXPECT_EQ(hooks().sent.size(), 2u);
  EXPECT_EQ(Receive(responseText(486, withTo(f, "b1"))), kTxnRetransmission);
  // ASSERT rather than EXPECT, because the next check reads the last sent text.
  ASSERT_EQ(hooks().sent.size(), 3u);
  EXPECT_EQ(LastSentStartLine(), "ACK sip:bob@192.0.2.2 SIP/2.0");
  // A 487 after the 486 is still absorbed, but it is not the response that was acknowledged, so no
  // ACK goes out and the count stays at 3.
  EXPECT_EQ(Receive(responseText(487, withTo(f, "b1"))), kTxnRetransmission);
  EXPECT_EQ(hooks().sent.size(), 3u);
  // Timer D ends it without a report.
  Advance(32000);
  EXPECT_EQ(live(), 0u);
  EXPECT_TRUE(hooks().timeouts.empty());
}

// A stream does not lose or repeat the response, so there is nothing to wait for after the ACK.
// Over UDP the same exchange stays in state 3 until timer D.
TEST_F(TxnTest, AckOverTcpEndsTheInviteClientAtOnce) {
  Fields f;
  ASSERT_EQ(Send(requestText(f), kTransportStream), kErrNone);
  EXPECT_EQ(Receive(responseText(603, withTo(f, "b1"))), kTxnPassUp);
  ASSERT_EQ(Send(requestText(ackOf(f, "b1", f.branch)), kTransportStream), kErrNone);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().sent.size(), 2u);
  EXPECT_EQ(hooks().sent[1].transport, kSendStream);
}

// A forked INVITE can be accepted by several phones, each with its own To tag. Each accepted fork
// needs its own ACK, so each gets its own transaction and its own key.
TEST_F(TxnTest, SecondSuccessWithAnotherToTagMakesASibling) {
  Fields f;
  Ref<Uak_st_txnKey> key;
  ASSERT_EQ(Send(requestText(f), 0, nullptr, &key), kErrNone);
  Ref<Uak_st_txnKey> first, second;
  EXPECT_EQ(Receive(responseText(200, withTo(f, "forkA")), &first), kTxnPassUp);
  EXPECT_EQ(StateOf(first), 2u);
  // The 2xx switches the branch rule off in the stored key. With the flag left at 1, the ACK
  // further down, which has a new branch, would not find its fork.
  EXPECT_EQ(first->branchFlag, 0u);
  EXPECT_EQ(Receive(responseText(200, withTo(f, "forkB")), &second), kTxnPassUp);
  EXPECT_EQ(live(), 2u);
  EXPECT_EQ(second->toTag, "forkB");
  EXPECT_EQ(StateOf(second), 2u);
  // The sibling needs the flag off as well, since it is the one acknowledged below.
  EXPECT_EQ(second->branchFlag, 0u);
  // The first fork's 2xx again, before its ACK, is consumed.
  EXPECT_EQ(Receive(responseText(200, withTo(f, "forkA"))), kTxnRetransmission);
  EXPECT_EQ(live(), 2u);
  // The ACK of a 2xx carries a branch of its own and still finds its fork.
  ASSERT_EQ(Send(requestText(ackOf(f, "forkB", "z9hG4bK-ack"))), kErrNone);
  // Only the To tag tells the forks apart here, so the ACK for forkB must leave forkA in state 2,
  // still waiting for its own.
  EXPECT_EQ(StateOf(second), 3u);
  EXPECT_EQ(StateOf(first), 2u);
  // A repeated 2xx after the ACK brings the stored ACK out again. Its branch shows that the text
  // sent is the ACK and not the INVITE.
  EXPECT_EQ(Receive(responseText(200, withTo(f, "forkB"))), kTxnRetransmission);
  EXPECT_NE(hooks().sent.back().text.find("branch=z9hG4bK-ack"), std::string::npos);
}

// The first three responses meet an empty store. After the INVITE is sent, each further response
// differs from it in one field (branch, CSeq number, CSeq method or From tag), and one difference
// is enough to make it stray.
TEST_F(TxnTest, ResponsesWithoutTheirTransactionAreStray) {
  Fields f;
  EXPECT_EQ(Receive(responseText(180, f)), kTxnStray);
  EXPECT_EQ(Receive(responseText(200, withTo(f, "x"))), kTxnStray);
  EXPECT_EQ(Receive(responseText(486, withTo(f, "x"))), kTxnStray);
  ASSERT_EQ(Send(requestText(f)), kErrNone);
  Fields other = f;
  other.branch = "z9hG4bK-other";
  EXPECT_EQ(Receive(responseText(180, other)), kTxnStray);
  Fields cseq = f;
  cseq.cseq = 2;
  EXPECT_EQ(Receive(responseText(180, cseq)), kTxnStray);
  Fields method = f;
  // A response has no method on its start line, so the method in CSeq is what ties it to a
  // request.
  method.cseqMethod = "BYE";
  EXPECT_EQ(Receive(responseText(200, method)), kTxnStray);
  Fields from = f;
  from.fromTag = "other";
  EXPECT_EQ(Receive(responseText(180, from)), kTxnStray);
  // The INVITE is still the only transaction: strays neither create one nor end one.
  EXPECT_EQ(live(), 1u);
}

TEST_F(TxnTest, ResponseBelow100IsStray) {
  Fields f;
  ASSERT_EQ(Send(requestText(f)), kErrNone);
  // The decoder refuses such a status line; a message made by other means still goes nowhere.
  Ref<SipMessage> m = decodeText(responseText(180, f));
  // The text is decoded with a valid 180 first and the number is overwritten afterwards, which
  // gets the value past the decoder.
  m->startLine->number = 99;
  Ref<Uak_st_msgContext> c = Context();
  std::uint32_t result = 0;
  Ref<Uak_st_txnKey> k;
  Error err = 0;
  // The call returns 1: a stray is a match result, not an error.
  ASSERT_EQ(uak_fn_uaTxnReceiveMessage(m.get(), c.get(), &result, &k, &err), 1);
  EXPECT_EQ(result, kTxnStray);
}

// INVITE server.

TEST_F(TxnTest, InviteRetransmissionAfterTheRingingResendsIt) {
  Fields f;
  Ref<Uak_st_txnKey> key;
  EXPECT_EQ(Receive(requestText(f), &key), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 4u);
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);  // nothing to resend yet
  EXPECT_TRUE(hooks().sent.empty());
  ASSERT_EQ(Send(responseText(180, withTo(f, "us"))), kErrNone);
  EXPECT_EQ(StateOf(key), 5u);
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);
  ASSERT_EQ(hooks().sent.size(), 2u);
  // The text must be identical, not just the status code, because the stored response is sent
  // again as it was.
  EXPECT_EQ(hooks().sent[1].text, hooks().sent[0].text);
  ASSERT_EQ(Send(responseText(183, withTo(f, "us"))), kErrNone);  // state 5 sends further ones
  EXPECT_EQ(StateOf(key), 5u);
  EXPECT_EQ(LastSentStartLine(), "SIP/2.0 183 Reason");
}

TEST_F(TxnTest, AckForASuccessWithANewBranchConfirms) {
  Fields f;
  Ref<Uak_st_txnKey> key;
  EXPECT_EQ(Receive(requestText(f), &key), kTxnPassUp);
  ASSERT_EQ(Send(responseText(200, withTo(f, "us"))), kErrNone);
  // State 7 holds a final response that waits for its ACK.
  EXPECT_EQ(StateOf(key), 7u);
  // The 2xx is retransmitted with the doubling capped at T2.
  Advance(12000);
  // The gaps are 500, 1000, 2000, 4000 and 4000 ms. The next sending would be at 15500, past the
  // 12000 ms that have gone by.
  EXPECT_EQ(SendTimes(), (std::vector<std::uint64_t>{0, 500, 1500, 3500, 7500, 11500}));
  Ref<Uak_st_txnKey> ackKey;
  // The new branch is accepted because the final response was a 2xx; the To tag and the other key
  // fields still have to agree.
  EXPECT_EQ(Receive(requestText(ackOf(f, "us", "z9hG4bK-new")), &ackKey), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 8u);
  EXPECT_EQ(Receive(requestText(ackOf(f, "us", "z9hG4bK-new"))), kTxnRetransmission);
  // In state 8 a late copy of the INVITE is absorbed like a repeated ACK, so neither reaches the
  // caller a second time.
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);
  Advance(5000);  // timer I
  EXPECT_EQ(live(), 0u);
  EXPECT_TRUE(hooks().timeouts.empty());
  EXPECT_EQ(Receive(requestText(ackOf(f, "us", "z9hG4bK-new"))), kTxnStray);
}

// Timer J ends a non-INVITE server transaction 32 s after its final response over UDP: until
// then a retransmission is absorbed and answered again, after it the same request is new.
TEST_F(TxnTest, TimerJEndsTheNonInviteServerTransaction) {
  Fields f;
  f.method = "OPTIONS";
  Ref<Uak_st_txnKey> key;
  EXPECT_EQ(Receive(requestText(f), &key), kTxnPassUp);
  ASSERT_EQ(Send(responseText(200, withTo(f, "us"))), kErrNone);
  EXPECT_EQ(StateOf(key), 14u);
  // back() on an empty vector is undefined, so the test must stop here if no timer was started.
  ASSERT_FALSE(hooks().started.empty());
  EXPECT_EQ(hooks().started.back().durationMs, 32000u);
  Advance(31999);
  // This retransmission comes 1 ms before the end. It resends the 200 but does not restart the
  // timer, since the transaction is gone after one more millisecond.
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);
  EXPECT_EQ(hooks().sent.size(), 2u);
  EXPECT_EQ(live(), 1u);
  Advance(1);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().PendingTimers(), 0u);
  EXPECT_TRUE(hooks().timeouts.empty());
  EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
}

// A transaction that would only wait for retransmissions, or resend its final response, and whose
// timer cannot start ends at once instead of staying in the store without a timer.
TEST_F(TxnTest, WaitingStatesWithoutATimerEndAtOnce) {
  const struct {
    const char* method;
    std::uint32_t code;
  } cases[] = {{"OPTIONS", 200}, {"REGISTER", 401}, {"INVITE", 486}, {"INVITE", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.code));
    Fields f;
    f.method = c.method;
    // Every case has a branch of its own, so a leftover from one case cannot match the request of
    // the next.
    f.branch = std::string("z9hG4bK-") + c.method + std::to_string(c.code);
    EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
    // Timers are refused only around the final response, so it is the start of the waiting timer
    // that fails and not the receipt of the request.
    hooks().refuseTimers = true;
    ASSERT_EQ(Send(responseText(c.code, withTo(f, "us"))), kErrNone);
    hooks().refuseTimers = false;
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(hooks().PendingTimers(), 0u);
    // Passed up as new, which shows that the first transaction really left the store. The rest of
    // the loop is the control: with timers working, the same exchange stays live until its timer
    // ends it.
    EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
    ASSERT_EQ(Send(responseText(c.code, withTo(f, "us"))), kErrNone);
    EXPECT_EQ(live(), 1u);
    // 64000 ms is twice the 32000 ms that timers H and J run, so it is enough for the INVITE and
    // the non-INVITE cases alike.
    Advance(64000);
    EXPECT_EQ(live(), 0u);
  }
}

// The first ACK has the right branch and only its To tag is wrong. It must not stop the wait in
// state 7, and the correct ACK must still work afterwards.
TEST_F(TxnTest, AckWithAnotherToTagDoesNotConfirm) {
  Fields f;
  Ref<Uak_st_txnKey> key;
  EXPECT_EQ(Receive(requestText(f), &key), kTxnPassUp);
  ASSERT_EQ(Send(responseText(486, withTo(f, "us"))), kErrNone);
  EXPECT_EQ(Receive(requestText(ackOf(f, "them", f.branch))), kTxnStray);
  EXPECT_EQ(StateOf(key), 7u);
  EXPECT_EQ(Receive(requestText(ackOf(f, "us", f.branch))), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 8u);
}

// A stream drops the repeats of the failure response but not the wait for the ACK: timer H still
// runs its 32000 ms and is reported with id 8.
TEST_F(TxnTest, FinalResponseNeverAcknowledgedReportsTimerH) {
  Fields f;
  EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
  ASSERT_EQ(Send(responseText(486, withTo(f, "us")), kTransportStream), kErrNone);
  Advance(31999);
  EXPECT_EQ(hooks().sent.size(), 1u);  // over TCP a failure response is not repeated
  Advance(1);
  ASSERT_EQ(hooks().timeouts.size(), 1u);
  EXPECT_EQ(hooks().timeouts[0].timerId, 8u);
  EXPECT_EQ(live(), 0u);
}

// Two errors are told apart: kErrSendFailed when no transaction matches the response, kErrTimeOut
// when one matches but its state does not take this send.
TEST_F(TxnTest, ServerSendsThatDoNotFitTheStateAreRefused) {
  Fields f;
  EXPECT_EQ(Send(responseText(180, withTo(f, "us"))), kErrSendFailed);  // no transaction
  EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
  ASSERT_EQ(Send(responseText(200, withTo(f, "us"))), kErrNone);
  EXPECT_EQ(Send(responseText(180, withTo(f, "us"))), kErrTimeOut);
  EXPECT_EQ(Send(responseText(200, withTo(f, "us"))), kErrTimeOut);  // same destination again
  std::size_t sent = hooks().sent.size();
  // Send uses the fixture's dest_, so replacing it changes where the next response goes while the
  // message itself stays the same.
  dest_ = make<Uak_st_transportInfo>();
  dest_->address = "192.0.2.9";
  dest_->port = 5070;
  EXPECT_EQ(Send(responseText(200, withTo(f, "us"))), kErrNone);  // elsewhere: state 7 again
  EXPECT_EQ(hooks().sent.size(), sent + 1);
  EXPECT_EQ(hooks().sent.back().address, "192.0.2.9");
  // The ACK moves the transaction to state 8, after which a further final response is refused.
  EXPECT_EQ(Receive(requestText(ackOf(f, "us", "z9hG4bK-a"))), kTxnPassUp);
  EXPECT_EQ(Send(responseText(500, withTo(f, "us"))), kErrTimeOut);  // state 8
}

// Non-INVITE server.

TEST_F(TxnTest, NonInviteServerAbsorbsRequestRetransmissionsAndResendsItsLastResponse) {
  Fields f;
  f.method = "MESSAGE";
  Ref<Uak_st_txnKey> key;
  EXPECT_EQ(Receive(requestText(f), &key), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 12u);
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);
  EXPECT_TRUE(hooks().sent.empty());
  // The 100 is sent without setting a To tag and the 200 later with one; both find the transaction
  // made by the request.
  ASSERT_EQ(Send(responseText(100, f)), kErrNone);
  EXPECT_EQ(StateOf(key), 13u);
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);
  EXPECT_EQ(LastSentStartLine(), "SIP/2.0 100 Reason");
  ASSERT_EQ(Send(responseText(200, withTo(f, "us"))), kErrNone);
  EXPECT_EQ(StateOf(key), 14u);
  EXPECT_EQ(Receive(requestText(f)), kTxnRetransmission);
  EXPECT_EQ(LastSentStartLine(), "SIP/2.0 200 Reason");
  // Four sends: the 100, its repeat, the 200 and its repeat.
  EXPECT_EQ(hooks().sent.size(), 4u);
  // Only a retransmitted request brings the final response out again; the caller cannot send it a
  // second time.
  EXPECT_EQ(Send(responseText(200, withTo(f, "us"))), kErrTimeOut);
  Advance(32000);  // timer J
  EXPECT_EQ(live(), 0u);
  EXPECT_TRUE(hooks().timeouts.empty());
  EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);  // a new transaction now
}

// Reliable provisional responses.

std::string rpr(std::uint32_t rseq, const Fields& f) {
  Fields r = f;
  // Require: 100rel together with an RSeq makes a provisional response reliable. The assignment
  // replaces whatever extra held before, and each header line must end in CRLF because it goes
  // into the message text.
  r.extra = "Require: 100rel\r\nRSeq: " + std::to_string(rseq) + "\r\n";
  return responseText(183, r);
}

// Takes the Fields of the INVITE, not of an earlier PRACK: the PRACK gets the next CSeq number,
// while RAck names the INVITE's own. The branch contains the RSeq, so rseq 2 gives z9hG4bK-prack2
// and PRACKs for different responses are separate transactions.
Fields prackOf(const Fields& f, std::uint32_t rseq, const std::string& toTag) {
  Fields p = f;
  p.method = "PRACK";
  p.cseq = f.cseq + 1;
  p.branch = "z9hG4bK-prack" + std::to_string(rseq);
  p.toTag = toTag;
  p.extra = "RAck: " + std::to_string(rseq) + " " + std::to_string(f.cseq) + " INVITE\r\n";
  return p;
}

// Each reliable response that is taken gets a transaction beside the INVITE's. The next one taken
// must have an RSeq exactly one higher than the last, so after 1 both a second 1 and a 3 are
// consumed, and 2 is passed up.
TEST_F(TxnTest, ReliableProvisionalResponsesAreTakenInRSeqOrder) {
  Fields f;
  Ref<Uak_st_txnKey> invite;
  ASSERT_EQ(Send(requestText(f), 0, nullptr, &invite), kErrNone);
  Fields b = withTo(f, "b1");
  Ref<Uak_st_txnKey> r1;
  EXPECT_EQ(Receive(rpr(1, b), &r1), kTxnPassUp);
  EXPECT_EQ(StateOf(r1), 15u);
  EXPECT_EQ(StateOf(invite), 1u);
  EXPECT_EQ(Receive(rpr(1, b)), kTxnRetransmission);
  EXPECT_EQ(Receive(rpr(3, b)), kTxnRetransmission);
  Ref<Uak_st_txnKey> r2;
  EXPECT_EQ(Receive(rpr(2, b), &r2), kTxnPassUp);
  EXPECT_EQ(StateOf(r2), 15u);
  // The INVITE, RSeq 1 and RSeq 2; the repeat and the early 3 added nothing.
  EXPECT_EQ(live(), 3u);
  // Our PRACK of RSeq 2 and its 200 end that response's client side.
  ASSERT_EQ(Send(requestText(prackOf(f, 2, "b1"))), kErrNone);
  // Built from the PRACK's Fields, so the CSeq method and branch lead to the PRACK and not to the
  // INVITE.
  EXPECT_EQ(Receive(responseText(200, prackOf(f, 2, "b1"))), kTxnPassUp);
  EXPECT_EQ(StateOf(r2), kTxnStateTerminated);
  // RSeq 1 was not acknowledged, and the RAck named only 2, so it stays in state 15.
  EXPECT_EQ(StateOf(r1), 15u);
  // The INVITE's final response moves the rest to 17; its ACK ends them.
  EXPECT_EQ(Receive(responseText(200, b)), kTxnPassUp);
  EXPECT_EQ(StateOf(r1), 17u);
  ASSERT_EQ(Send(requestText(ackOf(f, "b1", "z9hG4bK-ack"))), kErrNone);
  EXPECT_EQ(StateOf(r1), kTxnStateTerminated);
}

TEST_F(TxnTest, ReliableProvisionalWithoutItsInviteIsStray) {
  EXPECT_EQ(Receive(rpr(1, withTo(Fields{}, "b1"))), kTxnStray);
  EXPECT_EQ(live(), 0u);
}

// With no INVITE the PRACK finds nothing and gives kErrSendFailed. After the 486 the INVITE exists
// but is in state 2, so the error is kErrTimeOut.
TEST_F(TxnTest, PrackNeedsItsInviteClientInCallingOrProceeding) {
  Fields f;
  EXPECT_EQ(Send(requestText(prackOf(f, 1, "b1"))), kErrSendFailed);
  ASSERT_EQ(Send(requestText(f)), kErrNone);
  EXPECT_EQ(Receive(responseText(486, withTo(f, "b1"))), kTxnPassUp);
  EXPECT_EQ(Send(requestText(prackOf(f, 1, "b1"))), kErrTimeOut);
}

TEST_F(TxnTest, SentReliableProvisionalIsRepeatedUntilItsPrack) {
  Fields f;
  Ref<Uak_st_txnKey> invite;
  EXPECT_EQ(Receive(requestText(f), &invite), kTxnPassUp);
  Fields us = withTo(f, "us");
  Ref<Uak_st_txnKey> r1;
  ASSERT_EQ(Send(rpr(1, us), kTransportStream, nullptr, &r1), kErrNone);
  EXPECT_EQ(StateOf(r1), 16u);
  EXPECT_EQ(r1->rseq, 1u);
  // The same RSeq gives a key that is already stored, so the send is refused instead of making a
  // second transaction.
  EXPECT_EQ(Send(rpr(1, us)), kErrHashFailure);
  // A stream only guarantees the next hop, while the PRACK confirms delivery from end to end, so
  // the repeats run here too.
  Advance(1500);  // repeated even over TCP
  EXPECT_EQ(SendTimes(), (std::vector<std::uint64_t>{0, 500, 1500}));
  Ref<Uak_st_txnKey> prack;
  // One PRACK does two things: it starts a non-INVITE server transaction in state 12, which the
  // caller must answer, and it ends the response that its RAck names.
  EXPECT_EQ(Receive(requestText(prackOf(f, 1, "us")), &prack), kTxnPassUp);
  EXPECT_EQ(StateOf(prack), 12u);
  EXPECT_EQ(StateOf(r1), kTxnStateTerminated);
  Advance(10000);
  // The next repeat would have been due at 3500 ms; the count stays at 3 because the PRACK stopped
  // the timer.
  EXPECT_EQ(hooks().sent.size(), 3u);
  // A PRACK for a response never sent.
  EXPECT_EQ(Receive(requestText(prackOf(f, 7, "us"))), kTxnUnknownRpr);
  // The next one waits for its PRACK; the final response moves it to 18, timer I ends it.
  Ref<Uak_st_txnKey> r2;
  ASSERT_EQ(Send(rpr(2, us), 0, nullptr, &r2), kErrNone);
  ASSERT_EQ(Send(responseText(200, us)), kErrNone);
  EXPECT_EQ(StateOf(r2), 18u);
  // After the final response no new reliable provisional response may start, even with the next
  // RSeq in order.
  EXPECT_EQ(Send(rpr(3, us)), kErrTimeOut);
  Advance(5000);
  EXPECT_EQ(StateOf(r2), kTxnStateTerminated);
}

TEST_F(TxnTest, SentReliableProvisionalWithoutPrackTimesOutWithId1) {
  Fields f;
  EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
  Ref<Uak_st_txnKey> r1;
  ASSERT_EQ(Send(rpr(1, withTo(f, "us")), 0, nullptr, &r1), kErrNone);
  Advance(32000);
  EXPECT_EQ(StateOf(r1), kTxnStateTerminated);
  // Exactly one report: the unanswered response times out, and the INVITE itself, which has no
  // final response yet, reports nothing.
  ASSERT_EQ(hooks().timeouts.size(), 1u);
  EXPECT_EQ(hooks().timeouts[0].timerId, 1u);
}

// Sends that do not fit.

TEST_F(TxnTest, ClientSendsThatDoNotFitAreRefused) {
  Fields f;
  EXPECT_EQ(Send(requestText(ackOf(f, "b1", f.branch))), kErrSendFailed);  // no INVITE
  ASSERT_EQ(Send(requestText(f)), kErrNone);
  EXPECT_EQ(Send(requestText(ackOf(f, "b1", f.branch))), kErrTimeOut);  // no final response yet
  EXPECT_EQ(Send(requestText(f)), kErrHashFailure);                     // the same INVITE again
  Fields m = f;
  m.method = "MESSAGE";
  // The MESSAGE shares Call-ID and branch with the INVITE, but its method and CSeq number make it
  // a transaction of its own.
  m.cseq = 5;
  ASSERT_EQ(Send(requestText(m)), kErrNone);
  EXPECT_EQ(Send(requestText(m)), kErrHashFailure);
  EXPECT_EQ(live(), 2u);
  // Only the two accepted requests went out; a refused send puts nothing on the wire.
  EXPECT_EQ(hooks().sent.size(), 2u);
}

// Messages of any shape.

struct BadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
};

// Joins the fixture with the parameter interface, so a TEST_P can use Context, live and hooks as
// the TEST_F tests do.
class BadMessage : public TxnTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadMessage, IsRefusedWith2023BothWays) {
  // The text has to decode, since the refusal under test comes from the transaction layer and not
  // from the parser.
  Ref<SipMessage> m = decodeText(GetParam().text);
  ASSERT_TRUE(m);
  Ref<Uak_st_msgContext> c = Context();
  Ref<Uak_st_txnKey> k;
  std::uint32_t result = 99;
  Error err = 0;
  EXPECT_EQ(uak_fn_uaTxnReceiveMessage(m.get(), c.get(), &result, &k, &err), 0);
  EXPECT_EQ(err, kErrNotImplemented);
  // The same message goes through the send path, and it must be refused before it is stored or
  // sent.
  EXPECT_EQ(uak_fn_uaTxnSendMessage(m.get(), dest_.get(), 0, c.get(), 1, &k, &err), 0);
  EXPECT_EQ(err, kErrNotImplemented);
  EXPECT_EQ(live(), 0u);
  EXPECT_TRUE(hooks().sent.empty());
}

Fields noCallId() {
  Fields f;
  f.withCallId = false;
  return f;
}
// The request line and CSeq name different methods, so the request has no single method to match
// by.
Fields otherCseqMethod() {
  Fields f;
  f.cseqMethod = "BYE";
  return f;
}
// Without RAck a PRACK does not say which response it acknowledges.
Fields prackWithoutRack() {
  Fields f;
  f.method = "PRACK";
  return f;
}

INSTANTIATE_TEST_SUITE_P(Txn, BadMessage,
                         ::testing::Values(BadCase{"NoCallId", requestText(noCallId())},
                                           BadCase{"ResponseWithoutCallId", responseText(200, noCallId())},
                                           BadCase{"CSeqMethodNotTheRequests", requestText(otherCseqMethod())},
                                           BadCase{"PrackWithoutRAck", requestText(prackWithoutRack())}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TxnTest, RequestWithoutViaBranchStillMatchesItsRetransmission) {
  Fields f;
  f.method = "OPTIONS";
  std::string text = requestText(f);
  // The removed text is 17 characters long, ";branch=" being 8 and the default branch 9. If the
  // default in Fields changes, find returns npos and replace throws.
  text.replace(text.find(";branch=z9hG4bK-1"), 17, "");
  Ref<Uak_st_txnKey> key;
  EXPECT_EQ(Receive(text, &key), kTxnPassUp);
  EXPECT_EQ(key->branch, "");
  // Both keys have an empty branch, which counts as equal, so the other fields decide the match.
  EXPECT_EQ(Receive(text), kTxnRetransmission);
  EXPECT_EQ(live(), 1u);
}

TEST_F(TxnTest, FloodOfStraysLeavesNothingBehind) {
  Fields f;
  for (int i = 0; i < 2000; ++i) {
    f.callId = "flood" + std::to_string(i);
    f.toTag = "t";
    // The codes run from 200 to 599 and start over five times, so success, redirect and failure
    // responses all take part, each with a new Call-ID.
    EXPECT_EQ(Receive(responseText(200 + i % 400, f)), kTxnStray);
    EXPECT_EQ(Receive(requestText(ackOf(f, "t", f.branch))), kTxnStray);
  }
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().PendingTimers(), 0u);
}

TEST_F(TxnTest, DecodeAndMatchReadsTheTextAndMatchesIt) {
  std::string text = requestText(Fields{});
  // The decoder is given a writable, NUL-terminated buffer, while the length passed below leaves
  // out the NUL.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  Ref<SipMessage> m;
  Ref<Uak_st_txnKey> k;
  std::uint32_t result = 99;
  Error err = 0;
  Ref<Uak_st_msgContext> c = Context();
  ASSERT_EQ(uak_fn_uaDecodeAndMatchTxn(buf.data(), &m, c.get(), text.size(), nullptr, &result, &k, &err), 1);
  EXPECT_EQ(result, kTxnPassUp);
  EXPECT_EQ(k->method, "INVITE");
  EXPECT_EQ(k->txnKind, kTxnInviteServer);
  std::string junk = "NOT SIP";
  std::vector<char> jb(junk.begin(), junk.end());
  jb.push_back('\0');
  // A text that does not decode fails the whole call with the parser's error; no match is
  // attempted that could count as stray.
  EXPECT_EQ(uak_fn_uaDecodeAndMatchTxn(jb.data(), &m, c.get(), junk.size(), nullptr, &result, &k, &err), 0);
  EXPECT_EQ(err, kErrParser);
}

}  // namespace
}  // namespace sip::testing
