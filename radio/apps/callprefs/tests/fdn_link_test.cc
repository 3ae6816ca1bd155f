// The fixed-dialing dialogs' RIL client and SIM manager sessions against the driver of this process
// over the simulated modem: the FDN lock, PIN2 verified (a wrong one costing an attempt on the SIM),
// unblocked with the PUK2, the lock switched with the PIN2 kept, the FD phonebook written only
// under PIN2, and the whole list written at Done with the old content put back after a failure.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "radio/apps/callprefs/fdn.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace {

using callprefs::FdnRow;
using callprefs::FdnWriteOutcome;

// Drives the fixed-dialing client and phonebook functions against a driver and a simulated SIM,
// then looks at the SIM's own state to check that what they report really happened. Boot has to
// come before any request, and a test that changes the SIM must first get a PIN2 or PUK2 accepted
// through client_. That acceptance also covers the separate FdnSimManager sessions, which read and
// write the records but are never given a PIN2 themselves. Sim, SimFdn and Lines give the view
// from the modem's side, independent of what the client says.
class FdnLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  // The link up and the driver's phonebook ready (the SIM manager answers busy until then).
  void Boot(const Options& options = Options()) {
    Start(options);
    ASSERT_TRUE(driver_->WaitForReadyState(ril::kReadyPhonebook, ril::harness::kLongWait));
  }
  void TearDown() override {
    // Closed before the base class takes down the link the client talks over. The table test has
    // already closed it by then, so closing twice has to be harmless.
    client_.Close();
    ProxyLinkTest::TearDown();
  }
  // Runs `read` on the SIM inside WithInterpreter and hands the result out by value, so nothing in
  // a test keeps a reference into the modem. T has to be named at the call, since a lambda gives
  // the compiler nothing to deduce it from, and it needs a default value.
  template <typename T>
  T Sim(const std::function<T(modem::SimCard&)>& read) {
    T value{};
    modem_->WithInterpreter([&](modem::Interpreter& m) { value = read(m.sim()); });
    return value;
  }
  // The SIM's fixed-dialing numbers as "index:number:name".
  std::vector<std::string> SimFdn() {
    return Sim<std::vector<std::string>>([](modem::SimCard& s) {
      std::vector<std::string> out;
      // The key is the record number on the SIM, so gaps left by deleted records show up in the
      // expectations: records 1 and 3 alone give "1:..." and "3:...".
      for (const auto& [index, e] : s.fixed_dialing) out.push_back(std::to_string(index) + ":" + e.number + ":" + e.name);
      return out;
    });
  }
  // Counts the commands that begin with `prefix`: rfind with position 0 can match at the start of
  // a line and nowhere else. A count of 0 shows that a refused request never reached the modem.
  size_t Lines(const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : modem_->Transcript()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Opens the client and gives the PIN2 these tests expect the simulated SIM to accept; a result
  // of 1 is success. Boot must have run before.
  void Verify() {
    ASSERT_TRUE(client_.Open());
    ASSERT_EQ(client_.VerifyPin2("5678"), 1u);
  }

  callprefs::FdnRilClient client_;
};

TEST_F(FdnLinkTest, LockStatusCountersAndSize) {
  Boot();
  ASSERT_TRUE(client_.Open());
  EXPECT_TRUE(client_.RadioPresent());
  // Starts as the opposite of the expected answer, so the check below fails if the read leaves it
  // untouched.
  bool enabled = true;
  ASSERT_TRUE(client_.ReadFdnLock(enabled));
  EXPECT_FALSE(enabled);
  // Reading the lock does not bring the attempt counters along; they stay at the "no counter"
  // value until ReadPin2Counters asks for them.
  EXPECT_EQ(client_.pin2_attempts(), callprefs::kFdnNoCounter);
  ASSERT_TRUE(client_.ReadPin2Counters());
  EXPECT_EQ(client_.pin2_attempts(), 3u);
  EXPECT_EQ(client_.puk2_attempts(), 10u);
  ASSERT_TRUE(client_.ReadFdnStatus());
  EXPECT_EQ(client_.total(), 10u);
  EXPECT_EQ(client_.used(), 2u);

  // Changed on the SIM behind the client's back: the next read has to ask again instead of
  // repeating the earlier answer.
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().facility_locks["FD"] = 1; });
  ASSERT_TRUE(client_.ReadFdnLock(enabled));
  EXPECT_TRUE(enabled);
}

TEST_F(FdnLinkTest, AWrongPin2CostsAnAttemptAndTheRightOneSwitchesTheLock) {
  Boot();
  ASSERT_TRUE(client_.Open());
  // Unverified, the lock is not touched at all.
  EXPECT_FALSE(client_.SetFdnLock(true));
  EXPECT_EQ(Lines("AT+CLCK=\"FD\",1"), 0u);

  EXPECT_NE(client_.VerifyPin2("0000"), 1u);
  EXPECT_FALSE(client_.verified());
  ASSERT_TRUE(client_.ReadPin2Counters());
  EXPECT_EQ(client_.pin2_attempts(), 2u);
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.pin2_attempts; }), 2);

  // The right PIN2 also restores the attempts: 3 at first, 2 after the wrong one, 3 again below.
  ASSERT_EQ(client_.VerifyPin2("5678"), 1u);
  EXPECT_TRUE(client_.verified());
  // SetFdnLock takes no PIN2 of its own, so the accepted one has to stay with the client until
  // Forget.
  EXPECT_EQ(client_.kept_pin2(), "5678");
  ASSERT_TRUE(client_.ReadPin2Counters());
  EXPECT_EQ(client_.pin2_attempts(), 3u);

  ASSERT_TRUE(client_.SetFdnLock(true));
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.facility_locks["FD"]; }), 1);
  ASSERT_TRUE(client_.SetFdnLock(false));
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.facility_locks["FD"]; }), 0);
  // Forget takes the client back to the unverified state, in which the same call that worked above
  // is refused.
  client_.Forget();
  EXPECT_FALSE(client_.SetFdnLock(true));
}

TEST_F(FdnLinkTest, ABlockedPin2AsksForThePuk2WhichSetsANewOne) {
  Options options;
  // With one attempt left, a single wrong PIN2 is enough to block it.
  options.modem = [](modem::Interpreter& m) { m.sim().pin2_attempts = 1; };
  Boot(options);
  ASSERT_TRUE(client_.Open());
  EXPECT_NE(client_.VerifyPin2("0000"), 1u);
  // This is the right PIN2, yet a blocked SIM refuses it with the PUK2 error. The attempts stay at
  // 0 and the PUK2's own 10 are not touched.
  EXPECT_EQ(client_.VerifyPin2("5678"), callprefs::kRilErrorPuk2Required);
  ASSERT_TRUE(client_.ReadPin2Counters());
  EXPECT_EQ(client_.pin2_attempts(), 0u);
  EXPECT_EQ(client_.puk2_attempts(), 10u);

  EXPECT_NE(client_.UnblockPin2("11111111", "2468"), 1u);
  EXPECT_FALSE(client_.verified());
  // Unblocking also counts as verifying: the new PIN2 is kept, and the lock can be switched below
  // without another VerifyPin2.
  ASSERT_EQ(client_.UnblockPin2("87654321", "2468"), 1u);
  EXPECT_TRUE(client_.verified());
  EXPECT_EQ(client_.kept_pin2(), "2468");
  EXPECT_EQ(Sim<std::string>([](modem::SimCard& s) { return s.pin2; }), "2468");
  ASSERT_TRUE(client_.SetFdnLock(true));
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.facility_locks["FD"]; }), 1);
}

TEST_F(FdnLinkTest, ThePhonebookIsReadAlwaysAndWrittenUnderPin2) {
  Boot();
  callprefs::FdnSimManager sim;
  std::vector<FdnRow> used, all;
  std::vector<bool> map;
  uint32_t count = 0, total = 0;
  // `used` gets the filled records and `all` one row for every record, empty ones included.
  ASSERT_TRUE(callprefs::ReadAllRecords(sim, used, all, map, count, total));
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[0].name, u"Office");
  EXPECT_EQ(used[0].number, u"+4930123");
  EXPECT_EQ(used[0].index, 1u);
  EXPECT_EQ(used[1].number, u"112");
  EXPECT_EQ(all.size(), 10u);
  // Rows count from 0 and records from 1, so all[5] is record 6. The map is indexed by the record
  // number itself, hence map[1] and map[2] for the two filled ones.
  EXPECT_EQ(all[5].index, 6u);
  EXPECT_TRUE(all[5].number.empty());
  EXPECT_TRUE(map[1] && map[2] && !map[3]);

  bool too_long = false;
  // The session can read but not write before PIN2, and that refusal must not be mistaken for a
  // number that is too long.
  EXPECT_NE(callprefs::WriteOneEntry(sim, 0, {u"Home", u"5550123", 0}, too_long), callprefs::kSimOk);
  EXPECT_FALSE(too_long);
  EXPECT_EQ(SimFdn().size(), 2u);

  Verify();
  // The second argument picks the record: 0 takes the first free one, here 3, and 1 overwrites
  // record 1 although the row's own index is 0.
  ASSERT_EQ(callprefs::WriteOneEntry(sim, 0, {u"Home", u"5550123", 0}, too_long), callprefs::kSimOk);
  ASSERT_EQ(callprefs::WriteOneEntry(sim, 1, {u"Office", u"+4930999", 0}, too_long), callprefs::kSimOk);
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930999:Office", "2:112:Emergency", "3:5550123:Home"}));
  // Neither name nor number: the record is deleted.
  ASSERT_EQ(callprefs::WriteOneEntry(sim, 2, {u"", u"", 2}, too_long), callprefs::kSimOk);
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930999:Office", "3:5550123:Home"}));
  // A number beyond the record's digits is the SIM manager's "no space".
  EXPECT_EQ(callprefs::WriteOneEntry(sim, 0, {u"Long", u"+" + std::u16string(45, u'1'), 0}, too_long),
            callprefs::kSimNoSpace);
  EXPECT_TRUE(too_long);
}

TEST_F(FdnLinkTest, DoneRewritesEveryRecordInOrder) {
  Boot();
  Verify();
  callprefs::FdnSimManager sim;
  std::vector<FdnRow> used, all;
  std::vector<bool> map;
  uint32_t count = 0, total = 0;
  ASSERT_TRUE(callprefs::ReadAllRecords(sim, used, all, map, count, total));
  // Position in this list decides the record, not the old index: Emergency moves from record 2 to
  // 1. Office is missing from the list, so its old entry must be gone afterwards.
  std::vector<FdnRow> rows = {{u"Emergency", u"112", 2}, {u"A", u"5550001", 0}, {u"B", u"+4955500", 0}};
  EXPECT_EQ(callprefs::WriteAllRows(sim, rows, all), FdnWriteOutcome::kWritten);
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:112:Emergency", "2:5550001:A", "3:+4955500:B"}));
}

// Any failure while the list is rewritten puts back what the SIM held when it was read: a number
// too long as the SIM manager reports it, and any other error alike.
TEST_F(FdnLinkTest, AFailedRewritePutsTheOldListBack) {
  // A case without a rule fails by its own data; the others make the modem answer one chosen write
  // with an error.
  struct Case {
    const char* name;
    std::vector<FdnRow> rows;
    std::optional<modem::Interpreter::Rule> rule;
    FdnWriteOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"too long",
       {{u"A", u"5550001", 0}, {u"Long", u"+" + std::u16string(45, u'1'), 0}},
       std::nullopt,
       FdnWriteOutcome::kNumberTooLong},
      {"SIM failure",
       {{u"A", u"5550001", 0}, {u"B", u"5550002", 0}, {u"C", u"5550003", 0}},
       modem::Interpreter::Rule{"AT+CPBW=,\"5550002\"", modem::Interpreter::Rule::Kind::kCme, "", 13},
       FdnWriteOutcome::kFailed},
      {"memory failure on a delete",
       {{u"A", u"5550001", 0}},
       modem::Interpreter::Rule{"AT+CPBW=2", modem::Interpreter::Rule::Kind::kCme, "", 23, true},
       FdnWriteOutcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.modem = [&](modem::Interpreter& m) {
      // Records 2 and 5 leave gaps on purpose: putting the list back must restore the record
      // numbers too, where a plain rewrite in order would give 1 and 2.
      m.sim().fixed_dialing = {{2, {"+4930123", 145, "Office"}}, {5, {"112", 129, "Emergency"}}};
      if (c.rule) m.AddRule(*c.rule);
    };
    Boot(options);
    Verify();
    callprefs::FdnSimManager sim;
    std::vector<FdnRow> used, all;
    std::vector<bool> map;
    uint32_t count = 0, total = 0;
    ASSERT_TRUE(callprefs::ReadAllRecords(sim, used, all, map, count, total));
    EXPECT_EQ(callprefs::WriteAllRows(sim, c.rows, all), c.outcome);
    EXPECT_EQ(SimFdn(), (std::vector<std::string>{"2:+4930123:Office", "5:112:Emergency"}));
    // Each case boots a radio of its own, so client and link are taken down before the next Boot.
    client_.Close();
    Stop();
  }
}

}  // namespace
