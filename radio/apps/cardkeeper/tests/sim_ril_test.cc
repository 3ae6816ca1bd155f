// The SIM access layer: against the driver over the simulated modem (EF MSISDN over +CRSM, the
// own-number control code and its notification, the USIM reference file over +PHSM, the requests
// the driver does not serve), and with scripted answers for the result matching, the
// notifications and the usage bitmap.
#include "radio/apps/cardkeeper/sim_ril.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/telephony/ril_records.h"
#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/phonebook_load.h"
#include "radio/apps/cardkeeper/platform_sim_manager.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/tests/scripted_sim_ril.h"
#include "radio/apps/cardkeeper/usim_phonebook.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace cardkeeper {
namespace {

using Bytes = std::vector<uint8_t>;

// Exercises CSimRil and the classes built on it in two settings. The fixtures based on
// ProxyLinkTest load files into the simulated modem in SetUp and let requests travel through the
// driver, while ScriptedSimRilTest queues answers and calls OnResult and OnNotify itself. Sessions
// on the link must be initialized before a request, and the record sizes learned by GetRecordInfo
// stay in the session for later calls. A successful wait resets the session's events, so this
// helper consumes the signal it reports and the order of the checks matters; with the default of 0
// ms it polls without waiting.
bool Signalled(HANDLE event, uint32_t ms = 0) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

Bytes MsisdnRecord(std::u16string name, std::u16string number) {
  Bytes r(28, 0xFF);
  EXPECT_TRUE(EncodeAdnNumber(r, name, number, 14));
  return r;
}

class SimRilLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    // Record 1 is blank on purpose: a search for the own number has to pass over it and find
    // record 2.
    Bytes first(28, 0xFF);
    Bytes second = MsisdnRecord(u"Me", u"+4915112345678");
    std::string msisdn(first.begin(), first.end());
    msisdn.append(second.begin(), second.end());
    std::string pbr(32, '\xFF');
    const char tlv[] = "\xA8\x05\xC0\x03\x4F\x3A\x01";
    // Seven bytes are copied without the literal's closing zero, so the rest of the record stays
    // 0xFF.
    std::memcpy(pbr.data(), tlv, 7);
    Options options;
    options.modem = [=](modem::Interpreter& m) {
      m.sim().files[kEfMsisdn] = {28, msisdn};
      m.sim().usim_files[0x4F30] = {32, pbr};
      m.sim().phonebook_changed = true;
    };
    Start(options);
  }

  // The control code reaches the driver of this process as a client's "RIL1:" would.
  CSimRil::DeviceControl Control() {
    // The lambda uses this fixture's device_, so a session holding it must not send a code after
    // the fixture is gone. Each code opens and closes a handle of its own.
    return [this](uint32_t code) {
      uint64_t open = device_->Open(u"RIL1:");
      uint32_t actual = 0;
      device_->IoControl(open, code, nullptr, 0, nullptr, 0, &actual);
      device_->Close(open);
    };
  }

  platform::testing::TestDevice phone_;
};

// The phonebook list's load as the window runs it: the platform's SIM manager for the limits and
// the fill level, the session's RIL_ReadPhonebookEntries for the chunks.
class PhonebookLoadLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    Options options;
    options.modem = [](modem::Interpreter& m) {
      // After the clear, only the indexes 1 to 12 set here exist.
      m.sim().phonebook.clear();
      // Names fall as the index rises, from N99 at 1 to N88 at 12, so an unsorted result would
      // differ from the sorted one. Index 12 gets the number 55501 followed by 22.
      for (int i = 1; i <= 12; ++i) m.sim().phonebook[i] = {"55501" + std::to_string(10 + i), 129, "N" + std::to_string(100 - i)};
      m.sim().phonebook[5] = {"+123", 145, "Plus"};
      // The used count is a field of its own and must match the entries above, because the load
      // stops reading by it.
      m.sim().phonebook_used = 12;
      m.sim().phonebook_total = 250;
    };
    Start(options);
    // The driver must report the phonebook ready before a test reads it. A failed assertion here
    // keeps the test body from running.
    ASSERT_TRUE(driver_->WaitForReadyState(ril::kReadyPhonebook, ril::harness::kLongWait));
  }
  platform::testing::TestDevice phone_;
};

TEST_F(PhonebookLoadLinkTest, TwelveEntriesAreReadInTwoChunks) {
  CSimRil session([](uint32_t) {});
  ASSERT_TRUE(session.Initialize(kRilClassesPhonebookWindow));
  PlatformSimManager sim;
  CSimPhonebookStore store(sim);
  ASSERT_EQ(store.Open(), 0u);
  // The transcript position is kept so that the checks below look only at commands sent by this
  // load.
  const size_t from = modem_->Transcript().size();
  LoadResult result = LoadEntries(store, RangeReader(session, false), false);
  EXPECT_EQ(result.error, 0u);
  EXPECT_EQ(result.chunks, 2u);
  EXPECT_TRUE(Sent("AT+CPBR=1,10", from));
  EXPECT_TRUE(Sent("AT+CPBR=11,20", from));
  EXPECT_FALSE(Sent("AT+CPBR=21,30", from)) << "the used count was reached";
  ASSERT_EQ(result.rows.size(), 12u);
  EXPECT_EQ(result.rows[0], (PhonebookRow{12, u"N88", u"5550122"})) << "sorted by name";
  const auto plus = std::find_if(result.rows.begin(), result.rows.end(), [](const PhonebookRow& r) { return r.index == 5; });
  ASSERT_NE(plus, result.rows.end());
  EXPECT_EQ(plus->number, u"+123");
  EXPECT_EQ(store.FirstFreeIndex(), 13u) << "every index read is marked";

  // The chunk read alone: the driver's 1052-byte entries of the range.
  ASSERT_TRUE(session.ReadPhonebookRange(11, 20));
  // Of the range 11 to 20 only 11 and 12 are filled, and empty indexes produce no entry: 2 * 1052
  // = 2104 bytes.
  EXPECT_EQ(session.Result().size(), 2 * sizeof(RilPhonebookEntry));
  // The driver's range read is not served: a load by it finds no entries and no error.
  result = LoadEntries(store, RangeReader(session, true), true);
  EXPECT_EQ(result.error, 0u);
  EXPECT_TRUE(result.rows.empty());
  store.Close();
  session.Deinitialize();
}

TEST_F(SimRilLinkTest, ReadsAndUpdatesTheOwnNumberFile) {
  CSimRil session(Control());
  ASSERT_TRUE(session.Initialize(kRilClassesPhonebookWindow));
  ASSERT_TRUE(session.GetRecordInfo(kEfMsisdn));
  EXPECT_EQ(session.record_length(), 28u);
  EXPECT_EQ(session.record_count(), 2u);
  // The number part takes 14 of the 28 bytes and leaves 14 for the name. Its ten BCD bytes hold
  // two digits each, hence the 20 below.
  EXPECT_EQ(session.alpha_length(), 14u);
  EXPECT_EQ(session.max_digits(), 20u);

  std::u16string number;
  ASSERT_TRUE(session.ReadRecord(1, kEfMsisdn));
  // A record of all 0xFF decodes successfully to an empty number; it is not an error.
  ASSERT_TRUE(DecodeAdnNumber(session.Record(), number, 20));
  EXPECT_EQ(number, u"");
  ASSERT_TRUE(session.ReadRecord(2, kEfMsisdn));
  ASSERT_EQ(session.Record().size(), 28u);
  ASSERT_TRUE(DecodeAdnNumber(session.Record(), number, 20));
  EXPECT_EQ(number, u"+4915112345678");
  std::u16string name;
  ASSERT_TRUE(DecodeAlphaAnsi(session.Record().first(14), name));
  EXPECT_EQ(name, u"Me");

  // The update reads back, and the driver's own-number notification sets the MSISDN event.
  CSimRil watcher(Control());
  // The watcher must be registered before the update, or it would miss the notification. The
  // update makes the session send its control code, and the driver then notifies its clients.
  ASSERT_TRUE(watcher.Initialize(kRilClassesMisc));
  ASSERT_TRUE(session.UpdateRecord(1, kEfMsisdn, MsisdnRecord(u"Work", u"0301234")));
  // The notification comes asynchronously, hence the long wait.
  EXPECT_TRUE(Signalled(watcher.msisdn_event(), ril::harness::kLongWait));
  EXPECT_FALSE(Signalled(watcher.phonebook_event()));
  ASSERT_TRUE(session.ReadRecord(1, kEfMsisdn));
  ASSERT_TRUE(DecodeAdnNumber(session.Record(), number, 20));
  EXPECT_EQ(number, u"0301234");
  EXPECT_TRUE(watcher.Deinitialize());
  EXPECT_EQ(watcher.handle(), nullptr);
}

TEST_F(SimRilLinkTest, OwnNumberIsTheFirstRecordWithANumber) {
  CSimRil session(Control());
  ASSERT_TRUE(session.Initialize(kRilClassesPhonebookWindow));
  std::u16string number;
  ASSERT_TRUE(ReadOwnNumber(session, number));
  EXPECT_EQ(number, u"+4915112345678");
}

TEST_F(SimRilLinkTest, FailsOnMissingFilesAndOnWhatTheDriverDoesNotServe) {
  CSimRil session(Control());
  // Class 0 subscribes to no notifications. Requests still get their results, as the read of the
  // reference file with the same value shows.
  ASSERT_TRUE(session.Initialize(0));
  EXPECT_FALSE(session.GetRecordInfo(0x6F49)) << "no such file";
  EXPECT_FALSE(session.ReadPhonebookRangeEx(1, 10));
  EXPECT_FALSE(session.QueryExtensionUsage());
  EXPECT_EQ(session.extension_record_count(), 0u);
}

TEST_F(SimRilLinkTest, AsksWhetherThePhonebookChangedElsewhere) {
  CSimRil session(Control());
  ASSERT_TRUE(session.Initialize(kRilClassesPhonebookWindow));
  // The value 7 is neither answer, so reading 1 proves that the query wrote it. The first query
  // also clears the modem's mark, which makes the second one answer 0.
  uint32_t value = 7;
  ASSERT_TRUE(session.QueryPhonebookChanged(value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(session.QueryPhonebookChanged(value));
  EXPECT_EQ(value, 0u) << "reported once";
  EXPECT_TRUE(Sent("AT+CPBC"));
}

TEST_F(SimRilLinkTest, ReadsTheUsimReferenceFile) {
  CSimRil session(Control());
  ASSERT_TRUE(session.Initialize(0));
  // File argument 0 reaches the reference file and 1 is the record number. The length is passed as
  // 0, yet the whole 32-byte record comes back.
  ASSERT_TRUE(session.SimRecord(kSimCmdReadRecord, 0, 1, 4, 0, {}));
  ASSERT_EQ(session.Record().size(), 32u);
  EXPECT_EQ(Bytes(session.Record().begin(), session.Record().begin() + 7),
            (Bytes{0xA8, 0x05, 0xC0, 0x03, 0x4F, 0x3A, 0x01}));
}

// A USIM whose phonebook set 0 has a type-2 e-mail file (4F50) and a type-2 first additional
// number (4F11), behind the simulator's +PHSM.
class UsimLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    // The length byte 10 covers the two five-byte objects naming 4F50 and 4F11, so adding or
    // removing an object means changing it too. The list has 19 bytes; the padding to 32 is 0xFF.
    std::string pbr = {'\xA8', 5, '\xC0', 3, 0x4F, 0x3A, 1, '\xA9', 10, '\xCA', 3, 0x4F, 0x50, 5, '\xC4', 3, 0x4F, 0x11, 6};
    pbr.resize(32, '\xFF');
    Options options;
    options.modem = [=](modem::Interpreter& m) {
      m.sim().type = 2;
      m.sim().usim_files[0x4F30] = {32, pbr};
      // All three files start as 0xFF, so no e-mail address or additional number is in use before
      // the test writes one.
      m.sim().phonebook_files[1] = {2, std::string(250 * 2, '\xFF')};
      m.sim().phonebook_files[2] = {22, std::string(10 * 22, '\xFF')};
      m.sim().phonebook_files[6] = {17, std::string(10 * 17, '\xFF')};
    };
    Start(options);
  }

  platform::testing::TestDevice phone_;
};

TEST_F(UsimLinkTest, ExtraFieldsWrittenAreReadBackByAnotherSession) {
  CUsimPhonebook usim([](uint32_t) {});
  ASSERT_TRUE(usim.Initialize(0));
  // The structure has to be loaded after Initialize and before any field is read or written;
  // available() tells whether a usable one was found.
  usim.LoadStructure({});
  ASSERT_TRUE(usim.available());
  EXPECT_EQ(usim.set(0).entries[kSlotEmail].record_length, 22u);
  EXPECT_EQ(usim.set(0).entries[kSlotEmail].record_count, 10u);
  EXPECT_EQ(usim.set(0).entries[kSlotAnr1].record_count, 10u);
  // kNoRecord says that entry 7 has no e-mail record yet, so the write picks a free one and links
  // it. It takes record 1, which shows that record numbers are independent of the phonebook index.
  ASSERT_TRUE(usim.WriteExtraField(7, kSlotEmail, kNoRecord, u"ann@example.com"));
  ASSERT_TRUE(usim.WriteExtraField(7, kSlotAnr1, kNoRecord, u"+4930123456"));
  // Twenty-two digits exceed the 20 of a number record. The rest would need a free extension
  // record, which is found through the usage bitmap, and the driver does not serve that query.
  EXPECT_FALSE(usim.WriteExtraField(8, kSlotAnr1, kNoRecord, u"1234567890123456789012")) << "no usage bitmap";

  // The second phonebook loads the structure after the writes, so its used count and links come
  // from the SIM files.
  CUsimPhonebook reader([](uint32_t) {});
  ASSERT_TRUE(reader.Initialize(0));
  reader.LoadStructure({});
  EXPECT_EQ(reader.set(0).entries[kSlotEmail].used, 1u);
  EXPECT_EQ(reader.FirstFreeRecord(0, kSlotEmail), 2u);
  uint32_t linked = 0;
  std::u16string text;
  ASSERT_TRUE(reader.ReadExtraField(7, kSlotEmail, 20, linked, text));
  EXPECT_EQ(text, u"ann@example.com");
  EXPECT_EQ(linked, 1u);
  ASSERT_TRUE(reader.ReadExtraField(7, kSlotAnr1, 20, linked, text));
  EXPECT_EQ(text, u"+4930123456");
  // Writing an empty text to record 1 clears the field and its link: the next read fails and
  // reports 0xFF as the linked record.
  ASSERT_TRUE(reader.WriteExtraField(7, kSlotEmail, 1, u""));
  EXPECT_FALSE(reader.ReadExtraField(7, kSlotEmail, 20, linked, text));
  EXPECT_EQ(linked, 0xFFu);
}

// Without an initialised handle every request is refused at once.
TEST(SimRil, RequestsWithoutHandleFailAtOnce) {
  platform::testing::TestDevice phone;
  CSimRil session([](uint32_t) {});
  EXPECT_FALSE(session.GetRecordInfo(kEfMsisdn));
  uint32_t value = 7;
  EXPECT_FALSE(session.QueryPhonebookChanged(value));
  // A refused query leaves the caller's value as it was.
  EXPECT_EQ(value, 7u);
}

class ScriptedSimRilTest : public ::testing::Test {
 protected:
  // The device is declared before the session, so it is built first and destroyed last.
  platform::testing::TestDevice phone_;
  // Each queued answer gives the result code and the bytes, then one flag for a request refused at
  // once and one for a request that times out.
  testing::ScriptedSimRil session_;
};

TEST_F(ScriptedSimRilTest, GetResponseNeedsARecordLength) {
  // Bytes 2 and 3 hold the file size, high byte first, and byte 14 the record length: 0x0038 is
  // 56, and 56 / 28 gives 2 records. A record length of 0 must be refused before this division.
  Bytes response(15, 0);
  response[2] = 0x00;
  response[3] = 0x38;  // 56 bytes
  response[14] = 28;
  session_.answers = {{1, testing::SimResponse(response)}};
  ASSERT_TRUE(session_.GetRecordInfo(kEfMsisdn));
  EXPECT_EQ(session_.record_count(), 2u);

  Bytes zero = response;
  zero[14] = 0;
  Bytes short_record = response;
  // Thirteen bytes are fewer than the 14 of a number part, and the unsigned difference would wrap,
  // so the alpha length is held at 0.
  short_record[14] = 13;  // EF EXT3: no alpha identifier, never a negative length
  // The answers are used in this order, one for each call below. The fourth has valid bytes but
  // result 3, so good bytes alone do not make a success.
  session_.answers = {{1, testing::SimResponse(zero)},
                      {1, testing::SimResponse({})},
                      {1, testing::SimResponse(Bytes(response.begin(), response.begin() + 14))},
                      {3, testing::SimResponse(response)},
                      {1, testing::SimResponse(short_record)}};
  EXPECT_FALSE(session_.GetRecordInfo(kEfMsisdn)) << "record length 0";
  EXPECT_FALSE(session_.GetRecordInfo(kEfMsisdn)) << "no response bytes";
  EXPECT_FALSE(session_.GetRecordInfo(kEfMsisdn)) << "cut before byte 14";
  EXPECT_FALSE(session_.GetRecordInfo(kEfMsisdn)) << "error result";
  ASSERT_TRUE(session_.GetRecordInfo(0x6F4E));
  EXPECT_EQ(session_.record_length(), 13u);
  EXPECT_EQ(session_.alpha_length(), 0u);
}

TEST_F(ScriptedSimRilTest, ALateResultIsNoAnswerToTheNextRequest) {
  session_.answers = {{1, {}, false, true}};
  uint32_t value = 0;
  EXPECT_FALSE(session_.QueryPhonebookChanged(value)) << "timed out";
  // The timed-out request's result (id 101) comes while the next one (102) waits.
  std::thread late([this] {
    uint32_t stale = 1;
    session_.OnResult(1, 101, &stale, 4);
  });
  late.join();
  // This answer carries 0 and the stale one carried 1, so the value tells which of them was taken.
  session_.answers = {{1, {0, 0, 0, 0}}};
  EXPECT_TRUE(session_.QueryPhonebookChanged(value));
  EXPECT_EQ(value, 0u);
  // The id 102 does match the last request, but its wait is over, so the stored bytes must stay as
  // they are.
  session_.OnResult(1, 102, "\x01\x00\x00\x00", 4);
  EXPECT_EQ(session_.Result(), (Bytes{0, 0, 0, 0})) << "a result after its wait changes nothing";
}

TEST_F(ScriptedSimRilTest, RefusedRequestsFailWithoutWaiting) {
  session_.answers = {{1, {}, true}};
  EXPECT_FALSE(session_.ReadPhonebookRangeEx(1, 10));
  // One request was counted: a refusal is not tried again.
  EXPECT_EQ(session_.requests, 1);
}

TEST_F(ScriptedSimRilTest, UpdateSendsTheControlCodeOnlyAfterSuccess) {
  Bytes response(15, 0);
  response[3] = 28;
  response[14] = 28;
  // Success takes two things: result 1 from the radio layer and good status bytes from the SIM.
  // The third answer has result 1 but the status 148, 2, so that update has to fail as well.
  session_.answers = {{1, testing::SimResponse(response)},
                      {3, testing::SimResponse({})},
                      {1, testing::SimResponse({}, 148, 2)},
                      {1, testing::SimResponse({})}};
  // This call teaches the session the record length of 28, against which the 27 bytes at the end
  // are refused.
  ASSERT_TRUE(session_.GetRecordInfo(kEfMsisdn));
  Bytes record(28, 0xFF);
  EXPECT_FALSE(session_.UpdateRecord(1, kEfMsisdn, record)) << "error result";
  EXPECT_FALSE(session_.UpdateRecord(1, kEfMsisdn, record)) << "the SIM refused the record";
  // Neither failed update may announce a change, since the own number on the SIM is still the old
  // one.
  EXPECT_TRUE(session_.controls.empty());
  EXPECT_TRUE(session_.UpdateRecord(1, kEfMsisdn, record));
  EXPECT_EQ(session_.controls, (std::vector<uint32_t>{kIoctlOwnNumberChanged}));
  EXPECT_FALSE(session_.UpdateRecord(1, kEfMsisdn, Bytes(27, 0xFF))) << "fewer bytes than the record";
}

TEST_F(ScriptedSimRilTest, FileChangeNotificationsSetTheNamedEvents) {
  struct Case {
    const char* legend;
    int32_t value;
    bool msisdn;
    bool phonebook;
  };
  const Case cases[] = {
      {"own numbers", -1, true, false}, {"other path", -2, false, false}, {"phonebook", -3, false, true},
      {"refresh", -4, true, true},      {"a file id", 0x6F3A, false, false},
  };
  // OpenEvent finds only events that already exist, so success shows that the session created this
  // one under its name.
  HANDLE msisdn = OpenEvent(EVENT_ALL_ACCESS, FALSE, kMsisdnEventName);
  ASSERT_NE(msisdn, nullptr) << "the events are named";
  CloseHandle(msisdn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    session_.OnNotify(ril::kNotifySimDataChange, &c.value, 4);
    // The check also resets the event, so a signal from one case cannot leak into the next.
    EXPECT_EQ(Signalled(session_.msisdn_event()), c.msisdn);
    EXPECT_EQ(Signalled(session_.phonebook_event()), c.phonebook);
  }
  int32_t minus_one = -1;
  // The value -1 would set the event, but a size of 3 is too short for it, and a null pointer with
  // size 4 is ignored too.
  session_.OnNotify(ril::kNotifySimDataChange, &minus_one, 3);
  session_.OnNotify(ril::kNotifySimDataChange, nullptr, 4);
  EXPECT_FALSE(Signalled(session_.msisdn_event()));
}

TEST_F(ScriptedSimRilTest, PhonebookReadyAfterARereadSetsTheEventOnce) {
  ril::RilReadyStateRecord ready;
  ready.ready_state = 0x1F;
  session_.OnNotify(ril::kNotifyRadioEquipmentStateChanged, &ready, sizeof ready);
  EXPECT_FALSE(Signalled(session_.phonebook_event())) << "no re-read announced";
  // This notification announces the re-read. The announcement outlasts the 0x0F record, which
  // lacks the bit 0x10, and is used up by the first record that has it.
  session_.OnNotify(ril::kNotifySimSwitch, nullptr, 0);
  ready.ready_state = 0x0F;
  session_.OnNotify(ril::kNotifyRadioEquipmentStateChanged, &ready, sizeof ready);
  EXPECT_FALSE(Signalled(session_.phonebook_event())) << "phonebook not ready yet";
  ready.ready_state = 0x1F;
  session_.OnNotify(ril::kNotifyRadioEquipmentStateChanged, &ready, sizeof ready);
  session_.OnNotify(ril::kNotifyRadioEquipmentStateChanged, &ready, sizeof ready);
  EXPECT_TRUE(Signalled(session_.phonebook_event()));
  EXPECT_FALSE(Signalled(session_.phonebook_event())) << "set once";
  // The re-read is announced again, so only the short size of 19 bytes can keep the event from
  // being set.
  session_.OnNotify(ril::kNotifySimSwitch, nullptr, 0);
  session_.OnNotify(ril::kNotifyRadioEquipmentStateChanged, &ready, 19);
  EXPECT_FALSE(Signalled(session_.phonebook_event())) << "record cut before the ready state";
}

// The answer is two 32-bit values, count and bitmap length, followed by the bitmap. The length is
// passed separately so that a case can state more bytes than it delivers.
Bytes UsageAnswer(uint32_t count, uint32_t length, Bytes bitmap) {
  Bytes out(8);
  std::memcpy(out.data(), &count, 4);
  std::memcpy(out.data() + 4, &length, 4);
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  return out;
}

TEST_F(ScriptedSimRilTest, UsageBitmapAndTheTwoFreeRecords) {
  struct Case {
    const char* legend;
    Bytes answer;
    bool ok;
    uint32_t first;
    uint32_t second;
  };
  // A cleared bit marks a free record, counted from the highest bit of the first byte and starting
  // at 1. 0xDF has its third bit clear, giving record 3; 0xBF in the second byte has its second
  // bit clear, giving 8 + 2 = 10. Zero means that no free record was found.
  const Case cases[] = {
      {"first record free", UsageAnswer(16, 2, {0x7F, 0xFF}), true, 1, 0},
      {"records 3 and 10", UsageAnswer(16, 2, {0xDF, 0xBF}), true, 3, 10},
      {"all used", UsageAnswer(16, 2, {0xFF, 0xFF}), true, 0, 0},
      {"length beyond the answer reads 0xFF", UsageAnswer(16, 3, {0xFF, 0xFF}), true, 0, 0},
      {"length beyond 128 bytes", UsageAnswer(2000, 200, Bytes(200, 0xFF)), true, 0, 0},
      {"cut header", Bytes{1, 0, 0, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    session_.answers = {{1, c.answer}};
    EXPECT_EQ(session_.QueryExtensionUsage(), c.ok);
    uint32_t first = 0, second = 0;
    session_.FindTwoFreeRecords(first, second);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
  // Only the first answer is accepted. The other two have a length or a count of 0 and must not
  // replace the one-byte bitmap already stored.
  session_.answers = {{1, UsageAnswer(16, 1, {0x00})}, {1, UsageAnswer(16, 0, {})}, {1, UsageAnswer(0, 1, {0x00})}};
  ASSERT_TRUE(session_.QueryExtensionUsage());
  EXPECT_FALSE(session_.QueryExtensionUsage()) << "length 0";
  EXPECT_FALSE(session_.QueryExtensionUsage()) << "count 0";
  EXPECT_EQ(session_.bitmap_length(), 1u) << "the stored bitmap is unchanged";
  EXPECT_EQ(session_.bitmap()[0], 0x00);
}

TEST_F(ScriptedSimRilTest, SimRecordRequestLayout) {
  // An update of 257 bytes is refused inside the session, and the request count of 0 shows that
  // nothing was sent.
  EXPECT_FALSE(session_.SimRecord(kSimCmdUpdateRecord, 2, 1, 4, 257, Bytes(257, 0)));
  EXPECT_EQ(session_.requests, 0);
}

}  // namespace
}  // namespace cardkeeper
