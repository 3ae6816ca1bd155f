// \Windows\amr.enc: PCM into an AMR-NB file at 12.2 kbit/s over gsmamrenc.dll (storage format),
// bound by name when an encoder starts. The file is written frame by frame; a frame the disk does
// not take whole ends the file at the frame before it.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "media/codec/recorder_codecs/recorder_codecs.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/audio_codecs.h"

namespace {

constexpr int kFrameBytes = 320;  // 160 samples
constexpr char kMagic[] = "#!AMR\n";
constexpr uint16_t kMode122 = 7;

struct AmrFile {
  HMODULE library = nullptr;
  AudioEncoderObject* codec = nullptr;
  FILE* file = nullptr;
  long written = 0;  // bytes of whole frames in the file
  bool failed = false;
  std::vector<uint8_t> pending;  // PCM short of a frame

  ~AmrFile() {
    if (codec != nullptr) codec->release(codec);
    if (file != nullptr) std::fclose(file);
    if (library != nullptr) FreeLibrary(library);
  }
};

// Appends one frame; on a short write the file is cut back to its whole frames.
bool WriteFrame(AmrFile* a, const uint8_t* bytes, size_t size) {
  if (a->failed) return false;
  if (std::fwrite(bytes, 1, size, a->file) == size && std::fflush(a->file) == 0) {
    a->written += static_cast<long>(size);
    return true;
  }
  a->failed = true;
  std::clearerr(a->file);
  const int cut = ftruncate(fileno(a->file), a->written);
  static_cast<void>(cut);  // a file that cannot be cut keeps its part frame at the end
  return false;
}

bool EncodeFrame(AmrFile* a, const uint8_t* pcm) {
  uint8_t frame[64];
  int length = sizeof frame;
  if (a->codec->encode(a->codec, pcm, kFrameBytes, frame, &length) != 0) return false;
  return WriteFrame(a, frame, static_cast<size_t>(length));
}

}  // namespace

extern "C" {

void* AAT_Pcm2Amr_RT_Start(const char16_t* path) {
  if (path == nullptr) return nullptr;
  const std::optional<std::filesystem::path> host = platform::Device::Current().MapPath(std::u16string_view(path));
  if (!host) return nullptr;
  auto a = std::unique_ptr<AmrFile>(new (std::nothrow) AmrFile);
  if (a == nullptr) return nullptr;
  a->library = LoadLibrary(u"\\Windows\\gsmamrenc.dll");
  if (a->library == nullptr) return nullptr;
  const auto create = reinterpret_cast<decltype(&gCreateGsmAmrEncoder)>(GetProcAddress(a->library, "gCreateGsmAmrEncoder"));
  const AmrEncoderRecord record{kMode122, 0};
  if (create == nullptr || create(&a->codec, &record) != 0 || a->codec == nullptr) return nullptr;
  a->codec->set_parameter(a->codec, kAmrEncoderFormatParameter, kAmrFormatStorage);
  a->file = std::fopen(host->c_str(), "wb");
  if (a->file == nullptr) return nullptr;
  if (!WriteFrame(a.get(), reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic - 1)) return nullptr;
  return a.release();
}

int AAT_Pcm2Amr_RT_Encode(void* encoder, const uint8_t* pcm, int bytes, int, int) {
  auto* a = static_cast<AmrFile*>(encoder);
  if (a == nullptr || (pcm == nullptr && bytes != 0) || bytes < 0) return -1;
  if (a->failed) return -1;
  a->pending.insert(a->pending.end(), pcm, pcm + bytes);
  size_t at = 0;
  for (; a->pending.size() - at >= kFrameBytes; at += kFrameBytes) {
    if (!EncodeFrame(a, a->pending.data() + at)) {
      a->pending.clear();
      return -1;
    }
  }
  a->pending.erase(a->pending.begin(), a->pending.begin() + static_cast<long>(at));
  return 0;
}

int AAT_Pcm2Amr_RT_End(void* encoder) {
  auto* a = static_cast<AmrFile*>(encoder);
  if (a == nullptr) return -1;
  bool ok = !a->failed;
  if (ok && !a->pending.empty()) {
    a->pending.resize(kFrameBytes, 0);
    ok = EncodeFrame(a, a->pending.data());
  }
  ok = std::fclose(a->file) == 0 && ok;
  a->file = nullptr;
  delete a;
  return ok ? 0 : -1;
}

}  // extern "C"
