// The voice recorder of Engine.dll: QCELP-13K into a QCP file on a recording thread fed by a ring
// of 20 ms PCM frames, or AMR through the wave-in device's callbacks, with the progress messages
// to the caller's window. The codecs and the QCP writer are outside libraries bound by name at
// the first start (media/codec/recorder_codecs).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "media/codec/engine/engine.h"
#include "media/codec/recorder_codecs/recorder_codecs.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wave.h"

namespace media::engine {

namespace {

constexpr WAVEFORMATEX kRecordFormat = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
constexpr int kQcpHeaderBytes = 194;
constexpr int kQcelpPacketBytes = 35;
constexpr int kQcelpFrameMs = 20;
constexpr int kQcelpFrameSamples = 160;
constexpr int kFullRateOctet = 4;
constexpr size_t kAnsiPathBytes = 260;

// A recorder of one type: start (path, notify window, size limit) and stop; the destructor stops.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual bool Start(const std::u16string& path, HWND notify, int limit) = 0;
  virtual void Stop() = 0;
};

// The QCELP path's libraries: loaded once, shared by the QCELP recorders and freed when the last
// of them that holds them is destroyed.
struct QcelpLibraries {
  std::mutex mutex;
  int users = 0;
  HMODULE writer = nullptr;
  HMODULE encoder = nullptr;
  decltype(&DrQcpCreateFile) create_file = nullptr;
  decltype(&DrQcpWriteSample) write_sample = nullptr;
  decltype(&DrQcpFinalizeFile) finalize_file = nullptr;
  decltype(&QCELPENC_CreateEncoder) create_encoder = nullptr;
  decltype(&QCELPENC_EncodeFrame) encode_frame = nullptr;
  decltype(&QCELPENC_DeleteEncoder) delete_encoder = nullptr;
};

QcelpLibraries& Qcelp() {
  static QcelpLibraries libraries;
  return libraries;
}

template <typename T>
void BindEntry(HMODULE module, const char* name, T* slot) {
  *slot = module == nullptr ? nullptr : reinterpret_cast<T>(GetProcAddress(module, name));
}

// With the libraries' lock held.
void UnloadQcelp(QcelpLibraries& q) {
  if (q.writer != nullptr) FreeLibrary(q.writer);
  if (q.encoder != nullptr) FreeLibrary(q.encoder);
  q.writer = q.encoder = nullptr;
  q.create_file = nullptr;
  q.write_sample = nullptr;
  q.finalize_file = nullptr;
  q.create_encoder = nullptr;
  q.encode_frame = nullptr;
  q.delete_encoder = nullptr;
}

bool AcquireQcelp() {
  QcelpLibraries& q = Qcelp();
  std::lock_guard lock(q.mutex);
  if (q.users == 0) {
    q.writer = LoadLibrary(u"qcp_writer.dll");
    q.encoder = LoadLibrary(u"drqcelpenc.dll");
    BindEntry(q.writer, "DrQcpCreateFile", &q.create_file);
    BindEntry(q.writer, "DrQcpWriteSample", &q.write_sample);
    BindEntry(q.writer, "DrQcpFinalizeFile", &q.finalize_file);
    BindEntry(q.encoder, "QCELPENC_CreateEncoder", &q.create_encoder);
    BindEntry(q.encoder, "QCELPENC_EncodeFrame", &q.encode_frame);
    BindEntry(q.encoder, "QCELPENC_DeleteEncoder", &q.delete_encoder);
    if (q.create_file == nullptr || q.write_sample == nullptr || q.finalize_file == nullptr ||
        q.create_encoder == nullptr || q.encode_frame == nullptr || q.delete_encoder == nullptr) {
      UnloadQcelp(q);
      return false;
    }
  }
  ++q.users;
  return true;
}

void ReleaseQcelp() {
  QcelpLibraries& q = Qcelp();
  std::lock_guard lock(q.mutex);
  if (q.users > 0 && --q.users == 0) UnloadQcelp(q);
}

// The format record of QCELP-13K at full, half, quarter and eighth rate and blank.
QcpFormatRecord Qcelp13kFormat() {
  QcpFormatRecord f{};
  f.version = 1;
  f.codec_version = 1;
  std::strncpy(f.codec_name, "Qcelp 13K", sizeof f.codec_name);
  f.average_bps = 13000;
  f.packet_size = kQcelpPacketBytes;
  f.block_size = kQcelpFrameSamples;
  f.sample_rate = 8000;
  f.sample_size = 16;
  f.rate_count = 5;
  const uint8_t octets[8] = {4, 3, 2, 1, 0, 0, 0, 0};
  const uint8_t sizes[8] = {34, 16, 7, 3, 0, 0, 0, 0};
  std::memcpy(f.rate_octets, octets, sizeof octets);
  std::memcpy(f.rate_sizes, sizes, sizeof sizes);
  f.variable_rate = 1;
  return f;
}

// The file access handed to the writer: device paths in the ANSI code page, host files. Each
// write reaches the disk before it counts, so that a full disk is seen at the packet it cut.
void* AccessOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  char16_t wide[kAnsiPathBytes + 1] = {};
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(kAnsiPathBytes)) == 0) return nullptr;
  const std::optional<std::filesystem::path> host = platform::Device::Current().MapPath(wide);
  return host ? std::fopen(host->c_str(), mode) : nullptr;
}
int AccessSeek(void* stream, long offset, int origin) { return std::fseek(static_cast<FILE*>(stream), offset, origin); }
size_t AccessRead(void* buffer, size_t size, size_t count, void* stream) {
  return std::fread(buffer, size, count, static_cast<FILE*>(stream));
}
size_t AccessWrite(const void* buffer, size_t size, size_t count, void* stream) {
  const size_t written = std::fwrite(buffer, size, count, static_cast<FILE*>(stream));
  return std::fflush(static_cast<FILE*>(stream)) == 0 ? written : 0;
}
int AccessClose(void* stream) { return std::fclose(static_cast<FILE*>(stream)); }
long AccessTell(void* stream) { return std::ftell(static_cast<FILE*>(stream)); }

constexpr QcpFileAccess kRecordFileAccess = {AccessOpen, AccessSeek, AccessRead, AccessWrite, AccessClose, AccessTell};

// The QCELP path's PCM: 20 ms frames carved out of the wave-in buffers, their indices passed
// through a ring from the device's callback to the recording thread.
class PcmRing {
 public:
  static constexpr int kBuffers = 4;
  static constexpr DWORD kBufferBytes = 1280;
  static constexpr int kFramesPerBuffer = kBufferBytes / (kQcelpFrameSamples * 2);
  static constexpr int kFrames = kBuffers * kFramesPerBuffer;  // the ring's size: a power of two
  static_assert((kFrames & (kFrames - 1)) == 0);

  struct Frame {
    const int16_t* pcm = nullptr;
    int index = -1;
  };

  ~PcmRing() { Close(); }

  bool Open() {
    if (waveInOpen(&device_, WAVE_MAPPER, &kRecordFormat, reinterpret_cast<uintptr_t>(&PcmRing::DeviceProc),
                   reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
      device_ = nullptr;
      return false;
    }
    for (int b = 0; b < kBuffers; ++b) {
      buffers_[b].assign(kBufferBytes / 2, 0);
      headers_[b] = WAVEHDR{};
      headers_[b].lpData = reinterpret_cast<char*>(buffers_[b].data());
      headers_[b].dwBufferLength = kBufferBytes;
      headers_[b].dwUser = static_cast<uintptr_t>(b);
    }
    std::lock_guard lock(mutex_);
    stopped_ = false;
    count_ = 0;
    return true;
  }

  bool Start() {
    for (WAVEHDR& h : headers_) {
      if (waveInPrepareHeader(device_, &h, sizeof h) != MMSYSERR_NOERROR ||
          waveInAddBuffer(device_, &h, sizeof h) != MMSYSERR_NOERROR) {
        return false;
      }
    }
    return waveInStart(device_) == MMSYSERR_NOERROR;
  }

  // The next frame; waits while the ring is empty, and gives none once `running` is false.
  Frame Take(const std::atomic<bool>& running) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return count_ > 0 || !running; });
    if (count_ == 0) return {};
    const int index = ring_[head_];
    head_ = (head_ + 1) & (kFrames - 1);
    --count_;
    return {buffers_[index / kFramesPerBuffer].data() + (index % kFramesPerBuffer) * kQcelpFrameSamples, index};
  }

  // The last frame of a buffer sends the buffer back to the device.
  void GiveBack(const Frame& frame) {
    if (frame.index % kFramesPerBuffer != kFramesPerBuffer - 1) return;
    const int b = frame.index / kFramesPerBuffer;
    WAVEHDR& h = headers_[b];
    waveInUnprepareHeader(device_, &h, sizeof h);
    std::fill(buffers_[b].begin(), buffers_[b].end(), 0);
    if (waveInPrepareHeader(device_, &h, sizeof h) == MMSYSERR_NOERROR) waveInAddBuffer(device_, &h, sizeof h);
  }

  // Wakes a Take that waits, to look at its running flag again.
  void Interrupt() {
    std::lock_guard lock(mutex_);
    ready_.notify_all();
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      count_ = 0;
    }
    if (device_ != nullptr) waveInReset(device_);
  }

  void Close() {
    if (device_ == nullptr) return;
    Stop();
    for (WAVEHDR& h : headers_) waveInUnprepareHeader(device_, &h, sizeof h);
    waveInClose(device_);
    device_ = nullptr;
  }

 private:
  static void DeviceProc(HWAVEIN, UINT message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    if (message != WIM_DATA) return;
    static_cast<PcmRing*>(reinterpret_cast<void*>(instance))->Filled(reinterpret_cast<WAVEHDR*>(param1));
  }

  void Filled(const WAVEHDR* header) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const int b = static_cast<int>(header->dwUser);
    for (int f = 0; f < kFramesPerBuffer && count_ < kFrames; ++f) {
      ring_[(head_ + count_) & (kFrames - 1)] = b * kFramesPerBuffer + f;
      ++count_;
    }
    ready_.notify_all();
  }

  HWAVEIN device_ = nullptr;
  WAVEHDR headers_[kBuffers] = {};
  std::vector<int16_t> buffers_[kBuffers];
  std::mutex mutex_;
  std::condition_variable ready_;
  int ring_[kFrames] = {};
  int head_ = 0;
  int count_ = 0;
  bool stopped_ = false;
};

class QcelpRecorder final : public Recorder {
 public:
  ~QcelpRecorder() override {
    Stop();
    if (holds_libraries_) ReleaseQcelp();
  }

  bool Start(const std::u16string& path, HWND notify, int limit) override {
    if (path.empty() || notify == nullptr) return false;
    Stop();
    path_ = path.substr(0, 259);
    notify_ = notify;
    limit_ = limit;
    if (!holds_libraries_) holds_libraries_ = AcquireQcelp();
    if (!holds_libraries_) return false;
    running_ = true;
    // The event is made unset before the thread can run, so that the end of a recording that
    // fails at once is never lost.
    finished_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (finished_ != nullptr) {
      thread_ = CreateThread(nullptr, 0, &QcelpRecorder::ThreadMain, this, CREATE_SUSPENDED, nullptr);
    }
    if (thread_ == nullptr) {
      running_ = false;
      if (finished_ != nullptr) CloseHandle(finished_);
      finished_ = nullptr;
      return false;
    }
    ResumeThread(thread_);
    return true;
  }

  void Stop() override {
    running_ = false;
    ring_.Interrupt();
    if (thread_ != nullptr) {
      WaitForSingleObject(finished_, INFINITE);
      WaitForSingleObject(thread_, INFINITE);  // out of this module's code too
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (finished_ != nullptr) CloseHandle(finished_);
    finished_ = nullptr;
  }

 private:
  static DWORD ThreadMain(LPVOID self) {
    static_cast<QcelpRecorder*>(self)->Record();
    return 0;
  }

  void Post(UINT message, uint32_t wparam, uint32_t lparam) const {
    PostMessage(notify_, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
  }

  void Record() {
    const QcelpLibraries& q = Qcelp();
    const int64_t frames = std::max<int64_t>(0, (static_cast<int64_t>(limit_) - kQcpHeaderBytes) / kQcelpPacketBytes);
    const auto data_limit = static_cast<uint32_t>(kQcelpPacketBytes * frames);
    const auto duration_limit = static_cast<uint32_t>(kQcelpFrameMs * frames);
    char ansi[kAnsiPathBytes] = {};
    const bool converted =
        WideCharToMultiByte(CP_ACP, 0, path_.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr) != 0;
    void* encoder = nullptr;
    void* writer = nullptr;
    const QcpFormatRecord format = Qcelp13kFormat();
    if (converted && q.create_encoder(&encoder, kFullRateOctet, kFullRateOctet, kFullRateOctet) == 0 &&
        encoder != nullptr && q.create_file(&writer, ansi, &format, &kRecordFileAccess) == 0 && writer != nullptr &&
        ring_.Open()) {
      uint32_t bytes = 0;
      if (ring_.Start()) {
        while (running_ && bytes < data_limit) {
          const PcmRing::Frame frame = ring_.Take(running_);
          if (frame.pcm == nullptr) break;
          int word = 0;
          uint8_t packet[64] = {};
          int length = 0;
          const int encoded = q.encode_frame(encoder, frame.pcm, &word, packet, &length);
          // A packet the disk does not take (a full disk) ends the file there, as the limit does.
          const bool written = encoded != -1 && q.write_sample(writer, packet) == 0;
          ring_.GiveBack(frame);
          if (!written) break;
          bytes += static_cast<uint32_t>(std::clamp(length, 0, kQcelpPacketBytes));
          Post(kRecordSizeMessage, bytes, data_limit);
          Post(kRecordTimeMessage, bytes / kQcelpPacketBytes * kQcelpFrameMs, duration_limit);
        }
      }
      ring_.Close();
      Post(kRecordEndMessage, 0, 0);
    }
    if (writer != nullptr) q.finalize_file(writer);
    if (encoder != nullptr) q.delete_encoder(encoder);
    SetEvent(finished_);
  }

  HWND notify_ = nullptr;
  std::atomic<bool> running_{false};
  HANDLE thread_ = nullptr;
  HANDLE finished_ = nullptr;
  std::u16string path_;
  int limit_ = 0;
  bool holds_libraries_ = false;
  PcmRing ring_;
};

// AMR: three buffers of 200 ms, two of them with the device at a time in alternate headers; the
// device's callback queues the next, encodes the one just filled and posts the progress.
class AmrRecorder final : public Recorder {
 public:
  static constexpr DWORD kBufferBytes = 3200;
  static constexpr int kMinimumMs = 1000;

  ~AmrRecorder() override {
    Stop();
    if (library_ != nullptr) FreeLibrary(library_);
  }

  bool Start(const std::u16string& path, HWND notify, int limit) override {
    if (active_) return true;
    if (library_ == nullptr) library_ = LoadLibrary(u"amr.enc");
    if (library_ == nullptr) return false;
    duration_limit_ = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(limit) * 5 / 8, kMinimumMs, INT32_MAX));
    limit_ = limit;
    notify_ = notify;
    BindEntry(library_, "AAT_Pcm2Amr_RT_Start", &start_);
    BindEntry(library_, "AAT_Pcm2Amr_RT_Encode", &encode_);
    BindEntry(library_, "AAT_Pcm2Amr_RT_End", &end_);
    if (start_ == nullptr || encode_ == nullptr || end_ == nullptr) return false;
    if (waveInOpen(&device_, WAVE_MAPPER, &kRecordFormat, reinterpret_cast<uintptr_t>(&AmrRecorder::DeviceProc),
                   reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
      device_ = nullptr;
      return false;
    }
    finished_event_ = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    // The encoder makes the file; a file that cannot be made is a start that failed.
    encoder_ = finished_event_ == nullptr ? nullptr : start_(path.c_str());
    if (encoder_ == nullptr) {
      Release();
      return false;
    }
    for (auto& b : buffers_) b.assign(kBufferBytes, 0);
    finished_ = false;
    elapsed_ = 0;
    slot_ = 1;
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      queued = Queue(0) && Queue(1);
      active_ = queued;
    }
    if (!queued) Teardown();  // without the lock: the reset calls back
    return queued;
  }

  // Stopping ends the file; no 1246 is posted.
  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      if (!active_) return;
      active_ = false;
    }
    WaitForSingleObject(finished_event_, INFINITE);
    Teardown();
  }

 private:
  static void DeviceProc(HWAVEIN, UINT message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    if (message != WIM_DATA) return;
    static_cast<AmrRecorder*>(reinterpret_cast<void*>(instance))->Filled(reinterpret_cast<WAVEHDR*>(param1));
  }

  void Post(UINT message, uint32_t wparam, uint32_t lparam) const {
    PostMessage(notify_, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
  }

  // Buffer `b` to the device in the other header (with the lock held).
  bool Queue(int b) {
    slot_ = 1 - slot_;
    WAVEHDR& h = headers_[slot_];
    h = WAVEHDR{};
    std::fill(buffers_[b].begin(), buffers_[b].end(), 0);
    h.lpData = reinterpret_cast<char*>(buffers_[b].data());
    h.dwBufferLength = kBufferBytes;
    index_ = b;
    return waveInPrepareHeader(device_, &h, sizeof h) == MMSYSERR_NOERROR &&
           waveInAddBuffer(device_, &h, sizeof h) == MMSYSERR_NOERROR && waveInStart(device_) == MMSYSERR_NOERROR;
  }

  void Filled(WAVEHDR* header) {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    ResetEvent(finished_event_);
    const DWORD recorded = header->dwBytesRecorded;
    waveInUnprepareHeader(device_, header, sizeof *header);
    const int filled = index_;  // the buffers go round: the one queued last is two ahead
    Queue((index_ + 1) % 3);
    const int just_filled = (filled + 2) % 3;
    if (!finished_) {
      // The file ends at the limit: only what fits in it is encoded.
      const uint64_t room = uint64_t{duration_limit_ - elapsed_} * 16;
      const auto take = static_cast<uint32_t>(std::min<uint64_t>(recorded, room));
      const bool encoded = encode_(encoder_, buffers_[just_filled].data(), static_cast<int>(take), 0, 0) == 0;
      elapsed_ += take / 16;
      Post(kRecordSizeMessage, elapsed_ * 8 / 5, static_cast<uint32_t>(limit_));
      Post(kRecordTimeMessage, elapsed_, duration_limit_);
      if (elapsed_ >= duration_limit_ || !encoded) {
        finished_ = true;
        Post(kRecordEndMessage, 0, 0);
      }
    }
    SetEvent(finished_event_);
  }

  // The device stopped and closed, the file ended, the buffers and the event freed.
  void Teardown() {
    waveInStop(device_);
    waveInReset(device_);
    end_(encoder_);
    encoder_ = nullptr;
    for (WAVEHDR& h : headers_) waveInUnprepareHeader(device_, &h, sizeof h);
    Release();
    finished_ = true;
  }

  void Release() {
    if (device_ != nullptr) waveInClose(device_);
    device_ = nullptr;
    for (auto& b : buffers_) std::vector<uint8_t>().swap(b);
    if (finished_event_ != nullptr) CloseHandle(finished_event_);
    finished_event_ = nullptr;
  }

  std::mutex mutex_;  // the callback's work against a stop
  bool finished_ = true;
  HWAVEIN device_ = nullptr;
  WAVEHDR headers_[2] = {};
  bool active_ = false;
  std::vector<uint8_t> buffers_[3];
  int index_ = 0;
  int slot_ = 1;
  HANDLE finished_event_ = nullptr;
  uint32_t elapsed_ = 0;
  HWND notify_ = nullptr;
  void* encoder_ = nullptr;
  uint32_t duration_limit_ = 0;
  int limit_ = 0;
  HMODULE library_ = nullptr;
  decltype(&AAT_Pcm2Amr_RT_Start) start_ = nullptr;
  decltype(&AAT_Pcm2Amr_RT_Encode) encode_ = nullptr;
  decltype(&AAT_Pcm2Amr_RT_End) end_ = nullptr;
};

struct RecordEngine {
  std::unique_ptr<Recorder> recorder;
  HWND notify = nullptr;
  int type = kRecordQcelp;
  std::u16string path;
  int limit = 0;
};

RecordEngine* RecordFromHandle(void* engine) { return static_cast<RecordEngine*>(engine); }

}  // namespace

}  // namespace media::engine

extern "C" {

void* GetRecordEngine(int type) {
  auto* e = new (std::nothrow) media::engine::RecordEngine;
  if (e != nullptr) e->type = type;
  return e;
}

int Record_Start(void* engine, const char16_t* path, HWND notify, int size_limit) {
  using namespace media::engine;
  RecordEngine* e = RecordFromHandle(engine);
  if (e == nullptr) return 0;
  e->notify = notify;
  e->limit = size_limit;
  e->recorder.reset();
  if (e->type == kRecordQcelp) {
    e->recorder = std::make_unique<QcelpRecorder>();
  } else if (e->type == kRecordAmr) {
    e->recorder = std::make_unique<AmrRecorder>();
  } else {
    return 0;
  }
  e->path = path == nullptr ? std::u16string() : std::u16string(path);
  return e->recorder->Start(e->path, notify, size_limit) ? 1 : 0;
}

int Record_Stop(void* engine) {
  media::engine::RecordEngine* e = media::engine::RecordFromHandle(engine);
  if (e == nullptr) return 0;
  if (e->recorder != nullptr) e->recorder->Stop();
  return 1;
}

void DestroyRecordEngine(void** engine) {
  if (engine == nullptr || *engine == nullptr) return;
  delete media::engine::RecordFromHandle(*engine);
  *engine = nullptr;
}

}  // extern "C"
