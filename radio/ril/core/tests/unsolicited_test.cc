// Unsolicited results as records: registration with repeats and denied mapping, ring types,
// caller id validity, call progress bounds, USSD schemes, SIM file changes, packet contexts.
#include <gtest/gtest.h>

#include <cstring>

#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/core/response.h"

namespace ril {
namespace {

// Runs one piece of text through ParseUnsolicited against the caller's state, so whatever a line
// changes there is seen by the next call in the same test. Without ok a failed parse fails the
// test; with ok the outcome is only handed back, which is how rejected input is checked. The
// consumed count is dropped.
Response ParseOne(const std::string& text, ParserState& state, bool* ok = nullptr) {
  Response r;
  r.text = text;
  size_t consumed = 0;
  bool got = ParseUnsolicited(r, state, consumed);
  if (ok) *ok = got;
  else EXPECT_TRUE(got) << text;
  return r;
}

// Reads the 32-bit value at position index, counted in dwords, in host byte order. Nothing checks
// the size, so the blob must hold at least (index + 1) * 4 bytes; index 3 reads bytes 12 to 15.
uint32_t Dword(const std::string& blob, size_t index = 0) {
  uint32_t v = 0;
  std::memcpy(&v, blob.data() + index * 4, 4);
  return v;
}

TEST(Unsolicited, RegistrationRepeatsAndDenied) {
  ParserState st;
  Response a = ParseOne("\r\n+CREG: 1\r\n", st);
  EXPECT_EQ(a.code, kNotifyRegStatusChanged);
  EXPECT_EQ(Dword(a.data), 2u);
  EXPECT_FALSE(a.no_broadcast);
  // The identical line with the same state still parses, but the repeat is flagged so that it is
  // not broadcast. A fresh ParserState here would hide that.
  Response b = ParseOne("\r\n+CREG: 1\r\n", st);
  EXPECT_TRUE(b.no_broadcast);
  Response denied = ParseOne("\r\n+CREG: 3\r\n", st);
  EXPECT_EQ(Dword(denied.data), 1u);
  // With this bit set, status 0 is expected to come out as 1, the same value that status 3 gave
  // without it.
  st.network_option_flags = 0x8;
  Response denied2 = ParseOne("\r\n+CREG: 0\r\n", st);
  EXPECT_EQ(Dword(denied2.data), 1u);
  // Both quoted fields are hexadecimal and land in the state as numbers, so the leading zeros of
  // 00C0FFEE vanish.
  Response loc = ParseOne("\r\n+CREG: 5,\"1A2B\",\"00C0FFEE\"\r\n", st);
  EXPECT_EQ(Dword(loc.data), 5u);
  EXPECT_EQ(st.last_location_area, 0x1A2Bu);
  EXPECT_EQ(st.last_cell_id, 0xC0FFEEu);
  Response g = ParseOne("\r\n+CGREG: 1\r\n", st);
  EXPECT_EQ(g.code, kNotifyGprsRegStatusChanged);
}

TEST(Unsolicited, RingTypes) {
  ParserState st;
  Response voice = ParseOne("\r\n+CRING: VOICE\r\n", st);
  auto ring = FromBlob<RilRingInfo>(voice.data);
  EXPECT_EQ(ring.call_type, 1u);
  Response rel = ParseOne("\r\n+CRING: REL ASYNC\r\n", st);
  ring = FromBlob<RilRingInfo>(rel.data);
  EXPECT_EQ(ring.call_type, 2u);
  EXPECT_EQ(ring.service.synchronous, 0u);
  EXPECT_EQ(ring.service.transparent, 0u);
  EXPECT_EQ(st.ringing_line, 0);
  ring = FromBlob<RilRingInfo>(ParseOne("\r\n+CRING: AUX VOICE\r\n", st).data);
  EXPECT_EQ(ring.call_type, 1u);
  EXPECT_EQ(ring.address_id, 0u);
  EXPECT_EQ(st.ringing_line, 1);
  // This ring leaves the main record's data empty and delivers its notification through extra. The
  // size is asserted first because extra[0] is read next.
  Response video = ParseOne("\r\n+CRING: SYNC\r\n", st);
  EXPECT_TRUE(video.data.empty());
  ASSERT_EQ(video.extra.size(), 1u);
  EXPECT_EQ(video.extra[0].code, kNotifyVideoCall);
}

TEST(Unsolicited, CallerIdValidity) {
  ParserState st;
  Response a = ParseOne("\r\n+CLIP: \"+4912345\",145,,,\"\",3\r\n", st);
  auto info = FromBlob<RilRemotePartyInfo>(a.data);
  EXPECT_EQ(info.validity, 3u);
  EXPECT_EQ(std::u16string(info.address.address), u"4912345");
  // The switch changes only the reported value: 3 on the wire was 3 above and becomes 4 here. A 4
  // on the wire is still refused below.
  st.cli_validity_switch = true;
  info = FromBlob<RilRemotePartyInfo>(ParseOne("\r\n+CLIP: \"1\",129,,,\"\",3\r\n", st).data);
  EXPECT_EQ(info.validity, 4u);
  bool ok = true;
  ParseOne("\r\n+CLIP: \"1\",129,,,\"\",4\r\n", st, &ok);
  EXPECT_FALSE(ok);
}

TEST(Unsolicited, CallWaitingClass) {
  ParserState st;
  auto info = FromBlob<RilCallWaitingInfo>(ParseOne("\r\n+CCWA: \"555\",129,89\r\n", st).data);
  EXPECT_EQ(info.call_type, 1u);
  EXPECT_EQ(info.address_id, 1u);
}

TEST(Unsolicited, CallProgressBounds) {
  ParserState st;
  struct Row { const char* text; bool ok; };
  // Each rejected row pushes one field too high: 10 in the second, 12 in the first, 10 in the
  // sixth.
  const Row rows[] = {
      {"\r\n%CPI: 1,4,0,1,1,0,\"123\",129\r\n", true},
      {"\r\n%CPI: 1,10,0,1\r\n", false},
      {"\r\n%CPI: 12,4,0,1\r\n", false},
      {"\r\n%CPI: 1,4,0,1,1,10\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    bool ok = false;
    ParseOne(row.text, st, &ok);
    EXPECT_EQ(ok, row.ok);
  }
  auto call = FromBlob<RilCallInfo>(ParseOne("\r\n%CPI: 1,4,0,1,1,0,\"123\",129\r\n", st).data);
  EXPECT_EQ(call.status, 2u);
  EXPECT_EQ(call.direction, 1u);
  EXPECT_EQ(call.call_type, 1u);
  EXPECT_TRUE(call.params & 0x20);
}

TEST(Unsolicited, UssdSchemes) {
  ParserState st;
  Response plain = ParseOne("\r\n+CUSD: 0,\"Balance\",15\r\n", st);
  EXPECT_EQ(plain.code, kNotifySupServiceData);
  // The text starts 12 bytes into the blob and is read up to its terminating zero, so the parser
  // has to write one.
  std::u16string text(reinterpret_cast<const char16_t*>(plain.data.data() + 12));
  EXPECT_EQ(text, u"Balance");
  // Under scheme 72 every four hex digits form one UTF-16 unit: 0048 is H and 0069 is i.
  Response ucs2 = ParseOne("\r\n+CUSD: 0,\"00480069\",72\r\n", st);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ucs2.data.data() + 12)), u"Hi");
  Response ended = ParseOne("\r\n+CUSD: 2\r\n", st);
  EXPECT_EQ(ended.code, kNotifySupServiceData);
  ASSERT_EQ(ended.extra.size(), 1u);
  EXPECT_EQ(ended.extra[0].code, kNotifyUssdEnded);
  // The end notification, carried in extra until now, becomes the main record's code once this is
  // set.
  st.disable_terminate_ussd = true;
  EXPECT_EQ(ParseOne("\r\n+CUSD: 2\r\n", st).code, kNotifyUssdEnded);
  EXPECT_EQ(ParseOne("\r\n+CUSD: 1\r\n", st).code, 0x80000005u);
}

TEST(Unsolicited, SimFileChanges) {
  ParserState st;
  struct Row { const char* text; int32_t value; };
  const Row rows[] = {{"\r\n+COTA: FFFF\r\n", -4}, {"\r\n+COTA: 6F3A\r\n", -3},
                      {"\r\n+COTA: 6F40\r\n", -1}, {"\r\n+COTA: 6F14\r\n", 0x6F14}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Dword returns unsigned, so the cast is needed for the negative rows: -4 is stored as
    // 0xFFFFFFFC.
    EXPECT_EQ(static_cast<int32_t>(Dword(ParseOne(row.text, st).data)), row.value);
  }
}

TEST(Unsolicited, PacketContextIdsAreBounded) {
  ParserState st;
  bool ok = true;
  ParseOne("\r\n+PCD: 7,1\r\n", st, &ok);
  EXPECT_FALSE(ok);
  ParseOne("\r\n+PCD: 0,1\r\n", st, &ok);
  EXPECT_FALSE(ok);
  // Context 2 maps to bit 1, giving 0x2. The exact match also shows that the refused ids 7 and 0
  // left no bits behind.
  ParseOne("\r\n+PCD: 2,1\r\n", st);
  EXPECT_EQ(st.active_context_mask, 0x2u);
  Response off = ParseOne("\r\n+PCD: 2,0\r\n", st);
  EXPECT_EQ(off.code, kNotifyDisconnect);
  EXPECT_EQ(st.active_context_mask, 0u);
}

TEST(Unsolicited, ModemRestartAndStoredMessages) {
  ParserState st;
  EXPECT_TRUE(ParseOne("\r\nAT-Command Interpreter ready\r\n", st).modem_restarted);
  Response m = ParseOne("\r\n+CMTI: \"SM\",3\r\n", st);
  EXPECT_EQ(m.code, kNotifyMessageStored);
  EXPECT_EQ(Dword(m.data, 2), 2u);
  EXPECT_EQ(Dword(m.data, 3), 3u);
  // The 3 counts bytes, not characters, so six hex digits follow.
  Response pdu = ParseOne("\r\n+CMT: ,3\r\n0102AB\r\n", st);
  EXPECT_EQ(pdu.code, kNotifyMessage);
  EXPECT_EQ(pdu.data, std::string("\x01\x02\xAB", 3));
  bool ok = true;
  // Three bytes are announced but only two arrive, with no closing line break, so the parse must
  // fail.
  ParseOne("\r\n+CMT: ,3\r\n0102", st, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace ril
