// The platform's contacts store: the contacts, calendar and tasks folders of the device's
// personal-information store, kept in the device folder in SQLite (pim/contacts.db), so every
// process of the device sees one set of items.
//
// A session logs on, opens the contacts folder (folder id 10) and works on its items: the count,
// an item by its 1-based position (in the order they were added), an item by object id, the
// first item whose file-as name matches (flag kMatchFileAs), the first item holding a phone
// number (digits compared, separators ignored), add, save and delete. Items are plain values:
// Save writes one back by its object id. Property reads by id (GetProps) answer the size first
// when given no buffer, as the platform's item property calls do.
//
// The calendar (folder 9) and tasks (folder 13) hold appointments and tasks, reached with the
// folder named in each call (CountIn, OidAt) and by object id; object ids are unique across the
// three folders (FolderOfOid). A contact also carries string properties by identifier
// (GetProperty/SetProperty, absent ones flagged kPropNotFound) and a picture, read and written as
// a stream (OpenPicture). Dates are OLE dates (days since 1899-12-30, local time); kNoDate marks
// a date that is not set.
//
// Threading: a ContactsStore serves one thread at a time; separate stores (in any processes) may
// work on the same folder at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "platform/kernel/types.h"

namespace platform::pim {

constexpr int kFolderCalendar = 9;
constexpr int kFolderContacts = 10;
constexpr int kFolderTasks = 13;
// The OLE date that stands for "no date" (4501-01-01).
constexpr double kNoDate = 949998.0;
constexpr uint32_t kMatchFileAs = 4;
// The company telephone number as an item property (a UTF-16 string, terminated).
constexpr uint32_t kPropCompanyTelephone = 0x00A0001F;
// The contact's picture: a stream property (OpenPicture).
constexpr uint32_t kPropPicture = 0x00FF0064;
// The type of a property is its low 16 bits; 0x1F is a UTF-16 string.
constexpr uint32_t kPropTypeString = 0x1F;
// Flags of a property value that was not there.
constexpr uint16_t kPropNotFound = 0x100;
constexpr uint16_t kPropDeleted = 0x200;
// Stream errors of the picture (the platform's STG_E_FILENOTFOUND and STG_E_ACCESSDENIED).
constexpr HRESULT kStreamNotFound = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT kStreamAccessDenied = static_cast<HRESULT>(0x80030005u);

enum class Phone : size_t {
  kMobile,
  kBusiness,
  kHome,
  kBusiness2,
  kHome2,
  kRadio,
  kPager,
  kCar,
  kAssistant,
  kHomeFax,
  kBusinessFax,
  kCompany,
  kCount
};
constexpr size_t kPhoneCount = static_cast<size_t>(Phone::kCount);

struct Address {
  std::u16string street, city, state, postal_code, country;
};

struct Contact {
  uint32_t oid = 0;  // 0 until added
  std::u16string first_name, middle_name, last_name, company_name, file_as;
  std::array<std::u16string, 3> email;
  std::array<std::u16string, kPhoneCount> phones;
  std::u16string title, suffix, job_title, department, body, web_page, office_location, assistant_name,
      spouse, children, categories;
  Address business_address, home_address, other_address;
  double birthday = kNoDate, anniversary = kNoDate;
  // String properties by identifier (type 0x1F), beyond the fields above.
  std::map<uint32_t, std::u16string> properties;

  std::u16string& phone(Phone p) { return phones[static_cast<size_t>(p)]; }
  const std::u16string& phone(Phone p) const { return phones[static_cast<size_t>(p)]; }
};

// A property read as the store answers it: the identifier asked, flags (kPropNotFound when the
// item has no such property) and the text of a string property.
struct PropValue {
  uint32_t propid = 0;
  uint16_t flags = 0;
  std::optional<std::u16string> text;
};
// The company telephone (a phone of the contact) or a property of `properties`.
PropValue GetProperty(const Contact& contact, uint32_t propid);
// Sets a string property (the company telephone into its phone); false for another type.
bool SetProperty(Contact& contact, uint32_t propid, std::u16string_view text);

// A recurrence pattern. Values the store does not hold for a pattern are absent.
struct Recurrence {
  std::optional<int32_t> type;  // 0 daily, 1 weekly, 2 monthly, 3 month-nth, 5 yearly, 6 year-nth
  std::optional<int32_t> interval, day_of_week_mask, instance, day_of_month, month_of_year, occurrences;
  std::optional<bool> no_end_date;
  std::optional<double> pattern_end_date;
};

struct Recipient {
  std::u16string name, address;
};

struct Appointment {
  uint32_t oid = 0;
  std::u16string subject, location, categories, body;
  double start = kNoDate, end = kNoDate;
  bool all_day = false;
  int32_t busy_status = 2;  // 0 free, 1 tentative, 2 busy, 3 out of office
  int32_t sensitivity = 0;  // 0 normal, 1 personal, 2 private, 3 confidential
  int32_t meeting_status = 0;  // 1: a meeting (with recipients)
  bool reminder_set = false;
  int32_t reminder_minutes = 15;
  bool recurring = false;
  Recurrence pattern;
  std::vector<Recipient> recipients;
};

struct Task {
  uint32_t oid = 0;
  std::u16string subject, categories, body;
  double start = kNoDate, due = kNoDate, date_completed = kNoDate;
  int32_t importance = 1;  // 0 low, 1 normal, 2 high
  bool complete = false;
  int32_t sensitivity = 0;
  bool reminder_set = false;
  double reminder_time = kNoDate;
  bool recurring = false;
  Recurrence pattern;
};

// A stream over one item's picture. Reads start at the beginning; a stream opened for writing
// starts empty and replaces the picture when committed.
class PictureStream {
 public:
  virtual ~PictureStream() = default;
  // `*read` bytes (0 at the end).
  virtual HRESULT Read(void* buffer, uint32_t bytes, uint32_t* read) = 0;
  // kStreamAccessDenied on a stream opened for reading.
  virtual HRESULT Write(const void* data, uint32_t bytes, uint32_t* written) = 0;
  virtual HRESULT Commit() = 0;
};

// The number's digits (and a leading "+"), for comparing numbers written with separators.
std::u16string NumberKey(std::u16string_view number);

class ContactsStore {
 public:
  ContactsStore();
  ~ContactsStore();
  ContactsStore(const ContactsStore&) = delete;
  ContactsStore& operator=(const ContactsStore&) = delete;

  // Opens (and creates) the store of the process's device. E_FAIL when it cannot be opened.
  HRESULT Logon();
  void Logoff();
  bool logged_on() const { return db_ != nullptr; }
  // Folders 9, 10 and 13: E_INVALIDARG for any other, E_FAIL before Logon. The calls without a
  // folder argument below work on the contacts folder (10) once a folder is open.
  HRESULT OpenFolder(int folder);

  // The folder's items; E_FAIL while no folder is open.
  HRESULT Count(int* count);
  // 1-based; E_INVALIDARG outside 1 .. count.
  HRESULT Item(int position, Contact* contact);
  HRESULT ItemFromOid(uint32_t oid, Contact* contact);
  // S_OK with the first match, S_FALSE with none (an empty text matches nothing). Only
  // kMatchFileAs is served (E_INVALIDARG).
  HRESULT Find(std::u16string_view text, uint32_t flags, Contact* contact);
  // S_FALSE when no contact holds a number with the same key (NumberKey; empty keys never match).
  HRESULT FindByNumber(std::u16string_view number, Contact* contact);
  // Add gives the contact its object id.
  HRESULT Add(Contact* contact);
  // E_INVALIDARG for an object id that is not in the folder.
  HRESULT Save(const Contact& contact);
  HRESULT Delete(uint32_t oid);
  // `*size` in: the buffer's bytes (0 or a null buffer asks the size); out: the bytes the value
  // takes (terminator included). E_OUTOFMEMORY when the buffer is too small, E_INVALIDARG for an
  // unknown property or object.
  HRESULT GetProps(uint32_t oid, uint32_t property, void* buffer, size_t* size);

  // Any of the three folders, while logged on (E_FAIL before; E_INVALIDARG for another folder).
  HRESULT CountIn(int folder, int* count);
  // The object id at a 1-based position (order of adding); E_INVALIDARG outside 1 .. count.
  HRESULT OidAt(int folder, int position, uint32_t* oid);
  // The folder that holds `oid`; E_INVALIDARG when none does.
  HRESULT FolderOfOid(uint32_t oid, int* folder);
  HRESULT AppointmentFromOid(uint32_t oid, Appointment* appointment);
  HRESULT TaskFromOid(uint32_t oid, Task* task);
  HRESULT AddAppointment(Appointment* appointment);
  HRESULT AddTask(Task* task);
  // E_INVALIDARG for an object id that is not in the folder.
  HRESULT SaveAppointment(const Appointment& appointment);
  HRESULT SaveTask(const Task& task);
  // The contact's picture. For reading: kStreamNotFound when the contact has
  // none; for writing, the picture is replaced on Commit. E_INVALIDARG for an unknown contact.
  HRESULT OpenPicture(uint32_t oid, bool write, std::unique_ptr<PictureStream>* stream);

 private:
  struct Db;
  std::unique_ptr<Db> db_;
  bool folder_open_ = false;
};

}  // namespace platform::pim
