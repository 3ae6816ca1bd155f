// A booted radio for tests in another process than the driver's: the registry from Radiolink.reg
// with short SIM-ready polls, the simulated modem on the far end of COM6 in the test process, and
// devmgr loading Radiolink. Tests that reach the driver through device files (the proxy, ril.dll,
// the modules that load it) derive from it.
#pragma once

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"

namespace ril_test {

// A program of the device, ended (SIGTERM, then killed after 10 s) when the object goes.
class Process {
 public:
  Process(const char16_t* image, const char16_t* command_line) {
    ok_ = CreateProcess(image, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info_) != FALSE;
  }
  ~Process() {
    if (!ok_) return;
    Stop(SIGTERM);
    CloseHandle(info_.hProcess);
    if (info_.hThread) CloseHandle(info_.hThread);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool ok() const { return ok_; }
  DWORD pid() const { return info_.dwProcessId; }
  void Kill() {
    TerminateProcess(info_.hProcess, 9);
    WaitForSingleObject(info_.hProcess, 20000);
  }
  void Stop(int signal_number) {
    if (WaitForSingleObject(info_.hProcess, 0) != WAIT_TIMEOUT) return;
    ::kill(static_cast<pid_t>(info_.dwProcessId), signal_number);
    if (WaitForSingleObject(info_.hProcess, 10000) == WAIT_TIMEOUT) Kill();
  }

 private:
  bool ok_ = false;
  PROCESS_INFORMATION info_{};
};

class BootedRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
    // Short SIM-ready polls: the sequence runs through without waiting out the driver's pauses.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    for (const char16_t* name : {u"CPINPollInterval", u"IndicationSettleTime", u"IndicationPollInterval", u"PhonebookPollInterval"}) {
      const DWORD ms = 50;
      ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    BeforeBoot();
    if (ModemAtBoot()) {
      ASSERT_NO_FATAL_FAILURE(AttachModem());
    }
    devmgr_ = std::make_unique<Process>(u"devmgr.exe", nullptr);
    ASSERT_TRUE(devmgr_->ok());
    if (ModemAtBoot()) {
      ASSERT_TRUE(WaitForLog("Radiolink: ready")) << Log();
    }
    // The device manager serves its device files (RIL1:) only once every device is loaded.
    ASSERT_TRUE(WaitForLog(" devices up")) << Log();
  }
  // Settings of a test, written after the defaults and before devmgr starts.
  virtual void BeforeBoot() {}
  // Whether the simulated modem is on COM6 before devmgr starts.
  virtual bool ModemAtBoot() const { return true; }
  void AttachModem() {
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    ASSERT_TRUE(far_end_);
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    modem_->Start();
  }
  void TearDown() override {
    devmgr_.reset();
    if (modem_) modem_->Stop();
    modem_.reset();
    far_end_.reset();
    platform::reg::CloseStore();
  }

  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits (bounded at 30 s, far above a loaded run) for a debug-log line that contains `fragment`.
  bool WaitForLog(const std::string& fragment) const {
    for (int i = 0; i < 1500; ++i) {
      if (Log().find(fragment) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }

  // Waits (bounded at 30 s) for a command line in the simulated modem's transcript.
  bool WaitForModemLine(const std::string& line) const {
    for (int i = 0; i < 1500; ++i) {
      const auto transcript = modem_->Transcript();
      if (std::find(transcript.begin(), transcript.end(), line) != transcript.end()) return true;
      Sleep(20);
    }
    return false;
  }

  platform::testing::TestDevice device_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<Process> devmgr_;
};

}  // namespace ril_test
