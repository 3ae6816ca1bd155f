// The settings sheet driven headless in this process: the sheet runs on a thread of its own, the
// test reads and clicks its controls and writes the screen as PNG in both orientations.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/screen/screen.h"
#include "share/plugins/sharepadres.h"

namespace share::plugins {
namespace {

using platform::testing::Eventually;

// A missing value reads as 0xDEADBEEF, which lets a test tell "nothing was written" from a written
// 0.
DWORD Read(std::u16string_view value) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVSDataKey, value, 0xDEADBEEF);
}
void Write(std::u16string_view value, DWORD data) { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kVSDataKey, value, data); }

// CreateVSOpt runs on ui_ while the test thread polls for windows and sends them messages. result_
// and done_ cross between the two threads and are therefore atomic; sheet_ and page_ are used by
// the test thread alone.
class Sheet : public ::testing::Test {
 protected:
  void SetUp() override { resources_ = LoadLibrary(u"Sharepadres.dll"); }
  void TearDown() override {
    // Still joinable when a test ended before closing its sheet. The cancel makes the sheet
    // return, and the join comes before the library is freed and the store closed, so the sheet's
    // thread does not outlive either.
    if (ui_.joinable()) {
      if (sheet_ != nullptr) PostMessage(sheet_, WM_COMMAND, IDCANCEL, 0);
      ui_.join();
    }
    if (resources_ != nullptr) FreeLibrary(resources_);
    platform::reg::CloseStore();
  }
  // The tests call this before Open, so that the sheet is laid out for the new size.
  void Screen(int width, int height) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Phone\\Display", u"Width", width);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Phone\\Display", u"Height", height);
  }
  void Open() {
    // result_ is stored before done_, so a thread that sees done_ set reads the finished result
    // and not the initial -5.
    ui_ = std::thread([this] { result_ = CreateVSOpt(nullptr); done_ = true; });
    // The sheet appears some time after the thread starts, and its current page is asked for once
    // the sheet is known, hence two waits in this order.
    ASSERT_TRUE(Eventually([&] { return (sheet_ = platform::ui::CurrentSheet()) != nullptr; }));
    ASSERT_TRUE(Eventually([&] { return (page_ = Page()) != nullptr; }));
  }
  HWND Page() { return reinterpret_cast<HWND>(SendMessage(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0)); }
  // Presses a button of the current page, 2201 for OK or 2200 for Cancel, and waits for
  // CreateVSOpt to return. The join leaves ui_ free for a new thread, which a second Open in the
  // same test needs. The result is 1 for both buttons.
  void Close(WPARAM command) {
    SendMessage(page_, WM_COMMAND, command, 0);
    ASSERT_TRUE(Eventually([&] { return done_.load(); }));
    ui_.join();
    sheet_ = nullptr;
    EXPECT_EQ(result_, 1);
  }
  bool Checked(int id) { return SendMessage(GetDlgItem(page_, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(page_, id)) != FALSE; }
  void Click(int id) { ASSERT_TRUE(platform::ui::ClickControl(GetDlgItem(page_, id))); }
  std::filesystem::path Png(const std::string& name) {
    const auto path = device_.Folder() / name;
    std::string error;
    EXPECT_TRUE(platform::ui::WriteScreenshot(path.string(), &error)) << error;
    return path;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  platform::testing::TestDevice device_;
  HMODULE resources_ = nullptr;
  std::thread ui_;
  std::atomic<bool> done_{false};
  std::atomic<INT_PTR> result_{-5};
  HWND sheet_ = nullptr;
  HWND page_ = nullptr;
};

// The stored 1 means the card, but no StorageCard value exists here: 5886 is disabled and 5885
// checked instead. OK then saves what the page shows, which turns the stored 1 into 0. The service
// and codec values were not planted, so their defaults of 1 get written as well.
TEST_F(Sheet, WithoutACardTheStoredCardIsShownAsMainMemoryAndWrittenBackOnOk) {
  Write(u"VS_RecordStorage", 1);
  Write(u"VS_AutoRecord", 0);
  Open();
  char16_t title[64] = {};
  GetWindowText(sheet_, title, 64);
  EXPECT_EQ(std::u16string(title), u"Video Share Settings");
  EXPECT_EQ(platform::ui::SheetPageCount(sheet_), 2);
  EXPECT_EQ(platform::ui::SheetPageTitle(sheet_, 0), u"Video Share");
  EXPECT_EQ(platform::ui::SheetPageTitle(sheet_, 1), u"About");
  EXPECT_TRUE(Checked(5885));
  EXPECT_FALSE(Checked(5886));
  EXPECT_FALSE(Enabled(5886));
  EXPECT_FALSE(Checked(5880));
  EXPECT_TRUE(Checked(5881));
  EXPECT_EQ(SendDlgItemMessage(page_, 5882, CB_GETCURSEL, 0, 0), 1);  // H.263
  EXPECT_EQ(SendDlgItemMessage(page_, 5882, CB_GETCOUNT, 0, 0), 2);
  Png("settings_portrait.png");
  Close(2201);
  EXPECT_EQ(Read(u"VS_RecordStorage"), 0u);
  EXPECT_EQ(Read(u"VS_AutoRecord"), 0u);
  EXPECT_EQ(Read(u"VS_ServiceONOFF"), 1u);
  EXPECT_EQ(Read(u"VS_VideoCodecFormat"), 1u);
}

TEST_F(Sheet, TheCardButtonsAndTheOtherSettingsAreWrittenOnOk) {
  // With this value present the card button 5886 is enabled and the stored choice of 1 is shown as
  // it is.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\RuzorEzidi", u"StorageCard", 1);
  Write(u"VS_RecordStorage", 1);
  Screen(320, 240);
  Open();
  EXPECT_TRUE(Checked(5886));
  EXPECT_TRUE(Enabled(5886));
  Click(5886);  // already checked: nothing changes
  EXPECT_TRUE(Checked(5886));
  EXPECT_FALSE(Checked(5885));
  Click(5885);
  EXPECT_TRUE(Checked(5885));
  EXPECT_FALSE(Checked(5886));
  Click(5880);
  Click(5881);
  // The list index is what gets stored: item 0 gives VS_VideoCodecFormat 0, as item 1 gave 1 in
  // the test above.
  ASSERT_TRUE(platform::ui::SelectListItem(GetDlgItem(page_, 5882), 0));
  Png("settings_landscape.png");
  Close(2201);
  EXPECT_EQ(Read(u"VS_RecordStorage"), 0u);
  EXPECT_EQ(Read(u"VS_AutoRecord"), 0u);  // default 1, clicked off
  EXPECT_EQ(Read(u"VS_ServiceONOFF"), 0u);
  EXPECT_EQ(Read(u"VS_VideoCodecFormat"), 0u);
}

TEST_F(Sheet, CancelAndLeavingTheSheetWriteNothing) {
  Open();
  Click(5880);
  Close(2200);
  // The page changed on screen, yet the value was not even created.
  EXPECT_EQ(Read(u"VS_AutoRecord"), 0xDEADBEEFu);
  // Reset before the second Open; otherwise the wait for done_ would succeed at once on the first
  // sheet's flag.
  done_ = false;
  Open();
  Click(5880);
  // Another application takes the screen: the sheet is deactivated with no window of ours named.
  SendMessage(sheet_, WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_TRUE(Eventually([&] { return done_.load(); }));
  // Close is not used here because the deactivation already ended the sheet, so its join and reset
  // are done by hand.
  ui_.join();
  sheet_ = nullptr;
  EXPECT_EQ(result_, 1);
  EXPECT_EQ(Read(u"VS_AutoRecord"), 0xDEADBEEFu);
}

TEST_F(Sheet, TheAboutPageOnAVgaScreenInBothOrientations) {
  // The number 12 is shown as 1.2 in the version text checked below.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\RuzorEzidi", u"Ver", 12);
  Screen(480, 640);
  Open();
  SendMessage(sheet_, PSM_SETCURSEL, 1, 0);
  // The first page also gives a handle that is not null, so the wait looks for control 5884 as
  // well, which tells that the About page is now the current one.
  ASSERT_TRUE(Eventually([&] { return (page_ = Page()) != nullptr && GetDlgItem(page_, 5884) != nullptr; }));
  char16_t text[64] = {};
  GetDlgItemText(page_, 5884, text, 64);
  EXPECT_EQ(std::u16string(text), u"Version 1.2 (Build 10)");
  LOGFONT font{};
  const auto title_font = reinterpret_cast<HGDIOBJ>(SendDlgItemMessage(page_, 1030, WM_GETFONT, 0, 0));
  ASSERT_NE(title_font, nullptr);
  GetObject(title_font, sizeof font, &font);
  EXPECT_EQ(font.lfHeight, 32);
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  GetObject(reinterpret_cast<HGDIOBJ>(SendDlgItemMessage(page_, 1032, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, 28);
  // Centred on the page, 12 pixels from the top on a screen up to 480 wide.
  RECT title_rect{}, page_rect{};
  GetWindowRect(GetDlgItem(page_, 1030), &title_rect);
  GetWindowRect(page_, &page_rect);
  EXPECT_EQ(title_rect.top - page_rect.top, 12);
  EXPECT_NEAR((title_rect.left + title_rect.right) / 2, (page_rect.left + page_rect.right) / 2, 4);  // the border
  const auto portrait = Png("about_portrait.png");
  EXPECT_GT(std::filesystem::file_size(portrait), 100u);
  Close(2200);
  done_ = false;
  // The sheet is closed before the size changes and opened anew after it, so the second layout
  // starts from the new width.
  Screen(640, 480);
  Open();
  SendMessage(sheet_, PSM_SETCURSEL, 1, 0);
  ASSERT_TRUE(Eventually([&] { return (page_ = Page()) != nullptr && GetDlgItem(page_, 5884) != nullptr; }));
  GetWindowRect(GetDlgItem(page_, 1030), &title_rect);
  GetWindowRect(page_, &page_rect);
  // On the 640 wide screen the top margin is 24, twice the 12 found at 480.
  EXPECT_EQ(title_rect.top - page_rect.top, 24);
  const auto landscape = Png("about_landscape.png");
  EXPECT_GT(std::filesystem::file_size(landscape), 100u);
  Close(2200);
}

TEST_F(Sheet, WithoutTheClientsKeyTheVersionIsEmpty) {
  Open();
  SendMessage(sheet_, PSM_SETCURSEL, 1, 0);
  ASSERT_TRUE(Eventually([&] { return (page_ = Page()) != nullptr && GetDlgItem(page_, 5884) != nullptr; }));
  // Starts as "x" so that the empty result must come from the call and not from a zeroed buffer.
  char16_t text[64] = u"x";
  GetDlgItemText(page_, 5884, text, 64);
  EXPECT_EQ(std::u16string(text), u"");
  Close(2200);
}

}  // namespace
}  // namespace share::plugins
