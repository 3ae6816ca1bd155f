// The base classes the phone's filters derive from: a filter with its state and clock, pins that
// connect by media type, an output pin with its buffers, the source stream with its streaming
// thread, source seeking, the transform filter, and the class-factory helper of a filter module.
//
// A filter owns its pins; pins share the filter's reference count. A filter's state changes come
// from the graph's thread; a source stream's samples go out on its own thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/media/dshow.h"

namespace platform::media {

// Objects a module has handed out and not yet had back, with its LockServer holds: what
// DllCanUnloadNow answers from. Each module that links this library has its own count.
LONG& ModuleObjects();

struct ALLOCATOR_PROPERTIES {
  long cBuffers;
  long cbBuffer;
  long cbAlign;
  long cbPrefix;
};

// The buffers of one output pin; samples are used before Receive returns, so they go round.
class CMemAllocator {
 public:
  // E_OUTOFMEMORY for more than 64 MB; `actual` gets what was set.
  HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual);
  // A sample over the next buffer, with no bytes in use; VFW_E_NOT_COMMITTED without buffers.
  HRESULT GetBuffer(CMediaSample* sample);
  const ALLOCATOR_PROPERTIES& Properties() const { return properties_; }

 private:
  ALLOCATOR_PROPERTIES properties_{};
  std::vector<std::vector<uint8_t>> buffers_;
  size_t next_ = 0;
};

class CBaseFilter;

class CBasePin : public IPin {
 public:
  CBasePin(CBaseFilter* filter, std::u16string name, PIN_DIRECTION direction);
  virtual ~CBasePin();
  CBasePin(const CBasePin&) = delete;
  CBasePin& operator=(const CBasePin&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receiver, const CMediaType* type) override;
  HRESULT ReceiveConnection(IPin* connector, const CMediaType& type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(CMediaType* type) override;
  PIN_DIRECTION Direction() override { return direction_; }
  std::u16string Name() override { return name_; }
  IBaseFilter* Filter() override;
  HRESULT QueryAccept(const CMediaType& type) override { return CheckMediaType(type); }
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT Receive(CMediaSample*) override { return E_UNEXPECTED; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // What derived pins decide.
  virtual HRESULT CheckMediaType(const CMediaType& type) = 0;
  // The one-type form that the positional one calls for position 0.
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  virtual HRESULT BreakConnect() { return S_OK; }
  // Going from stopped to paused, and back.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  // Extra interfaces of a derived pin.
  virtual HRESULT NonDelegatingQueryInterface(REFIID, void**) { return E_NOINTERFACE; }

  bool IsConnected() const { return connected_ != nullptr; }
  IPin* Peer() const { return connected_; }
  const CMediaType& CurrentMediaType() const { return mt_; }
  CBaseFilter* OwnerFilter() const { return filter_; }

 protected:
  HRESULT TryConnect(IPin* receiver, const CMediaType& type);

  CBaseFilter* filter_;
  std::u16string name_;
  PIN_DIRECTION direction_;
  IPin* connected_ = nullptr;  // with a reference
  CMediaType mt_;
  REFERENCE_TIME segment_start_ = 0;
  REFERENCE_TIME segment_stop_ = 0;
  double segment_rate_ = 1.0;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, std::u16string name) : CBasePin(filter, std::move(name), PINDIR_OUTPUT) {}

  // Buffers for the connection: one buffer unless the pin asks for more.
  virtual HRESULT DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  HRESULT CompleteConnect(IPin* receiver) override;

  HRESULT GetDeliveryBuffer(CMediaSample* sample) { return allocator_.GetBuffer(sample); }
  HRESULT Deliver(CMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  CMemAllocator allocator_;
};

class CBaseFilter : public IBaseFilter {
 public:
  explicit CBaseFilter(const CLSID& clsid);
  virtual ~CBaseFilter();
  CBaseFilter(const CBaseFilter&) = delete;
  CBaseFilter& operator=(const CBaseFilter&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetPin(int index, IPin** pin) override;
  HRESULT JoinFilterGraph(IMediaEventSink* graph, const WCHAR* name) override;
  std::u16string FilterName() override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPinAt(int index) = 0;
  virtual HRESULT NonDelegatingQueryInterface(REFIID, void**) { return E_NOINTERFACE; }

  // Stream time: the clock's time less the start given to Run; E_FAIL without a clock or while
  // not running.
  HRESULT StreamTime(REFERENCE_TIME* time);
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  FILTER_STATE State() const { return state_; }
  IReferenceClock* Clock() const { return clock_; }
  REFERENCE_TIME StartTime() const { return start_; }
  void SetStartTime(REFERENCE_TIME start) { start_ = start; }
  const CLSID& ClassId() const { return clsid_; }
  // Guards the state; pins' state changes happen under it.
  std::recursive_mutex& StateLock() { return state_lock_; }

 protected:
  std::recursive_mutex state_lock_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;  // with a reference
  IMediaEventSink* graph_ = nullptr;  // not referenced: the graph holds the filter
  REFERENCE_TIME start_ = 0;
  std::u16string name_;

 private:
  CLSID clsid_;
  LONG refs_ = 1;
};

// A pin that pushes samples from its own thread: FillBuffer fills each, S_FALSE ends the stream.
// The thread exists from Active (paused) to Inactive (stopped) and delivers while it runs.
class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(CBaseFilter* filter, std::u16string name) : CBaseOutputPin(filter, std::move(name)) {}
  ~CSourceStream() override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  virtual HRESULT FillBuffer(CMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  bool ThreadExists();
  // Stops the delivery loop (waiting until it has left) or starts it again.
  void StopDelivery();
  void RunDelivery();

 private:
  enum class Command { kNone, kRun, kStop, kExit };
  void ThreadMain();
  void DoBufferProcessingLoop();
  bool RequestPending();
  void Send(Command command);

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Command command_ = Command::kNone;
  bool delivering_ = false;
};

// IMediaSeeking of a source pin: positions kept under `lock`, the changes passed to the pin.
class CSourceSeeking : public IMediaSeeking {
 public:
  explicit CSourceSeeking(std::recursive_mutex* lock) : seek_lock_(lock) {}

  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

 protected:
  std::recursive_mutex* seek_lock_;
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtStop = 0;
  REFERENCE_TIME m_rtDuration = 0;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                          AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
};

// A filter of source streams, owned by it.
class CSource : public CBaseFilter {
 public:
  explicit CSource(const CLSID& clsid) : CBaseFilter(clsid) {}
  ~CSource() override;
  int GetPinCount() override;
  CBasePin* GetPinAt(int index) override;

 protected:
  // Stops the pins' threads before the derived part goes (call from the derived destructor).
  void StopStreams();
  std::vector<std::unique_ptr<CSourceStream>> streams_;
};

// One input and one output pin; each input sample is transformed into an output sample on the
// upstream thread.
class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const CLSID& clsid, std::u16string input_name, std::u16string output_name);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPinAt(int index) override;

  virtual HRESULT CheckInputType(const CMediaType& type) = 0;
  virtual HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
  virtual HRESULT DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // S_OK: deliver `out`; S_FALSE: nothing to deliver.
  virtual HRESULT Transform(const CMediaSample& in, CMediaSample* out) = 0;
  virtual HRESULT BeginFlush() { return S_OK; }
  virtual HRESULT EndFlush() { return S_OK; }
  // A last output sample before the end of the stream goes on; S_FALSE for none.
  virtual HRESULT OnEndOfStream(CMediaSample*) { return S_FALSE; }

  HRESULT Receive(CMediaSample* sample);
  HRESULT EndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  CBasePin* InputPin() { return input_.get(); }
  CBaseOutputPin* OutputPin() { return output_.get(); }

 private:
  std::unique_ptr<CBasePin> input_;
  std::unique_ptr<CBaseOutputPin> output_;
  std::mutex receive_lock_;
};


}  // namespace platform::media
