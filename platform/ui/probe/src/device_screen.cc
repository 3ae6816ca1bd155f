// The screen of the whole device: each process that runs a probe composes its own windows into
// layers (its pixels where its windows and boxes are, transparent elsewhere), one of the windows
// below every topmost window and one of its topmost windows and overlays; the layers are laid over
// the desktop in the order of the processes' newest visible top-level windows, the foreground
// window's process on top, all lower layers before all topmost ones. A process without a probe
// cannot paint for us: its windows are drawn as plain boxes from what the window directory says.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/screen/screen.h"

namespace platform::ui {
namespace {

constexpr char kLayerMagic[4] = {'P', 'L', 'Y', '1'};
// Largest layer accepted from another process (8192 x 8192 is the drawing layer's limit).
constexpr std::uint32_t kMaxSide = 8192;

struct TopLevelWindows {
  std::vector<DWORD> windowOrder;  // processes by their newest visible top-level window, newest first
  std::vector<DWORD> probes;       // processes that run a probe
  std::vector<HWND> visible;       // every visible top-level window but probes, newest first
};

BOOL CollectWindow(HWND hwnd, LPARAM lParam) {
  auto* t = reinterpret_cast<TopLevelWindows*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  char16_t name[32] = {};
  GetClassName(hwnd, name, 32);
  if (std::u16string_view(name) == kProbeClass) {
    t->probes.push_back(process);
  } else if (IsWindowVisible(hwnd)) {
    t->visible.push_back(hwnd);
    if (std::find(t->windowOrder.begin(), t->windowOrder.end(), process) == t->windowOrder.end()) {
      t->windowOrder.push_back(process);
    }
  }
  return TRUE;
}

bool Topmost(HWND hwnd) { return (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// The stand-in of a window whose process has no probe: the window colour, a frame and the title
// in a band at the top, as a layer over the whole screen.
void DrawStandIn(HWND hwnd, int width, int height, std::vector<std::uint32_t>* layer) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return;
  const RECT onScreen{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, width),
                      std::min<LONG>(r.bottom, height)};
  if (onScreen.right <= onScreen.left || onScreen.bottom <= onScreen.top) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w > 8192 || h > 8192) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  if (bitmap == nullptr || dc == nullptr) {
    if (dc != nullptr) DeleteDC(dc);
    if (bitmap != nullptr) DeleteObject(bitmap);
    return;
  }
  SelectObject(dc, bitmap);
  SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
  HPEN frame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
  SelectObject(dc, frame);
  Rectangle(dc, 0, 0, w, h);
  char16_t title[128] = {};
  GetWindowText(hwnd, title, 128);
  RECT band{4, 0, w - 4, std::min(h, 20)};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawText(dc, title, -1, &band, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  for (int y = onScreen.top; y < onScreen.bottom; ++y) {
    for (int x = onScreen.left; x < onScreen.right; ++x) {
      std::uint32_t px = 0;
      std::memcpy(&px, pixels + (static_cast<std::size_t>(y - r.top) * w + (x - r.left)) * 4, 4);
      (*layer)[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | (px & 0x00FFFFFFu);
    }
  }
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(frame);
}

std::filesystem::path ProbeFolder() { return platform::Device::Current().Folder() / "probe"; }

bool ReadLayer(const std::filesystem::path& path, int width, int height, std::vector<std::uint32_t>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t w = 0, h = 0;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), kLayerMagic, 4) != 0) return false;
  std::memcpy(&w, bytes.data() + 4, 4);
  std::memcpy(&h, bytes.data() + 8, 4);
  if (w > kMaxSide || h > kMaxSide || w != static_cast<std::uint32_t>(width) || h != static_cast<std::uint32_t>(height) ||
      bytes.size() != 12 + static_cast<std::size_t>(w) * h * 4) {
    return false;
  }
  pixels->resize(static_cast<std::size_t>(w) * h);
  std::memcpy(pixels->data(), bytes.data() + 12, pixels->size() * 4);
  return true;
}

}  // namespace

bool WriteScreenLayer(const std::string& name, std::string* error, LayerPart part) {
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    *error = "a file name in the probe folder is needed";
    return false;
  }
  int width = 0, height = 0;
  const auto pixels = ScreenLayer(&width, &height, part);
  std::error_code ec;
  std::filesystem::create_directories(ProbeFolder(), ec);
  std::ofstream out(ProbeFolder() / name, std::ios::binary | std::ios::trunc);
  const std::uint32_t size[2] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  out.write(kLayerMagic, 4);
  out.write(reinterpret_cast<const char*>(size), sizeof size);
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
  if (!out) {
    *error = "cannot write the layer";
    return false;
  }
  return true;
}

std::vector<std::uint32_t> DeviceScreenImage(int* width, int* height, std::vector<DWORD>* shown) {
  const DisplaySettings display = CurrentDisplay();
  *width = display.width;
  *height = display.height;
  TopLevelWindows t;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&t));
  const DWORD self = GetCurrentProcessId();
  // Bottom to top: processes whose windows are older first; probes without visible windows (a
  // box, a bubble) above them; the foreground window's process last.
  std::vector<DWORD> order(t.windowOrder.rbegin(), t.windowOrder.rend());
  for (DWORD p : t.probes) {
    if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
  }
  if (std::find(order.begin(), order.end(), self) == order.end()) order.push_back(self);
  if (HWND foreground = GetForegroundWindow(); foreground != nullptr) {
    DWORD p = 0;
    GetWindowThreadProcessId(foreground, &p);
    if (const auto it = std::find(order.begin(), order.end(), p); it != order.end()) std::rotate(it, it + 1, order.end());
  }

  const COLORREF desktop = GetSysColor(COLOR_BACKGROUND);
  const std::uint32_t base = (static_cast<std::uint32_t>(GetRValue(desktop)) << 16) |
                             (static_cast<std::uint32_t>(GetGValue(desktop)) << 8) | GetBValue(desktop);
  std::vector<std::uint32_t> screen(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height), base);
  static std::atomic<unsigned> serial{0};
  const auto hasProbe = [&](DWORD p) { return std::find(t.probes.begin(), t.probes.end(), p) != t.probes.end(); };
  std::vector<DWORD> drawn;
  for (const LayerPart part : {LayerPart::kNormal, LayerPart::kTopmost}) {
    for (DWORD p : order) {
      std::vector<std::uint32_t> layer;
      if (p == self) {
        int w = 0, h = 0;
        layer = ScreenLayer(&w, &h, part);
        if (w != *width || h != *height) continue;
      } else if (hasProbe(p)) {
        const std::string name = "layer-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".bin";
        std::string answer;
        const bool asked = Ask(p, "layer " + name + (part == LayerPart::kNormal ? " normal" : " topmost"), &answer);
        const bool read = asked && ReadLayer(ProbeFolder() / name, *width, *height, &layer);
        std::error_code ec;
        std::filesystem::remove(ProbeFolder() / name, ec);
        if (!read) continue;
      } else {
        // Its windows of this part, oldest first.
        layer.assign(screen.size(), 0);
        bool any = false;
        for (auto it = t.visible.rbegin(); it != t.visible.rend(); ++it) {
          DWORD owner = 0;
          GetWindowThreadProcessId(*it, &owner);
          if (owner != p || Topmost(*it) != (part == LayerPart::kTopmost)) continue;
          DrawStandIn(*it, *width, *height, &layer);
          any = true;
        }
        if (!any) continue;
      }
      bool laid = false;
      for (std::size_t i = 0; i < screen.size(); ++i) {
        if (layer[i] & 0xFF000000u) {
          screen[i] = layer[i] & 0x00FFFFFFu;
          laid = true;
        }
      }
      if ((laid || hasProbe(p) || p == self) && std::find(drawn.begin(), drawn.end(), p) == drawn.end()) drawn.push_back(p);
    }
  }
  if (shown != nullptr) *shown = drawn;
  return screen;
}

bool DeviceScreenPng(std::vector<std::uint8_t>* png, std::string* error) {
  int width = 0, height = 0;
  const auto pixels = DeviceScreenImage(&width, &height, nullptr);
  return gdi::EncodePng(width, height, pixels, png, error);
}

bool WriteDeviceScreenshot(const std::string& path, std::string* error) {
  std::vector<std::uint8_t> png;
  if (!DeviceScreenPng(&png, error)) return false;
  // The screen may show what the user reads: the file is its owner's alone whatever the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < png.size();) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace platform::ui
