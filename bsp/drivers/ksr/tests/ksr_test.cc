// The system-services driver: its threads on the manual clock (the flush server's 1001 ms gap,
// the power-state watchdog's 3 s, the key presser's bursts), the IOCTL table, and the radio
// reset through the real DEX1: against the simulated modem in an in-process device manager
// (a request from another process is refused, one during a restart is dropped).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/drivers/ksr/src/services.h"
#include "bsp/ksr/ksr.h"
#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/dex_responder.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::ksr;

// Polls in real time, at most 1000 rounds of 10 ms, so the manual clock does not affect it. The
// closing call of `done` counts a condition that came true during the last sleep. Because `done`
// runs again after a success, it should test something that stays true.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// `keys_mutex_` and `keys_` are declared after `services_` and so would be destroyed before it.
// TearDown therefore destroys the services explicitly, while the state their key callback writes
// to still exists.
class KsrTest : public ::testing::Test {
 protected:
  void TearDown() override {
    services_.reset();
    platform::reg::CloseStore();
  }
  // Kept apart from SetUp so that a test can first seed the registry, the driver globals or the
  // board registers that the services' threads read once they run.
  void Start() {
    services_ = std::make_unique<SystemServices>([this](uint8_t vk, DWORD flags) {
      // The callback does not run on the test's thread, so every access to `keys_` takes this
      // lock, including the check at the end of the presser test.
      std::lock_guard lock(keys_mutex_);
      keys_.push_back({vk, flags});
    });
  }
  // CreateEvent on a name that already exists opens that same object, which is how the signal
  // reaches the services. The data goes in before SetEvent because a waiter may wake and read it
  // at once.
  void SetEventWithData(const char16_t* name, DWORD data) {
    platform::UniqueHandle event(CreateEvent(nullptr, FALSE, FALSE, name));
    SetEventData(event.get(), data);
    SetEvent(event.get());
  }
  // Blocks until thread `id` waits again (its wait has taken its deadline).
  static void Blocked(DWORD id) { platform::testing::WaitUntilBlocked(id); }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  platform::DebugCapture capture_;
  std::unique_ptr<SystemServices> services_;
  std::mutex keys_mutex_;
  std::vector<std::pair<uint8_t, DWORD>> keys_;
};

TEST_F(KsrTest, EveryOtherCodeFails) {
  Start();
  DWORD returned = 0;
  // Clears the last error so that the check below cannot pass on a value left by an earlier call.
  SetLastError(0);
  EXPECT_FALSE(services_->IoControl(0x1234, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(capture_.Contains("+KSR_IOControl : dwCode = 0x1234"));
}

// Timeline: the first flush at 0 ms, a request at 500 ms that is counted but not flushed, and a
// request at 500 + 501 = 1001 ms that flushes again.
TEST_F(KsrTest, TwoFlushRequests500msApartGiveOneFlush) {
  // Seeded before Start so that the flush finds bit 0x80 set and its write-back can be recognised
  // in the write log.
  board::SetCpldReadBack(8, 0x80);
  Start();
  SetEventWithData(kForceFlushEvent, 0);
  ASSERT_TRUE(Eventually([this] { return services_->Flushes() == 1; }));
  EXPECT_TRUE(capture_.Contains("+FSFlushThrd: CeFsIoControl++"));
  EXPECT_TRUE(capture_.Contains("-FSFlushThrd: CeFsIoControl--"));
  bool group4 = false;
  for (const auto& w : board::WriteLog()) group4 = group4 || (w.address == board::kCpldBase + 8 && (w.value & 0x80));
  EXPECT_TRUE(group4) << "the set bit 0x80 of group 4 is written back";
  clock_.Advance(500);
  SetEventWithData(kForceFlushEvent, 0);
  // Waits until the request has been counted. Checking the flush count straight after SetEvent
  // could pass merely because the thread had not run yet.
  ASSERT_TRUE(Eventually([this] { return services_->FlushRequests() == 2; }));
  EXPECT_EQ(services_->Flushes(), 1u) << "500 ms after the last flush";
  clock_.Advance(501);
  SetEventWithData(kForceFlushEvent, 0);
  ASSERT_TRUE(Eventually([this] { return services_->FlushRequests() == 3; }));
  EXPECT_TRUE(Eventually([this] { return services_->Flushes() == 2; }));
}

// Timeline: changes at 0 ms and 2000 ms, no dump at 4500 ms, and one at 5100 ms, which is 3100 ms
// after the second change. The second change must restart the 3 s period, or a dump would already
// show at 4500 ms.
TEST_F(KsrTest, SecondStateChangeWithin3sLeavesOneCallStack) {
  Start();
  ASSERT_TRUE(Eventually([this] { return services_->WatchdogThreadId() != 0; }));
  // A recognisable thread id: it comes back as ABCD in the timeout line and as 0000ABCD in the
  // call-stack header checked below.
  bsp::Store(bsp::Globals().PowerStateSetterThread, 0xABCDu);
  SetEventWithData(kPowerStateEvent, 4);
  ASSERT_TRUE(Eventually([this] { return services_->StateChanges() == 1; }));
  // The clock may move only once the watchdog is waiting again. Advanced earlier, the wait would
  // take its deadline from the later time and the sums above would no longer hold.
  Blocked(services_->WatchdogThreadId());
  clock_.Advance(2000);
  SetEventWithData(kPowerStateEvent, 0);
  ASSERT_TRUE(Eventually([this] { return services_->StateChanges() == 2; }));
  Blocked(services_->WatchdogThreadId());
  clock_.Advance(2500);
  Blocked(services_->WatchdogThreadId());
  EXPECT_EQ(services_->WatchdogDumps(), 0u) << "4.5 s after the first change, 2.5 s after the second";
  clock_.Advance(600);
  ASSERT_TRUE(Eventually([this] { return services_->WatchdogDumps() == 1; }));
  // Five more full periods pass without a state change; the count must stay at one, so a timeout
  // is reported once and not repeated.
  for (int i = 0; i < 5; ++i) {
    Blocked(services_->WatchdogThreadId());
    clock_.Advance(3000);
  }
  EXPECT_EQ(services_->WatchdogDumps(), 1u);
  EXPECT_TRUE(capture_.Contains("DbgLog: State changed from D0 to D4"));
  EXPECT_TRUE(capture_.Contains("DbgLog: State changed from D4 to D0"));
  EXPECT_TRUE(capture_.Contains("DbgLog: Watch Dog Timeout!! State D0 (ABCD)"));
  EXPECT_TRUE(capture_.Contains(">> Thrd:0000ABCD("));
  EXPECT_TRUE(capture_.Contains(">> End of CallStack <<"));
}

TEST_F(KsrTest, ZeroPressesKeepThePresserIdle) {
  // Both values are written before Start, so they count as present; the settings left out here are
  // the ones expected to appear with defaults.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"CWMNum", 0);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"MainTSlot", 5000);
  Start();
  ASSERT_TRUE(Eventually([] {
    return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"FEnable", 0) == 1;
  })) << "missing settings are written with their defaults";
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"SecTSlot", 0), kDefaultSecondSlotMs);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"isHopperRunning", 1);
  ASSERT_TRUE(Eventually([this] { return services_->PresserWaiting(); }));
  // Lets 25 s of manual time pass in steps of 5000 ms, waiting for the thread to block after each
  // step so that it has acted on the new time before the counts are read.
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(5000);
    Blocked(services_->PresserThreadId());
  }
  EXPECT_EQ(services_->Presses(), 0u);
  EXPECT_TRUE(services_->PresserWaiting());

  // The count is changed while the services run: the presser has to leave its idle wait without a
  // restart.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"CWMNum", 2);
  ASSERT_TRUE(Eventually([this] { return !services_->PresserWaiting(); }));
  // Steps the clock by one second at a time until two presses are counted. The limit of 200 steps
  // makes a stuck presser fail the assertion below instead of hanging the test.
  for (int i = 0; i < 200 && services_->Presses() < 2; ++i) {
    Blocked(services_->PresserThreadId());
    clock_.Advance(1000);
  }
  ASSERT_EQ(services_->Presses(), 2u);
  std::lock_guard lock(keys_mutex_);
  // Two presses of four key events each give at least eight entries; only the first four are
  // compared, as one complete press with F6 nested inside the Windows key.
  ASSERT_GE(keys_.size(), 8u);
  const std::vector<std::pair<uint8_t, DWORD>> one = {
      {kVkWindows, 0x4}, {kVkF6, 0x4}, {kVkF6, 0x6}, {kVkWindows, 0x6}};
  EXPECT_EQ(std::vector(keys_.begin(), keys_.begin() + 4), one);
}

// Every value is seeded before Start because the dump is taken from the state the services find.
// Each one reappears in its own form: 72 as CFG 0x0048, 0x5A as the CPLD line, 0xBEEF in slot 1 as
// "Info 1:0000BEEF". GPIO 6 is left unseeded for comparison.
TEST_F(KsrTest, BoardStatusDump) {
  auto& g = bsp::Globals();
  bsp::Store(g.DebugSwitches1, kFlagBoardStatus);
  bsp::Store(g.GpioConfigShadow[62], 72u);
  bsp::Store(g.GpioConfigShadow[30], 1u);
  bsp::Store(g.CpldShadow[3], 0x5Au);
  bsp::Store(g.StackDumpThreads[1], 0xBEEFu);
  board::Write32(0xB2B00810, 1u << 5);  // GPIO 5: output, high
  board::Write32(0xB2B00800, 1u << 5);
  Start();
  // The GPIO and CPLD lines below are checked without polling, so this wait has to come first. The
  // call-stack line has a wait of its own.
  ASSERT_TRUE(Eventually([this] { return capture_.Contains("###########################"); }));
  EXPECT_TRUE(capture_.Contains("GPIO062  A(NP)  CFG: 0x0048"));
  EXPECT_TRUE(capture_.Contains("GPIO030  I(PD)  CFG: 0x0001"));
  EXPECT_TRUE(capture_.Contains("GPIO005  O(HI)  CFG: 0x0000"));
  EXPECT_TRUE(capture_.Contains("GPIO006  I(NP)  CFG: 0x0000"));
  EXPECT_TRUE(capture_.Contains("CPLD GPO: 0x5A"));
  EXPECT_TRUE(Eventually([this] { return capture_.Contains(">>>[Callstack Info 1:0000BEEF]<<<"); }));
}

// KSR1: and DEX1: in an in-process device manager over the simulated modem, on the real clock.
class RadioResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(BOARDKIT_REG, &error), ERROR_SUCCESS) << error.message;
    ASSERT_EQ(platform::reg::ImportFile(KSR_REG, &error), ERROR_SUCCESS) << error.message;
    // Removes the other drivers' keys that the imported files may bring, leaving the two drivers
    // that LoadAll is expected to report.
    for (const char16_t* other : {u"Drivers\\BuiltIn\\I2C", u"Drivers\\BuiltIn\\ZYL", u"Drivers\\BuiltIn\\MIS"}) {
      RegDeleteKey(HKEY_LOCAL_MACHINE, other);
    }
    board::ResetDexSlotTable(8);
    responder_.emplace();
    responder_->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
    responder_->SetRestartReadyDelay(0);
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 2u);
    ksr_ = CreateFile(u"KSR1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ksr_, INVALID_HANDLE_VALUE);
    // Holds each test back until the reset thread reports that it is waiting, so that no request
    // is made before it is ready.
    ASSERT_TRUE(Eventually([this] { return capture_.Contains("RadioResetThread wait request..."); }));
  }
  // Undone in reverse order: the handle first, then the manager with its drivers, then the
  // simulated modem those drivers talk to, and the registry store last.
  void TearDown() override {
    if (ksr_ != INVALID_HANDLE_VALUE) CloseHandle(ksr_);
    manager_.reset();
    responder_.reset();
    platform::reg::CloseStore();
  }
  bool RestartPosted() {
    // The command number is the low byte of the command word, so the upper bits are masked off
    // before the comparison.
    for (const auto& p : responder_->Posted()) {
      if ((p.command_word & 0xFF) == board::kDexRestartCommand) return true;
    }
    return false;
  }
  BOOL Reset() { return DeviceIoControl(ksr_, kIoctlRadioReset, nullptr, 0, nullptr, 0, nullptr, nullptr); }

  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  std::optional<board::DexResponder> responder_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE ksr_ = INVALID_HANDLE_VALUE;
};

TEST_F(RadioResetTest, RequestRestartsTheSimulatedModem) {
  ASSERT_TRUE(Reset());
  EXPECT_TRUE(Eventually([this] { return RestartPosted(); }));
  EXPECT_TRUE(capture_.Contains("RadioResetThread got request"));
  EXPECT_TRUE(Eventually([] { return bsp::Load(bsp::Globals().DexRestartState) == 0; }))
      << "the modem came back";
  EXPECT_FALSE(capture_.Contains("IOCTL_DEX_RESTART_ARM9 failed"));
}

// A word of 1 stands for a restart in progress. The IOCTL still answers TRUE; the dropped request
// shows only in the trace and in the absence of a posted restart command.
TEST_F(RadioResetTest, NoIoctlWhileTheHandshakeWordIsSet) {
  bsp::Store(bsp::Globals().DexRestartState, 1u);
  ASSERT_TRUE(Reset());
  EXPECT_TRUE(Eventually([this] { return capture_.Contains("status incorrect. Skip this request."); }));
  EXPECT_FALSE(RestartPosted());
}

TEST_F(RadioResetTest, AnotherProcessChangesNothing) {
  // Opens the manager's socket, without which the client process could not reach KSR1: in this
  // process.
  ASSERT_TRUE(manager_->Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcess(u"\\Windows\\ksr_client.exe", u"radio-reset", nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, nullptr, &info));
  platform::UniqueHandle process(info.hProcess);
  CloseHandle(info.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  // The client exits with its last error, so 5 means that the driver refused the request. A wrong
  // argument would give 200 and a failed open 300.
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  manager_->Stop();
  // The named event of old reaches nobody either.
  platform::UniqueHandle old(CreateEvent(nullptr, FALSE, FALSE, u"ZYL_RADIO_RESET"));
  SetEvent(old.get());
  EXPECT_TRUE(capture_.Contains("request of process"));
  EXPECT_FALSE(capture_.Contains("RadioResetThread got request"));
  EXPECT_FALSE(RestartPosted());
}

}  // namespace
