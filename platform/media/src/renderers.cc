// The graph's renderers: PCM into wave out, and the logging renderer of the tests and tools.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/media/filter_base.h"
#include "platform/media/src/base_renderer.h"
#include "platform/media/graph.h"
#include "platform/media/wave.h"

namespace platform::media {

namespace {

inline constexpr CLSID CLSID_AudioRender = {0xE30629D1, 0x27E5, 0x11CE, {0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66}};
inline constexpr CLSID CLSID_LoggingRenderer = {0x4E1F7A52, 0x8B0C, 0x4D6E, {0x9A, 0x31, 0x5C, 0x2D, 0x7E, 0x10, 0x64, 0xB8}};

// ---- wave out ---------------------------------------------------------------------------------

class AudioRenderer final : public CBaseRenderer, public IBasicAudio {
 public:
  // The false is the base's pacing argument: here the queue of the wave device sets the pace, not
  // the sample times.
  AudioRenderer() : CBaseRenderer(CLSID_AudioRender, false) {}
  // The device is closed before its event handle, since it signals that event for as long as it is
  // open.
  ~AudioRenderer() override {
    CloseDevice();
    if (event_ != nullptr) CloseHandle(event_);
    swr_free(&resampler_);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override { return CBaseFilter::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBaseFilter::AddRef(); }
  ULONG Release() override { return CBaseFilter::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IBasicAudio) {
      *object = static_cast<IBasicAudio*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  // Hundredths of a decibel, from -10000 for silence to 0 for full volume. Render reads the value
  // for each sample, so a change is heard once the buffers already queued have played.
  HRESULT put_Volume(long volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_ = volume;
    return S_OK;
  }
  HRESULT get_Volume(long* volume) override {
    if (volume == nullptr) return E_POINTER;
    *volume = volume_;
    return S_OK;
  }

  // The device is opened on the way out of the stopped state, before the base changes state, so a
  // device that cannot be opened fails the call and leaves the renderer stopped.
  HRESULT Pause() override {
    if (State() == State_Stopped && !OpenDevice()) return E_FAIL;
    return CBaseRenderer::Pause();
  }

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    // A plain PCM format block is 16 bytes, without the trailing cbSize of WAVEFORMATEX. Both
    // lengths are taken: the copy below is cut to the shorter size and the zeroed struct supplies
    // the rest.
    if (!(type.majortype == MEDIATYPE_Audio) || !(type.subtype == MEDIASUBTYPE_PCM) ||
        !(type.formattype == FORMAT_WaveFormatEx) || type.format.size() < 16) {
      return E_FAIL;
    }
    WAVEFORMATEX format{};
    std::memcpy(&format, type.format.data(), std::min(type.format.size(), sizeof format));
    if (format.wBitsPerSample != 16 || format.nChannels == 0 || format.nChannels > 8 || format.nSamplesPerSec < 1000 ||
        format.nSamplesPerSec > 192000) {
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT OnConnect(const CMediaType& type) override {
    std::memcpy(&format_, type.format.data(), std::min(type.format.size(), sizeof format_));
    // A resampler from an earlier connection is dropped first. When the input is already 8000 Hz
    // mono it stays null, which tells Convert to copy the samples as they are.
    swr_free(&resampler_);
    if (format_.nSamplesPerSec == 8000 && format_.nChannels == 1) return S_OK;
    AVChannelLayout in{};
    av_channel_layout_default(&in, format_.nChannels);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
    // The output matches the format OpenDevice uses, 8000 Hz mono of 16 bits, whatever the rate
    // and channels of the input.
    const int made = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, 8000, &in, AV_SAMPLE_FMT_S16,
                                         static_cast<int>(format_.nSamplesPerSec), 0, nullptr);
    av_channel_layout_uninit(&in);
    if (made < 0 || swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT Render(const CMediaSample& sample, REFERENCE_TIME) override {
    if (sample.preroll || sample.actual <= 0) return S_OK;
    std::vector<int16_t> pcm = Convert(sample);
    if (pcm.empty()) return S_OK;
    // Hundredths of a decibel become a linear factor: -2000 gives 10 to the power -1, or 0.1. The
    // lowest setting is made true silence instead of the 0.00001 the formula would give.
    const double gain = volume_ <= -10000 ? 0.0 : std::pow(10.0, volume_ / 2000.0);
    if (gain != 1.0) {
      // The gain is never above 1, so the product still fits 16 bits.
      for (int16_t& s : pcm) s = static_cast<int16_t>(std::lround(s * gain));
    }
    // At most four buffers wait in the device: the writer keeps pace with the playing.
    while (Pending() >= 4) {
      if (!WaitOne()) return S_FALSE;
    }
    // A stop or flush resets the device after setting its flag under `mutex_`: a buffer is
    // either written before the reset or not at all.
    std::lock_guard state(mutex_);
    if (Interrupted()) return S_FALSE;
    std::lock_guard lock(device_mutex_);
    if (device_ == nullptr) return VFW_E_WRONG_STATE;
    // The device keeps pointers to the header and the samples until the buffer is done. Allocated
    // on its own, the buffer stays at one address while its owner moves into the queue.
    auto buffer = std::make_unique<Buffer>();
    buffer->samples = std::move(pcm);
    buffer->header.lpData = reinterpret_cast<char*>(buffer->samples.data());
    // The length is in bytes, two for each sample.
    buffer->header.dwBufferLength = static_cast<DWORD>(buffer->samples.size() * 2);
    if (waveOutPrepareHeader(device_, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveOutWrite(device_, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      return E_FAIL;
    }
    queued_.push_back(std::move(buffer));
    return S_OK;
  }

  // Returns true once the device has played out everything queued, false if a stop or flush cuts
  // the wait short.
  bool WaitRendered() override {
    while (Pending() > 0) {
      if (!WaitOne()) return false;
    }
    return true;
  }

  // Stopped, the device goes: each play from a stop opens it anew.
  void OnStop() override { CloseDevice(); }
  void OnFlush() override { ResetDevice(); }

 private:
  struct Buffer {
    WAVEHDR header{};
    std::vector<int16_t> samples;
  };

  std::vector<int16_t> Convert(const CMediaSample& sample) {
    const auto* in = reinterpret_cast<const int16_t*>(sample.data);
    // A frame is one 16-bit sample for each channel: 1764 bytes of stereo are 441 frames. A
    // trailing partial frame is left out.
    const int frames = static_cast<int>(sample.actual / 2 / format_.nChannels);
    if (resampler_ == nullptr) return std::vector<int16_t>(in, in + frames);
    // The resampler's estimate is an upper bound that includes samples it holds from earlier
    // calls; the vector is cut to the real count after the conversion.
    std::vector<int16_t> out(static_cast<size_t>(swr_get_out_samples(resampler_, frames)) + 16);
    auto* out_planes = reinterpret_cast<uint8_t*>(out.data());
    const auto* in_planes = reinterpret_cast<const uint8_t*>(in);
    const int made = swr_convert(resampler_, &out_planes, static_cast<int>(out.size()), &in_planes, frames);
    // A failed conversion gives an empty vector, which Render passes over without an error.
    out.resize(made > 0 ? static_cast<size_t>(made) : 0);
    return out;
  }

  bool OpenDevice() {
    std::lock_guard lock(device_mutex_);
    if (device_ != nullptr) return true;
    // The event resets itself after each wait that it satisfies. It is made once and kept when the
    // device closes, so later plays use it again.
    if (event_ == nullptr) event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Mono at 8000 samples a second, 16000 bytes a second, 2 bytes a frame, 16 bits a sample.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    if (event_ == nullptr || waveOutOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(event_), 0,
                                         CALLBACK_EVENT) != MMSYSERR_NOERROR) {
      device_ = nullptr;
      return false;
    }
    return true;
  }

  void CloseDevice() {
    // waveOutClose refuses a device that still has buffers queued, so they are taken back first.
    // ResetDevice locks `device_mutex_` itself, and the mutex is not recursive, hence the call
    // before the lock.
    ResetDevice();
    std::lock_guard lock(device_mutex_);
    if (device_ != nullptr) waveOutClose(device_);
    device_ = nullptr;
  }

  // Drops the buffers done and answers how many still play.
  size_t Pending() {
    std::lock_guard lock(device_mutex_);
    // Buffers finish in the order they were written, so the search stops at the first one still
    // playing. A finished header is unprepared before its memory is freed.
    while (!queued_.empty() && WaveHeaderDone(&queued_.front()->header)) {
      waveOutUnprepareHeader(device_, &queued_.front()->header, sizeof(WAVEHDR));
      queued_.pop_front();
    }
    return queued_.size();
  }

  // Waits for a buffer to finish; false when stopped or flushed.
  bool WaitOne() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (Interrupted()) return false;
      }
      if (event_ == nullptr) return false;
      // The wait is cut into 20 ms steps so that a stop or flush is noticed even when no buffer
      // finishes.
      if (WaitForSingleObject(event_, 20) == WAIT_OBJECT_0) return true;
      std::lock_guard lock(device_mutex_);
      // One signal can stand for several buffers, so the front header is looked at even when the
      // event stayed silent.
      if (!queued_.empty() && WaveHeaderDone(&queued_.front()->header)) return true;
    }
  }

  void ResetDevice() {
    std::lock_guard lock(device_mutex_);
    if (device_ == nullptr) return;
    // The reset makes the device give back all its buffers at once; after it their headers can be
    // unprepared and freed.
    waveOutReset(device_);
    for (auto& buffer : queued_) waveOutUnprepareHeader(device_, &buffer->header, sizeof(WAVEHDR));
    queued_.clear();
  }

  // Guards `device_` and `queued_`, which the streaming side and the stopping side both use.
  std::mutex device_mutex_;
  HWAVEOUT device_ = nullptr;
  HANDLE event_ = nullptr;
  std::deque<std::unique_ptr<Buffer>> queued_;
  // The format of the connected input, not that of the device.
  WAVEFORMATEX format_{};
  SwrContext* resampler_ = nullptr;
  std::atomic<long> volume_{0};
};

// ---- logging ----------------------------------------------------------------------------------

class LoggingRenderer final : public CBaseRenderer {
 public:
  // The log stays the caller's and must outlive the renderer, which writes to it through the plain
  // pointer.
  LoggingRenderer(const GUID& major, const GUID& subtype, RenderLog* log, bool paced)
      : CBaseRenderer(CLSID_LoggingRenderer, paced), major_(major), subtype_(subtype), log_(log), paced_(paced) {}

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    // GUID_NULL stands for any type, so a renderer made with two of them accepts every connection.
    const bool major = major_ == GUID_NULL || type.majortype == major_;
    const bool subtype = subtype_ == GUID_NULL || type.subtype == subtype_;
    return major && subtype ? S_OK : E_FAIL;
  }
  HRESULT OnConnect(const CMediaType& type) override {
    std::lock_guard lock(log_->mutex);
    log_->type = type;
    return S_OK;
  }
  HRESULT Render(const CMediaSample& sample, REFERENCE_TIME stream_time) override {
    LoggedSample logged{sample.start, sample.stop, sample.times_set, sample.preroll, sample.discontinuity,
                        sample.sync_point, {}, stream_time};
    // The bytes are copied before the lock is taken, which keeps the log's mutex held just for the
    // append. A sample without data is logged with no bytes.
    if (sample.actual > 0) logged.bytes.assign(sample.data, sample.data + sample.actual);
    {
      std::lock_guard lock(log_->mutex);
      log_->samples.push_back(std::move(logged));
    }
    // Only a paced renderer reports lateness, and not for preroll, which is not meant to be on
    // time. A sample due at 1000000 and rendered at 1200000 is 200000 late, or 20 ms in units of
    // 100 ns.
    if (paced_ && sample.times_set && !sample.preroll && stream_time > sample.start) ReportLate(stream_time - sample.start, sample.start);
    return S_OK;
  }
  void OnEndOfStream() override {
    std::lock_guard lock(log_->mutex);
    ++log_->end_of_stream;
  }
  void OnFlush() override {
    std::lock_guard lock(log_->mutex);
    ++log_->flushes;
  }
  void OnSegment(REFERENCE_TIME start) override {
    std::lock_guard lock(log_->mutex);
    log_->segment_start = start;
  }

 private:
  void ReportLate(REFERENCE_TIME late, REFERENCE_TIME timestamp) {
    // The report goes upstream: the peer of the input pin is the output pin that delivered the
    // sample. A peer without IQualityControl is left alone.
    IPin* peer = GetPinAt(0)->Peer();
    if (peer == nullptr) return;
    IQualityControl* quality = nullptr;
    if (FAILED(peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)))) return;
    quality->Notify(this, Quality{0, 1000, late, timestamp});
    // Balances the reference that QueryInterface added.
    quality->Release();
  }

  GUID major_;
  GUID subtype_;
  RenderLog* log_;
  bool paced_;
};

}  // namespace

IBaseFilter* CreateAudioRenderer() { return new (std::nothrow) AudioRenderer; }

IBaseFilter* CreateLoggingRenderer(const GUID& major, const GUID& subtype, RenderLog* log, bool paced) {
  // The callbacks use the log unchecked, so a renderer without one is never made.
  if (log == nullptr) return nullptr;
  return new (std::nothrow) LoggingRenderer(major, subtype, log, paced);
}

}  // namespace platform::media
