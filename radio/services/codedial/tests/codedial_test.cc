// The USSD service against the driver and the simulated network in this process: the dialer's
// shortcut goes out as USSD, the network's question opens the dialog (driven through the probe),
// the reply or the cancel reaches the modem, and the bubbles follow. The record readers alone
// take the malformed input.
#include "radio/services/codedial/codedial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/media/sound.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/services/codedial/tests/ussd_text.h"

namespace codedial {
namespace {

constexpr char16_t kServiceKey[] = u"Services\\ussd";
// The simulated network's answer to "*9991#"; the two must stay the same text.
constexpr char16_t kQuestion[] = u"Balance menu: 1 Credit";

using testing::PackedHex;

// Four upper-case hex digits for each UTF-16 unit, so the euro sign becomes "20AC"; the fifth char
// of the buffer is for the terminator.
std::string Ucs2Hex(std::u16string_view text) {
  char unit[5];
  std::string hex;
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex;
}

// Builds a question record: three 32-bit words, then the text. The size word is written as given
// and not checked against the real length, so a case can make the record claim more or less than
// it holds.
std::string Record(uint32_t size, uint32_t mask, uint32_t status, std::u16string_view text, bool terminator = true) {
  std::string out(12, '\0');
  uint32_t words[3] = {size, mask, status};
  std::memcpy(out.data(), words, 12);
  out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  if (terminator) out.append(2, '\0');
  return out;
}

TEST(CodedialRecords, QuestionTextTakesOnlyWhatTheRecordHolds) {
  struct Case {
    const char* legend;
    std::string data;
    std::optional<std::u16string> text;
  };
  // 12 bytes of header, three units and a terminator: 20 bytes, and the size word says the same.
  const std::string whole = Record(12 + 2 * 3 + 2, 0x3, 1, u"Hi!");
  // Text starts at byte 12 and is read in whole units. A size of 14 leaves room for one unit, and
  // 15 gives the same "H" because the unit at 14 would end at 16.
  const Case cases[] = {
      {"whole record", whole, u"Hi!"},
      {"shorter than its header", whole.substr(0, 11), std::nullopt},
      {"says less than its header", Record(8, 0x3, 1, u"Hi!"), std::nullopt},
      {"no text bit", Record(18, 0x1, 1, u"Hi!"), std::nullopt},
      {"size word beyond the bytes", Record(4000, 0x2, 1, u"Hi", false), u"Hi"},
      {"size word cuts the text", Record(14, 0x2, 1, u"Hi!"), u"H"},
      {"odd byte at the end", Record(15, 0x2, 1, u"Hi!"), u"H"},
      {"no terminator", Record(18, 0x2, 1, u"Hi!", false), u"Hi!"},
  };
  // The size passed is the real byte count, so the reader has both this and the size word to
  // weigh.
  for (const Case& c : cases) {
    EXPECT_EQ(QuestionText(c.data.data(), static_cast<uint32_t>(c.data.size())), c.text) << c.legend;
  }
  // The pointer is checked first; the 40 bytes claimed do not matter.
  EXPECT_EQ(QuestionText(nullptr, 40), std::nullopt);
}

TEST(CodedialRecords, ShownTextAndDialString) {
  EXPECT_EQ(ShownText(u"a\nb\rc"), u"a\r\nb\r\nc");
  EXPECT_EQ(ShownText(std::u16string(5000, u'x')).size(), kMessageUnits - 1);
  // One unit is left before the limit but a line break needs two, so it is dropped whole and the
  // length stays at kMessageUnits - 2.
  EXPECT_EQ(ShownText(std::u16string(kMessageUnits - 2, u'x') + u"\n").size(), kMessageUnits - 2);
  const char16_t dial[] = u"*9991#";
  // sizeof counts the terminator: seven units, 14 bytes. With 12 bytes the loop runs out before it
  // meets a zero, and with 3 it reads only the first unit.
  EXPECT_EQ(DialString(dial, sizeof dial), u"*9991#");
  EXPECT_EQ(DialString(dial, sizeof dial - 2), std::nullopt);
  EXPECT_EQ(DialString(dial, 3), std::nullopt);
  EXPECT_EQ(DialString(nullptr, 8), std::nullopt);
  EXPECT_TRUE(IsSpecialDial(u"*9991#"));
  // Shorter than the four-unit prefix: substr returns all three units, which do not compare equal.
  EXPECT_FALSE(IsSpecialDial(u"*99"));
  EXPECT_FALSE(IsSpecialDial(u"#9991#"));
}

class CodedialTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"SleepDuration", 1);
    // The bubbles stay until the test has looked at them.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayWaitDuration", 600);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayDoneDuration", 7);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"SupportSpecialUSSD", 1);
    platform::SetApiReady(SH_SERVICES, true);
    // The list of played sounds belongs to the process, and the tests count its entries, so it
    // must start empty.
    platform::media::ClearPlayedSounds();
    // The component that says the device is awake is not part of this test: the test says so.
    awake_ = CreateEvent(nullptr, TRUE, TRUE, u"All_Awake");
  }
  // Also runs when SetUp stopped early, so the service and the event may still be null here. The
  // service ends first, while the device it was built on is still there.
  void TearDown() override {
    service_.reset();
    platform::ui::StopProbe();
    // The set is held by this process, not by its device: the next test's device marks it anew.
    platform::SetApiReady(SH_SERVICES, false);
    if (awake_) CloseHandle(awake_);
    // Bubble() goes by the id alone, so a bubble left behind could pass for one of the next
    // test's.
    for (const auto& n : platform::ui::Notifications()) SHNotificationRemove(&n.clsid, n.id);
    ProxyLinkTest::TearDown();
  }
  // Init returning true is not enough: the registration with the RIL is waited for, as the
  // special-dial control sends nothing before it. Call this inside ASSERT_NO_FATAL_FAILURE,
  // because a failed assertion leaves only this helper.
  void StartService() {
    service_ = std::make_unique<CUssdService>(device_, nullptr);
    ASSERT_TRUE(service_->Init());
    ASSERT_TRUE(WaitUntil([&] { return service_->Registered(); })) << Log();
  }
  std::string Log() const {
    std::ifstream in(phone_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Polls for about 30 seconds (1500 times 20 ms) and looks once more after the last sleep. The
  // condition runs many times, so it must bear repeating.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      Sleep(20);
    }
    return done();
  }
  // Null when no dialog came in time; the callers assert on the handle.
  HWND AwaitDialog() {
    HWND dialog = nullptr;
    WaitUntil([&] { return (dialog = service_->DialogWindow()) != nullptr; });
    return dialog;
  }
  // The buffer holds the longest text ShownText returns, kMessageUnits - 1 units, and its
  // terminator.
  static std::u16string Text(HWND dialog, int id) {
    char16_t text[kMessageUnits] = {};
    GetDlgItemText(dialog, id, text, static_cast<int>(kMessageUnits));
    return text;
  }
  static void Act(const std::string& request) {
    std::string answer;
    ASSERT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  bool ModemGot(const std::string& request) {
    return WaitUntil([&] { return codedial::testing::UssdRequested(*modem_, request); });
  }
  bool SentEventually(const std::string& line) {
    return WaitUntil([&] { return Sent(line); });
  }
  // Hands out a copy, so several fields can be checked against one state of the bubble even if the
  // service changes it meanwhile.
  static std::optional<platform::ui::Notification> Bubble() {
    for (const auto& n : platform::ui::Notifications()) {
      if (n.id == kBubbleId) return n;
    }
    return std::nullopt;
  }
  // The whole markup is compared, so a change to the service's HTML has to be made here too.
  static std::u16string BubbleHtml(std::u16string_view text) {
    return u"<html><body>" + std::u16string(text) +
           u"<p align=right><input type=button name='cmd:10' value=Dismiss></body></html>";
  }
  // The dialer's shortcut asks the network's menu; the question opens the dialog.
  HWND AskTheMenu() {
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form. The
    // handle may therefore be null, and the tests check it.
    EXPECT_TRUE(service_->PreprocessDialRequest(u"*9991#"));
    EXPECT_TRUE(ModemGot("*9991#"));
    return AwaitDialog();
  }

  // A fresh registry (and named objects) for each test.
  platform::testing::TestDevice phone_;
  // Manual-reset and created signalled, so it stays set for every waiter. The handle is kept open
  // because a named event goes away with its last handle.
  HANDLE awake_ = nullptr;
  std::unique_ptr<CUssdService> service_;
};

TEST_F(CodedialTest, DialogueFromTheShortcutToTheDoneBubble) {
  // Present whatever its content: the "Done" bubble is on.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayDone", 0);
  ASSERT_NO_FATAL_FAILURE(StartService());
  HWND dialog = AskTheMenu();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Text(dialog, kIdcMessage), kQuestion);
  char16_t caption[16] = {};
  GetWindowText(dialog, caption, 16);
  EXPECT_EQ(std::u16string(caption), u"USSD");
  EXPECT_EQ(Text(dialog, kIdcCounter), u"0/182");
  auto bar = platform::ui::MenuBarOf(dialog);
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->keys.size(), 2u);
  EXPECT_EQ(bar->keys[0].text, u"OK");
  EXPECT_EQ(bar->keys[1].text, u"Cancel");

  ASSERT_NO_FATAL_FAILURE(Act("type 1001 0123456789"));
  // The counter follows the typing: ten digits turn "0/182" into "10/182".
  EXPECT_EQ(Text(dialog, kIdcCounter), u"10/182");
  ASSERT_NO_FATAL_FAILURE(Act("softkey 0"));
  EXPECT_TRUE(ModemGot("0123456789"));
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
  // Each bubble is read once: the service may change or remove it between two reads.
  std::optional<platform::ui::Notification> bubble;
  ASSERT_TRUE(WaitUntil([&] { return (bubble = Bubble()).has_value(); })) << Log();
  // Kept apart because the variable is used again below for the "Done" bubble.
  const platform::ui::Notification wait = *bubble;
  EXPECT_EQ(wait.html, BubbleHtml(u"Wait..."));
  EXPECT_EQ(wait.title, u"USSD");
  // The DisplayWaitDuration from SetUp; the "Done" bubble must show 7 instead, so a mix-up of the
  // two values would be seen.
  EXPECT_EQ(wait.duration, 600u);
  EXPECT_EQ(wait.priority, SHNP_INFORM);
  EXPECT_EQ(wait.clsid.Data1, 0x1BF4610Fu);

  // The network reports the request done.
  modem_->SendUnsolicited("+ZYLCUSD: \"done\"");
  // Waits for the content, not just for a bubble: the "Wait..." bubble has the same id and would
  // satisfy a plain check at once.
  ASSERT_TRUE(WaitUntil([&] {
    bubble = Bubble();
    return bubble && bubble->html == BubbleHtml(u"Done");
  }));
  EXPECT_EQ(bubble->duration, 7u);
  // This test does not write the Beep value, so the question opens silently.
  EXPECT_TRUE(platform::media::PlayedSounds().empty());
}

TEST_F(CodedialTest, CancelEndsTheSessionAndALineFeedShowsAsALineBreak) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"Beep", 1);
  ASSERT_NO_FATAL_FAILURE(StartService());
  // A question straight from the network with a lone line feed.
  modem_->SendUnsolicited("+CUSD: 1,\"" + PackedHex("Line one\nLine two") + "\",15");
  HWND dialog = AwaitDialog();
  ASSERT_TRUE(dialog);
  // ShownText has turned the lone line feed into a carriage return and line feed.
  EXPECT_EQ(Text(dialog, kIdcMessage), u"Line one\r\nLine two");
  auto sounds = platform::media::PlayedSounds();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].name, u"notify.wav");
  ASSERT_NO_FATAL_FAILURE(Act("softkey 1"));
  EXPECT_TRUE(SentEventually("AT+CUSD=2"));
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
  // Cancel, unlike OK, brings no "Wait..." bubble.
  EXPECT_FALSE(Bubble());
}

TEST_F(CodedialTest, ASecondQuestionCancelsTheOpenDialog) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  HWND first = AskTheMenu();
  ASSERT_TRUE(first);
  // Marks the end of the transcript so far, so that only a cancel sent after the second question
  // counts.
  size_t lines = modem_->Transcript().size();
  const std::u16string text = u"Zweite Frage: Gr\u00FC\u00DFe \u20AC";
  // Text beyond the default alphabet goes as UCS2 hex, with 72 where the packed questions have 15.
  modem_->SendUnsolicited("+CUSD: 1,\"" + Ucs2Hex(text) + "\",72");
  EXPECT_TRUE(WaitUntil([&] { return Sent("AT+CUSD=2", lines); }));
  HWND second = nullptr;
  // The first dialog may still be reported for a while, so the wait is for a different handle.
  ASSERT_TRUE(WaitUntil([&] {
    second = service_->DialogWindow();
    return second && second != first;
  }));
  EXPECT_EQ(Text(second, kIdcMessage), text);
}

TEST_F(CodedialTest, OkSendsTheReplyWithoutAlwaysTopButNotAnEmptyOne) {
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\USSD", u"AlwaysTop", 0);
  ASSERT_NO_FATAL_FAILURE(StartService());
  HWND dialog = AskTheMenu();
  ASSERT_TRUE(dialog);
  // An empty reply: a beep, and the dialog stays.
  ASSERT_NO_FATAL_FAILURE(Act("softkey 0"));
  ASSERT_TRUE(WaitUntil([] { return !platform::media::PlayedSounds().empty(); }));
  auto sounds = platform::media::PlayedSounds();
  // Exactly one: without the Beep value the question made no sound, so this one comes from the
  // empty reply.
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].name, u"");
  EXPECT_TRUE(IsWindow(dialog));
  ASSERT_NO_FATAL_FAILURE(Act("type 1001 1"));
  ASSERT_NO_FATAL_FAILURE(Act("softkey 0"));
  EXPECT_TRUE(ModemGot("1"));
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
}

TEST_F(CodedialTest, TheShortcutAndItsIoControl) {
  // Before the service has its RIL registration, the control sends nothing.
  CUssdService idle(device_, nullptr);
  const char16_t dial[] = u"*9991#";
  // The dialer's entry returns TRUE for a number that is no shortcut, even in a service that was
  // never started.
  EXPECT_TRUE(idle.PreprocessDialRequest(u"*99"));
  EXPECT_FALSE(idle.IoControl(kIoctlSpecialDial, dial, sizeof dial, nullptr, 0));
  // Filled with ones so that the four zeros counted below can only have been written by the
  // control.
  uint8_t keep[4] = {1, 1, 1, 1};
  EXPECT_TRUE(idle.IoControl(kIoctlQueryCanDeinit, nullptr, 0, keep, sizeof keep));
  EXPECT_EQ(std::count(keep, keep + 4, 0), 4);

  ASSERT_NO_FATAL_FAILURE(StartService());
  // The control answers from the stored switch, which the dialer's entry reads.
  EXPECT_FALSE(service_->IoControl(kIoctlSpecialDial, dial, sizeof dial, nullptr, 0));
  size_t lines = modem_->Transcript().size();
  // "*99" is no shortcut, but the call makes the service read the switch. The same trick after the
  // value goes back to 1 stores it as on for the controls below.
  EXPECT_TRUE(service_->PreprocessDialRequest(u"*99"));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"SupportSpecialUSSD", 0);
  EXPECT_TRUE(service_->PreprocessDialRequest(u"*9991#"));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kServiceKey, u"SupportSpecialUSSD", 1);
  EXPECT_TRUE(service_->PreprocessDialRequest(u"*99"));
  // The entry returns TRUE whether or not it sends, so the transcript has to show it. rfind with
  // position 0 tests the start of the line: no request may have gone out for "*99" or for the
  // shortcut while the switch was off.
  for (size_t i = lines; i < modem_->Transcript().size(); ++i) {
    EXPECT_NE(modem_->Transcript()[i].rfind("AT+CUSD=1", 0), 0u) << modem_->Transcript()[i];
  }
  // Unterminated input is refused; the shortcut with its terminator goes out.
  EXPECT_FALSE(service_->IoControl(kIoctlSpecialDial, dial, sizeof dial - 2, nullptr, 0));
  EXPECT_FALSE(service_->IoControl(kIoctlSpecialDial, nullptr, 16, nullptr, 0));
  // Well terminated, so it is the missing "*999" prefix that gets it refused.
  const char16_t other[] = u"*100#";
  EXPECT_FALSE(service_->IoControl(kIoctlSpecialDial, other, sizeof other, nullptr, 0));
  EXPECT_TRUE(service_->IoControl(kIoctlSpecialDial, dial, sizeof dial, nullptr, 0));
  EXPECT_TRUE(ModemGot("*9991#"));
  // A control code the service does not know still succeeds.
  EXPECT_TRUE(service_->IoControl(0x12345678, nullptr, 0, nullptr, 0));
}

TEST_F(CodedialTest, MalformedQuestionsFromTheRilChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  // In order: fewer bytes than the header, a size word below 12, a mask without the text bit, and
  // a size word of 100000 over 6012 real bytes. The last must be read only as far as its bytes go.
  const std::string records[] = {
      Record(12, 0x3, 1, u"").substr(0, 6), Record(8, 0x3, 1, u"x"), Record(18, 0x1, 1, u"abc"),
      Record(100000, 0x2, 1, std::u16string(3000, u'y'), false)};
  for (const std::string& r : records) {
    // Called directly as the RIL would, with the service as the last argument, because the
    // simulated modem is not the source of such records.
    CUssdService::OnNotify(0x80000005, r.data(), static_cast<uint32_t>(r.size()), service_.get());
  }
  CUssdService::OnNotify(0x80000005, nullptr, 0, service_.get());
  CUssdService::OnNotify(0x80000036, nullptr, 0, service_.get());
  // Only the oversized one had text: its dialog shows the text cut to the buffer.
  HWND dialog = AwaitDialog();
  ASSERT_TRUE(dialog);
  // All 3000 units are read from the record, then ShownText leaves kMessageUnits - 1 of them.
  EXPECT_EQ(Text(dialog, kIdcMessage), std::u16string(kMessageUnits - 1, u'y'));
  EXPECT_FALSE(Bubble());
}

}  // namespace
}  // namespace codedial
