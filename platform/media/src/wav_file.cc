/*
 * Builds and parses the bytes of 16-bit PCM WAV files. WavHeader lays out a fixed header, while
 * ParseWav walks a file's chunks, taking the format from fmt and then the samples from data.
 * ReadWavFile loads a whole file and hands it to ParseWav. Failures come back as nullopt through
 * Fail, with a reason if the caller passed a string.
 */
#include "platform/media/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/kernel/device.h"

namespace platform::media {
namespace {

// Low byte first, whatever the host's byte order: 16000 (0x3E80) goes out as 80 3E 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::nullopt_t Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> WavHeader(uint32_t rate, uint16_t channels, uint32_t data_bytes) {
  std::vector<uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out the first 8 bytes: 36 for the rest of this 44-byte header plus the
  // samples, so 16000 data bytes give 16036.
  Put32(h, 36 + data_bytes);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(h, 16);
  Put16(h, 1);
  Put16(h, channels);
  Put32(h, rate);
  Put32(h, rate * channels * 2);
  Put16(h, static_cast<uint16_t>(channels * 2));
  Put16(h, 16);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  Put32(h, data_bytes);
  return h;
}

std::optional<WavContents> ParseWav(std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return Fail(error, "not a RIFF/WAVE file");
  }
  WavContents out;
  bool format = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + at;
    const uint32_t size = Get32(chunk + 4);
    // The loop condition keeps at + 8 within the input, so this subtraction cannot wrap.
    if (size > bytes.size() - at - 8) return Fail(error, "a chunk runs past the end of the file");
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return Fail(error, "fmt chunk too short");
      if (Get16(body) != 1 || Get16(body + 14) != 16) return Fail(error, "not 16-bit PCM");
      out.channels = Get16(body + 2);
      out.rate = Get32(body + 4);
      if (out.channels == 0 || out.rate == 0) return Fail(error, "no channels or no rate");
      format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return Fail(error, "data before fmt");
      // An odd last byte is dropped: a size of 5 gives 2 samples. Channels stay interleaved.
      out.samples.resize(size / 2);
      for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = static_cast<int16_t>(Get16(body + 2 * i));
      return out;
    }
    // Chunks are padded to an even length that size does not count: a size of 5 moves on by 14.
    at += 8 + size + (size & 1);
  }
  return Fail(error, format ? "no data chunk" : "no fmt chunk");
}

std::optional<WavContents> ReadWavFile(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(error, "cannot read the file");
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseWav(bytes, error);
}

std::filesystem::path PlayedWavFile() { return platform::Device::Current().Folder() / "audio" / "wave-out.wav"; }

}  // namespace platform::media
