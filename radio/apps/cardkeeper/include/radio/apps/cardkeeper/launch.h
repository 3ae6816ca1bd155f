// What the call and send choosers hand to other programs: the command line of
// "\Windows\tmail.exe" for a text message or an e-mail, and the phone library's make-call record.
// Names and numbers come from the SIM: a double quote in them would end the quoted argument and
// let the SIM's text add arguments of its own, so the command line never carries one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cardkeeper {

inline constexpr char16_t kTmailPath[] = u"\\Windows\\tmail.exe";
constexpr size_t kTmailCommandLineMax = 1440;

enum class SendKind { kSms, kEmail };

// "-service \"SMS\" -to \"<name><<number>>\"" or "mailto:<name><<address>>", at most 1440
// characters, with every double quote of the name and the address left out.
std::u16string TmailCommandLine(SendKind kind, std::u16string_view name, std::u16string_view address);

// The make-call record {size 24, flags 0x41, destination, application name none, called party,
// comment none}.
struct MakeCallInfo {
  uint32_t size = 24;
  uint32_t flags = 0x41;
  std::u16string destination;
  std::u16string app_name;
  std::u16string called_party;
  std::u16string comment;
};
MakeCallInfo MakeCallRecord(std::u16string_view number, std::u16string_view name);
// The make-call record of the number and the name to the phone library; false when it refused it.
bool PlaceCall(std::u16string_view number, std::u16string_view name);

}  // namespace cardkeeper
