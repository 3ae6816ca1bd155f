// Proactord on a booted device: devmgr loads Radiolink with the simulated SIM's toolkit script on
// COM6, svchost loads Proactord from Services\Proactord ("AP15:"). The SIM's SET UP MENU, held by
// the driver until the service declares itself ready, is logged and answered; a client in this
// process fetches the menu through "AP15:" and chooses an item, which reaches the SIM as the
// menu selection envelope; the SELECT ITEM that follows, with no user interface to show it, is
// answered "no response from user". Each answer is checked against the script's hex.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"
#include "radio/services/proactord/session.h"

namespace proactord {
namespace {

using Kind = modem::Toolkit::Step::Kind;

constexpr char kMenu[] = "D01B81030125008202818285044D656E758F04014162638F0402446566";
constexpr char kSelect[] = "D0158103022400820281828F04014162638F0402446566";

void SetValue(HKEY root, const char16_t* key_name, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(root, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetText(HKEY root, const char16_t* key_name, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(root, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class ProactordDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
    for (const char16_t* name : {u"CPINPollInterval", u"IndicationSettleTime", u"IndicationPollInterval",
                                 u"PhonebookPollInterval"}) {
      ASSERT_NO_FATAL_FAILURE(SetValue(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", name, 50));
    }
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Dll", u"Proactord.dll"));
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Prefix", u"AP1"));
    ASSERT_NO_FATAL_FAILURE(SetValue(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Index", 5));
    ASSERT_NO_FATAL_FAILURE(SetValue(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"InitDelay", 0));
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    ASSERT_TRUE(far_end_);
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    modem_->WithInterpreter([](modem::Interpreter& m) {
      m.toolkit().script = {
          {Kind::kCommand, kMenu, "810301250002028281030100", ""},
          {Kind::kEnvelope, "D30782020181900102", "", "9000"},
          {Kind::kCommand, kSelect, "810302240002028281030112", ""},
      };
    });
    modem_->Start();
    devmgr_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), DEVMGR);
    ASSERT_TRUE(WaitForLog("Radiolink: ready")) << Log();
    // Radio on: the SIM's toolkit sends its SET UP MENU, which the driver holds for its client.
    HANDLE ril = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    DWORD on = 1, id = 0, actual = 0;
    ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
    for (int i = 0; i < 1500 && !Toolkit().waiting_response; ++i) Sleep(20);
    CloseHandle(ril);
    ASSERT_TRUE(Toolkit().waiting_response);
    // The component that says the device is awake is not part of this test: the test says so.
    awake_ = CreateEvent(nullptr, TRUE, TRUE, u"All_Awake");
    svchost_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), SVCHOST);
  }
  void TearDown() override {
    svchost_.reset();
    devmgr_.reset();
    if (awake_) CloseHandle(awake_);
    if (modem_) modem_->Stop();
    platform::reg::CloseStore();
  }
  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Bounded at 30 s, far above a loaded run.
  bool WaitForLog(const std::string& fragment) const {
    for (int i = 0; i < 1500; ++i) {
      if (Log().find(fragment) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }
  modem::Toolkit Toolkit() {
    modem::Toolkit copy;
    modem_->WithInterpreter([&](modem::Interpreter& m) { copy = m.toolkit(); });
    return copy;
  }
  bool WaitForResponses(size_t count) {
    for (int i = 0; i < 1500; ++i) {
      if (Toolkit().responses.size() >= count) return true;
      Sleep(20);
    }
    return false;
  }

  platform::testing::TestDevice device_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<platform::testing::DeviceProcess> devmgr_;
  std::unique_ptr<platform::testing::DeviceProcess> svchost_;
  HANDLE awake_ = nullptr;
};

TEST_F(ProactordDeviceTest, MenuSelectionAndSelectItemThroughTheService) {
  ASSERT_TRUE(WaitForLog("Proactord: toolkit client ready")) << Log();
  // The driver lets its held commands go before the next thing it reads from the modem.
  modem_->SendUnsolicited("+CREG: 1");
  ASSERT_TRUE(WaitForResponses(1)) << [&] {
    std::string lines;
    for (const std::string& line : modem_->Transcript()) lines += line + "\n";
    return lines;
  }();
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
