// \Windows\ril.dll, the RIL proxy as a module, loaded by a process that exports its host layer
// (as devmgr does to the drivers that load the proxy by name): the functions found by their C
// names reach devmgr's Radiolink, and ordinal 134, the radio-presence query, follows the handle
// and the driver's radio-presence notifications.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/exports.h"
#include "platform/telephony/ril.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

using platform::HRIL;
using platform::RilHresult;

using InitializeFn = RilHresult (*)(uint32_t, platform::RILRESULTCALLBACK, platform::RILNOTIFYCALLBACK, uint32_t,
                                    void*, HRIL*);
using DeinitializeFn = RilHresult (*)(HRIL);
using QueryFn = RilHresult (*)(HRIL);
using PresenceFn = RilHresult (*)(HRIL, uint32_t*);

struct Results {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<RilHresult, uint32_t> codes;

  static void Callback(uint32_t code, RilHresult id, const void*, uint32_t, void* param) {
    auto* self = static_cast<Results*>(param);
    std::lock_guard lock(self->mutex);
    self->codes[id] = code;
    self->cv.notify_all();
  }
  bool WaitFor(RilHresult id, uint32_t* code) {
    std::unique_lock lock(mutex);
    if (!platform::WaitUntil(lock, cv, platform::MonotonicUs() + 30000000, [&] { return codes.count(id) != 0; })) {
      return false;
    }
    *code = codes[id];
    return true;
  }
};

class RilModuleTest : public ril_test::BootedRadioTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BootedRadioTest::SetUp());
    module_ = LoadLibrary(u"ril.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    BootedRadioTest::TearDown();
  }
  template <typename Fn>
  Fn Find(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }
  // Waits (bounded, on the host clock) until the presence query answers `want`.
  bool PresenceBecomes(PresenceFn presence, HRIL ril, uint32_t want) {
    for (int i = 0; i < 1500; ++i) {
      uint32_t present = 2;
      if (presence(ril, &present) != 0) return false;
      if (present == want) return true;
      platform::SleepMs(20);
    }
    return false;
  }

  HMODULE module_ = nullptr;
};

TEST_F(RilModuleTest, FunctionsByNameReachTheDriverAndOrdinal134IsTheRadioPresence) {
  auto init = Find<InitializeFn>("RIL_Initialize");
  auto deinit = Find<DeinitializeFn>("RIL_Deinitialize");
  auto equipment = Find<QueryFn>("RIL_GetEquipmentState");
  auto presence = reinterpret_cast<PresenceFn>(GetProcAddress(module_, MAKEINTRESOURCEA(134)));
  ASSERT_TRUE(init && deinit && equipment && presence);
  EXPECT_EQ(reinterpret_cast<void*>(presence), reinterpret_cast<void*>(Find<PresenceFn>("RIL_GetRadioPresence")));
  // Every function the dial-plan extension and the other loaders look up by name is there.
  for (const char* name : {"RIL_GetCCBSStatus", "RIL_DevSpecific", "RIL_GetCurrentOperator",
                           "RIL_SendRestrictedSimCmd", "RIL_GetCallForwardingSettings"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(135)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  Results results;
  HRIL ril = nullptr;
  ASSERT_EQ(init(1, Results::Callback, nullptr, 0, &results, &ril), 0);
  ASSERT_NE(ril, nullptr);
  const RilHresult id = equipment(ril);
  ASSERT_GT(id, 0);
  uint32_t code = 0;
  ASSERT_TRUE(results.WaitFor(id, &code));
  EXPECT_EQ(code, 1u);  // RIL_RESULT_OK
  auto transcript = modem_->Transcript();
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "AT+CFUN?"), transcript.end());

  uint32_t present = 0;
  ASSERT_EQ(presence(ril, &present), 0);
  EXPECT_EQ(present, 1u);
  EXPECT_LT(presence(ril, nullptr), 0);
  EXPECT_LT(presence(nullptr, &present), 0);

  // The driver reports the radio gone and back (its radio-presence notification, which reaches
  // the handle whatever notification classes it asked for).
  HANDLE device = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(device, 0x03000314, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(PresenceBecomes(presence, ril, 0));
  ASSERT_TRUE(DeviceIoControl(device, 0x03000318, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(PresenceBecomes(presence, ril, 1));
  DeviceCloseHandle(device);

  EXPECT_EQ(deinit(ril), 0);
  EXPECT_LT(deinit(ril), 0);  // no longer a handle
}

TEST_F(RilModuleTest, AHandleWhoseDriverEndedReportsNoRadio) {
  auto init = Find<InitializeFn>("RIL_Initialize");
  auto deinit = Find<DeinitializeFn>("RIL_Deinitialize");
  auto equipment = Find<QueryFn>("RIL_GetEquipmentState");
  auto presence = reinterpret_cast<PresenceFn>(GetProcAddress(module_, MAKEINTRESOURCEA(134)));
  ASSERT_TRUE(init && deinit && equipment && presence);
  Results results;
  HRIL ril = nullptr;
  ASSERT_EQ(init(1, Results::Callback, nullptr, 0, &results, &ril), 0);
  devmgr_.reset();
  // A call finds the driver gone; from then on the radio is not there.
  EXPECT_LT(equipment(ril), 0);
  EXPECT_TRUE(PresenceBecomes(presence, ril, 0));
  EXPECT_EQ(deinit(ril), 0);
}

}  // namespace
