/*
 * Drives the call state machine with decoded SIP messages and reads back the state numbers. Two
 * tables, one for sent and one for received messages, give the next state from a row and the
 * current state; the row follows from the request method or, for a response, from its status.
 * INVITE, ACK and BYE move callInfo->callState, while PRACK and MESSAGE move the txnState of a
 * record the caller passes in. Further tests cover CSeq checks, reliable provisional responses,
 * the route set and the dialog identity kept in the call object.
 */
#include <gtest/gtest.h>

#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip::testing {
namespace {

using CallStateTest = ToolkitTest;

// Every nonzero entry of both tables, as (row, state, next).
struct Entry {
  // A message on this row takes state to next: {0, 1, 3} in the sent list is the INVITE that opens
  // an outgoing call, moving 1 to 3.
  std::uint32_t row, state, next;
};

TEST(CallStateTables, HoldExactlyTheListedTransitions) {
  const std::vector<Entry> sent = {
      {0, 1, 3},   {0, 12, 5},  {2, 6, 12},  {2, 8, 12},  {2, 10, 1},  {3, 1, 14},  {3, 5, 14},  {3, 9, 14},
      {3, 12, 14}, {3, 26, 26}, {3, 27, 14}, {4, 2, 9},   {4, 4, 7},   {4, 13, 17}, {4, 15, 9},  {4, 16, 7},
      {4, 18, 1},  {4, 22, 1},  {4, 24, 1},  {4, 25, 9},  {4, 28, 7},  {5, 2, 11},  {5, 4, 7},   {5, 13, 12},
      {5, 15, 11}, {5, 16, 7},  {5, 18, 1},  {5, 22, 1},  {5, 24, 1},  {5, 25, 11}, {5, 28, 7},  {7, 1, 19},
      {12, 1, 19}, {13, 1, 21}, {14, 20, 23}, {15, 1, 23}, {17, 2, 25}, {17, 4, 28}, {17, 25, 25}, {19, 1, 19}};
  // Responses have rows of their own: on row 17 a 180 moves state 3 to 26, on row 4 a 200 moves 26
  // to 8, and on row 5 a 486 to a BYE moves 14 back to 12.
  const std::vector<Entry> received = {
      {0, 1, 2},    {0, 12, 4},   {1, 7, 7},    {1, 9, 9},    {1, 11, 11}, {1, 12, 12}, {1, 15, 15}, {1, 25, 15},
      {1, 28, 16},  {2, 7, 12},   {2, 9, 12},   {2, 11, 1},   {2, 12, 12}, {2, 14, 14}, {3, 4, 13},  {3, 5, 13},
      {3, 6, 13},   {3, 7, 7},    {3, 8, 13},   {3, 9, 9},    {3, 11, 11}, {3, 12, 13}, {3, 14, 13}, {3, 15, 15},
      {3, 25, 15},  {3, 27, 13},  {3, 28, 13},  {4, 3, 8},    {4, 5, 6},   {4, 14, 17}, {4, 19, 1},  {4, 23, 1},
      {4, 26, 8},   {4, 27, 6},   {5, 3, 10},   {5, 5, 6},    {5, 14, 12}, {5, 19, 1},  {5, 23, 1},  {5, 26, 10},
      {5, 27, 6},   {7, 1, 18},   {12, 1, 18},  {13, 1, 20},  {14, 21, 22}, {15, 1, 22}, {17, 3, 26}, {17, 5, 27},
      {17, 26, 26}, {17, 27, 27}, {19, 1, 18}};
  for (const auto& [table, entries] :
       {std::pair{&uak_sentStateTable(), &sent}, std::pair{&uak_receivedStateTable(), &received}}) {
    // Starts as all zeros, so a cell left out of the lists must be zero in the real table too. A
    // transition added there without an entry here fails the test.
    Uak_ty_stateTable expected{};
    for (const Entry& e : *entries) expected[e.row][e.state] = static_cast<std::uint8_t>(e.next);
    for (std::uint32_t r = 0; r < kStateRows; ++r)
      for (std::uint32_t s = 0; s < kStateColumns; ++s)
        EXPECT_EQ((*table)[r][s], expected[r][s]) << (table == &uak_sentStateTable() ? "sent" : "received")
                                                  << " row " << r << " state " << s;
  }
}

// A step of a call: a message sent or received (request or response) and the call state after it.
struct Step {
  bool sent;
  std::string text;
  std::uint32_t state;
};

// Replays the steps on one call object, so a step starts from the state the previous one left. A
// failed ASSERT returns from this helper alone; checks that a test places after the call would
// still run.
void runSteps(Uak_st_callObject* co, const std::vector<Step>& steps, Uak_st_error* err) {
  for (const Step& s : steps) {
    Ref<SipMessage> m = decode(s.text);
    ASSERT_TRUE(m);
    std::uint32_t mode = s.sent ? kStateSent : kStateReceived;
    // No record is passed, which suits INVITE, ACK and BYE because their state lives in the call.
    // A step with MESSAGE would fail here with kErrNoOverlap.
    int r = m->kind == SipMessageRequest ? uak_fn_uaChangeCallStateRequest(co, nullptr, m.get(), mode, err)
                                         : uak_fn_uaChangeCallStateResponse(co, nullptr, m.get(), mode, err);
    ASSERT_EQ(r, 1) << s.text;
    EXPECT_EQ(co->callInfo->callState, s.state) << s.text.substr(0, s.text.find('\r'));
  }
}

// The states run 1, 3, 26, 8, 12, 14, 12, 14, 17. The 486 refuses the first BYE and puts the call
// back to 12, so a second BYE with a new CSeq can still end it.
TEST_F(CallStateTest, OutgoingCallRunsThroughItsStates) {
  Ref<Uak_st_callObject> co = newCall();
  runSteps(co.get(),
           {{true, request("INVITE", 1), 3},
            {false, response(180, "INVITE"), 26},
            {false, response(200, "INVITE"), 8},
            {true, request("ACK", 1), 12},
            {true, request("BYE", 2), 14},
            {false, response(486, "BYE", 2), 12},
            {true, request("BYE", 3), 14},
            {false, response(200, "BYE", 3), 17}},
           &err_);
}

TEST_F(CallStateTest, ReceivedReInviteRunsThroughItsStates) {
  Ref<Uak_st_callObject> co = newCall();
  // Starting in 12 skips the call setup. From there a received INVITE leads to 4, not to 2 as it
  // does from state 1, which keeps a re-INVITE apart from a first INVITE.
  co->callInfo->callState = 12;
  runSteps(co.get(),
           {{false, request("INVITE", 5), 4},
            {true, response(200, "INVITE", 5), 7},
            {false, request("ACK", 5), 12}},
           &err_);
}

TEST_F(CallStateTest, RecordsOfOtherMethodsMoveOnTheirOwnRows) {
  Ref<Uak_st_callObject> co = newCall();
  Ref<Uak_st_overlapTransInfo> rec;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
  Ref<SipMessage> prack = decode(request("PRACK", 2, "RAck: 1 1 INVITE\r\n"));
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co.get(), rec.get(), prack.get(), kStateSent, &err_), 1);
  EXPECT_EQ(rec->txnState, 1u);  // PRACK from state 1: no transition
  // Set by hand because 20 is the one state from which the sent table moves a PRACK: 20 to 23 on
  // row 14. The 200 received below takes 23 back to 1 on row 4.
  rec->txnState = 20;
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co.get(), rec.get(), prack.get(), kStateSent, &err_), 1);
  EXPECT_EQ(rec->txnState, 23u);
  Ref<SipMessage> ok200 = decode(response(200, "PRACK", 2));
  ASSERT_EQ(uak_fn_uaChangeCallStateResponse(co.get(), rec.get(), ok200.get(), kStateReceived, &err_), 1);
  EXPECT_EQ(rec->txnState, 1u);
  // The record went to 23 and back while the call stayed in 1, so a PRACK leaves the INVITE's
  // state alone.
  EXPECT_EQ(co->callInfo->callState, 1u);

  Ref<SipMessage> msg = decode(request("MESSAGE", 3));
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co.get(), rec.get(), msg.get(), kStateReceived, &err_), 1);
  EXPECT_EQ(rec->txnState, 18u);
  // Without a record there is nowhere to keep the state of a MESSAGE, so the change is refused and
  // not applied to the call.
  EXPECT_EQ(uak_fn_uaChangeCallStateRequest(co.get(), nullptr, msg.get(), kStateReceived, &err_), 0);
  EXPECT_EQ(err_.code, kErrNoOverlap);
}

TEST_F(CallStateTest, CancelWithAPendingServerTransactionMovesThatTransaction) {
  Ref<Uak_st_callObject> co = newCall();
  co->callInfo->callState = 25;
  co->uasTransaction->txnState = 25;
  // This mode needs no message. While the server transaction is in 25, that transaction moves to
  // 15 and the call state stays as it was.
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co.get(), nullptr, nullptr, kStateCancelReceived, &err_), 1);
  EXPECT_EQ(co->uasTransaction->txnState, 15u);
  EXPECT_EQ(co->callInfo->callState, 25u);
  // With the transaction back in 1, the same request acts on the call state, which then makes the
  // 25 to 15 move itself.
  co->uasTransaction->txnState = 1;
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co.get(), nullptr, nullptr, kStateCancelReceived, &err_), 1);
  EXPECT_EQ(co->callInfo->callState, 15u);
}

TEST(ReliableProvisional, NeedsRSeqAndTheTokenInRequire) {
  struct Case {
    std::string text;
    // 0 means reliable and 1 means not, unlike the state functions, where 1 is success. The 100REL
    // row shows that the token is matched without regard to case; a 100 or a 200 gives 1 even with
    // both headers present.
    int result;
  } cases[] = {
      {response(183, "INVITE", 1, "RSeq: 2\r\nRequire: 100REL\r\n"), 0},
      {response(183, "INVITE", 1, "Require: 100rel\r\n"), 1},
      {response(183, "INVITE", 1, "RSeq: 2\r\n"), 1},
      {response(100, "INVITE", 1, "RSeq: 2\r\nRequire: 100rel\r\n"), 1},
      {response(200, "INVITE", 1, "RSeq: 2\r\nRequire: 100rel\r\n"), 1},
      {request("INVITE", 1, "Require: 100rel\r\n"), 1},
  };
  for (const Case& c : cases) {
    Ref<SipMessage> m = decode(c.text);
    EXPECT_EQ(uak_fn_uaIsMessageRPR(m.get(), nullptr), c.result) << c.text;
  }
  EXPECT_EQ(uak_fn_uaIsMessageRPR(nullptr, nullptr), 1);
}

// The state decides what a CSeq means against the remote number. With remote 4, an INVITE in state
// 2 is a retransmission at 4, invalid with 400 at 5 and invalid with 500 at 3, yet in state 12 the
// same 5 is a valid re-INVITE. A PRACK is judged by its RAck: the number there must be 4 and the
// method must equal lastMethod, otherwise the code is 481.
TEST_F(CallStateTest, CseqChecks) {
  struct Case {
    const char* what;
    std::string text;
    std::uint32_t row;
    // The INFO with CSeq 5 is old although it is above remote 4, because remoteOverlap already
    // stands at 6.
    std::uint32_t state, remote, remoteOverlap;
    std::string lastMethod;
    int result;
    // Set for valid results too, so it must be read together with result: the valid ACK leaves 400
    // and the new INFO leaves 2016.
    std::uint16_t code;
    std::uint32_t ignore, retransmission;
  } cases[] = {
      {"INVITE retransmission", request("INVITE", 4), kRowInvite, 2, 4, 0, "", kCseqIgnore, 400, 0, 1},
      {"INVITE above", request("INVITE", 5), kRowInvite, 2, 4, 0, "", kCseqInvalid, 400, 0, 0},
      {"INVITE below", request("INVITE", 3), kRowInvite, 2, 4, 0, "", kCseqInvalid, 500, 0, 0},
      {"ACK in state 2", request("ACK", 4), kRowAck, 2, 4, 0, "", kCseqIgnore, 400, 1, 0},
      {"ACK old", request("ACK", 3), kRowAck, 9, 4, 0, "", kCseqIgnore, 400, 1, 0},
      {"ACK same", request("ACK", 4), kRowAck, 9, 4, 0, "", kCseqValid, 400, 0, 0},
      {"CANCEL above", request("CANCEL", 5), kRowCancel, 25, 4, 0, "", kCseqInvalid, 400, 0, 0},
      {"CANCEL below", request("CANCEL", 3), kRowCancel, 25, 4, 0, "", kCseqInvalid, 500, 0, 0},
      {"PRACK matches", request("PRACK", 5, "RAck: 1 4 INVITE\r\n"), kRowPrack, 25, 4, 0, "INVITE", kCseqValid, 400, 0, 0},
      {"PRACK CSeq", request("PRACK", 5, "RAck: 1 3 INVITE\r\n"), kRowPrack, 25, 4, 0, "INVITE", kCseqInvalid, 481, 0, 0},
      {"PRACK method", request("PRACK", 5, "RAck: 1 4 UPDATE\r\n"), kRowPrack, 25, 4, 0, "INVITE", kCseqInvalid, 481, 0, 0},
      {"new request", request("INFO", 7), kRowOtherMethod, 12, 4, 6, "", kCseqValid, 2016, 0, 0},
      {"duplicate", request("INFO", 6), kRowOtherMethod, 12, 4, 6, "", kCseqInvalid, 400, 0, 1},
      {"old", request("INFO", 5), kRowOtherMethod, 12, 4, 6, "", kCseqInvalid, 500, 0, 0},
      {"re-INVITE in 12", request("INVITE", 5), kRowInvite, 12, 4, 0, "", kCseqValid, 2016, 0, 0},
  };
  for (const Case& c : cases) {
    Ref<Uak_st_callObject> co = newCall();
    co->callInfo->callState = c.state;
    co->commonInfo->remoteCseq = c.remote;
    co->commonInfo->remoteOverlapCseq = c.remoteOverlap;
    co->commonInfo->lastRequestMethod = c.lastMethod;
    Ref<SipMessage> m = decode(c.text);
    std::uint32_t ignore = 0, retrans = 0;
    std::uint16_t code = 0;
    EXPECT_EQ(uak_fn_uaIsValidCseq(co.get(), m.get(), &ignore, c.row, &code, &retrans, &err_), c.result) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(ignore, c.ignore) << c.what;
    EXPECT_EQ(retrans, c.retransmission) << c.what;
  }
}

TEST_F(CallStateTest, RouteSetOfA2xxIsTheRecordRoutesReversedThenTheContact) {
  Ref<Uak_st_callObject> co = newCall();
  // The comma-joined value counts as two routes. The sender of a request sees the proxies in a
  // response from the far end first, so p1, p2, p3 must become p3, p2, p1 before use; the Contact
  // follows as the final target.
  Ref<SipMessage> m = decode(response(200, "INVITE", 1,
                                      "Record-Route: <sip:p1.example.com;lr>\r\n"
                                      "Record-Route: <sip:p2.example.com;lr>, <sip:p3.example.com;lr>\r\n"
                                      "Contact: <sip:bob@192.0.2.2:5070>\r\n"));
  ASSERT_EQ(uak_fn_uaCreateRoutePathInCallObj(co.get(), "INVITE", m.get(), &err_), 1);
  ASSERT_EQ(co->persistentHeaders.size(), 1u);
  const Uak_st_headerList& l = *co->persistentHeaders[0];
  EXPECT_EQ(l.correlation, kRouteSetCorrelation);
  std::vector<std::string> hosts;
  for (const SipHeader& h : l.headers) {
    EXPECT_EQ(h.type, SipHdrTypeRoute);
    hosts.push_back(h.body->addrSpec->url->host);
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"p3.example.com", "p2.example.com", "p1.example.com", "192.0.2.2"}));
  EXPECT_EQ(*l.headers.back().body->addrSpec->url->port, 5070);

  // A request keeps the order; an unreliable 180 makes no routes and marks the set provisional.
  Ref<Uak_st_callObject> uas = newCall();
  Ref<SipMessage> inv = decode(request("INVITE", 1, "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"));
  ASSERT_EQ(uak_fn_uaCreateRoutePathInCallObj(uas.get(), "INVITE", inv.get(), &err_), 1);
  const Uak_st_headerList& l2 = *uas->persistentHeaders[0];
  ASSERT_EQ(l2.headers.size(), 3u);
  EXPECT_EQ(l2.headers[0].body->addrSpec->url->host, "p1.example.com");
  EXPECT_EQ(l2.headers[2].body->addrSpec->url->user, "alice");  // no Contact: the From
  Ref<SipMessage> ringing = decode(response(180, "INVITE", 1, "Record-Route: <sip:p1.example.com;lr>\r\n"));
  Ref<Uak_st_callObject> uac = newCall();
  ASSERT_EQ(uak_fn_uaCreateRoutePathInCallObj(uac.get(), "INVITE", ringing.get(), &err_), 1);
  EXPECT_EQ(uac->commonInfo->routeSetProvisional, 1u);
  EXPECT_EQ(uac->persistentHeaders[0]->headers.size(), 1u);
  // MESSAGE makes no route path.
  Ref<Uak_st_callObject> other = newCall();
  // The INVITE with its Record-Route is passed again, so the method argument decides here, not the
  // message. Success is returned although nothing is stored.
  ASSERT_EQ(uak_fn_uaCreateRoutePathInCallObj(other.get(), "MESSAGE", inv.get(), &err_), 1);
  EXPECT_TRUE(other->persistentHeaders.empty());
}

TEST_F(CallStateTest, CallConstantsTakeTheDialogIdentity) {
  Ref<Uak_st_callObject> co = newCall();
  Ref<SipMessage> inv = decode(request("INVITE", 1));
  ASSERT_EQ(uak_fn_uaUpdateCallConstants(co.get(), inv.get(), 1, &err_), 1);
  EXPECT_EQ(co->commonInfo->callId, "c1@192.0.2.1");
  EXPECT_EQ(co->commonInfo->key->callId, "c1@192.0.2.1");
  // A received request: the local party is the To.
  EXPECT_EQ(co->commonInfo->key->localHeader.type, SipHdrTypeTo);
  EXPECT_EQ(co->commonInfo->key->remoteHeader.body->addrSpec->url->user, "alice");
  Ref<SipMessage> resp = decode(response(200, "INVITE"));
  // The flag is 1 as before, but a received response answers a request of the local party, which
  // is therefore the From. The new header replaces the To stored by the first call.
  ASSERT_EQ(uak_fn_uaUpdateCallConstants(co.get(), resp.get(), 1, &err_), 1);
  EXPECT_EQ(co->commonInfo->key->localHeader.type, SipHdrTypeFrom);
}

}  // namespace
}  // namespace sip::testing
