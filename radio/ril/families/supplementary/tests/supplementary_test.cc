// The supplementary-service family: its parsers (caller id, closed group, call waiting), the
// command texts of its handlers, the dialer's MMI string and the USSD request encoding.
#include "radio/ril/families/supplementary/supplementary.h"

#include <gtest/gtest.h>

#include <cstring>

#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using supplementary::ClosedGroup;
using supplementary::IdKind;
using supplementary::IdSettings;
using testing::FakeContext;

// The CLIR status is 3 minus the first number, while CLIP and COLP add 1 to it. Out-of-range
// numbers such as "5,9" still parse successfully but yield 0 for both fields.
TEST(SupplementaryParse, IdSettingsTable) {
  struct Case {
    IdKind kind;
    const char* text;
    uint32_t status;
    uint32_t provisioning;
  };
  const Case cases[] = {
      {IdKind::kClir, "+CLIR: 1,1\r\n0\r", 2, 2}, {IdKind::kClir, "+CLIR: 0,0\r\n0\r", 3, 1},
      {IdKind::kClir, "+CLIR: 2,4\r\n0\r", 1, 4}, {IdKind::kClir, "+CLIR: 5,9\r\n0\r", 0, 0},
      {IdKind::kClip, "\r\n+CLIP: 1,1\r\n0\r", 2, 2}, {IdKind::kClip, "+CLIP: 0,2\r\n0\r", 1, 0},
      {IdKind::kColp, "+COLP: 0,0\r\n0\r", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IdSettings s;
    uint32_t raw = 0;
    ASSERT_EQ(ParseIdSettings(c.kind, c.text, s, raw), 0u);
    EXPECT_EQ(s.size, 16u);
    EXPECT_EQ(s.params, 3u);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.provisioning, c.provisioning);
  }
  IdSettings s;
  uint32_t raw;
  // One value missing, the prefix of another kind, and an empty first value: each must fail as a
  // whole rather than return a half-filled record.
  for (const char* bad : {"+CLIP: 1\r\n0\r", "+CLIR: 1,1\r\n0\r", "+CLIP: ,1\r\n"}) {
    EXPECT_EQ(ParseIdSettings(IdKind::kClip, bad, s, raw), supplementary::kEFail) << bad;
  }
}

TEST(SupplementaryParse, ClosedGroupAndCallWaiting) {
  ClosedGroup g;
  // Index 10 on the wire stands for 0xFFFFFFFF in the record, and 11 is the first index refused.
  // The params value 7 marks status, index and info as present.
  ASSERT_EQ(ParseClosedGroup("+CCUG: 1,10,2\r\n0\r", g), 0u);
  EXPECT_EQ(g.status, 2u);
  EXPECT_EQ(g.index, 0xFFFFFFFFu);
  EXPECT_EQ(g.info, 2u);
  EXPECT_EQ(g.params, 7u);
  EXPECT_EQ(ParseClosedGroup("+CCUG: 1,11,0\r\n0\r", g), supplementary::kEFail);
  uint32_t classes = 0;
  // Only active lines with a known class count: 1 is added, 89 contributes no bit, and the class 4
  // line is skipped because its status is 0.
  ASSERT_EQ(supplementary::ParseCallWaiting("+CCWA: 1,1\r\n+CCWA: 1,89\r\n+CCWA: 0,4\r\n0\r", classes), 0u);
  EXPECT_EQ(classes, 0x01u);
  // An unreadable line is skipped when another line follows it, but the same text alone and
  // without a line end is an error.
  ASSERT_EQ(supplementary::ParseCallWaiting("+CCWA: x\r\n+CCWA: 1,4\r\n0\r", classes), 0u);
  EXPECT_EQ(classes, 0x04u);
  EXPECT_EQ(supplementary::ParseCallWaiting("+CCWA: x", classes), supplementary::kEFail);
}

// The rows fix the precedence. Explicit classes beat everything, and 7 is treated like 0. Next
// comes a dialer string with 89, then translate, which gives class 1. Class 13 appears only when
// there is no dialer string and no_vt is set.
TEST(SupplementaryText, CallWaitingForms) {
  struct Case {
    const char* legend;
    uint32_t classes;
    uint32_t mode;
    std::optional<std::string> mmi;
    bool translate;
    bool no_vt;
    const char* text;
  };
  const Case cases[] = {
      {"line 2 from the dialer", 0, 1, "*43*89#", false, false, "AT+CCWA=1,1,89"},
      {"line 2 off from the dialer", 0, 0, "#43*89#", false, false, "AT+CCWA=1,0,89"},
      {"dialer, other code, translate", 0, 1, "*43#", true, false, "AT+CCWA=1,1,1"},
      {"dialer, other code", 0, 1, "*43#", false, true, "AT+CCWA=1,1"},
      {"settings menu, no VT", 0, 1, std::nullopt, false, true, "AT+CCWA=1,1,13"},
      {"settings menu, translate wins", 7, 0, std::nullopt, true, true, "AT+CCWA=1,0,1"},
      {"classes given", 5, 1, "*43*89#", true, true, "AT+CCWA=1,1,5"},
      {"nothing", 0, 0, std::nullopt, false, false, "AT+CCWA=1,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(supplementary::CallWaitingSetText(c.classes, c.mode, c.mmi, c.translate, c.no_vt), c.text);
  }
}

TEST(SupplementaryText, UssdRequest) {
  // Each character becomes one byte written as two hex digits, without 7-bit packing: "*" is 2A,
  // "1" is 31, "0" is 30 and "#" is 23.
  EXPECT_EQ(supplementary::UssdRequestText(u"*100#").value_or(""), "AT+CUSD=1,\"2A31303023\",15\r");
  // Characters without a GSM form are left out; "@" is GSM 0x00.
  EXPECT_EQ(supplementary::UssdRequestText(u"@\u4e2d1").value_or(""), "AT+CUSD=1,\"0031\",15\r");
  // The longest accepted request has 121 characters; one more gives no text at all instead of a
  // shortened one.
  EXPECT_TRUE(supplementary::UssdRequestText(std::u16string(121, u'1')));
  EXPECT_FALSE(supplementary::UssdRequestText(std::u16string(122, u'1')));
}

class SupplementaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before Configure, which reads it once. With the flag on, call-waiting requests
    // without classes or a dialer string get class 13.
    context.dwords[{Hive::kLocalMachine, "CBCWOfNoVT"}] = 1;
    family.Configure(context);
  }
  // Needs at least one queued command. Tests also call the parse member of the returned entry to
  // play the modem's answer.
  const testing::Queued& Last() { return context.queued.back(); }
  FakeContext context;
  SupplementaryFamily family;
  // Stays null throughout; the tests look only at the queued text, ids and stored values.
  std::shared_ptr<ClientHandle> handle;
};

TEST_F(SupplementaryTest, HideIdFollowsProvisioning) {
  family.GetIdSettings(context, handle, IdKind::kClir);
  EXPECT_EQ(Last().text, "AT+CLIR?\r");
  EXPECT_EQ(Last().api_id, 11u);
  std::string blob;
  // Feeding the answer by hand runs the lambda from GetIdSettings, which stores the raw value and
  // clears the CLIR flag.
  ASSERT_EQ(Last().parse("+CLIR: 0,0\r\n0\r", blob), 0u);
  EXPECT_EQ(blob.size(), 16u);
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "LastCLIR"}]), 0u);
  EXPECT_FALSE(family.ClirAllowed());
  // The count shows that the refusal happens before anything reaches the queue.
  size_t queued = context.queued.size();
  EXPECT_EQ(family.SetIdStatus(context, handle, IdKind::kClir, 2), SupplementaryFamily::kErrClirNotProvisioned);
  EXPECT_EQ(context.queued.size(), queued);
  // Last() is still the CLIR query here because the refused set queued nothing, so its parser can
  // run a second time with a different answer.
  ASSERT_EQ(Last().parse("+CLIR: 1,1\r\n0\r", blob), 0u);
  EXPECT_TRUE(family.ClirAllowed());
  EXPECT_NE(family.SetIdStatus(context, handle, IdKind::kClir, 2), SupplementaryFamily::kErrClirNotProvisioned);
  EXPECT_EQ(Last().text, "AT+CLIR=1\r");
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "LastCLIR"}]), 1u);
  family.SetIdStatus(context, handle, IdKind::kClir, 3);
  EXPECT_EQ(Last().text, "AT+CLIR=0\r");
  family.SetIdStatus(context, handle, IdKind::kClip, 1);
  EXPECT_EQ(Last().text, "AT+CLIP=0\r");
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "LastCLIP"}]), 0u);
  family.SetIdStatus(context, handle, IdKind::kColp, 2);
  EXPECT_EQ(Last().text, "AT+COLP=1\r");
  // 0 and 4 lie just outside the CLIR range 1 to 3. CLIP accepts only 1 and 2, so its upper bad
  // value is 3.
  for (uint32_t bad : {0u, 4u}) {
    EXPECT_EQ(family.SetIdStatus(context, handle, IdKind::kClir, bad), supplementary::kEInvalidArg);
    EXPECT_EQ(family.SetIdStatus(context, handle, IdKind::kClip, bad == 4 ? 3 : 0), supplementary::kEInvalidArg);
  }
}

TEST_F(SupplementaryTest, ClosedGroupTexts) {
  // The initializer order is size, params, status, index, info. With params 7 all three values are
  // sent, and the index 0xFFFFFFFF becomes 10.
  family.SetClosedGroup(context, handle, ClosedGroup{20, 7, 2, 0xFFFFFFFF, 3});
  EXPECT_EQ(Last().text, "AT+CCUG=1,10,3\r");
  family.SetClosedGroup(context, handle, ClosedGroup{20, 1, 1, 0, 0});
  EXPECT_EQ(Last().text, "AT+CCUG=0\r");
  size_t queued = context.queued.size();
  // Three refusals in turn: no status bit in params, info above 3, and an index of 11, which is
  // neither 0 to 9 nor 0xFFFFFFFF.
  EXPECT_EQ(family.SetClosedGroup(context, handle, ClosedGroup{20, 0, 2, 0, 0}), supplementary::kEInvalidArg);
  EXPECT_EQ(family.SetClosedGroup(context, handle, ClosedGroup{20, 5, 2, 0, 4}), supplementary::kEInvalidArg);
  EXPECT_EQ(family.SetClosedGroup(context, handle, ClosedGroup{20, 3, 2, 11, 0}), supplementary::kEInvalidArg);
  EXPECT_EQ(context.queued.size(), queued);
}

TEST_F(SupplementaryTest, CallWaitingTakesTheDialerString) {
  context.strings["MMI_String_from_Dialer"] = "*43*89#";
  family.SetCallWaiting(context, handle, 0, 2);
  EXPECT_EQ(Last().text, "AT+CCWA=1,1,89\r");
  EXPECT_EQ(Last().api_id, 22u);
  EXPECT_FALSE(context.strings.count("MMI_String_from_Dialer"));
  // The same request again, now without a string: class 13 shows that the first call consumed
  // "*43*89#".
  family.SetCallWaiting(context, handle, 0, 2);
  EXPECT_EQ(Last().text, "AT+CCWA=1,1,13\r");
  context.strings["MMI_String_from_Dialer"] = "*43#";
  // A query must remove the string too, although its text depends only on the classes passed in.
  family.GetCallWaiting(context, handle, 1);
  EXPECT_EQ(Last().text, "AT+CCWA=1,2,1\r");
  EXPECT_FALSE(context.strings.count("MMI_String_from_Dialer"));
  std::string blob;
  ASSERT_EQ(Last().parse("+CCWA: 1,1\r\n+CCWA: 1,89\r\n+CCWA: 0,4\r\n0\r", blob), 0u);
  // The reply is the 4-byte class mask, low byte first. The explicit length is needed because the
  // literal contains zero bytes.
  EXPECT_EQ(blob, std::string("\x01\0\0\0", 4));
  family.GetCallWaiting(context, handle, 7);
  EXPECT_EQ(Last().text, "AT+CCWA=1,2\r");
  EXPECT_EQ(family.SetCallWaiting(context, handle, 0, 3), supplementary::kEInvalidArg);
}

TEST_F(SupplementaryTest, UssdRequestsAndCancel) {
  std::u16string text = u"*100#";
  // One extra zero-filled unit serves as the terminator that SendUssd requires.
  std::vector<uint8_t> in((text.size() + 1) * 2, 0);
  std::memcpy(in.data(), text.data(), text.size() * 2);
  family.SendUssd(context, handle, in.data(), static_cast<uint32_t>(in.size()));
  EXPECT_EQ(Last().text, "AT+CUSD=1,\"2A31303023\",15\r");
  EXPECT_EQ(Last().options, 0x20000u);
  EXPECT_EQ(Last().api_id, 23u);
  size_t queued = context.queued.size();
  // No terminator inside the record; a request too long for the command.
  EXPECT_EQ(family.SendUssd(context, handle, in.data(), static_cast<uint32_t>(in.size() - 2)),
            supplementary::kEInvalidArg);
  // 200 characters with a terminator pass the record check, so the failure comes from the
  // encoder's length limit and is kEFail, not kEInvalidArg.
  std::vector<uint8_t> long_in(2 * 200 + 2, 0);
  for (size_t i = 0; i < 200; ++i) long_in[2 * i] = '1';
  EXPECT_EQ(family.SendUssd(context, handle, long_in.data(), static_cast<uint32_t>(long_in.size())),
            supplementary::kEFail);
  EXPECT_EQ(context.queued.size(), queued);
  // Set beforehand to show that cancelling clears the switch as well as queueing the command.
  context.maker_ussd = true;
  family.CancelUssd(context, handle);
  EXPECT_EQ(Last().text, "AT+CUSD=2\r");
  EXPECT_EQ(Last().api_id, 24u);
  EXPECT_FALSE(context.maker_ussd);
}

}  // namespace
}  // namespace ril
