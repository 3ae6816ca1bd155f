// The proactive commands the session runs, without a radio: the records byte for byte, the
// answers of the user interface and the terminal responses they give (as the modem would get
// them), the time-outs on the manual clock, PROVIDE LOCAL INFORMATION, the event list and its
// downloads, REFRESH's manual-selection check, SET UP CALL and the send commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril_records.h"
#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "platform/media/wav_file.h"
#include "platform/media/wave.h"
#include "radio/services/proactord/commands.h"
#include "radio/services/proactord/records.h"
#include "radio/services/proactord/session.h"
#include "radio/services/proactord/settings.h"

namespace proactord {
namespace {

using platform::testing::BytesOfHex;

// "D0 len 81 03 01 type qualifier 82 02 81 82 items".
std::vector<uint8_t> Cmd(uint8_t type, uint8_t qualifier, const std::string& items = "") {
  std::vector<uint8_t> body = {0x81, 0x03, 0x01, type, qualifier, 0x82, 0x02, 0x81, 0x82};
  std::vector<uint8_t> rest = BytesOfHex(items);
  body.insert(body.end(), rest.begin(), rest.end());
  // The length is a single byte and counts what follows it: nine bytes of command details and
  // device identities plus the items. "8D03044869" adds five, so that command starts D0 0E.
  std::vector<uint8_t> out = {0xD0, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The terminal response the modem sends for command 1 of `type`.
std::vector<uint8_t> Rsp(uint8_t type, uint8_t qualifier, const std::string& result, const std::string& more = "") {
  // The device identities are the command's turned round, 82 81 instead of 81 82. The last byte
  // counts the result alone, two hex digits a byte: "00" gives 1, and "2001", a result with
  // additional information, gives 2.
  std::vector<uint8_t> out = {0x81, 0x03, 0x01, type, qualifier, 0x02, 0x02, 0x82, 0x81, 0x03,
                              static_cast<uint8_t>(result.size() / 2)};
  // `more` follows the result and is outside its length. For "00" and "8D020401" the response ends
  // in 03 01 00 8D 02 04 01.
  for (auto part : {result, more}) {
    std::vector<uint8_t> b = BytesOfHex(part);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Copies instead of casting because record fields need not be aligned: the SET UP CALL record has
// a count at byte 1. There is no bounds check, so the caller must have at least four bytes from
// `at` on.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Stands in for the radio side of the session. What the session sends is kept in the vectors and
// counters below, and what it asks for comes from `call`, `line_status` and `csp`, which a test
// sets before it runs a command.
class FakeFunc : public stk::CStkFunc {
 public:
  FakeFunc() : CStkFunc(false) {}
  uint32_t SendToolkitResponse(const stk::RilSimToolkitRsp* record, std::span<const uint8_t> details) override {
    // The base class builds the bytes of the response, so it has to run before LastSent() is read.
    // The tests therefore compare the encoded response and not the record the session passed in.
    uint32_t r = CStkFunc::SendToolkitResponse(record, details);
    responses.push_back(LastSent());
    ++sent;
    return r;
  }
  uint32_t SendEnvelope(std::span<const uint8_t> envelope) override {
    envelopes.emplace_back(envelope.begin(), envelope.end());
    return 0;
  }
  // An empty `call` is reported as an error code and leaves `out` untouched. Otherwise the copy is
  // cut to the caller's buffer, so a smaller buffer is not overrun.
  uint32_t GetFirstCall(void* out, size_t out_size) override {
    if (!call) return stk::kRilFuncNotOk;
    std::memcpy(out, &*call, std::min(out_size, sizeof *call));
    return 0;
  }
  uint32_t GetLineStatus(uint32_t* out) override {
    *out = line_status;
    return 0;
  }
  uint32_t SendDtmf(const char* digits, uint32_t) override {
    dtmf.push_back(digits);
    return 0;
  }
  uint32_t Hangup() override {
    ++hangups;
    return 0;
  }
  BOOL GetFileResponse(uint32_t file, uint8_t out[16]) override {
    if (file != 0x6F15 || !csp_readable) return FALSE;
    std::memset(out, 0, 16);
    // The file size goes into bytes 2 and 3, high byte first: a four-byte `csp` gives 00 04. With
    // `csp_readable` false this call fails, which is how a test makes the file unreadable.
    out[2] = static_cast<uint8_t>(csp.size() >> 8);
    out[3] = static_cast<uint8_t>(csp.size());
    return TRUE;
  }
  BOOL ReadFile(uint32_t file, uint32_t length, uint8_t* out, uint32_t, uint32_t) override {
    // Asking for more than `csp` holds fails as a whole; there is no short read. A session that
    // takes the length from GetFileResponse stays within it.
    if (file != 0x6F15 || length > csp.size()) return FALSE;
    std::memcpy(out, csp.data(), length);
    return TRUE;
  }
  BOOL RegisterAutomatic() override {
    ++automatic;
    return TRUE;
  }

  std::vector<std::vector<uint8_t>> responses, envelopes;
  std::optional<ril::RilCallInfo> call;
  std::vector<std::string> dtmf;
  int hangups = 0, automatic = 0;
  bool csp_readable = true;
  uint32_t line_status = 1;
  std::atomic<int> sent{0};  // responses, counted after they are kept
  std::vector<uint8_t> csp;
};

// Stands in for the process around the session. Posts, traces, calls and restarts are only
// recorded, and `on_post` lets a test play the user interface. The counters that a test polls from
// its own thread are atomic; the vectors are not, so they are read once the command has finished
// or is known to be blocked.
class CommandsHost : public SessionHost {
 public:
  bool PostToUi(uint32_t message, uint32_t wparam) override {
    posts.emplace_back(message, wparam);
    // The hook runs on the thread of the command, inside the post, so an answer given here is in
    // place before the session starts to wait. `posted` goes up only afterwards: a test that sees
    // it change finds both the stored post and the finished hook.
    if (on_post) on_post(message, wparam);
    ++posted;
    return reachable;
  }
  void Trace(std::u16string_view line) override {
    lines.emplace_back(line);
    ++traced;
  }
  bool ForegroundLeavesScreenFree() override { return foreground_free; }
  void RestartRadioAfterText() override { ++text_restarts; }
  void RestartRadio() override { ++restarts; }
  void RilDeviceRequest(uint32_t code) override { requests.push_back(code); }
  bool MakeCall(const std::u16string& number) override {
    calls.push_back(number);
    return true;
  }
  uint16_t UiLanguage() override { return language; }
  void OnTyping() override { ++typed; }

  bool reachable = true, foreground_free = true;
  std::function<void(uint32_t, uint32_t)> on_post;
  std::vector<std::pair<uint32_t, uint32_t>> posts;
  std::vector<std::u16string> lines, calls;
  std::vector<uint32_t> requests;
  int text_restarts = 0, restarts = 0;
  // Written on the command's thread, read by the test while it waits.
  std::atomic<int> posted{0}, typed{0}, traced{0};
  uint16_t language = 1033;
};

// Connects a session to the two fakes. A test feeds it through Command, Event and Ioctl, then
// checks `func` for what went to the SIM and `host` for what went to the user interface. Commands
// run on the test's own thread unless RunBlocked starts them, so a command that waits needs its
// answer from `on_post` or a worker thread with the manual clock.
class CommandsTest : public ::testing::Test {
 protected:
  void Command(const std::vector<uint8_t>& bytes) { session.OnStkCommand(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  void Event(const std::vector<uint8_t>& bytes) { session.OnStkEvent(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  BOOL Ioctl(DWORD code, std::vector<uint8_t> in, std::vector<uint8_t>* out = nullptr) {
    DWORD actual = 0;
    // An empty input is passed as a null pointer with size 0, and so is an empty output. That is
    // how the fetch codes are called, which take no input.
    return session.IoControl(code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                             out && !out->empty() ? out->data() : nullptr, out ? static_cast<DWORD>(out->size()) : 0,
                             &actual, false);
  }
  // Reads a record with the exact size that was posted, then asks again with one byte less and
  // expects a refusal. The size rule is thus checked wherever a test fetches a record. `size` must
  // not be 0, or the second size would wrap round.
  std::vector<uint8_t> Fetch(DWORD code, uint32_t size) {
    std::vector<uint8_t> record(size);
    EXPECT_TRUE(Ioctl(code, {}, &record));
    std::vector<uint8_t> short_buffer(size - 1);
    EXPECT_FALSE(Ioctl(code, {}, &short_buffer));
    return record;
  }
  // The user interface answers `message` with `code` and `answer` as soon as it is posted; the
  // record is fetched first.
  void AnswerWith(uint32_t message, DWORD fetch, DWORD code, std::vector<uint8_t> answer) {
    // The values are captured by copy because the hook runs long after this function has returned.
    // It stays installed until a test replaces it, so it answers later commands with the same
    // message too.
    host.on_post = [=, this](uint32_t m, uint32_t size) {
      if (m != message) return;
      record = Fetch(fetch, size);
      EXPECT_TRUE(Ioctl(code, answer));
    };
  }
  // Runs `command` (or the event) on a thread of its own, as on the RIL's callback thread, and
  // returns once it has posted to the user interface and waits.
  void RunBlocked(const std::vector<uint8_t>& bytes, bool event = false) {
    worker = std::thread([this, bytes, event] {
      // The id is stored before the command starts, so it is valid by the time the post has been
      // seen and WaitUntilBlocked needs it.
      thread = GetCurrentThreadId();
      if (event) {
        Event(bytes);
      } else {
        Command(bytes);
      }
      done = true;
    });
    // `posted` must be 0 at the start, otherwise this returns for a post of an earlier command;
    // tests that ran one before set it back. A failed ASSERT leaves only this function, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Until([&] { return host.posted > 0; }));
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  }
  // Polls in real time, up to 10000 times with 1 ms between, so about ten seconds at least before
  // it gives up. It sleeps through the standard library because the manual clock moves only when a
  // test advances it.
  static bool Until(const std::function<bool()>& ready) {
    for (int i = 0; i < 10000; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void TearDown() override {
    // Destroying a std::thread that is still joinable ends the process, so a test that left early
    // is joined here.
    if (worker.joinable()) worker.join();
  }

  platform::testing::TestDevice device_;
  FakeFunc func;
  CommandsHost host;
  stk::StkEventSignal events;
  // Built from `func`, `host` and `events`, which are therefore declared before it and destroyed
  // after it. The pauses are all 0, so that the tests need not sit them out.
  CStkSession session{func, host, &events, SessionPauses{0, 0, 0, 0, 0, 0, 0}};
  std::vector<uint8_t> record;
  std::thread worker;
  std::atomic<DWORD> thread{0};
  std::atomic<bool> done{false};
};

TEST(RecordsTest, TextBuffersOnlyGrowUntilAReset) {
  StkTextRecord r;
  r.text.Set(u"abcdefghij");
  r.text.Set(u"xyz");
  std::vector<uint8_t> out(r.Size());
  // Ten characters and the NUL make 11 units. The shorter second text does not shrink that: 2 * 11
  // + 8 = 30 bytes.
  ASSERT_EQ(r.Size(), 2u * 11 + 8);
  ASSERT_TRUE(r.Write(out));
  EXPECT_EQ(U32(out, 0), 11u);
  EXPECT_EQ(out[4], 'x');
  EXPECT_EQ(out[8], 'z');
  // "xyz" ends at byte 10. The rest of the 22 text bytes must be zero, so nothing of "abcdefghij"
  // is left behind it.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 10, out.begin() + 26), std::vector<uint8_t>(16, 0));
  r.Reset();
  r.text.Set(u"xyz");
  EXPECT_EQ(r.Size(), 2u * 4 + 8);
  // The buffer is filled with 0xEE first, so a byte that Write skips shows up as a difference,
  // even where the record should hold zero.
  out.assign(r.Size(), 0xEE);
  ASSERT_TRUE(r.Write(out));
  EXPECT_EQ(out, BytesOfHex("04000000780079007A00000000000000"));
  std::vector<uint8_t> small(r.Size() - 1);
  EXPECT_FALSE(r.Write(small));
}

TEST(RecordsTest, SizesOfTheRecords) {
  StkDisplayTextRecord display;
  display.text.Set(u"Hi");
  // Texts count their NUL at two bytes a unit. "Hi" is 6 + 20 = 26 bytes; below, "Name" with an
  // empty default is 10 + 2 + 20 = 32, and "Call?" is 12 + 9 = 21.
  EXPECT_EQ(display.Size(), 26u);
  StkGetInputRecord input;
  input.prompt.Set(u"Name");
  input.default_text.Set(u"");
  EXPECT_EQ(input.Size(), 32u);
  StkSetupCallRecord call;
  call.text.Set(u"Call?");
  EXPECT_EQ(call.Size(), 21u);
  std::vector<uint8_t> out(21);
  ASSERT_TRUE(call.Write(out));
  // This record is packed: the flag byte, the count at 1, twelve bytes of text at 5 and the last
  // field at 17, which ends at 21.
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(U32(out, 1), 6u);
  EXPECT_EQ(U32(out, 17), 0u);
}

TEST(RecordsTest, ShownText) {
  // A plus sign gains a space, and a lone CR or LF becomes CR LF. The two together, in either
  // order, come out as CR CR LF, one unit longer than they went in.
  struct Case {
    std::u16string in, shown;
  } cases[] = {
      {u"A+B", u"A+ B"},
      {u"x\ny", u"x\r\ny"},
      {u"x\r\ny", u"x\r\r\ny"},
      {u"x\n\ry", u"x\r\r\ny"},
      {u"end\r", u"end\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.in), c.shown);
  // The shown buffer holds 299 characters: a longer text is cut, a line break never split.
  EXPECT_EQ(ShownText(std::u16string(600, u'+')).size(), kShownChars);
  // The line feed would become two units, 300 in all. Only one place is left after 298 letters, so
  // the whole break is dropped and the result stays one short of the limit.
  std::u16string breaks = std::u16string(298, u'a') + u"\n";
  EXPECT_EQ(ShownText(breaks), std::u16string(298, u'a'));
}

TEST(RecordsTest, DialStringOfSetUpCall) {
  // The byte before the digits decides the plus sign: 91 gives one, 81 does not. The digits are
  // stored with their halves swapped, so 21 43 F5 reads 1 2 3 4 5, with F as the filler.
  for (auto [ton, dial] : {std::pair{"91", u"+12345"}, std::pair{"81", u"12345"}}) {
    CProSIMSetupCall call;
    auto bytes = Cmd(kTypeSetUpCall, 0, std::string("8500") + "8604" + ton + "2143F5");
    ASSERT_FALSE(call.Parse(bytes));
    call.ParseItems(nullptr);
    EXPECT_EQ(call.DialString(), dial);
  }
}

// Checks which result each answer byte of the user interface turns into. An answer without a
// meaning of its own, here 7, is treated like 1 and ends the session with result 10.
TEST_F(CommandsTest, DisplayTextAnswers) {
  struct Case {
    uint8_t answer;
    const char* result;
  } cases[] = {{0, "00"}, {1, "10"}, {2, "12"}, {3, "11"}, {7, "10"}, {50, "32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    AnswerWith(WM_STK_DISPLAYTEXT, IOCTL_STK_GET_DISPLAYTEXT, IOCTL_STK_DISPLAYTEXT_RESPONSE, {c.answer});
    Command(Cmd(kTypeDisplayText, 0x80, "8D03044869"));
    ASSERT_FALSE(func.responses.empty());
    EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x80, c.result));
    // "Hi": text, user clear, 60 s (no "TimeOut_UserClear"), not immediate, no attachment.
    EXPECT_EQ(record, BytesOfHex("0300000048006900000001000000" "3C000000" "00000000" "00000000"));
  }
  // The radio restart hook for texts is called once for each of the six answers, whatever the
  // result was.
  EXPECT_EQ(host.text_restarts, 6);
}

TEST_F(CommandsTest, DisplayTextTimesOutOnTheManualClockAndReadsAsShown) {
  // The manual clock has to exist before the command starts, so that its wait is counted on it
  // from the first millisecond.
  platform::ManualClock clock;
  ASSERT_NO_FATAL_FAILURE(RunBlocked(Cmd(kTypeDisplayText, 0x00, "8D03044869")));
  ASSERT_EQ(host.posts.size(), 1u);
  EXPECT_EQ(host.posts[0], std::make_pair(WM_STK_DISPLAYTEXT, 26u));
  std::vector<uint8_t> shown = Fetch(IOCTL_STK_GET_DISPLAYTEXT, 26);
  EXPECT_EQ(U32(shown, 10), 0u);  // user clear
  EXPECT_EQ(U32(shown, 14), 3u);  // "TimeOut_Delay" absent
  // The delay is 3 s, so the command must still wait at 2999 ms and end one millisecond later.
  // Waiting for the thread to block again before looking at `done` matters: otherwise the check
  // could pass only because the thread had not run yet.
  clock.Advance(2999);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_FALSE(done);
  clock.Advance(1);
  worker.join();
  // With qualifier 0x00 the text clears itself after the delay, so running out of time is success
  // and not a missing answer.
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "00"));
}

// The user interface is ready to answer 0, yet the result is 32: a text item of length 0 decides
// the outcome, not the answer.
TEST_F(CommandsTest, DisplayTextWithoutTextIsNotUnderstood) {
  AnswerWith(WM_STK_DISPLAYTEXT, IOCTL_STK_GET_DISPLAYTEXT, IOCTL_STK_DISPLAYTEXT_RESPONSE, {0});
  Command(Cmd(kTypeDisplayText, 0x81, "8D00"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x81, "32"));
}

TEST_F(CommandsTest, ScreenBusyRule) {
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"Enable_ScreenBusy", 1), ERROR_SUCCESS);
  // With the rule enabled and "Lock" at 1, a text of normal priority is refused with 20 01, screen
  // busy, and nothing is posted. Bit 0 of the qualifier marks high priority.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State", u"Lock", 1), ERROR_SUCCESS);
  Command(Cmd(kTypeDisplayText, 0x00, "8D03044869"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "2001"));
  EXPECT_TRUE(host.posts.empty());
  // High priority shows it anyway.
  AnswerWith(WM_STK_DISPLAYTEXT, IOCTL_STK_GET_DISPLAYTEXT, IOCTL_STK_DISPLAYTEXT_RESPONSE, {0});
  Command(Cmd(kTypeDisplayText, 0x01, "8D03044869"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x01, "00"));
  // The other rule asks the foreground window.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"Select_ScreenBusy", 1), ERROR_SUCCESS);
  // "Lock" goes back to 0, so that a refusal from here on can come only from the foreground
  // window.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State", u"Lock", 0), ERROR_SUCCESS);
  host.foreground_free = false;
  Command(Cmd(kTypeDisplayText, 0x00, "8D03044869"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "2001"));
  host.foreground_free = true;
  Command(Cmd(kTypeDisplayText, 0x00, "8D03044869"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "00"));
}

TEST_F(CommandsTest, ImmediateResponseIsAnsweredWithoutWaiting) {
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"TimeOut_Delay", 5), ERROR_SUCCESS);
  // The item 2B 00 asks for an immediate response. The command runs on the test's own thread with
  // nobody to answer.
  Command(Cmd(kTypeDisplayText, 0x00, "8D030448692B00"));
  ASSERT_EQ(host.posts.size(), 1u);
  std::vector<uint8_t> shown = Fetch(IOCTL_STK_GET_DISPLAYTEXT, host.posts[0].second);
  // The delay of 5 s is still in the record for the user interface to use, followed by the
  // immediate flag at byte 18.
  EXPECT_EQ(U32(shown, 14), 5u);
  EXPECT_EQ(U32(shown, 18), 1u);
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "00"));
  // An icon that cannot be shown: performed, icon not displayed.
  Command(Cmd(kTypeDisplayText, 0x00, "8D030448699E0200012B00"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "04"));
}

TEST_F(CommandsTest, IdleModeText) {
  // The three texts differ in what is there: no bytes at all, a coding byte without characters,
  // and "Hello". The second still has a record to post, 2 * 1 + 20 = 22 bytes, but does not count
  // as set. "Hello" gives 2 * 6 + 20 = 32 and comes last, because the rest of the test needs it.
  struct Case {
    const char* text;
    uint32_t wparam;
    bool set;
  } cases[] = {{"8D00", 0, false}, {"8D0104", 22, false}, {"8D060448656C6C6F", 32, true}};
  ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, kUserKey, u"Enable_IdleModePlugIn", 1), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host.posts.clear();
    Command(Cmd(kTypeSetUpIdleModeText, 0x00, c.text));
    ASSERT_EQ(host.posts.size(), 1u);
    EXPECT_EQ(host.posts[0], std::make_pair(WM_STK_DISPLAYTEXT, c.wparam));
    EXPECT_EQ(session.IdleTextSet(), c.set);
    EXPECT_EQ(func.responses.back(), Rsp(kTypeSetUpIdleModeText, 0x00, "00"));
  }
  // The default "-" cannot be mistaken for a stored text, so it tells a missing value from an
  // empty one. The check after the radio change relies on this as well.
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, kUserKey, u"IdleModeText", u"-"), u"Hello");
  std::vector<uint8_t> idle = Fetch(IOCTL_STK_GET_DISPLAYTEXT, 32);
  // The text takes 12 bytes here, so the user-clear flag is at 16 and the duration at 20. An idle
  // text has no end, which the record gives as 0xFFFFFFFF.
  EXPECT_EQ(U32(idle, 16), 1u);
  EXPECT_EQ(U32(idle, 20), 0xFFFFFFFFu);
  // The fetched idle record is kept for the idle screen.
  std::vector<uint8_t> copy(32);
  ASSERT_TRUE(Ioctl(IOCTL_STK_GET_DISPLAYTEXT_IMAGE, {}, &copy));
  EXPECT_EQ(copy, idle);
  // While an idle text is set the screen-busy rule never refuses a text.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"Enable_ScreenBusy", 1), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State", u"Lock", 1), ERROR_SUCCESS);
  AnswerWith(WM_STK_DISPLAYTEXT, IOCTL_STK_GET_DISPLAYTEXT, IOCTL_STK_DISPLAYTEXT_RESPONSE, {0});
  Command(Cmd(kTypeDisplayText, 0x00, "8D03044869"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeDisplayText, 0x00, "00"));
  // A radio change clears it: the plug-in's text goes, the user interface is told.
  host.posts.clear();
  events.Or(stk::kEventRadioOff);
  // ProcessEvents works on the bits that are set at the time of the call, so the radio bit goes
  // into `events` before it.
  session.ProcessEvents(func);
  EXPECT_FALSE(session.IdleTextSet());
  EXPECT_EQ(host.posts, (std::vector<std::pair<uint32_t, uint32_t>>{{WM_STK_IDLETEXT, 0}}));
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, kUserKey, u"IdleModeText", u"-"), u"-");
}

// With the setting on, the command is still answered with success and the record can be read
// through the image code, although no fetch came before. Its count is 3, for "Hi" and the NUL.
TEST_F(CommandsTest, DisabledIdleTextIsKeptButNotPosted) {
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"Disable_IdleModeText", 1), ERROR_SUCCESS);
  Command(Cmd(kTypeSetUpIdleModeText, 0x00, "8D03044869"));
  EXPECT_TRUE(host.posts.empty());
  std::vector<uint8_t> copy(26);
  ASSERT_TRUE(Ioctl(IOCTL_STK_GET_DISPLAYTEXT_IMAGE, {}, &copy));
  EXPECT_EQ(U32(copy, 0), 3u);
  EXPECT_EQ(func.responses.back(), Rsp(kTypeSetUpIdleModeText, 0x00, "00"));
}

TEST_F(CommandsTest, GetInkeyYesNo) {
  // Bit 2 of the qualifier asks for yes or no, which has its own message and a short record: the
  // count, the text and one more field, 4 + 6 + 4 = 14 bytes. The answer 1 comes back to the SIM
  // as the text 04 01.
  AnswerWith(WM_STK_GETINKEY, IOCTL_STK_GET_GETINKEY, IOCTL_STK_GETINKEY_RESPONSE, {1, 0, 0, 0});
  Command(Cmd(kTypeGetInkey, 0x04, "8D03044F6B"));
  EXPECT_EQ(record, BytesOfHex("030000004F006B00000000000000"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeGetInkey, 0x04, "00", "8D020401"));
}

TEST_F(CommandsTest, GetInkeyYesNoUnansweredSendsNo) {
  platform::ManualClock clock;
  ASSERT_NO_FATAL_FAILURE(RunBlocked(Cmd(kTypeGetInkey, 0x04, "8D03044F6B")));
  // The wait is 60 + 40 = 100 s. One millisecond before that the command must still be waiting.
  clock.Advance((60 + 40) * 1000 - 1);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_FALSE(done);
  clock.Advance(1);
  worker.join();
  // Silence is sent as a successful "no", 04 00, unlike the one-character form further down, which
  // reports 12.
  EXPECT_EQ(func.responses.back(), Rsp(kTypeGetInkey, 0x04, "00", "8D020400"));
}

TEST_F(CommandsTest, GetInkeyOneCharacter) {
  // An answer is a result byte, a four-byte count with the low byte first, and the UTF-16 units:
  // 0, then 1 0 0 0, then '7' 0. The other results come without text. A code of no meaning, here
  // 9, again ends as result 10.
  struct Case {
    uint8_t qualifier;
    std::vector<uint8_t> answer;
    uint8_t type, help;
    std::vector<uint8_t> sent;
  } cases[] = {
      {0x00, {0, 1, 0, 0, 0, '7', 0}, 0, 2, Rsp(kTypeGetInkey, 0x00, "00", "8D020437")},
      {0x81, {4}, 2, 1, Rsp(kTypeGetInkey, 0x81, "13")},
      {0x01, {3}, 2, 2, Rsp(kTypeGetInkey, 0x01, "11")},
      {0x00, {2}, 0, 2, Rsp(kTypeGetInkey, 0x00, "12")},
      {0x00, {9}, 0, 2, Rsp(kTypeGetInkey, 0x00, "10")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier);
    AnswerWith(WM_STK_GETINPUT, IOCTL_STK_GET_GETINPUT, IOCTL_STK_GETINPUT_RESPONSE, c.answer);
    Command(Cmd(kTypeGetInkey, c.qualifier, "8D03044F6B"));
    // Prompt "Ok", no default, not hidden, 1 to 1 character.
    ASSERT_EQ(record.size(), 2u * 3 + 2 * 1 + 20);
    EXPECT_EQ(U32(record, 16), 0u);
    EXPECT_EQ(record[20], 1u);
    EXPECT_EQ(record[21], 1u);
    EXPECT_EQ(record[22], c.type);
    EXPECT_EQ(record[23], c.help);
    EXPECT_EQ(func.responses.back(), c.sent);
  }
}

TEST_F(CommandsTest, GetInkeyOneCharacterUnansweredIsNoResponse) {
  platform::ManualClock clock;
  // The setting of 10 s gives a wait of 50 s, so 40 s come on top as in the yes/no case. It is
  // written before the command starts, since the wait is measured from there.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"SetGetInputTimeout", 10), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(RunBlocked(Cmd(kTypeGetInkey, 0x00, "8D03044F6B")));
  clock.Advance(50 * 1000 - 1);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_FALSE(done);
  clock.Advance(1);
  worker.join();
  EXPECT_EQ(func.responses.back(), Rsp(kTypeGetInkey, 0x00, "12"));
}

TEST_F(CommandsTest, GetInputRecordAndAnswers) {
  // Prompt "Name", 2 to 8 characters, default "ab".
  const std::string items = "8D0504" "4E616D65" "91020208" "17030461" "62";
  // Bit 0 of the qualifier widens the digits to characters, bit 1 asks for 16-bit text and bit 2
  // hides the input. With 0x03 the letter 'A' goes back as 08 00 41, and with 0x05 'x' goes back
  // as 04 78.
  struct Case {
    uint8_t qualifier;
    std::vector<uint8_t> answer;
    uint32_t hidden;
    uint8_t type, help;
    std::vector<uint8_t> sent;
  } cases[] = {
      {0x00, {0, 2, 0, 0, 0, 'h', 0, 'i', 0}, 0, 0, 2, Rsp(kTypeGetInput, 0x00, "00", "8D0304" "6869")},
      // Hidden digits: type 1 (the digits filter); hidden characters keep type 2 and are masked.
      {0x04, {0, 1, 0, 0, 0, '4', 0}, 4, 1, 2, Rsp(kTypeGetInput, 0x04, "00", "8D020434")},
      {0x05, {0, 1, 0, 0, 0, 'x', 0}, 4, 2, 2, Rsp(kTypeGetInput, 0x05, "00", "8D020478")},
      {0x03, {0, 1, 0, 0, 0, 'A', 0}, 0, 2, 2, Rsp(kTypeGetInput, 0x03, "00", "8D03080041")},
      {0x80, {4}, 0, 0, 1, Rsp(kTypeGetInput, 0x80, "13")},
      {0x00, {3}, 0, 0, 2, Rsp(kTypeGetInput, 0x00, "11")},
      {0x00, {1}, 0, 0, 2, Rsp(kTypeGetInput, 0x00, "10")},
      // A count past the input: only the units that came are taken.
      {0x00, {0, 0xFF, 0xFF, 0, 0, 'z', 0}, 0, 0, 2, Rsp(kTypeGetInput, 0x00, "00", "8D02047A")},
      // Result 0 with only five bytes: no text.
      {0x00, {0, 1, 0, 0, 0}, 0, 0, 2, Rsp(kTypeGetInput, 0x00, "00", "8D0104")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier);
    AnswerWith(WM_STK_GETINPUT, IOCTL_STK_GET_GETINPUT, IOCTL_STK_GETINPUT_RESPONSE, c.answer);
    Command(Cmd(kTypeGetInput, c.qualifier, items));
    // "Name" takes 10 bytes and "ab" 6, so the record is 36 bytes long. The second count is at 4 +
    // 10 = 14, its text at 18, the hidden field at 24, and the lengths 2 and 8 at 28 and 29.
    ASSERT_EQ(record.size(), 2u * 5 + 2 * 3 + 20);
    EXPECT_EQ(U32(record, 0), 5u);
    EXPECT_EQ(U32(record, 14), 3u);
    EXPECT_EQ(record[18], 'a');
    EXPECT_EQ(U32(record, 24), c.hidden);
    // The minimum and maximum length are passed on to the user interface as they came in the item
    // 91 02 02 08.
    EXPECT_EQ(record[28], 2u);
    EXPECT_EQ(record[29], 8u);
    EXPECT_EQ(record[30], c.type);
    EXPECT_EQ(record[31], c.help);
    EXPECT_EQ(func.responses.back(), c.sent);
  }
}

TEST_F(CommandsTest, TypingExtendsTheGetInputWait) {
  platform::ManualClock clock;
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"SetGetInputTimeout", 30), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(RunBlocked(Cmd(kTypeGetInput, 0x00, "8D0504" "4E616D65")));
  ASSERT_EQ(host.posts.size(), 1u);
  // A missing default text still takes its NUL: 10 + 2 + 20 = 32 bytes.
  EXPECT_EQ(host.posts[0], std::make_pair(WM_STK_GETINPUT, 2u * 5 + 2 * 1 + 20));
  // The event is found by its name, so this handle and the session's refer to the same object. It
  // resets itself, so one SetEvent counts as one sign of typing.
  HANDLE typing = CreateEvent(nullptr, FALSE, FALSE, kTypingEventName);
  ASSERT_NE(typing, nullptr);
  clock.Advance(49000);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  SetEvent(typing);
  // The clock may move only after the session has noticed the typing and waits again. Advanced
  // earlier, the next 49 s could still be counted on the old wait.
  ASSERT_TRUE(Until([&] { return host.typed == 1; }));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  clock.Advance(49000);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_FALSE(done);
  // 98 s have passed since the start, but only 49 since the typing. One more second completes the
  // 50 s of the renewed wait, and the result is "no response".
  clock.Advance(1000);
  worker.join();
  CloseHandle(typing);
  EXPECT_EQ(func.responses.back(), Rsp(kTypeGetInput, 0x00, "12"));
}

TEST_F(CommandsTest, ProvideLocalInformation) {
  // On the manual clock the time set below stands still, so the seconds in the answer cannot move
  // on before they are compared.
  platform::ManualClock clock;
  SYSTEMTIME at{};
  at.wYear = 2009;
  at.wMonth = 3;
  at.wDay = 2;
  at.wHour = 14;
  at.wMinute = 5;
  at.wSecond = 9;
  ASSERT_TRUE(SetLocalTime(&at));
  Command(Cmd(kTypeProvideLocalInfo, 0x03));
  // Two digits to a byte with the halves swapped: year 09 is 90, month 03 is 30, hour 14 is 41.
  // The seventh byte, the time zone, is FF.
  EXPECT_EQ(func.responses.back(), Rsp(kTypeProvideLocalInfo, 0x03, "00", "A607903020415090FF"));
  // Language 1028 is answered with its two letters, 7A 68 for "zh". For 1043 the session has no
  // letters to give and answers 30.
  host.language = 1028;
  Command(Cmd(kTypeProvideLocalInfo, 0x04));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeProvideLocalInfo, 0x04, "00", "AD027A68"));
  host.language = 1043;
  Command(Cmd(kTypeProvideLocalInfo, 0x04));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeProvideLocalInfo, 0x04, "30"));
  // Information not given here: the SIM is answered all the same.
  Command(Cmd(kTypeProvideLocalInfo, 0x00));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeProvideLocalInfo, 0x00, "30"));
}

TEST_F(CommandsTest, EventListAndDownloads) {
  // A ring while nothing is listed: the mask is cleared.
  events.Or(stk::kEventRing);
  session.ProcessEvents(func);
  EXPECT_EQ(events.Peek(), 0u);
  // Events 0, 4 and 11: flags 0 and 4.
  Event(Cmd(kTypeSetUpEventList, 0, "9903" "00040B"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeSetUpEventList, 0, "00"));
  // The array is indexed by the event code.
  std::array<bool, kEventCodes> expected{};
  expected[0] = expected[4] = true;
  EXPECT_EQ(session.EventList(), expected);
  // User activity is reported once.
  ASSERT_TRUE(Ioctl(IOCTL_STK_UI_DONE, {0, 0, 0, 0}));
  session.ProcessEvents(func);
  ASSERT_TRUE(Ioctl(IOCTL_STK_UI_DONE, {0, 0, 0, 0}));
  session.ProcessEvents(func);
  // The two reports of activity give one envelope. Sending it takes the event off the list, so the
  // second one stays in the mask, which is why the user activity bit is still there further down.
  EXPECT_EQ(func.envelopes, std::vector<std::vector<uint8_t>>{stk::EventUserActivity()});
  // A connect that the list does not name stays in the mask; a ring is sent.
  func.envelopes.clear();
  // Both bits are set before one pass. Code 0 is on the list, so the ring is sent; code 1 for the
  // connect is not.
  events.Or(stk::kEventConnect | stk::kEventRing);
  session.ProcessEvents(func);
  EXPECT_EQ(func.envelopes, std::vector<std::vector<uint8_t>>{stk::EventMtCall()});
  EXPECT_EQ(events.Peek(), stk::kEventConnect | kEventMaskUserActivity);
  // A later list that names it reports it.
  func.envelopes.clear();
  Event(Cmd(kTypeSetUpEventList, 0, "990101"));
  // No new event is raised here. The connect bit left from the pass before is sent as soon as a
  // list names code 1.
  session.ProcessEvents(func);
  EXPECT_EQ(func.envelopes, std::vector<std::vector<uint8_t>>{stk::EventCallConnected(0x82)});
}

TEST_F(CommandsTest, EventThreadSendsWhatTheMaskSays) {
  Event(Cmd(kTypeSetUpEventList, 0, "990102"));
  // A manual-reset event stays set, so the thread sees the stop even if it is busy with the mask
  // at that moment.
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread runner([&] { session.RunEventThread(func, stop); });
  events.Or(stk::kEventDisconnect);
  for (int i = 0; i < 2000 && events.Peek() != 0; ++i) Sleep(5);
  SetEvent(stop);
  // An empty mask does not prove that the envelope has been stored. After the join the thread no
  // longer touches `envelopes`, so the vector can be read.
  runner.join();
  CloseHandle(stop);
  EXPECT_EQ(func.envelopes, std::vector<std::vector<uint8_t>>{stk::EventCallDisconnected(0x82)});
}

TEST_F(CommandsTest, RefreshChecksTheCsp) {
  // The file is read as pairs of group and value, and group C0 is looked for wherever it stands.
  // 7F has the top bit clear, which disables manual selection and registers automatically; 80 has
  // it set and does neither.
  struct Case {
    std::vector<uint8_t> csp;
    bool readable;
    DWORD manual_disable;
    int automatic;
  } cases[] = {
      {{0x01, 0xFF, 0xC0, 0x7F}, true, 1, 1},
      {{0xC0, 0x80, 0x02, 0x00}, true, 0, 0},
      // Nothing read: nothing changed (an error is not a CSP).
      {{0xC0, 0x00}, false, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manual_disable);
    // Starts from 7, a value the session does not write in these cases, so "unchanged" can be told
    // from both 0 and 1. The default 9 in the read below would show a value that had gone missing.
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Security\\Phone", u"ManualDisable", 7), ERROR_SUCCESS);
    func.csp = c.csp;
    func.csp_readable = c.readable;
    func.automatic = 0;
    Event(Cmd(kTypeRefresh, 0x01, "9205016F076F15"));
    EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Security\\Phone", u"ManualDisable", 9), c.manual_disable);
    EXPECT_EQ(func.automatic, c.automatic);
  }
  // A file list that does not end in EF CSP, and a SIM reset.
  func.csp = {0xC0, 0x00};
  func.csp_readable = true;
  Event(Cmd(kTypeRefresh, 0x01, "9203016F15" "6F07"));
  EXPECT_EQ(func.automatic, 0);
  Event(Cmd(kTypeRefresh, 0x04));
  // Qualifier 04 restarts the radio instead of reading files. None of these REFRESH commands is
  // answered by the session itself.
  EXPECT_EQ(host.restarts, 1);
  EXPECT_TRUE(func.responses.empty());
}

TEST_F(CommandsTest, SetUpCallConfirmed) {
  // Confirmation "Call?", number +12345, call set-up text "Now".
  const auto command = Cmd(kTypeSetUpCall, 0x02, "8505" "43616C6C3F" "8604912143F5" "8503" "4E6F77");
  std::vector<std::vector<uint8_t>> records;
  host.on_post = [&](uint32_t m, uint32_t size) {
    // Two posts come from one accepted command: the confirmation, with flag byte 0, and the notice
    // that the call is being set up, with flag byte 1. Both are fetched, but only the first
    // expects an answer.
    if (m != WM_STK_SETUPCALL) return;
    records.push_back(Fetch(IOCTL_STK_GET_SETUPCALL, size));
    // The first confirmation is accepted, a later one answered 2 (nothing happens).
    if (records.back()[0] == 0) {
      EXPECT_TRUE(Ioctl(IOCTL_STK_SETUPCALL_RESPONSE, {records.size() == 1 ? uint8_t{1} : uint8_t{2}, 0, 0, 0}));
    }
  };
  Event(command);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size(), 21u);
  EXPECT_EQ(records[0][0], 0u);
  // The set-up text goes into the confirmation's buffer, which only grows.
  EXPECT_EQ(records[1], BytesOfHex("01" "06000000" "4E006F007700" "000000000000" "00000000"));
  // Accepting does two things, in two places: the request that lets the modem go ahead, and the
  // call to the number. A refusal sends a different request and hangs up.
  EXPECT_EQ(host.requests, std::vector<uint32_t>{kIoctlToolkitDial});
  EXPECT_EQ(host.calls, std::vector<std::u16string>{u"+12345"});
  EXPECT_EQ(func.hangups, 0);
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, kUserKey, u"SetUpCallNum", u""), u"+12345");
  EXPECT_EQ(platform::reg::ReadDword(HKEY_CURRENT_USER, kUserKey, u"SetUpCallQualifier", 9), 2u);
  // The modem answers the SIM for SET UP CALL.
  EXPECT_TRUE(func.responses.empty());
  // The menu stays: a selection meanwhile is a menu selection.
  Command(BytesOfHex("D01B81030125008202818285044D656E758F04014162638F0402446566"));
  Event(command);
  // The second command was answered 2, so nothing of it is pending and the choice belongs to the
  // menu. Row 0 is the item with identifier 01, which ends the envelope.
  EXPECT_TRUE(Ioctl(IOCTL_STK_SELECT_ITEM, {0, kChosen}));
  EXPECT_EQ(func.envelopes.back(), BytesOfHex("D30782020181900101"));
}

TEST_F(CommandsTest, SetUpCallRefusedOrUnanswered) {
  // Answer 0 refuses: the refusal goes to the modem and the line is hung up. The number is stored
  // all the same, here without a plus sign because its type byte is 81.
  AnswerWith(WM_STK_SETUPCALL, IOCTL_STK_GET_SETUPCALL, IOCTL_STK_SETUPCALL_RESPONSE, {0, 0, 0, 0});
  Event(Cmd(kTypeSetUpCall, 0x00, "8500" "8604812143F5"));
  EXPECT_EQ(host.requests, std::vector<uint32_t>{kIoctlToolkitRefuse});
  EXPECT_EQ(func.hangups, 1);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, kUserKey, u"SetUpCallNum", u""), u"12345");
  // Another answer: nothing at all.
  AnswerWith(WM_STK_SETUPCALL, IOCTL_STK_GET_SETUPCALL, IOCTL_STK_SETUPCALL_RESPONSE, {2, 0, 0, 0});
  Event(Cmd(kTypeSetUpCall, 0x00, "8500" "8604812143F5"));
  EXPECT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(func.hangups, 1);
  // Nobody answers within 80 s: refused.
  host.on_post = nullptr;
  platform::ManualClock clock;
  const auto command = Cmd(kTypeSetUpCall, 0x00, "8500" "8604812143F5");
  // The two commands above have already raised the counter, and RunBlocked would return at once on
  // the old value.
  host.posted = 0;
  ASSERT_NO_FATAL_FAILURE(RunBlocked(command, true));
  // The limit is 80 s. Running past it has the same effect as a refusal, so the counts go from 1
  // to 2.
  clock.Advance(79999);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_FALSE(done);
  clock.Advance(1);
  worker.join();
  EXPECT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(func.hangups, 2);
}

TEST_F(CommandsTest, SendCommandsShowTheirAlpha) {
  // Each of the three types has its own message and its own fetch code, but the records have the
  // same form: a count, then the text at byte 4.
  struct Case {
    uint8_t type;
    const char* items;
    uint32_t message;
    DWORD fetch;
  } cases[] = {
      {kTypeSendSms, "8504" "41424344" "8600" "8B00", WM_STK_SENDSMS, IOCTL_STK_GET_SENDSMS},
      {kTypeSendSs, "8502" "4142" "8903" "FFFFFF", WM_STK_SENDSS, IOCTL_STK_GET_SENDSS},
      {kTypeSendUssd, "8502" "4142" "8A02" "0FAA", WM_STK_SENDUSSD, IOCTL_STK_GET_SENDUSSD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    host.posts.clear();
    Event(Cmd(c.type, 0, c.items));
    ASSERT_EQ(host.posts.size(), 1u);
    EXPECT_EQ(host.posts[0].first, c.message);
    std::vector<uint8_t> text = Fetch(c.fetch, host.posts[0].second);
    EXPECT_EQ(text[4], 'A');
  }
  // The vector holds only the posts of the last case, "AB": three units and 8 bytes, 14 in all.
  // "ABCD" below needs five units and so 18.
  EXPECT_EQ(host.posts[0].second, 2u * 3 + 8);
  // The text is shown even though the message item 8B is absent here.
  Event(Cmd(kTypeSendSms, 0, "8504" "41424344" "8600"));
  EXPECT_EQ(host.posts.back(), std::make_pair(WM_STK_SENDSMS, 18u));
  // An empty alpha identifier or none: nothing is shown; the modem answers the SIM.
  host.posts.clear();
  Event(Cmd(kTypeSendSs, 0, "8500" "8903FFFFFF"));
  Event(Cmd(kTypeSendUssd, 0, "8A020FAA"));
  EXPECT_TRUE(host.posts.empty());
  EXPECT_TRUE(func.responses.empty());
}

TEST_F(CommandsTest, SendNoticesReachTheUserInterface) {
  ASSERT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {1, 0, 0, 0}));
  // These are terminal responses of the modem, which pass through the same entry as its commands.
  // The type selects the number posted: 11 gives 1, 12 gives 2 and 13 gives 0. Result 01 counts as
  // sent just like 00.
  for (auto [type, result, wparam] : {std::tuple{"11", "00", 1u}, std::tuple{"12", "01", 2u}, std::tuple{"13", "00", 0u}}) {
    Event(BytesOfHex(std::string("810301") + type + "00" "82028281" "8301" + result));
    EXPECT_EQ(host.posts.back(), std::make_pair(WM_STK_SENDNOTIFY, wparam));
  }
  host.posts.clear();
  Event(BytesOfHex("81030111008202828183012000"));  // failed
  Event(BytesOfHex("81030114008202828183010000"));  // not a send of the modem's
  EXPECT_TRUE(host.posts.empty());
}

TEST_F(CommandsTest, SendDtmfIntoTheVoiceCall) {
  ril::RilCallInfo call;
  call.params = 0x05;
  call.call_type = 1;
  func.call = call;
  Event(Cmd(kTypeSendDtmf, 0, "AC02" "21F3"));
  // The digits are packed like those of a dial number: 21 F3 is 1 2 3 and a filler.
  EXPECT_EQ(func.dtmf, std::vector<std::string>{"123"});
  EXPECT_EQ(func.responses.back(), Rsp(kTypeSendDtmf, 0, "00"));
  // Without an alpha the notice still goes, with an empty text.
  EXPECT_EQ(host.posts.back(), std::make_pair(WM_STK_SENDDTMF, 2u * 1 + 8));
  // No voice call: unable, not in speech call.
  func.call.reset();
  // Without a call the answer is 20 07 and no digits are sent, so the count below stays at 1. A
  // data call further down is refused in the same way.
  Event(Cmd(kTypeSendDtmf, 0, "8502" "4142" "AC02" "21F3"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeSendDtmf, 0, "2007"));
  EXPECT_EQ(func.dtmf.size(), 1u);
  call.call_type = 2;  // data
  func.call = call;
  Event(Cmd(kTypeSendDtmf, 0, "AC02" "21F3"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeSendDtmf, 0, "2007"));
}

}  // namespace
}  // namespace proactord

namespace proactord {
namespace {

TEST_F(CommandsTest, SessionEndBringsTheMainMenuBack) {
  const auto menu = BytesOfHex("D01B81030125008202818285044D656E758F04014162638F0402446566");
  Command(menu);
  // Kept to recognise the main menu later. The SELECT ITEM below replaces the current record with
  // one of another size.
  const uint32_t main_size = session.MenuRecordSize();
  ASSERT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {1, 0, 0, 0}));
  // The command number is 2 here, and the response that ends it must carry the same number.
  Command(BytesOfHex("D00E8103022400820281828F03015A5A"));
  EXPECT_NE(session.MenuRecordSize(), main_size);
  host.posts.clear();
  session.OnStkSessionEnd();
  // The waiting SELECT ITEM is ended, the main menu shown again, and a choice is its selection.
  EXPECT_EQ(func.responses.back(), BytesOfHex("810302240002028281030110"));
  EXPECT_EQ(session.MenuRecordSize(), main_size);
  EXPECT_EQ(host.posts, (std::vector<std::pair<uint32_t, uint32_t>>{{WM_STK_MENU, main_size}}));
  // Row 1 of the restored menu is the item with identifier 02. A menu selection envelope shows
  // that the choice was not taken as an answer to the ended SELECT ITEM.
  ASSERT_TRUE(Ioctl(IOCTL_STK_SELECT_ITEM, {1, kChosen}));
  EXPECT_EQ(func.envelopes.back(), BytesOfHex("D30782020181900102"));
  // A session that ended in an event download leaves the screen as it is, once.
  Event(Cmd(kTypeSetUpEventList, 0, "990104"));
  ASSERT_TRUE(Ioctl(IOCTL_STK_UI_DONE, {0, 0, 0, 0}));
  // Sends the user activity envelope, which marks the session as one that began with an event
  // download. The mark covers a single session end: the first one posts nothing, the second shows
  // the menu again.
  session.ProcessEvents(func);
  host.posts.clear();
  session.OnStkSessionEnd();
  EXPECT_TRUE(host.posts.empty());
  session.OnStkSessionEnd();
  EXPECT_EQ(host.posts.size(), 1u);
  // With an idle-mode text on screen, that comes back instead.
  Command(Cmd(kTypeSetUpIdleModeText, 0x00, "8D03044869"));
  host.posts.clear();
  session.OnStkSessionEnd();
  // The idle text takes precedence over the menu; the number posted is its record size, 2 * 3 + 20
  // = 26.
  EXPECT_EQ(host.posts, (std::vector<std::pair<uint32_t, uint32_t>>{{WM_STK_IDLETEXT, 26}}));
}

}  // namespace
}  // namespace proactord

namespace proactord {
namespace {

TEST_F(CommandsTest, SelectItemWatcherEndsASelectItemWhoseUserInterfaceLeft) {
  platform::ManualClock clock;
  // This setting is in milliseconds, while the text and input time-outs in the tests above are in
  // seconds.
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStkKey, u"SelectItem_Timeout", 5000), ERROR_SUCCESS);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The id is filled in by the watcher itself and read here while that thread runs, so it is
  // atomic.
  std::atomic<DWORD> watcher_id{0};
  std::thread watcher([&] {
    watcher_id = GetCurrentThreadId();
    session.RunSelectItemWatcher(stop);
  });
  const auto select = BytesOfHex("D00E8103012400820281828F03015A5A");
  ASSERT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {1, 0, 0, 0}));
  Command(select);
  // The user interface closes and comes back in time: nothing is sent.
  const int before = host.traced;
  ASSERT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {0, 0, 0, 0}));
  // The trace line is the sign that the watcher has noticed the closed window. Only when it is
  // blocked again has its wait begun, and only then does advancing the clock count towards the
  // time-out.
  ASSERT_TRUE(Until([&] { return host.traced == before + 1; }));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watcher_id));
  clock.Advance(4000);
  ASSERT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {1, 0, 0, 0}));
  // 4000 + 2000 ms is past the 5000 ms limit, so a wait that the returning window had not ended
  // would send a response here.
  clock.Advance(2000);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watcher_id));
  EXPECT_EQ(func.sent, 0);
  // It closes and stays away: the SELECT ITEM is ended after the time-out.
  ASSERT_TRUE(Ioctl(IOCTL_STK_SET_UI_WINDOW, {0, 0, 0, 0}));
  ASSERT_TRUE(Until([&] { return host.traced == before + 2; }));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watcher_id));
  clock.Advance(5000);
  // The fake raises `sent` after it has stored the response, so the entry is in place once the
  // count is seen. The vector is compared after the join.
  ASSERT_TRUE(Until([&] { return func.sent == 1; }));
  SetEvent(stop);
  watcher.join();
  CloseHandle(stop);
  EXPECT_EQ(func.responses, std::vector<std::vector<uint8_t>>{BytesOfHex("810301240002028281030110")});
}

}  // namespace
}  // namespace proactord

namespace proactord {
namespace {

// What numpy (the two strongest frequencies) and ffmpeg's silencedetect (the silent stretches)
// make of the sound played, written as a WAV file into the test's device.
struct ToneReport {
  std::string analysis;
  std::vector<std::pair<double, double>> silences;  // start, end (end -1: to the end)
};

// Runs a command through the shell and returns what it wrote to its standard output. If the
// command cannot be started the result is empty, and the checks on the report then fail with an
// empty text.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  return out;
}

ToneReport Analyse(const std::vector<int16_t>& pcm, const std::filesystem::path& dir) {
  const auto file = dir / "tone.wav";
  {
    // The inner block closes the file before the two programs open it; otherwise the last samples
    // could still be in the stream's buffer.
    std::ofstream out(file, std::ios::binary);
    // The samples are 16 bits wide, so the data size is twice their number: 40000 samples are
    // 80000 bytes.
    const auto header = platform::media::WavHeader(8000, 1, static_cast<uint32_t>(pcm.size() * 2));
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  ToneReport report;
  report.analysis = Output("/usr/bin/python3 " TONE_ANALYSIS " " + file.string());
  // ffmpeg writes its findings to the error stream, which is therefore joined to the output.
  // Stretches shorter than 0.2 s are not reported.
  const std::string detect =
      Output("ffmpeg -hide_banner -nostats -i " + file.string() + " -af silencedetect=noise=-30dB:d=0.2 -f null - 2>&1");
  for (size_t at = detect.find("silence_start: "); at != std::string::npos; at = detect.find("silence_start: ", at + 1)) {
    // 15 is the length of "silence_start: " and 13 below that of "silence_end: ", so the
    // conversion begins at the number. A pause from half a second to one second becomes the pair
    // 0.5 and 1.0.
    const double start = std::stod(detect.substr(at + 15));
    const size_t end_at = detect.find("silence_end: ", at);
    report.silences.emplace_back(start, end_at == std::string::npos ? -1 : std::stod(detect.substr(end_at + 13)));
  }
  return report;
}

// Reads the log of volume and routing calls. A file that cannot be opened gives an empty list, the
// same as a log without entries, which is what a tone outside a call is expected to leave.
std::vector<std::string> Controls(const std::filesystem::path& dir) {
  std::ifstream in(dir / "audio" / "wave-out-controls.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Adds the manual clock and the recorded sound to the fixture. The clock is optional because the
// test with a tone during a call runs without it.
class PlayToneTest : public CommandsTest {
 protected:
  // The sound is read through free functions and not through an object of the fixture, so the
  // state is reset before each test.
  void SetUp() override { platform::media::wave_testing::Reset(); }
  void TearDown() override {
    // The worker may still be waiting on the manual clock, so it is joined before the clock goes
    // away.
    CommandsTest::TearDown();
    clock.reset();
  }
  // Runs PLAY TONE on the manual clock: the tone for `play_ms`, the wait to `wait_ms`, nobody
  // answering. Returns the record the user interface would fetch.
  void Play(const std::string& items, DWORD play_ms, DWORD wait_ms) {
    clock.emplace();
    ASSERT_NO_FATAL_FAILURE(RunBlocked(Cmd(kTypePlayTone, 0x00, items)));
    ASSERT_EQ(host.posts.size(), 1u);
    EXPECT_EQ(host.posts[0].first, WM_STK_PLAYTONE);
    record = Fetch(IOCTL_STK_GET_PLAYTONE, host.posts[0].second);
    if (play_ms > 0) {
      // The clock may move only while the tone is really playing, or the time would be gone before
      // its wait began. A `play_ms` of 0 leaves this step out, for tones that make no sound.
      ASSERT_TRUE(Until([] { return platform::media::wave_testing::MidiPlaying() == 1; }));
      clock->Advance(play_ms);
      ASSERT_TRUE(Until([] { return platform::media::wave_testing::MidiPlaying() == 0; }));
    }
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
    // Leaves the command one millisecond short of its limit. For 5000 and 8000 this is 2999 ms
    // after the tone, and the next step completes the 8 s.
    clock->Advance(wait_ms - play_ms - 1);
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
    EXPECT_FALSE(done);
    clock->Advance(1);
    // The stop sleeps 1 ms.
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
    clock->Advance(1);
    ASSERT_TRUE(Until([&] { return done.load(); }));
  }
  std::optional<platform::ManualClock> clock;
};

TEST_F(PlayToneTest, BusyToneCadenceForFiveSeconds) {
  // Tone 0x02, 5 s: the busy cadence (500 ms on, 500 ms off) of 410 and 440 Hz for 5 s; the
  // command waits 5 + 3 s; no text and no answer: OK.
  ASSERT_NO_FATAL_FAILURE(Play("8E0102" "84020105", 5000, 8000));
  // An empty text takes one unit, so the record is 18 bytes: the count, the NUL, the duration at 6
  // and the abort flag at 10. The duration is in tenths, so 5 s is 50.
  ASSERT_EQ(record.size(), 2u * 1 + 16);
  EXPECT_EQ(U32(record, 0), 1u);
  EXPECT_EQ(U32(record, 6), 50u);
  EXPECT_EQ(U32(record, 10), 0u);
  EXPECT_EQ(func.responses.back(), Rsp(kTypePlayTone, 0x00, "00"));
  const auto pcm = platform::media::wave_testing::Played();
  // At 8000 samples a second this is exactly 5 s.
  EXPECT_EQ(pcm.size(), 40000u);
  const ToneReport report = Analyse(pcm, device_.Folder());
  EXPECT_NE(report.analysis.find("seconds 5.000"), std::string::npos) << report.analysis;
  EXPECT_NE(report.analysis.find("peaks 410 440"), std::string::npos) << report.analysis;
  ASSERT_GE(report.silences.size(), 4u);
  // The pauses run from 0.5 to 1.0, from 1.5 to 2.0 and so on. The fifth is left out because it
  // lasts until the end of the file.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(report.silences[i].first, 0.5 + i, 0.03) << i;
    EXPECT_NEAR(report.silences[i].second, 1.0 + i, 0.03) << i;
  }
  EXPECT_TRUE(Controls(device_.Folder()).empty());
}

TEST_F(PlayToneTest, HalfASecondPlaysOneSecondAndToneOutsideTheTableNothing) {
  // Duration 0.5 s (unit tenths, 5): the record says 5, the dial tone plays 1 s without a break.
  ASSERT_NO_FATAL_FAILURE(Play("8E0101" "84020205", 1000, 3500));
  // The record and the wait keep the half second, 0.5 + 3 = 3.5 s in all, while the tone itself
  // lasts a full second.
  EXPECT_EQ(U32(record, 6), 5u);
  const ToneReport report = Analyse(platform::media::wave_testing::Played(), device_.Folder());
  EXPECT_NE(report.analysis.find("seconds 1.000"), std::string::npos) << report.analysis;
  EXPECT_NE(report.analysis.find("peaks 410 440"), std::string::npos) << report.analysis;
  EXPECT_TRUE(report.silences.empty());
  EXPECT_EQ(func.responses.back(), Rsp(kTypePlayTone, 0x00, "00"));
}

TEST_F(PlayToneTest, ToneOutsideTheTablePlaysNothing) {
  // 0x13 is one past the last tone of the table. The command still posts and waits 1 + 3 s, and
  // only then answers 30.
  ASSERT_NO_FATAL_FAILURE(Play("8E0113" "84020101", 0, 4000));
  EXPECT_TRUE(platform::media::wave_testing::Played().empty());
  EXPECT_EQ(func.responses.back(), Rsp(kTypePlayTone, 0x00, "30"));
}

TEST_F(PlayToneTest, AbortTextWaitsLongerAndAnUnansweredTextEndsTheSession) {
  // "<ABORT>" with 1 s of the negative acknowledgement: abort flag 1, a wait of 1 + 20 s; a text
  // that nobody answered: terminated by the user.
  ASSERT_NO_FATAL_FAILURE(Play("8507" "3C41424F52543E" "8E0112" "84020101", 1000, 21000));
  // "<ABORT>" and its NUL are 8 units, 16 bytes. The duration follows at 20 and the abort flag at
  // 24.
  EXPECT_EQ(U32(record, 0), 8u);
  EXPECT_EQ(U32(record, 4 + 16 + 4), 1u);
  EXPECT_EQ(func.responses.back(), Rsp(kTypePlayTone, 0x00, "10"));
  const ToneReport report = Analyse(platform::media::wave_testing::Played(), device_.Folder());
  EXPECT_NE(report.analysis.find("peaks 440 480"), std::string::npos) << report.analysis;
}

TEST_F(PlayToneTest, AnAnswerStopsTheToneAndATonePlayedInACallIsRouted) {
  // During a call: device 0 silenced and the private routing messages before the play, the
  // volume given back after it. The user interface answers 1 at once: the tone stops, OK.
  func.line_status = 4;
  // The answer arrives from within the post, before the command waits. No manual clock is used, so
  // the tone runs in real time.
  host.on_post = [this](uint32_t m, uint32_t) {
    if (m == WM_STK_PLAYTONE) EXPECT_TRUE(Ioctl(IOCTL_STK_PLAYTONE_RESPONSE, {1, 0, 0, 0}));
  };
  Command(Cmd(kTypePlayTone, 0x00, "8504" "52696E67" "8E0108" "84020105"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypePlayTone, 0x00, "00"));
  // The order is that of RouteOn followed by RouteOff. The last entry gives device 0 the volume it
  // had before it was silenced.
  EXPECT_EQ(Controls(device_.Folder()), (std::vector<std::string>{
                                            "volume device0 0",
                                            "message device0 0x401 0 0",
                                            "message open 0x401 0 0xffff",
                                            "volume open 0xffffffff",
                                            "message open 0x400 0x2 0",
                                            "message open 0x401 0 0",
                                            "volume device0 0xffffffff",
                                        }));
  // Fewer than 8000 samples is less than one second of the five that were asked for.
  EXPECT_LT(platform::media::wave_testing::Played().size(), 8000u);
}

}  // namespace
}  // namespace proactord

namespace proactord {
namespace {

// LAUNCH BROWSER with the browser stand-in (\Windows\iexplore.exe): URL "http://a.b", alpha "Go".
constexpr char kBrowserItems[] = "300100" "310A687474703A2F2F612E62" "8502476F";

class LaunchBrowserTest : public CommandsTest {
 protected:
  // The device's debug output (the stand-in writes its command line there).
  std::string DebugLog() {
    // The file is opened anew for each call, so a test can poll until a line appears. A log that
    // does not exist yet reads as empty.
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(LaunchBrowserTest, ConsentClosesTheOpenBrowserStartsItWithTheUrlAndWatchesIt) {
  // A browser window already open (on a thread that serves it) is told to close first.
  std::atomic<bool> closed{false};
  std::atomic<HWND> open{nullptr};
  // Window messages go to the thread that created the window, so the old browser needs a thread
  // with its own message loop. The test's thread is busy inside the command and could not serve
  // it.
  std::thread old_browser([&] {
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      // Closing the window destroys it, and the quit message posted here ends the loop. Without it
      // the thread would never finish and the join below would hang.
      if (msg == WM_DESTROY) PostQuitMessage(0);
      return DefWindowProc(hwnd, msg, w, l);
    };
    wc.lpszClassName = u"iInternet Explorer";
    RegisterClass(&wc);
    open = CreateWindow(u"iInternet Explorer", u"old", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    closed = true;
  });
  ASSERT_TRUE(Until([&] { return open.load() != nullptr; }));
  AnswerWith(WM_STK_LAUNCHBROWSER, IOCTL_STK_GET_LAUNCHBROWSER, IOCTL_STK_LAUNCHBROWSER_RESPONSE, {1, 0, 0, 0});
  Command(Cmd(kTypeLaunchBrowser, 0x00, kBrowserItems));
  old_browser.join();
  EXPECT_TRUE(closed);
  // The record carries only the alpha text "Go", three units with the NUL, and one more field. The
  // URL is not in it; it is seen on the command line of the browser instead.
  EXPECT_EQ(record, BytesOfHex("03000000" "47006F000000" "00000000"));
  EXPECT_EQ(func.responses.back(), Rsp(kTypeLaunchBrowser, 0x00, "00"));
  ASSERT_TRUE(Until([&] { return DebugLog().find("iexplore: http://a.b") != std::string::npos; })) << DebugLog();
  // The browser ends: the browser-termination bit for the event thread.
  EXPECT_EQ(events.Peek() & 0x100u, 0u);
  HWND browser = nullptr;
  // The browser starts on its own time, so its window is polled for. The bit is checked before
  // this, while nothing has ended yet, and again after the close.
  ASSERT_TRUE(Until([&] { return (browser = FindWindow(u"iInternet Explorer", nullptr)) != nullptr; }));
  PostMessage(browser, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Until([&] { return (events.Peek() & 0x100u) != 0; }));
}

TEST_F(LaunchBrowserTest, RefusalOtherQualifiersAndNoAnswer) {
  // The answer 1 means consent, yet with qualifier 0x01 the result is 30. In none of the three
  // cases is the browser started, which the empty search of the log confirms.
  struct Case {
    uint8_t qualifier;
    std::vector<uint8_t> answer;
    std::string result;
  } cases[] = {
      {0x00, {0, 0, 0, 0}, "00"},  // declined: OK, nothing started
      {0x01, {1, 0, 0, 0}, "30"},  // a qualifier of no meaning: beyond the terminal's capabilities
      {0x02, {7, 0, 0, 0}, "10"},  // an answer of no meaning: as ended by the user
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier);
    AnswerWith(WM_STK_LAUNCHBROWSER, IOCTL_STK_GET_LAUNCHBROWSER, IOCTL_STK_LAUNCHBROWSER_RESPONSE, c.answer);
    Command(Cmd(kTypeLaunchBrowser, c.qualifier, kBrowserItems));
    EXPECT_EQ(func.responses.back(), Rsp(kTypeLaunchBrowser, c.qualifier, c.result));
  }
  EXPECT_EQ(DebugLog().find("iexplore:"), std::string::npos);
  // Nobody answers within 80 s: "no response from user", where nothing at all was sent before.
  host.on_post = nullptr;
  // The cases above have raised the counter, and RunBlocked needs it at 0 to recognise the post of
  // the new command.
  host.posted = 0;
  platform::ManualClock clock;
  ASSERT_NO_FATAL_FAILURE(RunBlocked(Cmd(kTypeLaunchBrowser, 0x00, kBrowserItems)));
  // The limit is 80 s here as well, checked one millisecond before and exactly on it.
  clock.Advance(79999);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_FALSE(done);
  clock.Advance(1);
  ASSERT_TRUE(Until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(func.responses.back(), Rsp(kTypeLaunchBrowser, 0x00, "12"));
}

TEST_F(LaunchBrowserTest, ProvisioningFilesAndAnEmptyAlpha) {
  // Three provisioning file references, then an alpha identifier of length 0: the count is 3
  // and the record's text is empty.
  CProSIMLaunchBrowser command;
  const auto bytes = Cmd(kTypeLaunchBrowser, 0x00, "300100" "3100" "33023F00" "33023F01" "33023F02" "8500");
  ASSERT_FALSE(command.Parse(bytes));
  command.ParseItems(nullptr);
  EXPECT_EQ(command.provisioning_files, 3u);
  // An alpha identifier of length 0 must remain distinguishable from one that is absent, and a
  // non-zero end shows that it was found.
  EXPECT_NE(command.alpha.End(), 0u);
  AnswerWith(WM_STK_LAUNCHBROWSER, IOCTL_STK_GET_LAUNCHBROWSER, IOCTL_STK_LAUNCHBROWSER_RESPONSE, {0, 0, 0, 0});
  Command(bytes);
  // The empty text is still a text: a count of 1, the NUL and the last field, 4 + 2 + 4 = 10
  // bytes.
  EXPECT_EQ(record, BytesOfHex("01000000" "0000" "00000000"));
}

}  // namespace
}  // namespace proactord
