// The display-driver host of a device (`displayhost`): plays the simulated panel, loads the display
// driver named by "Display" under HKLM\System\GDI\Drivers as the window system does
// (DrvEnableDriver, EnablePDEV, EnableSurface), prints the panel type and the mode, and serves
// ExtEscape of every process of the device to the driver's escape entry on <device>/display.sock
// until SIGTERM or SIGINT. The socket appears once the display is up. On the same socket it serves
// the drawing requests of tools/displayhost/protocol.h: drawing calls of other processes and the
// device's composed screen onto the primary surface, through the driver table. With --screen-ms it
// composes the device screen by itself; with --panel-png it keeps the panel's image as a PNG file
// of the device folder for a person to look at.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/display/mddi.h"
#include "platform/gpe/gpe.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/ui/gdi/escape_channel.h"
#include "tools/cli/cli.h"
#include "tools/displayhost/src/drawing.h"

namespace {

constexpr ULONG kEngineVersion = 0x20000;

std::u16string DriverName() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers", 0, 0, &key) != ERROR_SUCCESS) return {};
  char16_t text[260] = {};
  DWORD type = 0, bytes = sizeof text - sizeof(char16_t);
  const bool ok = RegQueryValueEx(key, u"Display", nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes) ==
                      ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(key);
  return ok ? std::u16string(text) : std::u16string();
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("displayhost", "Loads the display driver of the device (PHONE_DEVICE) and serves its escapes.");
  std::string panel = "toppoly";
  const std::map<std::string, uint32_t> panels = {{"toppoly", 2}, {"sony", 3}};
  app.Parser().add_option("--panel", panel, "the simulated panel fitted")->check(CLI::IsMember({"toppoly", "sony"}));
  uint32_t screen_ms = 0;
  app.Parser().add_option("--screen-ms", screen_ms,
                          "compose the device screen onto the display this often (milliseconds; 0: on request)");
  std::string panel_png;
  app.Parser().add_option("--panel-png", panel_png,
                          "keep the panel's image as this PNG file of the device folder (a few a second at most)")
      ->check([](const std::string& name) {
        return name.empty() || name.find('/') != std::string::npos || name == "." || name == ".."
                   ? std::string("a file name of the device folder")
                   : std::string();
      });
  if (auto code = app.Parse(argc, argv)) return *code;
  auto instance = platform::TakeServiceLock("displayhost");
  if (!instance) return tools::cli::kExitFailed;

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The board: the panel fitted, in the simulated link of this process and in the driver globals.
  const uint32_t panel_type = panels.at(panel);
  hwdisplay::SetPanelType(panel_type);
  bsp::Store(bsp::Globals().PanelType, panel_type);

  const std::u16string driver = DriverName();
  if (driver.empty()) return app.Fail("no \"Display\" under HKLM\\System\\GDI\\Drivers");
  HMODULE module = LoadLibrary(driver.c_str());
  if (module == nullptr) return app.Fail("cannot load " + Narrow(driver));
  using EnableDriver = BOOL (*)(ULONG, ULONG, gpe::DriverTable*, const gpe::EngineCallbacks*);
  const auto enable = reinterpret_cast<EnableDriver>(GetProcAddress(module, "DrvEnableDriver"));
  const displayhost::SurfaceMaker surfaces{
      reinterpret_cast<decltype(displayhost::SurfaceMaker::create)>(GetProcAddress(module, "GPECreateSurface")),
      reinterpret_cast<decltype(displayhost::SurfaceMaker::destroy)>(GetProcAddress(module, "GPEDeleteSurface"))};
  if (enable == nullptr || surfaces.create == nullptr || surfaces.destroy == nullptr)
    return app.Fail(Narrow(driver) + " has no DrvEnableDriver, GPECreateSurface or GPEDeleteSurface");
  gpe::DriverTable table{};
  const gpe::EngineCallbacks callbacks{};
  if (!enable(kEngineVersion, sizeof table, &table, &callbacks)) return app.Fail("DrvEnableDriver failed");
  gpe::GPE* display = table.EnablePDEV();
  gpe::GPESurf* primary = display ? table.EnableSurface() : nullptr;
  if (primary == nullptr) return app.Fail("the display does not start");
  gpe::GPEMode mode{};
  table.GetModes(&mode, 1);
  std::printf("displayhost: %s on panel type %u (%s), mode %d: %d x %d, %d bpp\n", Narrow(driver).c_str(),
              panel_type, panel.c_str(), mode.modeId, mode.width, mode.height, mode.Bpp);
  std::fflush(stdout);

  displayhost::DrawingServer drawing(table, display, primary, surfaces);
  platform::ui::gdi::EscapeServer escapes([&table, &drawing](int escape, std::span<const std::uint8_t> in,
                                                             std::span<std::uint8_t> out) {
    if (const std::optional<int> answer = drawing.Handle(escape, in)) return *answer;
    return static_cast<int>(table.Escape(static_cast<ULONG>(escape), static_cast<ULONG>(in.size()),
                                         in.empty() ? nullptr : in.data(), static_cast<ULONG>(out.size()),
                                         out.empty() ? nullptr : out.data()));
  });
  if (!escapes.Start()) return app.Fail("cannot serve " + platform::ui::gdi::DisplayEscapeSocketPath().string());
  std::optional<displayhost::ScreenKeeper> keeper;
  keeper.emplace(drawing, screen_ms, panel_png);
  platform::DebugPrintf("displayhost: %s up", Narrow(driver).c_str());
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  keeper.reset();
  escapes.Stop();
  table.DisableSurface();
  table.DisablePDEV();
  // The driver's display object goes with the module, while the host layer it uses is still up.
  FreeLibrary(module);
  platform::DebugPrintf("displayhost: stopped");
  Dl_info still{};
  if (dladdr(reinterpret_cast<void*>(enable), &still) != 0) {
    // The module stayed loaded (a thread-local object with a destructor keeps a library while
    // its thread lives; a static that GCC makes unique keeps it for good): its display object
    // would end at exit, after the host layer it uses. Nothing is left to do but end.
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}
