// The QCP reader over qcp_reader.dll on QCP files made by hand (no encoder exists), against
// ffprobe's packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"

namespace clipsource {
namespace {

// Builds QCP files in memory, opens them through the factory and checks the codec, packet count,
// sizes and times that the reader reports. kRates is both the input of the main test and its
// expected result: QcpFile writes one packet for each entry, led by the rate octet, and the
// reading loop looks for that octet at the front of each sample. The list mixes rates 1 to 4 so
// that the packet size changes along the file. The other tests open several files in turn on one
// reader, covering another codec and damaged input.
const std::vector<uint8_t> kRates = {4, 4, 3, 1, 2, 4, 4, 4, 1, 1, 3, 4, 4, 2, 4, 4, 4, 4, 3, 4};

class QcpReaderTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(QcpReaderTest, PacketsEqualFfprobePackets) {
  std::u16string name =
      testing::WriteDeviceFile(device_, "memo.qcp", testing::QcpFile(testing::kQcelpGuid, kRates));
  std::unique_ptr<CZYLAVRdr> reader;
  ASSERT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
  ASSERT_EQ(reader->Open(name.c_str()), S_OK);
  AVFileInfo info{};
  ASSERT_EQ(reader->GetFileInfo(&info), S_OK);
  EXPECT_EQ(info.dwFileType, kFileQcp);
  EXPECT_EQ(info.dwAudioCodec, kAudioQcelp);
  EXPECT_EQ(info.dwSampleRate, 8000u);
  EXPECT_EQ(info.wChannels, 1);
  EXPECT_EQ(info.wBitsPerSample, 16);
  EXPECT_EQ(info.bReserved8, 1);
  // 20 packets of 20 ms make 400 ms.
  EXPECT_EQ(info.dwDuration, 20u * kRates.size());

  std::vector<testing::ProbePacket> packets = testing::ProbePackets(device_.device().FileRoot() / "memo.qcp");
  uint32_t count = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  ASSERT_EQ(count, kRates.size());
  ASSERT_EQ(packets.size(), kRates.size());
  uint32_t largest = 0;
  ASSERT_EQ(reader->GetAudioMaxSampleSize(&largest), S_OK);
  // Rate 4 gives the largest QCELP-13k packet: 34 speech bytes and the rate octet.
  EXPECT_EQ(largest, 35u);
  for (uint32_t i = 1; i <= count; ++i) {
    SCOPED_TRACE(i);
    uint8_t packet[64];
    uint32_t length = sizeof(packet);
    uint32_t time = 0;
    ASSERT_EQ(reader->ReadAudioSource(i, packet, &length, &time), S_OK);
    EXPECT_EQ(packet[0], kRates[i - 1]);
    // ffprobe's packets are the speech bits behind the rate octet; a sample keeps the octet.
    EXPECT_EQ(length, packets[i - 1].size + 1);
    // Seconds in floating point can land just below a whole millisecond once scaled, so the value
    // is rounded, not truncated.
    EXPECT_EQ(time, static_cast<uint32_t>(std::lround(packets[i - 1].pts_time * 1000)));
  }
}

TEST_F(QcpReaderTest, EvrcAndUnknownCodecs) {
  std::u16string evrc =
      testing::WriteDeviceFile(device_, "evrc.qcp", testing::QcpFile(testing::kEvrcGuid, {4, 4, 1}));
  std::unique_ptr<CZYLAVRdr> reader;
  ASSERT_EQ(CreateAVReader(evrc.c_str(), &reader), S_OK);
  ASSERT_EQ(reader->Open(evrc.c_str()), S_OK);
  AVFileInfo info{};
  reader->GetFileInfo(&info);
  EXPECT_EQ(info.dwAudioCodec, kAudioEvrc);

  // An arbitrary GUID whose other 13 bytes are zero, for a codec the reader does not know.
  uint8_t other[16] = {1, 2, 3};
  std::u16string unknown = testing::WriteDeviceFile(device_, "other.qcp", testing::QcpFile(other, {4, 4}));
  platform::DebugCapture log;
  // The reader that holds the EVRC file is used again without a Close, so the refusal comes from
  // Open and not from the factory.
  EXPECT_EQ(reader->Open(unknown.c_str()), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("Either QCP nor EVRC codec"));
}

TEST_F(QcpReaderTest, DamagedFiles) {
  // A rate the map does not hold ends the packets; a chunk size past the end refuses the file.
  std::vector<uint8_t> file = testing::QcpFile(testing::kQcelpGuid, {4, 4, 7, 4});
  std::u16string name = testing::WriteDeviceFile(device_, "odd.qcp", file);
  std::unique_ptr<CZYLAVRdr> reader;
  ASSERT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
  ASSERT_EQ(reader->Open(name.c_str()), S_OK);
  uint32_t count = 0;
  reader->GetAudioSampleCount(&count);
  // The two packets before rate 7 stay readable, and the valid one behind it is not counted.
  EXPECT_EQ(count, 2u);
  std::vector<uint8_t> forged = testing::QcpFile(testing::kQcelpGuid, {4, 4});
  // The size follows the 12-byte RIFF header and the 4-byte chunk name, low byte first. With both
  // low bytes at 0xFF it is at least 65535, far more than this small file holds.
  forged[16] = 0xFF;  // the "fmt " chunk's size
  forged[17] = 0xFF;
  name = testing::WriteDeviceFile(device_, "forged.qcp", forged);
  platform::DebugCapture log;
  EXPECT_EQ(reader->Open(name.c_str()), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("DrQcpOpenFile() Fail: 0x4, \\forged.qcp"));
}

}  // namespace
}  // namespace clipsource
