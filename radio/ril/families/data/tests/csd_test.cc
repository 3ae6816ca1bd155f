// The circuit-data settings: command texts from the platform records, the records from the
// modem's answers, the capability answers, and the values refused.
#include "radio/ril/families/data/csd.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using namespace csd;

// Gives a record's raw bytes, so that whole records compare as strings. This suits records made of
// 32-bit fields without gaps; padding bytes could make equal records differ.
template <typename T>
std::string Blob(const T& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Each record starts with its size and a mask of the fields in use. A field whose bit is clear is
// left empty in the command but keeps its comma, and its value is not checked: the bearer case
// with mask 0 passes with zeros throughout.
TEST(CsdText, Setters) {
  struct Case {
    const char* name;
    uint32_t hr;
    std::string text;
    std::string built;
  };
  std::vector<Case> cases;
  // Runs the setter at once, because each one takes its own record type and the table needs one
  // common form. A null text marks a record that must be refused and is stored as an empty string,
  // which no accepted command equals.
  auto add = [&](const char* name, auto build, const auto& rec, const char* text) {
    std::string out;
    const uint32_t hr = build(rec, out);
    cases.push_back({name, hr, text ? text : "", hr == data::kOk ? out : ""});
  };
  // Bearer values count from 1 into tables of modem values: speed 15 goes out as 7, name 1 as 0
  // and element 2 as 1. The last speed is 42, so 0 and 43 are both refused.
  add("bearer", BearerText, BearerInfo{20, 0x7, 15, 1, 2}, "AT+CBST=7,0,1\r");
  add("bearer last speed", BearerText, BearerInfo{20, 0x1, 42, 0, 0}, "AT+CBST=134,,\r");
  add("bearer speed 0", BearerText, BearerInfo{20, 0x1, 0, 0, 0}, nullptr);
  add("bearer speed 43", BearerText, BearerInfo{20, 0x1, 43, 0, 0}, nullptr);
  add("bearer name 9", BearerText, BearerInfo{20, 0x2, 0, 9, 0}, nullptr);
  add("bearer element 0", BearerText, BearerInfo{20, 0x4, 0, 0, 0}, nullptr);
  add("bearer nothing", BearerText, BearerInfo{20, 0, 0, 0, 0}, "AT+CBST=,,\r");
  // Codings are bits here and a sum in the command: 0x6 becomes 4 + 8 = 12, while the full set 0x7
  // in the first part becomes 0. The rate 0xFFFFFFFF also goes out as 0.
  add("hscsd all", HscsdText, HscsdInfo{36, 0x7F, 1, 0x7, 2, 0x6, 0xFFFFFFFF, 3, 1},
      "AT+CHST=1,0;+CHSN=0,2,3,12;+CHSU=1\r");
  // Without mask bit 0x40 the +CHSU part is left out altogether, unlike the other fields, which
  // leave an empty place.
  add("hscsd some", HscsdText, HscsdInfo{36, 0x11, 2, 0, 0, 0, 5, 0, 0}, "AT+CHST=2,;+CHSN=5,,,\r");
  add("hscsd upgrade off", HscsdText, HscsdInfo{36, 0x48, 0, 0, 0, 0x1, 0, 0, 0}, "AT+CHST=,;+CHSN=,,,1;+CHSU=0\r");
  add("hscsd coding none", HscsdText, HscsdInfo{36, 0x2, 0, 0x8, 0, 0, 0, 0, 0}, nullptr);
  add("hscsd rate 0", HscsdText, HscsdInfo{36, 0x10, 0, 0, 0, 0, 0, 0, 0}, nullptr);
  add("hscsd rate 8", HscsdText, HscsdInfo{36, 0x10, 0, 0, 0, 0, 8, 0, 0}, nullptr);
  add("rlp version 2", RlpText, RlpInfo{32, 0x3F, 61, 61, 48, 6, 2, 5}, "AT+CRLP=61,61,48,6,2,5\r");
  // The mask asks for all six fields, but the last two go out only for version 2.
  add("rlp version 1", RlpText, RlpInfo{32, 0x3F, 61, 61, 48, 6, 1, 5}, "AT+CRLP=61,61,48,6\r");
  add("rlp some", RlpText, RlpInfo{32, 0x5, 10, 0, 20, 0, 0, 0}, "AT+CRLP=10,,20,\r");
  // Direction and negotiation are single flags sent as their bit number, 0x8 as 3 and 0x2 as 1.
  // Two flags at once, as in 0x3, are refused.
  add("ds", CompressionText, CompressionInfo{24, 0xF, 0x8, 0x2, 2048, 32}, "AT+DS=3,1,2048,32\r");
  add("ds direction", CompressionText, CompressionInfo{24, 0x1, 0x3, 0, 0, 0}, nullptr);
  add("ds negotiation", CompressionText, CompressionInfo{24, 0x2, 0, 0x4, 0, 0}, nullptr);
  // The three fields have separate flag tables: 0x20 is 2 for the answerer, while 0x1 is no valid
  // fallback.
  add("es", ErrorCorrectionText, ErrorCorrectionInfo{20, 0x7, 0x10, 0x40, 0x200}, "AT+ES=4,1,6\r");
  add("es answerer 2", ErrorCorrectionText, ErrorCorrectionInfo{20, 0x4, 0, 0, 0x20}, "AT+ES=,,2\r");
  add("es fallback", ErrorCorrectionText, ErrorCorrectionInfo{20, 0x2, 0, 0x1, 0}, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text.empty()) {
      EXPECT_EQ(c.hr, data::kEInvalidArg);
    } else {
      EXPECT_EQ(c.hr, data::kOk);
      EXPECT_EQ(c.built, c.text);
    }
  }
}

TEST(CsdParse, Answers) {
  using Parser = uint32_t (*)(const std::string&, std::string&);
  struct Case {
    const char* name;
    Parser parse;
    const char* text;
    std::string expected;  // empty: E_FAIL
  };
  // Parsers treat unknown values differently. Bearer and error correction keep the mask bit and
  // read 0, whereas compression clears the bit too: 7,2,512,6 leaves mask 0xC. A missing field or
  // line fails the whole answer. In the capability answers a range or list becomes a set of flags,
  // so (0,3) gives 0x9, and a single number such as (512) serves as both minimum and maximum.
  const Case cases[] = {
      {"bearer", ParseBearer, "\r\n+CBST: 134,0,1\r\n", Blob(BearerInfo{20, 0x7, 42, 1, 2})},
      {"bearer unknown", ParseBearer, "\r\n+CBST: 9,8,4\r\n", Blob(BearerInfo{20, 0x7, 0, 0, 0})},
      {"bearer short", ParseBearer, "\r\n+CBST: 7,0\r\n", ""},
      {"hscsd", ParseHscsd, "\r\n+CHST: 1,0\r\n\r\n+CHSN: 3,2,2,0\r\n\r\n+CHSU: 1\r\n",
       Blob(HscsdInfo{36, 0x7F, 1, 0x7, 2, 0x7, 3, 2, 1})},
      {"hscsd codings", ParseHscsd, "\r\n+CHST: 2,6\r\n+CHSN: 9,1,4,13\r\n+CHSU: 0\r\n",
       Blob(HscsdInfo{36, 0x7F, 2, 0x2, 1, 0x7, 0, 4, 0})},
      {"hscsd missing line", ParseHscsd, "\r\n+CHST: 1,0\r\n+CHSU: 1\r\n", ""},
      {"call hscsd", ParseCallHscsd, "\r\n+CHSC: 2,1,4,8\r\n", Blob(CallHscsdInfo{24, 0xF, 2, 1, 4, 0x4})},
      {"call hscsd two codings", ParseCallHscsd, "\r\n+CHSC: 2,1,9,12\r\n", Blob(CallHscsdInfo{24, 0xF, 2, 1, 0, 0})},
      {"ds", ParseCompression, "\r\n+DS: 3,1,2048,32\r\n", Blob(CompressionInfo{24, 0xF, 0x8, 0x2, 2048, 32})},
      {"ds unmapped", ParseCompression, "\r\n+DS: 7,2,512,6\r\n", Blob(CompressionInfo{24, 0xC, 0, 0, 512, 6})},
      {"ds short", ParseCompression, "\r\n+DS: 3,1,2048\r\n", ""},
      {"es", ParseErrorCorrection, "\r\n+ES: 4,1,6\r\n", Blob(ErrorCorrectionInfo{20, 0x7, 0x10, 0x40, 0x200})},
      {"es unmapped", ParseErrorCorrection, "\r\n+ES: 6,,8\r\n", ""},
      {"es beyond", ParseErrorCorrection, "\r\n+ES: 6,5,8\r\n", Blob(ErrorCorrectionInfo{20, 0x7, 0, 0, 0})},
      {"ds caps", ParseCompressionCaps, "\r\n+DS: (0-3),(0-1),(512-4096),(6-250)\r\n",
       Blob(CompressionCaps{32, 0xF, 0xF, 0x3, 512, 4096, 6, 250})},
      {"ds caps one", ParseCompressionCaps, "\r\n+DS: (0,3),(0),(512),(6-250)\r\n",
       Blob(CompressionCaps{32, 0xF, 0x9, 0x1, 512, 512, 6, 250})},
      {"ds caps open", ParseCompressionCaps, "\r\n+DS: (0-3),(0-1),(512-4096\r\n", ""},
      {"es caps", ParseErrorCorrectionCaps, "\r\n+ES: (0-4),(0-4),(0-6)\r\n",
       Blob(ErrorCorrectionCaps{20, 0x7, 0x1F, 0x3E0, 0x3E3})},
      {"es caps short", ParseErrorCorrectionCaps, "\r\n+ES: (0-4),(0-4)\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string blob;
    const uint32_t hr = c.parse(c.text, blob);
    if (c.expected.empty()) {
      EXPECT_EQ(hr, data::kEFail);
    } else {
      ASSERT_EQ(hr, data::kOk);
      EXPECT_EQ(blob, c.expected);
    }
  }
}

TEST(CsdParse, RlpLines) {
  std::string blob;
  ASSERT_EQ(ParseRlp("\r\n+CRLP: 61,61,48,6,0\r\n+CRLP: 120,120,52,6,2,3\r\n\r\nOK\r\n", blob), data::kOk);
  // The size must be right before the copy below, which reads two records of 32 bytes.
  ASSERT_EQ(blob.size(), 64u);
  RlpInfo recs[2];
  std::memcpy(recs, blob.data(), sizeof recs);
  // The last field's bit 0x20 is set only for version 2, so version 0 gives mask 0x1F.
  EXPECT_EQ(Blob(recs[0]), Blob(RlpInfo{32, 0x1F, 61, 61, 48, 6, 0, 0}));
  EXPECT_EQ(Blob(recs[1]), Blob(RlpInfo{32, 0x3F, 120, 120, 52, 6, 2, 3}));
  // A line without a version reads version 0 with its bit set.
  ASSERT_EQ(ParseRlp("\r\n+CRLP: 61,61,48,6\r\n", blob), data::kOk);
  // The blob held two records before this call; equality with one shows that parsing replaces the
  // old content.
  EXPECT_EQ(blob, Blob(RlpInfo{32, 0x1F, 61, 61, 48, 6, 0, 0}));
  EXPECT_EQ(ParseRlp("\r\nOK\r\n", blob), data::kEFail);
  // Many lines grow the array past its first steps.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "\r\n+CRLP: 1,2,3,4\r\n";
  ASSERT_EQ(ParseRlp(many, blob), data::kOk);
  EXPECT_EQ(blob.size(), 40u * 32);
}

TEST(CsdRows, QueueWithApiIds) {
  CsdFamily family;
  testing::FakeContext context;
  // Finds the row by index, checks that its input rule accepts the record, then calls its handler
  // directly. A missing row is reported as a failure and returns 0, which the caller's check for a
  // result above 0 also catches.
  auto call = [&](uint32_t index, const void* in, uint32_t size) {
    for (const DispatchRow& row : family.Rows()) {
      if (row.index == index) {
        EXPECT_TRUE(InputPasses(row.input, row.size, static_cast<const uint8_t*>(in), size)) << index;
        return row.handle(family, context, nullptr, static_cast<const uint8_t*>(in), size);
      }
    }
    ADD_FAILURE() << "no row " << index;
    return 0u;
  };
  const HscsdInfo hscsd{36, 0x1, 1, 0, 0, 0, 0, 0, 0};
  const CompressionInfo ds{24, 0x1, 0x1, 0, 0, 0};
  const ErrorCorrectionInfo es{20, 0x1, 0x1, 0, 0};
  const BearerInfo bearer{20, 0x1, 1, 0, 0};
  const RlpInfo rlp{32, 0x1, 61, 0, 0, 0, 0, 0};
  struct Case {
    uint32_t index;
    const void* in;
    uint32_t size;
    const char* text;
    uint32_t api;
  };
  // API ids run in step with the row indexes, ten lower: row 50 queues with 40 and row 60 with 50.
  // The records set only mask bit 0x1, so each setter's line carries just its first value.
  const Case cases[] = {
      {50, nullptr, 0, "AT+CHST?;+CHSN?;+CHSU?\r", 40}, {51, &hscsd, 36, "AT+CHST=1,;+CHSN=,,,\r", 41},
      {52, nullptr, 0, "AT+CHSC\r", 42},               {53, nullptr, 0, "AT+DS?\r", 43},
      {54, &ds, 24, "AT+DS=0,,,\r", 44},                {55, nullptr, 0, "AT+ES?\r", 45},
      {56, &es, 20, "AT+ES=0,,\r", 46},                 {57, nullptr, 0, "AT+CBST?\r", 47},
      {58, &bearer, 20, "AT+CBST=0,,\r", 48},           {59, nullptr, 0, "AT+CRLP?\r", 49},
      {60, &rlp, 32, "AT+CRLP=61,,,\r", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_GT(call(c.index, c.in, c.size), 0u);
    // Stops the test before back() is called on an empty queue.
    ASSERT_FALSE(context.queued.empty());
    EXPECT_EQ(context.queued.back().text, c.text);
    EXPECT_EQ(context.queued.back().api_id, c.api);
    // Requests without input are the reading ones and must carry a parser for the answer; setters
    // carry none.
    EXPECT_EQ(static_cast<bool>(context.queued.back().parse), c.in == nullptr);
  }
  // Speed 0 with its mask bit set is refused while the text is built, so the queue must keep its
  // size.
  const BearerInfo bad{20, 0x1, 0, 0, 0};
  const size_t before = context.queued.size();
  EXPECT_EQ(call(58, &bad, 20), data::kEInvalidArg);
  EXPECT_EQ(context.queued.size(), before);
  EXPECT_EQ(family.RefusedHandleResult(), data::kEFail);
}

}  // namespace
}  // namespace ril
