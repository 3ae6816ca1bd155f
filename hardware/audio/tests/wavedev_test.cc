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

namespace {

// The messages of the TTY settings (135 set, 136 get), 166, and the earphone and Bluetooth
// voice-tag status of the video-call codecs (123, 140), with their output sizes.
TEST_F(WavedevTest, TtyModeStatusMessagesAndOutputSizes) {
  Message answer{};
  ASSERT_TRUE(Send({0, 135, 0, 1, 0}, &answer));
  EXPECT_EQ(answer.message, 135u);
  DWORD mode = 7, returned = 0;
  Message get{0, 136, 0, 0, 0};
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &get, sizeof get, &mode, sizeof mode, &returned, nullptr));
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(returned, 4u);
  ASSERT_TRUE(Send({0, 135, 0, 0, 0}));
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &get, sizeof get, &mode, sizeof mode, &returned, nullptr));
  EXPECT_EQ(mode, 0u);
  ASSERT_TRUE(Send({0, 166, 0, 9, 0}, &answer));
  EXPECT_EQ(answer.parameter1, 9u);

  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"EarPhone", 1), ERROR_SUCCESS);
  DWORD status = 7;
  Message ear{0, 123, 0, 0, 0};
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &ear, sizeof ear, &status, sizeof status, &returned, nullptr));
  EXPECT_EQ(status, 1u);
  Message bt{0, 140, 0, 15, 0};
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &bt, sizeof bt, &status, sizeof status, &returned, nullptr));
  EXPECT_EQ(status, 0u);

  // Outputs too short for the answer are refused and nothing is kept of them.
  const size_t before = Kept().size();
  BYTE small[3] = {};
  EXPECT_FALSE(DeviceIoControl(wave_, kIoctlWaveMessage, &ear, sizeof ear, small, sizeof small, &returned, nullptr));
  Message set{0, 135, 0, 1, 0};
  EXPECT_FALSE(DeviceIoControl(wave_, kIoctlWaveMessage, &set, sizeof set, &status, sizeof status, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DeviceIoControl(wave_, kIoctlWaveMessage, &set, sizeof set, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(Kept().size(), before);
  const auto kept = Kept();
  EXPECT_EQ(kept.front().message, 135u);
  EXPECT_EQ(kept.back().message, 140u);
}

// The TTY mode starts at the driver key's "TtyMode" as it is, and a set is refused while
// "RefuseTtyMode" is 1, leaving the mode and the kept messages as they were.
TEST_F(WavedevTest, TtyModeStartsFromTheKeyAndSetsCanBeRefused) {
  CloseHandle(wave_);
  manager_.reset();
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"TtyMode", 2), ERROR_SUCCESS);
  manager_ = std::make_unique<platform::devices::DeviceManager>();
  manager_->InstallInProcess();
  ASSERT_EQ(manager_->LoadAll(), 1u);
  wave_ = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(wave_, INVALID_HANDLE_VALUE);
  DWORD mode = 7, returned = 0;
  Message get{0, 136, 0, 0, 0};
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &get, sizeof get, &mode, sizeof mode, &returned, nullptr));
  EXPECT_EQ(mode, 2u);

  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"RefuseTtyMode", 1),
            ERROR_SUCCESS);
  const size_t before = Kept().size();
  EXPECT_FALSE(Send({0, 135, 0, 1, 0}));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(Kept().size(), before);
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &get, sizeof get, &mode, sizeof mode, &returned, nullptr));
  EXPECT_EQ(mode, 2u);

  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"RefuseTtyMode", 0),
            ERROR_SUCCESS);
  EXPECT_TRUE(Send({0, 135, 0, 1, 0}));
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &get, sizeof get, &mode, sizeof mode, &returned, nullptr));
  EXPECT_EQ(mode, 1u);
}

}  // namespace

namespace {

// The accessory driver's headset path: message 166 without an output buffer, on then off; the
// read-back before any message.
TEST_F(WavedevTest, HeadsetPathWithoutOutputIsKept) {
  EXPECT_TRUE(Kept().empty());  // an empty record reads back as nothing
  Message on{0, 166, 0, 1, 0};
  Message off{0, 166, 0, 0, 0};
  DWORD returned = 7;
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &on, sizeof on, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(returned, 0u);
  ASSERT_TRUE(DeviceIoControl(wave_, kIoctlWaveMessage, &off, sizeof off, nullptr, 0, &returned, nullptr));
  // Other messages still need their output.
  Message volume{0, 104, 0, 3, 0};
  EXPECT_FALSE(DeviceIoControl(wave_, kIoctlWaveMessage, &volume, sizeof volume, nullptr, 0, &returned, nullptr));
  const auto kept = Kept();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].message, 166u);
  EXPECT_EQ(kept[0].parameter1, 1u);
  EXPECT_EQ(kept[1].message, 166u);
  EXPECT_EQ(kept[1].parameter1, 0u);
}

}  // namespace
