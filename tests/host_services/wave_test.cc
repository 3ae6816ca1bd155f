// The audio device's sound: a played tone kept as a WAV file that ffprobe and ffmpeg read back
// sample for sample, wave in from a file made by sox, and files that are not WAV or end early.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/media/wave.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::RunCommand;

std::vector<int16_t> RawSamples(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

WAVEFORMATEX Format() { return {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}; }

class WaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::media::wave_testing::Reset(); }
  void TearDown() override { platform::reg::CloseStore(); }
  platform::testing::TestDevice device_;
};

TEST_F(WaveFileTest, PlayedToneIsAWavFileThatFfmpegReadsBack) {
  std::vector<int16_t> tone(1600);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
  }
  HWAVEOUT out = nullptr;
  const auto format = Format();
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  for (size_t at = 0; at < tone.size(); at += 800) {
    WAVEHDR header{};
    header.lpData = reinterpret_cast<char*>(tone.data() + at);
    header.dwBufferLength = 1600;
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

  const std::string file = platform::media::PlayedWavFile().string();
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                       "-of default=nw=1 '" + file + "'"),
            "codec_name=pcm_s16le\nsample_rate=8000\nchannels=1\nduration_ts=1600\n");
  int status = -1;
  const std::string raw = RunCommand("ffmpeg -v error -i '" + file + "' -f s16le -acodec pcm_s16le -", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(RawSamples(raw), tone);

  // A new open starts a new file.
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  std::string error;
  const auto empty = platform::media::ReadWavFile(file, &error);
  ASSERT_TRUE(empty.has_value()) << error;
  EXPECT_TRUE(empty->samples.empty());
}

// Records one buffer of `count` samples.
std::vector<int16_t> Record(size_t count) {
  HWAVEIN in = nullptr;
  const auto format = Format();
  EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<int16_t> samples(count);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<char*>(samples.data());
  header.dwBufferLength = static_cast<DWORD>(count * 2);
  EXPECT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  waveInStop(in);
  waveInUnprepareHeader(in, &header, sizeof header);
  waveInClose(in);
  return samples;
}

TEST_F(WaveFileTest, WaveInReadsASoxMadeFile) {
  const std::string file = (device_.Folder() / "fs" / "tone.wav").string();
  int status = -1;
  RunCommand("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + file + "' synth 0.1 sine 697 2>&1", &status);
  ASSERT_EQ(status, 0) << "sox";
  const auto expected = RawSamples(RunCommand("sox '" + file + "' -t raw -e signed-integer -b 16 -L -"));
  ASSERT_EQ(expected.size(), 800u);
  std::string error;
  ASSERT_TRUE(platform::media::SetCaptureFile(file, &error)) << error;
  EXPECT_EQ(Record(800), expected);

  // Named in the registry instead, as a CE path: read at the next open.
  platform::media::wave_testing::Reset();
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", u"CaptureFile", u"\\tone.wav"),
            ERROR_SUCCESS);
  EXPECT_EQ(Record(800), expected);
}

TEST_F(WaveFileTest, FilesThatAreNotWavOrEndEarlyAreRefused) {
  const auto folder = device_.Folder();
  std::vector<int16_t> samples(100, 1234);
  auto header = platform::media::WavHeader(8000, 1, 200);
  std::string good(header.begin(), header.end());
  good.append(reinterpret_cast<const char*>(samples.data()), 200);
  auto stereo = platform::media::WavHeader(44100, 2, 200);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"text.wav", "just some text, no RIFF at all", "not a RIFF/WAVE file"},
      {"empty.wav", "", "not a RIFF/WAVE file"},
      {"cut.wav", good.substr(0, good.size() - 7), "a chunk runs past the end of the file"},
      {"header.wav", good.substr(0, 36), "no data chunk"},
      {"stereo.wav", std::string(stereo.begin(), stereo.end()) + std::string(200, '\0'), "not 8 kHz mono"},
      {"missing.wav", "", "cannot read the file"},
  };
  platform::media::wave_testing::SetCaptureSamples({7, 7, 7, 7});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "missing.wav") std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    std::string error;
    EXPECT_FALSE(platform::media::SetCaptureFile(folder / c.name, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Record(4), (std::vector<int16_t>{7, 7, 7, 7})) << "the capture source is unchanged";
  std::ofstream(folder / "good.wav", std::ios::binary) << good;
  std::string error;
  ASSERT_TRUE(platform::media::SetCaptureFile(folder / "good.wav", &error)) << error;
  EXPECT_EQ(Record(100), samples);
}

}  // namespace
