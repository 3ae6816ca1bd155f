// The viewer's process-wide object: the playback engine module and its instances, loaded on first
// use, and the other lazily loaded resources (the internet library, the CDMA library, the
// clipboard format of item-reference arrays, the black list). Layers above the framework keep
// what they own (the message store, the black list's contents) in the slots given here.
#pragma once

#include <memory>
#include <string>

#include "messaging/voicemail/framework/engine_api.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

struct URL_COMPONENTSW;

namespace messaging::voicemail {

class ResourceLoader;

// The audio engine as the viewer drives it. Each call loads the engine module through
// VKD_Global::GetEngineDll and looks its export up by name; a missing module or export answers 0
// (the duration -1).
struct VKD_AudioEngine {
  void* engine = nullptr;

  int GetFileDuration(const char16_t* path);
  int LoadFile(const char16_t* path, HWND notify, int mode);
  int UnloadFile();
  int Play(int start_ms, int stop_ms, int unused, int keep_volume);
  int PlayFromStart(int stop_ms);  // start 0, then 1 and 100
  int Pause();
  int Stop();
  int GetState();
  int SetSpeaker(int on);
  int SetRender(int value);
  // GetAudioEngine, then Audio_Init(engine, folder, instance, hooks); 0 on failure.
  int Initialize(const char16_t* folder, HINSTANCE instance, const uintptr_t* hooks);
  // DestroyAudioEngine with the wrapper's word (the engine clears it).
  void Release();
};

struct VKD_VideoEngine {
  void* engine = nullptr;

  int Initialize(const char16_t* folder, HINSTANCE instance, const uintptr_t* hooks);
  int GetVideoInfo(const char16_t* path, int* first, int* second, int* duration_ms, int* fourth);
  void Release();
};

// The black list's contents belong to the message layer: it installs a maker, which
// GetBlackList calls once with the path of folder setting 8.
class VKD_BlackList {
 public:
  virtual ~VKD_BlackList() = default;
};
using BlackListMaker = std::unique_ptr<VKD_BlackList> (*)(const std::u16string& path);

using CrackUrlFn = BOOL (*)(const char16_t* url, DWORD length, DWORD flags, URL_COMPONENTSW* components);
using CanonicalizeUrlFn = BOOL (*)(const char16_t* url, char16_t* buffer, DWORD* length, DWORD flags);

class VKD_Global {
 public:
  VKD_Global();
  ~VKD_Global();
  VKD_Global(const VKD_Global&) = delete;
  VKD_Global& operator=(const VKD_Global&) = delete;

  static VKD_Global* GetGlobal();
  // Frees the libraries, the black list and any engine instance still set (the engine module is
  // freed after them), then the object; the next GetGlobal makes a new one.
  static void DestroyGlobal();

  static HMODULE GetEngineDll();
  // Frees the engine module when loaded, sleeps 150 ms on the host clock, clears it. Always 1.
  static int UnloadEngineModule();
  static VKD_AudioEngine* InitAudioInstance();
  static int UninitAudioInstance();
  static VKD_AudioEngine* InitAudioNotifyInstance();
  static int UninitAudioNotifyInstance();
  static VKD_VideoEngine* InitVideoInstance();
  static int UninitVideoInstance();
  static int LoadWinINet();
  static int UnloadWinINet();
  static HMODULE GetCdmaDll();
  static UINT GetItemEntryCF();
  static VKD_BlackList* GetBlackList();

  // Slots (every one zero or empty at construction).
  std::unique_ptr<ResourceLoader> resources;
  void* contact_lookup = nullptr;
  CRITICAL_SECTION sections[3];
  void* message_store = nullptr;  // set and released by the message list
  HINSTANCE instance = nullptr;
  HMODULE wininet = nullptr;
  HMODULE svg_player = nullptr;
  HMODULE image_library = nullptr;  // Pictolib, shared by the image bindings
  std::u16string strings[5];  // [1] generic extensions, [2] help topic, [3] and [4] name suffixes
  int reply_kind[2] = {0, 0};
  CrackUrlFn crack_url = nullptr;
  CanonicalizeUrlFn canonicalize_url = nullptr;
  std::unique_ptr<VKD_AudioEngine> audio;
  std::unique_ptr<VKD_AudioEngine> audio_notify;
  std::unique_ptr<VKD_VideoEngine> video;
  UINT item_ref_format = 0;
  HMODULE cdma = nullptr;
  HMODULE engine = nullptr;
  std::unique_ptr<VKD_BlackList> black_list;
  BlackListMaker black_list_maker = nullptr;

 private:
  static void UnloadEngineIfUnused(VKD_Global* global);
  template <class Wrapper>
  static int UninitInstance(std::unique_ptr<Wrapper> VKD_Global::*member);
};

}  // namespace messaging::voicemail
