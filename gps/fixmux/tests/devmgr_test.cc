// Fixmux.dll in the device's devmgr, its clients in other processes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "gps/fixmux/board.h"
#include "hardware/gps/lamp_recorder.h"
#include "gps/fixmux/tests/peer_process.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace gps::fixmux::testing {
namespace {

// Puts a lamp recorder in place of the LED driver. Prefix and Index together give the device name
// LED1: that the tests open.
constexpr char kLedKey[] = R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\LED]
"Dll"="Lamprec.dll"
"Prefix"="LED"
"Index"=dword:00000001
)";

// Starts a real devmgr process for each test and talks to it through device names, the registry
// and its log. The test process is itself one of the clients.
class DevmgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::ImportText(kLedKey, &error), ERROR_SUCCESS);
    // The registry must be complete before devmgr starts below. ShippedSource can be overridden
    // because SetUp runs after construction; a call from the constructor would not reach the
    // derived class.
    if (!ShippedSource())
      platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers",
                                 u"CurrentDriver", u"None");
    devmgr_ = std::make_unique<PeerProcess>(std::vector<std::string>{Program("devmgr.exe")}, Env());
    // Polls for up to 500 * 20 ms, or 10 seconds of sleep, until the device can be opened.
    for (int i = 0; i < 500; ++i) {
      HANDLE probe = CreateFile(u"GPD0:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        HANDLE led = CreateFile(u"LED1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Clears the lamp codes recorded so far, after the probe is closed, so that each test
        // counts only its own.
        DeviceIoControl(led, hardware::gps::IOCTL_LAMPREC_CLEAR, nullptr, 0, nullptr, 0, nullptr, nullptr);
        CloseHandle(led);
        return;
      }
      Sleep(20);
    }
    FAIL() << "devmgr did not come up";
  }
  // The shipped driver key (the file replay) or none, so that readers get the no-fix block.
  virtual bool ShippedSource() const { return false; }
  void TearDown() override {
    // Ends devmgr before the registry store it uses is closed.
    devmgr_.reset();
    platform::reg::CloseStore();
  }

  std::string Program(const char* name) { return (platform::testing::WindowsFolder() / name).string(); }
  std::vector<std::string> Env() {
    return {"PHONE_DEVICE=" + device_.Folder().string(),
            "PHONE_WINDOWS=" + platform::testing::WindowsFolder().string()};
  }
  bool JournalHas(const std::string& fragment) {
    // Another process writes the log, so the file is opened and read again on each try, for about
    // 10 seconds at most.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(device_.Folder() / "debug.log");
      for (std::string line; std::getline(in, line);)
        if (line.find(fragment) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }
  std::vector<uint32_t> LampCodes() {
    HANDLE led = CreateFile(u"LED1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint32_t> words(256);
    DWORD returned = 0;
    DeviceIoControl(led, hardware::gps::IOCTL_LAMPREC_READ, nullptr, 0, words.data(),
                    static_cast<DWORD>(words.size() * 4), &returned, nullptr);
    CloseHandle(led);
    std::vector<uint32_t> codes;
    // The codes are the odd words of the recorder's reply: 16 returned bytes are 4 words, and
    // words[1] and words[3] are kept. An empty reply gives an empty list.
    for (size_t i = 1; i < returned / 4; i += 2) codes.push_back(words[i]);
    return codes;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<PeerProcess> devmgr_;
};

TEST_F(DevmgrTest, AKilledProcessLosesOnlyItsReaders) {
  PeerProcess bridge({Program("ptybridge.exe"), "COM8:", "50"}, Env());
  std::string line;
  // The bridge prints this line once it is up, so waiting for it fixes the order of the two opens.
  ASSERT_TRUE(bridge.ReadLine(&line, 20000));
  ASSERT_EQ(line.rfind("pty: ", 0), 0u) << line;
  HANDLE mine = CreateFile(u"COM8:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  // Each open that wants the engine turns the LED on again, so two readers leave two codes.
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn, kLedGpsOn}));

  // A client process cannot tell of another process's end.
  DEVICE_PSL_NOTIFY notice{16, DLL_PROCESS_EXITING, static_cast<DWORD>(bridge.pid()), 0};
  // Clears the old error, so the code checked below must come from this call.
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(mine, IOCTL_PSL_NOTIFY, &notice, sizeof notice, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const std::string pid = std::to_string(bridge.pid());
  bridge.Kill();
  // The log line shows that devmgr has dealt with the killed process; without this wait the checks
  // below could run too early.
  ASSERT_TRUE(JournalHas("[SerialEmulation] process " + pid + " exiting: 1 NMEA readers removed"));
  // This process's reader goes on; the engine stays wanted.
  char buffer[400];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(mine, buffer, sizeof buffer, &read, nullptr));
  // With no source selected, one read returns the whole no-fix block, which fits in the 400-byte
  // buffer.
  EXPECT_EQ(read, 370u);
  EXPECT_EQ(std::string(buffer, 18), "$GPGSV,1,1,00*79\r\n");
  // No off code yet: losing one of two readers must not turn off the LED.
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn, kLedGpsOn}));
  CloseHandle(mine);
  // Closing the last reader adds exactly one off code.
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn, kLedGpsOn, kLedGpsOff}));
}

TEST_F(DevmgrTest, GpsfixShowsTheDeviceState) {
  PeerProcess gpsfix({Program("gpsfix.exe")}, Env());
  std::string line;
  ASSERT_TRUE(gpsfix.ReadLine(&line, 20000));
  // With CurrentDriver set to None, the service is on, the device off and the driver name empty.
  EXPECT_EQ(line, "gpsfix: service state 1, device state 0, multiplexer \"COM8:\", driver \"\"");
}

// Keeps the CurrentDriver value from the imported registry file, so a real source feeds the
// clients.
class ShippedSourceTest : public DevmgrTest {
 protected:
  bool ShippedSource() const override { return true; }
};

TEST_F(ShippedSourceTest, GpsfixPrintsTheFirstFixOfTheShippedLog) {
  PeerProcess gpsfix({Program("gpsfix.exe"), "1"}, Env());
  std::string line;
  ASSERT_TRUE(gpsfix.ReadLine(&line, 20000));
  // Compares only the start of the line, as the rest depends on the shipped driver.
  EXPECT_EQ(line.rfind("gpsfix: service state 1, device state 0", 0), 0u) << line;
  ASSERT_TRUE(gpsfix.ReadLine(&line, 20000));
  // The expected values come from the replayed log, not from the clock, so the date stays fixed.
  EXPECT_EQ(line, "gpsfix: position 51.000000 7.000000, altitude 100.0 m, 2026-12-16 12:00:00 UTC");
}

}  // namespace
}  // namespace gps::fixmux::testing
