// Peopletile: the list reader's table, the favourites written for found contacts, a rerun, an
// empty and a missing list.
#include "shell/setup/peopletile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "shell/setup/setup.h"

namespace {

using shell::setup::ReadDword;

// Keeps the NULs inside a literal: the length comes from the array, less the literal's own
// terminator, where a plain const char* would stop at the first NUL.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Where \0 is followed by a digit the literal is split, since "\034" would be read as one octal
// escape. The last row's 300 digits fill one read of 259 characters and leave 41 for the next.
TEST(PeopleListTest, Lines) {
  struct Case {
    std::string bytes;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"", {}},
      {"123\n456", {u"123\n", u"456"}},
      {"123\r\n\n\n456\r\n", {u"123\n", u"\n", u"\n", u"456\n"}},
      {Bytes("\xFF\xFE" "1\0" "2\0" "\n\0" "3\0"), {u"12\n", u"3"}},
      {"\xC3\xA9\xFF\n", {u"\u00e9\ufffd\n"}},
      {Bytes("12\0" "34\n5"), {u"12", u"5"}},
      {std::string(300, '7'), {std::u16string(259, u'7'), std::u16string(41, u'7')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(shell::setup::ReadPeopleList(c.bytes), c.lines);
  }
}

// Runs the real list reader and registry writer on a test device, with a map in place of the
// contact store. The map is keyed by the exact text of a read, line end included, so "+4933\n" and
// "+4933" are different entries and their ids tell which one was looked up.
class PeopletileTest : public ::testing::Test {
 protected:
  void WriteList(const std::string& text) {
    const auto host = *platform::Device::Current().MapPath(u"\\Apps\\SearchContact");
    std::filesystem::create_directories(host.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // Run() reads it.
    std::ofstream(host, std::ios::binary) << text;
  }
  int Run() {
    return shell::setup::RunPeopletile(u"\\Apps\\SearchContact", [this](const std::u16string& number) {
      // Recorded before the search, so numbers without a contact are counted too.
      looked_up_.push_back(number);
      const auto it = contacts_.find(number);
      return it == contacts_.end() ? std::nullopt : std::optional(it->second);
    });
  }
  std::u16string Phone(int index) {
    HKEY key = nullptr;
    const std::u16string name = u"\\SOFTWARE\\ZYL\\Contacts\\" + platform::ToUtf16(std::to_string(index));
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
    char16_t data[128] = {};
    DWORD type = 0, size = sizeof data - 2;
    RegQueryValueEx(key, u"PHONE", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    DWORD stamp_type = 0;
    BYTE stamp[32];
    DWORD stamp_size = sizeof stamp;
    RegQueryValueEx(key, u"LastUpdate", nullptr, &stamp_type, stamp, &stamp_size);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stamp_type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(stamp_size, 16u);
    // PHONE has no terminator, so the byte count gives its length: 12 bytes for "+4911\n" are 6
    // characters.
    return std::u16string(data, size / 2);
  }

  platform::testing::TestDevice device_;
  std::map<std::u16string, shell::setup::FoundContact> contacts_ = {
      {u"+4911\n", {0x100, 0x3A}}, {u"+4933\n", {0x300, 0x3B}}, {u"+4933", {0x301, 0x3C}}};
  std::vector<std::u16string> looked_up_;
};

// The second number is looked up but not found, so +4933 takes index 1 and index 2 stays absent.
TEST_F(PeopletileTest, AnUnmatchedLineUsesNoIndex) {
  WriteList("+4911\n+4922\n+4933\n");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(looked_up_.size(), 3u);
  EXPECT_EQ(Phone(0), u"+4911\n");
  EXPECT_EQ(ReadDword(u"\\SOFTWARE\\ZYL\\Contacts\\0", u"OID"), 0x100u);
  EXPECT_EQ(ReadDword(u"\\SOFTWARE\\ZYL\\Contacts\\0", u"PHONETYPE"), 0x3Au);
  EXPECT_EQ(Phone(1), u"+4933\n");
  EXPECT_EQ(ReadDword(u"\\SOFTWARE\\ZYL\\Contacts\\1", u"OID"), 0x300u);
  EXPECT_EQ(Phone(2), u"<none>");
}

// The second list has no line end, so it finds the entry with id 0x301 and replaces index 0 only.
TEST_F(PeopletileTest, ARerunOverwritesFromZeroAndKeepsWhatLiesBeyond) {
  WriteList("+4911\n+4933\n");
  Run();
  WriteList("+4933");
  Run();
  EXPECT_EQ(Phone(0), u"+4933");
  EXPECT_EQ(ReadDword(u"\\SOFTWARE\\ZYL\\Contacts\\0", u"OID"), 0x301u);
  EXPECT_EQ(Phone(1), u"+4933\n");
}

// The first run has no file at all, the second an empty one; neither may reach the finder or
// create the parent key.
TEST_F(PeopletileTest, AnEmptyOrMissingListWritesNothing) {
  EXPECT_EQ(Run(), 0);
  WriteList("");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(looked_up_.empty());
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\ZYL\\Contacts", 0, KEY_READ, &key), ERROR_SUCCESS);
}

// The finder gets all 100 characters, as a read holds up to 259; only the stored text is cut, to
// 86 - 1 = 85.
TEST_F(PeopletileTest, ALongLineIsCutToThePhoneTextsRoom) {
  WriteList(std::string(100, '5'));
  contacts_[std::u16string(100, u'5')] = {7, 8};
  Run();
  EXPECT_EQ(Phone(0), std::u16string(85, u'5'));
}

// The store's look-up: the first contact holding the number, digits compared, with the property
// of its first matching number.
TEST(FindInContactsTest, TheMatchedNumbersProperty) {
  platform::testing::TestDevice device;
  platform::pim::ContactsStore store;
  ASSERT_EQ(store.Logon(), S_OK);
  ASSERT_EQ(store.OpenFolder(platform::pim::kFolderContacts), S_OK);
  using platform::pim::Phone;
  platform::pim::Contact a;
  a.phone(Phone::kBusiness) = u"+49 (30) 1234";
  a.phone(Phone::kCar) = u"0171-555";
  ASSERT_EQ(store.Add(&a), S_OK);
  platform::pim::Contact b;
  b.phone(Phone::kPager) = u"0171 555";
  b.phone(Phone::kCompany) = u"0800 1";
  ASSERT_EQ(store.Add(&b), S_OK);
  const auto property = [](Phone p) { return shell::setup::kPhoneProperties[static_cast<size_t>(p)]; };
  // The rows copy a.oid and b.oid, so the table has to be built after both contacts have been
  // added.
  struct Case {
    std::u16string number;
    std::optional<shell::setup::FoundContact> found;
  } cases[] = {
      {u"+49301234\n", shell::setup::FoundContact{a.oid, property(Phone::kBusiness)}},
      {u"0171555", shell::setup::FoundContact{a.oid, property(Phone::kCar)}},  // a comes first
      {u"08001", shell::setup::FoundContact{b.oid, platform::pim::kPropCompanyTelephone}},
      {u"4930 1234", std::nullopt},  // the "+" counts
      {u"\n", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.number));
    const auto found = shell::setup::FindInContacts(store, c.number);
    // Stops on a mismatch, so that below c.found holds a value whenever found does.
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (found) {
      EXPECT_EQ(found->oid, c.found->oid);
      EXPECT_EQ(found->property, c.found->property);
    }
  }
  // Every number has a property of its own.
  std::set<DWORD> distinct(std::begin(shell::setup::kPhoneProperties), std::end(shell::setup::kPhoneProperties));
  // With a shared id, PHONETYPE could not tell which number had matched.
  EXPECT_EQ(distinct.size(), platform::pim::kPhoneCount);
}

}  // namespace
