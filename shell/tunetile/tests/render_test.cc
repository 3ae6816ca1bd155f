// Image loading and the masked blend: a table of blend cases, the 16-bit conversion, refused
// images, the drawing routines, and a blended face compared with python3-pil's composite.
#include "shell/tunetile/render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/format/format.h"

namespace shell::tunetile {
namespace {

// A top-down 24-bit section filled with one colour (0x00BBGGRR).
HBITMAP Solid(int w, int h, COLORREF c) {
  void* bits = nullptr;
  HBITMAP b = CreateSection24(w, h, &bits);
  // Rows of a section are padded to a multiple of four bytes: 3 pixels take 9 bytes and a stride
  // of 12. Multiplying by w * 3 instead would shear the picture at such widths.
  const int stride = (w * 3 + 3) & ~3;
  auto* p = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The section stores blue first, whereas a COLORREF keeps red in its low byte, so the
      // channels are placed one by one.
      p[y * stride + 3 * x] = GetBValue(c);
      p[y * stride + 3 * x + 1] = GetGValue(c);
      p[y * stride + 3 * x + 2] = GetRValue(c);
    }
  return b;
}

// Blue comes first, as in the pixel memory, so an expected {30, 20, 10} is the colour RGB(10, 20,
// 30).
struct Rgb {
  int b, g, r;
  bool operator==(const Rgb&) const = default;
};

// Reading through Convert lets the same helper check 16-bit and 24-bit bitmaps, and makes each
// pixel check a check of the conversion too. Row 0 is the top row.
Rgb At(HBITMAP bitmap, int x, int y) {
  PixelBuffer buf;
  EXPECT_TRUE(CRGBRender::Convert(bitmap, &buf));
  const auto* p = buf.Pixel(x, y);
  return {p[0], p[1], p[2]};
}

class RenderTest : public ::testing::Test {
 protected:
  // A bitmap still selected into a DC cannot be deleted, so a test that draws must select the old
  // one back before it ends.
  void TearDown() override {
    for (HBITMAP b : made_) DeleteObject(b);
  }
  // Takes ownership and hands the handle back, so a bitmap can be registered in the expression
  // that makes it. A null handle may pass through before the test has checked it; deleting it
  // merely fails.
  HBITMAP Keep(HBITMAP b) {
    made_.push_back(b);
    return b;
  }
  // Skin paths such as \red16.bmp are resolved against this folder, which has to exist before a
  // file is written there.
  std::filesystem::path Root() {
    auto root = device_.device().FileRoot();
    std::filesystem::create_directories(root);
    return root;
  }

  platform::testing::TestDevice device_;
  std::vector<HBITMAP> made_;
};

TEST_F(RenderTest, BlendCases) {
  // `opaque` and `transparent` are the mask colours that stand for full image and full background.
  // `result_w` is the width expected of the created bitmap, 0 where the call is refused.
  struct Case {
    const char* name;
    COLORREF mask, image, background, opaque, transparent;
    int mask_w;  // the image and background are 4 x 4
    BYTE opacity;
    HRESULT status;
    Rgb expected;
    int result_w;
  };
  // Each channel is background + (image - background) * alpha / 255, with its own alpha. In the
  // per-channel row the mask's red 255, green 0 and blue 128 turn white over black into {128, 0,
  // 255}, blue first. Opacity 128 scales a mask of 255 down to 128. With the two mask colours
  // swapped, a white mask means alpha 0 and shows the background. The two colours must differ, and
  // a channel of 128 in one of them is refused.
  const Case cases[] = {
      {"white mask gives the image", RGB(255, 255, 255), RGB(10, 20, 30), RGB(200, 100, 50), RGB(255, 255, 255), 0, 4, 255, S_OK, {30, 20, 10}, 4},
      {"black mask gives the background", RGB(0, 0, 0), RGB(10, 20, 30), RGB(200, 100, 50), RGB(255, 255, 255), 0, 4, 255, S_OK, {50, 100, 200}, 4},
      {"grey 128 over 0 with image 255", RGB(128, 128, 128), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255), 0, 4, 255, S_OK, {128, 128, 128}, 4},
      {"per channel alpha", RGB(255, 0, 128), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255), 0, 4, 255, S_OK, {128, 0, 255}, 4},
      {"inverted colours flip alpha", RGB(255, 255, 255), RGB(10, 20, 30), RGB(200, 100, 50), 0, RGB(255, 255, 255), 4, 255, S_OK, {50, 100, 200}, 4},
      {"half opacity scales the mask", RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255), 0, 4, 128, S_OK, {128, 128, 128}, 4},
      {"a smaller mask limits the area", RGB(255, 255, 255), RGB(10, 20, 30), 0, RGB(255, 255, 255), 0, 2, 255, S_OK, {30, 20, 10}, 2},
      {"equal colours", RGB(255, 255, 255), 0, 0, RGB(255, 255, 255), RGB(255, 255, 255), 4, 255, E_INVALIDARG, {}, 0},
      {"a 128 channel", RGB(255, 255, 255), 0, 0, RGB(128, 255, 255), 0, 4, 255, E_INVALIDARG, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HBITMAP image = Keep(Solid(4, 4, c.image));
    HBITMAP mask = Keep(Solid(c.mask_w, c.mask_w, c.mask));
    HBITMAP background = Keep(Solid(4, 4, c.background));
    HBITMAP result = nullptr;
    EXPECT_EQ(Blend(image, mask, c.opaque, c.transparent, background, 0, 0, &result, c.opacity), c.status);
    // A refused blend must leave the result null, so there is no bitmap to keep or read.
    if (c.status != S_OK) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_NE(result, nullptr);
    Keep(result);
    BITMAP bm{};
    GetObject(result, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, c.result_w);
    // The bottom right pixel is the last one a loop over the area reaches, so a blend that stops a
    // row or column early shows up here.
    EXPECT_EQ(At(result, c.result_w - 1, c.result_w - 1), c.expected);
  }
}

TEST_F(RenderTest, BlendChecksPlacementAndResult) {
  HBITMAP image = Keep(Solid(4, 4, RGB(1, 2, 3)));
  HBITMAP mask = Keep(Solid(4, 4, RGB(255, 255, 255)));
  HBITMAP background = Keep(Solid(6, 6, RGB(9, 9, 9)));
  HBITMAP result = nullptr;
  // The 4-wide image at offset 3 would end at 7, beyond the 6-wide background. The -1 in the next
  // call starts before its left edge.
  EXPECT_EQ(Blend(image, mask, RGB(255, 255, 255), 0, background, 3, 0, &result, 255), E_INVALIDARG);
  EXPECT_EQ(Blend(image, mask, RGB(255, 255, 255), 0, background, -1, 0, &result, 255), E_INVALIDARG);
  // A supplied result of another size is refused; one of the right size is written in place.
  HBITMAP wrong = Keep(Solid(3, 4, 0));
  // Offset 2 just fits, since 2 + 4 = 6, so the 3-wide result is the sole ground for refusal.
  EXPECT_EQ(Blend(image, mask, RGB(255, 255, 255), 0, background, 2, 2, &wrong, 255), E_INVALIDARG);
  HBITMAP right = Keep(Solid(4, 4, 0));
  // The call receives the address of a copy, so that `right` still holds the original handle to
  // compare with.
  HBITMAP given = right;
  EXPECT_EQ(Blend(image, mask, RGB(255, 255, 255), 0, background, 2, 2, &given, 255), S_OK);
  EXPECT_EQ(given, right);
  EXPECT_EQ(At(right, 0, 0), (Rgb{3, 2, 1}));
  // Without a mask: the opacity mixes the two.
  HBITMAP mixed = nullptr;
  // With opacity 0 the image contributes nothing and the background's 9 comes through unchanged.
  EXPECT_EQ(Blend(image, nullptr, 0, 0, background, 0, 0, &mixed, 0), S_OK);
  Keep(mixed);
  EXPECT_EQ(At(mixed, 0, 0), (Rgb{9, 9, 9}));
  // A device bitmap is no section: E_NOTIMPL.
  HBITMAP device = Keep(CreateBitmap(4, 4, 1, 24, nullptr));
  HBITMAP none = nullptr;
  EXPECT_EQ(Blend(device, mask, RGB(255, 255, 255), 0, background, 0, 0, &none, 255), E_NOTIMPL);
}

TEST_F(RenderTest, SixteenBitWordsConvertByTheirMasks) {
  BITMAPINFO info{};
  // The height of -1 makes the section top-down. 16 bits with BI_RGB means five bits a channel,
  // red highest.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP b = Keep(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_NE(b, nullptr);
  auto* words = static_cast<std::uint16_t*>(bits);
  words[0] = 0x7C00;
  words[1] = 0x03E0 | 0x0001;
  // Five bits are shifted up by three, not stretched to 255: a full channel of 31 becomes 248 and
  // a 1 becomes 8.
  EXPECT_EQ(At(b, 0, 0), (Rgb{0, 0, 248}));
  EXPECT_EQ(At(b, 1, 0), (Rgb{8, 248, 0}));
  // 5-6-5 by bit fields.
  info.bmiHeader.biCompression = BI_BITFIELDS;
  const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  std::memcpy(info.bmiColors, masks, sizeof masks);
  HBITMAP f = Keep(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ASSERT_NE(f, nullptr);
  // Green has six bits in this layout, so its full value 63 is shifted by two and gives 252.
  static_cast<std::uint16_t*>(bits)[0] = 0x07E0;
  EXPECT_EQ(At(f, 0, 0), (Rgb{0, 252, 0}));
  // 32 bits a pixel is refused.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP wide = Keep(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  PixelBuffer buf;
  EXPECT_FALSE(CRGBRender::Convert(wide, &buf));
}

// A bottom-up .bmp file of `bpp` (16: 5-5-5, 32) from 16- or 32-bit words.
std::vector<std::uint8_t> BmpFile(int w, int h, int bpp, const std::vector<std::uint32_t>& words) {
  const int stride = ((w * bpp / 8) + 3) & ~3;
  // The pixels start after a 14-byte file header and a 40-byte information header, together 54.
  // The vector starts out as zeros, so fields left unwritten, compression among them, read as 0,
  // which means uncompressed.
  std::vector<std::uint8_t> out(54 + static_cast<std::size_t>(stride) * h);
  // Copied bytewise because header fields at offsets such as 2 and 10 are not aligned for a 32-bit
  // store.
  auto put32 = [&](int at, std::uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  // A positive height declares the rows bottom-up, which is why the loop below turns them over.
  put32(22, static_cast<std::uint32_t>(h));
  out[26] = 1;
  out[28] = static_cast<std::uint8_t>(bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = words[static_cast<std::size_t>(y) * w + x];
      // Row y goes to file row h - 1 - y, so `words` can be listed from the top. The copy takes
      // the low 2 or 4 bytes of the value, which come first on a little-endian machine.
      std::memcpy(out.data() + 54 + (h - 1 - y) * stride + x * bpp / 8, &v, bpp / 8);
    }
  return out;
}

void Write(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before a loader opens it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(RenderTest, LoadSkinImageByDepth) {
  const auto root = Root();
  Write(root / "red16.bmp", BmpFile(2, 2, 16, {0x7C00, 0x7C00, 0x001F, 0x001F}));
  Write(root / "deep32.bmp", BmpFile(2, 2, 32, {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}));
  // Written as 0xRRGGBB with the top row first: pixel (1, 0) is 0x405060, which reads back as blue
  // 0x60, green 0x50, red 0x40.
  const std::uint32_t px[] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  Write(root / "plain24.bmp", platform::ui::format::WriteBmpFile(2, 2, px));

  HBITMAP red = Keep(LoadSkinImage(u"\\red16.bmp"));
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(At(red, 0, 0), (Rgb{0, 0, 248}));
  EXPECT_EQ(At(red, 1, 1), (Rgb{248, 0, 0}));
  HBITMAP plain = Keep(LoadSkinImage(u"\\plain24.bmp"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(At(plain, 1, 0), (Rgb{0x60, 0x50, 0x40}));
  DIBSECTION ds{};
  ASSERT_EQ(GetObject(plain, sizeof ds, &ds), static_cast<int>(sizeof ds));
  // The file is stored bottom-up, but the loader hands out a top-down section, marked by the
  // negative height.
  EXPECT_LT(ds.dsBmih.biHeight, 0);
  EXPECT_EQ(ds.dsBmih.biBitCount, 24);

  // A 32-bit file, a missing file, an empty name and a null name all give null, so callers have
  // one failure value to check.
  EXPECT_EQ(LoadSkinImage(u"\\deep32.bmp"), nullptr);
  EXPECT_EQ(LoadSkinImage(u"\\missing.bmp"), nullptr);
  EXPECT_EQ(LoadSkinImage(u""), nullptr);
  EXPECT_EQ(LoadSkinImage(nullptr), nullptr);
}

TEST_F(RenderTest, DrawMaskedOverTheDcAndClipped) {
  HBITMAP target = Keep(Solid(8, 8, RGB(0, 0, 0)));
  HBITMAP image = Keep(Solid(4, 4, RGB(255, 0, 0)));
  HBITMAP mask = Keep(Solid(4, 4, RGB(255, 255, 255)));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  // The 4 x 4 image at (2, 2) covers columns and rows 2 to 5; (6, 6) is the first pixel past its
  // corner.
  DrawMasked(dc, 2, 2, image, mask);
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 6, 6), RGB(0, 0, 0));
  HBITMAP green = Keep(Solid(4, 4, RGB(0, 255, 0)));
  // The limit is 2 wide and 1 high, so (1, 0) is the last pixel drawn and its neighbours at (2, 0)
  // and (0, 1) stay black.
  DrawMaskedClipped(dc, 0, 0, 2, 1, green, mask);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
}

TEST_F(RenderTest, PlatformTypeFromTheDisplaySettings) { EXPECT_EQ(GetPlatformType(), 1); }

// A 240 x 41 face blended through a grey mask equals python3-pil's Image.composite within 1.
TEST_F(RenderTest, BlendedFaceMatchesPilComposite) {
  constexpr int kW = 240, kH = 41;
  std::vector<std::uint32_t> img(kW * kH), bg(kW * kH), mask(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int i = y * kW + x;
      // Each channel follows its own pattern, so swapped channels or a shifted row cannot go
      // unnoticed.
      img[i] = static_cast<std::uint32_t>(((x * 7) & 255) << 16 | ((y * 13) & 255) << 8 | ((x + y) * 3 & 255));
      bg[i] = static_cast<std::uint32_t>(((255 - x) & 255) << 16 | ((x * y) & 255) << 8 | (y * 5 & 255));
      // The mask runs from 0 at the left edge to 255 at the right; column 120, for example, gets
      // 120 * 255 / 239 = 128. The comparison thus spans the range of alpha from background to
      // image.
      const std::uint32_t m = static_cast<std::uint32_t>((x * 255) / (kW - 1));
      mask[i] = m << 16 | m << 8 | m;
    }
  const auto root = Root();
  Write(root / "face.bmp", platform::ui::format::WriteBmpFile(kW, kH, img));
  Write(root / "under.bmp", platform::ui::format::WriteBmpFile(kW, kH, bg));
  Write(root / "mask.bmp", platform::ui::format::WriteBmpFile(kW, kH, mask));
  HBITMAP i = Keep(LoadSkinImage(u"\\face.bmp"));
  HBITMAP m = Keep(LoadSkinImage(u"\\mask.bmp"));
  HBITMAP b = Keep(LoadSkinImage(u"\\under.bmp"));
  ASSERT_TRUE(i && m && b);
  HBITMAP result = nullptr;
  ASSERT_EQ(Blend(i, m, RGB(255, 255, 255), 0, b, 0, 0, &result, 255), S_OK);
  Keep(result);
  PixelBuffer ours;
  ASSERT_TRUE(CRGBRender::Convert(result, &ours));

  // Both sides read the same three files. Python reduces the mask to one grey channel, which
  // matches the per-channel alpha because the mask's three channels are equal. The output is raw
  // bytes without a header, so it can be indexed directly.
  const std::string command =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; d=sys.argv[1]; "
      "o=Image.composite(Image.open(d+'/face.bmp').convert('RGB'), Image.open(d+'/under.bmp').convert('RGB'), "
      "Image.open(d+'/mask.bmp').convert('L')); sys.stdout.buffer.write(o.tobytes())\" " +
      root.string();
  int status = 0;
  const std::string theirs = platform::testing::RunCommand(command, &status);
  ASSERT_EQ(status, 0);
  // 240 * 41 * 3 = 29520 bytes; a shorter output would be read past its end below.
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kW * kH * 3));
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        // A plain char may be signed, and without the cast a value of 200 would turn negative.
        const int pil = static_cast<std::uint8_t>(theirs[(y * kW + x) * 3 + c]);  // R, G, B
        const int mine = ours.Pixel(x, y)[2 - c];                                   // B, G, R
        worst = std::max(worst, std::abs(pil - mine));
      }
  // A difference of 1 is allowed because the two programs may round the division differently.
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace shell::tunetile
