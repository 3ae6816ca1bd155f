// The composed screen: a window's own drawing (a fill, a dashed line, a magenta-keyed blit) and a
// checked box read back from the PNG through python3-pil at computed points; the same windows give
// the same PNG bytes; open menus and message boxes are drawn over the windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/screen/screen.h"

namespace {

HBITMAP g_sprite = nullptr;

LRESULT CanvasProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const RECT fill{10, 10, 50, 30};
  FillRect(dc, &fill, red);
  DeleteObject(red);
  HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, dash);
  MoveToEx(dc, 10, 40, nullptr);
  LineTo(dc, 100, 40);
  SelectObject(dc, old);
  DeleteObject(dash);
  HDC memory = CreateCompatibleDC(dc);
  SelectObject(memory, g_sprite);
  TransparentBlt(dc, 60, 10, 8, 8, memory, 0, 0, 4, 4, RGB(255, 0, 255));
  DeleteDC(memory);
  EndPaint(hwnd, &ps);
  return 0;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::RegisterDialogClasses();
    std::vector<std::uint32_t> sprite(16, 0xFF00FF);
    for (int y = 1; y < 3; ++y) {
      for (int x = 1; x < 3; ++x) sprite[static_cast<std::size_t>(y) * 4 + x] = 0x0000FF;
    }
    g_sprite = platform::ui::gdi::CreateBitmapFromPixels(4, 4, 32, sprite);
    WNDCLASS wc{};
    wc.lpfnWndProc = CanvasProc;
    wc.lpszClassName = u"ScreenTestCanvas";
    RegisterClass(&wc);
    canvas_ = CreateWindow(u"ScreenTestCanvas", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, nullptr, nullptr, nullptr,
                           nullptr);
    check_ = CreateWindow(u"BUTTON", u"Remember", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 60, 100, 16, canvas_,
                          nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(canvas_);
    UnregisterClass(u"ScreenTestCanvas", nullptr);
    DeleteObject(g_sprite);
  }
  // The RGB of each point of the PNG file as python3-pil reads them, "r,g,b" separated by spaces.
  static std::string PixelsByPil(const std::string& path, const std::vector<POINT>& points) {
    std::string list;
    for (const auto& p : points) list += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + "),";
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                                "print(im.size[0], im.size[1], ' '.join('%d,%d,%d' % im.getpixel(p) for p in [" +
                                list + "]))\" '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char buffer[4096] = {};
    std::string out;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  platform::testing::TestDevice device_;
  HWND canvas_ = nullptr;
  HWND check_ = nullptr;
};

TEST_F(ScreenTest, DrawingReadsBackThroughPil) {
  SendMessage(check_, BM_SETCHECK, BST_CHECKED, 0);
  const std::string path = (device_.Folder() / "screen.png").string();
  std::string error;
  ASSERT_TRUE(platform::ui::WriteScreenshot(path, &error)) << error;
  // Fill corners; the dash (4 on, 4 off from x = 10); the keyed blit's border left alone and its
  // centre copied; the check box's frame, a point of its tick and a point inside left white; the
  // soft-key area below the window shows the desktop colour.
  const std::string got = PixelsByPil(path, {{10, 10}, {49, 29}, {50, 30}, {10, 40}, {13, 40}, {14, 40}, {18, 40},
                                              {60, 10}, {63, 13}, {10, 62}, {15, 71}, {12, 64}, {5, 300}});
  EXPECT_EQ(got,
            "240 320 255,0,0 255,0,0 255,255,255 0,0,0 0,0,0 255,255,255 0,0,0 "
            "255,255,255 0,0,255 0,0,0 0,0,0 255,255,255 0,130,132");

  SendMessage(check_, BM_SETCHECK, BST_UNCHECKED, 0);
  ASSERT_TRUE(platform::ui::WriteScreenshot(path, &error)) << error;
  EXPECT_EQ(PixelsByPil(path, {{15, 71}}), "240 320 255,255,255");
}

TEST_F(ScreenTest, SameWindowsGiveTheSamePngBytes) {
  std::vector<std::uint8_t> first, second, window;
  std::string error;
  ASSERT_TRUE(platform::ui::ScreenPng(&first, &error)) << error;
  ASSERT_TRUE(platform::ui::ScreenPng(&second, &error)) << error;
  EXPECT_EQ(first, second);
  SetWindowText(check_, u"Forget");
  ASSERT_TRUE(platform::ui::ScreenPng(&second, &error)) << error;
  EXPECT_NE(first, second) << "the button's new text is drawn";

  ASSERT_TRUE(platform::ui::WindowPng(check_, &window, &error)) << error;
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
  ASSERT_TRUE(platform::ui::gdi::DecodePng(window, &w, &h, &pixels, &transparent, &error)) << error;
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 16);
  EXPECT_EQ(pixels[2 * 100 + 0], 0x000000u) << "the box's frame at the window's own (0, 2)";
  EXPECT_FALSE(platform::ui::WindowPng(reinterpret_cast<HWND>(0x999), &window, &error));
}

TEST_F(ScreenTest, OpenMenuAndMessageBoxAreDrawnOverTheWindows) {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 100, u"Alpha");
  AppendMenu(menu, MF_STRING | MF_CHECKED, 101, u"Beta");
  int width = 0, height = 0;
  const auto before = platform::ui::ScreenImage(&width, &height);
  std::vector<std::uint32_t> during;
  platform::ui::SetMenuResponder([&](const platform::ui::OpenMenu&) -> UINT {
    during = platform::ui::ScreenImage(&width, &height);
    return 100;
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 120, 150, 0, canvas_, nullptr), 100);
  platform::ui::SetMenuResponder({});
  ASSERT_EQ(during.size(), before.size());
  // The menu's frame starts at its position; its checked row has a mark.
  EXPECT_EQ(during[150 * 240 + 120], 0x000000u);
  EXPECT_EQ(before[150 * 240 + 120], 0xFFFFFFu);
  EXPECT_EQ(during[(150 + 1 + 18 + 9) * 240 + 120 + 1 + 7], 0x000000u);
  DestroyMenu(menu);

  std::vector<std::uint32_t> boxed;
  platform::SetMessageBoxResponder([&](const platform::MessageBoxRecord&) {
    boxed = platform::ui::ScreenImage(&width, &height);
    return IDOK;
  });
  EXPECT_EQ(MessageBox(canvas_, u"Saved", u"Notes", MB_OK), IDOK);
  platform::SetMessageBoxResponder({});
  ASSERT_EQ(boxed.size(), before.size());
  // While it waits for its answer the box is drawn: a caption bar 220 wide and 20 high, less its
  // frame and the caption's text, in the caption colour (0, 0, 128 as 5-6-5 reads back).
  const auto captionPixels = [](const std::vector<std::uint32_t>& image) {
    return std::count(image.begin(), image.end(), 0x000084u);
  };
  EXPECT_EQ(captionPixels(before), 0);
  EXPECT_GT(captionPixels(boxed), 218 * 18 - 400);
  EXPECT_LE(captionPixels(boxed), 218 * 19);
}

}  // namespace
