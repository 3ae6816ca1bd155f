// The SMS transfer-layer PDU codec: RIL message records to and from the hexadecimal PDU text of
// the modem's PDU mode (SMS-DELIVER, -SUBMIT, -STATUS-REPORT, -COMMAND and raw TPDUs), and
// cell-broadcast pages to records. Pure functions over bytes, safe on any input: every field is
// checked against the end of its buffer. The only state is what the caller passes in: the
// pending status-report list and the special-message indication of the last decoded header.
//
// Results are HRESULTs: kOk, kEInvalidArg (a record member missing or out of its table),
// kEFail (malformed PDU, unsupported type), kEAbort.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "radio/ril/families/sms/codec/message.h"

namespace ril::sms {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
constexpr uint32_t kEAbort = 0x80004004;
constexpr uint32_t kEOutOfMemory = 0x8007000E;

// Concatenated messages that asked for a status report: one entry per message whose last part
// was encoded, {number of parts, destination without a leading "+" or "0"}. The submit encoder
// adds on the command thread, the status-report parser takes on the reader thread: every
// operation holds the list's lock.
class PendingStatusReports {
 public:
  void Add(uint8_t parts, std::u16string address);
  // Removes the oldest entry for the address (compared without a leading "+" or "0") and
  // returns its number of parts.
  std::optional<uint8_t> Take(std::u16string_view address);
  size_t Size() const;

 private:
  static constexpr size_t kCapacity = 64;
  struct Entry {
    uint8_t parts;
    std::u16string address;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;
};

// The special SMS message indication of the last decoded user-data header: set when its first
// element is a voice-message-waiting indication, with the count it gives.
struct SpecialMessageIndication {
  bool voicemail = false;
  uint32_t count = 0;
};

struct DecodeOptions {
  // Non-zero `TrustTimeZoneField`: time stamps are made UTC by their own zone octet; otherwise
  // the device's zone is used (UTC = local + `device_bias_minutes`).
  bool trust_time_zone = true;
  int32_t device_bias_minutes = 0;
  // Receives the decoder's log lines; may be empty.
  std::function<void(std::string_view)> trace;
  // Updated by every decoded message that has a header; may be null.
  SpecialMessageIndication* indication = nullptr;
};

// Encodes the whole message (service-centre part and TPDU) as upper-case hex into at most
// `hex_limit` characters; `tpdu_length` is the TPDU's octets (the AT command's length).
// A submit that is the last part of a concatenated message with a report request adds to
// `pending` (when given); the other parts lose their report request.
[[nodiscard]] uint32_t BuildHexPduMessage(const RilMessage& message, size_t hex_limit, std::string& hex,
                                          uint32_t& tpdu_length, PendingStatusReports* pending = nullptr);

// Decodes one PDU of any SMS type. A text that begins with "+" carries the service-centre number
// in its first 12 characters; otherwise, with `service_centre_present`, the PDU starts with the
// service-centre address. On failure the record is cleared apart from its size.
[[nodiscard]] uint32_t ParseHexPduMessage(std::string_view hex, bool incoming, bool service_centre_present,
                                          RilMessage& message, const DecodeOptions& options = {});

// Decodes one cell-broadcast page.
[[nodiscard]] uint32_t ParseCellBroadcastPdu(std::string_view hex, RilMessage& message);

// Field codecs, exposed for the tests and for the families that need one of them.
[[nodiscard]] uint32_t EncodeAddress(const RilAddress& address, bool service_centre_form, std::string& out);
// Reads an address from `field` (at most `size` octets); `consumed` is its octets. False when
// the field runs past the end or cannot be decoded.
bool ParseAddress(const uint8_t* field, size_t size, bool service_centre_form, RilAddress& address, size_t& consumed);
[[nodiscard]] uint32_t EncodeDataCoding(const RilMsgDcs& dcs, uint8_t& octet);
bool ParseDataCoding(uint8_t octet, RilMsgDcs& dcs);
void EncodeTimeStamp(const RilSystemTime& time, std::string& out);
bool ParseTimeStamp(const uint8_t* field, size_t size, const DecodeOptions& options, RilSystemTime& time);
uint8_t EncodeRelativeValidity(const RilSystemTime& duration);
RilSystemTime ParseRelativeValidity(uint8_t octet);
bool ParseEnhancedValidity(const uint8_t* field, size_t size, RilSystemTime& duration);
// The TP-PID octet of a protocol index (0..38), and back.
std::optional<uint8_t> ProtocolIdOctet(uint32_t index);
uint32_t ParseProtocolId(uint8_t octet);
// The TP-ST octet of a delivery-status index (0..25), and back (nullopt for 0x80 and up).
std::optional<uint8_t> DeliveryStatusOctet(uint32_t index);
std::optional<uint32_t> ParseDeliveryStatus(uint8_t octet);
// The broadcast data coding of a page; `prefix` is the octets of language prefix.
void ParseBroadcastDataCoding(uint8_t octet, RilMsgDcs& dcs, size_t& prefix);

// Compares `count` UTF-16 units in order: -1, 0 or 1.
int CompareWideChars(const char16_t* first, const char16_t* second, size_t count);

// The user data of an incoming message as single-byte text, at most `limit` characters:
// default-alphabet septets as GSM characters narrowed to a byte, 8-bit data as it stands, UCS2
// with a blank for every character outside Latin-1.
std::string MessageText(const RilMessage& message, size_t limit = 512);

}  // namespace ril::sms
