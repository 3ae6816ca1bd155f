// The AMR reader over amr_reader.dll, against ffprobe's packets of the same files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"
#include "platform/media/wave.h"

namespace clipsource {
namespace {

class AmrReaderTest : public ::testing::Test {
 protected:
  // The bytes go to the device's store first and are then opened by device name. The reader is
  // returned even when Open gives an expected error, so a test can go on to check how an unopened
  // reader answers.
  std::unique_ptr<CZYLAVRdr> Open(const std::string& file, const std::vector<uint8_t>& bytes, HRESULT expected = S_OK) {
    std::u16string name = testing::WriteDeviceFile(device_, file, bytes);
    std::unique_ptr<CZYLAVRdr> reader;
    EXPECT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
    if (reader == nullptr) return nullptr;
    EXPECT_EQ(reader->Open(name.c_str()), expected);
    return reader;
  }
  platform::testing::TestDevice device_;
};

// A wide-band file by hand: frames of types 8 (23.85 kbit/s), 2, a no-data frame and 0.
std::vector<uint8_t> WideBandFile() {
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
  // Each pair is a frame type and the size of the whole frame, its header byte included. The
  // no-data frame is therefore one byte long.
  const std::pair<uint8_t, size_t> frames[] = {{8, 61}, {2, 33}, {15, 1}, {0, 18}, {8, 61}};
  uint8_t fill = 1;
  for (const auto& [type, size] : frames) {
    // The frame type sits above the three low bits and 0x04 is the quality bit: type 8 gives 0x44,
    // type 2 gives 0x14.
    file.push_back(static_cast<uint8_t>(type << 3 | 0x04));
    // Counting starts at 1 because the header byte is already in place. The payloads add up to 169
    // bytes, so fill runs from 1 to 169 without wrapping and no two payload bytes are equal.
    for (size_t i = 1; i < size; ++i) file.push_back(fill++);
  }
  return file;
}

TEST_F(AmrReaderTest, NarrowBandFramesEqualFfprobePackets) {
  std::vector<uint8_t> bytes = testing::EncodeAmrNb(50);
  // Six bytes of file header and 32 for each frame. The check also stops the test when the encoder
  // could not be created, since EncodeAmrNb then returns an empty vector.
  ASSERT_EQ(bytes.size(), 6u + 50 * 32);
  std::unique_ptr<CZYLAVRdr> reader = Open("voice.amr", bytes);
  ASSERT_NE(reader, nullptr);
  AVFileInfo info{};
  ASSERT_EQ(reader->GetFileInfo(&info), S_OK);
  EXPECT_EQ(info.dwFileType, kFileAmr);
  // 50 frames of 20 ms each.
  EXPECT_EQ(info.dwDuration, 1000u);
  EXPECT_EQ(info.bReserved8, 1);
  EXPECT_EQ(info.bHasAudio, 1);
  EXPECT_EQ(info.bHasVideo, 0);
  EXPECT_EQ(info.dwAudioCodec, kAudioAmrNb);
  EXPECT_EQ(info.dwSampleRate, 8000u);
  EXPECT_EQ(info.wChannels, 1);
  EXPECT_EQ(info.wBitsPerSample, 16);
  // PreparePlay must succeed on an opened clip, but reading does not depend on it: the wide-band
  // test reads its frames without this call.
  ASSERT_EQ(reader->PreparePlay(), S_OK);

  std::vector<testing::ProbePacket> packets = testing::ProbePackets(device_.device().FileRoot() / "voice.amr");
  uint32_t count = 0;
  uint32_t largest = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  ASSERT_EQ(reader->GetAudioMaxSampleSize(&largest), S_OK);
  ASSERT_EQ(count, packets.size());
  EXPECT_EQ(largest, 32u);
  // The first frame follows the six-byte file header. From there offset advances by the returned
  // lengths, so the comparison proves that frames come back unchanged, header byte included, with
  // no gap between them.
  size_t offset = 6;
  for (uint32_t i = 1; i <= count; ++i) {
    SCOPED_TRACE(i);
    uint8_t frame[64];
    uint32_t length = sizeof(frame);
    // A start value that no frame has shows that the reader really writes the time, above all the
    // 0 of the first frame.
    uint32_t time = 99999;
    ASSERT_EQ(reader->ReadAudioSource(i, frame, &length, &time), S_OK);
    EXPECT_EQ(length, packets[i - 1].size);
    // Adding 0.5 before the cast rounds to the nearest millisecond, so a product just under a
    // whole number is not cut down by one.
    EXPECT_EQ(time, static_cast<uint32_t>(packets[i - 1].pts_time * 1000 + 0.5));
    EXPECT_EQ(std::memcmp(frame, bytes.data() + offset, length), 0);
    offset += length;
  }
}

TEST_F(AmrReaderTest, WideBandFramesEqualFfprobePackets) {
  std::unique_ptr<CZYLAVRdr> reader = Open("voice.awb", WideBandFile());
  ASSERT_NE(reader, nullptr);
  AVFileInfo info{};
  ASSERT_EQ(reader->GetFileInfo(&info), S_OK);
  EXPECT_EQ(info.dwAudioCodec, kAudioAmrWb);
  EXPECT_EQ(info.dwSampleRate, 16000u);
  EXPECT_EQ(info.wChannels, 1);
  EXPECT_EQ(info.wBitsPerSample, 16);
  // All five frames count for 20 ms, the no-data frame too.
  EXPECT_EQ(info.dwDuration, 100u);
  std::vector<testing::ProbePacket> packets = testing::ProbePackets(device_.device().FileRoot() / "voice.awb");
  ASSERT_EQ(packets.size(), 5u);
  for (uint32_t i = 1; i <= 5; ++i) {
    uint8_t frame[64];
    uint32_t length = sizeof(frame);
    uint32_t time = 0;
    ASSERT_EQ(reader->ReadAudioSource(i, frame, &length, &time), S_OK);
    // The sizes differ from frame to frame, so a reader that assumed one fixed frame size would
    // fail here.
    EXPECT_EQ(length, packets[i - 1].size) << i;
  }
  uint8_t format[kWaveFormatBytes];
  ASSERT_EQ(reader->GetAudioFormat(format), S_OK);
  WAVEFORMATEX wave{};
  // The reader fills a plain byte buffer; copying it into the structure avoids reading it through
  // a pointer of the wrong type.
  std::memcpy(&wave, format, kWaveFormatBytes);
  // The format describes decoded PCM, not the AMR stream: one channel of 16 bits makes a block of
  // 2 bytes, and 16000 blocks a second make 32000 bytes.
  EXPECT_EQ(wave.wFormatTag, 1);
  EXPECT_EQ(wave.nSamplesPerSec, 16000u);
  EXPECT_EQ(wave.nBlockAlign, 2);
  EXPECT_EQ(wave.nAvgBytesPerSec, 32000u);
  EXPECT_EQ(wave.cbSize, 0);
}

TEST_F(AmrReaderTest, IndicesAndTimesAreClamped) {
  std::unique_ptr<CZYLAVRdr> reader = Open("voice.amr", testing::EncodeAmrNb(10));
  ASSERT_NE(reader, nullptr);
  uint8_t frame[64];
  uint32_t length = sizeof(frame);
  uint32_t time = 99;
  // Frame 0 reads frame 1, which starts the clip.
  ASSERT_EQ(reader->ReadAudioSource(0, frame, &length, &time), S_OK);
  EXPECT_EQ(time, 0u);
  // The previous read replaced the capacity with the frame's size, so it is restored before the
  // next call.
  length = sizeof(frame);
  // Index 500 is brought down to the last frame, 10, which starts at 9 * 20 = 180 ms.
  ASSERT_EQ(reader->ReadAudioSource(500, frame, &length, &time), S_OK);
  EXPECT_EQ(time, 180u);
  // Ten bytes cannot hold a 32-byte frame, and the read must fail.
  length = 10;
  EXPECT_NE(reader->ReadAudioSource(2, frame, &length, &time), S_OK);

  // Ten frames last 200 ms. Time 199 gives 199 / 20 + 1 = 10; time 200 would give 11 and is held
  // at 10. Times past the end, such as 5000, are also cut to the duration of 200.
  struct { uint32_t time, expected_time, index; } cases[] = {{0, 0, 1}, {19, 19, 1}, {20, 20, 2}, {199, 199, 10},
                                                            {200, 200, 10}, {5000, 200, 10}};
  for (const auto& c : cases) {
    // The time is both input and output: the reader writes the clamped value back, so each case
    // works on a copy.
    uint32_t t = c.time;
    uint32_t index = 0;
    ASSERT_EQ(reader->GetAudioSampleForTime(&t, &index), S_OK);
    EXPECT_EQ(index, c.index) << c.time;
    EXPECT_EQ(t, c.expected_time) << c.time;
  }
}

TEST_F(AmrReaderTest, AudioOnlyAnswers) {
  std::unique_ptr<CZYLAVRdr> reader = Open("voice.amr", testing::EncodeAmrNb(2));
  ASSERT_NE(reader, nullptr);
  uint32_t value = 0;
  // Video calls answer E_NOTIMPL on an audio clip, while the configuration sizes are simply 0.
  EXPECT_EQ(reader->GetVideoFrameCount(&value), E_NOTIMPL);
  EXPECT_EQ(reader->ReadZovadUource(1, nullptr, &value, &value), E_NOTIMPL);
  EXPECT_EQ(reader->GetVideoConfigSize(), 0u);
  EXPECT_EQ(reader->GetAudioConfigSize(), 0u);
  EXPECT_EQ(reader->GetAudioDecoderConfigData(nullptr, &value), E_NOTIMPL);
  EXPECT_EQ(reader->HasContentInfo(), 0);
  EXPECT_EQ(reader->GetContentInfo(0, nullptr), -1);
  // A null output pointer gives the open error even though the clip is open.
  EXPECT_EQ(reader->GetFileInfo(nullptr), kErrOpenFailed);
  EXPECT_EQ(reader->GetAudioFormat(nullptr), kErrOpenFailed);
}

TEST_F(AmrReaderTest, DamagedFiles) {
  // A file cut inside its last frame plays the whole frames.
  std::vector<uint8_t> cut = testing::EncodeAmrNb(5);
  // The last frame keeps 25 of its 32 bytes, so four whole frames remain.
  cut.resize(cut.size() - 7);
  std::unique_ptr<CZYLAVRdr> reader = Open("cut.amr", cut);
  ASSERT_NE(reader, nullptr);
  uint32_t count = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  EXPECT_EQ(count, 4u);

  platform::DebugCapture log;
  // A bare file header holds no frames, and the zero duration makes Open fail. The helper still
  // returns the reader for the checks below.
  reader = Open("empty.amr", {'#', '!', 'A', 'M', 'R', '\n'}, kErrOpenFailed);
  EXPECT_TRUE(log.Contains("The play duration is less than 0"));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->PreparePlay(), kErrOpenFailed);
  uint8_t frame[64];
  uint32_t length = sizeof(frame);
  uint32_t time = 0;
  // A read without an open clip gives kErrNotFound here, whereas PreparePlay gives kErrOpenFailed.
  EXPECT_EQ(reader->ReadAudioSource(1, frame, &length, &time), kErrNotFound);
  EXPECT_TRUE(log.Contains("No AMR Reader!"));
  EXPECT_EQ(reader->Open(u""), kErrNotFound);
  EXPECT_EQ(reader->Open(u"\\missing.amr"), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("gDrAmrOpenFile() Fail"));
}

}  // namespace
}  // namespace clipsource
