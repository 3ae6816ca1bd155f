// The contacts store: items by position and object id, matching by file-as name and by number,
// save and delete, the company telephone read size first, and two stores of one device seeing
// each other's writes.
#include "platform/pim/contacts.h"

#include <gtest/gtest.h>

#include "platform/testing/testing.h"

namespace platform::pim {
namespace {

class ContactsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.Logon(), S_OK);
    ASSERT_EQ(store_.OpenFolder(kFolderContacts), S_OK);
  }
  Contact Add(std::u16string last, std::u16string mobile) {
    Contact c;
    c.last_name = last;
    c.file_as = last;
    c.phone(Phone::kMobile) = mobile;
    EXPECT_EQ(store_.Add(&c), S_OK);
    return c;
  }
  platform::testing::TestDevice device_;
  ContactsStore store_;
};

TEST_F(ContactsStoreTest, ItemsAreCountedAndReadByPositionAndObjectId) {
  const Contact a = Add(u"Smith", u"555 0101");
  Contact b = Add(u"Jones", u"");
  b.email[2] = u"j@example.org";
  b.phone(Phone::kCompany) = u"0800";
  ASSERT_EQ(store_.Save(b), S_OK);
  int count = 0;
  ASSERT_EQ(store_.Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  Contact got;
  ASSERT_EQ(store_.Item(1, &got), S_OK);
  EXPECT_EQ(got.oid, a.oid);
  EXPECT_EQ(got.last_name, u"Smith");
  ASSERT_EQ(store_.Item(2, &got), S_OK);
  EXPECT_EQ(got.email[2], u"j@example.org");
  EXPECT_EQ(store_.Item(0, &got), E_INVALIDARG);
  EXPECT_EQ(store_.Item(3, &got), E_INVALIDARG);
  ASSERT_EQ(store_.ItemFromOid(b.oid, &got), S_OK);
  EXPECT_EQ(got.phone(Phone::kCompany), u"0800");
  EXPECT_EQ(store_.Delete(a.oid), S_OK);
  EXPECT_EQ(store_.Delete(a.oid), E_INVALIDARG);
  EXPECT_EQ(store_.ItemFromOid(a.oid, &got), E_INVALIDARG);
  ASSERT_EQ(store_.Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(ContactsStoreTest, FindsByFileAsNameAndByNumberDigits) {
  Add(u"Smith, John", u"+44 (20) 7946-0018");
  Contact got;
  EXPECT_EQ(store_.Find(u"Smith, John", kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.last_name, u"Smith, John");
  EXPECT_EQ(store_.Find(u"Smith", kMatchFileAs, &got), S_FALSE);
  Add(u"", u"1");  // no file-as name
  EXPECT_EQ(store_.Find(u"", kMatchFileAs, &got), S_FALSE) << "an empty name is no match";
  EXPECT_EQ(store_.Find(u"Smith, John", 1, &got), E_INVALIDARG);
  EXPECT_EQ(store_.FindByNumber(u"+442079460018", &got), S_OK);
  EXPECT_EQ(store_.FindByNumber(u"442079460018", &got), S_FALSE);
  EXPECT_EQ(store_.FindByNumber(u"-- ", &got), S_FALSE);
  EXPECT_EQ(NumberKey(u"+1 (555) 01-02"), u"+15550102");
  EXPECT_EQ(NumberKey(u"5+5"), u"55");
}

TEST_F(ContactsStoreTest, CompanyTelephoneIsReadSizeFirst) {
  Contact c = Add(u"Acme", u"1");
  c.phone(Phone::kCompany) = u"0800 123";
  ASSERT_EQ(store_.Save(c), S_OK);
  size_t size = 0;
  ASSERT_EQ(store_.GetProps(c.oid, kPropCompanyTelephone, nullptr, &size), S_OK);
  EXPECT_EQ(size, 9 * sizeof(char16_t));
  char16_t small[4];
  size_t small_size = sizeof small;
  EXPECT_EQ(store_.GetProps(c.oid, kPropCompanyTelephone, small, &small_size), E_OUTOFMEMORY);
  char16_t text[16] = {};
  size = sizeof text;
  ASSERT_EQ(store_.GetProps(c.oid, kPropCompanyTelephone, text, &size), S_OK);
  EXPECT_EQ(std::u16string(text), u"0800 123");
  EXPECT_EQ(store_.GetProps(c.oid, 0x1234, text, &size), E_INVALIDARG);
  EXPECT_EQ(store_.GetProps(c.oid + 1, kPropCompanyTelephone, text, &size), E_INVALIDARG);
}

TEST_F(ContactsStoreTest, OnlyTheContactsFolderOpensAndNothingWorksBeforeIt) {
  ContactsStore other;
  int count = 0;
  EXPECT_EQ(other.OpenFolder(kFolderContacts), E_FAIL);
  ASSERT_EQ(other.Logon(), S_OK);
  EXPECT_EQ(other.Count(&count), E_FAIL);
  EXPECT_EQ(other.OpenFolder(9), E_INVALIDARG);
  Contact stray;
  stray.oid = 77;
  ASSERT_EQ(other.OpenFolder(kFolderContacts), S_OK);
  EXPECT_EQ(other.Save(stray), E_INVALIDARG);
  other.Logoff();
  EXPECT_EQ(other.Count(&count), E_FAIL);
}

TEST_F(ContactsStoreTest, TwoStoresOfOneDeviceShareTheFolder) {
  ContactsStore other;
  ASSERT_EQ(other.Logon(), S_OK);
  ASSERT_EQ(other.OpenFolder(kFolderContacts), S_OK);
  Contact c;
  c.file_as = u"\u674E\u5C0F\u9F99";
  c.phone(Phone::kHome) = u"12";
  ASSERT_EQ(other.Add(&c), S_OK);
  Contact got;
  ASSERT_EQ(store_.Find(u"\u674E\u5C0F\u9F99", kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.oid, c.oid);
  EXPECT_EQ(got.phone(Phone::kHome), u"12");
}

}  // namespace
}  // namespace platform::pim
