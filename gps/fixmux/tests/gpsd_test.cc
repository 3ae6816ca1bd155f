// gpsd reads the multiplexer's port through ptybridge: the no-fix block gives a TPV of mode 1,
// and a recorded log pushed through a stream driver reaches gpsd unchanged. Fixmux.dll runs in a
// device manager of this process that serves the device's devmgr socket.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "gps/fixmux/fixmux.h"
#include "hardware/gps/scripted_driver.h"
#include "gps/fixmux/tests/peer_process.h"
#include "platform/devices/device_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace gps::fixmux::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string Decode(const std::string& nmea) {
  const std::string input = ::testing::TempDir() + "/gpsdecode-in.nmea";
  std::ofstream(input, std::ios::binary) << nmea;
  PeerProcess decode({"sh", "-c", "gpsdecode < " + input});
  std::string out, line;
  while (decode.ReadLine(&line, 10000)) out += line + "\n";
  return out;
}

TEST(GpsdTest, ReadsTheBridgedPort) {
  platform::testing::TestDevice device;
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS);
  hardware::gps::DriverCalls calls;
  const std::string log = ReadFile(GPS_RECORDED_LOG);
  ASSERT_FALSE(log.empty());
  {
    platform::devices::DeviceManager manager;
    manager.InstallInProcess();
    ASSERT_EQ(manager.LoadAll(), 1u);
    using SetFactoryFn = BOOL (*)(DriverFactory);
    auto set_factory = reinterpret_cast<SetFactoryFn>(
        GetProcAddress(GetModuleHandle(u"Fixmux.dll"), "Fixmux_SetDriverFactory"));
    ASSERT_NE(set_factory, nullptr);
    // No driver at first: the worker gives up and readers get the no-fix block.
    std::atomic<bool> have_driver{false};
    ASSERT_TRUE(set_factory([&]() -> std::unique_ptr<CGPSDriver> {
      if (!have_driver) return nullptr;
      auto driver = std::make_unique<hardware::gps::ScriptedGpsDriver>(calls, true);
      driver->Feed(log);
      return driver;
    }));
    ASSERT_TRUE(manager.Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));

    const std::vector<std::string> env = {"PHONE_DEVICE=" + device.Folder().string(),
                                          "PHONE_WINDOWS=" + platform::testing::WindowsFolder().string()};
    PeerProcess bridge({(platform::testing::WindowsFolder() / "ptybridge.exe").string(), "COM8:", "200"}, env);
    std::string line;
    ASSERT_TRUE(bridge.ReadLine(&line, 10000));
    ASSERT_EQ(line.rfind("pty: ", 0), 0u) << line;
    const std::string pty = line.substr(5);

    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    PeerProcess gpsd({"gpsd", "-N", "-n", "-b", "-D", "3", "-s", "38400", "-f", "8N1", "-S", port, "-F", (device.Folder() / "gpsd.sock").string(), pty});
    ASSERT_TRUE(gpsd.ok());
    // gpspipe retries until gpsd listens; it reports for at most 12 s.
    std::unique_ptr<PeerProcess> pipe;
    std::vector<std::string> received;
    bool mode1 = false;
    for (int attempt = 0; attempt < 50 && !pipe; ++attempt) {
      auto candidate = std::make_unique<PeerProcess>(
          std::vector<std::string>{"gpspipe", "-w", "-r", "-x", "12", "127.0.0.1:" + port});
      if (candidate->ReadLine(&line, 2000)) {
        pipe = std::move(candidate);
        received.push_back(line);
      } else {
        Sleep(100);
      }
    }
    ASSERT_TRUE(pipe) << "gpspipe never reached gpsd";
    // The no-fix block first: TPV mode 1.
    while (!mode1 && pipe->ReadLine(&line, 8000)) {
      received.push_back(line);
      mode1 = line.find("\"class\":\"TPV\"") != std::string::npos && line.find("\"mode\":1") != std::string::npos;
    }
    EXPECT_TRUE(mode1) << ::testing::PrintToString(received);
    // A second reader starts the worker again, now with a stream driver that plays the log.
    have_driver = true;
    HANDLE kick = CreateFile(u"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(kick, INVALID_HANDLE_VALUE);
    const std::vector<std::string> sentences = Lines(log);
    for (size_t seen = 0; seen < sentences.size() && pipe->ReadLine(&line, 8000);) {
      received.push_back(line);
      if (std::find(sentences.begin(), sentences.end(), line) != sentences.end()) ++seen;
    }
    CloseHandle(kick);

    // The raw sentences, without the no-fix block that a caught-up reader gets between them.
    const std::set<std::string> nofix = {"$GPGSV,1,1,00*79", "$GPGGA,,,,,,0,,,,,,,,*66", "$GPRMC,,V,,,,,,,,,,N*53",
                                          "$GPGSA,A,1,,,,,,,,,,,,,,,,*32", "$GPVTG,,T,,M,,N,,K*4E"};
    std::string raw;
    for (const auto& r : received)
      if (!r.empty() && r[0] == '$' && nofix.count(r) == 0) raw += r + "\r\n";
    EXPECT_EQ(raw, log);
    const std::string decoded_raw = Decode(raw);
    const std::string decoded_log = Decode(log);
    EXPECT_EQ(decoded_raw, decoded_log);
    EXPECT_NE(decoded_log.find("\"mode\":3"), std::string::npos);
    manager.Stop();
  }
  platform::reg::CloseStore();
}

}  // namespace
}  // namespace gps::fixmux::testing
