/*
 * Translates between the fixed-size RIL message record and the hexadecimal text of SMS PDUs.
 * BuildHexPduMessage picks an encoder by message type, which appends octets in wire order, and
 * puts the service-centre address in front. ParseHexPduMessage goes the other way and hands a
 * bounds-checked Reader to a parser chosen by direction and the low two bits of the first octet.
 * Parsers set `params` bits as fields arrive, and encoders test those bits before they write. The
 * state that outlives a call is PendingStatusReports, which a successful submit fills under its
 * mutex. Cell broadcasts have their own parse-only path.
 */
#include "radio/ril/families/sms/codec/codec.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "radio/ril/core/charset.h"

namespace ril::sms {
namespace {

// Upper limit in octets for service centre and TPDU together; as hex text that is 2048 digits.
constexpr size_t kWorkBuffer = 1024;

// TP-PID octets by protocol index.
constexpr uint8_t kProtocolIds[39] = {
    0x00, 0x00, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D,
    0x30, 0x31, 0x32, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x5F, 0x7D, 0x7E, 0x7F};

// TP-ST octets by delivery-status index; 26..33 are the reserved and centre-specific ranges.
constexpr uint8_t kDeliveryStatus[26] = {0xFF, 0x00, 0x01, 0x02, 0x20, 0x21, 0x22, 0x23, 0x24,
                                         0x25, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x40, 0x41,
                                         0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49};
// Both bounds are inclusive. An index stands for the whole range, so the exact octet cannot be
// recovered from it.
struct StatusRange {
  uint8_t low, high;
  uint32_t index;
};
constexpr StatusRange kStatusRanges[] = {{0x03, 0x0F, 26}, {0x26, 0x2F, 27}, {0x4A, 0x4F, 28}, {0x66, 0x6F, 29},
                                         {0x10, 0x1F, 30}, {0x30, 0x3F, 31}, {0x50, 0x5F, 32}, {0x70, 0x7F, 33}};

// Numbering-plan identifiers by record value 0..6.
constexpr uint8_t kPlans[7] = {0, 1, 3, 4, 8, 9, 10};

// Indexed by nibble. Entry 15 is the filler of an odd-length number, which ParseAddress skips
// before it looks up a character.
constexpr char16_t kSemiOctets[16] = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',
                                      u'8', u'9', u'*', u'#', u'a', u'b', u'c', 0};

// EncodeAddress drops characters that yield no value instead of failing, so "+49 30" is sent as
// the digits 4930; the "+" is carried by the type of address.
std::optional<uint8_t> SemiOctet(char16_t c) {
  if (c >= u'0' && c <= u'9') return static_cast<uint8_t>(c - u'0');
  switch (c) {
    case u'*': return 0xA;
    case u'#': return 0xB;
    case u'A': return 0xC;
    case u'B': return 0xD;
    case u'C': return 0xE;
    default: return std::nullopt;  // "D" has no semi-octet of its own
  }
}

// Keeps the low eight bits, so callers check the range first wherever a larger value would be an
// error.
void Put(std::string& out, uint32_t octet) { out.push_back(static_cast<char>(octet & 0xFF)); }

// Swapped BCD: the units go in the high nibble. The modulo lets a full year pass: 2024 becomes 24,
// and 24 becomes 0x42.
uint8_t Bcd(uint32_t value) {
  value %= 100;
  return static_cast<uint8_t>((value % 10) << 4 | value / 10);
}

// Inverse of Bcd: 0x42 gives 2 * 10 + 4 = 24. Nibbles are not checked for being decimal, so 0xFF
// gives 165; callers rely on later range checks such as those in ToUtc.
uint32_t Semi(uint8_t octet) { return (octet & 0xF) * 10u + (octet >> 4); }

// Bytes of the default alphabet for a septet count.
size_t SeptetOctets(size_t septets) { return (septets * 7 + 7) / 8; }

// The user-data fields of the types that carry them.
struct UserData {
  // Points into the union member being parsed, which lets one routine serve deliver, status and
  // submit. `dcs` has to be filled before the user data is read, because the alphabet decides how
  // lengths are counted.
  RilMsgDcs* dcs;
  uint32_t* header_length;
  uint32_t* msg_length;
  uint8_t* header;
  uint8_t* msg;
};

// Encoder and decoder share this fallback: without a data coding, or without an alphabet in it,
// user data is treated as plain octets. That is the case for a status report without TP-DCS.
uint32_t Alphabet(uint32_t params, const RilMsgDcs& dcs) {
  return (params & kMsgParamDataCoding) && (dcs.params & kDcsParamAlphabet) ? dcs.alphabet : kAlphabet8Bit;
}

// Writes TP-UDL, the optional header and the body. `length` counts characters in the unit of the
// alphabet, and 7-bit text arrives already packed from bit 0, so behind a header it may have to be
// shifted to the next septet boundary.
uint32_t EncodeMsgHeaderAndBody(uint32_t params, uint32_t flags, uint32_t length, uint32_t header_length,
                                const uint8_t* header, const uint8_t* msg, const RilMsgDcs& dcs, std::string& out) {
  uint32_t alphabet = Alphabet(params, dcs);
  bool has_header = flags & kMsgFlagHeader;
  // A length without its bit counts as zero, so stale text is not sent.
  if (!(params & kMsgParamMsgLength)) length = 0;
  if (!has_header && length == 0) {
    Put(out, 0);
    return kOk;
  }
  // The first octet already announces a header when the flag is set, so a length octet must follow
  // even if the record holds no header; h is then 0.
  bool write_header = has_header && (params & kMsgParamHeader) && (params & kMsgParamHeaderLength);
  size_t h = write_header ? header_length : 0;
  if (h > kMaxHeader) return kEInvalidArg;
  // Octets to take from msg: 160 septets need 140, 70 UCS-2 characters need 140. The bound below
  // keeps the read inside the array.
  size_t body = alphabet == kAlphabetDefault ? SeptetOctets(length) : alphabet == kAlphabetUcs2 ? 2 * size_t{length} : length;
  if (body > kMaxMsg) return kEInvalidArg;
  size_t base = alphabet == kAlphabetUcs2 ? 2 * size_t{length} : length;
  size_t udl = base;
  unsigned fill = 0;
  if (has_header) {
    if (alphabet == kAlphabetDefault) {
      // TP-UDL counts septets here, so the header and its length octet are rounded up to whole
      // septets. For h = 5 that is 48 bits, (48 + 6) / 7 = 7 septets with 1 fill bit, and 153
      // characters give a TP-UDL of 160.
      udl += ((h + 1) * 8 + 6) / 7;
      fill = static_cast<unsigned>((7 - (h + 1) * 8 % 7) % 7);
    } else {
      udl += h + 1;
    }
  }
  // TP-UDL is a single octet; a larger value would be cut by Put and announce the wrong size.
  if (udl > 255) return kEInvalidArg;
  Put(out, static_cast<uint32_t>(udl));
  if (has_header) {
    Put(out, static_cast<uint32_t>(h));
    out.append(reinterpret_cast<const char*>(header), h);
  }
  // Nothing to shift: there is no header, the alphabet works in octets, or the header ends on a
  // septet boundary, as h = 6 does with 56 bits.
  if (fill == 0) {
    out.append(reinterpret_cast<const char*>(msg), body);
    return kOk;
  }
  // Shift the packed septets up by the fill bits so that the first starts right after them.
  size_t needed = (size_t{length} * 7 + fill + 7) / 8;
  // `needed` can exceed `body` by one octet, which then takes just the bits carried over. Eight
  // septets with 1 fill bit are 57 bits, so 7 packed octets become 8. As fill is 1 to 6 here, the
  // shift by 8 - fill stays between 2 and 7.
  for (size_t i = 0; i < needed; ++i) {
    uint32_t cur = i < body ? msg[i] : 0;
    uint32_t prev = i > 0 && i - 1 < body ? msg[i - 1] : 0;
    uint32_t octet = (cur << fill | prev >> (8 - fill)) & 0xFF;
    // Bits past the last septet stay zero.
    size_t bits_left = size_t{length} * 7 + fill - i * 8;
    if (bits_left < 8) octet &= (1u << bits_left) - 1;
    Put(out, octet);
  }
  return kOk;
}

// Reads the user data of a message from `p` up to `end`.
bool ParseMsgHeaderAndBody(const uint8_t* p, const uint8_t* end, uint32_t flags, uint32_t& params, UserData ud,
                           const DecodeOptions& options, size_t& consumed) {
  // Even an empty body has its TP-UDL octet, so a TPDU that ends here is malformed.
  if (p >= end) return false;
  uint32_t u = *p;
  size_t available = static_cast<size_t>(end - p - 1);
  uint32_t alphabet = Alphabet(params, *ud.dcs);
  // The length octet counts septets for the default alphabet and octets otherwise: 160 announces
  // 140 octets of text, or 160 of data. A field longer than what is left fails the whole message.
  size_t octets = alphabet == kAlphabetDefault ? SeptetOctets(u) : u;
  if (octets > available) return false;
  consumed = 1 + octets;
  // An empty body is valid but leaves the header and msg bits clear, which MessageText reads as no
  // text.
  if (u == 0) return true;
  const uint8_t* data = p + 1;
  size_t h1 = 0;  // header octets with the length octet
  if (flags & kMsgFlagHeader) {
    size_t h = data[0];
    if (h + 1 > octets) {
      if (options.trace) {
        options.trace("RIL: ParseMsgHeaderAndBody(): Msg header length is greater than the length of remaining data.\r\n");
      }
      // A header that claims more than the field holds does not reject the message. The whole
      // field counts as header, so the text ends up empty, and the header bits stay clear.
      h1 = octets;
    } else {
      h1 = h + 1;
      *ud.header_length = static_cast<uint32_t>(h);
      if (options.indication) {
        options.indication->voicemail = false;
        // Looks at the first information element: identifier 0x01 is the special message
        // indication, and a type with low bits 0 means voicemail. Requiring h >= 4 keeps data[1]
        // to data[4] inside the header. `count` is written only when voicemail is found.
        if (h >= 4 && data[1] == 0x01 && (data[3] & 0x3) == 0) {
          options.indication->voicemail = true;
          options.indication->count = data[4];
        }
      }
      std::memcpy(ud.header, data + 1, std::min(h, kMaxHeader));
      params |= kMsgParamHeader | kMsgParamHeaderLength;
    }
  }
  unsigned fill = 0;
  int64_t length;
  if (alphabet == kAlphabetDefault) {
    // The same fill as in EncodeMsgHeaderAndBody. With h1 = 6 one bit is skipped, (48 + 1) / 7 = 7
    // septets belong to the header, and a TP-UDL of 160 leaves 153 characters.
    if (h1) fill = static_cast<unsigned>((7 - h1 * 8 % 7) % 7);
    length = static_cast<int64_t>(u) - static_cast<int64_t>((h1 * 8 + fill) / 7);
  } else if (alphabet == kAlphabetUcs2) {
    // The division drops an odd trailing octet, since half a character cannot be stored.
    length = (static_cast<int64_t>(u) - static_cast<int64_t>(h1)) / 2;
  } else {
    length = static_cast<int64_t>(u) - static_cast<int64_t>(h1);
  }
  // Reached by 7-bit text whose count is shorter than its header. With TP-UDL 1 and a header
  // length of 0, one octet plus 6 fill bits take 2 septets, so length is 1 - 2 = -1.
  if (length < 0) {
    if (options.trace) options.trace("RIL: ParseMsgHeaderAndBody(): Msg data length is less than 0.\r\n");
    length = 0;
  }
  size_t body_available = octets - std::min(octets, h1);
  const uint8_t* body = data + std::min(octets, h1);
  size_t body_octets;
  if (alphabet == kAlphabetDefault) {
    // The three caps of 585, 256 and 512 characters each stand for the 512 octets of msg. TP-UDL
    // is one octet, so real lengths stay below them.
    length = std::min<int64_t>(length, kMaxMsg * 8 / 7);
    body_octets = (static_cast<size_t>(length) * 7 + fill + 7) / 8;
  } else if (alphabet == kAlphabetUcs2) {
    length = std::min<int64_t>(length, kMaxMsg / 2);
    body_octets = 2 * static_cast<size_t>(length);
  } else {
    length = std::min<int64_t>(length, kMaxMsg);
    body_octets = static_cast<size_t>(length);
  }
  body_octets = std::min(body_octets, body_available);
  if (fill == 0) {
    std::memcpy(ud.msg, body, std::min(body_octets, kMaxMsg));
  } else {
    size_t out_octets = std::min(SeptetOctets(static_cast<size_t>(length)), kMaxMsg);
    // Undoes the encoder's shift so that msg starts on an octet boundary. Each output octet takes
    // its high bits from the following input octet, and past the end zeros are supplied instead of
    // reading on.
    for (size_t i = 0; i < out_octets; ++i) {
      uint32_t cur = i < body_octets ? body[i] : 0;
      uint32_t next = i + 1 < body_octets ? body[i + 1] : 0;
      ud.msg[i] = static_cast<uint8_t>((cur >> fill | next << (8 - fill)) & 0xFF);
    }
    // Bits past the last septet stay zero.
    size_t bits = static_cast<size_t>(length) * 7;
    if (bits % 8 && bits / 8 < kMaxMsg) ud.msg[bits / 8] &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
  }
  *ud.msg_length = static_cast<uint32_t>(length);
  // Set even when the length came out as 0, so a header without text still counts as a message
  // that has a body.
  params |= kMsgParamMsg | kMsgParamMsgLength;
  return true;
}

// Time stamps: local time and zone to UTC through the calendar.
bool ToUtc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
           int64_t minus_minutes, RilSystemTime& out) {
  using namespace std::chrono;
  // `minus_minutes` is how far local time is ahead of UTC and is subtracted below. It can move the
  // date: 00:30 on 1 March 2024 at +60 minutes becomes 23:30 on 29 February.
  year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok() catches dates such as 30 February or month 13. A second of 60 is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  sys_seconds t = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} - minutes{minus_minutes};
  sys_days d = floor<days>(t);
  year_month_day utc{d};
  hh_mm_ss<seconds> tod{t - d};
  out = {};
  out.year = static_cast<uint16_t>(static_cast<int>(utc.year()));
  out.month = static_cast<uint16_t>(static_cast<unsigned>(utc.month()));
  out.day = static_cast<uint16_t>(static_cast<unsigned>(utc.day()));
  // Taken from the UTC day, not the local one; 0 is Sunday.
  out.day_of_week = static_cast<uint16_t>(weekday{d}.c_encoding());
  out.hour = static_cast<uint16_t>(tod.hours().count());
  out.minute = static_cast<uint16_t>(tod.minutes().count());
  out.second = static_cast<uint16_t>(tod.seconds().count());
  return true;
}

// Cursor over a TPDU; every read checks the end.
struct Reader {
  // The message parsers take a Reader by value, so the caller's cursor stays put, while the Read
  // helpers take it by reference and advance it.
  const uint8_t* p;
  const uint8_t* end;
  bool Octet(uint8_t& out) {
    if (p >= end) return false;
    out = *p++;
    return true;
  }
  size_t Left() const { return static_cast<size_t>(end - p); }
};

// Bits change meaning with the message type, so the type must be known first. Bit 0x04 means "no
// more messages" in a deliver but "reject duplicates" in a submit; 0x40 announces a user-data
// header for all types.
uint32_t FirstOctetFlags(uint8_t fo, uint32_t type) {
  uint32_t flags = 0;
  if (fo & 0x40) flags |= kMsgFlagHeader;
  switch (type) {
    case kMsgTypeInDeliver:
      // The wire bit is inverted: 0 says that more messages are waiting.
      if (!(fo & 0x04)) flags |= kMsgFlagMoreToSend;
      if (fo & 0x80) flags |= kMsgFlagReplyPath;
      if (fo & 0x20) flags |= kMsgFlagStatusReportReturned;
      break;
    case kMsgTypeInStatus:
      if (!(fo & 0x04)) flags |= kMsgFlagMoreToSend;
      if (fo & 0x20) flags |= kMsgFlagCausedByCommand;
      break;
    case kMsgTypeOutSubmit:
      if (fo & 0x80) flags |= kMsgFlagReplyPath;
      if (fo & 0x04) flags |= kMsgFlagRejectDuplicates;
      if (fo & 0x20) flags |= kMsgFlagStatusReportRequested;
      break;
    case kMsgTypeOutCommand:
      if (fo & 0x20) flags |= kMsgFlagStatusReportRequested;
      break;
    default: break;
  }
  return flags;
}

// The cursor moves past the field on success alone; on failure the caller gives up the whole
// message.
bool ReadAddress(Reader& r, RilAddress& address) {
  size_t consumed = 0;
  if (!ParseAddress(r.p, r.Left(), false, address, consumed)) return false;
  r.p += consumed;
  return true;
}

// A time stamp is 7 octets. An impossible date also fails, and so fails the message.
bool ReadTime(Reader& r, const DecodeOptions& options, RilSystemTime& time) {
  if (r.Left() < 7 || !ParseTimeStamp(r.p, 7, options, time)) return false;
  r.p += 7;
  return true;
}

bool ReadDcs(Reader& r, RilMsgDcs& dcs) {
  uint8_t octet = 0;
  return r.Octet(octet) && ParseDataCoding(octet, dcs);
}

// Reads m.flags for the header and m.params for the data coding, so both must be set before this
// call or the text is split in the wrong place.
bool ReadUserData(Reader& r, RilMessage& m, UserData ud, const DecodeOptions& options) {
  size_t consumed = 0;
  if (!ParseMsgHeaderAndBody(r.p, r.end, m.flags, m.params, ud, options, consumed)) return false;
  r.p += consumed;
  return true;
}

// Follows the deliver layout: first octet, originating address, TP-PID, TP-DCS, time stamp, user
// data. A false return may leave the record half filled; ParseHexPduMessage clears it.
bool ParseDeliverMsg(Reader r, RilMessage& m, const DecodeOptions& options) {
  auto& d = m.deliver;
  uint8_t fo = 0, pid = 0;
  if (!r.Octet(fo)) return false;
  m.type = kMsgTypeInDeliver;
  m.flags = FirstOctetFlags(fo, m.type);
  m.params |= kMsgParamType | kMsgParamFlags;
  const uint8_t* address = r.p;
  if (!ReadAddress(r, d.orig_address)) return false;
  m.params |= kMsgParamOrigAddress;
  // An alphanumeric address of four semi-octets takes four octets in all: length, type 0xD0 and
  // two of value. The raw octets are compared because the unpacked text no longer shows them.
  bool two_octet_alpha = r.p - address == 4 && address[0] == 0x04 && address[1] == 0xD0 &&
                         (address[2] == 0x10 || address[2] == 0x11) && (address[3] == 0x00 || address[3] == 0x01);
  if (!r.Octet(pid)) return false;
  d.protocol_id = ParseProtocolId(pid);
  m.params |= kMsgParamProtocolId;
  if (!ReadDcs(r, d.data_coding)) return false;
  m.params |= kMsgParamDataCoding;
  // Index 29 is TP-PID 0x42. Together with that address and a class-group coding, stored class 3
  // (class 2 on the wire) is turned into stored class 2 (class 1 on the wire).
  if (two_octet_alpha && d.protocol_id == 29 && d.data_coding.type == kDcsTypeMessageClass &&
      d.data_coding.msg_class == 3) {
    d.data_coding.msg_class = 2;
  }
  if (!ReadTime(r, options, d.sc_receive_time)) return false;
  m.params |= kMsgParamScTime;
  return ReadUserData(r, m, {&d.data_coding, &d.header_length, &d.msg_length, d.header, d.msg}, options);
}

// Everything after TP-ST is optional and is announced by the parameter indicator, so a report may
// properly end there.
bool ParseStatusMsg(Reader r, RilMessage& m, const DecodeOptions& options) {
  auto& s = m.status;
  uint8_t fo = 0, mr = 0, st = 0;
  if (!r.Octet(fo)) return false;
  m.type = kMsgTypeInStatus;
  m.flags = FirstOctetFlags(fo, m.type);
  m.params |= kMsgParamType | kMsgParamFlags;
  if (!r.Octet(mr)) return false;
  s.target_msg_reference = mr;
  m.params |= kMsgParamTgtMsgReference;
  if (!ReadAddress(r, s.recipient_address)) return false;
  m.params |= kMsgParamRecipAddress;
  if (!ReadTime(r, options, s.sc_receive_time)) return false;
  // This stamp is that of the message being reported on, hence the target bit instead of
  // kMsgParamScTime.
  m.params |= kMsgParamTgtScTime;
  if (!ReadTime(r, options, s.discharge_time)) return false;
  m.params |= kMsgParamDischargeTime;
  if (!r.Octet(st)) return false;
  auto status = ParseDeliveryStatus(st);
  // ParseDeliveryStatus covers 0x00 to 0x7F completely, so this rejects octets from 0x80 up.
  if (!status) return false;
  s.delivery_status = *status;
  m.params |= kMsgParamDeliveryStatus;
  uint8_t pi = 0;
  // Running out of octets here is success; from here on a missing announced field is a failure.
  if (!r.Octet(pi)) return true;
  if (pi & 0x01) {
    uint8_t pid = 0;
    if (!r.Octet(pid)) return false;
    s.protocol_id = ParseProtocolId(pid);
    m.params |= kMsgParamProtocolId;
  }
  if (pi & 0x02) {
    if (!ReadDcs(r, s.data_coding)) return false;
    m.params |= kMsgParamDataCoding;
  }
  // If bit 0x02 was clear, no data coding is marked and the body is read as octets.
  if (pi & 0x04) {
    return ReadUserData(r, m, {&s.data_coding, &s.header_length, &s.msg_length, s.header, s.msg}, options);
  }
  return true;
}

bool ParseSubmitMsg(Reader r, RilMessage& m, const DecodeOptions& options) {
  auto& s = m.submit;
  uint8_t fo = 0, mr = 0, pid = 0;
  if (!r.Octet(fo)) return false;
  m.type = kMsgTypeOutSubmit;
  m.flags = FirstOctetFlags(fo, m.type);
  m.params |= kMsgParamType | kMsgParamFlags;
  // Indexed by bits 3 and 4 of the first octet, whose order differs from the record's. A first
  // octet of 0x11 gives (0x11 >> 3) & 3 = 2, the relative format.
  static constexpr uint32_t kFormats[4] = {kVpNone, kVpEnhanced, kVpRelative, kVpAbsolute};
  s.vp_format = kFormats[(fo >> 3) & 3];
  m.params |= kMsgParamVpFormat;
  // The message reference must be stepped over but has no field in the submit record.
  if (!r.Octet(mr)) return false;
  if (!ReadAddress(r, s.dest_address)) return false;
  m.params |= kMsgParamDestAddress;
  if (!r.Octet(pid)) return false;
  s.protocol_id = ParseProtocolId(pid);
  m.params |= kMsgParamProtocolId;
  if (!ReadDcs(r, s.data_coding)) return false;
  m.params |= kMsgParamDataCoding;
  // The period sits between TP-DCS and the user data and takes 0, 1 or 7 octets, so a wrong format
  // would shift all that follows.
  switch (s.vp_format) {
    case kVpRelative: {
      uint8_t v = 0;
      if (!r.Octet(v)) return false;
      s.vp = ParseRelativeValidity(v);
      m.params |= kMsgParamVp;
      break;
    }
    case kVpEnhanced:
      // The enhanced form occupies 7 octets however few of them are used, so the cursor moves by
      // the full 7.
      if (r.Left() < 7 || !ParseEnhancedValidity(r.p, 7, s.vp)) return false;
      r.p += 7;
      m.params |= kMsgParamVp;
      break;
    case kVpAbsolute:
      if (!ReadTime(r, options, s.vp)) return false;
      m.params |= kMsgParamVp;
      break;
    default: break;
  }
  return ReadUserData(r, m, {&s.data_coding, &s.header_length, &s.msg_length, s.header, s.msg}, options);
}

// Unlike a submit, the protocol identifier comes before the address here, with the command type
// and the target's message number between them.
bool ParseCommandMsg(Reader r, RilMessage& m) {
  auto& c = m.command;
  uint8_t fo = 0, mr = 0, pid = 0, ct = 0, mn = 0, cdl = 0;
  if (!r.Octet(fo)) return false;
  m.type = kMsgTypeOutCommand;
  m.flags = FirstOctetFlags(fo, m.type);
  m.params |= kMsgParamType | kMsgParamFlags;
  if (!r.Octet(mr) || !r.Octet(pid)) return false;
  c.protocol_id = ParseProtocolId(pid);
  m.params |= kMsgParamProtocolId;
  // Wire values 0 to 3 are stored as 1 to 4; higher ones fail the message.
  if (!r.Octet(ct) || ct > 3) return false;
  c.command_type = ct + 1u;
  m.params |= kMsgParamCommandType;
  if (!r.Octet(mn)) return false;
  c.target_msg_reference = mn;
  m.params |= kMsgParamTgtMsgReference;
  if (!ReadAddress(r, c.dest_address)) return false;
  m.params |= kMsgParamDestAddress;
  // Comparing with Left() keeps the copy inside the input, and an octet's 255 at most fits the 256
  // bytes of `command`.
  if (!r.Octet(cdl) || cdl > r.Left()) return false;
  c.command_length = cdl;
  std::memcpy(c.command, r.p, cdl);
  m.params |= kMsgParamCommandLength | kMsgParamCommand;
  return true;
}

// Used before parsing and after a failure, so a caller never sees fields of an earlier or
// half-read message.
void ClearMessage(RilMessage& m) {
  m = RilMessage{};
  m.size = sizeof(RilMessage);
}

// All bits of the mask must be present; one missing bit is enough to refuse.
uint32_t Require(const RilMessage& m, uint32_t mask) { return (m.params & mask) == mask ? kOk : kEInvalidArg; }

uint32_t EncodeProtocol(uint32_t index, std::string& out) {
  auto octet = ProtocolIdOctet(index);
  if (!octet) return kEInvalidArg;
  Put(out, *octet);
  return kOk;
}

// Appends after the check, so a refused data coding adds nothing to the TPDU.
uint32_t EncodeDcsOctet(const RilMsgDcs& dcs, std::string& out) {
  uint8_t octet = 0;
  uint32_t hr = EncodeDataCoding(dcs, octet);
  if (hr == kOk) Put(out, octet);
  return hr;
}

// Strips one leading "+" or "0" from an address, as the pending status reports keep it.
std::u16string_view ReportAddress(std::u16string_view address) {
  // Applied to stored and reported addresses alike, so "+4917" and "4917" match. One character
  // goes at most: "0049" becomes "049".
  if (!address.empty() && (address[0] == u'+' || address[0] == u'0')) address.remove_prefix(1);
  return address;
}

std::u16string AddressText(const RilAddress& address) {
  // Bounded by the array, so an address without a terminator is not read past its end.
  const char16_t* end = std::find(std::begin(address.address), std::end(address.address), u'\0');
  return std::u16string(address.address, end);
}

// Builds the submit TPDU. `report_parts` is set on the last part of a concatenated message that
// wants a report, and the caller turns it into a pending entry once the PDU is complete.
uint32_t EncodeSubmitMsg(const RilMessage& m, std::string& out, std::optional<uint8_t>& report_parts) {
  if (uint32_t hr = Require(m, kMsgParamType | kMsgParamFlags | kMsgParamDestAddress | kMsgParamProtocolId |
                                   kMsgParamDataCoding | kMsgParamVpFormat | kMsgParamMsgLength);
      hr != kOk) {
    return hr;
  }
  const auto& s = m.submit;
  if (s.vp_format > 3) return kEInvalidArg;
  // The enhanced format is written in the relative form.
  static constexpr uint8_t kVpf[4] = {0x00, 0x10, 0x10, 0x18};
  // 0x01 marks a submit. Both relative and enhanced give 0x10, so a plain message with a relative
  // period starts with 0x11.
  uint32_t fo = 0x01 | kVpf[s.vp_format];
  if (m.flags & kMsgFlagReplyPath) fo |= 0x80;
  if (m.flags & kMsgFlagHeader) fo |= 0x40;
  if (m.flags & kMsgFlagRejectDuplicates) fo |= 0x04;
  if (m.flags & kMsgFlagStatusReportRequested) fo |= 0x20;
  // Recognises a first information element with identifier 0x00 and length 3: header[2] is the
  // reference, header[3] the number of parts and header[4] the number of this part. Five header
  // octets must exist before those are read.
  bool concatenated = (m.flags & kMsgFlagHeader) && (m.flags & kMsgFlagStatusReportRequested) &&
                      (m.params & kMsgParamHeader) && (m.params & kMsgParamHeaderLength) && s.header_length >= 5 &&
                      s.header_length <= kMaxHeader && s.header[0] == 0x00 && s.header[1] == 3;
  bool add_pending = false;
  if (concatenated) {
    // One report per concatenated message is enough, so the request bit is kept on the last part
    // and removed from the others. Of three parts, 1 and 2 lose it and part 3 records a pending
    // count of 3.
    if (s.header[4] == s.header[3]) add_pending = true;
    else fo &= ~0x20u;
  }
  Put(out, fo);
  // The record carries no message reference for a submit, so the octet is written as 0.
  Put(out, 0x00);
  std::string address;
  // EncodeAddress clears its output first, so it needs a string of its own; passing `out` would
  // erase the octets already written.
  if (uint32_t hr = EncodeAddress(s.dest_address, false, address); hr != kOk) return hr;
  out += address;
  if (uint32_t hr = EncodeProtocol(s.protocol_id, out); hr != kOk) return hr;
  if (uint32_t hr = EncodeDcsOctet(s.data_coding, out); hr != kOk) return hr;
  if (m.params & kMsgParamVp) {
    // An absolute period takes 7 octets, the other two formats a single one, matching the bits
    // chosen in kVpf.
    if (s.vp_format == kVpAbsolute) EncodeTimeStamp(s.vp, out);
    else if (s.vp_format != kVpNone) Put(out, EncodeRelativeValidity(s.vp));
  } else if (s.vp_format != kVpNone) {
    return kEInvalidArg;  // the first octet announces a period that would be missing
  }
  if (uint32_t hr = EncodeMsgHeaderAndBody(m.params, m.flags, s.msg_length, s.header_length, s.header, s.msg,
                                           s.data_coding, out);
      hr != kOk) {
    return hr;
  }
  // Left to the end so that a failure above reports no pending part.
  if (add_pending) report_parts = s.header[3];
  return kOk;
}

// Writes the fields in the order in which ParseCommandMsg reads them. The message reference is 0,
// as in a submit.
uint32_t EncodeCommandMsg(const RilMessage& m, std::string& out) {
  if (uint32_t hr = Require(m, kMsgParamType | kMsgParamDestAddress | kMsgParamProtocolId | kMsgParamCommandType |
                                   kMsgParamTgtMsgReference | kMsgParamCommandLength | kMsgParamFlags);
      hr != kOk) {
    return hr;
  }
  const auto& c = m.command;
  uint32_t fo = 0x02;
  if (m.flags & kMsgFlagStatusReportRequested) fo |= 0x20;
  if (m.flags & kMsgFlagHeader) fo |= 0x40;
  Put(out, fo);
  Put(out, 0x00);
  if (uint32_t hr = EncodeProtocol(c.protocol_id, out); hr != kOk) return hr;
  // Record values 1 to 4 go out as 0 to 3; the check also stops 0 from wrapping round in the
  // subtraction.
  if (c.command_type < 1 || c.command_type > 4) return kEInvalidArg;
  Put(out, c.command_type - 1);
  if (c.target_msg_reference > 255) return kEInvalidArg;
  Put(out, c.target_msg_reference);
  std::string address;
  if (uint32_t hr = EncodeAddress(c.dest_address, false, address); hr != kOk) return hr;
  out += address;
  // The array holds 256 octets, but the length octet announces 255 at most.
  if (c.command_length > kMaxCommand || c.command_length > 255) return kEInvalidArg;
  bool data = m.params & kMsgParamCommand;
  // Without the data bit the length must go out as 0, or the receiver would expect octets that do
  // not follow.
  Put(out, data ? c.command_length : 0);
  if (data) out.append(reinterpret_cast<const char*>(c.command), c.command_length);
  return kOk;
}

// Counterpart of ParseDeliverMsg, with the same field order. Which flags are honoured follows the
// deliver meaning of the first octet's bits.
uint32_t EncodeDeliverMsg(const RilMessage& m, std::string& out) {
  if (uint32_t hr = Require(m, kMsgParamType | kMsgParamFlags | kMsgParamOrigAddress | kMsgParamProtocolId |
                                   kMsgParamMsgLength | kMsgParamScTime | kMsgParamDataCoding);
      hr != kOk) {
    return hr;
  }
  const auto& d = m.deliver;
  uint32_t fo = 0x00;
  // Inverted on the wire, as FirstOctetFlags reads it: the bit is set when nothing more is
  // waiting.
  if (!(m.flags & kMsgFlagMoreToSend)) fo |= 0x04;
  if (m.flags & kMsgFlagReplyPath) fo |= 0x80;
  if (m.flags & kMsgFlagHeader) fo |= 0x40;
  if (m.flags & kMsgFlagStatusReportReturned) fo |= 0x20;
  Put(out, fo);
  std::string address;
  if (uint32_t hr = EncodeAddress(d.orig_address, false, address); hr != kOk) return hr;
  out += address;
  if (uint32_t hr = EncodeProtocol(d.protocol_id, out); hr != kOk) return hr;
  if (uint32_t hr = EncodeDcsOctet(d.data_coding, out); hr != kOk) return hr;
  EncodeTimeStamp(d.sc_receive_time, out);
  return EncodeMsgHeaderAndBody(m.params, m.flags, d.msg_length, d.header_length, d.header, d.msg, d.data_coding,
                                out);
}

// Addresses, both time stamps and the status are mandatory; a missing reference is written as 0,
// and the optional tail depends on what the record marks as present.
uint32_t EncodeStatusMsg(const RilMessage& m, std::string& out) {
  if (uint32_t hr = Require(m, kMsgParamType | kMsgParamFlags | kMsgParamRecipAddress | kMsgParamTgtScTime |
                                   kMsgParamDischargeTime | kMsgParamDeliveryStatus);
      hr != kOk) {
    return hr;
  }
  const auto& s = m.status;
  uint32_t fo = 0x02;
  if (!(m.flags & kMsgFlagMoreToSend)) fo |= 0x04;
  if (m.flags & kMsgFlagCausedByCommand) fo |= 0x20;
  if (m.flags & kMsgFlagHeader) fo |= 0x40;
  Put(out, fo);
  uint32_t reference = m.params & kMsgParamTgtMsgReference ? s.target_msg_reference : 0;
  if (reference > 255) return kEInvalidArg;
  Put(out, reference);
  std::string address;
  if (uint32_t hr = EncodeAddress(s.recipient_address, false, address); hr != kOk) return hr;
  out += address;
  EncodeTimeStamp(s.sc_receive_time, out);
  EncodeTimeStamp(s.discharge_time, out);
  // Done after the earlier fields are appended, which does no harm because BuildHexPduMessage
  // discards the TPDU on any error.
  auto status = DeliveryStatusOctet(s.delivery_status);
  if (!status) return kEInvalidArg;
  Put(out, *status);
  // Uses the same bits as ParseStatusMsg: 0x1 protocol, 0x2 data coding, 0x4 user data. With none
  // of them the TPDU ends after TP-ST, without an indicator octet.
  uint32_t pi = (m.params & kMsgParamProtocolId ? 0x1 : 0) | (m.params & kMsgParamDataCoding ? 0x2 : 0) |
                (m.params & kMsgParamMsgLength ? 0x4 : 0);
  if (!pi) return kOk;
  Put(out, pi);
  if (pi & 0x1) {
    if (uint32_t hr = EncodeProtocol(s.protocol_id, out); hr != kOk) return hr;
  }
  if (pi & 0x2) {
    if (uint32_t hr = EncodeDcsOctet(s.data_coding, out); hr != kOk) return hr;
  }
  if (pi & 0x4) {
    return EncodeMsgHeaderAndBody(m.params, m.flags, s.msg_length, s.header_length, s.header, s.msg, s.data_coding,
                                  out);
  }
  return kOk;
}

}  // namespace

// Stores the address as given, whereas Take strips the one it looks for. Callers must therefore
// pass it through ReportAddress first, as BuildHexPduMessage does.
void PendingStatusReports::Add(uint8_t parts, std::u16string address) {
  std::lock_guard lock(mutex_);
  // Reports that never come must not grow the list without end: the oldest entry goes first.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({parts, std::move(address)});
}

// Returns the part count of the oldest entry for the address and removes it, so two messages to
// one number are matched in the order they were added. No match gives nullopt and changes nothing.
std::optional<uint8_t> PendingStatusReports::Take(std::u16string_view address) {
  std::u16string_view wanted = ReportAddress(address);
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->address == wanted) {
      uint8_t parts = it->parts;
      entries_.erase(it);
      return parts;
    }
  }
  return std::nullopt;
}

// The count may be out of date as soon as the lock is released.
size_t PendingStatusReports::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Writes length, type and value. In the service-centre form the length counts octets including the
// type; in the TPDU form it counts the semi-octets of the value. A digit string without usable
// characters is written with no value octets.
uint32_t EncodeAddress(const RilAddress& address, bool service_centre_form, std::string& out) {
  out.clear();
  if (!(address.params & kAddrParamType) || !(address.params & kAddrParamAddress) || address.type >= 7) {
    return kEInvalidArg;
  }
  bool numbered = address.type <= 2;
  // Types 0 to 2 carry a numbering plan and must name a known one; for other types the plan nibble
  // is 0.
  if (numbered && (!(address.params & kAddrParamPlan) || address.plan >= 7)) return kEInvalidArg;
  // Type 1 with plan 1 gives 0x80 | 0x10 | 1 = 0x91, the usual international number.
  uint32_t toa = 0x80 | address.type << 4 | (numbered ? kPlans[address.plan] : 0);
  if (address.type == 5) {
    // Alphanumeric: the GSM default alphabet, packed; the TP length counts the semi-octets used.
    std::u16string text;
    for (size_t i = 0; i < 256 && address.address[i]; ++i) text.push_back(address.address[i]);
    // Eleven septets are 77 bits and fill the 10 octets an address value may take, so longer text
    // is cut instead of refused.
    if (text.size() > 11) text.resize(11);
    std::string codes;
    for (char16_t c : text) codes.push_back(static_cast<char>(UnicodeToGsm(c).value_or('?')));
    std::string packed = PackSeptets(codes, 10);
    // For six characters, 42 bits, the service-centre length is 6 + 1 = 7 octets, while the TPDU
    // length is (42 + 3) / 4 = 11 semi-octets.
    if (service_centre_form) Put(out, static_cast<uint32_t>(packed.size() + 1));
    else Put(out, static_cast<uint32_t>((codes.size() * 7 + 3) / 4));
    Put(out, toa);
    out += packed;
    return kOk;
  }
  std::string digits;
  for (size_t i = 0; i < 256 && address.address[i]; ++i) {
    if (auto nibble = SemiOctet(address.address[i])) digits.push_back(static_cast<char>(*nibble));
  }
  // The length octet cannot announce more than 255 semi-octets (or octets).
  if (digits.size() > 40) return kEInvalidArg;
  size_t n = digits.size();
  // Six digits give 6 in the TPDU form and 3 + 1 = 4 in the service-centre form.
  Put(out, static_cast<uint32_t>(service_centre_form ? (n + 1) / 2 + 1 : n));
  Put(out, toa);
  for (size_t i = 0; i < n; i += 2) {
    uint32_t low = static_cast<uint8_t>(digits[i]);
    // An odd last digit is paired with the filler 0xF, so "123" becomes 0x21 0xF3.
    uint32_t high = i + 1 < n ? static_cast<uint8_t>(digits[i + 1]) : 0xF;
    Put(out, high << 4 | low);
  }
  return kOk;
}

bool ParseAddress(const uint8_t* field, size_t size, bool service_centre_form, RilAddress& address,
                  size_t& consumed) {
  address = RilAddress{};
  if (size < 1) return false;
  size_t length = field[0];
  if (length == 0) {
    // An empty service centre is the length octet alone, but an empty TPDU address still has its
    // type octet. The params stay 0, which tells the caller that no address was given.
    consumed = service_centre_form ? 1 : 2;
    return consumed <= size;
  }
  if (size < 2) return false;
  uint8_t toa = field[1];
  address.type = (toa >> 4) & 7;
  // Type 7 leaves the type bit clear, yet its value is still read as digits.
  if (address.type <= 6) address.params |= kAddrParamType;
  if (address.type <= 2) {
    uint8_t id = toa & 0xF;
    address.plan = 0;
    for (uint32_t i = 0; i < 7; ++i) {
      // An identifier missing from kPlans leaves the plan at 0.
      if (kPlans[i] == id) address.plan = i;
    }
    address.params |= kAddrParamPlan;
  }
  size_t octets;
  if (address.type == 5) {
    // The service-centre length includes the type octet, so that one is taken off; the other form
    // counts semi-octets and rounds up, 11 giving 6 octets.
    octets = service_centre_form ? length - 1 : (length + 1) / 2;
    if (octets + 2 > size) return false;
    static constexpr uint8_t kKrolan[6] = {0x40, 0x4D, 0x64, 0xD3, 0x50, 0x00};
    if (octets == 6 && std::memcmp(field + 2, kKrolan, 6) == 0) {
      std::u16string_view text = u"Krolan";
      std::copy(text.begin(), text.end(), address.address);
    } else {
      size_t septets = octets * 8 / 7;
      // Seven octets can hold 7 or 8 septets, as 7 leave seven spare bits. The length tells them
      // apart: 7 septets are sent as 13 semi-octets and 8 as 14, so an odd length drops the extra
      // one.
      if (octets % 7 == 0 && length % 2 == 1 && septets > 0) --septets;
      septets = std::min<size_t>(septets, 255);
      std::string codes =
          UnpackSeptets(std::string_view(reinterpret_cast<const char*>(field + 2), octets), septets);
      for (size_t i = 0; i < codes.size(); ++i) address.address[i] = GsmToUnicode(static_cast<uint8_t>(codes[i]));
    }
  } else {
    octets = service_centre_form ? length - 1 : (length + 1) / 2;
    if (octets + 2 > size) return false;
    size_t n = 0;
    // Stopping at 255 characters leaves the last of the 256 places for the terminator.
    for (size_t i = 0; i < octets && n < 255; ++i) {
      uint8_t octet = field[2 + i];
      // The low nibble holds the earlier digit, so 0x21 reads as "12".
      for (uint8_t nibble : {static_cast<uint8_t>(octet & 0xF), static_cast<uint8_t>(octet >> 4)}) {
        if (nibble != 0xF && n < 255) address.address[n++] = kSemiOctets[nibble];
      }
    }
  }
  address.params |= kAddrParamAddress;
  // The value plus the length and type octets, already checked against `size`.
  consumed = octets + 2;
  return true;
}

// Produces one TP-DCS octet. Each type requires its own params bits, and `octet` is written on
// success alone.
uint32_t EncodeDataCoding(const RilMsgDcs& dcs, uint8_t& octet) {
  if (!(dcs.params & kDcsParamType)) return kEInvalidArg;
  switch (dcs.type) {
    case kDcsTypeGeneral: {
      uint32_t v = 0;
      if ((dcs.params & kDcsParamFlags) && (dcs.flags & kDcsFlagCompressed)) v |= 0x20;
      if (dcs.params & kDcsParamClass) {
        if (dcs.msg_class < 1 || dcs.msg_class > 4) return kEInvalidArg;
        // The 0x10 bit says that the low two bits are a class. UCS-2 with stored class 1 gives
        // 0x08 | 0x10 | 0 = 0x18.
        v |= 0x10 | (dcs.msg_class - 1);
      }
      if (!(dcs.params & kDcsParamAlphabet)) return kEInvalidArg;
      switch (dcs.alphabet) {
        case kAlphabetDefault: break;
        case kAlphabet8Bit: v |= 0x04; break;
        case kAlphabetUcs2: v |= 0x08; break;
        default: return kEInvalidArg;
      }
      octet = static_cast<uint8_t>(v);
      return kOk;
    }
    case kDcsTypeMessageWaiting: {
      if (!(dcs.params & kDcsParamFlags)) return kEInvalidArg;
      uint32_t v;
      // The discard group carries no alphabet, so none is demanded; the store groups differ by
      // alphabet, 0xD0 for default and 0xE0 for UCS-2.
      if (dcs.flags & kDcsFlagDiscard) {
        v = 0xC0;
      } else {
        if (!(dcs.params & kDcsParamAlphabet)) return kEInvalidArg;
        if (dcs.alphabet == kAlphabetDefault) v = 0xD0;
        else if (dcs.alphabet == kAlphabetUcs2) v = 0xE0;
        else return kEInvalidArg;
      }
      if (dcs.params & kDcsParamIndication) {
        if (dcs.indication < 1 || dcs.indication > 3) return kEInvalidArg;
        // The indication type is kept whether or not it is active, so that a decoded record
        // encodes back to the same octet.
        v |= dcs.indication - 1;
        if (dcs.flags & kDcsFlagIndicationActive) v |= 0x08;
      }
      octet = static_cast<uint8_t>(v);
      return kOk;
    }
    case kDcsTypeMessageClass: return kEInvalidArg;
    default: return kEFail;
  }
}

// Classifies the octet by its high nibble. A false return fails the whole message, since the user
// data cannot be measured without an alphabet.
bool ParseDataCoding(uint8_t d, RilMsgDcs& dcs) {
  dcs = RilMsgDcs{};
  uint8_t g = d >> 4;
  if (g <= 0x3) {
    dcs.type = kDcsTypeGeneral;
    if (d & 0x20) dcs.flags |= kDcsFlagCompressed;
    dcs.params |= kDcsParamType | kDcsParamFlags | kDcsParamAlphabet;
    if (d & 0x10) {
      dcs.msg_class = (d & 3) + 1u;
      dcs.params |= kDcsParamClass;
    }
    switch ((d >> 2) & 3) {
      case 0: dcs.alphabet = kAlphabetDefault; break;
      case 1: dcs.alphabet = kAlphabet8Bit; break;
      case 2: dcs.alphabet = kAlphabetUcs2; break;
      // Alphabet value 3 is reserved.
      default: return false;
    }
    return true;
  }
  if (g >= 0xC && g <= 0xE) {
    dcs.type = kDcsTypeMessageWaiting;
    if (g == 0xC) dcs.flags |= kDcsFlagDiscard;
    // Groups 0xC and 0xD both use the default alphabet and differ in whether the text may be
    // discarded.
    dcs.alphabet = g == 0xE ? kAlphabetUcs2 : kAlphabetDefault;
    if (d & 0x08) dcs.flags |= kDcsFlagIndicationActive;
    dcs.indication = (d & 3) + 1u;
    dcs.params |= kDcsParamType | kDcsParamFlags | kDcsParamAlphabet | kDcsParamIndication;
    return true;
  }
  if (g == 0xF) {
    dcs.type = kDcsTypeMessageClass;
    dcs.alphabet = d & 0x04 ? kAlphabet8Bit : kAlphabetDefault;
    dcs.msg_class = (d & 3) + 1u;
    dcs.params |= kDcsParamType | kDcsParamAlphabet | kDcsParamClass;
    return true;
  }
  // Groups 0x4 to 0xB end here.
  return false;
}

// 5 March 2024, 14:07:09 becomes 42 30 50 41 70 90 00. The zone octet is 0 because the record's
// times are UTC.
void EncodeTimeStamp(const RilSystemTime& t, std::string& out) {
  for (uint32_t v : {uint32_t{t.year}, uint32_t{t.month}, uint32_t{t.day}, uint32_t{t.hour}, uint32_t{t.minute},
                     uint32_t{t.second}}) {
    Put(out, Bcd(v));
  }
  Put(out, 0x00);
}

bool ParseTimeStamp(const uint8_t* f, size_t size, const DecodeOptions& options, RilSystemTime& time) {
  if (size < 7) return false;
  uint32_t yy = Semi(f[0]);
  // Two-digit years from 91 up belong to the 1900s and the rest to the 2000s: 99 is 1999, 24 is
  // 2024.
  int year = yy > 90 ? 1900 + static_cast<int>(yy) : 2000 + static_cast<int>(yy);
  int64_t offset;
  if (options.trust_time_zone) {
    uint8_t z = f[6];
    // The zone is in quarter hours with swapped digits, and bit 0x08 is the sign. 0x40 is 4
    // quarters, +60 minutes; 0x8A is 28 quarters with the sign set, -420 minutes.
    offset = static_cast<int64_t>(((z & 0x7) * 10u + (z >> 4)) * 15u);
    if (z & 0x8) offset = -offset;
  } else {
    // The bias is what must be added to local time to reach UTC, while ToUtc subtracts its offset,
    // so the sign is turned: a bias of -60 becomes +60.
    offset = -static_cast<int64_t>(options.device_bias_minutes);
  }
  return ToUtc(year, Semi(f[1]), Semi(f[2]), Semi(f[3]), Semi(f[4]), Semi(f[5]), offset, time);
}

// Picks the finest of four steps that can hold the duration and rounds up, so a period is not
// shortened below 63 weeks. Month, year and seconds are ignored.
uint8_t EncodeRelativeValidity(const RilSystemTime& d) {
  uint64_t m = uint64_t{d.day} * 1440 + uint64_t{d.hour} * 60 + d.minute;
  auto ceil_div = [](uint64_t a, uint64_t b) { return (a + b - 1) / b; };
  // Handled apart because the formula below would give 0 - 1; the result 0 stands for 5 minutes.
  if (m == 0) return 0;
  if (m <= 720) return static_cast<uint8_t>(ceil_div(m, 5) - 1);
  // 750 minutes give 25 + 119 = 144, and 1440 give 167. The next step starts at two days with 2 +
  // 166 = 168, so the ranges join without a gap.
  if (m <= 1440) return static_cast<uint8_t>(ceil_div(m, 30) + 119);
  if (m <= 43200) return static_cast<uint8_t>(ceil_div(m, 1440) + 166);
  if (m <= 635040) return static_cast<uint8_t>(ceil_div(m, 10080) + 192);
  // 635040 minutes are 63 weeks, the longest period the octet can express.
  return 255;
}

RilSystemTime ParseRelativeValidity(uint8_t v) {
  uint32_t minutes;
  // Inverse of EncodeRelativeValidity: 143 is 12 hours, 167 is 24 hours, 170 is (170 - 166) days,
  // or 4, and 200 is 8 weeks.
  if (v <= 143) minutes = (v + 1u) * 5;
  else if (v <= 167) minutes = (v - 119u) * 30;
  else if (v <= 196) minutes = (v - 166u) * 1440;
  else minutes = (v - 192u) * 10080;
  RilSystemTime t{};
  // A count of days, not a date: 8 weeks are stored as day 56 with month and year 0.
  t.day = static_cast<uint16_t>(minutes / 1440);
  t.hour = static_cast<uint16_t>(minutes % 1440 / 60);
  t.minute = static_cast<uint16_t>(minutes % 60);
  return t;
}

bool ParseEnhancedValidity(const uint8_t* f, size_t size, RilSystemTime& duration) {
  duration = {};
  if (size < 7) return false;
  // The top bit of an indicator octet announces another one, so the value follows the first octet
  // without it. If all six are extended, value is 7 and no case reads it.
  size_t at = 0;
  while (at < 6 && (f[at] & 0x80)) ++at;
  size_t value = at + 1;
  switch (f[0] & 0x7) {
    case 1:
      if (value < 7) duration = ParseRelativeValidity(f[value]);
      break;
    case 2:
      // Whole seconds up to 255, not split into minutes.
      if (value < 7) duration.second = f[value];
      break;
    case 3:
      if (value + 3 <= 7) {
        duration.hour = static_cast<uint16_t>(Semi(f[value]));
        duration.minute = static_cast<uint16_t>(Semi(f[value + 1]));
        duration.second = static_cast<uint16_t>(Semi(f[value + 2]));
      }
      break;
    // With no period given, or a reserved format, the duration stays zero and parsing still
    // succeeds.
    default: break;
  }
  return true;
}

std::optional<uint8_t> ProtocolIdOctet(uint32_t index) {
  if (index >= std::size(kProtocolIds)) return std::nullopt;
  return kProtocolIds[index];
}

uint32_t ParseProtocolId(uint8_t octet) {
  // Octets below 0x20 and from 0xC0 up share index 1, which encodes back to 0x00.
  if (octet < 0x20 || octet >= 0xC0) return 1;
  for (uint32_t i = 0; i < std::size(kProtocolIds); ++i) {
    if (kProtocolIds[i] == octet) return i;
  }
  // Unlisted octets between those limits, such as 0x48, get index 0, which also encodes to 0x00.
  return 0;
}

std::optional<uint8_t> DeliveryStatusOctet(uint32_t index) {
  // Indexes 26 to 33 name ranges and have no single octet, so they yield nullopt and
  // EncodeStatusMsg refuses them.
  if (index >= std::size(kDeliveryStatus)) return std::nullopt;
  return kDeliveryStatus[index];
}

std::optional<uint32_t> ParseDeliveryStatus(uint8_t octet) {
  if (octet >= 0x80) return std::nullopt;
  // Index 0 holds 0xFF, which the check above has already refused, so the search starts at 1.
  for (uint32_t i = 1; i < std::size(kDeliveryStatus); ++i) {
    if (kDeliveryStatus[i] == octet) return i;
  }
  for (const auto& range : kStatusRanges) {
    if (octet >= range.low && octet <= range.high) return range.index;
  }
  return std::nullopt;
}

// Broadcast counterpart of ParseDataCoding. It has no failure result: unassigned codes fall back
// to the default alphabet. `prefix` is the length of a language indication in front of the text,
// counted in characters for 7-bit text and in octets for UCS-2.
void ParseBroadcastDataCoding(uint8_t d, RilMsgDcs& dcs, size_t& prefix) {
  dcs = RilMsgDcs{};
  prefix = 0;
  uint8_t g = d >> 4, low = d & 0xF;
  auto language = [&](uint32_t mask) {
    dcs.type = kDcsTypeLanguage;
    dcs.language = mask;
    dcs.params |= kDcsParamType | kDcsParamLanguage | kDcsParamAlphabet;
  };
  if (g == 0x0) {
    // Each language of this group has its own bit: low 0 gives 0x2 and low 14 gives 0x8000, while
    // 15 means unspecified, 0x1.
    language(low == 15 ? 0x1 : 0x2u << low);
    dcs.alphabet = kAlphabetDefault;
  } else if (g == 0x1) {
    language(0x1);
    dcs.alphabet = kAlphabetDefault;
    if (low == 0) prefix = 3;
    else if (low == 1) {
      dcs.alphabet = kAlphabetUcs2;
      prefix = 2;
    }
  } else if (g == 0x2) {
    // The first language of this group takes the next free bit after 0x8000.
    language(low == 0 ? 0x10000 : 0x1);
    dcs.alphabet = kAlphabetDefault;
  } else if (g == 0x3 || (g >= 0x8 && g <= 0xB)) {
    language(0x1);
    dcs.alphabet = kAlphabetDefault;
  } else if (g == 0xF) {
    dcs.type = kDcsTypeGeneral;
    dcs.alphabet = d & 0x04 ? kAlphabet8Bit : kAlphabetDefault;
    dcs.params |= kDcsParamType | kDcsParamAlphabet;
    // A class of 0 is left unmarked in this group.
    if (d & 3) {
      dcs.msg_class = (d & 3) + 1u;
      dcs.params |= kDcsParamClass;
    }
  } else {
    dcs.type = kDcsTypeGeneral;
    dcs.params |= kDcsParamType | kDcsParamAlphabet | kDcsParamFlags;
    if (d & 0x20) dcs.flags |= kDcsFlagCompressed;
    if (d & 0x10) {
      dcs.msg_class = (d & 3) + 1u;
      dcs.params |= kDcsParamClass;
    }
    // The reserved value 3 reads as the default alphabet, where ParseDataCoding would refuse it.
    static constexpr uint32_t kAlphabets[4] = {kAlphabetDefault, kAlphabet8Bit, kAlphabetUcs2, kAlphabetDefault};
    dcs.alphabet = kAlphabets[(d >> 2) & 3];
  }
}

uint32_t BuildHexPduMessage(const RilMessage& m, size_t hex_limit, std::string& hex, uint32_t& tpdu_length,
                            PendingStatusReports* pending) {
  // Both outputs are reset first, so a failed call leaves an empty text and a length of 0.
  hex.clear();
  tpdu_length = 0;
  std::string sc;
  if (m.params & kMsgParamServiceCentre) {
    if (uint32_t hr = EncodeAddress(m.service_centre, true, sc); hr != kOk) return hr;
  } else {
    // A single zero length octet says that no service centre is given here, and the modem uses its
    // stored one.
    sc.assign(1, '\0');
  }
  if (sc.size() >= kWorkBuffer) return kEAbort;
  std::string tpdu;
  uint32_t hr;
  // A pending entry is added only once the whole PDU is known to be good.
  std::optional<uint8_t> report_parts;
  // A record whose type bit is clear is treated as type 0 and refused by the default case.
  switch (m.params & kMsgParamType ? m.type : 0) {
    case kMsgTypeInDeliver: hr = EncodeDeliverMsg(m, tpdu); break;
    case kMsgTypeInStatus: hr = EncodeStatusMsg(m, tpdu); break;
    case kMsgTypeOutSubmit: hr = EncodeSubmitMsg(m, tpdu, report_parts); break;
    case kMsgTypeOutCommand: hr = EncodeCommandMsg(m, tpdu); break;
    case kMsgTypeOutRaw:
      // Raw messages skip the field checks: the caller's octets go out unchanged once their count
      // fits the array.
      if (!(m.params & kMsgParamMsgLength) || m.raw.msg_length > kMaxMsg) return kEFail;
      tpdu.assign(reinterpret_cast<const char*>(m.raw.msg), m.raw.msg_length);
      hr = kOk;
      break;
    default: return kEFail;
  }
  if (hr != kOk) return hr;
  // Each octet becomes two digits, so the caller's limit is compared with twice the size.
  if (sc.size() + tpdu.size() > kWorkBuffer || 2 * (sc.size() + tpdu.size()) > hex_limit) return kEFail;
  hex = BytesToHex(sc + tpdu);
  // Excludes the service-centre octets, as the length argument of the PDU-mode send command
  // expects.
  tpdu_length = static_cast<uint32_t>(tpdu.size());
  if (pending && report_parts) {
    pending->Add(*report_parts, std::u16string(ReportAddress(AddressText(m.submit.dest_address))));
  }
  return kOk;
}

// Reads an optional service centre and one TPDU. `incoming` is needed because the same type bits
// mean different messages in each direction. On failure the record is returned cleared.
uint32_t ParseHexPduMessage(std::string_view text, bool incoming, bool service_centre_present, RilMessage& m,
                            const DecodeOptions& options) {
  ClearMessage(m);
  std::string_view hex = text;
  if (!text.empty() && text[0] == '+') {
    // In this form the service centre is plain text, "+" and 11 more characters, and the
    // hexadecimal TPDU follows directly.
    if (text.size() < 12) return kEFail;
    RilAddress& sc = m.service_centre;
    for (size_t i = 0; i < 12; ++i) sc.address[i] = static_cast<char16_t>(static_cast<uint8_t>(text[i]));
    sc.type = 1;
    sc.plan = 1;
    sc.params = kAddrParamType | kAddrParamPlan | kAddrParamAddress;
    m.params |= kMsgParamServiceCentre;
    hex = text.substr(12);
    // The number has been taken from the text already, so the first TPDU octet must not be read as
    // another address.
    service_centre_present = false;
  }
  auto bytes = HexToBytesAnyCase(hex);
  if (!bytes || bytes->empty()) {
    ClearMessage(m);
    return kEFail;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes->data());
  const uint8_t* end = p + bytes->size();
  if (service_centre_present) {
    size_t consumed = 0;
    if (!ParseAddress(p, bytes->size(), true, m.service_centre, consumed)) {
      ClearMessage(m);
      return kEFail;
    }
    // An empty service-centre field parses well but leaves its params 0, and the record then says
    // that none was given.
    if (m.service_centre.params & kAddrParamAddress) m.params |= kMsgParamServiceCentre;
    p += consumed;
  }
  bool ok = false;
  if (p < end) {
    Reader r{p, end};
    // Value 2 is a status report when incoming and a command when outgoing; 0 is valid incoming
    // only, 1 outgoing only, and 3 is refused.
    switch (*p & 0x3) {
      case 0: ok = incoming && ParseDeliverMsg(r, m, options); break;
      case 1: ok = !incoming && ParseSubmitMsg(r, m, options); break;
      case 2: ok = incoming ? ParseStatusMsg(r, m, options) : ParseCommandMsg(r, m); break;
      default: break;
    }
  }
  if (!ok) {
    ClearMessage(m);
    return kEFail;
  }
  return kOk;
}

// Reads one broadcast page: serial number, message identifier, data coding and page octet, six in
// all, then the text.
uint32_t ParseCellBroadcastPdu(std::string_view hex, RilMessage& m) {
  ClearMessage(m);
  auto bytes = HexToBytesAnyCase(hex);
  if (!bytes || bytes->size() < 6) return kEFail;
  const auto* o = reinterpret_cast<const uint8_t*>(bytes->data());
  auto& b = m.broadcast;
  uint32_t serial = uint32_t{o[0]} << 8 | o[1];
  static constexpr uint32_t kScopes[4] = {1, 3, 4, 2};
  // The serial number splits into 2 bits of scope, 10 of code and 4 of update number. 0xC011 gives
  // scope bits 3, stored as 2, message code 1 and update 1.
  b.geo_scope = kScopes[serial >> 14];
  b.msg_code = (serial >> 4) & 0x3FF;
  b.update_number = serial & 0xF;
  b.id = uint32_t{o[2]} << 8 | o[3];
  size_t prefix = 0;
  ParseBroadcastDataCoding(o[4], b.data_coding, prefix);
  b.total_pages = o[5] & 0xF;
  // 0x13 is page 1 of 3. A zero in either half makes the message a single page.
  b.page_number = o[5] >> 4;
  if (b.total_pages == 0 || b.page_number == 0) b.total_pages = b.page_number = 1;
  size_t header = 6 + prefix;
  if (b.data_coding.alphabet == kAlphabetDefault && prefix) {
    // The language indication of 7-bit text is three characters (two letters and CR), not three
    // octets: the text after it is unpacked and packed again from its first septet, so that it
    // starts on an octet as every other message does.
    std::string_view packed(bytes->data() + 6, bytes->size() - 6);
    // 82 octets hold 93 septets. Without the three of the prefix 90 remain, which pack into 79
    // octets.
    std::string codes = UnpackSeptets(packed, packed.size() * 8 / 7);
    std::string text = PackSeptets(codes.size() > prefix ? std::string_view(codes).substr(prefix) : "", kMaxMsg);
    std::memcpy(b.msg, text.data(), text.size());
    b.msg_length = static_cast<uint32_t>(text.size());
  } else {
    // A PDU that ends inside the header or prefix gives an empty text, and the clamped offset
    // below keeps the source pointer within the buffer.
    size_t length = bytes->size() > header ? std::min(bytes->size() - header, kMaxMsg) : 0;
    std::memcpy(b.msg, o + std::min(header, bytes->size()), length);
    b.msg_length = static_cast<uint32_t>(length);
  }
  m.type = kMsgTypeBcGeneral;
  m.params = kMsgParamType | kMsgParamDataCoding | kMsgParamGeoScope | kMsgParamMsgCode | kMsgParamUpdateNumber |
             kMsgParamId | kMsgParamTotalPages | kMsgParamPageNumber | kMsgParamMsgLength | kMsgParamMsg;
  return kOk;
}

// Compares exactly `count` characters and does not stop at a terminator, so both arrays must be
// that long. The order is by code unit, and a count of 0 is equal.
int CompareWideChars(const char16_t* first, const char16_t* second, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
  }
  return 0;
}

// Gives a one-byte-per-character text of at most `limit` bytes. Types without a shared text
// layout, such as commands, raw messages and broadcasts, give an empty string.
std::string MessageText(const RilMessage& m, size_t limit) {
  const RilMsgDcs* dcs = nullptr;
  const uint8_t* msg = nullptr;
  uint32_t length = 0;
  switch (m.type) {
    case kMsgTypeInDeliver: dcs = &m.deliver.data_coding; msg = m.deliver.msg; length = m.deliver.msg_length; break;
    case kMsgTypeInStatus: dcs = &m.status.data_coding; msg = m.status.msg; length = m.status.msg_length; break;
    case kMsgTypeOutSubmit: dcs = &m.submit.data_coding; msg = m.submit.msg; length = m.submit.msg_length; break;
    default: return {};
  }
  if (!(m.params & kMsgParamMsg)) return {};
  std::string out;
  switch (dcs->alphabet) {
    case kAlphabetDefault: {
      // msg_length counts septets here, and the cap of 585 keeps the unpacking within msg even if
      // a caller filled the record with a larger value.
      size_t septets = std::min<size_t>(length, kMaxMsg * 8 / 7);
      std::string codes = UnpackSeptets(
          std::string_view(reinterpret_cast<const char*>(msg), std::min(SeptetOctets(septets), kMaxMsg)), septets);
      for (char c : codes) {
        if (out.size() >= limit) break;
        char16_t u = GsmToUnicode(static_cast<uint8_t>(c));
        out.push_back(static_cast<char>(u & 0xFF));
      }
      break;
    }
    case kAlphabet8Bit:
      out.assign(reinterpret_cast<const char*>(msg), std::min<size_t>({length, kMaxMsg, limit}));
      break;
    case kAlphabetUcs2:
      for (size_t i = 0; i < length && 2 * i + 1 < kMaxMsg && out.size() < limit; ++i) {
        // The high octet comes first. Characters with a non-zero high octet do not fit in one byte
        // and become a space.
        out.push_back(msg[2 * i] ? ' ' : static_cast<char>(msg[2 * i + 1]));
      }
      break;
    // A status report with user data but no data coding has alphabet 0 and ends up here with an
    // empty text.
    default: break;
  }
  return out;
}

}  // namespace ril::sms
