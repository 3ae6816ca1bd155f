// The audio family over the host's board: the call volume and the transmit path reach "WAV1:"
// (the Wavedev stand-in, loaded by an in-process device manager), and a transmit device of none
// reports a button press to the power manager.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/ril/core/command.h"
#include "radio/ril/driver/board.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;

constexpr uint32_t kIoctlWaveReadBack = 0x001D0010;

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    modem_->Start();
    Timing t;
    // No pause between lines keeps the test quick.
    t.line_pause_ms = 0;
    driver_ = std::make_unique<RilDriver>(std::make_shared<MemorySettings>(), std::make_unique<LinkPort>(link_), t);
    driver_->SetBoard(HostBoardServices());
    ASSERT_TRUE(driver_->StartInit());
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_));
  }
  // Takes things down from the user to the used: client handle, driver, modem, devices, and the
  // registry store last.
  void TearDown() override {
    if (handle_) driver_->Close(handle_);
    driver_->Stop();
    modem_->Stop();
    manager_.reset();
    platform::reg::CloseStore();
  }
  // Control codes step by 4 from 0x03000000, so index 45 is 0x030000B4. The result stays 0 if the
  // driver writes nothing.
  uint32_t Call(uint32_t index, std::initializer_list<uint32_t> words) {
    std::vector<uint32_t> in(words);
    uint32_t out = 0;
    driver_->IoControl(handle_, 0x03000000 + 4 * index, reinterpret_cast<uint8_t*>(in.data()),
                       static_cast<uint32_t>(in.size() * 4), reinterpret_cast<uint8_t*>(&out), 4);
    return out;
  }
  std::vector<WaveMessage> WaveMessages() {
    HANDLE wave = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(wave, INVALID_HANDLE_VALUE);
    std::vector<WaveMessage> records(16);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave, kIoctlWaveReadBack, nullptr, 0, records.data(),
                                static_cast<DWORD>(records.size() * sizeof(WaveMessage)), &returned, nullptr));
    CloseHandle(wave);
    records.resize(returned / sizeof(WaveMessage));
    return records;
  }

  // Members are destroyed in reverse order, so the link outlives the modem and driver that use it.
  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  modem::Link link_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
};

TEST_F(AudioDeviceTest, VolumeAndTransmitPathReachTheWaveDevice) {
  // Receive level 204: mapped 200, the volume message carries 200; the command completes at once.
  uint32_t id = Call(45, {16, 0x2, 0, 0xCC000000});
  ASSERT_GT(id, 0u);
  // Waits for the volume command's own record, so that it has completed before the transmit calls
  // follow.
  ASSERT_TRUE(harness::WaitForRecord(*driver_, handle_, [id](const harness::Record& r) { return r.id == id; }));
  // Only the difference counts, since the counter may not start at zero.
  uint32_t presses = platform::power::ButtonPresses();
  ASSERT_GT(Call(47, {16, 0x1, 0, 0}), 0u);
  EXPECT_EQ(platform::power::ButtonPresses(), presses + 1);
  ASSERT_GT(Call(47, {16, 0x1, 3, 0}), 0u);
  std::vector<WaveMessage> messages = WaveMessages();
  // One message per call, in call order: the volume, then transmit device 0 as parameter 0 and
  // device 3 as parameter 1.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].message, 104u);
  EXPECT_EQ(messages[0].parameter1, 200u);
  EXPECT_EQ(messages[1].message, 100u);
  EXPECT_EQ(messages[1].parameter1, 0u);
  EXPECT_EQ(messages[2].message, 100u);
  EXPECT_EQ(messages[2].parameter1, 1u);
  // The driver keeps the mapped gain of 200, not the 204 that was asked for.
  EXPECT_EQ(driver_->Flags().rx_gain.load(), 200u);
}

}  // namespace
}  // namespace ril
