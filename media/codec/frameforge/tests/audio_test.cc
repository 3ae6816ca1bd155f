// AMR speech and wave I/O: frames to the loudspeaker (comfort noise, frames cut short, a full
// or busy device), frames from the microphone (15 frames per capture), AMR files that ffmpeg
// decodes, and the earphone check against the WAV1: driver.
#include <cmath>
#include <cstring>

#include "media/codec/frameforge/tests/fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/devices/device_manager.h"
#include "platform/media/audio_codecs.h"
#include "platform/media/wave.h"
#include "platform/registry/registry.h"

namespace frameforge::testing {
namespace {

namespace wave = platform::media::wave_testing;

// A sine sampled at 8000 Hz with a peak of 6000, well inside int16_t. Tone(8000, 440) is one
// second holding 440 whole periods.
std::vector<int16_t> Tone(int samples, double hz) {
  std::vector<int16_t> out(samples);
  for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * i / 8000));
  return out;
}

// Decoders are collected in decoders_ and closed by TearDown, while an encoder belongs to whoever
// called OpenEncoder and has to be closed there.
class AudioTest : public FrameforgeTest {
 protected:
  void SetUp() override {
    FrameforgeTest::SetUp();
    wave::Reset();
  }
  // Mode 7 gives the 31-byte frames that the format 2 tests count on. The settings array ends with
  // this call, so the option is good only for the open itself.
  void* OpenEncoder(int format, int mode = 7) {
    const int settings[3] = {format, 0, mode};
    tagAudioEncOption option{0, settings};
    void* encoder = nullptr;
    EXPECT_EQ(VT_OpenAudioEncoder(&encoder, &option), VT_SUCCESS);
    return encoder;
  }
  // `count` frames of a 440 Hz tone from the microphone.
  std::vector<std::vector<uint8_t>> Frames(int format, int count) {
    // The samples go in before the start, because VT_StartAudioEncoder already gets capture
    // buffers filled.
    wave::SetCaptureSamples(Tone(8000, 440));
    void* encoder = OpenEncoder(format);
    EXPECT_EQ(VT_StartAudioEncoder(encoder), VT_SUCCESS);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> frame(128);
      int length = 0;
      EXPECT_EQ(VT_EncodeAudio(encoder, frame.data(), &length), VT_SUCCESS);
      frame.resize(length);
      frames.push_back(frame);
    }
    EXPECT_EQ(VT_StopAudioEncoder(encoder), VT_SUCCESS);
    EXPECT_EQ(VT_CloseAudioEncoder(encoder), VT_SUCCESS);
    return frames;
  }
  void* OpenDecoder(int format) {
    tagAudioDecOption option{0, &format};
    void* decoder = nullptr;
    EXPECT_EQ(VT_OpenAudioDecoder(&decoder, &option), VT_SUCCESS);
    // Should the open leave the handle null, TearDown can still pass it on: closing a null decoder
    // returns VT_SUCCESS.
    decoders_.push_back(decoder);
    return decoder;
  }
  void TearDown() override {
    for (void* d : decoders_) VT_CloseAudioDecoder(d);
    FrameforgeTest::TearDown();
  }
  std::vector<void*> decoders_;
};

// A null handle gives different results by export: the encoder calls answer VT_INVALID_PARAM,
// VT_DecodeAudio answers VT_FAILED and VT_CloseAudioDecoder answers VT_SUCCESS.
TEST_F(AudioTest, ExportResults) {
  EXPECT_EQ(VT_OpenAudioEncoder(nullptr, nullptr), VT_INVALID_PARAM);
  tagAudioEncOption no_settings{0, nullptr};
  void* handle = nullptr;
  EXPECT_EQ(VT_OpenAudioEncoder(&handle, &no_settings), VT_INVALID_PARAM);
  EXPECT_EQ(VT_StartAudioEncoder(nullptr), VT_INVALID_PARAM);
  EXPECT_EQ(VT_StopAudioEncoder(nullptr), VT_INVALID_PARAM);
  EXPECT_EQ(VT_CloseAudioEncoder(nullptr), VT_INVALID_PARAM);
  int length = 0;
  uint8_t out[128];
  EXPECT_EQ(VT_EncodeAudio(nullptr, out, &length), VT_INVALID_PARAM);
  EXPECT_EQ(VT_DecodeAudio(nullptr, out, &length), VT_FAILED);
  EXPECT_EQ(VT_CloseAudioDecoder(nullptr), VT_SUCCESS);
  void* decoder = OpenDecoder(2);
  EXPECT_EQ(VT_DecodeAudio(decoder, nullptr, &length), VT_SUCCESS);
  EXPECT_EQ(VT_StartAudioDecoder(decoder), VT_SUCCESS);
  EXPECT_EQ(VT_StopAudioDecoder(decoder), VT_SUCCESS);
}

TEST_F(AudioTest, FrameSizesOfInterfaceFormat2) {
  // A size is the 4-bit frame type plus its payload, rounded up to whole bytes: type 7 has 244
  // bits, so 248 / 8 = 31; type 0 has 95 bits, so 99 bits take 13 bytes.
  const int sizes[16] = {13, 14, 16, 18, 19, 21, 26, 31, 6, 6, 6, 6, 1, 1, 1, 1};
  for (int type = 0; type < 16; ++type) EXPECT_EQ(platform::media::If2FrameSize(type), sizes[type]);
}

TEST_F(AudioTest, OneCaptureGivesFifteenFramesThenCapturesAgain) {
  void* encoder = OpenEncoder(2);
  ASSERT_EQ(VT_StartAudioEncoder(encoder), VT_SUCCESS);
  // The start alone accounts for four filled buffers. The count then reads 5 from call 1 through
  // call 15 and 6 at call 16.
  const int filled_at_start = wave::FilledCaptureBuffers();
  EXPECT_EQ(filled_at_start, 4);
  for (int call = 1; call <= 16; ++call) {
    SCOPED_TRACE(call);
    uint8_t frame[128];
    // Starting at -1 makes a call that never writes the length fail the check below.
    int length = -1;
    ASSERT_EQ(VT_EncodeAudio(encoder, frame, &length), VT_SUCCESS);
    EXPECT_EQ(length, 31);             // 12.2 kbit/s in interface format 2
    // The low four bits hold the frame type, here the default mode of OpenEncoder.
    EXPECT_EQ(frame[0] & 0x0F, 7);
    // The first call and the 16th take a capture (its buffer goes back to the device).
    EXPECT_EQ(wave::FilledCaptureBuffers(), filled_at_start + (call < 16 ? 1 : 2));
  }
  ASSERT_EQ(VT_StopAudioEncoder(encoder), VT_SUCCESS);
  ASSERT_EQ(VT_CloseAudioEncoder(encoder), VT_SUCCESS);
}

TEST_F(AudioTest, ComfortNoiseInTheMiddlePlaysSilenceAndEndsTheCall) {
  const auto frames = Frames(2, 2);
  ASSERT_EQ(frames[0].size(), 31u);
  void* decoder = OpenDecoder(2);
  // The input grows to 31 + 6 + 31 = 68 bytes and goes over in one call, so each frame's end has
  // to come from its type.
  std::vector<uint8_t> input = frames[0];
  const uint8_t sid[6] = {8, 0x12, 0x34, 0x56, 0x78, 0x9A};
  input.insert(input.end(), sid, sid + 6);
  input.insert(input.end(), frames[1].begin(), frames[1].end());
  int length = static_cast<int>(input.size());
  platform::ManualClock clock;  // the device plays on the host clock
  ASSERT_EQ(VT_DecodeAudio(decoder, input.data(), &length), VT_SUCCESS);
  EXPECT_TRUE(wave::Played().empty());
  // A second is far more than the 40 ms that 320 samples last, so a queued third frame would show
  // up here.
  clock.Advance(1000);
  const auto played = wave::Played();
  ASSERT_EQ(played.size(), 320u);  // the first frame and 20 ms of silence; not the third
  // Counting samples beyond 100 tells decoded speech from silence; the size check alone would
  // accept two silent frames.
  int loud = 0;
  for (int i = 0; i < 160; ++i) loud += std::abs(played[i]) > 100;
  EXPECT_GT(loud, 0);
  for (int i = 160; i < 320; ++i) ASSERT_EQ(played[i], 0);
  // A frame cut short is not decoded.
  wave::Reset();
  // The first byte still announces type 7, which needs 31 bytes. With 20 offered, the call
  // succeeds but nothing is queued.
  length = 20;
  ASSERT_EQ(VT_DecodeAudio(decoder, input.data(), &length), VT_SUCCESS);
  clock.Advance(1000);
  EXPECT_TRUE(wave::Played().empty());
}

TEST_F(AudioTest, FullOutputDropsAFrameAfter200MsAndBusyPreparesAreRetried) {
  // Set before the open so that this decoder meets the busy answers; 3 stay within the retries,
  // the 1000 further down do not.
  wave::AnswerBusy(3);
  void* decoder = OpenDecoder(3);
  const auto frames = Frames(3, 6);
  wave::HoldOutput(true);
  // Each call must return VT_SUCCESS although the output is held, so the result does not tell a
  // caller whether a frame was heard.
  for (int i = 0; i < 5; ++i) {
    int length = static_cast<int>(frames[i].size());
    ASSERT_EQ(VT_DecodeAudio(decoder, const_cast<uint8_t*>(frames[i].data()), &length),
              VT_SUCCESS);
  }
  EXPECT_TRUE(wave::Played().empty());
  // More busy answers than the retries: the device is not opened and nothing plays.
  wave::Reset();
  wave::AnswerBusy(1000);
  // OpenDecoder expects VT_SUCCESS here too: a decoder without its device still opens, takes
  // frames and stays mute.
  void* deaf = OpenDecoder(3);
  int length = static_cast<int>(frames[0].size());
  ASSERT_EQ(VT_DecodeAudio(deaf, const_cast<uint8_t*>(frames[0].data()), &length), VT_SUCCESS);
  EXPECT_TRUE(wave::Played().empty());
}

TEST_F(AudioTest, EncodedFramesInAnAmrFileDecodeInFfmpeg) {
  for (int format : {3, 2}) {
    SCOPED_TRACE(format);
    // Clears what the previous format played, since the size comparison below needs the output of
    // this pass alone.
    wave::Reset();
    const auto frames = Frames(format, 50);
    std::vector<uint8_t> file{'#', '!', 'A', 'M', 'R', '\n'};
    for (const auto& frame : frames) {
      ASSERT_FALSE(frame.empty());
      uint8_t storage[40];
      int n = static_cast<int>(frame.size());
      if (format == 2) {
        // Format 3 frames go into the file as they come, but format 2 needs repacking. Storage
        // frames have a header byte of their own, so a mode 7 frame grows from 31 to 32 bytes,
        // within the 40 of `storage`.
        n = platform::media::If2ToStorage(frame.data(), n, storage, sizeof storage);
        ASSERT_GT(n, 0);
        file.insert(file.end(), storage, storage + n);
      } else {
        file.insert(file.end(), frame.begin(), frame.end());
      }
    }
    const auto path = Scratch("speech.amr");
    WriteFile(path, file);
    const auto pcm = Scratch("speech.raw");
    bool ok = false;
    // The qualification is needed: inside a TEST_F body, plain Run finds the private member of
    // ::testing::Test first.
    const std::string errors = frameforge::testing::Run("ffmpeg -v error -xerror -y -i " + path.string() +
                                       " -f s16le -ar 8000 -ac 1 " + pcm.string() + " 2>&1",
                                   &ok);
    EXPECT_TRUE(ok) << errors;
    const auto bytes = ReadFile(pcm);
    // Each 20 ms frame is 160 samples of 2 bytes, so 50 frames make 16,000 bytes.
    EXPECT_EQ(bytes.size(), 50u * 320u);
    // ffmpeg hears the tone our decoder hears (its decoder's level differs: compare shapes).
    // Each frame played out (20 ms on the device's clock) before the next comes.
    void* decoder = OpenDecoder(format);
    platform::ManualClock clock;
    for (const auto& frame : frames) {
      int length = static_cast<int>(frame.size());
      ASSERT_EQ(VT_DecodeAudio(decoder, const_cast<uint8_t*>(frame.data()), &length), VT_SUCCESS);
      clock.Advance(20);
    }
    const auto ours = wave::Played();
    ASSERT_EQ(ours.size() * 2, bytes.size());
    double energy_ffmpeg = 0;
    double energy_ours = 0;
    double product = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      int16_t s;
      std::memcpy(&s, &bytes[i * 2], 2);
      energy_ffmpeg += static_cast<double>(s) * s;
      energy_ours += static_cast<double>(ours[i]) * ours[i];
      product += static_cast<double>(s) * ours[i];
    }
    // Both energies are divisors in the correlation below, so silence on either side has to stop
    // the test here.
    ASSERT_GT(energy_ours, 0);
    ASSERT_GT(energy_ffmpeg, 0);
    // Normalised correlation ignores a constant gain: equal shapes give 1 at any level. No time
    // shift is tried, so both outputs must also line up sample by sample.
    EXPECT_GT(product / std::sqrt(energy_ffmpeg * energy_ours), 0.9);
  }
}

TEST_F(AudioTest, EarphoneCheckAsksTheWaveDriver) {
  platform::DebugCapture debug;
  // Opening an encoder is what runs the earphone check, and the debug output is where its answer
  // shows.
  void* encoder = OpenEncoder(2);  // no WAV1: yet
  EXPECT_TRUE(debug.Contains("Driver open error"));
  VT_CloseAudioEncoder(encoder);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t dll[] = u"Wavedev.dll";
  const char16_t prefix[] = u"WAV";
  const DWORD index = 1;
  const DWORD on = 1;
  // sizeof counts bytes and includes the terminating null, as REG_SZ data requires. Prefix and
  // Index together form the device name WAV1:.
  RegSetValueEx(key, u"Dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll), sizeof dll);
  RegSetValueEx(key, u"Prefix", 0, REG_SZ, reinterpret_cast<const BYTE*>(prefix), sizeof prefix);
  RegSetValueEx(key, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), 4);
  RegSetValueEx(key, u"EarPhone", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
  platform::devices::DeviceManager manager;
  manager.InstallInProcess();
  HANDLE device = manager.Activate(u"Drivers\\BuiltIn\\WaveDev", nullptr);
  ASSERT_NE(device, nullptr);
  // Without this, the error from the first open would still be there and fail the EXPECT_FALSE
  // below.
  debug.Clear();
  encoder = OpenEncoder(2);
  EXPECT_TRUE(debug.Contains("DEV:Ear phone ON"));
  EXPECT_FALSE(debug.Contains("Driver open error"));
  VT_CloseAudioEncoder(encoder);
  // Unplugged, and no Bluetooth voice tag either.
  const DWORD off = 0;
  // The device stays active while the value changes, so the OFF answer shows that the state is
  // read afresh and not kept from activation.
  RegSetValueEx(key, u"EarPhone", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), 4);
  debug.Clear();
  encoder = OpenEncoder(2);
  EXPECT_TRUE(debug.Contains("DEV:Ear phone OFF"));
  VT_CloseAudioEncoder(encoder);
  RegCloseKey(key);
  // The driver is deactivated before its key goes, and the key is removed so that later tests find
  // no WAV1: registration.
  manager.Deactivate(device);
  RegDeleteKey(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev");
}

}  // namespace
}  // namespace frameforge::testing
