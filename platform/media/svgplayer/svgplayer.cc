// SvgPlayer.dll: the SVG player library over librsvg. A document is read through the device's
// path mapping and drawn with cairo over a white fill into the viewer's 24-bit frame buffer,
// moved by the summed pans.
#include "platform/media/svgplayer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "platform/kernel/device.h"

namespace {

constexpr uint32_t kCanvas = 0xFFFFFF;
constexpr size_t kMaxDocumentBytes = size_t{16} << 20;

// Owns one reference on `document`, dropped on close, on destroy or when another file replaces it.
// `display` is a copy of the caller's struct, but the frame buffer it points to stays the caller's
// and has to outlive the drawing.
struct Player {
  RsvgHandle* document = nullptr;
  ZvDisplayParam display{};
  bool has_display = false;
  ZvNotifyCallback notify = nullptr;
  void* notify_context = nullptr;
  int32_t pan_x = 0;
  int32_t pan_y = 0;
  bool playing = false;
};

Player* AsPlayer(void* handle) { return static_cast<Player*>(handle); }

// Draws the document into the frame buffer and tells the view.
int32_t Draw(Player& player) {
  ZvFrameBuffer* fb = player.display.frame_buffer;
  // Rows hold 3 bytes a pixel and may be padded: a width of 240 needs a stride of at least 720.
  // Nothing is touched, and the view is not told, when a check fails.
  if (!player.has_display || player.document == nullptr || fb == nullptr || fb->buffer == nullptr || fb->width == 0 ||
      fb->height == 0 || fb->stride < fb->width * 3 || fb->size < fb->stride * fb->height) {
    return -1;
  }
  const ZvRect all{0, 0, static_cast<int32_t>(fb->width), static_cast<int32_t>(fb->height)};
  // Fills before blending, because the loop below mixes the drawing with what the buffer already
  // holds. Without a fill function the drawing lands on the previous contents.
  if (player.display.fill != nullptr) player.display.fill(player.display.context, &all, kCanvas);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(fb->width), static_cast<int>(fb->height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return -1;
  }
  cairo_t* cr = cairo_create(surface);
  // The viewport is as large as the frame, so the document is fitted to it; the pans only shift
  // its origin, a positive pan_x moving the drawing right.
  const RsvgRectangle viewport{static_cast<double>(player.pan_x), static_cast<double>(player.pan_y),
                               static_cast<double>(fb->width), static_cast<double>(fb->height)};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(player.document, cr, &viewport, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  if (drawn) {
    const uint8_t* pixels = cairo_image_surface_get_data(surface);
    const int source_stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < fb->height; ++y) {
      const uint8_t* s = pixels + static_cast<size_t>(y) * static_cast<size_t>(source_stride);
      uint8_t* d = fb->buffer + static_cast<size_t>(y) * fb->stride;
      for (uint32_t x = 0; x < fb->width; ++x, s += 4, d += 3) {
        // Premultiplied blue, green, red, alpha over the fill.
        const uint32_t keep = 255 - s[3];
        // The colour is already multiplied by alpha, so only the background is scaled; adding 127
        // rounds to nearest. Black at alpha 128 over white: keep is 127, and 0 + (255 * 127 + 127)
        // / 255 gives 127.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(s[c] + (d[c] * keep + 127) / 255);
      }
    }
  }
  cairo_surface_destroy(surface);
  // The view is told even when rendering failed, since the fill may have changed the buffer by
  // then.
  if (player.display.update != nullptr) player.display.update(player.display.context, &all);
  return drawn ? 0 : -1;
}

}  // namespace

extern "C" {

void* ZV_CreatePlayer() { return new (std::nothrow) Player(); }

int32_t ZV_DestroyPlayer(void* handle) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return -1;
  if (player->document != nullptr) g_object_unref(player->document);
  delete player;
  return 0;
}

// Returns the document as a token for ZV_CloseFile; the player keeps the reference, so the caller
// must not release it. A failed open leaves the current document and its pans as they were.
void* ZV_OpenFile(void* handle, const char16_t* path) {
  Player* player = AsPlayer(handle);
  if (player == nullptr || path == nullptr) return nullptr;
  const std::optional<std::filesystem::path> file = platform::Device::Current().MapPath(std::u16string_view(path));
  if (!file) return nullptr;
  std::error_code error_code;
  const auto size = std::filesystem::file_size(*file, error_code);
  // Checked before reading, so an oversized file is never loaded; exactly 16 MiB still passes.
  if (error_code || size == 0 || size > kMaxDocumentBytes) return nullptr;
  std::ifstream in(*file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GError* error = nullptr;
  RsvgHandle* document =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  if (error != nullptr) g_error_free(error);
  if (document == nullptr) return nullptr;
  // The old document goes only once the new one has parsed, which makes its token stale.
  if (player->document != nullptr) g_object_unref(player->document);
  player->document = document;
  player->pan_x = player->pan_y = 0;
  return document;
}

int32_t ZV_CloseFile(void* handle, void* document) {
  Player* player = AsPlayer(handle);
  // Only the token of the document now held is accepted, so a second close returns -1.
  if (player == nullptr || document == nullptr || player->document != document) return -1;
  g_object_unref(player->document);
  player->document = nullptr;
  player->playing = false;
  return 0;
}

int32_t ZV_GetSVGInfo(void* handle, ZvSvgInfo* info) {
  Player* player = AsPlayer(handle);
  // The caller must set words[0] to 4 before the call; the results go into words[1] to words[4].
  if (player == nullptr || info == nullptr || info->words[0] != 4 || player->document == nullptr) return -1;
  gdouble width = 0;
  gdouble height = 0;
  // A document without an intrinsic pixel size reports 0 by 0 and still succeeds. Fractions are
  // cut off below: 99.9 becomes 99.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(player->document, &width, &height)) width = height = 0;
  info->words[1] = static_cast<uint32_t>(width);
  info->words[2] = static_cast<uint32_t>(height);
  info->words[3] = 0;  // a still drawing: no frames to count
  info->words[4] = 0;
  return 0;
}

// Only stores the parameters; the buffer's dimensions are checked at each draw, and nothing
// appears until ZV_Play or ZV_Pan.
int32_t ZV_SetDisplayParam(void* handle, const ZvDisplayParam* param) {
  Player* player = AsPlayer(handle);
  if (player == nullptr || param == nullptr || param->frame_buffer == nullptr) return -1;
  player->display = *param;
  player->has_display = true;
  return 0;
}

// Type 2 is the only one accepted. A null callback turns the notification off.
int32_t ZV_SetCallback(void* handle, int32_t type, ZvNotifyCallback callback, void* context) {
  Player* player = AsPlayer(handle);
  if (player == nullptr || type != 2) return -1;
  player->notify = callback;
  player->notify_context = context;
  return 0;
}

int32_t ZV_Play(void* handle) {
  Player* player = AsPlayer(handle);
  // Draws first, so a failed draw neither marks the player as playing nor notifies.
  if (player == nullptr || Draw(*player) != 0) return -1;
  player->playing = true;
  if (player->notify != nullptr) player->notify(player->notify_context, 1);
  return 0;
}

int32_t ZV_Pause(void* handle) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return -1;
  player->playing = false;
  return 0;
}

int32_t ZV_Pan(void* handle, int32_t dx, int32_t dy) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return -1;
  // Steps add up and are kept even if the draw then fails: pans of 5 and -2 leave 3, which
  // ZV_GetPan reports until a successful open resets it.
  player->pan_x += dx;
  player->pan_y += dy;
  return Draw(*player);
}

int32_t ZV_SetEvent(void* handle, int32_t, int32_t, int32_t) { return handle == nullptr ? -1 : 0; }

int32_t ZV_GetPan(void* handle, int32_t* dx, int32_t* dy) {
  Player* player = AsPlayer(handle);
  if (player == nullptr || dx == nullptr || dy == nullptr) return -1;
  *dx = player->pan_x;
  *dy = player->pan_y;
  return 0;
}

}
