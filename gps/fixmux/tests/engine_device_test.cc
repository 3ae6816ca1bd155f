// End to end over the modem's engine: Fixmux.dll in a device manager of this process selects the
// poll driver, which talks to the simulated GPS engine behind the modem-API server; the engine's
// NMEA comes through SMD7: (Smdport.dll) and the multiplexer's port to its reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "platform/devices/device_manager.h"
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
