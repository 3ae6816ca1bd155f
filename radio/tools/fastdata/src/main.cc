// \Windows\Fastdata.exe: the HSDPA setting. One instance (a named mutex; a second start brings the
// window of class "Fastdata" forward), the current setting asked for when the dialog opens, the
// new one sent on Done when it changed.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/resources/resources.h"
#include "radio/tools/fastdata/hsdpa.h"

namespace {

constexpr char16_t kMutexName[] = u"Fastdata_{44846B0E-D353-420b-9D3B-5AF0EFC1755F}";
constexpr char16_t kClassName[] = u"Fastdata";
constexpr int kCheck = 1000, kExplanation = 1001;
constexpr WORD kDone = 104, kCancel = 105, kEndKey = 0x73;

std::u16string String(UINT id) {
  // LoadString returns the length without the terminator, so at most 511 characters come back; an
  // id without a string gives an empty text.
  char16_t text[512] = {};
  const int n = LoadString(GetModuleHandle(nullptr), id, text, 512);
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// Lives on main's stack for the whole modal dialog; DialogProc reaches it through DWLP_USER.
struct DialogState {
  fastdata::CHsdpaRil ril;
  int shown = 0;
  HWND bar = nullptr;
};

void Layout(HWND dialog) {
  // Both sides must reach 321 pixels for the doubled metrics: 240x320 uses margins 4 and 5 with a
  // 12-pixel row, 480x640 uses 8 and 10 with 24. There the explanation starts at 10 + 24 * 2 = 58
  // and fills the rest of the height.
  const bool large = GetSystemMetrics(SM_CXSCREEN) >= 321 && GetSystemMetrics(SM_CYSCREEN) >= 321;
  const int left = large ? 8 : 4, top = large ? 10 : 5, gap = large ? 24 : 12;
  RECT client{};
  GetClientRect(dialog, &client);
  const int width = client.right - left * 2;
  MoveWindow(GetDlgItem(dialog, kCheck), left, top, width, gap, TRUE);
  MoveWindow(GetDlgItem(dialog, kExplanation), left, top + gap * 2, width, client.bottom - top - gap * 2, TRUE);
}

void End(HWND dialog, DialogState* state) {
  if (state->bar != nullptr) DestroyWindow(state->bar);
  // Cleared so that a second End does not destroy the bar again.
  state->bar = nullptr;
  EndDialog(dialog, 0);
}

INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtr(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<DialogState*>(lParam);
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      SHINITDLGINFO init{SHIDIM_FLAGS, dialog, 77};
      SHInitDialog(&init);
      SHMENUBARINFO bar{};
      bar.cbSize = sizeof bar;
      bar.hwndParent = dialog;
      bar.nToolBarId = 103;
      bar.hInstRes = GetModuleHandle(nullptr);
      if (SHCreateMenuBar(&bar)) state->bar = bar.hwndMB;
      SetDlgItemText(dialog, kCheck, String(40003).c_str());
      SetDlgItemText(dialog, kExplanation, String(40004).c_str());
      SetWindowText(dialog, String(40002).c_str());
      Layout(dialog);
      // Blocks the dialog's thread until the modem answers, up to the 60 s wait, so the texts and
      // layout are set before it.
      state->shown = state->ril.Query();
      // With no known setting there is nothing to compare the box with later, so the dialog ends
      // here. Past this point shown is 0 or 1.
      if (state->shown < 0) {
        MessageBox(dialog, String(40006).c_str(), String(40005).c_str(), MB_OK | MB_ICONERROR);
        End(dialog, state);
        return TRUE;
      }
      CheckDlgButton(dialog, kCheck, state->shown == 1 ? BST_CHECKED : BST_UNCHECKED);
      return TRUE;
    }
    case WM_SIZE:
      Layout(dialog);
      return TRUE;
    case WM_COMMAND: {
      const WORD command = LOWORD(wParam);
      if (command == IDOK || command == kDone) {
        const bool checked = IsDlgButtonChecked(dialog, kCheck) == BST_CHECKED;
        // The box is compared with the state read at opening, and a change waits for the modem
        // again. The dialog ends after each outcome, a failure too, so a retry needs a new start.
        switch (fastdata::Done(state->ril, state->shown == 1, checked)) {
          case fastdata::DoneOutcome::kUnchanged: break;
          case fastdata::DoneOutcome::kResetNeeded:
            MessageBox(dialog, String(40007).c_str(), String(40002).c_str(), MB_OK | MB_ICONINFORMATION);
            break;
          case fastdata::DoneOutcome::kFailed:
            MessageBox(dialog, String(40006).c_str(), String(40005).c_str(), MB_OK | MB_ICONERROR);
            break;
        }
        End(dialog, state);
        return TRUE;
      }
      if (command == IDCANCEL || command == kCancel) {
        End(dialog, state);
        return TRUE;
      }
      return FALSE;
    }
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE || wParam == kEndKey) {
        End(dialog, state);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int main() {
  HANDLE mutex = CreateMutex(nullptr, FALSE, kMutexName);
  if (mutex == nullptr) return 0;
  // GetLastError has to be read before another call can replace it. The handle is valid even when
  // the mutex already existed, so it is closed on that path too.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND previous = FindWindow(kClassName, nullptr)) SetForegroundWindow(previous);
    CloseHandle(mutex);
    return 0;
  }
  platform::ui::StartProbe();
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = GetModuleHandle(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClass(&wc);
  // A frame of zero size that owns the dialog; its class is what a second start looks for with
  // FindWindow.
  HWND frame = CreateWindow(kClassName, String(40002).c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  {
    // The inner scope destroys the state, and with it any RIL session, before the frame and the
    // mutex go.
    DialogState state;
    DialogBoxParam(wc.hInstance, MAKEINTRESOURCE(101), frame, DialogProc, reinterpret_cast<LPARAM>(&state));
  }
  if (frame != nullptr) DestroyWindow(frame);
  platform::ui::StopProbe();
  // The mutex is never owned; its mere existence marks the running instance, so the handle stays
  // open until the end.
  CloseHandle(mutex);
  return 0;
}
