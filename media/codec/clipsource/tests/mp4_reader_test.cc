// The MP4/3GP reader over mp4_reader.dll, against ffprobe's packets of 3GP clips made by ffmpeg
// (H.263 video, AMR-NB audio; AAC in an MP4).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"

namespace clipsource {
namespace {

// Drives the reader that CreateAVReader makes for MP4 and 3GP files through open, file info,
// sample reads, time lookups and close, and compares the answers with ffprobe's view of the same
// host file. Clips are written under the device's FileRoot() and opened by their device path.
// Sample numbers given to the reader start at 1 while the ffprobe vectors start at 0, so sample i
// + 1 is matched with entry i. A length argument holds the buffer size going in and the sample
// size coming out, so the loops set it again before each read.
class Mp4ReaderTest : public ::testing::Test {
 protected:
  // Creation must succeed even when `expected` is a failure, because the refusal under test then
  // comes from Open. The reader is handed back after a refused Open too; null means that creation
  // gave none.
  std::unique_ptr<CZYLAVRdr> Open(const std::u16string& name, HRESULT expected = S_OK) {
    std::unique_ptr<CZYLAVRdr> reader;
    EXPECT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
    if (reader == nullptr) return nullptr;
    EXPECT_EQ(reader->Open(name.c_str()), expected);
    return reader;
  }
  platform::testing::TestDevice device_;
};

TEST_F(Mp4ReaderTest, H263AndAmrSamplesEqualFfprobePackets) {
  const std::u16string name = testing::Make3gp(device_, "clip.3gp", 2, 5);
  ASSERT_FALSE(name.empty());
  const auto video = testing::ProbeStream(device_.device().FileRoot() / "clip.3gp", "v");
  const auto audio = testing::ProbeStream(device_.device().FileRoot() / "clip.3gp", "a");
  // 2 s at 10 frames/s give 20 pictures, and 2 s of 20 ms AMR frames give 100 audio packets.
  ASSERT_EQ(video.size(), 20u);
  ASSERT_EQ(audio.size(), 100u);
  std::unique_ptr<CZYLAVRdr> reader = Open(name);
  ASSERT_NE(reader, nullptr);
  AVFileInfo info{};
  ASSERT_EQ(reader->GetFileInfo(&info), S_OK);
  EXPECT_EQ(info.dwFileType, kFileMp4);
  EXPECT_NEAR(info.dwDuration, 2000u, 40u);
  EXPECT_EQ(info.bHasAudio, 1);
  EXPECT_EQ(info.bHasVideo, 1);
  EXPECT_EQ(info.dwAudioCodec, kAudioAmrNb);
  EXPECT_EQ(info.dwSampleRate, 8000u);
  EXPECT_EQ(info.wChannels, 1);
  EXPECT_EQ(info.wBitsPerSample, 16);
  EXPECT_EQ(info.dwVideoCodec, 3u);
  EXPECT_EQ(info.dwTotalFrames, 20u);
  EXPECT_EQ(info.wWidth, 176);
  EXPECT_EQ(info.wHeight, 144);
  ASSERT_EQ(reader->PreparePlay(), S_OK);

  uint32_t largest = 0;
  ASSERT_EQ(reader->GetVideoMaxSampleSize(&largest), S_OK);
  uint32_t probe_largest = 0;
  for (const auto& f : video) probe_largest = std::max(probe_largest, f.size);
  // The reader reports three times the largest sample, and that answer sizes the buffer for the
  // reads below.
  EXPECT_EQ(largest, 3 * probe_largest);
  std::vector<uint8_t> buffer(largest);
  for (uint32_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    uint32_t length = largest;
    uint32_t time_ms = 0;
    ASSERT_EQ(reader->ReadZovadUource(i + 1, buffer.data(), &length, &time_ms), S_OK);
    EXPECT_EQ(length, video[i].size);
    EXPECT_EQ(int64_t{time_ms}, video[i].pts_ms);
    int key = -1;
    ASSERT_EQ(reader->IsVideoKeySample(i + 1, &key), S_OK);
    EXPECT_EQ(key != 0, video[i].key);
  }
  ASSERT_TRUE(video[0].key && video[5].key && !video[7].key) << "a key frame every 5 frames";
  uint32_t key = 0;
  uint32_t key_ms = 0;
  // Sample 8 lies between the key samples 6 and 11. The last argument picks the direction: 0 goes
  // back to 6, 1 goes on to 11.
  ASSERT_EQ(reader->GetVideoNextKeySample(8, &key, &key_ms, 0), S_OK);
  EXPECT_EQ(key, 6u);
  EXPECT_EQ(int64_t{key_ms}, video[5].pts_ms);
  ASSERT_EQ(reader->GetVideoNextKeySample(8, &key, &key_ms, 1), S_OK);
  EXPECT_EQ(key, 11u);
  // A key sample is its own answer, so 6 gives 6, while 9 falls back to 6.
  ASSERT_EQ(reader->GetVideoKeySampleAtOrBefore(6, &key), S_OK);
  EXPECT_EQ(key, 6u);
  ASSERT_EQ(reader->GetVideoKeySampleAtOrBefore(9, &key), S_OK);
  EXPECT_EQ(key, 6u);
  uint32_t index = 0;
  ASSERT_EQ(reader->GetZovadUampleForTime(0, &index), S_OK);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(reader->GetZovadUampleForTime(static_cast<uint32_t>(video[7].pts_ms), &index), S_OK);
  EXPECT_EQ(index, 8u);
  // Frames are 100 ms apart, so 50 ms past the start of frame 8 is still frame 8: a time maps to
  // the last sample that starts at or before it.
  ASSERT_EQ(reader->GetZovadUampleForTime(static_cast<uint32_t>(video[7].pts_ms + 50), &index), S_OK);
  EXPECT_EQ(index, 8u);
  ASSERT_EQ(reader->GetZovadUampleForTime(info.dwDuration, &index), S_OK);
  EXPECT_EQ(index, 20u);
  uint32_t time_ms = 0;
  ASSERT_EQ(reader->GetZovadUampleTime(1, &time_ms), S_OK);
  EXPECT_EQ(time_ms, 0u);
  ASSERT_EQ(reader->GetZovadUampleTime(8, &time_ms), S_OK);
  EXPECT_EQ(int64_t{time_ms}, video[7].pts_ms);
  // For the last sample this call gives the clip's duration, whereas ReadZovadUource above gave
  // the frame's own packet time. The two are not interchangeable at the end of a clip.
  ASSERT_EQ(reader->GetZovadUampleTime(20, &time_ms), S_OK);
  EXPECT_EQ(time_ms, info.dwDuration);

  // The H.263 configuration is the first frame, its size the largest frame's.
  ASSERT_EQ(reader->GetVideoConfigSize(), largest);
  std::vector<uint8_t> config(largest);
  ASSERT_EQ(reader->GetVideoConfig(config.data(), largest), S_OK);
  uint32_t length = largest;
  ASSERT_EQ(reader->ReadZovadUource(1, buffer.data(), &length, &time_ms), S_OK);
  // `length` now holds the first frame's real size, so only that part of the larger configuration
  // block is compared.
  EXPECT_EQ(std::memcmp(config.data(), buffer.data(), length), 0);
  // A buffer one byte short must be refused, not filled in part.
  EXPECT_EQ(reader->GetVideoConfig(config.data(), largest - 1), static_cast<HRESULT>(0xC00D11B0u));

  uint32_t count = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  ASSERT_EQ(count, audio.size());
  ASSERT_EQ(reader->GetAudioMaxSampleSize(&largest), S_OK);
  // A 12.2 kbit/s storage frame is a header byte and 31 speech bytes, 32 in all. Audio reports
  // twice its largest sample where video reports three times.
  EXPECT_EQ(largest, 2 * 32u);
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    length = largest;
    ASSERT_EQ(reader->ReadAudioSource(i + 1, buffer.data(), &length, &time_ms), S_OK);
    EXPECT_EQ(length, audio[i].size);
    EXPECT_EQ(int64_t{time_ms}, audio[i].pts_ms);
    EXPECT_EQ(buffer[0], 0x3C) << "a 12.2 kbit/s storage frame header";
  }
  // Index clamping: 0 reads the first sample, past the count the last.
  length = largest;
  ASSERT_EQ(reader->ReadAudioSource(0, buffer.data(), &length, &time_ms), S_OK);
  EXPECT_EQ(time_ms, 0u);
  ASSERT_EQ(reader->ReadAudioSource(count + 5, buffer.data(), &length, &time_ms), S_OK);
  EXPECT_EQ(int64_t{time_ms}, audio.back().pts_ms);
  EXPECT_EQ(reader->GetAudioConfigSize(), 0u);
  // 20 frames of 20 ms come before 400 ms, so the frame starting there is number 21. The time is
  // passed by pointer because the reader may correct it; here it already falls on a frame.
  uint32_t at = 400;
  ASSERT_EQ(reader->GetAudioSampleForTime(&at, &index), S_OK);
  EXPECT_EQ(index, 21u);
  EXPECT_EQ(at, 400u);
  // A time past the end is clamped in both outputs: the index to the last sample and the time to
  // the duration.
  at = 5000;
  ASSERT_EQ(reader->GetAudioSampleForTime(&at, &index), S_OK);
  EXPECT_EQ(index, count);
  EXPECT_EQ(at, info.dwDuration);

  // The 3GPP asset strings.
  ASSERT_EQ(reader->HasContentInfo(), 1);
  WCHAR text[32] = {};
  // Index 0 asks for the title and 1 for the author. The return value is the length in characters,
  // 4 for "Clip".
  ASSERT_EQ(reader->GetContentInfo(0, text), 4);
  EXPECT_EQ(std::u16string(text), u"Clip");
  ASSERT_GT(reader->GetContentInfo(1, text), 0);
  EXPECT_EQ(std::u16string(text), u"Caller");
  reader->UnpreparePlay();
  reader->Close();
}

TEST_F(Mp4ReaderTest, AacTrackCarriesItsDecoderSpecificData) {
  const auto clip = device_.device().FileRoot() / "song.mp4";
  platform::testing::RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac -b:a 32k '" +
                                clip.string() + "'");
  std::unique_ptr<CZYLAVRdr> reader = Open(u"\\song.mp4");
  ASSERT_NE(reader, nullptr);
  AVFileInfo info{};
  ASSERT_EQ(reader->GetFileInfo(&info), S_OK);
  EXPECT_EQ(info.bHasVideo, 0);
  EXPECT_EQ(info.dwAudioCodec, kAudioAac);
  EXPECT_EQ(info.dwSampleRate, 44100u);
  EXPECT_EQ(info.wChannels, 1);
  // AAC LC (2) at 44.1 kHz (4), one channel, and the SBR signalling ffmpeg writes behind it.
  const uint32_t config_size = reader->GetAudioConfigSize();
  ASSERT_GE(config_size, 2u);
  std::vector<uint8_t> config(config_size);
  ASSERT_EQ(reader->GetAudioConfig(config.data(), config_size), S_OK);
  // The fields are packed from the top bit as 00010, 0100 and 0001; three zero bits behind them
  // complete the two bytes 0x12 0x08.
  EXPECT_EQ(config[0], 0x12);
  EXPECT_EQ(config[1], 0x08);
  // A short buffer fails with E_FAIL here, not with the code that the video configuration uses.
  EXPECT_EQ(reader->GetAudioConfig(config.data(), config_size - 1), E_FAIL);
  uint32_t size = 0;
  // A null buffer asks only for the size, which must agree with GetAudioConfigSize.
  ASSERT_EQ(reader->GetAudioDecoderConfigData(nullptr, &size), S_OK);
  EXPECT_EQ(size, config_size);
  const auto packets = testing::ProbeStream(clip, "a");
  uint32_t count = 0;
  reader->GetAudioSampleCount(&count);
  EXPECT_EQ(count, packets.size());
  std::vector<uint8_t> buffer(4096);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = static_cast<uint32_t>(buffer.size());
    uint32_t time_ms = 0;
    ASSERT_EQ(reader->ReadAudioSource(i + 1, buffer.data(), &length, &time_ms), S_OK);
    EXPECT_EQ(length, packets[i].size) << i;
  }
  EXPECT_EQ(reader->HasContentInfo(), 0) << "no user data, no content";
}

TEST_F(Mp4ReaderTest, ClipsWithoutUsableTracksAndBrokenFilesAreRefused) {
  platform::DebugCapture debug;
  const auto root = device_.device().FileRoot();
  // MPEG-1 audio (object type 0x6B, no decoder-specific data) only: no track this reader uses.
  platform::testing::RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a mp2 '" +
                                (root / "mp2.mp4").string() + "'");
  std::unique_ptr<CZYLAVRdr> reader = Open(u"\\mp2.mp4", static_cast<HRESULT>(0xC00D001Du));
  EXPECT_TRUE(debug.Contains("No video and audio tracks in this clip."));

  // Every cut of a clip opens or is refused, and what opens reads within its samples.
  ASSERT_FALSE(testing::Make3gp(device_, "whole.3gp", 1, 5).empty());
  std::ifstream in(root / "whole.3gp", std::ios::binary);
  const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cuts run from 12 bytes, enough to hold the type mark at offset 4, up to all but the last 9
  // bytes.
  for (size_t cut : {size_t{12}, size_t{40}, whole.size() / 3, whole.size() / 2, whole.size() - 9}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
    const std::u16string name = testing::WriteDeviceFile(device_, "cut.3gp", bytes);
    std::unique_ptr<CZYLAVRdr> cut_reader;
    // Either stage may refuse a cut file and the case still passes; the checks below apply only to
    // what opens.
    if (CreateAVReader(name.c_str(), &cut_reader) != S_OK) continue;
    if (cut_reader->Open(name.c_str()) != S_OK) continue;
    uint32_t frames = 0;
    cut_reader->GetVideoFrameCount(&frames);
    uint32_t largest = 0;
    cut_reader->GetVideoMaxSampleSize(&largest);
    // At least one byte, since data() of an empty vector may be null.
    std::vector<uint8_t> buffer(std::max<uint32_t>(largest, 1));
    for (uint32_t i = 1; i <= frames; ++i) {
      uint32_t length = largest;
      uint32_t time_ms = 0;
      // The result is ignored because a sample may lie beyond the cut. Whether the read works or
      // fails, the length must stay within the buffer.
      cut_reader->ReadZovadUource(i, buffer.data(), &length, &time_ms);
      EXPECT_LE(length, largest);
    }
  }
}

TEST_F(Mp4ReaderTest, NoSampleIsReadWhileThePowerIsOff) {
  const std::u16string name = testing::Make3gp(device_, "clip.3gp", 1, 5);
  ASSERT_FALSE(name.empty());
  std::unique_ptr<CZYLAVRdr> reader = Open(name);
  ASSERT_NE(reader, nullptr);
  std::vector<uint8_t> buffer(65536);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  uint32_t time_ms = 0;
  ASSERT_EQ(reader->ReadZovadUource(2, buffer.data(), &length, &time_ms), S_OK);
  // Clearing the flag by hand puts the reader in the state a suspend would, without running the
  // power monitor. The clip is already open, so this shows that each read looks at the flag and
  // not just Open.
  PowerFlag() = 0;
  length = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(reader->ReadZovadUource(2, buffer.data(), &length, &time_ms), static_cast<HRESULT>(0xC00D001Du));
  EXPECT_EQ(reader->ReadAudioSource(2, buffer.data(), &length, &time_ms), static_cast<HRESULT>(0xC00D001Du));
  // The same reader goes on without being opened again. Setting the flag also matters beyond this
  // test, because the readers of the process share it.
  PowerFlag() = 1;
  length = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(reader->ReadZovadUource(2, buffer.data(), &length, &time_ms), S_OK);
}

}  // namespace
}  // namespace clipsource
