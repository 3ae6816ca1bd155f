// The data-object items: the documented rows of each item, the header forms, absent and
// malformed objects, capacities, and the icon items' registry entries.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/tlv.h"

namespace stk {
namespace {

using platform::testing::BytesOfHex;

class StkTlv : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so every test gets its own device object.
  platform::testing::TestDevice device_;
};

TEST_F(StkTlv, AlphaIdentifierCodings) {
  // After the length, 80 starts UCS2, 81 a count and a one-byte base, 82 a count and a two-byte
  // base. 81 02 08 C1: 0x08 << 7 = 0x0400, plus 0x41 gives U+0441. 82 02 0410 85: 0x0410 + 5 =
  // U+0415. Other values are default alphabet and stop at the first high byte, so FF padding
  // vanishes and a leading 83 gives no text, while the end still covers the whole value.
  struct Row {
    const char* hex;
    std::u16string text;
    uint32_t end;
  } rows[] = {
      {"0500", u"", 2},
      {"8505800041000A", u"A ", 7},
      {"0505810208C1C2", u"\u0441\u0442", 7},
      {"050682020410" "8595", u"\u0415\u0425", 8},
      {"05810682020410" "8595", u"\u0415\u0425", 9},
      {"0505414243FFFF", u"ABC", 7},
      {"0503834142", u"", 5},
      // A count past the value hands over only what the value holds.
      {"0504810908" "41", u"A", 6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    auto bytes = BytesOfHex(r.hex);
    CTlvAlpha alpha;
    ASSERT_EQ(alpha.Parse(bytes), kTlvOk);
    EXPECT_EQ(alpha.Text(), r.text);
    EXPECT_EQ(alpha.Present(), 1u);
    EXPECT_EQ(alpha.End(), r.end);
  }
}

TEST_F(StkTlv, HeaderFormsAndFixedSizes) {
  // 0x90 is 144, too long for a one-byte length, so 81 comes first: the tag and two length bytes
  // make a header of 3.
  std::vector<uint8_t> long_form = {0x0B, 0x81, 0x90};
  long_form.resize(3 + 0x90, 0x00);
  CTlvSmsTpdu tpdu;
  ASSERT_EQ(tpdu.Parse(long_form), kTlvOk);
  EXPECT_EQ(tpdu.HeaderSize(), 3u);
  EXPECT_EQ(tpdu.LengthBytes(), 2u);
  EXPECT_EQ(tpdu.End(), 3u + 0x90);

  // Command details: three bytes whatever the length says.
  auto details = BytesOfHex("8105012101808202");
  CTlvCmdDetail cmd;
  ASSERT_EQ(cmd.Parse(details), kTlvOk);
  // The end is 2 + 3, not the 2 + 5 that the length byte claims, and Encode writes the length back
  // as 3.
  EXPECT_EQ(cmd.End(), 5u);
  EXPECT_EQ(cmd.Number(), 1);
  EXPECT_EQ(cmd.Type(), 0x21);
  EXPECT_EQ(cmd.Qualifier(), 0x01);
  uint8_t out[5];
  ASSERT_EQ(cmd.Encode(out, sizeof out), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), BytesOfHex("8103012101"));
  // The encoding needs five bytes; a smaller buffer gets a null pointer instead of a partial
  // object.
  EXPECT_EQ(cmd.Encode(out, 4), nullptr);

  CTlvDeviceId device;
  // The bytes are a temporary that is gone after this statement, so the checks below rely on Parse
  // having stored the values.
  ASSERT_EQ(device.Parse(BytesOfHex("82028102")), kTlvOk);
  EXPECT_EQ(device.Source(), 0x81);
  EXPECT_EQ(device.Destination(), 0x02);
  EXPECT_EQ(device.End(), 4u);
}

TEST_F(StkTlv, AddressAndDtmfDigits) {
  CTlvAddress address;
  // Digits are packed low half first: 21 is "1", "2", and F3 is "3" followed by the filler F. In
  // the next address A, B and C become *, # and p, and D and E become question marks.
  ASSERT_EQ(address.Parse(BytesOfHex("860391" "21F3")), kTlvOk);
  EXPECT_EQ(address.TonNpi(), 0x91);
  EXPECT_EQ(address.Digits(), u"123");
  ASSERT_EQ(address.Parse(BytesOfHex("860481" "BADCFE")), kTlvOk);
  EXPECT_EQ(address.Digits(), u"*#p??");

  CTlvDtmfString dtmf;
  // The same packing as in an address, but here C stays the letter C. The digits are kept apart
  // from Text(), which remains empty.
  ASSERT_EQ(dtmf.Parse(BytesOfHex("2C02A1CB")), kTlvOk);
  EXPECT_EQ(dtmf.Digits(), u"1*#C");
  EXPECT_EQ(dtmf.Present(), 1u);
  EXPECT_TRUE(dtmf.Text().empty());
  // More digits than the record holds: the first nine are kept, the object is read whole.
  ASSERT_EQ(dtmf.Parse(BytesOfHex("2C06214365870921")), kTlvOk);
  EXPECT_EQ(dtmf.Digits(), u"123456789");
  // All twelve digits are stepped over, 2 + 6 bytes, so the next object is found although three
  // digits were dropped.
  EXPECT_EQ(dtmf.End(), 8u);
}

TEST_F(StkTlv, TextStringsByDataCoding) {
  // The first value byte is the data coding; with length 0 there is none and it reads as 0x00.
  // 0xF4 is read as one character per byte, 0x08 as UCS2 with the line feed turned into a space,
  // and 0x00 and 0x0C both as packed septets.
  struct Row {
    const char* hex;
    uint8_t coding;
    std::u16string text;
    uint32_t end;
  } rows[] = {
      {"8D0104", 0x04, u"", 3},
      {"8D00", 0x00, u"", 2},
      {"0D04F4414243", 0xF4, u"ABC", 6},
      {"8D05080041000A", 0x08, u"A ", 7},
      {"0D0600C8329BFD06", 0x00, u"Hello", 8},
      {"0D060CC8329BFD06", 0x0C, u"Hello", 8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    CTlvText text;
    ASSERT_EQ(text.Parse(BytesOfHex(r.hex)), kTlvOk);
    EXPECT_EQ(text.DataCoding(), r.coding);
    EXPECT_EQ(text.Text(), r.text);
    EXPECT_EQ(text.End(), r.end);
  }
  CTlvDefaultText fallback;
  ASSERT_EQ(fallback.Parse(BytesOfHex("9704044F6B21")), kTlvOk);
  EXPECT_EQ(fallback.Text(), u"Ok!");
  EXPECT_EQ(fallback.Present(), 1u);
  EXPECT_EQ(fallback.Tag(), 0x97);
  // The ordinary text tag 0D is another object to this class, though both hold a coding byte and
  // text.
  EXPECT_EQ(fallback.Parse(BytesOfHex("0D0104")), kTlvAbsent);
}

TEST_F(StkTlv, AbsentObjectsLeaveTheOffset) {
  // A tone object. Where it is not the item asked for, the end stays 0, so a caller can try the
  // next optional item at the same place.
  auto other = BytesOfHex("0E0101");
  CTlvAlpha alpha;
  EXPECT_EQ(alpha.Parse(other), kTlvAbsent);
  EXPECT_EQ(alpha.End(), 0u);
  EXPECT_EQ(alpha.Length(), 0u);
  CTlvTone tone;
  EXPECT_EQ(tone.Parse(BytesOfHex("0500")), kTlvAbsent);
  // An absent tone reads as 0x10, and an absent result below as 0xFF. No bytes at all also count
  // as absent, not malformed.
  EXPECT_EQ(tone.Tone(), 0x10);
  EXPECT_EQ(tone.Parse(other), kTlvOk);
  EXPECT_EQ(tone.Tone(), 0x01);
  EXPECT_EQ(tone.End(), 3u);
  CTlvResult result;
  EXPECT_EQ(result.Parse({}), kTlvAbsent);
  EXPECT_EQ(result.GeneralResult(), 0xFF);
}

TEST_F(StkTlv, DurationAndItsDefault) {
  CTlvDuration duration;
  ASSERT_EQ(duration.Parse(BytesOfHex("84020005")), kTlvOk);
  // Unit 0 is minutes: 5 x 600 = 3000 tenths. Unit 2 is already tenths, and the unknown unit 3
  // gives 0.
  EXPECT_EQ(duration.GetTenths(), 3000u);
  ASSERT_EQ(duration.Parse(BytesOfHex("04020205")), kTlvOk);
  EXPECT_EQ(duration.GetTenths(), 5u);
  ASSERT_EQ(duration.Parse(BytesOfHex("04020305")), kTlvOk);
  EXPECT_EQ(duration.GetTenths(), 0u);

  // An absent duration falls back to this registry value in seconds. Zero does not mean no time:
  // it gives 10 seconds, 100 tenths, whereas 7 gives 70.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"DurationDefault", 0), ERROR_SUCCESS);
  EXPECT_EQ(duration.Parse(BytesOfHex("0500")), kTlvAbsent);
  EXPECT_EQ(duration.Unit(), 1);
  EXPECT_EQ(duration.GetTenths(), 100u);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"DurationDefault", 7), ERROR_SUCCESS);
  EXPECT_EQ(duration.Parse(BytesOfHex("0500")), kTlvAbsent);
  EXPECT_EQ(duration.GetTenths(), 70u);
}

TEST_F(StkTlv, ItemsNextActionAndRawCopies) {
  CTlvItem item;
  // The value is the identifier 01, then text in the alpha identifier's codings: 80, 0041 and FFFF
  // as filler.
  ASSERT_EQ(item.Parse(BytesOfHex("8F0601800041FFFF")), kTlvOk);
  EXPECT_EQ(item.Identifier(), 1);
  EXPECT_EQ(item.Text(), u"A");
  ASSERT_EQ(item.Parse(BytesOfHex("0F04024F6E65")), kTlvOk);
  EXPECT_EQ(item.Text(), u"One");

  std::vector<uint8_t> next = {0x18, 40};
  for (uint8_t i = 0; i < 40; ++i) next.push_back(i);
  CTlvItemsNextAction actions;
  ASSERT_EQ(actions.Parse(next), kTlvOk);
  EXPECT_EQ(actions.Actions().size(), 30u);
  // Only 30 of the 40 actions are kept, yet the end covers them all: 2 + 40.
  EXPECT_EQ(actions.End(), 42u);

  CTlvURL url;
  ASSERT_EQ(url.Parse(BytesOfHex("3105687474703A")), kTlvOk);
  EXPECT_EQ(url.Text(), u"http:");
  CTlvBearer bearer;
  ASSERT_EQ(bearer.Parse(BytesOfHex("32020103")), kTlvOk);
  EXPECT_EQ(bearer.Bytes(), BytesOfHex("0103"));
  CTlvBrowerId browser;
  ASSERT_EQ(browser.Parse(BytesOfHex("300100")), kTlvOk);
  CTlvResponseLen len;
  ASSERT_EQ(len.Parse(BytesOfHex("91020514")), kTlvOk);
  EXPECT_EQ(len.Minimum(), 5);
  EXPECT_EQ(len.Maximum(), 20);
}

TEST_F(StkTlv, MalformedObjectsNeverReachPastTheBytes) {
  // Either the header is cut off, the length runs past the bytes (90 claims 144 where 3 follow),
  // or the value is too short for its item, such as one byte for an icon identifier.
  const char* bad[] = {"05", "0581", "050541", "058190414243", "8102012", "81020121", "8201", "0401",
                       "1E0100", "3000", "0E00", "1000", "110105", "0D8105"};
  CTlvAlpha alpha;
  CTlvCmdDetail cmd;
  CTlvDeviceId dev;
  CTlvDuration dur;
  CTlvIconId icon;
  CTlvBrowerId browser;
  CTlvTone tone;
  CTlvItemId item_id;
  CTlvResponseLen len;
  CTlvText text;
  // The tags of these items all differ, which the count of exactly one match below depends on. An
  // item added here must bring a tag of its own.
  CTlvObj* items[] = {&alpha, &cmd, &dev, &dur, &icon, &browser, &tone, &item_id, &len, &text};
  for (const char* hex : bad) {
    SCOPED_TRACE(hex);
    auto bytes = BytesOfHex(hex);
    int matched = 0;
    for (CTlvObj* item : items) {
      uint32_t r = item->Parse(bytes);
      EXPECT_NE(r, kTlvOk);
      if (r == kTlvMalformed) ++matched;
      EXPECT_EQ(item->End(), 0u);
    }
    EXPECT_EQ(matched, 1);  // the item of that tag says why, the others see another object
  }
}

// Stands in for the icon source: only the given records are available, and each request is noted
// in order, refused and repeated ones included.
class Icons : public IconHost {
 public:
  explicit Icons(std::set<uint32_t> available) : available_(std::move(available)) {}
  bool EnsureIconFile(uint32_t record) override {
    asked.push_back(record);
    return available_.count(record) > 0;
  }
  std::vector<uint32_t> asked;

 private:
  std::set<uint32_t> available_;
};

DWORD Stk(const char16_t* subkey, const char16_t* value) {
  // The default 0xDEAD marks a value that was never written, which a stored 0 could not be told
  // from.
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\OEM\\STK\\") + subkey, value, 0xDEAD);
}

TEST_F(StkTlv, IconIdentifierWritesOnlyShownIcons) {
  // Only record 3 is available, so icon 5 is parsed but not present, and nothing reaches the
  // registry.
  Icons icons({3});
  CTlvIconId missing(&icons);
  ASSERT_EQ(missing.Parse(BytesOfHex("9E020105")), kTlvOk);
  EXPECT_EQ(missing.Parsed(), 1u);
  EXPECT_EQ(missing.Present(), 0u);
  EXPECT_EQ(Stk(u"Current", u"Icon"), 0xDEADu);

  CTlvIconId shown(&icons);
  ASSERT_EQ(shown.Parse(BytesOfHex("1E020003")), kTlvOk);
  EXPECT_EQ(shown.Present(), 1u);
  EXPECT_EQ(shown.GetIconId(), 3);
  EXPECT_EQ(shown.GetQualifier(), 0);
  EXPECT_EQ(Stk(u"Current", u"Icon"), 3u);
  EXPECT_EQ(Stk(u"Current", u"IconQualifier"), 0u);
  EXPECT_EQ(Stk(u"IdleMode", u"IdleIcon"), 3u);
  // Parse writes the Current and IdleMode entries only; the SelectItem ones need
  // ParseForSelectItem.
  EXPECT_EQ(Stk(u"SelectItem", u"SelectItemIcon"), 0xDEADu);
  ASSERT_EQ(shown.ParseForSelectItem(BytesOfHex("1E020103")), kTlvOk);
  EXPECT_EQ(Stk(u"SelectItem", u"SelectItemIcon"), 3u);
  EXPECT_EQ(Stk(u"SelectItem", u"SelectItemIconQualifier"), 1u);
  EXPECT_EQ(icons.asked, (std::vector<uint32_t>{5, 3, 3}));
}

TEST_F(StkTlv, ItemIconListKeepsThirtyIdentifiers) {
  Icons icons({2, 4});
  CTlvItemIconList list(&icons);
  // The first value byte is the qualifier, the other four are identifiers. GetIcon counts from 0
  // and the registry names from 1, so GetIcon(1) is Icon2. The identifier 0 still counts and keeps
  // its place, but the host is not asked for it.
  ASSERT_EQ(list.Parse(BytesOfHex("1F0501020400" "04")), kTlvOk);
  EXPECT_EQ(list.GetIconCount(), 4u);
  EXPECT_EQ(list.GetIcon(1), 4);
  EXPECT_EQ(list.GetIcon(29), 0);
  EXPECT_EQ(list.Present(), 1u);
  EXPECT_EQ(Stk(u"IconList", u"Icon1"), 2u);
  EXPECT_EQ(Stk(u"IconList", u"Icon2"), 4u);
  EXPECT_EQ(Stk(u"IconList", u"Icon3"), 0xDEADu);  // identifier 0 is skipped
  EXPECT_EQ(Stk(u"IconList", u"Icon4"), 4u);
  EXPECT_EQ(Stk(u"IconList", u"IconListQualifier"), 1u);
  EXPECT_EQ(Stk(u"IconList", u"IconCount"), 4u);
  EXPECT_EQ(icons.asked, (std::vector<uint32_t>{2, 4, 4}));

  // The length 41 is the qualifier and 40 identifiers. The first 30 are kept even where the host
  // has no such icon, an index past them gives 0, and the end is 2 + 41.
  std::vector<uint8_t> many = {0x1F, 41, 0x00};
  for (uint8_t i = 1; i <= 40; ++i) many.push_back(i);
  CTlvItemIconList big(&icons);
  ASSERT_EQ(big.Parse(many), kTlvOk);
  EXPECT_EQ(big.GetIconCount(), 30u);
  EXPECT_EQ(big.GetIcon(29), 30);
  EXPECT_EQ(big.GetIcon(30), 0);
  EXPECT_EQ(big.End(), 43u);

  // A list without even a qualifier is still well formed: parsed, with no icons.
  CTlvItemIconList empty(&icons);
  ASSERT_EQ(empty.Parse(BytesOfHex("1F00")), kTlvOk);
  EXPECT_EQ(empty.Parsed(), 1u);
  EXPECT_EQ(empty.GetIconCount(), 0u);
  EXPECT_EQ(empty.End(), 2u);
}

TEST_F(StkTlv, ClassNamesAreKept) {
  CTlvDefaultText text;
  CTlvDtmfString dtmf;
  CTlvCapabilityConfig caps;
  EXPECT_EQ(text.Name(), u"CTlvDefaultText");
  EXPECT_EQ(dtmf.Name(), u"CTlvDtmfString");
  EXPECT_EQ(caps.Name(), u"CTlvCapabilityConfig");
  CStkObject named(u"A name of more than thirty-one characters");
  // Longer names are cut to 31 characters.
  EXPECT_EQ(named.Name().size(), 31u);
}

}  // namespace
}  // namespace stk
