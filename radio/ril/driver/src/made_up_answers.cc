// Answers that the command thread gives without the modem. Each is text as the modem would have
// sent it, parsed by the same splitter and completed like any answer:
// - setting the message centre while the device forbids it (DisallowSCAModify): OK;
// - what the command families answer themselves (Family::AnswerWithoutModem), such as the
//   call-forwarding files of a SIM that cannot read them;
// - the mailbox files, when the voicemail numbers are kept in the registry
//   (EnableGetVmailFromRegistry): line 1 from `VoiceMailNumber`, line 2 "not found".
#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/families/sim/parse.h"

namespace ril {
namespace {

constexpr uint32_t kApiSetMessageConfig = 54;
constexpr uint32_t kApiSimRecordStatus = 82;

constexpr char kOkNoData[] = "+CRSM: 144,0\r\n0\r";
constexpr char kNotFound[] = "+CRSM: 148,4\r\n4\r";

bool Begins(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The number part at the end of a mailbox record: 14 bytes (28 hex characters).
constexpr size_t kNumberPart = 14;

// The alpha tag "VOICE MAIL" padded to the record's alpha part, then the number part written by
// the SIM family's mailbox writer (all 0xFF without a number that fits).
std::string MailboxRecordHex(size_t record_length, const std::optional<std::string>& number) {
  std::string alpha = "VOICE MAIL";
  alpha.resize(record_length - kNumberPart, '\xFF');
  std::string record = BytesToHex(alpha) + std::string(2 * kNumberPart, 'F');
  if (number) sim::WriteMailboxNumber(record, record.size(), *number);
  return record;
}

}  // namespace

void RilDriver::AnswerWith(CommandPtr command, std::string_view text) {
  ParserState state;
  state.command_pending = true;
  ResponseSplitter splitter;
  Response answer;
  answer.SetError(kHrFail);
  for (Response& r : splitter.Feed(text, state)) {
    if (!(r.flags & kResponseUnsolicited)) {
      answer = std::move(r);
      break;
    }
  }
  Complete(std::move(command), std::move(answer));
}

bool RilDriver::MadeUpAnswer(CommandPtr& command) {
  const std::string& text = command->text;
  if (command->api_id == kApiSetMessageConfig && config_.disallow_sca_modify) {
    Trace("ZYL_RIL fakes OK while setting CSCA command!\r\n");
    AnswerWith(std::move(command), "0\r");
    return true;
  }
  std::string answer;
  for (const auto& family : families_) {
    if (auto made_up = family->AnswerWithoutModem(*family_context_, CompletedCommand{command->api_id, command->options,
                                                                                     command->text})) {
      answer = std::move(*made_up);
      break;
    }
  }
  if (answer.empty() && config_.vmail_from_registry) {
    struct Mailbox {
      const char* file;      // "28439" the CPHS mailbox numbers, "28615" the 3G mailbox numbers
      size_t record_length;
      const char* header;
    };
    static constexpr Mailbox kMailboxes[] = {
        {"28439", 24, "+CRSM: 144,0,000000306F17040011F44401020118\r\n0\r"},
        {"28615", 26, "+CRSM: 144,0,000000686FC7040011F0AA0402011A\r\n0\r"},
    };
    for (const Mailbox& m : kMailboxes) {
      std::string len = std::to_string(m.record_length);
      std::string file = m.file;
      if (command->api_id == kApiSimRecordStatus && Begins(text, "AT+CRSM=192," + file + ",0,0,15")) {
        answer = m.header;
      } else if (command->api_id == kApiSimFile && Begins(text, "AT+CRSM=178," + file + ",1,4," + len)) {
        auto number = settings_->GetString(Root::kLocalMachine, kKeyBuiltIn, "VoiceMailNumber");
        if (number && number->size() > 30) number.reset();
        answer = "+CRSM: 144,0," + MailboxRecordHex(m.record_length, number) + "\r\n0\r";
      } else if (command->api_id == kApiSimFile && Begins(text, "AT+CRSM=178," + file + ",2,4," + len)) {
        answer = kNotFound;
      } else if (command->api_id == kApiSimFile && Begins(text, "AT+CRSM=220," + file + ",1,4," + len + ",")) {
        // The record's hex data follows the last comma; its last 14 bytes hold the number.
        std::string hex = text.substr(text.rfind(',') + 1);
        if (!hex.empty() && hex.back() == '\r') hex.pop_back();
        std::optional<std::string> number;
        if (IsHexText(hex) && hex.size() == m.record_length * 2) number = sim::ReadMailboxNumber(hex, hex.size());
        if (number && (number->empty() || *number == "+")) number.reset();
        if (!number) {
          answer = kNotFound;
        } else {
          settings_->SetString(Root::kLocalMachine, kKeyBuiltIn, "VoiceMailNumber", *number);
          answer = kOkNoData;
        }
      }
      if (!answer.empty()) break;
    }
  }
  if (answer.empty()) return false;
  AnswerWith(std::move(command), answer);
  return true;
}

}  // namespace ril
