// The service's window on the manual clock: the cradle's downloader run 15 s after the phone was
// cradled, a refused cradle registration tried again from a timer while the window keeps
// answering, the window's messages. The downloader is the recording Rapidfix.exe.
#include "gps/ephemsched/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace gps::ephemsched {
namespace {

std::atomic<int> g_refusals{0};
HRESULT Refuse(REGISTRYNOTIFYCALLBACK, HREGNOTIFY*) {
  ++g_refusals;
  return E_FAIL;
}

class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    service_.reset();
    Service::SetRegistrar(nullptr);
    platform::reg::CloseStore();
  }
  void Start() {
    service_ = std::make_unique<Service>();
    ASSERT_NE(service_->window(), nullptr);
  }
  // Moves the clock on in steps, letting the window's thread serve what each step brought. A
  // thread makes WM_TIMER only once no sent message waits, so after each step the test pauses
  // before its next message; a busy machine may still let a step pass without the timer, which
  // is why the loops below wait for their result over many steps.
  void Advance(uint64_t ms) {
    for (uint64_t done = 0; done < ms; done += 1000) {
      clock_.Advance(std::min<uint64_t>(1000, ms - done));
      SendMessage(service_->window(), WM_NULL, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // What the downloader was started with, once it has recorded it (real time, a limit only).
  std::optional<std::u16string> RanWith(int limit_ms = 30000) {
    for (int waited = 0; waited < limit_ms; waited += 20) {
      const std::u16string v = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"ranWith", u"\x1");
      if (v != u"\x1") return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void Set(const char16_t* key, const char16_t* name, DWORD value) {
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, name, value), ERROR_SUCCESS);
  }

  platform::ManualClock clock_;
  platform::testing::TestDevice device_;
  std::unique_ptr<Service> service_;
};

TEST_F(ServiceTest, CradledRunsTheDownloaderWithCradleAfter15s) {
  Set(kSettingsKey, u"actSync", 1);
  Set(kCradleKey, u"Cradled", 1);
  Start();
  EXPECT_EQ(FindWindow(kWindowClass, kWindowName), service_->window());
  Advance(kScheduleMs + kCradleDelayMs - 2000);  // the watch is on; 15 s not yet over
  EXPECT_FALSE(RanWith(0));
  for (int i = 0; i < 600 && !RanWith(0); ++i) Advance(1000);
  EXPECT_EQ(RanWith(), u"cradle");
}

TEST_F(ServiceTest, ARefusedCradleRegistrationIsTriedAgainWhileTheWindowAnswers) {
  Service::SetRegistrar(Refuse);
  g_refusals = 0;
  Set(kSettingsKey, u"actSync", 1);
  Set(kCradleKey, u"Cradled", 1);
  Start();
  Advance(kScheduleMs);
  for (int i = 0; i < 100 * static_cast<int>(kCradleRetryMs / 1000) && g_refusals.load() < 3; ++i) Advance(1000);
  EXPECT_GE(g_refusals.load(), 3);  // the first try and two more from the retry timer
  // The window still serves its messages.
  SendMessage(service_->window(), WM_USER_SET_REMIND, 0x1A050A0B, 0);
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"RemindTime", u""), u"20260510110000");
  // The registry notification comes back: the next try registers, the downloader follows.
  Service::SetRegistrar(nullptr);
  for (int i = 0; i < 600 && !RanWith(0); ++i) Advance(1000);
  EXPECT_EQ(RanWith(), u"cradle");
}

TEST_F(ServiceTest, TheStartMessageRunsTheDownloaderWithoutArguments) {
  Start();
  SendMessage(service_->window(), kStartDownloader, 20, 513);  // another wParam: nothing
  SendMessage(service_->window(), kStartDownloader, 21, 513);
  EXPECT_EQ(RanWith(), u"");
  // WM_USER_SET_CRADLE 0 stops the watch and stores actSync 0.
  SendMessage(service_->window(), WM_USER_SET_CRADLE, 0, 0);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"actSync", 7), 0u);
  SendMessage(service_->window(), WM_USER_SET_CRADLE, 1, 0);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"actSync", 7), 1u);
}

TEST(ServiceEntryTest, InitStartsOneServiceAndItMayNotBeUnloaded) {
  platform::ManualClock clock;
  platform::testing::TestDevice device;
  EXPECT_TRUE(EPZ_Init(1));
  EXPECT_EQ(FindWindow(kWindowClass, kWindowName), nullptr);
  EXPECT_TRUE(EPZ_Init(0));
  HWND window = FindWindow(kWindowClass, kWindowName);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(EPZ_Init(2));
  EXPECT_EQ(FindWindow(kWindowClass, kWindowName), window);  // no second one
  DWORD can_deinit = 1;
  EXPECT_TRUE(EPZ_IOControl(0, 0x104003C, nullptr, 0, reinterpret_cast<PBYTE>(&can_deinit), 4, nullptr));
  EXPECT_EQ(can_deinit, 0u);
  EXPECT_TRUE(EPZ_IOControl(0, 0x1040004, nullptr, 0, nullptr, 0, nullptr));
  EPZ_Unload();
  EXPECT_EQ(FindWindow(kWindowClass, kWindowName), nullptr);
  platform::reg::CloseStore();
}

}  // namespace
}  // namespace gps::ephemsched
