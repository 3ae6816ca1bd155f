// VKD_Poom's store access: the shared application object, counts and records by position and
// object id, the string arrays of the three types, pictures copied both ways, the ring tone, and
// the object ids of a site's data object (blocks of any size).
#include "messaging/voicemail/pim/poom.h"

#include <gtest/gtest.h>

#include <cstring>

#include "messaging/voicemail/framework/global.h"
#include "pim_fixture.h"
#include "platform/pim/item_refs.h"

namespace messaging::voicemail {
namespace {

using platform::pim::Appointment;
using platform::pim::Contact;
using platform::pim::Phone;
using platform::pim::Task;

using PoomTest = PimTest;

// Instances are counted as users of one shared object: Initialize adds a user, while UnInitialize
// or the end of the instance's life takes it away. The shared pointer must be null again after the
// last one, which the fixture's TearDown also checks after every test.
TEST_F(PoomTest, InstancesShareOneApplicationReleasedWithTheLast) {
  VKD_Poom contacts(kPoomContact);
  // Without the application object the count is -1, so it cannot be mistaken for the 0 of an empty
  // folder, as the tasks give below.
  EXPECT_EQ(contacts.Count(), -1);
  EXPECT_EQ(VKD_Poom::SharedApplication(), nullptr);
  Contact c;
  c.file_as = u"Smith";
  ASSERT_EQ(seed_.Add(&c), S_OK);
  ASSERT_EQ(contacts.Initialize(), 1);
  platform::pim::ContactsStore* app = VKD_Poom::SharedApplication();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(contacts.Count(), 1);
  {
    VKD_Poom tasks(kPoomTask);
    ASSERT_EQ(tasks.Initialize(), 1);
    EXPECT_EQ(VKD_Poom::SharedApplication(), app);
    EXPECT_EQ(tasks.Count(), 0);
    // Giving up one user closes only that instance: its count falls back to -1 while the object
    // stays for the tasks.
    EXPECT_EQ(contacts.UnInitialize(), 1);
    EXPECT_EQ(contacts.Count(), -1);
    EXPECT_EQ(VKD_Poom::SharedApplication(), app);  // the second still holds it
  }
  // The tasks instance never calls UnInitialize, so it is the end of its scope that gave up the
  // last user.
  EXPECT_EQ(VKD_Poom::SharedApplication(), nullptr);
  // A copy takes a user of its own: each releases once.
  VKD_Poom a(kPoomContact);
  ASSERT_EQ(a.Initialize(), 1);
  {
    VKD_Poom b(kPoomAppointment);
    // The target was never initialised, yet after the assignment it has the source's type and
    // works by itself. It must keep the application alive once the source lets go, until the block
    // ends.
    b = a;
    EXPECT_EQ(b.Type(), kPoomContact);
    EXPECT_EQ(b.Count(), 1);
    a.UnInitialize();
    EXPECT_NE(VKD_Poom::SharedApplication(), nullptr);
  }
  EXPECT_EQ(VKD_Poom::SharedApplication(), nullptr);
  VKD_Poom unknown(static_cast<poom_type>(7));
  EXPECT_EQ(unknown.Initialize(), 0);
}

TEST_F(PoomTest, RecordsByPositionAndObjectId) {
  Contact c;
  c.file_as = u"Jones, Ann";
  ASSERT_EQ(seed_.Add(&c), S_OK);
  Appointment a;
  a.subject = u"Review";
  a.start = Date(2026, 3, 2, 9, 30);
  a.busy_status = 1;  // tentative
  ASSERT_EQ(seed_.AddAppointment(&a), S_OK);
  Task t;
  t.subject = u"Report";
  t.importance = 7;  // not a known importance: the record keeps its own
  t.complete = true;
  ASSERT_EQ(seed_.AddTask(&t), S_OK);

  VKD_Poom contacts(kPoomContact), calendar(kPoomAppointment), tasks(kPoomTask);
  // Each Initialize gives 1 on success, so the sum is 3 only when all three folders opened.
  ASSERT_EQ(contacts.Initialize() + calendar.Initialize() + tasks.Initialize(), 3);
  MMS_VCARD card;
  ASSERT_EQ(contacts.Get(0, &card), 1);
  // Add wrote the new object id into the item passed to it, so the ids of the seeded items can be
  // compared here.
  EXPECT_EQ(card.oid, static_cast<int32_t>(c.oid));
  EXPECT_EQ(card.file_as, u"Jones, Ann");
  // Positions start at 0 and count within the instance's own folder: with one contact, 1 is
  // already past the end.
  EXPECT_EQ(contacts.Get(1, &card), 0);
  EXPECT_EQ(contacts.Get(0, nullptr), 0);
  // An object id of another folder is not an item of this instance.
  EXPECT_EQ(contacts.GetByOid(static_cast<int32_t>(a.oid), &card), 0);
  MMS_APPOINTMENT appointment;
  ASSERT_EQ(calendar.GetByOid(static_cast<int32_t>(a.oid), &appointment), 1);
  EXPECT_EQ(appointment.subject, u"Review");
  EXPECT_EQ(appointment.status, kStatusTentative);
  // The start is stored as an OLE date, where 9:30 is the day fraction 0.3958; hour and minute
  // show that turning it back does not slip to 9:29.
  EXPECT_EQ(appointment.start.wHour, 9);
  EXPECT_EQ(appointment.start.wMinute, 30);
  EXPECT_EQ(appointment.end.wYear, 0);  // no end date: left as it was
  MMS_TASK task;
  ASSERT_EQ(tasks.Get(0, &task), 1);
  // The seeded 7 was not taken over, so this is the value a fresh record starts with.
  EXPECT_EQ(task.importance, -1);
  EXPECT_EQ(task.complete, 1);
  EXPECT_FALSE(task.has_due);
  // Unlike GetByOid, this check is not bound to the instance's folder: a task's id is valid when
  // asked through the contacts instance.
  EXPECT_EQ(contacts.IsValidOID(static_cast<int32_t>(t.oid)), 1);
  EXPECT_EQ(contacts.IsValidOID(999), 0);
}

TEST_F(PoomTest, StringArraysOfTheThreeTypes) {
  Appointment a;
  a.subject = u"Planning";
  a.location = u"Room 1";
  a.start = Date(2026, 7, 1, 14, 5);
  a.all_day = true;
  a.meeting_status = 1;
  a.recipients = {{u"Ann", u"ann@example.org"}, {u"Bob", u"bob@example.org"}};
  a.busy_status = 3;
  a.sensitivity = 2;
  ASSERT_EQ(seed_.AddAppointment(&a), S_OK);
  Task t;
  t.subject = u"Call";
  t.importance = 2;
  t.recurring = true;
  t.pattern.type = 5;
  t.due = Date(2026, 12, 24, 18);
  ASSERT_EQ(seed_.AddTask(&t), S_OK);

  // One contacts instance serves all three types below, because the type argument and not the
  // instance's own type decides what is read.
  VKD_Poom poom(kPoomContact);
  std::vector<std::u16string> s;
  // Without the application object no item is found.
  EXPECT_EQ(poom.GetPoomItemString(kPoomAppointment, static_cast<int32_t>(a.oid), &s), 0);
  ASSERT_EQ(poom.Initialize(), 1);
  // The appointment and task forms answer the number of strings they filled.
  ASSERT_EQ(poom.GetPoomItemString(kPoomAppointment, static_cast<int32_t>(a.oid), &s), 11);
  // Fields without a value stay in the array as empty strings, so the positions of the others
  // hold. The start, 2026-07-01 14:05, becomes fourteen digits from year to seconds, and every
  // recipient ends in a semicolon, the last one too.
  const std::vector<std::u16string> appointment = {
      u"Planning", u"Room 1", u"20260701140500", u"", u"-1", u"-1", u"", u"Ann(ann@example.org);Bob(bob@example.org);",
      u"3",        u"2",      u""};
  EXPECT_EQ(s, appointment);
  ASSERT_EQ(poom.GetPoomItemString(kPoomTask, static_cast<int32_t>(t.oid), &s), 9);
  // The due date, given with only an hour, has zero minutes and seconds at index 4; the recurrence
  // pattern's type follows at index 5.
  const std::vector<std::u16string> task = {u"Call", u"2", u"0", u"", u"20261224180000", u"5", u"", u"0", u""};
  EXPECT_EQ(s, task);
  // The id must belong to the type asked for: a task's id asked for as a contact finds nothing.
  EXPECT_EQ(poom.GetPoomItemString(kPoomContact, static_cast<int32_t>(t.oid), &s), 0);
}

TEST_F(PoomTest, ContactFieldsInTheArrayAndAlone) {
  Contact c;
  c.file_as = u"Smith, John";
  c.first_name = u"John";
  c.last_name = u"Smith";
  c.phone(Phone::kBusiness) = u"+44 20 7946 0018";
  c.phone(Phone::kCompany) = u"0800 11";
  c.home_address = {u"1 High St", u"Leeds", u"", u"LS1", u"UK"};
  c.birthday = Date(1980, 5, 17);
  c.anniversary = Date(1850, 1, 1);  // before 1900: not given
  c.body = u"Note";
  c.properties[kPropNickname] = u"Johnny";
  // Such fields are kept by property tag, whose low word 001F is MAPI's Unicode string type. This
  // one comes out at index 50, the next at index 18.
  c.properties[0x008D001F] = u"field fifty";
  c.properties[0x0093001F] = u"im:john";
  ASSERT_EQ(seed_.Add(&c), S_OK);
  VKD_Poom poom(kPoomContact);
  ASSERT_EQ(poom.Initialize(), 1);
  const auto oid = static_cast<int32_t>(c.oid);
  std::vector<std::u16string> s;
  // For a contact the result is 1 for success and not the number of strings, so the size is
  // checked separately.
  ASSERT_EQ(poom.GetPoomItemString(kPoomContact, oid, &s), 1);
  ASSERT_EQ(s.size(), kContactFieldCount);
  EXPECT_EQ(s[0], u"Smith, John");
  EXPECT_EQ(s[2], u"John");
  EXPECT_EQ(s[4], u"Smith");
  EXPECT_EQ(s[5], u"");  // the nickname only alone
  // In the array a telephone number loses its spaces but keeps its leading plus; "0800 11"
  // likewise becomes "080011" at index 40.
  EXPECT_EQ(s[10], u"+442079460018");
  EXPECT_EQ(s[18], u"im:john");
  // The five parts of the home address fill indexes 25 to 29 in order; the empty third part keeps
  // index 27, so the postcode stays at 28.
  EXPECT_EQ(s[25], u"1 High St");
  EXPECT_EQ(s[26], u"Leeds");
  EXPECT_EQ(s[28], u"LS1");
  EXPECT_EQ(s[29], u"UK");
  EXPECT_EQ(s[40], u"080011");
  EXPECT_EQ(s[50], u"field fifty");
  // The birthday is written as a plain date with dashes, unlike the fourteen digits of
  // appointments and tasks.
  EXPECT_EQ(s[54], u"1980-05-17");
  EXPECT_EQ(s[55], u"");
  EXPECT_EQ(s[58], u"Note");
  std::u16string one;
  ASSERT_EQ(poom.GetSinglePoomItemString(kPoomContact, oid, &one, 50), 1);
  EXPECT_EQ(one, u"field fifty");
  ASSERT_EQ(poom.GetSinglePoomItemString(kPoomContact, oid, &one, kContactFieldNickname), 1);
  EXPECT_EQ(one, u"Johnny");
  ASSERT_EQ(poom.GetSinglePoomItemString(kPoomContact, oid, &one, 10), 1);
  EXPECT_EQ(one, u"+44 20 7946 0018");  // as stored
  EXPECT_EQ(poom.GetSinglePoomItemString(kPoomContact, oid, &one, 59), 0);
  // The task form answers 1 although this id is a contact's, so its result alone does not tell
  // that a task was read.
  EXPECT_EQ(poom.GetSinglePoomItemString(kPoomTask, oid, &one, 3), 1);
  EXPECT_EQ(poom.GetSinglePoomItemString(kPoomTask, oid, nullptr, 3), 0);
  // Properties: absent ones and other types fail.
  Contact got;
  ASSERT_EQ(seed_.ItemFromOid(c.oid, &got), S_OK);
  EXPECT_EQ(VKD_Poom::GetItemProps(got, 0x0094001F, &one), E_FAIL);
  EXPECT_EQ(one, u"");
  EXPECT_EQ(VKD_Poom::GetItemProps(got, platform::pim::kPropPicture, &one), E_FAIL);
  EXPECT_EQ(VKD_Poom::GetItemProps(got, platform::pim::kPropCompanyTelephone, &one), S_OK);
  EXPECT_EQ(one, u"0800 11");
  EXPECT_EQ(VKD_Poom::SetItemProps(&got, kPropRingTone, nullptr), 0);
}

TEST_F(PoomTest, PicturesAreCopiedWholeBothWays) {
  Contact c;
  c.file_as = u"Pic";
  ASSERT_EQ(seed_.Add(&c), S_OK);
  Contact bare;
  bare.file_as = u"Bare";
  ASSERT_EQ(seed_.Add(&bare), S_OK);
  VKD_Poom poom(kPoomContact);
  ASSERT_EQ(poom.Initialize(), 1);
  const auto oid = static_cast<int32_t>(c.oid);
  // The sizes lie around multiples of 4096: one byte short, exact, twice, and 10000 = 2 * 4096 +
  // 1808. A copy made in blocks that drops the last partial block, or stumbles on an exact
  // multiple, would show here.
  for (const size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{8192}, size_t{10000}}) {
    std::string picture(size, '\0');
    // The bytes step by 7 modulo 256, so the longer pictures contain every byte value, zero
    // included, and a copy that treated them as text would differ.
    for (size_t i = 0; i < size; ++i) picture[i] = static_cast<char>(i * 7 + size);
    Write("in.jpg", picture);
    // Every round replaces the picture of the same contact, so the 10000 bytes of the last round
    // are what remains for the checks at the end.
    ASSERT_EQ(poom.SavePhotoToContact(oid, Ce("in.jpg")), 1) << size;
    ASSERT_EQ(poom.GetPhotoByContact(oid, Ce("out.jpg")), 1) << size;
    EXPECT_EQ(Read("out.jpg"), picture) << size;
  }
  // An empty picture, or none, gives failure and no file.
  SetPicture(bare.oid, "");
  // This picture exists but holds no bytes. It is put there through the seeding session, because
  // SavePhotoToContact refuses an empty file.
  EXPECT_EQ(poom.GetPhotoByContact(static_cast<int32_t>(bare.oid), Ce("empty.jpg")), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("empty.jpg")));
  EXPECT_EQ(poom.GetPhotoByContact(oid, u""), 0);
  EXPECT_EQ(poom.GetPhotoByContact(12345, Ce("x.jpg")), 0);
  // An empty file keeps the picture there was.
  Write("empty.jpg", "");
  EXPECT_EQ(poom.SavePhotoToContact(oid, Ce("empty.jpg")), 0);
  EXPECT_EQ(poom.SavePhotoToContact(oid, Ce("missing.jpg")), 0);
  ASSERT_EQ(poom.GetPhotoByContact(oid, Ce("out.jpg")), 1);
  // The size is that of the loop's last picture: neither refused save cut or removed it.
  EXPECT_EQ(Read("out.jpg").size(), 10000u);
}

TEST_F(PoomTest, RingToneIsAnExistingFile) {
  Contact c;
  c.file_as = u"Ring";
  ASSERT_EQ(seed_.Add(&c), S_OK);
  VKD_Poom poom(kPoomContact);
  ASSERT_EQ(poom.Initialize(), 1);
  const auto oid = static_cast<int32_t>(c.oid);
  // The same path is refused here and accepted once the file is written, so the file's existence
  // decides; its four bytes are enough.
  EXPECT_EQ(poom.SaveRingToneToContact(oid, Ce("tone.wav")), 0);
  EXPECT_EQ(poom.SaveRingToneToContact(oid, u""), 0);
  Write("tone.wav", "RIFF");
  ASSERT_EQ(poom.SaveRingToneToContact(oid, Ce("tone.wav")), 1);
  Contact got;
  ASSERT_EQ(seed_.ItemFromOid(c.oid, &got), S_OK);
  // The contact holds the CE path itself, not the sound. Reading it through the seeding session
  // shows that the change reached the store.
  EXPECT_EQ(got.properties[kPropRingTone], Ce("tone.wav"));
}

// A site that has no data object.
class BareSite final : public IUnknown {
 public:
  // Only IUnknown is answered; for any other interface the pointer is set to null, as COM
  // requires, so a request for IDataObject fails.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = IsEqualGUID(iid, IID_IUnknown) ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The counts are constant because the object lives on the test's stack and must not be deleted
  // by a Release.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

TEST_F(PoomTest, ObjectIdsOfASiteAreBoundByTheirBlock) {
  const UINT format = VKD_Global::GetItemEntryCF();
  ASSERT_NE(format, 0u);
  // Wraps a block in a data object and reads the ids back. The block is taken by value, so callers
  // can go on changing theirs. EXPECT is used because ASSERT cannot stand in a lambda that returns
  // a value.
  auto oids_of = [&](std::vector<uint8_t> block, std::vector<uint32_t>* oids, int* count) {
    IDataObject* data = nullptr;
    EXPECT_EQ(platform::pim::CreateItemRefDataObject(format, std::move(block), &data), S_OK);
    const HRESULT hr = VKD_Poom::GetCurrentOID(data, oids, count, format);
    // The object is gone before the ids are checked, so they must have been copied out of its
    // block.
    data->Release();
    return hr;
  };
  std::vector<uint32_t> oids;
  int count = 0;
  // The second number of each pair is the object id; the first is not handed back.
  ASSERT_EQ(oids_of(platform::pim::ItemRefBlock({{10, 0x11}, {10, 0x22}, {9, 0x20000001}}), &oids, &count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(oids, (std::vector<uint32_t>{0x11, 0x22, 0x20000001}));

  // A count the block cannot hold, a zero count, and blocks of every short size are refused.
  auto block = platform::pim::ItemRefBlock({{10, 1}, {10, 2}});
  // The block begins with its count, low byte first: it now claims three entries where two are
  // present.
  block[0] = 3;
  // The three ids of the successful call are removed first, so that the check below shows a
  // refused block adds none.
  oids.clear();
  EXPECT_EQ(oids_of(block, &oids, &count), E_FAIL);
  EXPECT_TRUE(oids.empty());
  block[0] = 0;
  EXPECT_EQ(oids_of(block, &oids, &count), E_FAIL);
  const auto whole = platform::pim::ItemRefBlock({{10, 1}, {10, 2}});
  // The sizes run from nothing, through blocks too short for the count itself, to one byte less
  // than the whole.
  for (size_t size = 0; size < whole.size(); ++size) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(oids_of(cut, &oids, &count), E_FAIL) << size;
  }
  block = whole;
  block[0] = 0xFF;
  // With the first and fourth bytes set the count reads 0xFF0000FF, negative as a signed number
  // and large enough to overflow 32 bits when multiplied by an entry's size; it must still be
  // refused.
  block[3] = 0xFF;
  EXPECT_EQ(oids_of(block, &oids, &count), E_FAIL);

  BareSite bare;
  // A site without a data object has a result of its own, so callers can tell it from a damaged
  // block.
  EXPECT_EQ(VKD_Poom::GetCurrentOID(&bare, &oids, &count, format), kNoDataObject);
  IDataObject* data = nullptr;
  ASSERT_EQ(platform::pim::CreateItemRefDataObject(format, whole, &data), S_OK);
  // A format the object does not offer gives the data object's own error, whereas format 0 and
  // null pointers are refused as bad arguments.
  EXPECT_EQ(VKD_Poom::GetCurrentOID(data, &oids, &count, format + 1), DV_E_FORMATETC);
  EXPECT_EQ(VKD_Poom::GetCurrentOID(data, &oids, &count, 0), E_INVALIDARG);
  EXPECT_EQ(VKD_Poom::GetCurrentOID(data, nullptr, &count, format), E_INVALIDARG);
  EXPECT_EQ(VKD_Poom::GetCurrentOID(nullptr, &oids, &count, format), E_INVALIDARG);
  data->Release();
  VKD_Global::DestroyGlobal();
}

}  // namespace
}  // namespace messaging::voicemail
