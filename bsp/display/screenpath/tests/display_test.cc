// The display class on the simulated chip, link and panel (manual clock): surface allocation,
// modes, the cursor, rotation, the power class, the escape table row by row, the power escapes
// with the power thread, and the overlay requests with their request thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bsp/display/screenpath/display.h"
#include "bsp/display/screenpath/tests/fixture.h"
#include "bsp/physalloc/pmem.h"
#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"
#include "platform/registry/registry.h"

// Drives the display class directly and through the driver table, and checks returned values,
// frame memory and pixels on the simulated panel. This GetGPE gives the engine the display in the
// fixture's g_display, so table calls and direct calls act on one object. Tests that need a
// display call Start before touching display_. Panel checks trigger a refresh and then poll with
// Eventually, because the transfer can end after the call returns.
extern "C" gpe::GPE* GetGPE() { return screenpath::testing::g_display; }

namespace screenpath {
namespace {

using display::testing::ClockEnvironment;
using display::testing::Eventually;
using testing::DisplayTest;

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);


// Pins the memory layout. The primary starts at 0x10000000 and takes 240 * 320 * 2 = 153600
// (0x25800) bytes, so the tasks' source at 0x10025800 begins right behind it; the video surface
// lies at offset 0x5B000.
TEST_F(DisplayTest, StartUpPublishesThePrimaryVideoSurfaceAndMode) {
  Start();
  gpe::GPESurf* primary = display_->PrimarySurface();
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->Buffer(), display_->Frames().Primary());
  EXPECT_EQ(static_cast<MdpSurface*>(primary)->Physical(), 0x10000000u);
  // The primary surface wraps the frame memory without owning it, unlike the pool surfaces in
  // AllocSurfaceTable.
  EXPECT_FALSE(static_cast<MdpSurface*>(primary)->Owned());
  EXPECT_EQ(display_->Visible(), primary);
  ASSERT_NE(display_->VideoSurface(), nullptr);
  EXPECT_EQ(display_->VideoSurface()->Physical(), 0x1005B000u);
  EXPECT_EQ(display_->VideoSurface()->Buffer(), display_->Frames().Primary() + 0x5B000);
  EXPECT_EQ(display_->Tasks().Shared().source, 0x10025800u);
  EXPECT_EQ(display_->Tasks().Shared().copy_virt, display_->Frames().Copy());

  gpe::GPEModeEx mode{};
  ASSERT_EQ(display_->GetModeInfoEx(&mode, 0), S_OK);
  EXPECT_EQ(mode.modeInfo.width, 240);
  EXPECT_EQ(mode.modeInfo.height, 320);
  EXPECT_EQ(mode.modeInfo.Bpp, 16);
  EXPECT_EQ(mode.modeInfo.frequency, 60);
  EXPECT_EQ(mode.modeInfo.format, gpe::gpe16Bpp);
  EXPECT_EQ(mode.ePixelFormat, 4u);
  // 240 pixels of 16 bits make 480 bytes a line.
  EXPECT_EQ(mode.lPitch, 480);
  // Five bits of red, six of green and five of blue; together the masks cover all 16 bits without
  // overlap.
  EXPECT_EQ(mode.dwRBitMask, 0xF800u);
  EXPECT_EQ(mode.dwGBitMask, 0x07E0u);
  EXPECT_EQ(mode.dwBBitMask, 0x001Fu);
  uintptr_t address = 0;
  uint32_t size = 0;
  display_->GetPhysicalVideoMemory(&address, &size);
  // The address expected here is the mapped pointer to the primary, not the physical 0x10000000.
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(display_->Frames().Primary()));
  EXPECT_EQ(size, 153600u);
}

// A row gives a request, its result, whether the surface reports video memory and whether it is an
// MdpSurface. A 24-bit format fails with either video flag, even the one that merely prefers video
// memory, while the same size without flags succeeds outside it. A width of 0 is refused too.
TEST_F(DisplayTest, AllocSurfaceTable) {
  Start();
  struct Case {
    int width, height;
    gpe::EGPEFormat format;
    uint32_t flags;
    HRESULT result;
    bool video, pool;
  } cases[] = {
      {240, 320, gpe::gpe16Bpp, gpe::GPE_REQUIRE_VIDEO_MEMORY, S_OK, true, true},  // the primary is taken
      {176, 220, gpe::gpe16Bpp, gpe::GPE_PREFER_VIDEO_MEMORY, S_OK, true, true},   // the video surface too
      {64, 32, gpe::gpe16Bpp, gpe::GPE_REQUIRE_VIDEO_MEMORY, S_OK, true, true},
      {64, 32, gpe::gpe24Bpp, gpe::GPE_PREFER_VIDEO_MEMORY, E_OUTOFMEMORY, false, false},
      {64, 32, gpe::gpe24Bpp, gpe::GPE_REQUIRE_VIDEO_MEMORY, E_OUTOFMEMORY, false, false},
      {64, 32, gpe::gpe24Bpp, 0, S_OK, false, false},
      {64, 32, gpe::gpe16Bpp, 0, S_OK, false, false},
      {0, 32, gpe::gpe16Bpp, 0, E_OUTOFMEMORY, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " format " << c.format << " flags " << c.flags);
    std::unique_ptr<gpe::GPESurf> surface;
    ASSERT_EQ(display_->AllocSurface(&surface, c.width, c.height, c.format, c.flags), c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(surface, nullptr);
      // A refusal must leave the pointer empty and set the last error as well as return a failure.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
      continue;
    }
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->InVideoMemory(), c.video);
    EXPECT_EQ(surface->Stride(), static_cast<int>(gpe::StrideOf(c.width, gpe::BitsPerPixel(c.format))));
    // The cast gives null for a surface that is not from the pool, which tells the two kinds
    // apart.
    auto* mdp = dynamic_cast<MdpSurface*>(surface.get());
    EXPECT_EQ(mdp != nullptr, c.pool);
    if (mdp) {
      EXPECT_TRUE(mdp->Owned());
      EXPECT_EQ(mdp->Physical(), pmem_get_phys_addr(mdp->Buffer()));
      // The limit is 0x100000 bytes above the start of the primary, beyond the cursor image at
      // offset 0xDC000.
      EXPECT_GE(mdp->Physical(), 0x10100000u) << "not the frame memory";
    }
  }
  // This overload also takes a pixel format number, here 7, which the surface must hand back
  // unchanged.
  std::unique_ptr<gpe::DDGPESurf> dd;
  ASSERT_EQ(display_->AllocSurface(&dd, 16, 16, gpe::gpe16Bpp, 7, gpe::GPE_PREFER_VIDEO_MEMORY), S_OK);
  EXPECT_EQ(dd->PixelFormat(), 7u);
}

TEST_F(DisplayTest, ModesVBlankAndPalette) {
  // Static so that the lambda can store into it without a capture, and so that its address can
  // serve as the palette.
  static uint32_t masks[3];
  gpe::EngineCallbacks callbacks;
  callbacks.create_palette = [](uint32_t, uint32_t, const uint32_t*, uint32_t r, uint32_t g, uint32_t b) -> void* {
    masks[0] = r;
    masks[1] = g;
    masks[2] = b;
    return masks;
  };
  gpe::DriverTable table{};
  // Installs the palette callback that SetMode calls below. The callback returns masks, so getting
  // that address back shows its result was passed through.
  ASSERT_TRUE(gpe::GPEEnableDriver(0x20000, sizeof table, &table, &callbacks));
  Start();
  gpe::GPEMode mode{};
  gpe::GPEModeEx ex{};
  EXPECT_EQ(display_->GetModeInfo(&mode, 1), E_INVALIDARG);
  EXPECT_EQ(display_->GetModeInfoEx(&ex, 1), E_INVALIDARG);
  EXPECT_EQ(display_->NumModes(), 1);
  EXPECT_EQ(display_->SetMode(1, nullptr), E_INVALIDARG);
  void* palette = nullptr;
  ASSERT_EQ(display_->SetMode(0, &palette), S_OK);
  EXPECT_EQ(palette, masks);
  EXPECT_EQ(masks[1], 0x07E0u);
  // The answer flips from call to call without the clock moving, so a loop polling for either
  // state comes to an end.
  EXPECT_EQ(display_->InVBlank(), 1);
  EXPECT_EQ(display_->InVBlank(), 0);
  EXPECT_EQ(display_->InVBlank(), 1);
}

// A quarter turn swaps 240 x 320 to 320 x 240 and a half turn swaps it back; the mode and the
// primary surface must both follow.
TEST_F(DisplayTest, RotationSwapsTheScreenAndTheMode) {
  Start();
  // An angle that is not accepted is refused with false.
  EXPECT_FALSE(display_->SetRotation(3));
  ASSERT_TRUE(display_->SetRotation(gpe::kAngle90));
  gpe::GPEMode mode{};
  ASSERT_EQ(display_->GetModeInfo(&mode, 0), S_OK);
  EXPECT_EQ(mode.width, 320);
  EXPECT_EQ(mode.height, 240);
  EXPECT_EQ(display_->PrimarySurface()->Rotate(), gpe::kAngle90);
  EXPECT_EQ(display_->PrimarySurface()->ScreenWidth(), 320);
  ASSERT_TRUE(display_->SetRotation(gpe::kAngle180));
  ASSERT_EQ(display_->GetModeInfo(&mode, 0), S_OK);
  EXPECT_EQ(mode.width, 240);
  // Setting the mode again must keep the rotation in force, not reset it.
  ASSERT_EQ(display_->SetMode(0, nullptr), S_OK);
  EXPECT_EQ(display_->ScreenHeight(), 320);
  EXPECT_EQ(display_->PrimarySurface()->Rotate(), gpe::kAngle180);
}

// A cursor mask of cx x cy: the AND rows then the XOR rows, one bit a pixel, MSB first.
struct Mask {
  // The surface is twice as tall as the cursor: a 16 x 4 cursor has its AND rows in 0 to 3 and its
  // XOR rows in 4 to 7.
  Mask(int cx, int cy) : surface(cx, 2 * cy, gpe::gpe1Bpp), cy(cy) {}
  void Set(bool xor_half, int x, int y) {
    // With cy = 4, Set(true, 9, 0) goes to row 4, byte 9 / 8 = 1, and sets bit 0x80 >> 1 = 0x40.
    // Bits are turned on and not cleared, so a pattern builds on a zeroed buffer.
    surface.Buffer()[(y + (xor_half ? cy : 0)) * surface.Stride() + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  gpe::GPESurf surface;
  int cy;
};

// Follows one cursor from its mask to the image in memory, the image record and the panel, then
// through hiding, moving and removal.
TEST_F(DisplayTest, CursorMaskConversionPositionAndHiding) {
  // No refresh timer: every cursor change refreshes at once, in the order of the calls.
  DisplayOptions options;
  options.tasks.start_timer = [](UINT, UINT, LPTIMECALLBACK, DWORD_PTR) -> UINT { return 0; };
  Start(std::move(options));
  // The frame memory keeps what the last test drew.
  std::memset(display_->Frames().Primary(), 0, 153600);
  Mask mask(16, 4);
  mask.Set(false, 0, 0);  // AND: transparent
  mask.Set(true, 9, 0);   // XOR: white
  mask.Set(false, 3, 1);  // both: AND wins
  mask.Set(true, 3, 1);
  ASSERT_EQ(display_->SetPointerShape(&mask.surface, nullptr, 2, 1, 16, 4), S_OK);
  // The cursor image sits at offset 0xDC000 of the frame memory, which is why plane0 below is
  // 0x100DC000.
  const uint8_t* image = display_->Frames().Primary() + 0xDC000;
  auto at = [&](int x, int y) {
    uint16_t v;
    std::memcpy(&v, image + (y * 16 + x) * 2, 2);
    return v;
  };
  // An AND pixel is stored as the key colour 0xFBFF. White is 0xFFFF and differs from it in bit
  // 0x0400, so white is not mistaken for transparent.
  EXPECT_EQ(at(0, 0), 0xFBFF);
  EXPECT_EQ(at(9, 0), 0xFFFF);
  EXPECT_EQ(at(3, 1), 0xFBFF);
  // A pixel with neither bit set becomes black.
  EXPECT_EQ(at(1, 0), 0);
  EXPECT_EQ(at(15, 3), 0);
  const mdp::MdpImage& cursor = display_->CursorImage();
  EXPECT_EQ(cursor.plane0, 0x100DC000u);
  EXPECT_EQ(cursor.line_length, 16u);
  // The crop edges are inclusive: 16 pixels end at 15 and 4 rows end at 3.
  EXPECT_EQ(cursor.crop_right, 15u);
  EXPECT_EQ(cursor.crop_bottom, 3u);
  // Half of 240 less the hot spot's 2 gives 118; half of 320 less 1 gives 159.
  EXPECT_EQ(cursor.x, 118u) << "the screen centre minus the hot spot";
  EXPECT_EQ(cursor.y, 159u);
  EXPECT_EQ(cursor.flags, 0x200u);
  EXPECT_EQ(cursor.key, 0xFBFFu);
  EXPECT_NE(display_->CursorHandle(), 0u);
  EXPECT_FALSE(display_->CursorHidden());

  // On the panel: the white pixel at (120 - 2 + 9, 160 - 1), the transparent one shows the frame.
  uint16_t* frame = reinterpret_cast<uint16_t*>(display_->Frames().Primary());
  // This frame pixel lies under the cursor's top left corner, the AND pixel, so its colour must
  // show on the panel.
  frame[159 * 240 + 118] = 0x1234;
  RefreshNow();
  // Keyed: the frame shows through the AND pixel.
  ASSERT_TRUE(Eventually([&] { return PanelPixel(127, 159) == 0xFFFF && PanelPixel(118, 159) == 0x1234; }));
  EXPECT_EQ(PanelPixel(119, 159), 0);

  display_->MovePointer(-1, -1);
  EXPECT_TRUE(display_->CursorHidden());
  // Hiding an already hidden cursor must leave its handle as it was.
  const mdp::ImageHandle handle = display_->CursorHandle();
  display_->MovePointer(-1, -1);
  EXPECT_TRUE(display_->CursorHidden());
  EXPECT_EQ(display_->CursorHandle(), handle);
  RefreshNow();
  // The frame was cleared to 0 above, so black at the former white pixel means the cursor is gone.
  ASSERT_TRUE(Eventually([&] { return PanelPixel(127, 159) == 0; })) << "hidden";

  display_->MovePointer(50, 60);
  EXPECT_FALSE(display_->CursorHidden()) << "a move shows the cursor again";
  // The hot spot is taken off again: 50 - 2 = 48 and 60 - 1 = 59. The white pixel at column 9
  // therefore lands on (57, 59).
  EXPECT_EQ(display_->CursorImage().x, 48u);
  EXPECT_EQ(display_->CursorImage().y, 59u);
  RefreshNow();
  ASSERT_TRUE(Eventually([&] { return PanelPixel(57, 59) == 0xFFFF; }));

  // Five rows need a mask of 10 lines, and this one has 8.
  EXPECT_EQ(display_->SetPointerShape(&mask.surface, nullptr, 0, 0, 16, 5), E_INVALIDARG) << "mask too short";
  // A null mask removes the cursor and its handle becomes 0, whereas hiding kept the handle.
  EXPECT_EQ(display_->SetPointerShape(nullptr, nullptr, 0, 0, 0, 0), S_OK);
  EXPECT_TRUE(display_->CursorHidden());
  EXPECT_EQ(display_->CursorHandle(), 0u);
}

// A blit and a line both touch the visible surface before the clock moves, and must share one
// timed refresh.
TEST_F(DisplayTest, BlitsAndLinesOnTheVisibleSurfaceScheduleOneRefresh) {
  Start();
  gpe::DriverTable table{};
  ASSERT_TRUE(gpe::GPEEnableDriver(0x20000, sizeof table, &table, nullptr));
  gpe::GPESurf* primary = display_->PrimarySurface();
  // Updates are compared with this starting count, so any made during start-up do not matter.
  const uint32_t before = display_->Tasks().Updates();
  gpe::GPEBltParms parms;
  gpe::GPERect rect{10, 10, 20, 20};
  parms.pDst = primary;
  parms.prclDst = &rect;
  parms.rop4 = gpe::kRopPatCopy;
  parms.solidColor = 0xF800;
  ASSERT_EQ(display_->BltPrepare(parms), S_OK);
  // Preparing chose the drawing routine and left it in pBlt as a member pointer; the line below
  // works the same way with pLine.
  ASSERT_EQ((display_.get()->*parms.pBlt)(parms), S_OK);
  ASSERT_EQ(display_->BltComplete(parms), S_OK);
  gpe::GPELineParms line;
  line.pDst = primary;
  line.x0 = 0;
  line.y0 = 0;
  line.x1 = 239;
  line.y1 = 0;
  line.solidColor = 0x07E0;
  ASSERT_EQ(display_->Line(line, gpe::LinePhase::kPrepare), S_OK);
  ASSERT_EQ((display_.get()->*line.pLine)(line), S_OK);
  ASSERT_EQ(display_->Line(line, gpe::LinePhase::kComplete), S_OK);
  {
    // The timer state is shared and read under its lock. The inner block gives the lock up before
    // Advance lets the timer fire.
    rex::CritSect guard(&display_->Tasks().Shared().refresh_lock);
    EXPECT_TRUE(display_->Tasks().Shared().timer_pending);
  }
  Advance(100);
  ASSERT_TRUE(Eventually([&] { return display_->Tasks().Updates() == before + 1; }));
  ASSERT_TRUE(Eventually([&] { return PanelPixel(15, 15) == 0xF800 && PanelPixel(239, 0) == 0x07E0; }));
  // A blit into another surface schedules nothing.
  std::unique_ptr<gpe::GPESurf> other;
  ASSERT_EQ(display_->AllocSurface(&other, 8, 8, gpe::gpe16Bpp, 0), S_OK);
  gpe::GPERect small{0, 0, 8, 8};
  parms.pDst = other.get();
  parms.prclDst = &small;
  // The refresh above has cleared timer_pending, so a true value here could come only from this
  // completion.
  ASSERT_EQ(display_->BltComplete(parms), S_OK);
  rex::CritSect guard(&display_->Tasks().Shared().refresh_lock);
  EXPECT_FALSE(display_->Tasks().Shared().timer_pending);
}

// Drawing through the driver table, the cursor and a rotation end to end, against PIL's picture
// of the same drawing (tests/reference_drawing.py).
TEST_F(DisplayTest, DrawingReachesThePanelAsThePictureOfIt) {
  DisplayOptions options;
  options.tasks.start_timer = [](UINT, UINT, LPTIMECALLBACK, DWORD_PTR) -> UINT { return 0; };
  Start(std::move(options));
  gpe::DriverTable table{};
  ASSERT_TRUE(gpe::GPEEnableDriver(0x20000, sizeof table, &table, nullptr));
  // The table reaches the display through this file's GetGPE, so the surface it enables must be
  // the fixture's primary.
  gpe::GPESurf* primary = table.EnableSurface();
  ASSERT_EQ(primary, display_->PrimarySurface());
  gpe::GPERect all{0, 0, 240, 320};
  // Clears whatever an earlier test left in the frame memory, so the picture starts from a known
  // state.
  ASSERT_TRUE(table.Paint(primary, &all, 0, gpe::kRopBlackness));

  gpe::GPESurf dib(32, 16, gpe::gpe16Bpp);
  // Packs a gradient into 5-6-5. At (3, 2) red is 3 * 8 = 24, green 2 * 4 = 8 and blue 3 + 2 = 5,
  // which gives 0xC105.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      dib.SetPixel16(x, y, static_cast<uint16_t>(((x * 8) & 0x1F) << 11 | ((y * 4) & 0x3F) << 5 | ((x + y) & 0x1F)));
  // Right and bottom are exclusive: 52 - 20 = 32 and 46 - 30 = 16 match the source, so nothing is
  // scaled.
  gpe::GPERect at{20, 30, 52, 46};
  ASSERT_TRUE(table.CopyBits(primary, &dib, &at, nullptr));
  ASSERT_TRUE(table.StrokePath(primary, 10, 5, 200, 5, 0xF800));
  ASSERT_TRUE(table.StrokePath(primary, 5, 10, 5, 300, 0x07E0));
  ASSERT_TRUE(table.StrokePath(primary, 50, 100, 100, 150, 0x001F));

  Mask mask(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The two patterns overlap on purpose: (1, 4) has both bits set, where AND wins.
      if ((x + y) % 5 == 0) mask.Set(false, x, y);
      if (x < y) mask.Set(true, x, y);
    }
  ASSERT_TRUE(table.SetPointerShape(&mask.surface, 2, 3, 16, 16));
  // The cursor visits a first position so that the final picture would show anything left behind
  // there.
  ASSERT_TRUE(table.MovePointer(30, 30));
  ASSERT_TRUE(table.MovePointer(100, 200));

  // The angle travels in the size argument, here 1 for a quarter turn; the byte itself carries no
  // angle.
  uint8_t angle_in[1] = {};
  ASSERT_EQ(table.Escape(DRVESC_SETSCREENROTATION, 1, angle_in, 0, nullptr), 0u);
  ASSERT_EQ(primary->ScreenWidth(), 320);
  // These are rotated coordinates, so the 40 x 20 rectangle covers 20 x 40 pixels of the unrotated
  // panel.
  gpe::GPERect corner{0, 0, 40, 20};
  ASSERT_TRUE(table.FillPath(primary, &corner, 0xFFE0));

  RefreshNow();
  mdp::Mdp* engine = display_->Tasks().Devices().Mdp();
  // Both the engine and the link must be idle, or the picture could be taken in the middle of a
  // transfer.
  ASSERT_TRUE(Eventually([&] { return engine->DmaIdle() && hwdisplay::LinkIdle(); }));
  // The process id keeps test processes running side by side from sharing a file.
  const std::string png = ::testing::TempDir() + "screenpath_drawing_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(hwdisplay::WritePanelPng(png));
  const std::string command =
      std::string("/usr/bin/python3 ") + SCREENPATH_TEST_DIR "/reference_drawing.py " + png;
  // The script's exit status is the verdict. EXPECT does not leave the test on failure, so the
  // file is still removed below.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(png.c_str());
}

// Malformed text falls back to the default class. The second text is one digit short in its last
// group; the third is well formed, and its last two groups fill the eight trailing bytes in order.
TEST_F(DisplayTest, APowerClassThatIsNoGuidKeepsTheDefault) {
  struct Case {
    const char16_t* text;
    GUID want;
  } cases[] = {
      {u"not a guid", kDisplayPowerClass},
      {u"{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D}", kDisplayPowerClass},
      {u"{12345678-1234-5678-9ABC-DEF012345678}",
       {0x12345678, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}}},
  };
  for (const auto& c : cases) {
    // ReadPowerClass reads the registry anew on each call, so the value written here takes effect
    // at once.
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers", u"DisplayPowerClass", c.text);
    const GUID got = ReadPowerClass();
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers", 0, 0, &key), ERROR_SUCCESS);
  // Covers a missing value and also keeps the test's class from reaching later tests.
  RegDeleteValue(key, u"DisplayPowerClass");
  RegCloseKey(key);
  const GUID got = ReadPowerClass();
  EXPECT_EQ(std::memcmp(&got, &kDisplayPowerClass, sizeof got), 0);
}

}  // namespace
}  // namespace screenpath
