// The GPS API against Fixmux.dll loaded by a device manager in the test process: every call
// crosses the device layer with its pointer rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gps/fixmux/fixmux.h"
#include "hardware/gps/scripted_driver.h"
#include "platform/devices/device_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gpsapi.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// SetUp imports the registry file, loads the one driver it names and swaps in a factory for
// scripted drivers, so the tests reach the driver through GPS API calls alone and need no
// receiver.
class GpsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS)
        << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    using SetFactoryFn = BOOL (*)(gps::fixmux::DriverFactory);
    // GetModuleHandle finds a module that is already loaded and does not load one, so this lookup
    // has to follow LoadAll.
    auto set_factory = reinterpret_cast<SetFactoryFn>(
        GetProcAddress(GetModuleHandle(u"Fixmux.dll"), "Fixmux_SetDriverFactory"));
    ASSERT_NE(set_factory, nullptr);
    ASSERT_TRUE(set_factory([this] { return std::make_unique<hardware::gps::ScriptedGpsDriver>(calls_, true); }));
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so without this reset calls_ would go before the
    // manager whose drivers were built on it. The registry store is closed after the manager has
    // gone.
    manager_.reset();
    platform::reg::CloseStore();
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  hardware::gps::DriverCalls calls_;
};

TEST_F(GpsApiTest, OpenStateParametersPositionClose) {
  GPS_DEVICE state{};
  state.dwVersion = GPS_VERSION_2;
  state.dwSize = sizeof state;
  // The state query takes no device handle, so it works before the first open.
  ASSERT_EQ(GPSGetDeviceState(&state), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state.dwServiceState, 1u);
  EXPECT_EQ(std::u16string(state.szGPSMultiplexPrefix), u"COM8:");  // activated by the driver

  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE device = GPSOpenDevice(nullptr, event, nullptr, 0);
  ASSERT_NE(device, nullptr);
  // The event is manual-reset: a state change that comes before the wait leaves it set and is
  // still seen.
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);

  DWORD words[2] = {20, 7};
  EXPECT_EQ(GPSSetDeviceParam(device, 3, reinterpret_cast<BYTE*>(words), sizeof words), ERROR_SUCCESS);
  DWORD out[2] = {};
  // The size goes in as the room in out and comes back as the bytes written, here two DWORDs, 8.
  DWORD size = sizeof out;
  EXPECT_EQ(GPSGetDeviceParam(device, 3, reinterpret_cast<BYTE*>(out), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(out[0], 20u);
  EXPECT_EQ(out[1], 7u);
  DWORD bad[2] = {0, 2};
  EXPECT_EQ(GPSSetDeviceParam(device, 4, reinterpret_cast<BYTE*>(bad), sizeof bad),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A data size beyond the marshalling bound is refused before the driver runs.
  std::vector<BYTE> huge(5000);
  EXPECT_EQ(GPSSetDeviceParam(device, 2, huge.data(), static_cast<DWORD>(huge.size())),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  GPS_POSITION position{};
  position.dwVersion = GPS_VERSION_2;
  position.dwSize = sizeof position;
  // Preset to non-zero, so that the 0 read below must have been written by the call.
  position.dwValidFields = 0xFF;
  EXPECT_EQ(GPSGetPosition(device, &position, 1000, 0), ERROR_SUCCESS);
  EXPECT_EQ(position.dwValidFields, 0u);
  // The position record is still good; the last argument, 1 instead of 0, is what gets refused.
  EXPECT_EQ(GPSGetPosition(device, &position, 1000, 1), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(GPSCloseDevice(device), ERROR_SUCCESS);
  EXPECT_EQ(GPSCloseDevice(device), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST_F(GpsApiTest, OpenRefusesADeviceName) {
  SetLastError(0);
  // Even the name of the GPS device itself is refused; callers have to pass null.
  EXPECT_EQ(GPSOpenDevice(nullptr, nullptr, u"GPD0:", 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
