// Speed of the user interface's heavy paths: 1000 list-view rows inserted and sorted, a
// full-screen composition with its PNG encoding, beside cairo drawing the same shapes and text
// and encoding its PNG, and a screen of pies, chords and rounded rectangles filled and outlined
// beside cairo filling and stroking the same paths without antialiasing, in one run.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/screen/screen.h"

namespace {

constexpr int kRows = 1000;
constexpr int kWidth = 240;
constexpr int kHeight = 320;
constexpr int kTextLines = 12;

// Compares instead of subtracting, since a difference of two LPARAMs may not fit in an int.
int ByData(LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }

void BM_ListView1000RowsInsertedAndSorted(benchmark::State& state) {
  platform::testing::TestDevice device;
  InitCommonControls();
  HWND parent = CreateWindow(u"STATIC", u"", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  // Built before the loop, so that string construction is not timed and the text pointers stay
  // valid. Only 26 names differ (rows 0 and 26 are both "Contact A"), which does not affect a sort
  // by lParam.
  std::vector<std::u16string> names;
  for (int i = 0; i < kRows; ++i) names.push_back(u"Contact " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  for (auto _ : state) {
    HWND list = CreateWindow(WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, kWidth, kHeight, parent, nullptr,
                             nullptr, nullptr);
    LVCOLUMN column{LVCF_TEXT | LVCF_WIDTH, 0, 200, const_cast<LPWSTR>(u"Name"), 0, 0, 0, 0};
    SendMessage(list, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < kRows; ++i) {
      LVITEM item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = names[static_cast<std::size_t>(i)].data();
      // 7919 and 1000 share no factor, so each value from 0 to 999 occurs once: row 1 gets 919,
      // row 2 gets 838.
      item.lParam = (i * 7919) % kRows;  // a fixed shuffle
      SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The comparison function gets the lParam values of two rows, not their indexes or texts.
    SendMessage(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&ByData));
    benchmark::DoNotOptimize(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    // Each pass needs an empty list, so creating and destroying the window is part of the measured
    // time.
    DestroyWindow(list);
  }
  DestroyWindow(parent);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListView1000RowsInsertedAndSorted)->Unit(benchmark::kMillisecond);

// The scene both renderers draw: a filled background, 20 framed boxes, 20 lines, 4 ellipses and
// 12 lines of text.
LRESULT SceneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT all{0, 0, kWidth, kHeight};
  HBRUSH back = CreateSolidBrush(RGB(230, 235, 240));
  FillRect(dc, &all, back);
  HBRUSH box = CreateSolidBrush(RGB(40, 120, 200));
  HGDIOBJ oldBrush = SelectObject(dc, box);
  // Five columns 45 apart and four rows 30 apart. Box 7 is in column 2, row 1, and spans 100,40 to
  // 140,65.
  for (int i = 0; i < 20; ++i) Rectangle(dc, 10 + (i % 5) * 45, 10 + (i / 5) * 30, 50 + (i % 5) * 45, 35 + (i / 5) * 30);
  for (int i = 0; i < 20; ++i) {
    MoveToEx(dc, 0, 130 + i * 3, nullptr);
    LineTo(dc, kWidth, 140 + i * 3);
  }
  // The box brush is still selected and fills the ellipses too.
  for (int i = 0; i < 4; ++i) Ellipse(dc, 10 + i * 55, 200, 60 + i * 55, 240);
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < kTextLines; ++i) {
    // Tops are 6 pixels apart, so the lines of text overlap; the last starts at 310, still inside
    // the screen.
    RECT line{4, 244 + i * 6, kWidth, 320};
    DrawText(dc, u"Hello world, 0123456789", -1, &line, DT_SINGLELINE | DT_NOPREFIX);
  }
  // A brush must not be selected in a DC when it is deleted, so the old one goes back first.
  SelectObject(dc, oldBrush);
  DeleteObject(box);
  DeleteObject(back);
  EndPaint(hwnd, &ps);
  return 0;
}

void BM_ScreenRenderAndPng(benchmark::State& state) {
  platform::testing::TestDevice device;
  WNDCLASS wc{};
  wc.lpfnWndProc = SceneProc;
  wc.lpszClassName = u"UiBenchScene";
  RegisterClass(&wc);
  HWND scene = CreateWindow(u"UiBenchScene", u"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> png;
    std::string error;
    platform::ui::ScreenPng(&png, &error);
    bytes = png.size();
  }
  // The size from the last pass, reported by the cairo benchmark too, so that the two encoders'
  // output can be compared.
  state.counters["png_bytes"] = static_cast<double>(bytes);
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(scene);
  UnregisterClass(u"UiBenchScene", nullptr);
}
BENCHMARK(BM_ScreenRenderAndPng)->Unit(benchmark::kMillisecond);

// cairo calls this repeatedly with consecutive pieces of the file, so each one is appended to the
// vector passed as closure.
cairo_status_t CollectPng(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void BM_CairoSameSceneAndPng(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 230 / 255.0, 235 / 255.0, 240 / 255.0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    for (int i = 0; i < 20; ++i) {
      // The half-pixel offset centres the one-pixel outline on pixel centres. From 10.5 and 39
      // wide it covers columns 10 to 49, the same as a GDI rectangle from 10 to 50, whose right
      // edge is exclusive.
      cairo_rectangle(cr, 10.5 + (i % 5) * 45, 10.5 + (i / 5) * 30, 39, 24);
      cairo_set_source_rgb(cr, 40 / 255.0, 120 / 255.0, 200 / 255.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
    }
    // The 20 lines form one path with a single stroke, in the black left over from the boxes.
    for (int i = 0; i < 20; ++i) {
      cairo_move_to(cr, 0, 130.5 + i * 3);
      cairo_line_to(cr, kWidth, 140.5 + i * 3);
    }
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) {
      // Scaling turns the unit circle into an ellipse of radii 25 and 20. The scale is undone
      // before the stroke, or the pen would be stretched with it.
      cairo_save(cr);
      cairo_translate(cr, 35 + i * 55, 220);
      cairo_scale(cr, 25, 20);
      cairo_arc(cr, 0, 0, 1, 0, 6.283185307179586);
      cairo_restore(cr);
      cairo_set_source_rgb(cr, 40 / 255.0, 120 / 255.0, 200 / 255.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
    }
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (int i = 0; i < kTextLines; ++i) {
      // cairo places text by its baseline and DrawText by the top of its rectangle, hence 255 here
      // against 244 there.
      cairo_move_to(cr, 4, 255 + i * 6);
      cairo_show_text(cr, "Hello world, 0123456789");
    }
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(surface, CollectPng, &png);
    bytes = png.size();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CairoSameSceneAndPng)->Unit(benchmark::kMillisecond);

// Twelve cells of 80 x 80: a pie, a chord and a rounded rectangle each, cut to 70 x 70 boxes.
constexpr int kCurveCells = 12;

void BM_CurvesFilledAndOutlined(benchmark::State& state) {
  platform::testing::TestDevice device;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  // A negative height makes the bitmap top-down, with row 0 first in memory.
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  // The pixels behind bits belong to the bitmap and go away with it.
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  HBRUSH fill = CreateSolidBrush(RGB(40, 120, 200));
  SelectObject(dc, fill);
  const RECT all{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    for (int i = 0; i < kCurveCells; ++i) {
      // The remainder picks both column and shape, so each column repeats one shape: i = 7 is a
      // chord at 80,160.
      const int x = (i % 3) * 80, y = (i / 3) * 80;
      switch (i % 3) {
        // GDI draws arcs counterclockwise by default. This pie starts due east of its centre and
        // ends due north, a quarter at the upper right; the chord below spans half the circle.
        case 0: Pie(dc, x + 5, y + 5, x + 75, y + 75, x + 80, y + 40, x + 40, y); break;
        case 1: Chord(dc, x + 5, y + 5, x + 75, y + 75, x + 80, y + 20, x, y + 60); break;
        default: RoundRect(dc, x + 5, y + 5, x + 75, y + 75, 24, 24); break;
      }
    }
    benchmark::DoNotOptimize(bits);
  }
  // Deleting the DC first releases the bitmap and brush selected into it, so that both can then be
  // deleted.
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(fill);
}
BENCHMARK(BM_CurvesFilledAndOutlined)->Unit(benchmark::kMillisecond);

// With y pointing down, decreasing angles run counterclockwise on the screen, as GDI's arcs do.
// The path survives the restore, so a later stroke has an unscaled pen.
void CairoEllipticArc(cairo_t* cr, double cx, double cy, double r, double from, double to) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, r, r);
  cairo_arc_negative(cr, 0, 0, 1, from, to);
  cairo_restore(cr);
}

void BM_CairoSameCurves(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (int i = 0; i < kCurveCells; ++i) {
      const double x = (i % 3) * 80, y = (i / 3) * 80;
      switch (i % 3) {
        case 0:
          cairo_move_to(cr, x + 40, y + 40);
          // The angle is -90 degrees, straight up. The current point at the centre makes cairo add
          // the first radius, and closing the path adds the second.
          CairoEllipticArc(cr, x + 40, y + 40, 35, 0, -std::atan2(40.0, 0.0));
          cairo_close_path(cr);
          break;
        case 1:
          // The angles are about -0.46 and 2.68. As the end is the larger, cairo lowers it by a
          // full turn to about -3.61, which leaves half a circle.
          CairoEllipticArc(cr, x + 40, y + 40, 35, std::atan2(-20.0, 40.0), std::atan2(20.0, -40.0));
          cairo_close_path(cr);
          break;
        default: {
          const double l = x + 5, t = y + 5, r = x + 75, b = y + 75, k = 12;
          // Keeps the first corner free of a line from an earlier point. cairo joins the four arcs
          // with the straight sides; k = 12 is half of RoundRect's 24.
          cairo_new_sub_path(cr);
          cairo_arc(cr, r - k, t + k, k, -M_PI / 2, 0);
          cairo_arc(cr, r - k, b - k, k, 0, M_PI / 2);
          cairo_arc(cr, l + k, b - k, k, M_PI / 2, M_PI);
          cairo_arc(cr, l + k, t + k, k, M_PI, 3 * M_PI / 2);
          cairo_close_path(cr);
          break;
        }
      }
      cairo_set_source_rgb(cr, 40 / 255.0, 120 / 255.0, 200 / 255.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
    }
    // cairo requires a flush before the pixels are accessed directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoSameCurves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
