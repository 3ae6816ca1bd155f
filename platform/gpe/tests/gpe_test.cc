// The display-driver base library: strides and formats, the raster operations, blits and lines
// through the driver table (rotated destinations, overlapping scrolls, patterns, clipping), the
// bit-field palette through the engine callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/gpe/gpe.h"

namespace gpe {
namespace {

// The least display object: every blit and line through the emulated ones.
class TestDisplay : public DDGPE {
 public:
  // The base keeps a plain pointer to primary_, which this object owns, so a display must stay
  // where it was built. The 8 x 4 screen size matches the buffer, and the coordinates in the tests
  // rely on it.
  TestDisplay() : primary_(8, 4, gpe16Bpp) {
    m_pPrimarySurface = &primary_;
    m_nScreenWidth = 8;
    m_nScreenHeight = 4;
  }
  // Accepts whatever it is given and names the function that does the drawing, so a blit refused
  // in a test was not refused here.
  HRESULT BltPrepare(GPEBltParms& parms) override {
    parms.pBlt = &GPE::EmulatedBlt;
    return S_OK;
  }
  HRESULT BltComplete(GPEBltParms&) override {
    ++completes;
    return S_OK;
  }
  // One entry point serves the phases of a line: the completing phase is only counted, any other
  // phase picks the drawing function. Blits and lines share the one counter.
  HRESULT Line(GPELineParms& parms, LinePhase phase) override {
    if (phase == LinePhase::kComplete) ++completes;
    else parms.pLine = &GPE::EmulatedLine;
    return S_OK;
  }
  HRESULT AllocSurface(std::unique_ptr<GPESurf>* surface, int w, int h, EGPEFormat f, uint32_t) override {
    *surface = std::make_unique<GPESurf>(w, h, f);
    // A surface without a buffer counts as out of memory, though *surface still holds the
    // bufferless object then.
    return (*surface)->Buffer() ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT AllocSurface(std::unique_ptr<DDGPESurf>* surface, int w, int h, EGPEFormat f, uint32_t,
                       uint32_t) override {
    *surface = std::make_unique<DDGPESurf>(w, h, f);
    return S_OK;
  }
  HRESULT SetPointerShape(GPESurf*, GPESurf*, int, int, int, int) override { return S_OK; }
  HRESULT MovePointer(int, int) override { return S_OK; }
  HRESULT GetModeInfo(GPEMode* mode, int n) override {
    if (n != 0) return E_INVALIDARG;
    *mode = GPEMode{0, 8, 4, 16, 60, gpe16Bpp};
    return S_OK;
  }
  HRESULT GetModeInfoEx(GPEModeEx* mode, int n) override {
    if (n != 0) return E_INVALIDARG;
    *mode = GPEModeEx{{0, 8, 4, 16, 60, gpe16Bpp}, kPixelRgb565, 16, 0xF800, 0x07E0, 0x001F, 0};
    return S_OK;
  }
  int NumModes() override { return 1; }
  HRESULT SetMode(int, void**) override { return S_OK; }
  int InVBlank() override { return 0; }
  // Returning the sum lets a test see that both the code and the input length arrived.
  ULONG DrvEscape(ULONG code, ULONG cj_in, const void*, ULONG, void*) override { return code + cj_in; }
  void GetPhysicalVideoMemory(uintptr_t*, uint32_t*) override {}

  GPESurf primary_;
  int completes = 0;
};

// Borrowed from the fixture: set before the driver is enabled, and null whenever no GpeTest is
// running.
TestDisplay* g_display = nullptr;

}  // namespace
}  // namespace gpe

// Stands outside the unnamed namespace, which would give it internal linkage. The caller does not
// own the result.
extern "C" gpe::GPE* GetGPE() { return gpe::g_display; }

namespace gpe {
namespace {

// Each test gets a new display and table, so pixels, rotation and the completion count start
// afresh.
class GpeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<TestDisplay>();
    g_display = display_.get();
    // A fatal failure in SetUp keeps the test body from running, so no test calls through an
    // unfilled table.
    ASSERT_TRUE(GPEEnableDriver(0x20000, sizeof(table_), &table_, nullptr));
  }
  // Cleared before the fixture's members are destroyed, so the pointer never outlives the display.
  void TearDown() override { g_display = nullptr; }

  // Reads the buffer in its own coordinates, without regard to rotation, for 16-bit surfaces only.
  // Pixel (x, y) lands at index y * width + x, because padding at the end of a stride is left out.
  std::vector<uint16_t> Rows(const GPESurf& s) {
    std::vector<uint16_t> out;
    for (int y = 0; y < s.BufferHeight(); ++y)
      for (int x = 0; x < s.BufferWidth(); ++x) {
        uint16_t v;
        std::memcpy(&v, s.Buffer() + y * s.Stride() + x * 2, 2);
        out.push_back(v);
      }
    return out;
  }

  std::unique_ptr<TestDisplay> display_;
  DriverTable table_{};
};

TEST(GpeFormats, StridesAndDepths) {
  // Rows round up to whole 4-byte units: 3 pixels at 16 bits take 6 bytes and get 8, 5 at 24 bits
  // take 15 and get 16, and 33 at 1 bit take 5 and get 8.
  struct Case {
    uint32_t width, bpp, stride;
  } cases[] = {{240, 16, 480}, {176, 16, 352}, {1, 16, 4}, {3, 16, 8}, {5, 24, 16}, {9, 1, 4}, {33, 1, 8}};
  for (const auto& c : cases) EXPECT_EQ(StrideOf(c.width, c.bpp), c.stride) << c.width << " x " << c.bpp;
  EXPECT_EQ(BitsPerPixel(gpe24Bpp), 24u);
  EXPECT_EQ(FormatOfBpp(32), gpe32Bpp);
  EXPECT_EQ(FormatOfBpp(12), gpeUndefined);
  // The constructor still yields an object for an empty size, just without a buffer;
  // GPECreateSurface below returns null instead.
  GPESurf none(0, 5, gpe16Bpp);
  EXPECT_EQ(none.Buffer(), nullptr);
}

// The window system's surfaces come from the driver's copy of the library.
TEST(GpeFormats, SurfacesForTheWindowSystem) {
  const struct {
    int width, height;
    gpe::EGPEFormat format;
    int stride;  // 0: no surface
  } rows[] = {
      {16, 32, gpe::gpe1Bpp, 4}, {33, 2, gpe::gpe1Bpp, 8}, {240, 320, gpe::gpe16Bpp, 480}, {0, 5, gpe::gpe16Bpp, 0},
      {5, -1, gpe::gpe16Bpp, 0}, {0x8001, 1, gpe::gpe16Bpp, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    gpe::GPESurf* surface = GPECreateSurface(row.width, row.height, row.format);
    if (row.stride == 0) {
      EXPECT_EQ(surface, nullptr);
      continue;
    }
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->Stride(), row.stride);
    EXPECT_EQ(surface->Bpp(), gpe::BitsPerPixel(row.format));
    EXPECT_EQ(surface->Bytes(), static_cast<size_t>(row.stride) * row.height);
    EXPECT_EQ(surface->Buffer()[surface->Bytes() - 1], 0) << "cleared, and as long as it says";
    GPEDeleteSurface(surface);
  }
}

TEST(GpeRops, EachOperationOnWords) {
  // The bits of s and d meet in all four combinations, so AND (0x0C30), OR (0x3FFC) and XOR
  // (0x33CC) all give different words.
  const uint16_t p = 0xF00F, s = 0x0FF0, d = 0x3C3C;
  struct Case {
    uint32_t rop;
    uint16_t want;
    bool src, pat;
  } cases[] = {
      {kRopSrcCopy, s, true, false},
      {kRopPatCopy, p, false, true},
      {kRopSrcAnd, static_cast<uint16_t>(s & d), true, false},
      {kRopSrcPaint, static_cast<uint16_t>(s | d), true, false},
      {kRopSrcInvert, static_cast<uint16_t>(s ^ d), true, false},
      {kRopBlackness, 0, false, false},
      {kRopWhiteness, 0xFFFF, false, false},
  };
  for (const auto& c : cases) {
    // ApplyRop3 takes only the low byte of the code, while the two queries below take the whole
    // code.
    EXPECT_EQ(ApplyRop3(c.rop & 0xFF, p, s, d), c.want) << std::hex << c.rop;
    EXPECT_EQ(RopUsesSource(c.rop), c.src) << std::hex << c.rop;
    EXPECT_EQ(RopUsesPattern(c.rop), c.pat) << std::hex << c.rop;
  }
}

TEST_F(GpeTest, BlitsThroughTheTableWithPatternsAndClipping) {
  GPESurf src(4, 2, gpe16Bpp);
  // Every source pixel is distinct and non-zero, so a value found on the screen tells which pixel
  // it came from: (1, 1) holds 0x102.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.SetPixel16(x, y, static_cast<uint16_t>(0x100 * y + x + 1));
  // The rectangle is as large as the source, but only columns 6 and 7 exist on the screen.
  // Clipping must drop source columns 2 and 3 without shifting or scaling the rest.
  GPERect dst_rect{6, 2, 10, 4};  // runs off the right edge
  ASSERT_TRUE(table_.CopyBits(&display_->primary_, &src, &dst_rect, nullptr));
  EXPECT_EQ(display_->primary_.Pixel16(6, 2), 1);
  EXPECT_EQ(display_->primary_.Pixel16(7, 3), 0x102);
  EXPECT_EQ(display_->primary_.Pixel16(5, 2), 0);
  EXPECT_EQ(display_->completes, 1);

  // Right and bottom edges are exclusive: this covers (0, 0) and (1, 0), and (2, 0) must stay 0.
  GPERect fill{0, 0, 2, 1};
  ASSERT_TRUE(table_.FillPath(&display_->primary_, &fill, 0xABCD));
  EXPECT_FALSE(table_.Paint(&display_->primary_, &fill, 0, kRopSrcInvert)) << "a source operation without source";
  // Checked after the refused Paint, so it also shows that the refusal left the pixels alone.
  EXPECT_EQ(display_->primary_.Pixel16(1, 0), 0xABCD);
  ASSERT_TRUE(table_.Paint(&display_->primary_, &fill, 0, 0x5555));  // DSTINVERT
  // The complement is computed as an int, so it is cut back to 16 bits, 0x5432, before comparing.
  EXPECT_EQ(display_->primary_.Pixel16(1, 0), static_cast<uint16_t>(~0xABCD));
  EXPECT_EQ(display_->primary_.Pixel16(2, 0), 0);

  GPESurf brush(8, 8, gpe16Bpp);
  brush.SetPixel16(1, 0, 0x7777);
  GPERect row{0, 1, 8, 2};
  ASSERT_TRUE(table_.BitBlt(&display_->primary_, nullptr, &brush, &row, nullptr, 0, kRopPatCopy));
  EXPECT_EQ(display_->primary_.Pixel16(1, 1), 0) << "pattern rows follow the screen's y";
  GPERect row0{0, 0, 8, 1};
  ASSERT_TRUE(table_.BitBlt(&display_->primary_, nullptr, &brush, &row0, nullptr, 0, kRopPatCopy));
  EXPECT_EQ(display_->primary_.Pixel16(1, 0), 0x7777);
}

TEST_F(GpeTest, AScrollWithinOneSurfaceReadsBeforeItWrites) {
  GPESurf& s = display_->primary_;
  for (int x = 0; x < 8; ++x) s.SetPixel16(x, 0, static_cast<uint16_t>(x + 1));
  // Source and destination share columns 1 to 6. Copying from left to right in place would spread
  // the first 1 over the whole row; column 0 lies outside the destination and keeps its value.
  GPERect dst{1, 0, 8, 1}, src{0, 0, 7, 1};
  ASSERT_TRUE(table_.CopyBits(&s, &s, &dst, &src));
  const std::vector<uint16_t> want{1, 1, 2, 3, 4, 5, 6, 7};
  const auto rows = Rows(s);
  EXPECT_EQ(std::vector<uint16_t>(rows.begin(), rows.begin() + 8), want);
}

TEST_F(GpeTest, RotatedSurfacesMapScreenPointsOntoTheBuffer) {
  GPESurf& s = display_->primary_;  // buffer 8 x 4
  struct Case {
    // On the 8 x 4 buffer, 90 degrees gives (y, 3 - x) = (2, 2), 180 gives (7 - x, 3 - y) = (6,
    // 1), and 270 gives (7 - y, x) = (5, 1).
    int angle, sw, sh, bx, by;  // where screen point (1, 2) lands
  } cases[] = {{kAngle0, 8, 4, 1, 2}, {kAngle90, 4, 8, 2, 2}, {kAngle180, 8, 4, 6, 1}, {kAngle270, 4, 8, 5, 1}};
  for (const auto& c : cases) {
    // Clears the whole buffer, since the pixel from the previous angle would otherwise fail the
    // check of all 32 positions.
    std::memset(s.Buffer(), 0, s.Bytes());
    s.SetRotation(c.angle);
    EXPECT_EQ(s.ScreenWidth(), c.sw);
    EXPECT_EQ(s.ScreenHeight(), c.sh);
    GPERect one{1, 2, 2, 3};
    ASSERT_TRUE(table_.FillPath(&s, &one, 0x1234));
    const auto rows = Rows(s);
    for (int i = 0; i < 32; ++i)
      EXPECT_EQ(rows[i], i == c.by * 8 + c.bx ? 0x1234 : 0) << "angle " << c.angle << " index " << i;
  }
}

TEST_F(GpeTest, LinesDrawBothEndsAndMixWithTheDestination) {
  GPESurf& s = display_->primary_;
  ASSERT_TRUE(table_.StrokePath(&s, 0, 0, 3, 3, 0x00FF));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Pixel16(i, i), 0x00FF) << i;
  EXPECT_EQ(s.Pixel16(1, 0), 0);
  // Drawn from right to left, and both x = 7 and x = 4 are still included.
  ASSERT_TRUE(table_.StrokePath(&s, 7, 0, 4, 0, 0x1111));
  for (int x = 4; x < 8; ++x) EXPECT_EQ(s.Pixel16(x, 0), 0x1111) << x;
  ASSERT_TRUE(table_.StrokePath(&s, -5, 1, 20, 1, 0x2222)) << "off-surface parts are clipped";
  EXPECT_EQ(s.Pixel16(0, 1), 0x2222);
  EXPECT_EQ(s.Pixel16(7, 1), 0x2222);
  EXPECT_EQ(display_->completes, 3);

  // Calls the emulation directly, past the table, so no completion is counted. Start and end
  // coincide, yet one pixel is drawn; it still holds 0x00FF from the diagonal and becomes 0xFF00.
  GPELineParms parms;
  parms.pDst = &s;
  parms.x0 = parms.x1 = 0;
  parms.y0 = 0;
  parms.y1 = 0;
  parms.mix = 0x0606;  // R2_NOT
  ASSERT_EQ(display_->EmulatedLine(parms), S_OK);
  EXPECT_EQ(s.Pixel16(0, 0), static_cast<uint16_t>(~0x00FF));
}

TEST_F(GpeTest, DepthsTheEmulationDoesNotDrawAreRefused) {
  GPESurf deep(4, 4, gpe24Bpp);
  GPERect r{0, 0, 2, 2};
  EXPECT_FALSE(table_.FillPath(&deep, &r, 1));
  // Here the depth is fine, but a copy without a source is refused.
  EXPECT_FALSE(table_.CopyBits(&display_->primary_, nullptr, &r, nullptr));
  EXPECT_FALSE(table_.StrokePath(&deep, 0, 0, 1, 1, 1));
}

TEST_F(GpeTest, ModesMasksColoursAndEscapesThroughTheTable) {
  GPEMode modes[2]{};
  // Without an array the call only returns the number of modes; with room for two it still reports
  // the single one.
  EXPECT_EQ(table_.GetModes(nullptr, 0), 1u);
  EXPECT_EQ(table_.GetModes(modes, 2), 1u);
  EXPECT_EQ(modes[0].width, 8);
  const ULONG* masks = table_.GetMasks();
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(masks[2], 0x001Fu);
  EXPECT_EQ(table_.RealizeColor(0x00FFFF), 0xFFE0u) << "yellow in 5-6-5 (red in the low byte of the RGB word)";
  // A full 5-bit red of 31 widens to 255, not to 248.
  EXPECT_EQ(table_.UnrealizeColor(0xF800), 0x0000FFu);
  const uint8_t in[3] = {};
  EXPECT_EQ(table_.Escape(100, sizeof in, in, 0, nullptr), 103u);
  EXPECT_EQ(table_.EnableSurface(), &display_->primary_);
  GPESurf* bitmap = table_.CreateDeviceBitmap(3, 3, gpe16Bpp);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Stride(), 8);
  table_.DeleteDeviceBitmap(bitmap);
}

TEST(GpePalette, BitFieldsThroughTheEngineCallbacks) {
  // Static, so that the lambda can write to it without a capture; its address also serves as the
  // palette handle expected back.
  static uint32_t seen[4];
  EngineCallbacks callbacks;
  callbacks.create_palette = [](uint32_t mode, uint32_t, const uint32_t*, uint32_t r, uint32_t g,
                                uint32_t b) -> void* {
    seen[0] = mode;
    seen[1] = r;
    seen[2] = g;
    seen[3] = b;
    return seen;
  };
  EXPECT_EQ(CreateBitFieldPalette(callbacks, 0xF800, 0x07E0, 0x001F), seen);
  EXPECT_EQ(seen[0], PAL_BITFIELDS);
  EXPECT_EQ(seen[2], 0x07E0u);
  // Callbacks left at their defaults yield a null palette.
  EXPECT_EQ(CreateBitFieldPalette(EngineCallbacks{}, 1, 2, 3), nullptr);
}

}  // namespace
}  // namespace gpe
