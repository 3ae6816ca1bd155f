// clipinfo FILE: what the source filter's reader sees in a local media file: its kind, streams
// and their formats, decoder configuration, content entries, and every sample with its time and
// size ("sample,<stream>,<index>,<time ms>,<size>,<key>"). The file is read in a private device
// of its own, through the same reader factory, file access and reader libraries as on the phone.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/media/wave.h"
#include "tools/cli/cli.h"

namespace {

namespace fs = std::filesystem;
using clipsource::AVFileInfo;
using clipsource::CZYLAVRdr;

// Callers print the number beside the name, so a type that falls to "unknown" can still be told
// apart.
const char* TypeName(uint32_t type) {
  switch (type) {
    case clipsource::kFileAvi: return "AVI";
    case clipsource::kFileMp4: return "MP4/3GP";
    case clipsource::kFileMidi: return "MIDI";
    case clipsource::kFileQcp: return "QCP";
    case clipsource::kFileAmr: return "AMR";
    case clipsource::kFileAac: return "AAC";
    case clipsource::kFileRealMedia: return "RealMedia";
    default: return "unknown";
  }
}

const char* AudioName(uint32_t codec) {
  switch (codec) {
    case clipsource::kAudioPcm: return "PCM";
    case clipsource::kAudioAac: return "AAC";
    case clipsource::kAudioAmrNb: return "AMR-NB";
    case clipsource::kAudioAmrWb: return "AMR-WB";
    case clipsource::kAudioEvrc: return "EVRC";
    case clipsource::kAudioQcelp: return "QCELP";
    case clipsource::kAudioRealAudio: return "RealAudio";
    default: return "unknown";
  }
}

void PrintAudio(CZYLAVRdr& reader, const AVFileInfo& info) {
  std::printf("audio: %s (%u), %u Hz, %u channels, %u bits\n", AudioName(info.dwAudioCodec), info.dwAudioCodec,
              info.dwSampleRate, info.wChannels, info.wBitsPerSample);
  // The reader fills a plain byte buffer, which is then copied into a zeroed structure, so fields
  // past the copied bytes read as 0.
  uint8_t format[clipsource::kWaveFormatBytes];
  if (reader.GetAudioFormat(format) == S_OK) {
    WAVEFORMATEX wave{};
    std::memcpy(&wave, format, sizeof(format));
    std::printf("audio format: tag %u, block align %u, %u bytes/s\n", wave.wFormatTag, wave.nBlockAlign,
                wave.nAvgBytesPerSec);
  }
  uint32_t size = 0;
  // Asked twice: a null buffer gets the size, then a buffer of that size gets the bytes. A stream
  // without configuration prints no line at all.
  if (reader.GetAudioDecoderConfigData(nullptr, &size) == S_OK && size > 0) {
    std::vector<uint8_t> config(size);
    if (reader.GetAudioDecoderConfigData(config.data(), &size) == S_OK) {
      std::printf("audio config: %u bytes:", size);
      // Shows at most the first 16 bytes; a configuration of 40 bytes prints its full size of 40
      // and then 16 values.
      for (uint32_t i = 0; i < std::min<uint32_t>(size, 16); ++i) std::printf(" %02x", config[i]);
      std::printf("\n");
    }
  }
  // Both start at 0 and the results of the calls are not looked at, so a failed query can show as
  // 0 here. PrintSamples asks again and does stop on a failure.
  uint32_t count = 0;
  uint32_t largest = 0;
  reader.GetAudioSampleCount(&count);
  reader.GetAudioMaxSampleSize(&largest);
  std::printf("audio samples: %u, largest %u bytes\n", count, largest);
}

int PrintSamples(CZYLAVRdr& reader) {
  uint32_t count = 0;
  uint32_t largest = 0;
  if (reader.GetAudioSampleCount(&count) != S_OK || reader.GetAudioMaxSampleSize(&largest) != S_OK) return 1;
  // One buffer of the largest sample's size serves every read.
  std::vector<uint8_t> buffer(largest);
  // Samples are numbered from 1 and the last number is included: a count of 3 reads 1, 2 and 3.
  for (uint32_t i = 1; i <= count; ++i) {
    // Starts each read as the room in the buffer and is printed afterwards as the sample's size,
    // so it must be set again every time.
    uint32_t length = largest;
    uint32_t time = 0;
    if (reader.ReadAudioSource(i, buffer.data(), &length, &time) != S_OK) {
      std::fprintf(stderr, "clipinfo: audio sample %u cannot be read\n", i);
      return 1;
    }
    // Every audio sample of these files starts a decodable unit.
    std::printf("sample,audio,%u,%u,%u,K\n", i, time, length);
  }
  return 0;
}

// Makes the host file appear as \clip in the device's file store, opens it through the reader
// factory and prints what the reader reports. Returns 0 when every sample was read, otherwise 1. A
// Device must exist before the call.
int Show(const fs::path& host) {
  // The link has no extension, so the name given to the factory tells nothing about the kind of
  // file.
  const fs::path link = platform::Device::Current().FileRoot() / "clip";
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  // The target must be absolute: a relative link is resolved from the link's own folder, not from
  // where the user started the tool. This call also sets ec anew, and it fails if the folder could
  // not be made, so one check covers both steps.
  fs::create_symlink(fs::absolute(host), link, ec);
  if (ec) {
    std::fprintf(stderr, "clipinfo: %s: %s\n", host.c_str(), ec.message().c_str());
    return 1;
  }
  const char16_t* name = u"\\clip";
  std::unique_ptr<CZYLAVRdr> reader;
  HRESULT hr = clipsource::CreateAVReader(name, &reader);
  // The reader is opened only if the factory made one; either failure ends in the same message
  // with its code.
  if (hr == S_OK) hr = reader->Open(name);
  if (hr != S_OK) {
    std::fprintf(stderr, "clipinfo: %s: not read (0x%08X)\n", host.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  AVFileInfo info{};
  reader->GetFileInfo(&info);
  std::printf("file: %s\ntype: %s (%u), duration %u ms\n", host.c_str(), TypeName(info.dwFileType), info.dwFileType,
              info.dwDuration);
  if (info.bHasAudio != 0) PrintAudio(*reader, info);
  std::printf("video: %s\n", info.bHasVideo != 0 ? "present" : "none");
  // Tries entries 0 to 10 and passes over those without usable text.
  for (uint32_t entry = 0; entry <= 10; ++entry) {
    std::vector<WCHAR> text(1024);
    // A null buffer asks for the length. Texts of 1024 characters or more are skipped, which
    // leaves room for the terminator in the 1024-character buffer.
    int length = reader->GetContentInfo(entry, nullptr);
    if (length < 0 || length >= static_cast<int>(text.size())) continue;
    reader->GetContentInfo(entry, text.data());
    std::printf("content %u: %s\n", entry, platform::ToUtf8(text.data()).c_str());
  }
  // The samples are read after PreparePlay succeeds. The result is kept so that Close runs either
  // way.
  int result = reader->PreparePlay() == S_OK ? PrintSamples(*reader) : 1;
  reader->Close();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("clipinfo", "Prints what the media source filter's reader sees in a media file.");
  std::string name;
  app.Parser().add_option("FILE", name, "The media file")->required()->check(CLI::ExistingFile);
  if (auto code = app.Parse(argc, argv)) return *code;
  // The process number keeps two runs at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("clipinfo_" + std::to_string(::getpid()));
  int result = 0;
  {
    char exe[4096];
    // readlink does not terminate the text, so the string is built from the returned length. The
    // program's own folder serves as the device's Windows folder, or the current folder if the
    // link cannot be read.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const fs::path windows = n > 0 ? fs::path(std::string(exe, static_cast<size_t>(n))).parent_path() : fs::current_path();
    // The inner block ends the device before its folder is deleted. Deleting removes the link to
    // the media file and not the file itself.
    platform::Device device(folder, windows);
    result = Show(name);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
