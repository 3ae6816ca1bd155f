/*
 * Builds the bytes sent back to the SIM: result records for terminal responses, the data items
 * that go with them, and envelopes for events and menu choices. Record functions copy the
 * command's identity and add a result, and TerminalResponseBytes joins such a record with its
 * items and has them encoded. The functions keep no state, and lengths inside the fixed envelopes
 * are written by hand, so they have to change together with the content.
 */
#include "radio/services/stk/response.h"

#include <cstring>

#include "radio/ril/families/toolkit/toolkit.h"
#include "radio/services/stk/text.h"

namespace stk {

// Only a plain success is changed, and only if an icon was present but not shown; other results
// pass through.
uint8_t ApplyIconRule(uint8_t result, IconState icons) {
  return result == kResultOk && icons.present && !icons.displayed ? kResultOkIconNotShown : result;
}

RilSimToolkitRsp ResponseRecord(const CTlvCmdDetail& command, uint8_t result) {
  RilSimToolkitRsp r;
  r.id = command.Number();
  r.tag = command.Tag();
  r.type = command.Type();
  r.qualifier = command.Qualifier();
  r.response = result;
  return r;
}

RilSimToolkitRsp ResponseRecordWithInfo(const CTlvCmdDetail& command, uint8_t result, uint8_t info) {
  RilSimToolkitRsp r = ResponseRecord(command, result);
  r.params = 0x3F;
  r.additional = info;
  return r;
}

void AppendLength(std::vector<uint8_t>& out, size_t length) {
  // Lengths up to 127 take one byte and 128 to 255 take the prefix 0x81: 200 becomes 81 C8. The
  // callers stay at 255 or below.
  if (length >= 128) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(length));
}

std::vector<uint8_t> ItemIdentifierItem(uint8_t id) { return {0x90, 0x01, id}; }

std::vector<uint8_t> InputTextItem(uint8_t qualifier, std::u16string_view text) {
  uint8_t coding;
  std::string coded;
  // The UCS-2 bit is tested first and wins over packing: qualifier 0x0A gives coding 0x08.
  if (qualifier & 0x02) {
    coding = 0x08;
    coded = UnicodeToUcs2(text);
  } else if (qualifier & 0x08) {
    coding = 0x00;
    coded = UnicodeToGsmPacked(text);
  } else {
    coding = 0x04;
    coded = UnicodeToGsm(text);
  }
  // A text string item holds at most 255 value bytes.
  if (coded.size() > 254) coded.resize(254);
  std::vector<uint8_t> out{0x8D};
  // The coding byte counts too, so two coded bytes give 8D 03 04 followed by the two bytes.
  AppendLength(out, coded.size() + 1);
  out.push_back(coding);
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

std::vector<uint8_t> KeyTextItem(uint8_t qualifier, std::u16string_view text) {
  // An empty answer is an item of length 0, without even a coding byte.
  if (text.empty()) return {0x8D, 0x00};
  bool ucs2 = qualifier & 0x02;
  std::string coded = ucs2 ? UnicodeToUcs2(text) : UnicodeToGsm(text);
  // 254 is even, so UCS-2 text is cut between characters' 2-byte units: 127 of them fit.
  if (coded.size() > 254) coded.resize(254);
  std::vector<uint8_t> out{0x8D};
  AppendLength(out, coded.size() + 1);
  out.push_back(ucs2 ? 0x08 : 0x04);
  out.insert(out.end(), coded.begin(), coded.end());
  // For yes/no questions the first coded byte is overwritten with 1 or 0: in 8-bit coding, Y turns
  // 8D 02 04 59 into 8D 02 04 01.
  if (qualifier & 0x04) {
    if (text == u"Y") out[out.size() - coded.size()] = 0x01;
    else if (text == u"N") out[out.size() - coded.size()] = 0x00;
  }
  return out;
}

namespace {
std::vector<uint8_t> CallEvent(uint8_t event, uint8_t source) {
  // The second byte, 0x0A, counts the ten bytes after it: 3 for the event, 4 for the devices and 3
  // for the last item.
  return {0xD6, 0x0A, 0x99, 0x01, event, 0x82, 0x02, source, 0x81, 0x9C, 0x01, 0x80};
}
}  // namespace

// Written out separately because its last byte is 0x00, where CallEvent puts 0x80.
std::vector<uint8_t> EventMtCall() { return {0xD6, 0x0A, 0x99, 0x01, 0x00, 0x82, 0x02, 0x83, 0x81, 0x9C, 0x01, 0x00}; }
std::vector<uint8_t> EventCallConnected(uint8_t source) { return CallEvent(0x01, source); }
std::vector<uint8_t> EventCallDisconnected(uint8_t source) { return CallEvent(0x02, source); }
std::vector<uint8_t> EventUserActivity() { return {0xD6, 0x07, 0x99, 0x01, 0x04, 0x82, 0x02, 0x82, 0x81}; }
std::vector<uint8_t> EventBrowserTermination() {
  return {0xD6, 0x0A, 0x99, 0x01, 0x08, 0x82, 0x02, 0x82, 0x81, 0xB4, 0x01, 0x00};
}

std::vector<uint8_t> EventLanguageSelection(std::u16string_view language) {
  // Takes exactly two characters and fills up with spaces, so the fixed length 0x0B holds: "e"
  // gives 65 20.
  auto c = [&](size_t i) { return static_cast<uint8_t>(i < language.size() ? language[i] : u' '); };
  return {0xD6, 0x0B, 0x99, 0x01, 0x07, 0x82, 0x02, 0x82, 0x81, 0xAD, 0x02, c(0), c(1)};
}

std::vector<uint8_t> MenuSelection(uint8_t item, bool help) {
  // The length is 7 without help and 9 with it, because the help item appended below adds two
  // bytes.
  std::vector<uint8_t> out{0xD3, static_cast<uint8_t>(help ? 0x09 : 0x07), 0x82, 0x02, 0x01, 0x81, 0x90, 0x01, item};
  if (help) {
    out.push_back(0x15);
    out.push_back(0x00);
  }
  return out;
}

std::vector<uint8_t> TerminalResponseBytes(const RilSimToolkitRsp& r, std::span<const uint8_t> details) {
  std::vector<uint8_t> in(sizeof r);
  // The record is copied as raw memory with the details right behind it, so its layout is part of
  // the input format.
  std::memcpy(in.data(), &r, sizeof r);
  in.insert(in.end(), details.begin(), details.end());
  std::string out = ril::toolkit::TerminalResponse(in);
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace stk
