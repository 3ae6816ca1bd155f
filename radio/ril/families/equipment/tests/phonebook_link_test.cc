// The SIM phonebook, generic SIM access and the answer to reset end to end: a client through the
// RIL proxy, the driver's equipment family and the simulated modem (its phonebook is the SIM's
// EF ADN; texts travel as the hex of the SIM's alpha identifier, the driver's +CSCS "HEX").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/telephony/ril.h"
#include "platform/telephony/ril_records.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/equipment/equipment.h"
#include "radio/ril/families/family/address.h"

namespace ril {
namespace {

std::vector<RilPhonebookEntry> Entries(const std::string& data) {
  std::vector<RilPhonebookEntry> out;
  for (size_t at = 0; at + sizeof(RilPhonebookEntry) <= data.size(); at += sizeof(RilPhonebookEntry)) {
    out.push_back(FromBlob<RilPhonebookEntry>(std::string_view(data).substr(at, sizeof(RilPhonebookEntry))));
  }
  EXPECT_EQ(data.size() % sizeof(RilPhonebookEntry), 0u);
  return out;
}

std::u16string Wide(const std::string& data) {
  return std::u16string(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
}

class PhonebookLinkTest : public harness::ProxyLinkTest {
 protected:
  std::vector<RilPhonebookEntry> Read(uint32_t first, uint32_t last) {
    auto [code, data] = Await(platform::RIL_ReadPhonebookEntries(ril_, first, last));
    EXPECT_EQ(code, kResultOk);
    return Entries(data);
  }
  std::pair<uint32_t, std::string> SimCommand(const std::string& apdu) {
    return Await(platform::RIL_SendSimCmd(ril_, reinterpret_cast<const uint8_t*>(apdu.data()),
                                          static_cast<uint32_t>(apdu.size())));
  }
};

TEST_F(PhonebookLinkTest, ReadWriteAndDeleteWithNotifications) {
  Start();
  auto [code, options] = Await(platform::RIL_GetPhonebookOptions(ril_));
  ASSERT_EQ(code, kResultOk);
  auto info = FromBlob<RilPhonebookInfo>(options);
  EXPECT_EQ(info.params, 0x7u);
  EXPECT_EQ(info.storage, 5u);
  EXPECT_EQ(info.used, 5u);
  EXPECT_EQ(info.total, 250u);

  size_t from = modem_->Transcript().size();
  auto entries = Read(1, 250);
  EXPECT_TRUE(Sent("AT+CPBR=1,250", from));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].index, 1u);
  EXPECT_EQ(entries[0].address.type, kAddrInternational);
  EXPECT_EQ(std::u16string(entries[0].address.address), u"491711234567");
  EXPECT_EQ(std::u16string(entries[0].text), u"Alice");
  EXPECT_EQ(entries[4].index, 12u);
  EXPECT_EQ(std::u16string(entries[4].address.address), u"*100#");
  EXPECT_EQ(std::u16string(entries[4].text), u"Balance");

  // A name outside the GSM alphabet goes as UCS2, to the first free place.
  RilPhonebookEntry entry;
  entry.params = equipment::kEntryIndex | equipment::kEntryAddress | equipment::kEntryText;
  entry.index = equipment::kFirstFreeIndex;
  entry.address.params = kAddressType | kAddressPlan | kAddressText;
  entry.address.type = kAddrInternational;
  entry.address.plan = 1;
  std::u16string number = u"4930123456", name = u"Zo\u00a9";
  std::copy(number.begin(), number.end(), entry.address.address);
  std::copy(name.begin(), name.end(), entry.text);
  size_t notes = seen_.notifications.size();
  from = modem_->Transcript().size();
  ASSERT_EQ(Await(platform::RIL_WritePhonebookEntry(ril_, entry)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CPBW=,\"4930123456\",145,\"80005A006F00A9\"", from));
  auto stored = AwaitNotification(equipment::kNotifyPhonebookStored, notes);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, DwordBlob(equipment::kFirstFreeIndex));
  entries = Read(4, 4);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::u16string(entries[0].address.address), u"4930123456");
  EXPECT_EQ(std::u16string(entries[0].text), name);

  notes = seen_.notifications.size();
  ASSERT_EQ(Await(platform::RIL_DeletePhonebookEntry(ril_, 2)).first, kResultOk);
  auto deleted = AwaitNotification(equipment::kNotifyPhonebookDeleted, notes);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, DwordBlob(2));
  EXPECT_TRUE(Read(2, 2).empty());
  EXPECT_EQ(FromBlob<RilPhonebookInfo>(Await(platform::RIL_GetPhonebookOptions(ril_)).second).used, 5u);

  // Selecting the SIM phonebook notifies its storage; the modem has no last-dialled store.
  RilPhonebookInfo sm;
  sm.params = equipment::kPhonebookStorage;
  sm.storage = 5;
  notes = seen_.notifications.size();
  ASSERT_EQ(Await(platform::RIL_SetPhonebookOptions(ril_, sm)).first, kResultOk);
  auto changed = AwaitNotification(equipment::kNotifyPhonebookStorageChanged, notes);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, DwordBlob(5));
  sm.storage = 3;
  EXPECT_NE(Await(platform::RIL_SetPhonebookOptions(ril_, sm)).first, kResultOk);
}

TEST_F(PhonebookLinkTest, AFullSizeOf255IsReportedAs254) {
  Options options;
  options.modem = [](modem::Interpreter& m) { m.sim().phonebook_total = 255; };
  Start(options);
  auto info = FromBlob<RilPhonebookInfo>(Await(platform::RIL_GetPhonebookOptions(ril_)).second);
  EXPECT_EQ(info.total, 254u);
}

TEST_F(PhonebookLinkTest, SimCommandsAreAnsweredAndStayOutOfTheAtLog) {
  Options options;
  options.at_logging = true;
  Start(options);
  // SELECT EF ECC, then READ BINARY.
  auto [select_code, select] = SimCommand(std::string("\xA0\xA4\x00\x00\x02\x6F\xB7", 7));
  ASSERT_EQ(select_code, kResultOk);
  EXPECT_EQ(Wide(select).substr(0, 2), u"9F");
  auto [read_code, read] = SimCommand(std::string("\xA0\xB0\x00\x00\x06", 5));
  ASSERT_EQ(read_code, kResultOk);
  EXPECT_EQ(Wide(read), u"11F2FF19F1FF" u"9000");
  // VERIFY CHV1 with the PIN and with a wrong one.
  const std::string verify("\xA0\x20\x00\x01\x08", 5);
  EXPECT_EQ(Wide(SimCommand(verify + "1234\xFF\xFF\xFF\xFF").second), u"9000");
  EXPECT_EQ(Wide(SimCommand(verify + "9999\xFF\xFF\xFF\xFF").second), u"9804");
  modem_->WithInterpreter([](modem::Interpreter& m) {
    ASSERT_EQ(m.sim_access().apdus.size(), 4u);
    EXPECT_EQ(m.sim_access().apdus[2], "A0200001083132333" "4FFFFFFFF");
  });
  // The AT log shows the command's name only: neither the APDUs (a PIN among them) nor their
  // answers.
  // The log records travel on the proxy's notification thread, the results on its result
  // thread: the last answer's log may still be on its way.
  std::vector<std::string> logged;
  {
    std::unique_lock lock(seen_.mutex);
    seen_.cv.wait_for(lock, std::chrono::milliseconds(harness::kLongWait), [&] {
      logged.clear();
      for (const auto& [code, data] : seen_.notifications) {
        if (code == kNotifyAtLog && data.size() >= 8) logged.emplace_back(data.c_str() + 8);
      }
      return std::count(logged.begin(), logged.end(), "<Suppressed>") >= 4;
    });
  }
  // Each of the four answers shows as "<Suppressed>".
  EXPECT_GE(std::count(logged.begin(), logged.end(), "<Suppressed>"), 4);
  for (const std::string& line : logged) {
    EXPECT_EQ(line.find("A020"), std::string::npos) << line;
    EXPECT_EQ(line.find("31323334"), std::string::npos) << line;
    EXPECT_EQ(line.find("9804"), std::string::npos) << line;
  }
}

TEST_F(PhonebookLinkTest, AnswerToReset) {
  Start();
  auto [code, data] = Await(platform::RIL_GetATR(ril_));
  ASSERT_EQ(code, kResultOk);
  ASSERT_EQ(data.size(), 52u);
  auto atr = FromBlob<RilAtrInfo>(data);
  EXPECT_EQ(atr.params, 0x6u);
  EXPECT_EQ(atr.phase, 26u);
  EXPECT_EQ(atr.atr_size, 21u);
  EXPECT_EQ(atr.atr[0], 0x3B);
  // An answer of one character or of 35 bytes is an error without a record.
  for (const char* bad : {"3", "3B9F96801FC78031E073FE211B630580008390004C3B9F96801FC78031E073FE211B63"}) {
    modem_->WithInterpreter([bad](modem::Interpreter& m) { m.sim_access().atr = bad; });
    auto [bad_code, bad_data] = Await(platform::RIL_GetATR(ril_));
    EXPECT_NE(bad_code, kResultOk) << bad;
    EXPECT_NE(bad_data.size(), 52u);
  }
}

}  // namespace
}  // namespace ril
