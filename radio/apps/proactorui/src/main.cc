// \Windows\Proactorui.exe: the SIM toolkit's user interface. A hidden frame titled with the
// caption is the application's main window; the menu screen runs modally over it with the
// pending command of the command line ("%d+%d") and the program ends with it. The process
// answers the probe, so the device's tools and tests drive its screens.
#include <atomic>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "radio/apps/proactorui/app.h"

int main() {
  using namespace proactorui;
  platform::ui::StartProbe();
  InitCommonControls();
  const HINSTANCE instance = GetModuleHandle(nullptr);
  OutputDebugString(u"Proactorui: 1.0");
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = u"Proactorui";
  RegisterClass(&wc);
  HWND frame = CreateWindow(u"Proactorui", Caption().c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  {
    // The menu screen is a top-level window of its own: the hidden frame is not its owner, so
    // that it is shown.
    CStkMainDlg main(instance, ParseCommandLine(GetCommandLineW()));
    main.DoModal(nullptr);
  }
  if (frame != nullptr) DestroyWindow(frame);
  // A probe request in flight may be sending to a window of this thread: the probe is stopped
  // on a thread of its own while this one keeps serving sends.
  std::atomic<bool> stopped{false};
  std::thread stopper([&stopped] {
    platform::ui::StopProbe();
    stopped = true;
  });
  while (!stopped) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    Sleep(5);
  }
  stopper.join();
  return 0;
}
