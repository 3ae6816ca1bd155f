// The audio player of Engine.dll: a graph per file, the hidden window with its progress timer,
// and the notifications to the caller's window.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "media/codec/engine/engine.h"
#include "media/codec/engine/src/graph_build.h"
#include "media/codec/engine/src/window_object.h"
#include "platform/com/com.h"
#include "platform/kernel/tick_log.h"
#include "platform/media/graph.h"
#include "platform/media/wave.h"
#include "platform/registry/registry.h"

namespace media::engine {

namespace {

// REFERENCE_TIME counts 100 ns units, so 35,000,000 units / 10,000 gives 3,500 ms.
constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr UINT kTimerMs = 2;

struct AudioEngine;

// The hidden window: graph events and the timer.
class AudioWindow final : public CWindowObject {
 public:
  AudioEngine* Engine() const { return static_cast<AudioEngine*>(engine); }
  void StartProgress() { StartTimer(reinterpret_cast<UINT_PTR>(Window()), kTimerMs); }
  // A wParam of -1 tells the end message from a progress message, whose wParam is a position in
  // milliseconds.
  void SendEnd() const {
    if (notify != nullptr) SendMessage(notify, kProgressMessage, static_cast<WPARAM>(-1), 0);
  }

 protected:
  const MessageEntry* MessageTable() const override;
};

// The state behind the opaque handle. While a file is loaded, the graph, its five queried
// interfaces and the window are set; the two renderer pointers stay null unless the maker's
// renderer was used. There is no releasing destructor for the raw interface pointers, so
// ReleaseGraph must run before the struct is deleted.
struct AudioEngine {
  int state = kNoFile;
  // Tells Audio_Play to resume from where the graph stands instead of seeking to a new range.
  bool paused = false;
  HINSTANCE instance = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IBasicAudio* audio = nullptr;
  IMediaSeeking* seeking = nullptr;
  IMediaPosition* position = nullptr;
  std::unique_ptr<AudioWindow> window;
  IBaseFilter* renderer = nullptr;
  IMakerAudioRendererControl* renderer_control = nullptr;
  // Read when a file is loaded and cleared whenever the graph is released, so a request for the
  // maker's renderer lasts for one file.
  bool render_flag = false;
  std::u16string path;
  // True only while a successful CoInitializeEx still has to be balanced by CoUninitialize.
  bool com = false;
};

LRESULT OnTimer(CWindowObject* self, WPARAM, LPARAM) {
  auto* window = static_cast<AudioWindow*>(self);
  AudioEngine* e = window->Engine();
  // A load made only to read a duration has no window to notify, hence the null check on notify.
  if (window->notify == nullptr || e == nullptr || e->seeking == nullptr) return 0;
  LONGLONG current = 0;
  e->seeking->GetCurrentPosition(&current);
  SendMessage(window->notify, kProgressMessage, static_cast<WPARAM>(current / kUnitsPerMs), window->duration_ms);
  return 0;
}

LRESULT OnGraphEvent(CWindowObject* self, WPARAM, LPARAM) {
  auto* window = static_cast<AudioWindow*>(self);
  AudioEngine* e = window->Engine();
  if (e == nullptr || e->events == nullptr) return 0;
  long code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  // The timeout of 0 keeps the window's thread from waiting when the queue is already empty.
  if (e->events->GetEvent(&code, &p1, &p2, 0) != S_OK) return 0;
  // Each event fetched must have its parameters freed; the code itself is a plain copy and can
  // still be tested afterwards.
  e->events->FreeEventParams(code, p1, p2);
  if (code == EC_COMPLETE) {
    // The timer stops first, so no position follows the end message. The state stays kPlaying
    // until Audio_Stop or an unload.
    window->StopTimer();
    window->SendEnd();
  }
  return 0;
}

const CWindowObject::MessageEntry kAudioTable[] = {
    {CWindowObject::kMessage, WM_TIMER, OnTimer},
    {CWindowObject::kMessage, kGraphEventMessage, OnGraphEvent},
    {CWindowObject::kEnd, 0, nullptr},
};

const CWindowObject::MessageEntry* AudioWindow::MessageTable() const { return kAudioTable; }

AudioEngine* FromHandle(void* engine) { return static_cast<AudioEngine*>(engine); }

bool DefaultSourceBuild(AudioEngine* e) {
  IBaseFilter* source = nullptr;
  if (FAILED(e->graph->AddSourceFilter(e->path.c_str(), u"Source Filter", &source))) return false;
  const bool rendered = RenderClipPins(e->graph, source);
  // The graph keeps its own reference to the added filter; this drops only the local one.
  source->Release();
  return rendered;
}

bool Mp3Build(AudioEngine* e, const std::u16string& ext) {
  CLSID clsid = CLSID_Mp3Source;
  // The two extensions stand in for each other: ".mp3d" without a usable entry tries ".mp3", and
  // the reverse. With no registry entry for either, CLSID_Mp3Source remains.
  if (!SourceFor(ext, &clsid)) SourceFor(ext == u".mp3" ? u".mp3d" : u".mp3", &clsid);
  IBaseFilter* source = LoadedSource(e->graph, clsid, e->path, u"MP3");
  if (source == nullptr) return false;
  IPin* first = nullptr;
  // Takes the first output by index, not by name as RenderClipPins does.
  const bool ok = source->GetPin(0, &first) == S_OK;
  if (ok) {
    e->graph->Render(first);
    first->Release();
  }
  source->Release();
  return ok;
}

// Chooses the way to build by the lower-case extension. Wave files are left to the graph's own
// choice of source, the listed formats need a registered source filter, and the rest, a path
// without an extension included, goes through AddSourceFilter.
bool BuildByExtension(AudioEngine* e) {
  const std::u16string ext = Extension(e->path);
  if (ext == u".mp3" || ext == u".mp3d") return Mp3Build(e, ext);
  if (ext == u".wav") return SUCCEEDED(e->graph->RenderFile(e->path.c_str(), nullptr));
  for (const char16_t* registered : {u".aac", u".amr", u".m4a", u".awb", u".qcp", u".3gp", u".mp4"}) {
    if (ext == registered) return RegistrySourceBuild(e->graph, e->path, ext);
  }
  return DefaultSourceBuild(e);
}

// The maker's renderer: made, switched on and added; the graph then renders the file into it.
bool MakerRendererBuild(AudioEngine* e) {
  // A failure from here on leaves the pointers made so far in the engine; Audio_LoadFile clears
  // them before it tries the ordinary build.
  if (FAILED(CoCreateInstance(CLSID_MakerAudioRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&e->renderer)))) {
    return false;
  }
  e->renderer_control = QueryAs<IMakerAudioRendererControl>(e->renderer, IID_IMakerAudioRendererControl);
  if (e->renderer_control == nullptr) return false;
  e->renderer_control->Enable(1);
  e->renderer_control->SetProperty(kRendererProperty, 1);
  // The renderer has to be in the graph before RenderFile, which tries filters already present
  // before it looks for others.
  if (FAILED(e->graph->AddFilter(e->renderer, u"ZYL Audio Renderer"))) return false;
  return SUCCEEDED(e->graph->RenderFile(e->path.c_str(), nullptr));
}

// Copes with a half-built graph, since ReleaseInto skips null pointers and nulls the others. Event
// notification is turned off first, while the window still exists, so the graph does not post to a
// destroyed one.
void ReleaseGraph(AudioEngine* e) {
  if (e->events != nullptr) e->events->SetNotifyWindow(nullptr, 0, 0);
  ReleaseInto(e->control);
  ReleaseInto(e->events);
  ReleaseInto(e->audio);
  ReleaseInto(e->seeking);
  ReleaseInto(e->position);
  ReleaseInto(e->renderer_control);
  ReleaseInto(e->renderer);
  ReleaseInto(e->graph);
  e->render_flag = false;
}

// Undoes a load that stopped at any step and returns -1, so the caller can return its result
// directly. The interfaces are released before CoUninitialize, which must not come while they are
// still held.
int FailLoad(AudioEngine* e) {
  ReleaseGraph(e);
  e->window.reset();
  e->path.clear();
  e->state = kNoFile;
  e->paused = false;
  if (e->com) CoUninitialize();
  e->com = false;
  return -1;
}

}  // namespace

}  // namespace media::engine

using media::engine::AudioEngine;
using media::engine::FromHandle;

extern "C" {

void* GetAudioEngine() { return new (std::nothrow) AudioEngine; }

void DestroyAudioEngine(void** engine) {
  if (engine == nullptr || *engine == nullptr) return;
  // Deleting the engine frees the window and path but not the COM references, so the unload has to
  // come first.
  Audio_UnloadFile(*engine);
  delete FromHandle(*engine);
  *engine = nullptr;
}

int Audio_Init(void* engine, const char16_t*, HINSTANCE instance, const uintptr_t*) {
  if (engine == nullptr) return -1;
  FromHandle(engine)->instance = instance;
  return 1;
}

// Takes effect at the next Audio_LoadFile. Set it while no file is loaded: loading over another
// file unloads that one first, which clears the flag.
int Audio_SetRender(void* engine, int flag) {
  if (engine == nullptr) return 0;
  FromHandle(engine)->render_flag = flag != 0;
  return 1;
}

int Audio_SetSpeaker(void* engine, int on) {
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr || e->renderer_control == nullptr) return 0;
  // The property runs opposite to the argument: speaker on writes 0, speaker off writes 1, the
  // value set when the renderer was built.
  e->renderer_control->SetProperty(media::engine::kRendererProperty, on != 0 ? 0 : 1);
  return 1;
}

int Audio_LoadFile(void* engine, const char16_t* path, HWND notify, int) {
  using namespace media::engine;
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr || path == nullptr) return -1;
  Audio_UnloadFile(engine);
  // Keeps 259 characters, which with the terminator fill a MAX_PATH buffer of 260.
  e->path = std::u16string(path).substr(0, 259);
  // A failure here does not end the load; it only means there is nothing to balance later.
  e->com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  e->graph = platform::media::CreateFilterGraph();
  if (e->graph == nullptr) return FailLoad(e);
  bool built = e->render_flag && MakerRendererBuild(e);
  if (!built) {
    ReleaseInto(e->renderer_control);
    // The failed renderer leaves the graph before the fallback runs, or the ordinary build could
    // connect to it.
    if (e->renderer != nullptr) e->graph->RemoveFilter(e->renderer);
    ReleaseInto(e->renderer);
    built = BuildByExtension(e);
  }
  if (!built) return FailLoad(e);
  e->control = QueryAs<IMediaControl>(e->graph, IID_IMediaControl);
  e->events = QueryAs<IMediaEventEx>(e->graph, IID_IMediaEventEx);
  e->seeking = QueryAs<IMediaSeeking>(e->graph, IID_IMediaSeeking);
  e->position = QueryAs<IMediaPosition>(e->graph, IID_IMediaPosition);
  e->audio = QueryAs<IBasicAudio>(e->graph, IID_IBasicAudio);
  LONGLONG duration = 0;
  if (e->control == nullptr || e->events == nullptr || e->seeking == nullptr || e->position == nullptr ||
      e->audio == nullptr || FAILED(e->seeking->GetDuration(&duration))) {
    return FailLoad(e);
  }
  char suffix[24];
  // Makes the class name differ by instance: 0x10000000 gives "DShow_Audio_WCLS_10000000".
  std::snprintf(suffix, sizeof suffix, "_%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(e->instance)));
  std::u16string class_name = u"DShow_Audio_WCLS";
  for (const char* c = suffix; *c != 0; ++c) class_name.push_back(static_cast<char16_t>(*c));
  e->window = std::make_unique<AudioWindow>();
  // The message handlers reach the graph through this pointer, so it is set before the window can
  // receive graph events.
  e->window->engine = e;
  if (!e->window->Create(class_name, e->instance) ||
      FAILED(e->events->SetNotifyWindow(e->window->Window(), kGraphEventMessage, 0))) {
    return FailLoad(e);
  }
  e->window->notify = notify;
  e->window->duration_ms = static_cast<uint32_t>(duration / kUnitsPerMs);
  e->state = kLoaded;
  return static_cast<int>(duration / kUnitsPerMs);
}

int Audio_UnloadFile(void* engine) {
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr) return -1;
  if (e->state == media::engine::kNoFile) return 1;
  // Stopping first ends the timer and sends the end message while the window and seeking interface
  // still exist.
  if (e->state != media::engine::kLoaded) Audio_Stop(engine);
  media::engine::ReleaseGraph(e);
  e->state = media::engine::kNoFile;
  e->paused = false;
  if (e->com) CoUninitialize();
  e->com = false;
  e->window.reset();
  e->path.clear();
  return 1;
}

// Starts a range in milliseconds or resumes a pause, in which case start_ms and stop_ms are
// ignored. For a range of 1000 to 5000 the graph gets 10,000,000 and 50,000,000.
int Audio_Play(void* engine, int start_ms, int stop_ms, int, int audible) {
  using namespace media::engine;
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr) return -1;
  if (e->control == nullptr || start_ms < 0) return 0;
  if (!e->paused) {
    if (e->seeking == nullptr) return -1;
    LONGLONG start = static_cast<LONGLONG>(start_ms) * kUnitsPerMs;
    // Without a stop the play goes to the end, also after a play range set one.
    LONGLONG stop = 0;
    if (stop_ms >= 0) {
      stop = static_cast<LONGLONG>(stop_ms) * kUnitsPerMs;
    } else {
      e->seeking->GetDuration(&stop);
    }
    if (FAILED(e->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning))) {
      return -1;
    }
  }
  // Silent when asked, and audible again on the next play that does not ask.
  if (e->audio != nullptr) e->audio->put_Volume(audible == 0 ? -10000 : 0);
  if (FAILED(e->control->Run())) return 0;
  e->state = kPlaying;
  e->paused = false;
  if (e->window != nullptr) e->window->StartProgress();
  return 1;
}

int Audio_Pause(void* engine) {
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr) return -1;
  // Pausing when nothing plays changes nothing, and the result is 0 either way.
  if (e->state == media::engine::kPlaying && e->control != nullptr) {
    if (SUCCEEDED(e->control->Pause())) {
      e->state = media::engine::kPaused;
      e->paused = true;
      if (e->window != nullptr) e->window->StopTimer();
    }
  }
  return 0;
}

int Audio_Stop(void* engine) {
  using namespace media::engine;
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr) return -1;
  if (e->control == nullptr || e->seeking == nullptr || (e->state != kPlaying && e->state != kPaused)) return 0;
  e->control->Stop();
  if (e->render_flag && e->renderer_control != nullptr) {
    e->renderer_control->SetProperty(kRendererProperty, 0);
    e->renderer_control->Enable(0);
    e->render_flag = false;
  }
  e->state = kLoaded;
  LONGLONG start = 0;
  // Rewinds to the start but leaves the stop position alone, which is why Audio_Play sets a stop
  // for each new range.
  if (SUCCEEDED(e->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning))) {
    e->paused = false;
    if (e->window != nullptr) {
      e->window->StopTimer();
      e->window->SendEnd();
    }
  }
  return 0;
}

int Audio_GetState(void* engine) { return engine == nullptr ? -1 : FromHandle(engine)->state; }

int Audio_GetEngineType() { return 2; }

int Audio_GetAudioFileDuration(void* engine, const char16_t* path, int) {
  AudioEngine* e = FromHandle(engine);
  if (e == nullptr) return -1;
  // With a file loaded, its graph answers and the path is not used. Otherwise the file is loaded
  // without a notify window, measured and unloaded; after a failed load the unload finds kNoFile
  // and does nothing.
  if (e->state != media::engine::kNoFile) {
    LONGLONG duration = 0;
    if (e->seeking == nullptr || FAILED(e->seeking->GetDuration(&duration))) return -1;
    return static_cast<int>(duration / media::engine::kUnitsPerMs);
  }
  const int duration = Audio_LoadFile(engine, path, nullptr, 0);
  Audio_UnloadFile(engine);
  return duration;
}

int Audio_IsUseVideoPlayer() { return 0; }
int Video_SetConfig() { return 0; }

}  // extern "C"

namespace {
// The module's own wave out goes with the module.
struct WaveCopy {
  ~WaveCopy() { platform::media::ReleaseWaveCopy(); }
} g_wave_copy;
}  // namespace
