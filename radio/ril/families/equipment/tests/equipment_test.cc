// The equipment family on a test context: the command it queues, the answer's parse into the
// 520-byte record (revision, `EnableShortIMEI`, framing, lengths) and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "platform/telephony/ril_records.h"
#include "radio/ril/families/equipment/equipment.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

constexpr uint32_t kEFail = 0x80004005;

class EquipmentFamilyTest : public ::testing::Test {
 protected:
  uint32_t Request() {
    const DispatchRow& row = family.Rows().front();
    EXPECT_EQ(row.index, 83u);
    EXPECT_EQ(row.input, InputRule::kNone);
    return row.handle(family, context, nullptr, nullptr, 0);
  }
  EquipmentFamily family;
  testing::FakeContext context;
};

const char kAnswer[] =
    "\r\nZyl\r\n\r\nZ-100\r\n\r\n2.03\r\n\r\n+RADIOVER: RV1\r\n\r\n49015420323751899\r\n\r\nOK\r\n";

TEST_F(EquipmentFamilyTest, QueuesTheIdentityCommandsAndReadsEnableShortImeiPerRequest) {
  struct Case {
    const char* legend;
    std::optional<uint32_t> short_imei;
    const char* serial;
  } cases[] = {
      {"no setting: the whole number", std::nullopt, "49015420323751899"},
      {"switched off", 0, "49015420323751899"},
      {"switched on: the first 15 digits", 1, "490154203237518"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    context.queued.clear();
    context.dwords.clear();
    if (c.short_imei) context.dwords[{Hive::kLocalMachine, "EnableShortIMEI"}] = *c.short_imei;
    uint32_t id = Request();
    ASSERT_EQ(context.queued.size(), 1u);
    const testing::Queued& q = context.queued.front();
    EXPECT_EQ(id, context.next_id - 1);
    EXPECT_EQ(q.text, "AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN\r");
    EXPECT_EQ(q.api_id, 72u);
    EXPECT_EQ(q.options, 0x1000u);
    EXPECT_FALSE(q.notification.has_value());
    ASSERT_TRUE(q.parse);
    std::string blob;
    ASSERT_EQ(q.parse(kAnswer, blob), 0u);
    ASSERT_EQ(blob.size(), 520u);
    auto info = FromBlob<RilEquipmentInfo>(blob);
    EXPECT_EQ(info.size, 520u);
    EXPECT_EQ(info.params, 0xFu);
    EXPECT_STREQ(info.manufacturer, "Zyl");
    EXPECT_STREQ(info.model, "Z-100");
    EXPECT_STREQ(info.revision, "RV1_2.03");
    EXPECT_STREQ(info.serial_number, c.serial);
  }
}

TEST_F(EquipmentFamilyTest, RefusedWhenTheCommandCannotBeQueued) {
  context.refuse = true;
  EXPECT_EQ(Request(), kEFail);
}

TEST(EquipmentParseTest, AnswersAsTheModemFramesThem) {
  std::string long_line(200, 'x');
  struct Case {
    const char* legend;
    std::string text;
    bool short_serial;
    uint32_t result;
    const char* manufacturer;
    const char* revision;
    std::string serial;
  } cases[] = {
      {"numeric results", "Zyl\r\nZ-100\r\n2.03\r\n+RADIOVER: RV1\r\n490154203237518\r\n0\r", false, 0, "Zyl",
       "RV1_2.03", "490154203237518"},
      {"a 15-digit number stays", "\r\nZyl\r\nZ-100\r\n2.03\r\n+RADIOVER: RV1\r\n490154203237518\r\n\r\nOK\r\n", true, 0,
       "Zyl", "RV1_2.03", "490154203237518"},
      {"lines cut to 127 characters",
       "\r\n" + long_line + "\r\nm\r\n" + long_line + "\r\n+RADIOVER: RV1\r\n" + long_line + "\r\nOK\r\n", false, 0,
       nullptr, nullptr, std::string(127, 'x')},
      {"a 15-character cut of a long line", "\r\nZ\r\nm\r\nv\r\n+RADIOVER: r\r\n" + long_line + "\r\nOK\r\n", true,
       0, "Z", "r_v", std::string(15, 'x')},
      {"no radio version prefix", "\r\nZyl\r\nZ-100\r\n2.03\r\nRV1\r\n490154203237518\r\n\r\nOK\r\n", false, kEFail,
       nullptr, nullptr, ""},
      {"the lines in another order", "\r\nZyl\r\nZ-100\r\n+RADIOVER: RV1\r\n2.03\r\n490154203237518\r\n\r\nOK\r\n",
       false, kEFail, nullptr, nullptr, ""},
      {"a line short", "\r\nZyl\r\nZ-100\r\n2.03\r\n+RADIOVER: RV1\r\n", false, kEFail, nullptr, nullptr, ""},
      {"the last line unended", "\r\nZyl\r\nZ-100\r\n2.03\r\n+RADIOVER: RV1\r\n4901542", false, kEFail, nullptr,
       nullptr, ""},
      {"empty", "", false, kEFail, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::string blob = "stale";
    EXPECT_EQ(equipment::ParseEquipmentInfo(c.text, c.short_serial, blob), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(blob.empty());
      continue;
    }
    ASSERT_EQ(blob.size(), 520u);
    auto info = FromBlob<RilEquipmentInfo>(blob);
    // Every text keeps its terminating NUL.
    EXPECT_EQ(info.manufacturer[127], '\0');
    EXPECT_EQ(info.revision[127], '\0');
    EXPECT_EQ(info.serial_number[127], '\0');
    if (c.manufacturer) EXPECT_STREQ(info.manufacturer, c.manufacturer);
    if (c.revision) EXPECT_STREQ(info.revision, c.revision);
    if (!c.manufacturer) EXPECT_EQ(std::string(info.manufacturer), std::string(127, 'x'));
    if (!c.revision) EXPECT_EQ(std::string(info.revision), "RV1_" + std::string(123, 'x'));
    EXPECT_EQ(std::string(info.serial_number), c.serial);
  }
}

}  // namespace
}  // namespace ril
