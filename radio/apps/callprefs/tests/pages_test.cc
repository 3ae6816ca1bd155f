// The Time Zones and TTY pages in this process's sheet, as the Phone sheet's host shows them,
// over the audio device WAV1: that the device manager of this process loads: what they show at
// start, what OK writes (and does not), and the refusal of a TTY change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"

namespace {

constexpr CLSID kClsid = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
constexpr char16_t kSettings[] = u"SOFTWARE\\OEM\\Callprefs";
constexpr char16_t kWaveKey[] = u"Drivers\\BuiltIn\\WaveDev";
constexpr char16_t kRilKey[] = u"Drivers\\BuiltIn\\RIL";

struct WaveMessage {
  DWORD device, message, user, parameter1, parameter2;
};

BOOL AddPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

// The tree line of control `id`, empty while there is none.
std::string LineOf(int id) {
  const std::string tree = platform::ui::Snapshot();
  const std::string key = " id=" + std::to_string(id) + " ";
  size_t at = tree.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = tree.rfind('\n', at);
  return tree.substr(begin == std::string::npos ? 0 : begin + 1, tree.find('\n', at) - (begin + 1));
}

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class CallprefsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Callprefs.dll"), S_OK);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HideMorePage", 1);
    platform::ClearMessageBoxesShown();
  }
  void TearDown() override {
    platform::ui::StopProbe();
    if (wave_ != INVALID_HANDLE_VALUE) CloseHandle(wave_);
    manager_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  void StartAudio() {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    wave_ = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(wave_, INVALID_HANDLE_VALUE);
  }
  // The messages WAV1: took, oldest first.
  std::vector<WaveMessage> WaveMessages() {
    std::vector<WaveMessage> records(32);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave_, 0x001D0010, nullptr, 0, records.data(),
                                static_cast<DWORD>(records.size() * sizeof(WaveMessage)), &returned, nullptr));
    records.resize(returned / sizeof(WaveMessage));
    return records;
  }

  // Shows the sheet on its own thread with the extension's pages, waits for control `id`, runs
  // `drive` on it, then presses OK and waits for the sheet's end.
  void RunSheet(int id, const std::function<void(const std::string& line)>& drive) {
    IShellPropSheetExt* ext = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                               reinterpret_cast<void**>(&ext)),
              S_OK);
    std::vector<HPROPSHEETPAGE> pages;
    ext->AddPages(AddPage, reinterpret_cast<LPARAM>(&pages));
    ext->Release();
    ASSERT_EQ(pages.size(), 1u);
    std::thread sheet([&] {
      PROPSHEETHEADER header{};
      header.dwSize = sizeof header;
      header.pszCaption = u"Phone";
      header.nPages = 1;
      header.phpage = pages.data();
      PropertySheet(&header);
    });
    std::string line;
    EXPECT_TRUE(Eventually([&] { return !(line = LineOf(id)).empty(); }));
    drive(line);
    std::string answer;
    EXPECT_TRUE(platform::ui::Act("click 1", &answer)) << answer;
    sheet.join();
  }
  void Check(int id, bool on) {
    std::string answer;
    EXPECT_TRUE(platform::ui::Act("check " + std::to_string(id) + (on ? " 1" : " 0"), &answer)) << answer;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE wave_ = INVALID_HANDLE_VALUE;
};

TEST_F(CallprefsPagesTest, TimeZonesWritesNitzEnableOnlyWhenChanged) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowNitzPage", 1);
  struct Case {
    const char* name;
    DWORD start;
    bool check;
    bool shown_checked;
    DWORD after;
  };
  const std::vector<Case> cases = {
      {"2 shows off, unchanged writes nothing", 2, false, false, 2},
      {"2 checked writes 1", 2, true, false, 1},
      {"1 unchecked writes 0", 1, false, true, 0},
      {"1 left on writes nothing", 1, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRilKey, u"NITZEnable", c.start);
    RunSheet(1230, [&](const std::string& line) {
      EXPECT_NE(line.find("text=\"Automatic change time zone and clock.\""), std::string::npos) << line;
      EXPECT_NE(line.find(c.shown_checked ? "checked=1" : "checked=0"), std::string::npos) << line;
      Check(1230, c.check);
    });
    EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kRilKey, u"NITZEnable", 99), c.after);
  }
}

TEST_F(CallprefsPagesTest, TtyModeTwoShowsOffAndApplyingUnchangedSendsOff) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kWaveKey, u"TtyMode", 2);
  StartAudio();
  RunSheet(1007, [](const std::string& line) {
    EXPECT_NE(line.find("text=\"Enable TTY support\""), std::string::npos) << line;
    EXPECT_NE(line.find("checked=0"), std::string::npos) << line;
  });
  const auto messages = WaveMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message, 136u);
  EXPECT_EQ(messages[1].message, 135u);
  EXPECT_EQ(messages[1].parameter1, 0u);
  EXPECT_EQ(messages[1].device, 0u);
  EXPECT_EQ(messages[1].parameter2, 0u);
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
}

TEST_F(CallprefsPagesTest, TtyOnIsSentAndAnUnchangedPageSendsNothing) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  StartAudio();
  RunSheet(1007, [&](const std::string&) { Check(1007, true); });
  auto messages = WaveMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].message, 135u);
  EXPECT_EQ(messages[1].parameter1, 1u);

  RunSheet(1007, [](const std::string& line) { EXPECT_NE(line.find("checked=1"), std::string::npos) << line; });
  messages = WaveMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].message, 136u);
}

TEST_F(CallprefsPagesTest, RefusedTtyChangeShowsMessage154AndThePageEnds) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kWaveKey, u"RefuseTtyMode", 1);
  StartAudio();
  RunSheet(1007, [&](const std::string&) { Check(1007, true); });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Unable to change TTY mode, Please try again.");
  EXPECT_EQ(boxes[0].caption, u"TTY");
  EXPECT_EQ(boxes[0].type, 0x40030u);
}

TEST_F(CallprefsPagesTest, WithoutTheAudioDeviceTheBoxIsOffAndAChangeFails) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  RunSheet(1007, [&](const std::string& line) {
    EXPECT_NE(line.find("checked=0"), std::string::npos) << line;
    Check(1007, true);
  });
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Unable to change TTY mode, Please try again.");
}

}  // namespace
