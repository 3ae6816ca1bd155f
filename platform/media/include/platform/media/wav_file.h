// WAV files of 16-bit PCM: what the audio device keeps of the sound it played and what it reads
// as the sound it captures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::media {

struct WavContents {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// The 44-byte header of a 16-bit PCM file with `data_bytes` of samples.
std::vector<uint8_t> WavHeader(uint32_t rate, uint16_t channels, uint32_t data_bytes);

// Reads a RIFF/WAVE file: chunks in any order, others skipped. nullopt with `error` set for bytes
// that are not such a file: no RIFF/WAVE header, no fmt or data chunk, a format other than
// 16-bit PCM, a chunk that runs past the end (a file cut short).
std::optional<WavContents> ParseWav(std::span<const uint8_t> bytes, std::string* error);
std::optional<WavContents> ReadWavFile(const std::filesystem::path& file, std::string* error);

// The file of this device's played sound: <device>/audio/wave-out.wav, 8 kHz mono, begun anew at
// every waveOutOpen and grown with every buffer played.
std::filesystem::path PlayedWavFile();

// Capture from a WAV file (8 kHz mono 16-bit): its samples are what wave in records, in a loop.
// false with `error` set when the file cannot be read, is not a WAV file or has another format;
// the capture source is then unchanged. A file can also be named in the registry: the CE path in
// HKLM\Drivers\BuiltIn\WaveDev "CaptureFile", read at each waveInOpen.
bool SetCaptureFile(const std::filesystem::path& file, std::string* error);

}  // namespace platform::media
