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

// Gives the subtype that the audio pin offers for the reader's codec code. A code added here must
// also go into the list in ClipAudioPin::CheckMediaType, or the pin will refuse the type it offers
// itself.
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

inline constexpr GUID SUBTYPE_REAL_VIDEO = {0x7ACF90A2, 0xCFAB, 0x4DDC, {0xB2, 0x5B, 0xA3, 0xC0, 0xC3, 0x36, 0x2F, 0xCE}};

// Code 7, like any other unlisted code, gives GUID_NULL, which tells the caller that there is no
// subtype for it. ClipVideoPin::CheckMediaType keeps its own list of these codes, and the two have
// to agree.
GUID VideoSubtype(uint32_t code) {
  switch (code) {
    case 1: return MEDIASUBTYPE_MJPG;
    case 2: return SUBTYPE_MPEG4_VIDEO;
    case 3: return SUBTYPE_H263;
    case 4: return SUBTYPE_VIDEO_OT127;
    case 5: return MEDIASUBTYPE_RGB24;
    case 6: return MEDIASUBTYPE_RGB565;
    case 8: return SUBTYPE_VIDEO_8;
    case 9: return SUBTYPE_REAL_VIDEO;
    default: return GUID_NULL;
  }
}

void LogGuid(const GUID& g) {
  DebugTickPrintf("(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", static_cast<unsigned>(g.Data1), g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
}

class ClipSourceFilter;

// CSourceStream with CSourceSeeking under the pin's own lock, and the pin's quality control.
class SeekingSourceStream : public platform::media::CSourceStream, public platform::media::CSourceSeeking,
                            public IQualityControl {
 public:
  SeekingSourceStream(ClipSourceFilter* filter, std::u16string name);

  // Several bases bring their own IUnknown methods. Forwarding them all to CBasePin keeps one
  // reference count and one identity whichever interface a caller holds.
  HRESULT QueryInterface(REFIID iid, void** object) override { return CBasePin::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // The casts matter: with several base classes each interface lies at its own address within
    // the object. The reference added below belongs to the caller.
    if (iid == IID_IMediaSeeking) {
      *object = static_cast<IMediaSeeking*>(this);
    } else if (iid == IID_IQualityControl) {
      *object = static_cast<IQualityControl*>(this);
    } else {
      return E_NOINTERFACE;
    }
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
  HRESULT ChangeStart() override { return Restart(true); }
  // Restarts the loop without calling OnStartMoved, so a new stop position does not mark the next
  // video frame as a discontinuity.
  HRESULT ChangeStop() override { return Restart(false); }
  // There is nothing to restart for a rate, since SetRate refuses to change it.
  HRESULT ChangeRate() override { return S_OK; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }

 protected:
  // Puts a new position into effect. With no thread there is nothing to flush, and
  // OnThreadStartPlay will read the positions when the loop first runs; only the hook for a moved
  // start has to be called.
  HRESULT Restart(bool start_moved) {
    if (!ThreadExists()) {
      if (start_moved) OnStartMoved();
      return S_OK;
    }
    // The flush comes before the stop because the loop may be blocked in a downstream call, which
    // the flush releases. It must end before the loop runs again, or downstream would go on
    // rejecting samples.
    DeliverBeginFlush();
    StopDelivery();
    DeliverEndFlush();
    // Called while the loop is stopped, so the first sample of the new run already sees the
    // change.
    if (start_moved) OnStartMoved();
    RunDelivery();
    return S_OK;
  }
  // A new start position, before the loop runs again.
  virtual void OnStartMoved() {}

  // The buffers of the connection's sample size on the allocator (under the pin lock): the
  // allocator's failure, or E_FAIL logged as `short_message` when it gives less.
  HRESULT SetBuffers(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, const char* short_message) {
    // The request is only ever raised: 4096 asked for with a sample size of 6000 becomes 6000,
    // while 8000 stays 8000.
    request->cbBuffer = std::max<long>(request->cbBuffer, static_cast<long>(mt_.lSampleSize));
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(*request, &actual);
    if (FAILED(hr)) {
      DebugTickPrintf("hr = %x", static_cast<unsigned>(hr));
      return hr;
    }
    // SetProperties can succeed and still grant less than was asked, so the granted values are
    // checked too. More or larger buffers than requested are fine.
    if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers) {
      DebugTickPrintf("%s", short_message);
      return E_FAIL;
    }
    return S_OK;
  }
  // The new segment from the seeking positions, the filter's start aligned with its clock; the
  // positions used.
  void StartSegment(REFERENCE_TIME* start, REFERENCE_TIME* stop);

  // Shared with CSourceSeeking, so that a seek and the delivery loop do not touch the positions at
  // the same time. It is recursive, so a method holding it may call another that takes it.
  std::recursive_mutex pin_lock_;
  // In 100 ns units, like the other REFERENCE_TIME values. The video pin gets it from its
  // constructor, the audio pin works it out in GetMediaType.
  REFERENCE_TIME average_duration_ = 0;
  uint32_t max_sample_size_ = 0;
  // Not owned. The filter holds the pins in streams_ and clears that list in its destructor, so it
  // outlives them.
  ClipSourceFilter* clip_;
};

// Delivers the clip's sound one sample at a time. Each sample is read into read_buffer_ and then
// copied to the connection's buffer, so the reader can be offered its full largest size whatever
// the allocator gave. OnThreadStartPlay picks the position and FillBuffer moves it on by one.
class ClipAudioPin final : public SeekingSourceStream {
 public:
  ClipAudioPin(ClipSourceFilter* filter, uint32_t max_size, uint32_t count)
      : SeekingSourceStream(filter, u"AudioOut"), count_(count) {
    max_sample_size_ = max_size;
  }

  // Late sound is not skipped: the pin turns quality messages down, and only the video pin acts on
  // them.
  HRESULT Notify(IBaseFilter*, Quality) override { return E_FAIL; }

  using CBasePin::GetMediaType;
  // Declaring this overload would hide the base's positional one, which the using line above
  // brings back into view.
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
  // Counted from 1, so a value equal to count_ is still a valid sample and the first one past it
  // ends the stream.
  uint32_t m_nCurSamplePos = 1;
  // Index of the last sample read, which lets FillBuffer notice a jump. Zero means none yet, so a
  // start at sample 1 counts as continuous.
  uint32_t last_delivered_ = 0;
  std::vector<uint8_t> read_buffer_;
};

// Delivers the clip's frames, reading straight into the connection's buffer. A seek may start
// decoding at an earlier key frame and mark the frames before the target as preroll, and Notify
// may move current_ ahead to a later key frame when the renderer falls behind. These paths share
// current_, next_key_ and the times below under pin_lock_.
class ClipVideoPin final : public SeekingSourceStream {
 public:
  ClipVideoPin(ClipSourceFilter* filter, REFERENCE_TIME average, uint32_t max_size)
      : SeekingSourceStream(filter, u"VideoOut") {
    average_duration_ = average;
    max_sample_size_ = max_size;
  }

  HRESULT Notify(IBaseFilter* sender, Quality quality) override;

  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckMediaType(const CMediaType& type) override;
  HRESULT DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(CMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;

 protected:
  // The first frame after a seek is a discontinuity.
  void OnStartMoved() override {
    std::lock_guard lock(pin_lock_);
    discontinuity_ = true;
  }

 private:
  uint32_t current_ = 1;  // the next frame to read, 1-based
  // Result of the last forward key frame search in Notify; key_time_ is the time that goes with
  // it.
  uint32_t next_key_ = 0;
  uint32_t target_ = 0;  // frames below it leave as preroll
  bool discontinuity_ = false;
  // Clip time in milliseconds of the key frame Notify found last. Zero makes the next late message
  // search afresh.
  uint32_t key_time_ = 0;
  // Bit 0 turns on the handling of late messages in Notify; GetMediaType sets it.
  uint32_t quality_enabled_ = 0;
  uint32_t start_ms_ = 0;
  uint32_t stop_ms_ = 0;
  uint32_t last_time_ = 0;
};

// Owns the reader, the file name and, through its base, the pins. Load does the whole setup: it
// creates and opens the reader, copies its file information and adds a pin for each usable stream.
// The pins then come back through Reader() and Info() for data, so both must stay valid as long as
// a pin can run.
class ClipSourceFilter final : public platform::media::CSource, public IFileSourceFilter, public IAMMediaContent {
 public:
  ClipSourceFilter() : CSource(CLSID_Clipsource) {}
  ~ClipSourceFilter() override {
    // The order matters: the delivery loops read through reader_, so they are stopped and the pins
    // destroyed before the reader is closed.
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
  // The content interface is offered only once Load has found that the clip has such information;
  // before that a query for it fails.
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
  // Hands out a copy that the caller frees with CoTaskMemFree. Before a file is loaded the name is
  // null and the result still S_OK.
  HRESULT GetCurFile(WCHAR** file, CMediaType*) override {
    if (file == nullptr) return E_POINTER;
    std::lock_guard lock(state_lock_);
    *file = nullptr;
    if (file_name_ != nullptr) {
      // Counts the terminating zero: a name of 5 characters takes 12 bytes.
      const size_t bytes = (std::char_traits<char16_t>::length(file_name_) + 1) * sizeof(WCHAR);
      *file = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
      if (*file != nullptr) std::memcpy(*file, file_name_, bytes);
    }
    return S_OK;
  }

  // Entry 2 is tried only when entry 1 is not there; other failures, such as running out of
  // memory, are returned as they are.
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
    // If the window in front is the player's full-screen window, it is asked to close. The message
    // is posted, not sent, so Stop does not wait for the window to handle it.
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
    // Coming from the stopped state, the monitor is started and then stopped by the next line;
    // from the running state it is only stopped. Either way a pause leaves StopPowerMonitor as the
    // last call made, and Run starts the monitor again.
    if (State() == State_Stopped) reader_->StartPowerMonitor();
    reader_->StopPowerMonitor();
    return CBaseFilter::Pause();
  }
  HRESULT Run(REFERENCE_TIME start) override {
    if (reader_ == nullptr) return NoReader();
    reader_->StartPowerMonitor();
    return CBaseFilter::Run(start);
  }

  // Borrowed pointer, null until Load has created a reader. The filter keeps ownership.
  CZYLAVRdr* Reader() { return reader_.get(); }
  const AVFileInfo& Info() const { return m_avFileInfo; }

 private:
  static HRESULT NoReader() {
    DebugTickPrintf("No CZYLAVRdr object!");
    return kErrOpenFailed;
  }

  // Fetches one text entry in two calls, first for the length and then for the characters, and
  // returns it as a BSTR the caller frees. A negative length means there is no such entry, while a
  // length of 0 gives an empty string.
  HRESULT Content(uint32_t entry, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    if (has_content_ == 0 || reader_ == nullptr) return E_NOTIMPL;
    const int length = reader_->GetContentInfo(entry, nullptr);
    if (length < 0) return E_NOTIMPL;
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[static_cast<size_t>(length) + 1]());
    if (buffer == nullptr) return E_NOTIMPL;
    const int got = reader_->GetContentInfo(entry, buffer.get());
    // The second count is not relied on to match the first: with a length of 5, an answer of 9
    // puts the terminator at index 5, the last element, and a negative answer puts it at 0.
    buffer[static_cast<size_t>(std::clamp(got, 0, length))] = 0;
    *text = SysAllocString(buffer.get());
    return *text == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  AVFileInfo m_avFileInfo{};
  std::unique_ptr<CZYLAVRdr> reader_;
  // Allocated with CoTaskMemAlloc. A non-null value also marks the filter as used, which Load
  // checks.
  WCHAR* file_name_ = nullptr;
  int has_content_ = 0;
};

// Bases are constructed before members, so pin_lock_ does not exist yet when its address is
// passed; the CSourceSeeking constructor must not lock it.
SeekingSourceStream::SeekingSourceStream(ClipSourceFilter* filter, std::u16string name)
    : CSourceStream(filter, std::move(name)), CSourceSeeking(&pin_lock_), clip_(filter) {
  m_dwSeekingCaps |= AM_SEEKING_CanPlayBackwards;
}

void SeekingSourceStream::StartSegment(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  double rate = 1.0;
  {
    // The three values are copied under one lock so that a seek cannot change them halfway. The
    // lock is released before DeliverNewSegment calls into the next filter.
    std::lock_guard lock(pin_lock_);
    *start = m_rtStart;
    *stop = m_rtStop;
    rate = m_dRateSeeking;
  }
  DeliverNewSegment(*start, *stop, rate);
  if (IReferenceClock* clock = clip_->Clock()) {
    REFERENCE_TIME now = 0;
    // Moving the start time to the present makes stream time count from about zero again, in step
    // with sample times that are relative to the segment start. Without a clock the start time is
    // left alone.
    if (SUCCEEDED(clock->GetTime(&now))) clip_->SetStartTime(now);
  }
}

// Builds the type from the reader's file information: a wave header, then the reader's extra
// configuration bytes. It also sets average_duration_, which FillBuffer uses for the end times of
// samples.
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
  // The tag stays 1 for compressed sound too; the subtype is what tells the decoder which codec it
  // gets.
  wave.wFormatTag = 1;
  wave.nChannels = info.wChannels;
  wave.nSamplesPerSec = info.dwSampleRate;
  // A reader may leave the sample width at 0. It is taken as 8 bits, so that one channel gives a
  // block of 1 byte and not 0.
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
  // Leaves room for the decoder configuration on top of the largest sample. SetBuffers later uses
  // this as the minimum buffer size.
  type->lSampleSize = max_sample_size_ + config;
  type->format = std::move(format);
  // The division is done in whole milliseconds: 10010 ms over 500 samples gives 20 ms, that is
  // 200000 units. A count of 0 is taken as 1 to avoid dividing by zero.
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
  // Accepts the subtype of any codec in the list, not just that of the loaded clip.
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
  const HRESULT hr = SetBuffers(allocator, request, "size is not correct");
  if (hr != S_OK) return hr;
  // Allocated on the first connection and kept for later ones. It gets at least 1 byte because
  // FillBuffer takes an empty buffer to mean that this step has not been done.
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

// Reads the sample at the current position, copies it out and stamps it relative to the segment
// start. S_FALSE is how a source stream reports its end, so a read error also finishes the stream
// and does not raise a failure.
HRESULT ClipAudioPin::FillBuffer(CMediaSample* sample) {
  if (sample == nullptr || read_buffer_.empty()) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  sample->actual = 0;
  if (sample->data == nullptr) {
    DebugTickPrintf("pDecompBuf is NULL");
    return S_FALSE;
  }
  if (m_nCurSamplePos > count_) return S_FALSE;
  // After sample 12, sample 13 is continuous, but a seek to 40 differs from 13 and sets the flag.
  sample->discontinuity = m_nCurSamplePos != last_delivered_ + 1;
  // Goes in as the room available and comes back as the bytes read.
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
  // For a segment starting at 5000 ms, a sample at 5020 ms starts at 20 ms, or 200000 units. One
  // that begins before the segment is set to 0, since the difference would be negative.
  const REFERENCE_TIME start = at < m_rtStart ? 0 : at - m_rtStart;
  const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(clip_->Info().dwDuration) * 10000;
  sample->start = start;
  sample->stop = std::min(start + average_duration_, duration);
  sample->times_set = true;
  return S_OK;
}

// Chooses the first sample of a run: the segment start plus the stream time already elapsed, so
// that sound joins where playback now stands. With a start of 50000000 units and 200000 elapsed,
// the reader is asked for 5020 ms.
HRESULT ClipAudioPin::OnThreadStartPlay() {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  StartSegment(&start, &stop);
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

// The pin offers exactly one type, at position 0. Besides building it, the call resets the pin's
// timing fields and turns on quality handling.
HRESULT ClipVideoPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) {
    DebugTickPrintf("E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (position > 0) {
    DebugTickPrintf("VFW_S_NO_MORE_ITEMS");
    return VFW_S_NO_MORE_ITEMS;
  }
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  CZYLAVRdr* reader = clip_->Reader();
  const AVFileInfo& info = clip_->Info();
  const uint32_t extra = reader->GetVideoConfigSize();
  std::vector<uint8_t> format;
  try {
    format.assign(sizeof(VIDEOINFOHEADER) + extra, 0);
  } catch (const std::bad_alloc&) {
    DebugTickPrintf("E_OUTOFMEMORY");
    return E_OUTOFMEMORY;
  }
  if (extra > 0) reader->GetVideoConfig(format.data() + sizeof(VIDEOINFOHEADER), extra);
  // Worked example for the rate below: 176 by 144 with 150 frames in 10000 ms gives 25344 *
  // 2400000 / 10000 = 6082560 bits per second. The product before the division does not fit in 32
  // bits, hence the 64-bit operands.
  VIDEOINFOHEADER header{};
  // The rate of 16-bit pixels at the clip's frame rate.
  header.dwBitRate = info.dwDuration == 0 ? 0
                     : static_cast<uint32_t>(uint64_t{info.wWidth} * info.wHeight * (uint64_t{info.dwTotalFrames} * 16000) /
                                             info.dwDuration);
  // CheckMediaType compares this value exactly, so a type that changes it is refused.
  header.AvgTimePerFrame = average_duration_;
  header.bmiHeader.biSize = 40;
  header.bmiHeader.biWidth = info.wWidth;
  header.bmiHeader.biHeight = info.wHeight;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 16;
  std::memcpy(format.data(), &header, sizeof(header));
  uint32_t config = 0;
  reader->GetVideoDecoderConfigData(nullptr, &config);
  type->majortype = MEDIATYPE_Video;
  type->subtype = VideoSubtype(info.dwVideoCodec);
  type->formattype = FORMAT_VideoInfo;
  type->bFixedSizeSamples = true;
  type->lSampleSize = max_sample_size_ + config;
  type->format = std::move(format);
  start_ms_ = 0;
  stop_ms_ = info.dwDuration;
  last_time_ = 0;
  quality_enabled_ |= 1;
  return S_OK;
}

HRESULT ClipVideoPin::CheckMediaType(const CMediaType& type) {
  std::lock_guard lock(pin_lock_);
  if (!(type.majortype == MEDIATYPE_Video)) {
    DebugTickPrintf("E_FAIL, not a video type");
    return E_FAIL;
  }
  LogGuid(type.subtype);
  bool known = false;
  for (uint32_t code : {2u, 3u, 4u, 8u, 1u, 6u, 5u, 9u}) known |= type.subtype == VideoSubtype(code);
  if (!known) {
    DebugTickPrintf("E_FAIL, not a video subtype");
    return E_FAIL;
  }
  if (!(type.formattype == FORMAT_VideoInfo) || type.format.size() < sizeof(VIDEOINFOHEADER)) return E_FAIL;
  // Copied out, not cast in place, because the format block is plain bytes; the size test above
  // makes sure there is a whole header to copy.
  VIDEOINFOHEADER header{};
  std::memcpy(&header, type.format.data(), sizeof(header));
  if (header.AvgTimePerFrame != average_duration_) {
    DebugTickPrintf("CheckMediaType(), E_FAIL, not a valid frame rate");
    return E_FAIL;
  }
  // Frames count from 1, so 0 lies below any key frame and OnThreadStartPlay will not mistake it
  // for a decoding position it can continue from.
  current_ = 0;
  return S_OK;
}

HRESULT ClipVideoPin::DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  if (request->cBuffers == 0) request->cBuffers = 1;
  if (mt_.lSampleSize == 0) {
    DebugTickPrintf("E_FAIL, size is zero");
    return E_FAIL;
  }
  // Failures of the allocator are all reported as E_FAIL here, whereas the audio pin passes the
  // allocator's own code on.
  return SetBuffers(allocator, request, "E_FAIL, size is not correct") == S_OK ? S_OK : E_FAIL;
}

HRESULT ClipVideoPin::FillBuffer(CMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  std::lock_guard lock(pin_lock_);
  sample->actual = 0;
  if (sample->data == nullptr) {
    DebugTickPrintf("pDecompBuf is NULL");
    return S_FALSE;
  }
  const AVFileInfo& info = clip_->Info();
  if (current_ > info.dwTotalFrames) {
    DebugTickPrintf("End of Video stream");
    return S_FALSE;
  }
  // The sample's buffer holds the connection's sample size, at least the reader's largest frame.
  uint32_t length = std::min<uint32_t>(max_sample_size_, static_cast<uint32_t>(sample->size));
  uint32_t time_ms = 0;
  const HRESULT hr = clip_->Reader()->ReadZovadUource(current_, sample->data, &length, &time_ms);
  if (hr != S_OK) {
    DebugTickPrintf("ReadZovadUource() error 0x%X", static_cast<unsigned>(hr));
    sample->actual = 0;
    return S_FALSE;
  }
  // A frame from the stop position on ends the stream: a play range ends where it was set.
  if (static_cast<REFERENCE_TIME>(time_ms) * 10000 >= m_rtStop && m_rtStop < m_rtDuration) return S_FALSE;
  sample->actual = static_cast<long>(length);
  last_time_ = time_ms;
  // For a segment starting at 5000 ms, a frame at 5100 ms starts at 1000000 units. Preroll frames
  // before the start would wrap around in unsigned arithmetic, so they get 0.
  const REFERENCE_TIME start = time_ms < start_ms_ ? 0 : static_cast<REFERENCE_TIME>(time_ms - start_ms_) * 10000;
  sample->start = start;
  sample->stop = start + average_duration_;
  sample->times_set = true;
  // Stays 0 if the query leaves it untouched, in which case the frame is delivered without the
  // sync mark.
  int key = 0;
  clip_->Reader()->IsVideoKeySample(current_, &key);
  sample->sync_point = key != 0;
  // Every frame below the target decodes as preroll (the frame just before it too).
  sample->preroll = current_ < target_;
  ++current_;
  sample->discontinuity = false;
  // The first frame after a seek goes out without times, as it may be a preroll frame from before
  // the new start. The flag is cleared here, so only that one frame is marked.
  if (discontinuity_) {
    sample->start = sample->stop = 0;
    sample->times_set = false;
    sample->discontinuity = true;
    discontinuity_ = false;
  }
  return S_OK;
}

// Turns the segment start into a frame to read from. A key frame can be shown at once; for any
// other frame decoding has to begin at an earlier key frame, and target_ records where preroll
// ends.
HRESULT ClipVideoPin::OnThreadStartPlay() {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  StartSegment(&start, &stop);
  std::lock_guard lock(pin_lock_);
  // Zero means no preroll, because no frame number is below it.
  target_ = 0;
  start_ms_ = static_cast<uint32_t>(start / 10000);
  stop_ms_ = static_cast<uint32_t>(stop / 10000);
  CZYLAVRdr* reader = clip_->Reader();
  uint32_t index = 0;
  HRESULT hr = reader->GetZovadUampleForTime(start_ms_, &index);
  if (FAILED(hr)) {
    DebugTickPrintf("GetZovadUampleForTime() error, 0x%X", static_cast<unsigned>(hr));
    return E_FAIL;
  }
  int key = 0;
  hr = reader->IsVideoKeySample(index, &key);
  if (FAILED(hr)) {
    DebugTickPrintf("IsVideoKeySample() error, 0x%X", static_cast<unsigned>(hr));
    return E_FAIL;
  }
  if (key != 0) {
    current_ = next_key_ = index;
  } else {
    // With a target of 25 and a key frame at 20, a current_ of 22 is kept, while 3 or 40 is
    // replaced by 20. In each case the frames before 25 are marked as preroll.
    uint32_t key_index = 0;
    uint32_t key_ms = 0;
    hr = reader->GetVideoNextKeySample(index, &key_index, &key_ms, 0);
    if (FAILED(hr)) {
      DebugTickPrintf("GetVideoNextKeySample(FALSE) error, 0x%X", static_cast<unsigned>(hr));
      return E_FAIL;
    }
    // Decoding already between the key frame and the target goes on from where it is.
    if (!(key_index <= current_ && current_ <= index)) current_ = key_index;
    target_ = index;
  }
  // Forgets the key frame found for the old position; otherwise Notify would compare late times
  // with a key frame from elsewhere in the clip.
  key_time_ = 0;
  last_time_ = 0;
  return S_OK;
}

// Catches up when the renderer reports late frames by skipping ahead to the next key frame, the
// only kind decoding can resume from. Frames that are early or on time change nothing.
HRESULT ClipVideoPin::Notify(IBaseFilter*, Quality quality) {
  std::lock_guard lock(pin_lock_);
  if ((quality_enabled_ & 1) == 0 || quality.late <= 0) return S_OK;
  const uint32_t late = static_cast<uint32_t>(quality.late / 10000);
  // The key frame already found is still further ahead than the delay reaches, so skipping to it
  // would overshoot and no new search is needed.
  if (uint64_t{last_time_} + late < key_time_) return S_OK;
  uint32_t key_ms = 0;
  const HRESULT hr = clip_->Reader()->GetVideoNextKeySample(current_, &next_key_, &key_ms, 1);
  if (FAILED(hr)) {
    DebugTickPrintf("GetVideoNextKeySample(TRUE) error, 0x%X", static_cast<unsigned>(hr));
    return E_FAIL;
  }
  key_time_ = key_ms;
  // With the last frame at 1000 ms and a key frame at 1200, a delay of 300 covers the gap of 200
  // and jumps; a delay of 100 does not. The first test keeps the unsigned subtraction from
  // wrapping.
  if (key_time_ >= last_time_ && late >= key_time_ - last_time_) current_ = next_key_;
  return S_OK;
}

// Sets the filter up in a fixed order, each step relying on the one before: create the reader,
// open it, copy its information, prepare it for play, then ask for sizes and counts to build the
// pins. The state lock is held throughout.
HRESULT ClipSourceFilter::Load(const WCHAR* file, const CMediaType*) {
  if (file == nullptr) return E_POINTER;
  std::lock_guard lock(state_lock_);
  // A filter takes one file in its life; a second call is refused once a name is stored.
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
  if (m_avFileInfo.bHasVideo) {
    // For 10000 ms and 150 frames this is 100000000 / 150 = 666666 units. A clip with no frame
    // count gets 0, which avoids the division by zero.
    const REFERENCE_TIME per_frame = m_avFileInfo.dwTotalFrames == 0 ? 0 : duration / m_avFileInfo.dwTotalFrames;
    uint32_t max_size = 0;
    reader_->GetVideoMaxSampleSize(&max_size);
    auto pin = std::unique_ptr<ClipVideoPin>(new (std::nothrow) ClipVideoPin(this, std::max<REFERENCE_TIME>(per_frame, 0),
                                                                            max_size));
    if (pin == nullptr) return kErrOpenFailed;
    pin->SetSeeking(duration);
    streams_.push_back(std::move(pin));
  }
  if (m_avFileInfo.bHasAudio) {
    std::vector<uint8_t> format(kWaveFormatBytes + reader_->GetAudioConfigSize());
    reader_->GetAudioFormat(format.data());
    WAVEFORMATEX wave{};
    std::memcpy(&wave, format.data(), kWaveFormatBytes);
    // Sound without a sample width gets no pin. That fails the load only if the clip has no video
    // either; otherwise the pictures play alone.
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
    DebugTickPrintf("m_avFileInfo.bHasVideo => %d", 0);
    return kErrOpenFailed;
  }
  // Set as the last step, so the content interface appears only after a successful load.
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
  // The query adds the caller's reference and Release drops the one from creation. If the query
  // fails, that Release destroys the filter.
  const HRESULT hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}

// Shares the object counter with DllCanUnloadNow, which lets the library go only when the count is
// zero.
platform::com::ClassFactory g_factory(CLSID_Clipsource, CreateInstance, platform::media::ModuleObjects());

}  // namespace

// The registered lists are shorter than what the pins accept: video leaves out the two RGB
// subtypes and SUBTYPE_REAL_VIDEO, audio leaves out Evrc and RealAudio.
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
  // The filter is registered only after its class, so a filter entry is not added for a class that
  // could not be registered.
  if (FAILED(hr)) return hr;
  return platform::media::RegisterFilter(clipsource::SourceRegistration());
}

// Both removals are attempted even if the first fails, so one missing entry does not keep the
// other in place. When both fail, the filter's error is the one returned.
extern "C" HRESULT DllUnregisterServer() {
  const HRESULT filter = platform::media::UnregisterFilter(clipsource::CLSID_Clipsource);
  const HRESULT server = platform::com::UnregisterInprocServer(clipsource::CLSID_Clipsource);
  return FAILED(filter) ? filter : server;
}
