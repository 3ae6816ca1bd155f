// \Windows\Packetauth.exe: the packet-data authentication page (PAP or CHAP), on the shared
// one-page skeleton; Apply stores the method and sends it to the radio at once.
#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/propsheet/propsheet.h"
#include "radio/tools/bearerpick/one_page.h"
#include "radio/tools/packetauth/auth_settings.h"

namespace {

constexpr int kPap = 1006, kChap = 1007;

void Debug(const char* text) {
  // Widens char by char, which is right for ASCII text only.
  const std::u16string wide(text, text + std::char_traits<char>::length(text));
  OutputDebugString(wide.c_str());
}

// Links the page to main: the page opens the handle in WM_INITDIALOG and uses it on Apply, and
// main closes it after the sheet has ended.
struct PageState {
  platform::HRIL ril = nullptr;
};

// Answers are only traced, not matched to a request, so a refusal by the modem does not reach the
// page.
void OnResult(uint32_t, platform::RilHresult, const void*, uint32_t, void*) { Debug("5555555555555555555555555\r\n"); }

void OnNotify(uint32_t code, const void*, uint32_t, void*) {
  char line[64];
  std::snprintf(line, sizeof line, "=====RilNotifyCallBackFun(dwCode:0x%x)\r\n", code);
  Debug(line);
}

INT_PTR PageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
  auto* state = reinterpret_cast<PageState*>(GetWindowLongPtr(page, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      // On a property page lParam does not hold the state directly, so PageParam extracts it;
      // DWLP_USER then keeps it for later messages.
      state = reinterpret_cast<PageState*>(bearerpick::PageParam(lParam));
      SetWindowLongPtr(page, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      SHINITDLGINFO init{SHIDIM_FLAGS, page, 12};
      SHInitDialog(&init);
      SetDlgItemText(page, 1002, bearerpick::LoadText(40004).c_str());
      SetDlgItemText(page, kPap, bearerpick::LoadText(40006).c_str());
      SetDlgItemText(page, kChap, bearerpick::LoadText(40007).c_str());
      // Read once so that exactly one of the two buttons ends up checked.
      const bool pap = packetauth::OpenPageIsPap();
      CheckDlgButton(page, kPap, pap ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(page, kChap, pap ? BST_UNCHECKED : BST_CHECKED);
      // The page opens whatever the result is. If the handle stays null, Apply stores the method
      // and sends nothing.
      const platform::RilHresult hr = platform::RIL_Initialize(1, OnResult, OnNotify, 0x80000000, nullptr, &state->ril);
      char line[64];
      // The handle is cut to 32 bits to fit %x; it serves the trace only.
      std::snprintf(line, sizeof line, "-----lResult %x ---%x\r\n", static_cast<unsigned>(hr),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(state->ril)));
      Debug(line);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // A notification can arrive before WM_INITDIALOG has stored the state.
      if (state == nullptr || header == nullptr) return FALSE;
      if (header->code == PSN_APPLY) {
        // Anything but a checked PAP button counts as CHAP, so method 2 is sent.
        const bool pap = IsDlgButtonChecked(page, kPap) == BST_CHECKED;
        const platform::RilHresult id = packetauth::ApplyMethod(pap, state->ril);
        char line[64];
        std::snprintf(line, sizeof line, "-----%x---%x  %x\r\n", static_cast<unsigned>(id),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(state->ril)), pap ? 1u : 2u);
        Debug(line);
        // ApplyMethod does not wait for an answer, so this second passes before the sheet can go
        // on to close and main can deinitialise the RIL handle the request was sent on.
        Sleep(1000);
      } else if (header->code == PSN_HELP) {
        bearerpick::ShowHelp(u"Authentication.htm");
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int main() {
  platform::ui::StartProbe();
  PageState state;
  bearerpick::RunOnePageProgram({bearerpick::LoadText(2), bearerpick::LoadText(40001), bearerpick::LoadText(40002),
                                 107, 130, PageProc, reinterpret_cast<LPARAM>(&state)});
  // Still null if the page was never initialised or no radio was opened.
  if (state.ril != nullptr) platform::RIL_Deinitialize(state.ril);
  platform::ui::StopProbe();
  return 0;
}
