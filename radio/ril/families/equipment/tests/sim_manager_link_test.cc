// The platform's SIM manager end to end: its sessions over the RIL proxy, the driver's phonebook
// requests and the simulated modem's phonebook (the SIM's EF ADN). Entries read and written by
// the SIM manager are those a RIL client and the modem see, and its stored and deleted
// notifications reach every session opened with them, the writer's own included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/sim_manager.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace ril {
namespace {

// Exercises the SIM manager's calls against a running link and compares three views of the result:
// return codes, the notes sessions hear, and the modem's own phonebook and transcript. A Heard
// collects one session's notifications under its mutex, because they arrive while the test goes
// on; Await blocks until enough have come. The fixture opens sessions and closes them before the
// link goes down. Tests that need a working phonebook begin with StartReady, since calls made
// earlier are answered as busy.
struct Heard {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<uint32_t>> notes;  // {code, index, location}

  // The session's param is the Heard itself. Only an 8-byte payload is taken as index and
  // location; with another size both stay 0, so the note still counts but will not match an
  // expected one with a real location.
  static void Callback(uint32_t code, const void* data, uint32_t size, void* param) {
    auto* h = static_cast<Heard*>(param);
    std::vector<uint32_t> note{code, 0, 0};
    if (size == 8) std::memcpy(&note[1], data, 8);
    std::lock_guard lock(h->mutex);
    h->notes.push_back(note);
    h->cv.notify_all();
  }
  // The notes once there are `count` (fewer when the wait ends).
  std::vector<std::vector<uint32_t>> Await(size_t count) {
    // The predicate is tested before waiting, so notes that came early are not missed. The copy is
    // made while the lock is held, and a timeout returns what there is, which lets the caller's
    // comparison fail instead of hanging.
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(harness::kLongWait), [&] { return notes.size() >= count; });
    return notes;
  }
};

// A leading plus makes the number international and stays in the address, whereas the RIL's
// records hold the digits without it. The copies add no terminator, so number and name must be
// shorter than their arrays.
platform::SimPhonebookEntry Entry(const std::u16string& number, const std::u16string& name) {
  platform::SimPhonebookEntry e;
  e.params = platform::kSimEntryAll;
  std::copy(number.begin(), number.end(), e.address);
  e.address_type = number.starts_with(u"+") ? platform::kSimAddressInternational : 0;
  e.plan = 1;
  std::copy(name.begin(), name.end(), e.text);
  return e;
}

// Keeps the handle of each session a test opens, so that a test may return early on a failed
// assertion without closing them itself.
class SimManagerLinkTest : public harness::ProxyLinkTest {
 protected:
  // The link started and the driver's phonebook ready (the SIM manager is busy until then).
  void StartReady(const Options& options = Options()) {
    Start(options);
    // A fatal assertion leaves only this function; callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop too.
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, harness::kLongWait));
  }
  void TearDown() override {
    // Sessions depend on the proxy link, so they are closed before the base class takes it down.
    for (platform::HSIM sim : sims_) EXPECT_EQ(platform::SimDeinitialize(sim), platform::kSimOk);
    ProxyLinkTest::TearDown();
  }
  // A null heard opens a session without notifications: the flag, the callback and its parameter
  // are all left out together.
  platform::HSIM Open(Heard* heard) {
    platform::HSIM sim = nullptr;
    EXPECT_EQ(platform::SimInitialize(heard ? platform::kSimInitNotifications : 0, heard ? &Heard::Callback : nullptr,
                                      heard, &sim),
              platform::kSimOk);
    sims_.push_back(sim);
    return sim;
  }
  // Returns a copy taken inside WithInterpreter, so it can be examined freely but does not follow
  // later writes; fetch it again after each change.
  std::map<int, modem::PhonebookEntry> ModemPhonebook() {
    std::map<int, modem::PhonebookEntry> book;
    modem_->WithInterpreter([&](modem::Interpreter& m) { book = m.sim().phonebook; });
    return book;
  }

  std::vector<platform::HSIM> sims_;
};

TEST_F(SimManagerLinkTest, ReadsWritesAndDeletesTheModemsPhonebook) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  Heard writer_heard, other_heard;
  platform::HSIM writer = Open(&writer_heard);
  platform::HSIM other = Open(&other_heard);
  // Used for the queries, which shows that a session without notifications can still read
  // everything.
  platform::HSIM quiet = Open(nullptr);

  platform::SimCaps caps;
  // The highest index equals the phonebook's total of 250, and indexes start at 1, not 0.
  ASSERT_EQ(platform::SimGetDevCaps(quiet, platform::kSimCapsAll, &caps), platform::kSimOk);
  EXPECT_EQ(caps.max_address_length, 20u);
  EXPECT_EQ(caps.max_text_length, 18u);
  EXPECT_EQ(caps.min_phonebook_index, 1u);
  EXPECT_EQ(caps.max_phonebook_index, 250u);
  EXPECT_TRUE(Sent("AT+CPBF=?"));

  uint32_t used = 0, total = 0;
  ASSERT_EQ(platform::SimGetPhonebookStatus(quiet, platform::kSimPbkSim, &used, &total), platform::kSimOk);
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(total, 250u);
  // The SIM's message storage, as +CPMS counts it; a storage the modem does not use is refused.
  uint32_t sms_total = 0;
  ASSERT_EQ(platform::SimGetSmsStorageStatus(quiet, platform::kSimSmsStorageSim, &used, &sms_total), platform::kSimOk);
  EXPECT_TRUE(Sent("AT+CSMS?;+CPMS?"));
  EXPECT_GT(sms_total, 0u);
  // The driver's own record: the read storage is the SIM's.
  const std::string options = Await(platform::RIL_GetMsgServiceOptions(ril_)).second;
  // Guards the copy below, which takes seven 32-bit words, 28 bytes, from the record. Word 4 is
  // the read storage, word 5 its used count and word 6 its total.
  ASSERT_GE(options.size(), 28u);
  uint32_t words[7];
  std::memcpy(words, options.data(), sizeof words);
  EXPECT_EQ(words[4], platform::kSimSmsStorageSim);
  EXPECT_EQ(used, words[5]);
  EXPECT_EQ(sms_total, words[6]);
  EXPECT_EQ(platform::SimGetSmsStorageStatus(quiet, 7, &used, &sms_total), platform::kSimEInvalidArg);

  platform::SimPhonebookEntry read;
  ASSERT_EQ(platform::SimReadPhonebookEntry(quiet, platform::kSimPbkSim, 1, &read), platform::kSimOk);
  EXPECT_EQ(std::u16string(read.address), u"+491711234567");
  EXPECT_EQ(read.address_type, platform::kSimAddressInternational);
  EXPECT_EQ(std::u16string(read.text), u"Alice");
  ASSERT_EQ(platform::SimReadPhonebookEntry(quiet, platform::kSimPbkSim, 12, &read), platform::kSimOk);
  EXPECT_EQ(std::u16string(read.address), u"*100#");
  EXPECT_EQ(read.address_type, 0u);
  // Place 4 lies within the 250 but holds nothing, which is a different error from an index past
  // the end. It is also the place the write to the first free index will fill.
  EXPECT_EQ(platform::SimReadPhonebookEntry(quiet, platform::kSimPbkSim, 4, &read), platform::kSimEEmptyLocation);

  // To the first free place: every session with notifications hears it, without the place.
  const size_t from = modem_->Transcript().size();
  // Taken just before the write, so that the selection found below belongs to this call and not to
  // the earlier reads.
  platform::SimPhonebookEntry bea = Entry(u"+4420123", u"Bea");
  ASSERT_EQ(platform::SimWritePhonebookEntry(writer, platform::kSimPbkSim, platform::kSimIndexFirstFree, &bea),
            platform::kSimOk);
  EXPECT_TRUE(Sent("AT+CPBS=\"SM\"", from));
  // The note repeats the index the caller asked for, the first-free marker, and not the 4 where
  // the entry went. A listener that needs the place has to read the phonebook again.
  const std::vector<uint32_t> stored{platform::kSimNotifyEntryStored, platform::kSimIndexFirstFree, platform::kSimPbkSim};
  EXPECT_EQ(writer_heard.Await(1), (std::vector<std::vector<uint32_t>>{stored}));
  EXPECT_EQ(other_heard.Await(1), (std::vector<std::vector<uint32_t>>{stored}));
  auto book = ModemPhonebook();
  ASSERT_TRUE(book.count(4));
  EXPECT_EQ(book[4].number, "+4420123");
  // 145 is the type octet for an international number, set because the entry's number began with a
  // plus; the national number further down gets 129.
  EXPECT_EQ(book[4].type, 145);
  EXPECT_EQ(book[4].name, "Bea");
  ASSERT_EQ(platform::SimReadPhonebookEntry(other, platform::kSimPbkSim, 4, &read), platform::kSimOk);
  EXPECT_EQ(std::u16string(read.address), u"+4420123");
  EXPECT_EQ(std::u16string(read.text), u"Bea");

  // At an index, a national number.
  platform::SimPhonebookEntry taxi = Entry(u"0301111", u"Taxi");
  ASSERT_EQ(platform::SimWritePhonebookEntry(other, platform::kSimPbkSim, 9, &taxi), platform::kSimOk);
  // Waiting for two notes and taking the last skips the one from the earlier write. The session
  // hears its own write as well.
  EXPECT_EQ(other_heard.Await(2).back(), (std::vector<uint32_t>{platform::kSimNotifyEntryStored, 9, platform::kSimPbkSim}));
  book = ModemPhonebook();
  EXPECT_EQ(book[9].number, "0301111");
  EXPECT_EQ(book[9].type, 129);

  ASSERT_EQ(platform::SimDeletePhonebookEntry(writer, platform::kSimPbkSim, 2), platform::kSimOk);
  // The third note for this session: its own write, the other session's write at 9, then this
  // delete. Unlike the first-free write, a delete names the real index.
  EXPECT_EQ(writer_heard.Await(3).back(), (std::vector<uint32_t>{platform::kSimNotifyEntryDeleted, 2, platform::kSimPbkSim}));
  EXPECT_EQ(other_heard.Await(3).back(), (std::vector<uint32_t>{platform::kSimNotifyEntryDeleted, 2, platform::kSimPbkSim}));
  EXPECT_EQ(ModemPhonebook().count(2), 0u);
  ASSERT_EQ(platform::SimGetPhonebookStatus(quiet, platform::kSimPbkSim, &used, &total), platform::kSimOk);
  // Five entries at the start, two written and one deleted leave six.
  EXPECT_EQ(used, 6u);
}

// Each call names its location, so the same index 1 gives "Office" in one phonebook and "Alice" in
// the other. The order matters: the last read proves that the earlier selection of the fixed
// numbers does not leak into a later call.
TEST_F(SimManagerLinkTest, TheFixedDiallingNumbersAreTheirOwnLocation) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  platform::HSIM sim = Open(nullptr);
  uint32_t used = 0, total = 0;
  ASSERT_EQ(platform::SimGetPhonebookStatus(sim, platform::kSimPbkFixedDialing, &used, &total), platform::kSimOk);
  EXPECT_EQ(total, 10u);
  platform::SimPhonebookEntry read;
  ASSERT_EQ(platform::SimReadPhonebookEntry(sim, platform::kSimPbkFixedDialing, 1, &read), platform::kSimOk);
  EXPECT_EQ(std::u16string(read.text), u"Office");
  // Writing a fixed-dialling number takes PIN2 first.
  platform::SimPhonebookEntry home = Entry(u"0700", u"Home");
  EXPECT_EQ(platform::SimWritePhonebookEntry(sim, platform::kSimPbkFixedDialing, 3, &home), 0x88000126u);
  // The next call on the SIM phonebook selects it again.
  ASSERT_EQ(platform::SimReadPhonebookEntry(sim, platform::kSimPbkSim, 1, &read), platform::kSimOk);
  EXPECT_EQ(std::u16string(read.text), u"Alice");
}

// What the driver or the card refuse comes back as the SIM manager's error, nothing written.
TEST_F(SimManagerLinkTest, RefusalsAreTheSimManagersErrors) {
  Options options;
  options.modem = [](modem::Interpreter& m) {
    // A phonebook of three places with all three taken, so that both a full card and an index past
    // the end can be reached with small numbers. The used count is a field of its own and has to
    // be set to match the map.
    m.sim().phonebook_total = 3;
    m.sim().phonebook = {{1, {"1", 129, "A"}}, {2, {"2", 129, "B"}}, {3, {"3", 129, "C"}}};
    m.sim().phonebook_used = 3;
  };
  ASSERT_NO_FATAL_FAILURE(StartReady(options));
  platform::HSIM sim = Open(nullptr);
  platform::SimPhonebookEntry e = Entry(u"0700", u"Home");
  struct Case {
    const char* what;
    uint32_t location;
    uint32_t index;
    platform::SimPhonebookEntry entry;
    uint32_t error;
  };
  // The error depends on what is wrong: no free place gives full, index 4 of 3 or index 0 gives an
  // invalid index, and an unknown location or an empty number gives an invalid argument.
  const Case cases[] = {
      {"full", platform::kSimPbkSim, platform::kSimIndexFirstFree, e, platform::kSimEFull},
      {"past the end", platform::kSimPbkSim, 4, e, platform::kSimEInvalidIndex},
      {"index 0", platform::kSimPbkSim, 0, e, platform::kSimEInvalidIndex},
      {"no such location", 0x20, 1, e, platform::kSimEInvalidArg},
      {"no number", platform::kSimPbkSim, 1, Entry(u"", u"Empty"), platform::kSimEInvalidArg},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SimWritePhonebookEntry(sim, c.location, c.index, &c.entry), c.error) << c.what;
  }
  platform::SimPhonebookEntry unterminated = e;
  // Overwrites the whole array, terminator included; the SIM manager reports this as an invalid
  // argument.
  std::fill(std::begin(unterminated.text), std::end(unterminated.text), u'x');
  EXPECT_EQ(platform::SimWritePhonebookEntry(sim, platform::kSimPbkSim, 1, &unterminated), platform::kSimEInvalidArg);
  platform::SimPhonebookEntry read;
  // Place 4 was merely empty when the total was 250; with a total of 3 the same index does not
  // exist.
  EXPECT_EQ(platform::SimReadPhonebookEntry(sim, platform::kSimPbkSim, 4, &read), platform::kSimEInvalidIndex);
  // The caller's size field is checked on a read too, so a record that claims 8 bytes is refused
  // although the index is good.
  read.size = 8;
  EXPECT_EQ(platform::SimReadPhonebookEntry(sim, platform::kSimPbkSim, 1, &read), platform::kSimEInvalidArg);
  // Several refused writes aimed at index 1, so its unchanged number shows, together with the
  // count, that none of them reached the card.
  EXPECT_EQ(ModemPhonebook().size(), 3u);
  EXPECT_EQ(ModemPhonebook()[1].number, "1");

  // The card goes away after the phonebook was ready, so the answer is that there is no SIM, not
  // that the manager is busy.
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().lock = modem::SimCard::Lock::kAbsent; });
  uint32_t used = 0, total = 0;
  EXPECT_EQ(platform::SimGetPhonebookStatus(sim, platform::kSimPbkSim, &used, &total), platform::kSimENoSim);
  platform::SimCaps caps;
  EXPECT_EQ(platform::SimGetDevCaps(sim, platform::kSimCapsPhonebookEntryLength, &caps), platform::kSimENoSim);

}

// Without a SIM the driver's phonebook never becomes ready: the SIM manager is busy, it selects
// nothing, and the limits (which need no selection) give the card's error.
TEST_F(SimManagerLinkTest, BusyUntilTheDriversPhonebookIsReady) {
  Options options;
  options.modem = [](modem::Interpreter& m) { m.sim().lock = modem::SimCard::Lock::kAbsent; };
  // Plain Start, because StartReady would wait for a state that cannot come and fail.
  Start(options);
  platform::HSIM sim = Open(nullptr);
  // Taken after the session is open, so the two checks on the transcript cover what the calls
  // below send.
  const size_t from = modem_->Transcript().size();
  uint32_t used = 0, total = 0;
  EXPECT_EQ(platform::SimGetPhonebookStatus(sim, platform::kSimPbkSim, &used, &total), platform::kSimEBusy);
  platform::SimPhonebookEntry e = Entry(u"0700", u"Home");
  EXPECT_EQ(platform::SimWritePhonebookEntry(sim, platform::kSimPbkSim, 1, &e), platform::kSimEBusy);
  EXPECT_FALSE(Sent("AT+CPBS=\"SM\"", from));
  // The exact command the write would have produced, with "Home" as 48 6F 6D 65; its absence shows
  // that the write was turned down before the driver sent anything.
  EXPECT_FALSE(Sent("AT+CPBW=1,\"0700\",129,\"486F6D65\"", from));
  platform::SimCaps caps;
  EXPECT_EQ(platform::SimGetDevCaps(sim, platform::kSimCapsPhonebookEntryLength, &caps), platform::kSimENoSim);
}

TEST_F(SimManagerLinkTest, TheRadioOffIsThePhoneFunctionOff) {
  ASSERT_NO_FATAL_FAILURE(StartReady());
  platform::HSIM sim = Open(nullptr);
  // Switched through the RIL client and not the SIM manager, so the session has to learn of the
  // change from the driver's state.
  ASSERT_EQ(Await(platform::RIL_SetEquipmentState(ril_, ril::kEquipmentStateReceiverOff)).first, kResultOk);
  uint32_t used = 0, total = 0;
  EXPECT_EQ(platform::SimGetPhonebookStatus(sim, platform::kSimPbkSim, &used, &total), platform::kSimERadioOff);
  platform::SimPhonebookEntry read;
  EXPECT_EQ(platform::SimReadPhonebookEntry(sim, platform::kSimPbkSim, 1, &read), platform::kSimERadioOff);
  // On again, the driver starts the SIM again: busy until its phonebook is ready once more.
  ASSERT_EQ(Await(platform::RIL_SetEquipmentState(ril_, ril::kEquipmentStateFull)).first, kResultOk);
  uint32_t status = platform::kSimEBusy;
  // Polls up to 1500 times with 20 ms between tries, at least 30 seconds in all if it stays busy.
  // Any other status ends the loop at once, so a real error shows in the assertion below and is
  // not waited out.
  for (int i = 0; i < 1500 && (status = platform::SimGetPhonebookStatus(sim, platform::kSimPbkSim, &used, &total)) ==
                                  platform::kSimEBusy;
       ++i) {
    Sleep(20);
  }
  ASSERT_EQ(status, platform::kSimOk);
  // The card's entries outlast the radio being switched off and on.
  EXPECT_EQ(used, 5u);
}

// Needs no fixture or link: a null session, or no place to put the new handle, is refused from the
// arguments alone. The other arguments are valid, so the null is the only reason for the error.
TEST(SimManagerArguments, NullsAreRefused) {
  EXPECT_EQ(platform::SimInitialize(0, nullptr, nullptr, nullptr), platform::kSimEInvalidArg);
  EXPECT_EQ(platform::SimDeinitialize(nullptr), platform::kSimEInvalidArg);
  uint32_t used, total;
  EXPECT_EQ(platform::SimGetPhonebookStatus(nullptr, platform::kSimPbkSim, &used, &total), platform::kSimEInvalidArg);
  EXPECT_EQ(platform::SimDeletePhonebookEntry(nullptr, platform::kSimPbkSim, 1), platform::kSimEInvalidArg);
}

}  // namespace
}  // namespace ril
