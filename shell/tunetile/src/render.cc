/*
 * Turns skin images into 24-bit DIB sections and blends them over what a device context already
 * shows. LoadSkinImage takes a file through a staging section and the row converter to a 24-bit
 * result. The two masked drawing functions copy the area under the image into a section, let Blend
 * mix it with the image, and copy the outcome back. Blend itself works on tightly packed pixel
 * buffers, blue byte first. Sections of 16 and 24 bits are understood and other depths are
 * refused.
 */
#include "shell/tunetile/render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/kernel/text.h"
#include "platform/shell/shell.h"

namespace shell::tunetile {
namespace {

// Keeps byte counts well inside 32 bits: 8192 x 8192 x 3 is 201,326,592. DrawMasked also passes it
// as a copy size that no section made here can exceed.
constexpr int kMaxSide = 8192;

// The section's description and pixels, or false for anything that is not a DIB section.
bool SectionOf(HBITMAP bitmap, DIBSECTION* ds) {
  if (bitmap == nullptr) return false;
  *ds = {};
  // For a bitmap that is not a DIB section GetObject fills in only the shorter BITMAP, so the
  // returned size tells the two apart.
  return GetObject(bitmap, sizeof(DIBSECTION), ds) == static_cast<int>(sizeof(DIBSECTION)) &&
         ds->dsBm.bmBits != nullptr && ds->dsBm.bmWidth > 0 && ds->dsBm.bmHeight != 0;
}

// A negative biHeight marks rows stored top-down; the row count is its absolute value.
int Height(const DIBSECTION& ds) { return ds.dsBmih.biHeight < 0 ? -ds.dsBmih.biHeight : ds.dsBmih.biHeight; }

// Row `y` (0 the top) of the section.
const std::uint8_t* Row(const DIBSECTION& ds, int y) {
  const int h = Height(ds);
  // Bottom-up sections keep the top row last: with 10 rows, row 0 is stored as row 9. Callers can
  // thus count from the top in either layout.
  const int stored = ds.dsBmih.biHeight < 0 ? y : h - 1 - y;
  return static_cast<const std::uint8_t*>(ds.dsBm.bmBits) + static_cast<std::size_t>(stored) * ds.dsBm.bmWidthBytes;
}

// Brings a masked field to 8 bits by shifting. With mask 0x7C00 the shift is 10 and the width 5,
// so a full field of 31 becomes 31 << 3 = 248, not 255. Fields wider than 8 bits keep their upper
// 8.
std::uint8_t Channel(std::uint16_t word, DWORD mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int width = std::popcount(mask);
  const DWORD value = (word & mask) >> shift;
  return static_cast<std::uint8_t>(width >= 8 ? value >> (width - 8) : value << (8 - width));
}

// Writes the source's pixels as 24-bit rows through `dest(y)`.
template <typename RowOf>
bool ConvertRows(const DIBSECTION& src, RowOf dest) {
  const int w = src.dsBm.bmWidth;
  const int h = Height(src);
  switch (src.dsBmih.biBitCount) {
    case 24:
      // Copies the pixels without the padding that rounds section rows up to four bytes; `dest`
      // must offer width x 3 writable bytes.
      for (int y = 0; y < h; ++y) std::memcpy(dest(y), Row(src, y), static_cast<std::size_t>(w) * 3);
      return true;
    case 16: {
      // Red, green and blue masks of the 5-5-5 layout, which BI_RGB means at 16 bits. BI_BITFIELDS
      // sections bring their own, such as 5-6-5. Output is written in the reverse order, blue
      // first.
      DWORD masks[3] = {0x7C00, 0x03E0, 0x001F};
      if (src.dsBmih.biCompression == BI_BITFIELDS) std::copy(src.dsBitfields, src.dsBitfields + 3, masks);
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = Row(src, y);
        std::uint8_t* out = dest(y);
        for (int x = 0; x < w; ++x) {
          const std::uint16_t word = static_cast<std::uint16_t>(in[2 * x] | in[2 * x + 1] << 8);
          out[3 * x] = Channel(word, masks[2]);
          out[3 * x + 1] = Channel(word, masks[1]);
          out[3 * x + 2] = Channel(word, masks[0]);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// Memory DC holding a bitmap for the life of the object.
class BitmapDc {
 public:
  explicit BitmapDc(HBITMAP bitmap) : dc_(CreateCompatibleDC(nullptr)) {
    if (dc_ != nullptr) old_ = SelectObject(dc_, bitmap);
  }
  ~BitmapDc() {
    if (dc_ == nullptr) return;
    // The bitmap has to leave the DC before either is deleted, and it can be selected into only
    // one DC at a time. So end this object's scope before deleting the bitmap or selecting it
    // elsewhere.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  BitmapDc(const BitmapDc&) = delete;
  BitmapDc& operator=(const BitmapDc&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr && old_ != nullptr; }

 private:
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

HBITMAP CreateSection(int width, int height, int bits_per_pixel, void** bits) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  BITMAPINFO info{};
  // The negative height asks for top-down rows.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, static_cast<WORD>(bits_per_pixel), BI_RGB, 0, 0, 0, 0, 0};
  void* ignored = nullptr;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits != nullptr ? bits : &ignored, nullptr, 0);
}

// Accepts only colours whose channels are 0 or 255, such as RGB(255, 0, 255). Blend reads each
// mask channel as a ramp between these two ends, so a value like 128 has no place as an end.
bool SameColourChannelsValid(COLORREF c) {
  for (int shift = 0; shift < 24; shift += 8) {
    const BYTE v = static_cast<BYTE>(c >> shift);
    if (v != 0 && v != 255) return false;
  }
  return true;
}

bool PixelIs(const std::uint8_t* p, COLORREF c) {
  return p[0] == GetBValue(c) && p[1] == GetGValue(c) && p[2] == GetRValue(c);
}

// The result section: checked when given, created when not.
HRESULT ResultFor(HBITMAP* result, int w, int h, DIBSECTION* ds) {
  // A section handed in must be 24-bit and match the size exactly. One made here belongs to the
  // caller, and on failure *result keeps its old value.
  if (*result != nullptr) {
    if (GetObject(*result, sizeof(DIBSECTION), ds) != static_cast<int>(sizeof(DIBSECTION))) return E_FAIL;
    if (ds->dsBm.bmBits == nullptr || ds->dsBmih.biBitCount != 24) return E_NOTIMPL;
    if (ds->dsBm.bmWidth != w || Height(*ds) != h) return E_INVALIDARG;
    return S_OK;
  }
  HBITMAP made = CreateSection(w, h, 24, nullptr);
  if (made == nullptr) return E_OUTOFMEMORY;
  if (!SectionOf(made, ds)) {
    DeleteObject(made);
    return E_OUTOFMEMORY;
  }
  *result = made;
  return S_OK;
}

std::uint8_t* OutRow(const DIBSECTION& ds, int y) { return const_cast<std::uint8_t*>(Row(ds, y)); }

}  // namespace

HBITMAP CreateSection24(int width, int height, void** bits) { return CreateSection(width, height, 24, bits); }

bool CRGBRender::Convert(HBITMAP bitmap, PixelBuffer* out) {
  DIBSECTION ds;
  if (out == nullptr || !SectionOf(bitmap, &ds)) return false;
  // Filled apart from `out`, which is replaced only once the conversion has succeeded. Rows have
  // no padding: width 5 takes 15 bytes here and 16 in a section.
  PixelBuffer buffer;
  buffer.width = ds.dsBm.bmWidth;
  buffer.height = Height(ds);
  buffer.stride = buffer.width * 3;
  buffer.bytes.resize(static_cast<std::size_t>(buffer.stride) * buffer.height);
  if (!ConvertRows(ds, [&](int y) { return buffer.bytes.data() + static_cast<std::size_t>(y) * buffer.stride; })) return false;
  *out = std::move(buffer);
  return true;
}

bool CRGBRender::Convert(HBITMAP bitmap, HBITMAP target) {
  DIBSECTION src, dst;
  if (!SectionOf(bitmap, &src) || !SectionOf(target, &dst)) return false;
  // There is no scaling, so both sizes must agree. The row direction may differ, since both sides
  // are addressed from the top.
  if (dst.dsBmih.biBitCount != 24 || dst.dsBm.bmWidth != src.dsBm.bmWidth || Height(dst) != Height(src)) return false;
  return ConvertRows(src, [&](int y) { return OutRow(dst, y); });
}

HBITMAP LoadSkinImage(LPCWSTR path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  HBITMAP loaded = SHLoadImageFile(path);
  if (loaded == nullptr) return nullptr;
  BITMAP bm{};
  HBITMAP result = nullptr;
  if (GetObject(loaded, sizeof bm, &bm) > 0 && bm.bmBitsPixel != 32) {
    // The host's loader gives a device bitmap: it goes through a section of its own depth (16
    // or 24; fewer bits come through their colours as 24) so that the converter sees the file's
    // pixel words.
    const int depth = bm.bmBitsPixel == 16 ? 16 : 24;
    HBITMAP staged = CreateSection(bm.bmWidth, bm.bmHeight, depth, nullptr);
    result = CreateSection24(bm.bmWidth, bm.bmHeight);
    bool ok = false;
    if (staged != nullptr && result != nullptr) {
      // Both DCs end with this block, so the bitmaps are free again when they are converted and
      // deleted below.
      BitmapDc from(loaded), to(staged);
      ok = from && to && BitBlt(to.get(), 0, 0, bm.bmWidth, bm.bmHeight, from.get(), 0, 0, SRCCOPY);
    }
    if (ok) ok = CRGBRender::Convert(staged, result);
    if (staged != nullptr) DeleteObject(staged);
    if (!ok && result != nullptr) {
      DeleteObject(result);
      result = nullptr;
    }
  }
  DeleteObject(loaded);
  return result;
}

// The result is only the w x h piece cut from the background at x, y, with the image mixed in, not
// the whole background. Image and mask are used up to their common size. The checks come before
// the result is created, so a refused call creates nothing.
HRESULT Blend(HBITMAP image, HBITMAP mask, COLORREF opaque, COLORREF transparent, HBITMAP background,
              int x, int y, HBITMAP* result, BYTE opacity) {
  if (result == nullptr) return E_INVALIDARG;
  PixelBuffer img, msk, bg;
  if (!CRGBRender::Convert(image, &img) || !CRGBRender::Convert(background, &bg)) return E_NOTIMPL;
  if (mask != nullptr && !CRGBRender::Convert(mask, &msk)) return E_NOTIMPL;
  const int w = mask != nullptr ? std::min(img.width, msk.width) : img.width;
  const int h = mask != nullptr ? std::min(img.height, msk.height) : img.height;
  // Subtracting from the background size avoids overflow in x + w. An image larger than the
  // background gives a negative limit, which no accepted x or y can meet.
  if (x < 0 || y < 0 || x > bg.width - w || y > bg.height - h) return E_INVALIDARG;
  if (mask != nullptr && (opaque == transparent || !SameColourChannelsValid(opaque) || !SameColourChannelsValid(transparent)))
    return E_INVALIDARG;
  DIBSECTION out;
  if (const HRESULT hr = ResultFor(result, w, h, &out); hr != S_OK) return hr;

  if (mask == nullptr) {
    for (int row = 0; row < h; ++row) {
      std::uint8_t* o = OutRow(out, row);
      for (int col = 0; col < w; ++col) {
        const std::uint8_t* s = img.Pixel(col, row);
        const std::uint8_t* b = bg.Pixel(x + col, y + row);
        // Adding 127 before the division rounds to the nearest value: background 100, image 200
        // and opacity 128 give (12700 + 25600 + 127) / 255 = 150.
        for (int c = 0; c < 3; ++c)
          o[3 * col + c] = opacity == 255 ? s[c]
                           : opacity == 0 ? b[c]
                                          : static_cast<std::uint8_t>((b[c] * (255 - opacity) + opacity * s[c] + 127) / 255);
      }
    }
    return S_OK;
  }

  // Channel order in a pixel: blue, green, red.
  std::vector<std::uint8_t> tables(3 * 256);
  const BYTE opaque_c[3] = {GetBValue(opaque), GetGValue(opaque), GetRValue(opaque)};
  const BYTE trans_c[3] = {GetBValue(transparent), GetGValue(transparent), GetRValue(transparent)};
  // Precomputes the image's weight for each mask value and channel. At full opacity a mask value
  // of 128 weighs 128 where the transparent colour is 0, and 255 - 128 = 127 where that colour is
  // 255 and the opaque one 0.
  for (int c = 0; c < 3; ++c)
    for (int m = 0; m < 256; ++m)
      tables[c * 256 + m] = static_cast<std::uint8_t>(trans_c[c] <= opaque_c[c] ? m * opacity / 255
                                                                             : (255 * opacity - m * opacity) / 255);
  for (int row = 0; row < h; ++row) {
    std::uint8_t* o = OutRow(out, row);
    for (int col = 0; col < w; ++col) {
      const std::uint8_t* m = msk.Pixel(col, row);
      const std::uint8_t* s = img.Pixel(col, row);
      const std::uint8_t* b = bg.Pixel(x + col, y + row);
      // The plain image copy holds only at full opacity; below that even opaque mask pixels are
      // mixed through the tables. Transparent pixels show the background at any opacity.
      if (opacity == 255 && PixelIs(m, opaque)) {
        std::memcpy(o + 3 * col, s, 3);
      } else if (PixelIs(m, transparent)) {
        std::memcpy(o + 3 * col, b, 3);
      } else {
        for (int c = 0; c < 3; ++c) {
          const int a = tables[c * 256 + m[c]];
          o[3 * col + c] = static_cast<std::uint8_t>(((255 - a) * b[c] + a * s[c] + 127) / 255);
        }
      }
    }
  }
  return S_OK;
}

namespace {

// The mask convention is fixed here: white shows the image, black keeps the DC's content. The
// whole image is blended even when copy_w and copy_h let only part of it through, and a failed
// Blend leaves the DC as it was.
void DrawThrough(HDC dc, int x, int y, int copy_w, int copy_h, HBITMAP image, HBITMAP mask) {
  BITMAP bm{};
  if (dc == nullptr || image == nullptr || GetObject(image, sizeof bm, &bm) == 0) return;
  const int w = bm.bmWidth, h = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
  HBITMAP under = CreateSection24(w, h);
  if (under == nullptr) return;
  {
    BitmapDc u(under);
    if (u) BitBlt(u.get(), 0, 0, std::min(copy_w, w), std::min(copy_h, h), dc, x, y, SRCCOPY);
  }
  HBITMAP blended = nullptr;
  if (Blend(image, mask, RGB(255, 255, 255), RGB(0, 0, 0), under, 0, 0, &blended, 255) == S_OK) {
    BitmapDc b(blended);
    if (b) BitBlt(dc, x, y, std::min(copy_w, w), std::min(copy_h, h), b.get(), 0, 0, SRCCOPY);
  }
  if (blended != nullptr) DeleteObject(blended);
  DeleteObject(under);
}

}  // namespace

void DrawMasked(HDC dc, int x, int y, HBITMAP image, HBITMAP mask) {
  DrawThrough(dc, x, y, kMaxSide, kMaxSide, image, mask);
}

// The box's left and top are where the image starts, so only its right and bottom edges cut
// anything off.
void DrawMaskedClipped(HDC dc, int left, int top, int right, int bottom, HBITMAP image, HBITMAP mask) {
  if (right <= left || bottom <= top) return;
  DrawThrough(dc, left, top, right - left, bottom - top, image, mask);
}

int GetPlatformType() {
  // 0 means not known yet, so a failed or unrecognised answer is asked for again on the next call.
  // Only 1 and 2 are remembered, and threads racing here at worst ask twice.
  static std::atomic<int> known{0};
  if (const int k = known.load(); k != 0) return k;
  WCHAR text[260] = {};
  if (!SystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof text, text, 0)) return 0;
  text[259] = 0;
  std::u16string answer(text);
  for (auto& c : answer)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  const int type = answer == u"pocketpc" ? 1 : answer == u"smartphone" ? 2 : 0;
  if (type != 0) known.store(type);
  return type;
}

}  // namespace shell::tunetile
