/*
 * Passes a name and number to other programs, as a bounded command line for a new message or as a
 * request to the phone API to dial.
 */
#include "radio/apps/cardkeeper/launch.h"

#include <algorithm>

#include "platform/telephony/phone.h"

namespace cardkeeper {
namespace {

// The SMS form wraps the recipient in double quotes, so a quote inside a name would end the
// argument early; both forms drop them.
std::u16string Unquoted(std::u16string_view text) {
  std::u16string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char16_t c) { return c != u'"'; });
  return out;
}

}  // namespace

std::u16string TmailCommandLine(SendKind kind, std::u16string_view name, std::u16string_view address) {
  std::u16string line = kind == SendKind::kSms
                            ? u"-service \"SMS\" -to \"" + Unquoted(name) + u"<" + Unquoted(address) + u">\""
                            : u"mailto:" + Unquoted(name) + u"<" + Unquoted(address) + u">";
  if (line.size() > kTmailCommandLineMax) line.resize(kTmailCommandLineMax);
  return line;
}

MakeCallInfo MakeCallRecord(std::u16string_view number, std::u16string_view name) {
  MakeCallInfo info;
  info.destination = number;
  info.called_party = name;
  return info;
}

bool PlaceCall(std::u16string_view number, std::u16string_view name) {
  const MakeCallInfo record = MakeCallRecord(number, name);
  PHONEMAKECALLINFO call{};
  call.cbSize = record.size;
  // The call structure only borrows these pointers, so record has to stay alive until
  // PhoneMakeCall returns.
  call.dwFlags = record.flags;
  call.pszDestAddress = record.destination.c_str();
  call.pszCalledParty = record.called_party.empty() ? nullptr : record.called_party.c_str();
  return SUCCEEDED(PhoneMakeCall(&call));
}

}  // namespace cardkeeper
