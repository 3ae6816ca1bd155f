// The contacts store: items by position and object id, matching by file-as name and by number,
// save and delete, the company telephone read size first, and two stores of one device seeing
// each other's writes.
#include "platform/pim/contacts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "platform/testing/testing.h"

namespace platform::pim {
namespace {

// GoogleTest builds a new fixture for each test, so no contacts carry over. device_ is declared
// before store_ and is therefore constructed first and destroyed last, which keeps the device in
// place for the store's whole life.
class ContactsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_.Logon(), S_OK);
    ASSERT_EQ(store_.OpenFolder(kFolderContacts), S_OK);
  }
  // Returns the contact after the store has filled in its oid, so a test can look it up, save it
  // again or delete it. It checks with EXPECT because ASSERT needs a function that returns void.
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
  // Save finds the stored contact by the oid that Add gave b, so this changes the second item and
  // the count stays at 2.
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
  // Positions run from 1 to the count; with two items, 0 and 3 are the nearest values outside.
  EXPECT_EQ(store_.Item(0, &got), E_INVALIDARG);
  EXPECT_EQ(store_.Item(3, &got), E_INVALIDARG);
  ASSERT_EQ(store_.ItemFromOid(b.oid, &got), S_OK);
  EXPECT_EQ(got.phone(Phone::kCompany), u"0800");
  EXPECT_EQ(store_.Delete(a.oid), S_OK);
  // Deleting is not idempotent: an oid that is already gone is an error.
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
  // The whole file-as name has to match, not its beginning. S_FALSE is a success code, so callers
  // must compare with S_OK to know that a contact was found.
  EXPECT_EQ(store_.Find(u"Smith", kMatchFileAs, &got), S_FALSE);
  Add(u"", u"1");  // no file-as name
  EXPECT_EQ(store_.Find(u"", kMatchFileAs, &got), S_FALSE) << "an empty name is no match";
  EXPECT_EQ(store_.Find(u"Smith, John", 1, &got), E_INVALIDARG);
  // Both sides are compared as keys: "+44 (20) 7946-0018" becomes "+442079460018". The leading
  // plus is part of the key, so the same digits without it do not match below.
  EXPECT_EQ(store_.FindByNumber(u"+442079460018", &got), S_OK);
  EXPECT_EQ(store_.FindByNumber(u"442079460018", &got), S_FALSE);
  // No digits leave an empty key. It must match nothing, or it would hit the contacts' unset phone
  // numbers.
  EXPECT_EQ(store_.FindByNumber(u"-- ", &got), S_FALSE);
  EXPECT_EQ(NumberKey(u"+1 (555) 01-02"), u"+15550102");
  // A plus counts only in front of the digits; a later one is dropped like other punctuation.
  EXPECT_EQ(NumberKey(u"5+5"), u"55");
}

TEST_F(ContactsStoreTest, CompanyTelephoneIsReadSizeFirst) {
  Contact c = Add(u"Acme", u"1");
  c.phone(Phone::kCompany) = u"0800 123";
  ASSERT_EQ(store_.Save(c), S_OK);
  size_t size = 0;
  ASSERT_EQ(store_.GetProps(c.oid, kPropCompanyTelephone, nullptr, &size), S_OK);
  // Sizes are in bytes and include the terminator: "0800 123" is 8 characters, so 9 * 2 = 18
  // bytes.
  EXPECT_EQ(size, 9 * sizeof(char16_t));
  char16_t small[4];
  // Room for 4 characters is 8 bytes, less than the 18 needed, so the call must fail instead of
  // cutting the text short.
  size_t small_size = sizeof small;
  EXPECT_EQ(store_.GetProps(c.oid, kPropCompanyTelephone, small, &small_size), E_OUTOFMEMORY);
  char16_t text[16] = {};
  // The size is both input and output, so it is set to the buffer's capacity again before the
  // call.
  size = sizeof text;
  ASSERT_EQ(store_.GetProps(c.oid, kPropCompanyTelephone, text, &size), S_OK);
  EXPECT_EQ(std::u16string(text), u"0800 123");
  EXPECT_EQ(store_.GetProps(c.oid, 0x1234, text, &size), E_INVALIDARG);
  EXPECT_EQ(store_.GetProps(c.oid + 1, kPropCompanyTelephone, text, &size), E_INVALIDARG);
}

TEST_F(ContactsStoreTest, TheThreeFoldersOpenAndNothingWorksBeforeLogon) {
  ContactsStore other;
  int count = 0;
  EXPECT_EQ(other.OpenFolder(kFolderContacts), E_FAIL);
  ASSERT_EQ(other.Logon(), S_OK);
  // Logging on is not enough: counting also needs an open folder.
  EXPECT_EQ(other.Count(&count), E_FAIL);
  for (const int folder : {8, 11, 12, 14}) EXPECT_EQ(other.OpenFolder(folder), E_INVALIDARG) << folder;
  EXPECT_EQ(other.OpenFolder(kFolderCalendar), S_OK);
  EXPECT_EQ(other.OpenFolder(kFolderTasks), S_OK);
  Contact stray;
  // An oid that no stored contact has. Save only updates, so it must refuse this one and not
  // insert it.
  stray.oid = 77;
  ASSERT_EQ(other.OpenFolder(kFolderContacts), S_OK);
  EXPECT_EQ(other.Save(stray), E_INVALIDARG);
  other.Logoff();
  EXPECT_EQ(other.Count(&count), E_FAIL);
}

// store_ opened its folder before the other store wrote, so finding the contact shows that a store
// reads current data without being reopened.
TEST_F(ContactsStoreTest, TwoStoresOfOneDeviceShareTheFolder) {
  ContactsStore other;
  ASSERT_EQ(other.Logon(), S_OK);
  ASSERT_EQ(other.OpenFolder(kFolderContacts), S_OK);
  Contact c;
  // Characters beyond ASCII, so the name also has to survive storage and the comparison in Find.
  c.file_as = u"\u674E\u5C0F\u9F99";
  c.phone(Phone::kHome) = u"12";
  ASSERT_EQ(other.Add(&c), S_OK);
  Contact got;
  ASSERT_EQ(store_.Find(u"\u674E\u5C0F\u9F99", kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.oid, c.oid);
  EXPECT_EQ(got.phone(Phone::kHome), u"12");
}

TEST_F(ContactsStoreTest, AppointmentsAndTasksKeepTheirFieldsRecipientsAndAbsentPatternValues) {
  Appointment a;
  a.subject = u"Review";
  a.location = u"Room 4";
  // The fractions .375, .5 and .25 used in this test are exact in binary, so the stored times can
  // be compared with plain equality.
  a.start = 46000.375;
  a.end = 46000.5;
  a.all_day = true;
  a.busy_status = 3;
  a.meeting_status = 1;
  a.recurring = true;
  a.pattern.type = 1;
  a.pattern.interval = 2;
  a.pattern.day_of_week_mask = 0x22;
  a.pattern.no_end_date = true;
  a.recipients = {{u"Ann", u"ann@example.org"}, {u"Bob", u"bob@example.org"}};
  // The fixture opened only the contacts folder; adding appointments and tasks does not depend on
  // which folder is open.
  ASSERT_EQ(store_.AddAppointment(&a), S_OK);
  Task t;
  t.subject = u"File report";
  t.complete = true;
  t.importance = 2;
  t.reminder_time = 46001.25;
  ASSERT_EQ(store_.AddTask(&t), S_OK);
  const Contact c = Add(u"Smith", u"1");
  // One id names one item of one folder.
  EXPECT_NE(a.oid, t.oid);
  EXPECT_NE(a.oid, c.oid);
  int folder = 0;
  ASSERT_EQ(store_.FolderOfOid(a.oid, &folder), S_OK);
  EXPECT_EQ(folder, kFolderCalendar);
  ASSERT_EQ(store_.FolderOfOid(t.oid, &folder), S_OK);
  EXPECT_EQ(folder, kFolderTasks);
  ASSERT_EQ(store_.FolderOfOid(c.oid, &folder), S_OK);
  EXPECT_EQ(folder, kFolderContacts);
  EXPECT_EQ(store_.FolderOfOid(12345, &folder), E_INVALIDARG);

  Appointment got;
  ASSERT_EQ(store_.AppointmentFromOid(a.oid, &got), S_OK);
  EXPECT_EQ(got.subject, u"Review");
  EXPECT_EQ(got.start, 46000.375);
  EXPECT_TRUE(got.all_day);
  EXPECT_EQ(got.busy_status, 3);
  EXPECT_EQ(got.pattern.interval, 2);
  EXPECT_EQ(got.pattern.day_of_week_mask, 0x22);
  EXPECT_EQ(got.pattern.no_end_date, true);
  // Pattern values that were never set must come back absent, not as zero, which a caller could
  // take for a real value.
  EXPECT_FALSE(got.pattern.instance.has_value());
  EXPECT_FALSE(got.pattern.pattern_end_date.has_value());
  ASSERT_EQ(got.recipients.size(), 2u);
  EXPECT_EQ(got.recipients[1].address, u"bob@example.org");
  // Saving replaces the stored recipients and pattern: the removed recipient must disappear and
  // the reset interval must become absent again.
  got.recipients.pop_back();
  got.pattern.interval.reset();
  ASSERT_EQ(store_.SaveAppointment(got), S_OK);
  // got still holds the earlier values, so the read has to replace them; appending to the
  // recipients would give 2 here.
  ASSERT_EQ(store_.AppointmentFromOid(a.oid, &got), S_OK);
  EXPECT_EQ(got.recipients.size(), 1u);
  EXPECT_FALSE(got.pattern.interval.has_value());

  Task task;
  ASSERT_EQ(store_.TaskFromOid(t.oid, &task), S_OK);
  EXPECT_TRUE(task.complete);
  EXPECT_EQ(task.importance, 2);
  EXPECT_EQ(task.reminder_time, 46001.25);
  EXPECT_EQ(task.due, kNoDate);
  // The oid exists but names an appointment, so reading it as a task fails.
  EXPECT_EQ(store_.TaskFromOid(a.oid, &task), E_INVALIDARG);

  int count = 0;
  // CountIn and OidAt take the folder as an argument, so they work while contacts is the open
  // folder.
  ASSERT_EQ(store_.CountIn(kFolderCalendar, &count), S_OK);
  EXPECT_EQ(count, 1);
  uint32_t oid = 0;
  ASSERT_EQ(store_.OidAt(kFolderTasks, 1, &oid), S_OK);
  EXPECT_EQ(oid, t.oid);
  EXPECT_EQ(store_.OidAt(kFolderTasks, 2, &oid), E_INVALIDARG);
  EXPECT_EQ(store_.CountIn(11, &count), E_INVALIDARG);
}

TEST_F(ContactsStoreTest, PropertiesAndPicturesOfAContact) {
  Contact c = Add(u"Smith", u"1");
  c.title = u"Dr.";
  c.home_address.city = u"Leeds";
  c.birthday = 30000.0;
  ASSERT_TRUE(SetProperty(c, 0x0086001F, u"Smithy"));
  ASSERT_TRUE(SetProperty(c, kPropCompanyTelephone, u"0800"));
  // The picture is not a text property; it is reached through OpenPicture instead.
  EXPECT_FALSE(SetProperty(c, kPropPicture, u"x"));
  // SetProperty changed only the contact in memory; Save is what stores the properties.
  ASSERT_EQ(store_.Save(c), S_OK);
  Contact got;
  ASSERT_EQ(store_.ItemFromOid(c.oid, &got), S_OK);
  EXPECT_EQ(got.title, u"Dr.");
  EXPECT_EQ(got.home_address.city, u"Leeds");
  EXPECT_EQ(got.birthday, 30000.0);
  EXPECT_EQ(got.anniversary, kNoDate);
  EXPECT_EQ(GetProperty(got, 0x0086001F).text, u"Smithy");
  EXPECT_EQ(GetProperty(got, kPropCompanyTelephone).text, u"0800");
  // A property that was never set reports the not-found flag and has no text at all, which keeps
  // it apart from one set to an empty string.
  EXPECT_EQ(GetProperty(got, 0x0093001F).flags, kPropNotFound);
  EXPECT_FALSE(GetProperty(got, 0x0093001F).text.has_value());

  std::unique_ptr<PictureStream> stream;
  // The second argument asks for a writable stream and creates a missing picture. Without it a
  // contact that has no picture gives kStreamNotFound, while an unknown contact is refused either
  // way.
  EXPECT_EQ(store_.OpenPicture(c.oid, false, &stream), kStreamNotFound);
  EXPECT_EQ(store_.OpenPicture(c.oid + 1000, true, &stream), E_INVALIDARG);
  ASSERT_EQ(store_.OpenPicture(c.oid, true, &stream), S_OK);
  uint32_t moved = 0;
  // The zero byte in the middle shows that the data is handled by length, not as a C string.
  ASSERT_EQ(stream->Write("abc\0def", 7, &moved), S_OK);
  EXPECT_EQ(moved, 7u);
  ASSERT_EQ(stream->Commit(), S_OK);
  ASSERT_EQ(store_.OpenPicture(c.oid, false, &stream), S_OK);
  char buffer[16] = {};
  EXPECT_EQ(stream->Write("x", 1, &moved), kStreamAccessDenied);
  // The 7 bytes come back as 4, then 3, then 0. A short or empty read still returns S_OK, so the
  // end shows only in the moved count.
  ASSERT_EQ(stream->Read(buffer, 4, &moved), S_OK);
  EXPECT_EQ(moved, 4u);
  ASSERT_EQ(stream->Read(buffer + 4, 16, &moved), S_OK);
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(std::string(buffer, 7), std::string("abc\0def", 7));
  ASSERT_EQ(stream->Read(buffer, 16, &moved), S_OK);
  EXPECT_EQ(moved, 0u);
  // A deleted contact takes its properties and picture along.
  ASSERT_EQ(store_.Delete(c.oid), S_OK);
  EXPECT_EQ(store_.OpenPicture(c.oid, false, &stream), E_INVALIDARG);
}

// A device whose store was made by the first version (contacts with names, e-mails and phones
// only) opens with its contacts and gains the new columns.
TEST(ContactsStoreUpgradeTest, AnOlderContactsTableIsKeptAndGrown) {
  // Uses no fixture, because the old database must be in place before any store logs on. The
  // device comes first since it supplies the folder.
  platform::testing::TestDevice device;
  const auto folder = device.device().Folder() / "pim";
  // sqlite3_open creates a missing file but not a missing directory.
  std::filesystem::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "contacts.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT, first_name TEXT, middle_name TEXT,"
                         " last_name TEXT, company_name TEXT, file_as TEXT, email1 TEXT, email2 TEXT, email3 TEXT,"
                         " mobile TEXT, business TEXT, home TEXT, business2 TEXT, home2 TEXT, radio TEXT, pager TEXT,"
                         " car TEXT, assistant TEXT, home_fax TEXT, business_fax TEXT, company_tel TEXT);"
                         "INSERT INTO contacts(last_name, file_as, mobile) VALUES('Old', 'Old', '555');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the store opens the same file, so this connection holds no lock on it.
  sqlite3_close(db);
  ContactsStore store;
  ASSERT_EQ(store.Logon(), S_OK);
  ASSERT_EQ(store.OpenFolder(kFolderContacts), S_OK);
  Contact got;
  ASSERT_EQ(store.Item(1, &got), S_OK);
  EXPECT_EQ(got.file_as, u"Old");
  EXPECT_EQ(got.phone(Phone::kMobile), u"555");
  // The old table had no birthday column, so its rows must read as having no date.
  EXPECT_EQ(got.birthday, kNoDate);
  // Writing and reading back a field the old table lacked shows that the added columns can be
  // used, not just read as defaults.
  got.job_title = u"Clerk";
  ASSERT_EQ(store.Save(got), S_OK);
  ASSERT_EQ(store.ItemFromOid(got.oid, &got), S_OK);
  EXPECT_EQ(got.job_title, u"Clerk");
}

}  // namespace
}  // namespace platform::pim
