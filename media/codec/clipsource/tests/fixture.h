// Files for the reader tests: written into the test device's file store, made by hand or by the
// project's AMR encoder, and ffprobe's view of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace clipsource::testing {

// Writes `bytes` as the device file `\name` and returns its CE path.
std::u16string WriteDeviceFile(platform::testing::TestDevice& device, const std::string& name,
                               const std::vector<uint8_t>& bytes);

// An AMR-NB storage file (magic and `frames` 12.2 kbit/s frames of a tone) from gsmamrenc.
std::vector<uint8_t> EncodeAmrNb(int frames);

// Wide-band storage frames by hand: types 8 and 2 (every third) with arbitrary speech bits.
std::vector<std::vector<uint8_t>> WideBandFrames(int count);
// "#!AMR-WB\n" and the frames.
std::vector<uint8_t> WideBandFile(const std::vector<std::vector<uint8_t>>& frames);

struct ProbePacket {
  uint32_t size = 0;
  double pts_time = 0;
};
// ffprobe -show_packets of the host file `path`, in file order.
std::vector<ProbePacket> ProbePackets(const std::filesystem::path& path);

struct ProbeFrame {
  uint32_t size = 0;
  int64_t pts_ms = 0;  // negative for priming samples
  bool key = false;
};
// ffprobe -show_packets of one stream kind ("v" or "a") of the host file `path`, in file order.
std::vector<ProbeFrame> ProbeStream(const std::filesystem::path& path, const char* kind);

// A 3GP clip made by ffmpeg as the device file `\name`: `seconds` of ffmpeg's test picture in
// H.263 at `size` ("176x144"), 10 frames/s, a key frame every `gop` frames, with the title
// "Clip", the author "Caller", and AMR-NB (frames from gsmamrenc) copied in. The CE path, or
// empty when ffmpeg failed.
std::u16string Make3gp(platform::testing::TestDevice& device, const std::string& name, int seconds, int gop,
                       const char* size = "176x144");

// The codec GUIDs of QCELP-13k and EVRC as a QCP file stores them.
extern const uint8_t kQcelpGuid[16];
extern const uint8_t kEvrcGuid[16];
// A variable-rate QCP file (RFC 3625): "fmt " with the codec and its rate map (QCELP-13k's or
// EVRC's rates), "vrat", "data" with packets of the rates in `rates` (rate octet, then the bytes
// the map gives that rate, counting up).
std::vector<uint8_t> QcpFile(const uint8_t* guid, const std::vector<uint8_t>& rates);

using platform::testing::Eventually;

}  // namespace clipsource::testing
