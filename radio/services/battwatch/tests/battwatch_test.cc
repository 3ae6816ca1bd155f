// The battery service in this process on the framework: power records written to its queue as
// the power manager writes them, the tray icon and "CurrentState" they give, the charging
// animation on the manual clock, the warning events joined in one notification, and an unload
// while the power thread waits.
#include "radio/services/battwatch/battwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"

namespace battwatch {
namespace {

constexpr char16_t kKey[] = u"Services\\Power";

// Header (message, flags, length) and the power-information record: five DWORDs, then AC line,
// battery flag, percent, backup flag, backup percent.
std::vector<uint8_t> Record(BYTE ac, BYTE flag, BYTE percent, DWORD message = kPowerInfoChange) {
  std::vector<uint8_t> r(12 + 28, 0);
  DWORD header[3] = {message, 0, 28};
  std::memcpy(r.data(), header, 12);
  r[12 + 20] = ac;
  r[12 + 21] = flag;
  r[12 + 22] = percent;
  return r;
}

TEST(BattwatchRecords, OnlyWholePowerInformationRecordsAreRead) {
  auto whole = Record(1, 8, 77);
  auto info = ReadPowerRecord(whole.data(), static_cast<DWORD>(whole.size()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ac_line, 1);
  EXPECT_EQ(info->battery_flag, 8);
  EXPECT_EQ(info->percent, 77);
  EXPECT_FALSE(ReadPowerRecord(whole.data(), 15));
  EXPECT_FALSE(ReadPowerRecord(whole.data(), 34));
  EXPECT_TRUE(ReadPowerRecord(whole.data(), 35));
  auto transition = Record(1, 8, 77, 1);
  EXPECT_FALSE(ReadPowerRecord(transition.data(), static_cast<DWORD>(transition.size())));
  EXPECT_FALSE(ReadPowerRecord(nullptr, 40));
}

bool WaitUntil(const std::function<bool()>& done) {
  // Real time: the test may run the manual clock.
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class BattwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetApiReady(SH_SERVICES, true);
    shell_ready_ = CreateEvent(nullptr, TRUE, TRUE, u"SYSTEM/ShellAPIReady");
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"InitDelay", 0);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"DesktopExplorerWindow";
    RegisterClass(&wc);
    desktop_ = CreateWindowEx(0, u"DesktopExplorerWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (writer_) CloseMsgQueue(writer_);
    if (service_) service_->Deinit(0);
    service_.reset();
    if (desktop_) DestroyWindow(desktop_);
    UnregisterClass(u"DesktopExplorerWindow", nullptr);
    if (shell_ready_) CloseHandle(shell_ready_);
    for (const auto& n : platform::ui::Notifications()) SHNotificationRemove(&n.clsid, n.id);
    platform::SetApiReady(SH_SERVICES, false);
  }
  // `clock`: the test's manual clock, moved on while the framework's start-up waits on it.
  void StartService(DWORD show_icon, DWORD swing, platform::ManualClock* clock = nullptr) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"ShowIcon", show_icon);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"ACSwingIcon", swing);
    service_ = std::make_unique<CMyService>();
    service_->SetModule(GetModuleHandle(nullptr));
    ASSERT_TRUE(service_->Init(0));
    ASSERT_TRUE(WaitUntil([&] {
      if (clock) clock->Advance(1);
      return service_->Created();
    }));
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 0, 0, FALSE};
    writer_ = OpenMsgQueue(GetCurrentProcess(), service_->Queue(), &options);
    ASSERT_TRUE(writer_);
  }
  // Writes one record and waits until the power thread has taken it (the next one queues behind).
  void Send(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> copy = record;
    ASSERT_TRUE(WriteMsgQueue(writer_, copy.data(), static_cast<DWORD>(copy.size()), 0, 0));
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    ASSERT_TRUE(WaitUntil([&] { return GetMsgQueueInfo(writer_, &info) && info.dwCurrentMessages == 0; }));
    // Taken from the queue: the record's effects follow on the same thread; wait for them by state.
  }
  DWORD CurrentState() { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"CurrentState", 12345); }
  std::optional<platform::ui::TrayIcon> Tray() {
    for (const auto& icon : platform::ui::TrayIcons()) {
      if (icon.id == kTrayIconId) return icon;
    }
    return std::nullopt;
  }

  platform::testing::TestDevice phone_;
  HANDLE shell_ready_ = nullptr;
  HWND desktop_ = nullptr;
  HANDLE writer_ = nullptr;
  std::unique_ptr<CMyService> service_;
};

TEST_F(BattwatchTest, IconAndStateFollowTheBattery) {
  ASSERT_NO_FATAL_FAILURE(StartService(1, 0));
  struct Step {
    BYTE ac, flag, percent;
    DWORD icon;
    int32_t state;
  };
  const Step steps[] = {
      {0, 1, 100, 6, 6}, {0, 1, 76, 6, 6}, {0, 1, 75, 5, 5}, {0, 0, 51, 5, 5}, {0, 0, 50, 4, 4},
      {0, 0, 26, 4, 4},  {0, 0, 25, 3, 3}, {0, 0, 21, 3, 3}, {0, 2, 20, 2, 2}, {0, 2, 11, 2, 2},
      {0, 2, 10, 1, 1},  {0, 4, 0, 1, 1},
      // Charging without the animation (the charging bit beside high or low too), then on
      // external power only.
      {1, 8, 40, 11, kStateCharging}, {1, 1, 90, 11, kStateExternal}, {1, 9, 90, 11, kStateCharging},
      {1, 1, 90, 11, kStateExternal}, {1, 0x0A, 15, 11, kStateCharging}, {1, 1, 90, 11, kStateExternal},
      // Unknown percent or flag: nothing changes.
      {0, 1, 255, 11, kStateExternal}, {0, 255, 50, 11, kStateExternal},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "AC " << int(s.ac) << " flag " << int(s.flag) << " " << int(s.percent) << " %");
    ASSERT_NO_FATAL_FAILURE(Send(Record(s.ac, s.flag, s.percent)));
    ASSERT_TRUE(WaitUntil([&] { return CurrentState() == static_cast<DWORD>(s.state); }));
    ASSERT_TRUE(WaitUntil([&] { return Tray() && service_->LastIcon() == s.icon; }));
    EXPECT_EQ(service_->CurrIcon(), s.icon);
    EXPECT_EQ(Tray()->callbackMessage, static_cast<UINT>(WM_USER));
  }
  // Written only on a change: a value put there meanwhile stays while the state stays.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"CurrentState", 77);
  ASSERT_NO_FATAL_FAILURE(Send(Record(1, 1, 80)));
  ASSERT_NO_FATAL_FAILURE(Send(Record(0, 1, 60)));
  ASSERT_TRUE(WaitUntil([&] { return CurrentState() == 5; }));
}

TEST_F(BattwatchTest, WithoutTheIconTheStateIsStillWrittenAndShortRecordsAreSkipped) {
  ASSERT_NO_FATAL_FAILURE(StartService(0, 1));
  std::vector<uint8_t> shorter(15, 0);
  shorter[0] = 8;
  ASSERT_NO_FATAL_FAILURE(Send(shorter));
  ASSERT_NO_FATAL_FAILURE(Send(Record(1, 8, 30)));
  ASSERT_TRUE(WaitUntil([&] { return CurrentState() == static_cast<DWORD>(kStateCharging); }));
  EXPECT_FALSE(Tray());
  EXPECT_EQ(service_->CurrIcon(), 11u);
}

TEST_F(BattwatchTest, ThePowerManagersBatteryReachesTheService) {
  ASSERT_NO_FATAL_FAILURE(StartService(1, 0));
  platform::power::Battery battery;
  battery.percent = 55;
  platform::power::SetBattery(battery);
  ASSERT_TRUE(WaitUntil([&] { return CurrentState() == 5; }));
  battery.percent = 40;
  battery.charging = true;
  battery.ac_online = true;
  platform::power::SetBattery(battery);
  ASSERT_TRUE(WaitUntil([&] { return CurrentState() == static_cast<DWORD>(kStateCharging); }));
  EXPECT_EQ(service_->LastIcon(), 11u);
}

TEST_F(BattwatchTest, ChargingAnimatesOneFrameASecondOnTheClock) {
  platform::ManualClock clock;
  ASSERT_NO_FATAL_FAILURE(StartService(1, 1, &clock));
  ASSERT_NO_FATAL_FAILURE(Send(Record(1, 8, 30)));
  ASSERT_TRUE(WaitUntil([&] { return CurrentState() == static_cast<DWORD>(kStateCharging); }));
  ASSERT_TRUE(WaitUntil([&] { return Tray().has_value() && service_->Animating(); }));
  // One frame per second of the clock. A second that passed before the thread began its wait
  // is not seen by it: the clock then moves another second (each second gives at most one frame).
  // The first frame may reach the tray before or after the icon is added: the cycle is counted
  // from the first frame 8.
  std::vector<DWORD> frames;
  for (int second = 0; second < 40 && frames.size() < 6; ++second) {
    const DWORD before = service_->LastIcon();
    clock.Advance(1000);
    for (int i = 0; i < 200 && service_->LastIcon() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const DWORD now = service_->LastIcon();
    if (now != before && (!frames.empty() || now == 8)) frames.push_back(now);
  }
  EXPECT_EQ(frames, (std::vector<DWORD>{8, 9, 10, 11, 7, 8}));
  // On battery the animation stops within a frame and the level icon comes back.
  ASSERT_NO_FATAL_FAILURE(Send(Record(0, 0, 45)));
  clock.Advance(1000);
  ASSERT_TRUE(WaitUntil([&] { return service_->LastIcon() == 4; }));
  // The animation thread has ended: later seconds change nothing.
  ASSERT_TRUE(WaitUntil([&] { return !service_->Animating(); }));
  clock.Advance(3000);
  EXPECT_EQ(service_->LastIcon(), 4u);
}

TEST_F(BattwatchTest, WarningsAreJoinedUntilDismissedOrCharged) {
  ASSERT_NO_FATAL_FAILURE(StartService(1, 0));
  // The power manager's first record (a full battery) empties the list: it must come first.
  ASSERT_TRUE(WaitUntil([&] { return CurrentState() == 6; }));
  auto warning = [] {
    for (const auto& n : platform::ui::Notifications()) {
      if (n.id == kWarningId) return std::optional<platform::ui::Notification>(n);
    }
    return std::optional<platform::ui::Notification>();
  };
  auto fire = [](const char16_t* name) {
    HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
    ASSERT_TRUE(event);
    SetEvent(event);
    CloseHandle(event);
  };
  auto text = [](const char16_t* items, const char16_t* blanks = u" ") {
    return u"<html><body><p>The battery power is insufficient to support your selected" + std::u16string(blanks) +
           u"function (" + items +
           u"). Please disable some functions or plug in AC adaptor then try it again.</p><br></body></html>";
  };
  ASSERT_NO_FATAL_FAILURE(fire(u"VPDWarningSDEvent"));
  ASSERT_TRUE(WaitUntil([&] { return warning() && warning()->html == text(u"SD"); }));
  EXPECT_EQ(warning()->title, u"Main Battery Very Low");
  EXPECT_EQ(warning()->duration, 30u);
  EXPECT_EQ(warning()->flags, 0x0Au);
  EXPECT_EQ(warning()->sink, service_->GetWnd());
  ASSERT_NO_FATAL_FAILURE(fire(u"VPDWarningWLANEvent"));
  ASSERT_TRUE(WaitUntil([&] { return warning()->html == text(u"SD, WLAN", u"  "); }));
  ASSERT_NO_FATAL_FAILURE(fire(u"VPDWarningSDEvent"));
  ASSERT_TRUE(WaitUntil([&] { return warning()->html == text(u"SD, WLAN"); }));
  // 9 % keeps the list, the user's Dismiss empties it.
  ASSERT_NO_FATAL_FAILURE(Send(Record(0, 4, 9)));
  EXPECT_EQ(service_->VPDItems(), u"SD, WLAN");
  ASSERT_TRUE(platform::ui::PressNotificationCommand(warning()->clsid, kWarningId, kCmdDismiss));
  ASSERT_TRUE(WaitUntil([&] { return service_->VPDItems().empty(); }));
  ASSERT_NO_FATAL_FAILURE(fire(u"VPDWarningBTEvent"));
  ASSERT_TRUE(WaitUntil([&] { return service_->VPDItems() == u"BlueTooth"; }));
  // 10 % on battery empties it as well.
  ASSERT_NO_FATAL_FAILURE(Send(Record(0, 2, 10)));
  ASSERT_TRUE(WaitUntil([&] { return service_->VPDItems().empty(); }));
}

TEST_F(BattwatchTest, UnloadsWhileThePowerThreadWaits) {
  ASSERT_NO_FATAL_FAILURE(StartService(1, 1));
  ASSERT_NO_FATAL_FAILURE(Send(Record(1, 8, 30)));
  ASSERT_TRUE(WaitUntil([&] { return Tray().has_value(); }));
  // The power thread waits in its read, the animation runs: Deinit ends both and frees the queue.
  EXPECT_TRUE(service_->Deinit(0));
  EXPECT_FALSE(Tray());
  EXPECT_EQ(service_->Queue(), nullptr);
  service_.reset();
}

}  // namespace
}  // namespace battwatch
