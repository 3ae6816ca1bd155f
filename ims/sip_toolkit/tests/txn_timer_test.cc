// Retransmission and timeout schedules of the client transactions, over UDP and TCP, with the
// timer override bits and the report mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/sip_toolkit/tests/txn_fixture.h"

namespace sip::testing {
namespace {

// Runs client transactions against the test clock and compares the times of every send and the
// moment of the timeout with fixed schedules. A ScheduleCase gives the request, the transport
// flags and the timer overrides; Schedule sends it once and lets it run out unanswered. The single
// tests then cover what breaks a schedule: a response, a failed send, an abort or a shutdown.
// EndTimer closes with the timers that end a transaction, each checked 1 ms before its value and
// at it. Times count from the first sending, so nothing may advance the clock before it.
struct ScheduleCase {
  const char* name;
  const char* method;
  std::uint32_t flags;
  std::uint32_t overrideMask;
  std::vector<std::pair<int, std::uint32_t>> overrides;  // slot, value
  std::vector<std::uint64_t> sends;                     // ms after the first sending
  std::uint64_t timeoutAt;
  std::uint32_t timerId;
  std::uint32_t transport;
};

// The fixture supplies the clock and hooks, the parameter interface the case.
class Schedule : public TxnTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(Schedule, SendsAtTheseTimesAndTimesOutWithItsId) {
  const ScheduleCase& c = GetParam();
  Uak_st_eventContext ev;
  // Bit n of the mask switches on slot n: 0x004 goes with slot 2 and 0x040 with slot 6. A value
  // without its bit has no effect.
  ev.timerOverrideMask = c.overrideMask;
  for (auto [slot, value] : c.overrides) ev.timerOverrides[slot] = value;
  // Only the address matters; it must come back unchanged in the timeout report.
  int app = 0;
  ev.appData = &app;
  Fields f;
  f.method = c.method;
  ASSERT_EQ(Send(requestText(f), c.flags, &ev), kErrNone);
  EXPECT_EQ(live(), 1u);
  // Stops 1 ms short of the timeout, so an early end shows here and a late one after the next
  // step.
  Advance(c.timeoutAt - 1);
  EXPECT_EQ(live(), 1u);
  EXPECT_TRUE(hooks().timeouts.empty());
  Advance(1);
  // Compared after the timeout, so the list also shows that nothing is sent at the moment the
  // transaction ends.
  EXPECT_EQ(SendTimes(), c.sends);
  for (const auto& s : hooks().sent) EXPECT_EQ(s.transport, c.transport);
  ASSERT_EQ(hooks().timeouts.size(), 1u);
  EXPECT_EQ(hooks().timeouts[0].timerId, c.timerId);
  EXPECT_EQ(hooks().timeouts[0].atMs - start_, c.timeoutAt);
  EXPECT_EQ(hooks().timeouts[0].callObject, call());
  EXPECT_EQ(hooks().timeouts[0].appContext, &app);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().PendingTimers(), 0u);
}

// An INVITE doubles its gap without a cap: 500, 1000, 2000, 4000, 8000, 16000. The next sending
// would be at 63500, long after the end at 32000.
const std::vector<std::uint64_t> kInviteUdp = {0, 500, 1500, 3500, 7500, 15500, 31500};
// Other requests double only up to 4000 ms: after 500, 1000 and 2000 every gap is 4000, which puts
// the last sending at 31500.
const std::vector<std::uint64_t> kNonInviteUdp = {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500};

// Overriding the first interval with 1000 changes the repeats but leaves the timeout at 32000;
// that limit has a slot of its own, 2 for INVITE and 6 for other requests. A cap of 2000 gives
// gaps of 500, 1000 and then 2000 throughout. The reliable datagram case is sent once like TCP and
// still goes out as a datagram, so repeating depends on reliability and not on the kind of send.
// Timeouts report id 1 for INVITE and 6 for the rest.
INSTANTIATE_TEST_SUITE_P(
    Txn, Schedule,
    ::testing::Values(
        ScheduleCase{"InviteUdp", "INVITE", 0, 0, {}, kInviteUdp, 32000, 1, kSendDatagram},
        ScheduleCase{"InviteTcp", "INVITE", kTransportStream, 0, {}, {0}, 32000, 1, kSendStream},
        ScheduleCase{"InviteReliableDatagram", "INVITE", kTransportReliable, 0, {}, {0}, 32000, 1, kSendDatagram},
        ScheduleCase{"MessageUdp", "MESSAGE", 0, 0, {}, kNonInviteUdp, 32000, 6, kSendDatagram},
        ScheduleCase{"MessageTcp", "MESSAGE", kTransportStream, 0, {}, {0}, 32000, 6, kSendStream},
        ScheduleCase{"InviteT1Of1000", "INVITE", 0, 0x001, {{0, 1000}}, {0, 1000, 3000, 7000, 15000, 31000}, 32000,
                     1, kSendDatagram},
        ScheduleCase{"InviteTimerBOf4000", "INVITE", 0, 0x004, {{2, 4000}}, {0, 500, 1500, 3500}, 4000, 1,
                     kSendDatagram},
        ScheduleCase{"InviteTcpTimerBOf6000", "INVITE", kTransportStream, 0x004, {{2, 6000}}, {0}, 6000, 1,
                     kSendStream},
        ScheduleCase{"MessageT2Of2000", "MESSAGE", 0, 0x002, {{1, 2000}},
                     {0, 500, 1500, 3500, 5500, 7500, 9500, 11500, 13500, 15500, 17500, 19500, 21500, 23500, 25500,
                      27500, 29500, 31500},
                     32000, 6, kSendDatagram},
        ScheduleCase{"MessageTimerFOf5000", "MESSAGE", 0, 0x040, {{6, 5000}}, {0, 500, 1500, 3500}, 5000, 6,
                     kSendDatagram},
        ScheduleCase{"OverrideBitWithValueZeroKeepsTheDefault", "INVITE", 0, 0x001, {{0, 0}}, kInviteUdp, 32000, 1,
                     kSendDatagram},
        ScheduleCase{"OverrideValueWithoutItsBitIsIgnored", "INVITE", 0, 0x002, {{0, 1000}}, kInviteUdp, 32000, 1,
                     kSendDatagram}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TxnTest, ProvisionalAfterOneSecondMovesANonInviteRequestToFourSecondRetransmissions) {
  Fields f;
  f.method = "MESSAGE";
  Ref<Uak_st_txnKey> key;
  ASSERT_EQ(Send(requestText(f), 0, nullptr, &key), kErrNone);
  Advance(1000);
  EXPECT_EQ(Receive(responseText(100, f)), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 10u);
  EXPECT_EQ(Receive(responseText(100, f)), kTxnPassUp);  // state 10 passes provisional responses up
  // The sending already planned for 1500 still happens. Only the gaps after it become 4000, giving
  // 5500 and 9500 within the 10000 ms passed so far.
  Advance(9000);
  EXPECT_EQ(SendTimes(), (std::vector<std::uint64_t>{0, 500, 1500, 5500, 9500}));
  f.toTag = "tt";
  EXPECT_EQ(Receive(responseText(200, f)), kTxnPassUp);
  EXPECT_EQ(StateOf(key), 11u);
  // State 11 exists to absorb this repeat, so the caller sees the final response once.
  EXPECT_EQ(Receive(responseText(200, f)), kTxnRetransmission);
  // Timer K ends it quietly.
  Advance(4999);
  EXPECT_EQ(live(), 1u);
  Advance(1);
  EXPECT_EQ(live(), 0u);
  EXPECT_TRUE(hooks().timeouts.empty());
  // The count is the same as before the 200: the final response stopped the retransmissions.
  EXPECT_EQ(hooks().sent.size(), 5u);
}

// With no repeats to expect on a stream, the wait of timer K is skipped and no timer is left
// behind.
TEST_F(TxnTest, FinalResponseOverTcpEndsTheNonInviteClientAtOnce) {
  Fields f;
  f.method = "OPTIONS";
  ASSERT_EQ(Send(requestText(f), kTransportStream), kErrNone);
  f.toTag = "tt";
  EXPECT_EQ(Receive(responseText(200, f)), kTxnPassUp);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().PendingTimers(), 0u);
}

TEST_F(TxnTest, ReportMaskWithoutTheIdEndsTheTransactionSilently) {
  Uak_st_eventContext ev;
  // Clears the bit for id 1, the one an INVITE client reports; the transaction must still end on
  // time.
  ev.timeoutReportMask = 0xFF & ~0x01u;
  ASSERT_EQ(Send(requestText(Fields{}), 0, &ev), kErrNone);
  Advance(32000);
  EXPECT_TRUE(hooks().timeouts.empty());
  EXPECT_EQ(live(), 0u);
}

TEST_F(TxnTest, RetransmissionThatCannotBeSentEndsAsATimeoutWithItsId) {
  Fields f;
  f.method = "MESSAGE";
  ASSERT_EQ(Send(requestText(f)), kErrNone);
  // Installed after the first sending has succeeded, so the retransmission due at 500 ms is the
  // first to fail.
  hooks().onSend = [](const SentText&) { return 0; };
  Advance(500);
  ASSERT_EQ(hooks().timeouts.size(), 1u);
  EXPECT_EQ(hooks().timeouts[0].timerId, 6u);
  // The report comes at the failed send and not at 32000, with the id the normal timeout would
  // have had.
  EXPECT_EQ(hooks().timeouts[0].atMs - start_, 500u);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().PendingTimers(), 0u);
}

TEST_F(TxnTest, FirstSendThatFailsLeavesNoTransaction) {
  hooks().onSend = [](const SentText&) { return 0; };
  // The caller learns of the failure from the return value, so nothing may be left in the store to
  // report it again later.
  EXPECT_EQ(Send(requestText(Fields{})), kErrInvalidRange);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(hooks().PendingTimers(), 0u);
  Fields f;
  f.method = "MESSAGE";
  EXPECT_EQ(Send(requestText(f)), kErrInvalidRange);
  EXPECT_EQ(live(), 0u);
}

TEST_F(TxnTest, ShutdownEndsEveryTransactionAndStopsItsTimer) {
  for (int i = 0; i < 20; ++i) {
    Fields f;
    // Each request needs its own Call-ID; the branch and CSeq number are the same throughout, and
    // a repeated key would be refused.
    f.callId = "c" + std::to_string(i);
    f.method = i % 2 ? "INVITE" : "SUBSCRIBE";
    ASSERT_EQ(Send(requestText(f)), kErrNone);
  }
  EXPECT_EQ(live(), 20u);
  // One timer for each transaction: retransmission and timeout do not hold separate ones.
  EXPECT_EQ(hooks().PendingTimers(), 20u);
  // Stops the timers, releases their handles and empties the store, all without calling the
  // timeout report.
  uak_fn_uaTxnStoreFree();
  EXPECT_EQ(hooks().PendingTimers(), 0u);
  EXPECT_EQ(hooks().LiveHandles(), 0u);
  EXPECT_EQ(live(), 0u);
  EXPECT_TRUE(hooks().timeouts.empty());
}

TEST_F(TxnTest, AbortEndsTheTransactionWithoutSendingOrReporting) {
  Ref<Uak_st_txnKey> key;
  ASSERT_EQ(Send(requestText(Fields{}), 0, nullptr, &key), kErrNone);
  Error err = 0;
  EXPECT_EQ(uak_fn_uaTxnAbort(key.get(), nullptr, &err), 1);
  EXPECT_EQ(live(), 0u);
  // Well past the 32000 ms at which the INVITE would have timed out, so a timer left running would
  // show.
  Advance(40000);
  EXPECT_EQ(hooks().sent.size(), 1u);
  EXPECT_TRUE(hooks().timeouts.empty());
  // The test's reference keeps the key valid, but its transaction has left the store, so the
  // second abort finds nothing.
  EXPECT_EQ(uak_fn_uaTxnAbort(key.get(), nullptr, &err), 0);
  EXPECT_EQ(err, kErrSendFailed);
}

// Each timer that ends a transaction over UDP, from the step that starts it: the transaction is
// still there 1 ms before the timer's value and gone at it.
struct EndTimerCase {
  const char* name;
  char steps;  // which exchange starts the timer
  std::uint64_t ms;
};

// The clock stands still during the exchange, so the time to the end counts from its last step.
class EndTimer : public TxnTest, public ::testing::WithParamInterface<EndTimerCase> {};

TEST_P(EndTimer, LiveOneMillisecondBeforeItsValueAndGoneAtIt) {
  const EndTimerCase& c = GetParam();
  Fields f;
  // F, K and J belong to non-INVITE transactions, the others to INVITE.
  f.method = c.steps == 'F' || c.steps == 'K' || c.steps == 'J' ? "MESSAGE" : "INVITE";
  Fields answered = f;
  answered.toTag = "us";
  Fields ack = answered;
  ack.method = "ACK";
  switch (c.steps) {
    case 'B':
    case 'F':
      // Left unanswered, so the request's own timeout is what ends it.
      ASSERT_EQ(Send(requestText(f)), kErrNone);
      break;
    case 'D':
      // Timer D runs from the ACK of the failure response.
      ASSERT_EQ(Send(requestText(f)), kErrNone);
      EXPECT_EQ(Receive(responseText(486, answered)), kTxnPassUp);
      ASSERT_EQ(Send(requestText(ack)), kErrNone);
      break;
    case 'K':
      ASSERT_EQ(Send(requestText(f)), kErrNone);
      // Timer K starts with the final response, since a non-INVITE request has no ACK to wait for.
      EXPECT_EQ(Receive(responseText(200, answered)), kTxnPassUp);
      break;
    case 'H':
    case 'J':
      EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
      // The same step serves both: a 486 to an INVITE then waits for an ACK that never comes, a
      // 200 to a MESSAGE only waits for retransmissions.
      ASSERT_EQ(Send(responseText(c.steps == 'H' ? 486 : 200, answered)), kErrNone);
      break;
    case 'I':
      EXPECT_EQ(Receive(requestText(f)), kTxnPassUp);
      ASSERT_EQ(Send(responseText(486, answered)), kErrNone);
      // The ACK replaces timer H with the shorter timer I, hence 5000 and not 32000 in the table.
      EXPECT_EQ(Receive(requestText(ack)), kTxnPassUp);
      break;
  }
  Advance(c.ms - 1);
  EXPECT_EQ(live(), 1u);
  Advance(1);
  EXPECT_EQ(live(), 0u);
}

// No case sets a transport flag, so all run over UDP, where the waits have their full length.
INSTANTIATE_TEST_SUITE_P(Txn, EndTimer,
                         ::testing::Values(EndTimerCase{"TimerB", 'B', 32000}, EndTimerCase{"TimerD", 'D', 32000},
                                           EndTimerCase{"TimerF", 'F', 32000}, EndTimerCase{"TimerH", 'H', 32000},
                                           EndTimerCase{"TimerI", 'I', 5000}, EndTimerCase{"TimerJ", 'J', 32000},
                                           EndTimerCase{"TimerK", 'K', 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sip::testing
