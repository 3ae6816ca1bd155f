// Modem answers through every parser of the message family (+CMGR, +CSCB, +CPMS, +CSCA, +CMGS,
// +CMGW, +CMSS, the own-number answers), the reject rule and the e-mail notification test on the
// bytes as a PDU: none may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "radio/ril/families/sms/commands/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the driver hands parsers NUL-terminated text
  auto info = std::make_unique<ril::sms::RilMessageInfo>();
  (void)ril::sms::ParseReadMsg(text, {}, *info);
  std::string record;
  if (ril::sms::ParseGetCellBroadcastMsgConfig(text, record) == ril::sms::kOk) {
    uint32_t declared = 0;
    std::memcpy(&declared, record.data(), 4);
    if (declared != record.size()) std::abort();
  }
  ril::sms::RilMsgServiceInfo service;
  (void)ril::sms::ParseGetMsgServiceOptions(text, service);
  ril::sms::RilMsgConfig config;
  (void)ril::sms::ParseGetMsgConfig(text, config);
  uint32_t value = 0;
  (void)ril::sms::ParseWriteMsg(text, value);
  (void)ril::sms::ParseSendMsg(text, value);
  (void)ril::sms::ParseSendStoredMsg(text, value);
  (void)ril::sms::ParseOwnNumberLength(text, value);
  std::string number;
  (void)ril::sms::ParseOwnNumber(text, number);
  uint32_t mask = 0;
  (void)ril::sms::ParseClassListString(text, mask);
  (void)ril::sms::VoicemailCountTest(text);
  auto body = ril::sms::EmailNotificationPushBody(std::string_view(reinterpret_cast<const char*>(data), size));
  if (body && (body->size() > 69 || size < 47)) std::abort();
  if (size >= 8) {
    uint32_t type, cause;
    std::memcpy(&type, data, 4);
    std::memcpy(&cause, data + 4, 4);
    (void)ril::sms::RejectRule(type, cause, size % 2);
  }
  return 0;
}
