// The packet-data family on a fake context: the command texts and options of each row, the
// context and activation list parsers, and the requests it refuses.
#include "radio/ril/families/data/data.h"

#include <cstring>

#include <gtest/gtest.h>

#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using data::GprsActivated;
using data::GprsContext;

// Takes the text up to its first null, so a fixed 64-unit field compares equal to a short literal
// whatever padding follows. The field must hold a terminator, or the read runs past it.
std::u16string Wide(const char16_t* text) { return text; }

// Each test gets a new family and a new fake context, so request ids start at 1 and the queue
// starts empty. Requests go in through Call, and what the handlers send is read back from
// context.queued.
class DataFamilyTest : public ::testing::Test {
 protected:
  // Runs the row's own input check before its handler. The check is a non-fatal expectation, so
  // the handler runs even when it fails. The result is the handler's: a request id, or an error
  // code such as kEFail.
  uint32_t Call(uint32_t index, const void* in, uint32_t size) {
    for (const DispatchRow& row : family.Rows()) {
      if (row.index == index) {
        EXPECT_TRUE(InputPasses(row.input, row.size, static_cast<const uint8_t*>(in), size));
        return row.handle(family, context, nullptr, static_cast<const uint8_t*>(in), size);
      }
    }
    ADD_FAILURE() << "no row " << index;
    return 0;
  }
  DataFamily family;
  testing::FakeContext context;
};

TEST_F(DataFamilyTest, QueriesAndActivation) {
  EXPECT_EQ(Call(116, nullptr, 0), 1u);
  EXPECT_EQ(Call(128, nullptr, 0), 2u);
  // The record holds the context id and then the state, while the command puts the state first:
  // {1, 0} becomes AT+CGACT=0,1.
  const uint32_t activate[2] = {1, 1};
  const uint32_t deactivate[2] = {1, 0};
  EXPECT_EQ(Call(127, activate, 8), 3u);
  EXPECT_EQ(Call(127, deactivate, 8), 4u);
  // Fatal on a mismatch, because the loop below indexes four queued entries.
  ASSERT_EQ(context.queued.size(), 4u);
  struct Expect {
    const char* text;
    uint32_t options;
    uint32_t api;
    bool parser;
  };
  const Expect expected[] = {
      {"AT+CGDCONT?\r", 0, 100, true},
      {"AT+CGACT?\r", 0, 112, true},
      {"AT+CGACT=1,1\r", kOptNoOp, 111, false},  // completes without the modem
      {"AT+CGACT=0,1\r", DataFamily::kOptContextDeactivation, 111, false},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(context.queued[i].text, expected[i].text);
    EXPECT_EQ(context.queued[i].options, expected[i].options);
    EXPECT_EQ(context.queued[i].api_id, expected[i].api);
    // The two queries carry a parser because their answers hold data; the two set commands carry
    // none.
    EXPECT_EQ(static_cast<bool>(context.queued[i].parse), expected[i].parser);
  }
  // From here the fake context turns requests down, and both a query and a set command must report
  // that as kEFail.
  context.refuse = true;
  EXPECT_EQ(Call(116, nullptr, 0), data::kEFail);
  EXPECT_EQ(Call(127, activate, 8), data::kEFail);
}

TEST_F(DataFamilyTest, DataCall) {
  // The words are the size in bytes (3 * 4 = 12), the number of contexts, and the context id. With
  // a count of 0 the id 7 is ignored and the dial string carries no context number.
  const uint32_t one[3] = {12, 1, 1};
  const uint32_t none[3] = {12, 0, 7};
  EXPECT_EQ(Call(129, one, 12), 1u);
  EXPECT_EQ(Call(129, none, 12), 2u);
  EXPECT_EQ(context.strings["DataPort"], "SMD1:");
  ASSERT_EQ(context.queued.size(), 2u);
  EXPECT_EQ(context.queued[0].text, "ATD*99***1#\r");
  EXPECT_EQ(context.queued[0].options, 0u);
  EXPECT_EQ(context.queued[0].api_id, 113u);
  EXPECT_FALSE(context.queued[0].parse);
  EXPECT_EQ(context.queued[1].text, "ATD*99***#\r");

  // The phone-as-modem context: not dialled, the request fails.
  context.dwords[{Hive::kLocalMachine, "ChannelID"}] = 2;
  // The handler still returns an id and queues the request. The failure comes later, from the
  // attached parser.
  EXPECT_EQ(Call(129, one, 12), 3u);
  ASSERT_EQ(context.queued.size(), 3u);
  EXPECT_EQ(context.queued[2].options, kOptNoOp);
  ASSERT_TRUE(context.queued[2].parse);
  std::string blob;
  // The parser gets text that reads like a successful connection, to show that the failure does
  // not depend on the answer.
  EXPECT_EQ(context.queued[2].parse("\r\nCONNECT\r\n", blob), data::kEFail);

  // An empty request gets through the row's input check, which Call expects to pass, so the
  // handler itself has to refuse it.
  EXPECT_EQ(Call(129, nullptr, 0), data::kEInvalidArg);
}

// Builds a zeroed record for context 1. Each string is copied up to 64 units of two bytes, so a
// text of 64 or more fills its field and leaves no terminator; the "cut" case relies on this.
GprsContext Context(uint32_t params, uint32_t protocol, const char16_t* apn, const char16_t* address = u"") {
  GprsContext rec{};
  rec.size = sizeof rec;
  rec.params = params;
  rec.context_id = 1;
  rec.protocol = protocol;
  std::u16string a = apn, b = address;
  std::memcpy(rec.access_point, a.data(), std::min<size_t>(a.size(), 64) * 2);
  std::memcpy(rec.address, b.data(), std::min<size_t>(b.size(), 64) * 2);
  // Compression values are single bits whose position is the number sent: 0x1 is written as 0 and
  // 0x2 as 1, which gives the ",0,1" of the "all" case. They appear only when params selects them.
  rec.data_compression = 0x1;
  rec.header_compression = 0x2;
  return rec;
}

TEST_F(DataFamilyTest, SetContextTexts) {
  const std::u16string seventy(70, u'a');
  struct Case {
    const char* name;
    GprsContext rec;
    std::string text;  // empty: refused with E_INVALIDARG
  };
  // 0x17 is id, protocol and APN (0x7) plus data compression (0x10). Without that last bit the bad
  // value would not be looked at.
  GprsContext bad_dcomp = Context(0x17, 0x2, u"ims");
  bad_dcomp.data_compression = 0x4;
  // The params bits choose the fields, but a skipped field keeps its comma so that later ones stay
  // in position. The context id is written even when params is 0. The APN loses its underscore and
  // space, and is cut to 63 characters. Protocol 0x3 has two bits set and names no single type.
  const Case cases[] = {
      {"all", Context(0x3F, 0x2, u"ims", u"10.0.0.1"), "AT+CGDCONT=1,\"IP\",\"ims\",\"10.0.0.1\",0,1\r"},
      {"filtered", Context(0x7, 0x8, u"my_ims net.example-1"), "AT+CGDCONT=1,\"PPP\",\"myimsnet.example-1\",,,\r"},
      {"cut", Context(0x5, 0, seventy.c_str()), "AT+CGDCONT=1,,\"" + std::string(63, 'a') + "\",,,\r"},
      {"none", Context(0, 0x2, u"ims"), "AT+CGDCONT=1,,,,,\r"},
      {"protocol", Context(0x3, 0x3, u"ims"), ""},
      {"compression", bad_dcomp, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const uint32_t hr = data::SetContextText(reinterpret_cast<const uint8_t*>(&c.rec), sizeof c.rec, text);
    if (c.text.empty()) {
      EXPECT_EQ(hr, data::kEInvalidArg);
      continue;
    }
    EXPECT_EQ(hr, data::kOk);
    EXPECT_EQ(text, c.text);
  }
  // Through the row: queued with its API id; a refused record queues nothing.
  GprsContext rec = Context(0x7, 0x2, u"ims");
  EXPECT_EQ(Call(117, &rec, sizeof rec), 1u);
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+CGDCONT=1,\"IP\",\"ims\",,,\r");
  EXPECT_EQ(context.queued[0].api_id, 101u);
  rec.protocol = 0x40;
  EXPECT_EQ(Call(117, &rec, sizeof rec), data::kEInvalidArg);
  EXPECT_EQ(context.queued.size(), 1u);
}

// Bit 0x80 in 0x87 says that parameter text follows the fixed record. Its length counts the
// terminator, so "1,0" is 4. The text comes after the empty address and compression fields, hence
// the four commas in the command.
TEST_F(DataFamilyTest, SetContextParameterText) {
  struct Case {
    const char* parameters;
    uint32_t length;  // as the record names it
    const char* text;
  };
  const Case cases[] = {
      {"1,0", 4, "AT+CGDCONT=1,\"IP\",\"ims\",,,,1,0\r"},
      {"1;+CFUN=0", 10, nullptr},  // would add a command
      {"1\r", 3, nullptr},
      {"12345", 3, nullptr},  // no terminator within the length it names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    GprsContext rec = Context(0x87, 0x2, u"ims");
    rec.parameter_length = c.length;
    std::string bytes(sizeof rec, '\0');
    std::memcpy(bytes.data(), &rec, sizeof rec);
    bytes += c.parameters;
    // The buffer is terminated in every case, so a refusal comes from the characters or from the
    // named length. For "12345" the terminator is the sixth byte, outside the 3 bytes named.
    bytes.push_back('\0');
    std::string text;
    const uint32_t hr = data::SetContextText(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             static_cast<uint32_t>(bytes.size()), text);
    if (c.text) {
      EXPECT_EQ(hr, data::kOk);
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_EQ(hr, data::kEInvalidArg);
    }
  }
  // The record ends before the text's terminator.
  GprsContext rec = Context(0x87, 0x2, u"ims");
  // The record names 40 bytes but only 3 follow it. The null that std::string keeps after its
  // contents is not part of size(), so the reader must stop at the size it is given.
  rec.parameter_length = 40;
  std::string bytes(sizeof rec, '\0');
  std::memcpy(bytes.data(), &rec, sizeof rec);
  bytes += "abc";
  std::string text;
  EXPECT_EQ(data::SetContextText(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                 text),
            data::kEInvalidArg);
}

// Splits a blob of variable-length records by stepping over each record's own size. A size below
// the fixed part ends the walk, since 0 would loop forever, and the final check then reports the
// bytes left over.
std::vector<std::pair<GprsContext, std::string>> Records(const std::string& blob) {
  std::vector<std::pair<GprsContext, std::string>> out;
  size_t at = 0;
  while (at + sizeof(GprsContext) <= blob.size()) {
    GprsContext rec;
    std::memcpy(&rec, blob.data() + at, sizeof rec);
    std::string parameters;
    // The text starts right after the fixed part and is read up to its null. The string's own
    // final null bounds the read if the record lacks one.
    if (rec.params & data::kParameters) parameters = blob.c_str() + at + sizeof rec;
    out.emplace_back(rec, parameters);
    if (rec.size < sizeof rec) break;
    at += rec.size;
  }
  EXPECT_EQ(at, blob.size());
  return out;
}

TEST(DataParse, ContextList) {
  std::string blob;
  ASSERT_EQ(data::ParseContextList("\r\n+CGDCONT: 1,\"IP\",\"ims\",\"4.3.2.10\",0,1,abc\r\n"
                                   "+CGDCONT: 2,\"PPP\",\"internet\",\"\"\r\n"
                                   "\r\n+CGDCONT: 3,\"FOO\",\"x\r\n"
                                   "\r\nOK\r\n",
                                   blob),
            data::kOk);
  const auto records = Records(blob);
  ASSERT_EQ(records.size(), 3u);
  const GprsContext& first = records[0].first;
  // The fixed part is 284 bytes, and "abc" with its terminator adds 4.
  EXPECT_EQ(first.size, 288u);
  // 0x3F covers the six fields from id to header compression, and 0x80 marks the parameter text.
  EXPECT_EQ(first.params, 0xBFu);
  EXPECT_EQ(first.context_id, 1u);
  EXPECT_EQ(first.protocol, 0x2u);
  EXPECT_EQ(Wide(first.access_point), u"ims");
  EXPECT_EQ(Wide(first.address), u"4.3.2.10");
  EXPECT_EQ(first.data_compression, 0x1u);
  EXPECT_EQ(first.header_compression, 0x2u);
  EXPECT_EQ(first.parameter_length, 4u);
  EXPECT_EQ(records[0].second, "abc");
  // An older modem's line without the compression fields.
  EXPECT_EQ(records[1].first.params, 0xFu);
  EXPECT_EQ(records[1].first.protocol, 0x8u);
  // The empty quoted address still counts as present (bit 0x8), but with no parameter text the
  // record is just its fixed part.
  EXPECT_EQ(records[1].first.size, 284u);
  // An unknown type and an unterminated APN: what parsed so far.
  EXPECT_EQ(records[2].first.params, 0x1u);
  EXPECT_EQ(records[2].first.context_id, 3u);

  ASSERT_EQ(data::ParseContextList("\r\n+CGDCONT: 1,\"IP\",\"" + std::string(259, 'a') + "\",\"\",0,0\r\n", blob),
            data::kOk);
  const auto long_apn = Records(blob);
  ASSERT_EQ(long_apn.size(), 1u);
  // The field holds 64 units, so 259 characters are cut to 63 and a terminator.
  EXPECT_EQ(Wide(long_apn[0].first.access_point), std::u16string(63, u'a'));

  EXPECT_EQ(data::ParseContextList("\r\nOK\r\n", blob), data::kOk);
  EXPECT_TRUE(blob.empty());
  EXPECT_EQ(data::ParseContextList("", blob), data::kOk);
  // The last line has no line end, so the answer is taken as incomplete and fails, although every
  // field in it could be read.
  EXPECT_EQ(data::ParseContextList("\r\n+CGDCONT: 1,\"IP\",\"ims\",\"\",0,0", blob), data::kEFail);
  EXPECT_TRUE(blob.empty());
}

TEST(DataParse, ActivatedList) {
  std::string blob;
  ASSERT_EQ(data::ParseActivatedList("\r\n+CGACT: 1,1\r\n+CGACT: x\r\n\r\n+CGACT: 3,0\r\n\r\nOK\r\n", blob), data::kOk);
  // Three records of 16 bytes. The malformed second line still yields one, so records match lines
  // one to one. The check is fatal because the copy below reads all 48 bytes.
  ASSERT_EQ(blob.size(), 48u);
  GprsActivated recs[3];
  std::memcpy(recs, blob.data(), sizeof recs);
  // The words are size, a second word that stays 0 even for good lines, context id and state. The
  // unreadable line leaves everything but the size at 0.
  const GprsActivated expected[3] = {{16, 0, 1, 1}, {16, 0, 0, 0}, {16, 0, 3, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&recs[i], &expected[i], sizeof recs[i]), 0);
  }
  EXPECT_EQ(data::ParseActivatedList("\r\nOK\r\n", blob), data::kOk);
  EXPECT_TRUE(blob.empty());
  // A malformed line that is ended gives a zero record, but a line without its end fails the whole
  // list, whether it breaks off after the state or before it.
  EXPECT_EQ(data::ParseActivatedList("\r\n+CGACT: 1,1", blob), data::kEFail);
  EXPECT_EQ(data::ParseActivatedList("\r\n+CGACT: 1", blob), data::kEFail);
}

}  // namespace
}  // namespace ril
