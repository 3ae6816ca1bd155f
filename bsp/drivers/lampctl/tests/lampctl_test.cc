// LED1: loaded by an in-process device manager beside DEX1:, over the simulated board (the CPLD's
// system-LED register, group 0) and its data-exchange responder.
//
// Covered: the IOCTL table (results and last errors, the old RIL code refused), the priority
// table (a higher class takes over and gives back, a new behaviour of the same class), the
// concurrent table with controller 2's status word and patterns, forced and manufacturing
// requests with the test flag, the vibrator through DEX1: (and a refused one), power-down's
// record and power-up's restore, the LED1: client's code filter, and clients on several threads
// at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/lampctl/lampctl.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::lampctl;
using board::DexAnswer;
using board::DexRule;

class LampctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {BOARDKIT_REG, LAMPCTL_REG}) {
      platform::reg::ImportError error;
      ASSERT_EQ(platform::reg::ImportFile(file, &error), ERROR_SUCCESS) << error.message;
    }
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"PollLimit", 1000000);
    board::ResetDexSlotTable(4);
    responder_.emplace();
    responder_->SetDefault(DexRule{DexAnswer::kDone, false, 0, 0});
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_GE(manager_->LoadAll(), 2u);
    led_ = CreateFile(u"LED1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(led_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (led_ != INVALID_HANDLE_VALUE) CloseHandle(led_);
    manager_.reset();
    responder_.reset();
    platform::reg::CloseStore();
  }

  struct Call {
    BOOL ok;
    DWORD error;
  };
  Call Ioctl(DWORD code, void* in, DWORD in_length) {
    SetLastError(0);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(led_, code, in, in_length, nullptr, 0, &returned, nullptr);
    return {ok, ok ? 0 : GetLastError()};
  }
  Call Set(uint32_t code) {
    LampctlRequest request{code, 0, 0, 0, 0};
    return Ioctl(IOCTL_LAMPCTL_SETLED, &request, sizeof request);
  }
  static uint32_t Register() { return bsp::Load(bsp::Globals().CpldShadow[0]); }
  // Controller 1's behaviour (bits 4-6), -1 while it is not enabled.
  static int Behaviour() { return (Register() & 0x80) ? static_cast<int>((Register() >> 4) & 7) : -1; }
  static uint32_t Pattern() { return Register() & 0x0F; }

  platform::testing::TestDevice device_;
  std::optional<board::DexResponder> responder_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE led_ = INVALID_HANDLE_VALUE;
};

TEST_F(LampctlTest, IoctlTable) {
  LampctlRequest request{0x00020001, 0x77, 0, 0, 0};
  struct Row {
    const char* legend;
    DWORD code;
    bool with_input;
    DWORD in_length;
    BOOL ok;
    DWORD error;
  } rows[] = {
      {"set LED", IOCTL_LAMPCTL_SETLED, true, 20, TRUE, 0},
      {"set LED without a record", IOCTL_LAMPCTL_SETLED, false, 0, FALSE, ERROR_INVALID_PARAMETER},
      {"set LED with 19 bytes", IOCTL_LAMPCTL_SETLED, true, 19, FALSE, ERROR_INVALID_PARAMETER},
      {"status", IOCTL_LAMPCTL_GET_STATUS, true, 20, TRUE, 0},
      {"test init", IOCTL_MFG_LEDTESTINIT, true, 20, TRUE, 0},
      {"test deinit", IOCTL_MFG_LEDTESTDEINIT, true, 20, TRUE, 0},
      {"manufacturing LED of 8 bytes", IOCTL_MFG_SETLED, true, 8, TRUE, 0},
      {"manufacturing LED of 7 bytes", IOCTL_MFG_SETLED, true, 7, FALSE, ERROR_INVALID_PARAMETER},
      {"vibrator with an LED code", IOCTL_LAMPCTL_SETVIBRATOR, true, 20, FALSE, ERROR_NOT_SUPPORTED},
      {"the RIL driver's old LED code", 0x00220004, true, 20, FALSE, ERROR_NOT_SUPPORTED},
      {"unknown code", 0x80020020, true, 20, FALSE, ERROR_NOT_SUPPORTED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    request.status = 0x77;
    const Call call = Ioctl(row.code, row.with_input ? &request : nullptr, row.in_length);
    EXPECT_EQ(call.ok, row.ok);
    EXPECT_EQ(call.error, row.error);
    if (row.code == IOCTL_LAMPCTL_GET_STATUS) {
      EXPECT_EQ(request.status, kLampStatus);
    }
  }
  EXPECT_TRUE(responder_->Posted().empty());  // no vibrator command went out
}

TEST_F(LampctlTest, PriorityTable) {
  EXPECT_EQ(Behaviour(), 0);  // Init switched everything off
  struct Step {
    uint32_t code;
    int behaviour;
  } steps[] = {
      {0x00080001, 4},
      {0x00020001, 6},  // class 0x0002 ranks first
      {0x00020000, 4},  // and gives 0x00080001 back
      {0x00040004, 5},
      {0x00040008, 6},  // same class, new behaviour
      {0x00020002, 6},  // not a code of the manager: ignored
      {0x00040000, 4},
      {0x00220002, 1},  // class 0x0022 above 0x0008, variant 0
      {0x00220001, 3},
      {0x00220000, 4},
      {0x00080000, 0},  // nothing left
      {0x00080000, 0},  // an idle class off changes nothing
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.code);
    const Call call = Set(step.code);
    EXPECT_TRUE(call.ok);
    EXPECT_EQ(Behaviour(), step.behaviour);
  }
}

TEST_F(LampctlTest, ConcurrentTable) {
  struct Step {
    uint32_t code;
    uint32_t pattern;
  } steps[] = {
      {0x00200001, 1},  // S = 1
      {0x00800001, 6},  // S = 5: LED2 and the GPS pair
      {0x00800001, 6},  // already active: nothing
      {0x00400001, 7},  // S = 7
      {0x00200000, 5},  // S = 6
      {0x00800000, 2},  // S = 2
      {0x00400000, 0},  // S = 0: no pattern
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.code);
    EXPECT_TRUE(Set(step.code).ok);
    EXPECT_EQ(Pattern(), step.pattern);
  }
  // The priority table's controller is left alone.
  EXPECT_EQ(Behaviour(), 0);
}

TEST_F(LampctlTest, ForcedAndManufacturingRequests) {
  LampctlRequest force{0, 0, 3, 1, 0};
  EXPECT_TRUE(Ioctl(IOCTL_LAMPCTL_FORCE_SETLED, &force, sizeof force).ok);
  EXPECT_EQ(Pattern(), 10u);  // LED3 steady: S = 10
  const Call refused = Set(0x00080001);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Behaviour(), 0);

  struct Mfg {
    uint32_t led, state;
    int behaviour;
  } mfg[] = {{4, 2, 6}, {4, 1, 3}, {1, 2, 4}, {0, 1, 2}, {0, 0, 0}, {9, 1, 0}};
  for (const auto& row : mfg) {
    SCOPED_TRACE(row.led * 10 + row.state);
    MfgLedRequest request{row.led, row.state};
    EXPECT_TRUE(Ioctl(IOCTL_MFG_SETLED, &request, sizeof request).ok);
    EXPECT_EQ(Behaviour(), row.behaviour);
  }
  LampctlRequest none{};
  EXPECT_TRUE(Ioctl(IOCTL_MFG_LEDTESTDEINIT, &none, sizeof none).ok);
  EXPECT_TRUE(Set(0x00080001).ok);
  EXPECT_EQ(Behaviour(), 4);
}

TEST_F(LampctlTest, VibratorThroughDex) {
  LampctlRequest on{kVibratorOn, 0, 0, 0, 0};
  LampctlRequest off{kVibratorOff, 0, 0, 0, 0};
  EXPECT_TRUE(Ioctl(IOCTL_LAMPCTL_SETVIBRATOR, &on, sizeof on).ok);
  EXPECT_EQ(bsp::Load(bsp::Globals().VibratorState), 1u);
  EXPECT_TRUE(Ioctl(IOCTL_LAMPCTL_SETVIBRATOR, &off, sizeof off).ok);
  EXPECT_EQ(bsp::Load(bsp::Globals().VibratorState), 0u);
  auto posted = responder_->Posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].command_word, 23u);
  EXPECT_EQ(posted[1].command_word, 24u);

  // A modem that refuses: the failure reaches the caller and the state stays.
  responder_->SetDefault(DexRule{DexAnswer::kRefused, false, 0, 0});
  const Call refused = Ioctl(IOCTL_LAMPCTL_SETVIBRATOR, &on, sizeof on);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(bsp::Load(bsp::Globals().VibratorState), 0u);
}

TEST_F(LampctlTest, PowerDownRecordsAndPowerUpRestores) {
  for (uint32_t code : {0x00080001u, 0x00040004u, 0x00400001u}) ASSERT_TRUE(Set(code).ok);
  EXPECT_EQ(Behaviour(), 5);
  EXPECT_EQ(Pattern(), 2u);
  platform::devices::SetPowerState(false);
  EXPECT_EQ(bsp::Load(bsp::Globals().LedRestoreMask), 0x28);  // bits of 0x00040004, 0x00080001
  EXPECT_EQ(Pattern(), 0u);                                    // LED3 went off
  // The restore fills the table without driving the LEDs; the next request shows it.
  bsp::CpldWriteGroup(0, 0xFF, 0);
  platform::devices::SetPowerState(true);
  EXPECT_EQ(Register(), 0u);
  EXPECT_TRUE(Set(0x00040000).ok);
  EXPECT_EQ(Behaviour(), 4);  // 0x00080001 was restored
}

TEST_F(LampctlTest, ClientSendsOnlyServedCodes) {
  EXPECT_FALSE(LampctlSend(0x00020002));
  EXPECT_FALSE(LampctlSend(0x00040001));
  EXPECT_EQ(Behaviour(), 0);
  EXPECT_TRUE(LampctlSend(0x00020001));
  EXPECT_EQ(Behaviour(), 6);
  EXPECT_TRUE(LampctlSend(kVibratorOn));
  EXPECT_EQ(bsp::Load(bsp::Globals().VibratorState), 1u);
  struct Row {
    uint32_t code;
    bool served;
  } rows[] = {{0x00020000, true},  {0x00020001, true},  {0x00020002, false}, {0x00040000, true},
              {0x00040004, true},  {0x00040005, false}, {0x00080002, true},  {0x00080003, false},
              {0x00220002, true},  {0x00400001, true},  {0x00800002, false}, {0x01FFFFFF, false},
              {0x02000000, true},  {0x02000001, true},  {0x02000002, false}};
  for (const auto& row : rows) EXPECT_EQ(IsLampctlClientCode(row.code), row.served) << row.code;
}

TEST_F(LampctlTest, ClientsAtOnce) {
  // Each thread switches its own concurrent class on and off; the manager's table and
  // controller 2's status word must come out as if the requests had come one at a time.
  constexpr uint32_t kClasses[] = {0x0020, 0x0040, 0x0080};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (uint32_t cls : kClasses) {
    threads.emplace_back([cls, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (!LampctlSend(cls << 16 | 1) || !LampctlSend(cls << 16)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Pattern(), 0u);
  EXPECT_TRUE(Set(0x00200001).ok);
  EXPECT_EQ(Pattern(), 1u);  // S was 0: only LED2 now
}

// ---- Blinkdrv over the real LED1: ------------------------------------------------------------

class BlinkdrvTest : public LampctlTest {
 protected:
  void SetUp() override {
    LampctlTest::SetUp();
    module_ = LoadLibrary(u"Blinkdrv.dll");
    ASSERT_NE(module_, nullptr);
    init_ = reinterpret_cast<InitFn>(GetProcAddress(module_, "Init"));
    deinit_ = reinterpret_cast<DeinitFn>(GetProcAddress(module_, "Deinit"));
    ioctl_ = reinterpret_cast<IoctlFn>(GetProcAddress(module_, "IOControl"));
    ASSERT_TRUE(init_ && deinit_ && ioctl_);
    tick_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    if (context_) deinit_(context_);
    if (module_) FreeLibrary(module_);
    CloseHandle(tick_);
    LampctlTest::TearDown();
  }
  using InitFn = DWORD_PTR (*)(LPCWSTR, LPCVOID);
  using DeinitFn = BOOL (*)(DWORD_PTR);
  using IoctlFn = BOOL (*)(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD);

  BOOL SetDevice(uint32_t led, int32_t blink) {
    int32_t settings[7] = {static_cast<int32_t>(led), blink, 0, 0, 0, 0, 0};
    return ioctl_(context_, 0x1050404, reinterpret_cast<PBYTE>(settings), 28, nullptr, 0, nullptr);
  }
  static uint32_t Vibrator() { return bsp::Load(bsp::Globals().VibratorState); }
  bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) WaitForSingleObject(tick_, 10);
    return done();
  }

  HMODULE module_ = nullptr;
  InitFn init_ = nullptr;
  DeinitFn deinit_ = nullptr;
  IoctlFn ioctl_ = nullptr;
  DWORD_PTR context_ = 0;
  HANDLE tick_ = nullptr;
};

TEST_F(BlinkdrvTest, InitNeedsTheReadyEventAndServesTheRequests) {
  EXPECT_EQ(init_(nullptr, nullptr), 0u);  // no "SYSTEM/NLedAPIsReady" yet
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/NLedAPIsReady");
  context_ = init_(nullptr, nullptr);
  ASSERT_NE(context_, 0u);
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(init_(nullptr, nullptr), 0u);  // one instance

  struct Info {
    uint32_t id;
    DWORD out_length;
    uint32_t led;
    BOOL ok;
    int32_t answer;  // count (id 0) or cycle adjust (id 1)
  } infos[] = {{0, 4, 0, TRUE, 2}, {0, 28, 0, FALSE, 0}, {1, 28, 0, TRUE, 0}, {1, 28, 1, TRUE, -1},
               {1, 4, 0, FALSE, 0}, {2, 28, 0, FALSE, 0}};
  for (const auto& info : infos) {
    SCOPED_TRACE(info.id * 10 + info.led);
    int32_t out[7] = {static_cast<int32_t>(info.led), 77, 0, 0, 0, 0, 0};
    uint32_t id = info.id;
    const BOOL ok = ioctl_(context_, 0x1050400, reinterpret_cast<PBYTE>(&id), 4,
                           reinterpret_cast<PBYTE>(out), info.out_length, nullptr);
    EXPECT_EQ(ok, info.ok);
    if (ok) {
      EXPECT_EQ(info.id == 0 ? out[0] : out[1], info.answer);
    }
  }
  EXPECT_FALSE(ioctl_(context_, 0x1050408, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  EXPECT_TRUE(SetDevice(0, 1));
  EXPECT_EQ(Behaviour(), 6);  // 0x00020001
  EXPECT_TRUE(SetDevice(0, 0));
  EXPECT_EQ(Behaviour(), 0);
  EXPECT_FALSE(SetDevice(2, 1));
  CloseHandle(ready);
}

TEST_F(BlinkdrvTest, MuteHoldsTheVibratorBack) {
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/NLedAPIsReady");
  context_ = init_(nullptr, nullptr);
  ASSERT_NE(context_, 0u);
  HANDLE mute = CreateEvent(nullptr, FALSE, FALSE, u"MuteVibrate");
  // The mute period runs on the host clock: a manual one ends it only when the test says so.
  platform::ManualClock clock;
  // Polls `done` for up to 10 s of real time, advancing the manual clock by `step_ms` each time.
  auto poll = [&](uint64_t step_ms, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      clock.Advance(step_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  EXPECT_TRUE(SetDevice(1, 1));
  EXPECT_EQ(Vibrator(), 1u);
  SetEvent(mute);
  EXPECT_TRUE(poll(0, [] { return Vibrator() == 0; }));
  // A request while muted is stored; the vibrator comes on when the two seconds are over.
  EXPECT_TRUE(SetDevice(1, 1));
  EXPECT_EQ(Vibrator(), 0u);
  clock.Advance(1000);
  EXPECT_EQ(Vibrator(), 0u);
  EXPECT_TRUE(poll(500, [] { return Vibrator() == 1; }));
  EXPECT_TRUE(SetDevice(1, 0));
  EXPECT_EQ(Vibrator(), 0u);
  CloseHandle(mute);
  CloseHandle(ready);
}

// The device manager loads Blinkdrv by its key in Lampctl.reg, which names no prefix: its entry
// points have none, and it gets no device name. Without "SYSTEM/NLedAPIsReady" its Init refuses;
// with the event it runs and sets it.
TEST_F(LampctlTest, TheDeviceManagerLoadsTheNotificationLedWithoutAPrefix) {
  SetLastError(0);
  EXPECT_EQ(ActivateDeviceEx(u"Drivers\\BuiltIn\\NLed", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/NLedAPIsReady");
  HANDLE device = ActivateDeviceEx(u"Drivers\\BuiltIn\\NLed", nullptr, 0, nullptr);
  ASSERT_NE(device, nullptr) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // No name: an empty one opens nothing.
  EXPECT_EQ(CreateFile(u"", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeactivateDevice(device));
  CloseHandle(ready);
}

}  // namespace
