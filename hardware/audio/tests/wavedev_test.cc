// WAV1: loaded by the device manager from its registry entry: the wave messages it serves, the
// record it answers and keeps, and the requests it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

constexpr DWORD kIoctlWaveMessage = 0x001D000C;
constexpr DWORD kIoctlReadBack = 0x001D0010;

struct Message {
  DWORD device, message, user, parameter1, parameter2;
};
static_assert(sizeof(Message) == 20);

class WavedevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    wave_ = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(wave_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (wave_ != INVALID_HANDLE_VALUE) CloseHandle(wave_);
    manager_.reset();
    platform::reg::CloseStore();
  }
  BOOL Send(Message m, Message* answer = nullptr) {
    Message out{};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(wave_, kIoctlWaveMessage, &m, sizeof m, &out, sizeof out, &returned, nullptr);
    if (answer) *answer = out;
    return ok;
  }
  std::vector<Message> Kept() {
    std::vector<Message> records(16);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave_, kIoctlReadBack, nullptr, 0, records.data(),
                                static_cast<DWORD>(records.size() * sizeof(Message)), &returned, nullptr));
    records.resize(returned / sizeof(Message));
    return records;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE wave_ = INVALID_HANDLE_VALUE;
};

TEST_F(WavedevTest, KeepsVolumeAndTransmitPathMessages) {
  Message answer{};
  ASSERT_TRUE(Send({0, 104, 0, 200, 0}, &answer));
  EXPECT_EQ(answer.message, 104u);
  EXPECT_EQ(answer.parameter1, 200u);
  ASSERT_TRUE(Send({0, 100, 0, 1, 0}));
  // Other messages and short records are refused and not kept.
  EXPECT_FALSE(Send({0, 7, 0, 1, 0}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  Message m{0, 104, 0, 5, 0};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(wave_, kIoctlWaveMessage, &m, 16, &m, sizeof m, &returned, nullptr));
  std::vector<Message> kept = Kept();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].message, 104u);
  EXPECT_EQ(kept[0].parameter1, 200u);
  EXPECT_EQ(kept[1].message, 100u);
  EXPECT_EQ(kept[1].parameter1, 1u);
}

}  // namespace
