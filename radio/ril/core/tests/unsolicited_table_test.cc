// Every result form of the unsolicited parser as a row: modem text -> recognised or not, the
// response's code, whether it is broadcast, the leading 32-bit words of its record and the extra
// notifications it raises. One table per group of results (the parser's own results, the call
// results, the registration, USSD, message and SIM-file results); rows with state (toolkit
// deferral, restart skipping, message pairing) have tests of their own below.
//
// Not covered here: the driver's delivery of the responses (driver_test.cc) and the records that
// only the command families build (fax, the maker's time and network names).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/core/response.h"

namespace ril {
namespace {

// Gives ParseUnsolicited one modem text at a time and checks the Response it fills in and the
// changes it makes to ParserState. Results without history are table rows: CheckTable hands each
// one to CheckRow with a new state. Results with history reuse one state over several calls, so
// the order of their steps is part of the test. Records are compared as raw 32-bit words or, where
// field names matter, decoded with FromBlob. The parser returns false both for text it does not
// know and for a result that is still incomplete.
constexpr uint32_t kUnknown = 0xFFFFFFFF;

// The kinds differ in the return value and flags. kNone means the parser returns false.
// kNotification and kQuiet both carry the unsolicited flag, but kQuiet also sets no_broadcast.
// kLogOnly has the log flag without the unsolicited one, and kAnswer has neither, so it belongs to
// a command.
enum class Kind { kNone, kNotification, kQuiet, kLogOnly, kAnswer };

// The words are compared as a prefix, so a row may list just the start of a record and says
// nothing about the rest. The extra codes must match in number and order. For kNone and kLogOnly
// the code, words and extra are not looked at.
struct UnsolicitedRow {
  const char* text;
  Kind kind;
  uint32_t code = 0;
  std::vector<uint32_t> words = {};  // leading 32-bit words of the data
  std::vector<uint32_t> extra = {};  // codes of the extra notifications
};

// Copies the bytes because a string's data need not be aligned for a 32-bit read. The index is not
// checked here, so a caller must first make sure that the blob holds (index + 1) * 4 bytes, as
// CheckRow does.
uint32_t Word(const std::string& blob, size_t index) {
  uint32_t v = 0;
  std::memcpy(&v, blob.data() + index * 4, 4);
  return v;
}

// The state comes from the caller, who decides what history the row sees. A failed ASSERT leaves
// only this function, so CheckTable still runs the rows that follow.
void CheckRow(const UnsolicitedRow& row, ParserState& st) {
  SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
  Response r;
  r.text = row.text;
  size_t consumed = 0;
  bool ok = ParseUnsolicited(r, st, consumed);
  ASSERT_EQ(ok, row.kind != Kind::kNone);
  if (!ok) return;
  EXPECT_EQ(consumed, r.text.size()) << "each row is one whole result";
  switch (row.kind) {
    case Kind::kNone:
      break;
    case Kind::kNotification:
    case Kind::kQuiet:
      EXPECT_TRUE(r.flags & kResponseUnsolicited);
      EXPECT_EQ(r.no_broadcast, row.kind == Kind::kQuiet);
      break;
    case Kind::kLogOnly:
      EXPECT_TRUE(r.flags & kResponseLogOnly);
      EXPECT_FALSE(r.flags & kResponseUnsolicited);
      break;
    case Kind::kAnswer:
      EXPECT_FALSE(r.flags & (kResponseUnsolicited | kResponseLogOnly));
      break;
  }
  // A log-only result has no notification to describe, so its code and record are left unchecked.
  if (row.kind == Kind::kLogOnly) return;
  EXPECT_EQ(r.code, row.code);
  // Must stay fatal: Word below reads without a bounds check.
  ASSERT_GE(r.data.size(), row.words.size() * 4);
  for (size_t i = 0; i < row.words.size(); ++i) EXPECT_EQ(Word(r.data, i), row.words[i]) << "word " << i;
  ASSERT_EQ(r.extra.size(), row.extra.size());
  for (size_t i = 0; i < row.extra.size(); ++i) EXPECT_EQ(r.extra[i].code, row.extra[i]);
}

void CheckTable(const std::vector<UnsolicitedRow>& rows) {
  for (const UnsolicitedRow& row : rows) {
    // A new state for every row keeps one row's effects, such as a restart or a deferred toolkit
    // command, out of the next, so rows can be added or reordered freely.
    ParserState st;
    CheckRow(row, st);
  }
}

// Lets a row state a signed field as the unsigned word that Word returns: -55 becomes 0xFFFFFFC9.
uint32_t Neg(int32_t v) { return static_cast<uint32_t>(v); }

// Many records open with their size in bytes and a mask of the valid fields. +CSSI: 4,7 gives {16,
// 3, 4, 7}; +CSSI: 2 has no second number, so the mask is 1 and the last word stays 0. A field
// that is valid but has no known value holds kUnknown instead, as with %CSQ: 99,99.
TEST(UnsolicitedTable, ParserOwnResults) {
  // Some words are easier to follow when traced. Time zones are turned into minutes, so +1 gives
  // 60 and -5 gives -300. The hex text 81030125 is stored as the bytes 81 03 01 25 and reads back
  // as the little-endian word 0x25010381. A +ZYLerror of 4,3 is kept from broadcast while 4,2 is
  // sent, so the second number matters as well as the first.
  CheckTable({
      // answers and markers
      {"+++3\r", Kind::kAnswer, kResultNoCarrier},
      {"\r\nCONNECT 9600\r\n", Kind::kNotification, kNotifyConnect, {16, 3, 2, 9600}},
      {"\r\n+dload_entry\r\n", Kind::kNotification, kNotifyRadioPresenceChanged, {0}},
      {"\r\n[WCDMA] FATAL: stack\r\n", Kind::kLogOnly},
      {"\r[WCDMA] trace\r\n", Kind::kLogOnly},
      {"\r\n[WCDMA] no line end yet", Kind::kNone},
      {"\r\nxx DEBUGMSG 18\r\n", Kind::kQuiet, 0},
      {"7\r", Kind::kNotification, kResultBusy, {}, {kNotifyBusyBroadcast}},
      {"2\r", Kind::kNotification, kNotifyRing, {32, 0x1, 0, 0, 0, 0, 0, 0}},
      {"10\r", Kind::kNotification, kNotifyConnect, {16, 3, 2, 300}},
      {"1234\r", Kind::kNone},
      // data calls
      {"\r\n+CR: ASYNC\r\n", Kind::kNotification, kNotifyDataSvcNegotiated, {16, 3, 0, 1}},
      {"\r\n+CR: SYNC\r\n", Kind::kNotification, kNotifyDataSvcNegotiated, {16, 3, 1, 1}},
      {"\r\n+CR: REL ASYNC\r\n", Kind::kNotification, kNotifyDataSvcNegotiated, {16, 3, 0, 0}},
      {"\r\n+CR: REL SYNC\r\n", Kind::kNotification, kNotifyDataSvcNegotiated, {16, 3, 1, 0}},
      {"\r\n+CR: GPRS\r\n", Kind::kLogOnly},
      {"\r\n+CHSR: 2,1,3,4\r\n", Kind::kNotification, kNotifyHscsdParams, {24, 0xF, 2, 1, 3, 2}},
      {"\r\n+CHSR: 1,1,9,16\r\n", Kind::kNotification, kNotifyHscsdParams, {24, 0xF, 1, 1, 0, 0}},
      {"\r\n+CHSR: 1,1,1,8\r\n", Kind::kNotification, kNotifyHscsdParams, {24, 0xF, 1, 1, 1, 4}},
      {"\r\n+CHSR: 1,1\r\n", Kind::kNone},
      // supplementary services and charging
      {"\r\n+CSSI: 4,7\r\n", Kind::kNotification, kNotifySuppServiceIntermediate, {16, 3, 4, 7}},
      {"\r\n+CSSI: 2\r\n", Kind::kNotification, kNotifySuppServiceIntermediate, {16, 1, 2, 0}},
      {"\r\n+CSSI: 9\r\n", Kind::kNone},
      {"\r\n+CCCM: \"00001A\"\r\n", Kind::kNotification, kNotifyCallMeter, {0x1A}},
      {"\r\n+CCCM: \r\n", Kind::kLogOnly},
      // signal quality
      {"\r\n@ZYLCSQ: 4\r\n", Kind::kNotification, kNotifySignalQuality,
       {32, 0x3F, Neg(-55), Neg(-113), Neg(-51), kUnknown, Neg(-110), Neg(-60)}},
      {"\r\n@ZYLCSQ: 1\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, Neg(-87)}},
      {"\r\n@ZYLCSQ: 0\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, kUnknown}},
      {"\r\n@ZYLCSQ: 5\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, kUnknown}},
      {"\r\n%CSQ: 31,2\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, Neg(-51), Neg(-113), Neg(-51), 57}},
      {"\r\n%CSQ: 20,2\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, Neg(-59), Neg(-113), Neg(-51), 57}},
      {"\r\n%CSQ: 1,0,3\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, Neg(-111), Neg(-113), Neg(-51), 14}},
      {"\r\n%CSQ: 99,99\r\n", Kind::kNotification, kNotifySignalQuality, {32, 0x3F, kUnknown, Neg(-113), Neg(-51), kUnknown}},
      {"\r\n%CSQ: x\r\n", Kind::kNone},
      // the maker's indications
      {"\r\n@ZYLDIS: F1\r\n", Kind::kNotification, kNotifyDisplayStatusAnswer, {0xF1}, {kNotifyDisplayStatus}},
      {"\r\n+PB_READY\r\n", Kind::kQuiet, 0},
      {"\r\n@ZYLMTCID: 3\r\n", Kind::kNotification, kNotifyIncomingCallId, {3}},
      {"\r\n+CRREADY\r\n", Kind::kQuiet, 0},
      {"\r\n+CHZ: 1F\r\n", Kind::kNotification, kNotifyHomeZone, {0x1F}},
      {"\r\n+ZYLerror: 1,7\r\n", Kind::kNotification, kNotifyNetworkReject, {1, 7}},
      {"\r\n+ZYLerror: 4,3\r\n", Kind::kQuiet, kNotifyNetworkReject, {4, 3}},
      {"\r\n+ZYLerror: 4,2\r\n", Kind::kNotification, kNotifyNetworkReject, {4, 2}},
      {"\r\n+ZYLerror: 4\r\n", Kind::kNone},
      {"\r\n+ZYL_DEACT\r\n", Kind::kNotification, kNotifyGprsRegStatusChanged, {3}},
      {"\r\n+MTVTDISC\r\n", Kind::kNotification, kNotifyVideoCallRejected, {1}},
      {"\r\n+ZYLCUSD: \"Hi\"\r\n", Kind::kNotification, kNotifyMakerUssd, {}},
      {"\r\n+ZYLCUSD: Hi\r\n", Kind::kNone},
      // network time: zone in hours, negative after a minus
      {"\r\n%CTZV: \"26/12/15,06:43:39+1\"\r\n", Kind::kNotification, kNotifyNitz, {36, 3, kNotifyNitz, 60, 0}},
      {"\r\n%CTZV: \"26/12/15,06:43:39\",-5\r\n", Kind::kNotification, kNotifyNitz, {36, 3, kNotifyNitz, Neg(-300), 0}},
      {"\r\n%CTZV: \"26/12,06:43:39+1\"\r\n", Kind::kNone},
      {"\r\n%CTZV: \"26/12/15,06:43+1\"\r\n", Kind::kNone},
      {"\r\n%CTZV: 26/12/15,06:43:39+1\r\n", Kind::kNone},
      // packet data
      {"\r\n+CGEV: NW DETACH\r\n", Kind::kNotification, kNotifyGprsDisconnect, {16, 2, 0, 0}},
      {"\r\n+CGEV: NW DEACT \"IP\",\"10.0.0.1\",2\r\n", Kind::kNotification, kNotifyGprsDisconnect, {16, 1, 2, 0}},
      {"\r\n+CGEV: NW DEACT \"IP\",\"10.0.0.1\"\r\n", Kind::kNotification, kNotifyGprsDisconnect, {16, 1, kUnknown, 0}},
      {"\r\n+CGEV: ME DETACH\r\n", Kind::kLogOnly},
      {"\r\n+PDP_ACTIVATED\r\n", Kind::kQuiet, 0},
      {"\r\n+PDP_DEACTIVATED\r\n", Kind::kNotification, kNotifyDisconnect, {2}},
      {"\r\n+PCSCF: 1,1,\"31302E302E302E31\"\r\n", Kind::kNotification, kNotifyPcscfAddress, {1, 1}},
      {"\r\n+PCSCF: 1,1,\"31G0\"\r\n", Kind::kNone},
      {"\r\n+PSRABHS: 1\r\n", Kind::kQuiet, 0, {}, {kNotifySystemChanged}},
      // SIM toolkit (delivery enabled in CheckToolkitRows below)
      {"\r\n+GTKA: \"1\"\r\n", Kind::kNotification, kNotifySimToolkitCallSetup, {1}},
      {"\r\n+GTKA:\r\n", Kind::kLogOnly},
      {"\r\n+GTKN: \r\n", Kind::kNotification, kNotifySimToolkitSessionEnd},
      {"\r\n+GTKN: 81030125\r\n", Kind::kNotification, kNotifySimToolkitEvent, {0x25010381}},
      {"\r\n+GTKN: 8Z\r\n", Kind::kLogOnly},
      // SIM
      {"\r\n+SIM_SWITCH\r\n", Kind::kNotification, kNotifySimSwitch},
      {"\r\n+SIM_INIT\r\n", Kind::kNotification, kNotifySimInit},
      {"\r\n+SIM_APP_RESET\r\n", Kind::kNotification, kNotifySimAppReset},
      {"\r\n+SIM_SESSION_RESET\r\n", Kind::kNotification, kNotifySimSessionReset},
      {"\r\n%CSTAT: SMS,1\r\n", Kind::kQuiet, kNotifyRadioEquipmentStateChanged, {20, 4}},
      // results of the command families (the fax family's reports, the network family's time
      // and names): kept out of the answers, handed to the families without a broadcast
      {"\r\n+FCO\r\n", Kind::kLogOnly},
      {"\r\n+FCI: \"123\"\r\n", Kind::kQuiet, 0},
      {"\r\n+FIS: 0,5,0,2,0,0,0,0\r\n", Kind::kQuiet, 0},
      {"\r\n+FCS: 0,5,0,2,0,0,0,0\r\n", Kind::kQuiet, 0},
      {"\r\n+FET: 2\r\n", Kind::kQuiet, 0},
      {"\r\n+FHS: 0\r\n", Kind::kQuiet, 0},
      {"\r\n+FPS: 1\r\n", Kind::kQuiet, 0},
      {"\r\n+FTI: \"1\"\r\n", Kind::kQuiet, 0},
      {"\r\n+FPI: \"1\"\r\n", Kind::kQuiet, 0},
      {"\r\n+ZYLCTZV: \"26/12/15,06:43:39+4\"\r\n", Kind::kQuiet, 0},
      {"\r\n+ZYLCNIV: \"Long\",\"Short\",\"26201\"\r\n", Kind::kQuiet, 0},
  });
}

// For a data call the +CRING record has mask 0x7 and holds a further record from its fifth word
// on: {16, 3, x, y}, where x is 1 for SYNC and y is 0 for the REL forms. ASYNC thus ends in 0, 1
// and REL SYNC in 1, 0. Plain SYNC is treated as a video call and raises an extra notification.
TEST(UnsolicitedTable, CallResults) {
  // The +CSSU mask shows which parts were present: 0x1 the code, 0x2 the index, 0x4 the number,
  // 0x8 the subaddress. 2,1 with a number gives 0x7; 2 with an empty index, a number and a
  // subaddress gives 0xD. The +CCWA class is translated, not copied: 1, 16 and 4 become 1, 2 and
  // 3, class 8 becomes 0, and 256 becomes 1 with the following word set to 1.
  CheckTable({
      {"\r\n+CRING: VOICE\r\n", Kind::kNotification, kNotifyRing, {32, 0x5, 1, 0}},
      {"\r\n+CRING: FAX\r\n", Kind::kNotification, kNotifyRing, {32, 0x5, 3, 0}},
      {"\r\n+CRING: REL ASYNC\r\n", Kind::kNotification, kNotifyRing, {32, 0x7, 2, 0, 16, 3, 0, 0}},
      {"\r\n+CRING: REL SYNC\r\n", Kind::kNotification, kNotifyRing, {32, 0x7, 2, 0, 16, 3, 1, 0}},
      {"\r\n+CRING: ASYNC\r\n", Kind::kNotification, kNotifyRing, {32, 0x7, 2, 0, 16, 3, 0, 1}},
      {"\r\n+CRING: SYNC\r\n", Kind::kNotification, kNotifyRing, {}, {kNotifyVideoCall}},
      {"\r\n+CRING: GPRS \"IP\"\r\n", Kind::kNotification, kNotifyRing, {32, 0x5, 0, 0}},
      {"\r\n+CRING: VOICE", Kind::kNone},
      {"\r\n+CLIP: \"+4912345\",145,,,\"\",0\r\n", Kind::kNotification, kNotifyCallerId, {1576, 0x9}},
      {"\r\n+CLIP: \"123\",129,,,\"\",4\r\n", Kind::kNone},
      {"\r\n+COLP: \"123\",129\r\n", Kind::kNotification, kNotifyConnectedLine, {1576, 0x1}},
      {"\r\n+CCWA: \"555\",129,1\r\n", Kind::kNotification, kNotifyCallWaiting, {1592, 3, 1, 0}},
      {"\r\n+CCWA: \"555\",129,16\r\n", Kind::kNotification, kNotifyCallWaiting, {1592, 3, 2, 0}},
      {"\r\n+CCWA: \"555\",129,4\r\n", Kind::kNotification, kNotifyCallWaiting, {1592, 3, 3, 0}},
      {"\r\n+CCWA: \"555\",129,256\r\n", Kind::kNotification, kNotifyCallWaiting, {1592, 3, 1, 1}},
      {"\r\n+CCWA: \"555\",129,8\r\n", Kind::kNotification, kNotifyCallWaiting, {1592, 3, 0, 0}},
      {"\r\n+CCWA: \"555\",129\r\n", Kind::kNone},
      {"\r\n+CSSU: 5\r\n", Kind::kNotification, kNotifyDisconnect, {2}},
      {"\r\n+CSSU: 2,1,\"123\",129\r\n", Kind::kNotification, kNotifySuppServiceUnsolicited, {1068, 0x7, 2, 1}},
      {"\r\n+CSSU: 2,,\"123\",129,\"77\",128\r\n", Kind::kNotification, kNotifySuppServiceUnsolicited, {1068, 0xD, 2, 0}},
      {"\r\n+CSSU: 11\r\n", Kind::kNone},
      // call id, message type, in-band tones, traffic channel[, direction, mode, number, type, cause]
      {"\r\n%CPI: 1,6,0,1,0,0\r\n", Kind::kNotification, kNotifyCallProgress, {1072, 0x8B, 1, 2, 3, 1}},
      {"\r\n%CPI: 2,1,0,0,0,0,\"1\",129,17\r\n", Kind::kNotification, kNotifyCallProgress, {1072, 0x1AB, 2, 2, 4}},
      {"\r\n%CPI: 2,1,0,1,1,0,,,16\r\n", Kind::kNotification, kNotifyCallProgress, {1072, 0x0B, 2, 1, 0}},
      {"\r\n%CPI: 1,10,0,1\r\n", Kind::kNone},
      {"\r\n%CPI: 10,4,0,1\r\n", Kind::kNone},
  });
}

// The registration number is translated: 1 becomes 2, 3 becomes 1, and both 4 and the undefined 9
// become 0. Junk after the location text or a missing line end makes the parser return false. The
// +CUSD number is stored plus one, and the text follows a 12-byte head in 16-bit characters: Menu
// takes 8 bytes and its terminator 2, which gives the size 22.
TEST(UnsolicitedTable, RegistrationUssdMessageAndSimFileResults) {
  // For stored messages the third word is the storage (ME 0, BM 1, SM 2, SR 3) and the fourth the
  // index. +COTA puts some file identifiers into negative groups, such as 6F3A into -3, and passes
  // others through unchanged, such as 6F15.
  CheckTable({
      {"\r\n+CREG: 1\r\n", Kind::kNotification, kNotifyRegStatusChanged, {2}},
      {"\r\n+CREG: 5,\"1A2B\",\"00C0FFEE\"\r\n", Kind::kNotification, kNotifyRegStatusChanged, {5}},
      {"\r\n+CREG: 3\r\n", Kind::kNotification, kNotifyRegStatusChanged, {1}},
      {"\r\n+CREG: 4\r\n", Kind::kNotification, kNotifyRegStatusChanged, {0}},
      {"\r\n+CREG: 9\r\n", Kind::kNotification, kNotifyRegStatusChanged, {0}},
      {"\r\n+CREG: 1,\"1A2B\"junk\r\n", Kind::kNone},
      {"\r\n+CREG: 1", Kind::kNone},
      {"\r\n+CGREG: 2\r\n", Kind::kNotification, kNotifyGprsRegStatusChanged, {3}},
      {"\r\n+CUSD: 0\r\n", Kind::kNotification, kNotifySupServiceData, {12, 1, 1}},
      {"\r\n+CUSD: 1,\"Menu\",15\r\n", Kind::kNotification, kNotifyUssdActionRequired, {22, 3, 2},
       {kNotifySupServiceData}},
      {"\r\n+CUSD: 2\r\n", Kind::kNotification, kNotifySupServiceData, {12, 1, 3}, {kNotifyUssdEnded}},
      {"\r\n+CUSD: 6\r\n", Kind::kNone},
      {"\r\n+CUSD: 0,\"x\",76\r\n", Kind::kNone},
      {"\r\n+CMTI: \"SM\",3\r\n", Kind::kNotification, kNotifyMessageStored, {16, 3, 2, 3}},
      {"\r\n+CMTI: \"SR\",1\r\n", Kind::kNotification, kNotifyMessageStored, {16, 3, 3, 1}},
      {"\r\n+CMTI: \"ME\",5\r\n", Kind::kNotification, kNotifyMessageStored, {16, 3, 0, 5}},
      {"\r\n+CBMI: \"BM\",1\r\n", Kind::kNotification, kNotifyBcMessageStored, {16, 3, 1, 1}},
      {"\r\n+CDSI: \"SR\",2\r\n", Kind::kNotification, kNotifyStatusMessageStored, {16, 3, 3, 2}},
      {"\r\n+COTA: FFFF\r\n", Kind::kNotification, kNotifySimDataChange, {Neg(-4)}},
      {"\r\n+COTA: 6F42\r\n", Kind::kNotification, kNotifySimDataChange, {Neg(-4)}},
      {"\r\n+COTA: 6F3A\r\n", Kind::kNotification, kNotifySimDataChange, {Neg(-3)}},
      {"\r\n+COTA: 6F40\r\n", Kind::kNotification, kNotifySimDataChange, {Neg(-1)}},
      {"\r\n+COTA: 6F15\r\n", Kind::kNotification, kNotifySimDataChange, {0x6F15}},
  });
}

TEST(UnsolicitedTable, NetworkTimeRecord) {
  ParserState st;
  Response r;
  // The minus applies to the whole zone: 2 hours become -120 minutes. The year keeps its two
  // digits, and the weekday stays 0 because the text does not carry one.
  r.text = "\r\n%CTZV: \"26/12/15,06:43:39-2\"\r\n";
  size_t consumed = 0;
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  auto nitz = FromBlob<RilNetworkTime>(r.data);
  EXPECT_EQ(nitz.zone_minutes, -120);
  EXPECT_EQ(nitz.time.year, 26);
  EXPECT_EQ(nitz.time.month, 12);
  EXPECT_EQ(nitz.time.day, 15);
  EXPECT_EQ(nitz.time.day_of_week, 0);
  EXPECT_EQ(nitz.time.hour, 6);
  EXPECT_EQ(nitz.time.minute, 43);
  EXPECT_EQ(nitz.time.second, 39);
}

TEST(UnsolicitedTable, PcscfAndMakerUssdTextsAreBoundedAndTerminated) {
  ParserState st;
  Response r;
  // Each byte becomes two hex digits, so the line carries 600 of them.
  r.text = "\r\n+PCSCF: 2,1,\"" + BytesToHex(std::string(300, 'a')) + "\"\r\n";
  size_t consumed = 0;
  // 300 bytes do not fit the 260-byte field: the address is not taken.
  EXPECT_FALSE(ParseUnsolicited(r, st, consumed));
  r.text = "\r\n+PCSCF: 2,1,\"" + BytesToHex("10.0.0.1") + "\"\r\n";
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  auto pcscf = FromBlob<RilPcscfAddress>(r.data);
  EXPECT_EQ(pcscf.context_id, 2u);
  EXPECT_STREQ(pcscf.address, "10.0.0.1");

  // Unlike the address above, an overlong text is cut and not refused: of the 400 characters 255
  // remain, and the last of the 256 bytes is the terminator.
  r.text = "\r\n+ZYLCUSD: \"" + std::string(400, 'x') + "\"\r\n";
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(r.data.back(), '\0');
}

TEST(UnsolicitedTable, DebugMarkerTakesOnlyItsOwnLine) {
  ParserState st;
  Response r;
  // The marker can be found in the middle of a line, as the row with xx before it shows. Here it
  // stands in the second line, and the parser must not reach past +CREG to take it: consumed is
  // 12, the length of the first result, which leaves the marker for the next call.
  r.text = "\r\n+CREG: 1\r\n\r\nDEBUGMSG 18\r\n";
  size_t consumed = 0;
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  EXPECT_EQ(r.code, kNotifyRegStatusChanged);
  EXPECT_EQ(consumed, std::string("\r\n+CREG: 1\r\n").size());
}

TEST(UnsolicitedTable, ToolkitCommandsWaitForDelivery) {
  ParserState st;
  auto parse = [&](const char* text) {
    Response r;
    r.text = text;
    size_t consumed = 0;
    EXPECT_TRUE(ParseUnsolicited(r, st, consumed)) << text;
    return r;
  };
  const char* commands[] = {"\r\n+GTKI: D00A\r\n", "\r\n+GTKI: D00B\r\n", "\r\n+GTKI: D00C\r\n",
                            "\r\n+GTKI: D00D\r\n"};
  for (const char* text : commands) {
    SCOPED_TRACE(text);
    // Until delivery is enabled the response itself is only logged; the command is kept in the
    // state's deferred list. The fourth text is therefore still recognised, although it is not
    // stored.
    Response r = parse(text);
    EXPECT_TRUE(r.flags & kResponseLogOnly);
  }
  // Three are kept, in order; the fourth is dropped.
  ASSERT_EQ(st.deferred_toolkit.size(), 3u);
  EXPECT_EQ(st.deferred_toolkit[0].code, kNotifySimToolkitCmd);
  EXPECT_EQ(st.deferred_toolkit[0].data, std::string("\xD0\x0A", 2));
  EXPECT_EQ(st.deferred_toolkit[2].data, std::string("\xD0\x0C", 2));
  // Turning delivery on affects commands parsed from now on. The parser does not empty the
  // deferred list, whose size is still 3 at the end, so handing over those commands is left to
  // whoever sets the flag. The quoted form of the command is accepted as well.
  st.toolkit_delivery = true;
  Response now = parse("\r\n+GTKI: \"D00E\"\r\n");
  EXPECT_TRUE(now.flags & kResponseUnsolicited);
  EXPECT_EQ(now.code, kNotifySimToolkitCmd);
  EXPECT_EQ(now.data, std::string("\xD0\x0E", 2));
  EXPECT_EQ(st.deferred_toolkit.size(), 3u);
}

TEST(UnsolicitedTable, RestartSkipsRegistrationsOnceAndTheFirstZeroSignal) {
  ParserState st;
  st.restart_skip_switch = true;
  auto parse = [&](const std::string& text) {
    Response r;
    r.text = text;
    size_t consumed = 0;
    EXPECT_TRUE(ParseUnsolicited(r, st, consumed)) << text;
    return r;
  };
  // The banner starts the restart phase in the state. Its response is not needed here, only that
  // effect, so the call must come before the steps.
  parse("\r\nAT-Command Interpreter ready\r\n");
  struct Step { const char* text; bool broadcast; };
  // Each of the two unregistered states has its own single skip. The first +CREG: 0 uses up one
  // and +CREG: 2 the other, so the second +CREG: 0 goes out and ends the phase. +CGREG has no such
  // count: it is held back for as long as the phase lasts and passes right after it.
  const Step steps[] = {
      {"\r\n+CREG: 0\r\n", false},   // not registered: skipped once
      {"\r\n+CGREG: 1\r\n", false},  // every +CGREG during the restart
      {"\r\n+CREG: 2\r\n", false},   // searching: skipped once
      {"\r\n+CREG: 0\r\n", true},    // a second time ends the restart
      {"\r\n+CGREG: 1\r\n", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(!parse(s.text).no_broadcast, s.broadcast);
  }
  EXPECT_FALSE(st.restart_in_progress);
  // The signal rule does not depend on the registration phase, which is already over. The banner
  // arms it once: the first zero report is quiet and uses it up, and the second is broadcast.
  EXPECT_TRUE(parse("\r\n@ZYLCSQ: 0\r\n").no_broadcast);
  EXPECT_FALSE(parse("\r\n@ZYLCSQ: 0\r\n").no_broadcast);

  // A registered report ends the restart at once; a non-zero signal report ends the signal rule.
  parse("\r\nAT-Command Interpreter ready\r\n");
  EXPECT_FALSE(parse("\r\n+CREG: 1\r\n").no_broadcast);
  EXPECT_FALSE(parse("\r\n+CREG: 3\r\n").no_broadcast);
  // This report disarms the signal rule, so the zero report after it goes out even though no zero
  // has been skipped since the banner.
  EXPECT_FALSE(parse("\r\n@ZYLCSQ: 3\r\n").no_broadcast);
  EXPECT_FALSE(parse("\r\n@ZYLCSQ: 0\r\n").no_broadcast);

  // Without the switch nothing is skipped.
  ParserState plain;
  Response r;
  r.text = "\r\nAT-Command Interpreter ready\r\n";
  size_t consumed = 0;
  ASSERT_TRUE(ParseUnsolicited(r, plain, consumed));
  r.text = "\r\n+CREG: 0\r\n";
  ASSERT_TRUE(ParseUnsolicited(r, plain, consumed));
  EXPECT_FALSE(r.no_broadcast);
}

TEST(UnsolicitedTable, LocationReports) {
  ParserState st;
  Response r;
  r.text = "\r\n+CREG: 1,\"1A2B\",\"00C0FFEE\"\r\n";
  size_t consumed = 0;
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  EXPECT_TRUE(r.extra.empty());
  st.location_reports = true;
  // Parses the same text again, since r.text is untouched; the flag alone makes the difference.
  // The extra record is {12, 0x1A2B, 0xC0FFEE}: its size in bytes, then the two quoted hex
  // numbers.
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  ASSERT_EQ(r.extra.size(), 1u);
  EXPECT_EQ(r.extra[0].code, kNotifyLocationUpdate);
  EXPECT_EQ(Word(r.extra[0].data, 0), 12u);
  EXPECT_EQ(Word(r.extra[0].data, 1), 0x1A2Bu);
  EXPECT_EQ(Word(r.extra[0].data, 2), 0xC0FFEEu);
}

// Turns the state writes into one string, so that a single comparison covers their names, values,
// number and order. An operation other than kSet and kSetBits is shown as clearing bits.
// kClearIfEqual would look the same, which is why the packet context test checks the operation
// directly.
std::string Writes(const Response& r) {
  std::string out;
  for (const StateWrite& w : r.writes) {
    const char* op = w.op == StateWrite::Op::kSet ? "=" : w.op == StateWrite::Op::kSetBits ? "|=" : "&=~";
    out += std::string(w.name) + op + std::to_string(w.value) + ";";
  }
  return out;
}

TEST(UnsolicitedTable, RegistrationStatusIcons) {
  struct Step {
    const char* text;
    bool broadcast;
    const char* writes;
  };
  struct Case {
    const char* legend;
    std::function<void(ParserState&)> setup;
    std::vector<Step> steps;
  };
  // Within a case the steps share one state, so an empty writes string is as telling as a full
  // one. After the rejected attach, +CREG: 1 writes nothing; only after +CGREG: 1 does the next
  // registration set the icon. A value written twice in the expected text stands for two separate
  // writes. The availability values have the lowest bit in common, and the system type adds
  // another: 17 is 0x11 for type 2 and 65 is 0x41 for type 4.
  const Case cases[] = {
      {"no switches: only a lost registration is written",
       [](ParserState&) {},
       {{"\r\n+CREG: 0\r\n", true, "Cellular System Available=0;CSAF=0;"},
        {"\r\n+CREG: 1\r\n", true, ""},
        {"\r\n+CGREG: 1\r\n", true, ""}}},
      {"attached icon: availability by bearer",
       [](ParserState& st) {
         st.attached_icon_switch = true;
         st.system_type = 2;
       },
       {{"\r\n+CREG: 1\r\n", true, "Cellular System Available=17;"},
        {"\r\n+CGREG: 0\r\n", false, ""},  // a lost packet registration while registered stays quiet
        {"\r\n+CREG: 2\r\n", true, "Cellular System Available=0;Cellular System Available=0;CSAF=0;"}}},
      {"rejected attach: the icon waits for the packet registration",
       [](ParserState& st) {
         st.attach_rejected_switch = true;
         st.attached_icon_switch = true;
       },
       {{"\r\n+ZYLerror: 1,7\r\n", true, ""},
        {"\r\n+CREG: 1\r\n", true, ""},
        {"\r\n+CGREG: 1\r\n", true, ""},
        {"\r\n+CREG: 5\r\n", true, "Cellular System Available=1;"}}},
      {"packet icon: the Status bit follows the packet registration",
       [](ParserState& st) {
         st.skip_cgreg_switch = true;
         st.packet_service = true;
         st.system_type = 4;
       },
       {{"\r\n+CGREG: 1\r\n", true, "Status|=4096;Cellular System Available=65;"},
        {"\r\n+CGREG: 0\r\n", false, "Status&=~4096;Cellular System Available=0;"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.legend);
    ParserState st;
    // The switches must be set before the first step, because the parser reads them during each
    // call.
    k.setup(st);
    for (const Step& step : k.steps) {
      SCOPED_TRACE(step.text);
      Response r;
      r.text = step.text;
      size_t consumed = 0;
      ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
      EXPECT_EQ(!r.no_broadcast, step.broadcast);
      EXPECT_EQ(Writes(r), step.writes);
    }
  }
}

TEST(UnsolicitedTable, PacketContextOrderAndCount) {
  ParserState st;
  st.order_switch = true;
  auto parse = [&](const char* text) {
    Response r;
    r.text = text;
    size_t consumed = 0;
    EXPECT_TRUE(ParseUnsolicited(r, st, consumed)) << text;
    return r;
  };
  auto order = [&] {
    return std::vector<uint32_t>(std::begin(st.activation_order), std::end(st.activation_order));
  };
  // Every change goes out as 0x80000031 {id, status}, the activation as well.
  auto context_state = [](const Response& r) {
    // Looks for the first extra with the right code and a record of exactly two words. If there is
    // none the empty vector is returned, and the comparison in the caller then fails with a
    // readable message.
    for (const ExtraNotification& n : r.extra) {
      if (n.code != kNotifyPacketContextState || n.data.size() != 8) continue;
      uint32_t rec[2];
      std::memcpy(rec, n.data.data(), 8);
      return std::vector<uint32_t>{rec[0], rec[1]};
    }
    return std::vector<uint32_t>{};
  };
  Response on = parse("\r\n+PCD: 1,1\r\n");
  EXPECT_EQ(context_state(on), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(on.no_broadcast);
  parse("\r\n+PCD: 3,1\r\n");
  parse("\r\n+PCD: 2,1\r\n");
  // Entry i belongs to context i + 1 and holds its rank, with 1 for the newest. After activating
  // 1, 3 and 2, context 2 has rank 1, context 3 rank 2 and context 1 rank 3.
  EXPECT_EQ(order(), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(st.active_context_count, 3u);
  Response off = parse("\r\n+PCD: 3,0\r\n");
  EXPECT_EQ(context_state(off), (std::vector<uint32_t>{3, 0}));
  EXPECT_EQ(off.code, kNotifyDisconnect);
  // Context 3 had rank 2. It falls to 0, and the older context 1 moves up from 3 to 2, so the
  // ranks stay without gaps. Contexts 1 and 2 remain, which gives the count 2 and the mask 0x3.
  EXPECT_EQ(order(), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(st.active_context_count, 2u);
  EXPECT_EQ(st.active_context_mask, 0x3u);
  ASSERT_EQ(off.writes.size(), 1u);
  EXPECT_EQ(off.writes[0].op, StateWrite::Op::kClearIfEqual);
  EXPECT_STREQ(off.writes[0].name, "PDPInUse");
  // The value is the id of the context that went down, to be compared with what PDPInUse holds.
  EXPECT_EQ(off.writes[0].value, 3u);
  // A context that a command is deactivating answers that command instead.
  st.data_context_state[1] = 4;
  Response answer = parse("\r\n+PCD: 1,0\r\n");
  EXPECT_EQ(answer.code, kNotifyContextDeactivated);
  EXPECT_FALSE(answer.flags & kResponseUnsolicited);
  // The ranks are updated even when the result serves as an answer: context 1 drops out and
  // context 2 keeps rank 1.
  EXPECT_EQ(order(), (std::vector<uint32_t>{0, 1, 0}));
}

TEST(UnsolicitedTable, EventReportTypes) {
  struct Case {
    const char* text;
    uint32_t flags;
    bool recognised;
    uint32_t event;
  };
  // The event type is set for recognised text, log-only results included, and stays 0 otherwise.
  // The last two rows hold the same text: it is accepted as a logged response only when the flag
  // says that it came after a time-out.
  const Case cases[] = {
      {"\r\n+CREG: 1\r\n", 0, true, kEventResponseText},
      {"\r\n+CR: GPRS\r\n", 0, true, kEventResponseText},
      {"\r\n+CUSD: 0\r\n", 0, true, kEventResponseUssd},
      {"\r\n+CUSD: 7\r\n", 0, false, 0},
      {"late answer text\r\n", kResponseAfterTimeout, true, kEventResponseLogged},
      {"late answer text\r\n", 0, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ParserState st;
    Response r;
    r.text = k.text;
    // The flags are an input here and must be in place before the call.
    r.flags = k.flags;
    size_t consumed = 0;
    EXPECT_EQ(ParseUnsolicited(r, st, consumed), k.recognised);
    EXPECT_EQ(r.event_type, k.event);
  }
}

TEST(UnsolicitedTable, PowerActivityAndTraceLines) {
  struct Case {
    const char* text;
    bool power;
    std::vector<std::string> trace;
  };
  // Whether a result counts as power activity depends on the result, not on its form: %CSQ counts
  // and @ZYLCSQ does not, CME error 10 counts and CMS error 300 does not. The trace strings are
  // compared exactly, including their line ends and spacing. Of the two [WCDMA] lines only the
  // FATAL one is passed to the trace.
  const Case cases[] = {
      {"\r\n+CREG: 1\r\n", true, {}},
      {"3\r", false, {}},
      {"1\r", false, {}},
      {"\r\n[WCDMA] FATAL: stack\r\n", false, {"[WCDMA] FATAL: stack\r\n"}},
      {"\r\n[WCDMA] trace\r\n", false, {}},
      {"\r\n@ZYLCSQ: 3\r\n", false, {}},
      {"\r\n%CSQ: 20,0\r\n", true, {}},
      {"\r\n+CRREADY\r\n", false, {}},
      {"\r\n+CHZ: 1\r\n", false, {}},
      {"\r\n+ZYL_DEACT\r\n", false, {}},
      {"\r\n+CMS ERROR: 300\r\n", false, {}},
      {"\r\n+CME ERROR: 10\r\n", true, {}},
      {"\r\n+PDP_ACTIVATED\r\n", false, {}},
      {"\r\n+PSRABHS: 0\r\n", false, {}},
      {"\r\n+CBM: 6\r\n000100320F11\r\n", true, {}},
      {"\r\nAT-Command Interpreter ready\r\n", true,
       {"<RIL>Reset long DTMF counter. (Radio-Reset)\r\n", "[RIL-Rsp] 1\r\n"}},
      {"\r\n+CRING: SYNC\r\n", true, {"[RIL] An incoming VT call.\r\n"}},
      {"\r\n+CGEV: NW DETACH\r\n", true, {"Parse CGEV: found NW DETACH \r\n"}},
      {"\r\n+CGEV: ME DETACH\r\n", true, {"Parse CGEV: found ME DETACH \r\n"}},
      {"\r\n+CSSU: 2,1,\"123\",129,\"77\",128\r\n", true,
       {"Parse CSSU: found address and type \r\n", "Parse CSSU: found subaddress and type \r\n"}},
      {"\r\n%CPI: 2,1,0,1,1,0,\"1\",129,16\r\n", true,
       {"Parse CPI: found address and type \r\n",
        "<RIL>Parse CPI: RIL_CPISTAT_DISCONNECTED changed to UNKNOWN \r\n"}},
      {"\r\n%CPI: 2,7,0,0,0,0\r\n", true, {"Parse CPI: no cause code - using abort or no carrier 7\r\n"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ParserState st;
    Response r;
    r.text = k.text;
    size_t consumed = 0;
    ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
    EXPECT_EQ(r.power_activity, k.power);
    EXPECT_EQ(r.trace, k.trace);
  }
  // The restart's skips are named in the trace.
  ParserState st;
  st.restart_skip_switch = true;
  std::vector<std::string> lines;
  // The order matters: the banner arms the skips, the next three texts are each skipped, and
  // +CREG: 1 ends the restart. The banner adds two trace lines and the others one each, so six are
  // expected from five texts.
  for (const char* text : {"\r\nAT-Command Interpreter ready\r\n", "\r\n@ZYLCSQ: 0\r\n", "\r\n+CREG: 2\r\n",
                           "\r\n+CGREG: 1\r\n", "\r\n+CREG: 1\r\n"}) {
    Response r;
    r.text = text;
    size_t consumed = 0;
    ASSERT_TRUE(ParseUnsolicited(r, st, consumed)) << text;
    lines.insert(lines.end(), r.trace.begin(), r.trace.end());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"<RIL>Reset long DTMF counter. (Radio-Reset)\r\n", "[RIL-Rsp] 1\r\n",
                                             "[RIL]Skip ZYLCSQ:0 after restart\r\n",
                                             "[RIL]Restarting..Skip CREG:2\r\n",
                                             "[RIL]Restarting..Skip CGREG\r\n", "[RIL]Restart end\n"}));
}

// An SMS-DELIVER TPDU of 22 octets from +31624000000 with the given protocol identifier.
std::string DeliverTpdu(const char* pid) {
  // The octets add up to the 22 used in the headers: 9 for the first octet and sender, 1 for the
  // identifier, 1 for the coding, 7 for the time stamp and 4 for the text with its length. The
  // sender's digits are swapped in pairs, so 13 26 04 00 00 F0 reads 31624000000, with F filling
  // the odd place.
  return std::string("040B911326040000F0") + pid + "00" + "99309251619580" + "03C8F71D";
}
// The first octet, 07, counts the octets that follow it, so the whole part is 8 octets long.
constexpr const char* kServiceCentre = "07911326040000F0";

// pdu_bytes includes the service centre when the line has one: 8 + 22 = 30. For log-only rows code
// and pdu_bytes are not checked, but consumed always is.
struct MessageRow {
  const char* legend;
  std::string text;
  Kind kind;
  uint32_t code;
  size_t pdu_bytes;       // bytes of the notification data
  size_t consumed;        // 0: the whole text
  std::vector<uint32_t> extra = {};
};

TEST(UnsolicitedTable, MessagePairs) {
  const std::string deliver = DeliverTpdu("00");
  const std::string header_only = "\r\n+CMT: ,22\r\n";
  // The length in a header leaves out the service centre, so a longer line is legal only if its
  // first octet accounts for the surplus. With FF appended the line has 23 octets, one too many,
  // but the first octet is 04 and would need 5. A bad pair is consumed whole and logged. If the
  // second line is a result of its own, only the header is consumed, and the result is left for
  // the next call.
  const MessageRow rows[] = {
      {"deliver with service centre", header_only + kServiceCentre + deliver + "\r\n", Kind::kNotification,
       kNotifyMessage, 30, 0, {kNotifyDeliveredMessage}},
      {"deliver without service centre", header_only + deliver + "\r\n", Kind::kNotification, kNotifyMessage, 22,
       0, {kNotifyDeliveredMessage}},
      {"deliver with an alpha", "\r\n+CMT: \"Bob, the sender\",22\r\n" + deliver + "\r\n", Kind::kNotification,
       kNotifyMessage, 22, 0, {kNotifyDeliveredMessage}},
      {"protocol identifier 27 is kept from the clients",
       header_only + kServiceCentre + DeliverTpdu("1B") + "\r\n", Kind::kQuiet, kNotifyMessage, 30, 0,
       {kNotifyDeliveredMessage}},
      // A longer line carries a service-centre part, which its first octet sizes: here too long.
      {"longer line without a service centre", header_only + deliver + "FF\r\n", Kind::kLogOnly, 0, 0, 0},
      {"PDU line shorter than the length", header_only + "0011\r\n", Kind::kLogOnly, 0, 0, 0},
      {"PDU line not hex", header_only + std::string(44, 'G') + "\r\n", Kind::kLogOnly, 0, 0, 0},
      {"header without a length", "\r\n+CMT: ,\r\n" + deliver + "\r\n", Kind::kLogOnly, 0, 0, 0},
      {"header with text after the length", "\r\n+CMT: ,22 x\r\n" + deliver + "\r\n", Kind::kLogOnly, 0, 0, 0},
      {"a result right after the header stays a result", header_only + "+CREG: 1\r\n", Kind::kLogOnly, 0, 0,
       header_only.size()},
      {"status report, length in octets", "\r\n+CDS: 6\r\n060100000000\r\n",
       Kind::kNotification, kNotifyStatusMessage, 6, 0},
      {"status report with service centre",
       "\r\n+CDS: 6\r\n" + std::string(kServiceCentre) + "060100000000\r\n", Kind::kNotification,
       kNotifyStatusMessage, 14, 0},
      {"cell broadcast page", "\r\n+CBM: 6\r\n000100320F11\r\n", Kind::kNotification, kNotifyBcMessage, 6, 0},
      {"cell broadcast of length 0 takes the line", "\r\n+CBM: 0\r\n000100320F1122\r\n", Kind::kNotification,
       kNotifyBcMessage, 7, 0},
  };
  for (const MessageRow& row : rows) {
    SCOPED_TRACE(row.legend);
    ParserState st;
    Response r;
    r.text = row.text;
    size_t consumed = 0;
    ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
    size_t expected_consumed = row.consumed ? row.consumed : row.text.size();
    EXPECT_EQ(consumed, expected_consumed);
    if (row.kind == Kind::kLogOnly) {
      EXPECT_TRUE(r.flags & kResponseLogOnly);
      EXPECT_FALSE(r.flags & kResponseUnsolicited);
      continue;
    }
    EXPECT_TRUE(r.flags & kResponseUnsolicited);
    EXPECT_EQ(r.no_broadcast, row.kind == Kind::kQuiet);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.data.size(), row.pdu_bytes);
    ASSERT_EQ(r.extra.size(), row.extra.size());
    for (size_t i = 0; i < row.extra.size(); ++i) {
      EXPECT_EQ(r.extra[i].code, row.extra[i]);
      // The extra notification carries the same bytes as the main one, so it stays complete when
      // the main one is not broadcast.
      EXPECT_EQ(r.extra[i].data, r.data);
    }
    // The time of the message is to be stored for +CMT only, and also when the protocol identifier
    // keeps it quiet; status reports and broadcast pages must not ask for it.
    EXPECT_EQ((r.effects & kEffectStoreSmsTick) != 0, row.code == kNotifyMessage);
  }
}

TEST(UnsolicitedTable, MessageWaitsForItsPduLine) {
  ParserState st;
  // These texts could still become valid pairs, so the parser returns false and takes nothing.
  // That differs from a finished but wrong PDU line, which the pair test expects to be logged and
  // consumed.
  for (const char* text : {"\r\n+CMT: ,22\r\n", "\r\n+CMT: ,22\r\n040B91", "\r\n+CBM: 6\r\n0001"}) {
    SCOPED_TRACE(text);
    Response r;
    r.text = text;
    size_t consumed = 0;
    EXPECT_FALSE(ParseUnsolicited(r, st, consumed));
  }
}

TEST(UnsolicitedTable, CellBroadcastRouting) {
  ParserState st;
  Response r;
  r.text = "\r\n+CBM: 6\r\n000100DD0F11\r\n";  // message identifier 221
  size_t consumed = 0;
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  EXPECT_EQ(r.code, kNotifyBcMessage);
  st.cell_broadcast_routing = true;
  // The unchanged page is parsed again with routing on, so the new code comes from the switch
  // alone. Routing applies to identifier 221 (00DD) here, while 222 (00DE) below keeps the
  // ordinary code.
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  EXPECT_EQ(r.code, kNotifyRoutedBcMessage);
  r.text = "\r\n+CBM: 6\r\n000100DE0F11\r\n";
  ASSERT_TRUE(ParseUnsolicited(r, st, consumed));
  EXPECT_EQ(r.code, kNotifyBcMessage);
}

}  // namespace
}  // namespace ril
