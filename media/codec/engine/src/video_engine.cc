// The video player of Engine.dll: a graph per clip with the video renderer in a rectangle of the
// caller's window, the backlight held while it plays, clip information and the first-frame
// bitmap through the clip-information component.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "media/codec/engine/engine.h"
#include "media/codec/engine/src/graph_build.h"
#include "media/codec/engine/src/window_object.h"
#include "platform/com/com.h"
#include "platform/media/clip_info.h"
#include "platform/media/graph.h"
#include "platform/media/video_renderer.h"
#include "platform/power/power.h"

namespace media::engine {

namespace {

// A REFERENCE_TIME counts 100 ns units, so 10000 of them make a millisecond: a graph position of
// 25000000 becomes 2500 ms.
constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr UINT kTimerMs = 2;

class VideoWindow final : public CWindowObject {
 public:
  // The window handle doubles as the timer id. It is non-zero while the window exists, which
  // matters because the base class keeps 0 for "no timer running".
  void StartProgress() { StartTimer(reinterpret_cast<UINT_PTR>(Window()), kTimerMs); }

 protected:
  const MessageEntry* MessageTable() const override;
};

// The operations of a player in slot order; the exports call them.
class PlayerEngine {
 public:
  virtual ~PlayerEngine() = default;
  virtual void Destroy() = 0;
  virtual void SetParent(HWND parent, int left, int top, int right, int bottom) = 0;
  virtual int LoadFile(const char16_t* path) = 0;
  virtual int UnloadFile() = 0;
  virtual int GetDuration() = 0;
  virtual int Play(int audible) = 0;
  virtual int Pause() = 0;
  virtual int Stop() = 0;
  virtual int GetState() = 0;
  virtual HWND GetParentWnd() = 0;
  virtual int CaptureCurrentFrame() = 0;
  virtual void* ResetRegion(HWND parent, int left, int top, int right, int bottom) = 0;
  virtual int GetFlag() = 0;
};

using AllocateBitmapFn = void* (*)(int width, int height, int bits_per_pixel);
using ReleaseBitmapFn = void (*)(void* bitmap);

// The clip's description from the clip-information component.
struct ClipFacts {
  int width = 0;
  int height = 0;
  int duration_ms = 0;
  int kind = 0;  // 2: no audio, 1: no video
};

// The caller owns the returned reference and must have COM initialized on its thread first. Null
// means the component could not be created.
platform::media::IClipInfo* NewClipInfo() {
  platform::media::IClipInfo* info = nullptr;
  if (FAILED(CoCreateInstance(platform::media::CLSID_ClipInfo, nullptr, CLSCTX_INPROC_SERVER,
                              platform::media::IID_IClipInfo, reinterpret_cast<void**>(&info)))) {
    return nullptr;
  }
  return info;
}

// Brackets its own COM use, so it works on a thread with or without COM. The facts are written
// only on success; on failure the caller's struct keeps what it held.
bool QueryClip(const std::u16string& path, ClipFacts* facts) {
  // S_FALSE, for a thread already initialized, counts as success and also has to be balanced by
  // CoUninitialize. A failure, such as a thread in the other apartment mode, must not be balanced,
  // hence the flag.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  platform::media::IClipInfo* info = NewClipInfo();
  uint32_t record[6] = {};
  const bool ok = info != nullptr && SUCCEEDED(info->GetClipInfo(path.c_str(), record));
  // The reference has to go before CoUninitialize, which may unload the component's server.
  ReleaseInto(info);
  if (com) CoUninitialize();
  if (!ok) return false;
  facts->width = static_cast<int>(record[platform::media::kClipWidth]);
  facts->height = static_cast<int>(record[platform::media::kClipHeight]);
  facts->duration_ms = static_cast<int>(record[platform::media::kClipDurationMs]);
  // The two parts add up: 0 is a clip with both streams, 2 has video without audio, 1 has audio
  // without video, and 3 has neither.
  facts->kind = (record[platform::media::kClipHasAudio] == 0 ? 2 : 0) + (record[platform::media::kClipHasVideo] == 0 ? 1 : 0);
  return true;
}

// One clip at a time: LoadFile builds the graph and a hidden helper window, Play, Pause and Stop
// drive the graph, and UnloadFile takes all of it down. The helper window carries the progress
// timer and the graph's events back into OnTick and OnGraphEvent, which report to the caller's
// window by message.
class VideoEngine final : public PlayerEngine {
 public:
  // The interface pointers are raw and the destructor does not release them, so the unload has to
  // come before the delete. Unloading a playing or paused clip goes through Stop and so still
  // sends the end notification.
  void Destroy() override {
    UnloadFile();
    delete this;
  }

  // Only stores the rectangle; the picture moves at the next Fit, from the first Play or from
  // ResetRegion. With a clip loaded the notifications switch to the new parent at once, otherwise
  // LoadFile hands it to the window.
  void SetParent(HWND parent, int left, int top, int right, int bottom) override {
    parent_ = parent;
    rect_ = {left, top, right, bottom};
    if (window_ != nullptr) window_->notify = parent;
  }

  int LoadFile(const char16_t* path) override;
  int UnloadFile() override;
  int GetDuration() override { return state_ == kVideoNoFile ? 0 : clip_.duration_ms; }
  int Play(int audible) override;
  int Pause() override;
  int Stop() override;
  int GetState() override { return state_; }
  HWND GetParentWnd() override { return parent_; }
  int CaptureCurrentFrame() override { return 0; }
  int GetFlag() override { return 0; }

  void* ResetRegion(HWND parent, int left, int top, int right, int bottom) override {
    SetParent(parent, left, top, right, bottom);
    if (audio_only_) return this;
    if (video_window_ == nullptr) return nullptr;
    // The HRESULT is widened to a pointer, so a successful move (S_OK, 0) reads as null, while an
    // audio-only clip answers the engine itself.
    return reinterpret_cast<void*>(static_cast<intptr_t>(Fit(false)));
  }

  void Init(HINSTANCE instance, const uintptr_t* hooks) {
    instance_ = instance;
    // Copies six entries, so a non-null table must hold at least that many. Without a table every
    // hook reads as 0, and Video_LoadFirstFrame then declines to work.
    for (int i = 0; i < 6; ++i) hooks_[i] = hooks == nullptr ? 0 : hooks[i];
  }
  // No range check: the entry must be 0 to 5.
  uintptr_t Hook(int entry) const { return hooks_[entry]; }

  bool QueryClipFacts(const std::u16string& path, ClipFacts* facts) const { return QueryClip(path, facts); }

  // The 2 ms tick, and the graph's events.
  void OnTick() const {
    if (window_ == nullptr || window_->notify == nullptr) return;
    long position = 0;
    LONGLONG current = 0;
    if (state_ == kVideoNoFile) {
      position = 0;
    } else if (seeking_ == nullptr || FAILED(seeking_->GetCurrentPosition(&current))) {
      // The position could not be read; the receiver sees -1 as an all-ones WPARAM.
      position = -1;
    } else {
      position = static_cast<long>(current / kUnitsPerMs);
    }
    // SendMessage waits for the receiver, so the tick lasts as long as the parent's handler does.
    SendMessage(window_->notify, kProgressMessage, static_cast<WPARAM>(position), clip_.duration_ms);
  }
  void OnGraphEvent() {
    if (events_ == nullptr) return;
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // The timeout of 0 makes this a poll: with no event queued it returns instead of blocking the
    // window's thread.
    if (events_->GetEvent(&code, &p1, &p2, 0) != S_OK) return;
    // GetEvent may hand out parameters that own memory, so each successful call is paired with
    // this one. Only the code is used afterwards.
    events_->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      // The timer is off before the receiver hears of the end. The state stays kVideoPlaying, so a
      // later Stop still does its work and sends the end notification again.
      window_->StopTimer();
      SendEnd();
    }
  }

 private:
  // Loaded is 0 and "no file" is 1, so zero does not mean empty. Play enters kVideoPlaying from
  // loaded, stopped or paused, Pause leaves only kVideoPlaying, and Stop turns playing or paused
  // into kVideoStopped.
  enum : int { kVideoLoaded = 0, kVideoNoFile = 1, kVideoStopped = 2, kVideoPlaying = 3, kVideoPaused = 4 };

  void SendEnd() const {
    if (window_ != nullptr && window_->notify != nullptr) {
      SendMessage(window_->notify, kVideoEndMessage, 0, clip_.duration_ms);
    }
  }

  // Places the video window in the rectangle: the clip's size, scaled down to fit, centred.
  HRESULT Fit(bool with_drain) {
    const int wr = rect_.right - rect_.left;
    const int hr = rect_.bottom - rect_.top;
    int x = rect_.left;
    int y = rect_.top;
    int w = wr;
    int h = hr;
    if (clip_.width > 0 && clip_.height > 0) {
      // The scale is in thousandths and starts at 1000, so a small clip is centred but not
      // enlarged.
      int64_t k = 1000;
      if (clip_.width > wr || clip_.height > hr) {
        // The tighter side decides. A 640x360 clip in a 320x240 rectangle gives min(500, 666) =
        // 500, so 320x180 placed 30 below the top. Division rounds down, which keeps the result
        // inside the rectangle, and the 64-bit products cannot overflow.
        k = std::min<int64_t>(int64_t{1000} * wr / clip_.width, int64_t{1000} * hr / clip_.height);
      }
      w = static_cast<int>(clip_.width * k / 1000);
      h = static_cast<int>(clip_.height * k / 1000);
      x = rect_.left + (wr - w) / 2;
      y = rect_.top + (hr - h) / 2;
    }
    video_window_->put_Owner(parent_);
    // The drain makes the renderer's window pass its mouse and keyboard messages to the helper
    // window, whose handlers post them on to the parent. Play asks for it; ResetRegion only moves
    // the picture.
    if (with_drain && window_ != nullptr) video_window_->put_MessageDrain(window_->Window());
    return video_window_->SetWindowPosition(x, y, w, h);
  }

  void HoldBacklight() {
    // The null check keeps a single requirement outstanding however often Play runs, so one
    // release is enough to let the backlight go.
    if (backlight_ == nullptr) backlight_ = SetPowerRequirement(u"BKL1:", D0, POWER_NAME, nullptr, 0);
  }
  void ReleaseBacklight() {
    if (backlight_ != nullptr) ReleasePowerRequirement(backlight_);
    backlight_ = nullptr;
  }

  void ReleaseAll() {
    // The graph must stop posting events before the helper window is destroyed, so callers run
    // ReleaseAll ahead of window_.reset().
    if (events_ != nullptr) events_->SetNotifyWindow(nullptr, 0, 0);
    ReleaseInto(control_);
    ReleaseInto(events_);
    ReleaseInto(video_window_);
    ReleaseInto(audio_);
    ReleaseInto(basic_video_);
    ReleaseInto(seeking_);
    ReleaseInto(position_);
    // The graph goes last, after the interfaces that were queried from it.
    ReleaseInto(graph_);
  }

  // The common way out of a failed load: it undoes whatever part was reached and passes the
  // HRESULT through. The helper window may not exist yet, and the COM flag tells whether an
  // uninitialize is owed.
  int FailLoad(HRESULT hr) {
    ReleaseAll();
    window_.reset();
    if (com_) CoUninitialize();
    com_ = false;
    state_ = kVideoNoFile;
    return static_cast<int>(hr);
  }

  // The registry's source with its pins rendered; the video renderer takes "VideoOut" and
  // leaves the graph again when the clip has no video.
  bool Build() {
    IBaseFilter* renderer = platform::media::CreateVideoRenderer();
    if (renderer == nullptr || FAILED(graph_->AddFilter(renderer, u"Video Renderer"))) {
      ReleaseInto(renderer);
      return false;
    }
    const bool built = RegistrySourceBuild(graph_, path_, Extension(path_));
    IPin* input = nullptr;
    renderer->GetPin(0, &input);
    IPin* peer = nullptr;
    // Rendering the source's pins may or may not have used this renderer; a connected input pin is
    // the sign that the clip has a picture.
    const bool connected = input != nullptr && input->ConnectedTo(&peer) == S_OK;
    ReleaseInto(peer);
    ReleaseInto(input);
    if (!connected) graph_->RemoveFilter(renderer);
    // Drops the creation reference. The graph holds its own for as long as the filter stays in it.
    renderer->Release();
    // Reports the source build alone: a clip that left the renderer unconnected still loads.
    return built;
  }

  HINSTANCE instance_ = nullptr;
  uintptr_t hooks_[6] = {};
  HWND parent_ = nullptr;
  RECT rect_{};
  int state_ = kVideoNoFile;
  bool audio_only_ = false;
  // Set when LoadFile's CoInitializeEx succeeded and one CoUninitialize is owed, which FailLoad or
  // UnloadFile pays.
  bool com_ = false;
  std::u16string path_;
  ClipFacts clip_;
  HANDLE backlight_ = nullptr;
  // This pointer and the seven after it each own a reference from a load until ReleaseAll.
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  IVideoWindow* video_window_ = nullptr;
  IBasicAudio* audio_ = nullptr;
  IBasicVideo* basic_video_ = nullptr;
  IMediaSeeking* seeking_ = nullptr;
  IMediaPosition* position_ = nullptr;
  // Holds a plain pointer back to this engine, so it must not outlive it.
  std::unique_ptr<VideoWindow> window_;
};

VideoEngine* EngineOf(CWindowObject* self) { return static_cast<VideoEngine*>(self->engine); }

LRESULT OnTimer(CWindowObject* self, WPARAM, LPARAM) {
  if (VideoEngine* e = EngineOf(self)) e->OnTick();
  return 0;
}

LRESULT OnGraphEvent(CWindowObject* self, WPARAM, LPARAM) {
  if (VideoEngine* e = EngineOf(self)) e->OnGraphEvent();
  return 0;
}

LRESULT OnLButtonDown(CWindowObject* self, WPARAM wparam, LPARAM lparam) {
  // Posted, not sent, so the handler does not wait for the parent. The message arrives here
  // through the drain set in Fit.
  if (self->notify != nullptr) PostMessage(self->notify, WM_LBUTTONDOWN, wparam, lparam);
  return 0;
}

LRESULT OnKeyUp(CWindowObject* self, WPARAM wparam, LPARAM lparam) {
  if (self->notify != nullptr) PostMessage(self->notify, WM_KEYUP, wparam, lparam);
  return 0;
}

// Commands are absent here and fall through to the base table. The kEnd entry is required, since
// the lookup has no other bound.
const CWindowObject::MessageEntry kVideoTable[] = {
    {CWindowObject::kMessage, WM_TIMER, OnTimer},
    {CWindowObject::kMessage, kVideoGraphEventMessage, OnGraphEvent},
    {CWindowObject::kMessage, WM_LBUTTONDOWN, OnLButtonDown},
    {CWindowObject::kMessage, WM_KEYUP, OnKeyUp},
    {CWindowObject::kEnd, 0, nullptr},
};

const CWindowObject::MessageEntry* VideoWindow::MessageTable() const { return kVideoTable; }

// Returns an HRESULT, not a length or a yes/no. A failed build answers S_FALSE, which is not an
// error code, so a caller has to read GetState to know whether a clip is loaded.
int VideoEngine::LoadFile(const char16_t* path) {
  UnloadFile();
  // Keeps at most 259 characters, which with the terminator fills a MAX_PATH buffer; a longer path
  // is cut.
  path_ = std::u16string(path).substr(0, 259);
  QueryClip(path_, &clip_);
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  graph_ = platform::media::CreateFilterGraph();
  if (graph_ == nullptr) return FailLoad(E_OUTOFMEMORY);
  // A graph that cannot be built still answers the last result: the state says it failed.
  if (!Build()) return FailLoad(S_FALSE);
  control_ = QueryAs<IMediaControl>(graph_, IID_IMediaControl);
  events_ = QueryAs<IMediaEventEx>(graph_, IID_IMediaEventEx);
  seeking_ = QueryAs<IMediaSeeking>(graph_, IID_IMediaSeeking);
  position_ = QueryAs<IMediaPosition>(graph_, IID_IMediaPosition);
  video_window_ = QueryAs<IVideoWindow>(graph_, IID_IVideoWindow);
  basic_video_ = QueryAs<IBasicVideo>(graph_, IID_IBasicVideo);
  audio_ = QueryAs<IBasicAudio>(graph_, IID_IBasicAudio);
  // Transport, events and seeking are essential. The video and audio interfaces are left out of
  // the check, and the code below allows for their being null.
  if (control_ == nullptr || events_ == nullptr || seeking_ == nullptr || position_ == nullptr) {
    return FailLoad(E_NOINTERFACE);
  }
  window_ = std::make_unique<VideoWindow>();
  window_->engine = this;
  if (!window_->Create(u"DShow_Video_WCLS", instance_)) return FailLoad(E_FAIL);
  window_->Show(SW_HIDE);
  // Set before events are routed to the window, so the first notification already has a receiver.
  window_->notify = parent_;
  HRESULT hr = events_->SetNotifyWindow(window_->Window(), kVideoGraphEventMessage, 0);
  if (FAILED(hr)) return FailLoad(hr);
  // The component gave no duration, so the graph is asked: 50000000 units become 5000 ms.
  if (clip_.duration_ms == 0) {
    LONGLONG duration = 0;
    if (SUCCEEDED(seeking_->GetDuration(&duration))) clip_.duration_ms = static_cast<int>(duration / kUnitsPerMs);
  }
  window_->duration_ms = static_cast<uint32_t>(clip_.duration_ms);
  long visible = 0;
  // The graph can hand out IVideoWindow even with no video renderer in it; calling a method is
  // what shows the difference, by answering E_NOINTERFACE.
  audio_only_ = video_window_ == nullptr || audio_ == nullptr || video_window_->get_Visible(&visible) == E_NOINTERFACE;
  state_ = kVideoLoaded;
  return static_cast<int>(hr);
}

int VideoEngine::UnloadFile() {
  if (state_ == kVideoNoFile) return 1;
  // Stop does the orderly halt, and does nothing to a clip that was loaded but not played.
  if (state_ != kVideoStopped) Stop();
  if (video_window_ != nullptr && !audio_only_) {
    HWND owner = nullptr;
    // The owner has to be cleared before the graph is released, or the renderer's window would
    // stay tied to the caller's window.
    if (SUCCEEDED(video_window_->get_Owner(&owner)) && owner != nullptr) video_window_->put_Owner(nullptr);
    video_window_->put_Visible(0);
  }
  ReleaseAll();
  state_ = kVideoNoFile;
  if (com_) CoUninitialize();
  com_ = false;
  window_.reset();
  // Covers the ways here on which Stop returned early and left the requirement held.
  ReleaseBacklight();
  return 1;
}

int VideoEngine::Play(int audible) {
  if (control_ == nullptr || video_window_ == nullptr || state_ == kVideoNoFile) return 0;
  // The picture is placed on the first play after a load. Later plays keep the position, which
  // ResetRegion may have changed.
  if (state_ == kVideoLoaded && !audio_only_) Fit(true);
  if (state_ == kVideoPlaying) return 0;
  // Silent when asked, and audible again on the next play that does not ask.
  if (audio_ != nullptr) audio_->put_Volume(audible == 0 ? -10000 : 0);
  if (FAILED(control_->Run())) return 0;
  state_ = kVideoPlaying;
  window_->StartProgress();
  HoldBacklight();
  return 1;
}

int VideoEngine::Pause() {
  if (control_ == nullptr) return 0;
  // Answers 1 even when nothing was playing or the graph refused, so GetState is what tells
  // whether the clip paused.
  if (state_ != kVideoPlaying || FAILED(control_->Pause())) return 1;
  long reached = 0;
  // Pausing may finish asynchronously. Each round waits up to 100 ms, and the loop ends on any
  // answer other than "still changing", an error included.
  while (control_->GetState(100, &reached) == VFW_S_STATE_INTERMEDIATE) {
  }
  state_ = kVideoPaused;
  window_->StopTimer();
  ReleaseBacklight();
  return 1;
}

int VideoEngine::Stop() {
  if (control_ == nullptr || seeking_ == nullptr) return 0;
  if (state_ != kVideoPlaying && state_ != kVideoPaused) return 1;
  if (FAILED(control_->Stop())) return 0;
  state_ = kVideoStopped;
  window_->StopTimer();
  // Sent before the rewind, and synchronously, so the parent's handler runs while the position is
  // still where playback stopped.
  SendEnd();
  LONGLONG start = 0;
  // Rewinds, so the next Play starts from the beginning; the stop position is left alone.
  if (FAILED(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning))) {
    return 0;
  }
  ReleaseBacklight();
  return 1;
}

// The void pointer was made from a PlayerEngine pointer, so it has to be turned back into that
// type before the downcast.
VideoEngine* FromHandle(void* engine) { return static_cast<VideoEngine*>(static_cast<PlayerEngine*>(engine)); }

// RGB565 rows (top row first) into a bottom-up 24-bit DIB's pixels, rows padded to 4 bytes.
void Rgb565ToBgr24(const uint8_t* source, size_t source_row, uint8_t* target, int width, int height) {
  // Rounds the row up to 4 bytes: 5 pixels need 15 bytes and take 16.
  const size_t row = (size_t(width) * 3 + 3) / 4 * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = source + source_row * y;
    uint8_t* out = target + row * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // Pixels are stored low byte first, with blue in the low 5 bits, green in the middle 6 and
      // red in the top 5. Each moves to the top of its byte with the low bits zero, so 0xFFFF
      // becomes F8 FC F8.
      const uint16_t v = static_cast<uint16_t>(in[2 * x] | in[2 * x + 1] << 8);
      out[3 * x] = static_cast<uint8_t>((v << 3) & 0xFF);
      out[3 * x + 1] = static_cast<uint8_t>((v >> 3) & 0xFC);
      out[3 * x + 2] = static_cast<uint8_t>((v >> 8) & 0xF8);
    }
  }
}

// The pixels of a DIB block: behind its header and its colour table.
uint8_t* DibPixels(void* dib) {
  VideoBitmapHeader header{};
  // Copied out rather than read in place, so the block needs no particular alignment. A 40-byte
  // header with no colours puts the pixels at offset 40.
  std::memcpy(&header, dib, sizeof(header));
  return static_cast<uint8_t*>(dib) + header.biSize + size_t{header.biClrUsed} * 4;
}

}  // namespace

}  // namespace media::engine

using media::engine::FromHandle;
using media::engine::VideoEngine;

extern "C" {

// Null when memory runs out. The caller owns the handle and gives it back through
// DestroyVideoEngine.
void* GetVideoEngine() {
  return static_cast<media::engine::PlayerEngine*>(new (std::nothrow) VideoEngine);
}

void DestroyVideoEngine(void** engine) {
  if (engine == nullptr || *engine == nullptr) return;
  static_cast<media::engine::PlayerEngine*>(*engine)->Destroy();
  *engine = nullptr;
}

int Video_Init(void* engine, const void*, HINSTANCE instance, const uintptr_t* hooks) {
  if (engine == nullptr) return -1;
  FromHandle(engine)->Init(instance, hooks);
  return 1;
}

void* Video_SetEngine(void* engine, HWND parent, int left, int top, int right, int bottom) {
  if (engine == nullptr) return nullptr;
  FromHandle(engine)->SetParent(parent, left, top, right, bottom);
  return engine;
}

// -1 stands for a null argument; any other value is LoadFile's HRESULT. The last parameter is
// ignored.
int Video_LoadFile(void* engine, const char16_t* path, int) {
  if (engine == nullptr || path == nullptr) return -1;
  return FromHandle(engine)->LoadFile(path);
}

// The int-returning wrappers here answer -1 for a null engine, which keeps it apart from the
// methods' own 0 and 1; the capture call answers 0.
int Video_UnloadFile(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->UnloadFile(); }
int Video_Play(void* engine, int audible) { return engine == nullptr ? -1 : FromHandle(engine)->Play(audible); }
int Video_Pause(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->Pause(); }
int Video_Stop(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->Stop(); }
int Video_GetState(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->GetState(); }
HWND Video_GetParentWnd(void* engine) { return engine == nullptr ? nullptr : FromHandle(engine)->GetParentWnd(); }
int Video_GetDuration(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->GetDuration(); }
void* Video_ResetRegion(void* engine, HWND parent, int left, int top, int right, int bottom) {
  if (engine == nullptr) return nullptr;
  return FromHandle(engine)->ResetRegion(parent, left, top, right, bottom);
}
int Video_CaptureCurrentFrame(void* engine) { return engine == nullptr ? 0 : FromHandle(engine)->CaptureCurrentFrame(); }
int Video_GetFlag(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->GetFlag(); }
int Video_GetEngineType() { return 7; }

int Video_GetVideoInfo(void* engine, const char16_t* path, int* width, int* height, int* duration_ms, int* kind) {
  if (engine == nullptr) return -1;
  if (path == nullptr || path[0] == 0 || (width == nullptr && height == nullptr && duration_ms == nullptr && kind == nullptr)) {
    return 0;
  }
  media::engine::ClipFacts facts;
  // On failure the caller's outputs are untouched. Any of them may be null, but not all four.
  if (!FromHandle(engine)->QueryClipFacts(path, &facts)) return 0;
  if (width != nullptr) *width = facts.width;
  if (height != nullptr) *height = facts.height;
  if (duration_ms != nullptr) *duration_ms = facts.duration_ms;
  if (kind != nullptr) *kind = facts.kind;
  return 1;
}

// The box holds the largest size on entry and the bitmap's real size on success. The returned
// bitmap comes from the caller's own allocator hook and is the caller's to release.
void* Video_LoadFirstFrame(void* engine, const char16_t* path, int* box) {
  using namespace media::engine;
  if (engine == nullptr || path == nullptr || box == nullptr) return nullptr;
  VideoEngine* e = FromHandle(engine);
  auto allocate = reinterpret_cast<AllocateBitmapFn>(e->Hook(kHookAllocateBitmap));
  auto release = reinterpret_cast<ReleaseBitmapFn>(e->Hook(kHookReleaseBitmap));
  if (allocate == nullptr || release == nullptr) return nullptr;
  ClipFacts facts;
  if (!e->QueryClipFacts(path, &facts)) return nullptr;
  // A clip with sound but no picture answers -1 as a pointer, apart from null for failure; callers
  // must test for it before using the result.
  if (facts.kind == 1) return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
  if (facts.width <= 0 || facts.height <= 0) return nullptr;
  // Fits the clip in the box without enlarging: 640x480 in 176x144 gives min(275, 300, 1000) =
  // 275.
  const int64_t k = std::min<int64_t>({int64_t{box[0]} * 1000 / facts.width, int64_t{box[1]} * 1000 / facts.height, 1000});
  // Rounds down to an even height and a width divisible by 4. With 275 above, 132500 / 2000 * 2 =
  // 132 and 176500 / 4000 * 4 = 176. A very thin result rounds to 0 and is refused below.
  int height = static_cast<int>((facts.height * k + 500) / 2000 * 2);
  int width = static_cast<int>((facts.width * k + 500) / 4000 * 4);
  if (width <= 0 || height <= 0) return nullptr;
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  platform::media::IClipInfo* info = NewClipInfo();
  int bits = 24;
  void* first = nullptr;
  bool rendered = false;
  // Two passes: without a buffer the call settles size and depth, which the allocation needs, and
  // the second call fills the pixels.
  if (info != nullptr && SUCCEEDED(info->GetFirstFrame(path, nullptr, &width, &height, &bits))) {
    first = allocate(width, height, bits);
    rendered = first != nullptr && SUCCEEDED(info->GetFirstFrame(path, DibPixels(first), &width, &height, &bits));
  }
  ReleaseInto(info);
  if (com) CoUninitialize();
  if (!rendered) {
    if (first != nullptr) release(first);
    return nullptr;
  }
  void* bitmap = allocate(width, height, 24);
  if (bitmap != nullptr && bits == 16) {
    // Source rows are padded to 32 bits as well: 5 pixels of 16 bits take 12 bytes, not 10.
    Rgb565ToBgr24(DibPixels(first), (size_t(width) * 16 + 31) / 32 * 4, DibPixels(bitmap), width, height);
  }
  release(first);
  box[0] = width;
  box[1] = height;
  return bitmap;
}

}  // extern "C"
