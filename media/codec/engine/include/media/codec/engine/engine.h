// `Engine` (\Windows\Engine.dll): audio and video playback and the voice recorder, under
// plain export names resolved by name. Engines are opaque pointers made by GetAudioEngine
// (GetVideoEngine) and freed by DestroyAudioEngine (DestroyVideoEngine). A loaded file plays
// through a filter graph made for it (source filter by the file's extension); while it plays,
// the engine's hidden window sends the caller's notify window kProgressMessage with (position
// ms, duration ms) on each 2 ms timer tick, and (-1, 0) at the end of the stream and after
// Audio_Stop. The thread that loads a file must dispatch its window messages.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace media::engine {

inline constexpr UINT kProgressMessage = 1227;
inline constexpr UINT kGraphEventMessage = 1321;
// The video player's end of stream and stop (0, duration ms), and its graph events.
inline constexpr UINT kVideoEndMessage = 1225;
inline constexpr UINT kVideoGraphEventMessage = 1322;
// The hook table's words (from 0) that the video player reads: the bitmap allocator
// (width, height, bits per pixel) and its releaser. The viewer hands eight words; six are kept.
inline constexpr int kHookAllocateBitmap = 1;
inline constexpr int kHookReleaseBitmap = 2;

// The recorder's notifications, posted to its notify window: (elapsed ms, duration limit ms),
// (bytes written, size limit used), and (0, 0) when the recording has ended.
inline constexpr UINT kRecordTimeMessage = 1244;
inline constexpr UINT kRecordSizeMessage = 1245;
inline constexpr UINT kRecordEndMessage = 1246;
enum RecordType : int { kRecordQcelp = 0, kRecordAmr = 1 };

enum AudioState : int { kNoFile = 1, kLoaded = 2, kPlaying = 3, kPaused = 4 };

// The maker's audio renderer and the MP3 source used when the registry names none.
inline constexpr CLSID CLSID_MakerAudioRenderer = {0xA1B14B92, 0xF925, 0x4836, {0xBC, 0x27, 0x41, 0x09, 0x8F, 0x9F, 0x48, 0xD1}};
inline constexpr IID IID_IMakerAudioRendererControl = {0x45EEE411, 0x0638, 0x498D, {0xB3, 0xD4, 0xD5, 0xFF, 0x77, 0x33, 0x70, 0xC4}};
inline constexpr CLSID CLSID_Mp3Source = {0x2CB115C3, 0xC92A, 0x489E, {0x95, 0xFB, 0x02, 0xB1, 0x35, 0x8D, 0x4C, 0x30}};
inline constexpr DWORD kRendererProperty = 167;

// The maker's renderer control: a property (167: the loudspeaker) and the renderer's switch.
class IMakerAudioRendererControl : public IUnknown {
 public:
  virtual HRESULT SetProperty(DWORD id, DWORD value) = 0;
  virtual HRESULT Enable(DWORD on) = 0;

 protected:
  ~IMakerAudioRendererControl() = default;
};

}  // namespace media::engine

extern "C" {
void* GetAudioEngine();
void DestroyAudioEngine(void** engine);
int Audio_Init(void* engine, const char16_t* folder, HINSTANCE instance, const uintptr_t* hooks);
int Audio_SetRender(void* engine, int flag);
int Audio_SetSpeaker(void* engine, int on);
int Audio_LoadFile(void* engine, const char16_t* path, HWND notify, int mode);
int Audio_UnloadFile(void* engine);
int Audio_Play(void* engine, int start_ms, int stop_ms, int unused, int audible);
int Audio_Pause(void* engine);
int Audio_Stop(void* engine);
int Audio_GetState(void* engine);
int Audio_GetEngineType();
int Audio_GetAudioFileDuration(void* engine, const char16_t* path, int unused);
int Audio_IsUseVideoPlayer();
int Video_SetConfig();

// The video player: a clip in a rectangle of the parent window (Video_SetEngine), states 1 no
// file, 0 loaded, 2 stopped, 3 playing, 4 paused; 1227 (position, duration) per tick while
// playing, 1225 (0, duration) at the end and at Video_Stop; the backlight ("BKL1:" at D0) held
// while it plays.
void* GetVideoEngine();
void DestroyVideoEngine(void** engine);
int Video_Init(void* engine, const void* unused, HINSTANCE instance, const uintptr_t* hooks);
void* Video_SetEngine(void* engine, HWND parent, int left, int top, int right, int bottom);
int Video_LoadFile(void* engine, const char16_t* path, int unused);
int Video_UnloadFile(void* engine);
int Video_Play(void* engine, int audible);
int Video_Pause(void* engine);
int Video_Stop(void* engine);
int Video_GetState(void* engine);
HWND Video_GetParentWnd(void* engine);
int Video_GetDuration(void* engine);
void* Video_ResetRegion(void* engine, HWND parent, int left, int top, int right, int bottom);
int Video_CaptureCurrentFrame(void* engine);
int Video_GetFlag(void* engine);
int Video_GetEngineType();
// Width, height, duration (ms) and kind (2: no audio, plus 1: no video) of a clip: 1, or 0.
int Video_GetVideoInfo(void* engine, const char16_t* path, int* width, int* height, int* duration_ms, int* kind);
// The clip's first picture as a 24-bit DIB of the hooks' allocator, fitted into the {width,
// height} box (which then holds the bitmap's size); null, or -1 for a clip without video.
void* Video_LoadFirstFrame(void* engine, const char16_t* path, int* box);

// The voice recorder: the microphone into a QCELP-13K file in the QCP format (type 0) or an AMR
// file (type 1), up to a size limit in bytes, with 1244 and 1245 as it goes and 1246 at the end.
// Record_Start answers 1 when the recording began, else 0 (a null engine, another type, a
// missing codec library); a start replaces the recording in progress. QCELP stops by itself at
// the limit: F = (limit - 194) / 35 frames of 20 ms. AMR records limit x 5 / 8 ms (at least
// 1000) and then ends its file and its notifications; the device runs until Record_Stop.
// The notifications are posted from the recording thread (QCELP) or the wave-in device's thread
// (AMR); an engine's calls come from one thread at a time, and Record_Stop and the destroy return
// once no recorder code runs any more.
void* GetRecordEngine(int type);
int Record_Start(void* engine, const char16_t* path, HWND notify, int size_limit);
int Record_Stop(void* engine);
void DestroyRecordEngine(void** engine);
}
