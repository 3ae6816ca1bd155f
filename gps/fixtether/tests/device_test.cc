// Fixtether.dll loaded by a device manager of the test process with the simulated engine beside
// it: GPC1: opens, its client registers for the transport events, the IOCTLs answer their
// outcome (no connection entry and no RIL here: the link is unavailable) and an OPEN is answered
// as failed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gps/fixmux/engine_records.h"
#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Runs the driver through its device interface instead of calling its class. The fixture imports
// the registry entry, puts a simulated engine on the server and only then lets the device manager
// load the driver. One test checks the callback registration, the result of three control codes
// and the two answers to an open event. The other loads with no engine present and expects no
// device at all.
constexpr DWORD kEnable = 0x1070080;
constexpr DWORD kDisable = 0x1070084;

class FixtetherDeviceTest : public ::testing::Test {
 protected:
  // The engine must exist before LoadAll: with nothing to attach to, the driver does not load and
  // the count is 0, as the last test shows.
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(FIXTETHER_REG, &error), ERROR_SUCCESS)
        << error.message;
    engine_ = std::make_unique<modem::GpsEngine>(server_);
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
  }
  // Unloads the driver first, while the engine and server it talks to still exist, and closes the
  // registry store last.
  void TearDown() override {
    manager_.reset();
    engine_.reset();
    platform::reg::CloseStore();
  }

  platform::testing::TestDevice device_;
  board::VmoServer server_;
  std::unique_ptr<modem::GpsEngine> engine_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
};

TEST_F(FixtetherDeviceTest, TheDeviceAnswersTheOutcomeOfItsCodes) {
  bool registered = false;
  // Both event ids must appear in the same registration; one id in each of two registrations would
  // not count.
  for (const board::VmoRegistration& r : server_.Registrations()) {
    registered = registered || (std::count(r.callback_ids.begin(), r.callback_ids.end(), gps::engine::kEvTransportOpen) &&
                                std::count(r.callback_ids.begin(), r.callback_ids.end(), gps::engine::kEvTransportClose));
  }
  EXPECT_TRUE(registered);

  HANDLE gpc = CreateFile(u"GPC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(gpc, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(gpc, kEnable, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 1201u);  // ERROR_CONNECTION_UNAVAIL
  EXPECT_FALSE(DeviceIoControl(gpc, kDisable, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));  // nothing held
  // A code next to the two above but neither of them, so the driver must refuse it as unsupported.
  EXPECT_FALSE(DeviceIoControl(gpc, 0x1070088, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  // A 4-byte link id followed by 136 event bytes, filled with 0x11 so that only the id is a chosen
  // value.
  std::vector<uint8_t> open(4 + 136, 0x11);
  const uint32_t link = 9;
  std::memcpy(open.data(), &link, 4);
  ASSERT_TRUE(engine_->SendTransportEvent(gps::engine::kEvTransportOpen, open));
  ASSERT_TRUE(engine_->WaitTransportAnswers(2, 30000));
  const auto answers = engine_->TransportAnswers();
  // The status is the third 32-bit word of an answer, hence offset 8. The first answer
  // acknowledges receipt (5), the second reports the failed open (2).
  uint32_t status[2];
  std::memcpy(&status[0], answers[0].data() + 8, 4);
  std::memcpy(&status[1], answers[1].data() + 8, 4);
  EXPECT_EQ(status[0], 5u);
  EXPECT_EQ(status[1], 2u);
  CloseHandle(gpc);
}

TEST(FixtetherNoEngineTest, WithoutTheModemApiServerNoDevice) {
  platform::testing::TestDevice device;
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(FIXTETHER_REG, &error), ERROR_SUCCESS);
  {
    // The inner scope destroys the manager before the store is closed, the same order as in
    // TearDown.
    platform::devices::DeviceManager manager;
    manager.InstallInProcess();
    EXPECT_EQ(manager.LoadAll(), 0u);
    EXPECT_EQ(CreateFile(u"GPC1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  }
  platform::reg::CloseStore();
}

}  // namespace
