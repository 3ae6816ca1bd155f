// The assisted fix on a booted device: devmgr loads Vmosim.dll (VMO1: with the modem's GPS engine),
// Radiolink over the simulated modem on COM6, Smdport, Fixmux.dll on the poll driver and
// Fixtether.dll (GPC1:) from their registry files as the phone installs them. This process is the
// GPS application: its reader of COM8: (through devmgr) starts the worker, whose cycle asks the
// engine, which asks GPC1: for its link; the link comes up over the packet-data call, `ServerURL`
// resolves through the device's name server (dnsmasq on a loopback port) and the fix's sentences
// reach the reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gps/fixmux/tests/peer_process.h"
#include "gps/fixtether/tests/assisted_setup.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/net/dns.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/tests/booted_device.h"

namespace {

constexpr char16_t kSupl[] = u"SOFTWARE\\ZYL\\SUPL AGPS";

class BootedAssistedFixTest : public stk::testing::BootedDevice {
 protected:
  void TearDown() override {
    if (reader_ != INVALID_HANDLE_VALUE) CloseHandle(reader_);
    BootedDevice::TearDown();
  }

  std::unique_ptr<gps::fixmux::testing::PeerProcess> dns_;
  HANDLE reader_ = INVALID_HANDLE_VALUE;
};

TEST_F(BootedAssistedFixTest, FixtetherLoadsInDevmgrAndTheAssistedFixReachesTheReader) {
  platform::reg::ImportError error;
  for (const char* file : {"Vmosim.reg", "Fixtether.reg", "Fixmux.reg"}) {
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / file, &error), ERROR_SUCCESS)
        << file << ": " << error.message;
  }
  ASSERT_EQ(platform::reg::ImportText(gps::fixtether::testing::kPollRegistry, &error), ERROR_SUCCESS) << error.message;
  const std::string port = gps::fixtether::testing::UnusedUdpPort();
  dns_ = gps::fixtether::testing::StartNameServer(port);
  ASSERT_TRUE(dns_->ok());
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<uint32_t> found;
    return platform::net::ResolveThrough("127.0.0.1:" + port, "supl.test", &found) == 0;
  }));
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSupl, u"DnsServers", platform::ToUtf16("127.0.0.1:" + port)),
            ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSupl, u"ServerURL", u"supl.test"), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSupl, u"ServerIP", u"10.0.0.9"), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSupl, u"ServerPort", 7275), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSupl, u"EnableAGPS", 1), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", u"DataModeCmdDelay", 20),
            ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(Boot([](modem::Interpreter& m) { m.set_escape_guard_ms(0); }));
  // GPC1: is up: Fixtether found VMO1: in devmgr.
  HANDLE link = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(WaitUntil([&] {
    link = CreateFile(u"GPC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return link != INVALID_HANDLE_VALUE;
  })) << Log();
  CloseHandle(link);
  ASSERT_NO_FATAL_FAILURE(RadioOn());

  reader_ = CreateFile(u"COM8:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader_, INVALID_HANDLE_VALUE) << Log();
  ASSERT_TRUE(WaitUntil([] {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSupl, u"ServerIP", u"none") == u"127.0.0.5";
  })) << Log();
  EXPECT_TRUE(WaitForLog("GPS: [CFixtether::ZYL_EnableConnManager] GPRS connection established!!")) << Log();
  EXPECT_TRUE(WaitForLog("GPS: [ProcessPollData] Transfer from URL to IP = 127.0.0.5")) << Log();
  // The fix's sentences reach the reader.
  std::string nmea;
  ASSERT_TRUE(WaitUntil([&] {
    char buffer[512];
    DWORD got = 0;
    if (ReadFile(reader_, buffer, sizeof buffer, &got, nullptr) && got > 0) nmea.append(buffer, got);
    return nmea.find("$GPGGA,120000.00,4736.0000,N,12218.0000,W,1") != std::string::npos;
  })) << nmea << Log();
  // A release waits for the context's end report, which the simulated modem does not send: the
  // network ends the call.
  modem_->HangUpData();
}

}  // namespace
