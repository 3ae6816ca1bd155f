// The filter interfaces of the phone's media graph: pins that push samples downstream, filters
// with their states, the reference clock, seeking, the graph builder with its control, event and
// volume interfaces, and the event and result codes they use.
//
// Samples are pushed: an output pin calls its connected input pin's Receive on the upstream
// filter's streaming thread, and Receive returns once the sample has been used (a renderer holds
// it while it waits for its time). Times are in 100 ns units.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"
#include "platform/media/media_types.h"

struct HWND__;

inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IReferenceClock = {0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventSink = {0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFileSourceFilter = {0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0xAA, 0x00, 0x60, 0xA3, 0xA0}};
inline constexpr IID IID_IMediaPosition = {0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IQualityControl = {0x56A868A5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240u);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = static_cast<HRESULT>(0x00040237);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022Bu);

inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_USERABORT = 0x02;
inline constexpr long EC_ERRORABORT = 0x03;

inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID GUID_TIME_FORMAT_MEDIA_TIME = {0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

inline constexpr IID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicVideo = {0x56A868B5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The compressed video types of the phone's clips, which the graph's video renderer takes.
inline constexpr GUID SUBTYPE_MPEG4_VIDEO = {0x19D5C074, 0xFE05, 0x4C8C, {0xB6, 0x99, 0x4E, 0x15, 0x66, 0x5D, 0x30, 0x46}};
inline constexpr GUID SUBTYPE_H263 = {0x61107F35, 0xFBCE, 0x4709, {0x9F, 0x0D, 0x5B, 0xEF, 0xCE, 0x61, 0xDE, 0x2E}};
inline constexpr GUID MEDIASUBTYPE_RGB565 = {0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The format block of FORMAT_VideoInfo (88 bytes, little-endian as the fields lie).
struct VideoRect {
  int32_t left, top, right, bottom;
};
struct VideoBitmapHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct VIDEOINFOHEADER {
  VideoRect rcSource;
  VideoRect rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  int64_t AvgTimePerFrame;
  VideoBitmapHeader bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Seeking flags and capabilities.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
inline constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
inline constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;

class IBaseFilter;

// `object`'s interface `iid` with a reference, or null.
template <typename T>
T* QueryAs(IUnknown* object, REFIID iid) {
  void* found = nullptr;
  return object != nullptr && object->QueryInterface(iid, &found) >= 0 ? static_cast<T*>(found) : nullptr;
}

// Samples pushed downstream, with the stream's notifications.
class IPin : public IUnknown {
 public:
  // Output pins: connect to `receiver`, with `type` or (null) the first type both accept.
  virtual HRESULT Connect(IPin* receiver, const CMediaType* type) = 0;
  // Input pins: the connecting output pin offers `type`.
  virtual HRESULT ReceiveConnection(IPin* connector, const CMediaType& type) = 0;
  virtual HRESULT Disconnect() = 0;
  // The connected pin with a reference, or VFW_E_NOT_CONNECTED.
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(CMediaType* type) = 0;
  virtual PIN_DIRECTION Direction() = 0;
  virtual std::u16string Name() = 0;
  // The filter that owns the pin (no reference added).
  virtual IBaseFilter* Filter() = 0;
  virtual HRESULT QueryAccept(const CMediaType& type) = 0;
  // The pin's preferred types in order; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
  // Input pins: a sample, the end of the stream, flushing, a new segment.
  virtual HRESULT Receive(CMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

 protected:
  ~IPin() = default;
};

class IReferenceClock : public IUnknown {
 public:
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

 protected:
  ~IReferenceClock() = default;
};

// Where filters report events (the graph).
class IMediaEventSink : public IUnknown {
 public:
  virtual HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

class IBaseFilter : public IUnknown {
 public:
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // `start` is the clock time that stream time 0 stands for.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  // The pin at `index` with a reference; S_FALSE (and null) past the last.
  virtual HRESULT GetPin(int index, IPin** pin) = 0;
  // The graph joining (or, with null, leaving) and the name the filter has in it.
  virtual HRESULT JoinFilterGraph(IMediaEventSink* graph, const WCHAR* name) = 0;
  virtual std::u16string FilterName() = 0;

 protected:
  ~IBaseFilter() = default;
};

class IFileSourceFilter : public IUnknown {
 public:
  virtual HRESULT Load(const WCHAR* file, const CMediaType* type) = 0;
  // `*file` from CoTaskMemAlloc, or null when none is loaded.
  virtual HRESULT GetCurFile(WCHAR** file, CMediaType* type) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

// Positions in 100 ns units of media time.
class IMediaSeeking : public IUnknown {
 public:
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;

 protected:
  ~IMediaSeeking() = default;
};

// A late sample's report, from a renderer upstream.
struct Quality {
  int type;  // 0 famine, 1 flood
  long proportion;
  REFERENCE_TIME late;
  REFERENCE_TIME timestamp;
};

class IQualityControl : public IUnknown {
 public:
  virtual HRESULT Notify(IBaseFilter* sender, Quality quality) = 0;

 protected:
  ~IQualityControl() = default;
};

class IGraphBuilder : public IUnknown {
 public:
  virtual HRESULT AddFilter(IBaseFilter* filter, const WCHAR* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  // Straight from `out` to `in`.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const CMediaType* type) = 0;
  // From `out` to `in`, through registered transforms where needed.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // From `out` to a renderer: a filter of the graph that takes it, else a registered transform
  // (highest merit first) and then its output, else the graph's own renderer for the type.
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(const WCHAR* file, const WCHAR* playlist) = 0;
  // The source filter registered for the file's extension, loaded with the file and added.
  virtual HRESULT AddSourceFilter(const WCHAR* file, const WCHAR* name, IBaseFilter** filter) = 0;
  // The filters in the order they were added (no reference added); null past the last.
  virtual IBaseFilter* FilterAt(int index) = 0;

 protected:
  ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown {
 public:
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(long timeout_ms, long* state) = 0;

 protected:
  ~IMediaControl() = default;
};

class IMediaEventEx : public IUnknown {
 public:
  // E_ABORT when no event comes within `timeout_ms`.
  virtual HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout_ms) = 0;
  virtual HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) = 0;
  // Each event queued posts `message` (lParam `instance`) to `window`; a null window stops it.
  virtual HRESULT SetNotifyWindow(HWND__* window, long message, LONG_PTR instance) = 0;

 protected:
  ~IMediaEventEx() = default;
};

// The window a video renderer draws in: owned by (a child of) the owner's window, placed in the
// owner's client coordinates; the messages of mouse and keys it gets go to the message drain.
class IVideoWindow : public IUnknown {
 public:
  virtual HRESULT put_Owner(HWND__* owner) = 0;
  virtual HRESULT get_Owner(HWND__** owner) = 0;
  virtual HRESULT put_MessageDrain(HWND__* drain) = 0;
  virtual HRESULT get_MessageDrain(HWND__** drain) = 0;
  // -1 (OATRUE) shown, 0 hidden.
  virtual HRESULT put_Visible(long visible) = 0;
  virtual HRESULT get_Visible(long* visible) = 0;
  virtual HRESULT SetWindowPosition(long left, long top, long width, long height) = 0;
  virtual HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) = 0;

 protected:
  ~IVideoWindow() = default;
};

// The video's own size and the picture the renderer shows now.
class IBasicVideo : public IUnknown {
 public:
  virtual HRESULT GetVideoSize(long* width, long* height) = 0;
  // The picture shown last, as 0x00RRGGBB pixels of the video's size (top row first);
  // VFW_E_NOT_CONNECTED before any.
  virtual HRESULT GetCurrentImage(std::vector<uint32_t>* pixels) = 0;
  // Pictures shown since the renderer was connected.
  virtual long FramesDrawn() = 0;

 protected:
  ~IBasicVideo() = default;
};

// Positions in seconds, as the older interface gives them.
class IMediaPosition : public IUnknown {
 public:
  virtual HRESULT get_Duration(double* seconds) = 0;
  virtual HRESULT get_CurrentPosition(double* seconds) = 0;
  virtual HRESULT put_CurrentPosition(double seconds) = 0;

 protected:
  ~IMediaPosition() = default;
};

// Volume in hundredths of a decibel: 0 full, -10000 silent.
class IBasicAudio : public IUnknown {
 public:
  virtual HRESULT put_Volume(long volume) = 0;
  virtual HRESULT get_Volume(long* volume) = 0;

 protected:
  ~IBasicAudio() = default;
};
