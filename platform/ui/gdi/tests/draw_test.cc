// Drawing onto DIB sections, bitmaps, windows and the screen: pixel layouts, fills, solid and
// dashed lines, blits (stretched and colour-keyed), clipping, stock and stale objects, system
// colours, device capabilities and the display driver's escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/gdi/draw.h"

namespace {

// Draws through a device context into a small DIB section and checks the result by reading single
// pixels back or by looking at the raw bytes behind the bitmap. Tests on the DrawTest fixture
// share one white 32 x 16 surface and its DC, and its teardown counts live DCs and objects, so a
// test there has to delete what it creates. The layout tests build their own bitmaps because depth
// and row order are what they vary. The window test paints by message and reads the screen DC, and
// the PNG test works on plain pixel arrays with no DC.
struct Dib {
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
};

// A positive height stores the bottom row first and a negative one the top row first. The caller
// owns the bitmap and must delete it; bits points into the bitmap's own memory, so it must not be
// used after that. Failure shows as a null bitmap, which callers check.
Dib MakeDib(int width, int height, int bpp, bool r565 = false) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
  info.bmiHeader.biCompression = r565 ? BI_BITFIELDS : BI_RGB;
  if (r565) {
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(info.bmiColors, masks, sizeof masks);
  }
  Dib dib;
  dib.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &dib.bits, nullptr, 0);
  return dib;
}

class DrawTest : public ::testing::Test {
 protected:
  // The surface starts white so that a pixel a drawing leaves alone reads back as RGB(255, 255,
  // 255).
  void SetUp() override {
    dc_ = CreateCompatibleDC(nullptr);
    dib_ = MakeDib(32, -16, 24);
    ASSERT_NE(dib_.bitmap, nullptr);
    SelectObject(dc_, dib_.bitmap);
    RECT all{0, 0, 32, 16};
    FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // The DC goes first, because a bitmap still selected in a DC is not deleted and would then show
  // up in the object count.
  void TearDown() override {
    DeleteDC(dc_);
    DeleteObject(dib_.bitmap);
    EXPECT_EQ(platform::ui::gdi::DcCount(), 0u);
    EXPECT_EQ(platform::ui::gdi::ObjectCount(), 0u);
  }

  // Constructed before SetUp and destroyed after TearDown, so the leak counts are read while it
  // still exists.
  platform::testing::TestDevice device_;
  HDC dc_ = nullptr;
  Dib dib_;
};

// Pixel (1, 0) is in the top row. With two rows stored bottom-up that row comes second, so its
// offset gains one row: at 24 bpp, 3 bytes top-down become 12 + 3 = 15 bottom-up.
TEST(DibLayoutTest, BitsFollowDepthAndRowOrder) {
  struct Case {
    int bpp;
    int height;
    // Chooses the 16-bit layout: 5-6-5 stores pure red as 0xF800, while plain BI_RGB is 5-5-5 and
    // stores it as 0x7C00. Either is written low byte first.
    bool r565;
    // Byte offset of pixel (1, 0) and its bytes for pure red.
    std::size_t offset;
    std::vector<std::uint8_t> red;
  };
  // Rows are 4-byte aligned: 3 pixels of 24 bpp take 12 bytes, of 16 bpp 8 bytes.
  const Case cases[] = {
      {32, -2, false, 4, {0, 0, 0xFF, 0}},
      {32, 2, false, 12 + 4, {0, 0, 0xFF, 0}},
      {24, -2, false, 3, {0, 0, 0xFF}},
      {24, 2, false, 12 + 3, {0, 0, 0xFF}},
      {16, -2, true, 2, {0x00, 0xF8}},
      {16, 2, false, 8 + 2, {0x00, 0x7C}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bpp, height " << c.height);
    const Dib dib = MakeDib(3, c.height, c.bpp, c.r565);
    ASSERT_NE(dib.bitmap, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, dib.bitmap);
    // Full red survives the 16-bit formats unchanged, since a channel with its five bits set reads
    // back as 255; an in-between value could come back rounded.
    EXPECT_EQ(SetPixel(dc, 1, 0, RGB(255, 0, 0)), RGB(255, 0, 0));
    const auto* bytes = static_cast<const std::uint8_t*>(dib.bits);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes + c.offset, bytes + c.offset + c.red.size()), c.red);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
    DIBSECTION ds{};
    ASSERT_EQ(GetObject(dib.bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, dib.bits);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bpp);
    // The height comes back with its sign, so a caller can still tell the row order from the
    // bitmap.
    EXPECT_EQ(ds.dsBmih.biHeight, c.height);
    EXPECT_FALSE(DeleteObject(dib.bitmap)) << "a bitmap in a DC is not deleted";
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(dib.bitmap));
  }
}

TEST(DibLayoutTest, BadDescriptionsAreRefused) {
  const auto make = [](LONG width, LONG height, WORD bpp, DWORD compression) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, bpp, compression, 0, 0, 0, 0, 0};
    // Starts as a non-null junk value, so the check after the call proves that a refused request
    // clears the output pointer.
    void* bits = reinterpret_cast<void*>(1);
    HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(bits, nullptr);
    return b;
  };
  EXPECT_EQ(make(0, 4, 24, BI_RGB), nullptr);
  EXPECT_EQ(make(4, 0, 24, BI_RGB), nullptr);
  EXPECT_EQ(make(9000, 4, 24, BI_RGB), nullptr);
  EXPECT_EQ(make(4, -9000, 24, BI_RGB), nullptr);
  // Eight bits per pixel would need a colour table; a DIB section of that depth is refused.
  EXPECT_EQ(make(4, 4, 8, BI_RGB), nullptr);
  EXPECT_EQ(make(4, 4, 24, BI_BITFIELDS), nullptr) << "masks only for 16 bpp 5-6-5";
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST_F(DrawTest, FillsRectanglesAndLinesLeaveOutTheirEnds) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Right and bottom are exclusive: the fill covers x 2 to 5 and y 2 to 4, hence the checks on (5,
  // 4) inside and on (6, 4) and (5, 5) outside.
  RECT r{2, 2, 6, 5};
  EXPECT_EQ(FillRect(dc_, &r, red), 1);
  EXPECT_EQ(GetPixel(dc_, 2, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 5, 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 6, 4), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc_, 5, 5), RGB(255, 255, 255));

  HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  // SelectObject hands back the object it replaces, which shows that a new DC starts with the
  // stock black pen. The old pen is kept so it can be put back before blue is deleted.
  HGDIOBJ oldPen = SelectObject(dc_, blue);
  EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
  MoveToEx(dc_, 10, 1, nullptr);
  LineTo(dc_, 20, 1);
  EXPECT_EQ(GetPixel(dc_, 10, 1), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc_, 19, 1), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc_, 20, 1), RGB(255, 255, 255));

  // Rectangle: pen outline on the edges, brush inside, right and bottom left out.
  SelectObject(dc_, red);
  // Covers x 10 to 14 and y 4 to 8. The blue outline takes the outer ring, leaving x 11 to 13 and
  // y 5 to 7 for the red brush.
  Rectangle(dc_, 10, 4, 15, 9);
  EXPECT_EQ(GetPixel(dc_, 10, 4), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc_, 14, 8), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc_, 12, 6), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 15, 6), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc_, 12, 9), RGB(255, 255, 255));

  // The system colour brush form (COLOR_x + 1) and GetSysColorBrush agree.
  RECT s{20, 10, 22, 12};
  FillRect(dc_, &s, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_HIGHLIGHT + 1)));
  EXPECT_EQ(GetPixel(dc_, 21, 11), GetSysColor(COLOR_HIGHLIGHT));
  // The brush is the index encoded in the handle value, so it is compared directly and needs no
  // DeleteObject.
  EXPECT_EQ(GetSysColorBrush(COLOR_HIGHLIGHT), reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_HIGHLIGHT + 1)));

  // Both objects are taken out of the DC before they are deleted.
  SelectObject(dc_, oldPen);
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(DeleteObject(blue));
  EXPECT_TRUE(DeleteObject(red));
}

TEST_F(DrawTest, DashedPenDrawsFourAndSkipsFourAlongAPolyline) {
  HPEN dash = CreatePen(PS_DASH, 3, RGB(0, 0, 0));
  LOGPEN log{};
  ASSERT_EQ(GetObject(dash, sizeof log, &log), static_cast<int>(sizeof log));
  EXPECT_EQ(log.lopnWidth.x, 1) << "a dashed pen is one pixel wide";
  SelectObject(dc_, dash);
  // The first leg covers steps 0 to 5, the corner (6, 3) is step 6, and the second leg runs
  // through steps 7 to 12 at y 4 to 9. The end point (6, 10) is left out.
  const POINT points[] = {{0, 3}, {6, 3}, {6, 10}};
  ASSERT_TRUE(Polyline(dc_, points, 3));
  std::string row, column;
  for (int x = 0; x <= 6; ++x) row += GetPixel(dc_, x, 3) == 0 ? '#' : '.';
  for (int y = 4; y < 11; ++y) column += GetPixel(dc_, 6, y) == 0 ? '#' : '.';
  // The pattern runs on across the corner: pixels 0-3 drawn, 4-7 left out, 8-11 drawn...
  EXPECT_EQ(row, "####...");
  // Step 7 at y 4 falls in the gap, steps 8 to 11 at y 5 to 8 are drawn, and step 12 starts the
  // next gap. A pattern restarted at the corner would give a different column.
  EXPECT_EQ(column, ".####..");
  SelectObject(dc_, GetStockObject(BLACK_PEN));
  DeleteObject(dash);
}

TEST_F(DrawTest, BlitsCopyStretchAndSkipTheKeyColour) {
  // A 2 x 2 source: magenta, red / green, magenta.
  HDC src = CreateCompatibleDC(dc_);
  const Dib sdib = MakeDib(2, 2, 32);
  SelectObject(src, sdib.bitmap);
  SetPixel(src, 0, 0, RGB(255, 0, 255));
  SetPixel(src, 1, 0, RGB(255, 0, 0));
  SetPixel(src, 0, 1, RGB(0, 255, 0));
  SetPixel(src, 1, 1, RGB(255, 0, 255));

  ASSERT_TRUE(BitBlt(dc_, 0, 0, 2, 2, src, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dc_, 0, 0), RGB(255, 0, 255));
  EXPECT_EQ(GetPixel(dc_, 0, 1), RGB(0, 255, 0));

  // Doubling turns a source pixel into a 2 x 2 block: (7, 1) maps to source ((7 - 4) / 2, 1 / 2) =
  // (1, 0), red, and (5, 3) maps to (0, 1), green.
  ASSERT_TRUE(StretchBlt(dc_, 4, 0, 4, 4, src, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(GetPixel(dc_, 7, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 5, 3), RGB(0, 255, 0));

  // The target at x 10 to 13 has not been drawn on yet, so where the source holds the key colour
  // the white from SetUp must still show.
  ASSERT_TRUE(TransparentBlt(dc_, 10, 0, 4, 4, src, 0, 0, 2, 2, RGB(255, 0, 255)));
  EXPECT_EQ(GetPixel(dc_, 10, 0), RGB(255, 255, 255)) << "the key colour is not copied";
  EXPECT_EQ(GetPixel(dc_, 13, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 10, 3), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc_, 13, 3), RGB(255, 255, 255));

  EXPECT_FALSE(BitBlt(dc_, 0, 0, 2, 2, src, 0, 0, 0x12345678)) << "unknown raster operation";
  EXPECT_FALSE(BitBlt(dc_, 0, 0, 2, 2, reinterpret_cast<HDC>(0x1234), 0, 0, SRCCOPY));
  DeleteDC(src);
  DeleteObject(sdib.bitmap);
}

TEST_F(DrawTest, ClippingBoundsEveryDrawing) {
  EXPECT_EQ(IntersectClipRect(dc_, 4, 4, 8, 8), SIMPLEREGION);
  RECT box{};
  EXPECT_EQ(GetClipBox(dc_, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 4);
  EXPECT_EQ(box.right, 8);
  RECT all{0, 0, 32, 16};
  FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetPixel(dc_, 3, 4), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc_, 4, 4), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 8, 7), RGB(255, 255, 255));
  // Outside the clip SetPixel reports CLR_INVALID instead of the colour, which the checks below
  // use to probe where the clip lies.
  EXPECT_EQ(SetPixel(dc_, 0, 0, RGB(1, 2, 3)), CLR_INVALID);

  HRGN region = CreateRectRgn(0, 0, 2, 2);
  // Selecting a region replaces the clip rather than narrowing it: (1, 1) lay outside the earlier
  // 4 to 8 box and can now be drawn.
  EXPECT_EQ(SelectClipRgn(dc_, region), SIMPLEREGION);
  EXPECT_EQ(SetPixel(dc_, 1, 1, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(SelectClipRgn(dc_, nullptr), SIMPLEREGION);
  // Cutting off the full-width top half leaves the single rectangle y 8 to 15, so the result is
  // still a simple region.
  EXPECT_EQ(ExcludeClipRect(dc_, 0, 0, 32, 8), SIMPLEREGION);
  EXPECT_EQ(SetPixel(dc_, 1, 1, RGB(9, 9, 9)), CLR_INVALID);
  EXPECT_EQ(SetPixel(dc_, 1, 9, RGB(9, 9, 9)), RGB(9, 9, 9));
  DeleteObject(region);

  const int saved = SaveDC(dc_);
  // This box lies wholly in the excluded top half, so the clip becomes empty. The last SetPixel
  // can succeed only if RestoreDC brought the bottom half back.
  IntersectClipRect(dc_, 0, 0, 1, 1);
  EXPECT_TRUE(RestoreDC(dc_, saved));
  EXPECT_EQ(SetPixel(dc_, 2, 10, RGB(9, 9, 9)), RGB(9, 9, 9));
}

TEST_F(DrawTest, StaleAndStockHandlesFailOrStay) {
  HBRUSH brush = CreateSolidBrush(0);
  ASSERT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(SelectObject(dc_, brush), nullptr);
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(dc_, &r, brush), 0);
  // The call reports success but has no effect; selecting the same brush on the next line shows it
  // is still alive.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))) << "stock objects are never deleted";
  EXPECT_NE(SelectObject(dc_, GetStockObject(BLACK_BRUSH)), nullptr);
  EXPECT_EQ(GetStockObject(99), nullptr);
  EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(0x4321)));
  EXPECT_EQ(GetPixel(reinterpret_cast<HDC>(0x4321), 0, 0), CLR_INVALID);
  // With no bitmap selected there is no surface, so reading a pixel fails, yet drawing calls still
  // return success.
  HDC empty = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetPixel(empty, 0, 0), CLR_INVALID) << "nothing selected, nothing drawn";
  EXPECT_TRUE(Rectangle(empty, 0, 0, 4, 4));
  DeleteDC(empty);
}

TEST_F(DrawTest, SystemColoursCapabilitiesAndEscapes) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  // Callers may pass the index with the flag bit set; both forms must name the same colour, for
  // reading and, as checked below, after a change.
  EXPECT_EQ(GetSysColor(COLOR_ACTIVECAPTION | SYS_COLOR_INDEX_FLAG), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(GetSysColor(500), 0u);
  const int index = COLOR_BTNFACE;
  const COLORREF colour = RGB(10, 20, 30);
  ASSERT_TRUE(SetSysColors(1, &index, &colour));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE | SYS_COLOR_INDEX_FLAG), colour);
  const COLORREF back = RGB(192, 192, 192);
  // SetSysColors takes no DC, so deleting dc_ would not undo the change; the grey is put back by
  // hand.
  SetSysColors(1, &index, &back);

  EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSX), 96);
  // A memory DC reports the screen's size, not the 32 pixels of its bitmap.
  EXPECT_EQ(GetDeviceCaps(dc_, HORZRES), 240);
  EXPECT_EQ(GetDeviceCaps(dc_, BITSPIXEL), 24);
  // Arguments are width, height and dots per inch. The DC was created earlier and still reports
  // the new values, so they are looked up at the time of the call.
  platform::ui::gdi::SetScreenGeometry(480, 640, 192);
  EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSY), 192);
  EXPECT_EQ(GetDeviceCaps(dc_, VERTRES), 640);
  platform::ui::gdi::SetScreenGeometry(240, 320, 96);

  char out[4] = {};
  EXPECT_EQ(ExtEscape(dc_, 0x10000, 0, nullptr, sizeof out, out), 0) << "no driver registered";
  platform::ui::gdi::RegisterDisplayEscape([](int escape, std::span<const std::uint8_t> in, std::span<std::uint8_t> o) {
    if (escape != 0x10000 || in.size() != 1 || o.size() < 1) return -1;
    o[0] = static_cast<std::uint8_t>(in[0] + 1);
    return 1;
  });
  const char in = 41;
  EXPECT_EQ(ExtEscape(dc_, 0x10000, 1, &in, sizeof out, out), 1);
  EXPECT_EQ(out[0], 42);
  // An empty function unregisters the driver, and the same call then returns 0 again.
  platform::ui::gdi::RegisterDisplayEscape({});
  EXPECT_EQ(ExtEscape(dc_, 0x10000, 1, &in, sizeof out, out), 0);
}

// BeginPaint and EndPaint also mark the window as painted; without them WM_PAINT would keep being
// sent.
LRESULT PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    FillRect(dc, &ps.rcPaint, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(WindowDcTest, WindowDcsDrawOnTheScreenAtTheWindowAndWithinItsParent) {
  platform::testing::TestDevice device;
  WNDCLASS wc{};
  wc.lpfnWndProc = PaintProc;
  wc.lpszClassName = u"GdiPaintTest";
  RegisterClass(&wc);
  // A popup without a border, so its client area starts at screen (10, 20) and covers x 10 to 39.
  // The child at (25, 5) therefore starts at screen (35, 25), and its 20 pixels of width are cut
  // at x 40.
  HWND top = CreateWindow(u"GdiPaintTest", u"", WS_POPUP | WS_VISIBLE, 10, 20, 30, 30, nullptr, nullptr, nullptr, nullptr);
  // The child sticks out of its parent at the right: the part outside is not drawn.
  HWND child = CreateWindow(u"GdiPaintTest", u"", WS_CHILD | WS_VISIBLE, 25, 5, 20, 10, top, nullptr, nullptr, nullptr);
  HDC screen = GetDC(nullptr);
  RECT all{0, 0, 240, 320};
  // Whitening the screen after the windows exist means that black found later comes from the
  // child's paint. UpdateWindow paints just the child, so the parent's pixel at (34, 25) stays
  // white.
  FillRect(screen, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ASSERT_TRUE(UpdateWindow(child));
  EXPECT_EQ(GetPixel(screen, 35, 25), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(screen, 39, 34), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(screen, 40, 25), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(screen, 34, 25), RGB(255, 255, 255));
  HDC dc = GetDC(child);
  EXPECT_EQ(WindowFromDC(dc), child);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(ReleaseDC(child, dc), 1);
  // A DC can be released once; the second call finds nothing to release and returns 0.
  EXPECT_EQ(ReleaseDC(child, dc), 0);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x777)), nullptr);
  ReleaseDC(nullptr, screen);
  // Destroying the parent takes the child with it, and a class can be unregistered only when none
  // of its windows is left.
  DestroyWindow(top);
  UnregisterClass(u"GdiPaintTest", nullptr);
  EXPECT_EQ(platform::ui::gdi::DcCount(), 0u);
}

// Pixels are 0xRRGGBB values in row order. Encoding twice and comparing the bytes guards against
// output that varies between runs on equal input.
TEST(PngTest, SamePixelsGiveTheSameBytesAndDecodeBack) {
  std::vector<std::uint32_t> pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
  std::vector<std::uint8_t> a, b;
  std::string error;
  ASSERT_TRUE(platform::ui::gdi::EncodePng(2, 2, pixels, &a, &error)) << error;
  ASSERT_TRUE(platform::ui::gdi::EncodePng(2, 2, pixels, &b, &error)) << error;
  EXPECT_EQ(a, b);
  int w = 0, h = 0;
  std::vector<std::uint32_t> back;
  std::vector<bool> transparent;
  ASSERT_TRUE(platform::ui::gdi::DecodePng(a, &w, &h, &back, &transparent, &error)) << error;
  EXPECT_EQ(back, pixels);
  // Three by two needs six pixels and the array holds four, so the encoder must refuse the
  // mismatch.
  EXPECT_FALSE(platform::ui::gdi::EncodePng(3, 2, pixels, &a, &error));
}

}  // namespace
