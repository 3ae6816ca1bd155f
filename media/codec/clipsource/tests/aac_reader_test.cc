// The AAC reader over aac_reader.dll on ADTS files from ffmpeg (with and without an ID3v2 tag),
// against ffprobe's packets.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"

namespace clipsource {
namespace {

// Make leaves the host path in path_, so a test can hand the same file to ffprobe or read it back
// after opening it by its device name. Each Make call overwrites path_, so it refers to the latest
// file only.
class AacReaderTest : public ::testing::Test {
 protected:
  // An ADTS file from ffmpeg in the device's file store; `extra` goes before the output name.
  std::u16string Make(const std::string& name, const std::string& extra) {
    path_ = device_.device().FileRoot() / name;
    int status = 0;
    // The input is two seconds of a 16 kHz sine, which fixes the arithmetic in the tests: an AAC
    // frame of 1024 samples lasts 64 ms. The 2>&1 folds the error text of ffmpeg into the
    // command's output.
    platform::testing::RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 "
                                  "-c:a aac -b:a 32k " + extra + " -f adts '" + path_.string() + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 0);
    // The name is widened character by character, which suits plain ASCII names without a folder:
    // greeting.aac becomes \greeting.aac.
    return u"\\" + std::u16string(name.begin(), name.end());
  }
  // A failed expectation here does not stop the test, and the result is null when no reader was
  // created. Callers therefore check the pointer before using it.
  std::unique_ptr<CZYLAVRdr> Open(const std::u16string& name) {
    std::unique_ptr<CZYLAVRdr> reader;
    EXPECT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
    if (reader != nullptr) EXPECT_EQ(reader->Open(name.c_str()), S_OK);
    return reader;
  }
  platform::testing::TestDevice device_;
  std::filesystem::path path_;
};

TEST_F(AacReaderTest, FramesEqualFfprobePacketsBehindAnId3Tag) {
  std::u16string name = Make("greeting.aac",
                             "-write_id3v2 1 -metadata title=Greeting -metadata artist=Alice -metadata comment=Note");
  std::unique_ptr<CZYLAVRdr> reader = Open(name);
  ASSERT_NE(reader, nullptr);
  std::vector<testing::ProbePacket> packets = testing::ProbePackets(path_);
  // A lower bound on the packet count keeps the loop below from passing on an empty or nearly
  // empty probe.
  ASSERT_GT(packets.size(), 20u);
  AVFileInfo info{};
  ASSERT_EQ(reader->GetFileInfo(&info), S_OK);
  EXPECT_EQ(info.dwFileType, kFileAac);
  EXPECT_EQ(info.dwAudioCodec, kAudioAac);
  // Rate and channel count are reported as zero for AAC; the real values are in the configuration
  // block checked further down.
  EXPECT_EQ(info.dwSampleRate, 0u);
  EXPECT_EQ(info.wChannels, 0);
  EXPECT_EQ(info.wBitsPerSample, 16);
  EXPECT_EQ(info.bHasAudio, 1);
  // Each frame adds 1024 / 16000 s = 64 ms, so 30 packets would give a duration of 1920.
  EXPECT_EQ(info.dwDuration, packets.size() * 64);
  uint32_t count = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  ASSERT_EQ(count, packets.size());

  std::ifstream file(path_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  uint32_t largest = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> frame(4096);
    // The length goes in as the room in the buffer and comes back as the frame's size, so it is
    // set again for each frame.
    uint32_t length = static_cast<uint32_t>(frame.size());
    uint32_t time = 0;
    ASSERT_EQ(reader->ReadAudioSource(i, frame.data(), &length, &time), S_OK);
    // Reader indices start at 1 and the packet vector at 0, hence i - 1.
    EXPECT_EQ(length, packets[i - 1].size);
    EXPECT_EQ(time, static_cast<uint32_t>(std::lround(packets[i - 1].pts_time * 1000)));
    // 0xFF opens the ADTS sync word. Finding it at the start of each frame shows that the ID3 tag
    // was skipped and that frames keep their ADTS header.
    EXPECT_EQ(frame[0], 0xFF);
    largest = std::max(largest, length);
  }
  uint32_t max_size = 0;
  ASSERT_EQ(reader->GetAudioMaxSampleSize(&max_size), S_OK);
  EXPECT_EQ(max_size, largest);

  // The configuration block: largest frame + 16 bytes, an AudioSpecificConfig for AAC LC at
  // 16 kHz, one channel.
  EXPECT_EQ(reader->GetAudioConfigSize(), largest + 16);
  uint32_t size = 0;
  // A null buffer asks only for the size; the second call, with a buffer of that size, fills it.
  ASSERT_EQ(reader->GetAudioDecoderConfigData(nullptr, &size), S_OK);
  EXPECT_EQ(size, largest + 16);
  // The 0xAA fill makes sure that the two bytes checked below were written by the reader and are
  // not left over from the vector.
  std::vector<uint8_t> config(size, 0xAA);
  ASSERT_EQ(reader->GetAudioDecoderConfigData(config.data(), &size), S_OK);
  // The bits of 0x14 0x08 are 00010 1000 0001 000: object type 2 (AAC LC), frequency index 8 (16
  // kHz), one channel.
  EXPECT_EQ(config[0], 0x14);
  EXPECT_EQ(config[1], 0x08);
  // A buffer one byte short is refused, and so is a null one.
  EXPECT_EQ(reader->GetAudioConfig(config.data(), size - 1), E_FAIL);
  EXPECT_EQ(reader->GetAudioConfig(nullptr, size), E_FAIL);

  EXPECT_EQ(reader->HasContentInfo(), 1);
  WCHAR text[64];
  // The return value is the text's length in characters, 8 for Greeting. Index 0 is the title, 1
  // the artist and 4 the comment.
  ASSERT_EQ(reader->GetContentInfo(0, text), 8);
  EXPECT_EQ(std::u16string(text), u"Greeting");
  ASSERT_EQ(reader->GetContentInfo(1, text), 5);
  EXPECT_EQ(std::u16string(text), u"Alice");
  ASSERT_EQ(reader->GetContentInfo(4, text), 4);
  EXPECT_EQ(std::u16string(text), u"Note");
  // No metadata was given for index 2, so the answer is -1 although the file has a tag.
  EXPECT_EQ(reader->GetContentInfo(2, nullptr), -1);
}

TEST_F(AacReaderTest, WithoutATagThereIsNoContent) {
  std::unique_ptr<CZYLAVRdr> reader = Open(Make("plain.aac", ""));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->HasContentInfo(), 0);
  EXPECT_EQ(reader->GetContentInfo(0, nullptr), -1);
  uint32_t t = 1000;
  uint32_t index = 0;
  ASSERT_EQ(reader->GetAudioSampleForTime(&t, &index), S_OK);
  // 1000 / 64 is 15 in whole numbers, plus 1 for the one-based index: frame 16 covers 960 to 1024
  // ms.
  EXPECT_EQ(index, 1000u / 64 + 1);
}

TEST_F(AacReaderTest, DamagedFiles) {
  std::u16string name = Make("cut.aac", "");
  std::ifstream in(path_, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_GT(bytes.size(), 200u);
  // A frame cut by the end of the file is left out.
  bytes.resize(bytes.size() - 3);
  // This overwrites the file that Make produced under the same name, so the device name from Make
  // still fits.
  testing::WriteDeviceFile(device_, "cut.aac", bytes);
  std::unique_ptr<CZYLAVRdr> reader = Open(name);
  ASSERT_NE(reader, nullptr);
  uint32_t count = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  // ffprobe still lists the truncated last packet while the reader drops it, hence one less.
  EXPECT_EQ(count, testing::ProbePackets(device_.device().FileRoot() / "cut.aac").size() - 1);

  // A frame length smaller than its header, and an ID3 tag longer than the file.
  const std::vector<uint8_t> forged = {0xFF, 0xF1, 0x60, 0x40, 0x00, 0x1F, 0xFC, 0, 0, 0};
  std::u16string forged_name = testing::WriteDeviceFile(device_, "forged.aac", forged);
  std::unique_ptr<CZYLAVRdr> broken;
  ASSERT_EQ(CreateAVReader(forged_name.c_str(), &broken), S_OK);
  // The capture has to exist before Open runs, since the message is logged during that call.
  platform::DebugCapture log;
  EXPECT_EQ(broken->Open(forged_name.c_str()), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("AACReaderOpenFile() Fail: 4, \\forged.aac"));
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x7F, 0x7F, 0xFF, 0xF1};
  // The tag's size field holds seven bits per byte, so 0x7F 0x7F means 127 * 128 + 127 = 16383
  // bytes, far past the 300 in the file.
  tagged.resize(300, 0);
  std::u16string tagged_name = testing::WriteDeviceFile(device_, "tagged.aac", tagged);
  EXPECT_EQ(broken->Open(tagged_name.c_str()), kErrOpenFailed);
  uint8_t frame[16];
  uint32_t length = sizeof(frame);
  uint32_t time = 0;
  // With both opens failed there is no clip behind the reader, and a read reports the open error
  // instead of touching the buffer's contract.
  EXPECT_EQ(broken->ReadAudioSource(1, frame, &length, &time), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("No AAC Reader!"));
}

}  // namespace
}  // namespace clipsource
