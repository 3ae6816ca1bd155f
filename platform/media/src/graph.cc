// The filter graph: filters and their connections, rendering by merit, state changes downstream
// first, positions, events and volume.
#include "platform/media/graph.h"

#include <algorithm>
#include <deque>
#include <new>

#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/media/filter_registration.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace platform::media {

namespace {

// Real time a pause from a stop waits for the renderers to cue.
constexpr DWORD kCueMs = 20000;

// A reference held for the scope.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns, without an AddRef.
  explicit Ref(T* held) : held_(held) {}
  ~Ref() {
    if (held_ != nullptr) held_->Release();
  }
  // A copy would release the same reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return held_; }
  T* operator->() const { return held_; }
  // For calls that hand back a reference through a pointer. It overwrites held_ without releasing
  // it, so the Ref must be empty.
  T** out() { return &held_; }
  explicit operator bool() const { return held_ != nullptr; }

 private:
  T* held_ = nullptr;
};

// Asks for pins by index until GetPin stops returning S_OK. The pins returned keep the reference
// GetPin gave, so callers hand the vector to ReleaseAll.
std::vector<IPin*> Pins(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<IPin*> pins;
  for (int i = 0;; ++i) {
    IPin* pin = nullptr;
    if (filter->GetPin(i, &pin) != S_OK) break;
    if (pin->Direction() == direction) {
      pins.push_back(pin);
    } else {
      pin->Release();
    }
  }
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* pin : pins) pin->Release();
  pins.clear();
}

// ConnectedTo also hands out a reference to the peer, which is dropped at once because just the
// yes or no matters.
bool Connected(IPin* pin) {
  IPin* peer = nullptr;
  if (pin->ConnectedTo(&peer) != S_OK) return false;
  peer->Release();
  return true;
}

// The host clock as the graph's reference clock; its own object, as the filters hold it.
class SystemClock final : public IReferenceClock {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IReferenceClock) {
      *object = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    // Uses the local count, since refs_ no longer exists after the delete.
    return static_cast<ULONG>(left);
  }
  // REFERENCE_TIME counts units of 100 ns, so microseconds are multiplied by ten: 1,500 us becomes
  // 15,000.
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    *time = static_cast<REFERENCE_TIME>(platform::MonotonicUs()) * 10;
    return S_OK;
  }

 private:
  LONG refs_ = 1;
};

// Two locks divide the state. mutex_ guards the filters, the graph state and the stream times;
// event_mutex_ guards the event queue, the notify window and the completion counts, so Notify and
// GetEvent work without mutex_. PauseLocked takes event_mutex_ while holding mutex_, so code that
// holds event_mutex_ must not go on to take mutex_.
class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IMediaEventEx,
                          public IBasicAudio,
                          public IMediaEventSink {
 public:
  FilterGraph() = default;
  ~FilterGraph() {
    // Filters stop before they are taken apart, and the graph's clock reference goes last, after
    // RemoveFilter has detached the clock from each of them.
    Stop();
    while (!filters_.empty()) RemoveFilter(filters_.back().filter);
    for (auto& event : events_) FreeEventParams(event.code, event.param1, event.param2);
    clock_->Release();
  }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** object) override {
    // Each interface is a separate base with its own address, hence the casts. IUnknown is
    // answered through the IGraphBuilder base each time, so callers can compare identities.
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder) {
      *object = static_cast<IGraphBuilder*>(this);
    } else if (iid == IID_IMediaControl) {
      *object = static_cast<IMediaControl*>(this);
    } else if (iid == IID_IMediaSeeking) {
      *object = static_cast<IMediaSeeking*>(this);
    } else if (iid == IID_IMediaPosition) {
      *object = static_cast<IMediaPosition*>(this);
    } else if (iid == IID_IMediaEventEx) {
      *object = static_cast<IMediaEventEx*>(this);
    } else if (iid == IID_IBasicAudio) {
      *object = static_cast<IBasicAudio*>(this);
    } else if (iid == IID_IMediaEventSink) {
      *object = static_cast<IMediaEventSink*>(this);
    } else if (iid == IID_IReferenceClock) {
      // The clock, like the renderer below, counts the reference on its own object, so these
      // branches return before the graph's AddRef.
      return clock_->QueryInterface(iid, object);
    } else if (iid == IID_IVideoWindow || iid == IID_IBasicVideo) {
      return RendererInterface(iid, object);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // ---- IGraphBuilder ----
  HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) override {
    if (filter == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    // Adding a filter twice changes nothing and takes no second reference. S_FALSE still passes
    // SUCCEEDED.
    if (Find(filter) != filters_.end()) return S_FALSE;
    // This reference backs the pointer in filters_ until RemoveFilter releases it. Joining hands
    // the filter the sink through which its events reach Notify.
    filter->AddRef();
    filter->JoinFilterGraph(static_cast<IMediaEventSink*>(this), name);
    filter->SetSyncSource(clock_);
    filters_.push_back({filter});
    return S_OK;
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard lock(mutex_);
    auto it = Find(filter);
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    // The filter stops first, so that it is not streaming while its pins come apart.
    filter->Stop();
    for (PIN_DIRECTION direction : {PINDIR_INPUT, PINDIR_OUTPUT}) {
      auto pins = Pins(filter, direction);
      for (IPin* pin : pins) {
        IPin* peer = nullptr;
        if (pin->ConnectedTo(&peer) == S_OK) {
          // Both ends are disconnected, as each pin keeps its own side of the connection. This
          // also frees the peer for another attempt, which ThroughTransform relies on.
          peer->Disconnect();
          peer->Release();
        }
        pin->Disconnect();
      }
      ReleaseAll(pins);
    }
    filters_.erase(it);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    // Last, because this may be the final reference and the calls above still use the filter.
    filter->Release();
    return S_OK;
  }

  IBaseFilter* FilterAt(int index) override {
    std::lock_guard lock(mutex_);
    // The pointer is borrowed, with no AddRef, and is backed by the graph's reference while the
    // filter stays in. An index out of range gives null.
    return index >= 0 && static_cast<size_t>(index) < filters_.size() ? filters_[static_cast<size_t>(index)].filter : nullptr;
  }

  HRESULT ConnectDirect(IPin* out, IPin* in, const CMediaType* type) override {
    if (out == nullptr || in == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    return out->Connect(in, type);
  }

  HRESULT Connect(IPin* out, IPin* in) override {
    if (out == nullptr || in == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
    // A single transform may stand between the two pins, since its output has to connect straight
    // to `in`.
    return ThroughTransform(out, [&](IPin* transform_out) { return transform_out->Connect(in, nullptr); });
  }

  HRESULT Render(IPin* out) override {
    if (out == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    return RenderPin(out, 0);
  }

  HRESULT RenderFile(const WCHAR* file, const WCHAR*) override {
    IBaseFilter* source = nullptr;
    HRESULT hr = AddSourceFilter(file, file, &source);
    if (FAILED(hr)) return hr;
    // Takes over the reference AddSourceFilter returned; the graph holds another of its own.
    Ref<IBaseFilter> held(source);
    std::lock_guard lock(mutex_);
    auto pins = Pins(source, PINDIR_OUTPUT);
    bool any = false;
    // The |= does not short-circuit, so each output is tried even after one has succeeded. One
    // rendered stream is enough for S_OK.
    for (IPin* pin : pins) any |= SUCCEEDED(RenderPin(pin, 0));
    ReleaseAll(pins);
    return any ? S_OK : VFW_E_CANNOT_RENDER;
  }

  HRESULT AddSourceFilter(const WCHAR* file, const WCHAR* name, IBaseFilter** filter) override {
    if (file == nullptr || filter == nullptr) return E_POINTER;
    *filter = nullptr;
    const std::u16string path(file);
    const size_t dot = path.rfind(u'.');
    // A backslash after the last dot means the dot belongs to a folder: `a.b\song` has no
    // extension.
    if (dot == std::u16string::npos || path.find(u'\\', dot) != std::u16string::npos) return VFW_E_UNKNOWN_FILE_TYPE;
    // The key name keeps the dot, so `song.mp3` looks under `Extensions\.mp3`.
    const std::u16string text = platform::reg::ReadString(
        HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\" + path.substr(dot), u"Source Filter", u"", 64);
    CLSID clsid{};
    if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid))) return VFW_E_UNKNOWN_FILE_TYPE;
    Ref<IBaseFilter> source;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(source.out()));
    if (FAILED(hr)) return hr;
    Ref<IFileSourceFilter> load(QueryAs<IFileSourceFilter>(source.get(), IID_IFileSourceFilter));
    if (!load) return E_NOINTERFACE;
    // Loading comes before AddFilter, so a file that fails to load leaves the graph unchanged.
    hr = load->Load(file, nullptr);
    if (FAILED(hr)) return hr;
    hr = AddFilter(source.get(), name);
    if (FAILED(hr)) return hr;
    // The Ref drops its reference at the end of the scope, so the caller is given one of its own.
    source->AddRef();
    *filter = source.get();
    return S_OK;
  }

  // ---- IMediaControl ----
  HRESULT Run() override {
    std::lock_guard lock(mutex_);
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
      // Running from a stop passes through pause, so the renderers have been given time to cue
      // before the start time is taken.
      HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
    }
    // With 2 s held in paused_at_ and the clock at 100 s, the start is 98 s; when the clock reads
    // 101 s, stream time is 3 s.
    REFERENCE_TIME now = 0;
    clock_->GetTime(&now);
    // Stream time goes on from where a pause held it.
    run_start_ = now - paused_at_;
    for (IBaseFilter* filter : Downstream()) {
      const HRESULT hr = filter->Run(run_start_);
      if (FAILED(hr)) {
        // Filters already running are stopped too, so the graph is not left half running.
        StopLocked();
        return hr;
      }
    }
    state_ = State_Running;
    return S_OK;
  }

  HRESULT Pause() override {
    std::lock_guard lock(mutex_);
    return PauseLocked();
  }

  HRESULT Stop() override {
    std::lock_guard lock(mutex_);
    StopLocked();
    return S_OK;
  }

  // The timeout is unused: the answer is the last state set, as the wait for cueing happens inside
  // PauseLocked.
  HRESULT GetState(long, long* state) override {
    if (state == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *state = state_;
    return S_OK;
  }

  // ---- IMediaSeeking: the source pins' positions, the running graph's stream time ----
  HRESULT GetCapabilities(DWORD* capabilities) override {
    if (capabilities == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Starts with all bits set and keeps those every seeker has: 7 and 5 leave 5. The current
    // position bit is then added back, because the graph works that out itself from stream time.
    // Without seekers the result is 0.
    auto seekers = Seekers();
    *capabilities = seekers.empty() ? 0 : ~DWORD{0};
    for (IMediaSeeking* s : seekers) {
      DWORD caps = 0;
      s->GetCapabilities(&caps);
      *capabilities &= caps;
    }
    *capabilities |= seekers.empty() ? 0 : AM_SEEKING_CanGetCurrentPos;
    ReleaseSeekers(seekers);
    return S_OK;
  }

  HRESULT GetDuration(LONGLONG* duration) override {
    if (duration == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // The longest stream decides: 180 s of one and 175 s of another give 180 s. Pins that fail to
    // answer are passed over.
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    *duration = 0;
    for (IMediaSeeking* s : seekers) {
      LONGLONG d = 0;
      if (SUCCEEDED(s->GetDuration(&d))) *duration = std::max(*duration, d);
    }
    ReleaseSeekers(seekers);
    return S_OK;
  }

  HRESULT GetStopPosition(LONGLONG* stop) override {
    if (stop == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *stop = StopPosition();
    return S_OK;
  }

  HRESULT GetCurrentPosition(LONGLONG* current) override {
    if (current == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Position is the first seeker's own position plus stream time, capped at the stop position.
    // With that pin at 30 s and 5 s played, the result is 35 s, or 33 s if the stop is at 33 s.
    REFERENCE_TIME stream = paused_at_;
    if (state_ == State_Running) {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      stream = now - run_start_;
    }
    LONGLONG start = 0;
    auto seekers = Seekers();
    if (!seekers.empty()) seekers.front()->GetCurrentPosition(&start);
    ReleaseSeekers(seekers);
    *current = std::min<LONGLONG>(start + std::max<REFERENCE_TIME>(stream, 0), StopPosition());
    return S_OK;
  }

  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override {
    std::lock_guard lock(mutex_);
    auto seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    // Positions change with the streams stopped; the graph then goes back to its state.
    const FILTER_STATE was = state_;
    if (was != State_Stopped) StopLocked();
    HRESULT result = S_OK;
    for (IMediaSeeking* s : seekers) {
      // A failure does not keep the other seekers from being set; the last failure is what the
      // caller gets.
      const HRESULT hr = s->SetPositions(current, current_flags, stop, stop_flags);
      if (FAILED(hr)) result = hr;
    }
    ReleaseSeekers(seekers);
    // The pins now hold the new start, so stream time counts from zero; an old offset would be
    // added on top of it in GetCurrentPosition.
    if ((current_flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) paused_at_ = 0;
    if (was == State_Paused) PauseLocked();
    if (was == State_Running) {
      mutex_.unlock();
      Run();
      mutex_.lock();
    }
    return result;
  }

  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current != nullptr) GetCurrentPosition(current);
    if (stop != nullptr) GetStopPosition(stop);
    return S_OK;
  }
  // GetRate's constant 1.0 depends on other rates being refused here.
  HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
  HRESULT GetRate(double* rate) override {
    if (rate == nullptr) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }

  // ---- IMediaPosition ----
  HRESULT get_Duration(double* seconds) override {
    if (seconds == nullptr) return E_POINTER;
    LONGLONG d = 0;
    // When the call fails, d keeps its 0 and the caller reads 0 seconds along with the error.
    const HRESULT hr = GetDuration(&d);
    *seconds = static_cast<double>(d) / 1e7;
    return hr;
  }
  HRESULT get_CurrentPosition(double* seconds) override {
    if (seconds == nullptr) return E_POINTER;
    LONGLONG p = 0;
    const HRESULT hr = GetCurrentPosition(&p);
    *seconds = static_cast<double>(p) / 1e7;
    return hr;
  }
  HRESULT put_CurrentPosition(double seconds) override {
    // Ten million units make a second, so 2.5 becomes 25,000,000; the cast drops any fraction of a
    // unit.
    LONGLONG p = static_cast<LONGLONG>(seconds * 1e7);
    return SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }

  // ---- IMediaEventEx and IMediaEventSink ----
  HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout_ms) override {
    if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
    std::unique_lock lock(event_mutex_);
    // A negative timeout waits without limit.
    const uint64_t deadline = platform::DeadlineAfterMs(timeout_ms < 0 ? INFINITE : static_cast<uint32_t>(timeout_ms));
    // Several waiters may wake for one event; the test under the lock lets one take it, and the
    // others wait on. E_ABORT means the deadline passed with the queue empty.
    if (!platform::WaitUntil(lock, event_cv_, deadline, [this] { return !events_.empty(); })) return E_ABORT;
    const Event event = events_.front();
    events_.pop_front();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
  }
  // Nothing to free: events are queued with their parameters as they came, and the graph allocates
  // nothing for them.
  HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(HWND__* window, long message, LONG_PTR instance) override {
    // Window, message and instance change under one lock, so Queue never reads a mix of old and
    // new. A null window turns posting off.
    std::lock_guard lock(event_mutex_);
    notify_window_ = window;
    notify_message_ = static_cast<UINT>(message);
    notify_instance_ = instance;
    return S_OK;
  }

  // Renderers' EC_COMPLETE count up to one for the graph, once every renderer has ended.
  HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
    if (code == EC_COMPLETE) {
      // With two renderers the first completion makes 1 < 2 and is swallowed; the second reaches 2
      // and is queued. The lock ends with this block because Queue takes the same mutex, which is
      // not recursive.
      std::lock_guard lock(event_mutex_);
      if (++completes_ < renderers_) return S_OK;
    }
    Queue(code, param1, param2);
    return S_OK;
  }

  // ---- IBasicAudio: the renderers that take a volume ----
  HRESULT put_Volume(long volume) override { return EachAudio([volume](IBasicAudio* a) { return a->put_Volume(volume); }); }
  HRESULT get_Volume(long* volume) override {
    if (volume == nullptr) return E_POINTER;
    return EachAudio([volume](IBasicAudio* a) { return a->get_Volume(volume); });
  }

 private:
  struct Entry {
    IBaseFilter* filter;  // with a reference
  };
  struct Event {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  std::vector<Entry>::iterator Find(IBaseFilter* filter) {
    return std::find_if(filters_.begin(), filters_.end(), [filter](const Entry& e) { return e.filter == filter; });
  }

  // Renders `out` into the graph; `depth` bounds chains of transforms.
  HRESULT RenderPin(IPin* out, int depth) {
    // Depths 0 to 4 pass, so a chain can hold four transforms; the output of a fifth is refused.
    if (depth > 4) return VFW_E_CANNOT_RENDER;
    if (Connected(out)) return VFW_E_ALREADY_CONNECTED;
    // Filters already in the graph are tried first, then registered transforms, and last a new
    // audio renderer. The loop runs on a copy, so a change to filters_ during a Connect call
    // cannot invalidate it.
    for (const Entry& entry : std::vector<Entry>(filters_)) {
      // Keeps a filter from being connected to itself.
      if (entry.filter == out->Filter()) continue;
      auto inputs = Pins(entry.filter, PINDIR_INPUT);
      bool done = false;
      for (IPin* in : inputs) {
        if (!done && !Connected(in) && SUCCEEDED(out->Connect(in, nullptr))) done = true;
      }
      ReleaseAll(inputs);
      if (done) return S_OK;
    }
    // Each transform's output is rendered by the same steps one level deeper. If that fails,
    // ThroughTransform takes the transform out again.
    if (SUCCEEDED(ThroughTransform(out, [&](IPin* transform_out) { return RenderPin(transform_out, depth + 1); }))) {
      return S_OK;
    }
    CMediaType type;
    for (int i = 0; out->GetMediaType(i, &type) == S_OK; ++i) {
      // A renderer is created for PCM audio alone; other types must already have found a filter or
      // a transform above.
      if (!(type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM)) continue;
      Ref<IBaseFilter> renderer(CreateAudioRenderer());
      if (!renderer || FAILED(AddFilter(renderer.get(), u"Audio Renderer"))) return E_OUTOFMEMORY;
      auto inputs = Pins(renderer.get(), PINDIR_INPUT);
      const HRESULT hr = out->Connect(inputs.front(), nullptr);
      ReleaseAll(inputs);
      if (SUCCEEDED(hr)) return S_OK;
      // Undoes the addition, so a failed render leaves no idle renderer behind.
      RemoveFilter(renderer.get());
      // The null type above did not tie the connection to this entry, so one attempt covers the
      // pin.
      break;
    }
    return VFW_E_CANNOT_RENDER;
  }

  // Inserts the first registered transform (by merit) that takes a type of `out` and whose
  // output `onward` connects; the transform is removed again when that fails.
  template <typename Onward>
  HRESULT ThroughTransform(IPin* out, Onward onward) {
    CMediaType type;
    for (int i = 0; out->GetMediaType(i, &type) == S_OK; ++i) {
      // PCM is what the transforms are sought to produce, so a pin offering it gets none for that
      // type. This also keeps a decoder's PCM output from drawing in further transforms.
      if (!(type.majortype == MEDIATYPE_Audio) || type.subtype == MEDIASUBTYPE_PCM) continue;
      for (const FilterRegistration& registered : FindTransforms(type.majortype, type.subtype, MEDIASUBTYPE_PCM)) {
        Ref<IBaseFilter> transform;
        if (FAILED(CoCreateInstance(registered.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(transform.out())))) {
          // A registered filter that cannot be created gives way to the next by merit.
          continue;
        }
        if (FAILED(AddFilter(transform.get(), registered.name.c_str()))) continue;
        auto inputs = Pins(transform.get(), PINDIR_INPUT);
        auto outputs = Pins(transform.get(), PINDIR_OUTPUT);
        // The input is connected first and with the exact type the registration matched, so the
        // transform knows its input before `onward` settles the output. Only the first pin of each
        // direction is used.
        bool done = !inputs.empty() && !outputs.empty() && SUCCEEDED(out->Connect(inputs.front(), &type)) &&
                    SUCCEEDED(onward(outputs.front()));
        ReleaseAll(inputs);
        ReleaseAll(outputs);
        if (done) return S_OK;
        // Removal also disconnects `out`, so the next candidate finds it free.
        RemoveFilter(transform.get());
      }
    }
    return VFW_E_CANNOT_CONNECT;
  }

  // Filters ordered from the renderers up: every filter comes before the ones feeding it.
  std::vector<IBaseFilter*> Downstream() {
    // Works in passes. For source, decoder and renderer added in that order, the first pass takes
    // the renderer, the second the decoder and the third the source. The pointers carry no
    // references, so the caller must hold mutex_ while using them.
    std::vector<IBaseFilter*> order;
    std::vector<IBaseFilter*> left;
    for (const Entry& e : filters_) left.push_back(e.filter);
    while (!left.empty()) {
      bool moved = false;
      for (auto it = left.begin(); it != left.end();) {
        // Ready when every filter its outputs feed is already ordered.
        auto outputs = Pins(*it, PINDIR_OUTPUT);
        bool ready = true;
        for (IPin* pin : outputs) {
          IPin* peer = nullptr;
          if (pin->ConnectedTo(&peer) == S_OK) {
            // An unconnected output does not hold its filter back; just a connected peer that is
            // not yet ordered does.
            if (std::find(order.begin(), order.end(), peer->Filter()) == order.end()) ready = false;
            peer->Release();
          }
        }
        ReleaseAll(outputs);
        if (ready) {
          order.push_back(*it);
          it = left.erase(it);
          moved = true;
        } else {
          ++it;
        }
      }
      // A pass that moves nothing means a loop or a peer outside the graph. The rest is appended
      // as it stands, so the outer loop ends and no filter is left out.
      if (!moved) {
        order.insert(order.end(), left.begin(), left.end());
        break;
      }
    }
    return order;
  }

  int CountRenderers() {
    int count = 0;
    for (const Entry& e : filters_) {
      auto inputs = Pins(e.filter, PINDIR_INPUT);
      auto outputs = Pins(e.filter, PINDIR_OUTPUT);
      const bool has_input = std::any_of(inputs.begin(), inputs.end(), Connected);
      // A renderer here is a filter with a connected input and no output pins. One left
      // unconnected is not counted: it gets no data to finish, and Notify would wait for its
      // completion in vain.
      if (has_input && outputs.empty()) ++count;
      ReleaseAll(inputs);
      ReleaseAll(outputs);
    }
    return count;
  }

  HRESULT PauseLocked() {
    if (state_ == State_Paused) return S_OK;
    if (state_ == State_Running) {
      // Freezes stream time: started at 98 s and paused at clock 103 s, it holds 5 s for the next
      // Run.
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      paused_at_ = now - run_start_;
    } else {
      // A start from stop begins a new round of completions. A pause while running skips this, so
      // renderers that have already ended stay counted. The lock is needed because Notify changes
      // the count without mutex_.
      std::lock_guard lock(event_mutex_);
      completes_ = 0;
      renderers_ = CountRenderers();
    }
    // Read before state_ changes below, as the cueing step depends on where the pause began.
    const bool from_stop = state_ == State_Stopped;
    for (IBaseFilter* filter : Downstream()) {
      const HRESULT hr = filter->Pause();
      if (FAILED(hr)) {
        StopLocked();
        return hr;
      }
    }
    state_ = State_Paused;
    // From a stop, the streams cue: each renderer gets its first sample before the clock runs
    // for them, so playing starts with the data there.
    if (from_stop) {
      // A second loop, after every filter has been paused: a renderer waited for in the first loop
      // would come before its source had started to deliver. The result is not checked, so a
      // filter that does not cue in time does not fail the pause.
      for (IBaseFilter* filter : Downstream()) {
        FILTER_STATE state;
        filter->GetState(kCueMs, &state);
      }
    }
    return S_OK;
  }

  void StopLocked() {
    // Receivers stop before the filters feeding them, so one holding a sample can let go of it
    // before its source is stopped.
    for (IBaseFilter* filter : Downstream()) filter->Stop();
    if (state_ != State_Stopped) paused_at_ = 0;
    state_ = State_Stopped;
  }

  // The output pins that seek (sources' pins), with references.
  std::vector<IMediaSeeking*> Seekers() {
    // QueryAs gives each entry its own reference, which outlasts the release of the pins; callers
    // return them through ReleaseSeekers.
    std::vector<IMediaSeeking*> found;
    for (const Entry& e : filters_) {
      auto outputs = Pins(e.filter, PINDIR_OUTPUT);
      for (IPin* pin : outputs) {
        if (IMediaSeeking* s = QueryAs<IMediaSeeking>(pin, IID_IMediaSeeking)) found.push_back(s);
      }
      ReleaseAll(outputs);
    }
    return found;
  }
  static void ReleaseSeekers(std::vector<IMediaSeeking*>& seekers) {
    for (IMediaSeeking* s : seekers) s->Release();
  }

  LONGLONG StopPosition() {
    auto seekers = Seekers();
    // The furthest stop among the seekers, or 0 when there are none.
    LONGLONG stop = 0;
    for (IMediaSeeking* s : seekers) {
      LONGLONG each = 0;
      if (SUCCEEDED(s->GetStopPosition(&each))) stop = std::max(stop, each);
    }
    ReleaseSeekers(seekers);
    return stop;
  }

  // The video window interfaces are the video renderer's: none in a graph without one.
  HRESULT RendererInterface(REFIID iid, void** object) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : filters_) {
      // The first filter that answers wins, and the reference it returns goes straight to the
      // caller.
      if (SUCCEEDED(e.filter->QueryInterface(iid, object))) return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  template <typename Fn>
  HRESULT EachAudio(Fn fn) {
    std::lock_guard lock(mutex_);
    // Stays E_NOTIMPL when no filter takes a volume. With several, each is called and the last
    // one's result is returned, so get_Volume ends with the value written last.
    HRESULT result = E_NOTIMPL;
    for (const Entry& e : filters_) {
      Ref<IBasicAudio> audio(QueryAs<IBasicAudio>(e.filter, IID_IBasicAudio));
      if (audio) result = fn(audio.get());
    }
    return result;
  }

  void Queue(long code, LONG_PTR param1, LONG_PTR param2) {
    // The notify settings are copied under the lock and the message is posted after it is
    // released. The event is queued first, so a window that reacts to the message can already
    // fetch it with GetEvent.
    HWND window = nullptr;
    UINT message = 0;
    LONG_PTR instance = 0;
    {
      std::lock_guard lock(event_mutex_);
      events_.push_back({code, param1, param2});
      event_cv_.notify_all();
      window = notify_window_;
      message = notify_message_;
      instance = notify_instance_;
    }
    if (window != nullptr) PostMessage(window, message, 0, instance);
  }

  // Starts at one for the creator, whose Release ends that share.
  LONG refs_ = 1;
  IReferenceClock* clock_ = new SystemClock;
  // Recursive because locked methods call public ones that lock again, as RenderPin does with
  // AddFilter and RemoveFilter.
  std::recursive_mutex mutex_;
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  // Clock time at which stream time is zero; meaningful while running, and set anew by each Run
  // that starts the filters.
  REFERENCE_TIME run_start_ = 0;
  REFERENCE_TIME paused_at_ = 0;  // stream time held while paused

  std::mutex event_mutex_;
  std::condition_variable event_cv_;
  std::deque<Event> events_;
  HWND notify_window_ = nullptr;
  UINT notify_message_ = 0;
  LONG_PTR notify_instance_ = 0;
  // Completions seen since the last start from stop, compared in Notify with renderers_, the
  // number counted at that start. Both are guarded by event_mutex_.
  int completes_ = 0;
  int renderers_ = 0;
};

}  // namespace

// The caller owns the first reference and gives it back with Release. Null means the graph object
// could not be allocated.
IGraphBuilder* CreateFilterGraph() { return new (std::nothrow) FilterGraph; }

}  // namespace platform::media
