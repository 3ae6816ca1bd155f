// `VKD_Poom`: the viewer's access to the device's contacts store (appointments, tasks or
// contacts, one folder per instance) for the other programs of the messaging client that attach
// contacts and calendar items to messages: items by position or object id, summary records,
// string arrays, the contact picture copied to and from files, the ring tone, the object ids a
// shell extension's site selected, and the files it writes: vCard 2.1 for contacts, iCalendar
// 2.0 VEVENT and VTODO for appointments and tasks, and a minimal vCard from a name and a number.
//
// Results are 1 (success) or 0 unless stated. A writer that fails leaves no file behind.
//
// Threading: the application object (the logged-on store session) and its user count are shared
// by every instance of the process and not locked: use the class from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messaging/voicemail/pim/lines.h"
#include "platform/com/com.h"
#include "platform/kernel/types.h"
#include "platform/pim/contacts.h"

namespace messaging::voicemail {

enum poom_type : int32_t { kPoomAppointment = 0, kPoomTask = 1, kPoomContact = 2 };

// Appointment status of the record (the store's busy status mapped).
enum AppointmentStatus : int32_t { kStatusBusy = 0, kStatusFree = 1, kStatusOutOfOffice = 2, kStatusTentative = 3 };

// Dates are local time; a date the store does not hold leaves its field as it was.
struct MMS_APPOINTMENT {
  int32_t oid = 0;
  std::u16string subject, location, categories, body;
  SYSTEMTIME start{}, end{};
  int32_t status = -1;
};

struct MMS_TASK {
  int32_t oid = 0;
  std::u16string subject, categories, body;
  SYSTEMTIME start{}, due{}, completed{};
  bool has_start = false, has_due = false, has_completed = false;
  int32_t importance = -1;  // 0 low, 1 normal, 2 high; -1 when the store gave another value
  int32_t complete = 0;
};

struct MMS_VCARD {
  int32_t oid = 0;
  std::u16string file_as;
};

// Sizes of the string arrays of GetPoomItemString.
constexpr size_t kAppointmentStringCount = 11;
constexpr size_t kTaskStringCount = 9;
constexpr size_t kContactFieldCount = 59;
constexpr int kContactFieldNickname = 5;

// Contact properties read by identifier.
constexpr uint32_t kPropNickname = 0x0086001F;
constexpr uint32_t kPropRingTone = 0x00A8001F;

// GetCurrentOID's answer when the site has no data object.
constexpr HRESULT kNoDataObject = static_cast<HRESULT>(0x800004E1u);

// One item of the store, as GetItemFromOid gives it.
using PoomItem = std::variant<platform::pim::Appointment, platform::pim::Task, platform::pim::Contact>;

// OLE dates (days since 1899-12-30, the fraction the time of day) and SYSTEMTIME; false for the
// store's no-date value or a date out of range.
bool OleDateToSystemTime(double date, SYSTEMTIME* time);
double SystemTimeToOleDate(const SYSTEMTIME& time);

class VKD_Poom {
 public:
  explicit VKD_Poom(poom_type type);
  // Takes the other's type and, when it is initialised, its folder with a user of its own, so
  // each instance releases only what it counted.
  VKD_Poom& operator=(const VKD_Poom& other);
  VKD_Poom(const VKD_Poom&) = delete;
  ~VKD_Poom();

  poom_type Type() const { return type_; }
  // Folder 9 for appointments, 13 for tasks, 10 for contacts.
  int Initialize();
  int UnInitialize();
  // The folder's item count; -1 when not initialised or unreadable.
  int Count();
  int IsValidOID(int32_t oid);
  // The record must fit the instance's type: MMS_APPOINTMENT, MMS_TASK or MMS_VCARD.
  int Get(int32_t index, void* record);
  int GetByOid(int32_t oid, void* record);

  // Writes the item as vCard 2.1 or iCalendar 2.0 by the instance's type.
  int Export(int32_t oid, const char16_t* path);
  int ExportSimpleVcard(std::u16string_view name, std::u16string_view number, const char16_t* path);

  int GetPhotoByContact(int32_t oid, std::u16string_view path);
  int SavePhotoToContact(int32_t oid, std::u16string_view path);
  int SaveRingToneToContact(int32_t oid, std::u16string_view path);

  // Fills `strings` (resized to the type's count). The appointment and task forms answer the
  // number of strings filled, the contact form 1; 0 when the item is not there.
  int GetPoomItemString(poom_type type, int32_t oid, std::vector<std::u16string>* strings);
  int GetSinglePoomItemString(poom_type type, int32_t oid, std::u16string* out, int field);

  // The shared application object, made (COM initialised, the store logged on, one user
  // counted) when there is none; null when the store cannot be logged on.
  static platform::pim::ContactsStore* GetOutlookApp();
  // The application object as it is (null when none); for callers that must not make one.
  static platform::pim::ContactsStore* SharedApplication();
  // The object ids selected in a shell extension's site: its data object's block in `format`
  // (u32 count, then count pairs of u32 words, the second the OID). E_INVALIDARG for a null
  // argument or a zero format, kNoDataObject, the data object's failure, E_FAIL for a count
  // below 1 or a block too short for its count.
  static HRESULT GetCurrentOID(IUnknown* site, std::vector<uint32_t>* oids, int* count, UINT format);

  // ---- members the callers reach through the exported class too ----
  // The item by object id (needs the application object; GetIFromOid also an initialised
  // folder and an item of the instance's type).
  HRESULT GetItemFromOid(int32_t oid, PoomItem* item);
  HRESULT GetIFromOid(int32_t oid, PoomItem* item);
  // One property as a string: E_FAIL when the store has none (flags 0x100/0x200) or it is not
  // a string.
  static HRESULT GetItemProps(const platform::pim::Contact& item, uint32_t propid, std::u16string* out);
  static int SetItemProps(platform::pim::Contact* item, uint32_t propid, const char16_t* value);
  static int FillAppointmentInfo(const platform::pim::Appointment& item, MMS_APPOINTMENT* record);
  static int FillTaskInfo(const platform::pim::Task& item, MMS_TASK* record);
  static int FillVCardInfo(const platform::pim::Contact& item, MMS_VCARD* record);
  static int GetAppointmentItemString(const platform::pim::Appointment& item, std::vector<std::u16string>* strings);
  static int GetTaskItemString(const platform::pim::Task& item, std::vector<std::u16string>* strings);
  static int GetContactItemString(const platform::pim::Contact& item, std::vector<std::u16string>* strings);
  static int GetSingleContactItemString(const platform::pim::Contact& item, std::u16string* out, int field);

  // ---- the writers ----
  // Local time to UTC through the device's zone (its yearly rules: n-th weekday, 5 = last).
  static int LocalTimeToUTC(const SYSTEMTIME& local, SYSTEMTIME* utc);
  static void FormatTimeString(const SYSTEMTIME& time, std::u16string* out, bool with_time, bool to_utc);
  static void FormatRecurrenceString(const platform::pim::Recurrence& pattern, std::u16string* out);
  static void FormatDayofWeekMask(std::u16string* out, int32_t mask);
  static void FormatUID(std::u16string* out);
  // The standard-time block's offsets: to the standard offset, from the daylight offset (the
  // standard one when the zone has no daylight saving).
  static void FormatUTCOffset(const TIME_ZONE_INFORMATION& zone, std::u16string* from, std::u16string* to);
  static void FormatTriggerTime(int32_t minutes, std::u16string* out);
  // One property line (see lines.h); a null value writes nothing and succeeds. The text is
  // always UTF-8 here, so `utf8` changes nothing.
  static int WriteStringBlock(ItemText* file, const char* name, const char* parameter, const char16_t* value,
                              bool quoted_printable, bool utf8);
  // The device's zone as a VTIMEZONE; 0 without writing when the zone uses no daylight saving.
  static int WriteTimeZone(ItemText* file, std::u16string* tzid);
  int ExportAppointment(const platform::pim::Appointment& item, const char16_t* path);
  int ExportTask(const platform::pim::Task& item, const char16_t* path);
  int ExportVCard(const platform::pim::Contact& item, const char16_t* path);

 private:
  int folder_ = 0;      // the opened folder (0 until Initialize)
  bool items_ = false;  // the folder's items are reachable
  poom_type type_;
};

}  // namespace messaging::voicemail
