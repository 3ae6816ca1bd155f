// Video displays: results of the display exports, drawing onto the device screen through the
// surfaces (straight, scaled, mirrored), surface failures, the mute picture and overlay icons
// with blink and stay time on the manual clock.
#include <cstring>

#include "media/codec/frameforge/tests/fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/display/surface.h"
#include "platform/media/imaging.h"

namespace frameforge::testing {
namespace {

namespace pd = platform::display;

// A QCIF picture: left half (Y, U, V) = a, right half = b.
std::vector<uint8_t> TwoHalves(const uint8_t a[3], const uint8_t b[3]) {
  std::vector<uint8_t> p(kQcifPicture);
  for (uint32_t y = 0; y < kQcifHeight; ++y) {
    for (uint32_t x = 0; x < kQcifWidth; ++x) p[y * kQcifWidth + x] = x < kQcifWidth / 2 ? a[0] : b[0];
  }
  uint8_t* u = p.data() + kQcifWidth * kQcifHeight;
  uint8_t* v = u + kQcifWidth * kQcifHeight / 4;
  for (uint32_t y = 0; y < kQcifHeight / 2; ++y) {
    for (uint32_t x = 0; x < kQcifWidth / 2; ++x) {
      const bool left = x < kQcifWidth / 4;
      u[y * (kQcifWidth / 2) + x] = left ? a[1] : b[1];
      v[y * (kQcifWidth / 2) + x] = left ? a[2] : b[2];
    }
  }
  return p;
}

constexpr uint8_t kRed[3] = {81, 90, 240};
constexpr uint8_t kBlue[3] = {41, 240, 110};

uint16_t Rgb565Of(const uint8_t yuv[3]) {
  std::vector<uint8_t> p(16 * 16 * 3 / 2);
  std::memset(p.data(), yuv[0], 256);
  std::memset(p.data() + 256, yuv[1], 64);
  std::memset(p.data() + 320, yuv[2], 64);
  std::vector<uint8_t> rgb(16 * 16 * 2);
  EXPECT_TRUE(platform::media::Yuv420ToRgb565(platform::media::ContiguousYuv(p.data(), 16, 16),
                                              rgb.data()));
  uint16_t pixel;
  std::memcpy(&pixel, &rgb[(8 * 16 + 8) * 2], 2);
  return pixel;
}

// Within one step of 5 or 6 bits per channel.
bool Near565(uint16_t a, uint16_t b) {
  auto close = [](int x, int y, int tolerance) { return std::abs(x - y) <= tolerance; };
  return close(a >> 11, b >> 11, 1) && close((a >> 5) & 0x3F, (b >> 5) & 0x3F, 2) &&
         close(a & 0x1F, b & 0x1F, 1);
}

class DisplayTest : public FrameforgeTest {
 protected:
  void Show(void* display, const std::vector<uint8_t>& picture) {
    StoreSlot(static_cast<DisplayHandle*>(display), picture.data(),
              static_cast<uint32_t>(picture.size()), SlotKind::kVideo);
    DrawSlot(static_cast<DisplayHandle*>(display), SlotKind::kVideo);
  }
  static uint16_t At(int x, int y) { return pd::DeviceScreen().Pixel(x, y); }
};

TEST_F(DisplayTest, ExportResults) {
  void* display = nullptr;
  EXPECT_EQ(VT_CreateVideoDisplayEx(nullptr, DISP_FAR, 0, parent_), VT_INVALID_PARAM);
  EXPECT_EQ(VT_DestroyVideoDisplay(nullptr), VT_INVALID_PARAM);
  tagDisplayArea area{100, 80, 20, 30, 0, 1};
  EXPECT_EQ(VT_SetDisplayArea(nullptr, &area), VT_INVALID_PARAM);
  EXPECT_EQ(VT_ShowHideDisplay(nullptr, 1), VT_INVALID_PARAM);
  EXPECT_EQ(VT_GetDisplayArea(nullptr, &area), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetMuteVideo(nullptr, 1, nullptr), VT_FAILED);
  EXPECT_EQ(VT_CommitIconArray(nullptr, 1), VT_FAILED);
  EXPECT_EQ(MID_SetDisFPS(nullptr, 5), VT_INVALID_PARAM);

  ASSERT_EQ(VT_CreateVideoDisplayEx(&display, DISP_FAR, 0, parent_), VT_SUCCESS);
  EXPECT_EQ(VT_SetDisplayArea(display, nullptr), VT_INVALID_PARAM);
  tagDisplayArea empty{0, 80, 0, 0, 0, 1};
  EXPECT_EQ(VT_SetDisplayArea(display, &empty), VT_INVALID_PARAM);
  MoveWindow(parent_, 10, 20, 240, 300, FALSE);
  ASSERT_EQ(VT_SetDisplayArea(display, &area), VT_SUCCESS);
  tagDisplayArea read{};
  ASSERT_EQ(VT_GetDisplayArea(display, &read), VT_SUCCESS);
  EXPECT_EQ(read.width, 100);
  EXPECT_EQ(read.height, 80);
  EXPECT_EQ(read.x, 20);
  EXPECT_EQ(read.y, 30);
  EXPECT_EQ(read.bShow, 1);
  // The child window sits at the area, in the parent's coordinates.
  RECT child{};
  ASSERT_TRUE(GetWindowRect(static_cast<DisplayHandle*>(display)->window, &child));
  EXPECT_EQ(child.right - child.left, 100);
  EXPECT_EQ(child.bottom - child.top, 80);
  EXPECT_EQ(VT_ShowHideDisplay(display, 0), VT_SUCCESS);
  ASSERT_EQ(VT_GetDisplayArea(display, &read), VT_SUCCESS);
  EXPECT_EQ(read.bShow, 0);
  uint32_t fps = 0;
  EXPECT_EQ(MID_GetDisFPS(display, &fps), VT_SUCCESS);
  EXPECT_EQ(fps, 10u);
  EXPECT_EQ(VT_DestroyVideoDisplay(display), VT_SUCCESS);
  // A freed handle counts as none.
  EXPECT_EQ(VT_DestroyVideoDisplay(display), VT_INVALID_PARAM);
  EXPECT_EQ(VT_ShowHideDisplay(display, 1), VT_INVALID_PARAM);
}

TEST_F(DisplayTest, PictureReachesTheScreenStraightScaledAndMirrored) {
  void* far = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 32, 40, 0, 1});
  Show(far, TwoHalves(kRed, kBlue));
  EXPECT_TRUE(Near565(At(32 + 10, 40 + 10), Rgb565Of(kRed)));
  EXPECT_TRUE(Near565(At(32 + 170, 40 + 140), Rgb565Of(kBlue)));
  EXPECT_EQ(At(31, 40), 0);
  EXPECT_EQ(At(32 + 176, 40), 0);
  EXPECT_EQ(At(32, 40 + 144), 0);

  // Width 178 draws 180 columns (a multiple of 4).
  pd::testing::Reset();
  tagDisplayArea wide{178, 100, 0, 200, 0, 1};
  ASSERT_EQ(VT_SetDisplayArea(far, &wide), VT_SUCCESS);
  Show(far, TwoHalves(kRed, kRed));
  EXPECT_TRUE(Near565(At(179, 250), Rgb565Of(kRed)));
  EXPECT_EQ(At(180, 250), 0);
  EXPECT_EQ(At(5, 300), 0);

  // A hidden display draws nothing.
  pd::testing::Reset();
  ASSERT_EQ(VT_ShowHideDisplay(far, 0), VT_SUCCESS);
  Show(far, TwoHalves(kRed, kRed));
  EXPECT_EQ(pd::testing::BlitCount(), 0);
}

TEST_F(DisplayTest, MirrorOnlyForTheInnerCameraOnTheNearDisplay) {
  void* far = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  EXPECT_EQ(VT_SetMirrorDisplay(far, 1), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetMirrorDisplay(nullptr, 1), VT_INVALID_PARAM);
  void* near = MakeDisplay(DISP_NEAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  EXPECT_EQ(VT_SetMirrorDisplay(near, 1), VT_FAILED);  // no camera
  TearDown();
  SetUp();
  near = StartCamera(1);
  EXPECT_EQ(VT_SetMirrorDisplay(near, 1), VT_FAILED);  // outer camera
  TearDown();
  SetUp();
  near = StartCamera(2);
  ASSERT_EQ(VT_SetMirrorDisplay(near, 1), VT_SUCCESS);
  VT_EndCamera();  // the near drawing thread stays out of the way
  pd::testing::Reset();
  Show(near, TwoHalves(kRed, kBlue));
  EXPECT_TRUE(Near565(At(10, 10), Rgb565Of(kBlue)));
  EXPECT_TRUE(Near565(At(170, 10), Rgb565Of(kRed)));
  ASSERT_EQ(VT_SetMuteVideo(near, 1, nullptr), VT_SUCCESS);
  ASSERT_EQ(VT_BeginCamera(near), VT_SUCCESS);
  EXPECT_EQ(VT_SetMirrorDisplay(near, 0), VT_FAILED);  // mute video
}

TEST_F(DisplayTest, SurfaceFailuresAreRetriedOrRecovered) {
  // A primary surface that already exists is retried every 150 ms.
  pd::testing::InjectPrimaryExists(2);
  void* far = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
  Show(far, TwoHalves(kRed, kRed));
  EXPECT_EQ(pd::testing::BlitCount(), 1);
  // A lost primary is restored at the next draw.
  pd::testing::InjectPrimaryLost();
  pd::DeviceScreen().Fill(0);
  Show(far, TwoHalves(kBlue, kBlue));
  EXPECT_TRUE(Near565(At(50, 50), Rgb565Of(kBlue)));
  // A refused blit skips the picture; the next one draws.
  pd::testing::InjectBltFailure(static_cast<int32_t>(0x88760091u), 1);
  Show(far, TwoHalves(kRed, kRed));
  EXPECT_TRUE(Near565(At(50, 50), Rgb565Of(kBlue)));
  Show(far, TwoHalves(kRed, kRed));
  EXPECT_TRUE(Near565(At(50, 50), Rgb565Of(kRed)));
  // Without video memory the offscreen surface is made in system memory.
  pd::testing::SetCaps(0);
  void* second = MakeDisplay(DISP_NEAR, tagDisplayArea{88, 72, 150, 200, 0, 1});
  Show(second, TwoHalves(kBlue, kBlue));
  EXPECT_TRUE(Near565(At(160, 210), Rgb565Of(kBlue)));
  // Destroying one display leaves the other drawing.
  ASSERT_EQ(VT_DestroyVideoDisplay(second), VT_SUCCESS);
  displays_.pop_back();
  Show(far, TwoHalves(kBlue, kBlue));
  EXPECT_TRUE(Near565(At(50, 50), Rgb565Of(kBlue)));
}

TEST_F(DisplayTest, MuteFreezesThePictureOrShowsAnImage) {
  void* near = StartCamera(1);
  ASSERT_EQ(Camera().deliver(1), 1);
  const auto frozen = SlotOf(near);
  ASSERT_EQ(VT_SetMuteVideo(near, 1, nullptr), VT_SUCCESS);
  EXPECT_TRUE(MuteVideoOn());
  EXPECT_EQ(CurrentSlot(), SlotKind::kMute);
  ASSERT_EQ(Camera().deliver(2), 2);
  EXPECT_NE(SlotOf(near), frozen);
  EXPECT_EQ(SlotOf(near, SlotKind::kMute), frozen);

  // An image: a PNG of one colour becomes the mute picture. It is drawn on a screen of its
  // own: the near drawing thread keeps drawing on the device screen meanwhile.
  pd::Screen red(pd::DeviceScreen().width(), pd::DeviceScreen().height());
  red.Fill(0xF800);
  const auto png = Scratch("mute.png");
  ASSERT_TRUE(red.WritePng(png));
  std::filesystem::create_directories(platform::Device::Current().FileRoot() / "Images");
  std::filesystem::copy_file(png, platform::Device::Current().FileRoot() / "Images" / "mute.png",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(VT_SetMuteVideo(near, 1, u"\\Images\\mute.png"), VT_SUCCESS);
  const auto image = SlotOf(near, SlotKind::kMute);
  ASSERT_EQ(image.size(), kSlotBytes);
  EXPECT_NEAR(image[0], 82, 3);                               // Y of red
  EXPECT_NEAR(image[kQcifWidth * kQcifHeight + 10], 90, 3);   // U
  EXPECT_NEAR(image[kQcifWidth * kQcifHeight * 5 / 4], 240, 3);  // V

  // A missing file freezes the camera picture instead.
  ASSERT_EQ(VT_SetMuteVideo(near, 1, u"\\Images\\none.png"), VT_SUCCESS);
  EXPECT_EQ(SlotOf(near, SlotKind::kMute), SlotOf(near));
}

// ---- icons --------------------------------------------------------------------------------

class IconTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    display_ = MakeDisplay(DISP_FAR, tagDisplayArea{176, 144, 0, 0, 0, 1});
    image_.assign(8 * 8 * 3, 0);
    for (size_t i = 0; i < image_.size(); i += 3) image_[i + 1] = 255;  // green
    mask_.assign(8 * 8, 1);
  }
  tagIconData Icon(int x, int y) {
    return tagIconData{8, 8, image_.data(), 24, mask_.data(), 8, x, y};
  }
  // Draws once; true when the icon's green shows at (x, y) of the screen.
  bool DrawnAt(int x, int y) {
    Show(display_, TwoHalves(kRed, kRed));
    return At(x, y) == 0x07E0;
  }

  void* display_ = nullptr;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> mask_;
};

TEST_F(IconTest, IndexAndHandleChecks) {
  tagIconData icon = Icon(0, 0);
  EXPECT_EQ(VT_SetIcon(display_, 0, &icon), VT_FAILED);  // no array yet
  ASSERT_EQ(VT_CommitIconArray(display_, 2), VT_SUCCESS);
  EXPECT_EQ(VT_SetIcon(display_, 2, &icon), VT_FAILED);  // index equal to the count
  EXPECT_EQ(VT_SetIcon(nullptr, 0, &icon), VT_FAILED);
  EXPECT_EQ(VT_SetIconFlick(display_, 2, 1), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetIconStayTime(display_, -1, 1), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetIconShow(display_, 5, 1), VT_INVALID_PARAM);
  EXPECT_EQ(VT_SetIconShow(nullptr, 0, 1), VT_FAILED);
  EXPECT_EQ(VT_SetIcon(display_, 1, &icon), VT_SUCCESS);
  // Shrinking the count keeps the entries; growing it again brings them back.
  ASSERT_EQ(VT_CommitIconArray(display_, 1), VT_SUCCESS);
  EXPECT_EQ(VT_SetIconShow(display_, 1, 1), VT_INVALID_PARAM);
  ASSERT_EQ(VT_CommitIconArray(display_, 3), VT_SUCCESS);
  EXPECT_TRUE(static_cast<DisplayHandle*>(display_)->icons[1].show);
  EXPECT_FALSE(static_cast<DisplayHandle*>(display_)->icons[2].show);
}

TEST_F(IconTest, IconIsBlendedAtItsPlaceAndHidden) {
  ASSERT_EQ(VT_CommitIconArray(display_, 1), VT_SUCCESS);
  tagIconData icon = Icon(20, 11);  // y counts from 1: top row 10
  ASSERT_EQ(VT_SetIcon(display_, 0, &icon), VT_SUCCESS);
  EXPECT_TRUE(DrawnAt(20, 10));
  EXPECT_TRUE(DrawnAt(27, 17));
  EXPECT_FALSE(DrawnAt(28, 17));
  EXPECT_FALSE(DrawnAt(20, 9));
  ASSERT_EQ(VT_SetIconShow(display_, 0, 0), VT_SUCCESS);
  EXPECT_FALSE(DrawnAt(20, 10));
  // Transparent mask pixels keep the picture.
  mask_.assign(mask_.size(), 0);
  ASSERT_EQ(VT_SetIcon(display_, 0, &icon), VT_SUCCESS);
  EXPECT_FALSE(DrawnAt(20, 10));
}

TEST_F(IconTest, BlinkShowsTwentyOneOfEveryFortyOneDraws) {
  ASSERT_EQ(VT_CommitIconArray(display_, 1), VT_SUCCESS);
  tagIconData icon = Icon(0, 0);
  ASSERT_EQ(VT_SetIcon(display_, 0, &icon), VT_SUCCESS);
  ASSERT_EQ(VT_SetIconFlick(display_, 0, 1), VT_SUCCESS);
  std::string seen;
  for (int draw = 1; draw <= 82; ++draw) seen += DrawnAt(2, 2) ? 'x' : '.';
  const std::string expected = std::string(20, 'x') + std::string(20, '.') +
                               std::string(21, 'x') + std::string(20, '.') + "x";
  EXPECT_EQ(seen, expected);
}

TEST_F(IconTest, StayTimeEndsTheIconAfterItsSeconds) {
  platform::ManualClock clock;
  clock.Advance(1000);
  ASSERT_EQ(VT_CommitIconArray(display_, 1), VT_SUCCESS);
  tagIconData icon = Icon(0, 0);
  ASSERT_EQ(VT_SetIcon(display_, 0, &icon), VT_SUCCESS);
  ASSERT_EQ(VT_SetIconStayTime(display_, 0, 3), VT_SUCCESS);
  clock.Advance(500);
  EXPECT_TRUE(DrawnAt(2, 2));  // first drawn now
  clock.Advance(3000);
  EXPECT_TRUE(DrawnAt(2, 2));  // exactly 3000 ms: still there
  clock.Advance(1);
  EXPECT_FALSE(DrawnAt(2, 2));
  EXPECT_FALSE(static_cast<DisplayHandle*>(display_)->icons[0].show);
  clock.Advance(10000);
  EXPECT_FALSE(DrawnAt(2, 2));
}

}  // namespace
}  // namespace frameforge::testing
