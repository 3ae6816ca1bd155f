// The medical accessory's samples as a Linux serial reader gets them: VQX1: in devmgr.exe,
// `ptybridge VQX1:` putting the open port on a pty, and socat reading the pty into a file, while
// the test plugs the accessory into the board's jack and raises its frames.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/jack.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits on the host clock until `done` holds (at most 15 s).
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 1500 && !done(); ++i) Sleep(10);
  return done();
}

class PellanSocatTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(PellanSocatTest, SamplesReachSocatThroughThePty) {
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
  ASSERT_EQ(platform::reg::ImportFile(JACKWATCH_REG, &error), ERROR_SUCCESS) << error.message;
  platform::reg::CloseStore();
  const auto windows = platform::testing::WindowsFolder();
  auto devmgr = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), (windows / "devmgr.exe").string());
  board::PlugJack(board::JackAccessory::kPellan);
  ASSERT_TRUE(Eventually([] { return bsp::Load(bsp::Globals().AccessoryType) == 5u; }));

  const auto bridge_out = device_.Folder() / "ptybridge.out";
  auto bridge = std::make_unique<platform::testing::DeviceProcess>(
      device_.Folder(), "/bin/sh",
      std::vector<std::string>{"-c", "exec '" + (windows / "ptybridge.exe").string() + "' VQX1: > '" +
                                          bridge_out.string() + "'"});
  std::string pty;
  ASSERT_TRUE(Eventually([&] {
    const std::string text = ReadAll(bridge_out);
    const auto at = text.find("pty: ");
    const auto end = text.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return false;
    pty = text.substr(at + 5, end - at - 5);
    return true;
  }));
  // Opening the port detects again and the plug-in enables the data.
  ASSERT_TRUE(Eventually([] { return board::JackState().med_control == 0x01 && board::JackState().powered; }));

  const auto samples_file = device_.Folder() / "samples.bin";
  auto socat = std::make_unique<platform::testing::DeviceProcess>(
      device_.Folder(), "/usr/bin/socat",
      std::vector<std::string>{"-u", "FILE:" + pty + ",rawer", "CREATE:" + samples_file.string()});
  // Samples of 0x100 and above: ptybridge drops a read's last byte when it is zero (the GPS
  // multiplexer's no-fix block), and a frame's last byte is its last sample's high byte.
  board::SetPellanNextSample(0x200);
  std::string bytes;
  const uint64_t frames = board::JackState().frames;
  ASSERT_TRUE(Eventually([&] {
    // A new frame only once the ones before have reached the file, so the samples stay below
    // 0x400 (no zero high byte).
    if (board::JackState().frames < frames + 1 + bytes.size() / 48) board::PellanFrameReady();
    bytes = ReadAll(samples_file);
    return bytes.size() >= 96;
  })) << bytes.size();
  // Consecutive 10-bit samples, two bytes each.
  for (size_t i = 0; i + 1 < 96; i += 2) {
    const int sample = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    const int first = static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8);
    EXPECT_EQ(sample, (first + static_cast<int>(i / 2)) % 1024) << i;
  }
  socat.reset();
  bridge.reset();
  devmgr.reset();
}

}  // namespace
