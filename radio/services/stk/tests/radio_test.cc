// The radio restart and the test hook over the OS-services library: on a booted device (devmgr
// loading Radiolink, the simulated modem on COM6) the restart reaches the modem as "AT+CFUN=0"
// then "AT+CFUN=1"; the hook injects 8 bytes or more written to its registry value (7 do not),
// restarts on "Test_ResetPhone", and stays off unless the device allows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/radio.h"
#include "radio/services/stk/tests/booted_device.h"

namespace stk {
namespace {

using testing::SetDword;

constexpr uint32_t kWaitMs = 30000;

void SetBinary(const char16_t* name, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           &disposition),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  RegCloseKey(key);
}

bool HookValueExists(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool found = RegQueryValueEx(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

class TestHookTest : public ::testing::Test {
 protected:
  struct Injected {
    uint32_t code;
    std::vector<uint8_t> data;
  };
  void Start(bool allowed) {
    SetDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"EnableTest", 1);
    SetDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"Test_ResetPhone", 1);
    if (allowed) SetDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\STK", u"AllowTestHook", 1);
    hook_ = std::make_unique<CStkTestHook>(
        [this](uint32_t code, const void* data, uint32_t size) {
          std::lock_guard lock(mutex_);
          auto bytes = static_cast<const uint8_t*>(data);
          injected_.push_back({code, std::vector<uint8_t>(bytes, bytes + size)});
          cv_.notify_all();
        },
        [this] {
          std::lock_guard lock(mutex_);
          ++restarts_;
          cv_.notify_all();
        });
    ASSERT_EQ(hook_->StartHook(), 1u);
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), done);
  }
  // For what no callback announces (the registry's values): looks every 10 ms.
  static bool PollFor(const std::function<bool()>& done) {
    for (uint32_t waited = 0; waited < kWaitMs; waited += 10) {
      if (done()) return true;
      platform::SleepMs(10);
    }
    return done();
  }
  void TearDown() override {
    hook_.reset();
    platform::reg::CloseStore();
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<CStkTestHook> hook_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Injected> injected_;
  int restarts_ = 0;
};

TEST_F(TestHookTest, InjectsEightBytesOrMoreAndRestartsOnReset) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ASSERT_TRUE(hook_->Active());
  // The reset value found set at the start is cleared, not acted on.
  EXPECT_EQ(restarts_, 0);
  SetBinary(u"Test_OnSimToolkitNotificatoin_Data", {1, 2, 3, 4, 5, 6, 7});
  SetDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"Test_OnSimToolkitNotificatoin_Code", 0x00200003);
  SetBinary(u"Test_OnSimToolkitNotificatoin_Data", {0xD0, 6, 0x81, 3, 1, 0x21, 0x80, 0x82});
  ASSERT_TRUE(WaitFor([&] { return !injected_.empty(); }));
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(injected_.size(), 1u);  // the 7 bytes were not injected
    EXPECT_EQ(injected_[0].code, 0x00200003u);
    EXPECT_EQ(injected_[0].data, (std::vector<uint8_t>{0xD0, 6, 0x81, 3, 1, 0x21, 0x80, 0x82}));
  }
  // The hook deletes both values after the injection: the next value is written once they went,
  // or the hook's clean-up would delete it.
  ASSERT_TRUE(PollFor([&] {
    return !HookValueExists(u"Test_OnSimToolkitNotificatoin_Code") &&
           !HookValueExists(u"Test_OnSimToolkitNotificatoin_Data");
  }));
  // Without a code the injection is a proactive command.
  SetBinary(u"Test_OnSimToolkitNotificatoin_Data", std::vector<BYTE>(12, 0xAB));
  ASSERT_TRUE(WaitFor([&] { return injected_.size() == 2; }));
  EXPECT_EQ(injected_[1].code, CStkTestHook::kDefaultCode);

  SetDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"Test_ResetPhone", 1);
  ASSERT_TRUE(WaitFor([&] { return restarts_ == 1; }));
}

TEST_F(TestHookTest, StaysOffUnlessTheDeviceAllowsIt) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  EXPECT_FALSE(hook_->Active());
  SetBinary(u"Test_OnSimToolkitNotificatoin_Data", std::vector<BYTE>(8, 1));
  // Nothing watches the value: it stays as written.
  EXPECT_TRUE(HookValueExists(u"Test_OnSimToolkitNotificatoin_Data"));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(injected_.empty());
}

class RadioRestartTest : public testing::BootedDevice {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"PhoneRadioDelay", 20));
    ASSERT_NO_FATAL_FAILURE(Boot());
  }
};

TEST_F(RadioRestartTest, OffThenOnReachesTheModem) {
  PhoneRadio radio(100, 20);
  ASSERT_EQ(radio.QueryState(), 1u);
  radio.RestartRadio();
  EXPECT_EQ(radio.QueryState(), 1u);
  ASSERT_TRUE(modem_->WaitTranscript(1, kWaitMs));
  // The driver may still be sending its own commands: wait until both lines are there.
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<std::string> lines = modem_->Transcript();
    auto off = std::find(lines.begin(), lines.end(), "AT+CFUN=0");
    return off != lines.end() && std::find(off, lines.end(), "AT+CFUN=1") != lines.end();
  })) << Transcript();
}

// Radiolink in devmgr asks the OS-services library's entry check before every IOCTL: a refusal
// answers FALSE, and the calls go through again once it is lifted.
TEST_F(RadioRestartTest, TheDriverAsksTheEntryCheck) {
  HANDLE ril = OpenRil();
  ASSERT_NE(ril, INVALID_HANDLE_VALUE);
  auto query = [&] {
    DWORD id = 0, actual = 0;
    return DeviceIoControl(ril, 0x03000150, nullptr, 0, &id, sizeof id, &actual, nullptr) != FALSE;
  };
  EXPECT_TRUE(query());
  ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"RefuseEntry", 1));
  EXPECT_TRUE(WaitUntil([&] { return !query(); }));
  ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Software\\OEM\\OSSVCS", u"RefuseEntry", 0));
  EXPECT_TRUE(WaitUntil(query));
  CloseHandle(ril);
}

}  // namespace
}  // namespace stk
