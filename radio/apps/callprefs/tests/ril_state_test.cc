// The pages' shared RIL state: the result table by request kind, results for other identifiers,
// the waits on the manual clock, and the STATUS counter reader.
#include "radio/apps/callprefs/ril_state.h"
#include "radio/apps/callprefs/fdn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using callprefs::AttemptCounters;
using callprefs::RilState;

// Packs 32-bit words in the machine's byte order, the layout in which the results carry them:
// Words({3, 10}) is 8 bytes, the first four holding 3.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(bytes.data() + 4 * i++, &w, 4);
  return bytes;
}

// A SIM response record {size, params, sw1, sw2, data} with a DF STATUS answer of 22 bytes whose
// bytes 18-21 hold the four counters (high bits set, as a SIM sets them for an initialised code).
std::vector<uint8_t> StatusRecord(uint32_t sw1, uint32_t sw2, uint8_t pin, uint8_t puk, uint8_t pin2, uint8_t puk2,
                                  size_t data_size = 22) {
  // The size field counts the four header words as well: 16 + 22 = 38 for the default answer.
  std::vector<uint8_t> record = Words({static_cast<uint32_t>(16 + data_size), 0x7, sw1, sw2});
  std::vector<uint8_t> data(data_size, 0x00);
  const uint8_t counters[4] = {pin, puk, pin2, puk2};
  // Stops at the end of the data, so with data_size 21 the byte at index 21, the PUK2 counter, is
  // left out. A counter of 10 is stored as 0x8A.
  for (size_t i = 0; i < 4 && 18 + i < data_size; ++i) data[18 + i] = static_cast<uint8_t>(0x80 | counters[i]);
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

class RilStateTest : public ::testing::Test {
 protected:
  // Runs a request of `kind` on its own thread (the page's), issuing command id `id`, and
  // returns its outcome once `deliver` has run with the thread waiting.
  bool Request(int32_t kind, platform::RilHresult id, const std::function<void()>& deliver) {
    std::atomic<DWORD> thread_id{0};
    // Needs launch::async: a deferred task would not start before get(), and the loop below would
    // spin forever on a thread id of 0.
    auto outcome = std::async(std::launch::async, [&] {
      thread_id = GetCurrentThreadId();
      return state_.RunRilRequest(kind, [id](platform::HRIL) { return id; });
    });
    while (thread_id == 0) std::this_thread::yield();
    // The request must be inside its wait before `deliver` runs. If the clock were advanced
    // earlier, the wait would start from the later time and not run out.
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(thread_id));
    deliver();
    return outcome.get();
  }
  // Calls the result callback directly, with the state as its context pointer, in place of a
  // driver. Empty data is passed as a null pointer with size 0.
  void Result(uint32_t code, platform::RilHresult id, const std::vector<uint8_t>& data) {
    RilState::OnRilResult(code, id, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), &state_);
  }

  platform::testing::TestDevice device_;
  // Time moves only through Advance, so the long waits end at once and to the millisecond.
  // Declared before state_, so it exists when state_ is built and outlives it.
  platform::ManualClock clock_;
  RilState state_;
};

TEST_F(RilStateTest, PinCountersFromCode91) {
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> data;
    bool ok;
    DWORD pin2, puk2, lock;
  };
  // The rows share one state and depend on their order: the row without data expects the 0 and 0
  // left by the row before it. PIN2 attempts left give the PIN2 lock state, none but some for the
  // PUK2 give the PUK2 state, and 0 for both gives 0. A failed request resets both counters to
  // kNoCounter.
  const std::vector<Case> cases = {
      {"both left", 1, Words({3, 10, 3, 10}), true, 3, 10, callprefs::kPin2Required},
      {"PIN2 used up", 1, Words({3, 10, 0, 10}), true, 0, 10, callprefs::kPuk2Required},
      {"both used up", 1, Words({3, 10, 0, 0}), true, 0, 0, 0},
      {"OK without data keeps the counters", 1, {}, true, 0, 0, 0},
      {"failure", 3, Words({3, 10, 3, 10}), false, callprefs::kNoCounter, callprefs::kNoCounter, 0},
      {"result 5 is not success", 5, Words({3, 10, 3, 10}), false, callprefs::kNoCounter, callprefs::kNoCounter, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Request(callprefs::kPinCounters, 40, [&] { Result(c.code, 40, c.data); }), c.ok);
    EXPECT_EQ(state_.result_code(), c.code);
    EXPECT_EQ(state_.counters().pin2, c.pin2);
    EXPECT_EQ(state_.counters().puk2, c.puk2);
    EXPECT_EQ(state_.pin2_lock_state(), c.lock);
  }
}

TEST_F(RilStateTest, SimStatusCountersAndLockStates) {
  // PIN 3 asks for the PIN; PIN2 0 with PUK2 10 asks for the PUK2.
  EXPECT_TRUE(Request(callprefs::kSimStatus, 7, [&] { Result(1, 7, StatusRecord(0x90, 0, 3, 10, 0, 10)); }));
  AttemptCounters c = state_.counters();
  EXPECT_EQ(c.pin, 3u);
  EXPECT_EQ(c.puk, 10u);
  EXPECT_EQ(c.pin2, 0u);
  EXPECT_EQ(c.puk2, 10u);
  EXPECT_EQ(state_.pin_lock_state(), callprefs::kPinRequired);
  EXPECT_EQ(state_.pin2_lock_state(), callprefs::kPuk2Required);

  // The reverse case: PIN 0 with PUK 7 asks for the PUK, while 2 attempts left keep PIN2 usable.
  EXPECT_TRUE(Request(callprefs::kSimStatus, 8, [&] { Result(1, 8, StatusRecord(0x90, 0, 0, 7, 2, 9)); }));
  EXPECT_EQ(state_.pin_lock_state(), callprefs::kPukRequired);
  EXPECT_EQ(state_.pin2_lock_state(), callprefs::kPin2Required);

  // Other status words, or a record cut before byte 21: lock states 0, counters as they were.
  for (const auto& record : {StatusRecord(0x6F, 0, 1, 1, 1, 1), StatusRecord(0x90, 0, 1, 1, 1, 1, 21),
                             std::vector<uint8_t>{0x90, 0, 0}}) {
    // The request itself still succeeds, since its result code is 1; just the record is unusable.
    // The third record is three bytes long, too short even for the header. The 0 and 9 below come
    // from the last good record.
    EXPECT_TRUE(Request(callprefs::kSimStatus, 9, [&] { Result(1, 9, record); }));
    EXPECT_EQ(state_.pin_lock_state(), 0u);
    EXPECT_EQ(state_.pin2_lock_state(), 0u);
    EXPECT_EQ(state_.counters().pin, 0u);
    EXPECT_EQ(state_.counters().puk2, 9u);
  }

  // A failed request, unlike an unreadable record, wipes the counters.
  EXPECT_FALSE(Request(callprefs::kSimStatus, 10, [&] { Result(3, 10, {}); }));
  c = state_.counters();
  EXPECT_EQ(c.pin, callprefs::kNoCounter);
  EXPECT_EQ(c.puk2, callprefs::kNoCounter);
}

TEST_F(RilStateTest, LockingStatusIsReplacedByEachResult) {
  EXPECT_TRUE(Request(callprefs::kLockingStatus, 11, [&] { Result(1, 11, Words({1, 2, 3})); }));
  EXPECT_EQ(state_.locking_status(), Words({1, 2, 3}));
  // A success without data clears the stored bytes, whereas the PIN counters survive such a
  // result.
  EXPECT_TRUE(Request(callprefs::kLockingStatus, 12, [&] { Result(1, 12, {}); }));
  EXPECT_TRUE(state_.locking_status().empty());
}

TEST_F(RilStateTest, PhoneLockedState) {
  // Pairs of reported radio state and resulting lock page: 1 and 7 both lead to 7, 8 stays 8, and
  // the other values tried give 0.
  const std::vector<std::pair<uint32_t, DWORD>> cases = {{1, 7}, {7, 7}, {8, 8}, {2, 0}, {0, 0}};
  for (const auto& [radio_state, page] : cases) {
    // A plain copy, because C++17 does not let a lambda capture a structured binding.
    const uint32_t radio = radio_state;
    SCOPED_TRACE(radio);
    EXPECT_TRUE(Request(callprefs::kPhoneLocked, 13, [&] { Result(1, 13, Words({radio})); }));
    EXPECT_EQ(state_.phone_locked_state(), page);
  }
}

TEST_F(RilStateTest, ResultForAnotherIdentifierLeavesTheRequestToTimeOut) {
  EXPECT_FALSE(Request(callprefs::kPinCounters, 20, [&] {
    // Identifier 21 is not the pending 20, so this result is ignored and the request ends when the
    // clock passes its wait, with the result code still pending.
    Result(1, 21, Words({3, 10, 3, 10}));
    clock_.Advance(callprefs::kRequestWaitMs);
  }));
  EXPECT_EQ(state_.result_code(), callprefs::kResultPending);
  EXPECT_EQ(state_.counters().pin2, callprefs::kNoCounter);
}

TEST_F(RilStateTest, TheWaitLastsThirtySeconds) {
  // Just before the end of the wait the result still counts.
  EXPECT_TRUE(Request(callprefs::kPlain, 30, [&] {
    // One millisecond short of the limit, so the wait is still open when the result comes.
    clock_.Advance(callprefs::kRequestWaitMs - 1);
    Result(1, 30, {});
  }));
}

// The result may arrive while the issuing call is still running, before the state has learnt
// identifier 31 from its return value. It must be kept until then. Nothing advances the clock
// here, so a lost result would leave the request waiting for good.
TEST_F(RilStateTest, AResultBeforeTheWaitIsNotLost) {
  std::promise<void> issued;
  auto delivered = std::async(std::launch::async, [&] {
    issued.get_future().wait();
    Result(1, 31, {});
  });
  EXPECT_TRUE(state_.RunRilRequest(callprefs::kPlain, [&](platform::HRIL) {
    issued.set_value();
    return 31;
  }));
  delivered.get();
}

TEST_F(RilStateTest, ACallThatFailsAtOnceDoesNotWait) {
  // Runs on the test's own thread with the clock standing still, so the test could not finish if
  // the failed call were waited for.
  EXPECT_FALSE(state_.RunRilRequest(callprefs::kPlain, [](platform::HRIL) { return platform::kRilEFail; }));
  EXPECT_EQ(state_.result_code(), callprefs::kResultPending);
  // A late result for it finds nothing pending.
  Result(1, platform::kRilEFail, {});
  EXPECT_EQ(state_.result_code(), callprefs::kResultPending);
}

TEST_F(RilStateTest, ForwardingQueryFillsItsRecordAndWaitsFifteenSeconds) {
  // Filled with one byte value, so the comparison below checks both the stored length,
  // kForwardingRecordSize, and that the whole record was filled.
  std::vector<uint8_t> record(2000, 0xAB);
  std::atomic<DWORD> thread_id{0};
  // The same handshake as in Request, written out because this query has its own entry point and
  // its own, shorter wait.
  auto outcome = std::async(std::launch::async, [&] {
    thread_id = GetCurrentThreadId();
    return state_.RunForwardingQuery([](platform::HRIL) { return 50; });
  });
  while (thread_id == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread_id));
  clock_.Advance(callprefs::kForwardingWaitMs - 1);
  Result(1, 50, record);
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(state_.forwarding_record(), std::vector<uint8_t>(callprefs::kForwardingRecordSize, 0xAB));

  // Back to 0 before the second thread starts; with the old id the loop would fall through and the
  // check would look at a thread that has finished.
  thread_id = 0;
  auto late = std::async(std::launch::async, [&] {
    thread_id = GetCurrentThreadId();
    return state_.RunForwardingQuery([](platform::HRIL) { return 51; });
  });
  while (thread_id == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread_id));
  // The full wait passes without a result, so the query reports failure.
  clock_.Advance(callprefs::kForwardingWaitMs);
  EXPECT_FALSE(late.get());
}

TEST(StatusCounters, ReaderTakesTheLowBitsOfBytes18To21) {
  // Thirty data bytes, more than the 22 needed: a longer answer is accepted and the bytes after
  // the counters are ignored. The mark in the high bit is dropped, so 0x83 reads as 3 and 0x8A as
  // 10.
  const auto counters = callprefs::ReadStatusCounters(StatusRecord(0x90, 0, 3, 10, 2, 9, 30));
  ASSERT_TRUE(counters.has_value());
  EXPECT_EQ(counters->pin, 3u);
  EXPECT_EQ(counters->puk, 10u);
  EXPECT_EQ(counters->pin2, 2u);
  EXPECT_EQ(counters->puk2, 9u);
  // Both status words have to match: 0x90 with a second word of 1 gives no counters.
  EXPECT_FALSE(callprefs::ReadStatusCounters(StatusRecord(0x90, 1, 3, 10, 2, 9)).has_value());
  EXPECT_FALSE(callprefs::ReadStatusCounters({}).has_value());
}

// ---- The fixed-dialing client: 60 s waits, results for its own identifier only ----

// A client whose radio is there without a driver: the requests' identifiers are the test's.
class PresentClient : public callprefs::RilClient {
 public:
  // Lets Request go on to the issuing call; the NoRadioSendsNothing test shows a plain client
  // stopping before it.
  bool RadioPresent() override { return true; }
};

class FdnClientTest : public ::testing::Test {
 protected:
  // The client is initialised before a test issues its first request.
  void SetUp() override { client_.Initialise(); }
  // Runs a request issuing `id` on its own thread and returns its result code once `deliver`
  // has run with the thread waiting.
  uint32_t Request(platform::RilHresult id, const std::function<void()>& deliver) {
    // Set by the request's thread, so that the test can wait until that thread is blocked before
    // delivering; see RilStateTest for why the order matters.
    std::atomic<DWORD> thread_id{0};
    auto outcome = std::async(std::launch::async, [&] {
      thread_id = GetCurrentThreadId();
      return client_.Request([id](platform::HRIL) { return id; });
    });
    while (thread_id == 0) std::this_thread::yield();
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(thread_id));
    deliver();
    return outcome.get();
  }
  void Result(uint32_t code, platform::RilHresult id, const std::vector<uint8_t>& data) {
    client_.OnResult(code, id, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  PresentClient client_;
};

TEST_F(FdnClientTest, WaitsSixtySecondsForItsOwnResult) {
  // An error result still ends the wait: its code 3 is returned as it is and its data is kept. A
  // return of 0 means that no result came.
  EXPECT_EQ(Request(70, [&] {
              clock_.Advance(callprefs::kFdnWaitMs - 1);
              Result(3, 70, Words({0x81000111}));
            }),
            3u);
  EXPECT_EQ(client_.data(), Words({0x81000111}));
  EXPECT_EQ(Request(71, [&] { clock_.Advance(callprefs::kFdnWaitMs); }), 0u);
  // A result for another request leaves the wait to time out; the late one finds nothing.
  EXPECT_EQ(Request(72, [&] {
              Result(1, 99, Words({2}));
              clock_.Advance(callprefs::kFdnWaitMs);
            }),
            0u);
  // Request 72 has already timed out, so its late result is dropped. The empty data also shows
  // that the bytes from request 70 are gone.
  Result(1, 72, Words({2}));
  EXPECT_TRUE(client_.data().empty());
}

// As with RilState, a result that overtakes the return of its own identifier must be held for the
// wait. The clock stands still here, so neither a lost result nor a wait after a refused call
// would ever time out.
TEST_F(FdnClientTest, AResultBeforeTheWaitIsKeptAndARefusedCallDoesNotWait) {
  std::promise<void> issued;
  auto delivered = std::async(std::launch::async, [&] {
    issued.get_future().wait();
    Result(1, 73, Words({2}));
  });
  EXPECT_EQ(client_.Request([&](platform::HRIL) {
    issued.set_value();
    return 73;
  }),
            1u);
  delivered.get();
  EXPECT_EQ(client_.data(), Words({2}));
  // The failed call returns 0, the same value as a timeout, but at once.
  EXPECT_EQ(client_.Request([](platform::HRIL) { return platform::kRilEFail; }), 0u);
}

TEST(FdnClient, NoRadioSendsNothing) {
  platform::testing::TestDevice device;
  callprefs::FdnRilClient client;
  // Shows that the issuing function is not even called without a radio, which the return value of
  // 0 alone would not prove.
  bool called = false;
  EXPECT_EQ(client.Request([&](platform::HRIL) {
    called = true;
    return 1;
  }),
            0u);
  EXPECT_FALSE(called);
  bool enabled = true;
  EXPECT_FALSE(client.ReadFdnLock(enabled));
  EXPECT_FALSE(client.SetFdnLock(true));
  // No status has been read, so the count is the marker for unknown and not 0, which would mean a
  // used-up PIN2.
  EXPECT_EQ(client.pin2_attempts(), callprefs::kFdnNoCounter);
}

TEST(FdnAddressType, InternationalWithAPlusFirstOrAfterAHash) {
  EXPECT_EQ(callprefs::FdnAddressType(u"+4930123"), 1u);
  // The plus comes right after the hash of a service code, so the number behind it counts as
  // international and gives 1. In 0301+23 the plus stands among the digits and the type stays 2,
  // as it does for an empty number.
  EXPECT_EQ(callprefs::FdnAddressType(u"*21#+4930123"), 1u);
  EXPECT_EQ(callprefs::FdnAddressType(u"0301+23"), 2u);
  EXPECT_EQ(callprefs::FdnAddressType(u""), 2u);
}

}  // namespace
