// Textroute in the test's process over the RIL proxy, the driver and the simulated modem (the
// AT transcript): the current bearer read and shown, a new choice sent and stored, the radio-off
// refusal, a bearer that never comes, the dialog reopened in the other layout on rotation, and a
// second start.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/screen/screen.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "shell/textroute/resource.h"
#include "shell/textroute/textroute.h"
#include "platform/testing/eventually.h"

namespace {

using platform::testing::Eventually;

// Run blocks in a modal dialog, so tests that open it put it on the ui_ thread and drive it with
// window messages; tests where it returns early call it directly.
class TextrouteTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    resources_ = LoadLibraryEx(textroute::kResourceFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources_, nullptr);
    platform::ClearMessageBoxesShown();
    // Answers a message box with OK, so that Run does not stop at its error box.
    platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDOK; });
  }
  void TearDown() override {
    // Joined first, because the program still uses resources_ and the responder. A test must have
    // closed the dialog by then, or the join never returns.
    if (ui_.joinable()) ui_.join();
    platform::SetMessageBoxResponder(nullptr);
    FreeLibrary(resources_);
    ProxyLinkTest::TearDown();
  }
  // The mode is the modem's own AT+CGSMS number, 0 to 3, which differs from the RIL values: mode 3
  // is shown as row 3, whose value is 4.
  void StartWithBearerMode(int mode) {
    Options options;
    options.modem = [mode](modem::Interpreter& m) { m.packet_data().sms_service = mode; };
    Start(options);
  }
  void RunProgram() {
    // exit_ is written on the program's thread and may be read only after the join.
    ui_ = std::thread([this] { exit_ = textroute::Run(resources_); });
  }
  // The open dialog, once filled.
  HWND Dialog() {
    HWND dialog = nullptr;
    EXPECT_TRUE(Eventually([&] {
      // The dialog is found as the main window's child. Its four combo rows are added near the end
      // of the initialisation, so their count shows that the texts are in place.
      HWND main = FindWindow(textroute::kClassName, nullptr);
      dialog = main != nullptr ? GetWindow(main, GW_CHILD) : nullptr;
      return dialog != nullptr && SendDlgItemMessage(dialog, IDC_BEARER, CB_GETCOUNT, 0, 0) == 4;
    }));
    return dialog;
  }
  static int Selected(HWND dialog) {
    return static_cast<int>(SendDlgItemMessage(dialog, IDC_BEARER, CB_GETCURSEL, 0, 0));
  }
  // Measured from the dialog's own left edge, so the two layouts can be compared wherever the
  // dialog stands.
  static LONG ComboLeft(HWND dialog) {
    RECT combo{}, box{};
    GetWindowRect(GetDlgItem(dialog, IDC_BEARER), &combo);
    GetWindowRect(dialog, &box);
    return combo.left - box.left;
  }

  platform::testing::TestDevice device_;
  HMODULE resources_ = nullptr;
  std::thread ui_;
  // 99 is a value Run does not return, so a run that never finished stands out.
  int exit_ = 99;
};

TEST_F(TextrouteTest, ShowsTheCurrentBearerAndSendsTheNewChoice) {
  StartWithBearerMode(3);  // circuit preferred
  // Marks the transcript's end, so that Sent looks only at what the program itself causes.
  const std::size_t from = modem_->Transcript().size();
  RunProgram();
  HWND dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(Sent("AT+CGSMS?", from));
  EXPECT_EQ(Selected(dialog), 3);
  char16_t text[64] = {};
  SendDlgItemMessage(dialog, IDC_BEARER, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::u16string(text), u"Packet data only");
  GetDlgItemText(dialog, IDC_LABEL, text, 64);
  EXPECT_EQ(std::u16string(text), u"Send text messages over:");

  // Help: the help viewer with the program's page.
  SendMessage(dialog, 0x0053, 0, 0);
  // SendMessage returns after the dialog has handled the help request, so the launch is already
  // recorded.
  ASSERT_FALSE(platform::ui::Launches().empty());
  EXPECT_EQ(platform::ui::Launches().back().file, u"\\Windows\\peghelp.exe");
  EXPECT_EQ(platform::ui::Launches().back().parameters, u"Textroute.htm");

  // Row 2 is RIL value 8, which reaches the modem as mode 2 and is stored as 2.
  SendDlgItemMessage(dialog, IDC_BEARER, CB_SETCURSEL, 2, 0);  // packet preferred
  // Posted, so that the program's own message loop closes the dialog while the test goes on to the
  // join.
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
  ui_.join();
  EXPECT_EQ(exit_, 0);
  EXPECT_TRUE(Sent("AT+CGSMS=2", from));
  EXPECT_EQ(settings_->GetDword(ril::Root::kLocalMachine, ril::kKeyRil, "Textroute"), 2u);
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
  EXPECT_EQ(FindWindow(textroute::kClassName, nullptr), nullptr);
}

// The dialog as the screen shows it: the caption in the highlight colour from (7, 7), and the line
// across the dialog at y 25 between the caption and the label.
TEST_F(TextrouteTest, PaintsTheCaptionAndTheLine) {
  StartWithBearerMode(0);
  RunProgram();
  HWND dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  std::vector<uint8_t> png;
  std::string error;
  // The picture is taken while the dialog is open, but its result is asserted only after the join:
  // a failed assertion before OK would leave TearDown waiting for the thread.
  const bool shot = platform::ui::WindowPng(dialog, &png, &error);
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
  ui_.join();
  EXPECT_EQ(exit_, 0);
  ASSERT_TRUE(shot) << error;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::vector<bool> transparent;
  ASSERT_TRUE(platform::ui::gdi::DecodePng(png, &width, &height, &pixels, &transparent, &error)) << error;
  // Rows 3 and 25 are read below, so the picture must reach past them.
  ASSERT_GT(height, 30);
  const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; };

  int line = 0, above = 0;
  // The line must be black in each column but the last, which is left out of the count. Row 3 lies
  // above the caption and must hold no black pixel.
  for (int x = 0; x < width - 1; ++x) {
    line += at(x, 25) == 0 ? 1 : 0;
    above += at(x, 3) == 0 ? 1 : 0;
  }
  EXPECT_EQ(line, width - 1);
  EXPECT_EQ(above, 0);

  // The screen keeps 5 or 6 bits a channel: the colour comes back within 8 of each channel.
  const COLORREF c = GetSysColor(COLOR_HIGHLIGHT);
  const auto highlight = [c](uint32_t p) {
    const auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 8; };
    return near((p >> 16) & 0xFF, GetRValue(c)) && near((p >> 8) & 0xFF, GetGValue(c)) && near(p & 0xFF, GetBValue(c));
  };
  int caption = 0, outside_caption = 0;
  // Rows 0 to 24 only, which stops just above the line. A highlight pixel left of x 7 or above y 7
  // means the caption was drawn outside its rectangle.
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!highlight(at(x, y))) continue;
      if (y >= 7 && x >= 7) ++caption;
      else ++outside_caption;
    }
  }
  EXPECT_GT(caption, 40);  // "Text Messages" in the highlight colour
  EXPECT_EQ(outside_caption, 0);
}

TEST_F(TextrouteTest, ItemsAndValues) {
  const std::pair<int, uint32_t> items[] = {{0, 2}, {1, 1}, {2, 8}, {3, 4}};
  for (const auto& [item, value] : items) {
    EXPECT_EQ(textroute::ValueOfItem(item), value);
    EXPECT_EQ(textroute::ItemOfValue(value), item);
  }
  // Values that match no row fall back to circuit, as does an index out of range.
  EXPECT_EQ(textroute::ItemOfValue(0), 1);
  EXPECT_EQ(textroute::ItemOfValue(0xF), 1);
  EXPECT_EQ(textroute::ValueOfItem(-1), 1u);
}

TEST_F(TextrouteTest, RadioOffShowsTheErrorAndExits) {
  StartWithBearerMode(0);
  const std::size_t from = modem_->Transcript().size();
  // The radio state that the program queries is taken from this registry value.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"PhoneRadioState", 0);
  // Called on the test's own thread, as the refusal comes before any window is created.
  EXPECT_EQ(textroute::Run(resources_), -1);
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Text Messages");
  EXPECT_EQ(boxes[0].text.substr(0, 16), u"The phone is off");
  EXPECT_NE(boxes[0].type & MB_ICONERROR, 0u);
  EXPECT_EQ(FindWindow(textroute::kClassName, nullptr), nullptr);
  // The radio is checked before the RIL is initialised, so no query may reach the modem.
  EXPECT_FALSE(Sent("AT+CGSMS?", from));
  // Turns the radio on again after the test.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"PhoneRadioState", 1);
}

TEST_F(TextrouteTest, ABearerThatNeverComesShowsTheErrorAndExits) {
  Options options;
  options.modem = [](modem::Interpreter& m) {
    // The modem receives the query but gives no answer, so ReadBearer runs to its limit of 3000 ms
    // and this test takes at least that long.
    modem::Interpreter::Rule silence;
    silence.prefix = "AT+CGSMS?";
    silence.kind = modem::Interpreter::Rule::Kind::kSilence;
    m.AddRule(silence);
  };
  Start(options);
  const std::size_t from = modem_->Transcript().size();
  EXPECT_EQ(textroute::Run(resources_), -1);
  // Tells this case from the radio-off one, which shows the same text: here the query did go out.
  EXPECT_TRUE(Sent("AT+CGSMS?", from));
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Text Messages");
  EXPECT_EQ(boxes[0].text.substr(0, 16), u"The phone is off");
  EXPECT_EQ(FindWindow(textroute::kClassName, nullptr), nullptr);
}

TEST_F(TextrouteTest, RotationReopensTheDialogInTheOtherLayoutWithTheSameItem) {
  StartWithBearerMode(1);
  RunProgram();
  HWND portrait = Dialog();
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(Selected(portrait), 1);
  const LONG portrait_left = ComboLeft(portrait);
  // Chosen but not confirmed with OK; the reopened dialog must still show it.
  SendDlgItemMessage(portrait, IDC_BEARER, CB_SETCURSEL, 0, 0);

  DEVMODE mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  mode.dmDisplayOrientation = DMDO_90;
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
  HWND landscape = nullptr;
  // Dialog may still return the old window just after the turn, so the wait goes on until the
  // handle differs.
  ASSERT_TRUE(Eventually([&] {
    landscape = Dialog();
    return landscape != nullptr && landscape != portrait;
  }));
  // Row 0 was carried over as value 2, not read from the modem, which is still in mode 1.
  EXPECT_EQ(Selected(landscape), 0);
  EXPECT_GT(ComboLeft(landscape), portrait_left);

  // A second start brings the first forward.
  EXPECT_EQ(textroute::Run(resources_), 1);
  PostMessage(landscape, WM_COMMAND, IDOK, 0);
  ui_.join();
  EXPECT_TRUE(Sent("AT+CGSMS=0"));
  // Puts the screen back upright once the program has ended.
  mode.dmDisplayOrientation = DMDO_0;
  ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
}

TEST_F(TextrouteTest, WithoutTheRilTheDialogOpensOnCircuitAndSendsNothing) {
  RunProgram();  // no driver bound: the RIL cannot be initialised
  HWND dialog = Dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Selected(dialog), 1);
  // The error box was shown and answered before the dialog opened; current stayed 0, which selects
  // row 1.
  ASSERT_EQ(platform::MessageBoxesShown().size(), 1u);
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
  ui_.join();
  // Losing the RIL is not a failed run: the exit code is 0, unlike the -1 for a bearer that cannot
  // be read.
  EXPECT_EQ(exit_, 0);
}

}  // namespace
