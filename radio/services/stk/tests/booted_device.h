// The fixture of the toolkit tests on a booted device: the driver's registry defaults with short
// SIM polls, the simulated modem on COM6, devmgr loading Radiolink; the device's debug log and the
// modem's toolkit state to wait on (bounded at 30 s, far above a loaded run).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"

namespace stk::testing {

inline void SetDword(HKEY root, const char16_t* key_name, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(root, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void SetText(HKEY root, const char16_t* key_name, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(root, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class BootedDevice : public ::testing::Test {
 protected:
  // `configure` runs on the modem before it starts (a toolkit script).
  void Boot(const std::function<void(modem::Interpreter&)>& configure = {}) {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
    for (const char16_t* name : {u"CPINPollInterval", u"IndicationSettleTime", u"IndicationPollInterval",
                                 u"PhonebookPollInterval"}) {
      ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", name, 50));
    }
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    ASSERT_TRUE(far_end_);
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    if (configure) modem_->WithInterpreter(configure);
    modem_->Start();
    devmgr_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), DEVMGR);
    ASSERT_TRUE(WaitForLog("Radiolink: ready")) << Log();
  }
  void TearDown() override {
    programs_.clear();
    devmgr_.reset();
    if (modem_) modem_->Stop();
    platform::reg::CloseStore();
  }
  // Another program of the device, ended before devmgr at the end of the test.
  void Start(const std::string& program) {
    programs_.push_back(std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), program));
  }

  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool WaitUntil(const std::function<bool()>& done) const {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      Sleep(20);
    }
    return false;
  }
  bool WaitForLog(const std::string& fragment) const {
    return WaitUntil([&] { return Log().find(fragment) != std::string::npos; });
  }
  // RIL1: once devmgr has it (its log line may come first).
  HANDLE OpenRil() const {
    HANDLE ril = INVALID_HANDLE_VALUE;
    WaitUntil([&] {
      ril = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      return ril != INVALID_HANDLE_VALUE;
    });
    return ril;
  }
  // The radio on (RIL_SetEquipmentState full) through RIL1:, then the SIM ready: the driver
  // reports the network and the network takes calls and USSD.
  void RadioOn() {
    HANDLE ril = OpenRil();
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    DWORD on = 2, id = 0, actual = 0;  // full function
    ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
    CloseHandle(ril);
    ASSERT_TRUE(WaitForLog("Radiolink: SIM ready")) << Log();
  }
  modem::Toolkit Toolkit() {
    modem::Toolkit copy;
    modem_->WithInterpreter([&](modem::Interpreter& m) { copy = m.toolkit(); });
    return copy;
  }
  std::string Transcript() {
    std::string lines;
    for (const std::string& line : modem_->Transcript()) lines += line + "\n";
    return lines;
  }

  platform::testing::TestDevice device_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<platform::testing::DeviceProcess> devmgr_;
  std::vector<std::unique_ptr<platform::testing::DeviceProcess>> programs_;
};

}  // namespace stk::testing
