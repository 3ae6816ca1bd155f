// The start-up animation end to end through `Bootreel.dll`, `animation.dll` and `Chime.dll`: the
// last frame against ImageMagick's coalesced frame, the PCM that reached the board's DSP1:
// against sox's raw data scaled by the volume's gain, the failures that still play or stop the
// animation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/board/dsp_server.h"
#include "platform/display/boot_animation.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"
#include "shell/bootreel/tests/files.h"

namespace bootreel::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using DoStartupAnimationFn = BOOL (*)(LPCWSTR, LPCWSTR, DWORD);

using AnimationTest = DeviceFilesTest;

// The player's Q16 gain for a volume of 1..100: 0.5 dB steps down from 32767, truncated each step.
int32_t GainOf(int volume) {
  double gain = 32767;
  for (int k = 0; k < 100 - volume; ++k) gain = static_cast<int32_t>(gain * std::pow(10.0, -0.5 / 20));
  return static_cast<int32_t>(gain);
}

TEST_F(AnimationTest, PlaysTheGifAndTheSoundAndEndsOnTheLastCoalescedFrame) {
  fs::create_directories(Root());
  const fs::path gif = Root() / "anim.gif", wav = Root() / "sound.wav";
  Run("convert -dispose none -delay 10 -size 120x160 xc:navy \\( -size 40x40 xc:red -repage +10+20 \\) "
      "\\( -size 30x30 xc:gold -repage +60+90 \\) -loop 0 " + gif.string());
  Run("convert " + gif.string() + " -coalesce " + (Root() / "frame-%d.ppm").string());
  Run("sox -n -r 8000 -c 1 -b 16 " + wav.string() + " synth 0.2 sine 440");
  Run("sox " + wav.string() + " -t raw " + (Root() / "sound.raw").string());

  board::DspServer dsp;
  HMODULE display = LoadLibrary(platform::display::kBootAnimationModule);
  ASSERT_NE(display, nullptr);
  HMODULE module = LoadLibrary(u"\\Windows\\Bootreel.dll");
  ASSERT_NE(module, nullptr);
  auto play = reinterpret_cast<DoStartupAnimationFn>(GetProcAddress(module, "DoStartupAnimation"));
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play(Ce("anim.gif").c_str(), Ce("sound.wav").c_str(), 80), 1);
  EXPECT_TRUE(log_.Contains("[StartupAnimation]CGifPlayer::Width=120, Height=160, Frames=3"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]m_sdispParam.wWidth=240, m_sdispParam.wHeight=320"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]CWavPlayer::wFormatTag= 1, nChannels=1, nSamplesPerSec=8000"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]Finish DoStartupAnimation"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]CWavPlayer::DeInit"));

  // The last frame the module shows is ImageMagick's coalesced last frame, stretched twice.
  auto count = reinterpret_cast<platform::display::BootAnimationSnapshotCountFn>(
      GetProcAddress(display, "BootAnimationSnapshotCount"));
  auto copy = reinterpret_cast<platform::display::BootAnimationCopySnapshotFn>(
      GetProcAddress(display, "BootAnimationCopySnapshot"));
  ASSERT_NE(count, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_GE(count(), 1u);
  std::vector<uint16_t> shown(240 * 320);
  ASSERT_TRUE(copy(shown.data(), static_cast<DWORD>(shown.size())));
  const Bytes ppm = ReadAll(Root() / "frame-2.ppm");
  ASSERT_GT(ppm.size(), 120u * 160 * 3);
  const uint8_t* rgb = ppm.data() + ppm.size() - 120 * 160 * 3;
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 240; ++x) {
      const uint8_t* p = rgb + (static_cast<size_t>(y / 2) * 120 + x / 2) * 3;
      const uint16_t want = static_cast<uint16_t>((p[0] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[2] >> 3);
      ASSERT_EQ(shown[static_cast<size_t>(y) * 240 + x], want) << x << "," << y;
    }
  }
  EXPECT_TRUE(fs::exists(device_.Folder() / "boot-animation.png"));

  // What reached DSP1: is the file's PCM as sox reads it, each sample scaled by volume 80's gain,
  // in 9600-byte buffers padded with silence.
  const Bytes raw = ReadAll(Root() / "sound.raw");
  const Bytes played = dsp.Pcm();
  ASSERT_EQ(played.size(), (raw.size() + 9599) / 9600 * 9600);
  const int32_t gain = GainOf(80);
  for (size_t i = 0; i + 1 < played.size(); i += 2) {
    int16_t in = 0, out = 0;
    if (i + 1 < raw.size()) std::memcpy(&in, raw.data() + i, 2);
    std::memcpy(&out, played.data() + i, 2);
    ASSERT_EQ(out, static_cast<int16_t>((int32_t{in} * gain) >> 16)) << i;
  }
  EXPECT_EQ(dsp.Closes(), 1u);
  FreeLibrary(module);
  FreeLibrary(display);
}

TEST_F(AnimationTest, WithoutSoundItStillPlaysAndABadGifStopsIt) {
  fs::create_directories(Root());
  Run("convert -size 12x16 xc:green " + (Root() / "one.gif").string());
  WriteAll(Root() / "photo.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'});
  HMODULE module = LoadLibrary(u"\\Windows\\Bootreel.dll");
  ASSERT_NE(module, nullptr);
  auto play = reinterpret_cast<DoStartupAnimationFn>(GetProcAddress(module, "DoStartupAnimation"));
  ASSERT_NE(play, nullptr);

  // A one-frame GIF and no WAV file: drawn once, the sound left out, the call answers 1.
  EXPECT_EQ(play(Ce("one.gif").c_str(), Ce("missing.wav").c_str(), 50), 1);
  EXPECT_TRUE(log_.Contains("[StartupAnimation]CWavPlayer::Fail to open wav file"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]Fail to init wavplayer"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]Fail to PreparePlay wavplayer"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]Finish DoStartupAnimation"));

  log_.Clear();
  EXPECT_EQ(play(Ce("photo.jpg").c_str(), Ce("missing.wav").c_str(), 50), 0);
  EXPECT_TRUE(log_.Contains("[StartupAnimation]CGifPlayer::Fail to Init Data Source:11"));
  EXPECT_TRUE(log_.Contains("[StartupAnimation]Fail to init gifplayer"));
  EXPECT_FALSE(log_.Contains("Finish DoStartupAnimation"));
  log_.Clear();
  EXPECT_EQ(play(Ce("none.gif").c_str(), Ce("missing.wav").c_str(), 50), 0);
  EXPECT_TRUE(log_.Contains("[StartupAnimation]CGifPlayer::Fail to open gif file"));
  FreeLibrary(module);
}

}  // namespace
}  // namespace bootreel::testing
