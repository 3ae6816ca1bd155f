// Answers that the command thread gives without the modem. Each is text as the modem would have
// sent it, parsed by the same splitter and completed like any answer:
// - setting the message centre while the device forbids it (DisallowSCAModify): OK;
// - the call-forwarding files of a SIM that cannot read them (EnableRecordCFUState), once the
//   forwarding state kept for that SIM is in use (completion.cc);
// - the mailbox files, when the voicemail numbers are kept in the registry
//   (EnableGetVmailFromRegistry): line 1 from `VoiceMailNumber`, line 2 "not found".
#include <cstdio>
#include <cstring>

#include "charset.h"
#include "driver.h"

namespace ril {
namespace {

constexpr uint32_t kApiSetMessageConfig = 54;
constexpr uint32_t kApiSimFile = 81;
constexpr uint32_t kApiSimRecordStatus = 82;

constexpr char kOkNoData[] = "+CRSM: 144,0\r\n0\r";
constexpr char kNotFound[] = "+CRSM: 148,4\r\n4\r";

bool Begins(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The alpha tag "VOICE MAIL" padded to the record's alpha part.
std::string MailboxRecordHex(size_t record_length, const std::optional<std::string>& number) {
  std::string record = "VOICE MAIL";
  record.resize(record_length - kDialNumberBytes, '\xFF');
  auto tail = number ? EncodeDialNumber(*number) : std::nullopt;
  record += tail ? *tail : std::string(kDialNumberBytes, '\xFF');
  return BytesToHex(record);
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
  if (config_.record_cfu_state && (command->api_id == kApiSimFile || command->api_id == kApiSimRecordStatus)) {
    std::lock_guard lock(forwarding_mutex_);
    ForwardingBackup& f = forwarding_;
    char buf[96];
    if (Begins(text, "AT+CRSM=192,28619,0,0") || Begins(text, "AT+CRSM=192,28435,0,0")) {
      bool is_3g = Begins(text, "AT+CRSM=192,28619");
      if (f.in_use) {
        answer = is_3g ? "+CRSM: 144,0,000000106FCB040011F0AA04020110\r\n0\r"
                       : "+CRSM: 144,0,000000016F1304001100BB01020000\r\n0\r";
      } else {
        // Sent to the SIM; when the SIM refuses it the kept state comes into use.
        f.status_pending = true;
        f.pending_3g = is_3g;
      }
    } else if (f.in_use && (Begins(text, "AT+CRSM=178,28619,1,4,16") || Begins(text, "AT+CRSM=178,28619,2,4,16"))) {
      std::snprintf(buf, sizeof buf, "+CRSM: 144,0,FF0%dFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r",
                    Begins(text, "AT+CRSM=178,28619,1") ? f.line1 : f.line2);
      answer = buf;
    } else if (f.in_use && Begins(text, "AT+CRSM=176,28435,0,0,1")) {
      // A kept flag byte that is none of the four states is not answered: the SIM is asked.
      if (f.cphs == 0x55 || f.cphs == 0x5A || f.cphs == 0xAA || f.cphs == 0xA5) {
        std::snprintf(buf, sizeof buf, "+CRSM: 144,0,%02X\r\n0\r", f.cphs);
        answer = buf;
      }
    } else if (f.in_use && (Begins(text, "AT+CRSM=220,28619") || Begins(text, "AT+CRSM=214,28435,0,0,1,"))) {
      answer = kOkNoData;
    }
    if (!answer.empty()) Trace("<RECORD_CFU_STATE> CommandThread(): %.24s answered from the kept state\r\n", text.c_str());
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
        std::string bytes = IsHexText(hex) && hex.size() == m.record_length * 2 ? HexToBytes(hex) : std::string();
        auto number = bytes.empty() ? std::nullopt
                                    : DecodeDialNumber(std::string_view(bytes).substr(m.record_length - kDialNumberBytes));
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
