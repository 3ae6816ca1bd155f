// \Windows\ClipInfo.dll: the clip-information component over mp4_reader.dll (opened through
// ZYLFSrc.dll's file access) and the video decoders' libavcodec objects.
#include "platform/media/clip_info.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/media/file_source.h"
#include "platform/media/imaging.h"
#include "platform/media/mp4_reader.h"
#include "platform/media/src/av_video.h"

namespace platform::media {

namespace {

// Answers over COM what a clip holds (GetClipInfo) and what its first picture looks like as RGB565
// at a size the caller picks (GetFirstFrame). A call that needs the file builds a Clip on the
// stack, which loads the two libraries, opens the movie, reads the first video sample and gives it
// all back in its destructor, so nothing is kept between calls. Open must come before
// DecodeFirstFrame, which works on the sample and decoder configuration that Open left. The
// counter here follows the living ClipInfo objects, and DllCanUnloadNow agrees to unload only at
// zero.
LONG g_objects = 0;

// The first video and audio track of a clip, opened through the reader library.
class Clip {
 public:
  // Also cleans up after an Open that stopped half way, so each handle is tested. The order
  // matters: a session points at its movie, and the close and release functions live in the reader
  // library, which must stay loaded until they have run.
  ~Clip() {
    if (session_ != nullptr) close_session_(session_);
    if (movie_ != nullptr) close_(movie_);
    if (config_ != nullptr) config_->release(config_, 0, 0, 0);
    if (reader_ != nullptr) FreeLibrary(reader_);
    if (files_ != nullptr) FreeLibrary(files_);
  }

  bool Open(const WCHAR* path) {
    files_ = LoadLibrary(u"ZYLFSrc.dll");
    reader_ = LoadLibrary(u"mp4_reader.dll");
    if (files_ == nullptr || reader_ == nullptr) return false;
    auto setup = reinterpret_cast<void (*)(ZYLFileOps*)>(GetProcAddress(files_, "SetupFileSourcePointers"));
    auto open = reinterpret_cast<int (*)(Mp4Movie**, const WCHAR*, const Mp4FileTable*)>(GetProcAddress(reader_, "gOpenMP4File"));
    close_ = reinterpret_cast<int (*)(Mp4Movie*)>(GetProcAddress(reader_, "gCloseMP4File"));
    auto info = reinterpret_cast<int (*)(Mp4Movie*, Mp4MovieRecord**)>(GetProcAddress(reader_, "gGetMovieInfo"));
    auto ids = reinterpret_cast<int (*)(Mp4Movie*, uint32_t, uint32_t*, uint32_t*)>(GetProcAddress(reader_, "gGetTrakIds"));
    auto config = reinterpret_cast<int (*)(Mp4Movie*, uint32_t, Mp4DecoderRecord**)>(GetProcAddress(reader_, "gGetDecoderCfg"));
    auto track = reinterpret_cast<int (*)(Mp4Movie*, uint32_t, Mp4TrackRecord**)>(GetProcAddress(reader_, "gGetMediaTrackInfo"));
    auto open_session =
        reinterpret_cast<int (*)(Mp4Movie*, Mp4Session**, uint32_t)>(GetProcAddress(reader_, "gOpenTrakSession"));
    close_session_ = reinterpret_cast<int (*)(Mp4Session*)>(GetProcAddress(reader_, "gCloseTrakSession"));
    read_ = reinterpret_cast<int (*)(Mp4Session*, Mp4SampleRequest*)>(GetProcAddress(reader_, "gReadSample"));
    largest_ = reinterpret_cast<int (*)(Mp4Session*, uint32_t*)>(GetProcAddress(reader_, "gGetMaxSampleSize"));
    // All entry points are checked before the first one is called. The destructor relies on this:
    // a movie or session can exist only once its close function is known.
    if (setup == nullptr || open == nullptr || close_ == nullptr || info == nullptr || ids == nullptr ||
        config == nullptr || track == nullptr || open_session == nullptr || close_session_ == nullptr ||
        read_ == nullptr || largest_ == nullptr) {
      return false;
    }
    ZYLFileOps ops{};
    setup(&ops);
    table_ = Mp4FileTable{ops.fopen, ops.fseek, ops.fread, ops.fclose};
    if (open(&movie_, path, &table_) != 0 || movie_ == nullptr) return false;
    Mp4MovieRecord* movie = nullptr;
    if (info(movie_, &movie) != 0 || movie == nullptr) return false;
    duration_ms = movie->duration_ms;
    // The record was allocated inside the reader library, so it goes back through the release
    // function it carries.
    movie->release(movie);
    // gGetTrakIds takes no capacity and may write up to 16 ids, so this array must not be made
    // smaller.
    uint32_t list[16] = {};
    uint32_t count = 0;
    has_audio = ids(movie_, 1, list, &count) == 0 && count > 0;
    count = 0;
    // From here on a failure still returns true: the movie is open and its duration and audio flag
    // are known, so the clip simply counts as having no video.
    if (ids(movie_, 0, list, &count) != 0 || count == 0) return true;
    if (config(movie_, list[0], &config_) != 0 || config_ == nullptr) return true;
    // Only these two object types have a decoder here: 0x20 goes to the MPEG-4 one and 0xC2 to the
    // H.263 one. A video track of another type leaves has_video false.
    if (config_->object_type != 0x20 && config_->object_type != 0xC2) return true;
    Mp4TrackRecord* record = nullptr;
    if (track(movie_, list[0], &record) != 0 || record == nullptr) return true;
    // The track header's size is a first answer. The size found in the stream itself replaces it
    // further down.
    width = record->value_a;
    height = record->value_b;
    record->release(record);
    if (open_session(movie_, &session_, list[0]) != 0) {
      session_ = nullptr;
      return true;
    }
    has_video = ReadFirstFrame();
    if (has_video) {
      int w = 0;
      int h = 0;
      // MPEG-4 carries its picture size in the decoder configuration, while H.263 has it in the
      // header of each picture, so that probe needs the sample just read.
      const bool mpeg4 = config_->object_type == 0x20;
      const bool found = mpeg4 ? FindStreamSize(VideoFormat::kMpeg4, config_->specific,
                                                static_cast<int>(config_->specific_size), &w, &h)
                               : FindStreamSize(VideoFormat::kH263, frame_.data(), static_cast<int>(frame_.size()), &w, &h);
      if (found) {
        width = static_cast<uint32_t>(w);
        height = static_cast<uint32_t>(h);
      }
    }
    return true;
  }

  // The first picture at its own size, planar 4:2:0.
  bool DecodeFirstFrame(std::vector<uint8_t>* yuv) {
    // In 4:2:0 one chroma sample covers two by two pixels, so odd sides are refused. has_video
    // also guarantees that config_ and frame_ are filled.
    if (!has_video || width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
    const bool mpeg4 = config_->object_type == 0x20;
    VideoDecoderObject* decoder =
        CreateAvDecoder(mpeg4 ? VideoFormat::kMpeg4 : VideoFormat::kH263, static_cast<int>(width),
                        static_cast<int>(height), mpeg4 ? config_->specific : nullptr,
                        mpeg4 ? static_cast<int>(config_->specific_size) : 0);
    if (decoder == nullptr) return false;
    // The decoder takes a picture when the next one starts: a picture start code follows it.
    static constexpr uint8_t kH263Start[] = {0x00, 0x00, 0x80, 0x02};
    static constexpr uint8_t kMpeg4Start[] = {0x00, 0x00, 0x01, 0xB6};
    int length = static_cast<int>(frame_.size());
    // This result is ignored on purpose: the picture is expected from the second call, whose start
    // code marks the end of this one.
    decoder->decode(decoder, frame_.data(), &length);
    length = 4;
    const int result = decoder->decode(decoder, mpeg4 ? kMpeg4Start : kH263Start, &length);
    // Full-size luma plus two quarter-size chroma planes: 176 by 144 gives 25344 + 12672 = 38016
    // bytes. Widening width first keeps the product out of 32-bit arithmetic.
    yuv->assign(size_t{width} * height * 3 / 2, 0);
    YuvImage image = ContiguousYuv(yuv->data(), static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    const VideoPictureDescriptor picture{image.y, image.u, image.v, image.width, image.height};
    // The frame is fetched only when the decoder reported a picture. The decoder is released after
    // this in either case, so the copy has to happen here.
    const bool got = result == kVdecPictureReady && decoder->get_frame(decoder, 2, &picture) == 0;
    decoder->release(decoder);
    return got;
  }

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t duration_ms = 0;
  bool has_audio = false;
  bool has_video = false;

 private:
  bool ReadFirstFrame() {
    uint32_t largest = 0;
    if (largest_(session_, &largest) != 0 || largest == 0) return false;
    frame_.resize(largest);
    // Samples are numbered from 1. The length goes in as the buffer's capacity and comes back as
    // the sample's real size, to which the buffer is then cut.
    Mp4SampleRequest request{1, largest, 0, 0, frame_.data()};
    if (read_(session_, &request) != 0) return false;
    frame_.resize(request.length);
    return !frame_.empty();
  }

  HMODULE files_ = nullptr;
  HMODULE reader_ = nullptr;
  Mp4FileTable table_{};
  Mp4Movie* movie_ = nullptr;
  Mp4Session* session_ = nullptr;
  // Held until the destructor, because its specific pointer leads to bytes owned by the record
  // itself and DecodeFirstFrame reads them later.
  Mp4DecoderRecord* config_ = nullptr;
  // The first video sample, still compressed; it serves both the H.263 size probe and the
  // decoding.
  std::vector<uint8_t> frame_;
  int (*close_)(Mp4Movie*) = nullptr;
  int (*close_session_)(Mp4Session*) = nullptr;
  int (*read_)(Mp4Session*, Mp4SampleRequest*) = nullptr;
  int (*largest_)(Mp4Session*, uint32_t*) = nullptr;
};

class ClipInfo final : public IClipInfo {
 public:
  ClipInfo() { InterlockedIncrement(&g_objects); }
  ~ClipInfo() { InterlockedDecrement(&g_objects); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Only the two known interfaces are given out. For others the result is cleared, so the caller
    // is not left with a stale pointer.
    if (!(iid == IID_IUnknown) && !(iid == IID_IClipInfo)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClipInfo*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }

  // A null pixels pointer asks only for the depth: bits becomes 16 and the clip is not opened.
  // Otherwise width and height are inputs, the size to scale to, and pixels must have room for
  // height rows of width * 2 bytes.
  HRESULT GetFirstFrame(const WCHAR* path, uint8_t* pixels, int* width, int* height, int* bits) override {
    if (path == nullptr || width == nullptr || height == nullptr || bits == nullptr) return E_POINTER;
    *bits = 16;
    if (pixels == nullptr) return S_OK;
    const int w = *width;
    const int h = *height;
    // Even sides are needed for the 4:2:0 target. The limit of 2048 also keeps the casts to 16
    // bits exact and the RGB buffer at 8 MiB or less.
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0 || w > 2048 || h > 2048) return E_INVALIDARG;
    Clip clip;
    std::vector<uint8_t> yuv;
    if (!clip.Open(path) || !clip.DecodeFirstFrame(&yuv)) return E_FAIL;
    const YuvImage source = ContiguousYuv(yuv.data(), static_cast<uint16_t>(clip.width), static_cast<uint16_t>(clip.height));
    std::vector<uint8_t> scaled(size_t(w) * h * 3 / 2);
    const YuvImage target = ContiguousYuv(scaled.data(), static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    std::vector<uint8_t> rgb(size_t(w) * h * 2);
    if (!Scale(source, target) || !Yuv420ToRgb565(target, rgb.data())) return E_FAIL;
    // Rows are rounded up to whole 32-bit words. As w is even this adds nothing: 178 pixels give
    // (2848 + 31) / 32 = 89 words, or 356 bytes, the same as 178 * 2.
    const size_t row = ((size_t(w) * 16 + 31) / 32) * 4;
    for (int y = 0; y < h; ++y) std::memcpy(pixels + row * y, rgb.data() + size_t(w) * 2 * y, size_t(w) * 2);
    return S_OK;
  }

  // The caller's record needs room for six 32-bit words, the 24 bytes stored as its size. A clip
  // without usable video still succeeds, with width and height zero even if the track header named
  // a size.
  HRESULT GetClipInfo(const WCHAR* path, uint32_t* record) override {
    if (path == nullptr || record == nullptr) return E_POINTER;
    Clip clip;
    if (!clip.Open(path)) return E_FAIL;
    record[kClipRecordBytes] = 24;
    record[kClipWidth] = clip.has_video ? clip.width : 0;
    record[kClipHeight] = clip.has_video ? clip.height : 0;
    record[kClipDurationMs] = clip.duration_ms;
    record[kClipHasAudio] = clip.has_audio ? 1 : 0;
    record[kClipHasVideo] = clip.has_video ? 1 : 0;
    return S_OK;
  }

 private:
  // Starts at one for the creator, a reference that CreateClipInfo drops again.
  LONG refs_ = 1;
};

// QueryInterface takes the caller's reference, so the Release leaves exactly that one. If the
// interface was refused, the same Release brings the count to zero and frees the object.
HRESULT CreateClipInfo(REFIID iid, void** object) {
  auto* info = new (std::nothrow) ClipInfo;
  if (info == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = info->QueryInterface(iid, object);
  info->Release();
  return hr;
}

platform::com::ClassFactory g_factory(CLSID_ClipInfo, CreateClipInfo, g_objects);

}  // namespace

}  // namespace platform::media

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return platform::media::g_factory.GetClassObject(clsid, iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return platform::media::g_objects == 0 ? S_OK : S_FALSE; }

// The "Both" model lets either kind of COM apartment create the object directly. It fits because
// the counts are interlocked and each call keeps its clip on its own stack.
extern "C" HRESULT DllRegisterServer() {
  return platform::com::RegisterInprocServer(platform::media::CLSID_ClipInfo, u"Clip Information",
                                             u"\\Windows\\ClipInfo.dll", u"Both");
}

extern "C" HRESULT DllUnregisterServer() {
  return platform::com::UnregisterInprocServer(platform::media::CLSID_ClipInfo);
}
