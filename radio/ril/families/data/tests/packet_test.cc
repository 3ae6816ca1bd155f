// The packet-data rows beyond contexts and activation on a fake context: QoS, attach, address,
// answer, registration, class and the SMS bearer; their parsers and the capability parsers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "radio/ril/families/data/data.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using data::ContextCaps;
using data::QosCaps;
using data::QosProfile;

// Requests go in through Call and are read back from context.queued, context.answered or
// context.dwords. Completed commands go straight to family.OnCompleted and show up in
// context.traces. Both members are new for each test, but the table-driven tests share them
// between cases.
class PacketRowsTest : public ::testing::Test {
 protected:
  // The checks here are non-fatal because gtest's ASSERT macros need a function that returns void.
  // An unknown index therefore records a failure and returns 0.
  uint32_t Call(uint32_t index, const void* in, uint32_t size) {
    for (const DispatchRow& row : family.Rows()) {
      if (row.index == index) {
        EXPECT_TRUE(InputPasses(row.input, row.size, static_cast<const uint8_t*>(in), size)) << index;
        return row.handle(family, context, nullptr, static_cast<const uint8_t*>(in), size);
      }
    }
    ADD_FAILURE() << "no row " << index;
    return 0;
  }
  DataFamily family;
  testing::FakeContext context;
};

// A blob that is not exactly four bytes reads as 0xFFFFFFFF, a value no case expects, so a missing
// or oversized result shows up as a mismatch.
uint32_t Dword(const std::string& blob) {
  uint32_t v = 0xFFFFFFFF;
  if (blob.size() == 4) std::memcpy(&v, blob.data(), 4);
  return v;
}

// The device's log shows the packet-data steps as the modem answered them; a refused step and
// other commands trace nothing.
TEST_F(PacketRowsTest, PacketDataStepsAreTraced) {
  // Builds a successful answer with both forms a response can carry: the modem's text and the
  // parsed bytes in data. Each row fills the one its trace is made from.
  auto ok = [](std::string text, std::string data) {
    Response r;
    r.code = kResultOk;
    r.text = std::move(text);
    r.data = std::move(data);
    return r;
  };
  GprsActivated list[2] = {{16, 0, 1, 1}, {16, 0, 2, 0}};
  const uint32_t attached = 1;
  struct Row {
    uint32_t api;
    const char* command;
    Response answer;
    const char* trace;  // null: none
  };
  // The source of the trace differs by command. For activation the answer is only "0", so context
  // and state come from the command text: AT+CGACT=0,3 gives "3 deactivated". The list and the
  // attach state come from the parsed data. The address comes from the answer text, with the
  // control character shown as a dot.
  Row rows[] = {
      {DataFamily::kApiSetActivated, "AT+CGACT=1,1\r", ok("0\r", {}), "[RIL]Packet context 1 activated\r\n"},
      {DataFamily::kApiSetActivated, "AT+CGACT=0,3\r", ok("0\r", {}), "[RIL]Packet context 3 deactivated\r\n"},
      {DataFamily::kApiGetActivatedList, "AT+CGACT?\r",
       ok("", std::string(reinterpret_cast<const char*>(list), sizeof list)), "[RIL]Packet contexts: 1 on 2 off\r\n"},
      {DataFamily::kApiGetAttached, "AT+CGATT?\r", ok("", std::string(reinterpret_cast<const char*>(&attached), 4)),
       "[RIL]Packet attach: attached\r\n"},
      {DataFamily::kApiGetAddress, "AT+CGPADDR=1\r", ok("+CGPADDR: 1,\"10.0.\x01.2\"\r\n0\r", {}),
       "[RIL]Packet context address: 1,\"10.0...2\"\r\n"},
      {DataFamily::kApiSetActivated, "AT+CGACT=1,2\r", Response(), nullptr},
      {DataFamily::kApiGetClass, "AT+CGCLASS?\r", ok("0\r", {}), nullptr},
  };
  // Row 5 is the activation of context 2. Its command would be traced on success, so the error
  // alone must silence it; row 6 succeeds but its command is not one that is traced.
  rows[5].answer.SetError(0x80004005);
  for (Row& row : rows) {
    SCOPED_TRACE(row.command);
    // The context is shared by all rows, so earlier traces must go before the exact comparison
    // below.
    context.traces.clear();
    family.OnCompleted(context, CompletedCommand{row.api, 0, row.command}, row.answer);
    if (row.trace) {
      EXPECT_EQ(context.traces, (std::vector<std::string>{row.trace}));
    } else {
      EXPECT_TRUE(context.traces.empty());
    }
  }
}

TEST_F(PacketRowsTest, CommandTextsAndApiIds) {
  // The cases keep pointers to these values, so they are named variables that outlive the loop.
  const uint32_t two = 2, on = 1, off = 0, class_b = 0x2, class_cg = 0x8, circuit = 0x1;
  // Only precedence is selected, so 0x4 is written as its bit position, 2, and the other four
  // classes stay empty between their commas.
  QosProfile precedence_only{32, data::kQosPrecedence, 1, 0x4, 0, 0, 0, 0};
  // All classes are selected, and each bit becomes its position: 0x1, 0x10, 0x20, 0x200 and
  // 0x80000000 give 0,4,5,9,31.
  QosProfile all{32, 0x3F, 3, 0x1, 0x10, 0x20, 0x200, 0x80000000};
  // The words are size, accept flag, layer 2 protocol, number of contexts and the first id. In
  // this record 0x2 is PPP, whereas in a context record 0x2 is IP and PPP is 0x8.
  const uint32_t answer[5] = {20, 1, 0x2, 1, 2};
  struct Case {
    uint32_t index;
    const void* in;
    uint32_t size;
    const char* text;
    uint32_t api;
    bool parser;
  };
  // A set command that carries only a context number, such as AT+CGDCONT=2, undefines that
  // context's settings in the 3GPP command set. Rows that read something have a parser, and rows
  // that only set something have none.
  const Case cases[] = {
      {118, &two, 4, "AT+CGDCONT=2\r", 102, false},
      {119, nullptr, 0, "AT+CGQREQ?\r", 103, true},
      {120, &precedence_only, 32, "AT+CGQREQ=1,2,,,,\r", 104, false},
      {121, &two, 4, "AT+CGQREQ=2\r", 105, false},
      {122, nullptr, 0, "AT+CGQMIN?\r", 106, true},
      {123, &all, 32, "AT+CGQMIN=3,0,4,5,9,31\r", 107, false},
      {124, &two, 4, "AT+CGQMIN=2\r", 108, false},
      {125, &on, 4, "AT+CGATT=1\r", 109, false},
      {125, &off, 4, "AT+CGATT=0\r", 109, false},
      {126, nullptr, 0, "AT+CGATT?\r", 110, true},
      {130, &two, 4, "AT+CGPADDR=2\r", 114, true},
      {131, answer, 20, "AT+CGANS=1,\"PPP\",2\r", 115, false},
      {132, nullptr, 0, "AT+CGREG?\r", 116, true},
      {133, nullptr, 0, "AT+CGCLASS?\r", 117, true},
      {134, &class_b, 4, "AT+CGCLASS=\"B\"\r", 118, false},
      {134, &class_cg, 4, "AT+CGCLASS=\"CG\"\r", 118, false},
      {135, nullptr, 0, "AT+CGSMS?\r", 119, true},
      {136, &circuit, 4, "AT+CGSMS=1\r", 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The queue is not cleared between cases, so each one is checked by its growth and its last
    // entry.
    const size_t before = context.queued.size();
    EXPECT_GT(Call(c.index, c.in, c.size), 0u);
    ASSERT_EQ(context.queued.size(), before + 1);
    EXPECT_EQ(context.queued.back().text, c.text);
    EXPECT_EQ(context.queued.back().api_id, c.api);
    EXPECT_EQ(context.queued.back().options, 0u);
    EXPECT_EQ(static_cast<bool>(context.queued.back().parse), c.parser);
  }
  // The bearer is also kept for the message family.
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "Textroute"}]), 1u);
}

TEST_F(PacketRowsTest, RefusedValuesQueueNothing) {
  // A class must be exactly one known bit: 0x20 lies past the highest one, CC at 0x10, and 0x3 is
  // A and B together, which the command cannot express.
  const uint32_t class_none = 0x20, class_two = 0x3, bearer_none = 0x10;
  // Delay classes run from 0 to 4, so the highest valid bit is 0x10, and 0x20 would be class 5.
  QosProfile bad_delay{32, data::kQosDelay, 1, 0, 0x20, 0, 0, 0};
  // This is bit 30. The mean classes are 0 to 18 and 31, so a value inside the word can still fall
  // in the gap.
  QosProfile bad_mean{32, data::kQosMean, 1, 0, 0, 0, 0, 0x40000000};
  const uint32_t bad_protocol[4] = {16, 1, 0x10, 0};
  struct Case {
    const char* name;
    uint32_t index;
    const void* in;
    uint32_t size;
  };
  const Case cases[] = {
      {"class", 134, &class_none, 4},     {"two classes", 134, &class_two, 4},
      {"bearer", 136, &bearer_none, 4},   {"delay", 120, &bad_delay, 32},
      {"mean", 123, &bad_mean, 32},       {"layer 2", 131, bad_protocol, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Call also expects the row's input check to pass, so these refusals come from the handler
    // looking at the values and not from a wrong size.
    EXPECT_EQ(Call(c.index, c.in, c.size), data::kEInvalidArg);
  }
  EXPECT_TRUE(context.queued.empty());
  // A refused bearer must not be stored either. The test uses count because indexing the map would
  // create the entry it is looking for.
  EXPECT_FALSE((context.dwords.count({Hive::kLocalMachine, "Textroute"})));
  // A refused handle gets E_INVALIDARG from this family (the others: E_FAIL).
  EXPECT_EQ(family.RefusedHandleResult(), data::kEInvalidArg);
  // A valid request that the context will not queue gives kEFail, which keeps it apart from the
  // kEInvalidArg of a bad value.
  context.refuse = true;
  EXPECT_EQ(Call(132, nullptr, 0), data::kEFail);
}

TEST_F(PacketRowsTest, AnswerReadsOnlyTheIdsItHolds) {
  // Three contexts named, one present: the count past the request's end is not read.
  std::vector<uint32_t> request = {20, 0, 0x1, 3, 7};
  // The ids start after four words, so a 20-byte request has room for (20 - 16) / 4 = 1 id, and
  // only 7 is written although the count says 3.
  EXPECT_GT(Call(131, request.data(), 20), 0u);
  EXPECT_EQ(context.queued.back().text, "AT+CGANS=0,\"NULL\",7\r");
  // With no ids the command ends after the protocol, without a trailing comma.
  request = {16, 1, 0x8, 0};
  EXPECT_GT(Call(131, request.data(), 16), 0u);
  EXPECT_EQ(context.queued.back().text, "AT+CGANS=1,\"X25\"\r");
}

TEST_F(PacketRowsTest, AttachStateInTheRestartWindow) {
  // The window opens with the error at 5000 and lasts 10000, so 14999 is the last tick inside it
  // and 15000 the first one outside.
  context.now = 5000;
  family.OnCriticalError(context, 0xA009);
  context.now = 14999;
  EXPECT_GT(Call(126, nullptr, 0), 0u);
  ASSERT_EQ(context.answered.size(), 1u);
  // Inside the window the request is answered at once with a zero word, the value for detached,
  // and no command goes to the modem.
  EXPECT_EQ(context.answered[0], std::string(4, '\0'));
  EXPECT_TRUE(context.queued.empty());
  // Ten seconds on, the modem is asked again.
  context.now = 15000;
  EXPECT_GT(Call(126, nullptr, 0), 0u);
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+CGATT?\r");
  // Another critical error opens no window.
  family.OnCriticalError(context, 0xA007);
  // The first window is already over at 15000, so a pending reset here could only come from the
  // 0xA007 error.
  EXPECT_FALSE(family.RadioResetPending(context.now));
}

// These parsers share one signature and each yields a single 32-bit value, so one table covers
// them all.
TEST(PacketParse, StatusAnswers) {
  using Parser = uint32_t (*)(const std::string&, std::string&);
  struct Case {
    const char* name;
    Parser parse;
    const char* text;
    uint32_t hr;
    uint32_t value;
  };
  // Registration reads the second number and maps it through a table: 0 to 1, 1 to 2, 5 to 5,
  // while 4 and values past the table give 0. Bearer numbers are not bit positions: 0 is 0x2, 1 is
  // 0x1 and 3 is 0x4. An unknown name in a list is skipped, so A, B, CG and X give 0x1 + 0x2 + 0x8
  // = 0xB. Unknown but well-formed values succeed with 0, and broken syntax fails.
  const Case cases[] = {
      {"attached", data::ParseAttached, "\r\n+CGATT: 1\r\n", data::kOk, 1},
      {"detached", data::ParseAttached, "\r\n+CGATT: 0\r\n", data::kOk, 0},
      {"attach no prefix", data::ParseAttached, "\r\nOK\r\n", data::kEFail, 0},
      {"attach no end", data::ParseAttached, "\r\n+CGATT: 1", data::kEFail, 0},
      {"home", data::ParseRegistration, "\r\n+CGREG: 0,1\r\n", data::kOk, 2},
      {"roaming", data::ParseRegistration, "\r\n+CGREG: 0,5\r\n", data::kOk, 5},
      {"unknown", data::ParseRegistration, "\r\n+CGREG: 2,4,\"00C3\",\"0001\"\r\n", data::kOk, 0},
      {"unregistered", data::ParseRegistration, "\r\n+CGREG: 0,0\r\n", data::kOk, 1},
      {"beyond", data::ParseRegistration, "\r\n+CGREG: 0,9\r\n", data::kOk, 0},
      {"no stat", data::ParseRegistration, "\r\n+CGREG: 0\r\n", data::kEFail, 0},
      {"class B", data::ParseClass, "\r\n+CGCLASS: \"B\"\r\n", data::kOk, 0x2},
      {"class CC", data::ParseClass, "\r\n+CGCLASS: \"CC\"\r\n", data::kOk, 0x10},
      {"class other", data::ParseClass, "\r\n+CGCLASS: \"Z\"\r\n", data::kOk, 0},
      {"class unquoted", data::ParseClass, "\r\n+CGCLASS: B\r\n", data::kEFail, 0},
      {"packet", data::ParseSmsService, "\r\n+CGSMS: 0\r\n", data::kOk, 0x2},
      {"circuit preferred", data::ParseSmsService, "\r\n+CGSMS: 3\r\n", data::kOk, 0x4},
      {"bearer other", data::ParseSmsService, "\r\n+CGSMS: 7\r\n", data::kOk, 0},
      {"class caps", data::ParseClassCaps, "\r\n+CGCLASS: (\"A\",\"B\",\"CG\",\"X\")\r\n", data::kOk, 0xB},
      {"class caps open", data::ParseClassCaps, "\r\n+CGCLASS: (\"A\",\"B\"\r\n", data::kEFail, 0},
      {"bearer caps", data::ParseSmsServiceCaps, "\r\n+CGSMS: (0-3)\r\n", data::kOk, 0xF},
      {"bearer caps one", data::ParseSmsServiceCaps, "\r\n+CGSMS: (1)\r\n", data::kOk, 0x1},
      {"bearer caps open", data::ParseSmsServiceCaps, "\r\n+CGSMS: (0-\r\n", data::kEFail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old contents must be replaced, not appended to. These five bytes left in place would read as
    // 0xFFFFFFFF in Dword.
    std::string blob = "stale";
    EXPECT_EQ(c.parse(c.text, blob), c.hr);
    // On failure only the result code is checked, and the value column is unused.
    if (c.hr == data::kOk) {
      EXPECT_EQ(Dword(blob), c.value);
    }
  }
}

TEST(PacketParse, Address) {
  struct Case {
    const char* text;
    uint32_t hr;
    std::u16string address;
  };
  // A missing address, an unreadable id or no address line at all succeeds with an empty string.
  // Only a line that breaks off before its end fails.
  const Case cases[] = {
      {"\r\n+CGPADDR: 1,\"10.2.3.4\"\r\n", data::kOk, u"\"10.2.3.4\""},  // quotes kept as sent
      {"\r\n+CGPADDR: 1,10.2.3.4\r\n", data::kOk, u"10.2.3.4"},
      {"\r\n+CGPADDR: 1\r\n", data::kOk, u""},
      {"\r\n+CGPADDR: x,1\r\n", data::kOk, u""},
      {"\r\nOK\r\n", data::kOk, u""},
      {"\r\n+CGPADDR: 1,\"10.2", data::kEFail, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string blob;
    EXPECT_EQ(data::ParseAddress(c.text, blob), c.hr);
    if (c.hr != data::kOk) continue;
    std::u16string expected = c.address;
    // The blob carries its terminator, so an empty address is two zero bytes and not an empty
    // blob.
    expected.push_back(u'\0');
    EXPECT_EQ(blob, std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));
  }
  // An overlong address is cut, still terminated.
  std::string blob;
  ASSERT_EQ(data::ParseAddress("\r\n+CGPADDR: 1," + std::string(4000, '9') + "\r\n", blob), data::kOk);
  // 259 digits and the terminator make 260 units of two bytes.
  EXPECT_EQ(blob.size(), 260u * 2);
  EXPECT_EQ(blob.substr(blob.size() - 2), std::string(2, '\0'));
}

// Reads a blob as an array of equal-sized records, dropping any partial one at the end. It suits
// the QoS lists only; context records can have text behind them and must be walked by their size.
// An empty vector may have a null data pointer, so the copy is skipped then.
template <typename T>
std::vector<T> Fixed(const std::string& blob) {
  std::vector<T> out(blob.size() / sizeof(T));
  if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), blob.data(), out.size() * sizeof(T));
  return out;
}

TEST(PacketParse, QosLists) {
  std::string blob;
  ASSERT_EQ(data::ParseQosList("+CGQREQ: ",
                               "\r\n+CGQREQ: 1,0,4,5,9,31\r\n+CGQREQ: 2,3,1\r\n+CGQREQ: 3,9,0,0,0,0\r\n"
                               "+CGQREQ: x\r\n\r\nOK\r\n",
                               blob),
            data::kOk);
  const auto profiles = Fixed<QosProfile>(blob);
  ASSERT_EQ(profiles.size(), 4u);
  // Bit 0 of params marks the context id and bits 1 to 5 the five classes. The second line has two
  // classes, so 0x7. The third loses only the precedence bit, 0x3F - 0x2 = 0x3D, and its later
  // classes are still read. The unreadable line keeps a record with nothing but its size.
  const QosProfile expected[] = {
      {32, 0x3F, 1, 0x1, 0x10, 0x20, 0x200, 0x80000000},
      {32, 0x7, 2, 0x8, 0x2, 0, 0, 0},             // stops at the first missing class
      {32, 0x3D, 3, 0, 0x1, 0x1, 0x1, 0x1},        // precedence 9 is outside its table
      {32, 0, 0, 0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&profiles[i], &expected[i], sizeof(QosProfile)), 0);
  }
  // Lines with another command's prefix are skipped, so the result is an empty list and not an
  // error.
  EXPECT_EQ(data::ParseQosList("+CGQMIN: ", "\r\n+CGQREQ: 1,0,0,0,0,0\r\n", blob), data::kOk);
  EXPECT_TRUE(blob.empty());
  // The cut line has a readable id and two classes, yet no partial record is handed back.
  EXPECT_EQ(data::ParseQosList("+CGQMIN: ", "\r\n+CGQMIN: 1,0,0", blob), data::kEFail);
  EXPECT_TRUE(blob.empty());
  // A mean class of 31 reads as best effort and is written back as 31.
  std::string text;
  // The profile was copied out of the blob earlier, so the parses in between have not changed it.
  ASSERT_EQ(data::SetQosText("+CGQREQ", profiles[0], text), data::kOk);
  EXPECT_EQ(text, "AT+CGQREQ=1,0,4,5,9,31\r");
}

TEST(PacketParse, ContextCapabilities) {
  std::string blob;
  ASSERT_EQ(data::ParseContextCaps("\r\n+CGDCONT: (1-16),\"IP\",,,(0-1),(0-1),(0-2),(0,1)\r\n"
                                   "+CGDCONT: (3),\"PPP\",,,(0),(1)\r\n"
                                   "+CGDCONT: (1-2),\"IP\"\r\n\r\nOK\r\n",
                                   blob),
            data::kOk);
  ContextCaps first;
  ASSERT_GE(blob.size(), sizeof first);
  std::memcpy(&first, blob.data(), sizeof first);
  // Id 0x1, protocol 0x2, the two compressions 0x10 and 0x20, and parameters 0x80 add up to 0xB3.
  // The empty APN and address places set no bit.
  EXPECT_EQ(first.params, 0xB3u);
  EXPECT_EQ(first.protocol, 0x2u);
  EXPECT_EQ(first.min_context_id, 1u);
  EXPECT_EQ(first.max_context_id, 16u);
  // A range becomes one bit per number, so (0-1) is 0x1 + 0x2.
  EXPECT_EQ(first.data_compression, 0x3u);
  EXPECT_EQ(first.header_compression, 0x3u);
  // Both trailing groups are kept without their parentheses, each with its own terminator: 4 + 4
  // bytes, which brings the record from 32 to 40.
  EXPECT_EQ(first.parameter_length, 8u);
  EXPECT_EQ(first.size, 40u);
  // The literal is split because "\0" followed directly by the digit 0 would be read as one octal
  // escape. The length is given because the text holds nulls.
  EXPECT_EQ(blob.substr(32, 8), std::string("0-2\0" "0,1\0", 8));
  ContextCaps second;
  // The next record starts after the first one's text, so the step is its size field and not
  // sizeof.
  std::memcpy(&second, blob.data() + first.size, sizeof second);
  EXPECT_EQ(second.size, 32u);
  EXPECT_EQ(second.params, 0x33u);
  // A single number in the parentheses sets both ends of the id range.
  EXPECT_EQ(second.min_context_id, 3u);
  EXPECT_EQ(second.max_context_id, 3u);
  EXPECT_EQ(second.data_compression, 0x1u);
  EXPECT_EQ(second.header_compression, 0x2u);
  ContextCaps third;
  std::memcpy(&third, blob.data() + first.size + second.size, sizeof third);
  EXPECT_EQ(third.params, 0x3u);
  EXPECT_EQ(blob.size(), 40u + 32 + 32);
  // A parameter group without its ")" fails the answer.
  EXPECT_EQ(data::ParseContextCaps("\r\n+CGDCONT: (1-16),\"IP\",,,(0),(0),(0-2\r\n", blob), data::kEFail);
  // The blob still held the three earlier records, so a failed parse has to clear it.
  EXPECT_TRUE(blob.empty());
}

TEST(PacketParse, QosCapabilities) {
  std::string blob;
  ASSERT_EQ(data::ParseQosCaps("+CGQREQ: ",
                               "\r\n+CGQREQ: \"IP\",(0-3),(0-4),(0-5),(0-9),(0-18,31)\r\n"
                               "+CGQREQ: \"PPP\",(1),(1-3),x\r\n\r\nOK\r\n",
                               blob),
            data::kOk);
  const auto caps = Fixed<QosCaps>(blob);
  ASSERT_EQ(caps.size(), 2u);
  // The protocol has its own field and no params bit, so five class ranges give 0x3E. The mean
  // range (0-18,31) is nineteen low bits, 0x7FFFF, plus the top bit. On the second line the
  // unreadable third group ends the parse, leaving precedence and delay, 0x6.
  const QosCaps expected[] = {
      {32, 0x3E, 0x2, 0xF, 0x1F, 0x3F, 0x3FF, 0x8007FFFF},
      {32, 0x6, 0x8, 0x2, 0xE, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&caps[i], &expected[i], sizeof(QosCaps)), 0);
  }
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST_F(PacketRowsTest, DataCallDeactivatesAnActiveContextFirst) {
  const uint32_t one[3] = {12, 1, 1};
  struct Case {
    const char* name;
    uint32_t state;    // of context 1 in the core's table
    uint32_t channel;  // ChannelID
    bool deactivated;
    bool dialled;
  };
  // Two independent rules show here. Context 1 is deactivated first when its state is 3 and
  // ChannelID is not 1. The call is dialled only when ChannelID is 0. So with channel 2 the
  // context is deactivated although nothing is dialled, and state 4 sends no second deactivation.
  const Case cases[] = {
      {"idle", 0, 0, false, true},
      {"active", 3, 0, true, true},
      {"active, another channel", 3, 2, true, false},
      {"active, the channel's own", 3, 1, false, false},
      {"deactivation already sent", 4, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.queued.clear();
    context.context_states[1] = c.state;
    context.dwords[{Hive::kLocalMachine, "ChannelID"}] = c.channel;
    EXPECT_GT(Call(129, one, 12), 0u);
    ASSERT_EQ(context.queued.size(), c.deactivated ? 2u : 1u);
    if (c.deactivated) {
      // The deactivation must come ahead of the call in the queue, or it would take down the
      // context the call has just brought up.
      const auto& first = context.queued[0];
      EXPECT_TRUE(first.internal);
      EXPECT_EQ(first.text, "AT+CGACT=0,1\r");
      EXPECT_EQ(first.options, DataFamily::kOptContextDeactivation);
      EXPECT_EQ(first.timeout, 60000u);
      EXPECT_EQ(first.context_id, 1u);
    }
    // The call is the last entry whether or not a deactivation precedes it.
    const auto& call = context.queued.back();
    EXPECT_EQ(call.text, "ATD*99***1#\r");
    EXPECT_EQ(call.context_id, 1u);
    // A call that is not dialled is still queued with its full text, and only the option differs.
    // The braces give both arms of the conditional the same type.
    EXPECT_EQ(call.options, c.dialled ? 0u : uint32_t{kOptNoOp});
  }
  // Activation and deactivation record their context too.
  const uint32_t deactivate[2] = {2, 0};
  EXPECT_GT(Call(127, deactivate, 8), 0u);
  EXPECT_EQ(context.queued.back().context_id, 2u);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST_F(PacketRowsTest, DataCallWithoutContextsTouchesNone) {
  // The id word of a request that names no context is not read: context 7 stays as it is.
  const uint32_t none[3] = {12, 0, 7};
  // State 3 is what triggers a deactivation, so reading the unused id word would put a second
  // command in the queue.
  context.context_states[7] = 3;
  EXPECT_GT(Call(129, none, 12), 0u);
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "ATD*99***#\r");
  // With no context named, the call records 0 instead of the 7 left in the request.
  EXPECT_EQ(context.queued[0].context_id, 0u);
}

}  // namespace
}  // namespace ril
