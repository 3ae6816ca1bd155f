// Video decoder exports: the receive ring, picture cutting, the outside decoders and the far
// display's drawing thread.
#include <algorithm>
#include <cstring>

#include "media/codec/frameforge/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/media/video_codecs.h"
#include "media/codec/frameforge/src/scanner.h"

namespace frameforge {
namespace {

// Cuts received video bytes into pictures, decodes them and has a background thread draw the
// result. VT_DecodeVideoPacket appends each packet to the handle's buffer, NextPicture looks for
// boundaries, and the pieces go to the decoder instance. PictureDecoded copies the result into the
// far display's video slot, which DrawDecodeVideoThread draws at its own pace. One drawing thread
// serves the process, so opening a decoder stops the drawing set up by an earlier one.
constexpr int kCutWithoutBoundary = 8192;
constexpr uint32_t kIntraBytes = 1024;
// Time from the start of one draw to the next, so at most 20 draws a second.
constexpr uint32_t kFarDrawMs = 50;

// The far display served by the drawing thread, and the thread.
struct FarDrawer {
  std::mutex mutex;
  std::condition_variable wake;
  DisplayHandle* display = nullptr;
  std::thread thread;
};

FarDrawer& Drawer() {
  static FarDrawer drawer;
  return drawer;
}

// Bytes received since the last decoded picture (one decoder at a time).
std::atomic<uint32_t> g_received_since_picture{0};

LiveSet& Decoders() {
  static LiveSet decoders;
  return decoders;
}

VideoDecoderHandle* LiveDecoder(void* handle) {
  auto* decoder = static_cast<VideoDecoderHandle*>(handle);
  return Decoders().Has(decoder) ? decoder : nullptr;
}

// Runs until StopDrawer sets d.display to null. The mutex is dropped during the draw, so a stop
// can be posted while a picture is being drawn.
void DrawDecodeVideoThread() {
  Trace("Draw Decode Video Thread");
  FarDrawer& d = Drawer();
  std::unique_lock lock(d.mutex);
  while (d.display != nullptr) {
    const uint64_t t0 = platform::MonotonicUs();
    DisplayHandle* display = d.display;
    lock.unlock();
    DrawSlot(display, SlotKind::kVideo);
    lock.lock();
    platform::WaitUntil(lock, d.wake, t0 + kFarDrawMs * 1000, [&] { return d.display == nullptr; });
  }
}

// Returns once the drawing thread has finished with its display. The join happens outside the
// mutex because the thread takes it again after each draw. With no thread running the join is
// skipped.
void StopDrawer() {
  FarDrawer& d = Drawer();
  std::unique_lock lock(d.mutex);
  d.display = nullptr;
  d.wake.notify_all();
  std::thread thread = std::move(d.thread);
  lock.unlock();
  if (thread.joinable()) thread.join();
}

// StopDrawer must have run before, because assigning to a std::thread that is still joinable
// terminates the program.
void StartDrawer(DisplayHandle* display) {
  FarDrawer& d = Drawer();
  std::lock_guard lock(d.mutex);
  d.display = display;
  d.thread = std::thread(DrawDecodeVideoThread);
}

// Both sides are limited to 2048 before the product is formed, so it cannot overflow 32 bits. Even
// sides are needed because the chroma planes have half the width and height.
bool Fits(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && width <= 2048 &&
         height <= 2048 && width * height * 3 / 2 <= kPictureBytes;
}

// An unknown codec leaves result at 1 and yields null, like a failed creation. config_length may
// be null only when config is null too; a local zero is passed then.
VideoDecoderObject* CreateDecoder(uint32_t codec, uint32_t width, uint32_t height,
                                  const uint8_t* config, int* config_length, int flag) {
  VideoDecoderObject* instance = nullptr;
  int result = 1;
  if (codec == 1) {
    const uint32_t size[5] = {width, height, 0, 0, 0};
    int no_config = 0;
    result = gCreateMP4SPDecoder(&instance, config, config != nullptr ? config_length : &no_config,
                                 flag, size);
  } else if (codec == 2 || codec == 3) {
    result = gCreateH263P3VideoDecoder(&instance, 0, 0, flag, static_cast<int>(width),
                                       static_cast<int>(height));
  }
  return result == 0 ? instance : nullptr;
}

ScanKind ScannerOf(const VideoDecoderHandle* d) {
  return d->codec == 3 ? ScanKind::kH263 : ScanKind::kMpeg4;
}

// The length of the next picture at the head and whether a boundary ended it.
int NextPicture(const VideoDecoderHandle* d, bool* found) {
  const int available = static_cast<int>(d->fill - d->head);
  int code = 0;
  // A negative result means no boundary yet. The whole unread stretch is then returned, and the
  // caller decides whether to wait for more.
  const int boundary = ScanBoundary(ScannerOf(d), d->ring.data() + d->head, available, &code);
  *found = boundary >= 0;
  return *found ? boundary : available;
}

void PictureDecoded(VideoDecoderHandle* d) {
  const uint32_t now = platform::TickCount();
  ++d->stat_pictures;
  // Unsigned subtraction stays right when the tick counter wraps. From 5000 ms on, s is at least 5
  // and can divide: 50 pictures and 64000 bytes in 5 s are traced as rate 10 and bit rate 100.
  const uint32_t elapsed = now - d->stat_time;
  if (elapsed >= 5000) {
    const uint32_t s = elapsed / 1000;
    Trace("Decode FPS[%d] Frames[%d] BitRate[%d] Data[%d]",
          static_cast<int>(d->stat_pictures / s), static_cast<int>(d->stat_pictures),
          static_cast<int>(d->stat_bytes * 8 / 1024 / s), static_cast<int>(d->stat_bytes));
    d->stat_pictures = 0;
    d->stat_bytes = 0;
    d->stat_time = now;
  }
  // The display may have been destroyed since the decoder was opened, and d->far is not cleared
  // then, so it is checked for each picture.
  if (LiveDisplay(d->far) == nullptr) {
    Trace("MIDVDEC: Display Handle Is NULL");
    return;
  }
  StoreSlot(d->far, d->picture.data(), kQcifPicture, SlotKind::kVideo);
}

// A header announced another size: the decoder is made again for it. False when decoding
// stops for this call (no decoder) or the picture is to be skipped.
bool Reconfigure(VideoDecoderHandle* d, int picture_length) {
  const int available = static_cast<int>(d->fill - d->head);
  VideoStreamInfo info{};
  uint32_t width = d->width;
  uint32_t height = d->height;
  // If the size cannot be read from the stream, the old one is used and the decoder is still made
  // again.
  if (gGetStreamInfo(d->ring.data() + d->head, available, &info) == 0) {
    uint16_t w = 0;
    uint16_t h = 0;
    std::memcpy(&w, info.bytes + 4, 2);
    std::memcpy(&h, info.bytes + 6, 2);
    width = w;
    height = h;
  }
  // A size the picture buffer cannot hold is refused: the picture is dropped, the decoder and
  // the size stay as they were.
  if (!Fits(width, height)) {
    Trace("VDEC: stream size %ux%u refused", width, height);
    d->head += static_cast<uint32_t>(picture_length);
    return false;
  }
  d->instance->release(d->instance);
  d->instance = nullptr;
  d->width = width;
  d->height = height;
  d->PointDescriptor();
  int config_length = available;
  // d->head has not moved, so the new decoder gets these bytes as configuration here and again as
  // the picture on the caller's next pass.
  d->instance = CreateDecoder(d->codec, width, height, d->ring.data() + d->head, &config_length, 0);
  // On failure the handle stays without an instance, and later VT_DecodeVideoPacket calls return
  // VT_FAILED.
  return d->instance != nullptr;
}

}  // namespace

// The test has its own block because StopDrawer locks the same non-recursive mutex.
void ForgetFarDisplay(DisplayHandle* display) {
  bool serving = false;
  {
    std::lock_guard lock(Drawer().mutex);
    serving = Drawer().display == display;
  }
  if (serving) StopDrawer();
}

}  // namespace frameforge

using namespace frameforge;

// Makes a handle only together with a working decoder. Far drawing is stopped first and stays
// stopped if creation fails or the option names no live display.
tagErrorID VT_OpenVideoDecoder(void** out, tagVideoDecOption* option) {
  if (out == nullptr || option == nullptr) return VT_INVALID_PARAM;
  if (uint32_t{option->width} * option->height * 3 / 2 > kPictureBytes) return VT_INVALID_PARAM;
  auto d = std::make_unique<VideoDecoderHandle>();
  StopDrawer();
  d->picture.assign(kPictureBytes, 0);
  d->codec = option->codec;
  d->width = option->width;
  d->height = option->height;
  // Luma 0 with chroma 128 is black; zeros in the chroma planes would show green.
  std::fill_n(d->picture.begin(), kQcifWidth * kQcifHeight, 0);
  std::fill_n(d->picture.begin() + kQcifWidth * kQcifHeight, kQcifWidth * kQcifHeight / 2, 128);
  d->instance = CreateDecoder(d->codec, d->width, d->height, nullptr, nullptr, 1);
  if (d->instance == nullptr) {
    // Without a decoder nothing could ever be shown: the open fails.
    Trace("VDEC: Open Video Decoder Fail");
    *out = nullptr;
    return VT_FAILED;
  }
  d->ring.assign(kRingBytes, 0);
  d->far = LiveDisplay(option->display);
  d->PointDescriptor();
  g_received_since_picture = 0;
  d->stat_time = platform::TickCount();
  if (d->far != nullptr) StartDrawer(d->far);
  Decoders().Add(d.get());
  *out = d.release();
  return VT_SUCCESS;
}

// Feeds the bytes directly to the decoder, past the packet buffer, and ignores the decoder's
// answer.
tagErrorID VT_SetMPEG4ConfigInfo(void* handle, unsigned char* bytes, int length) {
  VideoDecoderHandle* d = LiveDecoder(handle);
  if (d == nullptr || bytes == nullptr || length <= 0) return VT_INVALID_PARAM;
  if (d->instance == nullptr) return VT_FAILED;
  int consumed = length;
  d->instance->decode(d->instance, bytes, &consumed);
  return VT_SUCCESS;
}

// Buffers one packet and decodes the pictures it completes. done becomes 0 when the bytes are only
// kept and 1 after the decode loop; an overrun or a decoder error returns VT_SUCCESS without
// setting it.
tagErrorID VT_DecodeVideoPacket(void* handle, unsigned char* bytes, int length, int* kind,
                                int* done) {
  VideoDecoderHandle* d = LiveDecoder(handle);
  if (d == nullptr) {
    Trace("VDEC: VT_DecodeVideoPacket handle is NULL");
    return VT_INVALID_PARAM;
  }
  if (d->picture.empty()) return VT_SUCCESS;
  if (length < 0 || (bytes == nullptr && length > 0)) return VT_INVALID_PARAM;
  if (d->instance == nullptr) return VT_FAILED;
  d->PointDescriptor();
  const uint32_t n = static_cast<uint32_t>(length);
  g_received_since_picture += n;
  d->stat_bytes += n;
  // Consumed bytes are removed only when the tail lacks room: the unread part then moves to the
  // front. If the packet still does not fit, it is dropped together with the pending bytes.
  if (kRingBytes - d->fill < n) {
    std::memmove(d->ring.data(), d->ring.data() + d->head, d->fill - d->head);
    d->fill -= d->head;
    d->head = 0;
    if (kRingBytes - d->fill < n) {
      Trace("VDEC: VT_DecodeVideoPacket Over Run Tail=%u BuffLen=%u Add Length=%d", d->fill,
            d->fill, length);
      d->head = 0;
      d->fill = 0;
      return VT_SUCCESS;
    }
  }
  if (n > 0) std::memcpy(d->ring.data() + d->fill, bytes, n);
  d->fill += n;
  bool found = false;
  int picture = NextPicture(d, &found);
  // Without a boundary the picture may be incomplete, so bytes are kept until 8192 are pending and
  // then decoded as one piece.
  if (!found && picture < kCutWithoutBoundary) {
    if (done != nullptr) *done = 0;
    return VT_SUCCESS;
  }
  // Remembers where the decoder was last made again, so a picture that asks for a new
  // configuration twice is dropped instead of looping forever.
  int reconfigured_at = -1;
  while (picture > 0) {
    const uint32_t start = d->head;
    int consumed = picture;
    const int result = d->instance->decode(d->instance, d->ring.data() + start, &consumed);
    if (result != kVdecNewConfiguration) {
      // Whatever the decoder says, a picture is never consumed twice nor past its end.
      d->head = start + static_cast<uint32_t>(consumed > 0 && consumed <= picture ? consumed : picture);
    }
    if (result == kVdecError) {
      Trace("Decode Video Fail");
      d->head = start + static_cast<uint32_t>(picture);
      return VT_SUCCESS;
    }
    if (result == kVdecOutOfMemory) Trace("VDEC: VT_DecodeVideoPacket Decode Out Of Mem");
    if (result == kVdecNewConfiguration) {
      if (reconfigured_at == static_cast<int>(start)) {
        // The new decoder does not take this picture either: drop it.
        d->head = start + static_cast<uint32_t>(picture);
      } else {
        reconfigured_at = static_cast<int>(start);
        // A refused size also returns false, but it keeps the instance and has already skipped the
        // picture, so the loop goes on.
        if (!Reconfigure(d, picture) && d->instance == nullptr) break;
      }
    }
    if (result == kVdecPictureReady) {
      // Judged by size, not content: more than 1024 bytes received since the last picture gives 1,
      // otherwise 2. Whole packets are counted, so bytes of a following picture are included.
      if (kind != nullptr) *kind = g_received_since_picture.load() > kIntraBytes ? 1 : 2;
      g_received_since_picture = 0;
      d->PaintBlack();
      if (d->instance->get_frame(d->instance, 2, &d->descriptor) != 0) {
        Trace("VDEC: VT_DecodeVideoPacket Get New Frame Error Count = %u", d->pictures);
      } else {
        PictureDecoded(d);
      }
      ++d->pictures;
    }
    picture = NextPicture(d, &found);
    // The remaining bytes have no end yet and wait for the next packet.
    if (!found) break;
  }
  if (done != nullptr) *done = 1;
  return VT_SUCCESS;
}

// A handle already closed gives VT_SUCCESS. The handle leaves the set before its memory is freed,
// so LiveDecoder refuses it from then on.
tagErrorID VT_CloseVideoDecoder(void* handle) {
  VideoDecoderHandle* d = LiveDecoder(handle);
  if (d == nullptr) return VT_SUCCESS;
  ForgetFarDisplay(d->far);
  Decoders().Remove(d);
  delete d;
  return VT_SUCCESS;
}
