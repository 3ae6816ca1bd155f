// The framework's life cycle in both editions: the start-up waits, the hidden window and its
// loop on the start-up thread, the "Keep" answer, a clean stop at unload (also in the middle of
// a wait), names and keys, the ready event and the run counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "radio/services/framework/service.h"

namespace services {
namespace {

// Runs a HAL_CServiceWnd through its life on a test device: registry values go in, Init starts a
// thread, that thread creates the hidden window and serves its messages, and Deinit takes it all
// down. The fixture supplies the device, the ready API set and the shell event, while a subclass
// records thread ids and signals when Create has run. Tests that call Init write their start-up
// values first, then wait for the window or for the thread to block, because both happen on
// another thread.
constexpr UINT kPing = WM_USER + 1;

class TestService : public HAL_CServiceWnd {
 public:
  TestService(std::u16string_view name, Edition edition) : HAL_CServiceWnd(name, edition) {
    SetModule(GetModuleHandle(nullptr));
  }
  LRESULT v_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // Answered here with 42, without the base. SendMessage returns only after this has run, so the
    // test can read ping_thread without a lock.
    if (msg == kPing) {
      ping_thread = GetCurrentThreadId();
      return 42;
    }
    return HAL_CServiceWnd::v_WndProc(hwnd, msg, wParam, lParam);
  }
  HWND Create(const char16_t* class_name = nullptr, const char16_t* window_name = nullptr) override {
    HWND hwnd = HAL_CServiceWnd::Create(class_name, window_name);
    // A second set_value on a promise throws, yet the life-cycle test calls Create again; the
    // exchange lets just the first call through. It also signals when Create gave null, so a
    // waiter does not sit out its 10 seconds.
    if (!created_set_.exchange(true)) created_.set_value();
    return hwnd;
  }
  // Bounded (real time) wait for the start-up thread's Create; the window or null.
  HWND WaitForWindow() {
    if (created_future_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
    return GetWnd();
  }
  BOOL Destroy() override {
    if (GetWnd()) destroy_thread = GetCurrentThreadId();
    return HAL_CServiceWnd::Destroy();
  }
  DWORD ping_thread = 0;
  DWORD destroy_thread = 0;

 private:
  std::promise<void> created_;
  // Taken from created_ during construction, so created_ must stay declared above it.
  std::future<void> created_future_ = created_.get_future();
  std::atomic<bool> created_set_{false};
};

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetApiReady(SH_SERVICES, true);
    // Manual-reset and already signalled: the start-up's shell wait passes at once and the event
    // stays set.
    shell_ready_ = CreateEvent(nullptr, TRUE, TRUE, u"SYSTEM/ShellAPIReady");
  }
  // The process holds the set for its device: let go before the device does.
  void TearDown() override {
    CloseHandle(shell_ready_);
    platform::SetApiReady(SH_SERVICES, false);
    platform::reg::CloseStore();  // the next test of the process has a device of its own
  }
  static void Set(const char16_t* name, DWORD value) {
    // A failed ASSERT leaves only this helper; the test is marked failed but runs on.
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Services\\Frame", name, value), ERROR_SUCCESS);
  }
  static void SetText(const char16_t* name, std::u16string_view value) {
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Services\\Frame", name, value), ERROR_SUCCESS);
  }
  platform::testing::TestDevice device_;
  HANDLE shell_ready_ = nullptr;
};

TEST_F(Framework, LifeCycleOfTheCurrentEdition) {
  SetText(u"Log", u"\\frame.log");
  Set(u"InitDelay", 0);
  SetText(u"WaitEvent", u"");
  TestService service(u"Frame", Edition::kCurrent);
  EXPECT_EQ(service.GetRegKey(), u"Services\\Frame");
  EXPECT_EQ(service.ClassName(), u"HAL_CServiceWnd::Frame");
  ASSERT_TRUE(service.Init(0));
  HWND hwnd = service.WaitForWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindow(u"HAL_CServiceWnd::Frame", u"Frame"), hwnd);
  EXPECT_FALSE(GetWindowLong(hwnd, GWL_STYLE) & WS_VISIBLE);
  EXPECT_NE(service.Atom(), 0);
  // The window's procedure runs on the start-up thread, from its message loop.
  EXPECT_EQ(SendMessage(hwnd, kPing, 0, 0), 42);
  EXPECT_EQ(service.ping_thread, service.InitThreadId());
  EXPECT_EQ(service.Create(), hwnd);  // a second Create gives the same window

  // The non-zero filling tells the cases apart: a refused query leaves out[0] at 1, an accepted
  // one turns all six bytes to zero.
  uint8_t out[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(service.IOControl(0, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ(out[0], 1);
  Set(u"Keep", 1);
  EXPECT_TRUE(service.IOControl(0, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string(6, '\0'));
  EXPECT_FALSE(service.IOControl(0, 0x01040004, nullptr, 0, out, sizeof out, nullptr));
  // Text counts as no Keep in the current edition, while the older edition accepts the same value.
  SetText(u"Keep", u"yes");
  EXPECT_FALSE(service.IOControl(0, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_TRUE(service.Open(1, 2, 3));
  EXPECT_EQ(service.Read(1, out, 6), 0u);

  EXPECT_TRUE(service.Deinit(0));
  EXPECT_FALSE(IsWindow(hwnd));
  // A window can be destroyed only by the thread that created it, so Deinit has to get the
  // start-up thread to do it.
  EXPECT_EQ(service.destroy_thread, service.InitThreadId());
  EXPECT_EQ(service.GetWnd(), nullptr);
  EXPECT_EQ(service.Atom(), 0);
  EXPECT_FALSE(service.Destroy());  // nothing left

  std::ifstream log(*platform::Device::Current().MapPath(u"\\frame.log"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The length is given because the text holds zero bytes, at which a plain C string would end: 5
  // characters of 2 bytes make 10.
  EXPECT_NE(bytes.find(std::string("I\0n\0i\0t\0(\0", 10)), std::string::npos);
  // Eight characters make 16 bytes. The literal is split before the 1, as \01 would be read as a
  // single octal escape.
  EXPECT_NE(bytes.find(std::string("K\0e\0e\0p\0 \0=\0 \0" "1\0", 16)), std::string::npos);
}

TEST_F(Framework, StartUpWaitsForTheShellEventAndStopsCleanlyInTheWait) {
  Set(u"InitDelay", 0);
  SetText(u"WaitEvent", u"Frame/NotYet");
  TestService service(u"Frame", Edition::kCurrent);
  ASSERT_TRUE(service.Init(0));
  // Deinit must meet the thread inside its wait; without this check it could arrive earlier and
  // prove nothing about the wait.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(service.InitThreadId()));
  EXPECT_EQ(service.GetWnd(), nullptr);
  // Unloading while the thread waits for an event that does not exist ends it at once.
  EXPECT_TRUE(service.Deinit(0));
  EXPECT_EQ(service.GetWnd(), nullptr);
  EXPECT_EQ(FindWindow(u"HAL_CServiceWnd::Frame", nullptr), nullptr);
}

TEST_F(Framework, TheNamedEventReleasesTheStartUp) {
  Set(u"InitDelay", 0);
  SetText(u"WaitEvent", u"Frame/Go");
  // Created unsignalled before Init, so it exists by the time the start-up thread looks for it.
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, u"Frame/Go");
  TestService service(u"Frame", Edition::kCurrent);
  ASSERT_TRUE(service.Init(0));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(service.InitThreadId()));
  EXPECT_EQ(service.GetWnd(), nullptr);
  SetEvent(go);
  EXPECT_NE(service.WaitForWindow(), nullptr);
  EXPECT_TRUE(service.Deinit(0));
  CloseHandle(go);
}

TEST_F(Framework, OlderEditionSkipsTheShellWaitAndReadsAnyType) {
  SetText(u"WaitEvent", u"Frame/Never");
  Set(u"InitDelay", 0);
  TestService service(u"Frame", Edition::kOlder);
  ASSERT_TRUE(service.Init(0));
  ASSERT_NE(service.WaitForWindow(), nullptr);
  // The text starts with the bytes 79 00 65 00, which read as a DWORD give 0x00650079, so Keep
  // counts as set.
  SetText(u"Keep", u"yes");  // first four bytes non-zero
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_TRUE(service.IOControl(0, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ(out[0], 0);
  service.SetReadyEvent(TRUE);
  EXPECT_EQ(service.ReadyEvent(), nullptr);
  EXPECT_TRUE(service.Deinit(0));
  EXPECT_EQ(service.GetWnd(), nullptr);
}

TEST_F(Framework, InitDelayHoldsTheWindowBack) {
  platform::ManualClock clock;
  Set(u"InitDelay", 5000);
  TestService service(u"Frame", Edition::kOlder);
  ASSERT_TRUE(service.Init(0));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(service.InitThreadId()));
  clock.Advance(4000);
  // Advance may wake the thread to look at the time; once it blocks again, the null window below
  // is a settled result for 4000 of 5000 ms.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(service.InitThreadId()));
  EXPECT_EQ(service.GetWnd(), nullptr);
  EXPECT_EQ(service.InitDelay(), 5000u);
  // 4000 + 1000 reaches the 5000 ms exactly, which is enough to release the start-up.
  clock.Advance(1000);
  EXPECT_NE(service.WaitForWindow(), nullptr);
  EXPECT_TRUE(service.Deinit(0));
}

TEST_F(Framework, NamesKeysAndTheReadyEvent) {
  // Longer than the 32 characters kept in the registry key; the class and window names carry all
  // 40.
  std::u16string forty(40, u'n');
  TestService named(forty, Edition::kCurrent);
  EXPECT_EQ(named.GetRegKey(), u"Services\\" + std::u16string(32, u'n'));
  EXPECT_EQ(named.ClassName(), u"HAL_CServiceWnd::" + forty);
  EXPECT_EQ(named.WindowName(), forty);
  EXPECT_EQ(named.InitDelay(), kDefaultInitDelayMs);

  TestService unnamed(u"", Edition::kCurrent);
  EXPECT_EQ(unnamed.GetRegKey(), u"");

  TestService service(u"Frame", Edition::kCurrent);
  service.SetReadyEvent(TRUE);
  ASSERT_NE(service.ReadyEvent(), nullptr);
  HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"Services/Frame");
  ASSERT_NE(opened, nullptr);
  // A timeout of 0 only looks at the state: the event must be signalled already.
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  CloseHandle(opened);
  service.SetReadyEvent(FALSE);
  EXPECT_EQ(service.ReadyEvent(), nullptr);
}

TEST_F(Framework, RunCountersNeedTheirKey) {
  // Counted nowhere: the key is missing, and the open below shows that this call did not make it.
  HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"StartCount");
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\_Log_", 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\_Log_", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"StartCount");
  HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"StartCount");
  HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"EndCount");
  // Three StartCount calls were made but the first had no key, so 2 remain. The value name joins
  // both arguments with an underscore.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\_Log_", u"Battwatch_StartCount", 0), 2u);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\_Log_", u"Battwatch_EndCount", 0), 1u);
}

}  // namespace
}  // namespace services
