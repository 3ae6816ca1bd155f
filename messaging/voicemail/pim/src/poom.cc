// VKD_Poom's store access: the shared application object, folders, items by position and
// object id, records, string arrays, pictures, the ring tone and the site's object ids.
#include "messaging/voicemail/pim/poom.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "messaging/voicemail/content/exports.h"
#include "internal.h"
#include "messaging/voicemail/framework/files.h"
#include "platform/kernel/kernel.h"

namespace messaging::voicemail {

using platform::pim::Appointment;
using platform::pim::Contact;
using platform::pim::ContactsStore;
using platform::pim::Phone;
using platform::pim::Task;

using internal::FormatW;

namespace {

constexpr size_t kRingTonePathChars = 260;
// 86,400 seconds of 10,000,000 units each.
constexpr int64_t k100nsPerDay = 864000000000;

// The process's application object and its users (the class's shared state).
struct Application {
  std::unique_ptr<ContactsStore> store;
  // Counts the VKD_Poom objects that hold a folder. The one that takes it from 1 to 0 logs off and
  // destroys the store.
  uint32_t users = 0;
  bool com = false;  // this thread's CoInitializeEx to balance
};
Application& App() {
  static Application app;
  return app;
}

// 0 stands for no folder, both here and in folder_, so Initialize refuses a type that maps to it.
int FolderOfType(poom_type type) {
  switch (type) {
    case kPoomAppointment: return platform::pim::kFolderCalendar;
    case kPoomTask: return platform::pim::kFolderTasks;
    case kPoomContact: return platform::pim::kFolderContacts;
  }
  return 0;
}

// Day 0 of an OLE date is 30 December 1899; both conversions measure from this tick count.
int64_t OleEpoch100ns() {
  SYSTEMTIME epoch{};
  epoch.wYear = 1899;
  epoch.wMonth = 12;
  epoch.wDay = 30;
  return internal::Ticks(epoch);
}

// Date and time as 14 digits: 2.5 is noon on 1 January 1900 and gives 19000101120000. A value that
// is no date gives an empty text.
std::u16string Stamp(double date) {
  SYSTEMTIME t{};
  if (!OleDateToSystemTime(date, &t)) return {};
  return FormatW("%4d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// A birthday or anniversary: present, year 1900-2999, month 1-12, day 1-31.
bool CalendarDay(double date, SYSTEMTIME* t) {
  return OleDateToSystemTime(date, t) && t->wYear >= 1900 && t->wYear <= 2999 && t->wMonth >= 1 && t->wMonth <= 12 &&
         t->wDay >= 1 && t->wDay <= 31;
}

std::u16string NoBlanks(std::u16string text) {
  std::erase(text, u' ');
  return text;
}

// A failed read needs no check here, because GetItemProps clears the text before it looks the
// property up.
std::u16string Property(const Contact& c, uint32_t propid) {
  std::u16string value;
  VKD_Poom::GetItemProps(c, propid, &value);
  return value;
}

// Field n of the contact's array (`array`: blanks removed where the field says so).
std::u16string ContactField(const Contact& c, int n, bool array) {
  auto phone = [&](Phone p) { return array ? NoBlanks(c.phone(p)) : c.phone(p); };
  auto address = [&](const platform::pim::Address& a, int part) -> std::u16string {
    const std::u16string* parts[] = {&a.street, &a.city, &a.state, &a.postal_code, &a.country};
    return *parts[part];
  };
  auto day = [&](double date) {
    SYSTEMTIME t{};
    return CalendarDay(date, &t) ? FormatW("%4d-%02d-%02d", t.wYear, t.wMonth, t.wDay) : std::u16string();
  };
  // Each address fills five consecutive fields in the order of parts, so the offset picks the
  // member: field 27 is 27 - 25 = 2, the home address's state.
  if (n >= 13 && n <= 17) return address(c.business_address, n - 13);
  if (n >= 25 && n <= 29) return address(c.home_address, n - 25);
  if (n >= 32 && n <= 36) return address(c.other_address, n - 32);
  switch (n) {
    case 0: return c.file_as;
    case 1: return c.title;
    case 2: return c.first_name;
    case 3: return c.middle_name;
    case 4: return c.last_name;
    // The nickname is left empty in the array form; only a read of the single field returns it.
    case 5: return array ? std::u16string() : Property(c, kPropNickname);
    case 6: return c.suffix;
    case 7: return c.job_title;
    case 8: return c.department;
    case 9: return c.company_name;
    case 10: return phone(Phone::kBusiness);
    case 11: return phone(Phone::kBusinessFax);
    // Fields without a member in Contact are looked up by property id. A contact that lacks the
    // property gives an empty text.
    case 12: return Property(c, 0x10C0001F);
    case 18: return Property(c, 0x0093001F);
    case 19: return c.email[0];
    case 20: return phone(Phone::kMobile);
    case 21: return c.web_page;
    case 22: return c.office_location;
    case 23: return phone(Phone::kHome);
    case 24: return Property(c, 0x10D0001F);
    case 30: return c.categories;
    case 31: return Property(c, 0x10E0001F);
    case 37: return phone(Phone::kPager);
    case 38: return phone(Phone::kCar);
    case 39: return phone(Phone::kHomeFax);
    case 40: return phone(Phone::kCompany);
    case 41: return phone(Phone::kBusiness2);
    case 42: return phone(Phone::kHome2);
    case 43: return phone(Phone::kRadio);
    case 44: return Property(c, 0x0094001F);
    case 45: return Property(c, 0x0095001F);
    case 46: return c.email[1];
    case 47: return c.email[2];
    case 48: return c.assistant_name;
    case 49: return phone(Phone::kAssistant);
    case 50: return Property(c, 0x008D001F);
    case 51: return Property(c, 0x00AA001F);
    case 52: return Property(c, 0x00AB001F);
    case 53: return Property(c, 0x00A9001F);
    // Written with dashes and without a time, unlike Stamp; a day that CalendarDay refuses gives
    // an empty text.
    case 54: return day(c.birthday);
    case 55: return day(c.anniversary);
    case 56: return c.spouse;
    case 57: return c.children;
    case 58: return c.body;
    default: return {};
  }
}

}  // namespace

// Days and time of day are converted separately, because the fraction of an OLE date counts
// forward even when the day is negative: -1.25 is day -1 plus 0.25, or 06:00 on 29 December 1899.
// The negated comparison also turns away NaN, and -109205 is 1 January 1601, where the tick count
// starts.
bool OleDateToSystemTime(double date, SYSTEMTIME* time) {
  // The store's no-date value and anything beyond it, or before 1601, is no date.
  if (time == nullptr || !(date < platform::pim::kNoDate) || date < -109205.0) return false;
  const double whole = static_cast<double>(static_cast<int64_t>(date));
  const double fraction = date < 0 ? whole - date : date - whole;
  // Rounded to the nearest millisecond, since a binary fraction seldom hits one exactly and
  // cutting it off could show a second too few.
  const auto ms = static_cast<int64_t>(fraction * 86400000.0 + 0.5);
  return internal::FromTicks(OleEpoch100ns() + static_cast<int64_t>(whole) * k100nsPerDay + ms * 10000, time);
}

// Noon on 1 January 1900 gives 2.5. An invalid time becomes the store's no-date value, which
// OleDateToSystemTime refuses in turn.
double SystemTimeToOleDate(const SYSTEMTIME& time) {
  const int64_t ticks = internal::Ticks(time);
  if (ticks < 0) return platform::pim::kNoDate;
  return static_cast<double>(ticks - OleEpoch100ns()) / static_cast<double>(k100nsPerDay);
}

// Opens nothing: the store is reached only when Initialize runs.
VKD_Poom::VKD_Poom(poom_type type) : type_(type) {}

VKD_Poom& VKD_Poom::operator=(const VKD_Poom& other) {
  // Without this test, UnInitialize would clear the very folder that is about to be copied.
  if (this == &other) return *this;
  UnInitialize();
  type_ = other.type_;
  // The copy counts as a user of its own, so either object can be uninitialized first without
  // closing the store for the other.
  if (other.folder_ != 0 && App().store) {
    ++App().users;
    folder_ = other.folder_;
    items_ = other.items_;
  }
  return *this;
}

VKD_Poom::~VKD_Poom() { UnInitialize(); }

// Null until a logon has succeeded. The pointer is borrowed: it adds no user and dies with the
// last user's UnInitialize.
ContactsStore* VKD_Poom::SharedApplication() { return App().store.get(); }

// Logs on at the first call and hands out the same store afterwards. The logon sets the count to 1
// for its caller; finding an existing store adds nothing, which is why Initialize raises the count
// itself in that case.
ContactsStore* VKD_Poom::GetOutlookApp() {
  Application& app = App();
  if (app.store) return app.store.get();
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto store = std::make_unique<ContactsStore>();
  app.users = 1;
  if (store->Logon() != S_OK) {
    app.users = 0;
    // S_FALSE means COM was already initialized on this thread, yet it needs its CoUninitialize as
    // well. A failure code must not be balanced.
    if (co == S_OK || co == S_FALSE) CoUninitialize();
    return nullptr;
  }
  app.com = co == S_OK || co == S_FALSE;
  app.store = std::move(store);
  return app.store.get();
}

// Takes a share of the store and checks that the folder of type_ can be counted. Calling it again
// first gives back the share already held, so one object never counts twice.
int VKD_Poom::Initialize() {
  const int folder = FolderOfType(type_);
  if (folder == 0) return 0;
  if (folder_ != 0) UnInitialize();
  Application& app = App();
  if (app.store) {
    ++app.users;
  } else if (GetOutlookApp() == nullptr) {
    return 0;
  }
  // Set before the count is tried: UnInitialize does nothing while folder_ is 0, so a failure
  // below would otherwise leave the user counted.
  folder_ = folder;
  int count = 0;
  items_ = app.store->CountIn(folder, &count) == S_OK;
  if (!items_) {
    UnInitialize();
    return 0;
  }
  return 1;
}

// May be called repeatedly: without a folder it returns 1 and leaves the shared count alone.
int VKD_Poom::UnInitialize() {
  if (folder_ == 0) return 1;
  folder_ = 0;
  items_ = false;
  Application& app = App();
  // The last user closes down in reverse order of GetOutlookApp: log off, destroy the store, then
  // leave COM. COM is counted per thread, so this belongs on the thread that logged on.
  if (app.users == 1) {
    app.store->Logoff();
    app.store.reset();
    if (app.com) CoUninitialize();
    app.com = false;
  }
  if (app.users != 0) --app.users;
  return 1;
}

// -1 means not initialized or not readable; an empty folder gives 0. The store is asked at each
// call, so the number follows changes.
int VKD_Poom::Count() {
  if (!items_ || !App().store) return -1;
  int count = 0;
  return App().store->CountIn(folder_, &count) == S_OK ? count : -1;
}

// Finds the folder of the id first, then reads the matching kind of record. It uses the shared
// store and not folder_, so the item may be of another type than type_. Each record is read into a
// local, and *item changes only on success.
HRESULT VKD_Poom::GetItemFromOid(int32_t oid, PoomItem* item) {
  ContactsStore* store = App().store.get();
  if (store == nullptr || item == nullptr) return E_FAIL;
  const auto id = static_cast<uint32_t>(oid);
  int folder = 0;
  const HRESULT hr = store->FolderOfOid(id, &folder);
  if (hr != S_OK) return hr;
  if (folder == platform::pim::kFolderCalendar) {
    Appointment a;
    if (store->AppointmentFromOid(id, &a) != S_OK) return E_FAIL;
    *item = std::move(a);
  } else if (folder == platform::pim::kFolderTasks) {
    Task t;
    if (store->TaskFromOid(id, &t) != S_OK) return E_FAIL;
    *item = std::move(t);
  } else {
    Contact c;
    // Ids outside the calendar and tasks folders are read as contacts, after the contacts folder
    // has been opened.
    if (store->OpenFolder(platform::pim::kFolderContacts) != S_OK || store->ItemFromOid(id, &c) != S_OK) return E_FAIL;
    *item = std::move(c);
  }
  return S_OK;
}

HRESULT VKD_Poom::GetIFromOid(int32_t oid, PoomItem* item) {
  if (!items_) return E_FAIL;
  const HRESULT hr = GetItemFromOid(oid, item);
  if (hr != S_OK) return hr;
  // Relies on the alternatives of PoomItem standing in the order of the poom_type values. On a
  // mismatch *item has already been filled.
  return static_cast<int>(item->index()) == static_cast<int>(type_) ? S_OK : E_INVALIDARG;
}

// Accepts an item of whatever type, not only type_.
int VKD_Poom::IsValidOID(int32_t oid) {
  PoomItem item;
  return GetItemFromOid(oid, &item) == S_OK ? 1 : 0;
}

int VKD_Poom::Get(int32_t index, void* record) {
  if (record == nullptr || !items_ || index < 0) return 0;
  uint32_t oid = 0;
  // Callers count from 0 and the store from 1, so index 0 asks for position 1.
  if (App().store->OidAt(folder_, index + 1, &oid) != S_OK) return 0;
  return GetByOid(static_cast<int32_t>(oid), record);
}

// record must point to the structure that belongs to type_, as the void pointer cannot be checked.
// GetIFromOid has already matched the item with type_, so std::get finds its alternative.
int VKD_Poom::GetByOid(int32_t oid, void* record) {
  if (record == nullptr) return 0;
  PoomItem item;
  if (GetIFromOid(oid, &item) != S_OK) return 0;
  switch (type_) {
    case kPoomAppointment: return FillAppointmentInfo(std::get<Appointment>(item), static_cast<MMS_APPOINTMENT*>(record));
    case kPoomTask: return FillTaskInfo(std::get<Task>(item), static_cast<MMS_TASK*>(record));
    case kPoomContact: return FillVCardInfo(std::get<Contact>(item), static_cast<MMS_VCARD*>(record));
  }
  return 0;
}

// Succeeds only for a property that is present, not deleted and of the string type, which is read
// from the low 16 bits of the id. In other cases out is left empty.
HRESULT VKD_Poom::GetItemProps(const Contact& item, uint32_t propid, std::u16string* out) {
  if (out == nullptr) return E_FAIL;
  out->clear();
  const platform::pim::PropValue value = platform::pim::GetProperty(item, propid);
  if ((value.flags & (platform::pim::kPropNotFound | platform::pim::kPropDeleted)) != 0 ||
      (value.propid & 0xFFFF) != platform::pim::kPropTypeString || !value.text) {
    return E_FAIL;
  }
  *out = *value.text;
  return S_OK;
}

// Works on the record passed in; SaveRingToneToContact calls Save afterwards to put the change in
// the store.
int VKD_Poom::SetItemProps(Contact* item, uint32_t propid, const char16_t* value) {
  if (item == nullptr || value == nullptr) return 0;
  return platform::pim::SetProperty(*item, propid, value) ? 1 : 0;
}

int VKD_Poom::FillAppointmentInfo(const Appointment& item, MMS_APPOINTMENT* record) {
  if (record == nullptr) return 0;
  record->oid = static_cast<int32_t>(item.oid);
  record->subject = item.subject;
  record->location = item.location;
  record->categories = item.categories;
  record->body = item.body;
  // A no-date value is refused before anything is written, so the record keeps the time it came
  // with.
  OleDateToSystemTime(item.start, &record->start);
  OleDateToSystemTime(item.end, &record->end);
  static constexpr int32_t kStatusOfBusy[] = {kStatusFree, kStatusTentative, kStatusBusy, kStatusOutOfOffice};
  // The busy status serves as the table index, so 2 gives kStatusBusy. A value outside 0 to 3
  // leaves the record's status as it was.
  if (item.busy_status >= 0 && item.busy_status <= 3) record->status = kStatusOfBusy[item.busy_status];
  return 1;
}

int VKD_Poom::FillTaskInfo(const Task& item, MMS_TASK* record) {
  if (record == nullptr) return 0;
  record->oid = static_cast<int32_t>(item.oid);
  record->subject = item.subject;
  record->categories = item.categories;
  record->body = item.body;
  // Each flag tells whether its time was converted; the time means nothing while the flag is
  // false.
  record->has_start = OleDateToSystemTime(item.start, &record->start);
  record->has_due = OleDateToSystemTime(item.due, &record->due);
  record->has_completed = OleDateToSystemTime(item.date_completed, &record->completed);
  if (item.importance >= 0 && item.importance <= 2) record->importance = item.importance;
  record->complete = item.complete ? 1 : 0;
  return 1;
}

// Copies just the id and the file-as name; the other contact fields are read as texts through
// GetContactItemString.
int VKD_Poom::FillVCardInfo(const Contact& item, MMS_VCARD* record) {
  if (record == nullptr) return 0;
  record->oid = static_cast<int32_t>(item.oid);
  record->file_as = item.file_as;
  return 1;
}

int VKD_Poom::GetAppointmentItemString(const Appointment& item, std::vector<std::u16string>* strings) {
  if (strings == nullptr) return 0;
  auto& s = *strings;
  // Starts with every slot empty, so a slot skipped below holds no text from an earlier call.
  // Readers depend on the slot numbers.
  s.assign(kAppointmentStringCount, {});
  s[0] = item.subject;
  s[1] = item.location;
  s[2] = Stamp(item.start);
  s[3] = Stamp(item.end);
  // True is written as -1, the OLE form of a Boolean.
  s[4] = FormatW("%d", item.all_day ? -1 : 0);
  // -1 marks an item that does not recur, while an empty text marks a recurring one whose pattern
  // has no type.
  s[5] = item.recurring ? (item.pattern.type ? FormatW("%ld", long{*item.pattern.type}) : std::u16string())
                        : FormatW("%ld", -1L);
  s[6] = item.categories;
  if (item.meeting_status == 1) {
    // Each recipient adds name(address); so the list ends with a semicolon too.
    for (const auto& r : item.recipients) s[7] += r.name + u"(" + r.address + u");";
  }
  s[8] = FormatW("%ld", long{item.busy_status});
  s[9] = FormatW("%ld", long{item.sensitivity});
  s[10] = item.body;
  return static_cast<int>(kAppointmentStringCount);
}

int VKD_Poom::GetTaskItemString(const Task& item, std::vector<std::u16string>* strings) {
  if (strings == nullptr) return 0;
  auto& s = *strings;
  // The slots are numbered differently from an appointment's: start is 3 here and 2 there.
  s.assign(kTaskStringCount, {});
  s[0] = item.subject;
  s[1] = FormatW("%ld", long{item.importance});
  s[2] = FormatW("%d", item.complete ? -1 : 0);
  s[3] = Stamp(item.start);
  s[4] = Stamp(item.due);
  s[5] = item.recurring ? (item.pattern.type ? FormatW("%ld", long{*item.pattern.type}) : std::u16string())
                        : FormatW("%ld", -1L);
  s[6] = item.categories;
  s[7] = FormatW("%ld", long{item.sensitivity});
  s[8] = item.body;
  return static_cast<int>(kTaskStringCount);
}

// Gives phone numbers without blanks and no nickname. It returns 1, whereas the appointment and
// task versions return their number of strings.
int VKD_Poom::GetContactItemString(const Contact& item, std::vector<std::u16string>* strings) {
  if (strings == nullptr) return 0;
  strings->assign(kContactFieldCount, {});
  for (size_t n = 0; n < kContactFieldCount; ++n) (*strings)[n] = ContactField(item, static_cast<int>(n), true);
  return 1;
}

// Unlike the array form, this keeps the blanks in phone numbers and returns the nickname. A field
// number out of range leaves out unchanged.
int VKD_Poom::GetSingleContactItemString(const Contact& item, std::u16string* out, int field) {
  if (out == nullptr || field < 0 || field >= static_cast<int>(kContactFieldCount)) return 0;
  *out = ContactField(item, field, false);
  return 1;
}

int VKD_Poom::GetPoomItemString(poom_type type, int32_t oid, std::vector<std::u16string>* strings) {
  if (strings == nullptr) return 0;
  PoomItem item;
  // The type is compared before std::get, which would throw on another alternative. strings is
  // untouched when this fails.
  if (GetItemFromOid(oid, &item) != S_OK || static_cast<int>(item.index()) != static_cast<int>(type)) return 0;
  switch (type) {
    case kPoomAppointment: return GetAppointmentItemString(std::get<Appointment>(item), strings);
    case kPoomTask: return GetTaskItemString(std::get<Task>(item), strings);
    case kPoomContact: return GetContactItemString(std::get<Contact>(item), strings);
  }
  return 0;
}

int VKD_Poom::GetSinglePoomItemString(poom_type type, int32_t oid, std::u16string* out, int field) {
  if (type != kPoomContact) return out != nullptr ? 1 : 0;
  PoomItem item;
  if (out == nullptr || GetItemFromOid(oid, &item) != S_OK || item.index() != kPoomContact) return 0;
  return GetSingleContactItemString(std::get<Contact>(item), out, field);
}

// Reads the whole picture before it opens the file, so a contact without a usable picture never
// touches what is at path.
int VKD_Poom::GetPhotoByContact(int32_t oid, std::u16string_view path) {
  if (path.empty()) return 0;
  PoomItem item;
  if (GetItemFromOid(oid, &item) != S_OK || item.index() != kPoomContact) return 0;
  std::unique_ptr<platform::pim::PictureStream> stream;
  if (App().store->OpenPicture(static_cast<uint32_t>(oid), false, &stream) != S_OK) return 0;
  std::string bytes;
  // An empty picture, or one that cannot be read, gives no file.
  if (!internal::ReadStream(*stream, &bytes) || bytes.empty()) return 0;
  auto file = OpenViewerFile(path, 2);
  if (!file) return 0;
  bool ok = WriteViewerFile(*file, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  // The close stands first so that it runs even after a short write. It must also come before the
  // deletion, and its own failure counts as a failed save.
  ok = CloseViewerFile(std::move(file)) == 1 && ok;
  if (!ok) DeleteFileAt(path);
  return ok ? 1 : 0;
}

// The file is read completely before the picture is opened for writing, so an unreadable file
// leaves the contact alone.
int VKD_Poom::SavePhotoToContact(int32_t oid, std::u16string_view path) {
  if (path.empty()) return 0;
  PoomItem item;
  if (GetItemFromOid(oid, &item) != S_OK || item.index() != kPoomContact) return 0;
  std::string bytes;
  // An empty file would leave the contact without its picture: refused, the picture kept.
  if (!internal::ReadFileAt(path, &bytes) || bytes.empty()) return 0;
  std::unique_ptr<platform::pim::PictureStream> stream;
  if (App().store->OpenPicture(static_cast<uint32_t>(oid), true, &stream) != S_OK) return 0;
  uint32_t written = 0;
  // A short write returns before Commit. The comparison uses the full size, so a length cut by the
  // 32-bit cast is caught too.
  if (stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written) != S_OK || written != bytes.size()) {
    return 0;
  }
  if (stream->Commit() != S_OK) return 0;
  return App().store->Save(std::get<Contact>(item)) == S_OK ? 1 : 0;
}

// Stores the path and not the sound, so the file has to stay where it is.
int VKD_Poom::SaveRingToneToContact(int32_t oid, std::u16string_view path) {
  if (path.empty() || !FileExists(path)) return 0;
  PoomItem item;
  if (GetItemFromOid(oid, &item) != S_OK || item.index() != kPoomContact) return 0;
  std::u16string buffer(path);
  // Changes the capacity only; a longer path is passed on in full.
  if (buffer.size() < kRingTonePathChars) buffer.reserve(kRingTonePathChars);
  auto& contact = std::get<Contact>(item);
  if (SetItemProps(&contact, kPropRingTone, buffer.c_str()) != 1) return 0;
  return App().store->Save(contact) == S_OK ? 1 : 0;
}

// Fetches the site's selected ids from a global memory block: a 32-bit count, then 8 bytes per
// item with the id in the second half. oids and count are written only on success, and a count of
// 0 gives E_FAIL.
HRESULT VKD_Poom::GetCurrentOID(IUnknown* site, std::vector<uint32_t>* oids, int* count, UINT format) {
  if (site == nullptr || oids == nullptr || count == nullptr || format == 0) return E_INVALIDARG;
  IDataObject* data = nullptr;
  if (site->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data)) != S_OK || data == nullptr) {
    return kNoDataObject;
  }
  FORMATETC wanted{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{TYMED_NULL, nullptr, nullptr};
  HRESULT hr = data->GetData(&wanted, &medium);
  // The medium is owned separately and stays valid until ReleaseStgMedium, so the data object can
  // go now.
  data->Release();
  if (hr < 0) return hr;
  hr = E_FAIL;
  const SIZE_T size = medium.tymed == TYMED_HGLOBAL ? GlobalSize(medium.hGlobal) : 0;
  // A block too short for the count is never locked, which also keeps size - 4 below from wrapping
  // around.
  const auto* block = static_cast<const uint8_t*>(size >= 4 ? GlobalLock(medium.hGlobal) : nullptr);
  if (block != nullptr) {
    auto word = [&](size_t at) {
      uint32_t v;
      // Copied bytewise, so the block needs no particular alignment.
      std::memcpy(&v, block + at, 4);
      return v;
    };
    // Dividing the size avoids the overflow that n * 8 could have: 20 bytes hold (20 - 4) / 8 = 2
    // items, while 19 bytes hold only 1 and a count of 2 is refused.
    const uint32_t n = word(0);
    // The count is the sender's: it must fit the block it came in.
    if (n >= 1 && n <= (size - 4) / 8 && n <= 0x7FFFFFFF) {
      try {
        std::vector<uint32_t> list(n);
        // Item 1 is read at 4 + 8 + 4 = 16, the last word of a 20-byte block.
        for (uint32_t i = 0; i < n; ++i) list[i] = word(4 + size_t{i} * 8 + 4);
        *oids = std::move(list);
        *count = static_cast<int>(n);
        hr = S_OK;
      } catch (const std::bad_alloc&) {
        // Caught here so that the block is still unlocked and the medium released.
        hr = E_OUTOFMEMORY;
      }
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return hr;
}

}  // namespace messaging::voicemail
