// The SVG view over the player stand-in (\Windows\SvgPlayer.dll over librsvg): a drawing shown
// equals rsvg-convert's by PSNR, panning stops at the summed limit, a refused document shows
// nothing, and without the player every step fails.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "messaging/voicemail/text/svg_view.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/screen/screen.h"

namespace messaging::voicemail::testing {
namespace {

// Shows a small drawing in a view window and judges it by its pixels: window and reference each go
// from PNG through PPM to a list of colours, and Psnr turns the difference into one number. A
// document passes through Open, Play, Pause and Close, and the tests check the state after these
// steps as well as the -1 for a step that is not possible. Panning is driven by mouse messages and
// checked three ways: in the view, in the player and in the picture.
constexpr char kDrawing[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='80'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='#ff8800'/><stop offset='1' stop-color='#0044cc'/>"
    "</linearGradient></defs>"
    "<rect x='5' y='5' width='60' height='40' fill='url(#g)'/>"
    "<circle cx='70' cy='50' r='22' fill='#22aa44' fill-opacity='0.7' stroke='black' stroke-width='2'/>"
    "<path d='M10 70 L40 55 L90 75 Z' fill='none' stroke='#cc0000' stroke-width='3'/></svg>";

// Each test makes its view as a local, so the view is gone before the parent window held here.
class SvgViewTest : public EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    Link("SvgPlayer.dll", "SvgPlayer.dll");
    ASSERT_TRUE(parent_.Create(u"SvgParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                               reinterpret_cast<HBRUSH>(-1)));
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test opens it.
    std::ofstream(FileRoot() / "drawing.svg") << kDrawing;
  }
  // Pixels (0xRRGGBB) of a PNG, through ImageMagick's PPM.
  std::vector<uint32_t> Pixels(const std::filesystem::path& png) {
    const std::filesystem::path ppm = png.string() + ".ppm";
    int status = 0;
    const std::string out =
        platform::testing::RunCommand("convert '" + png.string() + "' -depth 8 '" + ppm.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    // Skips the single whitespace byte after the PPM header. Left in, it would shift every colour
    // by one byte.
    in.get();
    std::vector<uint32_t> pixels;
    // If the file could not be read, width and height are still 0 and the list stays empty, which
    // Psnr rates as 0.
    for (int i = 0; i < width * height; ++i) {
      unsigned char rgb[3] = {};
      in.read(reinterpret_cast<char*>(rgb), 3);
      // Bytes FF, 88, 00 become 0xFF8800.
      pixels.push_back((uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2]);
    }
    return pixels;
  }
  // Higher means more alike. Lists of different length, or empty ones, give 0 and so fail a check
  // for a minimum.
  static double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      for (int shift : {0, 8, 16}) {
        const double d = static_cast<double>((a[i] >> shift) & 0xFF) - static_cast<double>((b[i] >> shift) & 0xFF);
        sum += d * d;
      }
    }
    // Averaged over three channels per pixel. If every channel is off by 1, the mean is 1 and the
    // result about 48 dB.
    const double mse = sum / static_cast<double>(a.size() * 3);
    // Equal pictures would divide by zero, so they get a fixed value above the limits used here.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  // Writes the same file on each call, so only the latest picture stays on disk.
  std::vector<uint32_t> Shown(HWND view) {
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_TRUE(platform::ui::WindowPng(view, &png, &error)) << error;
    const std::filesystem::path file = root_ / "shown.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return Pixels(file);
  }

  WndBase parent_;
};

TEST_F(SvgViewTest, ADrawingShownEqualsRsvgConvert) {
  // The rectangle is 100 by 80, the drawing's own size, so no scaling enters the comparison.
  SvgView view(parent_.hwnd(), RECT{20, 30, 120, 110}, RGB(255, 255, 255));
  ASSERT_EQ(view.Open(u"\\drawing.svg", 0), 0);
  EXPECT_EQ(view.state(), SvgView::kOpen);
  ASSERT_EQ(view.Play(), 0);
  EXPECT_EQ(view.state(), SvgView::kPlaying);
  ASSERT_NE(view.hwnd(), nullptr);
  int status = 0;
  const std::filesystem::path reference = root_ / "reference.png";
  // Background and size must match the view's, or the difference would come from the setup and not
  // from the drawing.
  const std::string out = platform::testing::RunCommand(
      "rsvg-convert -b white -w 100 -h 80 -o '" + reference.string() + "' '" + (FileRoot() / "drawing.svg").string() +
          "' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<uint32_t> shown = Shown(view.hwnd());
  ASSERT_EQ(shown.size(), 100u * 80u);
  // 40 dB allows a mean squared error of about 6.5, enough for rounding at edges but not for a
  // missing shape.
  EXPECT_GT(Psnr(shown, Pixels(reference)), 40.0);
  // A white picture would not pass: the drawing is there.
  EXPECT_LT(Psnr(shown, std::vector<uint32_t>(shown.size(), 0xFFFFFF)), 20.0);
  EXPECT_EQ(view.Pause(), 0);
  EXPECT_EQ(view.state(), SvgView::kPaused);
  EXPECT_EQ(view.Pause(), -1);  // only when playing
  view.Close();
  EXPECT_EQ(view.state(), SvgView::kClosed);
  EXPECT_EQ(view.hwnd(), nullptr);
  EXPECT_NE(view.player(), nullptr);  // the player stays for the next document
}

TEST_F(SvgViewTest, PanningStopsOnceTheSummedOffsetWouldPassTheLimit) {
  SvgView view(parent_.hwnd(), RECT{0, 0, 100, 80}, RGB(255, 255, 255));
  ASSERT_EQ(view.Open(u"\\drawing.svg", 0), 0);
  ASSERT_EQ(view.Play(), 0);
  view.SetPanMode(true);
  // Starts the drag at (0, 0). Moves pan by the distance from the previous point.
  SendMessage(view.hwnd(), 0x201, 1, MAKELPARAM(0, 0));
  // Moves far outside the window reach the view as 16-bit coordinates.
  SendMessage(view.hwnd(), 0x200, 1, MAKELPARAM(6000, 0));
  EXPECT_EQ(view.pan_x(), 6000);
  // 6000 + 4000 = 10000 is still accepted: the limit itself is allowed.
  SendMessage(view.hwnd(), 0x200, 1, MAKELPARAM(10000, 0));
  EXPECT_EQ(view.pan_x(), 10000);
  SendMessage(view.hwnd(), 0x200, 1, MAKELPARAM(10001, 0));  // would pass 10000
  EXPECT_EQ(view.pan_x(), 10000);
  // The refused move must not become the new starting point: from 10001 this one would count as -1
  // and leave 9999, while the player is expected to report 10000 below. The y value -3 travels as
  // a 16-bit word and has to be read back with its sign.
  SendMessage(view.hwnd(), 0x200, 1, MAKELPARAM(static_cast<WORD>(10000), static_cast<WORD>(-3)));
  EXPECT_EQ(view.pan_y(), -3);
  int32_t dx = 0, dy = 0;
  using GetPan = int32_t (*)(void*, int32_t*, int32_t*);
  // Asks the player itself, since the view's own count would look right even if the offset never
  // reached the player.
  auto get_pan = reinterpret_cast<GetPan>(GetProcAddress(VKD_Global::GetGlobal()->svg_player, "ZV_GetPan"));
  ASSERT_NE(get_pan, nullptr);
  ASSERT_EQ(get_pan(view.player(), &dx, &dy), 0);
  EXPECT_EQ(dx, 10000);
  EXPECT_EQ(dy, -3);
  // The drawing has moved out of the window: it shows the white canvas.
  const std::vector<uint32_t> shown = Shown(view.hwnd());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 0xFFFFFFu), static_cast<long>(shown.size()));
  // Button up ends the drag: a later move pans nothing.
  SendMessage(view.hwnd(), 0x202, 0, MAKELPARAM(0, 0));
  SendMessage(view.hwnd(), 0x200, 0, MAKELPARAM(5, 5));
  // Had the drag gone on from x = 10000 to 5, the sum would now be 5.
  EXPECT_EQ(view.pan_x(), 10000);
}

TEST_F(SvgViewTest, ARefusedDocumentShowsNothing) {
  // Ends in the middle of a tag, so it is not well-formed XML.
  std::ofstream(FileRoot() / "bad.svg") << "<svg xmlns='http://www.w3.org/2000/svg'><rect";
  SvgView view(parent_.hwnd(), RECT{0, 0, 50, 50}, RGB(255, 255, 255));
  EXPECT_EQ(view.Open(u"", 0), -1);
  EXPECT_EQ(view.Open(u"\\bad.svg", 0), -1);
  // An empty path, an unreadable document and a missing file give the same answer, and none of
  // them leaves the view half open.
  EXPECT_EQ(view.Open(u"\\missing.svg", 0), -1);
  EXPECT_EQ(view.state(), SvgView::kClosed);
  EXPECT_EQ(view.Play(), -1);
  EXPECT_EQ(view.hwnd(), nullptr);
}

TEST_F(SvgViewTest, WithoutThePlayerEveryStepFails) {
  // Removed before the binding below is made, so that there is nothing for it to load.
  std::filesystem::remove(root_ / "Windows" / "SvgPlayer.dll");
  SvgPlayerBinding binding;
  EXPECT_EQ(binding.CreatePlayer(), nullptr);
  // With no module to call, each step returns its failure value, even for a null player.
  EXPECT_EQ(binding.OpenFile(nullptr, u"\\drawing.svg"), nullptr);
  EXPECT_EQ(binding.Play(nullptr), -1);
  EXPECT_EQ(binding.Pan(nullptr, 1, 1), -1);
  EXPECT_EQ(binding.SetEvent(nullptr, kZvEventKey, 9, 0), -1);
  SvgView view(parent_.hwnd(), RECT{0, 0, 50, 50}, RGB(255, 255, 255));
  // The drawing exists, so this failure comes from the absent player alone.
  EXPECT_EQ(view.Open(u"\\drawing.svg", 0), -1);
  EXPECT_EQ(view.Play(), -1);
}

}  // namespace
}  // namespace messaging::voicemail::testing
