// The engine on the simulated chip: start-up registers, table reloads seen in the register log,
// the direct DMA path, composition with key and alpha, strips, the split transfer, and the
// dump and reset after a lost interrupt.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/display/mdp/tests/fixture.h"
#include "hardware/display/mdp_regs.h"
#include "platform/kernel/debug.h"

namespace mdp {
namespace {

using testing::MdpFixture;
using testing::Picture;
namespace regs = hwdisplay::mdp;

// Both bounds are byte offsets from the MDP base and both count, so a bank of 32 words is asked
// for as first to first + 127.
uint32_t WritesTo(const std::vector<hwdisplay::RegWrite>& log, uint32_t first, uint32_t last) {
  return static_cast<uint32_t>(std::count_if(log.begin(), log.end(), [&](const hwdisplay::RegWrite& w) {
    return w.phys >= hwdisplay::kMdpBase + first && w.phys <= hwdisplay::kMdpBase + last;
  }));
}

// Searches from the newest entry back, so a register written several times yields its final value.
// A register that was not written yields 0xDEADBEEF, which makes the comparison in the caller fail
// instead of passing by chance on zero.
uint32_t LastWrite(const std::vector<hwdisplay::RegWrite>& log, uint32_t offset) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->phys == hwdisplay::kMdpBase + offset) return it->value;
  }
  return 0xDEADBEEF;
}

class EngineTest : public MdpFixture {};

TEST_F(EngineTest, StartupWritesTheBaseRegistersAndTables) {
  Start();
  const auto log = hwdisplay::WriteLog();
  EXPECT_EQ(LastWrite(log, regs::kIntrEnable), 0x183Fu);
  EXPECT_EQ(LastWrite(log, regs::kLcdPrimaryPort), 0x98020000u);
  EXPECT_EQ(LastWrite(log, regs::kLcdSecondaryPort), 0x9C020000u);
  // The third matrix word is the weight of Cr in red, in units of 1/512: 817 / 512 is about 1.596.
  // The YCbCr test below computes with the same number.
  EXPECT_EQ(LastWrite(log, regs::kYuvToRgb + 8), 817u);
  EXPECT_EQ(LastWrite(log, regs::kRgbToYuv), 131u);
  EXPECT_EQ(LastWrite(log, regs::kLimits + 12), 240u);
  EXPECT_EQ(LastWrite(log, regs::kLut0 + 4 * 2), 0x1D1D1Du);
  EXPECT_EQ(LastWrite(log, regs::kScaleBankDefault + 4), 0x7EC003F9u);
  // This register lies in the bus block, outside the range LastWrite can address, so the search
  // compares the full physical address. It accepts the value anywhere in the log, not just as the
  // last write.
  bool bus = std::any_of(log.begin(), log.end(), [](const hwdisplay::RegWrite& w) {
    return w.phys == hwdisplay::kBusBase && w.value == 0x108000;
  });
  EXPECT_TRUE(bus);
  EXPECT_EQ(mdp_->DestinationType(0), kDestMddiMain);
  EXPECT_EQ(mdp_->ImageCount(0, 9), 1u);  // the locked background
  EXPECT_FALSE(mdp_->DestinationEnabled(2));
  EXPECT_EQ(mdp_->Votes().count[1], 0u);
}

TEST_F(EngineTest, LargeLcdFailsTheStartup) {
  DeviceHooks hooks;
  hooks.lcd_width = 1025;
  // Built by hand because the fixture's Start() asserts that Startup() returns 1. Neither task is
  // started here, so the calls below have to be refused at once; nothing would ever answer a
  // queued command.
  Mdp m(std::move(hooks));
  EXPECT_EQ(m.Startup(), 0u);
  EXPECT_FALSE(m.Initialised());
  MdpImage any{};
  EXPECT_EQ(m.UpdateSync(any), 0u);
  EXPECT_EQ(m.RegisterImage(any), 0u);
}

TEST_F(EngineTest, FullScreen565TakesTheDirectPathAndSplits) {
  Start();
  Picture p = Alloc(240 * 320 * 2);
  auto* px = static_cast<uint16_t*>(p.virt);
  // The product wraps at 16 bits, which gives neighbouring pixels different values and makes a
  // shifted line or column visible.
  for (uint32_t i = 0; i < 240 * 320; ++i) px[i] = static_cast<uint16_t>(i * 7);
  // Drops the frames sent so far, so that frames[0] below is the first one of this update.
  hwdisplay::ClearFrames();
  EXPECT_EQ(mdp_->UpdateSync(Image(p, kTypeRgb565, 240, 320, 0, 0, 9)), 1u);
  EXPECT_EQ(mdp_->DirectUpdates(), 1u);
  // On the direct path UpdateSync returns while the DMA may still be running; the frame list is
  // complete only after this wait.
  WaitDmaDone();
  const auto frames = hwdisplay::Frames();
  ASSERT_EQ(frames.size(), 2u);  // 319 lines, then the last
  EXPECT_EQ(frames[0].height, 319u);
  EXPECT_EQ(frames[1].height, 1u);
  // The window word holds y in the upper half and x in the lower, so this is x 0, y 319: the
  // second transfer continues right below the 319 lines of the first.
  EXPECT_EQ(frames[1].window, 319u << 16);
  EXPECT_EQ(frames[0].config, 0x302140u | 0x4000u);
  EXPECT_EQ(frames[0].param, 0x566600C3u);
  EXPECT_EQ(hwdisplay::PppPasses(), 0u);
  const auto screen = Screen();
  const uint32_t v = px[240 * 100 + 17];
  // Widens 5 bits to 8 by repeating the top bits at the bottom. Pixel 24017 holds 24017 * 7 modulo
  // 65536 = 37047; its red field is 18, and 144 | 4 gives 148.
  const uint8_t r = static_cast<uint8_t>(((v >> 11) << 3) | ((v >> 11) >> 2));
  EXPECT_EQ(screen[(100 * 240 + 17) * 3], r);
}

// Reference composite: opaque RGB 5-6-5 base, keyed 8-8-8 over it, alpha over both.
TEST_F(EngineTest, OverlappingImagesWithKeyAndAlphaMatchTheReference) {
  Start();
  Picture base = Alloc(64 * 64 * 2), keyed = Alloc(32 * 32 * 3), blended = Alloc(32 * 32 * 3);
  auto* b = static_cast<uint16_t*>(base.virt);
  // Red counts columns and green counts rows. The cast cuts red to 5 bits, so columns 32 to 63
  // repeat the reds of 0 to 31, while 64 rows just fit the 6 bits of green.
  for (uint32_t i = 0; i < 64 * 64; ++i) b[i] = static_cast<uint16_t>((i % 64) << 11 | (i / 64) << 5);
  for (uint32_t i = 0; i < 32 * 32; ++i) {
    // The left 8 columns carry the key colour. The bytes 0x10, 0x20, 0x30 in memory order
    // correspond to the key word 0x102030 set below.
    const bool hole = (i % 32) < 8;
    keyed.bytes()[i * 3] = hole ? 0x10 : 200;
    keyed.bytes()[i * 3 + 1] = hole ? 0x20 : 10;
    keyed.bytes()[i * 3 + 2] = hole ? 0x30 : 10;
    blended.bytes()[i * 3] = 0;
    blended.bytes()[i * 3 + 1] = 0;
    blended.bytes()[i * 3 + 2] = 255;
  }
  MdpImage base_img = Image(base, kTypeRgb565, 64, 64, 10, 10, 5);
  MdpImage key_img = Image(keyed, kTypeRgb888, 32, 32, 20, 20, 3, kFlagKey);
  key_img.key = 0x102030;
  MdpImage alpha_img = Image(blended, kTypeRgb888, 32, 32, 40, 40, 1, kFlagAlpha);
  alpha_img.alpha = 64;
  // The two lower pictures are registered and stay on the destination, while the alpha picture is
  // only passed to the update. Lower layer numbers lie on top, so the order from the bottom is 5,
  // 3, 1.
  ASSERT_NE(mdp_->RegisterImage(base_img), 0u);
  ASSERT_NE(mdp_->RegisterImage(key_img), 0u);
  MdpImage update = alpha_img;
  EXPECT_EQ(mdp_->UpdateSync(update), 1u);
  // The update covers the alpha image's rectangle only.
  const auto screen = Screen();
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &screen[(size_t{y} * 240 + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Takes screen coordinates, so the base picture's origin (10, 10) is subtracted first. Valid
  // only for x and y from 10 to 73; outside that it would index past the right pixel.
  auto base_rgb = [&](uint32_t x, uint32_t y) {
    const uint32_t v = b[(y - 10) * 64 + (x - 10)];
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, bl = v & 0x1F;
    return std::array<int, 3>{int((r << 3) | (r >> 2)), int((g << 2) | (g >> 4)), int((bl << 3) | (bl >> 2))};
  };
  // Weights the source with a / 255 and rounds by adding 127 before the division. Blue over red at
  // alpha 64 gives (150, 7, 71): red, for example, is (0 * 64 + 200 * 191 + 127) / 255 = 150.
  auto blend = [](std::array<int, 3> s, std::array<int, 3> d, int a) {
    return std::array<int, 3>{(s[0] * a + d[0] * (255 - a) + 127) / 255, (s[1] * a + d[1] * (255 - a) + 127) / 255,
                              (s[2] * a + d[2] * (255 - a) + 127) / 255};
  };
  const std::array<int, 3> blue{0, 0, 255}, red{200, 10, 10}, black{0, 0, 0};
  for (uint32_t y = 40; y < 72; ++y) {
    for (uint32_t x = 40; x < 72; ++x) {
      std::array<int, 3> under = black;
      if (x < 74 && y < 74) under = base_rgb(x, y);
      // The keyed picture reaches from 20 to 51 on both axes, so it lies under the alpha picture
      // only where x and y are both 40 to 51. It replaces the base there, as it is opaque outside
      // the key colour.
      if (x >= 20 && x < 52 && y >= 20 && y < 52 && (x - 20) >= 8) under = red;
      ASSERT_EQ(at(x, y), blend(blue, under, 64)) << x << "," << y;
    }
  }
}

TEST_F(EngineTest, ScaleSetsLoadOnChangeOnly) {
  Start();
  Picture p = Alloc(100 * 100 * 2);
  MdpImage m = Image(p, kTypeRgb565, 100, 100, 0, 0, 2, kFlagScaleFree);
  // 100 source pixels onto 250 is a ratio of 0.4; the 130 used further down is about 0.77, far
  // enough away to need another coefficient set.
  m.scaled_w = 250;  // m = 4: set 0
  m.scaled_h = 100;
  // Clears the start-up writes, so that the counts below belong to this update alone.
  hwdisplay::ClearWriteLog();
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  auto log = hwdisplay::WriteLog();
  // The bank is 128 bytes, thus 32 words, and each is written once.
  EXPECT_EQ(WritesTo(log, regs::kScaleBankX, regs::kScaleBankX + 127), 32u);
  EXPECT_EQ(LastWrite(log, regs::kScaleBankX + 20), ScaleSet(0, 0)[5].slot);
  // The height stays at 100, so the vertical bank needs no load.
  EXPECT_EQ(WritesTo(log, regs::kScaleBankY, regs::kScaleBankY + 127), 0u);

  m.scaled_w = 130;  // m = 7: set 2
  hwdisplay::ClearWriteLog();
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  log = hwdisplay::WriteLog();
  EXPECT_EQ(LastWrite(log, regs::kScaleBankX + 20), ScaleSet(0, 2)[5].slot);

  hwdisplay::ClearWriteLog();
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  // The same request again finds its set already loaded. The range runs from the start of the X
  // bank to the end of the Y bank and so covers both.
  EXPECT_EQ(WritesTo(hwdisplay::WriteLog(), regs::kScaleBankX, regs::kScaleBankY + 127), 0u);
}

TEST_F(EngineTest, DefaultMatrixInARequestReloadsNothing) {
  Start();
  // A request names its matrix set by physical address, so the set has to sit in pool memory like
  // a picture.
  Picture set = Alloc(sizeof(MatrixSet));
  // Same contents as the set loaded at start-up but at a new address: the engine must compare the
  // words, not the pointer, to skip the reload.
  std::memcpy(set.virt, &kBt601.set, sizeof(MatrixSet));
  Picture p = Alloc(64 * 64 * 2);
  MdpImage m = Image(p, kTypeRgb565, 64, 64, 0, 0, 2, kFlagMatrix);
  m.matrix = set.phys;
  hwdisplay::ClearWriteLog();
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  EXPECT_EQ(WritesTo(hwdisplay::WriteLog(), regs::kYuvToRgb, regs::kBias + 8), 0u);

  // Now the address stays and the contents change, so the set has to be read again for each
  // request. The log is not cleared in between, but the check above showed no matrix writes from
  // the first update.
  std::memcpy(set.virt, &kBt709.set, sizeof(MatrixSet));
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  EXPECT_EQ(LastWrite(hwdisplay::WriteLog(), regs::kYuvToRgb + 8), 918u);
}

// Every word of a set reaches its own register: the start-up's BT.601 tables, then a request's
// set of twelve distinct words.
TEST_F(EngineTest, EveryMatrixWordReachesItsRegister) {
  Start();
  auto log = hwdisplay::WriteLog();
  for (uint32_t i = 0; i < 9; ++i) {
    // The coefficients are signed and the log holds raw 32-bit words; the cast turns a negative
    // one into the two's complement pattern that the register receives.
    EXPECT_EQ(LastWrite(log, regs::kYuvToRgb + 4 * i), static_cast<uint32_t>(kBt601.set.yuv_to_rgb[i])) << i;
    EXPECT_EQ(LastWrite(log, regs::kRgbToYuv + 4 * i), static_cast<uint32_t>(kBt601.rgb_to_yuv[i])) << i;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(LastWrite(log, regs::kBias + 4 * i), static_cast<uint32_t>(kBt601.set.bias[i])) << i;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(LastWrite(log, regs::kLimits + 4 * i), static_cast<uint32_t>(kBt601.limits[i])) << i;
  }

  MatrixSet own{};
  // Twelve different values, 100 to 108 and -1 to -3, so that two swapped words or a wrong
  // register offset cannot go unnoticed.
  for (int32_t i = 0; i < 9; ++i) own.yuv_to_rgb[i] = 100 + i;
  for (int32_t i = 0; i < 3; ++i) own.bias[i] = -(i + 1);
  Picture set = Alloc(sizeof(MatrixSet));
  std::memcpy(set.virt, &own, sizeof own);
  Picture p = Alloc(64 * 64 * 2);
  // The picture is RGB and needs no colour conversion; the matrix flag alone is enough to load the
  // set.
  MdpImage m = Image(p, kTypeRgb565, 64, 64, 0, 0, 2, kFlagMatrix);
  m.matrix = set.phys;
  hwdisplay::ClearWriteLog();
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  log = hwdisplay::WriteLog();
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(LastWrite(log, regs::kYuvToRgb + 4 * i), 100u + i) << i;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    // The bias of -1, for instance, must arrive as 0xFFFFFFFF.
    EXPECT_EQ(LastWrite(log, regs::kBias + 4 * i), static_cast<uint32_t>(-static_cast<int32_t>(i + 1))) << i;
  }
  // A request's set leaves the RGB-to-YCbCr matrix and the limits as they were.
  EXPECT_EQ(WritesTo(log, regs::kRgbToYuv, regs::kRgbToYuv + 4 * 8), 0u);
  EXPECT_EQ(WritesTo(log, regs::kLimits, regs::kLimits + 12), 0u);
}

TEST_F(EngineTest, YcbcrPictureConvertsWithTheLoadedMatrix) {
  Start();
  // 16 x 16 4:2:0, Y 100, Cb 90, Cr 160.
  Picture luma = Alloc(256), chroma = Alloc(128);
  std::memset(luma.virt, 100, 256);
  // The chroma plane has 8 x 8 pairs, with Cb in the first byte and Cr in the second.
  for (int i = 0; i < 64; ++i) {
    chroma.bytes()[i * 2] = 90;
    chroma.bytes()[i * 2 + 1] = 160;
  }
  MdpImage m = Image(luma, kTypeYcbcr420, 16, 16, 8, 8, 2);
  // Image() fills in only the first plane, so a two-plane picture needs this by hand.
  m.plane1 = chroma.phys;
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  const auto screen = Screen();
  // Removes the offsets of the video range: 84 for Y, -38 for Cb and 32 for Cr.
  const int y = 100 - 16, cb = 90 - 128, cr = 160 - 128;
  // Divides by 512 with rounding to nearest, then limits to a byte. Red is 596 * 84 + 817 * 32 =
  // 76208, which gives 149; green comes to 87 and blue to 21.
  auto c = [](int v) { return std::clamp((v + 256) >> 9, 0, 255); };
  // Pixel (10, 10) is inside the picture, which covers 8 to 23 on both axes.
  const uint8_t* px = &screen[(10 * 240 + 10) * 3];
  EXPECT_EQ(px[0], c(596 * y + 817 * cr));
  EXPECT_EQ(px[1], c(596 * y - 200 * cb - 415 * cr));
  EXPECT_EQ(px[2], c(596 * y + 1033 * cb));
}

TEST_F(EngineTest, StripsForAKeyedUpDownMirrorIntoAWideBuffer) {
  Start(400, 240);
  Picture p = Alloc(400 * 40 * 3);
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < 400; ++x) {
      uint8_t* q = p.bytes() + (y * 400 + x) * 3;
      // The source row number goes into the first channel, so each screen line tells which row it
      // came from.
      q[0] = static_cast<uint8_t>(y);
      q[1] = static_cast<uint8_t>(x);
      q[2] = 7;
    }
  }
  MdpImage m = Image(p, kTypeRgb888, 400, 40, 0, 100, 2, kFlagKey | kFlagMirrorUd);
  // No pixel has this colour, as the third channel is 7 throughout; the key flag is set but the
  // picture stays whole.
  m.key = 0x010101;
  // The counter runs on from earlier passes, so only its difference is checked.
  const uint32_t before = hwdisplay::PppPasses();
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  hwdisplay::WaitIdle();
  // The background under it in one pass, then 40 lines as strips of 16, 16 and 8.
  EXPECT_EQ(hwdisplay::PppPasses() - before, 1u + 3u);
  const auto screen = Screen();
  for (uint32_t y = 0; y < 40; ++y) {
    // Screen row 100 must show source row 39 and row 139 source row 0. The flip has to hold across
    // the whole picture: mirroring each strip in its own place would put row 15 on top.
    ASSERT_EQ(screen[((100 + y) * 400 + 5) * 3], 39 - y) << y;
  }
}

TEST_F(EngineTest, LostInterruptDumpsResetsAndTheNextUpdateWorks) {
  // Waits 300 ms instead of the fixture's 5000, since this test sits through a full timeout.
  Start(240, 320, 300);
  Picture p = Alloc(32 * 32 * 3);
  std::memset(p.virt, 0x40, 32 * 32 * 3);
  MdpImage m = Image(p, kTypeRgb888, 32, 32, 0, 0, 2);
  platform::DebugCapture capture;
  // Loses exactly one interrupt, so the first update times out and the second can complete.
  hwdisplay::DropInterrupts(1);
  EXPECT_EQ(mdp_->UpdateSync(m), 0u);
  const auto lines = capture.Lines();
  auto has = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("WARNING: mdp_rex_wait(0x2000000) fail!"));
  // The mask is the value start-up wrote to the interrupt enable register.
  EXPECT_TRUE(has("mdp_intr_mask=0x183f mdp_is_in_isr=0x0"));
  // The waiting thread's call stack stands between the state words and the buffer lists.
  const auto mask = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("mdp_intr_mask=") != std::string::npos; });
  ASSERT_NE(mask, lines.end());
  // Guards the indexing below: the mask line and two stack lines after it must exist.
  ASSERT_GE(lines.end() - mask, 3);
  EXPECT_NE(mask[1].find("  #0 "), std::string::npos) << mask[1];
  EXPECT_NE(mask[2].find("  #1 "), std::string::npos) << mask[2];
  EXPECT_TRUE(has("mdp_iBuf[2]="));
  EXPECT_TRUE(has("+zyl_mdp_reset..."));
  EXPECT_TRUE(has("-zyl_mdp_reset..."));
  EXPECT_TRUE(has("WARNING: mdp_disp_update_proc_sub fail!"));
  // The failed pass must give back its vote as well; otherwise the count would stay above zero
  // after the error.
  EXPECT_EQ(mdp_->Votes().count[2], 0u);
  // Leaves only the second update's frames, so the pixel below proves that the engine works again
  // after the reset.
  hwdisplay::ClearFrames();
  EXPECT_EQ(mdp_->UpdateSync(m), 1u);
  const auto screen = Screen();
  EXPECT_EQ(screen[(5 * 240 + 5) * 3], 0x40);
}

// A parallel panel has no MDDI window: the LCD controller's window is set to the transfer's
// rectangle before the DMA starts, on the port of the destination's type.
TEST_F(EngineTest, ParallelPanelTransfersFillTheControllerWindowFirst) {
  struct Case {
    uint32_t type;
    uint32_t port;
    uint32_t config_bits;
  };
  // The mask 0xC000 used below picks out the two panel-select bits of the DMA configuration: 0 for
  // the main parallel panel and 0x8000 for the secondary. The MDDI test above has 0x4000 there.
  for (const Case c : {Case{kDestLcdMain, 0, 0}, Case{kDestLcdSecondary, hwdisplay::bus::kLcdSecondaryOffset, 0x8000}}) {
    SCOPED_TRACE(c.type);
    Start(240, 320, 5000, c.type);
    Picture p = Alloc(40 * 24 * 3);
    std::memset(p.virt, 0x5A, 40 * 24 * 3);
    // The searches below take the first matching write, so writes from start-up must not be in the
    // log.
    hwdisplay::ClearWriteLog();
    hwdisplay::ClearFrames();
    EXPECT_EQ(mdp_->UpdateSync(Image(p, kTypeRgb888, 40, 24, 16, 100, 2)), 1u);
    WaitDmaDone();
    const auto frames = hwdisplay::Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].config & 0xC000, c.config_bits);
    EXPECT_EQ(frames[0].window, 16u | 100u << 16);
    // The controller's size register uses the same packing as the origin: width in the lower half,
    // height in the upper. It has to equal the transfer's own size, here 40 x 24.
    EXPECT_EQ(frames[0].lcd_window_size, frames[0].width | frames[0].height << 16);
    EXPECT_EQ(frames[0].width, 40u);
    EXPECT_EQ(frames[0].height, 24u);
    EXPECT_EQ(frames[0].rgb[0], 0x5A);
    const auto log = hwdisplay::WriteLog();
    const auto at = [&](uint32_t phys) {
      return std::find_if(log.begin(), log.end(), [&](const hwdisplay::RegWrite& w) { return w.phys == phys; });
    };
    const auto window = at(hwdisplay::kBusBase + hwdisplay::bus::kLcdWindowOrigin + c.port);
    const auto start = at(hwdisplay::kMdpBase + regs::kDma2Start);
    ASSERT_NE(window, log.end());
    ASSERT_NE(start, log.end());
    // Log positions are in time order, so a smaller index means an earlier write. Starting first
    // would send pixels into the window left by the previous transfer.
    EXPECT_LT(window - log.begin(), start - log.begin());
    EXPECT_EQ(at(hwdisplay::kMdpBase + regs::kDma2MddiWindow), log.end());
    // Each case needs a fresh engine and chip, and the fixture's TearDown runs only once, after
    // the loop. The tasks are stopped before the object they use is destroyed.
    mdp_->Stop();
    mdp_.reset();
    hwdisplay::ResetChip();
  }
}

TEST_F(EngineTest, DmaHoldsTheTcxoVoteAndTheClockUntilItsInterrupt) {
  Start();
  Picture p = Alloc(240 * 320 * 2);
  // Holds the transfer open, so the votes can be inspected while the DMA is surely unfinished. The
  // direct update still returns 1.
  hwdisplay::SetStalled(true);
  ASSERT_EQ(mdp_->UpdateSync(Image(p, kTypeRgb565, 240, 320, 0, 0, 9)), 1u);
  // Bit 20 of the shared word is the display's vote; it must stay set for as long as the transfer
  // reads memory.
  EXPECT_TRUE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << 20));
  EXPECT_EQ(mdp_->Votes().count[3], 1u);
  EXPECT_TRUE(mdp_->Votes().clock_on);
  hwdisplay::SetStalled(false);
  WaitDmaDone();
  EXPECT_FALSE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << 20));
  EXPECT_EQ(mdp_->Votes().count[3], 0u);
  // The switch-off from the interrupt task is left to the graph task.
  while (mdp_->Votes().clock_on) std::this_thread::yield();
  const auto log = hwdisplay::WriteLog();
  // Searches backwards for the newest write to the clock register, as it is also written when the
  // clock goes on.
  const auto last_clock = std::find_if(log.rbegin(), log.rend(), [](const hwdisplay::RegWrite& w) {
    return w.phys == hwdisplay::kClockBase + hwdisplay::clock::kMdpClock;
  });
  ASSERT_NE(last_clock, log.rend());
  EXPECT_EQ(last_clock->value, 0u);
}

// A direct update answers at once, but its image buffer stays out while the transfer reads the
// application's memory; the DMA-done interrupt puts it on the finished-buffer list and the graph
// task returns it (its callback does not run twice).
TEST_F(EngineTest, DirectUpdatesReturnTheirBufferThroughTheFinishedList) {
  Start();
  Picture p = Alloc(240 * 320 * 2);
  // Taken after start-up, so buffers held by the background are already out and do not disturb the
  // comparison.
  const uint32_t all = mdp_->FreeImageBuffers();
  hwdisplay::SetStalled(true);
  // Static because the callback is a lambda without captures, passed as a plain function pointer.
  // It is set to zero below so that repeated runs in one process start afresh.
  static std::atomic<int> calls{0};
  calls = 0;
  // A success adds 1 and any other result 100, so the single total of 1 checks both the number of
  // calls and their result.
  ASSERT_TRUE(mdp_->Update(Image(p, kTypeRgb565, 240, 320, 0, 0, 9),
                           [](void*, uintptr_t result) { calls += result == 1 ? 1 : 100; }, nullptr));
  // By the time this second, synchronous update returns, the graph task has dealt with the first,
  // so its callback has run.
  ASSERT_EQ(mdp_->UpdateSync(Image(p, kTypeRgb565, 240, 320, 0, 0, 9)), 1u);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(mdp_->FreeImageBuffers(), all - 2);  // both transfers still read the picture
  hwdisplay::SetStalled(false);
  WaitDmaDone();
  // The return happens on the graph task, some time after the DMA is idle. The loop is bounded, so
  // a lost buffer shows up as a failed check and not as a hang.
  for (int i = 0; i < 100000 && mdp_->FreeImageBuffers() != all; ++i) std::this_thread::yield();
  EXPECT_EQ(mdp_->FreeImageBuffers(), all);
  // Returning the buffer must not report completion a second time.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(EngineTest, StalledChipEndsInResetNotInABlockedCaller) {
  Start(240, 320, 300);
  Picture p = Alloc(32 * 32 * 3);
  MdpImage m = Image(p, kTypeRgb888, 32, 32, 0, 0, 2);
  hwdisplay::SetStalled(true);
  EXPECT_EQ(mdp_->UpdateSync(m), 0u);
  // Lets the chip run again and waits until it has settled, so that the next update does not meet
  // work left over from the stalled one.
  hwdisplay::SetStalled(false);
  hwdisplay::WaitIdle();
  EXPECT_EQ(mdp_->UpdateSync(m), 1u);
}

}  // namespace
}  // namespace mdp

namespace mdp {
namespace {

using testing::MdpFixture;
using testing::Picture;

// Hands back the path so that a call can stand inside the command line being built. The stream
// closes on return, so the data is on disk before the command runs.
std::string WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

// A file that cannot be opened gives an empty vector, which the callers' size checks catch before
// they index into it.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PeerTest : public MdpFixture {};

// Base 5-6-5, a keyed 8-8-8 picture mirrored and rotated over it and an alpha picture over
// both: the update of the top picture equals numpy/PIL's composite pixel for pixel.
TEST_F(PeerTest, RotatedKeyedAndBlendedImagesEqualThePythonReference) {
  Start();
  Picture base = Alloc(80 * 60 * 2), keyed = Alloc(40 * 30 * 3), top = Alloc(60 * 50 * 3);
  auto* b = static_cast<uint16_t*>(base.virt);
  for (uint32_t y = 0; y < 60; ++y) {
    for (uint32_t x = 0; x < 80; ++x) b[y * 80 + x] = static_cast<uint16_t>((x % 32) << 11 | (y % 64) << 5 | ((x + y) % 32));
  }
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      uint8_t* q = keyed.bytes() + (y * 40 + x) * 3;
      // Tiles of 5 x 5 pixels in diagonal stripes, one in three of them key-coloured. The pattern
      // is not symmetric from side to side, so a wrong turn or mirror moves the holes.
      const bool hole = (x / 5 + y / 5) % 3 == 0;
      q[0] = hole ? 0x08 : static_cast<uint8_t>(x * 6);
      q[1] = hole ? 0x0C : static_cast<uint8_t>(y * 8);
      // 200 in the third channel keeps every other pixel clear of the key, whose third byte is
      // 0x10.
      q[2] = hole ? 0x10 : 200;
    }
  }
  for (uint32_t i = 0; i < 60 * 50; ++i) {
    top.bytes()[i * 3] = static_cast<uint8_t>(i);
    top.bytes()[i * 3 + 1] = 255;
    top.bytes()[i * 3 + 2] = static_cast<uint8_t>(i >> 4);
  }
  MdpImage base_img = Image(base, kTypeRgb565, 80, 60, 4, 6, 6);
  MdpImage key_img = Image(keyed, kTypeRgb888, 40, 30, 20, 12, 4, kFlagKey | kFlagRotate90 | kFlagMirrorLr);
  key_img.key = 0x080C10;
  MdpImage top_img = Image(top, kTypeRgb888, 60, 50, 10, 20, 2, kFlagAlpha);
  top_img.alpha = 90;
  ASSERT_NE(mdp_->RegisterImage(base_img), 0u);
  ASSERT_NE(mdp_->RegisterImage(key_img), 0u);
  ASSERT_EQ(mdp_->UpdateSync(top_img), 1u);
  const auto screen = Screen();

  const auto dir = device_.Folder();
  // The pictures are listed from bottom to top, each with its size, position, flags, key and
  // alpha. These repeat the values set above as literals, so a change to a picture has to be made
  // in both places.
  const std::string args = std::string("/usr/bin/python3 ") + MDP_TEST_DIR "/reference_composite.py " +
                           (dir / "ref.rgb").string() + " 240 320 " +
                           WriteFile(dir / "base.raw", base.virt, 80 * 60 * 2) + ",0,80,60,4,6,0,0,0 " +
                           WriteFile(dir / "key.raw", keyed.virt, 40 * 30 * 3) + ",4,40,30,20,12,0x205,0x080C10,0 " +
                           WriteFile(dir / "top.raw", top.virt, 60 * 50 * 3) + ",4,60,50,10,20,0x100,0,90";
  ASSERT_EQ(std::system(args.c_str()), 0);
  const auto ref = ReadFile(dir / "ref.rgb");
  ASSERT_EQ(ref.size(), screen.size());
  // Only the top picture's rectangle, x 10 to 69 and y 20 to 69, was sent to the panel. The
  // registered pictures outside it are in the reference but not on the screen.
  for (uint32_t y = 20; y < 70; ++y) {
    for (uint32_t x = 10; x < 70; ++x) {
      const size_t at = (size_t{y} * 240 + x) * 3;
      ASSERT_TRUE(std::equal(&ref[at], &ref[at + 3], &screen[at])) << x << "," << y;
    }
  }
}

// Peak signal-to-noise ratio in dB over n bytes. Equal inputs would divide by zero and return 99
// instead. An error of 1 in every byte gives about 48 dB, and the 30 dB asked for below allows a
// root mean square error of about 8.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// A 176 x 144 4:2:0 picture scaled to 240 x 180 against ffmpeg's scale filter to rgb24.
TEST_F(PeerTest, ScaledYcbcrMatchesFfmpegByPsnr) {
  Start();
  const uint32_t w = 176, h = 144;
  Picture luma = Alloc(w * h), chroma = Alloc(w * h / 2);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // A diagonal ramp with a ripple across it. The sum stays between 6 and 16 + 217 + 10 = 243,
      // so the cast to a byte cannot wrap and create false edges.
      luma.bytes()[y * w + x] = static_cast<uint8_t>(16 + (x + y) * 219 / (w + h) + 10 * std::sin(x / 9.0));
    }
  }
  for (uint32_t y = 0; y < h / 2; ++y) {
    for (uint32_t x = 0; x < w / 2; ++x) {
      // Cb rises to 238 across the picture and Cr falls to 50 down it. A chroma row is w bytes
      // long, because w / 2 pairs take two bytes each.
      chroma.bytes()[y * w + 2 * x] = static_cast<uint8_t>(64 + x * 2);
      chroma.bytes()[y * w + 2 * x + 1] = static_cast<uint8_t>(192 - y * 2);
    }
  }
  MdpImage m = Image(luma, kTypeYcbcr420, w, h, 0, 0, 2, kFlagScaleFree);
  m.plane1 = chroma.phys;
  m.scaled_w = 240;
  m.scaled_h = 180;
  ASSERT_EQ(mdp_->UpdateSync(m), 1u);
  const auto screen = Screen();

  const auto dir = device_.Folder();
  std::vector<uint8_t> nv12(luma.bytes(), luma.bytes() + w * h);
  // The raw input has the luma plane followed directly by the interleaved chroma, while the engine
  // takes the two planes from separate allocations.
  nv12.insert(nv12.end(), chroma.bytes(), chroma.bytes() + w * h / 2);
  const std::string in = WriteFile(dir / "in.nv12", nv12.data(), nv12.size());
  const std::string out = (dir / "out.rgb").string();
  const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 176x144 -i " + in +
                          " -vf scale=240:180:flags=bilinear,format=rgb24 -f rawvideo " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto ref = ReadFile(out);
  ASSERT_EQ(ref.size(), 240u * 180 * 3);
  std::vector<uint8_t> ours;
  // The scaled picture is as wide as the screen but only 180 of its 320 lines high, so the first
  // 180 full rows are all of it.
  for (uint32_t y = 0; y < 180; ++y) ours.insert(ours.end(), &screen[y * 240 * 3], &screen[(y * 240 + 240) * 3]);
  // The two scalers need not use the same filter weights or rounding, so closeness is checked here
  // and not equality.
  EXPECT_GT(Psnr(ours.data(), ref.data(), ours.size()), 30.0);
}

}  // namespace
}  // namespace mdp
