// A stand-in `Chime.dll` for the start-up animation's tests: EnQueue's PCM is kept as
// <device>/audio/chime.wav (8 kHz, the channel count given), and the playback thread that
// StartDMAThread returns ends once the sound's length has passed on the host clock.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"

namespace {

constexpr uint32_t kRate = 8000;

struct Chime {
  std::mutex mutex;
  WORD volume = 0;
  const uint8_t* pcm = nullptr;
  DWORD bytes = 0;
  WORD channels = 1;
  HANDLE queued = nullptr;
  HANDLE next_buffer = nullptr;
};

Chime& State() {
  static Chime chime;
  return chime;
}

void WriteWav(const uint8_t* pcm, DWORD bytes, WORD channels) {
  const auto folder = platform::Device::Current().Folder() / "audio";
  if (!platform::MakeOwnerOnlyFolder(folder)) return;
  std::FILE* file = std::fopen((folder / "chime.wav").c_str(), "wb");
  if (file == nullptr) return;
  const auto header = platform::media::WavHeader(kRate, channels, bytes);
  std::fwrite(header.data(), 1, header.size(), file);
  if (bytes > 0) std::fwrite(pcm, 1, bytes, file);
  std::fclose(file);
}

DWORD PlaybackThread(LPVOID) {
  Chime& c = State();
  WaitForSingleObject(c.queued, INFINITE);
  const uint8_t* pcm = nullptr;
  DWORD bytes = 0;
  WORD channels = 1;
  {
    std::lock_guard lock(c.mutex);
    pcm = c.pcm;
    bytes = c.bytes;
    channels = std::max<WORD>(c.channels, 1);
  }
  WriteWav(pcm, bytes, channels);
  SetEvent(c.next_buffer);
  Sleep(static_cast<DWORD>(uint64_t{bytes} * 1000 / (uint64_t{kRate} * 2 * channels)));
  return 0;
}

}  // namespace

extern "C" {

BOOL InitLibrary(WORD volume) {
  Chime& c = State();
  std::lock_guard lock(c.mutex);
  c.volume = std::min<WORD>(volume, 100);
  // Fresh events for every run: a handle kept from an earlier run may belong to another device
  // (tests make a device each), so none is reused or closed here.
  c.queued = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  c.next_buffer = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  return TRUE;
}

HANDLE StartDMAThread(int) {
  Chime& c = State();
  if (c.queued == nullptr || c.next_buffer == nullptr) return nullptr;
  return CreateThread(nullptr, 0, PlaybackThread, nullptr, 0, nullptr);
}

BOOL EnQueue(const void* pcm, DWORD bytes, WORD channels, WORD, DWORD timeout_ms) {
  Chime& c = State();
  {
    std::lock_guard lock(c.mutex);
    c.pcm = static_cast<const uint8_t*>(pcm);
    c.bytes = bytes;
    c.channels = channels;
  }
  if (c.queued == nullptr || c.next_buffer == nullptr) return TRUE;
  SetEvent(c.queued);
  WaitForSingleObject(c.next_buffer, timeout_ms);
  return TRUE;
}

}  // extern "C"
