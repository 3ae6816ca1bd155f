// VQX1: loaded by an in-process device manager with WAV1: (Wavedev) over the simulated board, on
// the host clock: the jack starts empty, accessories plugged into the board's jack are detected
// by the driver's own threads, the headset path reaches WAV1:'s record, the medical
// accessory's frames are read from the open device, and the IOCTL table. With the debug port on
// the jack nothing is detected and the jack switch is left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_ioctl.h"
#include "bsp/jackwatch/jack_machine.h"
#include "bsp/jackwatch/jackwatch.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::jackwatch;

// Read anew on each call through bsp::Load, because the driver's own threads change the value
// while the tests poll it.
uint32_t AccessoryType() { return bsp::Load(bsp::Globals().AccessoryType); }

constexpr DWORD kIoctlWaveReadBack = 0x001D0010;

// Each test calls Load to bring both drivers up, changes the simulated jack through board:: calls,
// and then polls the shared globals, WAV1:'s record or the board's state until the driver's
// threads have caught up. Load is kept out of SetUp so that a test can prepare the globals before
// the driver starts, as the debug port test does. VQX1: is opened by the tests that need it, since
// opening it makes the driver detect again.
class JackwatchDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { tick_ = CreateEvent(nullptr, FALSE, FALSE, nullptr); }
  void Load() {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
    ASSERT_EQ(platform::reg::ImportFile(JACKWATCH_REG, &error), ERROR_SUCCESS) << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    // The two are WAV1: and VQX1:, one from each imported registry file, so the imports have to
    // come before this call.
    ASSERT_EQ(manager_->LoadAll(), 2u);
    wave_ = Open(u"WAV1:");
    ASSERT_NE(wave_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // Device handles are closed while the drivers behind them are still loaded, then the manager
    // goes, and the registry store is closed last. A handle that was never opened still holds
    // INVALID_HANDLE_VALUE and is skipped.
    for (HANDLE h : {vqx_, wave_}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    manager_.reset();
    CloseHandle(tick_);
    platform::reg::CloseStore();
  }
  static HANDLE Open(const char16_t* name) {
    return CreateFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      0, nullptr);
  }
  bool Eventually(const std::function<bool()>& done) {
    // Nothing signals tick_, so each wait is a 10 ms sleep and the loop gives up after about 10 s.
    // The condition is evaluated once more after the loop, so it must bear being called again
    // after it has held.
    for (int i = 0; i < 1000 && !done(); ++i) WaitForSingleObject(tick_, 10);
    return done();
  }
  // The headset path messages WAV1: received: parameter 1 of each message 166.
  std::vector<uint32_t> HeadsetPath() {
    // Room for 256 records of five 32-bit words, 5120 bytes in all.
    std::vector<uint32_t> words(256 * 5);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave_, kIoctlWaveReadBack, nullptr, 0, words.data(),
                                static_cast<DWORD>(words.size() * 4), &returned, nullptr));
    std::vector<uint32_t> path;
    // Word 1 of a record is the message and word 3 its parameter 1. The byte count is turned into
    // words first, and a trailing piece shorter than five words is ignored. Reading does not empty
    // the record: a test that saw {1} later sees {1, 0}.
    for (size_t i = 0; i + 5 <= returned / 4; i += 5) {
      if (words[i + 1] == 166) path.push_back(words[i + 3]);
    }
    return path;
  }
  struct Call {
    BOOL ok;
    DWORD error;
  };
  Call Ioctl(DWORD code, const void* in, DWORD in_length, void* out = nullptr, DWORD out_length = 0) {
    // Cleared first so that the error returned with the result cannot be left over from an earlier
    // call.
    SetLastError(0);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(vqx_, code, const_cast<void*>(in), in_length, out, out_length, &returned, nullptr);
    return {ok, GetLastError()};
  }

  // Declared first, so it is built before the other members and destroyed after them.
  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE wave_ = INVALID_HANDLE_VALUE;
  HANDLE vqx_ = INVALID_HANDLE_VALUE;
  HANDLE tick_ = nullptr;
};

TEST_F(JackwatchDeviceTest, DetectsWhatIsPluggedIn) {
  Load();
  EXPECT_EQ(AccessoryType(), kAccessoryNone);
  board::PlugJack(board::JackAccessory::kRemote);
  ASSERT_TRUE(Eventually([] { return AccessoryType() == kAccessoryRemote; }));
  // Polled separately from the accessory type, because the message travels through the other
  // driver and may show up later. Comparing the whole list also proves that the path was switched
  // once and not repeated.
  ASSERT_TRUE(Eventually([this] { return HeadsetPath() == std::vector<uint32_t>{1}; }));
  // Checked once without polling, so the test relies on the bit being set by the time the path
  // message is seen.
  EXPECT_TRUE(bsp::Load(bsp::Globals().CallStateFlags) & bsp::kCallHeadsetAttached);
  board::PlugJack(board::JackAccessory::kNone);
  ASSERT_TRUE(Eventually([] { return AccessoryType() == kAccessoryNone; }));
  EXPECT_TRUE(Eventually([this] { return HeadsetPath() == (std::vector<uint32_t>{1, 0}); }));
  EXPECT_FALSE(bsp::Load(bsp::Globals().CallStateFlags) & bsp::kCallHeadsetAttached);
  board::PlugJack(board::JackAccessory::kButtonEarphone);
  EXPECT_TRUE(Eventually([] { return AccessoryType() == kAccessoryButtonEarphone; }));
}

// The headset bit as another process sees it, beside the radio driver's call bits.
TEST_F(JackwatchDeviceTest, HeadsetBitIsSeenByAnotherProcess) {
  auto peer = [](const char16_t* command_line) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\jack_peer.exe", command_line, nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, nullptr, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    // The peer returns a masked byte, or 200 and 201 for bad arguments, so 0xDEAD can only remain
    // if no exit code was fetched.
    DWORD code = 0xDEAD;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  };
  Load();
  // As the radio driver writes it: an active call and the microphone muted.
  uint32_t& word = bsp::Globals().CallStateFlags;
  // The bits are added to what the word already holds. With the earphone in, the word becomes
  // 0x200210: byte 0 is 0x10 for the call, byte 1 is 0x02 for the headset and byte 2 is 0x20 for
  // the muted microphone.
  bsp::Store(word, bsp::Load(word) | bsp::kCallActive | bsp::kCallMicMuted);
  board::PlugJack(board::JackAccessory::kButtonEarphone);
  ASSERT_TRUE(Eventually([] { return AccessoryType() == kAccessoryButtonEarphone; }));
  EXPECT_EQ(peer(u"call-state 1"), 0x02u);  // 0x200
  EXPECT_EQ(peer(u"call-state 0"), 0x10u);
  EXPECT_EQ(peer(u"call-state 2"), 0x20u);  // 0x200000 left as the radio driver set it
  board::PlugJack(board::JackAccessory::kNone);
  ASSERT_TRUE(Eventually([] { return AccessoryType() == kAccessoryNone; }));
  // Unplugging must clear the headset bit alone, so byte 0 still shows the active call.
  EXPECT_EQ(peer(u"call-state 1"), 0x00u);
  EXPECT_EQ(peer(u"call-state 0"), 0x10u);
}

TEST_F(JackwatchDeviceTest, MedicalFramesAreReadFromTheOpenDevice) {
  Load();
  board::PlugJack(board::JackAccessory::kPellan);
  ASSERT_TRUE(Eventually([] { return AccessoryType() == kAccessoryPellan; }));
  vqx_ = Open(u"VQX1:");
  ASSERT_NE(vqx_, INVALID_HANDLE_VALUE);
  // Opening detects again, and the plug-in enables the data.
  ASSERT_TRUE(Eventually([] { return board::JackState().med_control == 0x01 && board::JackState().powered; }));
  board::SetPellanNextSample(7);
  // The count is taken before the frame is raised. Taken afterwards, it could already include the
  // frame and the wait would never end well.
  const uint64_t frames = board::JackState().frames;
  board::PellanFrameReady();
  ASSERT_TRUE(Eventually([&] { return board::JackState().frames > frames; }));
  std::vector<uint8_t> bytes(64);
  DWORD read = 0;
  ASSERT_TRUE(Eventually([&] {
    DWORD n = 0;
    // A read may return only part of the frame, so the pieces are gathered behind one another
    // until 48 bytes are there. The buffer is larger than a frame, which lets the exact count
    // below catch surplus bytes.
    ReadFile(vqx_, bytes.data() + read, static_cast<DWORD>(bytes.size() - read), &n, nullptr);
    read += n;
    return read >= 48;
  }));
  EXPECT_EQ(read, 48u);
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 7);
  // A frame is 24 samples of two bytes, low byte first. The last one sits at bytes 46 and 47 and
  // is 7 + 23 = 30.
  EXPECT_EQ(bytes[46] | (bytes[47] << 8), 30);
}

TEST_F(JackwatchDeviceTest, IoctlTable) {
  Load();
  vqx_ = Open(u"VQX1:");
  ASSERT_NE(vqx_, INVALID_HANDLE_VALUE);
  const uint32_t off = 0;
  const uint8_t three[3] = {};
  const uint32_t shadow = bsp::Load(bsp::Globals().CpldShadow[1]);
  // Three bytes are too short for the 32-bit flag, so the call must fail and leave the jack switch
  // as it was.
  Call c = Ioctl(VQX_IOCTL_ENABLE_DISABLE_DETECTION, three, 3);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[1]), shadow);
  c = Ioctl(VQX_IOCTL_ENABLE_DISABLE_DETECTION, &off, 4);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ((bsp::Load(bsp::Globals().CpldShadow[1]) >> 6) & 3, 1u);  // jack switch: detection off
  // Plugged in while detection is off: nothing is detected.
  board::PlugJack(board::JackAccessory::kButtonEarphone);
  const uint32_t on = 1;
  EXPECT_TRUE(Ioctl(VQX_IOCTL_ENABLE_DISABLE_DETECTION, &on, 4).ok);
  EXPECT_EQ((bsp::Load(bsp::Globals().CpldShadow[1]) >> 6) & 3, 0u);
  // The earphone went in while detection was off, so switching detection on must find an accessory
  // that is already there, without a new plug event.
  EXPECT_TRUE(Eventually([] { return AccessoryType() == kAccessoryButtonEarphone; }));

  bsp::PowerCapabilities caps{};
  EXPECT_TRUE(Ioctl(0x321000, nullptr, 0, &caps, sizeof caps).ok);
  EXPECT_EQ(caps.DeviceDx, 0x11);
  // Preset to 2 so that the 4 read back must have been written by the driver. DeviceDx above is
  // 0x11, bits 0 and 4, so 2 is not among the states it lists and 4 is.
  uint32_t state = 2;
  EXPECT_TRUE(Ioctl(0x321008, nullptr, 0, &state, 4).ok);
  EXPECT_EQ(state, 4u);
  // Codes the driver does not serve, among them the serial IOCTLs, with buffers of any size.
  std::vector<uint8_t> buffer(300, 0xFF);
  for (DWORD code : {DWORD{0x12345}, DWORD{0x1B0004}, DWORD{0x1B002C}, DWORD{0x1B005C}}) {
    for (DWORD size : {0u, 1u, 4u, 28u, 300u}) {
      c = Ioctl(code, size ? buffer.data() : nullptr, size, size ? buffer.data() : nullptr, size);
      EXPECT_FALSE(c.ok) << code << " " << size;
      EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << code << " " << size;
    }
  }
}

TEST_F(JackwatchDeviceTest, DebugPortOnTheJackSwitchesDetectionOff) {
  // Both values must be in the globals before Load, so that the driver finds the debug port on the
  // jack from its start.
  bsp::Store(bsp::Globals().DebugPortSelect, uint32_t{0x44});
  bsp::Store(bsp::Globals().CpldShadow[1], uint32_t{0x80});
  Load();
  board::PlugJack(board::JackAccessory::kRemote);
  vqx_ = Open(u"VQX1:");
  const uint32_t off = 0;
  EXPECT_TRUE(Ioctl(VQX_IOCTL_ENABLE_DISABLE_DETECTION, &off, 4).ok);
  // That nothing happens cannot be polled for, so the driver's threads get a fixed 300 ms in which
  // they could wrongly detect the remote.
  WaitForSingleObject(tick_, 300);
  EXPECT_EQ(AccessoryType(), kAccessoryNone);
  // The IOCTL succeeds but must not touch the switch: bits 6 and 7 stay at 2, where the same call
  // in the IOCTL test sets them to 1.
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[1]), 0x80u);
  EXPECT_EQ(board::JackState().power_ons, 0u);
}

}  // namespace
