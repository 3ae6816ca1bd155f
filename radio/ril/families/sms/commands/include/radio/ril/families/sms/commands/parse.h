// The message family's pure parts: the command texts it builds from client records and the
// parsers of the modem's answers (27.005 in PDU mode), and the maker's message routines. Nothing
// here queues a command or keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/families/sms/codec/codec.h"

namespace ril::sms {

// The 21 cell-broadcast data-coding values by bit: bit 0 is 15, bits 1-15 are 0-14, 16-20 are
// 32-36. All bits set is written as the empty list.
constexpr uint32_t kAllCodings = 0x1FFFFF;
std::string BuildClassListString(uint32_t mask, size_t size);
// Empty text is every coding. False when an item does not start with a number.
bool ParseClassListString(std::string_view text, uint32_t& mask);
// "n" or "n-m" per range, comma separated; stops before an item that would not fit `size`.
std::string BuildRangeListString(const RilRange* ranges, size_t count, size_t size);

// Command texts of the client records (kOk, or kEInvalidArg for a member out of its table).
uint32_t BuildSetMsgServiceOptions(const RilMsgServiceInfo& info, std::string& text, RilMsgStorageInfo& storages,
                                   bool& storage_set);
uint32_t BuildSetMsgConfig(const RilMsgConfig& config, std::string& text);
uint32_t BuildSetCellBroadcastMsgConfig(const uint8_t* record, size_t size, std::string& text);

// Answers.
uint32_t ParseGetMsgServiceOptions(const std::string& text, RilMsgServiceInfo& info);
uint32_t ParseGetMsgConfig(const std::string& text, RilMsgConfig& config);
// The configuration record: the 16-byte head and its ranges.
uint32_t ParseGetCellBroadcastMsgConfig(const std::string& text, std::string& record);
uint32_t ParseReadMsg(const std::string& text, const DecodeOptions& options, RilMessageInfo& info);
// "+CMGW: " anywhere, then the index.
uint32_t ParseWriteMsg(const std::string& text, uint32_t& index);
// "+CMGS: " or "+CMGC: " anywhere, then the message reference.
uint32_t ParseSendMsg(const std::string& text, uint32_t& reference);
// "+CMSS: " at the start, then the message reference.
uint32_t ParseSendStoredMsg(const std::string& text, uint32_t& reference);

// The maker's routines on incoming messages.
// True when the first run of digits of the text has one or two digits and a non-digit follows it.
bool VoicemailCountTest(std::string_view text);
// True when the text begins with either tag (an absent tag never matches).
bool PushToTalkTagTest(std::string_view text, const std::optional<std::string>& tag1,
                       const std::optional<std::string>& tag2);
// A voicemail indication that the inbox should not see: a DELIVER whose data coding indicates
// voicemail, protocol index 28 (TP-PID 0x41), and a special-message header for voicemail or a
// text that passes the count test.
bool IsVoicemailIndication(const RilMessage& message);

// The carrier's e-mail notification push (WAP push to application "x-wap-application:emn.ua"
// with content type "application/vnd.wap.emn+wbxml"), recognised at fixed octets of the PDU as
// the modem gives it, service-centre part included: bit 0x40 of octet 9 (a user-data header),
// octet 32 = 5 (16-bit port addressing), octets 41-46 = 03 02 03 0A AF 89 (the content type and
// application id of the push header). The body handed to the push router: the 69 octets from
// octet 31, or those the PDU holds. Nothing when the PDU is not such a push.
std::optional<std::string> EmailNotificationPushBody(std::string_view pdu);
inline constexpr char kEmailNotificationPushHeader[] =
    "Content-Type: application/vnd.wap.emn+wbxml\r\nX-Wap-Application-Id: x-wap-application:emn.ua\r\n\r\n";

// The second line's voicemail message: an alphanumeric originator (type 5) beginning with the
// characters U+005F U+00A3.
bool IsLineTwoVoicemailSender(const RilAddress& originator);

// The network-reject report "+ZYLerror: " type, cause: what the driver does with it.
struct RejectAction {
  std::optional<std::string> program_argument;  // "ZYLMessage.exe" with this command line
  bool broadcast = true;                        // 0x80000037 reaches the clients
};
RejectAction RejectRule(uint32_t type, uint32_t cause, bool reject_messages);

// The own-number reader of the test network: the MSISDN record length from the GET RESPONSE
// ("+CRSM: sw1,sw2,"data"": the last octet of the data) and the number from READ RECORD.
uint32_t ParseOwnNumberLength(const std::string& text, uint32_t& length);
uint32_t ParseOwnNumber(const std::string& text, std::string& number);

// The radio trace's time stamp: "h:m:s " without leading zeros.
std::string TraceStamp(uint32_t hour, uint32_t minute, uint32_t second);

}  // namespace ril::sms
