/*
 * Keeps the one shared object that owns the modules loaded on demand, the engine wrappers, the
 * clipboard format and the black list. Wrapper calls find their export by name through
 * EngineExport, which asks the shared object for the module, so a wrapper holds an engine handle
 * but no function pointers. The Init calls build a wrapper once and hand out the same pointer
 * afterwards. The Uninit calls release it, and the engine module goes with the last wrapper.
 */
#include "messaging/voicemail/framework/global.h"

#include <new>

#include "messaging/voicemail/framework/media_hooks.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/ui/dialog/dialog.h"

namespace messaging::voicemail {
namespace {

constexpr char16_t kWinInetModule[] = u"Wininet.Dll";
constexpr char16_t kCdmaModule[] = u"cdmalib.dll";
constexpr DWORD kEngineUnloadPauseMs = 150;

VKD_Global* the_global = nullptr;

// The export `name` of the engine module, loaded on demand; looked up again on every call.
template <class Fn>
Fn EngineExport(const char* name) {
  // A wrapper call can therefore create the singleton and load the module. After
  // UnloadEngineModule the next call loads it again, so no function pointer is kept across an
  // unload.
  HMODULE module = VKD_Global::GetEngineDll();
  return module == nullptr ? nullptr : reinterpret_cast<Fn>(GetProcAddress(module, name));
}

void FillHooks(uintptr_t (&hooks)[kHookWords], bool video) {
  for (auto& word : hooks) word = 0;
  hooks[kHookDibAllocator] = reinterpret_cast<uintptr_t>(&AllocateDib);
  hooks[kHookDibReleaser] = reinterpret_cast<uintptr_t>(&ReleaseDib);
  // The audio instance's sixth word (the media code of a file) belongs to the message layer.
  if (video) hooks[kHookSixth] = reinterpret_cast<uintptr_t>(&YuvToBgr);
}

// Returns the existing wrapper if there is one, so repeated Init calls share an instance. A new
// wrapper is kept only when its Initialize succeeds; after a failure the member is empty again and
// the next call starts over. Callers must have checked GetGlobal for null, because global is used
// here without a test.
template <class Wrapper>
Wrapper* InitInstance(std::unique_ptr<Wrapper>& member, int folder_id, bool video) {
  if (member) return member.get();
  VKD_Global* global = VKD_Global::GetGlobal();
  member.reset(new (std::nothrow) Wrapper());
  if (!member) return nullptr;
  uintptr_t hooks[kHookWords];
  FillHooks(hooks, video);
  const std::u16string folder = FolderSetting(folder_id);
  if (member->Initialize(folder.c_str(), global->instance, hooks) == 0) {
    // Initialize can fail after it has obtained the engine handle, and Release is what gives that
    // handle back.
    member->Release();
    member.reset();
    return nullptr;
  }
  return member.get();
}

}  // namespace

// ---- the wrappers ---------------------------------------------------------------------------

int VKD_AudioEngine::GetFileDuration(const char16_t* path) {
  // A missing module or export gives -1 here, while the other calls that return a value give 0.
  auto fn = EngineExport<AudioDurationFn>("Audio_GetAudioFileDuration");
  return fn == nullptr ? -1 : fn(engine, path, 0);
}
int VKD_AudioEngine::LoadFile(const char16_t* path, HWND notify, int mode) {
  auto fn = EngineExport<AudioLoadFileFn>("Audio_LoadFile");
  return fn == nullptr ? 0 : fn(engine, path, notify, mode);
}
int VKD_AudioEngine::UnloadFile() {
  auto fn = EngineExport<AudioCallFn>("Audio_UnloadFile");
  return fn == nullptr ? 0 : fn(engine);
}
int VKD_AudioEngine::Play(int start_ms, int stop_ms, int unused, int keep_volume) {
  auto fn = EngineExport<AudioPlayFn>("Audio_Play");
  return fn == nullptr ? 0 : fn(engine, start_ms, stop_ms, unused, keep_volume);
}
int VKD_AudioEngine::PlayFromStart(int stop_ms) { return Play(0, stop_ms, 1, 100); }
int VKD_AudioEngine::Pause() {
  auto fn = EngineExport<AudioCallFn>("Audio_Pause");
  return fn == nullptr ? 0 : fn(engine);
}
int VKD_AudioEngine::Stop() {
  auto fn = EngineExport<AudioCallFn>("Audio_Stop");
  return fn == nullptr ? 0 : fn(engine);
}
int VKD_AudioEngine::GetState() {
  auto fn = EngineExport<AudioCallFn>("Audio_GetState");
  return fn == nullptr ? 0 : fn(engine);
}
int VKD_AudioEngine::SetSpeaker(int on) {
  auto fn = EngineExport<AudioSetFn>("Audio_SetSpeaker");
  return fn == nullptr ? 0 : fn(engine, on);
}
int VKD_AudioEngine::SetRender(int value) {
  auto fn = EngineExport<AudioSetFn>("Audio_SetRender");
  return fn == nullptr ? 0 : fn(engine, value);
}
int VKD_AudioEngine::Initialize(const char16_t* folder, HINSTANCE instance, const uintptr_t* hooks) {
  auto get = EngineExport<GetEngineFn>("GetAudioEngine");
  if (get == nullptr) return 0;
  engine = get();
  if (engine == nullptr) return 0;
  auto init = EngineExport<EngineInitFn>("Audio_Init");
  // The engine member stays set when Audio_Init fails, so that Release can still destroy it.
  return init != nullptr && init(engine, folder, instance, hooks) != 0 ? 1 : 0;
}
void VKD_AudioEngine::Release() {
  if (engine == nullptr) return;
  auto destroy = EngineExport<DestroyEngineFn>("DestroyAudioEngine");
  if (destroy != nullptr) destroy(&engine);
}

int VKD_VideoEngine::Initialize(const char16_t* folder, HINSTANCE instance, const uintptr_t* hooks) {
  auto get = EngineExport<GetEngineFn>("GetVideoEngine");
  if (get == nullptr) return 0;
  engine = get();
  if (engine == nullptr) return 0;
  auto init = EngineExport<EngineInitFn>("Video_Init");
  return init != nullptr && init(engine, folder, instance, hooks) != 0 ? 1 : 0;
}
int VKD_VideoEngine::GetVideoInfo(const char16_t* path, int* first, int* second, int* duration_ms, int* fourth) {
  auto fn = EngineExport<VideoInfoFn>("Video_GetVideoInfo");
  return fn == nullptr ? 0 : fn(engine, path, first, second, duration_ms, fourth);
}
void VKD_VideoEngine::Release() {
  if (engine == nullptr) return;
  auto destroy = EngineExport<DestroyEngineFn>("DestroyVideoEngine");
  if (destroy != nullptr) destroy(&engine);
}

// ---- the singleton --------------------------------------------------------------------------

VKD_Global::VKD_Global() {
  for (auto& section : sections) InitializeCriticalSection(&section);
}

// The wrappers' Release calls reach the engine through GetGlobal, which still returns this object
// while it is being deleted. The engine member must stay usable until all three are released, so
// its module is freed last.
VKD_Global::~VKD_Global() {
  for (auto& section : sections) DeleteCriticalSection(&section);
  if (wininet != nullptr) FreeLibrary(wininet);
  if (cdma != nullptr) FreeLibrary(cdma);
  if (image_library != nullptr) FreeLibrary(image_library);
  black_list.reset();
  // Instances still set are released through the engine before the module goes.
  if (audio) audio->Release();
  if (audio_notify) audio_notify->Release();
  if (video) video->Release();
  audio.reset();
  audio_notify.reset();
  video.reset();
  if (engine != nullptr) FreeLibrary(engine);
}

VKD_Global* VKD_Global::GetGlobal() {
  if (the_global == nullptr) the_global = new (std::nothrow) VKD_Global();
  return the_global;
}

// The pointer is cleared only after the delete. Clearing it first would make the Release calls in
// the destructor create a second VKD_Global through GetGlobal.
void VKD_Global::DestroyGlobal() {
  delete the_global;
  the_global = nullptr;
}

HMODULE VKD_Global::GetEngineDll() {
  VKD_Global* global = GetGlobal();
  if (global == nullptr) return nullptr;
  // A failed load leaves the member null, so the next call tries again.
  if (global->engine == nullptr) global->engine = LoadLibrary(kEngineModule);
  return global->engine;
}

// Frees the module without looking at the wrappers; UnloadEngineIfUnused makes that check. The
// caller is blocked for kEngineUnloadPauseMs if a module was loaded, and the result is 1 in every
// case.
int VKD_Global::UnloadEngineModule() {
  VKD_Global* global = GetGlobal();
  if (global != nullptr && global->engine != nullptr) {
    FreeLibrary(global->engine);
    Sleep(kEngineUnloadPauseMs);
    global->engine = nullptr;
  }
  return 1;
}

// One module serves all three wrappers. With audio and audio_notify both set, UninitAudioInstance
// keeps it loaded and UninitAudioNotifyInstance then frees it.
void VKD_Global::UnloadEngineIfUnused(VKD_Global* global) {
  if (global->engine != nullptr && !global->audio && !global->audio_notify && !global->video) {
    UnloadEngineModule();
  }
}

VKD_AudioEngine* VKD_Global::InitAudioInstance() {
  VKD_Global* global = GetGlobal();
  return global == nullptr ? nullptr : InitInstance(global->audio, kAudioDecPath, false);
}
VKD_AudioEngine* VKD_Global::InitAudioNotifyInstance() {
  VKD_Global* global = GetGlobal();
  return global == nullptr ? nullptr : InitInstance(global->audio_notify, kAudioDecPath, false);
}
VKD_VideoEngine* VKD_Global::InitVideoInstance() {
  VKD_Global* global = GetGlobal();
  return global == nullptr ? nullptr : InitInstance(global->video, kVideoDecPath, true);
}

// Works on whichever member the pointer names. The order matters: Release needs the module, and
// the reset must come before UnloadEngineIfUnused, which would otherwise still see the wrapper and
// keep the module. Having nothing to release also counts as success.
template <class Wrapper>
int VKD_Global::UninitInstance(std::unique_ptr<Wrapper> VKD_Global::*member) {
  VKD_Global* global = GetGlobal();
  if (global == nullptr || !(global->*member)) return 1;
  (global->*member)->Release();
  (global->*member).reset();
  UnloadEngineIfUnused(global);
  return 1;
}

int VKD_Global::UninitAudioInstance() { return UninitInstance(&VKD_Global::audio); }
int VKD_Global::UninitAudioNotifyInstance() { return UninitInstance(&VKD_Global::audio_notify); }
int VKD_Global::UninitVideoInstance() { return UninitInstance(&VKD_Global::video); }

// Both exports are looked up on every call, even if the module was already loaded. A result of 1
// says only that the module is there; either pointer is null when its export is missing.
int VKD_Global::LoadWinINet() {
  VKD_Global* global = GetGlobal();
  if (global == nullptr) return 0;
  if (global->wininet == nullptr) {
    global->wininet = LoadLibrary(kWinInetModule);
    if (global->wininet == nullptr) return 0;
  }
  global->crack_url = reinterpret_cast<CrackUrlFn>(GetProcAddress(global->wininet, "InternetCrackUrlW"));
  global->canonicalize_url =
      reinterpret_cast<CanonicalizeUrlFn>(GetProcAddress(global->wininet, "InternetCanonicalizeUrlW"));
  return 1;
}

int VKD_Global::UnloadWinINet() {
  VKD_Global* global = GetGlobal();
  if (global != nullptr && global->wininet != nullptr) {
    FreeLibrary(global->wininet);
    global->wininet = nullptr;
  }
  return 1;
}

// The setting is read only while the module isn't loaded, so turning it off later doesn't unload
// it. Null means the setting is off, the load failed or there is no global object.
HMODULE VKD_Global::GetCdmaDll() {
  VKD_Global* global = GetGlobal();
  if (global == nullptr) return nullptr;
  if (global->cdma == nullptr && NumberSetting(kEnableCdmaTimeStamp) != 0) global->cdma = LoadLibrary(kCdmaModule);
  return global->cdma;
}

// Registering the same name again yields the same number, so caching only saves the call. Zero
// means failure, and the next call tries again.
UINT VKD_Global::GetItemEntryCF() {
  VKD_Global* global = GetGlobal();
  if (global == nullptr) return 0;
  if (global->item_ref_format == 0) global->item_ref_format = RegisterClipboardFormat(u"ItemRefArray");
  return global->item_ref_format;
}

// Built at first use by black_list_maker; while no maker is set the result is null. The global
// object keeps ownership, so callers must not delete the list.
VKD_BlackList* VKD_Global::GetBlackList() {
  VKD_Global* global = GetGlobal();
  if (global == nullptr) return nullptr;
  if (!global->black_list && global->black_list_maker != nullptr) {
    global->black_list = global->black_list_maker(FolderSetting(kBlackListPath));
  }
  return global->black_list.get();
}

}  // namespace messaging::voicemail
