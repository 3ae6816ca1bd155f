// Dialplan.dll against the real RIL driver: the test process loads the extension, which loads
// "ril.dll" and reaches devmgr's Radiolink over the simulated modem. Equal new barring passwords
// are answered 1 without a command; different ones go out as device-specific code 4245, which the
// driver sends as AT+CPWD; "*21**10#" makes the next forwarding request go out with classes 13.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

class DialplanRadiolinkTest : public ril_test::BootedRadioTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BootedRadioTest::SetUp());
    dialplan_ = LoadLibrary(u"Dialplan.dll");
    ASSERT_NE(dialplan_, nullptr);
    preprocess_ = reinterpret_cast<Preprocess>(GetProcAddress(dialplan_, "PreprocessDialRequest"));
    ASSERT_NE(preprocess_, nullptr);
  }
  void TearDown() override {
    if (dialplan_) FreeLibrary(dialplan_);
    BootedRadioTest::TearDown();
  }
  bool ModemSaw(const std::string& prefix) const {
    for (const auto& line : modem_->Transcript()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  using Preprocess = DWORD (*)(DWORD, const char16_t*);
  HMODULE dialplan_ = nullptr;
  Preprocess preprocess_ = nullptr;
};

TEST_F(DialplanRadiolinkTest, BarringPasswordsAndCallCompletionThroughTheDriver) {
  EXPECT_EQ(preprocess_(0, u"*#37#"), 2u);
  ASSERT_TRUE(WaitForLog("InitRIL() : initialize RIL successfully.")) << Log();
  EXPECT_EQ(Log().find("InitRIL() : failed"), std::string::npos) << Log();

  EXPECT_EQ(preprocess_(0, u"**03*330*1234*5678*5678#"), 1u);
  EXPECT_EQ(preprocess_(0, u"**03*330*1234*5678*5679#"), 2u);
  ASSERT_TRUE(WaitForModemLine("AT+CPWD=\"AB\",\"1234\",\"5678\",\"5679\"")) << Log();
  // The equal pair sent nothing: the one change request is the only +CPWD.
  int changes = 0;
  for (const auto& line : modem_->Transcript()) changes += line.rfind("AT+CPWD=", 0) == 0;
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(WaitForLog("PreprocessDialRequest() : dial OK.")) << Log();
}

TEST_F(DialplanRadiolinkTest, ForwardingWorkaroundGivesTheNextRequestClasses13) {
  EXPECT_EQ(preprocess_(0, u"*21**10#"), 1u);
  HMODULE ril = LoadLibrary(u"ril.dll");
  ASSERT_NE(ril, nullptr);
  using InitializeFn = platform::RilHresult (*)(uint32_t, platform::RILRESULTCALLBACK, platform::RILNOTIFYCALLBACK,
                                                uint32_t, void*, platform::HRIL*);
  using SetStatusFn = platform::RilHresult (*)(platform::HRIL, uint32_t, uint32_t, uint32_t);
  using DeinitializeFn = platform::RilHresult (*)(platform::HRIL);
  auto init = reinterpret_cast<InitializeFn>(GetProcAddress(ril, "RIL_Initialize"));
  auto set_status = reinterpret_cast<SetStatusFn>(GetProcAddress(ril, "RIL_SetCallForwardingStatus"));
  auto deinit = reinterpret_cast<DeinitializeFn>(GetProcAddress(ril, "RIL_Deinitialize"));
  ASSERT_TRUE(init && set_status && deinit);
  platform::HRIL handle = nullptr;
  ASSERT_EQ(init(1, nullptr, nullptr, 0, nullptr, &handle), 0) << Log();
  // Busy (reason 2), voice, off: the workaround turns the classes into 13, once.
  EXPECT_GT(set_status(handle, 2, 1, 1), 0);
  EXPECT_TRUE(WaitForModemLine("AT+CCFC=1,0,,,13")) << Log();
  EXPECT_GT(set_status(handle, 2, 1, 1), 0);
  EXPECT_TRUE(WaitForModemLine("AT+CCFC=1,0,,,1")) << Log();
  EXPECT_EQ(deinit(handle), 0);
  FreeLibrary(ril);
}

}  // namespace
