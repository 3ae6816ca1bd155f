// The audio-decode transform on AMR-NB frames: 200 ms blocks and their stamps, several frames in
// one sample, preroll, the drop after a flush, the media types and their refusals. The PCM is
// checked against the same frames decoded one by one through the decoder library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "media/codec/clipsource/tests/fixture.h"
#include "media/codec/tonedecode/tonedecode.h"
#include "platform/kernel/debug.h"
#include "platform/media/audio_codecs.h"
#include "platform/media/audio_readers.h"
#include "platform/testing/testing.h"

namespace tonedecode {
namespace {

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make a millisecond.
constexpr REFERENCE_TIME kMs = 10000;

// Lays out a format block as the transform reads it: the 18 header bytes, then any codec data,
// whose length goes into cbSize.
std::vector<uint8_t> WaveBlock(WORD channels, DWORD rate, DWORD avg, WORD bits, std::vector<uint8_t> extra = {}) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = 0;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.nAvgBytesPerSec = avg;
  wave.nBlockAlign = 1;
  wave.wBitsPerSample = bits;
  wave.cbSize = static_cast<WORD>(extra.size());
  std::vector<uint8_t> block(18);
  std::memcpy(block.data(), &wave, 18);
  block.insert(block.end(), extra.begin(), extra.end());
  return block;
}

CMediaType AudioType(const GUID& subtype, std::vector<uint8_t> format, const GUID& formattype = FORMAT_WaveFormatEx) {
  CMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = subtype;
  type.formattype = formattype;
  type.format = std::move(format);
  return type;
}

// 12.2 kbit/s storage frames of a tone.
std::vector<std::vector<uint8_t>> AmrFrames(int count) {
  AudioEncoderObject* encoder = platform::media::CreateAmrEncoder(AmrEncoderRecord{7, 0});
  encoder->set_parameter(encoder, kAmrEncoderFormatParameter, kAmrFormatStorage);
  std::vector<std::vector<uint8_t>> frames;
  int sample = 0;
  for (int f = 0; f < count; ++f) {
    int16_t pcm[160];
    // 160 samples at 8000 Hz are one 20 ms frame. The sample counter runs on across frames, so the
    // 300 Hz tone has no jumps at their borders.
    for (int16_t& s : pcm) s = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300 * (sample++) / 8000.0));
    uint8_t out[64];
    int length = sizeof(out);
    encoder->encode(encoder, reinterpret_cast<const uint8_t*>(pcm), sizeof(pcm), out, &length);
    // The encoder lowers length from the buffer's size to the bytes it wrote, and just those are
    // kept.
    frames.emplace_back(out, out + length);
  }
  encoder->release(encoder);
  return frames;
}

// The frames decoded one by one by a fresh decoder of the same library.
std::vector<uint8_t> ReferencePcm(const std::vector<std::vector<uint8_t>>& frames) {
  AudioDecoderObject* decoder = platform::media::CreateAmrDecoder();
  decoder->set_parameter(decoder, kAmrDecoderFormatParameter, kAmrFormatStorage);
  std::vector<uint8_t> pcm;
  for (const auto& frame : frames) {
    // One decoded frame: 160 samples of 2 bytes.
    uint8_t out[320];
    int in_length = static_cast<int>(frame.size());
    int out_length = sizeof(out);
    // One decoder has to take all frames in order, since AMR predicts from earlier frames; a new
    // decoder for each frame would give other PCM.
    decoder->decode(decoder, frame.data(), &in_length, out, &out_length);
    pcm.insert(pcm.end(), out, out + out_length);
  }
  decoder->release(decoder);
  return pcm;
}

// The PCM is a copy, because the fixture reuses one output buffer for all its pushes.
struct Delivered {
  REFERENCE_TIME start, stop;
  std::vector<uint8_t> pcm;
};

class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(filter_.CheckInputType(AudioType(MEDIASUBTYPE_AmrNb, WaveBlock(1, 8000, 1525, 16))), S_OK);
    // Three blocks, the same size that DecideBufferSize asks of an allocator.
    out_buffer_.resize(3 * filter_.BlockBytes());
  }
  // One input sample as the base class hands it: the output sample carries the input's times.
  bool Push(std::vector<uint8_t> data, REFERENCE_TIME start, bool preroll = false) {
    CMediaSample in{data.data(), static_cast<long>(data.size()), static_cast<long>(data.size()), start,
                    start + 20 * kMs, true, preroll};
    // The output starts with the input's times. Transform reads that start as the end of the
    // waiting block, so leaving it at zero would shift the expected stamps.
    CMediaSample out{out_buffer_.data(), static_cast<long>(out_buffer_.size()), 0, in.start, in.stop, true, false};
    HRESULT result = filter_.Transform(in, &out);
    // S_FALSE is a normal answer meaning that nothing is delivered yet; any other code than these
    // two fails the test.
    EXPECT_TRUE(result == S_OK || result == S_FALSE) << std::hex << result;
    if (result != S_OK) return false;
    delivered_.push_back({out.start, out.stop, std::vector<uint8_t>(out.data, out.data + out.actual)});
    return true;
  }
  platform::testing::TestDevice device_;
  CAudioDecodeTransform filter_;
  std::vector<uint8_t> out_buffer_;
  std::vector<Delivered> delivered_;
};

// A block is 16000 * 200 / 1000 = 3200 bytes, ten frames of 320. The tenth frame sends the nine
// before it and stays behind, so blocks carry nine frames, or 180 ms.
TEST_F(TransformTest, TwelvePointTwoKbitInBlocksOfNineFrames) {
  EXPECT_EQ(filter_.FrameBytes(), 320u);
  EXPECT_EQ(filter_.BlockBytes(), 3200u);
  EXPECT_EQ(filter_.OutputFormat().nSamplesPerSec, 8000u);
  EXPECT_EQ(filter_.OutputFormat().nChannels, 1);
  EXPECT_EQ(filter_.OutputFormat().wBitsPerSample, 16);
  EXPECT_EQ(filter_.OutputFormat().nAvgBytesPerSec, 16000u);
  auto frames = AmrFrames(30);
  for (int i = 0; i < 30; ++i) {
    bool sent = Push(frames[i], (1000 + 20 * i) * kMs);
    // Blocks leave with the 10th, 19th and 28th frames.
    EXPECT_EQ(sent, i == 9 || i == 18 || i == 27) << i;
  }
  ASSERT_EQ(delivered_.size(), 3u);
  std::vector<uint8_t> reference = ReferencePcm(frames);
  for (size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    // A block ends where the frame that pushed it out begins. For the first block that is frame 9
    // at 1000 + 180 = 1180 ms, so it starts at 1000 ms.
    REFERENCE_TIME end = (1000 + 20 * (9 + 9 * b)) * kMs;
    EXPECT_EQ(delivered_[b].stop, end);
    EXPECT_EQ(delivered_[b].start, end - 180 * kMs);
    ASSERT_EQ(delivered_[b].pcm.size(), 2880u);
    // Block b must continue the reference exactly at b * 2880 bytes, which shows that no frame is
    // lost or repeated where one block gives way to the next.
    EXPECT_EQ(std::memcmp(delivered_[b].pcm.data(), reference.data() + b * 2880, 2880), 0);
  }
  // Frames 27, 28 and 29 still wait: the one that pushed out the third block and the two after it.
  EXPECT_EQ(filter_.Fill(), 3u * 320);
}

// The frames are stamped just 1 ms apart, so the block ends at 9 ms but lasts 180 ms. Its start
// would be -171 ms and is raised to 0.
TEST_F(TransformTest, StartNeverBelowZero) {
  auto frames = AmrFrames(10);
  for (int i = 0; i < 10; ++i) Push(frames[i], i * kMs);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].start, 0);
  EXPECT_EQ(delivered_[0].stop, 9 * kMs);
}

TEST_F(TransformTest, FirstBlockAfterAFlushIsDropped) {
  auto frames = AmrFrames(30);
  for (int i = 0; i < 5; ++i) Push(frames[i], 20 * i * kMs);
  // Five frames, 1600 bytes, are waiting at this point, and the flush has to discard them all.
  EXPECT_EQ(filter_.EndFlush(), S_OK);
  EXPECT_EQ(filter_.Fill(), 0u);
  for (int i = 5; i < 30; ++i) Push(frames[i], 20 * i * kMs);
  // Blocks would leave with frames 14 and 23 (9 frames after the flush each); the first goes.
  ASSERT_EQ(delivered_.size(), 1u);
  // Frame 23 pushes out frames 14 to 22, so the delivered block ends at its start, 460 ms.
  EXPECT_EQ(delivered_[0].stop, 20 * 23 * kMs);
}

// Two frames wait when a sample with seven more arrives. After its first frame there is still
// input left, so Transform decodes on and delivers all nine together without waiting for a full
// block.
TEST_F(TransformTest, SeveralFramesInOneSampleLeaveAtOnce) {
  auto frames = AmrFrames(9);
  Push(frames[0], 0);
  Push(frames[1], 20 * kMs);
  std::vector<uint8_t> joined;
  for (int i = 2; i < 9; ++i) joined.insert(joined.end(), frames[i].begin(), frames[i].end());
  ASSERT_TRUE(Push(joined, 40 * kMs));
  ASSERT_EQ(delivered_.size(), 1u);
  // On this path the output keeps the input's times, 40 to 60 ms, although it carries 180 ms of
  // PCM.
  EXPECT_EQ(delivered_[0].start, 40 * kMs);
  EXPECT_EQ(delivered_[0].stop, 60 * kMs);
  // The two frames that were waiting come first, ahead of the seven from the joined sample.
  EXPECT_EQ(delivered_[0].pcm, ReferencePcm(frames));
  EXPECT_EQ(filter_.Fill(), 0u);
}

// Whether a block is withheld depends on the sample that pushes it out, not on the samples it was
// decoded from.
TEST_F(TransformTest, PrerollDecodesButDeliversNothing) {
  auto frames = AmrFrames(20);
  for (int i = 0; i < 20; ++i) Push(frames[i], 20 * i * kMs, i < 12);
  // The block that the 10th frame completes is preroll; the next leaves with the 19th.
  ASSERT_EQ(delivered_.size(), 1u);
  // The 19th frame starts at 360 ms and is no longer preroll. Its block holds frames 9 to 17, of
  // which 9 to 11 came in as preroll.
  EXPECT_EQ(delivered_[0].stop, 20 * 18 * kMs);
  std::vector<uint8_t> reference = ReferencePcm(frames);
  ASSERT_EQ(delivered_[0].pcm.size(), 2880u);
  // Equality from frame 9 on shows that the preroll frames did pass through the decoder and left
  // it in the right state.
  EXPECT_EQ(std::memcmp(delivered_[0].pcm.data(), reference.data() + 9 * 320, 2880), 0);
}

// An empty sample and one that fails to decode both return before fill_ changes, so the frame
// already waiting survives.
TEST_F(TransformTest, BadSamplesDeliverNothingAndKeepWhatWaits) {
  auto frames = AmrFrames(3);
  Push(frames[0], 0);
  platform::DebugCapture log;
  EXPECT_FALSE(Push({}, 20 * kMs));
  EXPECT_TRUE(log.Contains("Actual Buffer Len <= 0"));
  EXPECT_FALSE(Push({0x3C}, 20 * kMs));  // a 12.2 kbit/s header without its speech bits
  EXPECT_TRUE(log.Contains("m_pCodec->Process() Failed"));
  EXPECT_EQ(filter_.Fill(), 320u);
}

// The media type and the buffer size both derive from the block size set in SetUp: 3 * 3200 = 9600
// bytes.
TEST_F(TransformTest, OutputTypeAndBuffers) {
  CMediaType type;
  ASSERT_EQ(filter_.GetMediaType(0, &type), S_OK);
  EXPECT_TRUE(type.majortype == MEDIATYPE_Audio);
  EXPECT_TRUE(type.subtype == MEDIASUBTYPE_PCM);
  EXPECT_TRUE(type.formattype == FORMAT_WaveFormatEx);
  EXPECT_EQ(type.lSampleSize, 9600u);
  ASSERT_EQ(type.format.size(), 18u);
  WAVEFORMATEX wave{};
  std::memcpy(&wave, type.format.data(), 18);
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nChannels, 1);
  EXPECT_EQ(wave.nSamplesPerSec, 8000u);
  EXPECT_EQ(wave.nAvgBytesPerSec, 16000u);
  // One channel of 16 bits makes 2 bytes per sample frame, whereas the input header had an
  // alignment of 1. The value comes from the decoder.
  EXPECT_EQ(wave.nBlockAlign, 2);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.cbSize, 0);
  EXPECT_EQ(filter_.GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  long wanted = 0;
  // Exactly the wanted size in a single buffer is enough. One byte less, or no buffer at all, is
  // refused in the two calls below.
  EXPECT_EQ(filter_.DecideBufferSize(1, 9600, &wanted), S_OK);
  EXPECT_EQ(wanted, 9600);
  EXPECT_EQ(filter_.DecideBufferSize(1, 9599, &wanted), E_FAIL);
  EXPECT_EQ(filter_.DecideBufferSize(0, 9600, &wanted), E_FAIL);
}

// Each refused type differs from an accepted one in one respect, and the log has to name the GUID
// that caused the refusal.
TEST(TransformTypes, InputRefusals) {
  platform::testing::TestDevice device;
  CAudioDecodeTransform filter;
  platform::DebugCapture log;
  CMediaType video = AudioType(MEDIASUBTYPE_AmrNb, WaveBlock(1, 8000, 1525, 16));
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(filter.CheckInputType(video), VFW_E_INVALIDMEDIATYPE);
  EXPECT_TRUE(log.Contains("Not accept majortype (73646976-0000-0010-8000-00AA00389B71)"));
  // A WAVEFORMATEX type without a format block is refused before any decoder is made.
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AmrNb, {})), VFW_E_INVALIDMEDIATYPE);
  // The PCM subtype serves here as a format type that is none of the three accepted ones.
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AmrNb, WaveBlock(1, 8000, 1525, 16), MEDIASUBTYPE_PCM)),
            VFW_E_INVALIDMEDIATYPE);
  // This type passes the major and format checks and is refused because no decoder is made for its
  // subtype.
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_PCM, WaveBlock(1, 8000, 16000, 16))), VFW_E_INVALIDMEDIATYPE);
  EXPECT_TRUE(log.Contains("Not accept subtype (00000001-0000-0010-8000-00AA00389B71)"));
  std::vector<uint8_t> short_block = WaveBlock(1, 8000, 1525, 16);
  // One byte less than the 18-byte header.
  short_block.resize(17);
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AmrNb, short_block)), VFW_E_INVALIDMEDIATYPE);
  EXPECT_FALSE(filter.HasDecoder());
  // The other format types of the source filter are taken too.
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AmrNb, WaveBlock(1, 8000, 1525, 16), FORMAT_ZylAudio2)), S_OK);
  EXPECT_TRUE(filter.HasDecoder());
}

// Tries one byte less and one byte more than the 26-byte block that MissingLibraryFailsTheType
// gets past this check. Here the refusal comes from making the decoder, hence the media type error
// and not E_FAIL.
TEST(TransformTypes, RealAudioBlocksOfOtherSizesAreRefused) {
  platform::testing::TestDevice device;
  CAudioDecodeTransform filter;
  for (size_t size : {25u, 27u}) {
    std::vector<uint8_t> block = WaveBlock(1, 8000, 1000, 16);
    block.resize(size, 1);
    EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_RealAudio, block)), VFW_E_INVALIDMEDIATYPE) << size;
    EXPECT_FALSE(filter.HasDecoder());
  }
}

// When the type is acceptable but the decoder cannot be set up, the answer is E_FAIL instead of
// the media type error, and the decoder is dropped again.
TEST(TransformTypes, MissingLibraryFailsTheType) {
  platform::testing::TestDevice device;
  CAudioDecodeTransform filter;
  platform::DebugCapture log;
  std::vector<uint8_t> block = WaveBlock(1, 8000, 1000, 16);
  // 18 header bytes and 8 more, filled with ones, give the size that is accepted for RealAudio.
  block.resize(26, 1);
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_RealAudio, block)), E_FAIL);
  EXPECT_TRUE(log.Contains("Creat Decode Fail"));
  // 0x80004005 is E_FAIL as the transform logs it.
  EXPECT_TRUE(log.Contains("CheckInputType :0x80004005"));
  EXPECT_FALSE(filter.HasDecoder());
  // This AAC type ends after the header, so the decoder has no configuration to start from, which
  // the log line below reports.
  std::vector<uint8_t> aac = WaveBlock(2, 44100, 16000, 16);
  EXPECT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AacSbr, aac)), E_FAIL);
  EXPECT_TRUE(log.Contains("Null Config Data!"));
}

// No input type is set beforehand and the formats are empty: the answer depends on the major types
// and subtypes alone.
TEST(TransformTypes, CheckTransformTakesTheRegisteredSubtypesToPcm) {
  CAudioDecodeTransform filter;
  CMediaType pcm = AudioType(MEDIASUBTYPE_PCM, {});
  for (const GUID& subtype : {MEDIASUBTYPE_AacSbr, MEDIASUBTYPE_AacSbr2, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_AmrWb,
                              MEDIASUBTYPE_Evrc, MEDIASUBTYPE_Qcelp, MEDIASUBTYPE_RealAudio}) {
    EXPECT_EQ(filter.CheckTransform(AudioType(subtype, {}), pcm), S_OK);
  }
  EXPECT_EQ(filter.CheckTransform(AudioType(MEDIASUBTYPE_Evrc2, {}), pcm), VFW_E_INVALIDMEDIATYPE);
  // The output pin registers the null subtype, yet the transform itself converts to PCM and
  // nothing else.
  EXPECT_EQ(filter.CheckTransform(AudioType(MEDIASUBTYPE_AmrNb, {}), AudioType(MEDIASUBTYPE_NULL, {})),
            VFW_E_INVALIDMEDIATYPE);
}

}  // namespace
}  // namespace tonedecode

namespace tonedecode {
namespace {

// Wide-band frames hold 320 samples, 640 bytes, for the same 20 ms. Ten of them again make a
// block, so the rhythm of nine frames per delivery stays as in the narrow-band test.
TEST(WideBandTransform, PcmEqualsFfmpegDecodeOfTheSameFrames) {
  platform::testing::TestDevice device;
  CAudioDecodeTransform filter;
  ASSERT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AmrWb, WaveBlock(1, 16000, 2981, 16))), S_OK);
  EXPECT_EQ(filter.FrameBytes(), 640u);
  EXPECT_EQ(filter.BlockBytes(), 6400u);
  EXPECT_EQ(filter.OutputFormat().nSamplesPerSec, 16000u);
  EXPECT_EQ(filter.OutputFormat().nAvgBytesPerSec, 32000u);

  auto frames = clipsource::testing::WideBandFrames(30);
  std::filesystem::path file = device.Folder() / "tone.awb";
  {
    // The inner scope closes the file, and so writes it out, before ffmpeg opens it.
    std::ofstream out(file, std::ios::binary);
    // The header line of an AMR-WB storage file, which lets ffmpeg recognise the bare frames that
    // follow.
    out << "#!AMR-WB\n";
    for (const auto& frame : frames) out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  std::string reference = platform::testing::RunCommand("ffmpeg -v error -i '" + file.string() + "' -f s16le -");
  // Makes sure that ffmpeg decoded all 30 frames; a failed run would otherwise show up as a
  // difference in the PCM.
  ASSERT_EQ(reference.size(), 30u * 640);

  std::vector<uint8_t> out_buffer(3 * filter.BlockBytes());
  std::string delivered;
  std::vector<REFERENCE_TIME> stops;
  for (int i = 0; i < 30; ++i) {
    CMediaSample in{frames[i].data(), static_cast<long>(frames[i].size()), static_cast<long>(frames[i].size()),
                    20 * i * kMs, 20 * (i + 1) * kMs, true, false};
    CMediaSample out{out_buffer.data(), static_cast<long>(out_buffer.size()), 0, in.start, in.stop, true, false};
    if (filter.Transform(in, &out) == S_OK) {
      delivered.append(reinterpret_cast<const char*>(out.data), out.actual);
      stops.push_back(out.stop);
      EXPECT_EQ(out.stop - out.start, 180 * kMs);
    }
  }
  // Blocks leave with the samples that start at 180, 360 and 540 ms, the 10th, 19th and 28th.
  EXPECT_EQ(stops, (std::vector<REFERENCE_TIME>{180 * kMs, 360 * kMs, 540 * kMs}));
  // Three frames are still waiting in the filter, since the test does not drain it.
  ASSERT_EQ(delivered.size(), 27u * 640);
  EXPECT_TRUE(delivered == reference.substr(0, delivered.size()));
}

}  // namespace
}  // namespace tonedecode

namespace tonedecode {
namespace {

// Six channels of tones at 48 kHz, encoded by ffmpeg into ADTS frames.
TEST(AacTransform, SixChannelsAreDeliveredAsStereoEqualToFfmpegsMix) {
  platform::testing::TestDevice device;
  std::filesystem::path file = device.Folder() / "six.aac";
  int status = 0;
  platform::testing::RunCommand(
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|0.2*sin(60*2*PI*t)|"
      "sin(770*2*PI*t)|sin(880*2*PI*t):s=48000:d=1:c=5.1\" -c:a aac -b:a 192k -f adts '" + file.string() + "' 2>&1",
      &status);
  // The input has to exist before anything else makes sense, so a failed encoder run ends the test
  // here.
  ASSERT_EQ(status, 0);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<platform::media::AdtsIndex> index = platform::media::IndexAdts(bytes.data(), bytes.size(), 0);
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->channel_config, 6u);
  // With nine frames per block, the fourth block leaves with the 37th frame, so 40 frames are
  // enough for the four blocks expected at the end.
  ASSERT_GE(index->frames.size(), 40u);

  // The source filter's type: a WAVEFORMATEX, then the AudioSpecificConfig.
  std::vector<uint8_t> config = {static_cast<uint8_t>(index->object_type << 3 | index->sample_rate_index >> 1),
                                 static_cast<uint8_t>((index->sample_rate_index & 1) << 7 | index->channel_config << 3)};
  CAudioDecodeTransform filter;
  // The type announces six channels, while the output format checked below reports the stereo that
  // the decoder delivers.
  ASSERT_EQ(filter.CheckInputType(AudioType(MEDIASUBTYPE_AacSbr, WaveBlock(6, 48000, 24000, 16, config))), S_OK);
  EXPECT_EQ(filter.OutputFormat().nChannels, 2);
  EXPECT_EQ(filter.OutputFormat().nSamplesPerSec, 48000u);
  // 48000 samples of 2 channels at 2 bytes make 192000 bytes/s. A frame of 1024 samples takes 4096
  // bytes, and 200 ms take 38400.
  EXPECT_EQ(filter.OutputFormat().nAvgBytesPerSec, 192000u);
  EXPECT_EQ(filter.FrameBytes(), 4096u);
  EXPECT_EQ(filter.BlockBytes(), 38400u);

  std::string reference =
      platform::testing::RunCommand("ffmpeg -v error -i '" + file.string() + "' -ac 2 -f s16le -");
  std::vector<uint8_t> out_buffer(3 * filter.BlockBytes());
  std::string delivered;
  int blocks = 0;
  for (size_t i = 0; i < index->frames.size(); ++i) {
    const auto& frame = index->frames[i];
    // A frame of 1024 samples at 48 kHz lasts 21.3333 ms, or 213333 units of 100 ns. The sample
    // points into the file's bytes without a copy.
    CMediaSample sample{bytes.data() + frame.offset, static_cast<long>(frame.size), static_cast<long>(frame.size),
                        static_cast<REFERENCE_TIME>(i) * 213333, static_cast<REFERENCE_TIME>(i + 1) * 213333, true,
                        false};
    CMediaSample out{out_buffer.data(), static_cast<long>(out_buffer.size()), 0, sample.start, sample.stop, true, false};
    HRESULT result = filter.Transform(sample, &out);
    ASSERT_TRUE(result == S_OK || result == S_FALSE) << i;
    if (result == S_OK) {
      ++blocks;
      // Nine frames are 36864 bytes, and a tenth would pass 38400, so the block leaves short of
      // its nominal size with nine whole frames.
      EXPECT_EQ(out.actual, 9 * 4096) << i;
      delivered.append(reinterpret_cast<const char*>(out.data), out.actual);
    }
  }
  ASSERT_GE(blocks, 4);
  // The last frames stay in the filter, so the delivered PCM is compared with the beginning of the
  // reference.
  ASSERT_GE(reference.size(), delivered.size());
  EXPECT_TRUE(reference.compare(0, delivered.size(), delivered) == 0);
}

}  // namespace
}  // namespace tonedecode

namespace tonedecode {
namespace {

// One codec for the QCP test: the GUID written into the file, the matching media subtype and the
// rate value for its occasional smaller packets.
struct QcpCase {
  const char* name;
  const uint8_t* guid;
  GUID subtype;
  uint8_t half_rate;
};

TEST(QcpTransform, PcmEqualsFfmpegDecodeOfTheSameQcpPackets) {
  const QcpCase cases[] = {{"qcelp", clipsource::testing::kQcelpGuid, MEDIASUBTYPE_Qcelp, 3},
                           {"evrc", clipsource::testing::kEvrcGuid, MEDIASUBTYPE_Evrc, 3}};
  for (const QcpCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TestDevice device;
    std::vector<uint8_t> rates;
    // Packets 3, 10, 17 and 24 get the other rate, so the stream mixes packet sizes while each
    // packet still decodes to 320 bytes.
    for (int i = 0; i < 30; ++i) rates.push_back(static_cast<uint8_t>(i % 7 == 3 ? c.half_rate : 4));
    std::vector<uint8_t> qcp = clipsource::testing::QcpFile(c.guid, rates);
    std::filesystem::path file = device.Folder() / "memo.qcp";
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(qcp.data()), static_cast<std::streamsize>(qcp.size()));
    }
    std::string reference = platform::testing::RunCommand("ffmpeg -v error -i '" + file.string() + "' -f s16le -");
    ASSERT_EQ(reference.size(), 30u * 320);

    // The index supplies the place and size of each packet, since the transform takes bare packets
    // and not the file around them.
    std::optional<platform::media::QcpIndex> index = platform::media::IndexQcp(qcp.data(), qcp.size());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->packets.size(), 30u);
    // A new transform for each codec, so no waiting PCM or decoder state passes from one case to
    // the next.
    CAudioDecodeTransform filter;
    ASSERT_EQ(filter.CheckInputType(AudioType(c.subtype, WaveBlock(1, 8000, 1750, 16))), S_OK);
    EXPECT_EQ(filter.FrameBytes(), 320u);
    // The block size follows the decoder's 16000 bytes/s of PCM, not the 1750 bytes/s in the input
    // header, which would give 350.
    EXPECT_EQ(filter.BlockBytes(), 3200u);
    std::vector<uint8_t> out_buffer(3 * filter.BlockBytes());
    std::string delivered;
    for (size_t i = 0; i < index->packets.size(); ++i) {
      const auto& packet = index->packets[i];
      CMediaSample in{qcp.data() + packet.offset, static_cast<long>(packet.size), static_cast<long>(packet.size),
                      static_cast<REFERENCE_TIME>(20 * i) * kMs, static_cast<REFERENCE_TIME>(20 * (i + 1)) * kMs,
                      true, false};
      CMediaSample out{out_buffer.data(), static_cast<long>(out_buffer.size()), 0, in.start, in.stop, true, false};
      if (filter.Transform(in, &out) == S_OK) delivered.append(reinterpret_cast<const char*>(out.data), out.actual);
    }
    // Three blocks of nine frames; the remaining three of the 30 are still waiting when the loop
    // ends.
    ASSERT_EQ(delivered.size(), 27u * 320);
    EXPECT_TRUE(delivered == reference.substr(0, delivered.size()));
  }
}

}  // namespace
}  // namespace tonedecode
