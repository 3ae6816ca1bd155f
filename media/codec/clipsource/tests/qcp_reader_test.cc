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

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

constexpr uint8_t kQcelp[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
constexpr uint8_t kEvrc[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                               0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};

// A variable-rate QCP file (RFC 3625): "fmt " with the codec and its rate map, "vrat", "data"
// with packets of the rates in `rates` (rate octet, then the bytes the map gives that rate).
std::vector<uint8_t> QcpFile(const uint8_t* guid, const std::vector<uint8_t>& rates) {
  const std::pair<uint8_t, uint8_t> map[] = {{34, 4}, {16, 3}, {7, 2}, {3, 1}};  // {size, rate octet}
  std::vector<uint8_t> fmt = {1, 0};
  fmt.insert(fmt.end(), guid, guid + 16);
  Put16(fmt, 2);
  std::string name = "Qcelp 13K";
  name.resize(80, '\0');
  fmt.insert(fmt.end(), name.begin(), name.end());
  Put16(fmt, 14000);  // average bits per second
  Put16(fmt, 35);     // packet size
  Put16(fmt, 160);    // block size
  Put16(fmt, 8000);   // sampling rate
  Put16(fmt, 16);     // sample size
  Put32(fmt, 4);
  for (const auto& [size, octet] : map) {
    fmt.push_back(size);
    fmt.push_back(octet);
  }
  fmt.resize(fmt.size() + 8 + 20, 0);  // the rest of the map, reserved
  std::vector<uint8_t> data;
  uint8_t fill = 1;
  for (uint8_t rate : rates) {
    data.push_back(rate);
    uint8_t size = 0;
    for (const auto& [s, octet] : map) {
      if (octet == rate) size = s;
    }
    for (uint8_t i = 0; i < size; ++i) data.push_back(fill++);
  }
  std::vector<uint8_t> body = {'Q', 'L', 'C', 'M', 'f', 'm', 't', ' '};
  Put32(body, static_cast<uint32_t>(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  body.insert(body.end(), {'v', 'r', 'a', 't'});
  Put32(body, 8);
  Put32(body, 1);
  Put32(body, static_cast<uint32_t>(rates.size()));
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  Put32(body, static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  if (data.size() & 1) body.push_back(0);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

const std::vector<uint8_t> kRates = {4, 4, 3, 1, 2, 4, 4, 4, 1, 1, 3, 4, 4, 2, 4, 4, 4, 4, 3, 4};

class QcpReaderTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(QcpReaderTest, PacketsEqualFfprobePackets) {
  std::u16string name = testing::WriteDeviceFile(device_, "memo.qcp", QcpFile(kQcelp, kRates));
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
  EXPECT_EQ(info.dwDuration, 20u * kRates.size());

  std::vector<testing::ProbePacket> packets = testing::ProbePackets(device_.device().FileRoot() / "memo.qcp");
  uint32_t count = 0;
  ASSERT_EQ(reader->GetAudioSampleCount(&count), S_OK);
  ASSERT_EQ(count, kRates.size());
  ASSERT_EQ(packets.size(), kRates.size());
  uint32_t largest = 0;
  ASSERT_EQ(reader->GetAudioMaxSampleSize(&largest), S_OK);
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
    EXPECT_EQ(time, static_cast<uint32_t>(std::lround(packets[i - 1].pts_time * 1000)));
  }
}

TEST_F(QcpReaderTest, EvrcAndUnknownCodecs) {
  std::u16string evrc = testing::WriteDeviceFile(device_, "evrc.qcp", QcpFile(kEvrc, {4, 4, 1}));
  std::unique_ptr<CZYLAVRdr> reader;
  ASSERT_EQ(CreateAVReader(evrc.c_str(), &reader), S_OK);
  ASSERT_EQ(reader->Open(evrc.c_str()), S_OK);
  AVFileInfo info{};
  reader->GetFileInfo(&info);
  EXPECT_EQ(info.dwAudioCodec, kAudioEvrc);

  uint8_t other[16] = {1, 2, 3};
  std::u16string unknown = testing::WriteDeviceFile(device_, "other.qcp", QcpFile(other, {4, 4}));
  platform::DebugCapture log;
  EXPECT_EQ(reader->Open(unknown.c_str()), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("Either QCP nor EVRC codec"));
}

TEST_F(QcpReaderTest, DamagedFiles) {
  // A rate the map does not hold ends the packets; a chunk size past the end refuses the file.
  std::vector<uint8_t> file = QcpFile(kQcelp, {4, 4, 7, 4});
  std::u16string name = testing::WriteDeviceFile(device_, "odd.qcp", file);
  std::unique_ptr<CZYLAVRdr> reader;
  ASSERT_EQ(CreateAVReader(name.c_str(), &reader), S_OK);
  ASSERT_EQ(reader->Open(name.c_str()), S_OK);
  uint32_t count = 0;
  reader->GetAudioSampleCount(&count);
  EXPECT_EQ(count, 2u);
  std::vector<uint8_t> forged = QcpFile(kQcelp, {4, 4});
  forged[16] = 0xFF;  // the "fmt " chunk's size
  forged[17] = 0xFF;
  name = testing::WriteDeviceFile(device_, "forged.qcp", forged);
  platform::DebugCapture log;
  EXPECT_EQ(reader->Open(name.c_str()), kErrOpenFailed);
  EXPECT_TRUE(log.Contains("DrQcpOpenFile() Fail: 0x4, \\forged.qcp"));
}

}  // namespace
}  // namespace clipsource
