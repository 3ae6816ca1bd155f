// Store access: logon and the "SMS" store, the folder cache, copy and move, single properties,
// the store flags and the message hash (against python3-crcmod's xmodem).
#include <cstdio>
#include <string>

#include "messaging/voicemail/store/ui_mapi.h"
#include "store_fixture.h"

namespace messaging::voicemail {
namespace {

using UiMapiTest = StoreFixture;

// Logon looks the store up by its display name, so renaming the one store the fixture opened is
// enough to make a second logon miss it. The result stays 1 with a live session, so callers must
// check the store pointer as well as the return value.
TEST_F(UiMapiTest, ALogonWithoutAnSmsStoreSucceedsWithANullStore) {
  SPropValue name{PR_DISPLAY_NAME_W, 0, {}};
  name.Value.lpszW = const_cast<LPWSTR>(u"Outlook");
  ASSERT_EQ(session_.store->SetProps(1, &name, nullptr), S_OK);
  StoreSession other;
  EXPECT_EQ(Logon(&other), 1);
  EXPECT_NE(other.session, nullptr);
  EXPECT_EQ(other.store, nullptr);
  Logoff(&other);
  // The name is compared ignoring case.
  name.Value.lpszW = const_cast<LPWSTR>(u"sms");
  ASSERT_EQ(session_.store->SetProps(1, &name, nullptr), S_OK);
  EXPECT_EQ(Logon(&other), 1);
  EXPECT_NE(other.store, nullptr);
  Logoff(&other);
}

TEST_F(UiMapiTest, ASpecialFolderAskedTwiceIsOpenedOnce) {
  IMAPIFolder* inbox = cache_->OpenSpecialFolder(PR_CE_IPM_INBOX_ENTRYID);
  ASSERT_NE(inbox, nullptr);
  // Pointer equality shows the cache at work: the second call hands back the same folder object,
  // which the test does not release.
  EXPECT_EQ(cache_->OpenSpecialFolder(PR_CE_IPM_INBOX_ENTRYID), inbox);
  EXPECT_NE(cache_->OpenSpecialFolder(PR_IPM_WASTEBASKET_ENTRYID), inbox);
  // Unknown tags, and a folder the store does not publish.
  EXPECT_EQ(cache_->OpenSpecialFolder(0x12340102), nullptr);
  EXPECT_EQ(cache_->OpenSpecialFolder(0x83EA0102), nullptr);
}

TEST_F(UiMapiTest, MovingToDeletedItemsAndCopyingKeepTheId) {
  std::vector<BYTE> id = Make(PR_CE_IPM_INBOX_ENTRYID);
  // The entry only points into the vector's bytes, so id must outlive both calls that use the
  // list.
  SBinary bin{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &bin};
  ASSERT_EQ(cache_->CopyMessages(PR_CE_IPM_INBOX_ENTRYID, &list, PR_IPM_WASTEBASKET_ENTRYID, MESSAGE_MOVE), S_OK);
  MessageHolder holder;
  ASSERT_EQ(holder.Open(static_cast<ULONG>(id.size()), id.data(), nullptr, 5), 1);
  EXPECT_EQ(holder.FindFolder(), PR_IPM_WASTEBASKET_ENTRYID);
  // The destination is the tag for which the cache has no folder, and the copy reports that as
  // E_FAIL.
  EXPECT_EQ(cache_->CopyMessages(PR_CE_IPM_INBOX_ENTRYID, &list, 0x83EA0102, 0), E_FAIL);
}

TEST_F(UiMapiTest, SinglePropertiesAndStoreFlags) {
  EXPECT_EQ(StoreFlagA(session_.store), 0);
  SPropValue flag{0x811B000B, 0, {}};
  flag.Value.b = 1;
  ASSERT_EQ(session_.store->SetProps(1, &flag, nullptr), S_OK);
  EXPECT_EQ(StoreFlagB(session_.store), 1);
  EXPECT_EQ(StoreFlagA(nullptr), 0);
  LPSPropValue value = nullptr;
  // Missing, and stored with another type.
  EXPECT_EQ(GetProperty(session_.store, 0x811A000B, &value), 0);
  EXPECT_EQ(value, nullptr);
  // The low 16 bits of a tag are its type: 0x811B was stored as 000B (boolean), so asking for it
  // as 0003 (long) counts as missing.
  EXPECT_EQ(GetProperty(session_.store, 0x811B0003, &value), 0);
  BinaryValue inbox;
  ASSERT_EQ(ReadBinaryStoreProperty(PR_CE_IPM_INBOX_ENTRYID, &inbox), 1);
  EXPECT_EQ(inbox.size, platform::msgstore::kEntryIdBytes);
  // Releasing resets both size and pointer, which lets the same holder be filled again further
  // down.
  ReleaseBinary(&inbox);
  EXPECT_EQ(inbox.size, 0u);
  EXPECT_EQ(inbox.bytes, nullptr);
  EXPECT_EQ(OpenMessage(inbox.size, nullptr), nullptr);
  // A folder's id opens no message.
  ASSERT_EQ(ReadBinaryStoreProperty(PR_CE_IPM_INBOX_ENTRYID, &inbox), 1);
  EXPECT_EQ(OpenMessage(inbox.size, inbox.bytes.get()), nullptr);
}

std::string HexOf(const std::vector<BYTE>& bytes) {
  std::string out;
  char digits[3];
  for (BYTE b : bytes) {
    // The zero padding matters because fromhex needs two digits per byte: {1, 2} must become
    // "0102".
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

TEST(MessageHashTest, AgreesWithCrcmodAndIgnoresTheSerial) {
  const std::vector<std::vector<BYTE>> ids = {
      {0, 0, 0, 0},
      {1, 2, 3, 4, 5},
      {0, 0, 0, 0, 'P', 'M', 'S', '1', 1, 0, 0, 0, 0x34, 0x12, 0, 0, 9, 0, 0, 0},
      {0xFF, 0xFE, 0x80, 0x7F, 0x10, 0x21, 0, 0, 0xAA, 0x55, 0xAA, 0x55},
  };
  std::string code = "import crcmod.predefined\nf = crcmod.predefined.mkCrcFun('xmodem')\n";
  for (const auto& id : ids) {
    // Python clears the last four bytes before the CRC, so {1, 2, 3, 4, 5} is summed as 1, 0, 0,
    // 0, 0. The script uses single quotes only, since the shell argument around it is in double
    // quotes.
    code += "b = bytearray.fromhex('" + HexOf(id) + "'); b[-4:] = bytes(4); print(f(bytes(b)))\n";
  }
  int status = 0;
  const std::string out = platform::testing::RunCommand("/usr/bin/python3 -c \"" + code + "\"", &status);
  ASSERT_EQ(status, 0) << out;
  size_t at = 0;
  for (const auto& id : ids) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    // The script prints one decimal per id in list order, so line and id advance together.
    const int expected = std::stoi(out.substr(at, end - at));
    at = end + 1;
    std::vector<BYTE> copy = id;
    EXPECT_EQ(MessageHash(copy.data(), copy.size()), expected);
    EXPECT_EQ(copy, id);  // the id handed in is not touched
    EXPECT_EQ(MessageHash(copy.data(), copy.size()), expected);
    copy.back() ^= 0x5A;
    copy[copy.size() - 4] ^= 0x01;
    EXPECT_EQ(MessageHash(copy.data(), copy.size()), expected);
    // In a four-byte id byte 0 belongs to the ignored tail, and flipping it would leave the hash
    // unchanged.
    if (copy.size() > 4) {
      copy[0] ^= 0x01;
      EXPECT_NE(MessageHash(copy.data(), copy.size()), expected);
    }
  }
  const BYTE shorter[] = {1, 2, 3};
  // Fewer than four bytes leave no full tail to ignore. The answer -1 lies outside the 16-bit
  // range 0 to 65535, so it cannot be mistaken for a hash.
  EXPECT_EQ(MessageHash(shorter, 3), -1);
  EXPECT_EQ(MessageHash(nullptr, 20), -1);
}

TEST(AnsiToWideTest, WidensWithTheCodePage) {
  char16_t out[8];
  // The count includes the terminator: three characters give 4. Zero capacity or a null buffer
  // gives 0.
  EXPECT_EQ(AnsiToWide(out, "ab\xe9", 8), 4);
  EXPECT_EQ(std::u16string(out), u"ab\u00e9");
  EXPECT_EQ(AnsiToWide(out, "abc", 0), 0);
  EXPECT_EQ(AnsiToWide(nullptr, "abc", 8), 0);
}

}  // namespace
}  // namespace messaging::voicemail
