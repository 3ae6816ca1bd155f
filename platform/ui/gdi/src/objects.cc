/*
 * Keeps the table of drawing objects and implements the calls that create, read and delete them.
 * Add stores an object under a fresh handle, Get looks it up, and the public functions then check
 * which kind of the variant they hold. One mutex guards the table, while the objects are shared
 * pointers, so an object fetched by one thread outlives its removal by another. PNG decoding
 * yields the same pixel and transparency arrays that icons are built from.
 */
#include <png.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/gdi/src/objects.h"

namespace platform::ui::gdi {
namespace {

// Handles count up from a base far from small integers and are never reused.
struct Table {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Object>> objects;
  // Guarded by the mutex like the map. Steps of 8 give 0x6D000010, 0x6D000018, 0x6D000020 and so
  // on.
  std::uintptr_t next = 0x6D000010;
};

Table& Objects() {
  static Table table;
  return table;
}

template <typename T>
bool Remove(const void* handle) {
  auto& t = Objects();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end() || !std::holds_alternative<T>(*it->second)) return false;
  t.objects.erase(it);
  return true;
}

}  // namespace

std::uintptr_t NewHandle() {
  auto& t = Objects();
  std::lock_guard lock(t.mutex);
  const std::uintptr_t handle = t.next;
  t.next += 8;
  return handle;
}

std::uintptr_t Add(Object object) {
  // Taken before the lock below, because NewHandle locks the same mutex and it isn't recursive.
  const std::uintptr_t handle = NewHandle();
  auto& t = Objects();
  std::lock_guard lock(t.mutex);
  t.objects.emplace(handle, std::make_shared<Object>(std::move(object)));
  return handle;
}

std::shared_ptr<Object> Get(const void* handle) {
  auto& t = Objects();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveObject(const void* handle) {
  // A bitmap selected into a DC is refused, and this is asked before the table's mutex is taken.
  if (BitmapSelected(handle)) return false;
  auto& t = Objects();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  // Icons are refused here; they go through DestroyIcon.
  if (it == t.objects.end() || std::holds_alternative<Icon>(*it->second)) return false;
  t.objects.erase(it);
  return true;
}

// Builds a bitmap from top-row-first 0x00RRGGBB values, one per pixel. Storage is 32 bits per
// pixel whatever bitCount says; bitCount is only recorded, and GetObject reports it.
HBITMAP CreateBitmapFromPixels(int width, int height, int bitCount, std::vector<std::uint32_t> pixels) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto surface = std::make_shared<Surface>(width, height, 32, false, false);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) surface->Set(x, y, pixels[static_cast<std::size_t>(y) * width + x]);
  }
  return reinterpret_cast<HBITMAP>(Add(Bitmap{std::move(surface), bitCount, false}));
}

bool BitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<std::uint32_t>* pixels) {
  const auto object = Get(bitmap);
  const Bitmap* b = object ? std::get_if<Bitmap>(object.get()) : nullptr;
  if (b == nullptr) return false;
  const Surface& s = *b->surface;
  *width = s.width;
  *height = s.height;
  // The output is resized to fit and filled top row first, whichever way the surface stores its
  // rows.
  pixels->resize(static_cast<std::size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) (*pixels)[static_cast<std::size_t>(y) * s.width + x] = s.Get(x, y);
  }
  return true;
}

HICON CreateIconFromPixels(int width, int height, std::vector<std::uint32_t> pixels,
                           std::vector<bool> transparent) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The sign tests come before the size comparison, so a wrapped n from a negative dimension is
  // never relied on. An empty transparent list is accepted and means that no pixel is transparent.
  if (width <= 0 || height <= 0 || pixels.size() != n || (!transparent.empty() && transparent.size() != n)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HICON>(Add(Icon{width, height, std::move(pixels), std::move(transparent)}));
}

bool IconPixels(HICON icon, int* width, int* height, std::vector<std::uint32_t>* pixels,
                std::vector<bool>* transparent) {
  const auto object = Get(icon);
  const Icon* i = object ? std::get_if<Icon>(object.get()) : nullptr;
  if (i == nullptr) return false;
  *width = i->width;
  *height = i->height;
  *pixels = i->pixels;
  *transparent = i->transparent;
  return true;
}

std::size_t ObjectCount() {
  auto& t = Objects();
  std::vector<std::uintptr_t> handles;
  {
    std::lock_guard lock(t.mutex);
    // Handles are copied out first, so IsStock runs without the table's mutex held.
    for (const auto& entry : t.objects) handles.push_back(entry.first);
  }
  std::size_t n = 0;
  for (const auto handle : handles) {
    if (!IsStock(reinterpret_cast<const void*>(handle))) ++n;
  }
  return n;
}

// Decodes in libpng's two steps: the first reads the header, the second the pixels in the format
// set between them. The size, pixel and transparency outputs are written only once decoding has
// succeeded; on failure only the error text is set.
bool DecodePng(std::span<const std::uint8_t> bytes, int* width, int* height,
               std::vector<std::uint32_t>* pixels, std::vector<bool>* transparent,
               std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    *error = std::string("not a PNG image: ") + image.message;
    return false;
  }
  // Limits the buffer allocated below: 8192 by 8192 pixels at 4 bytes each is 256 MiB.
  if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
    png_image_free(&image);
    *error = "PNG size out of range";
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> bgra(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) {
    *error = std::string("PNG image cut or damaged: ") + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  const std::size_t n = std::size_t{image.width} * image.height;
  pixels->resize(n);
  transparent->assign(n, false);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    (*pixels)[i] = std::uint32_t{bgra[4 * i + 2]} << 16 | std::uint32_t{bgra[4 * i + 1]} << 8 | bgra[4 * i];
    // Alpha becomes a yes or no: 127 counts as transparent, 128 as opaque. The colour of a
    // transparent pixel is kept.
    if (bgra[4 * i + 3] < 128) (*transparent)[i] = any = true;
  }
  // An opaque image returns an empty list, the form CreateIconFromPixels also accepts.
  if (!any) transparent->clear();
  return true;
}

}  // namespace platform::ui::gdi

using platform::ui::gdi::Bitmap;
using platform::ui::gdi::Icon;

int GetObject(HGDIOBJ object, int size, LPVOID buffer) {
  const auto found = platform::ui::gdi::Get(object);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Shared by all kinds: a null buffer asks for the size needed, a short one fails with 0, and
  // otherwise the whole structure is copied and its size returned.
  const auto copy = [&](const auto& value) -> int {
    if (buffer == nullptr) return static_cast<int>(sizeof value);
    if (size < static_cast<int>(sizeof value)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, &value, sizeof value);
    return static_cast<int>(sizeof value);
  };
  if (const auto* pen = std::get_if<platform::ui::gdi::Pen>(found.get())) {
    return copy(LOGPEN{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color});
  }
  if (const auto* brush = std::get_if<platform::ui::gdi::Brush>(found.get())) {
    return copy(LOGBRUSH{brush->style, brush->color, brush->style == BS_HATCHED ? brush->hatch : 0});
  }
  if (const auto* font = std::get_if<platform::ui::gdi::Font>(found.get())) return copy(font->log);
  const Bitmap* b = std::get_if<Bitmap>(found.get());
  // Icons and regions end up here too, and are reported as invalid handles.
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto& s = *b->surface;
  BITMAP bm{};
  bm.bmWidth = s.width;
  bm.bmHeight = s.height;
  // Rows of a plain bitmap are reported as padded to 16 bits: 17 pixels at 1 bit give (17 + 15) /
  // 16 = 2 words, so 4 bytes. A DIB reports its real stride.
  bm.bmWidthBytes = b->dib ? s.stride : ((s.width * b->bit_count + 15) / 16) * 2;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = static_cast<WORD>(b->bit_count);
  if (!b->dib) return copy(bm);
  // Points straight into the surface's storage, so it is valid only as long as that surface lives.
  bm.bmBits = const_cast<std::uint8_t*>(s.bytes.data());
  // The buffer size picks the structure: room for a DIBSECTION gets the full one, while a smaller
  // or null buffer falls through to the plain BITMAP.
  if (buffer != nullptr && size >= static_cast<int>(sizeof(DIBSECTION))) {
    DIBSECTION ds{};
    ds.dsBm = bm;
    // The height is positive for bottom-up rows and negative for top-down ones, as in a
    // BITMAPINFOHEADER.
    ds.dsBmih = {sizeof(BITMAPINFOHEADER), s.width, s.bottomUp ? s.height : -s.height, 1,
                 static_cast<WORD>(s.bpp), s.r565 ? BI_BITFIELDS : BI_RGB,
                 static_cast<DWORD>(s.bytes.size()), 0, 0, 0, 0};
    if (s.r565) {
      ds.dsBitfields[0] = 0xF800;
      ds.dsBitfields[1] = 0x07E0;
      ds.dsBitfields[2] = 0x001F;
    }
    return copy(ds);
  }
  return copy(bm);
}

BOOL DeleteObject(HGDIOBJ object) {
  // Deleting a stock object reports success but leaves it in place.
  if (platform::ui::gdi::IsStock(object)) return TRUE;
  if (!platform::ui::gdi::RemoveObject(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  if (!platform::ui::gdi::Remove<Icon>(icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Each successful call adds two new bitmaps to the table, which the caller must release with
// DeleteObject. They are copies, so they don't depend on the icon afterwards.
BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
  if (info == nullptr || !platform::ui::gdi::IconPixels(icon, &width, &height, &pixels, &transparent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Sized from pixels before those are moved away below. It starts as all 0, meaning opaque, which
  // is what an icon with an empty transparent list keeps; transparent pixels become white.
  std::vector<std::uint32_t> mask(pixels.size(), 0);
  for (std::size_t i = 0; i < transparent.size(); ++i) mask[i] = transparent[i] ? 0xFFFFFF : 0;
  info->fIcon = TRUE;
  // Icons store no hotspot, so the centre is reported: 16 for a width of 32 or 33.
  info->xHotspot = static_cast<DWORD>(width / 2);
  info->yHotspot = static_cast<DWORD>(height / 2);
  info->hbmColor = platform::ui::gdi::CreateBitmapFromPixels(width, height, 32, std::move(pixels));
  info->hbmMask = platform::ui::gdi::CreateBitmapFromPixels(width, height, 1, std::move(mask));
  return TRUE;
}
