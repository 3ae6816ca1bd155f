// A Fixmux made in the test process over a fresh device: LED1: from the recording Lamprec.dll,
// a scripted driver object from the factory, and the multiplexer's activation recorded and
// answered by the same object's Init entry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gps/fixmux/fixmux.h"
#include "hardware/gps/lamp_recorder.h"
#include "hardware/gps/scripted_driver.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace gps::fixmux::testing {

// ActiveDevice holds only Dll on purpose of the tests' checks: Prefix and Index appear there only
// once the driver has derived them from DriverInterface. The LED entry's Prefix and Index give the
// name LED1: that the lamp helpers open.
inline constexpr char kBaseRegistry[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\LED]
"Dll"="Lamprec.dll"
"Prefix"="LED"
"Index"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver]
"IsEnabled"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers]
"AllowPlugAndPlay"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Multiplexer]
"DriverInterface"="COM8:"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Multiplexer\ActiveDevice]
"Dll"="Fixmux.dll"
)";

// Ties the registry store to one test. The device member is built before the constructor body
// imports any text, and the destructor body closes the store before that member is destroyed.
struct Registry {
  platform::testing::TestDevice device;
  explicit Registry(const std::string& extra) {
    platform::reg::ImportError error;
    // Non-fatal checks are used because googletest's ASSERT macros cannot be used in a
    // constructor; a bad import is reported and set-up goes on.
    EXPECT_EQ(platform::reg::ImportText(kBaseRegistry, &error), ERROR_SUCCESS) << error.message;
    if (!extra.empty()) {
      EXPECT_EQ(platform::reg::ImportText(extra, &error), ERROR_SUCCESS) << error.message;
    }
  }
  ~Registry() { platform::reg::CloseStore(); }
};

// Derived tests adjust the start through the virtual methods, which SetUp calls. The callbacks
// given to the driver capture this and use the fixture's members, so the driver has to be gone
// before those members are.
class FixmuxFixture : public ::testing::Test {
 protected:
  // Registry text applied after the base keys, before the driver starts.
  virtual std::string ExtraRegistry() const { return ""; }
  // Returning false leaves the first GPD_Init to the test, with the factory and activation
  // callbacks already in place.
  virtual bool StartService() const { return true; }
  // The built-in drivers the device manager loads (LED1: and those of ExtraRegistry).
  virtual size_t BuiltInDrivers() const { return 1; }

  // The order matters: the registry feeds the device manager, and both callbacks must be set
  // before GPD_Init, which activates the port during the start. A fatal failure here skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    registry_ = std::make_unique<Registry>(ExtraRegistry());
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    // A test whose ExtraRegistry adds built-in drivers must raise BuiltInDrivers to match, or
    // set-up stops here.
    ASSERT_EQ(manager_->LoadAll(), BuiltInDrivers());
    fixmux_ = std::make_unique<Fixmux>();
    ASSERT_TRUE(fixmux_->Ok());
    // The factory reads the members each time a driver object is made, so a test can change them
    // after SetUp and affect the next object. With make_driver_ false it yields null, the case of
    // no driver.
    fixmux_->SetDriverFactory([this]() -> std::unique_ptr<CGPSDriver> {
      if (!make_driver_) return nullptr;
      auto driver = std::make_unique<hardware::gps::ScriptedGpsDriver>(calls_, stream_);
      driver->SetStartResult(start_result_);
      driver->SetRetryWait(retry_wait_);
      for (const auto& chunk : feed_) driver->Feed(chunk);
      return driver;
    });
    // Activation calls back into the same Fixmux: param is passed on unchanged, and a handle is
    // returned only if GPD_Init answers with the multiplexer's context. The deactivation callback
    // ignores the handle and always closes that one context.
    fixmux_->SetDeviceActivation(
        {[this](const std::u16string& key, DWORD_PTR param) -> HANDLE {
           activations_.push_back(key);
           activated_prefix_ = platform::reg::ReadString(HKEY_LOCAL_MACHINE, key, u"Prefix", u"");
           activated_index_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, key, u"Index", 0xFFFF);
           const DWORD_PTR context = fixmux_->GPD_Init(key.c_str(), reinterpret_cast<LPCVOID>(param));
           return context == MUX_INSTANCE_CONTEXT ? reinterpret_cast<HANDLE>(0x5150) : nullptr;
         },
         [this](HANDLE) {
           ++deactivations_;
           return fixmux_->COM_Deinit(MUX_INSTANCE_CONTEXT);
         }});
    if (StartService()) {
      ASSERT_EQ(fixmux_->GPD_Init(u"Drivers\\Active\\01", nullptr), GPD_INSTANCE_CONTEXT);
    }
    // Drops the lamp requests made during the start, so a test sees only its own.
    ClearLamps();
  }

  void TearDown() override {
    // Null when set-up failed before the driver was made, for example on the driver count.
    if (fixmux_) {
      // Contexts are closed before the driver is shut down, and the driver goes before the device
      // manager and the registry, the reverse of SetUp.
      for (DWORD_PTR c : open_contexts_) fixmux_->GPD_Close(c);
      fixmux_->GPD_Deinit(GPD_INSTANCE_CONTEXT);
      fixmux_.reset();
    }
    manager_.reset();
    registry_.reset();
  }

  // ---- GPS API calls in the host layout ---------------------------------------------------
  DWORD_PTR OpenApi() {
    const DWORD_PTR c = fixmux_->GPD_Open(GPD_INSTANCE_CONTEXT, 0, 0);
    if (c != 0) open_contexts_.push_back(c);
    return c;
  }
  // A test that closes a context itself must call this, or TearDown closes it a second time.
  void ForgetApi(DWORD_PTR c) { std::erase(open_contexts_, c); }

  BOOL Call(DWORD_PTR context, void* record, DWORD size) {
    return fixmux_->GPD_IOControl(context, IOCTL_GPS_API_CALL, static_cast<PBYTE>(record), size,
                                  nullptr, 0, nullptr);
  }
  // Function 1: the new GPS handle, or 0 with *error.
  DWORD OpenClient(DWORD_PTR context, DWORD flags = 0, HANDLE location = nullptr,
                   HANDLE state = nullptr, DWORD* error = nullptr) {
    DWORD handle = 0xDEAD;
    GpsOpenCall call{};
    call.header.function = kGpsOpen;
    call.new_location_event = reinterpret_cast<uintptr_t>(location);
    call.device_state_event = reinterpret_cast<uintptr_t>(state);
    call.flags = flags;
    // The record carries addresses as integers, and this one points at a local, so it is good only
    // for the length of the call.
    call.result = reinterpret_cast<uintptr_t>(&handle);
    const BOOL ok = Call(context, &call, sizeof call);
    // The last error is read right after the call, before anything else can replace it. It is not
    // cleared beforehand, so it means something only if the failing call sets it.
    if (error != nullptr) *error = ok ? 0 : GetLastError();
    return ok ? handle : 0;
  }
  BOOL CloseClient(DWORD_PTR context, DWORD handle) {
    GpsCloseCall call{};
    call.header.function = kGpsClose;
    call.handle = handle;
    return Call(context, &call, sizeof call);
  }
  BOOL SetParam(DWORD_PTR context, DWORD handle, DWORD parameter, const void* data, DWORD size) {
    // Gives the call a place to write its result word, which is then dropped; callers see only the
    // BOOL and the last error.
    DWORD result = 0;
    GpsSetParamCall call{};
    call.header.function = kGpsSetParam;
    call.handle = handle;
    call.parameter = parameter;
    call.data = reinterpret_cast<uintptr_t>(data);
    call.data_size = size;
    call.result = reinterpret_cast<uintptr_t>(&result);
    return Call(context, &call, sizeof call);
  }
  BOOL GetParam(DWORD_PTR context, DWORD handle, DWORD parameter, void* data, DWORD* size) {
    DWORD result = 0;
    GpsGetParamCall call{};
    call.header.function = kGpsGetParam;
    call.handle = handle;
    call.parameter = parameter;
    call.data = reinterpret_cast<uintptr_t>(data);
    // The size goes by address here, whereas SetParam passes it by value, so the caller's variable
    // must hold a sensible size before the call.
    call.size = reinterpret_cast<uintptr_t>(size);
    call.result = reinterpret_cast<uintptr_t>(&result);
    return Call(context, &call, sizeof call);
  }
  BOOL Ioctl(DWORD_PTR context, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
             DWORD* returned = nullptr) {
    return fixmux_->GPD_IOControl(context, code, static_cast<PBYTE>(in), in_size,
                                  static_cast<PBYTE>(out), out_size, returned);
  }
  BOOL SetPower(DWORD state) {
    // The new state is passed in the output buffer with no input buffer, so it needs a local whose
    // address can be handed over.
    DWORD word = state;
    return Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_SET, nullptr, 0, &word, 4);
  }

  // ---- LED1: records ------------------------------------------------------------------------
  // {IOCTL code, led_code} of every request LED1: got.
  std::vector<std::pair<uint32_t, uint32_t>> LampRecords() {
    HANDLE led = CreateFile(u"LED1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint32_t> words(256);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(led, hardware::gps::IOCTL_LAMPREC_READ, nullptr, 0, words.data(),
                                static_cast<DWORD>(words.size() * 4), &returned, nullptr));
    CloseHandle(led);
    std::vector<std::pair<uint32_t, uint32_t>> records;
    // The returned count is in bytes: 24 bytes are 6 words and so 3 pairs. Testing i + 1 leaves
    // out an odd last word, and the 256-word buffer holds at most 128 pairs.
    for (size_t i = 0; i + 1 < returned / 4; i += 2) records.emplace_back(words[i], words[i + 1]);
    return records;
  }
  std::vector<uint32_t> LampCodes() {
    HANDLE led = CreateFile(u"LED1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint32_t> words(256);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(led, hardware::gps::IOCTL_LAMPREC_READ, nullptr, 0, words.data(),
                                static_cast<DWORD>(words.size() * 4), &returned, nullptr));
    CloseHandle(led);
    std::vector<uint32_t> codes;
    // Starts at word 1 and steps by 2 to take only the second word of each pair; 24 bytes give
    // words 1, 3 and 5.
    for (size_t i = 1; i < returned / 4; i += 2) codes.push_back(words[i]);
    return codes;
  }
  void ClearLamps() {
    HANDLE led = CreateFile(u"LED1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DeviceIoControl(led, hardware::gps::IOCTL_LAMPREC_CLEAR, nullptr, 0, nullptr, 0, nullptr, nullptr);
    CloseHandle(led);
  }

  // Waits (real time) until `ready` holds; false after 30 s, a bound that a loaded machine
  // running the sanitizers stays well within.
  template <typename Predicate>
  bool Eventually(Predicate ready) {
    // Each round sleeps at least 1 ms, so the limit is 30000 sleeps and not a measured time. The
    // predicate may run many times and should have no side effects.
    for (int i = 0; i < 30000; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that came true during the final sleep.
    return ready();
  }

  // Members are destroyed in reverse order, so without the resets in TearDown the driver would
  // outlive the call counters and the lists its callbacks write to.
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  std::unique_ptr<Fixmux> fixmux_;
  hardware::gps::DriverCalls calls_;
  bool make_driver_ = true;
  bool stream_ = true;
  DWORD start_result_ = 0;
  DWORD retry_wait_ = 10000;
  std::vector<std::string> feed_;
  std::vector<std::u16string> activations_;
  std::u16string activated_prefix_;
  DWORD activated_index_ = 0;
  int deactivations_ = 0;
  std::vector<DWORD_PTR> open_contexts_;
};

}  // namespace gps::fixmux::testing
