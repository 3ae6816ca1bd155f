/*
 * Implements the base classes of a filter graph: connecting pins, filter states and clock, buffer
 * allocation, threaded sources, seeking, and filters that transform samples. A connection starts
 * at an output pin, which agrees on a media type with the receiver and then sizes its allocator. A
 * source stream's worker thread fills buffers and delivers them, and each Receive runs downstream
 * on that same thread. Connections and state changes are serialised by the filter's state lock,
 * which is re-entered by nested calls and so must be recursive. Pins have no reference count of
 * their own but use their filter's.
 */
#include "platform/media/filter_base.h"

#include <new>

#include "platform/kernel/kernel.h"

namespace platform::media {

// Counts the live filters of the module: the filter constructor raises it and the destructor
// lowers it.
LONG& ModuleObjects() {
  static LONG objects = 0;
  return objects;
}

// ---- allocator --------------------------------------------------------------------------------

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual) {
  if (actual == nullptr) return E_POINTER;
  if (request.cBuffers <= 0 || request.cbBuffer <= 0) return E_INVALIDARG;
  // Multiplied in 64 bits so that large requests can't wrap. The limit is inclusive: two buffers
  // of 32 MiB pass, three fail.
  if (static_cast<int64_t>(request.cBuffers) * request.cbBuffer > (int64_t{64} << 20)) return E_OUTOFMEMORY;
  properties_ = request;
  // Replaces all the buffers, so data pointers handed out by earlier GetBuffer calls are no longer
  // valid.
  buffers_.assign(static_cast<size_t>(request.cBuffers), std::vector<uint8_t>(static_cast<size_t>(request.cbBuffer)));
  next_ = 0;
  *actual = properties_;
  return S_OK;
}

// Hands out the buffers in a ring without tracking their use. With three buffers the fourth call
// returns the first one again, so a receiver that keeps data longer must copy it. The sample only
// points at the buffer and doesn't own it.
HRESULT CMemAllocator::GetBuffer(CMediaSample* sample) {
  if (buffers_.empty()) return VFW_E_NOT_COMMITTED;
  auto& buffer = buffers_[next_];
  next_ = (next_ + 1) % buffers_.size();
  *sample = CMediaSample{};
  sample->data = buffer.data();
  sample->size = static_cast<long>(buffer.size());
  return S_OK;
}

// ---- pins -------------------------------------------------------------------------------------

CBasePin::CBasePin(CBaseFilter* filter, std::u16string name, PIN_DIRECTION direction)
    : filter_(filter), name_(std::move(name)), direction_(direction) {}

// Drops the reference on the other pin that a connection still holds.
CBasePin::~CBasePin() {
  if (connected_ != nullptr) connected_->Release();
}

HRESULT CBasePin::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *object = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  const HRESULT hr = NonDelegatingQueryInterface(iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// A pin lives inside its filter, so references to it keep the whole filter alive, and releasing
// the last one deletes the filter rather than the pin.
ULONG CBasePin::AddRef() { return filter_->AddRef(); }
ULONG CBasePin::Release() { return filter_->Release(); }

IBaseFilter* CBasePin::Filter() { return filter_; }

// The base pin offers a single type at position 0. VFW_S_NO_MORE_ITEMS is a success code, which is
// why Connect compares with S_OK to end its loop.
HRESULT CBasePin::GetMediaType(int position, CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(type);
}

// Tries one type: this pin checks it, the receiver accepts it, and only then is this side
// recorded. On failure both ends are unconnected again, so Connect can go on with the next
// candidate.
HRESULT CBasePin::TryConnect(IPin* receiver, const CMediaType& type) {
  if (CheckMediaType(type) != S_OK) return VFW_E_NO_ACCEPTABLE_TYPES;
  const HRESULT hr = receiver->ReceiveConnection(this, type);
  if (FAILED(hr)) return hr;
  connected_ = receiver;
  connected_->AddRef();
  mt_ = type;
  // Runs after the peer and type are stored, because the completion step may need them. If it
  // fails, the receiver has already connected and must be undone as well.
  const HRESULT done = CompleteConnect(receiver);
  if (FAILED(done)) {
    receiver->Disconnect();
    Disconnect();
    return done;
  }
  return S_OK;
}

HRESULT CBasePin::Connect(IPin* receiver, const CMediaType* type) {
  if (receiver == nullptr) return E_POINTER;
  std::lock_guard lock(filter_->StateLock());
  if (direction_ != PINDIR_OUTPUT || receiver->Direction() != PINDIR_INPUT) return E_INVALIDARG;
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_WRONG_STATE;
  // An explicit type is the only one tried; there is no fallback to the offered types.
  if (type != nullptr) return TryConnect(receiver, *type);
  // Our types first, then the receiver's.
  for (IPin* offering : {static_cast<IPin*>(this), receiver}) {
    for (int i = 0;; ++i) {
      CMediaType candidate;
      if (offering->GetMediaType(i, &candidate) != S_OK) break;
      if (TryConnect(receiver, candidate) == S_OK) return S_OK;
    }
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiving half of TryConnect. It takes a reference on the connector, so the two filters keep
// each other alive until both pins have been disconnected.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const CMediaType& type) {
  if (connector == nullptr) return E_POINTER;
  std::lock_guard lock(filter_->StateLock());
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_WRONG_STATE;
  if (CheckMediaType(type) != S_OK) return VFW_E_NO_ACCEPTABLE_TYPES;
  connected_ = connector;
  connected_->AddRef();
  mt_ = type;
  const HRESULT hr = CompleteConnect(connector);
  if (FAILED(hr)) Disconnect();
  return hr;
}

// Undoes this end only; the peer has to be disconnected separately. Returns S_FALSE when there was
// nothing to undo.
HRESULT CBasePin::Disconnect() {
  std::lock_guard lock(filter_->StateLock());
  if (connected_ == nullptr) return S_FALSE;
  // Called while the peer and media type are still set, so that the hook can use them.
  BreakConnect();
  connected_->Release();
  connected_ = nullptr;
  mt_ = CMediaType{};
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = connected_;
  // The caller gets null here; otherwise it receives a reference that it must release.
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(CMediaType* type) {
  if (type == nullptr) return E_POINTER;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  *type = mt_;
  return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segment_start_ = start;
  segment_stop_ = stop;
  segment_rate_ = rate;
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  // Starts from one buffer of zero bytes. DecideBufferSize has to set a real size, since
  // SetProperties refuses zero.
  ALLOCATOR_PROPERTIES request{1, 0, 1, 0};
  return DecideBufferSize(&allocator_, &request);
}

// Calls the receiver directly on the caller's thread, so it blocks for as long as the receiver
// does, and passes its result back.
HRESULT CBaseOutputPin::Deliver(CMediaSample* sample) {
  return connected_ == nullptr ? VFW_E_NOT_CONNECTED : connected_->Receive(sample);
}
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  return connected_ == nullptr ? VFW_E_NOT_CONNECTED : connected_->EndOfStream();
}
HRESULT CBaseOutputPin::DeliverBeginFlush() {
  return connected_ == nullptr ? VFW_E_NOT_CONNECTED : connected_->BeginFlush();
}
HRESULT CBaseOutputPin::DeliverEndFlush() {
  return connected_ == nullptr ? VFW_E_NOT_CONNECTED : connected_->EndFlush();
}
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The segment is recorded on this pin even when nothing is connected.
  NewSegment(start, stop, rate);
  return connected_ == nullptr ? VFW_E_NOT_CONNECTED : connected_->NewSegment(start, stop, rate);
}

// ---- filter -----------------------------------------------------------------------------------

CBaseFilter::CBaseFilter(const CLSID& clsid) : clsid_(clsid) { InterlockedIncrement(&ModuleObjects()); }

CBaseFilter::~CBaseFilter() {
  if (clock_ != nullptr) clock_->Release();
  InterlockedDecrement(&ModuleObjects());
}

HRESULT CBaseFilter::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBaseFilter) {
    *object = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  const HRESULT hr = NonDelegatingQueryInterface(iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

ULONG CBaseFilter::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG CBaseFilter::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Deactivates each connected pin even if one fails, returns the first failure, and ends up stopped
// in either case. Stopping a source stream joins its worker while the state lock is held, so the
// worker must not wait for that lock.
HRESULT CBaseFilter::Stop() {
  std::lock_guard lock(state_lock_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPinAt(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  state_ = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  std::lock_guard lock(state_lock_);
  // Pins are activated only when coming from the stopped state; from running, only the state
  // changes.
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPinAt(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard lock(state_lock_);
  if (state_ == State_Stopped) {
    // A stopped filter passes through Pause first so that its pins are active before it runs. This
    // takes the state lock a second time.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // The clock time that corresponds to stream time zero; StreamTime subtracts it.
  start_ = start;
  state_ = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard lock(state_lock_);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // can't destroy it in between. Null removes the clock.
  if (clock != nullptr) clock->AddRef();
  if (clock_ != nullptr) clock_->Release();
  clock_ = clock;
  return S_OK;
}

// Returns S_FALSE with a null pin past the last index, which lets a caller enumerate until then. A
// found pin carries a reference for the caller.
HRESULT CBaseFilter::GetPin(int index, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (index < 0 || index >= GetPinCount()) return S_FALSE;
  CBasePin* found = GetPinAt(index);
  if (found == nullptr) return S_FALSE;
  found->AddRef();
  *pin = found;
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IMediaEventSink* graph, const WCHAR* name) {
  std::lock_guard lock(state_lock_);
  // Kept without a reference, so the graph must outlive its use here or be replaced by null first.
  graph_ = graph;
  name_ = name == nullptr ? std::u16string() : std::u16string(name);
  return S_OK;
}

std::u16string CBaseFilter::FilterName() {
  std::lock_guard lock(state_lock_);
  return name_;
}

// Time since the start of the run in 100 ns units: a clock at 15,000,000 with a start of 5,000,000
// gives 10,000,000, or one second. It is negative before the start, and fails without a clock or
// when not running.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  if (clock_ == nullptr || state_ != State_Running) return E_FAIL;
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock_->GetTime(&now);
  if (FAILED(hr)) return hr;
  *time = now - start_;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* graph = graph_;
  return graph == nullptr ? E_NOTIMPL : graph->Notify(code, param1, param2);
}

// ---- source stream ----------------------------------------------------------------------------

CSourceStream::~CSourceStream() {
  // Destroying a std::thread that is still joinable terminates the process, so the worker is told
  // to exit and waited for.
  if (thread_.joinable()) {
    Send(Command::kExit);
    thread_.join();
  }
}

bool CSourceStream::ThreadExists() { return thread_.joinable(); }

// There is a single command slot: a new command replaces one that the worker has not picked up
// yet.
void CSourceStream::Send(Command command) {
  std::unique_lock lock(mutex_);
  command_ = command;
  cv_.notify_all();
}

HRESULT CSourceStream::Active() {
  if (thread_.joinable()) return S_OK;
  // Set without the lock because no worker exists yet. It makes the new thread start delivering at
  // once.
  command_ = Command::kRun;
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  return S_OK;
}

// Ends and joins the worker; a later Active starts a new one. It can't be called from the worker
// itself, which would be joining its own thread.
HRESULT CSourceStream::Inactive() {
  if (!thread_.joinable()) return S_OK;
  Send(Command::kExit);
  thread_.join();
  return S_OK;
}

// Pauses delivery but keeps the thread, so RunDelivery can resume it. It needs a live worker, and
// one blocked downstream has to be released first, or this waits on.
void CSourceStream::StopDelivery() {
  std::unique_lock lock(mutex_);
  command_ = Command::kStop;
  cv_.notify_all();
  // Both tests are needed: an idle worker isn't delivering, yet it may not have taken the stop
  // command; a busy one must first leave its loop.
  cv_.wait(lock, [this] { return !delivering_ && command_ != Command::kStop; });
}

void CSourceStream::RunDelivery() { Send(Command::kRun); }

// Only looks at the command and leaves it in place, so that the delivery loop ends and ThreadMain
// then picks it up.
bool CSourceStream::RequestPending() {
  std::lock_guard lock(mutex_);
  return command_ != Command::kNone;
}

void CSourceStream::ThreadMain() {
  OnThreadCreate();
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return command_ != Command::kNone; });
    const Command command = command_;
    // The exit command stays in the slot until Active overwrites it.
    if (command == Command::kExit) break;
    // Cleared before delivery starts, otherwise RequestPending would end the loop at once.
    command_ = Command::kNone;
    if (command == Command::kRun) {
      delivering_ = true;
      // The lock must be free during delivery, since RequestPending and Send take it.
      lock.unlock();
      DoBufferProcessingLoop();
      lock.lock();
      delivering_ = false;
    }
    // Wakes StopDelivery, which waits for the command to be taken and delivery to be over.
    cv_.notify_all();
  }
  lock.unlock();
  OnThreadDestroy();
}

void CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  // Commands are noticed only between samples. On return the worker goes back to waiting in
  // ThreadMain, so delivery can be started again.
  while (!RequestPending()) {
    CMediaSample sample;
    if (FAILED(GetDeliveryBuffer(&sample))) return;
    const HRESULT hr = FillBuffer(&sample);
    if (hr == S_OK) {
      // Any result but S_OK ends delivery quietly, including the S_FALSE a flushing receiver
      // returns; no end of stream is sent.
      if (Deliver(&sample) != S_OK) return;
    } else if (hr == S_FALSE) {
      DeliverEndOfStream();
      return;
    } else {
      // Downstream still gets an end of stream after an error, and the graph is then told the
      // failure code.
      DeliverEndOfStream();
      filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
      return;
    }
  }
}

// ---- source seeking ---------------------------------------------------------------------------

HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = m_dwSeekingCaps;
  return S_OK;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  std::lock_guard lock(*seek_lock_);
  *duration = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr) return E_POINTER;
  std::lock_guard lock(*seek_lock_);
  *stop = m_rtStop;
  return S_OK;
}

// The stream's start; the graph tells the current position of a running stream.
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr) return E_POINTER;
  std::lock_guard lock(*seek_lock_);
  *current = m_rtStart;
  return S_OK;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  // Only absolute positions, or none, are accepted for either end; relative ones are refused.
  const DWORD start_bits = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_bits = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((start_bits != AM_SEEKING_NoPositioning && start_bits != AM_SEEKING_AbsolutePositioning) ||
      (stop_bits != AM_SEEKING_NoPositioning && stop_bits != AM_SEEKING_AbsolutePositioning)) {
    return E_INVALIDARG;
  }
  if ((start_bits != AM_SEEKING_NoPositioning && current == nullptr) ||
      (stop_bits != AM_SEEKING_NoPositioning && stop == nullptr)) {
    return E_POINTER;
  }
  bool start_changed = false;
  bool stop_changed = false;
  {
    std::lock_guard lock(*seek_lock_);
    if (start_bits != AM_SEEKING_NoPositioning) {
      if (*current < 0 || *current > m_rtDuration) return E_INVALIDARG;
      m_rtStart = *current;
      start_changed = true;
    }
    if (stop_bits != AM_SEEKING_NoPositioning) {
      if (*stop < 0) return E_INVALIDARG;
      // A stop past the end is clamped, whereas a start past it is refused. With a duration of
      // 100,000,000, a stop of 150,000,000 becomes 100,000,000.
      m_rtStop = std::min(*stop, m_rtDuration);
      stop_changed = true;
    }
  }
  // The hooks run after the seek lock is released, so they can take it or wait for a worker that
  // does. When both ends change only ChangeStart is called, with the new stop already stored.
  if (start_changed) return ChangeStart();
  if (stop_changed) return ChangeStop();
  return S_OK;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  std::lock_guard lock(*seek_lock_);
  if (current != nullptr) *current = m_rtStart;
  if (stop != nullptr) *stop = m_rtStop;
  return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
  // Only forward playback is possible: zero and negative rates are refused.
  if (rate <= 0) return E_INVALIDARG;
  {
    std::lock_guard lock(*seek_lock_);
    m_dRateSeeking = rate;
  }
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
  if (rate == nullptr) return E_POINTER;
  std::lock_guard lock(*seek_lock_);
  *rate = m_dRateSeeking;
  return S_OK;
}

// ---- source -----------------------------------------------------------------------------------

CSource::~CSource() { StopStreams(); }

// Joins each stream's worker; the destructor calls this while the streams still exist.
void CSource::StopStreams() {
  for (auto& stream : streams_) stream->Inactive();
}

int CSource::GetPinCount() { return static_cast<int>(streams_.size()); }

CBasePin* CSource::GetPinAt(int index) {
  return index >= 0 && index < GetPinCount() ? streams_[static_cast<size_t>(index)].get() : nullptr;
}

// ---- transform --------------------------------------------------------------------------------

namespace {

// Passes everything that arrives at the input on to the transform filter, which does the work and
// forwards it through the output pin.
class TransformInputPin final : public CBasePin {
 public:
  TransformInputPin(CTransformFilter* filter, std::u16string name)
      : CBasePin(filter, std::move(name), PINDIR_INPUT), transform_(filter) {}
  HRESULT CheckMediaType(const CMediaType& type) override { return transform_->CheckInputType(type); }
  HRESULT Receive(CMediaSample* sample) override { return transform_->Receive(sample); }
  HRESULT EndOfStream() override { return transform_->EndOfStream(); }
  HRESULT BeginFlush() override { return transform_->DeliverBeginFlush(); }
  HRESULT EndFlush() override { return transform_->DeliverEndFlush(); }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    CBasePin::NewSegment(start, stop, rate);
    return transform_->NewSegment(start, stop, rate);
  }

 private:
  CTransformFilter* transform_;
};

class TransformOutputPin final : public CBaseOutputPin {
 public:
  TransformOutputPin(CTransformFilter* filter, std::u16string name)
      : CBaseOutputPin(filter, std::move(name)), transform_(filter) {}
  HRESULT CheckMediaType(const CMediaType& type) override {
    // An output type can only be judged against the input type, so the input has to be connected
    // first.
    if (!transform_->InputPin()->IsConnected()) return E_UNEXPECTED;
    return transform_->CheckTransform(transform_->InputPin()->CurrentMediaType(), type);
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (type == nullptr) return E_POINTER;
    if (!transform_->InputPin()->IsConnected()) return E_UNEXPECTED;
    return transform_->GetMediaType(position, type);
  }
  HRESULT DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return transform_->DecideBufferSize(allocator, request);
  }

 private:
  CTransformFilter* transform_;
};

}  // namespace

CTransformFilter::CTransformFilter(const CLSID& clsid, std::u16string input_name, std::u16string output_name)
    : CBaseFilter(clsid),
      input_(std::make_unique<TransformInputPin>(this, std::move(input_name))),
      output_(std::make_unique<TransformOutputPin>(this, std::move(output_name))) {}

CTransformFilter::~CTransformFilter() = default;

CBasePin* CTransformFilter::GetPinAt(int index) {
  if (index == 0) return input_.get();
  if (index == 1) return output_.get();
  return nullptr;
}

// Transforms one sample and delivers the result before returning. The receive lock keeps it from
// overlapping with the end of the stream or the end of a flush.
HRESULT CTransformFilter::Receive(CMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
  std::lock_guard lock(receive_lock_);
  CMediaSample out;
  HRESULT hr = output_->GetDeliveryBuffer(&out);
  if (FAILED(hr)) return hr;
  // Timing and flags are copied before Transform, which can therefore change them on the output
  // sample.
  out.start = sample->start;
  out.stop = sample->stop;
  out.times_set = sample->times_set;
  out.preroll = sample->preroll;
  out.discontinuity = sample->discontinuity;
  out.sync_point = sample->sync_point;
  hr = Transform(*sample, &out);
  // S_FALSE from Transform means there is no output for this input. It is reported as S_OK because
  // a source stream stops delivering on anything else.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  return output_->Deliver(&out);
}

HRESULT CTransformFilter::EndOfStream() {
  {
    std::lock_guard lock(receive_lock_);
    CMediaSample out;
    // Gives the transform a chance to put out a last sample it still holds; S_OK means `out` was
    // filled. The end of the stream is passed on whatever happens here.
    if (state_ != State_Stopped && SUCCEEDED(output_->GetDeliveryBuffer(&out)) && OnEndOfStream(&out) == S_OK) {
      output_->Deliver(&out);
    }
  }
  return output_->DeliverEndOfStream();
}

HRESULT CTransformFilter::DeliverBeginFlush() {
  // Done without the receive lock: a Receive blocked downstream holds it, and passing the flush on
  // is what lets that call return.
  BeginFlush();
  return output_->DeliverBeginFlush();
}

HRESULT CTransformFilter::DeliverEndFlush() {
  {
    // Waits for a Receive still in progress, so the transform's state isn't reset in the middle of
    // a sample.
    std::lock_guard lock(receive_lock_);
    EndFlush();
  }
  return output_->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return output_->DeliverNewSegment(start, stop, rate);
}

}  // namespace platform::media
