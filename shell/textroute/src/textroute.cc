/*
 * Runs the SMS bearer dialog over an asynchronous RIL. Run turns away a second start and a
 * switched-off radio, then has ReadBearer wait for the answer that OnResult files from another
 * thread. The bearer then lives in one Program on Run's stack, which MainProc and DialogProc reach
 * through window data. The dialog is modal and is opened again in a loop whenever the screen
 * turns, carrying the unsaved choice in Program::current. Only OK sends a bearer to the RIL, and
 * the RIL is released after the last dialog has closed.
 */
#include "shell/textroute/textroute.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"
#include "shell/textroute/resource.h"

namespace textroute {

namespace {

// Indexed by combo row, so the order must match the strings IDS_PACKET to IDS_CIRCUIT_PREFERRED
// that Initialise adds.
constexpr uint32_t kItems[] = {2, 1, 8, 4};  // packet, circuit, packet preferred, circuit preferred
constexpr UINT kWmHelp = 0x0053;
constexpr int kFontLanguages[] = {1028, 1041, 1042, 2052};

// The answers of the RIL, by command id; filled on the proxy's result thread.
struct RilAnswers {
  std::mutex mutex;
  // An empty optional means the command was answered without a usable value; a missing key means
  // no answer yet.
  std::map<platform::RilHresult, std::optional<uint32_t>> values;
  // Set only while ReadBearer waits; guarded by the mutex like the map.
  HANDLE event = nullptr;
};

// Files the answer under its command id and wakes ReadBearer. A failed or short answer is stored
// as empty, so the wait ends at once instead of running to the timeout.
void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  auto* answers = static_cast<RilAnswers*>(param);
  std::optional<uint32_t> value;
  if (code == ril::kResultOk && data != nullptr && size >= 4) {
    uint32_t v = 0;
    std::memcpy(&v, data, 4);
    value = v;
  }
  std::lock_guard lock(answers->mutex);
  answers->values[id] = value;
  // Signalled under the lock: ReadBearer clears the pointer under the same lock before closing the
  // handle, so a late answer cannot signal a closed event.
  if (answers->event != nullptr) SetEvent(answers->event);
}

void OnNotify(uint32_t, const void*, uint32_t, void*) {}

struct Program {
  HINSTANCE resources = nullptr;
  platform::HRIL ril = nullptr;
  uint32_t current = 0;
  // Set by DialogProc to tell Run's loop that the dialog closed for a rotation and not for good.
  bool orientationChanged = false;
  // The layout the open dialog was created for, against which setting changes are compared.
  bool portrait = true;
  int scale = 1;
  HFONT font = nullptr;
  HWND main = nullptr;
  HWND dialog = nullptr;
};

std::u16string String(HINSTANCE instance, UINT id) {
  char16_t text[256] = {};
  const int n = LoadString(instance, id, text, 256);
  return std::u16string(text, text + n);
}

// One text serves a radio that is off, a RIL that fails to start and a bearer that is not read.
// The box has no owner, since it is shown before the main window exists.
void ShowError(HINSTANCE resources) {
  MessageBox(nullptr, String(resources, IDS_ERROR).c_str(), String(resources, IDS_CAPTION).c_str(),
             MB_OK | MB_ICONERROR);
}

// A missing library, a missing export or a failed query counts as radio off. The library stays
// loaded until the query has returned.
bool RadioOn() {
  HMODULE ossvcs = LoadLibrary(u"ossvcs.dll");
  if (ossvcs == nullptr) return false;
  auto query = reinterpret_cast<platform::ossvcs::RadioStateFn>(
      GetProcAddress(ossvcs, MAKEINTRESOURCEA(platform::ossvcs::kRadioStateOrdinal)));
  DWORD state = 0;
  const bool on = query != nullptr && query(&state) == TRUE && state == 1;
  FreeLibrary(ossvcs);
  return on;
}

// A square screen counts as landscape.
bool ScreenPortrait() { return GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN); }

Program& Of(HWND dialog) { return *reinterpret_cast<Program*>(GetWindowLongPtr(dialog, DWLP_USER)); }

void DropFont(Program& p) {
  if (p.font != nullptr) DeleteObject(p.font);
  p.font = nullptr;
}

void Initialise(HWND dialog, Program& p) {
  SHINITDLGINFO init{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
  SHInitDialog(&init);
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = dialog;
  bar.dwFlags = SHCMBF_EMPTYBAR;
  SHCreateMenuBar(&bar);
  const DWORD lang = platform::reg::ReadDword(HKEY_CURRENT_USER, u"MUI", u"CurLang", 1033);
  bool plain = false;
  // A listed language gets height 14 at weight 400, others 13 at weight 700; at scale 2 the
  // heights are 28 and 26.
  for (int l : kFontLanguages) plain = plain || static_cast<DWORD>(l) == lang;
  LOGFONT font{};
  font.lfHeight = (plain ? 14 : 13) * p.scale;
  font.lfWeight = plain ? 400 : 700;
  DropFont(p);
  p.font = CreateFontIndirect(&font);
  SetDlgItemText(dialog, IDC_LABEL, String(p.resources, IDS_LABEL).c_str());
  // Relies on the four ids being consecutive, 107 to 110, giving rows 0 to 3.
  for (UINT id = IDS_PACKET; id <= IDS_CIRCUIT_PREFERRED; ++id) {
    const std::u16string item = String(p.resources, id);
    SendDlgItemMessage(dialog, IDC_BEARER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  SendDlgItemMessage(dialog, IDC_BEARER, CB_SETCURSEL, ItemOfValue(p.current), 0);
  SetFocus(GetDlgItem(dialog, IDC_BEARER));
}

void Paint(HWND dialog, Program& p) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(dialog, &paint);
  RECT client{};
  GetClientRect(dialog, &client);
  // At scale 2 the line lies at y 50 and the caption's rectangle runs from y 14 to 54.
  const int y = 25 * p.scale;
  MoveToEx(dc, 0, y, nullptr);
  LineTo(dc, GetSystemMetrics(SM_CXSCREEN), y);
  HGDIOBJ old = p.font != nullptr ? SelectObject(dc, p.font) : nullptr;
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  SetBkMode(dc, TRANSPARENT);
  RECT caption{client.left + 7 * p.scale, client.top + 7 * p.scale, client.right, client.top + 27 * p.scale};
  const std::u16string text = String(p.resources, IDS_CAPTION);
  DrawText(dc, text.c_str(), -1, &caption, DT_LEFT | DT_SINGLELINE);
  // The font must leave the device context before DropFont may delete it.
  if (old != nullptr) SelectObject(dc, old);
  EndPaint(dialog, &paint);
}

int Selected(HWND dialog) { return static_cast<int>(SendDlgItemMessage(dialog, IDC_BEARER, CB_GETCURSEL, 0, 0)); }

INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Stored before anything else, since Of dereferences this pointer for the messages that
      // follow.
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      Program& p = *reinterpret_cast<Program*>(lParam);
      p.dialog = dialog;
      Initialise(dialog, p);
      // FALSE keeps the focus that Initialise put on the combo; TRUE would let the dialog manager
      // set its own.
      return FALSE;
    }
    case WM_PAINT:
      Paint(dialog, Of(dialog));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        Program& p = Of(dialog);
        // Without a RIL, OK just closes the dialog. With no row selected the index is -1, which
        // ValueOfItem turns into 1.
        if (p.ril != nullptr) platform::RIL_SetMOSMSService(p.ril, ValueOfItem(Selected(dialog)));
        DropFont(p);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      return FALSE;
    case WM_SETTINGCHANGE: {
      Program& p = Of(dialog);
      if (ScreenPortrait() != p.portrait) {
        // Keeps the unconfirmed choice across the reopening: row 0 becomes value 2, which
        // ItemOfValue turns back into row 0. Nothing goes to the RIL here.
        p.current = ValueOfItem(Selected(dialog));
        p.orientationChanged = true;
        DropFont(p);
        EndDialog(dialog, IDCANCEL);
      }
      return FALSE;
    }
    case kWmHelp: {
      SHELLEXECUTEINFO help{};
      help.cbSize = sizeof help;
      help.lpFile = u"\\Windows\\peghelp.exe";
      help.lpParameters = u"Textroute.htm";
      help.nShow = SW_SHOWNORMAL;
      ShellExecuteEx(&help);
      return TRUE;
    }
    case WM_DESTROY:
      // Stops MainProc from forwarding to a window that is gone.
      Of(dialog).dialog = nullptr;
      return FALSE;
  }
  return FALSE;
}

// The dialog is the main window's child: the main window brings it forward and hands it the
// setting changes that reach top-level windows.
LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* p = reinterpret_cast<Program*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Null while CreateWindow is still running, because Run attaches the Program only afterwards.
  if (p != nullptr && p->dialog != nullptr) {
    if (msg == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) SetForegroundWindow(p->dialog);
    if (msg == WM_SETTINGCHANGE) SendMessage(p->dialog, msg, wParam, lParam);
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The current bearer through the RIL; nothing when no answer comes in time.
std::optional<uint32_t> ReadBearer(platform::HRIL ril, RilAnswers& answers) {
  // An auto-reset event: each wake consumes the signal, and the loop then looks at the map again.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kEventName);
  if (event == nullptr) return std::nullopt;
  {
    std::lock_guard lock(answers.mutex);
    answers.event = event;
  }
  const platform::RilHresult id = platform::RIL_GetMOSMSService(ril);
  std::optional<uint32_t> value;
  bool answered = false;
  const DWORD start = GetTickCount();
  while (id > 0) {
    {
      // The map is checked before waiting, since the answer may arrive before the command's id has
      // been returned here.
      std::lock_guard lock(answers.mutex);
      const auto it = answers.values.find(id);
      if (it != answers.values.end()) {
        answered = true;
        value = it->second;
        break;
      }
    }
    // Each wait gets only what is left: after 1200 ms a wake for another id leaves 1800. The
    // unsigned difference stays right when the tick count wraps.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kRilWaitMs) break;
    WaitForSingleObject(event, kRilWaitMs - elapsed);
  }
  {
    std::lock_guard lock(answers.mutex);
    answers.event = nullptr;
  }
  CloseHandle(event);
  return answered ? value : std::nullopt;
}

}  // namespace

uint32_t ValueOfItem(int index) {
  // Index 3 gives 4; -1 or 4 gives 1.
  return index >= 0 && index < static_cast<int>(std::size(kItems)) ? kItems[index] : kItems[1];
}

int ItemOfValue(uint32_t value) {
  // Value 8 is found at row 2; 0 is not in the table and falls to row 1.
  for (int i = 0; i < static_cast<int>(std::size(kItems)); ++i) {
    if (kItems[i] == value) return i;
  }
  return 1;
}

int Run(HINSTANCE resources) {
  if (HWND first = FindWindow(kClassName, nullptr)) {
    ShowWindow(first, SW_SHOW);
    SetForegroundWindow(first);
    return 1;
  }
  if (!RadioOn()) {
    ShowError(resources);
    return -1;
  }
  Program p;
  p.resources = resources;
  p.scale = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\GPE", u"LogicalPixelsX", 96) == 192 ? 2 : 1;
  RilAnswers answers;
  if (platform::RIL_Initialize(1, OnResult, OnNotify, platform::kRilNotifyAllClasses, &answers, &p.ril) >= 0 &&
      p.ril != nullptr) {
    const auto bearer = ReadBearer(p.ril, answers);
    if (!bearer) {
      platform::RIL_Deinitialize(p.ril);
      ShowError(resources);
      return -1;
    }
    p.current = *bearer;
  } else {
    // The program goes on without a RIL: current stays 0, so the dialog opens on row 1.
    p.ril = nullptr;
    ShowError(resources);
  }

  WNDCLASS wc{};
  wc.lpfnWndProc = MainProc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kClassName;
  RegisterClass(&wc);
  const std::u16string title = String(resources, IDS_MAIN_TITLE);
  p.main = CreateWindow(kClassName, title.c_str(), WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (p.main != nullptr) {
    SetWindowLongPtr(p.main, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p));
    ShowWindow(p.main, SW_SHOW);
    UpdateWindow(p.main);
    do {
      p.orientationChanged = false;
      // Taken anew on each pass, so the template and the later comparison in DialogProc agree.
      p.portrait = ScreenPortrait();
      DialogBoxParam(resources, MAKEINTRESOURCE(p.portrait ? IDD_PORTRAIT : IDD_LANDSCAPE), p.main, DialogProc,
                     reinterpret_cast<LPARAM>(&p));
    } while (p.orientationChanged);
  }
  DropFont(p);
  // The pause lies between the request sent on OK and the release of the RIL.
  Sleep(500);
  if (p.ril != nullptr) platform::RIL_Deinitialize(p.ril);
  if (p.main != nullptr) DestroyWindow(p.main);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // A class can be unregistered only once its windows are destroyed.
  UnregisterClass(kClassName, nullptr);
  return 0;
}

}  // namespace textroute
