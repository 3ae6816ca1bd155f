// Helpers of the codec tests: records built field by field, hex, and the record's text.
#pragma once

#include <string>
#include <string_view>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/sms/codec/codec.h"

namespace ril::sms::testing {

// The record starts zeroed and at most 255 units are copied, so the units after a shorter number
// stay zero and Text() can find its end. A leading '+' is stored like any other character.
inline RilAddress Address(std::u16string_view text, uint32_t type = 1, uint32_t plan = 1) {
  RilAddress a{};
  a.type = type;
  a.plan = plan;
  a.params = kAddrParamType | kAddrParamPlan | kAddrParamAddress;
  for (size_t i = 0; i < text.size() && i < 255; ++i) a.address[i] = text[i];
  return a;
}

// Stops at the first zero unit, or at the end of the array if there is none.
inline std::u16string Text(const RilAddress& a) {
  std::u16string out;
  for (char16_t c : a.address) {
    if (!c) break;
    out.push_back(c);
  }
  return out;
}

// Classes are stored one higher than their number, since 0 here means no class and leaves
// kDcsParamClass unset: passing 2 gives class 1.
inline RilMsgDcs Dcs(uint32_t alphabet, uint32_t msg_class = 0) {
  RilMsgDcs d{};
  d.type = kDcsTypeGeneral;
  d.alphabet = alphabet;
  d.params = kDcsParamType | kDcsParamAlphabet;
  if (msg_class) {
    d.msg_class = msg_class;
    d.params |= kDcsParamClass;
  }
  return d;
}

// A submit of `text` (GSM characters for the default alphabet, bytes otherwise).
inline RilMessage Submit(std::u16string_view to, std::string_view text, uint32_t alphabet = kAlphabetDefault) {
  RilMessage m{};
  m.type = kMsgTypeOutSubmit;
  // No header bits are set here; a test that adds a header must set the flag, the params and the
  // length itself.
  m.params = kMsgParamType | kMsgParamFlags | kMsgParamDestAddress | kMsgParamProtocolId | kMsgParamDataCoding |
             kMsgParamVpFormat | kMsgParamMsgLength | kMsgParamMsg;
  m.submit.dest_address = Address(to);
  m.submit.data_coding = Dcs(alphabet);
  if (alphabet == kAlphabetDefault) {
    std::string codes;
    // A character without a GSM code becomes '?', so the septet count still equals the text
    // length.
    for (char c : text) codes.push_back(static_cast<char>(UnicodeToGsm(static_cast<char16_t>(c)).value_or('?')));
    std::string packed = PackSeptets(codes, kMaxMsg);
    std::copy(packed.begin(), packed.end(), m.submit.msg);
    // Counts septets, not packed octets: "hellohello" gives 10, though it fills only 9 octets.
    m.submit.msg_length = static_cast<uint32_t>(codes.size());
  } else {
    std::copy(text.begin(), text.end(), m.submit.msg);
    // UCS2 length is in 16-bit units, so 6 bytes give 3.
    m.submit.msg_length = static_cast<uint32_t>(alphabet == kAlphabetUcs2 ? text.size() / 2 : text.size());
  }
  return m;
}

// The user data of a record as UTF-8 (default alphabet, 8-bit as bytes, UCS2).
inline std::string Utf8Text(const RilMsgDcs& dcs, const uint8_t* msg, uint32_t length) {
  std::u16string units;
  if (dcs.alphabet == kAlphabetDefault) {
    // Rounds up to whole octets: 10 septets need (70 + 7) / 8 = 9.
    std::string codes = UnpackSeptets(std::string_view(reinterpret_cast<const char*>(msg), (length * 7 + 7) / 8), length);
    for (char c : codes) units.push_back(GsmToUnicode(static_cast<uint8_t>(c)));
  } else if (dcs.alphabet == kAlphabetUcs2) {
    // High octet first: 0x20 0xAC becomes U+20AC, the euro sign.
    for (uint32_t i = 0; i < length; ++i) units.push_back(static_cast<char16_t>(msg[2 * i] << 8 | msg[2 * i + 1]));
  } else {
    return std::string(reinterpret_cast<const char*>(msg), length);
  }
  auto utf8 = FromUnicode(Encoding::Utf8, units, 4096);
  // A failed conversion gives the same empty string as an empty message.
  return utf8 ? *utf8 : std::string();
}

inline std::string Hex(std::string_view bytes) { return BytesToHex(bytes); }

}  // namespace ril::sms::testing
