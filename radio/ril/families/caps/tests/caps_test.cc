// The capability family: every type's command (or fixed answer), the parsers on the answers of
// each type as one table, the facility cache in the restart window, and refusals.
#include "radio/ril/families/caps/caps.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using namespace caps;

// Repeated here because the constants in caps.cc sit in an unnamed namespace and cannot be reached
// from the tests.
constexpr uint32_t kEFail = 0x80004005, kENotImpl = 0x80004001, kEInvalidArg = 0x80070057;

// Builds the expected blob in the machine's byte order, as the parsers do, so results can be
// compared byte for byte.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// Drives the family through its dispatch row and a fake context that records queued commands and
// immediate answers. The test plays the modem by calling the recorded parser itself.
class CapsTest : public ::testing::Test {
 protected:
  // Passes the type as 4 raw input bytes, as the dispatch row expects. The handle is null because
  // these tests use only what the context records.
  uint32_t Get(uint32_t type) {
    const DispatchRow& row = family.Rows()[0];
    EXPECT_EQ(row.index, 106u);
    return row.handle(family, context, nullptr, reinterpret_cast<const uint8_t*>(&type), 4);
  }
  // The result of type `type` for the modem's `answer` (none for a fixed answer).
  std::pair<uint32_t, std::string> Answer(uint32_t type, const std::string& answer) {
    EXPECT_GT(Get(type), 0u);
    std::string blob;
    // Uses the newest entry, so it must follow directly after the Get that queued it.
    const uint32_t hr = context.queued.back().parse(answer, blob);
    return {hr, blob};
  }
  // Made anew for each test but shared by all steps within one, so cached values carry over from
  // one answer to the next.
  CapsFamily family;
  testing::FakeContext context;
};

// Runs the answers through one family in order. The reset window is never opened here, so type 16
// is queued like the others even after its cache is filled.
TEST_F(CapsTest, AnswersOfEveryType) {
  struct Case {
    const char* name;
    uint32_t type;
    const char* answer;
    uint32_t hr;
    std::string result;
  };
  // Results are the raw words of each record. For "call management few", 0, 1 and 2 give 0x1 | 0x2
  // | 0x8 = 0xB; for "facilities", CS, SC, P2 and FD give 0x1 | 0x8 | 0x10 | 0x20 = 0x39, and AO
  // adds nothing.
  const Case cases[] = {
      {"dial", 1, "", kENotImpl, ""},
      {"dtmf", 2, "\r\n+VTD: (1-255)\r\n", 0, Words({1, 255})},
      {"dtmf no end", 2, "\r\n+VTD: (1-255),x\r\n", kEFail, ""},
      {"call management", 3, "\r\n+CHLD: (0,1,1x,2,2x,3,4)\r\n", 0, Words({0x7F})},
      {"call management few", 3, "\r\n+CHLD: (0,1,2)\r\n", 0, Words({0xB})},
      {"call management empty", 3, "\r\n+CHLD: ()\r\n", kEFail, ""},
      {"bearer", 4, "\r\n+CBST: (0-7,12,14-16,65,66,68,70,71,75,80,81),(0,1),(0-3)\r\n", 0,
       Words({24, 0xF, 0x0B2DDBBF, 0, 0x3, 0xF})},
      {"bearer 51", 4, "\r\n+CBST: (51),(0),(0)\r\n", 0, Words({24, 0xF, 0, 0x1, 0x1, 0x1})},
      {"bearer open", 4, "\r\n+CBST: (0-7),(0,1\r\n", kEFail, ""},
      {"equipment", 6, "\r\n+CFUN: (0,1,4),(0-1)\r\n", 0, Words({0x13})},
      {"phonebook stores", 7, "\r\n+CPBS: (\"SM\",\"FD\",\"EN\",\"XX\")\r\n", 0, Words({0x13})},
      {"phonebook range", 8, "\r\n+CPBR: (1-255),40,18\r\n", 0, Words({1, 254})},
      {"phonebook lengths", 9, "\r\n+CPBF: 40,18\r\n", 0, Words({16, 0x3, 40, 18})},
      {"phonebook text only", 9, "\r\n+CPBF: ,18\r\n", 0, Words({16, 0x2, 0, 18})},
      {"service types", 10, "\r\n+CSMS: (0,1)\r\n", 0, Words({0x3})},
      {"memories", 11, "\r\n+CPMS: ((\"SM\",\"BM\",\"SR\"),(\"SM\"),(\"SM\"))\r\n", 0, Words({20, 0x7, 0x3, 0x2, 0x2})},
      {"memories one", 11, "\r\n+CPMS: (\"SM\")\r\n", 0, Words({20, 0x1, 0x2, 0, 0})},
      {"memories bad", 11, "\r\n+CPMS: (\"SM\"),(SM)\r\n", kEFail, ""},
      {"broadcast languages", 12, "", 0, Words({0x0001FFFE})},
      {"message config", 13, "", kENotImpl, ""},
      {"message status", 14, "\r\n+CMGL: (0-4)\r\n", 0, Words({0xF})},
      {"preferred operators", 15, "\r\n+CPOL: (1-30),(0-2)\r\n", 0, Words({1, 30})},
      {"facilities", 16, "\r\n+CLCK: (\"CS\",\"SC\",\"P2\",\"FD\",\"AO\")\r\n", 0, Words({0x39})},
      {"locking lengths", 17, "\r\n+CPWD: (\"SC\",8),(\"P2\",8),(\"XX\",4)\r\n", 0, Words({16, 3, 4, 8, 16, 3, 5, 8})},
      {"locking lengths end", 17, "\r\n+CPWD: (\"SC\",8) x\r\n", kEFail, ""},
      {"barring types", 18, "\r\n+CLCK: (\"AO\",\"OI\",\"AB\",\"SC\")\r\n", 0, Words({0x43})},
      {"barring lengths", 19, "\r\n+CPWD: (\"AO\",4),(\"AC\",4)\r\n", 0, Words({16, 3, 1, 4, 16, 3, 9, 4})},
      {"forwarding", 20, "\r\n+CCFC: (0-5)\r\n", 0, Words({0x3F})},
      {"info classes", 21, "", 0, Words({7})},
      {"hscsd", 22, "\r\n+CHSD: 2,2,1,3,0\r\n\r\n+CHSN: (0,1,3),(0-2),(1-2),(12)\r\n", 0,
       Words({40, 0x7F, 2, 2, 1, 3, 0x7, 3, 1, 2})},
      {"hscsd codings", 22, "\r\n+CHSD: 2,2,1,3,12\r\n+CHSN: (0),(0-2),(1),(12)\r\n", 0,
       Words({40, 0x7F, 2, 2, 1, 3, 0x6, 0, 1, 1})},
      {"hscsd no chsn", 22, "\r\n+CHSD: 2,2,1,3,12\r\n", kEFail, ""},
      {"class", 24, "\r\n+CGCLASS: (\"B\",\"CG\")\r\n", 0, Words({0xA})},
      {"mo sms", 28, "\r\n+CGSMS: (0-3)\r\n", 0, Words({0xF})},
      {"compression", 29, "\r\n+DS: (0-3),(0-1),(512-4096),(6-250)\r\n", 0, Words({32, 0xF, 0xF, 0x3, 512, 4096, 6, 250})},
      {"error correction", 30, "\r\n+ES: (0-4),(0-4),(0-6)\r\n", 0, Words({20, 0x7, 0x1F, 0x3E0, 0x3E3})},
      {"signal", 31, "", 0, Words({1})},
      {"sim", 32, "", 0, Words({1})},
      {"call progress", 33, "", 0, Words({0})},
      {"nitz off", 34, "\r\n%CTZV: 0\r\n", 0, Words({1})},
      {"nitz on", 34, "\r\n%CTZV: 1\r\n", 0, Words({2})},
      {"nitz leading zero", 34, "\r\n%CTZV: 01\r\n", kEFail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [hr, result] = Answer(c.type, c.answer);
    EXPECT_EQ(hr, c.hr);
    // After a failure only the code counts, since most parsers leave the blob as it was.
    if (hr == 0) {
      EXPECT_EQ(result, c.result);
    }
  }
  // The 18 is the third number of the "phonebook range" case. The type 9 cases also contain 18 but
  // do not touch this value.
  EXPECT_EQ(family.MaxPhonebookTextLength(), 18u);
}

// Covers a line without a version, one with version and t4, and a malformed one, followed by "OK",
// which ends the loop.
TEST_F(CapsTest, RlpRecords) {
  auto [hr, blob] = Answer(5, "\r\n+CRLP: (0-61),(0-61),(39-255),(1-255)\r\n"
                              "+CRLP: (0-61),(0-61),(39-255),(1-255),(2),(3-255)\r\n"
                              "+CRLP: (x)\r\n\r\nOK\r\n");
  ASSERT_EQ(hr, 0u);
  // "(x)" gives no record but does not fail the answer, so two of the three lines remain.
  ASSERT_EQ(blob.size(), 2 * sizeof(RlpCaps));
  RlpCaps recs[2];
  std::memcpy(recs, blob.data(), sizeof recs);
  EXPECT_EQ(recs[0].params, 0x1Fu);
  EXPECT_EQ(recs[0].version, 0u);
  EXPECT_EQ(recs[0].t1.minimum, 39u);
  // The second line has version 2 and a further range, so the t4 bit 0x20 joins 0x1F.
  EXPECT_EQ(recs[1].params, 0x3Fu);
  EXPECT_EQ(recs[1].version, 2u);
  EXPECT_EQ(recs[1].t4.minimum, 3u);
  EXPECT_EQ(recs[1].t4.maximum, 255u);
  std::string none;
  // An answer without any record line is a success with nothing in it.
  EXPECT_EQ(ParseRlp("\r\nOK\r\n", none), 0u);
  EXPECT_TRUE(none.empty());
  // Fails because the line has no end; a malformed line with an end would only be left out.
  EXPECT_EQ(ParseRlp("\r\n+CRLP: (0-61)", none), kEFail);
}

// Checks what is queued for each type: text, api id, options and a parser.
TEST_F(CapsTest, CommandsAndFixedAnswers) {
  // Indexed by type, so entry 0 is a placeholder the loop never reads. An empty text stands for a
  // fixed answer.
  const char* const kTexts[35] = {
      nullptr, "", "AT+VTD=?\r", "AT+CHLD=?\r", "AT+CBST=?\r", "AT+CRLP=?\r", "AT+CFUN=?\r", "AT+CPBS=?\r",
      "AT+CPBR=?\r", "AT+CPBF=?\r", "AT+CSMS=?\r", "AT+CPMS=?\r", "", "", "AT+CMGL=?\r", "AT+CPOL=?\r",
      "AT+CLCK=?\r", "AT+CPWD=?\r", "AT+CLCK=?\r", "AT+CPWD=?\r", "AT+CCFC=?\r", "", "AT+CHSD;+CHSN=?\r", "",
      "AT+CGCLASS=?\r", "AT+CGDCONT=?\r", "AT+CGQREQ=?\r", "AT+CGQMIN=?\r", "AT+CGSMS=?\r", "AT+DS=?\r",
      "AT+ES=?\r", "", "", "", "AT%CTZV?\r"};
  for (uint32_t type = 1; type <= 34; ++type) {
    SCOPED_TRACE(type);
    EXPECT_GT(Get(type), 0u);
    const auto& q = context.queued.back();
    EXPECT_EQ(q.text, kTexts[type]);
    EXPECT_EQ(q.api_id, 94u);
    // The first character decides: an empty text must come with kOptNoOp, a real command with no
    // options.
    EXPECT_EQ(q.options, *kTexts[type] ? 0u : uint32_t{kOptNoOp});
    ASSERT_TRUE(q.parse);
  }
  // The toolkit record is fixed: 164 bytes.
  std::string blob;
  // Type 1 was queued first, at index 0, so type 23 is at index 22. The parser ignores its text.
  ASSERT_EQ(context.queued[22].parse("", blob), 0u);
  ASSERT_EQ(blob.size(), kToolkitCapsSize);
  // 164 bytes are 41 words: size, params and 39 members. Word 28 is therefore member 26, counted
  // from 0.
  uint32_t words[41];
  std::memcpy(words, blob.data(), sizeof words);
  EXPECT_EQ(words[0], 164u);
  EXPECT_EQ(words[1], 0x07FFFFFFu);
  EXPECT_EQ(words[2], 2u);
  EXPECT_EQ(words[28], 52u);
  EXPECT_EQ(words[29], 2047u);
  EXPECT_EQ(words[40], 0xFFFFFFFFu);
  // Taken before the refusals, to show that the types just below and above the range 1-34 queue
  // nothing.
  const size_t queued = context.queued.size();
  EXPECT_EQ(Get(0), kEInvalidArg);
  EXPECT_EQ(Get(35), kEInvalidArg);
  EXPECT_EQ(context.queued.size(), queued);
}

// Follows one cache through the window: empty, filled, kept after a failure, used, and no longer
// used once the window is over.
TEST_F(CapsTest, FacilityCacheInTheRestartWindow) {
  // Before any answer a request in the window goes to the modem.
  family.OnCriticalError(context, 0xA009);
  // The window is open but the cache is still empty, so the command is queued.
  EXPECT_GT(Get(16), 0u);
  EXPECT_EQ(context.queued.size(), 1u);
  std::string blob;
  // Running the queued parser is what fills the cache: SC and FD give 0x8 | 0x20 = 0x28.
  ASSERT_EQ(context.queued[0].parse("\r\n+CLCK: (\"SC\",\"FD\")\r\n", blob), 0u);
  EXPECT_EQ(family.CachedFacilities(), Words({0x28}));
  // A failed answer keeps the cache.
  ASSERT_EQ(context.queued[0].parse("\r\n+CLCK: (\"SC\"\r\n", blob), kEFail);
  EXPECT_EQ(family.CachedFacilities(), Words({0x28}));
  // Now both conditions hold: the answer comes from the cache, the queue stays at one entry and
  // one immediate answer is recorded.
  EXPECT_GT(Get(16), 0u);
  EXPECT_EQ(context.queued.size(), 1u);
  ASSERT_EQ(context.answered.size(), 1u);
  EXPECT_EQ(context.answered[0], Words({0x28}));
  // Ten seconds on: the modem again.
  context.now += 10000;
  // The cache still holds 0x28, but the window is no longer pending, so a second command is
  // queued.
  EXPECT_GT(Get(16), 0u);
  EXPECT_EQ(context.queued.size(), 2u);
}

}  // namespace
}  // namespace ril
