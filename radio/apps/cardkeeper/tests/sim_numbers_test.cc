// The own numbers, the service dialling numbers with their EF EXT3 continuations, the SIM
// information and the copy options: EF MSISDN, SDN and EXT3 served by the simulated modem through
// the driver in this process; the record rules and values with bytes alone.
#include "radio/apps/cardkeeper/sim_numbers.h"

#include <gtest/gtest.h>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/tests/fake_sim_manager.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace cardkeeper {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds records byte by byte, joins them into file images and reads them back. SimNumbersLinkTest
// puts the images into the simulated modem in SetUp, so CSimRil sessions reach them through the
// driver; a session has to be initialized before it can load, write or erase. The remaining tests
// need no driver: they hand records, names and options straight to the functions that parse,
// validate and store them.
Bytes AdnRecord(size_t length, std::u16string name, std::u16string number, uint8_t extension = 0xFF) {
  Bytes r(length, 0xFF);
  EXPECT_TRUE(EncodeAdnNumber(r, name, number, length - kAdnNumberBytes));
  r.back() = extension;
  return r;
}

std::string Joined(const std::vector<Bytes>& records) {
  std::string out;
  for (const auto& r : records) out.append(r.begin(), r.end());
  return out;
}

// EF EXT3 record: type 2, the BCD length, the digits, the next extension (none).
Bytes Ext3Record(std::vector<uint8_t> bcd) {
  // Thirteen bytes with a two-byte header leave room for ten BCD bytes; the last byte stays 0xFF,
  // so the chain ends here.
  Bytes r(13, 0xFF);
  r[0] = 2;
  r[1] = static_cast<uint8_t>(bcd.size());
  std::copy(bcd.begin(), bcd.end(), r.begin() + 2);
  return r;
}

class SimNumbersLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    // Records 1 and 2 carry numbers, and only record 1 has a name. Records 3 and 4 are blank.
    const std::string msisdn = Joined(
        {AdnRecord(28, u"Me", u"+4915112345678"), AdnRecord(28, u"", u"0301234"), Bytes(28, 0xFF), Bytes(28, 0xFF)});
    const std::string sdn = Joined(
        {AdnRecord(24, u"Taxi", u"12345678901234567890", 0x02), Bytes(24, 0xFF), AdnRecord(24, u"Help", u"112", 0x07)});
    // BCD swaps the nibbles, so 0x21 0x43 reads 1234. Record 1 holds other digits, which would
    // show if the wrong record were followed.
    const std::string ext3 = Joined({Ext3Record({0x99}), Ext3Record({0x21, 0x43})});
    Options options;
    // The lambda copies the images, so it does not depend on the locals of SetUp.
    options.modem = [=](modem::Interpreter& m) {
      m.sim().files[kEfMsisdn] = {28, msisdn};
      m.sim().files[kEfSdn] = {24, sdn};
      m.sim().files[kEfExt3] = {13, ext3};
    };
    Start(options);
  }
  CSimRil::DeviceControl Control() {
    return [this](uint32_t code) {
      uint64_t open = device_->Open(u"RIL1:");
      uint32_t actual = 0;
      device_->IoControl(open, code, nullptr, 0, nullptr, 0, &actual);
      device_->Close(open);
    };
  }
  platform::testing::TestDevice phone_;
};

TEST_F(SimNumbersLinkTest, OwnNumbersListEveryRecordWithTheConfiguredNames) {
  CSimRil session(Control());
  ASSERT_TRUE(session.Initialize(kRilClassesMisc));
  std::vector<NumberRow> rows;
  // The names go by record position. Record 2 has no name of its own and takes Office, which its
  // last field marks as configured; record 1 keeps Me.
  ASSERT_TRUE(LoadOwnNumbers(session, {u"", u"Office", u"", u""}, rows));
  EXPECT_EQ(rows, (std::vector<NumberRow>{{1, u"Me", u"+4915112345678", false},
                                          {2, u"Office", u"0301234", true},
                                          {3, u"", u"", false},
                                          {4, u"", u"", false}}));
}

TEST_F(SimNumbersLinkTest, EditAndEraseWriteWholeRecords) {
  CSimRil session(Control());
  ASSERT_TRUE(session.Initialize(kRilClassesMisc));
  ASSERT_TRUE(session.GetRecordInfo(kEfMsisdn));
  ASSERT_TRUE(WriteOwnNumber(session, 3, u"Fax", u"+3312"));
  ASSERT_TRUE(EraseOwnNumber(session, 1));
  // A second session reads the records back, so the rows cannot come from state kept in the
  // writing one.
  CSimRil reader(Control());
  ASSERT_TRUE(reader.Initialize(kRilClassesMisc));
  std::vector<NumberRow> rows;
  ASSERT_TRUE(LoadOwnNumbers(reader, {}, rows));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (NumberRow{1, u"", u"", false}));
  EXPECT_EQ(rows[2], (NumberRow{3, u"Fax", u"+3312", false}));
  // The row shows only an empty name and number. The raw bytes prove that erasing fills all 28
  // with 0xFF.
  ASSERT_TRUE(reader.ReadRecord(1, kEfMsisdn));
  EXPECT_EQ(Bytes(reader.Record().begin(), reader.Record().end()), Bytes(28, 0xFF));
  EXPECT_FALSE(EraseOwnNumber(session, 9)) << "no record 9";
}

// Record 1 continues in EXT3 record 2; record 3 names EXT3 record 7, which the file lacks: its
// number stays as it is.
TEST_F(SimNumbersLinkTest, ServiceNumbersContinueInTheExtensionFile) {
  CSimRil sdn(Control()), ext3(Control());
  ASSERT_TRUE(sdn.Initialize(kRilClassesMisc));
  ASSERT_TRUE(ext3.Initialize(kRilClassesMisc));
  std::vector<NumberRow> rows;
  bool extended = false;
  ASSERT_TRUE(LoadServiceNumbers(sdn, ext3, rows, extended));
  EXPECT_TRUE(extended);
  // Twenty digits from the record plus 1234 from EXT3 give 24. Blank record 2 yields no row, yet
  // Help keeps its record number 3.
  EXPECT_EQ(rows,
            (std::vector<NumberRow>{{1, u"Taxi", u"123456789012345678901234", false}, {3, u"Help", u"112", false}}));
}

TEST(ServiceNumberRecordTest, RecordsOfAnyContentGiveARowOrNone) {
  struct Case {
    const char* legend;
    Bytes record;
    bool row;
    std::u16string number;
    uint8_t extension;
  };
  Bytes cut = AdnRecord(24, u"Cut", u"1");
  cut.resize(13);
  // The alpha part takes 24 - 14 = 10 bytes, so index 10 is the first byte of the number part.
  Bytes lying = AdnRecord(24, u"Lie", u"12");
  lying[10] = 0x7F;  // BCD length byte far past the record
  const Case cases[] = {
      {"all 0xFF", Bytes(24, 0xFF), false, u"", 0},
      {"empty", {}, false, u"", 0},
      {"shorter than the number part", cut, false, u"", 0},
      {"lying length", lying, true, u"12", 0},
      {"extension 0", AdnRecord(24, u"X", u"5", 0x00), true, u"5", 0},
      {"extension 0xFE", AdnRecord(24, u"X", u"5", 0xFE), true, u"5", 0xFE},
  };
  for (const auto& c : cases) {
    NumberRow row;
    // No case expects 9, so the check below shows that the parser sets the extension even when it
    // gives no row. An extension byte of 0xFF comes back as 0.
    uint8_t extension = 9;
    // Records under 14 bytes pass an alpha length of 0, since the unsigned subtraction would wrap
    // around.
    EXPECT_EQ(ParseServiceNumber(c.record, c.record.size() >= 14 ? c.record.size() - 14 : 0, row, extension), c.row)
        << c.legend;
    EXPECT_EQ(extension, c.extension) << c.legend;
    // Only the leading digits are compared, because a lying length may let bytes after them into
    // the number.
    if (c.row) EXPECT_EQ(row.number.substr(0, c.number.size()), c.number) << c.legend;
  }
}

TEST(OwnNumberRulesTest, NamesAndNumbersAreCheckedBeforeTheWrite) {
  // Zero accepts the entry, another value refuses it. A name without a number is refused, a number
  // without a name is not.
  EXPECT_EQ(ValidateOwnNumber(u"Office", u"", 14), 38u);
  EXPECT_EQ(ValidateOwnNumber(u"Officeabcdefghijk", u"1", 14), 0u) << "plain ASCII is cut by the encoder";
  // In the UCS2 form with one coding byte and two bytes a character, seven characters need 15
  // bytes and the field has 14; three need 7.
  EXPECT_EQ(ValidateOwnNumber(u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06", u"1", 14), 91u);
  EXPECT_EQ(ValidateOwnNumber(u"\u4E00\u4E01\u4E02", u"1", 14), 0u);
  EXPECT_EQ(ValidateOwnNumber(u"", u"1", 14), 0u);
}

TEST(SimInformationTest, ValuesAndTheSmsLineByPlatform) {
  platform::testing::TestDevice device;
  testing::FakeSimManager sim;
  sim.capacity = 250;
  sim.entries[1] = {u"1", 0, 1, u"A"};
  CSimPhonebookStore store(sim);
  ASSERT_EQ(store.Open(), 0u);
  CardkeeperConfig config;
  uint32_t error = 1;
  const std::vector<InfoRow> full = {{20, u"250"}, {21, u"1"}, {22, u"14"}, {23, u"20"}, {24, u"30"}};
  EXPECT_EQ(SimInformation(store, config, false, error), full);
  EXPECT_EQ(error, 0u);
  config.disable_sms_total_item = 1;
  EXPECT_EQ(SimInformation(store, config, false, error), std::vector<InfoRow>(full.begin(), full.begin() + 4));
  // The smartphone platform keeps the last row with an empty value, although
  // disable_sms_total_item is still 1 and removed that row just before.
  auto smartphone = full;
  smartphone[4].value.clear();
  EXPECT_EQ(SimInformation(store, config, true, error), smartphone);
  // The store is already open here, so the error arises when the values are queried; it empties
  // the whole list.
  sim.status_error = kSimErrorNoSim;
  EXPECT_TRUE(SimInformation(store, config, true, error).empty());
  EXPECT_EQ(error, kSimErrorNoSim);
}

TEST(TypeOptionsTest, NothingCheckedStoresOnlyMobile) {
  platform::testing::TestDevice device;
  CardkeeperConfig config;
  // Every flag starts at 1, so the zeros read back below were written by ApplyTypeOptions.
  config.type_flags.fill(1);
  std::array<std::u16string, kPhoneTypes> marks = {u"/Mobile", u"/W"};
  ApplyTypeOptions({}, marks, config);
  ASSERT_TRUE(SaveTypeOptions(config));
  const CardkeeperConfig read = LoadConfig();
  EXPECT_EQ(read.type_flags, (std::array<uint32_t, kPhoneTypes>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The stored mark is cut to four characters: /Mobile becomes /Mob, while /W fits.
  EXPECT_EQ(read.type_marks[0], u"/Mob");
  EXPECT_EQ(read.type_marks[1], u"/W");
  std::array<bool, kPhoneTypes> checked{};
  // With one type checked, the fallback to type 0 does not apply and flag 0 goes back to 0.
  checked[2] = true;
  ApplyTypeOptions(checked, marks, config);
  EXPECT_EQ(config.type_flags, (std::array<uint32_t, kPhoneTypes>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace cardkeeper
