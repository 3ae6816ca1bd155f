// \Windows\iexplore.exe: the stand-in for the platform's browser, which is outside this system.
// It shows a window of the browser's class "iInternet Explorer" titled with the URL it was
// given, writes "iexplore: <command line>" to the debug output, and ends on WM_CLOSE.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int main() {
  const std::u16string line = GetCommandLineW();
  OutputDebugString((u"iexplore: " + line).c_str());
  WNDCLASS wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandle(nullptr);
  wc.lpszClassName = u"iInternet Explorer";
  RegisterClass(&wc);
  if (CreateWindow(u"iInternet Explorer", line.c_str(), WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, wc.hInstance,
                   nullptr) == nullptr) {
    return 1;
  }
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  return 0;
}
