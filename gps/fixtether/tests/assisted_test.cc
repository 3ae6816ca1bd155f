// The assisted step of the poll cycle over a real link: one device manager of this process loads
// Fixmux.dll on the poll driver (the simulated engine behind the modem-API server, SMD7:),
// Fixtether.dll (GPC1:) and, where the link is to come up, Radiolink over the simulated modem on
// COM6. With `EnableAGPS` 1 a reader of COM8: starts the worker; the cycle brings the link up
// through GPC1: (the connection manager dials the packet-data call), resolves `ServerURL` through
// the device's name servers (dnsmasq on a loopback port) and writes `ServerIP`, which the
// engine's position request carries. A name that does not resolve keeps the old address; a link
// that does not come up resolves nothing.
#include <dlfcn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gps/fixmux/engine_records.h"
#include "gps/fixmux/tests/peer_process.h"
#include "gps/fixtether/tests/assisted_setup.h"
#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/net/dns.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"

namespace {

constexpr char16_t kSupl[] = u"SOFTWARE\\ZYL\\SUPL AGPS";

using gps::fixtether::testing::kPollRegistry;
using gps::fixtether::testing::UnusedUdpPort;

class AssistedPollTest : public ::testing::Test {
 protected:
  // `link`: Radiolink over the simulated modem is there to bring the link up.
  void Boot(bool link, const std::u16string& url) {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::ImportFile(FIXTETHER_REG, &error), ERROR_SUCCESS) << error.message;
    ASSERT_EQ(platform::reg::ImportText(kPollRegistry, &error), ERROR_SUCCESS) << error.message;
    const std::string port = UnusedUdpPort();
    dns_ = gps::fixtether::testing::StartNameServer(port);
    ASSERT_TRUE(dns_->ok());
    Write(u"DnsServers", platform::ToUtf16("127.0.0.1:" + port));
    Write(u"ServerURL", url);
    Write(u"ServerIP", u"10.0.0.9");
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSupl, u"ServerPort", 7275), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSupl, u"EnableAGPS", 1), ERROR_SUCCESS);
    // dnsmasq answers before the cycle asks it.
    ASSERT_TRUE(Eventually([&] {
      std::vector<uint32_t> found;
      return platform::net::ResolveThrough("127.0.0.1:" + port, "supl.test", &found) == 0;
    }));
    size_t drivers = 3;
    if (link) {
      ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
      for (const char16_t* name : {u"CPINPollInterval", u"IndicationSettleTime", u"IndicationPollInterval",
                                   u"PhonebookPollInterval", u"DataModeCmdDelay"}) {
        ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", name, 20), ERROR_SUCCESS);
      }
      far_end_ = platform::serial::FarEnd::Create(u"COM6");
      ASSERT_TRUE(far_end_);
      modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
      modem_->WithInterpreter([](modem::Interpreter& m) { m.set_escape_guard_ms(0); });
      modem_->Start();
      drivers += 2;  // RIL1: and its virtual data port
    }
    engine_ = std::make_unique<modem::GpsEngine>(server_);
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), drivers) << Log();
    if (link) {
      // The radio on (RIL_SetEquipmentState full), then the SIM ready.
      HANDLE ril = CreateFile(u"RIL1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(ril, INVALID_HANDLE_VALUE);
      DWORD on = 2, id = 0, actual = 0;  // full function
      ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
      CloseHandle(ril);
      ASSERT_TRUE(Eventually([&] { return Log().find("Radiolink: SIM ready") != std::string::npos; })) << Log();
    }
  }
  void TearDown() override {
    if (reader_ != INVALID_HANDLE_VALUE) CloseHandle(reader_);
    // A release waits for the context's end report, which the simulated modem does not send: the
    // network ends the call first.
    if (modem_) modem_->HangUpData();
    // The RIL proxy that Fixtether.dll carries keeps its client set for the life of the process (made
    // once, never freed): unloading the module would leave it unreachable, which the leak check
    // reports. The module stays mapped, as it would in devmgr until the device stops.
    dlopen((platform::testing::WindowsFolder() / "Fixtether.dll").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    manager_.reset();
    engine_.reset();
    if (modem_) modem_->Stop();
    platform::reg::CloseStore();
  }

  void Write(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSupl, name, value), ERROR_SUCCESS);
  }
  // A reader of the multiplexer's port: the worker starts and polls.
  void StartReading() {
    reader_ = CreateFile(u"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader_, INVALID_HANDLE_VALUE);
  }
  std::u16string ServerIp() { return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSupl, u"ServerIP", u"none"); }
  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  template <typename Predicate>
  static bool Eventually(Predicate done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The server address word of the first position request (host order), once one went out.
  std::optional<uint32_t> RequestedServer() {
    if (!Eventually([&] { return !server_.RequestsWithId(gps::engine::kReqGetLocationInfo).empty(); })) return {};
    return server_.RequestsWithId(gps::engine::kReqGetLocationInfo).front().Word(8);
  }

  platform::testing::TestDevice device_;
  board::VmoServer server_;
  std::unique_ptr<gps::fixmux::testing::PeerProcess> dns_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<modem::GpsEngine> engine_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE reader_ = INVALID_HANDLE_VALUE;
};

TEST_F(AssistedPollTest, TheLinkComesUpAndTheServerNameResolvesThroughTheDevicesNameServers) {
  ASSERT_NO_FATAL_FAILURE(Boot(true, u"supl.test"));
  ASSERT_NO_FATAL_FAILURE(StartReading());
  ASSERT_TRUE(Eventually([&] { return ServerIp() == u"127.0.0.5"; })) << Log();
  EXPECT_EQ(RequestedServer(), 0x7F000005u) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("GPS: [CFixtether::ZYL_EnableConnManager] GPRS connection established!!"), std::string::npos);
  EXPECT_NE(log.find("GPS: [ProcessPollData] Transfer from URL to IP = 127.0.0.5"), std::string::npos);
}

TEST_F(AssistedPollTest, ANameThatDoesNotResolveKeepsTheOldAddress) {
  ASSERT_NO_FATAL_FAILURE(Boot(true, u"nobody.test"));
  ASSERT_NO_FATAL_FAILURE(StartReading());
  EXPECT_EQ(RequestedServer(), 0x0A000009u) << Log();
  EXPECT_NE(Log().find("GPS: [ProcessPollData] Transfer from URL to IP Failed!!"), std::string::npos) << Log();
  EXPECT_EQ(ServerIp(), u"10.0.0.9");
}

TEST_F(AssistedPollTest, ALinkThatDoesNotComeUpResolvesNothing) {
  ASSERT_NO_FATAL_FAILURE(Boot(false, u"supl.test"));
  ASSERT_NO_FATAL_FAILURE(StartReading());
  EXPECT_EQ(RequestedServer(), 0x0A000009u) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("GPS: [CFixtether::ZYL_EnableConnManager] ERROR: Failed to establish GPRS connection."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("cGPSServerUrl"), std::string::npos);
  EXPECT_EQ(ServerIp(), u"10.0.0.9");
}

}  // namespace
