// The simulated chip: address mapping, RAM allocation, a PPP pass with rotation and key, DMA2
// into the frame list, and the drop-interrupt switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include <png.h>

#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace hwdisplay {
namespace {

class ChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetChip();
    mdp_ = static_cast<uint8_t*>(MapPhysical(kMdpBase, kMdpSize));
    SetInterruptHandler([this] { ++irqs_; });
  }
  void TearDown() override { SetInterruptHandler(nullptr); }
  void W(uint32_t offset, uint32_t v) { Write32(mdp_ + offset, v); }
  uint32_t R(uint32_t offset) { return Read32(mdp_ + offset); }
  // An unscaled PPP pass of `width` x `height` pixels from `src` into RGB 8-8-8 at `out`, run to
  // its end.
  void UnscaledPass(uint32_t src, uint32_t src_type, uint32_t src_stride, uint32_t width, uint32_t height,
                    uint32_t out) {
    W(mdp::kPppSrc0, src);
    W(mdp::kPppSrcType, src_type);
    W(mdp::kPppSrcStride, src_stride);
    W(mdp::kPppSrcSize, width | height << 16);
    W(mdp::kPppScaled, width | height << 16);
    W(mdp::kPppOutAddr, out);
    W(mdp::kPppOutType, 4);
    W(mdp::kPppOutStride, width * 3);
    W(mdp::kPppOp, 0);
    W(mdp::kPppStepX, 0x10000);
    W(mdp::kPppStepY, 0x10000);
    W(mdp::kPppStart, 1);
    WaitIdle();
  }

  uint8_t* mdp_ = nullptr;
  std::atomic<int> irqs_{0};
};

TEST_F(ChipTest, MappingAndAllocation) {
  EXPECT_NE(MapPhysical(kClockBase, kClockSize), nullptr);
  EXPECT_EQ(MapPhysical(kClockBase, kClockSize + 4), nullptr);
  EXPECT_EQ(MapPhysical(0x1000, 4), nullptr);
  const uint32_t a = AllocateRam(100), b = AllocateRam(5000);
  EXPECT_EQ(a, kRamBase);
  EXPECT_EQ(b, kRamBase + 4096);
  EXPECT_EQ(PhysicalOf(MapPhysical(b, 5000)), b);
  FreeRam(a);
  EXPECT_EQ(AllocateRam(4096), a);
  EXPECT_EQ(AllocateRam(kRamSize), 0u);
  EXPECT_FALSE(IsRamRange(kRamBase + kRamSize - 4, 8));
}

TEST_F(ChipTest, AnAliasViewShowsTheSameRam) {
  const uint32_t block = AllocateRam(8192);
  auto* ram = static_cast<uint8_t*>(MapPhysical(block, 8192));
  auto* alias = static_cast<uint8_t*>(MapRamAlias(block, 8192));
  ASSERT_NE(alias, nullptr);
  EXPECT_NE(alias, ram);
  alias[5000] = 0xA5;
  EXPECT_EQ(ram[5000], 0xA5);
  ram[7] = 0x3C;
  EXPECT_EQ(alias[7], 0x3C);
  EXPECT_EQ(MapRamAlias(block + 1, 4096), nullptr) << "not on a page";
  EXPECT_EQ(MapRamAlias(kRamBase + kRamSize - 4096, 8192), nullptr) << "past RAM";
  UnmapViewOfFile(alias);
}

TEST_F(ChipTest, AReservedWindowIsNeverHandedOut) {
  const uint32_t window = kRamBase + 0x100000;
  ASSERT_TRUE(ReserveRam(window, 0x100000));
  EXPECT_FALSE(ReserveRam(window + 0x80000, 4096)) << "already taken";
  EXPECT_FALSE(ReserveRam(window + 1, 4096)) << "not on a page";
  for (int i = 0; i < 100; ++i) {
    const uint32_t block = AllocateRam(4096 * 3);  // 1.2 MB in all: some land above
    ASSERT_NE(block, 0u);
    EXPECT_TRUE(block + 4096 * 3 <= window || block >= window + 0x100000) << std::hex << block;
  }
  const uint32_t first = AllocateRam(4096);
  FreeRam(window);
  EXPECT_EQ(AllocateRam(0x100000), window) << "freed, the window is RAM again";
  EXPECT_NE(first, 0u);
}

TEST_F(ChipTest, PppRotatesKeysAndRaisesBit0) {
  // 2 x 1 RGB 8-8-8 source: red, key colour green; rotated 90 into a 1 x 2 output.
  const uint32_t src = AllocateRam(4096), out = AllocateRam(4096);
  uint8_t* s = static_cast<uint8_t*>(MapPhysical(src, 6));
  const uint8_t pixels[] = {255, 0, 0, 0, 255, 0};
  std::memcpy(s, pixels, 6);
  std::memset(MapPhysical(out, 4096), 0x11, 4096);
  W(mdp::kIntrEnable, 0x183F);
  W(mdp::kPppSrc0, src);
  W(mdp::kPppSrcType, 4);
  W(mdp::kPppSrcStride, 6);
  W(mdp::kPppSrcSize, 2 | 1 << 16);
  W(mdp::kPppScaled, 2 | 1 << 16);
  W(mdp::kPppOutAddr, out);
  W(mdp::kPppOutType, 4);
  W(mdp::kPppOutStride, 3);
  W(mdp::kPppOp, mdp::kOpRotate90 | mdp::kOpKey);
  W(mdp::kPppKey, 0x00FF00);
  W(mdp::kPppStepX, 0x10000);
  W(mdp::kPppStepY, 0x10000);
  W(mdp::kPppStart, 1);
  WaitIdle();
  const uint8_t* o = static_cast<uint8_t*>(MapPhysical(out, 6));
  EXPECT_EQ(o[0], 255);
  EXPECT_EQ(o[1], 0);
  EXPECT_EQ(o[3], 0x11);  // keyed pixel left the background
  EXPECT_EQ(R(mdp::kIntrStatus), kIrqPppDone);
  EXPECT_EQ(irqs_.load(), 1);
  W(mdp::kIntrClear, kIrqPppDone);
  EXPECT_EQ(R(mdp::kIntrStatus), 0u);
}

// A scaled pass filters with the loaded X bank: each coefficient set gives its own filter; a
// bank without usable taps falls back to linear weights.
TEST_F(ChipTest, TheLoadedCoefficientSetIsTheFilterOfAScaledPass) {
  const uint32_t src = AllocateRam(4096), out = AllocateRam(4096);
  const uint8_t pixels[] = {0, 0, 0, 255, 255, 255};
  std::memcpy(MapPhysical(src, 6), pixels, 6);
  const auto pass = [&] {
    W(mdp::kPppSrc0, src);
    W(mdp::kPppSrcType, 4);
    W(mdp::kPppSrcStride, 6);
    W(mdp::kPppSrcSize, 2 | 1 << 16);
    W(mdp::kPppScaled, 8 | 1 << 16);
    W(mdp::kPppOutAddr, out);
    W(mdp::kPppOutType, 4);
    W(mdp::kPppOutStride, 24);
    W(mdp::kPppOp, 0);
    W(mdp::kPppStepX, 0x2000);  // an eighth of a pixel per output pixel
    W(mdp::kPppStepY, 0x10000);
    W(mdp::kPppStart, 1);
    WaitIdle();
    std::vector<int> reds;
    const uint8_t* o = static_cast<uint8_t*>(MapPhysical(out, 24));
    for (int i = 0; i < 8; ++i) reds.push_back(o[3 * i]);
    return reds;
  };
  const auto load = [&](const std::function<int(int)>& next) {
    for (uint32_t i = 0; i < mdp::kScaleEntries; ++i) {
      W(mdp::kScaleLatch, mdp::ScaleWord(0, next(static_cast<int>(i))));
      W(mdp::kScaleBankX + 4 * i, mdp::ScaleWord(511 - next(static_cast<int>(i)), 0));
    }
  };
  // No bank loaded: linear weights in 1/256.
  EXPECT_EQ(pass(), (std::vector<int>{0, 32, 64, 96, 128, 159, 191, 223}));
  // A step filter: the nearer pixel only.
  load([](int i) { return i < 16 ? 0 : 511; });
  EXPECT_EQ(pass(), (std::vector<int>{0, 0, 0, 0, 255, 255, 255, 255}));
  // A linear set gives (nearly) the linear weights back.
  load([](int i) { return (511 * i + 16) / 32; });
  const auto linear = pass();
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(linear[static_cast<std::size_t>(i)], 32 * i, 1) << i;
  // Negative or zero-gain taps are no usable filter.
  for (uint32_t i = 0; i < mdp::kScaleEntries; ++i) {
    W(mdp::kScaleLatch, mdp::ScaleWord(0, -5));
    W(mdp::kScaleBankX + 4 * i, mdp::ScaleWord(0, 0));
  }
  EXPECT_EQ(pass(), (std::vector<int>{0, 32, 64, 96, 128, 159, 191, 223}));
}

// YCbCr to RGB takes every one of the nine coefficients, the three biases and the limits: a
// 4:2:2 pair (Y0 Cb Y1 Cr) through a matrix with no zero in it.
TEST_F(ChipTest, EveryMatrixCoefficientTakesPartInTheConversion) {
  const int32_t m[9] = {600, 100, 300, 500, -100, -200, 400, 200, 100};
  const int32_t bias[3] = {16, 128, 128}, limits[4] = {16, 235, 16, 240};
  for (uint32_t i = 0; i < 9; ++i) W(mdp::kYuvToRgb + 4 * i, static_cast<uint32_t>(m[i]));
  for (uint32_t i = 0; i < 3; ++i) W(mdp::kBias + 4 * i, static_cast<uint32_t>(bias[i]));
  for (uint32_t i = 0; i < 4; ++i) W(mdp::kLimits + 4 * i, static_cast<uint32_t>(limits[i]));
  const uint32_t src = AllocateRam(4096), out = AllocateRam(4096);
  const uint8_t pair[] = {100, 90, 250, 160};  // Y1 above the luma limit
  std::memcpy(MapPhysical(src, 4), pair, 4);
  UnscaledPass(src, 6, 4, 2, 1, out);
  const uint8_t* o = static_cast<uint8_t*>(MapPhysical(out, 6));
  auto c = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>((v + 256) >> 9, 0, 255)); };
  const int cb = 90 - 128, cr = 160 - 128;
  for (int px = 0; px < 2; ++px) {
    const int y = (px == 0 ? 100 : 235) - 16;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(o[3 * px + ch], c(m[3 * ch] * y + m[3 * ch + 1] * cb + m[3 * ch + 2] * cr)) << px << "," << ch;
    }
  }
}

// A pass of equal size copies its pixels as they are, even under a loaded bank whose first
// phase would mix in the neighbour.
TEST_F(ChipTest, EqualSizeCopiesThePixelsUnderALoadedFilter) {
  for (uint32_t i = 0; i < mdp::kScaleEntries; ++i) {
    W(mdp::kScaleLatch, mdp::ScaleWord(0, 255));
    W(mdp::kScaleBankX + 4 * i, mdp::ScaleWord(256, 0));
    W(mdp::kScaleLatch, mdp::ScaleWord(0, 255));
    W(mdp::kScaleBankY + 4 * i, mdp::ScaleWord(256, 0));
  }
  const uint32_t src = AllocateRam(4096), out = AllocateRam(4096);
  const uint8_t pixels[] = {0, 10, 20, 200, 210, 220, 40, 50, 60, 90, 100, 110};  // 2 x 2 RGB
  std::memcpy(MapPhysical(src, 12), pixels, 12);
  UnscaledPass(src, 4, 6, 2, 2, out);
  const uint8_t* o = static_cast<uint8_t*>(MapPhysical(out, 12));
  EXPECT_EQ(std::vector<uint8_t>(o, o + 12), std::vector<uint8_t>(pixels, pixels + 12));
}

TEST_F(ChipTest, Dma2HandsLinesToTheSinkAndDropSwitchSwallowsTheBit) {
  const uint32_t buf = AllocateRam(4096);
  uint8_t* b = static_cast<uint8_t*>(MapPhysical(buf, 8));
  b[0] = 0x00; b[1] = 0xF8;  // 5-6-5 red
  b[2] = 0x1F; b[3] = 0x00;  // blue
  W(mdp::kIntrEnable, 0x183F);
  W(mdp::kDma2Config, 0x302140 | 0x4000);
  W(mdp::kDma2Addr, buf);
  W(mdp::kDma2Stride, 4);
  W(mdp::kDma2Size, 2 | 1 << 16);
  DropInterrupts(1);
  W(mdp::kDma2Start, 1);
  WaitIdle();
  EXPECT_EQ(R(mdp::kIntrStatus), 0u);
  EXPECT_EQ(irqs_.load(), 0);
  W(mdp::kDma2Start, 1);
  WaitIdle();
  EXPECT_EQ(R(mdp::kIntrStatus), kIrqDma2Done);
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].width, 2u);
  EXPECT_EQ(frames[1].rgb, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
  const auto log = WriteLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().phys, kMdpBase + mdp::kDma2Start);
}

// The display memory is the device's: a block this process allocates is filled by another
// process, and the block that process allocates is taken here too.
TEST(SharedMemoryTest, PicturesAndBlocksAreSharedWithAnotherProcess) {
  platform::testing::TestDevice device;
  ResetChip();
  const uint32_t mine = AllocateRam(4096);
  ASSERT_EQ(mine, kRamBase);
  const std::u16string command = u"0x10000000";
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcess(u"\\Windows\\display_peer.exe", command.c_str(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, nullptr, &info));
  platform::UniqueHandle process(info.hProcess);
  CloseHandle(info.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
  DWORD page = 0xDEAD;
  GetExitCodeProcess(process.get(), &page);
  EXPECT_EQ(page, 1u);  // the page after this process's block
  const auto* bytes = static_cast<const uint8_t*>(MapPhysical(mine, 4096));
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0xA5 ^ (i & 0xFF)) << i;
  // The peer ended without freeing its block: the next allocation takes it back.
  EXPECT_EQ(AllocateRam(4096), kRamBase + 4096);
  ResetChip();
}

TEST_F(ChipTest, CaptureIsAPngOfTheFrame) {
  Frame f;
  f.width = 3;
  f.height = 2;
  f.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::string path = ::testing::TempDir() + "/capture.png";
  ASSERT_TRUE(WritePng(f, path));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(back, f.rgb);
  f.rgb.pop_back();
  EXPECT_FALSE(WritePng(f, path));
}

}  // namespace
}  // namespace hwdisplay
