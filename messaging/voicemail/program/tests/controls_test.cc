// The play bar and its controls in this process: the progress bar's labels, layout and painting,
// and the play bar's buttons, tooltips and progress through its states.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/program/compose.h"
#include "messaging/voicemail/program/controls.h"
#include "messaging/voicemail/program/msg_list.h"
#include "platform/kernel/kernel.h"
#include "platform/msgstore/msgstore.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/window/window.h"

namespace messaging::voicemail {
namespace {

// Global because a window procedure is a plain function without access to the fixture. SetUp
// empties it, and tests empty it again before a step whose messages they compare.
std::vector<UINT> host_messages;

// Stands in for the main window. The range check relies on the play bar's message ids lying
// between kVmmPlay and kVmmSpeakerOff; other messages just get default handling.
LRESULT HostProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg >= kVmmPlay && msg <= kVmmSpeakerOff) host_messages.push_back(msg);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Gives each test a simulated device, a filled global object and a visible host window that serves
// as the parent of the control under test.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_messages.clear();
    // The global object is filled before any window exists and destroyed in TearDown, so no test
    // inherits the resources of an earlier one.
    VKD_Global* global = VKD_Global::GetGlobal();
    global->instance = GetModuleHandle(nullptr);
    global->resources = std::make_unique<ResourceLoader>();
    global->resources->AttachStringModule(global->instance);
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &HostProcedure;
    window_class.lpszClassName = u"VoicemailControlsHost";
    // The result is not checked, since an earlier test in this process may have registered the
    // same class; the assertion on host_ decides whether the setup worked.
    RegisterClass(&window_class);
    host_ = CreateWindowEx(0, u"VoicemailControlsHost", u"host", WS_VISIBLE, 0, 0, 240, 100, nullptr, nullptr,
                           nullptr, nullptr);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    // The host goes first, taking any remaining child windows with it while the global object and
    // its resources still exist.
    DestroyWindow(host_);
    VKD_Global::GetGlobal()->resources.reset();
    VKD_Global::DestroyGlobal();
  }
  // The pixels of the bar's painting (OnPaint into a memory DC the client's size).
  std::vector<COLORREF> Painted(ProgressBarCtl& bar, int* width) {
    RECT client{};
    GetClientRect(bar.hwnd(), &client);
    *width = client.right;
    HDC screen = GetDC(bar.hwnd());
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // OnPaint is called directly, without a paint message, so the structure stays zeroed and the
    // memory DC takes the place of the window's.
    PAINTSTRUCT paint{};
    bar.OnPaint(memory, paint);
    std::vector<COLORREF> pixels;
    // The colours as the bitmap keeps them (the screen's format may drop low bits).
    const auto kept = [&](COLORREF colour) {
      // SetPixel returns the colour actually stored, which is the value wanted here. The pixel it
      // borrows is put back, so the painting is unchanged afterwards.
      const COLORREF before = GetPixel(memory, 0, 0);
      const COLORREF stored = SetPixel(memory, 0, 0, colour);
      SetPixel(memory, 0, 0, before);
      return stored;
    };
    // Stored row by row, so the pixel at (x, y) has the index y * width + x.
    for (int y = 0; y < client.bottom; ++y) {
      for (int x = 0; x < client.right; ++x) pixels.push_back(GetPixel(memory, x, y));
    }
    // Has to run while the bitmap is still selected. Kept can answer just for the colours in this
    // list and throws for another one, so a test that compares a new colour must add it here.
    for (const COLORREF colour : {RGB(10, 20, 30), RGB(255, 255, 255), GetSysColor(COLOR_HIGHLIGHT),
                                  GetSysColor(COLOR_ACTIVEBORDER), GetSysColor(COLOR_INACTIVEBORDER)}) {
      colours_[colour] = kept(colour);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(bar.hwnd(), screen);
    return pixels;
  }
  // The command and image of the toolbar button at `index`.
  static std::pair<int, int> Button(HWND toolbar, int index) {
    // The toolbar writes straight into this structure, which works because it lives in the same
    // process.
    TBBUTTON button{};
    SendMessage(toolbar, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&button));
    return {button.idCommand, button.iBitmap};
  }

  // A colour as the painted bitmap holds it.
  COLORREF Kept(COLORREF colour) { return colours_.at(colour); }

  // Constructed before SetUp and destroyed after TearDown, so the fixture's window calls all run
  // while the device exists.
  platform::testing::TestDevice device_;
  HWND host_ = nullptr;
  // Maps a requested colour to the one the bitmap stores; Painted fills it, so Kept needs at least
  // one Painted call before it.
  std::map<COLORREF, COLORREF> colours_;
};

TEST(ProgressLabelsTest, Texts) {
  // Both numbers are milliseconds, and the two labels round differently. 61999 is cut to 61
  // seconds, "01:01", while 125400 is rounded to 125 seconds, "02:05".
  struct Case {
    int position, total;
    const char16_t* elapsed;
    const char16_t* shown_total;
  } cases[] = {
      {0, 500, u"00:00", u"00:01"},       // a total under a second shows as one
      {500, 500, u"00:01", u"00:01"},     // at the end the elapsed time equals the total
      {1499, 2600, u"00:01", u"00:03"},   // elapsed truncated, total rounded
      {2600, 2600, u"00:03", u"00:03"},   // at the total, rounded like it
      {4000, 2600, u"00:03", u"00:03"},   // beyond the total, cut to it
      {0, 2400, u"00:00", u"00:02"},
      {61999, 125400, u"01:01", u"02:05"},
      {0, 0, u"00:00", u"00:00"},
      {0, 6000000, u"00:00", u"00:00"},   // 100 minutes: minutes modulo 100
  };
  for (const Case& c : cases) {
    const auto labels = ProgressLabels(c.position, c.total);
    EXPECT_EQ(labels.first, c.elapsed) << c.position << "/" << c.total;
    EXPECT_EQ(labels.second, c.shown_total) << c.position << "/" << c.total;
  }
}

TEST_F(ControlsTest, ProgressBarLaysOutPaintsAndClearsWhenItGoesBack) {
  constexpr COLORREF kBackground = RGB(10, 20, 30);
  ProgressBarCtl bar(2, 13, kBackground, 0, kLabelsAround);
  ASSERT_TRUE(bar.Create(kProgressBarClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 32, nullptr, host_, nullptr,
                         nullptr));
  // The width set aside for a label on either side. Where Scale leaves 35 unchanged, the bar runs
  // from 2 + 35 = 37 to 200 - 35 - 2 = 163, with the labels at 2 to 36 and 165 to 198.
  const int g = Scale(35, Density().x);
  EXPECT_EQ(bar.bar().left, 2 + g);
  EXPECT_EQ(bar.bar().top, 13);
  EXPECT_EQ(bar.bar().right, 200 - g - 2);
  EXPECT_EQ(bar.bar().bottom, 19);
  EXPECT_EQ(bar.first_label().left, 2);
  EXPECT_EQ(bar.first_label().right, bar.bar().left - 1);
  EXPECT_EQ(bar.second_label().left, bar.bar().right + 2);
  EXPECT_EQ(bar.second_label().right, 198);
  EXPECT_EQ(bar.second_label().bottom, 32);

  // The first move goes forward from the start, so nothing drawn earlier has to be cleared.
  EXPECT_TRUE(bar.SetPosition(500, 1000));
  EXPECT_FALSE(bar.clear_before_fill());
  char16_t text[32] = {};
  // The labels are also the control's window text, elapsed time first. 500 ms is cut to 0 seconds
  // and 1000 ms is one second.
  GetWindowText(bar.hwnd(), text, 32);
  EXPECT_EQ(std::u16string(text), u"00:00 00:01");
  int width = 0;
  std::vector<COLORREF> pixels = Painted(bar, &width);
  // Captures by reference, so after each new Painted call it reads the new pixels.
  const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; };
  const RECT& r = bar.bar();
  // The same whole-number arithmetic the bar has to use. For a bar 126 pixels wide this is 125 *
  // 500 / 1000 = 62; pixel 62 is still filled and pixel 63 is white.
  const int filled = (r.right - r.left - 1) * 500 / 1000;
  EXPECT_EQ(at(0, 0), Kept(kBackground));
  EXPECT_EQ(at(r.left + 1, r.top + 2), Kept(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_EQ(at(r.left + filled, r.top + 2), Kept(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_EQ(at(r.left + filled + 1, r.top + 2), Kept(RGB(255, 255, 255)));
  // The frame leaves the corner pixels out.
  EXPECT_EQ(at(r.left - 1, r.top - 1), Kept(RGB(255, 255, 255)));
  EXPECT_EQ(at(r.left, r.top - 1), Kept(GetSysColor(COLOR_ACTIVEBORDER)));
  EXPECT_EQ(at(r.left - 1, r.top), Kept(GetSysColor(COLOR_ACTIVEBORDER)));

  // Going back clears the bar first; the paint resets it.
  EXPECT_TRUE(bar.SetPosition(200, 1000));
  EXPECT_TRUE(bar.clear_before_fill());
  pixels = Painted(bar, &width);
  EXPECT_FALSE(bar.clear_before_fill());
  // The old end of the fill is white again: at 200 of 1000 the fill of a 126 pixel bar stops at
  // 125 * 200 / 1000 = 25.
  EXPECT_EQ(at(r.left + filled, r.top + 2), Kept(RGB(255, 255, 255)));
  // Nothing changed: true without a change; (-1, -1) is ignored.
  EXPECT_TRUE(bar.SetPosition(200, 1000));
  // The rejected pair returns false and, as the next check shows, leaves the stored position
  // alone.
  EXPECT_FALSE(bar.SetPosition(-1, -1));
  EXPECT_EQ(bar.position(), 200);

  // Disabled: positions are ignored and the bar shows only its background in the frame.
  bar.SetDisabled(true);
  EXPECT_FALSE(bar.SetPosition(900, 1000));
  EXPECT_EQ(bar.position(), 200);
  pixels = Painted(bar, &width);
  // Position 200 would have this pixel filled, so finding the background here proves that a
  // disabled bar draws neither the fill nor the white part.
  EXPECT_EQ(at(r.left + 1, r.top + 2), Kept(kBackground));
  EXPECT_EQ(at(r.right - 2, r.top + 2), Kept(kBackground));
  EXPECT_EQ(at(r.left, r.top - 1), Kept(GetSysColor(COLOR_INACTIVEBORDER)));
}

TEST_F(ControlsTest, PlayBarButtonsTooltipsAndProgressFollowItsStates) {
  PlayBar bar;
  ASSERT_TRUE(bar.Create(host_, 32));
  ASSERT_NE(bar.toolbar(), nullptr);
  ASSERT_NE(bar.progress_bar(), nullptr);
  HWND toolbar = bar.toolbar()->hwnd();
  EXPECT_EQ(GetWindowLong(toolbar, GWL_ID), kToolbarId);
  // One message to the play bar and everything expected after it; `speaker` and `play` are the
  // command and image that Button returns. The "play" step keeps the play button because the
  // command just asks the host to play; the button turns to pause when kVmmPlayStarted arrives.
  struct Step {
    const char* what;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::pair<int, int> speaker, play;
    bool playing;
    const char16_t* tip1;
    const char16_t* tip2;
    UINT told;  // what the main window was told (0: nothing)
  } steps[] = {
      {"started", kVmmPlayStarted, 0, 0, {kCmdSpeakerOff, 0}, {kCmdPause, 3}, true, u"Speaker off", u"Pause", 0},
      {"pause", WM_COMMAND, kCmdPause, 0, {kCmdSpeakerOff, 0}, {kCmdPlay, 2}, false, u"Speaker off", u"Play",
       kVmmPause},
      {"play", WM_COMMAND, kCmdPlay, 0, {kCmdSpeakerOff, 0}, {kCmdPlay, 2}, false, u"Speaker off", u"Play",
       kVmmPlay},
      {"started again", kVmmPlayStarted, 0, 0, {kCmdSpeakerOff, 0}, {kCmdPause, 3}, true, u"Speaker off", u"Pause",
       0},
      {"speaker off", WM_COMMAND, kCmdSpeakerOff, 0, {kCmdSpeakerOn, 1}, {kCmdPause, 3}, true, u"Speaker on",
       u"Pause", kVmmSpeakerOff},
      {"speaker on", WM_COMMAND, kCmdSpeakerOn, 0, {kCmdSpeakerOff, 0}, {kCmdPause, 3}, true, u"Speaker off",
       u"Pause", kVmmSpeakerOn},
      {"stop", WM_COMMAND, kCmdStop, 0, {kCmdSpeakerOff, 0}, {kCmdPlay, 2}, false, u"Speaker off", u"Play", kVmmStop},
  };
  // The state right after creation, before any message: the speaker is on, so its button offers to
  // turn it off, and nothing plays.
  EXPECT_EQ(Button(toolbar, 0), std::make_pair(kCmdSpeakerOff, 0));
  EXPECT_EQ(Button(toolbar, 1), std::make_pair(kCmdPlay, 2));
  // The steps build on each other: each starts from the state the one before it left, so their
  // order matters.
  for (const Step& s : steps) {
    // Emptied for each step, so the comparison also catches a message that was sent twice or
    // should not have been sent.
    host_messages.clear();
    // SendMessage returns after the bar has handled the message, so the checks need no waiting.
    SendMessage(bar.hwnd(), s.msg, s.wParam, s.lParam);
    EXPECT_EQ(Button(toolbar, 0), s.speaker) << s.what;
    EXPECT_EQ(Button(toolbar, 1), s.play) << s.what;
    EXPECT_EQ(bar.playing(), s.playing) << s.what;
    EXPECT_EQ(host_messages, s.told == 0 ? std::vector<UINT>{} : std::vector<UINT>{s.told}) << s.what;
    EXPECT_EQ(bar.tooltip(0), s.tip1) << s.what;
    EXPECT_EQ(bar.tooltip(1), s.tip2) << s.what;
  }
}

TEST_F(ControlsTest, PlayBarProgressEndOfFileResetAndRotation) {
  PlayBar bar;
  ASSERT_TRUE(bar.Create(host_, 32));
  HWND toolbar = bar.toolbar()->hwnd();
  // Kept apart from the running progress; it supplies the total again once playing has ended.
  bar.set_duration(2600);
  SendMessage(bar.hwnd(), kVmmPlayStarted, 0, 0);
  // The position travels in wParam and the total in lParam, both in milliseconds.
  SendMessage(bar.hwnd(), kEngineProgress, 1200, 2600);
  EXPECT_EQ(bar.position(), 1200);
  EXPECT_EQ(bar.total(), 2600);
  // Turned while playing: rebuilt for the new size, the pause button and the progress kept.
  const RECT strip{0, 50, 320, 82};
  bar.Reposition(strip);
  EXPECT_NE(bar.toolbar()->hwnd(), nullptr);
  // Fetched again because the rebuild replaces the toolbar window, and the earlier handle no
  // longer stands for it.
  toolbar = bar.toolbar()->hwnd();
  EXPECT_EQ(Button(toolbar, 1), std::make_pair(kCmdPause, 3));
  EXPECT_EQ(bar.position(), 1200);
  EXPECT_EQ(bar.total(), 2600);
  RECT client{};
  GetClientRect(bar.progress_bar()->hwnd(), &client);
  // The toolbar takes one part of 18 and two of 24, each scaled separately. Unscaled that is 66
  // pixels, which leaves 254 of the 320 for the progress bar.
  EXPECT_EQ(client.right, 320 - (Scale(18, Density().x) + 2 * Scale(24, Density().x)));
  // The end of the file: the idle button and (0, duration); the main window is told to stop.
  host_messages.clear();
  // A position of -1 marks the end of the file. The 0 in lParam is not taken as the total: that
  // comes from the duration of 2600 set above.
  SendMessage(bar.hwnd(), kEngineProgress, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(Button(toolbar, 1), std::make_pair(kCmdPlay, 2));
  EXPECT_FALSE(bar.playing());
  EXPECT_EQ(bar.position(), 0);
  EXPECT_EQ(bar.total(), 2600);
  EXPECT_EQ(host_messages, std::vector<UINT>{kVmmStop});
  // A reset forgets the duration.
  SendMessage(bar.hwnd(), kVmmReset, 0, 0);
  EXPECT_EQ(bar.duration(), 0);
  EXPECT_EQ(bar.total(), 0);
  // Without rows the buttons take their greyed images and are disabled.
  bar.Enable(false);
  // A greyed image is the normal one plus 4, so 0 becomes 4 and 2 becomes 6, while the command ids
  // stay the same.
  EXPECT_EQ(Button(toolbar, 0), std::make_pair(kCmdSpeakerOff, 4));
  EXPECT_EQ(Button(toolbar, 1), std::make_pair(kCmdPlay, 6));
  EXPECT_FALSE(SendMessage(toolbar, TB_ISBUTTONENABLED, kCmdPlay, 0));
  bar.Enable(true);
  EXPECT_EQ(Button(toolbar, 1), std::make_pair(kCmdPlay, 2));
  EXPECT_TRUE(SendMessage(toolbar, TB_ISBUTTONENABLED, kCmdPlay, 0));
}

TEST(ComposeTest, HandOverRecordsAreCountedUtf16InOrder) {
  // Each record is a count of four bytes, low byte first, followed by its UTF-16 units without a
  // terminator. The count is in units, not bytes: "+1" has 2, and the accented letter counts as 1.
  // An empty text still writes its zero count, so the reader finds five records.
  const ComposeRecords records{u"+1", u"", u"SMS", u"IPM.SMStext", u"\u00e9"};
  const std::vector<uint8_t> expected = {2, 0, 0, 0, '+', 0, '1', 0,                       // address
                                         0, 0, 0, 0,                                        // subject
                                         3, 0, 0, 0, 'S', 0, 'M', 0, 'S', 0,                // account
                                         11, 0, 0, 0, 'I', 0, 'P', 0, 'M', 0, '.', 0, 'S', 0, 'M', 0,
                                         'S', 0, 't', 0, 'e', 0, 'x', 0, 't', 0,            // class
                                         1, 0, 0, 0, 0xE9, 0};                              // body
  EXPECT_EQ(HandOverBytes(records), expected);
}

TEST(ComposeTest, WithoutTheComposerTheStoresComposeCallGetsTheRecords) {
  platform::testing::TestDevice device;
  // Drops requests recorded earlier in this process, so the count of two below belongs to this
  // test alone.
  platform::msgstore::ClearComposeRequests();
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  const std::u16string account = u"MMS";
  // The size is in bytes and includes the terminator: "MMS" takes (3 + 1) * 2 = 8.
  RegSetValueEx(key, u"MMSAccountName", 0, REG_SZ, reinterpret_cast<const BYTE*>(account.c_str()),
                static_cast<DWORD>((account.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  VKD_Global* global = VKD_Global::GetGlobal();
  const ComposeRecords mms{u"+15550001", u"RE: hello", u"MMS", u"IPM.MMS", u""};
  // The path names a program that does not exist on the device, so the request has to go through
  // the store's compose call.
  EXPECT_TRUE(Compose(mms, u"\\Windows\\NoComposerHere.exe"));
  const ComposeRecords sms{u"+15550002", u"", u"SMS", u"IPM.SMStext", u" "};
  EXPECT_TRUE(Compose(sms, u"\\Windows\\NoComposerHere.exe"));
  const auto requests = platform::msgstore::ComposeRequests();
  // Asserted, not just expected, because the checks below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].flags, MCF_ACCOUNT_IS_NAME);
  EXPECT_EQ(requests[0].to, u"+15550001");
  EXPECT_EQ(requests[0].subject, u"RE: hello");
  EXPECT_EQ(requests[0].account, u"MMS");
  EXPECT_EQ(requests[0].messageClass, u"IPM.MMS");
  EXPECT_TRUE(requests[0].cc.empty());
  EXPECT_TRUE(requests[0].attachments.empty());
  // A body of a single space arrives as it is, neither trimmed nor treated as empty.
  EXPECT_EQ(requests[1].body, u" ");
  EXPECT_EQ(requests[1].messageClass, u"IPM.SMStext");
  // The compose mode follows the class: MMS first, then SMS.
  EXPECT_EQ(global->reply_kind[0], 1);
  EXPECT_EQ(global->reply_kind[1], 1);
  // No hand-over file was written.
  EXPECT_FALSE(std::filesystem::exists(device.Folder() / "fs" / "Application Data" / "Quillux" / "ReComposer.tmp"));
  // This test has no fixture to clean up, so it destroys the global object itself.
  VKD_Global::DestroyGlobal();
}

}  // namespace
}  // namespace messaging::voicemail
