// The start-up animation: a GIF drawn frame by frame into the boot display's frame buffer while
// its PCM WAV sound plays through `Chime`; DoStartupAnimation returns when both have ended.
// Every step writes a debug line tagged "[StartupAnimation]".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/display/boot_animation.h"
#include "platform/kernel/types.h"
#include "shell/bootreel/gif_decoder.h"

namespace bootreel {

inline constexpr char16_t kAnimationKey[] = u"Software\\ZYL\\StartupAnimation";
inline constexpr char16_t kChimeModule[] = u"\\windows\\Chime.dll";

// The settings table, read from the registry once, on first use: index 0 `Priority` (250),
// 1 `EndSleep` (0); any other index gives -1.
uint32_t AnimationSetting(uint32_t index);
// Forgets what was read, so that the next AnimationSetting reads the registry again.
void ReloadAnimationSettings();

inline constexpr int kImageUnknown = 0;
inline constexpr int kImageJpeg = 1;
inline constexpr int kImageGif = 2;
inline constexpr int kImageGifLike = 3;  // "IAIF": handed to the GIF decoder, which refuses it
int SniffImageType(const uint8_t* data, uint32_t length);

struct Rect16 {
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

// The part of the display a source rectangle of the image covers when the image is stretched
// onto `dest`, clipped to the display, and the source narrowed to what that part shows.
struct FitRects {
  Rect16 dest;
  Rect16 source;
};
FitRects ComputeFitRects(uint16_t display_width, uint16_t display_height, const Rect16& dest, uint16_t image_width,
                         uint16_t image_height, const Rect16& source);

inline constexpr uint8_t kPixelRgb555 = 0;
inline constexpr uint8_t kPixelRgb565 = 1;

// The one play record of the process, filled by SetupPlay.
struct PlayParam {
  ImageDecoder* decoder = nullptr;
  uint16_t* frame_buffer = nullptr;
  uint16_t* back_buffer = nullptr;
  uint16_t width = 0, height = 0;
  uint16_t extra = 0;  // pixels per row beyond the width
  Rect16 dest;
  uint8_t pixel_format = kPixelRgb565;
  uint8_t loop_forever = 0;
  uint32_t clock_step = 0;
  uint16_t background = 0;
  uint16_t loops = 0;
  uint32_t clock = 0;
  uint32_t due = 0;
  uint16_t next = 0;
};

int16_t SetupPlay(ImageDecoder* decoder, uint16_t* frame_buffer, uint16_t* back_buffer, uint16_t width,
                  uint16_t height, uint16_t extra, const Rect16& dest, uint8_t pixel_format, uint8_t loop_forever,
                  uint32_t clock_step, uint16_t background);
// One round of the GIF thread: advances the clock and draws the frame that has come due.
int16_t PlayStep(uint16_t* loops);
const PlayParam* CurrentPlay();  // null before SetupPlay
void ClearPlay();

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class CGifPlayer {
 public:
  CGifPlayer() = default;
  ~CGifPlayer();
  CGifPlayer(const CGifPlayer&) = delete;
  CGifPlayer& operator=(const CGifPlayer&) = delete;

  bool Init(LPCWSTR path);
  bool PreparePlay();
  void Play();
  void DeInit();
  HANDLE Thread() const { return thread_; }
  const GifDecoder& Decoder() const { return decoder_; }

 private:
  static DWORD ThreadEntry(LPVOID self);
  void ThreadProc();
  int16_t InitDataSource();

  GifDecoder decoder_;
  ImageDecoder* source_ = nullptr;
  std::unique_ptr<uint8_t[]> file_data_;
  uint32_t file_length_ = 0;
  HMODULE module_ = nullptr;
  platform::display::InitStartupAnimationFn init_ = nullptr;
  platform::display::StartAnimationFn start_ = nullptr;
  platform::display::StopAnimationFn stop_ = nullptr;
  platform::display::DeInitStartupAnimationFn deinit_ = nullptr;
  platform::display::BootDisplayParam display_{};
  std::unique_ptr<uint16_t[]> back_buffer_;
  HANDLE thread_ = nullptr;
  FilePtr file_;
  HANDLE update_ = nullptr;
};

// The WAVE format record as the file holds it (18 bytes; a longer fmt chunk is cut to it).
struct WavFormat {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

// `Chime`'s entries, resolved by name.
using ChimeInitLibraryFn = BOOL (*)(WORD volume);
using ChimeStartDmaThreadFn = HANDLE (*)(int priority);
using ChimeEnQueueFn = BOOL (*)(const void* pcm, DWORD bytes, WORD channels, WORD bits, DWORD timeout_ms);

class CWavPlayer {
 public:
  CWavPlayer() = default;
  ~CWavPlayer();
  CWavPlayer(const CWavPlayer&) = delete;
  CWavPlayer& operator=(const CWavPlayer&) = delete;

  bool Init(LPCWSTR path, DWORD volume);
  bool PreparePlay();
  void Play();
  void DeInit();
  bool Ready() const { return ready_; }
  HANDLE Thread() const { return thread_; }
  const WavFormat& Format() const { return format_; }
  uint32_t DataLength() const { return data_length_; }
  const uint8_t* Data() const { return data_.get(); }

 private:
  static DWORD ThreadEntry(LPVOID self);
  void ThreadProc();
  bool Parse(std::FILE* file);

  std::unique_ptr<uint8_t[]> data_;
  uint32_t data_length_ = 0;
  WavFormat format_;
  DWORD volume_ = 0;
  HMODULE chime_ = nullptr;
  ChimeInitLibraryFn init_library_ = nullptr;
  ChimeStartDmaThreadFn start_dma_thread_ = nullptr;
  ChimeEnQueueFn enqueue_ = nullptr;
  HANDLE thread_ = nullptr;
  FilePtr file_;
  HANDLE playback_ = nullptr;
  bool ready_ = false;
};

// 1 when the animation was played; 0 when the GIF player could not be initialised or prepared.
BOOL DoStartupAnimation(LPCWSTR gif_path, LPCWSTR wav_path, DWORD volume);

}  // namespace bootreel
