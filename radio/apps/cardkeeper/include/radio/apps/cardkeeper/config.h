// Cardkeeper's configuration, read once at start from the local machine's
// \Software\OEM\CARDKEEPER (created when missing; every value optional, 0 or empty by default),
// the driver's \Drivers\BuiltIn\RIL (ZYLmaskW1's bit 0x10000 and, when QueryNewSIM is 1,
// SIMChanged: read only, the driver owns them), the user's MUI language and
// \ControlPanel\Sip TurnOffAutoDeploy; and the table of the messages the windows show for an
// error code.
//
// A string value counts only as REG_SZ or REG_EXPAND_SZ with an even byte length and its
// terminating zero within the buffer; anything else leaves the field empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace cardkeeper {

inline constexpr char16_t kConfigKey[] = u"\\Software\\OEM\\CARDKEEPER";
inline constexpr char16_t kRilKey[] = u"\\Drivers\\BuiltIn\\RIL";
constexpr size_t kPhoneTypes = 10;
constexpr uint32_t kRangeReadBit = 0x10000;
constexpr size_t kMarkChars = 4;
constexpr size_t kOwnNumberNameChars = 63;

// The ten contact phone types of the copy to the SIM, in the order of their value names.
extern const std::array<const char16_t*, kPhoneTypes> kPhoneTypeNames;

struct CardkeeperConfig {
  std::array<uint32_t, kPhoneTypes> type_flags{};
  std::array<std::u16string, kPhoneTypes> type_marks;
  std::array<std::u16string, 4> own_number_names;
  uint32_t enable_sdn = 0;
  uint32_t disable_sms_total_item = 0;
  uint32_t read_only_own_number = 0;
  uint32_t ctosim_not_check_all = 0;
  uint32_t disable_email = 0;
  uint32_t disable_anr = 0;
  uint32_t disable_anra = 0;
  uint32_t enable_pbc_msg = 0;
  uint32_t disable_own_number = 0;
  uint32_t disable_prompt_contact_exist = 0;
  uint32_t ctosim_type = 0;
  uint32_t query_new_sim = 0;
  // From the driver's key: the range-read bit of ZYLmaskW1, and the new-SIM flag.
  bool range_read = false;
  bool new_sim = false;
  uint32_t language = 0;
  bool turn_off_auto_deploy = false;

  bool ChineseNames() const { return language == 2052 || language == 1028; }
  bool ShowSdn() const { return enable_sdn == 1; }
  bool ShowOwnNumbers() const { return disable_own_number != 1; }
};

CardkeeperConfig LoadConfig();
// Writes the ten flags and the ten marks (with terminator) and flushes the key.
bool SaveTypeOptions(const CardkeeperConfig& config);

struct ErrorMessage {
  uint32_t string_id;
  const char16_t* text;
};
// The message of an error code (string 84 "An error occurs." for a code the table lacks); code 0
// has none (string id 0).
ErrorMessage ErrorFor(uint32_t code);

}  // namespace cardkeeper
