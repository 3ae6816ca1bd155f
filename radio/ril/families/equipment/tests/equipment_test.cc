// The equipment family on a test context: the command it queues, the answer's parse into the
// 520-byte record (revision, `EnableShortIMEI`, framing, lengths) and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/telephony/ril_records.h"
#include "radio/ril/families/equipment/equipment.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

constexpr uint32_t kEFail = 0x80004005;

class EquipmentFamilyTest : public ::testing::Test {
 protected:
  // Calls the handler directly, without a dispatcher. It takes the first row, so request 83 has to
  // stay at the head of the table. A null client and input will do, because the handler only
  // passes the client on and ignores the input.
  uint32_t Request() {
    const DispatchRow& row = family.Rows().front();
    EXPECT_EQ(row.index, 83u);
    EXPECT_EQ(row.input, InputRule::kNone);
    return row.handle(family, context, nullptr, nullptr, 0);
  }
  EquipmentFamily family;
  testing::FakeContext context;
};

// Each line is framed by its own pair of breaks, so blank lines lie between the values, and the
// 17-digit number is long enough to show the cut to 15.
const char kAnswer[] =
    "\r\nZyl\r\n\r\nZ-100\r\n\r\n2.03\r\n\r\n+RADIOVER: RV1\r\n\r\n49015420323751899\r\n\r\nOK\r\n";

TEST_F(EquipmentFamilyTest, QueuesTheIdentityCommandsAndReadsEnableShortImeiPerRequest) {
  // A missing setting and a stored 0 are separate cases, since the handler must treat both as
  // switched off.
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
    // Emptied for each case, so that the single queued command and the setting belong to this case
    // alone.
    context.queued.clear();
    context.dwords.clear();
    if (c.short_imei) context.dwords[{Hive::kLocalMachine, "EnableShortIMEI"}] = *c.short_imei;
    uint32_t id = Request();
    ASSERT_EQ(context.queued.size(), 1u);
    const testing::Queued& q = context.queued.front();
    // The context's counter has already moved on, so the id just given out is one below it.
    EXPECT_EQ(id, context.next_id - 1);
    EXPECT_EQ(q.text, "AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN\r");
    EXPECT_EQ(q.api_id, 72u);
    EXPECT_EQ(q.options, 0x1000u);
    EXPECT_FALSE(q.notification.has_value());
    ASSERT_TRUE(q.parse);
    std::string blob;
    // Runs the parser that was queued, not the parse function itself, which proves that the
    // setting was carried along with the command.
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

// The refusal must come back as a failure code, not as the id's initial 0.
TEST_F(EquipmentFamilyTest, RefusedWhenTheCommandCannotBeQueued) {
  context.refuse = true;
  EXPECT_EQ(Request(), kEFail);
}

// Feeds the parser directly, without a context, to cover framings and broken answers. A null
// manufacturer or revision in a successful case stands for a text cut to 127 characters.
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
    // Starts with old content, so the failing cases prove that the parser empties the blob.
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
    // The cut falls on the joined text: "RV1_" takes 4 of the 127 characters and leaves 123 for
    // the firmware version.
    if (!c.revision) EXPECT_EQ(std::string(info.revision), "RV1_" + std::string(123, 'x'));
    EXPECT_EQ(std::string(info.serial_number), c.serial);
  }
}

// Copies the words out, as the string's bytes need not be aligned for them. A 20-byte record gives
// five words, and an empty blob gives an empty list, which is what the failing cases expect.
std::vector<uint32_t> StateWords(const std::string& blob) {
  std::vector<uint32_t> words(blob.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), blob.data(), words.size() * 4);
  return words;
}

class EquipmentStateTest : public ::testing::Test {
 protected:
  // Finds the row by its number, so the table's order does not matter here. The handler gets the
  // address of the parameter, which is enough because it reads the state before it returns.
  uint32_t Set(uint32_t state) {
    for (const DispatchRow& row : family.Rows()) {
      if (row.index != 85) continue;
      EXPECT_EQ(row.input, InputRule::kExact);
      EXPECT_EQ(row.size, 4u);
      return row.handle(family, context, nullptr, reinterpret_cast<const uint8_t*>(&state), 4);
    }
    ADD_FAILURE() << "no row 85";
    return 0;
  }
  // Tells a value that was never written from a stored 0; the SIMState checks need that
  // difference.
  std::optional<uint32_t> Dword(const char* name) {
    auto it = context.dwords.find({Hive::kLocalMachine, name});
    return it == context.dwords.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }
  EquipmentFamily family;
  testing::FakeContext context;
};

// The ready state is set to a nonzero value so that the 0 in each record proves the handler left
// it out. State 2 is missing because it takes the SIM door path, tested below.
TEST_F(EquipmentStateTest, EachStateSendsItsLevelWithItsRecord) {
  context.ready_state = 0x1F;
  struct Case {
    uint32_t state;
    const char* text;
    std::vector<uint32_t> record;  // {20, 7, radio support, state, ready state}
  } cases[] = {
      {1, "AT+CFUN=0\r", {20, 7, 1, 1, 0}},
      {3, "AT+CFUN=2\r", {20, 7, 1, 3, 0}},
      {4, "AT+CFUN=3\r", {20, 7, 1, 4, 0}},
      {5, "AT+CFUN=4\r", {20, 7, 1, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    context.queued.clear();
    context.dwords.clear();
    EXPECT_EQ(Set(c.state), context.next_id - 1);
    ASSERT_EQ(context.queued.size(), 1u);
    const testing::Queued& q = context.queued.front();
    EXPECT_EQ(q.text, c.text);
    EXPECT_EQ(q.api_id, 74u);
    EXPECT_EQ(q.options, 0x1000u);
    EXPECT_EQ(q.timeout, 120000u);
    ASSERT_TRUE(q.notification.has_value());
    EXPECT_EQ(q.notification->code, 0x00800001u);
    EXPECT_EQ(StateWords(q.notification->data), c.record);
    EXPECT_EQ(Dword("LastEquipmentState"), c.state);
    EXPECT_EQ(Dword("SIMState"), 0u);
  }
  // None of the four states may arm the door detection or start the message program; the counts
  // cover the whole loop.
  EXPECT_EQ(context.door_detection_armed, 0u);
  EXPECT_TRUE(context.started.empty());
}

TEST_F(EquipmentStateTest, FullFunctionFollowsTheSimDoor) {
  context.ready_state = 0x1;
  // Door closed: the detection armed, the toolkit mode, then the radio.
  Set(2);
  // Two commands from one request, and their order is part of the check: the internal one must
  // come before the radio is switched on.
  ASSERT_EQ(context.queued.size(), 2u);
  EXPECT_TRUE(context.queued[0].internal);
  EXPECT_EQ(context.queued[0].text, "AT+GTKC=2\r");
  EXPECT_EQ(context.queued[1].text, "AT+CFUN=1\r");
  EXPECT_EQ(context.queued[1].options, 0x3000u);
  // With full function the context's ready state does reach the record, unlike in the other
  // states.
  EXPECT_EQ(StateWords(context.queued[1].notification->data), (std::vector<uint32_t>{20, 7, 2, 2, 0x1}));
  EXPECT_EQ(context.door_detection_armed, 1u);
  EXPECT_EQ(Dword("LastEquipmentState"), 2u);
  // Full function must not touch this value at all, so it has to be absent and not merely 0.
  EXPECT_FALSE(Dword("SIMState").has_value());
  EXPECT_TRUE(context.started.empty());
  // Door open: the door message, and the radio stays at minimum function.
  context.queued.clear();
  context.sim_door_open = true;
  Set(2);
  ASSERT_EQ(context.queued.size(), 1u);
  // The client asked for state 2, yet both the command and the record below must speak of state 1.
  EXPECT_EQ(context.queued[0].text, "AT+CFUN=0\r");
  EXPECT_EQ(context.queued[0].options, 0x1000u);
  EXPECT_EQ(StateWords(context.queued[0].notification->data), (std::vector<uint32_t>{20, 7, 1, 1, 0}));
  ASSERT_EQ(context.started.size(), 1u);
  EXPECT_EQ(context.started[0].first, u"ZYLMessage.exe");
  EXPECT_EQ(context.started[0].second, u"6");
  // The context is kept from the closed door step, so a count still at 1 means that the open door
  // armed nothing more.
  EXPECT_EQ(context.door_detection_armed, 1u);
  // A shell that never comes up still gets the message.
  context.shell_up = false;
  context.queued.clear();
  Set(2);
  // One start from the step before and one from this call; the missing shell stops neither the
  // message nor the command.
  EXPECT_EQ(context.started.size(), 2u);
  EXPECT_EQ(context.queued.size(), 1u);
}

// 0 and 6 lie just outside the range of 1 to 5. The settings must stay empty too, which holds only
// while the check comes before the first write.
TEST_F(EquipmentStateTest, StatesOutsideTheTableAreRefused) {
  context.ready_state = 0x1;
  for (uint32_t state : {0u, 6u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Set(state), 0x80070057u) << state;
  }
  EXPECT_TRUE(context.queued.empty());
  EXPECT_TRUE(context.dwords.empty());
}

// Unlike the set request, the parser keeps the given ready state even for level 0. The unknown
// level 7 and the overlong number both succeed with state 0, while an answer without digits fails.
TEST(EquipmentStateParse, LevelsToStates) {
  struct Case {
    const char* text;
    uint32_t result;
    std::vector<uint32_t> record;
  } cases[] = {
      {"\r\n+CFUN: 1\r\n\r\nOK\r\n", 0, {20, 7, 2, 2, 0x1F}},
      {"+CFUN: 0\r\n0\r", 0, {20, 7, 1, 1, 0x1F}},
      {"+CFUN: 4\r\n", 0, {20, 7, 1, 5, 0x1F}},
      {"+CFUN: 7\r\n", 0, {20, 7, 0, 0, 0x1F}},
      {"+CFUN: 99999999999\r\n", 0, {20, 7, 0, 0, 0x1F}},
      {"+CFUN: \r\n", kEFail, {}},
      {"+CFUN?\r\n", kEFail, {}},
      {"", kEFail, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string blob = "stale";
    EXPECT_EQ(equipment::ParseEquipmentState(c.text, 0x1F, blob), c.result);
    // On failure the expected list is empty, so this also checks that the old content is gone.
    EXPECT_EQ(StateWords(blob), c.record);
  }
}

}  // namespace
}  // namespace ril
