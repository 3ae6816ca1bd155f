/*
 * Loads the application's settings from the registry into one CardkeeperConfig, writes the phone
 * type options back, and turns error codes into numbered messages. Reading goes through Key, which
 * treats a key that did not open like a key with no values, so LoadConfig needs no error path and
 * falls back to defaults value by value. SaveTypeOptions writes the same value names and text form
 * that LoadConfig reads, so the two have to change together.
 */
#include "radio/apps/cardkeeper/config.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/registry/registry.h"

namespace cardkeeper {

// The position in this list is the index into type_flags and type_marks, and the names form the
// registry value names. Reordering it would attach stored options to other phone types.
const std::array<const char16_t*, kPhoneTypes> kPhoneTypeNames = {
    u"Mobile_Tel", u"Work_Tel", u"Home_Tel", u"Company_Tel", u"Work2_Tel",
    u"Home2_Tel",  u"Radio_Tel", u"Pager",   u"Car_Tel",     u"Assistant_Tel"};

namespace {

// Owns one registry handle for its lifetime. Copying is disabled because two owners would close
// the same handle twice.
class Key {
 public:
  Key(HKEY root, const char16_t* path, bool create) {
    LONG r = create ? RegCreateKeyEx(root, path, 0, nullptr, 0, 0, nullptr, &key_, nullptr)
                    : RegOpenKeyEx(root, path, 0, 0, &key_);
    // A null handle marks failure; the readers and the destructor test for it.
    if (r != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

  std::optional<uint32_t> Dword(const std::u16string& name) const {
    if (!key_) return std::nullopt;
    DWORD type = 0, value = 0, bytes = sizeof value;
    // The value must be a REG_DWORD of exactly four bytes. Anything else counts as missing, so the
    // caller's default applies.
    if (RegQueryValueEx(key_, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof value) {
      return std::nullopt;
    }
    return value;
  }

  // At most `chars` characters; the value must end within the buffer of chars + 1.
  std::u16string String(const std::u16string& name, size_t chars) const {
    if (!key_) return {};
    std::vector<char16_t> buffer(chars + 1, 0);
    DWORD type = 0, bytes = static_cast<DWORD>(buffer.size() * 2);
    // The size passed in is in bytes, the buffer in 16-bit units. With chars at 2 the buffer takes
    // 6 bytes: two characters and the terminator fit, while a longer value makes the query fail
    // and gives an empty text.
    if (RegQueryValueEx(key_, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes % 2 != 0 || bytes == 0) {
      return {};
    }
    size_t units = bytes / 2;
    size_t end = 0;
    while (end < units && buffer[end] != 0) ++end;
    // No terminator was found among the units returned, so the value is rejected instead of being
    // used unterminated.
    if (end == units) return {};
    return std::u16string(buffer.data(), end);
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

CardkeeperConfig LoadConfig() {
  CardkeeperConfig c;
  {
    Key key(HKEY_LOCAL_MACHINE, kConfigKey, true);
    // Missing or mistyped numbers read as 0, so a phone type without a stored flag is switched
    // off.
    auto dword = [&](const char16_t* name) { return key.Dword(name).value_or(0); };
    for (size_t i = 0; i < kPhoneTypes; ++i) {
      std::u16string base = kPhoneTypeNames[i];
      c.type_flags[i] = dword((base + u"_Flag").c_str());
      c.type_marks[i] = key.String(base + u"_Mark", kMarkChars);
    }
    for (size_t i = 0; i < c.own_number_names.size(); ++i) {
      // The digit is built from the index: entry 0 reads OwnNo_Record1, entry 1 reads
      // OwnNo_Record2.
      c.own_number_names[i] = key.String(u"OwnNo_Record" + std::u16string(1, static_cast<char16_t>(u'1' + i)),
                                         kOwnNumberNameChars);
    }
    c.enable_sdn = dword(u"Enable_SDN");
    c.disable_sms_total_item = dword(u"Disable_SMS_Total_Item");
    c.read_only_own_number = dword(u"ReadOnly_OwnNumber");
    c.ctosim_not_check_all = dword(u"CToSim_NotCheckAll");
    c.disable_email = dword(u"Disable_EMAIL");
    c.disable_anr = dword(u"Disable_ANR");
    c.disable_anra = dword(u"Disable_ANRA");
    c.enable_pbc_msg = dword(u"Enable_PBCMsg");
    c.disable_own_number = dword(u"Disable_OwnNumber");
    c.disable_prompt_contact_exist = dword(u"Disable_Prompt_Contact_Exist");
    c.ctosim_type = dword(u"CToSim_Type");
    c.query_new_sim = dword(u"QueryNewSIM");
  }
  {
    Key ril(HKEY_LOCAL_MACHINE, kRilKey, true);
    c.range_read = (ril.Dword(u"ZYLmaskW1").value_or(0) & kRangeReadBit) != 0;
    // SIMChanged is consulted when query_new_sim is exactly 1. A missing value then counts as 1,
    // so the SIM is taken as new.
    if (c.query_new_sim == 1) c.new_sim = ril.Dword(u"SIMChanged").value_or(1) == 1;
  }
  // This key is opened without being created; if it is absent the language is 0. The temporary Key
  // closes its handle at the end of the statement.
  c.language = Key(HKEY_CURRENT_USER, u"MUI", false).Dword(u"CurLang").value_or(0);
  c.turn_off_auto_deploy = Key(HKEY_CURRENT_USER, u"\\ControlPanel\\Sip", true).Dword(u"TurnOffAutoDeploy").value_or(0) != 0;
  return c;
}

bool SaveTypeOptions(const CardkeeperConfig& config) {
  Key key(HKEY_LOCAL_MACHINE, kConfigKey, true);
  if (!key.get()) return false;
  // One failed write does not stop the loop: the remaining values are still written, and the
  // result is true when all of them succeeded.
  bool ok = true;
  for (size_t i = 0; i < kPhoneTypes; ++i) {
    std::u16string base = kPhoneTypeNames[i];
    DWORD flag = config.type_flags[i];
    ok &= RegSetValueEx(key.get(), (base + u"_Flag").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag),
                        sizeof flag) == ERROR_SUCCESS;
    std::u16string mark = config.type_marks[i].substr(0, kMarkChars);
    // The byte count includes the terminator, which Key::String insists on when the mark is read
    // back. A two-character mark is stored as (2 + 1) * 2 = 6 bytes.
    ok &= RegSetValueEx(key.get(), (base + u"_Mark").c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(mark.c_str()),
                        static_cast<DWORD>((mark.size() + 1) * 2)) == ERROR_SUCCESS;
  }
  RegFlushKey(key.get());
  return ok;
}

namespace {

struct ErrorRow {
  uint32_t code;
  ErrorMessage message;
};

// Searched from the top by exact code, so a code needs a row of its own; there is no matching by
// range.
constexpr ErrorRow kErrors[] = {
    {256, {113, u"Failed to update Phone Number 2 field."}},
    {257, {114, u"Failed to update Email field."}},
    {258, {123, u"Failed to update Phone Number 3 field."}},
    {0x88000060, {72, u"SIM isn't yet ready to perform the requested operation. "}},
    {0x88000061, {73, u"SIM isn't yet ready to perform the requested operation. "}},
    {0x88000062, {74, u"Buffer too small."}},
    {0x88000063, {75, u"Requested Short Message Service (SMS) message is not a text message."}},
    {0x88000064, {76, u"Device doesn't have a SIM."}},
    {0x88000065, {77, u"There was a network error."}},
    {0x88000066, {78, u"Mobile error."}},
    {0x88000067, {79, u"The command is unsupported."}},
    {0x88000068, {80, u"Bad parameter."}},
    {0x88000069, {81, u"Undetermined error."}},
    {0x8800006A, {82, u"The Radio is not present."}},
    {0x8800006B, {83, u"The phone function is disabled. Please turn on the phone function first in Linkpanel."}},
    {0x88000123, {54, u"SIM PIN is required to perform this operation."}},
    {0x88000124, {55, u"SIM PUK is required to perform this operation."}},
    {0x88000125, {56, u"Incorrect password was supplied."}},
    {0x88000126, {57, u"SIM PIN2 is required to perform this operation."}},
    {0x88000201, {44, u"SIM failure was detected. "}},
    {0x88000202, {45, u"SIM is busy."}},
    {0x88000203, {46, u"Inorrect SIM was inserted."}},
    {0x88000204, {47, u"SIM isn't capable of storing messages. "}},
    {0x88000205, {48, u"SIM Application Toolkit is busy."}},
    {0x88000206, {49, u"SIM data download error. "}},
    {0x88000207, {50, u"SIM isn't inserted into the phone. "}},
    {0x88000340, {66, u"The SIM is full. Delete some SIM contacts and try again."}},
    {0x88000341, {67, u"Invalid storage index was supplied."}},
    {0x88000342, {68, u"A requested storage entry was not found."}},
    {0x88000343, {69, u"Storage memory failure."}},
    {0x88000344, {70, u"Message storage on the SIM is full."}},
    {0x88000345, {71, u"Storage location is empty."}},
};

}  // namespace

ErrorMessage ErrorFor(uint32_t code) {
  // Zero means success and yields an empty text, distinct from the general message that unlisted
  // codes get below.
  if (code == 0) return {0, u""};
  for (const ErrorRow& row : kErrors) {
    if (row.code == code) return row.message;
  }
  return {84, u"An error occurs."};
}

}  // namespace cardkeeper
