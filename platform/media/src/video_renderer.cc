// The graph's video renderer: H.263 and MPEG-4 frames decoded by libavcodec and shown, each at
// its time on the clock, stretched over a child window of the owner's; the drawing goes through
// the process's drawing layer (platform/ui/gdi), which composes the device screen.
#include "platform/media/video_renderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/imaging.h"
#include "platform/media/src/base_renderer.h"
#include "platform/ui/gdi/draw.h"
#include "platform/window/window.h"

namespace platform::media {

namespace {

inline constexpr CLSID CLSID_VideoRenderer = {0x70E102B0, 0x5556, 0x11CE, {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5F}};
constexpr char16_t kWindowClass[] = u"PhoneVideoRenderer";
constexpr int kMaxSide = 2048;
constexpr UINT kEraseBackground = 0x0014;  // WM_ERASEBKGND: the picture covers the window

class VideoRenderer final : public CBaseRenderer, public IVideoWindow, public IBasicVideo {
 public:
  VideoRenderer() : CBaseRenderer(CLSID_VideoRenderer, true) {}
  // The window goes first, since its messages reach this object through a stored pointer.
  ~VideoRenderer() override {
    DestroyVideoWindow();
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override { return CBaseFilter::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBaseFilter::AddRef(); }
  ULONG Release() override { return CBaseFilter::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IVideoWindow) {
      *object = static_cast<IVideoWindow*>(this);
    } else if (iid == IID_IBasicVideo) {
      *object = static_cast<IBasicVideo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // ---- IVideoWindow ----
  HRESULT put_Owner(HWND owner) override {
    // The old window is destroyed even when the new owner is null, so a null owner simply leaves
    // the renderer without a window.
    DestroyVideoWindow();
    owner_ = owner;
    if (owner == nullptr) return S_OK;
    RegisterWindowClass();
    // The window starts at the position last set, which may have come before the owner. The `this`
    // at the end reaches WindowProc in WM_CREATE and ties the window to the object.
    window_ = CreateWindowEx(0, kWindowClass, u"", WS_CHILD, left_, top_, width_, height_, owner, nullptr, nullptr, this);
    if (window_ == nullptr) return E_FAIL;
    if (visible_) ShowWindow(window_, SW_SHOW);
    return S_OK;
  }
  HRESULT get_Owner(HWND* owner) override {
    if (owner == nullptr) return E_POINTER;
    *owner = owner_;
    return S_OK;
  }
  // The window that gets the clicks and key releases made on the picture; null drops them.
  HRESULT put_MessageDrain(HWND drain) override {
    drain_ = drain;
    return S_OK;
  }
  HRESULT get_MessageDrain(HWND* drain) override {
    if (drain == nullptr) return E_POINTER;
    *drain = drain_;
    return S_OK;
  }
  // The choice is kept when there is no window yet, and put_Owner applies it.
  HRESULT put_Visible(long visible) override {
    visible_ = visible != 0;
    if (window_ != nullptr) ShowWindow(window_, visible_ ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  HRESULT get_Visible(long* visible) override {
    if (visible == nullptr) return E_POINTER;
    *visible = visible_ ? -1 : 0;
    return S_OK;
  }
  // The rectangle is relative to the owner's client area, as the window is its child. Without a
  // window the values are kept for put_Owner.
  HRESULT SetWindowPosition(long left, long top, long width, long height) override {
    if (width < 0 || height < 0) return E_INVALIDARG;
    left_ = static_cast<int>(left);
    top_ = static_cast<int>(top);
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    if (window_ != nullptr) MoveWindow(window_, left_, top_, width_, height_, TRUE);
    return S_OK;
  }
  HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
    *left = left_;
    *top = top_;
    *width = width_;
    *height = height_;
    return S_OK;
  }

  // ---- IBasicVideo ----
  HRESULT GetVideoSize(long* width, long* height) override {
    if (width == nullptr || height == nullptr) return E_POINTER;
    if (!GetPinAt(0)->IsConnected()) return VFW_E_NOT_CONNECTED;
    *width = video_width_;
    *height = video_height_;
    return S_OK;
  }
  HRESULT GetCurrentImage(std::vector<uint32_t>* pixels) override {
    if (pixels == nullptr) return E_POINTER;
    std::lock_guard lock(picture_mutex_);
    // Until the first picture is shown there is nothing to copy, even if the pin is connected.
    if (frames_drawn_ == 0) return VFW_E_NOT_CONNECTED;
    pixels->resize(rgb565_.size());
    for (size_t i = 0; i < rgb565_.size(); ++i) {
      const uint16_t v = rgb565_[i];
      // Each colour is widened to 8 bits by repeating its top bits below, so full stays full: red
      // 31 becomes 248 | 7 = 255, and red 16 becomes 128 | 4 = 132. The top byte of the pixel is
      // left 0.
      const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
      (*pixels)[i] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    return S_OK;
  }
  long FramesDrawn() override {
    std::lock_guard lock(picture_mutex_);
    return frames_drawn_;
  }

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    // The block may be longer than the header: OnConnect takes the bytes behind it as decoder
    // configuration.
    if (!(type.majortype == MEDIATYPE_Video) || !(type.subtype == SUBTYPE_H263 || type.subtype == SUBTYPE_MPEG4_VIDEO) ||
        !(type.formattype == FORMAT_VideoInfo) || type.format.size() < sizeof(VIDEOINFOHEADER)) {
      return E_FAIL;
    }
    VIDEOINFOHEADER header{};
    std::memcpy(&header, type.format.data(), sizeof(header));
    const int w = header.bmiHeader.biWidth;
    const int h = header.bmiHeader.biHeight;
    // Even sides are what Yuv420ToRgb565 requires. The limit also lets Show hold them in 16 bits,
    // and a negative height, which marks a top-down bitmap, is refused.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w % 2 == 0 && h % 2 == 0 ? S_OK : E_FAIL;
  }

  HRESULT OnConnect(const CMediaType& type) override {
    VIDEOINFOHEADER header{};
    std::memcpy(&header, type.format.data(), sizeof(header));
    video_width_ = header.bmiHeader.biWidth;
    video_height_ = header.bmiHeader.biHeight;
    // CheckMediaType lets two subtypes through, so whatever is not MPEG-4 is H.263.
    const bool mpeg4 = type.subtype == SUBTYPE_MPEG4_VIDEO;
    const AVCodec* codec = avcodec_find_decoder(mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H263);
    // A new connection starts with a new decoder; no setting or reference picture of the last
    // stream carries over.
    avcodec_free_context(&context_);
    context_ = codec == nullptr ? nullptr : avcodec_alloc_context3(codec);
    if (context_ == nullptr) return E_FAIL;
    // Asks the decoder not to hold pictures back, so that each comes out with the sample it
    // belongs to.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // MPEG-4: the configuration (VOS, VO, VOL headers) behind the format block.
    const size_t extra = type.format.size() - sizeof(VIDEOINFOHEADER);
    if (mpeg4 && extra > 0) {
      // libavcodec may read past the end of the configuration and wants zeroed padding there. The
      // block must come from its own allocator, because avcodec_free_context frees it.
      context_->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      if (context_->extradata == nullptr) return E_OUTOFMEMORY;
      std::memcpy(context_->extradata, type.format.data() + sizeof(VIDEOINFOHEADER), extra);
      context_->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(context_, codec, nullptr) < 0) return E_FAIL;
    // The frame and the packet are reused for each sample and outlive a reconnection.
    if (frame_ == nullptr) frame_ = av_frame_alloc();
    if (packet_ == nullptr) packet_ = av_packet_alloc();
    return frame_ != nullptr && packet_ != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // Preroll frames are decoded (later frames depend on them) and not shown.
  HRESULT Render(const CMediaSample& sample, REFERENCE_TIME) override {
    if (context_ == nullptr || sample.actual <= 0) return S_OK;
    // The sample is copied into a packet of libavcodec's own, which has the padding its bit
    // readers need.
    if (av_new_packet(packet_, static_cast<int>(sample.actual)) < 0) return S_OK;
    std::memcpy(packet_->data, sample.data, static_cast<size_t>(sample.actual));
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    // Data the decoder rejects is skipped and reported as success, so one damaged sample does not
    // end the stream.
    if (sent < 0) return S_OK;
    // One sample can yield no picture or several, so the decoder is read until it has no more to
    // give. The frame is released after each picture, shown or not.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      if (!sample.preroll) Show();
      av_frame_unref(frame_);
    }
    return S_OK;
  }

  void OnFlush() override {
    // Pictures from before the flush must not serve as references for those after it.
    if (context_ != nullptr) avcodec_flush_buffers(context_);
  }

 private:
  // The decoded picture as RGB565 at the video's size, then the window painted again.
  void Show() {
    // The buffers below are sized from the connected type, so a picture of another size or pixel
    // format is dropped and the last one stays.
    if (frame_->format != AV_PIX_FMT_YUV420P || frame_->width != video_width_ || frame_->height != video_height_) return;
    const auto w = static_cast<uint16_t>(video_width_);
    const auto h = static_cast<uint16_t>(video_height_);
    // Chroma adds half of the luma size: 176 by 144 takes 25344 bytes plus two planes of 6336,
    // 38016 in all.
    std::vector<uint8_t> planes(size_t{w} * h * 3 / 2);
    YuvImage image = ContiguousYuv(planes.data(), w, h);
    uint8_t* targets[3] = {image.y, image.u, image.v};
    for (int p = 0; p < 3; ++p) {
      const int cols = p == 0 ? w : w / 2;
      const int rows = p == 0 ? h : h / 2;
      for (int row = 0; row < rows; ++row) {
        // The decoder's rows may be padded, with linesize larger than the visible width. Copying
        // row by row packs them, as Yuv420ToRgb565 takes its strides from the width.
        std::memcpy(targets[p] + row * cols, frame_->data[p] + row * frame_->linesize[p], static_cast<size_t>(cols));
      }
    }
    std::vector<uint16_t> rgb(size_t{w} * h);
    // The conversion fills a local buffer with no lock held; a failure leaves the last picture in
    // place.
    if (!Yuv420ToRgb565(image, reinterpret_cast<uint8_t*>(rgb.data()))) return;
    // The screen paints the window when it is composed: no send from this streaming thread,
    // whose stop the window's thread may be waiting for.
    std::lock_guard lock(picture_mutex_);
    // Moving the vector makes the swap short, so a paint in progress holds up this thread but sees
    // one whole picture.
    rgb565_ = std::move(rgb);
    ++frames_drawn_;
  }

  // Draws the last picture over the whole client area, without keeping its proportions. The lock
  // is held to the end, so Show cannot replace the pixels during the copy.
  void Paint(HDC dc) {
    std::lock_guard lock(picture_mutex_);
    if (rgb565_.empty()) return;
    // The three masks must follow the header directly, where BI_BITFIELDS looks for them; they
    // give red 5 bits, green 6 and blue 5. The negative height makes the first row the top one,
    // matching the order in `rgb565_`.
    struct {
      BITMAPINFOHEADER header;
      DWORD masks[3];
    } info{{sizeof(BITMAPINFOHEADER), video_width_, -video_height_, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0},
           {0xF800, 0x07E0, 0x001F}};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) return;
    // Rows of a 16-bit DIB are aligned to 4 bytes; the video's width is even.
    std::memcpy(bits, rgb565_.data(), rgb565_.size() * 2);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT client{};
    GetClientRect(window_, &client);
    StretchBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, memory, 0, 0, video_width_,
               video_height_, SRCCOPY);
    // A bitmap cannot be deleted while selected into a device context, so the old one is put back
    // first.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
  }

  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCT*>(lparam);
      // From here on messages find the renderer through the window's user data. Those that come
      // before WM_CREATE, or after DestroyVideoWindow clears the pointer, get the default
      // handling.
      SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    auto* self = reinterpret_cast<VideoRenderer*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProc(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(hwnd, &paint);
        if (dc != nullptr) self->Paint(dc);
        // BeginPaint and EndPaint go together even when there is nothing to draw: they mark the
        // area as painted, or WM_PAINT would keep coming.
        EndPaint(hwnd, &paint);
        return 0;
      }
      case kEraseBackground:
        // Nonzero tells the system that the background is done, which avoids a flash between
        // pictures.
        return 1;
      case WM_LBUTTONDOWN:
      case WM_KEYUP:
        // Posted and not sent, so this window does not wait for the drain to handle the message.
        if (self->drain_ != nullptr) PostMessage(self->drain_, message, wparam, lparam);
        return 0;
      default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
  }

  static void RegisterWindowClass() {
    WNDCLASS wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClass(&wc);  // fails harmlessly once registered
  }

  // Takes the handle out under the lock and destroys the window after releasing it, because
  // DestroyWindow calls back into WindowProc. A second call finds null and does nothing.
  void DestroyVideoWindow() {
    HWND window = nullptr;
    {
      std::lock_guard lock(picture_mutex_);
      window = window_;
      window_ = nullptr;
    }
    if (window != nullptr) {
      // Cleared first, so that messages sent during the destruction no longer reach the object,
      // which may be in its destructor.
      SetWindowLongPtr(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int video_width_ = 0;
  int video_height_ = 0;
  // Guards `rgb565_` and `frames_drawn_`, written by the streaming thread and read by painting and
  // by the callers.
  std::mutex picture_mutex_;
  // The last picture shown, row by row from the top without padding; empty until the first one.
  std::vector<uint16_t> rgb565_;
  long frames_drawn_ = 0;
  HWND owner_ = nullptr;
  HWND drain_ = nullptr;
  HWND window_ = nullptr;
  bool visible_ = true;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

}  // namespace

// Null when memory runs out.
IBaseFilter* CreateVideoRenderer() { return new (std::nothrow) VideoRenderer; }

}  // namespace platform::media
