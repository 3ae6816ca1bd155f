// The field-test records end to end: a client through the RIL proxy, the driver's device-specific
// family and the simulated modem's status lines on an in-process line. Every code sends its
// query and receives its whole record; scripted lines with fields left out, optional tails
// missing and malformed lines reach the client as records or as errors without data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/telephony/ril.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/fieldtest/fieldtest.h"

namespace ril {
namespace {

uint32_t MaskOf(const std::string& record) {
  uint32_t mask = 0;
  if (record.size() >= 4) std::memcpy(&mask, record.data(), 4);
  return mask;
}

// Every bit that a layout's fields can set.
uint32_t AllBits(const fieldtest::Record& r) {
  uint32_t bits = 0;
  for (size_t i = 0; i < r.fields.size();) {
    const fieldtest::Field& head = r.fields[i];
    for (size_t k = 0; k < head.columns; ++k) {
      for (size_t cell = 0; cell < head.cells; ++cell) bits |= 1u << (r.fields[i + k].bit + cell * r.fields[i + k].bit_step);
    }
    i += head.columns;
  }
  return bits;
}

class FieldTestLinkTest : public harness::ProxyLinkTest {
 protected:
  std::pair<uint32_t, std::string> Query(uint32_t code) {
    const uint32_t request[2] = {code, 0};
    return Await(platform::RIL_DevSpecific(ril_, request, sizeof request));
  }
};

TEST_F(FieldTestLinkTest, EveryCodeQueriesItsLineAndReturnsItsRecord) {
  Start();
  modem::FieldTest lines = modem::DefaultFieldTest();
  for (const fieldtest::Record& r : fieldtest::Records()) {
    SCOPED_TRACE(r.name);
    size_t from = modem_->Transcript().size();
    auto [code, data] = Query(r.code);
    ASSERT_EQ(code, kResultOk);
    EXPECT_TRUE(Sent(std::string("AT") + r.name + "?", from));
    ASSERT_EQ(data.size(), r.size);
    // The modem's lines carry every field.
    EXPECT_EQ(MaskOf(data), AllBits(r));
    std::string expected;
    ASSERT_EQ(fieldtest::ParseRecord(r, std::string(r.name) + ": " + lines.lines.at(r.name) + "\r\n", expected), 0u);
    EXPECT_EQ(data, expected);
  }
}

TEST_F(FieldTestLinkTest, ScriptedLinesGiveRecordsOrErrors) {
  Options options;
  options.modem = [](modem::Interpreter& m) {
    auto& l = m.field_test().lines;
    l["$AMR"] = "4,7,5,3,1,12";                                // no timeslot
    l["$2G_RESEL_PARA"] = "7,,3,5,2";                          // an empty field
    l["$HSDPA_CQI_STATUS"] = "22,21,23,20,22,24,19,22,21";     // a value short
    l["$GSM"] = "62,\"1A2B,\"0F\"";                            // an unclosed quote
    l.erase("$3G_AGC_STATUS");                                 // the modem does not know it
  };
  Start(options);
  auto [amr_code, amr] = Query(134);
  ASSERT_EQ(amr_code, kResultOk);
  ASSERT_EQ(amr.size(), 32u);
  EXPECT_EQ(MaskOf(amr), 0x3Fu);
  EXPECT_EQ(amr[4], 4);
  EXPECT_EQ(amr[28], 0);
  auto [para_code, para] = Query(135);
  ASSERT_EQ(para_code, kResultOk);
  EXPECT_EQ(MaskOf(para), 0x1Du);
  for (uint32_t code : {154u, 132u, 155u}) {
    SCOPED_TRACE(code);
    auto [result, data] = Query(code);
    EXPECT_NE(result, kResultOk);
    EXPECT_TRUE(data.empty() || data.size() < fieldtest::FindRecord(code)->size);
  }
  // The driver keeps serving: the next query is whole.
  auto [code, data] = Query(139);
  EXPECT_EQ(code, kResultOk);
  EXPECT_EQ(data.size(), 92u);
}

TEST_F(FieldTestLinkTest, CodesPastTheRangeStayUnserved) {
  Start();
  size_t from = modem_->Transcript().size();
  const uint32_t request[2] = {160, 0};
  EXPECT_EQ(platform::RIL_DevSpecific(ril_, request, sizeof request), static_cast<platform::RilHresult>(0x80004001));
  // A query after it: the only status query the modem received (the driver's own commands may
  // come between).
  EXPECT_EQ(Query(139).first, kResultOk);
  auto transcript = modem_->Transcript();
  std::vector<std::string> queries;
  for (size_t i = from; i < transcript.size(); ++i) {
    if (transcript[i].starts_with("AT$")) queries.push_back(transcript[i]);
  }
  EXPECT_EQ(queries, std::vector<std::string>{"AT$WCDMA?"});
}

}  // namespace
}  // namespace ril
