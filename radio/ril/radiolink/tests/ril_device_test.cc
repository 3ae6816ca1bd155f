// A booted device: the registry from Radiolink.reg, the simulated modem on the far end of COM6,
// devmgr loading Radiolink, and a RIL client in another process (rilclient) that opens RIL1:
// through the proxy, gets the result of its command and a notification the modem raised. When
// the client is killed, the driver gets the process-end notice for its handle. The virtual data
// port: after a packet-data dial from this process (a client of its own, not devmgr's), COM9:
// opens through devmgr and carries the user data both ways; a command in between goes through an
// escape; the carrier drop ends it.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "radio/ril/radiolink/tests/booted_radio.h"
#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/telephony/ril.h"
#include "platform/testing/testing.h"

namespace {

using RilDeviceTest = ril_test::BootedRadioTest;
using ril_test::Process;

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

// Other programs learn from the named event RILDrv_Present that the radio driver runs; the
// driver's trace reaches the device's debug output.
// The modem's port is not there when devmgr loads Radiolink: RIL1: exists and refuses opens
// until the port, tried again on the host clock, opens; then a client in another process works.
class RilLateModemTest : public RilDeviceTest {
 protected:
  bool ModemAtBoot() const override { return false; }
  void BeforeBoot() override {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    for (auto [name, value] : {std::pair{u"OpenRetryInterval", 200}, std::pair{u"MaxOpenAttempts", 1}}) {
      const DWORD v = static_cast<DWORD>(value);
      ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
};

TEST_F(RilLateModemTest, TheDriverTriesThePortAgainUntilTheModemComes) {
  ASSERT_TRUE(WaitForLog("Radiolink: cannot open the modem port COM6:, trying again every 200 ms")) << Log();
  EXPECT_EQ(CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  ASSERT_NO_FATAL_FAILURE(AttachModem());
  ASSERT_TRUE(WaitForLog("Radiolink: ready on COM6")) << Log();
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"rilclient.ready");
  Process client(u"rilclient.exe", nullptr);
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << Log();
  EXPECT_NE(Log().find("rilclient: result 0x00000001 for "), std::string::npos) << Log();
  CloseHandle(ready);
}

TEST_F(RilDeviceTest, TheRunningDriverSetsItsPresenceEventAndTracesItsStart) {
  HANDLE present = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"RILDrv_Present");
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(WaitForSingleObject(present, 0), WAIT_OBJECT_0);
  CloseHandle(present);
  EXPECT_TRUE(WaitForLog("-RIL_Init")) << Log();
  EXPECT_NE(Log().find("+RIL_Init"), std::string::npos);
}

TEST_F(RilDeviceTest, RadioOnFromAnotherProcessEntersThePinAndTheDriverReportsTheSimReady) {
  modem_->WithInterpreter([](modem::Interpreter& i) { i.sim().lock = modem::SimCard::Lock::kPin; });
  // rilstate reads the PIN from the device's sim.pin, which only its user may read.
  const auto pin_file = device_.Folder() / "sim.pin";
  std::ofstream(pin_file) << "1234\n";
  std::filesystem::permissions(pin_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Process rilstate(u"rilstate.exe", u"--timeout-ms 30000");
  ASSERT_TRUE(rilstate.ok());
  EXPECT_TRUE(WaitForLog("Radiolink: SIM ready, ready state 0x1f")) << Log();
  auto transcript = modem_->Transcript();
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "AT+CPIN=\"1234\""), transcript.end());
}

// The boot's test call: from rilstate, another process, through devmgr's Radiolink to the modem.
TEST_F(RilDeviceTest, TestCallAfterSimReadyDialsListsAndHangsUp) {
  Process rilstate(u"rilstate.exe", u"--timeout-ms 30000 --test-call 0123456789");
  ASSERT_TRUE(rilstate.ok());
  EXPECT_TRUE(WaitForLog("rilstate: test call: hang up: ok")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("rilstate: test call: dial 0123456789: ok"), std::string::npos) << log;
  EXPECT_NE(log.find("rilstate: test call: 1 call(s) listed"), std::string::npos) << log;
  auto transcript = modem_->Transcript();
  auto dial = std::find(transcript.begin(), transcript.end(), "ATD0123456789;");
  ASSERT_NE(dial, transcript.end());
  EXPECT_NE(std::find(dial, transcript.end(), "ATH"), transcript.end());
}

}  // namespace

namespace {

void SetDword(HKEY root, const char16_t* key_path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(root, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// What the RIL callbacks of this process received.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, int32_t>> results;  // (code, command id)
  std::vector<uint32_t> notifications;

  template <typename Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return done(*this); });
  }
  std::optional<uint32_t> Result(int32_t id) {
    std::optional<uint32_t> code;
    WaitFor([&](Received& r) {
      for (auto& [c, i] : r.results) {
        if (i == id) code = c;
      }
      return code.has_value();
    });
    return code;
  }
  bool Notified(uint32_t code) {
    return WaitFor([&](Received& r) {
      return std::find(r.notifications.begin(), r.notifications.end(), code) != r.notifications.end();
    });
  }
};

void OnResult(uint32_t code, platform::RilHresult id, const void*, uint32_t, void* param) {
  auto* r = static_cast<Received*>(param);
  std::lock_guard lock(r->mutex);
  r->results.emplace_back(code, id);
  r->cv.notify_all();
}

void OnNotify(uint32_t code, const void*, uint32_t, void* param) {
  auto* r = static_cast<Received*>(param);
  std::lock_guard lock(r->mutex);
  r->notifications.push_back(code);
  r->cv.notify_all();
}

class RilDataPortTest : public RilDeviceTest {
 protected:
  void BeforeBoot() override {
    // The raw AT command of the device-specific function places the data call; the data-mode
    // loop checks for commands every 20 ms.
    SetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"EnableACI", 1);
    SetDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", u"DataModeCmdDelay", 20);
  }
  void SetUp() override {
    RilDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    modem_->WithInterpreter([](modem::Interpreter& i) { i.set_escape_guard_ms(0); });
    modem_->SetDataPeer([this](std::string_view bytes) {
      std::lock_guard lock(peer_mutex_);
      peer_ += bytes;
    });
    // The driver logs that it is ready before the device manager has made RIL1: openable.
    for (int i = 0; i < 1500 && !ril_; ++i) {
      if (platform::RIL_Initialize(1, OnResult, OnNotify, platform::kRilNotifyAllClasses, &received_, &ril_) != 0) {
        Sleep(20);
      }
    }
    ASSERT_NE(ril_, nullptr) << Log();
  }
  void TearDown() override {
    if (ril_) platform::RIL_Deinitialize(ril_);
    RilDeviceTest::TearDown();
  }
  std::string Peer() {
    std::lock_guard lock(peer_mutex_);
    return peer_;
  }
  bool WaitPeer(const std::string& want) {
    for (int i = 0; i < 1500; ++i) {
      if (Peer().find(want) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }
  // Reads COM9: until `want` has come (each read returns at once with what is there).
  std::string ReadUntil(HANDLE port, const std::string& want) {
    std::string got;
    for (int i = 0; i < 1500 && got.find(want) == std::string::npos; ++i) {
      char buf[256];
      DWORD n = 0;
      if (!ReadFile(port, buf, sizeof buf, &n, nullptr)) break;
      got.append(buf, n);
      if (n == 0) Sleep(20);
    }
    return got;
  }

  Received received_;
  platform::HRIL ril_ = nullptr;
  std::mutex peer_mutex_;
  std::string peer_;
};

TEST_F(RilDataPortTest, DataCallCarriesUserDataThroughTheVirtualPortOfAnotherProcess) {
  // Not in data mode: the port does not open.
  EXPECT_EQ(CreateFile(u"COM9:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);

  struct RawAt {
    uint32_t code = 51;
    char text[260] = {};
  };
  RawAt radio_on, dial;
  std::strcpy(radio_on.text, "AT+CFUN=1\r");
  std::strcpy(dial.text, "ATD*99***1#\r");
  ASSERT_EQ(received_.Result(platform::RIL_DevSpecific(ril_, &radio_on, sizeof radio_on)), 1u) << Log();
  platform::RilHresult id = platform::RIL_DevSpecific(ril_, &dial, sizeof dial);
  ASSERT_GT(id, 0);
  ASSERT_EQ(received_.Result(id), 1u) << Log();  // CONNECT: RIL_RESULT_OK
  EXPECT_TRUE(received_.Notified(0x00010002));

  HANDLE port = CreateFile(u"COM9:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << Log();
  EXPECT_EQ(CreateFile(u"COM9:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);

  DWORD written = 0;
  ASSERT_TRUE(WriteFile(port, "\x7e\xff\x03ping", 7, &written, nullptr));
  EXPECT_EQ(written, 7u);
  ASSERT_TRUE(WaitPeer("ping"));
  EXPECT_EQ(Peer(), "\x7e\xff\x03ping");
  ASSERT_TRUE(modem_->SendData("pong\r\nOK\r\n"));
  EXPECT_EQ(ReadUntil(port, "OK\r\n"), "pong\r\nOK\r\n");

  // The data application cannot drop the modem's DTR; other controls reach the modem port.
  DWORD actual = 0;
  EXPECT_TRUE(DeviceIoControl(port, IOCTL_SERIAL_CLR_DTR, nullptr, 0, nullptr, 0, &actual, nullptr));
  EXPECT_TRUE(far_end_->Dtr());
  DWORD status = 0;
  EXPECT_TRUE(GetCommModemStatus(port, &status));
  EXPECT_TRUE(status & MS_RLSD_ON);

  // A command while the call is up: escape, the command, back online; the data flows on.
  platform::RilHresult query = platform::RIL_GetEquipmentState(ril_);
  ASSERT_GT(query, 0);
  ASSERT_EQ(received_.Result(query), 1u) << Log();
  for (int i = 0; i < 1500 && !modem_->Online(); ++i) Sleep(20);
  auto t = modem_->Transcript();
  auto cfun = std::find(t.begin(), t.end(), "AT+CFUN?");
  ASSERT_NE(cfun, t.end());
  ASSERT_NE(cfun + 1, t.end());
  EXPECT_EQ(*(cfun + 1), "ATO");
  ASSERT_TRUE(WriteFile(port, "again", 5, &written, nullptr));
  ASSERT_TRUE(WaitPeer("again"));
  EXPECT_EQ(Peer().find("+++"), std::string::npos);

  // The network ends the call: call state changes, the port reads what is left and then fails.
  modem_->HangUpData();
  EXPECT_TRUE(received_.Notified(0x00010005)) << Log();
  char buf[64];
  DWORD n = 0;
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) failed = !ReadFile(port, buf, sizeof buf, &n, nullptr);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(WriteFile(port, "late", 4, &written, nullptr));
  DeviceCloseHandle(port);
}

}  // namespace

namespace {

// The device-specific records that answer in place or carry caller pointers, from this process to
// the driver in devmgr: code 113 fills the caller's record, 3026 and 4245 read the caller's bytes
// and texts through their pointers.
TEST_F(RilDataPortTest, DeviceSpecificRecordsAndPointersCrossProcesses) {
  struct RawAt {
    uint32_t code = 51;
    char text[260] = {};
  } radio_on;
  std::strcpy(radio_on.text, "AT+CFUN=1\r");
  ASSERT_EQ(received_.Result(platform::RIL_DevSpecific(ril_, &radio_on, sizeof radio_on)), 1u) << Log();

  uint8_t info[68];
  std::memset(info, 0xEE, sizeof info);
  const uint32_t query[2] = {113, 2};
  std::memcpy(info, query, sizeof query);
  EXPECT_EQ(platform::RIL_DevSpecific(ril_, info, sizeof info), 0);
  uint32_t count = 0, unasked = 0;
  std::memcpy(&count, info + 64, 4);
  std::memcpy(&unasked, info + 16, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(unasked, 0xEEEEEEEEu);

  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT+CPWD=\"AB\"", modem::Interpreter::Rule::Kind::kOk, {}, 0, true});
  });
  const char old_password[] = "1111", new_password[] = "2222";
  struct Passwords {
    uint32_t code = 4245;
    uint64_t old_text, new_text, again;
  } __attribute__((packed)) passwords{4245, reinterpret_cast<uintptr_t>(old_password),
                                      reinterpret_cast<uintptr_t>(new_password), reinterpret_cast<uintptr_t>(new_password)};
  static_assert(sizeof(Passwords) == 28);
  ASSERT_EQ(received_.Result(platform::RIL_DevSpecific(ril_, &passwords, sizeof passwords)), 1u);
  const uint8_t fir[] = {0x0A, 0xFF};
  struct Fir {
    uint32_t code = 3026;
    uint32_t a = 9;
    uint32_t n = 2;
    uint64_t data;
  } __attribute__((packed)) filter{3026, 9, 2, reinterpret_cast<uintptr_t>(fir)};
  static_assert(sizeof(Fir) == 20);
  ASSERT_EQ(received_.Result(platform::RIL_DevSpecific(ril_, &filter, sizeof filter)), 1u);
  std::vector<std::string> transcript = modem_->Transcript();
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "AT+CPWD=\"AB\",\"1111\",\"2222\",\"2222\""), transcript.end());
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "AT@ZYL_BTFIR=9,4,0AFF"), transcript.end());
}

}  // namespace
