// \Windows\Proactorui.exe: the SIM toolkit's user interface. A hidden frame titled with the
// caption is the application's main window; the menu screen runs modally over it with the
// pending command of the command line ("%d+%d") and the program ends with it. The process
// answers the probe, so the device's tools and tests drive its screens.
#include <atomic>
#include <optional>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "radio/apps/proactorui/app.h"
#include "radio/services/proactord/protocol.h"

namespace {

constexpr char16_t kInstanceName[] = u"Proactorui_{2F1C0A67-5D0B-4C1E-9B21-6A8E4F3C7D10}";

// One instance serves the service: it registered its window, and another's exit would take the
// registration away. A command the service started a second instance for goes to the running
// one; a start by the user waits (up to 10 s) for a running instance to end.
bool ClaimInstance(HANDLE& mutex, const std::optional<proactorui::PendingCommand>& pending) {
  for (int i = 0; i < 100; ++i) {
    mutex = CreateMutex(nullptr, FALSE, kInstanceName);
    if (mutex == nullptr) return false;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(mutex);
    mutex = nullptr;
    if (pending) {
      if (HWND running = FindWindow(u"Dialog", proactorui::Caption(64).c_str())) {
        if (pending->message != proactord::WM_STK_MENU) PostMessage(running, pending->message, pending->size, 0);
      }
      return false;
    }
    Sleep(100);
  }
  return false;
}

}  // namespace

int main() {
  using namespace proactorui;
  const std::optional<PendingCommand> pending = ParseCommandLine(GetCommandLineW());
  HANDLE mutex = nullptr;
  if (!ClaimInstance(mutex, pending)) return 0;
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
    CStkMainDlg main(instance, pending);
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
  CloseHandle(mutex);
  return 0;
}
