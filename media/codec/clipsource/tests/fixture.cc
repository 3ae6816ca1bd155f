/*
 * Builds the media files that the reader tests open and obtains reference packet lists from
 * ffprobe to compare them with. Files are either assembled byte by byte, encoded with the
 * platform's AMR encoder or muxed by ffmpeg. Those placed in the device's store sit under FileRoot
 * on the host, and the helpers return the backslash name by which the device knows them. The probe
 * helpers take the host path instead, so a test needs both forms of a name.
 */
#include "media/codec/clipsource/tests/fixture.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/media/audio_codecs.h"

namespace clipsource::testing {

// Slashes become backslashes and one is put in front: SD Card/v.amr is returned as \SD Card\v.amr.
// An existing file is replaced, and the stream closes on return, so the content is complete before
// a reader opens it.
std::u16string WriteDeviceFile(platform::testing::TestDevice& device, const std::string& name,
                               const std::vector<uint8_t>& bytes) {
  std::filesystem::path path = device.device().FileRoot() / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::u16string ce = u"\\";
  for (char c : name) ce.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return ce;
}

// Every third frame is of type 2 with 33 bytes and the others of type 8 with 61, so the sizes
// vary. The sizes include the header byte, 0x14 or 0x44.
std::vector<std::vector<uint8_t>> WideBandFrames(int count) {
  std::vector<std::vector<uint8_t>> frames;
  // A fixed seed gives the same payload on every run. The multiplication wraps in 32 bits by
  // design, and bits 16 to 23 of the result are used.
  uint32_t seed = 12345;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(f % 3 == 2 ? 33 : 61);
    frame[0] = static_cast<uint8_t>((f % 3 == 2 ? 2 : 8) << 3 | 0x04);
    for (size_t i = 1; i < frame.size(); ++i) {
      seed = seed * 1103515245 + 12345;
      frame[i] = static_cast<uint8_t>(seed >> 16);
    }
    frames.push_back(frame);
  }
  return frames;
}

std::vector<uint8_t> WideBandFile(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
  for (const auto& frame : frames) file.insert(file.end(), frame.begin(), frame.end());
  return file;
}

std::vector<uint8_t> EncodeAmrNb(int frames) {
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '\n'};
  AudioEncoderObject* encoder = platform::media::CreateAmrEncoder(AmrEncoderRecord{7, 0});
  if (encoder == nullptr) return {};
  // The storage format is set before the first encode, because the frames are appended to the file
  // as they come out and must carry their header byte.
  encoder->set_parameter(encoder, kAmrEncoderFormatParameter, kAmrFormatStorage);
  int sample = 0;
  for (int f = 0; f < frames; ++f) {
    // 160 samples are 20 ms at 8 kHz, one AMR frame.
    int16_t pcm[160];
    // The sample counter runs on across frames, so the tone has no jump at frame borders.
    for (int16_t& s : pcm) s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (sample++) / 8000.0));
    uint8_t out[64];
    int length = sizeof(out);
    // The length is the room in out before the call and the bytes written after it. A failed
    // encode ends the loop and yields a shorter file, with the encoder still released.
    if (encoder->encode(encoder, reinterpret_cast<const uint8_t*>(pcm), sizeof(pcm), out, &length) != 0) break;
    file.insert(file.end(), out, out + length);
  }
  encoder->release(encoder);
  return file;
}

std::vector<ProbePacket> ProbePackets(const std::filesystem::path& path) {
  std::string output = platform::testing::RunCommand(
      "ffprobe -v error -show_entries packet=size,pts_time -of csv=p=0 '" + path.string() + "'");
  std::vector<ProbePacket> packets;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    ProbePacket packet;
    // csv order follows the section's field order: pts_time, size.
    if (std::sscanf(line.c_str(), "%lf,%u", &packet.pts_time, &packet.size) == 2) packets.push_back(packet);
  }
  return packets;
}

// The kind is the stream selector passed to ffprobe. Lines lacking a time, a size or flags are
// skipped, so the result can be shorter than the packet list.
std::vector<ProbeFrame> ProbeStream(const std::filesystem::path& path, const char* kind) {
  std::string output = platform::testing::RunCommand(std::string("ffprobe -v error -select_streams ") + kind +
                                                     " -show_entries packet=pts_time,size,flags -of csv=p=0 '" +
                                                     path.string() + "'");
  std::vector<ProbeFrame> frames;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    double pts = 0;
    ProbeFrame frame;
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%lf,%u,%7s", &pts, &frame.size, flags) != 3) continue;
    // Rounding to whole milliseconds turns 0.1 s into exactly 100.
    frame.pts_ms = static_cast<int64_t>(std::llround(pts * 1000));
    frame.key = flags[0] == 'K';
    frames.push_back(frame);
  }
  return frames;
}

// Returns an empty name when ffmpeg fails. The video runs at 10 frames a second, so a gop of 10
// asks for a key frame at least once a second. The name may not contain a folder, as slashes are
// not converted here.
std::u16string Make3gp(platform::testing::TestDevice& device, const std::string& name, int seconds, int gop,
                       const char* size) {
  const std::filesystem::path root = device.device().FileRoot();
  const std::filesystem::path voice = root / (name + ".amr");
  // 50 frames of 20 ms per second match the sound to the length of the picture. The audio is
  // copied into the container, so its AMR frames are not encoded again.
  const std::vector<uint8_t> amr = EncodeAmrNb(seconds * 50);
  std::ofstream(voice, std::ios::binary).write(reinterpret_cast<const char*>(amr.data()),
                                              static_cast<std::streamsize>(amr.size()));
  int status = 0;
  platform::testing::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(size) +
                                    ":rate=10:duration=" + std::to_string(seconds) + " -i '" + voice.string() +
                                    "' -c:v h263 -g " + std::to_string(gop) +
                                    " -c:a copy -metadata title=Clip -metadata author=Caller -f 3gp '" +
                                    (root / name).string() + "' 2>&1",
                                &status);
  // The temporary voice file goes before the status check, so it is removed on failure as well.
  std::filesystem::remove(voice);
  if (status != 0) return {};
  std::u16string ce = u"\\";
  for (char c : name) ce.push_back(static_cast<char16_t>(c));
  return ce;
}

namespace {
// Writes the low byte first, as RIFF fields need: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

const uint8_t kQcelpGuid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
const uint8_t kEvrcGuid[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                               0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};

// Any guid other than kEvrcGuid gets the QCELP table. Each entry of rates becomes one packet: the
// rate octet, then as many bytes as the table gives.
std::vector<uint8_t> QcpFile(const uint8_t* guid, const std::vector<uint8_t>& rates) {
  // {size, rate octet}: QCELP-13k's full, half, quarter and eighth rate, or EVRC's full, half and
  // eighth rate.
  const bool evrc = std::memcmp(guid, kEvrcGuid, 16) == 0;
  const std::vector<std::pair<uint8_t, uint8_t>> map =
      evrc ? std::vector<std::pair<uint8_t, uint8_t>>{{22, 4}, {10, 3}, {2, 1}}
           : std::vector<std::pair<uint8_t, uint8_t>>{{34, 4}, {16, 3}, {7, 2}, {3, 1}};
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
  Put32(fmt, static_cast<uint32_t>(map.size()));
  for (const auto& [size, octet] : map) {
    fmt.push_back(size);
    fmt.push_back(octet);
  }
  // The map has room for eight pairs, so the unused ones are filled with zeros. The chunk is 150
  // bytes long for both codecs.
  fmt.resize(fmt.size() + 2 * (8 - map.size()) + 20, 0);  // the rest of the map, reserved
  std::vector<uint8_t> data;
  uint8_t fill = 1;
  for (uint8_t rate : rates) {
    data.push_back(rate);
    // A rate that is not in the table keeps size 0 and is written as a lone rate octet.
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
  // The size leaves out the padding byte added below to reach an even length, but the RIFF size
  // counts it. For QCELP rates {4, 1} the data is 35 + 4 = 39 bytes, plus one of padding.
  Put32(body, static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  if (data.size() & 1) body.push_back(0);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  // The RIFF size starts counting at QLCM and omits the eight bytes before it: with those 39 data
  // bytes it is 226, in a file of 234.
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace clipsource::testing
