// The exports of the playback engine `Engine.dll` that the viewer binds by name, with the
// arguments it passes (the engine's objects are opaque to the viewer).
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace messaging::voicemail {

inline constexpr char16_t kEngineModule[] = u"Engine.dll";
// The engine's progress message to the notify window: wParam the position in ms, lParam the
// duration in ms; (-1, 0) when the stream ends or playback stops.
inline constexpr UINT kEngineProgressMessage = 0x4CB;

// Audio states.
inline constexpr int kAudioNoFile = 1;
inline constexpr int kAudioLoaded = 2;
inline constexpr int kAudioPlaying = 3;
inline constexpr int kAudioPaused = 4;

// The eight-word hook table handed to Audio_Init and Video_Init.
inline constexpr int kHookWords = 8;
inline constexpr int kHookDibAllocator = 1;
inline constexpr int kHookDibReleaser = 2;
inline constexpr int kHookSixth = 6;  // audio: media code of a file; video: the YUV converter
using HookTable = uintptr_t[kHookWords];

using GetEngineFn = void* (*)();
using EngineInitFn = int (*)(void* engine, const char16_t* folder, HINSTANCE instance, const uintptr_t* hooks);
using AudioDurationFn = int (*)(void* engine, const char16_t* path, int unused);
using AudioLoadFileFn = int (*)(void* engine, const char16_t* path, HWND notify, int mode);
using AudioPlayFn = int (*)(void* engine, int start_ms, int stop_ms, int unused, int keep_volume);
using AudioCallFn = int (*)(void* engine);
using AudioSetFn = int (*)(void* engine, int value);
using DestroyEngineFn = void (*)(void** engine_word);
using VideoInfoFn = int (*)(void* engine, const char16_t* path, int* first, int* second, int* duration_ms,
                            int* fourth);

// DIB allocator and releaser (hook words 1 and 2) and the 4:2:0 converter (video hook word 6).
using DibAllocatorFn = void* (*)(int32_t width, int32_t height, int32_t bits_per_pixel);
using DibReleaserFn = void (*)(void* block);
using YuvToBgrFn = int (*)(uint8_t* destination, int32_t destination_row_pixels, const uint8_t* y,
                           const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t chroma_stride,
                           int32_t width, int32_t height);

}  // namespace messaging::voicemail
