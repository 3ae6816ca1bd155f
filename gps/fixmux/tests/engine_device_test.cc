// End to end over the modem's engine: Fixmux.dll in a device manager of this process selects the
// poll driver, which talks to the simulated GPS engine behind the modem-API server; the engine's
// NMEA comes through SMD7: (Smdport.dll) and the multiplexer's port to its reader, in this
// process or in another one (ptybridge, and gpsd on its pty) through the manager's socket.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gps/fixmux/tests/peer_process.h"
#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace gps::fixmux::testing {
namespace {

constexpr char kPollRegistry[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\SMD]
"Dll"="Smdport.dll"
"Prefix"="SMD"
"Index"=dword:00000007

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers]
"CurrentDriver"="Poll"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers\Poll]
"InterfaceType"="Poll"
"FriendlyName"="Modem GPS engine"
"PollInterval"=dword:000003e8
"SleepOnNoData"=dword:00000032
)";

constexpr char kEngineRmc[] = "$GPRMC,120000.00,A,4736.0000,N";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The registry of the poll driver and a device manager of this process that serves the device's
// devmgr socket, beside the simulated engine.
class ServedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::ImportText(kPollRegistry, &error), ERROR_SUCCESS) << error.message;
    server_ = std::make_unique<board::VmoServer>();
    engine_ = std::make_unique<modem::GpsEngine>(*server_);
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 2u);
    ASSERT_TRUE(manager_->Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
  }
  void TearDown() override {
    bridge_.reset();
    manager_.reset();
    engine_.reset();
    server_.reset();
    platform::reg::CloseStore();
  }

  // ptybridge on COM8:; the path of its pty, empty when it did not come up.
  std::string StartBridge() {
    bridge_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{(platform::testing::WindowsFolder() / "ptybridge.exe").string(), "COM8:", "200"},
        std::vector<std::string>{"PHONE_DEVICE=" + device_.Folder().string(),
                                 "PHONE_WINDOWS=" + platform::testing::WindowsFolder().string()});
    std::string line;
    if (!bridge_->ReadLine(&line, 20000) || line.rfind("pty: ", 0) != 0) return "";
    return line.substr(5);
  }

  // What a reader of COM8: in this process gets until `count` fixes of the engine came or 20 s
  // passed. The read runs on a thread of its own: a reader that gets nothing is released by
  // shutting the manager down.
  std::string ReadFixesInProcess(size_t count) {
    HANDLE port = CreateFile(u"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    if (port == INVALID_HANDLE_VALUE) return "";
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (;;) {
        char buffer[512];
        DWORD read = 0;
        if (!ReadFile(port, buffer, sizeof buffer, &read, nullptr)) break;
        got.append(buffer, read);
        if (Count(got, kEngineRmc) >= count) break;
      }
      done = true;
    });
    const DWORD start = GetTickCount();
    while (!done && GetTickCount() - start < 20000) Sleep(20);
    if (!done) manager_->Shutdown();
    reader.join();
    CloseHandle(port);
    return got;
  }

  bool JournalHas(const std::string& fragment) {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(device_.Folder() / "debug.log");
      for (std::string line; std::getline(in, line);)
        if (line.find(fragment) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<board::VmoServer> server_;
  std::unique_ptr<modem::GpsEngine> engine_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  std::unique_ptr<PeerProcess> bridge_;
};

// ptybridge's pty carries fix after fix. The manager's end of serving (the worker's connection
// to its own socket closes with it) leaves the worker's SMD7: open: fixes still reach a reader
// of this process.
TEST_F(ServedEngineTest, FixesReachAReaderInAnotherProcessAndOutliveTheServer) {
  const std::string path = StartBridge();
  ASSERT_FALSE(path.empty());
  const int pty = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  std::string got;
  const DWORD start = GetTickCount();
  while (Count(got, kEngineRmc) < 3 && GetTickCount() - start < 60000) {
    pollfd p{pty, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(pty, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(pty);
  EXPECT_EQ(Count(got, kEngineRmc), 3u) << got;
  EXPECT_NE(got.find("$GPGGA,120000.00,4736.0000,N,12218.0000,W,1,08"), std::string::npos);
  EXPECT_GE(engine_->Requests(0x80000104), 3u);

  // The bridge's reader goes with its process before the server stops, so that no call of it is
  // still in the driver then.
  const std::string pid = std::to_string(bridge_->pid());
  bridge_->Kill();
  ASSERT_TRUE(JournalHas("[SerialEmulation] process " + pid + " exiting: 1 NMEA readers removed"));
  manager_->Stop();
  const std::string after = ReadFixesInProcess(2);
  EXPECT_EQ(Count(after, kEngineRmc), 2u) << after;
}

// gpsd on ptybridge's pty reports the engine's fix.
TEST_F(ServedEngineTest, GpsdReportsTheEnginesFix) {
  const std::string pty = StartBridge();
  ASSERT_FALSE(pty.empty());
  const std::string port = std::to_string(20000 + ::getpid() % 20000);
  PeerProcess gpsd({"gpsd", "-N", "-n", "-b", "-s", "38400", "-f", "8N1", "-S", port, "-F",
                    (device_.Folder() / "gpsd.sock").string(), pty});
  ASSERT_TRUE(gpsd.ok());
  // gpspipe retries until gpsd listens; it reports for at most 30 s.
  std::unique_ptr<PeerProcess> pipe;
  std::vector<std::string> received;
  std::string line;
  for (int attempt = 0; attempt < 50 && !pipe; ++attempt) {
    auto candidate = std::make_unique<PeerProcess>(
        std::vector<std::string>{"gpspipe", "-w", "-x", "30", "127.0.0.1:" + port});
    if (candidate->ReadLine(&line, 2000)) {
      pipe = std::move(candidate);
      received.push_back(line);
    } else {
      Sleep(100);
    }
  }
  ASSERT_TRUE(pipe) << "gpspipe never reached gpsd";
  bool fix = false;
  while (!fix && pipe->ReadLine(&line, 10000)) {
    received.push_back(line);
    fix = line.find("\"class\":\"TPV\"") != std::string::npos && line.find("\"mode\":3") != std::string::npos &&
          line.find("\"time\":\"2026-01-17T12:00:00.000Z\"") != std::string::npos &&
          line.find("\"lat\":47.6000") != std::string::npos && line.find("\"lon\":-122.3000") != std::string::npos;
  }
  EXPECT_TRUE(fix) << ::testing::PrintToString(received);
  bridge_->Kill();
}

// The reader of the multiplexer's port in this process gets the engine's NMEA epoch.
TEST(EngineDeviceTest, TheEnginesFixReachesAReaderOfTheMultiplexerPort) {
  platform::testing::TestDevice device;
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::ImportText(kPollRegistry, &error), ERROR_SUCCESS) << error.message;
  {
    board::VmoServer server;
    modem::GpsEngine engine(server);
    platform::devices::DeviceManager manager;
    manager.InstallInProcess();
    ASSERT_EQ(manager.LoadAll(), 2u);
    HANDLE port = CreateFile(u"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    std::string got;
    const DWORD start = GetTickCount();
    while (got.find("$GPRMC,120000.00,A,4736.0000,N") == std::string::npos && GetTickCount() - start < 20000) {
      char buffer[512];
      DWORD read = 0;
      if (!ReadFile(port, buffer, sizeof buffer, &read, nullptr)) break;
      got.append(buffer, read);
    }
    EXPECT_NE(got.find("$GPGGA,120000.00,4736.0000,N,12218.0000,W,1,08"), std::string::npos) << got;
    EXPECT_NE(got.find("$GPRMC,120000.00,A,4736.0000,N"), std::string::npos);
    EXPECT_GE(engine.Requests(0x80000104), 1u);
    CloseHandle(port);
  }
  platform::reg::CloseStore();
}

}  // namespace
}  // namespace gps::fixmux::testing
