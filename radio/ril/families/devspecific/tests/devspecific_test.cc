// The device-specific family on a test context: each code's command text, options and API id,
// the refusals, the answers from driver state, code 113 in the caller's record and the caller
// pointers of 3026 and 4245.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/ril/core/command.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/devspecific/devspecific.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

// Builds device-specific request records byte by byte, hands them to the family, and checks the
// result, the command left in the context's queue and the driver state that changed. A record made
// by Record or TextRecord usually goes through Call, and the test then reads the queued text,
// options, API id and parser. No modem answers here, so the parsers are run by hand on literal
// answer texts. Context, call family and device-specific family belong to the fixture, so flags,
// registry values and queued commands carry over between calls within one test. Loops over rows
// therefore clear the queue before each call.
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
constexpr uint32_t kENotImpl = 0x80004001;

// The test sets the public fields to choose what the driver would report. The caller-memory
// methods read the test's own process, so a record may carry the address of a local array.
class DevContext : public testing::FakeContext {
 public:
  uint32_t SimType() override { return sim_type; }
  uint32_t AccessTechnology() override { return access; }
  // Reading clears the report, so a second call gives 0. The repeated code 59 in
  // AnswersFromDriverState depends on this.
  uint32_t TakeDisconnectReport() override { return std::exchange(disconnect, 0); }
  // The length is taken as given, so the test must own at least that many bytes at the pointer. A
  // null pointer gives no value instead of an empty string, which lets the family tell the two
  // apart.
  std::optional<std::string> CallerBytes(uint64_t pointer, uint32_t length) override {
    if (!pointer) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(pointer)), length);
  }
  // The terminator must lie within the first `limit` bytes, so the longest text accepted has limit
  // - 1 characters. With a limit of 5, "1234" is read and "12345" gives no value.
  std::optional<std::string> CallerText(uint64_t pointer, uint32_t limit) override {
    if (!pointer) return std::nullopt;
    const char* p = reinterpret_cast<const char*>(static_cast<uintptr_t>(pointer));
    size_t n = strnlen(p, limit);
    if (n == limit) return std::nullopt;
    return std::string(p, n);
  }

  // Code 97 is expected to answer with this default of 2.
  uint32_t sim_type = 2;
  uint32_t access = 0;
  uint32_t disconnect = 0;
};

// A request record of u32 words, then optional bytes.
std::vector<uint8_t> Record(std::initializer_list<uint32_t> words, std::string_view tail = {}) {
  // Words are copied in host byte order and the tail follows without padding or an added
  // terminator. Record({88, 34}) with an 11-byte tail is 19 bytes long, with the text at offset 8.
  std::vector<uint8_t> r(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(r.data() + 4 * i++, &w, 4);
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

// The bytes between the code and the text stay zero, and one extra byte terminates the text.
// TextRecord(104, "0A0B", 20) is 25 bytes, and its four zero words at offsets 4 to 19 become the
// "0,0,0,0" of the expected command. The offset must be at least 4, or the text would overwrite
// the code.
std::vector<uint8_t> TextRecord(uint32_t code, std::string_view text, size_t offset = 4) {
  std::vector<uint8_t> r(offset + text.size() + 1, 0);
  std::memcpy(r.data(), &code, 4);
  std::memcpy(r.data() + offset, text.data(), text.size());
  return r;
}

class DevSpecificTest : public ::testing::Test {
 protected:
  // The record is taken by value, so anything the family writes into it is lost on return. A test
  // that checks an answer in the caller's record has to call DevSpecific directly.
  uint32_t Call(std::vector<uint8_t> record) {
    return family.DevSpecific(context, nullptr, record.data(), static_cast<uint32_t>(record.size()));
  }
  DevContext context;
  CallFamily calls;
  // Declared after `calls`, so the call family whose address it receives is constructed before it
  // and destroyed after it.
  DevSpecificFamily family{&calls};
};

TEST_F(DevSpecificTest, QueuedCodes) {
  struct Row {
    const char* name;
    std::vector<uint8_t> record;
    const char* text;
    uint32_t options;
    // Rows that leave this out expect API id 93; the two rows for code 128 override it with 81.
    uint32_t api = 93;
  };
  // Some numbers change on their way into the text. For code 120, 0x4F20 is printed as 20256 and
  // 0x0201 is split low byte first into "1,2". For code 128, index 2 becomes command 178 and index
  // 5 becomes 220. For code 89, mask 0x1 sends the file alone, while 0xF sends the three
  // parameters too. Strings with a NUL inside are built with an explicit length, because
  // construction from a plain literal would stop at the first NUL.
  const Row rows[] = {
      {"1 modem version", Record({1}), "AT$V0\r", 0},
      {"2 ADC, radio-off and secret", Record({2}), "AT%A0\r", kOptRadioOff | kOptSecret},
      {"4 method 1", Record({4, 1}), "AT+CPPP=2\r", 0},
      {"17 talk", Record({17, 3}), "AT@talk?3\r", 0},
      {"18 band select", Record({18, 1, 2}), "AT+BANDSEL=1,2\r", 0},
      {"37 audio test", Record({37, 5}), "AT%AUDIOTEST=5\r", 0},
      {"39 DPRAM test", Record({39}), "AT%DPRAMTEST=1\r", 0},
      {"52 CGAATT", Record({52, 1, 2, 3}), "AT+CGAATT=1,2,3\r", 0},
      {"53 CGAATT query", Record({53}), "AT+CGAATT?\r", 0},
      {"56", Record({56}), "AT+ESA=0,,,,0,0,255\r", 0},
      {"57", Record({57}), "AT+ES=6,,8\r", 0},
      {"103 audio tune query", Record({103, 1, 2}), "AT@AudioTune?1,2\r", 0},
      {"104 audio tune", TextRecord(104, "0A0B", 20), "AT@AudioTune=0,0,0,0,0A0B\r", 0},
      {"105", Record({105}), "AT@AudioTuneSave\r", 0},
      {"106", Record({106, 7}), "AT+BANDSET=7\r", 0},
      {"107", Record({107}), "AT+BANDSET?\r", 0},
      {"109", Record({109}), "AT+CHZ=1\r", 0},
      {"110", Record({110}), "AT+CHZ=0\r", 0},
      {"125", Record({125, 2}), "AT+TTYMODE=2\r", 0},
      {"127", Record({127}), "AT+HSDPA?\r", 0},
      {"130 one number", Record({130, 4}), "AT$FTM=4\r", 0},
      {"130 two numbers", Record({130, 4, 5}), "AT$FTM=4,5\r", 0},
      {"131", Record({131}), "AT$FTM?\r", 0},
      {"162 signed", Record({162, 0xFFFFFFFF}), "AT+QBANDCAP=-1\r", 0},
      {"163", Record({163}), "AT+QBANDCAP=?\r", 0},
      {"200 mode 0", Record({200, 0}), "AT@SDLOG=0\r", 0},
      {"200 mode 1 b only", Record({200, 1, 0, 5}), "AT@SDLOG=1\r", 0},
      {"200 mode 1 a only", Record({200, 1, 3, 0}), "AT@SDLOG=1,3\r", 0},
      {"200 mode 1 both", Record({200, 1, 3, 5}), "AT@SDLOG=1,3,5\r", 0},
      {"200 mode 2", Record({200, 2}), "AT@SDLOG?\r", 0},
      {"201 mode 1", Record({201, 1}), "AT@UARTSWITCH=1\r", kOptRadioOff},
      {"201 mode 2", Record({201, 2}), "AT@UARTSWITCH?\r", kOptRadioOff},
      {"88 ISIM authentication", Record({88, 34}, std::string("DB01020304\0", 11)), "AT+ISIMA=34,\"DB01020304\"\r", 0},
      {"89 GET RESPONSE", Record({89, 0xF, 192, 1, 0, 0, 15, 0}), "AT+ISIMR=192,1,0,0,15\r", 0},
      {"89 file only, data not sent", Record({89, 0x1, 176, 2, 0, 0, 0, 4}, "\x01\x02\x03\x04"), "AT+ISIMR=176,2\r", 0},
      {"90", Record({90}), "AT+ISIMS\r", 0},
      {"91", Record({91}), "AT+CPINC?\r", 0},
      {"112", Record({112}), "AT+VKK_SIM_EXPIRED\r", 0},
      {"120 image", Record({120, 0x4F20, 0x0201, 40}), "AT+GIMG=20256,1,2,40\r", 0},
      {"121", Record({121}), "AT+GEVL\r", 0},
      {"122 envelope", TextRecord(122, "D30782020181"), "AT+GTKE=D30782020181\r", 0},
      {"123", Record({123, 1, 2}), "AT+GTKT=1,2\r", 0},
      {"128 read record", Record({128, 0xF, 2, 3, 1, 4, 32, 0}, std::string(256, '\0')), "AT+PHSM=178,3,1,4,32\r", 0,
       81},
      {"128 update record", Record({128, 0xF, 5, 3, 1, 4, 3, 3}, std::string("\x01\x02\x03", 3) + std::string(253, '\0')),
       "AT+PHSM=220,3,1,4,3,010203\r", 0, 81},
      {"129", Record({129}), "AT+CPBC\r", 0},
      {"161 PIN2, secret", TextRecord(161, "5678"), "AT+CPIN2=\"5678\"\r", kOptSecret},
      {"132 first field-test record", Record({132}), "AT$GSM?\r", 0},
      {"146 a field-test record of a shared layout", Record({146, 0}), "AT$3G_NEIGHBOR_ST_2?\r", 0},
      {"159 last field-test record", Record({159}), "AT$3G_DL_TF_COMB_ST_3?\r", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    context.queued.clear();
    uint32_t id = Call(row.record);
    // A queued command returns a positive id, and failures have the high bit set, so both bounds
    // are needed. These are assertions that end the test, because the checks below index
    // queued[0].
    ASSERT_GT(id, 0u);
    ASSERT_LT(id, 0x80000000u);
    ASSERT_EQ(context.queued.size(), 1u);
    EXPECT_EQ(context.queued[0].text, row.text);
    EXPECT_EQ(context.queued[0].options, row.options);
    EXPECT_EQ(context.queued[0].api_id, row.api);
    EXPECT_FALSE(context.queued[0].internal);
  }
}

// A field-test code's parser builds that code's record from its line.
TEST_F(DevSpecificTest, FieldTestCodesParseTheirOwnLine) {
  ASSERT_GT(Call(Record({135})), 0u);
  ASSERT_EQ(context.queued.size(), 1u);
  ASSERT_TRUE(context.queued[0].parse);
  std::string blob;
  // Five numbers give 24 bytes, which is one 32-bit word more than the numbers themselves take.
  EXPECT_EQ(context.queued[0].parse("\r\n$2G_RESEL_PARA: 7,7,3,5,2\r\n", blob), 0u);
  EXPECT_EQ(blob.size(), 24u);
  // The line belongs to another field-test code, so this parser must reject it. The blob still
  // holds the 24 bytes of the previous parse, so finding it empty shows that a failing parser
  // clears its output.
  EXPECT_EQ(context.queued[0].parse("\r\n$AMR: 0,7,5,3,1,12,2\r\n", blob), kEFail);
  EXPECT_TRUE(blob.empty());
}

TEST_F(DevSpecificTest, RefusedRecordsQueueNothing) {
  struct Row {
    const char* name;
    std::vector<uint8_t> record;
    uint32_t hr;
  };
  // Most records that end before a needed value give kEFail, and most values that are present but
  // unacceptable give kEInvalidArg; mode 3 of code 201 is an exception and gives kEFail. Three
  // bytes cannot hold a code, so that record counts as not implemented. Text copied into a command
  // may not hold a carriage return, a semicolon or a quote, since these would end the command,
  // chain another or close the parameter. The data length is checked as well: code 89 declares 5
  // bytes with 4 present, and code 128 declares 257 for a 256-byte area.
  const Row rows[] = {
      {"code 0", Record({0}), kENotImpl},
      {"code 102", Record({102}), kENotImpl},
      {"code 160", Record({160}), kENotImpl},
      {"code 4248", Record({4248}), kENotImpl},
      {"short record", {1, 0, 0}, kENotImpl},
      {"17 without its number", Record({17}), kEFail},
      {"126 without its number", Record({126}), kEFail},
      {"162 without its number", Record({162}), kEFail},
      {"201 without its mode", Record({201}), kEFail},
      {"201 mode 3", Record({201, 3}), kEFail},
      {"200 mode 3", Record({200, 3}), kEInvalidArg},
      {"200 mode 1 short", Record({200, 1, 3}), kEFail},
      {"113 short", Record({113, 2}), kEFail},
      {"104 text with a line break", TextRecord(104, "1\rAT+CFUN=0", 20), kEInvalidArg},
      {"104 text with a second command", TextRecord(104, "1;+CFUN=0", 20), kEInvalidArg},
      {"88 length 0", Record({88, 0}, std::string("DB\0", 3)), kEInvalidArg},
      {"88 text not hex", Record({88, 4}, std::string("DB\",\"1\0", 7)), kEInvalidArg},
      {"88 text too long", Record({88, 4}, std::string(260, 'A') + '\0'), kEInvalidArg},
      {"89 other command", Record({89, 0xF, 214, 1, 0, 0, 15, 0}), kEInvalidArg},
      {"89 data past the record", Record({89, 0xF, 176, 1, 0, 0, 15, 5}, "\x01\x02\x03\x04"), kEFail},
      {"89 short header", Record({89, 0xF, 176}), kEFail},
      {"128 short", Record({128, 0xF, 2, 3, 1, 4, 32, 0}), kEFail},
      {"128 index 7", Record({128, 0xF, 7, 3, 1, 4, 32, 0}, std::string(256, '\0')), kEInvalidArg},
      {"128 data past the area", Record({128, 0xF, 4, 3, 1, 4, 32, 257}, std::string(256, '\0')), kEInvalidArg},
      {"122 not hex", TextRecord(122, "D3\r+CFUN=0"), kEInvalidArg},
      {"161 not digits", TextRecord(161, "12\"4"), kEInvalidArg},
      {"161 empty", TextRecord(161, ""), kEInvalidArg},
      {"3026 short", Record({3026, 1, 2}), kEFail},
      {"4245 short", Record({4245, 0, 0}), kEFail},
      {"4247 feature off", Record({4247, '5', 1}), kEFail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    context.queued.clear();
    EXPECT_EQ(Call(row.record), row.hr);
    EXPECT_TRUE(context.queued.empty());
  }
  // A null record is a plain failure, unlike the three-byte record above, which is not
  // implemented.
  EXPECT_EQ(family.DevSpecific(context, nullptr, nullptr, 0), kEFail);
}

TEST_F(DevSpecificTest, QueueRefusalIsFailAndChangesNoQueuedState) {
  // With the queue refusing, the command never gets in, so the state that goes with it must stay
  // as it was. Changing state before queueing would break both checks below.
  context.refuse = true;
  EXPECT_EQ(Call(Record({58})), kEFail);
  EXPECT_FALSE(calls.VideoCallArmed());
  EXPECT_EQ(Call(Record({126, 0})), kEFail);
  // The value must be absent, not merely 0: a refused command writes nothing to the registry.
  EXPECT_FALSE(context.GetDword(Hive::kLocalMachine, "", "DisH").has_value());
}

TEST_F(DevSpecificTest, StateCodes) {
  // 24/25: the route flag and its registry value; answered at once.
  EXPECT_GT(Call(Record({24})), 0u);
  EXPECT_TRUE(family.CellBroadcastRoute());
  EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "CellBroadCastMessageRoute"), 1u);
  // The request still passes through the queue, but with the option for a command that has nothing
  // to send.
  EXPECT_EQ(context.queued.back().options, kOptNoOp);
  Call(Record({25}));
  EXPECT_FALSE(family.CellBroadcastRoute());
  EXPECT_EQ(context.GetDword(Hive::kCurrentUser, "", "CellBroadCastMessageRoute"), 0u);
  // Code 27 clears the flag first, so the true value after code 109 can only come from code 109.
  Call(Record({27}));
  EXPECT_FALSE(family.HomeZoneReports());
  Call(Record({109}));
  EXPECT_TRUE(family.HomeZoneReports());
  // 58 arms the video-call flag once queued; 126 writes DisH.
  Call(Record({58}));
  EXPECT_EQ(context.queued.back().text, "AT+CBST=134,1,0\r");
  EXPECT_TRUE(calls.VideoCallArmed());
  Call(Record({126, 0}));
  EXPECT_EQ(context.queued.back().text, "AT+HSDPA=0\r");
  // The registry value is the inverse of the request: code 126 with 0 stores 1, and with 1 stores
  // 0.
  EXPECT_EQ(context.GetDword(Hive::kLocalMachine, "", "DisH"), 1u);
  Call(Record({126, 1}));
  EXPECT_EQ(context.GetDword(Hive::kLocalMachine, "", "DisH"), 0u);
}

TEST_F(DevSpecificTest, AnswersFromDriverState) {
  // Sends a record and runs the queued parser on an empty text, since the value comes from the
  // driver and not from the modem. The answer must be exactly one 32-bit word, which is returned
  // for comparison. The call and the parse are both done before it returns, so each use sees the
  // state set just before it.
  auto answer = [&](std::vector<uint8_t> record) {
    EXPECT_GT(Call(std::move(record)), 0u);
    const testing::Queued& q = context.queued.back();
    EXPECT_EQ(q.options, kOptNoOp);
    std::string blob;
    EXPECT_EQ(q.parse("", blob), 0u);
    uint32_t v = 0;
    EXPECT_EQ(blob.size(), 4u);
    std::memcpy(&v, blob.data(), 4);
    return v;
  };
  context.access = 4;
  EXPECT_EQ(answer(Record({55})), 4u);
  context.disconnect = 7;
  EXPECT_EQ(answer(Record({59})), 7u);
  EXPECT_EQ(answer(Record({59})), 0u);  // answered once
  EXPECT_EQ(answer(Record({97})), 2u);

  // The system type: "AT" goes to the modem with API id 128; 0x100 only for UMTS.
  for (auto [access, type] : {std::pair{2u, 0x100u}, {4u, 0x08u}, {0u, 0x08u}}) {
    context.access = access;
    // This request has its own entry point and does not go through DevSpecific, so no record is
    // built.
    ASSERT_GT(family.GetCurrentSystemType(context, nullptr), 0u);
    const testing::Queued& q = context.queued.back();
    EXPECT_EQ(q.text, "AT\r");
    EXPECT_EQ(q.api_id, 128u);
    std::string blob;
    ASSERT_EQ(q.parse("\r\nOK\r\n", blob), 0u);
    // Compares the raw bytes of the 32-bit type. Access technology 2 gives 0x100, while 4 and 0
    // both give 0x08.
    EXPECT_EQ(blob, std::string(reinterpret_cast<const char*>(&type), 4));
  }
}

TEST_F(DevSpecificTest, PhoneInformationInTheCallersRecord) {
  // Distinct values, 100 to 113, so that an item stored at the wrong index shows up.
  for (uint32_t i = 0; i < 14; ++i) context.info[i] = 100 + i;
  struct Case {
    uint32_t count;
    uint32_t filled;
  };
  // The requested count is capped at the 14 items available: 20 gives 14, 2 gives 2, and 0 leaves
  // every item untouched.
  for (Case c : {Case{20, 14}, Case{2, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.count);
    std::vector<uint8_t> record = Record({113, c.count});
    // The record is 68 bytes: the code at 0, the requested count at 4, 14 items from 8 to 63 and
    // the returned count at 64. Filling the rest with 0xEE makes items the family did not write
    // recognisable.
    record.resize(68, 0xEE);
    // Called directly because the answer is written into this very buffer. The result is 0 and not
    // a command id, as nothing is queued.
    EXPECT_EQ(family.DevSpecific(context, nullptr, record.data(), 68), 0u);
    uint32_t count = 0;
    std::memcpy(&count, record.data() + 64, 4);
    EXPECT_EQ(count, c.filled);
    for (uint32_t i = 0; i < 14; ++i) {
      uint32_t v = 0;
      std::memcpy(&v, record.data() + 8 + 4 * i, 4);
      if (i < c.filled) EXPECT_EQ(v, 100 + i);
      else EXPECT_EQ(v, 0xEEEEEEEEu) << "item " << i << " is not asked for";
    }
  }
  EXPECT_TRUE(context.queued.empty());
}

TEST_F(DevSpecificTest, CallerPointers) {
  // Lays out the code, the 32-bit words and then the pointers with no padding between them. The
  // pointer of code 3026 therefore starts at offset 12, and those of code 4245 at offsets 4, 12
  // and 20.
  auto pointer_record = [](uint32_t code, std::initializer_list<uint32_t> words, std::initializer_list<const void*> ptrs) {
    std::vector<uint8_t> r = Record({code});
    for (uint32_t w : words) r.insert(r.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
    for (const void* p : ptrs) {
      // Widened to 64 bits so that a pointer takes 8 bytes in the record whatever the pointer size
      // of the test build.
      uint64_t v = reinterpret_cast<uintptr_t>(p);
      r.insert(r.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
    }
    return r;
  };
  const uint8_t fir[] = {0x01, 0xAB, 0xFF};
  EXPECT_GT(Call(pointer_record(3026, {7, 3}, {fir})), 0u);
  // The second number counts hex characters, not bytes: 3 bytes become "01ABFF" and a length of 6.
  EXPECT_EQ(context.queued.back().text, "AT@ZYL_BTFIR=7,6,01ABFF\r");
  // All 130 bytes are readable, so the refusal comes from the size alone; in hex they would take
  // 260 characters.
  std::vector<uint8_t> many(130, 0x11);
  EXPECT_EQ(Call(pointer_record(3026, {7, 130}, {many.data()})), kEInvalidArg);
  EXPECT_EQ(Call(pointer_record(3026, {7, 3}, {nullptr})), kEInvalidArg);

  // The quote inside `bad` would close the quoted password early in the command.
  const char old_password[] = "1234", new_password[] = "4321", bad[] = "43\"21";
  EXPECT_GT(Call(pointer_record(4245, {}, {old_password, new_password, new_password})), 0u);
  EXPECT_EQ(context.queued.back().text, "AT+CPWD=\"AB\",\"1234\",\"4321\",\"4321\"\r");
  EXPECT_EQ(context.queued.back().options, kOptSecret);
  // The queue still holds the accepted commands, so the refusals are checked by an unchanged size
  // and not by an empty queue.
  size_t queued = context.queued.size();
  EXPECT_EQ(Call(pointer_record(4245, {}, {old_password, bad, bad})), kEInvalidArg);
  EXPECT_EQ(Call(pointer_record(4245, {}, {old_password, nullptr, new_password})), kEInvalidArg);
  EXPECT_EQ(context.queued.size(), queued);
}

TEST_F(DevSpecificTest, RawAtText) {
  auto record = [](std::string_view text) { return TextRecord(51, text); };
  struct Row {
    const char* name;
    uint32_t enable, disable, radio_off;
    std::string text;
    uint32_t hr;  // 0: queued
    uint32_t options;
  };
  // EnableACI must be set, and DisableACI wins when both are. The text must be a single line that
  // starts with "AT" and ends with its only carriage return. A PIN command is refused even with
  // the tool on.
  const Row rows[] = {
      {"tool off", 0, 0, 0, "AT+CSQ\r", kEFail, 0},
      {"tool on", 1, 0, 0, "AT+CSQ\r", 0, 0},
      {"tool disabled", 1, 1, 0, "AT+CSQ\r", kEFail, 0},
      {"radio off allowed", 1, 0, 1, "AT+CSQ\r", 0, kOptRadioOff},
      {"a PIN", 1, 0, 0, "AT+CPIN=\"1234\"\r", kEInvalidArg, 0},
      {"two lines", 1, 0, 0, "AT+CSQ\rAT+CFUN=0\r", kEInvalidArg, 0},
      {"no carriage return", 1, 0, 0, "AT+CSQ", kEInvalidArg, 0},
      {"not AT", 1, 0, 0, "XX+CSQ\r", kEInvalidArg, 0},
      {"too long", 1, 0, 0, "AT" + std::string(300, 'E') + "\r", kEInvalidArg, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    context.queued.clear();
    // All three values are written for every row, so no setting leaks from the row before.
    context.dwords[{Hive::kLocalMachine, "EnableACI"}] = row.enable;
    context.dwords[{Hive::kLocalMachine, "DisableACI"}] = row.disable;
    context.dwords[{Hive::kLocalMachine, "EATCmdToolWhenRadioOFF"}] = row.radio_off;
    uint32_t result = Call(record(row.text));
    if (row.hr) {
      EXPECT_EQ(result, row.hr);
      EXPECT_TRUE(context.queued.empty());
      continue;
    }
    ASSERT_EQ(context.queued.size(), 1u);
    EXPECT_EQ(context.queued[0].text, row.text);
    EXPECT_EQ(context.queued[0].options, row.options);
    std::string blob;
    ASSERT_EQ(context.queued[0].parse("\r\n+CSQ: 20,99\r\n\r\nOK\r\n", blob), 0u);
    // The whole answer comes back unchanged, line ends and "OK" included, with a terminating NUL
    // added.
    EXPECT_EQ(blob, std::string("\r\n+CSQ: 20,99\r\n\r\nOK\r\n") + '\0');
  }
  // A record without its terminator ends with the record: the text is bounded by its size.
  context.dwords[{Hive::kLocalMachine, "EnableACI"}] = 1;
  context.dwords[{Hive::kLocalMachine, "DisableACI"}] = 0;
  // The record is 11 bytes, 4 for the code and 7 for the text, and its last byte is the carriage
  // return. Reading on for a NUL would run past the buffer.
  std::vector<uint8_t> unterminated = Record({51}, "AT+CSQ\r");
  context.queued.clear();
  EXPECT_GT(Call(unterminated), 0u);
  EXPECT_EQ(context.queued.at(0).text, "AT+CSQ\r");
}

TEST_F(DevSpecificTest, ParsersAttachedToTheirCodes) {
  // Queues the record, then feeds the answer to the parser attached to it, so a code wired to the
  // wrong parser fails here. Returns the result block.
  auto parse = [&](std::vector<uint8_t> record, const char* answer) {
    context.queued.clear();
    EXPECT_GT(Call(std::move(record)), 0u);
    std::string blob;
    EXPECT_TRUE(context.queued.at(0).parse);
    EXPECT_EQ(context.queued[0].parse(answer, blob), 0u) << answer;
    return blob;
  };
  uint32_t one = 1;
  EXPECT_EQ(parse(Record({90}), "\r\n+ISIMS: 1\r\n\r\nOK\r\n"), std::string(reinterpret_cast<char*>(&one), 4));
  // Status words without data give the 16-byte header alone. The code 128 answer below adds the
  // two bytes 01 02 and gives 18.
  EXPECT_EQ(parse(Record({89, 0xF, 192, 1, 0, 0, 15, 0}), "\r\n+ISIMR: 144,0\r\n\r\nOK\r\n").size(), 16u);
  EXPECT_EQ(parse(Record({128, 0xF, 2, 3, 1, 4, 32, 0}, std::string(256, '\0')), "\r\n+PHSM: 144,0,0102\r\n").size(),
            18u);
  EXPECT_EQ(parse(Record({200, 2}), "\r\n@SDLOG: 1\r\n\r\nOK\r\n"), std::string(reinterpret_cast<char*>(&one), 4));
  EXPECT_EQ(parse(Record({201, 2}), "\r\n@UART: 1\r\n\r\nOK\r\n"), std::string(reinterpret_cast<char*>(&one), 4));
  // Setting commands answer with OK only: no parser to fail them.
  context.queued.clear();
  Call(Record({200, 0}));
  EXPECT_FALSE(context.queued.at(0).parse);
}

}  // namespace
}  // namespace ril
