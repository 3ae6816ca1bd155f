// Proactord on a booted device: devmgr loads Radiolink with the simulated SIM's toolkit script on
// COM6, svchost loads Proactord from Services\Proactord ("AP15:"). The SIM's SET UP MENU, held by
// the driver until the service declares itself ready, is logged and answered; a client in this
// process fetches the menu through "AP15:" and chooses an item, which reaches the SIM as the
// menu selection envelope; the SELECT ITEM that follows, with no user interface to show it, is
// answered "no response from user". Each answer is checked against the script's hex.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "radio/services/proactord/session.h"
#include "radio/services/stk/tests/booted_device.h"

namespace proactord {
namespace {

using Kind = modem::Toolkit::Step::Kind;

constexpr char kMenu[] = "D01B81030125008202818285044D656E758F04014162638F0402446566";
constexpr char kSelect[] = "D0158103022400820281828F04014162638F0402446566";

class ProactordDeviceTest : public stk::testing::BootedDevice {
 protected:
  void SetUp() override {
    using stk::testing::SetDword;
    using stk::testing::SetText;
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Dll", u"Proactord.dll"));
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Prefix", u"AP1"));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Index", 5));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"InitDelay", 0));
    ASSERT_NO_FATAL_FAILURE(Boot([](modem::Interpreter& m) {
      m.toolkit().script = {
          {Kind::kCommand, kMenu, "810301250002028281030100", ""},
          {Kind::kEnvelope, "D30782020181900102", "", "9000"},
          {Kind::kCommand, kSelect, "810302240002028281030112", ""},
      };
    }));
    // Radio on: the SIM's toolkit sends its SET UP MENU, which the driver holds for its client.
    HANDLE ril = OpenRil();
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    DWORD on = 1, id = 0, actual = 0;
    ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
    bool sent = WaitUntil([&] { return Toolkit().waiting_response; });
    CloseHandle(ril);
    ASSERT_TRUE(sent) << Transcript();
    // The component that says the device is awake is not part of this test: the test says so.
    awake_ = CreateEvent(nullptr, TRUE, TRUE, u"All_Awake");
    Start(SVCHOST);
  }
  void TearDown() override {
    BootedDevice::TearDown();
    if (awake_) CloseHandle(awake_);
  }
  bool WaitForResponses(size_t count) {
    return WaitUntil([&] { return Toolkit().responses.size() >= count; });
  }

  HANDLE awake_ = nullptr;
};

TEST_F(ProactordDeviceTest, MenuSelectionAndSelectItemThroughTheService) {
  ASSERT_TRUE(WaitForLog("Proactord: toolkit client ready")) << Log();
  // The driver lets its held commands go before the next thing it reads from the modem.
  modem_->SendUnsolicited("+CREG: 1");
  ASSERT_TRUE(WaitForResponses(1)) << Transcript();
  ASSERT_TRUE(WaitForLog("Proactord: item 2 \"Def\"")) << Log();
  EXPECT_NE(Log().find("Proactord: menu \"Menu\""), std::string::npos);

  HANDLE ap = CreateFile(u"AP15:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(ap, INVALID_HANDLE_VALUE);
  DWORD size = 0, actual = 0;
  ASSERT_TRUE(DeviceIoControl(ap, IOCTL_STK_GET_MENU_SIZE, nullptr, 0, &size, sizeof size, &actual, nullptr));
  EXPECT_EQ(size, 48u);
  std::vector<uint8_t> record(size);
  ASSERT_TRUE(DeviceIoControl(ap, IOCTL_STK_GET_MENU, nullptr, 0, record.data(), size, &actual, nullptr));
  EXPECT_EQ(actual, size);
  EXPECT_EQ(record[0], 2u);
  // The test entry refuses a caller of another process.
  uint32_t code = 0x00200001;
  uint8_t forged[16] = {0xD0};
  EXPECT_FALSE(DeviceIoControl(ap, IOCTL_STK_DEBUG_INJECT, &code, 4, forged, sizeof forged, &actual, nullptr));
  // Item 2 chosen: the envelope, then the SIM's SELECT ITEM, which nobody can show.
  uint8_t choose[2] = {1, kChosen};
  ASSERT_TRUE(DeviceIoControl(ap, IOCTL_STK_SELECT_ITEM, choose, sizeof choose, nullptr, 0, &actual, nullptr));
  ASSERT_TRUE(WaitForResponses(2)) << Log();
  CloseHandle(ap);
  modem::Toolkit t = Toolkit();
  EXPECT_EQ(t.envelopes, std::vector<std::string>{"D30782020181900102"});
  EXPECT_TRUE(t.mismatches.empty()) << t.mismatches.front();
  EXPECT_EQ(t.next, t.script.size());
}

}  // namespace
}  // namespace proactord
