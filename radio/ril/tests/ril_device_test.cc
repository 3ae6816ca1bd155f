// A booted device: the registry from Radiolink.reg, the simulated modem on the far end of COM6,
// devmgr loading Radiolink, and a RIL client in another process (rilclient) that opens RIL1:
// through the proxy, gets the result of its command and a notification the modem raised. When
// the client is killed, the driver gets the process-end notice for its handle.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com_line.h"
#include "modem.h"
#include "platform/devices.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/testing.h"

namespace {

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

class RilDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
    // Short SIM-ready polls: the sequence runs through without waiting out the driver's pauses.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    for (const char16_t* name : {u"CPINPollInterval", u"IndicationSettleTime", u"PhonebookPollInterval"}) {
      const DWORD ms = 50;
      ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    ASSERT_TRUE(far_end_);
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    modem_->Start();
    devmgr_ = std::make_unique<Process>(u"devmgr.exe", nullptr);
    ASSERT_TRUE(devmgr_->ok());
    ASSERT_TRUE(WaitForLog("Radiolink: ready")) << Log();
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

  platform::testing::TestDevice device_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<Process> devmgr_;
};

TEST_F(RilDeviceTest, ClientInAnotherProcessGetsResultAndNotificationAndItsEndIsNoticed) {
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"rilclient.ready");
  Process client(u"rilclient.exe", nullptr);
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << Log();
  const std::string log = Log();
  auto at = log.find("rilclient: command ");
  ASSERT_NE(at, std::string::npos) << log;
  int id = std::stoi(log.substr(at + 19));
  EXPECT_GT(id, 0);
  // RIL_RESULT_OK for the equipment-state query the modem answered.
  EXPECT_NE(log.find("rilclient: result 0x00000001 for " + std::to_string(id)), std::string::npos) << log;
  auto transcript = modem_->Transcript();
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "AT+CFUN?"), transcript.end());

  modem_->SendUnsolicited("+CRING: VOICE");
  EXPECT_TRUE(WaitForLog("rilclient: notify 0x00010001")) << Log();

  std::string pid = std::to_string(client.pid());
  client.Kill();
  EXPECT_TRUE(WaitForLog("Radiolink: client process " + pid + " ended")) << Log();
  CloseHandle(ready);
}

}  // namespace

namespace {

TEST_F(RilDeviceTest, RadioOnFromAnotherProcessEntersThePinAndTheDriverReportsTheSimReady) {
  modem_->WithInterpreter([](modem::Interpreter& i) { i.sim().lock = modem::SimCard::Lock::kPin; });
  Process rilstate(u"rilstate.exe", u"--pin 1234 --timeout-ms 30000");
  ASSERT_TRUE(rilstate.ok());
  EXPECT_TRUE(WaitForLog("Radiolink: SIM ready, ready state 0x1f")) << Log();
  auto transcript = modem_->Transcript();
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "AT+CPIN=\"1234\""), transcript.end());
}

}  // namespace
