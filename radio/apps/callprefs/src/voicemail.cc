/*
 * Switches the network's call forwarding to the voice mail number, or off, and mirrors the outcome
 * in the user's registry. Enabling first removes the existing forwarding, then queries one setting
 * to get a record, overwrites its leading fields and adds it back. The registry is written only
 * after the requests it reflects have succeeded.
 */
#include "radio/apps/callprefs/voicemail.h"

#include <algorithm>
#include <cstring>

#include "platform/registry/registry.h"

namespace callprefs {
namespace {

constexpr char16_t kForwardKey[] = u"ControlPanel\\PhoneCallFwd";
constexpr uint32_t kVoice = 1;
constexpr uint32_t kReasonUnconditional = 1;
constexpr uint32_t kReasonAllConditional = 6;
constexpr uint32_t kRemovalOrder[] = {1, 6, 3, 4, 2};
constexpr DWORD kDelaySeconds = 20;
// The forwarding record: size, parameters, status, classes, then the address {size, parameters,
// type, numbering plan, 256 UTF-16 characters}.
constexpr size_t kAddressAt = 16;
// 16 bytes of address fields plus 256 characters of 2 bytes: 16 + 512 = 528.
constexpr uint32_t kAddressSize = 528;
constexpr size_t kAddressChars = 256;

// The caller must have sized the record to at least at + 4 bytes.
void Put(std::vector<uint8_t>& record, size_t at, uint32_t value) { std::memcpy(record.data() + at, &value, 4); }

void WriteForwardValues(const char16_t* const* names, size_t count, const std::u16string& value) {
  for (size_t i = 0; i < count; ++i) platform::reg::WriteString(HKEY_CURRENT_USER, kForwardKey, names[i], value);
}

}  // namespace

bool RemoveAllForwarding(RilState& ril) {
  ril.OpenRilHandle();
  for (uint32_t reason : kRemovalOrder) {
    if (!ril.RunRilRequest(
            kPlain, [&](platform::HRIL h) { return platform::RIL_RemoveCallForwarding(h, reason, kVoice); },
            kForwardingWaitMs)) {
      // The first failure ends the run: reasons already removed stay removed, and the registry
      // values are left as they were.
      return false;
    }
  }
  const char16_t* names[] = {u"0", u"1", u"2", u"3"};
  WriteForwardValues(names, 4, u"");
  RegFlushKey(HKEY_CURRENT_USER);
  return true;
}

bool EnableVoiceMailForwarding(RilState& ril, const std::u16string& number, DWORD type) {
  if (number.empty()) return false;
  ril.OpenRilHandle();
  RemoveAllForwarding(ril);
  if (!ril.RunForwardingQuery([](platform::HRIL h) {
        return platform::RIL_GetCallForwardingSettings(h, kReasonUnconditional, kVoice);
      })) {
    return false;
  }
  // Bytes from 544 on (16 + 528) keep what the query returned; everything before is overwritten
  // below.
  std::vector<uint8_t> record = ril.forwarding_record();
  record.resize(kForwardingRecordSize);
  Put(record, 0, static_cast<uint32_t>(kForwardingRecordSize));
  Put(record, 4, 7);
  Put(record, 8, 2);
  Put(record, 12, kVoice);
  Put(record, kAddressAt, kAddressSize);
  Put(record, kAddressAt + 4, 7);
  // Types other than 1 and 2 are sent as 0.
  Put(record, kAddressAt + 8, type == 1 || type == 2 ? type : 0);
  Put(record, kAddressAt + 12, 1);
  // At most 255 characters are taken, so the 256-character field ends in a zero; the resize fills
  // the rest with zeros, and no old digits remain behind a shorter number.
  std::u16string digits = number.substr(0, kAddressChars - 1);
  digits.resize(kAddressChars, u'\0');
  std::memcpy(record.data() + kAddressAt + 16, digits.data(), kAddressChars * 2);
  if (!ril.RunRilRequest(
          kPlain,
          [&](platform::HRIL h) { return platform::RIL_AddCallForwarding(h, kReasonAllConditional, record.data()); },
          kForwardingWaitMs)) {
    return false;
  }
  // Value "0" is not written here, because only the conditional reasons get the number.
  const char16_t* names[] = {u"1", u"2", u"3"};
  WriteForwardValues(names, 3, number);
  platform::reg::WriteDword(HKEY_CURRENT_USER, kForwardKey, u"DelaySeconds", kDelaySeconds);
  RegFlushKey(HKEY_CURRENT_USER);
  return true;
}

}  // namespace callprefs
