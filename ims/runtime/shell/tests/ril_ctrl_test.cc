/*
 * Drives RILCtrl and ISIM against a fake radio link instead of a modem. A script given to the link
 * turns each issued command into an answer, and the tests then compare return codes, stored
 * identities, recorded commands and captured log lines. Commands that get no usable answer run
 * under a manual clock, so the wait limit is passed without waiting in real time. A script has to
 * be in place before the call that issues its command.
 */
#include "ims/runtime/shell/ril_ctrl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/tests/fakes.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"

namespace ims::shell {
namespace {

using testing::Answer;
using testing::FakeRil;
using testing::IsimCard;

// The members build on each other: the link comes first, ril_ holds on to it, and isim_ works
// through ril_. Keep this order, because construction follows it and destruction runs it
// backwards.
class RilCtrlTest : public ::testing::Test {
 protected:
  // Many tests look for log lines in capture_, so logging is on for the whole test body.
  void SetUp() override { SetLogEnabled(1); }
  // The log switch and the registry store are not members and would outlive the fixture, so they
  // are reset here, while device_ still exists.
  void TearDown() override {
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  FakeRil link_;
  RILCtrl ril_{link_};
  ISIM isim_{ril_};
};

// The read is one presence query, then a size query for each of the three files, then the three
// reads. The sizes learned in the middle step become the lengths asked for in the last one.
TEST_F(RilCtrlTest, ReadsTheThreeIsimFiles) {
  IsimCard card;
  link_.SetScript(card);
  ASSERT_EQ(GetISIMInformation(&ril_), S_OK);
  const IsimBlock block = isim_.GetParameters();
  EXPECT_EQ(block.isimPresent, 1u);
  EXPECT_STREQ(block.privateId, card.impi.c_str());
  EXPECT_STREQ(block.homeDomain, card.domain.c_str());
  EXPECT_STREQ(block.publicIds[0], card.impu.c_str());
  EXPECT_EQ(block.publicIdCount, 1u);
  // Sizes: transparent files give their size, the linear IMPU its record length.
  EXPECT_EQ(ril_.EFSize(0), card.impi.size() + 2);
  // The extra 2 are the tag byte and the length byte in front of the value.
  EXPECT_EQ(ril_.EFSize(2), card.impu.size() + 2);

  const auto calls = link_.IssuedCalls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].record, testing::Word(90));
  struct Expect { uint32_t ins, file, p1, p2, p3; };
  // File numbers in the command start at 1 while EFSize() counts from 0, so file 3 is asked for
  // with EFSize(2). The first two files are read with 0xB0; the linear one needs the record read
  // 0xB2 with record number 1 in p1.
  const Expect expected[6] = {{0xC0, 1, 0, 0, 15}, {0xC0, 2, 0, 0, 15}, {0xC0, 3, 0, 0, 15},
                              {0xB0, 1, 0, 0, ril_.EFSize(0)}, {0xB0, 2, 0, 0, ril_.EFSize(1)},
                              {0xB2, 3, 1, 4, ril_.EFSize(2)}};
  // Entry 0 is the presence query, checked above, hence i + 1. Words 0 and 1 are the same in all
  // six records; words 2 to 6 hold the instruction, the file and the three parameters.
  for (int i = 0; i < 6; ++i) {
    const auto& record = calls[i + 1].record;
    ASSERT_EQ(record.size(), kIsimAccessRecordSize);
    EXPECT_EQ(testing::RecordWord(record, 0), 89u);
    EXPECT_EQ(testing::RecordWord(record, 1), 0xFu);
    EXPECT_EQ(testing::RecordWord(record, 2), expected[i].ins) << i;
    EXPECT_EQ(testing::RecordWord(record, 3), expected[i].file) << i;
    EXPECT_EQ(testing::RecordWord(record, 4), expected[i].p1) << i;
    EXPECT_EQ(testing::RecordWord(record, 5), expected[i].p2) << i;
    EXPECT_EQ(testing::RecordWord(record, 6), expected[i].p3) << i;
  }
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: RIL_ResultCallback(): ISIMEF0: " + card.impi));
}

// With five characters the terminator has to land at index 5. Comparing the string alone would not
// name that position, so the byte is checked as well.
TEST_F(RilCtrlTest, FiveByteImpiIsStoredTerminated) {
  IsimCard card;
  card.impi = "abcde";
  link_.SetScript(card);
  ASSERT_EQ(GetISIMInformation(&ril_), S_OK);
  const IsimBlock block = isim_.GetParameters();
  EXPECT_EQ(std::string(block.privateId), "abcde");
  EXPECT_EQ(block.privateId[5], '\0');
}

// A long value is not an error: the read still succeeds, and of the 140 characters the first 99
// stay, followed by the terminator at index 99.
TEST_F(RilCtrlTest, IdentityLongerThan99BytesIsCut) {
  IsimCard card;
  card.domain = std::string(140, 'd');
  link_.SetScript(card);
  ASSERT_EQ(GetISIMInformation(&ril_), S_OK);
  EXPECT_EQ(std::string(isim_.GetParameters().homeDomain), std::string(99, 'd'));
}

// Each case starts from a healthy card and spoils one thing. The expected log line shows at which
// step the sequence gave up, which the shared E_FAIL cannot tell.
TEST_F(RilCtrlTest, BadFileAnswersFailTheRead) {
  struct Case {
    const char* name;
    std::function<Answer(const FakeRil::Issued&)> script;
    const char* line;
  };
  const Case cases[] = {
      {"tag 0x81",
       [](const FakeRil::Issued& i) {
         IsimCard card;
         card.read_tag = 0x81;
         return card(i);
       },
       "[Sigcore] RILCtrl: ISIMEF0(): Read from EF 0 failed"},
      {"empty value",
       [](const FakeRil::Issued& i) {
         IsimCard card;
         card.impi = "";
         card.domain = "";
         // The replacement SizeAnswer(4, 0, 0) describes a transparent file of 4 bytes, so the
         // size step passes and the failure comes from the empty value itself.
         Answer a = card(i);
         // A size query still gives a nonzero size so that the read is made.
         if (testing::RecordWord(i.record, 2) == kInsGetResponse) a.data = testing::SizeAnswer(4, 0, 0);
         return a;
       },
       "[Sigcore] RILCtrl: ISIMEF0(): Read from EF 0 failed"},
      {"read answer shorter than its length byte says",
       [](const FakeRil::Issued& i) {
         Answer a = IsimCard{}(i);
         // The length byte keeps its old value while the data is cut to 20 bytes. This works only
         // as long as the card's default identity needs more than 20 bytes with tag and length,
         // since resize would otherwise pad.
         if (testing::RecordWord(i.record, 2) == kInsReadBinary) a.data.resize(20);
         return a;
       },
       "[Sigcore] RILCtrl: ISIMEF0(): Read from EF 0 failed"},
      {"RIL error on a size query",
       [](const FakeRil::Issued& i) {
         Answer a = IsimCard{}(i);
         // All size queries fail here, but the expected line is that of the first one, because the
         // sequence ends there.
         if (testing::RecordWord(i.record, 2) == kInsGetResponse) a.code = 2;
         return a;
       },
       "[Sigcore] RILCtrl: ISIMEFSize1(): read EFSize 1 error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three cases expect the same line, so a line left over from the case before would hide a
    // missing one.
    capture_.Clear();
    link_.SetScript(c.script);
    EXPECT_EQ(GetISIMInformation(&ril_), E_FAIL);
    EXPECT_TRUE(capture_.Contains(c.line));
  }
}

TEST_F(RilCtrlTest, NoIsimTimesOutAfterTenSeconds) {
  // The clock must exist before start is read, so that both readings and the wait use the same
  // time.
  platform::ManualClock clock;
  IsimCard card;
  card.present = 0;
  link_.SetScript(card);
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(testing::RunPastTimeout(clock, RILCtrl::kWaitMs, [&] { return GetISIMInformation(&ril_); }),
            E_FAIL);
  // Guards against giving up early: E_FAIL alone would also come from an immediate failure.
  EXPECT_GE(platform::MonotonicMs() - start, RILCtrl::kWaitMs);
  EXPECT_TRUE(capture_.Contains("Sigcore] RILCtrl: QueryISIM(): QueryISIM command timeout"));
  EXPECT_TRUE(capture_.Contains("[Sigcore] Platform - GetISIMInformation(): QueryISIM() failed"));
  // The read stops at the first failing step.
  EXPECT_EQ(link_.IssuedCalls().size(), 1u);
}

// RAND is 00 to 0F and AUTN is F0 to FF, so a swapped, shifted or reordered byte shows up in the
// hex text.
AkaChallenge Challenge() {
  AkaChallenge c{};
  c.rand.length = 16;
  c.autn.length = 16;
  for (int i = 0; i < 16; ++i) {
    c.rand.data[i] = static_cast<uint8_t>(i);
    c.autn.data[i] = static_cast<uint8_t>(0xF0 + i);
  }
  return c;
}

// The text is a two-digit hex length and the hex bytes, first for RAND and then for AUTN: 2 + 32 +
// 2 + 32 = 68 characters, each "10" being 16 in hex. Two values of 40 bytes would need 164
// characters and are refused, not cut.
TEST_F(RilCtrlTest, AkaRecordCarriesUpperCaseHex) {
  uint8_t record[kAkaRecordSize];
  ASSERT_TRUE(BuildAkaRecord(record, Challenge()));
  uint32_t code, length;
  std::memcpy(&code, record, 4);
  std::memcpy(&length, record + 4, 4);
  EXPECT_EQ(code, 88u);
  EXPECT_EQ(length, 68u);
  const std::string text(reinterpret_cast<const char*>(record + 8), 68);
  EXPECT_EQ(text, "10000102030405060708090A0B0C0D0E0F10F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
  AkaChallenge big = Challenge();
  big.rand.length = 40;
  big.autn.length = 40;
  EXPECT_FALSE(BuildAkaRecord(record, big));
}

// RunAKAProcedure() returns S_OK in all of these cases, even for a radio error or a malformed
// answer. Callers have to look at response.status for the outcome.
TEST_F(RilCtrlTest, AkaOutcomes) {
  // The zero bytes, one of them in front, would break any handling of RES as a terminated string.
  const std::vector<uint8_t> res = {0x00, 0x11, 0x00, 0x22, 0x33, 0x00, 0x44, 0x55};
  const std::vector<uint8_t> auts(14, 0xA5);
  struct Case {
    const char* name;
    Answer answer;
    uint32_t status;
    std::vector<uint8_t> res, auts;
  };
  const Case cases[] = {
      {"success with zero bytes in RES", {kRilResultOk, testing::AkaAnswer(0xDB, res)}, AKA_SUCCESS,
       res, {}},
      {"synchronisation failure", {kRilResultOk, testing::AkaAnswer(0xDC, auts)}, AKA_SQNERROR, {},
       auts},
      {"another tag", {kRilResultOk, testing::AkaAnswer(0xDD, res)}, AKA_UNAUTHERROR, {}, {}},
      {"RIL error", {2, {}}, AKA_UNAUTHERROR, {}, {}},
      {"RES length past the answer", {kRilResultOk, [] {
         auto a = testing::AkaAnswer(0xDB, {1, 2, 3});
         // Index 9 is the RES length in this answer. Only three bytes were supplied, so 200 points
         // past the end and must not be followed.
         a[9] = 200;
         return a;
       }()},
       AKA_UNAUTHERROR, {}, {}},
      {"answer of 3 bytes", {kRilResultOk, {0xDB, 1, 2}}, AKA_UNAUTHERROR, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.SetScript([&](const FakeRil::Issued&) { return c.answer; });
    AkaResponse response{};
    ASSERT_EQ(isim_.RunAKAProcedure(Challenge(), &response), S_OK);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(std::vector<uint8_t>(response.res.data, response.res.data + response.res.length), c.res);
    EXPECT_EQ(std::vector<uint8_t>(response.auts.data, response.auts.data + response.auts.length),
              c.auts);
    // CK and IK stay empty in every case, success included.
    EXPECT_EQ(response.ck.length, 0u);
    EXPECT_EQ(response.ik.length, 0u);
  }
}

// The same response object goes through both runs. The second one has to wipe the RES of the
// first, or a caller would find an old result next to a failure status.
TEST_F(RilCtrlTest, AkaTimeOutAfterSuccessIsUnauthorised) {
  link_.SetScript([](const FakeRil::Issued&) {
    return Answer{kRilResultOk, testing::AkaAnswer(0xDB, {1, 2, 3, 4})};
  });
  AkaResponse response{};
  ASSERT_EQ(isim_.RunAKAProcedure(Challenge(), &response), S_OK);
  ASSERT_EQ(response.status, AKA_SUCCESS);
  platform::ManualClock clock;
  // The false in the third field means that the link accepts the command but delivers no result.
  link_.SetScript([](const FakeRil::Issued&) { return Answer{kRilResultOk, {}, false}; });
  EXPECT_EQ(testing::RunPastTimeout(clock, RILCtrl::kWaitMs,
                                    [&] { return isim_.RunAKAProcedure(Challenge(), &response); }),
            S_OK);
  EXPECT_EQ(response.status, AKA_UNAUTHERROR);
  EXPECT_EQ(response.res.length, 0u);
  EXPECT_TRUE(capture_.Contains(
      "[Sigcore] RILCtrl: ISIMAuthentication(): ISIMAuthentication command timeout"));
}

// Results are matched to commands by id. The first command times out, and its id is then used for
// a result that arrives during the second one.
TEST_F(RilCtrlTest, LateResultDoesNotCompleteTheNextCommand) {
  platform::ManualClock clock;
  link_.SetScript([](const FakeRil::Issued&) { return Answer{kRilResultOk, {}, false}; });
  EXPECT_EQ(testing::RunPastTimeout(clock, RILCtrl::kWaitMs, [&] { return ril_.GetContextInfo(); }),
            E_FAIL);
  const int32_t stale = link_.LastId();
  // The next command's answer never comes; the stale result must not stand in for it.
  link_.SetScript([&](const FakeRil::Issued&) {
    // Code and payload would make the call succeed; only the id is wrong. E_FAIL therefore proves
    // that the id was compared.
    return Answer{kRilResultOk, testing::ActivatedAnswer(1, true), true, stale};
  });
  EXPECT_EQ(testing::RunPastTimeout(clock, RILCtrl::kWaitMs, [&] { return ril_.GetGPRSActivatedList(); }),
            E_FAIL);
  EXPECT_TRUE(capture_.Contains(
      "[Sigcore] RILCtrl: GetGPRSActivatedList(): GetGPRSActivatedList command timeout"));
}

TEST_F(RilCtrlTest, ContextListKeepsFirstContextAndErrorClearsIt) {
  link_.SetScript([](const FakeRil::Issued&) {
    return Answer{kRilResultOk, testing::ContextListAnswer(3, u"4.3.2.10")};
  });
  ASSERT_EQ(ril_.GetContextInfo(), S_OK);
  EXPECT_EQ(ril_.GetContextAddress(), u"4.3.2.10");
  EXPECT_EQ(ril_.GetContextId(), 3u);
  // A result code other than kRilResultOk must also drop the stored address and id, so that nobody
  // goes on using a context that could not be confirmed.
  link_.SetScript([](const FakeRil::Issued&) { return Answer{2, {}}; });
  EXPECT_EQ(ril_.GetContextInfo(), E_FAIL);
  EXPECT_EQ(ril_.GetContextAddress(), u"");
  EXPECT_EQ(ril_.GetContextId(), 0u);
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: GetContextInfo(): Get context info failed"));
}

TEST_F(RilCtrlTest, ActivatedListAndEquipmentState) {
  link_.SetScript([](const FakeRil::Issued& i) {
    if (i.call == FakeRil::Call::kEquipment) return Answer{kRilResultOk, testing::EquipmentAnswer(1)};
    return Answer{kRilResultOk, testing::ActivatedAnswer(1, false)};
  });
  EXPECT_EQ(ril_.GetGPRSActivatedList(), E_FAIL);
  EXPECT_TRUE(capture_.Contains("[Sigcore] RILCtrl: GetGPRSActivatedList(): Context not activated"));
  EXPECT_TRUE(ril_.IsFlightOffMode());
  link_.SetScript([](const FakeRil::Issued& i) {
    // Two bytes are too few for an equipment state. The flight mode answer was true before, so
    // falling back to false would be noticed.
    if (i.call == FakeRil::Call::kEquipment) return Answer{kRilResultOk, {1, 2}};
    return Answer{kRilResultOk, testing::ActivatedAnswer(1, true)};
  });
  EXPECT_EQ(ril_.GetGPRSActivatedList(), S_OK);
  // A truncated equipment answer keeps the last state.
  EXPECT_TRUE(ril_.IsFlightOffMode());
}

// The callback issues a command and waits for its result before it returns. Result delivery must
// therefore not depend on the notification having finished, or the command would run into its
// timeout.
TEST_F(RilCtrlTest, ResultArrivesWhileANotificationCallbackWaits) {
  link_.SetScript([](const FakeRil::Issued&) {
    return Answer{kRilResultOk, testing::ContextListAnswer(1, u"1.0.0.10")};
  });
  struct Probe {
    RILCtrl* ril;
    // Starting from E_FAIL makes the test fail as well if the callback is not called.
    HRESULT result = E_FAIL;
  } probe{&ril_};
  ril_.SetNetworkCallback(&probe, [](void* owner, uint32_t, const void*, uint32_t) {
    auto* p = static_cast<Probe*>(owner);
    p->result = p->ril->GetContextInfo();
  });
  const uint32_t value = kRilSystemUmts;
  std::thread notifier([&] { link_.Notify(kRilNotifySystemChanged, &value, sizeof value); });
  // Joining first makes it safe to read probe.result, which the other thread writes.
  notifier.join();
  EXPECT_EQ(probe.result, S_OK);
}

TEST_F(RilCtrlTest, PcscfNotificationIsKeptAndOtherCodesIgnored) {
  std::vector<uint8_t> payload(400, 0x5A);
  link_.Notify(kRilNotifyPcscfAddress, payload.data(), static_cast<uint32_t>(payload.size()));
  EXPECT_TRUE(capture_.Contains("[Sigcore] ISIM: RILCallback(): RIL_NOTIFY_PCSCF_ADDRESS"));
  // An unknown code with no data only has to return without harm.
  link_.Notify(0x12345, nullptr, 0);
}

TEST(RilCtrlInit, FailedInitialisationIsLogged) {
  platform::testing::TestDevice device;
  platform::DebugCapture capture;
  SetLogEnabled(1);
  FakeRil link(false);
  {
    // The inner scope also runs the destructor, so tearing down after a failed initialisation is
    // covered before the log is checked.
    RILCtrl ril(link);
    EXPECT_FALSE(ril.Initialized());
  }
  EXPECT_TRUE(capture.Contains("[Sigcore] RILCtrl: RIL Initialize failed"));
  SetLogEnabled(0);
}

// The arguments of SizeAnswer are file size, structure and record length. Structure 0 gives the
// file size, 1 gives the record length 9, and 3 gives 0, as does an answer of only 20 bytes.
TEST(RilCtrlSizes, SizeRuleByStructure) {
  const auto transparent = testing::SizeAnswer(0x0123, 0, 9);
  EXPECT_EQ(RILCtrl::GetEFSize(transparent.data(), 31), 0x0123u);
  const auto linear = testing::SizeAnswer(0x0123, 1, 9);
  EXPECT_EQ(RILCtrl::GetEFSize(linear.data(), 31), 9u);
  const auto cyclic = testing::SizeAnswer(0x0123, 3, 9);
  EXPECT_EQ(RILCtrl::GetEFSize(cyclic.data(), 31), 0u);
  EXPECT_EQ(RILCtrl::GetEFSize(transparent.data(), 20), 0u);
}

}  // namespace
}  // namespace ims::shell
