// todayhost: the Today screen of a device. Loads the items listed under
// HKLM\Software\Microsoft\Today\Items, answers the probe (uiprobe taps and keys) and keeps the
// screen as a PNG file.
//
//   todayhost [--png PATH] [--select N] [--once] [--interval MS]
//
// --png PATH     where the screen goes (default: today.png in the device folder); its name is
//                printed once it is first written
// --select N     selects item N (0 the first) after start
// --once         writes the screen once and exits (0 when written)
// --interval MS  how often the items are refreshed and the screen written again (default 1000)
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/today/today.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "tools/cli/cli.h"

namespace {

// The screen until --once is done or a quit message comes; the items go with the screen.
int Run(const tools::cli::App& app, const std::string& png, int select, bool once, unsigned interval) {
  platform::today::TodayScreen screen;
  if (!screen.Start()) return app.Fail("cannot make the Today screen");
  if (select >= 0) screen.Select(select);
  if (!once) platform::ui::StartProbe();
  bool named = false;
  for (;;) {
    screen.Pump();
    screen.Refresh();
    if (!screen.SavePng(png)) return app.Fail("cannot write " + png);
    if (!named) {
      std::printf("todayhost: Today screen in %s\n", png.c_str());
      std::fflush(stdout);
      named = true;
    }
    if (once) break;
    // Serve messages until the next refresh; a quit message ends the screen.
    MSG msg;
    for (unsigned slept = 0; slept < interval; slept += 20) {
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return tools::cli::kExitOk;
        DispatchMessage(&msg);
      }
      platform::SleepMs(20);
    }
  }
  return tools::cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("todayhost", "The Today screen of a device.");
  auto& cli = app.Parser();
  std::string png;
  int select = -1;
  bool once = false;
  unsigned interval = 1000;
  cli.add_option("--png", png, "PNG file of the screen (default: today.png in the device folder)");
  cli.add_option("--select", select, "Item to select after start");
  cli.add_flag("--once", once, "Write the screen once and exit");
  cli.add_option("--interval", interval, "Milliseconds between refreshes (default 1000)");
  if (auto code = app.Parse(argc, argv)) return *code;
  if (png.empty()) png = (platform::Device::Current().Folder() / "today.png").string();
  if (interval < 50) interval = 50;

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int code = Run(app, png, select, once, interval);
  platform::ui::StopProbe();
  CoUninitialize();
  return code;
}
