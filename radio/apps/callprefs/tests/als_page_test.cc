// The ALS page in a sheet of this process: the line change reaching devmgr's Radiolink over the
// simulated modem (whose SIM offers the second line), no request without a change, the line-2
// ring tones from the shell's sound-file list and the one stored, and the preview through the
// event-sound object (its recorded calls).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/kernel/device.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ossvcs/event_sound.h"
#include "platform/registry/registry.h"
#include "platform/shell/aygshell.h"
#include "platform/telephony/ril.h"
#include "platform/testing/eventually.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"
#include "platform/window/window.h"
#include "radio/apps/callprefs/tests/ril_module_handle.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

constexpr CLSID kClsid = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
constexpr char16_t kSettings[] = u"SOFTWARE\\OEM\\Callprefs";
constexpr char16_t kRilKey[] = u"Drivers\\BuiltIn\\RIL";
constexpr char16_t kPhoneKey[] = u"SOFTWARE\\ZYL\\PHONE";
constexpr char16_t kTones[] = u"\\My Documents\\My Ringtones";

using platform::testing::Eventually;

BOOL AddPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

std::string LineOf(int id) { return platform::ui::TreeLineOf(platform::ui::Snapshot(), id); }

HWND WindowOf(int id) {
  unsigned long long handle = 0;
  std::sscanf(LineOf(id).c_str(), " %llx", &handle);
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

// The event-sound object's calls so far.
std::vector<std::string> SoundCalls() {
  namespace os = platform::ossvcs;
  std::vector<std::string> calls;
  const DWORD count = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, os::kEventSoundRecordKey, u"Count", 0);
  for (DWORD i = 0; i < count; ++i) {
    calls.push_back(platform::ToUtf8(platform::reg::ReadString(
        HKEY_LOCAL_MACHINE, os::kEventSoundRecordKey, u"Call" + platform::ToUtf16(std::to_string(i)), u"", 600)));
  }
  return calls;
}

class AlsPageTest : public ril_test::BootedRadioTest {
 protected:
  bool ModemAtBoot() const override { return false; }

  void SetUp() override {
    ril_test::BootedRadioTest::SetUp();
    // The SIM's service profile offers the alternate line (group 0x06, bit 0x80), should the
    // driver read it.
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    ASSERT_TRUE(far_end_);
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().files[0x6F15] = {0, std::string("\x06\x80", 2)}; });
    modem_->Start();
    ASSERT_TRUE(WaitForLog("Radiolink: ready")) << Log();
    // The device manager serves its devices (RIL1: for this test's own line set) from here on.
    ASSERT_TRUE(WaitForLog("devmgr: 2 devices up")) << Log();
    // The driver writes ALSService from that profile once the SIM is ready; the radio stays off
    // here, so the value is written as the driver would.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRilKey, u"ALSService", 1);
    ASSERT_NO_FATAL_FAILURE(SetLineOnce());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Callprefs.dll"), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(platform::ossvcs::kEventSoundModule), S_OK);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HideMorePage", 1);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowALSPage", 1);
  }
  void TearDown() override {
    platform::ui::StopProbe();
    CoFreeUnusedLibraries();
    CoUninitialize();
    ril_test::BootedRadioTest::TearDown();
  }

  // The driver's first line set after its start restores the stored line; a set of this test's
  // own (with no line stored) takes that turn, as the phone's own set at start would.
  void SetLineOnce() {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRilKey, u"CurrentAddressId", 0xFFFFFFFF);
    callprefs_test::RilModuleHandle ril;
    const auto set_line = ril.Function<platform::RilHresult (*)(platform::HRIL, uint32_t)>("RIL_SetCurrentAddressId");
    ASSERT_TRUE(ril.handle() != nullptr && set_line != nullptr);
    EXPECT_GT(set_line(ril.handle(), 1), 0);
    EXPECT_TRUE(WaitForModemLine("AT+ALS=1")) << Log();
    // The driver reads the line back after the set.
    EXPECT_TRUE(Eventually([] { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kRilKey, u"CurrentAddressId", 0) == 1; }));
  }

  size_t LineSets() {
    size_t n = 0;
    for (const auto& line : modem_->Transcript()) n += line.rfind("AT+ALS=", 0) == 0;
    return n;
  }

  void AddTone(const std::string& name) {
    const auto folder = platform::Device::Current().MapPath(kTones);
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    std::ofstream(*folder / name) << "RIFF";
  }

  // The sheet with the ALS page, up once its list is filled (`tones` rows).
  void OpenSheet(DWORD line, int tones) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRilKey, u"CurrentAddressId", line);
    IShellPropSheetExt* ext = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                               reinterpret_cast<void**>(&ext)),
              S_OK);
    ext->AddPages(AddPage, reinterpret_cast<LPARAM>(&pages_));
    ext->Release();
    ASSERT_EQ(pages_.size(), 1u);
    sheet_ = std::thread([this] {
      PROPSHEETHEADER header{};
      header.dwSize = sizeof header;
      header.pszCaption = u"Phone";
      header.nPages = 1;
      header.phpage = pages_.data();
      PropertySheet(&header);
    });
    ASSERT_TRUE(Eventually([&] { return !LineOf(1257).empty(); }));
    HWND list = WindowOf(1257);
    ASSERT_TRUE(Eventually([&] { return SendMessage(list, CB_GETCOUNT, 0, 0) == tones && (tones == 0 || SendMessage(list, CB_GETCURSEL, 0, 0) >= 0); }))
        << platform::ui::Snapshot();
    // The preview object is made after the list is filled, in the same step.
    ASSERT_TRUE(Eventually([] { return platform::com::LoadedServers() >= 2; }));
  }
  void CloseSheet() {
    Act("click 1");
    sheet_.join();
  }
  void Act(const std::string& request) {
    std::string answer;
    EXPECT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  int Selected() { return static_cast<int>(SendMessage(WindowOf(1257), CB_GETCURSEL, 0, 0)); }
  bool Checked(int id) { return SendMessage(WindowOf(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  std::u16string StoredTone() {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kPhoneKey, u"MultiLine2Ringtone", u"(missing)", 300);
  }

  std::vector<HPROPSHEETPAGE> pages_;
  std::thread sheet_;
};

TEST_F(AlsPageTest, Line2StoredThenLine1ChosenSendsLine0AndStoresTheFirstTone) {
  AddTone("Beta.wav");
  AddTone("alpha.wav");
  AddTone("notes.txt");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPhoneKey, u"MultiLine2Ringtone", u"\\Windows\\Gone.wav");
  ASSERT_NO_FATAL_FAILURE(OpenSheet(1, 2));
  EXPECT_TRUE(Checked(1255));
  EXPECT_FALSE(Checked(1254));
  EXPECT_NE(LineOf(1254).find("Line 1"), std::string::npos);
  EXPECT_NE(LineOf(1256).find("Ring tone for Line 2:"), std::string::npos);
  // The stored tone is not offered: the first one (by file name) is selected.
  EXPECT_EQ(Selected(), 0);
  const size_t before = LineSets();
  Act("click 1254");
  CloseSheet();
  EXPECT_TRUE(WaitForModemLine("AT+ALS=0")) << Log();
  EXPECT_EQ(LineSets(), before + 1);
  // The modem took the first line, and the driver's read-back stored it.
  EXPECT_TRUE(Eventually([] { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kRilKey, u"CurrentAddressId", 1) == 0; }));
  EXPECT_EQ(StoredTone(), u"\\My Documents\\My Ringtones\\alpha.wav");
}

TEST_F(AlsPageTest, NoLineChangeSendsNothingAndKeepsTheStoredTone) {
  AddTone("alpha.wav");
  AddTone("beta.mid");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPhoneKey, u"MultiLine2Ringtone",
                             u"\\My Documents\\My Ringtones\\beta.mid");
  ASSERT_NO_FATAL_FAILURE(OpenSheet(0, 2));
  EXPECT_TRUE(Checked(1254));
  EXPECT_EQ(Selected(), 1);
  const size_t before = LineSets();
  CloseSheet();
  EXPECT_EQ(StoredTone(), u"\\My Documents\\My Ringtones\\beta.mid");
  // A line set would have been sent before the page ended.
  EXPECT_EQ(LineSets(), before);
}

TEST_F(AlsPageTest, NoSoundFileLeavesTheListEmptyAndStoresNone) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kPhoneKey, u"MultiLine2Ringtone", u"\\Windows\\Gone.wav");
  ASSERT_NO_FATAL_FAILURE(OpenSheet(0, 0));
  // Play with nothing selected plays nothing.
  Act("click 1258");
  CloseSheet();
  EXPECT_EQ(StoredTone(), u"");
  for (const auto& call : SoundCalls()) EXPECT_EQ(call.rfind("SetSoundFile", 0), std::string::npos) << call;
}

TEST_F(AlsPageTest, TwoPlayPressesStartOnePreviewAndStopEndsIt) {
  AddTone("alpha.wav");
  ASSERT_NO_FATAL_FAILURE(OpenSheet(0, 1));
  // Both presses are queued before the page runs either: the second restarts the 500 ms timer.
  HWND play = WindowOf(1258);
  for (int i = 0; i < 2; ++i) {
    PostMessage(play, WM_LBUTTONDOWN, 1, 0);
    PostMessage(play, WM_LBUTTONUP, 0, 0);
  }
  ASSERT_TRUE(Eventually([] {
    const auto calls = SoundCalls();
    return !calls.empty() && calls.back() == "Play 1";
  }));
  Act("click 1259");
  ASSERT_TRUE(Eventually([] { return SoundCalls().size() == 6; }));
  CloseSheet();
  const std::vector<std::string> expected = {"Close", "SetSoundFile \\My Documents\\My Ringtones\\alpha.wav",
                                             "SetVolume 65535", "Play 1", "Stop 0", "Close",
                                             "Stop 0", "Close"};
  EXPECT_EQ(SoundCalls(), expected);
}

TEST_F(AlsPageTest, AMissingFileIsNotPlayed) {
  AddTone("alpha.wav");
  ASSERT_NO_FATAL_FAILURE(OpenSheet(0, 1));
  const auto file = platform::Device::Current().MapPath(u"\\My Documents\\My Ringtones\\alpha.wav");
  ASSERT_TRUE(file);
  std::filesystem::remove(*file);
  Act("click 1258");
  ASSERT_TRUE(Eventually([] { return SoundCalls().size() == 2; }));
  CloseSheet();
  const std::vector<std::string> expected = {"Close", "SetSoundFile \\My Documents\\My Ringtones\\alpha.wav", "Stop 0",
                                             "Close"};
  EXPECT_EQ(SoundCalls(), expected);
}

// The shell's sound-file list (aygshell.dll ordinal 388) over the two ring-tone folders.
TEST(ShellSoundFileListTest, ListsTheRingToneFoldersByLocationAndRefusesBadCalls) {
  platform::testing::TestDevice device;
  namespace sh = platform::shell;
  const auto user = platform::Device::Current().MapPath(kTones);
  ASSERT_TRUE(user);
  std::filesystem::create_directories(*user);
  for (const char* name : {"b.MP3", "A.wav", "c.txt"}) std::ofstream(*user / name) << "x";
  std::filesystem::create_directories(*user / "d.wav");
  HMODULE shell = LoadLibrary(sh::kAygshellModule);
  ASSERT_NE(shell, nullptr);
  auto list = reinterpret_cast<sh::SoundFileListFn>(GetProcAddress(shell, MAKEINTRESOURCEA(sh::kSoundFileListOrdinal)));
  ASSERT_NE(list, nullptr);
  sh::SoundFileRecord* records = nullptr;
  int count = -1;
  ASSERT_EQ(list(sh::kSoundEventRingLine2, sh::kSoundLocationUser, &records, &count), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::u16string(records[0].display_name), u"A");
  EXPECT_EQ(std::u16string(records[0].path), u"\\My Documents\\My Ringtones\\A.wav");
  EXPECT_EQ(std::u16string(records[1].display_name), u"b");
  EXPECT_EQ(records[1].type, sh::kSoundTypeFile);
  LocalFree(records);
  // Only the built-in folder: nothing there here.
  ASSERT_EQ(list(sh::kSoundEventRingLine2, sh::kSoundLocationBuiltIn, &records, &count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(list(7, sh::kSoundLocationAll, &records, &count), E_INVALIDARG);
  EXPECT_EQ(list(sh::kSoundEventRingLine2, sh::kSoundLocationAll, nullptr, &count), E_POINTER);
  EXPECT_EQ(list(sh::kSoundEventRingLine2, sh::kSoundLocationAll, &records, nullptr), E_POINTER);
  FreeLibrary(shell);
  platform::reg::CloseStore();
}

}  // namespace
