// \Windows\Clipsource.dll: "ZYL Source Filter2" with its audio pin, the class factory and the
// registration.
#include "media/codec/clipsource/source_filter.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/codec/clipsource/reader.h"
#include "media/codec/tonedecode/tonedecode.h"
#include "platform/com/class_factory.h"
#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/kernel/tick_log.h"
#include "platform/media/filter_base.h"
#include "platform/window/window.h"

namespace clipsource {

namespace {

using platform::DebugTickPrintf;
using platform::media::ALLOCATOR_PROPERTIES;
using platform::media::CMemAllocator;

GUID AudioSubtype(uint32_t code) {
  switch (code) {
    case kAudioPcm: return MEDIASUBTYPE_PCM;
    case kAudioAac: return tonedecode::MEDIASUBTYPE_AacSbr;
    case kAudioAmrNb: return tonedecode::MEDIASUBTYPE_AmrNb;
    case kAudioAmrWb: return tonedecode::MEDIASUBTYPE_AmrWb;
    case kAudioEvrc: return tonedecode::MEDIASUBTYPE_Evrc;
    case kAudioQcelp: return tonedecode::MEDIASUBTYPE_Qcelp;
    case 20: return tonedecode::MEDIASUBTYPE_AacSbr2;
    case kAudioRealAudio: return tonedecode::MEDIASUBTYPE_RealAudio;
    default: return GUID_NULL;
  }
}

void LogGuid(const GUID& g) {
  DebugTickPrintf("(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", static_cast<unsigned>(g.Data1), g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
}

class ClipSourceFilter;

// CSourceStream with CSourceSeeking under the pin's own lock.
class SeekingSourceStream : public platform::media::CSourceStream, public platform::media::CSourceSeeking {
 public:
  SeekingSourceStream(ClipSourceFilter* filter, std::u16string name);

  HRESULT QueryInterface(REFIID iid, void** object) override { return CBasePin::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IMediaSeeking) return E_NOINTERFACE;
    *object = static_cast<IMediaSeeking*>(this);
    AddRef();
    return S_OK;
  }

  // The duration and the positions 0 to it, at open.
  void SetSeeking(REFERENCE_TIME duration) {
    std::lock_guard lock(pin_lock_);
    m_rtDuration = duration;
    m_rtStart = 0;
    m_rtStop = duration;
  }
  REFERENCE_TIME SeekStart() {
    std::lock_guard lock(pin_lock_);
    return m_rtStart;
  }

  // A seek restarts the stream: flush downstream, stop the loop, and run it again so that
  // OnThreadStartPlay takes the new position.
  HRESULT ChangeStart() override { return Restart(); }
  HRESULT ChangeStop() override { return Restart(); }
  HRESULT ChangeRate() override { return S_OK; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }

 protected:
  HRESULT Restart() {
    if (!ThreadExists()) return S_OK;
    DeliverBeginFlush();
    StopDelivery();
    DeliverEndFlush();
    RunDelivery();
    return S_OK;
  }

  std::recursive_mutex pin_lock_;
  REFERENCE_TIME average_duration_ = 0;
  uint32_t max_sample_size_ = 0;
  ClipSourceFilter* clip_;
};

class ClipAudioPin final : public SeekingSourceStream, public IQualityControl {
 public:
  ClipAudioPin(ClipSourceFilter* filter, uint32_t max_size, uint32_t count)
      : SeekingSourceStream(filter, u"AudioOut"), count_(count) {
    max_sample_size_ = max_size;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override { return CBasePin::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IQualityControl) {
      *object = static_cast<IQualityControl*>(this);
      AddRef();
      return S_OK;
    }
    return SeekingSourceStream::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT Notify(IBaseFilter*, Quality) override { return E_FAIL; }

  using CBasePin::GetMediaType;
  HRESULT GetMediaType(CMediaType* type) override;
  HRESULT CheckMediaType(const CMediaType& type) override;
  HRESULT DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(CMediaSample* sample) override;
  HRESULT OnThreadCreate() override {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override;

 private:
  uint32_t count_;
  uint32_t m_nCurSamplePos = 1;
  uint32_t last_delivered_ = 0;
  std::vector<uint8_t> read_buffer_;
};

class ClipSourceFilter final : public platform::media::CSource, public IFileSourceFilter, public IAMMediaContent {
 public:
  ClipSourceFilter() : CSource(CLSID_Clipsource) {}
  ~ClipSourceFilter() override {
    StopStreams();
    streams_.clear();
    if (reader_ != nullptr) {
      reader_->UnpreparePlay();
      reader_->Close();
    }
    CoTaskMemFree(file_name_);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override { return CBaseFilter::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBaseFilter::AddRef(); }
  ULONG Release() override { return CBaseFilter::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IFileSourceFilter) {
      *object = static_cast<IFileSourceFilter*>(this);
    } else if (iid == IID_IAMMediaContent && has_content_ != 0) {
      *object = static_cast<IAMMediaContent*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  HRESULT Load(const WCHAR* file, const CMediaType*) override;
  HRESULT GetCurFile(WCHAR** file, CMediaType*) override {
    if (file == nullptr) return E_POINTER;
    std::lock_guard lock(state_lock_);
    *file = nullptr;
    if (file_name_ != nullptr) {
      const size_t bytes = (std::char_traits<char16_t>::length(file_name_) + 1) * sizeof(WCHAR);
      *file = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
      if (*file != nullptr) std::memcpy(*file, file_name_, bytes);
    }
    return S_OK;
  }

  HRESULT get_AuthorName(BSTR* text) override {
    const HRESULT hr = Content(1, text);
    return hr == E_NOTIMPL ? Content(2, text) : hr;
  }
  HRESULT get_Title(BSTR* text) override { return Content(0, text); }
  HRESULT get_Rating(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR* text) override { return Content(4, text); }
  HRESULT get_Copyright(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_BaseURL(BSTR* text) override { return Content(10, text); }

  HRESULT Stop() override {
    if (reader_ == nullptr) return NoReader();
    HWND foreground = GetForegroundWindow();
    WCHAR name[64] = {};
    if (foreground != nullptr && GetClassName(foreground, name, 64) > 0 &&
        std::u16string(name) == u"PlayerFullScreenWindowClass") {
      PostMessage(foreground, WM_CLOSE, 0, 0);
    }
    reader_->StopPowerMonitor();
    return CBaseFilter::Stop();
  }
  HRESULT Pause() override {
    if (reader_ == nullptr) return NoReader();
    if (State() == State_Stopped) reader_->StartPowerMonitor();
    reader_->StopPowerMonitor();
    return CBaseFilter::Pause();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    if (reader_ == nullptr) return NoReader();
    reader_->StartPowerMonitor();
    return CBaseFilter::Run(start);
  }

  CZYLAVRdr* Reader() { return reader_.get(); }
  const AVFileInfo& Info() const { return m_avFileInfo; }

 private:
  static HRESULT NoReader() {
    DebugTickPrintf("No CZYLAVRdr object!");
    return kErrOpenFailed;
  }

  HRESULT Content(uint32_t entry, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    if (has_content_ == 0 || reader_ == nullptr) return E_NOTIMPL;
    const int length = reader_->GetContentInfo(entry, nullptr);
    if (length < 0) return E_NOTIMPL;
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[static_cast<size_t>(length) + 1]());
    if (buffer == nullptr) return E_NOTIMPL;
    const int got = reader_->GetContentInfo(entry, buffer.get());
    buffer[static_cast<size_t>(std::clamp(got, 0, length))] = 0;
    *text = SysAllocString(buffer.get());
    return *text == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  AVFileInfo m_avFileInfo{};
  std::unique_ptr<CZYLAVRdr> reader_;
  WCHAR* file_name_ = nullptr;
  int has_content_ = 0;
};

SeekingSourceStream::SeekingSourceStream(ClipSourceFilter* filter, std::u16string name)
    : CSourceStream(filter, std::move(name)), CSourceSeeking(&pin_lock_), clip_(filter) {
  m_dwSeekingCaps |= AM_SEEKING_CanPlayBackwards;
}

HRESULT ClipAudioPin::GetMediaType(CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  CZYLAVRdr* reader = clip_->Reader();
  const AVFileInfo& info = clip_->Info();
  const uint32_t extra = reader->GetAudioConfigSize();
  std::vector<uint8_t> format;
  try {
    format.assign(kWaveFormatBytes + extra, 0);
  } catch (const std::bad_alloc&) {
    DebugTickPrintf("E_OUTOFMEMORY");
    return E_OUTOFMEMORY;
  }
  WAVEFORMATEX wave{};
  wave.wFormatTag = 1;
  wave.nChannels = info.wChannels;
  wave.nSamplesPerSec = info.dwSampleRate;
  wave.wBitsPerSample = info.wBitsPerSample == 0 ? 8 : info.wBitsPerSample;
  wave.nBlockAlign = static_cast<WORD>(wave.wBitsPerSample * wave.nChannels / 8);
  wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
  wave.cbSize = static_cast<WORD>(extra);
  std::memcpy(format.data(), &wave, kWaveFormatBytes);
  if (extra > 0) reader->GetAudioConfig(format.data() + kWaveFormatBytes, extra);
  uint32_t config = 0;
  reader->GetAudioDecoderConfigData(nullptr, &config);
  type->majortype = MEDIATYPE_Audio;
  type->subtype = AudioSubtype(info.dwAudioCodec);
  type->formattype = FORMAT_WaveFormatEx;
  type->bFixedSizeSamples = true;
  type->lSampleSize = max_sample_size_ + config;
  type->format = std::move(format);
  const uint32_t count = count_ == 0 ? 1 : count_;
  average_duration_ = static_cast<REFERENCE_TIME>(info.dwDuration / count) * 10000;
  return S_OK;
}

HRESULT ClipAudioPin::CheckMediaType(const CMediaType& type) {
  std::lock_guard lock(pin_lock_);
  if (!(type.majortype == MEDIATYPE_Audio)) {
    DebugTickPrintf("Not MEDIATYPE_Audio, E_FAIL");
    return E_FAIL;
  }
  LogGuid(type.subtype);
  bool known = false;
  for (uint32_t code : std::initializer_list<uint32_t>{kAudioQcelp, kAudioAmrNb, kAudioAmrWb, kAudioAac, 20, kAudioEvrc,
                                                    kAudioRealAudio, kAudioPcm}) {
    known |= type.subtype == AudioSubtype(code);
  }
  if (!known) {
    DebugTickPrintf("E_FAIL, not an audio subtype");
    return E_FAIL;
  }
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.format.size() < kWaveFormatBytes) return E_FAIL;
  m_nCurSamplePos = 0;
  return S_OK;
}

HRESULT ClipAudioPin::DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  if (request->cBuffers == 0) request->cBuffers = 1;
  request->cbBuffer = std::max<long>(request->cbBuffer, static_cast<long>(mt_.lSampleSize));
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(*request, &actual);
  if (FAILED(hr)) {
    DebugTickPrintf("hr = %x", static_cast<unsigned>(hr));
    return hr;
  }
  if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers) {
    DebugTickPrintf("size is not correct");
    return E_FAIL;
  }
  if (read_buffer_.empty()) {
    try {
      read_buffer_.resize(std::max<uint32_t>(max_sample_size_, 1));
    } catch (const std::bad_alloc&) {
      request->cbBuffer = 0;
      DebugTickPrintf("size is zero");
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT ClipAudioPin::FillBuffer(CMediaSample* sample) {
  if (sample == nullptr || read_buffer_.empty()) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  sample->actual = 0;
  if (sample->data == nullptr) {
    DebugTickPrintf("pDecompBuf is NULL");
    return S_FALSE;
  }
  if (m_nCurSamplePos > count_) return S_FALSE;
  sample->discontinuity = m_nCurSamplePos != last_delivered_ + 1;
  uint32_t length = max_sample_size_;
  uint32_t time_ms = 0;
  const HRESULT hr = clip_->Reader()->ReadAudioSource(m_nCurSamplePos, read_buffer_.data(), &length, &time_ms);
  if (hr != S_OK) {
    DebugTickPrintf("ReadAudioSource() error, %u", static_cast<unsigned>(hr));
    return S_FALSE;
  }
  // A reader never hands more than its largest sample; the sample's buffer holds at least that.
  length = std::min<uint32_t>({length, max_sample_size_, static_cast<uint32_t>(sample->size)});
  std::memcpy(sample->data, read_buffer_.data(), length);
  sample->actual = static_cast<long>(length);
  last_delivered_ = m_nCurSamplePos;
  ++m_nCurSamplePos;
  const REFERENCE_TIME at = static_cast<REFERENCE_TIME>(time_ms) * 10000;
  // A sample from the stop position on ends the stream: a play range ends where it was set.
  if (at >= m_rtStop && m_rtStop < m_rtDuration) {
    sample->actual = 0;
    return S_FALSE;
  }
  const REFERENCE_TIME start = at < m_rtStart ? 0 : at - m_rtStart;
  const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(clip_->Info().dwDuration) * 10000;
  sample->start = start;
  sample->stop = std::min(start + average_duration_, duration);
  sample->times_set = true;
  return S_OK;
}

HRESULT ClipAudioPin::OnThreadStartPlay() {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  double rate = 1.0;
  {
    std::lock_guard lock(pin_lock_);
    start = m_rtStart;
    stop = m_rtStop;
    rate = m_dRateSeeking;
  }
  DeliverNewSegment(start, stop, rate);
  if (IReferenceClock* clock = clip_->Clock()) {
    REFERENCE_TIME now = 0;
    if (SUCCEEDED(clock->GetTime(&now))) clip_->SetStartTime(now);
  }
  REFERENCE_TIME stream = 0;
  if (FAILED(clip_->StreamTime(&stream))) stream = 0;
  uint32_t position_ms = static_cast<uint32_t>((start + stream) / 10000);
  uint32_t index = 0;
  const HRESULT hr = clip_->Reader()->GetAudioSampleForTime(&position_ms, &index);
  if (FAILED(hr)) {
    DebugTickPrintf("GetAudioSampleForTime() error, %u", static_cast<unsigned>(hr));
    return E_FAIL;
  }
  std::lock_guard lock(pin_lock_);
  m_nCurSamplePos = index;
  DebugTickPrintf("time %u, m_nCurSamplePos %u", position_ms, index);
  return S_OK;
}

HRESULT ClipSourceFilter::Load(const WCHAR* file, const CMediaType*) {
  if (file == nullptr) return E_POINTER;
  std::lock_guard lock(state_lock_);
  if (file_name_ != nullptr) {
    DebugTickPrintf("NULLL file path");
    return kErrOpenFailed;
  }
  const size_t bytes = (std::char_traits<char16_t>::length(file) + 1) * sizeof(WCHAR);
  file_name_ = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (file_name_ == nullptr) {
    DebugTickPrintf(" Null filename buffe");
    return kErrNoMemory;
  }
  std::memcpy(file_name_, file, bytes);
  if (reader_ != nullptr) {
    reader_->UnpreparePlay();
    reader_->Close();
    reader_.reset();
  }
  const std::string name = platform::ToUtf8(file);
  if (CreateAVReader(file, &reader_) != S_OK) {
    DebugTickPrintf("Cannot create the CZYLAVRdr for %s", name.c_str());
    return kErrOpenFailed;
  }
  HRESULT hr = reader_->Open(file);
  if (hr != S_OK) {
    DebugTickPrintf("CZYLAVRdr() open %s Fail %u", name.c_str(), static_cast<unsigned>(hr));
    return kErrOpenFailed;
  }
  m_avFileInfo = AVFileInfo{};
  hr = reader_->GetFileInfo(&m_avFileInfo);
  if (hr != S_OK) {
    DebugTickPrintf("CZYLAVRdr() GetFileInfo() fail %u", static_cast<unsigned>(hr));
    return kErrOpenFailed;
  }
  hr = reader_->PreparePlay();
  if (hr != S_OK) {
    DebugTickPrintf("CZYLAVRdr() PreparePlay() fail %u", static_cast<unsigned>(hr));
    return kErrOpenFailed;
  }
  const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(m_avFileInfo.dwDuration) * 10000;
  if (m_avFileInfo.bHasAudio) {
    std::vector<uint8_t> format(kWaveFormatBytes + reader_->GetAudioConfigSize());
    reader_->GetAudioFormat(format.data());
    WAVEFORMATEX wave{};
    std::memcpy(&wave, format.data(), kWaveFormatBytes);
    if (wave.wFormatTag == 1 && wave.wBitsPerSample != 0) {
      uint32_t max_size = 0;
      uint32_t count = 0;
      reader_->GetAudioMaxSampleSize(&max_size);
      reader_->GetAudioSampleCount(&count);
      auto pin = std::unique_ptr<ClipAudioPin>(new (std::nothrow) ClipAudioPin(this, max_size, count));
      if (pin == nullptr) return kErrOpenFailed;
      pin->SetSeeking(duration);
      streams_.push_back(std::move(pin));
    } else if (!m_avFileInfo.bHasVideo) {
      DebugTickPrintf("m_avFileInfo.bHasVideo => %d", 0);
      return kErrOpenFailed;
    }
  }
  if (streams_.empty()) {
    // No reader built here gives video, so a clip without the audio pin has nothing to play.
    DebugTickPrintf("m_avFileInfo.bHasVideo => %d", static_cast<int>(m_avFileInfo.bHasVideo));
    return kErrOpenFailed;
  }
  has_content_ = reader_->HasContentInfo();
  DebugTickPrintf("File %s, Total Frame %u", name.c_str(), static_cast<unsigned>(m_avFileInfo.dwTotalFrames));
  return S_OK;
}

HRESULT CreateInstance(REFIID iid, void** object) {
  auto* filter = new (std::nothrow) ClipSourceFilter;
  if (filter == nullptr) {
    DebugTickPrintf("CreateInstance() Failed! => 0x%0x", 0);
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}

platform::com::ClassFactory g_factory(CLSID_Clipsource, CreateInstance, platform::media::ModuleObjects());

}  // namespace

platform::media::FilterRegistration SourceRegistration() {
  platform::media::PinRegistration video{u"VideoOut", true, {}};
  for (const GUID& sub : {SUBTYPE_MPEG4_VIDEO, SUBTYPE_H263, SUBTYPE_VIDEO_OT127, SUBTYPE_VIDEO_8, MEDIASUBTYPE_MJPG}) {
    video.types.push_back({MEDIATYPE_Video, sub});
  }
  platform::media::PinRegistration audio{u"AudioOut", true, {}};
  for (const GUID& sub : {tonedecode::MEDIASUBTYPE_Qcelp, tonedecode::MEDIASUBTYPE_AmrNb, tonedecode::MEDIASUBTYPE_AmrWb,
                          tonedecode::MEDIASUBTYPE_AacSbr, tonedecode::MEDIASUBTYPE_AacSbr2, MEDIASUBTYPE_PCM}) {
    audio.types.push_back({MEDIATYPE_Audio, sub});
  }
  return {CLSID_Clipsource, u"ZYL Source Filter2", kSourceMerit, {video, audio}};
}

}  // namespace clipsource

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return clipsource::g_factory.GetClassObject(clsid, iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return platform::media::ModuleObjects() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  const HRESULT hr = platform::com::RegisterInprocServer(clipsource::CLSID_Clipsource, u"ZYL Source Filter2",
                                                         u"\\Windows\\Clipsource.dll", u"Both");
  if (FAILED(hr)) return hr;
  return platform::media::RegisterFilter(clipsource::SourceRegistration());
}

extern "C" HRESULT DllUnregisterServer() {
  const HRESULT filter = platform::media::UnregisterFilter(clipsource::CLSID_Clipsource);
  const HRESULT server = platform::com::UnregisterInprocServer(clipsource::CLSID_Clipsource);
  return FAILED(filter) ? filter : server;
}
