#include "media/codec/clipsource/tests/fixture.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/media/audio_codecs.h"

namespace clipsource::testing {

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

std::vector<uint8_t> EncodeAmrNb(int frames) {
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '\n'};
  AudioEncoderObject* encoder = platform::media::CreateAmrEncoder(AmrEncoderRecord{7, 0});
  if (encoder == nullptr) return {};
  encoder->set_parameter(encoder, kAmrEncoderFormatParameter, kAmrFormatStorage);
  int sample = 0;
  for (int f = 0; f < frames; ++f) {
    int16_t pcm[160];
    for (int16_t& s : pcm) s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (sample++) / 8000.0));
    uint8_t out[64];
    int length = sizeof(out);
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

bool Eventually(const std::function<bool()>& condition) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace clipsource::testing
