// The boot sound player against the board's DSP1: and the scripted VMO1:: the gain table, the
// captured PCM measured by sox (0.5 dB per volume step, half amplitude at volume 100), buffers
// padded to 9600 bytes, the channel closed 100 ms after the last write with the amplifier off and
// the idle path selected, the path block in the modem page, and a run without DSP1:.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/chime/chime.h"
#include "bsp/modemcall/modemcall.h"
#include "hardware/board/dsp_server.h"
#include "hardware/board/vmo_server.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

constexpr uint32_t kSndSetDevice = 0x80000714;
constexpr uint32_t kSndSetVolume = 0x80000718;

// A sine of `samples` 16-bit samples at the given peak.
std::vector<int16_t> Sine(size_t samples, double peak) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) {
    pcm[i] = static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * 440.0 * i / 8000.0)));
  }
  return pcm;
}

// sox's "stat" value named `what` ("Maximum amplitude", "RMS     amplitude") of a WAV file.
double SoxStat(const std::filesystem::path& wav, const std::string& what) {
  const std::string command = "sox " + wav.string() + " -n stat 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[256];
  double value = -1;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    if (text.rfind(what, 0) == 0) value = std::stod(text.substr(text.find(':') + 1));
  }
  pclose(pipe);
  return value;
}

class ChimeTest : public ::testing::Test {
 protected:
  void TearDown() override { bsp::modemcall::DestroyAllContexts(); }

  // One run: InitLibrary, StartDMAThread, EnQueue, then the playback thread's end.
  void Play(const void* pcm, DWORD bytes, WORD volume) {
    ASSERT_TRUE(InitLibrary(volume));
    HANDLE thread = StartDMAThread(100);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(EnQueue(pcm, bytes, 1, 16, 5000));
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }

  platform::testing::TestDevice device_;
  board::VmoServer vmo_;
  board::DspServer dsp_;
};

TEST(ChimeGain, TheTableStepsByHalfADecibel) {
  const struct {
    uint32_t volume;
    int32_t gain;
  } cases[] = {{100, 32767}, {99, 30934}, {98, 29203}, {97, 27569}, {96, 26026},
               {3, 114},     {2, 107},    {1, 101},    {250, 32767}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(bsp::chime::Gain(c.volume), c.gain) << c.volume;
}

TEST_F(ChimeTest, SoxMeasuresHalfAmplitudeAtFullVolumeAndHalfADecibelPerStep) {
  const std::vector<int16_t> sine = Sine(8000, 30000);
  const auto folder = device_.Folder();
  double rms[2] = {};
  const WORD volumes[2] = {100, 90};
  for (int run = 0; run < 2; ++run) {
    board::DspServer dsp;
    Play(sine.data(), static_cast<DWORD>(sine.size() * 2), volumes[run]);
    const auto wav = folder / ("chime-" + std::to_string(volumes[run]) + ".wav");
    ASSERT_TRUE(dsp.SaveWav(wav));
    rms[run] = SoxStat(wav, "RMS     amplitude");
    ASSERT_GT(rms[run], 0) << volumes[run];
    if (run == 0) {
      // 30000 of 32768 at gain 32767/65536: about 0.458 of full scale.
      EXPECT_NEAR(SoxStat(wav, "Maximum amplitude"), 30000.0 / 32768 / 2, 0.002);
    }
  }
  // Ten steps down: 5 dB.
  EXPECT_NEAR(20 * std::log10(rms[0] / rms[1]), 5.0, 0.05);
}

TEST_F(ChimeTest, AShortBlockIsOnePaddedBufferAndTheRunEndsIdle) {
  const std::vector<int16_t> pcm = Sine(500, 20000);
  Play(pcm.data(), 1000, 100);
  const auto writes = dsp_.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, bsp::chime::kBufferBytes);
  const auto captured = dsp_.Pcm();
  for (size_t i = 1000; i < captured.size(); ++i) ASSERT_EQ(captured[i], 0) << i;
  int16_t first;
  std::memcpy(&first, captured.data() + 2, 2);
  EXPECT_EQ(first, static_cast<int16_t>((int32_t{pcm[1]} * 32767) >> 16));

  EXPECT_EQ(dsp_.Opens(), 1u);
  EXPECT_EQ(dsp_.Closes(), 1u);
  EXPECT_GE(dsp_.CloseAtMs() - writes.back().at_ms, 100u) << "closed after 100 ms without data";
  EXPECT_FALSE(bsp::GpioIsHigh(bsp::chime::kAmplifierGpio)) << "amplifier off after the run";

  // The speaker path (device 1) then the idle path (device 13 muted); the volume once.
  ASSERT_TRUE(vmo_.WaitRequests(kSndSetDevice, 2, 5000));
  const auto devices = vmo_.RequestsWithId(kSndSetDevice);
  EXPECT_EQ(devices[0].Word(0), 1u);
  EXPECT_EQ(devices[1].Word(0), 13u);
  EXPECT_EQ(devices[1].Word(1), 1u);
  const auto volumes = vmo_.RequestsWithId(kSndSetVolume);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].Word(0), 13u);
  EXPECT_EQ(volumes[0].Word(2), 5u);

  // Block A of the speaker path in the modem page, block B zero.
  bsp::MappedWindow a, b;
  const bsp::AddressWindow table[] = {{&a, bsp::chime::kPathBlockA, 134}, {&b, bsp::chime::kPathBlockB, 134},
                                      {nullptr, 0, 0}};
  ASSERT_TRUE(bsp::AssignSharedAddress(table));
  EXPECT_EQ(std::memcmp(a.memory, bsp::chime::PathBlockA(), 134), 0);
  uint16_t word4;
  std::memcpy(&word4, a.memory + 8, 2);
  EXPECT_EQ(word4, 22000);
  for (uint32_t i = 0; i < 134; ++i) ASSERT_EQ(b.memory[i], 0) << i;
}

TEST_F(ChimeTest, ALongBlockGoesInFullBuffersAndAPartialLastOne) {
  const std::vector<int16_t> pcm = Sine(12000, 10000);  // 24000 bytes: 2.5 buffers
  Play(pcm.data(), 24000, 60);
  const auto writes = dsp_.Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(dsp_.Pcm().size(), 3u * bsp::chime::kBufferBytes);
  const auto captured = dsp_.Pcm();
  const int32_t gain = bsp::chime::Gain(60);
  for (size_t i = 0; i < pcm.size(); ++i) {
    int16_t out;
    std::memcpy(&out, captured.data() + 2 * i, 2);
    ASSERT_EQ(out, static_cast<int16_t>((int32_t{pcm[i]} * gain) >> 16)) << i;
  }
}

TEST_F(ChimeTest, AnEmptyQueueStillClosesTheChannel) {
  Play(nullptr, 0, 50);
  EXPECT_EQ(dsp_.Opens(), 1u);
  EXPECT_EQ(dsp_.Closes(), 1u);
  EXPECT_TRUE(dsp_.Writes().empty());
}

TEST_F(ChimeTest, AFailedOpenGoesBackToIdleAndTheNextEnQueueRetriesIt) {
  const std::vector<int16_t> pcm = Sine(100, 1000);
  dsp_.set_open_fails(true);
  ASSERT_TRUE(InitLibrary(100));
  HANDLE thread = StartDMAThread(100);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(EnQueue(pcm.data(), 200, 1, 16, 200)) << "the time-out ends the wait";
  EXPECT_EQ(dsp_.Opens(), 0u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "idle, not ended";
  dsp_.set_open_fails(false);
  EXPECT_TRUE(EnQueue(pcm.data(), 200, 1, 16, 5000));
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(dsp_.Opens(), 1u);
  EXPECT_EQ(dsp_.Writes().size(), 1u);
  EXPECT_EQ(dsp_.Closes(), 1u);
}

TEST(ChimeNoDsp, WithoutTheDriverTheRunEndsAndEnQueueReturns) {
  platform::testing::TestDevice device;
  const int16_t pcm[4] = {1, 2, 3, 4};
  ASSERT_TRUE(InitLibrary(100));
  HANDLE thread = StartDMAThread(100);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(EnQueue(pcm, sizeof pcm, 1, 16, INFINITE));
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  HANDLE release = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"AudioHardwareRelease");
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(WaitForSingleObject(release, 0), WAIT_OBJECT_0);
  CloseHandle(release);
  bsp::modemcall::DestroyAllContexts();
}

}  // namespace
