// The audio device's sound: a played tone kept as a WAV file that ffprobe and ffmpeg read back
// sample for sample, wave in from a file made by sox, and files that are not WAV or end early;
// wave in with a function, captured on the host clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"
#include "platform/media/wave.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::RunCommand;

// Copies the bytes as they lie in memory, so the raw text must hold 16-bit samples in the host's
// byte order. The size is halved rounding down, so an odd last byte is dropped.
std::vector<int16_t> RawSamples(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// 8000 samples a second of one 16-bit channel give 16000 bytes a second. The buffer lengths in
// these tests follow from that: 800 samples are 1600 bytes and last 100 ms.
WAVEFORMATEX Format() { return {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}; }

class WaveFileTest : public ::testing::Test {
 protected:
  // The played samples and the capture source are reached through free functions, not through the
  // fixture, so they are reset before each test to keep one test's sound out of the next.
  void SetUp() override { platform::media::wave_testing::Reset(); }
  // Runs before device_ is destroyed, so the registry store is closed while the device's folder is
  // still in place.
  void TearDown() override { platform::reg::CloseStore(); }
  platform::testing::TestDevice device_;
};

TEST_F(WaveFileTest, PlayedToneIsAWavFileThatFfmpegReadsBack) {
  std::vector<int16_t> tone(1600);
  for (size_t i = 0; i < tone.size(); ++i) {
    // The peak of 12000 stays well inside int16_t, so the cast cuts off fractions but never
    // overflows.
    tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
  }
  // Time moves only through Advance, so both buffers are certain to be pending at the first close
  // below, however slow the host is.
  platform::ManualClock clock;
  HWAVEOUT out = nullptr;
  const auto format = Format();
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  WAVEHDR headers[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    // The offset counts samples and the length below counts bytes: buffer 1 starts at sample 800,
    // which is byte 1600, just where buffer 0 ends.
    headers[i].lpData = reinterpret_cast<char*>(tone.data() + i * 800);
    headers[i].dwBufferLength = 1600;  // 100 ms each
    ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
  }
  // A close with buffers still queued is refused and leaves the device open, so the same handle
  // serves for the rest of the test.
  ASSERT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  clock.Advance(200);
  for (auto& header : headers) {
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    ASSERT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

  const std::string file = platform::media::PlayedWavFile().string();
  // duration_ts counts in units of one sample here, so the two buffers of 800 give 1600, or 0.2 s
  // at 8000 Hz.
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                       "-of default=nw=1 '" + file + "'"),
            "codec_name=pcm_s16le\nsample_rate=8000\nchannels=1\nduration_ts=1600\n");
  int status = -1;
  // Decoding to headerless PCM of the same rate and width involves no resampling, which is why the
  // samples can be compared for equality and not within a tolerance.
  const std::string raw = RunCommand("ffmpeg -v error -i '" + file + "' -f s16le -acodec pcm_s16le -", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(RawSamples(raw), tone);

  // A new open starts a new file.
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  std::string error;
  // Nothing was written since the second open, so the file must still parse as a WAV but hold no
  // samples. The tone's 1600 samples would show up here if the old file had been kept.
  const auto empty = platform::media::ReadWavFile(file, &error);
  ASSERT_TRUE(empty.has_value()) << error;
  EXPECT_TRUE(empty->samples.empty());
}

TEST_F(WaveFileTest, WaveOutPlaysAtTheRateOfTheHostClock) {
  std::vector<int16_t> samples(2400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  const auto format = Format();
  // An auto-reset event, shared by the manual clock part and the real clock part of the test.
  platform::UniqueHandle event(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  {
    platform::ManualClock clock;
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(event.get()), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    // Three buffers of 100 ms, written at once: they play one after another.
    WAVEHDR headers[3] = {};
    for (size_t i = 0; i < 3; ++i) {
      headers[i].lpData = reinterpret_cast<char*>(samples.data() + i * 800);
      headers[i].dwBufferLength = 1600;
      ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
    }
    // One move of the clock and the total number of buffers done after it, not the number finished
    // by that step.
    struct Step {
      uint64_t advance_ms;
      size_t done;
    };
    // The running times are 0, 99, 100, 250, 299 and 300 ms, so each 100 ms boundary is checked
    // against the millisecond before it, except the second, which is passed in the middle of the
    // third buffer.
    for (const Step& step : {Step{0, 0}, Step{99, 0}, Step{1, 1}, Step{150, 2}, Step{49, 2}, Step{1, 3}}) {
      SCOPED_TRACE(step.advance_ms);
      clock.Advance(step.advance_ms);
      size_t done = 0;
      for (const auto& h : headers) done += (h.dwFlags & WHDR_DONE) != 0;
      EXPECT_EQ(done, step.done);
      // Samples count as played by whole buffers: at 250 ms the third buffer is half through, yet
      // the total is 2 * 800 = 1600.
      EXPECT_EQ(platform::media::wave_testing::Played().size(), step.done * 800);
      // Picks the first buffer not yet done, which must be refused. At the last step index 3 would
      // be past the array, so headers[2] is taken and really unprepared; headers 0 and 1 stay
      // prepared for the writes further down.
      EXPECT_EQ(waveOutUnprepareHeader(out, &headers[step.done == 3 ? 2 : step.done], sizeof(WAVEHDR)),
                step.done == 3 ? MMSYSERR_NOERROR : WAVERR_STILLPLAYING);
    }
    // Several completions can merge into one signal of an auto-reset event, so this shows only
    // that at least one arrived.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    // An idle device starts the next buffer when it is written; a reset returns it unplayed.
    clock.Advance(1000);
    ASSERT_EQ(waveOutWrite(out, &headers[0], sizeof headers[0]), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &headers[1], sizeof headers[1]), MMSYSERR_NOERROR);
    // The first buffer was written at 1300 ms and ends at 1400 ms. Were its start counted from the
    // end of the earlier sound at 300 ms, the second would be done by now as well.
    clock.Advance(100);
    EXPECT_TRUE(headers[0].dwFlags & WHDR_DONE);
    EXPECT_FALSE(headers[1].dwFlags & WHDR_DONE);
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_TRUE(headers[1].dwFlags & WHDR_DONE);
    // 2400 samples from the three buffers plus 800 from headers[0]; the buffer returned by the
    // reset adds none.
    EXPECT_EQ(platform::media::wave_testing::Played().size(), 3200u);
    std::string error;
    // The device is still open here, so the file has to be readable before the close.
    const auto file = platform::media::ReadWavFile(platform::media::PlayedWavFile(), &error);
    ASSERT_TRUE(file.has_value()) << error;
    EXPECT_EQ(file->samples.size(), 3200u) << "the file holds what was played";
    clock.Advance(1000);
    EXPECT_EQ(platform::media::wave_testing::Played().size(), 3200u);
    // The results are not checked because headers[2] was already unprepared in the last step of
    // the loop.
    for (auto& h : headers) waveOutUnprepareHeader(out, &h, sizeof h);
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  }
  // On the real clock: a 100 ms buffer is not done before 100 ms have passed.
  platform::media::wave_testing::Reset();
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(event.get()), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<char*>(samples.data());
  header.dwBufferLength = 1600;
  ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  // Clears any signal left from the first part or from the open; otherwise the wait below could
  // return before the buffer has played.
  ResetEvent(event.get());
  // Taken before the write, so the measured time covers the whole playback. Only a lower bound is
  // checked, since a busy host may deliver the event late.
  const uint64_t begun = platform::MonotonicUs();
  ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_OBJECT_0);
  EXPECT_GE(platform::MonotonicUs() - begun, 100000u);
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  EXPECT_EQ(platform::media::wave_testing::Played().size(), 800u);
  waveOutUnprepareHeader(out, &header, sizeof header);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// Records one buffer of `count` samples.
std::vector<int16_t> Record(size_t count) {
  HWAVEIN in = nullptr;
  const auto format = Format();
  // The checks here are EXPECT and not ASSERT because a fatal gtest assertion can only be used in
  // a function that returns void.
  EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<int16_t> samples(count);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<char*>(samples.data());
  header.dwBufferLength = static_cast<DWORD>(count * 2);
  EXPECT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  // With CALLBACK_NULL the buffer must already be full when waveInStart returns; there is no wait
  // and no clock to advance.
  EXPECT_TRUE(header.dwFlags & WHDR_DONE);
  waveInStop(in);
  waveInUnprepareHeader(in, &header, sizeof header);
  waveInClose(in);
  return samples;
}

TEST_F(WaveFileTest, WaveInReadsASoxMadeFile) {
  // The device's "fs" folder is the root of its CE paths, so the same file is found as \tone.wav
  // in the second half.
  const std::string file = (device_.Folder() / "fs" / "tone.wav").string();
  int status = -1;
  RunCommand("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + file + "' synth 0.1 sine 697 2>&1", &status);
  ASSERT_EQ(status, 0) << "sox";
  // sox decodes its own file for the expected samples, so they do not depend on the WAV reader
  // being tested. 0.1 s at 8000 Hz makes the 800.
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
  // The last argument is the size of the data in bytes: 100 samples of 2 bytes.
  auto header = platform::media::WavHeader(8000, 1, 200);
  std::string good(header.begin(), header.end());
  good.append(reinterpret_cast<const char*>(samples.data()), 200);
  auto stereo = platform::media::WavHeader(44100, 2, 200);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Each entry breaks one thing. Cutting 7 bytes leaves 193 where the data chunk announces 200; 36
  // bytes are the RIFF and fmt parts, ending just before the data chunk; the stereo file has
  // matching sizes, so only its format can be refused.
  const Case cases[] = {
      {"text.wav", "just some text, no RIFF at all", "not a RIFF/WAVE file"},
      {"empty.wav", "", "not a RIFF/WAVE file"},
      {"cut.wav", good.substr(0, good.size() - 7), "a chunk runs past the end of the file"},
      {"header.wav", good.substr(0, 36), "no data chunk"},
      {"stereo.wav", std::string(stereo.begin(), stereo.end()) + std::string(200, '\0'), "not 8 kHz mono"},
      {"missing.wav", "", "cannot read the file"},
  };
  // A recognisable source set beforehand, so that a refused file that still replaced it would be
  // noticed after the loop.
  platform::media::wave_testing::SetCaptureSamples({7, 7, 7, 7});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // missing.wav is never created, which keeps it apart from the empty file. The stream is a
    // temporary, so the file is flushed and closed before SetCaptureFile reads it.
    if (std::string(c.name) != "missing.wav") std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    std::string error;
    EXPECT_FALSE(platform::media::SetCaptureFile(folder / c.name, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Record(4), (std::vector<int16_t>{7, 7, 7, 7})) << "the capture source is unchanged";
  // The same bytes uncut are accepted, so the refusal of cut.wav and header.wav comes from what
  // was taken away.
  std::ofstream(folder / "good.wav", std::ios::binary) << good;
  std::string error;
  ASSERT_TRUE(platform::media::SetCaptureFile(folder / "good.wav", &error)) << error;
  EXPECT_EQ(Record(100), samples);
}

// What a wave-in function heard, and what it does: adds each filled buffer again while `refill`
// is above 0, and tries to close its device from the first one.
struct Heard {
  // Guards the lists, which the function fills while the test polls them. It is not recursive, so
  // Data() must not be called with it held.
  std::mutex mutex;
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> headers;
  std::vector<std::vector<int16_t>> samples;
  std::vector<DWORD> recorded;
  int refill = 0;
  MMRESULT close_inside = MMSYSERR_NOERROR;
  size_t Data() {
    std::lock_guard lock(mutex);
    return headers.size();
  }
};

// The instance value given to waveInOpen comes back as the Heard to fill. For WIM_DATA param1 is
// the header of the filled buffer; other messages are only noted.
void HeardProc(HWAVEIN device, UINT message, uintptr_t instance, uintptr_t param1, uintptr_t) {
  auto* heard = reinterpret_cast<Heard*>(instance);
  std::lock_guard lock(heard->mutex);
  heard->messages.push_back(message);
  if (message != WIM_DATA) return;
  auto* h = reinterpret_cast<WAVEHDR*>(param1);
  const auto* pcm = reinterpret_cast<const int16_t*>(h->lpData);
  heard->headers.push_back(h);
  // Copied before the buffer is added again below, because the next capture overwrites it.
  heard->samples.emplace_back(pcm, pcm + h->dwBytesRecorded / 2);
  heard->recorded.push_back(h->dwBytesRecorded);
  // The result is kept for the test to check. The lock is held during this call and the add below,
  // so neither may call this function again on the same thread before returning.
  if (heard->headers.size() == 1) heard->close_inside = waveInClose(device);
  if (heard->refill > 0) {
    --heard->refill;
    EXPECT_EQ(waveInAddBuffer(device, h, sizeof *h), MMSYSERR_NOERROR);
  }
}

TEST_F(WaveFileTest, WaveInWithAFunctionCapturesOnTheHostClock) {
  std::vector<int16_t> ramp(4000);
  // Each sample's value is its index, so the contents of a buffer tell which stretch of the source
  // it received.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  platform::media::wave_testing::SetCaptureSamples(ramp);
  platform::ManualClock clock;
  Heard heard;
  heard.refill = 1;
  const auto format = Format();
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, 0, reinterpret_cast<uintptr_t>(&heard), CALLBACK_FUNCTION),
            MMSYSERR_INVALPARAM)
      << "a function device needs its function";
  ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&HeardProc),
                       reinterpret_cast<uintptr_t>(&heard), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<int16_t> buffers[2] = {std::vector<int16_t>(800), std::vector<int16_t>(400)};  // 100 ms, 50 ms
  WAVEHDR headers[2] = {};
  for (int i = 0; i < 2; ++i) {
    headers[i].lpData = reinterpret_cast<char*>(buffers[i].data());
    headers[i].dwBufferLength = static_cast<DWORD>(buffers[i].size() * 2);
    ASSERT_EQ(waveInPrepareHeader(in, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
  }
  clock.Advance(500);  // nothing is captured before the start
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  clock.Advance(99);
  EXPECT_FALSE(WaveHeaderDone(&headers[0]));
  clock.Advance(1);
  // The function may run after Advance has returned, so the count is polled and not read once.
  ASSERT_TRUE(platform::testing::Eventually([&] { return heard.Data() == 1; }));
  EXPECT_FALSE(WaveHeaderDone(&headers[1])) << "the second buffer follows the first";
  // 150 ms: the second buffer; the first, added again by the function, 100 ms after it.
  clock.Advance(50);
  ASSERT_TRUE(platform::testing::Eventually([&] { return heard.Data() == 2; }));
  clock.Advance(99);
  EXPECT_EQ(heard.Data(), 2u);
  clock.Advance(1);
  ASSERT_TRUE(platform::testing::Eventually([&] { return heard.Data() == 3; }));
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.headers, (std::vector<WAVEHDR*>{&headers[0], &headers[1], &headers[0]}));
    // The three stretches 0 to 799, 800 to 1199 and 1200 to 1999 join without a gap: no sample is
    // lost or repeated between buffers.
    EXPECT_EQ(heard.samples[0], std::vector<int16_t>(ramp.begin(), ramp.begin() + 800));
    EXPECT_EQ(heard.samples[1], std::vector<int16_t>(ramp.begin() + 800, ramp.begin() + 1200));
    EXPECT_EQ(heard.samples[2], std::vector<int16_t>(ramp.begin() + 1200, ramp.begin() + 2000));
    EXPECT_EQ(heard.close_inside, MMSYSERR_HANDLEBUSY) << "the function cannot close its device";
  }
  // A buffer added to an idle device starts when it is added; a reset returns it with nothing
  // recorded, through the function.
  clock.Advance(1000);
  // The header is still prepared from the start, so it can be added again as it is. refill has
  // reached 0, so the function does not queue it once more.
  ASSERT_EQ(waveInAddBuffer(in, &headers[1], sizeof headers[1]), MMSYSERR_NOERROR);
  clock.Advance(49);
  EXPECT_EQ(heard.Data(), 3u);
  clock.Advance(1);
  ASSERT_TRUE(platform::testing::Eventually([&] { return heard.Data() == 4; }));
  // The clock does not move after this add, so the buffer is pending with nothing captured when
  // the close and the reset come.
  ASSERT_EQ(waveInAddBuffer(in, &headers[0], sizeof headers[0]), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  EXPECT_EQ(heard.Data(), 5u) << "the reset's buffer is reported before the reset returns";
  EXPECT_TRUE(WaveHeaderDone(&headers[0]));
  for (auto& h : headers) ASSERT_EQ(waveInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  // Locked only after the close, which reports WIM_CLOSE through the function; holding the mutex
  // during the close would block that call.
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.recorded, (std::vector<DWORD>{1600, 800, 1600, 800, 0}));
  // The source goes on at sample 2000 despite the idle second, so time without a buffer uses up no
  // samples.
  EXPECT_EQ(heard.samples[3], std::vector<int16_t>(ramp.begin() + 2000, ramp.begin() + 2400));
  // One open and one close: neither the refused waveInOpen nor the refused closes sent a message.
  EXPECT_EQ(heard.messages, (std::vector<UINT>{WIM_OPEN, WIM_DATA, WIM_DATA, WIM_DATA, WIM_DATA, WIM_DATA, WIM_CLOSE}));
}

}  // namespace
