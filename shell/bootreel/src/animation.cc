/*
 * Plays a GIF and a WAV side by side and returns when both are done. DoStartupAnimation
 * initialises each player, creates their threads suspended, releases them one after the other and
 * waits. The GIF thread calls PlayStep in rounds; each round advances a counted clock and, when a
 * frame is due, composes it in the frame buffer from a back buffer. SetupPlay has to fill the
 * shared play record before that thread runs, and a pending decoder error code stops both
 * functions. The WAV thread queues the whole sound at once. The animation is required, the sound
 * optional.
 */
#include "shell/bootreel/animation.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

// The format is joined to the tag by literal concatenation, so it has to be a string literal.
// __VA_OPT__ drops the comma when there are no arguments.
#define ANIMATION_LOG(format, ...) ::platform::DebugPrintf("[StartupAnimation]" format "\r\n" __VA_OPT__(, ) __VA_ARGS__)

namespace bootreel {
namespace {

constexpr char16_t kUpdateEvent[] = u"ZYL_ANIMATION_FB_UPDATE";
// Added to the play clock on every round, while the thread sleeps kRoundSleepMs between rounds.
// The clock counts rounds and does not measure time, so changing either number changes the speed
// of the animation.
constexpr uint32_t kClockStepMs = 70;
constexpr DWORD kRoundSleepMs = 30;
constexpr uint16_t kBackground = 0xFFFF;

struct Setting {
  const char16_t* name;
  uint32_t value;
};

std::mutex g_settings_mutex;
bool g_settings_read = false;
// The values here are the defaults and are overwritten by the registry read. The order is the
// index that AnimationSetting takes.
Setting g_settings[] = {{u"Priority", 250}, {u"EndSleep", 0}};

// Written by SetupPlay before the GIF thread exists, advanced by PlayStep on that thread, and
// cleared in DeInit after the thread has ended. There is no lock; that order is what keeps the
// accesses apart.
PlayParam g_play;
bool g_play_set = false;

std::string Narrow(LPCWSTR text) { return platform::ToUtf8(platform::WideView(text)); }

FilePtr OpenForReading(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  // The device path is mapped to a host path before opening; a path without a mapping gives null,
  // just like a file that cannot be opened.
  const auto host = platform::Device::Current().MapPath(platform::WideView(path));
  if (!host) return nullptr;
  return FilePtr(std::fopen(host->c_str(), "rb"));
}

// The file's length, the position left at the start; -1 when it cannot be taken.
long FileLength(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return length;
}

// Assembles the value from little-endian bytes whatever the host's byte order. The top byte is
// shifted as unsigned, because a shift of 24 in int could run into the sign bit.
bool ReadU32(std::FILE* file, uint32_t* value) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, file) != 4) return false;
  *value = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool ReadId(std::FILE* file, char id[4]) { return std::fread(id, 1, 4, file) == 4; }

// Compares exactly four bytes without a terminator, so the blank in "fmt " counts.
bool IsId(const char id[4], const char* want) { return std::memcmp(id, want, 4) == 0; }

// Nulls the handle as well, so that a second DeInit does not close it again.
void CloseIf(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

uint32_t AnimationSetting(uint32_t index) {
  std::lock_guard lock(g_settings_mutex);
  if (!g_settings_read) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates the key when it is missing. The handle is closed at once, since the reads below name
    // the key by its path.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kAnimationKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) ==
        ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    // Each entry's present value is passed along as the fallback, which is why the table must hold
    // the defaults before this loop runs.
    for (Setting& s : g_settings) s.value = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kAnimationKey, s.name, s.value);
    g_settings_read = true;
  }
  return index < std::size(g_settings) ? g_settings[index].value : 0xFFFFFFFFu;
}

void ReloadAnimationSettings() {
  std::lock_guard lock(g_settings_mutex);
  g_settings_read = false;
  // The defaults have to be restored here; otherwise a value deleted from the registry would live
  // on as the fallback of the next read.
  g_settings[0].value = 250;
  g_settings[1].value = 0;
}

int SniffImageType(const uint8_t* data, uint32_t length) {
  // The length check comes first, so the comparisons below never read past a short buffer.
  if (data == nullptr || length < 5) return kImageUnknown;
  if (std::memcmp(data, "GIF8", 4) == 0) return kImageGif;
  if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kImageJpeg;
  if (data[0] == 0x49 && data[1] == 0x41 && data[2] == 0x49 && data[3] == 0x46) return kImageGifLike;
  return kImageUnknown;
}

FitRects ComputeFitRects(uint16_t display_width, uint16_t display_height, const Rect16& dest, uint16_t image_width,
                         uint16_t image_height, const Rect16& source) {
  FitRects out;
  // Returns two empty rectangles, and keeps the divisions below from dividing by zero.
  if (image_width == 0 || image_height == 0) return out;
  const int dl = dest.left, dt = dest.top;
  // Scale in whole percent: a 400 pixel wide image on an 800 pixel wide destination gives 200. The
  // lower limit of 1 matters because sx and sy are divisors later, and a very small destination
  // would round to 0.
  const int sx = std::max(1, (dest.right - dl) * 100 / image_width);
  const int sy = std::max(1, (dest.bottom - dt) * 100 / image_height);
  auto clip = [](int v, int low, int high) { return static_cast<uint16_t>(std::clamp(v, low, high)); };
  const int vl = std::max(dl, 0), vt = std::max(dt, 0);
  const int vr = std::min<int>(dest.right, display_width), vb = std::min<int>(dest.bottom, display_height);
  // A source covering the whole image takes the destination as it stands instead of scaling it,
  // which avoids the rounding loss. With 480 pixels on 800 the scale is 166, and 480 * 166 / 100
  // would reach only 796. Mapping back gives 800 * 100 / 166 = 481, which the clip cuts to 480.
  if (source.left == 0 && source.top == 0 && source.right == image_width && source.bottom == image_height) {
    out.dest = {clip(vl, 0, 0xFFFF), clip(vt, 0, 0xFFFF), clip(vr, 0, 0xFFFF), clip(vb, 0, 0xFFFF)};
    out.source = {clip((vl - dl) * 100 / sx, 0, image_width), clip((vt - dt) * 100 / sy, 0, image_height),
                  clip((vr - dl) * 100 / sx, 0, image_width), clip((vb - dt) * 100 / sy, 0, image_height)};
    return out;
  }
  const int sl = std::min<int>(source.left, image_width), st = std::min<int>(source.top, image_height);
  const int sr = std::min<int>(source.right, image_width), sb = std::min<int>(source.bottom, image_height);
  // For a partial frame the edges are scaled and then cut to the display. At 200 percent, with the
  // destination at 0, source columns 100 to 300 land on 200 to 600.
  const int DL = std::max(0, dl + sx * sl / 100), DT = std::max(0, dt + sy * st / 100);
  const int DR = std::min<int>(display_width, dl + std::min(dest.right - dl, sx * sr / 100));
  const int DB = std::min<int>(display_height, dt + std::min(dest.bottom - dt, sy * sb / 100));
  out.dest = {clip(DL, 0, 0xFFFF), clip(DT, 0, 0xFFFF), clip(DR, 0, 0xFFFF), clip(DB, 0, 0xFFFF)};
  // Maps the clipped edges back to image coordinates, so that a part cut off by the display is
  // also left out of the source. The result never reaches outside the requested source rectangle.
  out.source = {clip(std::max(sl, (DL - dl) * 100 / sx), 0, 0xFFFF), clip(std::max(st, (DT - dt) * 100 / sy), 0, 0xFFFF),
                clip(std::min(sr, (DR - dl) * 100 / sx), 0, 0xFFFF), clip(std::min(sb, (DB - dt) * 100 / sy), 0, 0xFFFF)};
  return out;
}

int16_t SetupPlay(ImageDecoder* decoder, uint16_t* frame_buffer, uint16_t* back_buffer, uint16_t width,
                  uint16_t height, uint16_t extra, const Rect16& dest, uint8_t pixel_format, uint8_t loop_forever,
                  uint32_t clock_step, uint16_t background) {
  // An error left by an earlier decoding step is handed on instead of being overwritten, so the
  // caller must clear the code before a new play.
  if (int16_t pending = GifLastError(); pending != kGifOk) return pending;
  // Records the code as well as returning it; PlayStep then refuses to draw until it is cleared.
  auto fail = [](int16_t code) {
    SetGifLastError(code);
    return code;
  };
  if (decoder == nullptr || frame_buffer == nullptr || back_buffer == nullptr) return fail(kGifBadArgument);
  if (width == 0 || height == 0 || width > kGifMaxDimension || height > kGifMaxDimension) return fail(kGifBadDimension);
  if (dest.Empty()) return fail(kGifBadArgument);
  const uint16_t image_width = decoder->GetWidth(), image_height = decoder->GetHeight();
  if (image_width == 0 || image_height == 0 || image_width > kGifMaxDimension || image_height > kGifMaxDimension) {
    return fail(kGifBadDimension);
  }
  // The fields after background take their defaults, so loops, clock, due and next start at 0. The
  // record borrows the decoder and both buffers; they must outlive it or ClearPlay must run first.
  g_play = PlayParam{decoder, frame_buffer, back_buffer, width, height, extra, dest, pixel_format,
                     loop_forever, clock_step, background};
  g_play_set = true;
  return kGifOk;
}

const PlayParam* CurrentPlay() { return g_play_set ? &g_play : nullptr; }

void ClearPlay() {
  g_play = PlayParam{};
  g_play_set = false;
}

int16_t PlayStep(uint16_t* loops) {
  if (!g_play_set) {
    SetGifLastError(kGifOutsideFrame);
    return kGifOutsideFrame;
  }
  if (int16_t pending = GifLastError(); pending != kGifOk) return pending;
  PlayParam& p = g_play;
  ImageDecoder& d = *p.decoder;
  // A play that does not loop forever is finished after one pass: further calls report the loop
  // count and draw nothing.
  if (p.loop_forever == 0 && p.loops >= 1) {
    if (loops != nullptr) *loops = p.loops;
    return kGifOk;
  }
  // due starts at 0, so the first round draws at once. With a step of 70 and a frame delay of 10
  // (100 ms), rounds one to three reach 70, 140 and 210 against due times 0, 100 and 200 and each
  // draw a frame; round four reaches 280, below 300, and draws nothing.
  p.clock += p.clock_step;
  if (p.clock >= p.due) {
    const uint16_t i = p.next;
    Rect16 rect;
    d.GetFrameRect(i, &rect.left, &rect.top, &rect.right, &rect.bottom);
    const FitRects fit = ComputeFitRects(p.width, p.height, p.dest, d.GetWidth(), d.GetHeight(), rect);
    p.due += uint32_t{d.GetDelay(i)} * 10;
    if (++p.next > d.GetFrameCount()) {
      p.next = 0;
      ++p.loops;
    }
    // Rows of the frame buffer are width + extra pixels apart, those of the back buffer exactly
    // width. The two offsets must not be mixed.
    const size_t stride = size_t{p.width} + p.extra;
    for (size_t y = 0; y < p.height; ++y) {
      // Puts back the picture the new frame builds on, which removes whatever the previous frame's
      // disposal said not to keep.
      std::memcpy(p.frame_buffer + y * stride, p.back_buffer + y * p.width, size_t{p.width} * sizeof(uint16_t));
    }
    if (!rect.Empty() && !fit.dest.Empty()) {
      const uint16_t w = static_cast<uint16_t>(fit.dest.right - fit.dest.left);
      const uint16_t h = static_cast<uint16_t>(fit.dest.bottom - fit.dest.top);
      uint16_t* at = p.frame_buffer + fit.dest.top * stride + fit.dest.left;
      // The skip is the rest of the row after the w pixels drawn, so each output row starts under
      // the one before it.
      if (int16_t rc = d.DrawFrame(i, at, w, h, static_cast<uint32_t>(stride - w), fit.source.left, fit.source.top,
                                   fit.source.right, fit.source.bottom, p.pixel_format == kPixelRgb565);
          rc != kGifOk) {
        // The back buffer is left as it was, without the frame that failed.
        return rc;
      }
      // Prepares the back buffer for the next frame: 0 and 1 keep the drawn pixels, 2 leaves
      // background in their place, and a higher value changes nothing, so the picture from before
      // this frame returns.
      const uint8_t disposal = d.GetDisposal(i);
      for (size_t y = fit.dest.top; y < fit.dest.bottom; ++y) {
        uint16_t* back = p.back_buffer + y * p.width + fit.dest.left;
        if (disposal <= 1) {
          std::memcpy(back, p.frame_buffer + y * stride + fit.dest.left, size_t{w} * sizeof(uint16_t));
        } else if (disposal == 2) {
          std::fill(back, back + w, p.background);
        }
      }
    }
  }
  if (loops != nullptr) *loops = p.loops;
  return GifLastError();
}

// ---- GIF player ---------------------------------------------------------------------------

CGifPlayer::~CGifPlayer() { DeInit(); }

int16_t CGifPlayer::InitDataSource() {
  // This player's own decoder_ member already counts as one, so a count above 1 means that another
  // decoder is alive. The two would share static working storage.
  if (GifDecoderCount() > 1) {
    SetGifLastError(kGifSecondDecoder);
    return kGifSecondDecoder;
  }
  // Clears what an earlier attempt may have left; SetupPlay and PlayStep both stop at a pending
  // code.
  SetGifLastError(kGifOk);
  const int type = SniffImageType(file_data_.get(), file_length_);
  if (type == kImageJpeg || type == kImageUnknown) {
    const int16_t code = type == kImageJpeg ? kGifNotGif : kGifUnknownType;
    SetGifLastError(code);
    return code;
  }
  source_ = &decoder_;
  decoder_.Reset();
  decoder_.SetSource(file_data_.get(), file_length_);
  return kGifOk;
}

// Each step needs the one before it: file, decoder, video module, display parameters, back buffer,
// play record, event. A failure returns false and leaves what was acquired so far to DeInit, which
// the destructor calls.
bool CGifPlayer::Init(LPCWSTR path) {
  ANIMATION_LOG("CGifPlayer::Init(File: %s)", Narrow(path).c_str());
  file_ = OpenForReading(path);
  if (!file_) {
    ANIMATION_LOG("CGifPlayer::Fail to open gif file");
    return false;
  }
  const long length = FileLength(file_.get());
  if (length < 0 || length > 0x7FFFFFFF) {
    ANIMATION_LOG("CGifPlayer::Fail to read gif file");
    return false;
  }
  file_length_ = static_cast<uint32_t>(length);
  // The decoder gets a pointer into this buffer, so it has to stay until the thread has finished
  // drawing. An empty file still gets one byte, so that the pointer is not null.
  file_data_.reset(new (std::nothrow) uint8_t[file_length_ == 0 ? 1 : file_length_]);
  if (!file_data_) {
    ANIMATION_LOG("CGifPlayer::out of memory:m_pByteFileData");
    return false;
  }
  if (std::fread(file_data_.get(), 1, file_length_, file_.get()) != file_length_) {
    ANIMATION_LOG("CGifPlayer::Fail to read gif file");
    return false;
  }
  if (int16_t rc = InitDataSource(); rc != kGifOk) {
    ANIMATION_LOG("CGifPlayer::Fail to Init Data Source:%d", rc);
    return false;
  }
  if (int16_t rc = source_->Decode(); rc != kGifOk) {
    ANIMATION_LOG("CGifPlayer::Fail to Decode gif:%d", rc);
    return false;
  }
  module_ = LoadLibrary(platform::display::kBootAnimationModule);
  if (module_ == nullptr) {
    ANIMATION_LOG("CGifPlayer::Fail to load video module: %s", Narrow(platform::display::kBootAnimationModule).c_str());
    return false;
  }
  struct Entry {
    const char* name;
    void* slot;
  };
  const Entry entries[] = {{"InitStartupAnimation", &init_},
                           {"StartAnimation", &start_},
                           {"StopAnimation", &stop_},
                           {"DeInitStartupAnimation", &deinit_}};
  for (const Entry& e : entries) {
    FARPROC proc = GetProcAddress(module_, e.name);
    if (proc == nullptr) {
      ANIMATION_LOG("CGifPlayer::Fail to get proc %s", e.name);
      return false;
    }
    // Copies the pointer's bytes, since the slots have different function types and are held as
    // void*. It relies on every slot being the size of a FARPROC.
    std::memcpy(e.slot, &proc, sizeof proc);
  }
  // Fills display_, from which the sizes and the frame buffer address below are taken.
  if (!init_(&display_)) {
    ANIMATION_LOG("CGifPlayer::Fail to IniStartupAnimation");
    return false;
  }
  start_();
  ANIMATION_LOG("CGifPlayer::Width=%d, Height=%d, Frames=%d", source_->GetWidth(), source_->GetHeight(),
                source_->GetFrameCount());
  ANIMATION_LOG("m_sdispParam.wWidth=%d, m_sdispParam.wHeight=%d, dwFrameBufBase=%lu", display_.wWidth,
                display_.wHeight, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(display_.dwFrameBufBase)));
  const size_t pixels = size_t{display_.wWidth} * display_.wHeight;
  back_buffer_.reset(new (std::nothrow) uint16_t[pixels == 0 ? 1 : pixels]);
  // There is no return here: the null buffer goes to SetupPlay, which refuses it with
  // kGifBadArgument, and Init fails there.
  if (!back_buffer_) {
    ANIMATION_LOG("CGifPlayer::out of memory:m_pDspBuf");
  } else {
    std::fill(back_buffer_.get(), back_buffer_.get() + pixels, kBackground);
  }
  const Rect16 whole{0, 0, display_.wWidth, display_.wHeight};
  // The image is stretched over the whole display, with no extra pixels between rows and
  // loop_forever 0, so it is played once.
  if (int16_t rc = SetupPlay(source_, display_.dwFrameBufBase, back_buffer_.get(), display_.wWidth, display_.wHeight,
                             0, whole, kPixelRgb565, 0, kClockStepMs, kBackground);
      rc != kGifOk) {
    ANIMATION_LOG("CGifPlayer::Fail to PreparePlay:%d", rc);
    return false;
  }
  // An auto-reset event, initially not signalled: each SetEvent releases at most one waiter.
  update_ = CreateEvent(nullptr, FALSE, FALSE, kUpdateEvent);
  return update_ != nullptr;
}

bool CGifPlayer::PreparePlay() {
  ANIMATION_LOG("CGifPlayer::PreparePlay");
  // Created suspended, so the priority is in place before the first round and nothing is drawn
  // until Play.
  thread_ = CreateThread(nullptr, 0, ThreadEntry, this, CREATE_SUSPENDED, nullptr);
  if (thread_ == nullptr) return false;
  const uint32_t priority = AnimationSetting(0);
  // Only 200 to 255 is used as a CE priority, which includes the default of 250. Another value,
  // such as 100, falls back to the time-critical level.
  if (priority > 199 && priority <= 255) {
    CeSetThreadPriority(thread_, static_cast<int>(priority));
  } else {
    SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
  }
  return true;
}

void CGifPlayer::Play() {
  ANIMATION_LOG("CGifPlayer::Play");
  if (thread_ != nullptr) ResumeThread(thread_);
}

DWORD CGifPlayer::ThreadEntry(LPVOID self) {
  static_cast<CGifPlayer*>(self)->ThreadProc();
  return 0;
}

void CGifPlayer::ThreadProc() {
  ANIMATION_LOG("CGifPlayer::ThreadProc");
  SetKMode(TRUE);
  ANIMATION_LOG(" Thread priority = %d", CeGetThreadPriority(GetCurrentThread()));
  // A still image, or one without frames, gets a single round and does not wait for the loop
  // count.
  const bool one_frame = source_->GetFrameCount() < 2;
  for (;;) {
    uint16_t loops = 0;
    const int16_t rc = PlayStep(&loops);
    // Signalled after every round, including those in which no frame was due or drawing failed.
    SetEvent(update_);
    // A decoding error stops the drawing for good: the thread ends, since its caller waits.
    if (rc != kGifOk || loops >= 1 || one_frame) break;
    Sleep(kRoundSleepMs);
  }
}

void CGifPlayer::DeInit() {
  // Nothing is held, so a repeated call, such as the destructor's after an explicit DeInit, does
  // nothing.
  if (!file_data_ && !back_buffer_ && module_ == nullptr && !file_ && thread_ == nullptr && update_ == nullptr) return;
  ANIMATION_LOG("CGifPlayer::DeInit");
  // A thread created but never resumed still holds the player: let it run to its end.
  if (thread_ != nullptr && ResumeThread(thread_) != 0xFFFFFFFFu) WaitForSingleObject(thread_, INFINITE);
  // Must come after the wait above, because the decoder reads from this memory while the thread
  // draws.
  file_data_.reset();
  if (module_ != nullptr) {
    if (stop_ != nullptr) stop_();
    if (deinit_ != nullptr) deinit_();
  }
  // The play record must not keep a pointer to the buffer freed next. The comparison leaves a
  // record alone that was set up with another buffer.
  if (g_play.back_buffer == back_buffer_.get()) ClearPlay();
  back_buffer_.reset();
  // The stop and deinit entries have been called by now; after this the resolved pointers lead
  // into an unloaded module, so they are nulled.
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
  init_ = nullptr;
  start_ = nullptr;
  stop_ = nullptr;
  deinit_ = nullptr;
  display_ = {};
  file_.reset();
  CloseIf(thread_);
  CloseIf(update_);
  source_ = nullptr;
  file_length_ = 0;
}

// ---- WAV player -----------------------------------------------------------------------------

CWavPlayer::~CWavPlayer() { DeInit(); }

bool CWavPlayer::Parse(std::FILE* file) {
  const long length = FileLength(file);
  char id[4];
  if (!ReadId(file, id) || !IsId(id, "RIFF")) {
    ANIMATION_LOG("CWavPlayer::File format error, not RIFF");
    return false;
  }
  uint32_t riff_size = 0;
  if (!ReadU32(file, &riff_size)) {
    ANIMATION_LOG("CWavPlayer::File size error1");
    return false;
  }
  // The RIFF size leaves out the first 8 bytes of the file. A size such as 0x80000000 turns
  // negative here and is refused by the comparison below.
  const int32_t riff_end = static_cast<int32_t>(riff_size + 8);
  // Bytes after the RIFF chunk are refused. A RIFF size larger than the file passes at this point;
  // the check of the data chunk against the length catches samples that are missing.
  if (length < 0 || riff_end < static_cast<int32_t>(length)) {
    ANIMATION_LOG("CWavPlayer::File size error2");
    return false;
  }
  if (!ReadId(file, id) || !IsId(id, "WAVE")) {
    ANIMATION_LOG("CWavPlayer::File format error, not WAVE");
    return false;
  }
  if (!ReadId(file, id) || !IsId(id, "fmt ")) {
    ANIMATION_LOG("CWavPlayer::File format error, not fmt");
    return false;
  }
  uint32_t fmt_size = 0;
  if (!ReadU32(file, &fmt_size) || fmt_size < 16) {
    ANIMATION_LOG("CWavPlayer::File size error3");
    return false;
  }
  // A fmt chunk longer than the 18-byte record keeps what fits; the rest is skipped.
  uint8_t f[18] = {};
  const size_t kept = std::min<uint32_t>(fmt_size, sizeof f);
  // Seeking past the end of a file succeeds, so the position is compared with the length
  // afterwards. A fmt chunk of 40 bytes keeps 18 and skips 22.
  if (std::fread(f, 1, kept, file) != kept ||
      (fmt_size > kept && std::fseek(file, static_cast<long>(fmt_size - kept), SEEK_CUR) != 0) ||
      (fmt_size > kept && std::ftell(file) > length)) {
    ANIMATION_LOG("CWavPlayer::File size error4");
    return false;
  }
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16); };
  // A 16-byte fmt chunk has no cbSize field, which is then 0.
  format_ = WavFormat{u16(0), u16(2), u32(4), u32(8), u16(12), u16(14), kept == 18 ? u16(16) : uint16_t{0}};
  // Only format tag 1, plain PCM, is accepted.
  if (format_.wFormatTag != 1 || format_.nAvgBytesPerSec == 0 || format_.nBlockAlign == 0) {
    ANIMATION_LOG("CWavPlayer::File format error, not wave");
    return false;
  }
  if (!ReadId(file, id)) {
    ANIMATION_LOG("CWavPlayer::File size error6");
    return false;
  }
  // Offset of the chunk id just read: 12 bytes of RIFF header, 8 of fmt header, then the fmt data.
  // With a 16-byte fmt chunk this is 36, which puts the samples at 44.
  int64_t position = int64_t{fmt_size} + 20;
  uint32_t size = 0;
  bool found = false;
  // Each round starts with the id already read, takes its size, and skips the chunk unless it is
  // "data". A 26-byte chunk at 36 moves the position to 36 + 26 + 8 = 70. On success the file
  // stands at the first sample, so the read below needs no seek.
  while (position < riff_end && ReadU32(file, &size)) {
    if (IsId(id, "data")) {
      found = true;
      break;
    }
    if (std::fseek(file, static_cast<long>(size), SEEK_CUR) != 0) return false;
    if (!ReadId(file, id)) break;
    position += int64_t{size} + 8;
  }
  if (!found) {
    ANIMATION_LOG("CWavPlayer::File size error6");
    return false;
  }
  const int64_t data_offset = position + 8;
  // Computed in 64 bits, so a size close to the 32-bit limit cannot wrap around and pass.
  if (data_offset + size > riff_end) {
    ANIMATION_LOG("CWavPlayer::File size error5");
    return false;
  }
  if (data_offset == 0 || size == 0) {
    ANIMATION_LOG("CWavPlayer::File size error6");
    return false;
  }
  // A size past the file's end cannot be read whole: refused before anything is allocated.
  if (data_offset + size > length) {
    ANIMATION_LOG("CWavPlayer::File size error7");
    return false;
  }
  data_.reset(new (std::nothrow) uint8_t[size]);
  if (!data_) {
    ANIMATION_LOG("CWavPlayer::out of memory:m_pWavData");
    return false;
  }
  if (std::fread(data_.get(), 1, size, file) != size) {
    ANIMATION_LOG("CWavPlayer::File size error7");
    return false;
  }
  data_length_ = size;
  return true;
}

bool CWavPlayer::Init(LPCWSTR path, DWORD volume) {
  ANIMATION_LOG("CWavPlayer::Init(File: %s, Volume: %d", Narrow(path).c_str(), static_cast<int>(volume));
  file_ = OpenForReading(path);
  if (!file_) {
    ANIMATION_LOG("CWavPlayer::Fail to open wav file");
    return false;
  }
  if (!Parse(file_.get())) return false;
  ANIMATION_LOG("CWavPlayer::wFormatTag= %d, nChannels=%d, nSamplesPerSec=%d, nAvgBytesPerSec=%d, nBlockAlign=%d, "
                "wBitsPerSample=%d",
                format_.wFormatTag, format_.nChannels, static_cast<int>(format_.nSamplesPerSec),
                static_cast<int>(format_.nAvgBytesPerSec), format_.nBlockAlign, format_.wBitsPerSample);
  chime_ = LoadLibrary(kChimeModule);
  if (chime_ == nullptr) {
    ANIMATION_LOG("CWavPlayer::Fail to load audio module: %s", Narrow(kChimeModule).c_str());
    return false;
  }
  struct Entry {
    const char* name;
    void* slot;
  };
  const Entry entries[] = {{"InitLibrary", &init_library_}, {"StartDMAThread", &start_dma_thread_}, {"EnQueue", &enqueue_}};
  for (const Entry& e : entries) {
    FARPROC proc = GetProcAddress(chime_, e.name);
    if (proc == nullptr) {
      ANIMATION_LOG("CWavPlayer::Fail to get proc %s", e.name);
      return false;
    }
    std::memcpy(e.slot, &proc, sizeof proc);
  }
  // Set only after parsing and all three entries have succeeded; PreparePlay, Play and the thread
  // do nothing without it.
  ready_ = true;
  volume_ = volume;
  return true;
}

bool CWavPlayer::PreparePlay() {
  ANIMATION_LOG("CWavPlayer::PreparePlay");
  if (!ready_) return false;
  thread_ = CreateThread(nullptr, 0, ThreadEntry, this, CREATE_SUSPENDED, nullptr);
  if (thread_ == nullptr) return false;
  SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
  // InitLibrary takes 16 bits, so a larger volume is limited instead of truncated; 0x10000 would
  // otherwise become 0.
  init_library_(static_cast<WORD>(std::min<DWORD>(volume_, 0xFFFF)));
  // The thread created above is still suspended, so this handle is stored before ThreadProc reads
  // it.
  playback_ = start_dma_thread_(0);
  return true;
}

void CWavPlayer::Play() {
  ANIMATION_LOG("CWavPlayer::Play");
  if (ready_ && thread_ != nullptr) ResumeThread(thread_);
}

DWORD CWavPlayer::ThreadEntry(LPVOID self) {
  static_cast<CWavPlayer*>(self)->ThreadProc();
  return 0;
}

void CWavPlayer::ThreadProc() {
  ANIMATION_LOG("CWavPlayer::ThreadProc");
  if (!ready_) return;
  // Hands over all samples in one call. The wait on the playback handle then keeps this thread,
  // and so DoStartupAnimation, from ending before playback does.
  enqueue_(data_.get(), data_length_, format_.nChannels, format_.wBitsPerSample, INFINITE);
  if (playback_ != nullptr) WaitForSingleObject(playback_, INFINITE);
}

void CWavPlayer::DeInit() {
  if (!data_ && chime_ == nullptr && !file_ && thread_ == nullptr && playback_ == nullptr) return;
  ANIMATION_LOG("CWavPlayer::DeInit");
  // A thread created but never resumed still holds the player: let it run to its end.
  if (thread_ != nullptr && ResumeThread(thread_) != 0xFFFFFFFFu) WaitForSingleObject(thread_, INFINITE);
  // Freed only after the wait, because the thread passes this memory to the audio module.
  data_.reset();
  data_length_ = 0;
  if (chime_ != nullptr) FreeLibrary(chime_);
  chime_ = nullptr;
  init_library_ = nullptr;
  start_dma_thread_ = nullptr;
  enqueue_ = nullptr;
  file_.reset();
  CloseIf(thread_);
  CloseIf(playback_);
  ready_ = false;
}

// ---- DoStartupAnimation ---------------------------------------------------------------------

BOOL DoStartupAnimation(LPCWSTR gif_path, LPCWSTR wav_path, DWORD volume) {
  ANIMATION_LOG("DoStartupAnimation");
  auto gif = std::make_unique<CGifPlayer>();
  if (!gif->Init(gif_path)) {
    ANIMATION_LOG("Fail to init gifplayer");
    return 0;
  }
  CWavPlayer wav;
  // A missing or unusable sound is only logged. PreparePlay then returns false, no thread exists,
  // and the animation runs silently.
  if (!wav.Init(wav_path, volume)) ANIMATION_LOG("Fail to init wavplayer");
  BOOL result = 0;
  if (!gif->PreparePlay()) {
    ANIMATION_LOG("Fail to PreparePlay gifplayer");
  } else {
    // Prepared before either thread is released, so that setting up the audio does not delay the
    // sound behind the first frames.
    if (!wav.PreparePlay()) ANIMATION_LOG("Fail to PreparePlay wavplayer");
    gif->Play();
    wav.Play();
    WaitForSingleObject(gif->Thread(), INFINITE);
    // Without a sound thread there is nothing to wait for, and the handle would be null.
    if (wav.Ready() && wav.Thread() != nullptr) WaitForSingleObject(wav.Thread(), INFINITE);
    // Keeps the last picture up for a further EndSleep milliseconds before the players are torn
    // down; the default of 0 skips it.
    if (const uint32_t sleep = AnimationSetting(1); sleep != 0) Sleep(sleep);
    ANIMATION_LOG("Finish DoStartupAnimation");
    result = 1;
  }
  // Also reached when the GIF thread could not be created, so both players are released on that
  // path too.
  wav.DeInit();
  gif.reset();
  return result;
}

}  // namespace bootreel
