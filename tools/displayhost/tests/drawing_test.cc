// Drawing through displayhost from another process (this test process), checked on the panel of
// displayhost's process pixel for pixel:
// - the drawing of bsp/display/screenpath/tests/reference_drawing.py (a DIB blit, three lines, a
//   pointer shape and two moves, then rotation 1 and a fill) against PIL's picture of it;
// - this process's device screen of the drawing surfaces, blitted in bands;
// - the device's composed screen (this process's window, painted by its probe on displayhost's
//   request) against the composition computed here, on request and by displayhost itself with
//   the panel kept as a PNG file;
// - a program writing the raw frame-buffer window it got from ExtEscape, with no drawing call;
// - the frame pointers of GETRAWFRAMEBUFFER and GETGXINFO mapped here, below 4 GiB, without
//   access until the first access, closed again by the driver;
// - an overlay of a picture in this process's pool memory, enabled through ExtEscape;
// - malformed drawing requests refused with last error 87, displayhost still serving.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bsp/display/screenpath/display.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/raw_window.h"
#include "platform/display/surface.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/probe/probe.h"
#include "tools/displayhost/client.h"
#include "tools/displayhost/protocol.h"
#include "tools/displayhost/tests/fixture.h"
#include "tools/displayhost/tests/raw_pattern.h"

namespace {

using namespace displayhost::testing;

constexpr int kWidth = 240, kHeight = 320;

std::vector<uint16_t> Rgb565(const std::vector<uint32_t>& screen) {
  std::vector<uint16_t> words(screen.size());
  for (size_t i = 0; i < screen.size(); ++i)
    words[i] = static_cast<uint16_t>(((screen[i] >> 19) & 0x1F) << 11 | ((screen[i] >> 10) & 0x3F) << 5 |
                                     ((screen[i] >> 3) & 0x1F));
  return words;
}

// A panel PNG as 5-6-5 words (the panel widens 5-6-5 without loss), empty when there is none.
std::vector<uint16_t> PanelWords(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  std::vector<bool> transparent;
  std::string error;
  if (!platform::ui::gdi::DecodePng(bytes, &width, &height, &rgb, &transparent, &error) || width != kWidth ||
      height != kHeight)
    return {};
  return Rgb565(rgb);
}

// The panel now.
std::vector<uint16_t> Panel() {
  const std::string name = "panel-" + std::to_string(::getpid()) + ".png";
  if (!displayhost::WritePanelPng(name)) return {};
  const std::filesystem::path path = platform::Device::Current().Folder() / name;
  std::vector<uint16_t> words = PanelWords(path);
  std::filesystem::remove(path);
  return words;
}

// Waits until the panel shows `want`; on failure, the first pixel that differs.
::testing::AssertionResult PanelShows(const std::vector<uint16_t>& want) {
  std::vector<uint16_t> got;
  if (Eventually([&] { return (got = Panel()) == want; })) return ::testing::AssertionSuccess();
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "no panel image";
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "pixel (" << i % kWidth << ", " << i / kWidth << ") is 0x" << std::hex
                                           << got[i] << ", not 0x" << want[i];
  return ::testing::AssertionFailure();
}

class DrawingTest : public DisplayHostTest {};

TEST_F(DrawingTest, DrawingFromAnotherProcessReachesThePanelAsThePictureOfIt) {
  ASSERT_TRUE(displayhost::Fill(0, 0, kWidth, kHeight, 0));
  std::vector<uint16_t> dib(32 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      dib[y * 32 + x] = static_cast<uint16_t>(((x * 8) & 0x1F) << 11 | ((y * 4) & 0x3F) << 5 | ((x + y) & 0x1F));
  ASSERT_TRUE(displayhost::Blit(20, 30, 32, 16, dib.data(), 32));
  ASSERT_TRUE(displayhost::Line(10, 5, 200, 5, 0xF800));
  ASSERT_TRUE(displayhost::Line(5, 10, 5, 300, 0x07E0));
  ASSERT_TRUE(displayhost::Line(50, 100, 100, 150, 0x001F));
  // AND rows then XOR rows, two bytes each.
  std::vector<uint8_t> mask(2 * 16 * 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if ((x + y) % 5 == 0) mask[y * 2 + x / 8] |= bit;
      if (x < y) mask[(16 + y) * 2 + x / 8] |= bit;
    }
  ASSERT_TRUE(displayhost::SetPointerShape(2, 3, 16, 16, mask));
  ASSERT_TRUE(displayhost::MovePointer(30, 30));
  ASSERT_TRUE(displayhost::MovePointer(100, 200));
  ASSERT_TRUE(displayhost::SetMode(0));
  ASSERT_TRUE(displayhost::Rotate(1));
  std::vector<uint8_t> angle(4);
  EXPECT_EQ(Call(DRVESC_GETSCREENROTATION, {}, &angle), 0);
  EXPECT_EQ(At<uint32_t>(angle, 0), 0x701u);
  ASSERT_TRUE(displayhost::Fill(0, 0, 40, 20, 0xFFE0));

  const std::string png = (platform::Device::Current().Folder() / "drawing.png").string();
  const std::string command = std::string("/usr/bin/python3 ") + SCREENPATH_TEST_DIR "/reference_drawing.py " + png;
  // The refresh comes on the driver's timer: the picture is there once one has run.
  const bool same = Eventually([&] {
    return displayhost::WritePanelPng("drawing.png") && std::system((command + " >/dev/null").c_str()) == 0;
  });
  EXPECT_TRUE(same) << command;
  if (!same) std::system(command.c_str());
}

TEST_F(DrawingTest, ThisProcessesScreenGoesToThePanelInBands) {
  platform::display::Screen screen(kWidth, kHeight);
  std::vector<uint16_t> want(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) want[y * kWidth + x] = static_cast<uint16_t>(x * 273 + y * 31);
  screen.Put(0, 0, kWidth, kHeight, reinterpret_cast<const uint8_t*>(want.data()), kWidth * 2);
  ASSERT_GT(want.size() * 2, platform::ui::gdi::kMaxEscapeBuffer) << "more than one request";
  ASSERT_TRUE(displayhost::HidePointer());
  ASSERT_TRUE(displayhost::ShowScreen(screen));
  EXPECT_TRUE(PanelShows(want));
}

// Windows that paint themselves in one colour.
LRESULT PaintOrange(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r{};
  GetClientRect(hwnd, &r);
  HBRUSH brush = CreateSolidBrush(RGB(255, 128, 0));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  EndPaint(hwnd, &ps);
  return 0;
}

// An orange window on a thread of its own that serves its messages (displayhost's request for
// this process's layer has the window painted while the test thread waits).
class OrangeWindow {
 public:
  OrangeWindow() {
    std::atomic<int> state{0};
    thread_ = std::thread([this, &state] {
      thread_id_ = GetCurrentThreadId();
      WNDCLASS wc{};
      wc.lpfnWndProc = PaintOrange;
      wc.lpszClassName = u"DisplayHostOrange";
      RegisterClass(&wc);
      HWND window = CreateWindow(u"DisplayHostOrange", u"orange", WS_POPUP | WS_VISIBLE, 30, 60, 120, 90, nullptr,
                                 nullptr, nullptr, nullptr);
      state = window != nullptr ? 1 : 2;
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      if (window != nullptr) DestroyWindow(window);
      UnregisterClass(u"DisplayHostOrange", nullptr);
    });
    Eventually([&] { return state != 0; });
    made_ = state == 1;
  }
  ~OrangeWindow() {
    Eventually([&] { return PostThreadMessage(thread_id_, WM_QUIT, 0, 0) != FALSE; });
    thread_.join();
  }
  bool Made() const { return made_; }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  bool made_ = false;
};

// This process's probe, which paints its layer when displayhost asks.
struct Probe {
  Probe() : running(platform::ui::StartProbe()) {}
  ~Probe() { platform::ui::StopProbe(); }
  const bool running;
};

// The composition of the device's screen computed here, once the window has painted itself.
std::vector<uint16_t> ComposedWithTheWindow() {
  std::vector<uint16_t> screen;
  Eventually([&] {
    int width = 0, height = 0;
    screen = Rgb565(platform::ui::DeviceScreenImage(&width, &height, nullptr));
    return width == kWidth && height == kHeight && screen[100 * kWidth + 80] == 0xFC00;
  });
  return screen;
}

TEST_F(DrawingTest, TheComposedDeviceScreenReachesThePanel) {
  const OrangeWindow window;
  ASSERT_TRUE(window.Made());
  const Probe probe;
  ASSERT_TRUE(probe.running);
  const std::vector<uint16_t> want = ComposedWithTheWindow();
  ASSERT_EQ(want.size(), static_cast<size_t>(kWidth * kHeight));
  ASSERT_EQ(want[100 * kWidth + 80], 0xFC00) << "the window is on the composed screen";
  EXPECT_NE(want[10 * kWidth + 10], 0xFC00) << "and the desktop around it";
  ASSERT_TRUE(displayhost::HidePointer());
  ASSERT_TRUE(displayhost::ComposeDeviceScreen());
  EXPECT_TRUE(PanelShows(want));
}

// displayhost started to compose the device screen every 100 ms and keep the panel as a PNG.
class KeptScreenTest : public DisplayHostTest {
 protected:
  std::vector<std::string> HostArgs() const override {
    return {"--panel", "toppoly", "--screen-ms", "100", "--panel-png", "screen.png"};
  }
};

TEST_F(KeptScreenTest, TheDeviceScreenIsComposedAndKeptAsAPicture) {
  const std::filesystem::path png = platform::Device::Current().Folder() / "screen.png";
  const OrangeWindow window;
  ASSERT_TRUE(window.Made());
  const Probe probe;
  ASSERT_TRUE(probe.running);
  const std::vector<uint16_t> want = ComposedWithTheWindow();
  ASSERT_EQ(want.size(), static_cast<size_t>(kWidth * kHeight));
  ASSERT_EQ(want[100 * kWidth + 80], 0xFC00);
  // No request: displayhost composes by itself, and the file follows the panel.
  std::vector<uint16_t> got;
  EXPECT_TRUE(Eventually([&] { return (got = PanelWords(png)) == want; }));
  EXPECT_EQ(got.size(), want.size());
}

TEST_F(DrawingTest, AProgramWritingTheRawWindowReachesThePanel) {
  ASSERT_TRUE(displayhost::HidePointer());
  ASSERT_TRUE(displayhost::Fill(0, 0, kWidth, kHeight, 0));
  std::vector<uint16_t> want(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) want[y * kWidth + x] = RawPattern(x, y);
  // Black first, so that the pattern on the panel is the writer's.
  std::vector<uint16_t> black(kWidth * kHeight, 0);
  ASSERT_TRUE(PanelShows(black));
  platform::testing::DeviceProcess writer(platform::Device::Current().Folder(), RAW_WINDOW_WRITER_EXE);
  ASSERT_GT(writer.pid(), 0);
  const int status = writer.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the step of raw_window_writer.cc that failed";
  EXPECT_TRUE(PanelShows(want));
}

TEST_F(DrawingTest, FramePointersAreTheRawWindowOfThisProcess) {
  ASSERT_TRUE(displayhost::UseRawWindow());
  uint8_t* window = displayhost::RawWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(window), uintptr_t{1} << 32) << "a 32-bit frame pointer";
  std::vector<uint8_t> raw(24, 0xAA);
  ASSERT_EQ(Call(GETRAWFRAMEBUFFER, {}, &raw), 1);
  EXPECT_EQ(At<uint32_t>(raw, 4), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
  EXPECT_EQ(At<uint32_t>(raw, 12), 480u);
  std::vector<uint8_t> gx(132, 0xAA);
  std::memcpy(gx.data(), Word(100).data(), 4);
  ASSERT_EQ(Call(GETGXINFO, {}, &gx), 1);
  EXPECT_EQ(At<uint32_t>(gx, 4), At<uint32_t>(raw, 4));
  std::vector<uint8_t> short_gx(131, 0xAA);
  const std::vector<uint8_t> before = short_gx;
  EXPECT_EQ(Call(GETGXINFO, {}, &short_gx), 0);
  EXPECT_EQ(short_gx, before) << "a refused record gets no pointer either";

  // The window is the frame: what a blit draws reads back through it, and the read opens it.
  ASSERT_TRUE(displayhost::Fill(0, 0, 8, 8, 0xF800));
  EXPECT_EQ(hwdisplay::RawWindowFaults(), 0u) << "no access until the first";
  uint16_t pixel = 0;
  std::memcpy(&pixel, window + 3 * 480 + 3 * 2, 2);
  EXPECT_EQ(pixel, 0xF800);
  EXPECT_EQ(hwdisplay::RawWindowFaults(), 1u);
  // The driver's burst of refreshes closes the windows of the device again: a later access here
  // faults once more.
  EXPECT_TRUE(Eventually([&] {
    std::memcpy(&pixel, window + 3 * 480 + 3 * 2, 2);
    return hwdisplay::RawWindowFaults() >= 2;
  }));

  displayhost::ReleaseRawWindow();
  EXPECT_EQ(displayhost::RawWindow(), nullptr);
  ASSERT_EQ(Call(GETRAWFRAMEBUFFER, {}, &raw), 1);
  EXPECT_NE(At<uint32_t>(raw, 4), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)))
      << "the driver's own pointer again";
}

std::vector<uint8_t> Bytes(const void* record, size_t size) {
  const auto* p = static_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(p, p + size);
}

// A 176 x 144 YCbCr 4:2:0 picture (Y 180, Cb 90, Cr 160) in pool memory of this process: the
// device's display memory, at the same physical address for displayhost.
TEST_F(DrawingTest, AnOverlayFromAnotherProcessReachesThePanel) {
  auto* luma = static_cast<uint8_t*>(pmem_malloc(176 * 144, 3));
  auto* chroma = static_cast<uint8_t*>(pmem_malloc(176 * 72, 3));
  ASSERT_NE(luma, nullptr);
  ASSERT_NE(chroma, nullptr);
  std::memset(luma, 180, 176 * 144);
  for (size_t i = 0; i < 176 * 72; i += 2) {
    chroma[i] = 90;
    chroma[i + 1] = 160;
  }
  ASSERT_TRUE(displayhost::HidePointer());
  ASSERT_TRUE(displayhost::Fill(0, 0, kWidth, kHeight, 0x001F));
  screenpath::OverlayRequest r{};
  r.type = mdp::kTypeYcbcr420;
  r.plane0 = pmem_get_phys_addr(luma);
  r.plane1 = pmem_get_phys_addr(chroma);
  r.width = 176;
  r.crop_right = 175;
  r.crop_bottom = 143;
  r.x = 32;
  r.y = 40;
  r.key = 0xF81F;
  const std::vector<uint8_t> request = Bytes(&r, sizeof r);
  ASSERT_EQ(Call(screenpath::DRVESC_OVERLAY_ENABLE, request, nullptr), 1);
  ASSERT_EQ(Call(screenpath::DRVESC_REFRESH_100014, {}, nullptr), 1);
  // BT.601: (242, 180, 114) over the picture's rectangle, the frame beside it.
  std::vector<uint16_t> panel;
  EXPECT_TRUE(Eventually([&] {
    panel = Panel();
    return panel.size() == static_cast<size_t>(kWidth * kHeight) && panel[80 * kWidth + 100] == 0xF5AE &&
           panel[183 * kWidth + 207] == 0xF5AE && panel[183 * kWidth + 208] == 0x001F && panel[10 * kWidth + 10] == 0x001F;
  }));
  EXPECT_EQ(Call(screenpath::DRVESC_OVERLAY_DISABLE, request, nullptr), 1);
  pmem_free(luma);
  pmem_free(chroma);
}

TEST_F(DrawingTest, MalformedDrawingRequestsAreRefused) {
  const displayhost::BlitHead blit{0, 0, 2, 2};
  std::vector<uint8_t> short_blit = Bytes(&blit, sizeof blit);
  short_blit.resize(sizeof blit + 7);
  const displayhost::BlitHead negative{0, 0, -2, 2};
  const displayhost::BlitHead huge{0, 0, 1 << 20, 1 << 20};
  const displayhost::FillRecord inverted{10, 10, 5, 5, 0};
  const displayhost::PointerHead pointer{0, 0, 16, 16};
  std::vector<uint8_t> short_mask = Bytes(&pointer, sizeof pointer);
  short_mask.resize(sizeof pointer + 63);
  const int32_t mode1 = 1;
  const std::string outside_name = "displayhost-outside-" + std::to_string(::getpid()) + ".png";
  const std::string outside = "../" + outside_name;
  const struct Row {
    const char* legend;
    int code;
    std::vector<uint8_t> in;
  } rows[] = {
      {"blit without a head", displayhost::kDrawBlit, {1, 2, 3}},
      {"blit shorter than its rows", displayhost::kDrawBlit, short_blit},
      {"blit of negative width", displayhost::kDrawBlit, Bytes(&negative, sizeof negative)},
      {"blit larger than any surface", displayhost::kDrawBlit, Bytes(&huge, sizeof huge)},
      {"line of the wrong size", displayhost::kDrawLine, {0, 0, 0, 0}},
      {"fill turned inside out", displayhost::kDrawFill, Bytes(&inverted, sizeof inverted)},
      {"pointer mask one byte short", displayhost::kDrawPointerShape, short_mask},
      {"move without a point", displayhost::kDrawMovePointer, {}},
      {"mode 1", displayhost::kDrawSetMode, Bytes(&mode1, sizeof mode1)},
      {"compose with input", displayhost::kComposeDeviceScreen, {1}},
      {"panel image outside the device folder", displayhost::kWritePanelPng, Bytes(outside.data(), outside.size())},
      {"panel image in a subfolder", displayhost::kWritePanelPng, {'a', '/', 'b'}},
      {"panel image without a name", displayhost::kWritePanelPng, {}},
      {"panel image named ..", displayhost::kWritePanelPng, {'.', '.'}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    SetLastError(0);
    const std::optional<int> answer = platform::ui::gdi::RemoteDisplayEscape(row.code, row.in, {});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(std::filesystem::exists(platform::Device::Current().Folder().parent_path() / outside_name));
  EXPECT_TRUE(Running(host_->pid()));
  EXPECT_TRUE(displayhost::Line(0, 0, 10, 10, 0xFFFF)) << "still drawing";
}

}  // namespace
