// The fixed-dialing dialogs: the list of the SIM's fixed-dialing numbers with the FDN switch
// (402), PIN2 (405) and PUK2 (408) before the first change, and the number editor (409).
#include "radio/apps/callprefs/fdn_dialogs.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/aygshell.h"
#include "platform/shell/shell.h"
#include "platform/telephony/phone.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"
#include "radio/apps/callprefs/fdn.h"
#include "radio/apps/callprefs/pages.h"
#include "radio/apps/callprefs/resource.h"

namespace callprefs {
namespace {

// Shows the SIM's fixed-dialing numbers in a list and lets the user add, edit, delete or call them
// and switch the lock. FdnStart resets the shared g_fdn and starts a short timer, FdnLoad then
// reads the records, and later commands change g_fdn.rows and the list control in step. A change
// first passes FdnPin2Gate; it is then written to the SIM at once or, depending on a registry
// value, together with the other rows when the user presses Done. The sub-dialogs are modal and
// report back through g_fdn and their end code. One that loses activation only sets g_fdn.abandon,
// and the function that opened it then closes the main dialog.
constexpr char16_t kFdnKey[] = u"\\SOFTWARE\\OEM\\Callprefs\\FDN";
constexpr UINT_PTR kFdnLoadTimer = 1;
constexpr UINT kFdnLoadDelayMs = 100;
constexpr DWORD kFdnDefaultBusyRetries = 10;
constexpr DWORD kFdnBusyPauseMs = 1000;
constexpr int kFdnCodeChars = 8;
constexpr int kFdnTextChars = 256;
constexpr uint32_t kFdnMostNumberChars = 40;
constexpr UINT kFdnWarningBox = MB_ICONEXCLAMATION;
constexpr UINT kFdnStopBox = 0x10;
constexpr UINT kFdnInformationBox = 0x40;
constexpr UINT kFdnWmHelp = 0x0053;
constexpr UINT kFdnTalkKey = 0x72;
// What a sub-dialog ends with when the PUK2 is needed instead.
constexpr INT_PTR kFdnNeedPuk2 = 3;

// An id that cannot be loaded gives an empty string. The text is cut at 511 characters, because
// the buffer also holds the terminator.
std::u16string FdnText(UINT id) {
  char16_t buffer[512] = {};
  const int n = LoadString(ModuleInstance(), id, buffer, 512);
  return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void FdnBox(HWND owner, UINT text, UINT caption, UINT style) {
  MessageBox(owner, FdnText(text).c_str(), FdnText(caption).c_str(), style);
}

// The buffer has one character more than max_chars because GetDlgItemText counts the terminator in
// its limit. The result is then cut to the length really copied, so an empty field gives an empty
// string.
std::u16string FdnField(HWND dialog, int id, int max_chars = kFdnTextChars) {
  std::u16string text(static_cast<size_t>(max_chars) + 1, u'\0');
  const int n = GetDlgItemText(dialog, id, text.data(), max_chars + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Each character is cut to one byte, which loses nothing for the digits that FdnDigitsOnly leaves
// in the code fields. It would garble other text.
std::string FdnNarrow(const std::u16string& code) { return std::string(code.begin(), code.end()); }

// Runs on EN_UPDATE and rewrites the field only if something was dropped: "12a4" becomes "124"
// with the caret at 3. If setting the text raises EN_UPDATE again, the second pass finds digits
// only and returns, so the early return is what ends the recursion.
void FdnDigitsOnly(HWND dialog, int id) {
  const std::u16string text = FdnField(dialog, id, kFdnCodeChars);
  std::u16string digits;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') digits.push_back(c);
  }
  if (digits == text) return;
  SetDlgItemText(dialog, id, digits.c_str());
  // Setting the text moves the caret to the start, so it is put back behind the last digit and
  // typing goes on there.
  SendMessage(GetDlgItem(dialog, id), EM_SETSEL, digits.size(), digits.size());
}

// "text\r\n %ld attempts remaining." with the count, or an empty second part without one.
std::u16string WithAttempts(UINT text, DWORD attempts) {
  std::u16string second;
  if (attempts != kFdnNoCounter) {
    second = FdnText(IDS_FDN_ATTEMPTS);
    // The count is put in by search and replace, not by a format call, so a translated text
    // without %ld is simply shown as it is.
    if (const auto at = second.find(u"%ld"); at != std::u16string::npos) {
      second.replace(at, 3, platform::ToUtf16(std::to_string(attempts)));
    }
  }
  return FdnText(text) + u"\r\n" + second;
}

// Returns null when the bar cannot be created. Callers must test for that before they send to it
// or destroy it.
HWND AddFdnMenuBar(HWND parent, UINT id) {
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = parent;
  bar.nToolBarId = id;
  bar.hInstRes = ModuleInstance();
  return SHCreateMenuBar(&bar) ? bar.hwndMB : nullptr;
}

void InitFdnDialog(HWND dialog, DWORD flags) {
  SHINITDLGINFO info{SHIDIM_FLAGS, dialog, flags};
  SHInitDialog(&info);
}

// ---- The state of the open dialog family ----

struct FdnEditor {
  // A default-constructed editor therefore means a blank entry to add. FdnEdit passes false and
  // fills in the row's present values.
  bool add = true;
  std::u16string name;
  std::u16string number;
  std::u16string index;
};

// State shared by the main dialog and its sub-dialogs. FdnStart replaces it as a whole, so nothing
// is carried over from an earlier opening. A null dialog means that the main dialog is closed or
// closing.
struct FdnDialogState {
  HWND dialog = nullptr;
  HWND bar = nullptr;
  HMENU menu = nullptr;
  // True while FdnLoad reads the records. Done and Cancel are ignored during that time.
  bool busy = false;
  // The lock as FdnLoad read it. FdnDone compares the check box with it to see whether the lock
  // must be switched.
  bool fdn_enabled = false;
  // True while the main dialog should close on losing activation. FdnCommand clears it while a
  // command runs, because the command's own boxes and sub-dialogs take the activation too.
  bool active = false;
  bool number_too_long = false;
  // True when each change goes to the SIM at once. Otherwise changes stay in rows until FdnDone
  // writes them.
  bool immediate = false;
  // Set when a sub-dialog lost activation: the whole family closes.
  bool abandon = false;
  // A sub-dialog waits for input (not while it handles its OK).
  bool waiting = false;
  std::vector<FdnRow> rows;      // the visible list, in its order
  std::vector<FdnRow> original;  // the hidden list: every record as read
  std::vector<bool> map;         // index 1 .. total: true for a used record
  FdnEditor editor;
};
FdnDialogState g_fdn;

// Input is not waited for while a sub-dialog handles its OK (its boxes take the activation).
struct WaitingOff {
  WaitingOff() { g_fdn.waiting = false; }
  // This also runs after a handler has called end(), so waiting becomes true again for a dialog
  // that is already ending. The null bar, which WM_ACTIVATE tests as well, then keeps it from
  // counting as abandoned.
  ~WaitingOff() { g_fdn.waiting = true; }
};

HWND FdnList() { return GetDlgItem(g_fdn.dialog, IDC_FDN_LIST); }

void SetFdnRowText(HWND list, int row, int column, const std::u16string& value) {
  // The list item takes a pointer to writable text, hence the local copy, which must live until
  // SendMessage returns.
  std::u16string text = value;
  LVITEM item{};
  item.iSubItem = column;
  item.pszText = text.data();
  SendMessage(list, LVM_SETITEMTEXT, row, reinterpret_cast<LPARAM>(&item));
}

void InsertFdnRow(HWND list, int row, const FdnRow& fdn) {
  std::u16string name = fdn.name;
  LVITEM item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = name.data();
  // The other columns are set at the position the control returns, which need not be the one asked
  // for.
  const auto at = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
  SetFdnRowText(list, at, 1, fdn.number);
  // Index 0 marks a row that has no place on the SIM yet, so its column stays blank.
  SetFdnRowText(list, at, 2, fdn.index == 0 ? u"" : platform::ToUtf16(std::to_string(fdn.index)));
}

void FillFdnList(HWND list, const std::vector<FdnRow>& rows) {
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < rows.size(); ++i) InsertFdnRow(list, static_cast<int>(i), rows[i]);
}

// Returns the position in g_fdn.rows, or -1. This works only as long as the list control and rows
// keep the same order, so whatever changes one must change the other.
int SelectedFdnRow() {
  const HWND list = FdnList();
  const auto row = static_cast<int>(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0));
  if (row < 0 || row >= static_cast<int>(g_fdn.rows.size())) return -1;
  // The selection mark can stay on a row that is no longer selected, so the row's own state is
  // checked as well.
  if ((SendMessage(list, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED) == 0) return -1;
  return row;
}

void SelectFdnRow(int row) {
  const HWND list = FdnList();
  LVITEM item{};
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  // Setting the item state does not move the selection mark, and SelectedFdnRow starts from the
  // mark. Without this line the row would look selected but not be found.
  SendMessage(list, LVM_SETSELECTIONMARK, 0, row);
  SetFocus(list);
}

// Must run after each change in the number of rows. Add is greyed once the rows reach the SIM's
// total, so a total of 0 greys it too, and the commands that need a row are greyed when there is
// none. As a side effect the first row is selected and the list gets the focus.
void UpdateFdnMenu() {
  if (g_fdn.menu == nullptr) return;
  const uint32_t total = SharedFdnClient().total();
  const bool full = g_fdn.rows.size() >= total;
  EnableMenuItem(g_fdn.menu, IDM_FDN_ADD, full ? MF_GRAYED : MF_ENABLED);
  const bool any = !g_fdn.rows.empty();
  for (UINT id : {IDM_FDN_EDIT, IDM_FDN_DELETE, IDM_FDN_CALL}) EnableMenuItem(g_fdn.menu, id, any ? MF_ENABLED : MF_GRAYED);
  if (any) SelectFdnRow(0);
}

void SizeFdnList(HWND dialog) {
  RECT r{};
  GetClientRect(dialog, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const bool large = GetSystemMetrics(SM_CXSCREEN) > 320 && GetSystemMetrics(SM_CYSCREEN) > 320;
  // The last two sizes are width and height, not edges. On a client area 480 wide the list starts
  // at 20, is 441 wide and ends at 461, which leaves 19 on the right. The small layout leaves 9:
  // at 240 wide it runs from 10 to 231. A screen with either side at 320 or less gets the small
  // layout.
  if (large) {
    MoveWindow(FdnList(), 20, 150, w - 39, h - 169, TRUE);
  } else {
    MoveWindow(FdnList(), 10, 75, w - 19, h - 84, TRUE);
  }
}

// Ignores case and compares character by character, not by the language's sorting rules. When one
// name begins the other, the shorter comes first, so "Ann" stands before "anna". Equal names
// compare as neither less, and the stable sort then keeps them in the order read.
bool NameLess(const FdnRow& a, const FdnRow& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = std::towlower(static_cast<wint_t>(a.name[i]));
    const auto y = std::towlower(static_cast<wint_t>(b.name[i]));
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

// Can be reached twice, for instance from WM_ACTIVATE while a box is open and again from the code
// that showed the box. The test for a null dialog makes the second call do nothing.
void CloseFdn() {
  if (g_fdn.dialog == nullptr) return;
  const HWND dialog = g_fdn.dialog;
  KillTimer(dialog, kFdnLoadTimer);
  g_fdn.map.clear();
  FdnRilClient& client = SharedFdnClient();
  client.Forget();
  client.Close();
  client.window = nullptr;
  if (g_fdn.bar != nullptr) DestroyWindow(g_fdn.bar);
  g_fdn.bar = nullptr;
  g_fdn.menu = nullptr;
  // Cleared before EndDialog, so that messages sent while the window closes no longer match
  // g_fdn.dialog and are ignored by FdnDialogProc.
  g_fdn.dialog = nullptr;
  EndDialog(dialog, IDCANCEL);
}

// ---- 405: PIN2 ----

INT_PTR FdnPin2Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  static HWND bar = nullptr;
  // Every way out goes through here. The bar is a static that the next opening uses again, so it
  // must be destroyed and set to null. The null also stops the WM_ACTIVATE that follows EndDialog
  // from being taken for a lost activation.
  auto end = [&](INT_PTR result) {
    if (bar != nullptr) DestroyWindow(bar);
    bar = nullptr;
    g_fdn.waiting = false;
    EndDialog(dialog, result);
  };
  switch (message) {
    case WM_INITDIALOG:
      InitFdnDialog(dialog, SHIDIF_SIZEDLGFULLSCREEN);
      bar = AddFdnMenuBar(dialog, IDR_FDN_DIALOG_MENUBAR);
      g_fdn.waiting = true;
      SetDlgItemText(dialog, IDC_FDN_PIN2_TITLE, FdnText(IDS_FDN_PIN2).c_str());
      SetDlgItemText(dialog, IDC_FDN_PIN2_TEXT, FdnText(IDS_FDN_PIN2_PROMPT).c_str());
      SendMessage(GetDlgItem(dialog, IDC_FDN_PIN2_FIELD), EM_LIMITTEXT, kFdnCodeChars, 0);
      SetFocus(GetDlgItem(dialog, IDC_FDN_PIN2_FIELD));
      SetForegroundWindow(dialog);
      // FALSE tells the dialog manager to leave the focus where it was just set.
      return FALSE;
    case WM_ACTIVATE:
      // Counts as leaving only if the dialog was waiting for input and another window is really in
      // front. The main dialog cannot be closed from in here, so the flag is left for FdnPin2Gate,
      // which acts on it once DialogBoxParam has returned.
      if ((wparam & 0xFFFF) == WA_INACTIVE && bar != nullptr && g_fdn.waiting && GetForegroundWindow() != dialog) {
        g_fdn.abandon = true;
        end(IDCANCEL);
      }
      return FALSE;
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      const WORD code = static_cast<WORD>((wparam >> 16) & 0xFFFF);
      if (id == IDC_FDN_PIN2_FIELD && code == EN_UPDATE) {
        FdnDigitsOnly(dialog, id);
        return TRUE;
      }
      if (id == IDOK || id == IDM_FDN_DIALOG_DONE) {
        const WaitingOff busy;
        const std::u16string pin2 = FdnField(dialog, IDC_FDN_PIN2_FIELD, kFdnCodeChars);
        // An empty field is not sent to the SIM, and the dialog stays open.
        if (pin2.empty()) return TRUE;
        FdnRilClient& client = SharedFdnClient();
        const uint32_t answer = client.VerifyPin2(FdnNarrow(pin2));
        if (answer == 1) {
          end(IDOK);
        } else if (answer == kRilErrorPuk2Required) {
          // The PUK2 dialog is not opened from here. This dialog ends first, and FdnPin2Gate opens
          // the other one when it sees this result.
          end(kFdnNeedPuk2);
        } else {
          // The count must be read again after the refused code, or the message would show the
          // number from before this try.
          client.ReadPin2Counters();
          MessageBox(dialog, WithAttempts(IDS_FDN_WRONG_PIN2, client.pin2_attempts()).c_str(),
                     FdnText(IDS_FDN_PIN2).c_str(), kFdnWarningBox);
          SetDlgItemText(dialog, IDC_FDN_PIN2_FIELD, u"");
        }
        return TRUE;
      }
      if (id == IDCANCEL || id == IDM_FDN_DIALOG_CANCEL) {
        end(IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// ---- 408: PUK2 ----

void ShowPuk2Fields(HWND dialog, bool shown) {
  for (int id : {IDC_FDN_PUK2_LABEL, IDC_FDN_NEW_PIN2_LABEL, IDC_FDN_CONFIRM_LABEL, IDC_FDN_NEW_PIN2, IDC_FDN_CONFIRM,
                 IDC_FDN_PUK2}) {
    ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE);
  }
}

// Both counters at 0 means that neither code can be entered any more. The dialog then shows the
// no-SIM text in place of its fields.
bool NoSimLeft(const FdnRilClient& client) { return client.pin2_attempts() == 0 && client.puk2_attempts() == 0; }

void ShowNoSim(HWND dialog) {
  SetDlgItemText(dialog, IDC_FDN_PUK2_TEXT, FdnText(IDS_NO_SIM).c_str());
  ShowPuk2Fields(dialog, false);
}

INT_PTR FdnPuk2Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  static HWND bar = nullptr;
  auto end = [&](INT_PTR result) {
    if (bar != nullptr) DestroyWindow(bar);
    bar = nullptr;
    g_fdn.waiting = false;
    EndDialog(dialog, result);
  };
  FdnRilClient& client = SharedFdnClient();
  switch (message) {
    case WM_INITDIALOG: {
      InitFdnDialog(dialog, SHIDIF_SIZEDLGFULLSCREEN);
      bar = AddFdnMenuBar(dialog, IDR_FDN_DIALOG_MENUBAR);
      g_fdn.waiting = true;
      const std::pair<int, UINT> texts[] = {{IDC_FDN_PUK2_TITLE, IDS_FDN_PUK2_TITLE},
                                            {IDC_FDN_PUK2_TEXT, IDS_FDN_PUK2_TEXT},
                                            {IDC_FDN_PUK2_LABEL, IDS_FDN_UNBLOCK},
                                            {IDC_FDN_NEW_PIN2_LABEL, IDS_FDN_NEW_PIN2},
                                            {IDC_FDN_CONFIRM_LABEL, IDS_FDN_CONFIRM_PIN2}};
      for (const auto& [id, text] : texts) SetDlgItemText(dialog, id, FdnText(text).c_str());
      for (int id : {IDC_FDN_PUK2, IDC_FDN_NEW_PIN2, IDC_FDN_CONFIRM}) {
        SendMessage(GetDlgItem(dialog, id), EM_LIMITTEXT, kFdnCodeChars, 0);
      }
      SetFocus(GetDlgItem(dialog, IDC_FDN_PUK2));
      client.ReadPin2Counters();
      if (NoSimLeft(client)) ShowNoSim(dialog);
      SetForegroundWindow(dialog);
      return FALSE;
    }
    case WM_ACTIVATE:
      if ((wparam & 0xFFFF) == WA_INACTIVE && bar != nullptr && g_fdn.waiting && GetForegroundWindow() != dialog) {
        g_fdn.abandon = true;
        end(IDCANCEL);
      }
      return FALSE;
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      const WORD code = static_cast<WORD>((wparam >> 16) & 0xFFFF);
      if ((id == IDC_FDN_PUK2 || id == IDC_FDN_NEW_PIN2 || id == IDC_FDN_CONFIRM) && code == EN_UPDATE) {
        FdnDigitsOnly(dialog, id);
        return TRUE;
      }
      if (id == IDOK || id == IDM_FDN_DIALOG_DONE) {
        const WaitingOff busy;
        // Read again on each OK, since the counters decide whether there is still anything to
        // enter. With both at 0 the fields are hidden and OK merely closes the dialog.
        client.ReadPin2Counters();
        if (NoSimLeft(client)) {
          end(IDOK);
          return TRUE;
        }
        const std::u16string puk2 = FdnField(dialog, IDC_FDN_PUK2, kFdnCodeChars);
        const std::u16string fresh = FdnField(dialog, IDC_FDN_NEW_PIN2, kFdnCodeChars);
        const std::u16string confirm = FdnField(dialog, IDC_FDN_CONFIRM, kFdnCodeChars);
        // An empty PUK2, an empty new PIN2 or two different new PIN2s never reach UnblockPin2. The
        // three fields are only cleared, without a message.
        if (!fresh.empty() && fresh == confirm && !puk2.empty()) {
          if (client.UnblockPin2(FdnNarrow(puk2), FdnNarrow(fresh)) == 1) {
            end(IDOK);
            return TRUE;
          }
          client.ReadPin2Counters();
          MessageBox(dialog, WithAttempts(IDS_FDN_WRONG_PUK2, client.puk2_attempts()).c_str(),
                     FdnText(IDS_FDN_PUK2_TITLE).c_str(), kFdnWarningBox);
        }
        for (int field : {IDC_FDN_PUK2, IDC_FDN_NEW_PIN2, IDC_FDN_CONFIRM}) SetDlgItemText(dialog, field, u"");
        client.ReadPin2Counters();
        // The try just made may have been the last one, so the dialog can change to its no-SIM
        // form here.
        if (NoSimLeft(client)) ShowNoSim(dialog);
        return TRUE;
      }
      if (id == IDCANCEL || id == IDM_FDN_DIALOG_CANCEL) {
        end(IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The PIN2 (or PUK2) asked before the first change; true once verified. A sub-dialog that lost
// activation closes the whole family.
bool FdnPin2Gate() {
  FdnRilClient& client = SharedFdnClient();
  if (client.verified()) return true;
  INT_PTR result = IDCANCEL;
  // With no PIN2 tries left, asking for it would be pointless, so the PUK2 dialog comes first.
  if (client.pin2_attempts() == 0) {
    result = DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_FDN_PUK2), g_fdn.dialog, FdnPuk2Proc, 0);
  } else {
    result = DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_FDN_PIN2), g_fdn.dialog, FdnPin2Proc, 0);
    if (result == kFdnNeedPuk2 && !g_fdn.abandon) {
      DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_FDN_PUK2), g_fdn.dialog, FdnPuk2Proc, 0);
    }
  }
  // The sub-dialog has returned by now, so the main dialog can be ended. Afterwards g_fdn.dialog
  // is null, and callers must stop on false without using it.
  if (g_fdn.abandon) {
    CloseFdn();
    return false;
  }
  // The client is asked, not the dialog's result, because the PUK2 dialog also ends with IDOK when
  // both counters are 0 and nothing was verified.
  return client.verified();
}

// ---- 409: the number editor ----

// A number longer than the SIM's maximum is taken only with a '+' first or right after a '#'.
bool FdnNumberFits(const std::u16string& number, uint32_t max_digits) {
  // With a maximum of 20, any number of up to 20 characters passes, while one of 21 passes only if
  // FdnAddressType gives 1.
  if (number.size() <= max_digits) return true;
  return FdnAddressType(number) == 1;
}

INT_PTR FdnEntryProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  static HWND bar = nullptr;
  static uint32_t max_digits = 0;
  auto end = [&](INT_PTR result) {
    if (bar != nullptr) DestroyWindow(bar);
    bar = nullptr;
    g_fdn.waiting = false;
    EndDialog(dialog, result);
  };
  switch (message) {
    case WM_INITDIALOG: {
      InitFdnDialog(dialog, SHIDIF_SIZEDLGFULLSCREEN);
      bar = AddFdnMenuBar(dialog, IDR_FDN_DIALOG_MENUBAR);
      g_fdn.waiting = true;
      SetDlgItemText(dialog, IDC_FDN_ENTRY_TITLE, FdnText(IDS_FDN_NUMBERS).c_str());
      SetDlgItemText(dialog, IDC_FDN_NAME_LABEL, FdnText(IDS_FDN_NAME).c_str());
      SetDlgItemText(dialog, IDC_FDN_PHONE_LABEL, FdnText(IDS_FDN_PHONE).c_str());
      SetWindowText(dialog, FdnText(g_fdn.editor.add ? IDS_FDN_ADD_MODE : IDS_FDN_EDIT_MODE).c_str());
      if (!g_fdn.editor.add) {
        SetDlgItemText(dialog, IDC_FDN_NAME, g_fdn.editor.name.c_str());
        SetDlgItemText(dialog, IDC_FDN_NUMBER, g_fdn.editor.number.c_str());
      }
      // These starting values stand if Caps leaves them unchanged.
      uint32_t max_address = kFdnMostNumberChars, max_text = kFdnTextChars;
      FdnSimManager sim;
      sim.Initialise();
      sim.Caps(max_address, max_text);
      sim.Deinitialise();
      // The smaller limit wins: a SIM that reports 20 gives 20, one that reports 60 gives 40.
      max_digits = std::min(max_address, kFdnMostNumberChars);
      SendMessage(GetDlgItem(dialog, IDC_FDN_NAME), EM_LIMITTEXT, max_text, 0);
      // One character more than the maximum may be typed, which leaves room for a '+' before a
      // number of full length. FdnNumberFits decides on OK whether that extra character is
      // allowed.
      SendMessage(GetDlgItem(dialog, IDC_FDN_NUMBER), EM_LIMITTEXT, max_digits + 1, 0);
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_ACTIVATE:
      if ((wparam & 0xFFFF) == WA_INACTIVE && bar != nullptr && g_fdn.waiting && GetForegroundWindow() != dialog) {
        g_fdn.abandon = true;
        end(IDCANCEL);
      }
      return FALSE;
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      if (id == IDOK || id == IDM_FDN_DIALOG_DONE) {
        const WaitingOff busy;
        const std::u16string name = FdnField(dialog, IDC_FDN_NAME);
        const std::u16string number = FdnField(dialog, IDC_FDN_NUMBER);
        UINT error = 0;
        if (number.empty()) {
          error = IDS_FDN_EMPTY_NUMBER;
        } else if (!FdnNumberFits(number, max_digits)) {
          error = IDS_FDN_NUMBER_TOO_LONG;
        }
        if (error != 0) {
          FdnBox(dialog, error, IDS_FDN_ERROR, kFdnStopBox);
          SetFocus(GetDlgItem(dialog, IDC_FDN_NUMBER));
          return TRUE;
        }
        // The editor writes only to g_fdn.editor. The caller copies the values to the row, after a
        // successful SIM write if changes go out at once.
        g_fdn.editor.name = name;
        g_fdn.editor.number = number;
        end(IDOK);
        return TRUE;
      }
      if (id == IDCANCEL || id == IDM_FDN_DIALOG_CANCEL) {
        end(IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// True only when the user confirmed a number that passed the checks. After an abandoned editor the
// main dialog is already closed when this returns.
bool OpenFdnEditor() {
  const INT_PTR result =
      DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_FDN_ENTRY), g_fdn.dialog, FdnEntryProc, 0);
  if (g_fdn.abandon) {
    CloseFdn();
    return false;
  }
  return result == IDOK;
}

// ---- 402: the list and its commands ----

void ShowNoSpace() { FdnBox(g_fdn.dialog, IDS_FDN_NO_SPACE, IDS_FIXED_DIALING, kFdnStopBox); }

void FdnAdd() {
  if (!FdnPin2Gate()) return;
  g_fdn.editor = FdnEditor{};
  if (!OpenFdnEditor()) return;
  FdnRow row{g_fdn.editor.name, g_fdn.editor.number, 0};
  if (g_fdn.immediate) {
    // Looks for the lowest free index. Slot 0 of the map stands for no record, so the search
    // starts at 1. If 1, 2 and 4 are used in a map of size 5, the result is 3. If none is free,
    // the index just past the map is taken, or 1 when the map is empty.
    uint32_t index = static_cast<uint32_t>(g_fdn.map.size());
    for (uint32_t i = 1; i < g_fdn.map.size(); ++i) {
      if (!g_fdn.map[i]) {
        index = i;
        break;
      }
    }
    if (index == 0) index = 1;
    HCURSOR arrow = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    g_fdn.number_too_long = false;
    FdnSimManager sim;
    const uint32_t hr = WriteOneEntry(sim, index, row, g_fdn.number_too_long);
    SetCursor(arrow);
    if (hr == kSimOk) {
      // The map grows only after the write has succeeded, so it does not show a record as used
      // that the SIM refused.
      if (index >= g_fdn.map.size()) g_fdn.map.resize(index + 1, false);
      g_fdn.map[index] = true;
      row.index = index;
    } else {
      if (g_fdn.number_too_long) ShowNoSpace();
      UpdateFdnMenu();
      return;
    }
  }
  // The new row goes to the end of both rows and the list, without sorting again, so that
  // positions still match.
  g_fdn.rows.push_back(row);
  InsertFdnRow(FdnList(), static_cast<int>(g_fdn.rows.size() - 1), row);
  UpdateFdnMenu();
}

void FdnEdit() {
  if (!FdnPin2Gate()) return;
  const int selected = SelectedFdnRow();
  if (selected < 0) return;
  // A reference is enough here, because rows is neither resized nor reordered before its last use
  // below.
  FdnRow& row = g_fdn.rows[static_cast<size_t>(selected)];
  g_fdn.editor = FdnEditor{false, row.name, row.number, platform::ToUtf16(std::to_string(row.index))};
  if (!OpenFdnEditor()) return;
  if (g_fdn.immediate) {
    g_fdn.number_too_long = false;
    FdnSimManager sim;
    const uint32_t hr =
        WriteOneEntry(sim, row.index, {g_fdn.editor.name, g_fdn.editor.number, row.index}, g_fdn.number_too_long);
    // The row and the list are changed only after this test, so a refused write leaves both
    // showing the old values.
    if (hr != kSimOk) {
      if (g_fdn.number_too_long) ShowNoSpace();
      return;
    }
  }
  row.name = g_fdn.editor.name;
  row.number = g_fdn.editor.number;
  SetFdnRowText(FdnList(), selected, 0, row.name);
  SetFdnRowText(FdnList(), selected, 1, row.number);
}

void FdnDelete() {
  if (!FdnPin2Gate()) return;
  const int selected = SelectedFdnRow();
  if (selected < 0) return;
  // A copy, because the row is erased from the vector further down.
  const FdnRow row = g_fdn.rows[static_cast<size_t>(selected)];
  if (g_fdn.immediate) {
    HCURSOR arrow = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    bool too_long = false;
    FdnSimManager sim;
    // A record is deleted by writing an empty name and number to its index.
    const uint32_t hr = WriteOneEntry(sim, row.index, {u"", u"", row.index}, too_long);
    SetCursor(arrow);
    if (hr != kSimOk) return;
    if (row.index < g_fdn.map.size()) g_fdn.map[row.index] = false;
  }
  g_fdn.rows.erase(g_fdn.rows.begin() + selected);
  SendMessage(FdnList(), LVM_DELETEITEM, selected, 0);
  UpdateFdnMenu();
}

// Needs no PIN2, as it changes nothing on the SIM. The call structure points into the row's own
// strings, so the row must stay in place until PhoneMakeCall returns.
void FdnCall() {
  const int selected = SelectedFdnRow();
  if (selected < 0) return;
  const FdnRow& row = g_fdn.rows[static_cast<size_t>(selected)];
  if (row.number.empty()) return;
  PHONEMAKECALLINFO call{};
  call.cbSize = 24;
  call.dwFlags = 0x41;
  call.pszDestAddress = row.number.c_str();
  call.pszCalledParty = row.name.c_str();
  PhoneMakeCall(&call);
}

void FdnDone() {
  if (g_fdn.busy) return;
  FdnRilClient& client = SharedFdnClient();
  const bool checked = IsDlgButtonChecked(g_fdn.dialog, IDC_FDN_ENABLE) == BST_CHECKED;
  bool failed = false;
  // Without a verified PIN2 nothing can have changed: the commands that alter rows stop at the
  // gate, and a refused click on the check box is undone. Writing is then skipped and only the
  // present state is reported.
  if (client.verified()) {
    HCURSOR arrow = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    g_fdn.number_too_long = false;
    if (!g_fdn.immediate) {
      FdnSimManager sim;
      // The list as first read goes along with the new rows. Add, Edit and Delete must therefore
      // leave g_fdn.original alone.
      const FdnWriteOutcome outcome = WriteAllRows(sim, g_fdn.rows, g_fdn.original);
      g_fdn.number_too_long = outcome == FdnWriteOutcome::kNumberTooLong;
      failed = outcome == FdnWriteOutcome::kFailed;
    }
    if (checked && !g_fdn.fdn_enabled) client.SetFdnLock(true);
    if (!checked && g_fdn.fdn_enabled) client.SetFdnLock(false);
    SetCursor(arrow);
  }
  if (g_fdn.number_too_long) {
    // The dialog stays open, so the user can shorten or delete a number and press Done again.
    ShowNoSpace();
    return;
  }
  if (failed) {
    // The numbers read at start are back on the SIM: nothing is reported as done.
    FdnBox(g_fdn.dialog, IDS_FDN_SIM_BUSY, IDS_FIXED_DIALING, kFdnWarningBox);
    return;
  }
  FdnBox(g_fdn.dialog, checked ? IDS_FDN_ENABLED : IDS_FDN_DISABLED, IDS_FIXED_DIALING, kFdnInformationBox);
  CloseFdn();
}

void FdnLoad() {
  HCURSOR arrow = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  FdnRilClient& client = SharedFdnClient();
  DWORD retries = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kFdnKey, u"SimBusyTimeout", kFdnDefaultBusyRetries);
  // A stored 0 counts as not set, so the SIM always gets some time to become ready.
  if (retries == 0) retries = kFdnDefaultBusyRetries;
  {
    FdnSimManager sim;
    sim.Initialise();
    uint32_t used = 0, total = 0;
    uint32_t hr = sim.Status(used, total);
    // Waits only while the SIM reports busy. With 10 retries and a pause of 1000 ms this takes
    // about ten seconds at most, plus the time of the calls. The outcome is not tested here;
    // ReadAllRecords decides whether loading goes on.
    for (DWORD i = 0; hr == kSimBusy && i < retries; ++i) {
      client.ReadFdnStatus();
      hr = sim.Status(used, total);
      if (hr == kSimOk) break;
      Sleep(kFdnBusyPauseMs);
    }
    sim.Deinitialise();
  }
  g_fdn.busy = true;
  client.ReadPin2Counters();
  bool enabled = false;
  // A failed query counts as lock off.
  g_fdn.fdn_enabled = client.ReadFdnLock(enabled) && enabled;
  CheckDlgButton(g_fdn.dialog, IDC_FDN_ENABLE, g_fdn.fdn_enabled ? BST_CHECKED : BST_UNCHECKED);
  uint32_t used = 0, total = 0;
  FdnSimManager sim;
  if (!ReadAllRecords(sim, g_fdn.rows, g_fdn.original, g_fdn.map, used, total)) {
    SetCursor(arrow);
    FdnBox(g_fdn.dialog, IDS_FDN_SIM_BUSY, IDS_FIXED_DIALING, kFdnWarningBox);
    g_fdn.busy = false;
    CloseFdn();
    return;
  }
  // Must come before UpdateFdnMenu, which compares the number of rows with the client's total.
  client.SetCounts(used, total);
  g_fdn.busy = false;
  std::stable_sort(g_fdn.rows.begin(), g_fdn.rows.end(), NameLess);
  FillFdnList(FdnList(), g_fdn.rows);
  // A copy is sorted for the hidden list, so g_fdn.original keeps the order in which the records
  // were read.
  std::vector<FdnRow> hidden = g_fdn.original;
  std::stable_sort(hidden.begin(), hidden.end(), NameLess);
  FillFdnList(GetDlgItem(g_fdn.dialog, IDC_FDN_HIDDEN_LIST), hidden);
  UpdateFdnMenu();
  SetCursor(arrow);
}

void SetUpFdnColumns(HWND list, int width) {
  SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  const std::u16string name = FdnText(IDS_FDN_NAME_COLUMN), phone = FdnText(IDS_FDN_PHONE_COLUMN);
  // For a list 240 wide the columns are 110 and 370, more than fits, so long numbers can be
  // scrolled into view. The index column has width 0 and cannot be seen.
  const std::pair<const std::u16string*, int> columns[] = {
      {&name, width / 2 - 10}, {&phone, width / 2 + 250}, {nullptr, 0}};
  for (int i = 0; i < 3; ++i) {
    std::u16string text = columns[i].first ? *columns[i].first : u"Index";
    LVCOLUMN column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = columns[i].second;
    column.pszText = text.data();
    SendMessage(list, LVM_INSERTCOLUMN, i, reinterpret_cast<LPARAM>(&column));
  }
}

void FdnStart(HWND dialog) {
  g_fdn = FdnDialogState{};
  // Set before the calls below, since FdnList and the WM_SIZE handler depend on it.
  g_fdn.dialog = dialog;
  FdnRilClient& client = SharedFdnClient();
  client.window = dialog;
  InitFdnDialog(dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN);
  g_fdn.bar = AddFdnMenuBar(dialog, IDR_FDN_MENUBAR);
  if (g_fdn.bar != nullptr) {
    g_fdn.menu = reinterpret_cast<HMENU>(SendMessage(g_fdn.bar, SHCMBM_GETSUBMENU, 0, IDM_FDN_MENU));
    // The low word is the mask and the high word the flags, both with the same two bits. The key
    // then arrives at the dialog as WM_HOTKEY, where FdnDialogProc turns it into a call.
    SendMessage(g_fdn.bar, SHCMBM_OVERRIDEKEY, kFdnTalkKey,
                static_cast<LPARAM>((SHMBOF_NODEFAULT | SHMBOF_NOTIFY) | (SHMBOF_NODEFAULT | SHMBOF_NOTIFY) << 16));
  }
  g_fdn.immediate = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kFdnKey, u"FDN_RW_Immediate", 0) != 0;
  SetDlgItemText(dialog, IDC_FDN_TITLE, FdnText(IDS_FIXED_DIALING).c_str());
  SetDlgItemText(dialog, IDC_FDN_ENABLE, FdnText(IDS_FDN_ENABLE).c_str());
  SetDlgItemText(dialog, IDC_FDN_PATTERNS, FdnText(IDS_FDN_PATTERNS).c_str());
  RECT r{};
  GetClientRect(dialog, &r);
  SetUpFdnColumns(FdnList(), r.right - r.left);
  SetUpFdnColumns(GetDlgItem(dialog, IDC_FDN_HIDDEN_LIST), r.right - r.left);
  ShowWindow(GetDlgItem(dialog, IDC_FDN_HIDDEN_LIST), SW_HIDE);
  SizeFdnList(dialog);
  client.Open();
  // Loading can block for seconds, so it is left to a timer, and the dialog can appear first.
  SetTimer(dialog, kFdnLoadTimer, kFdnLoadDelayMs, nullptr);
  SetForegroundWindow(dialog);
  // Set last, so that activation changes during the setup do not close the dialog.
  g_fdn.active = true;
}

void FdnCommand(UINT id) {
  g_fdn.active = false;
  switch (id) {
    case IDC_FDN_ENABLE: {
      const bool checked = IsDlgButtonChecked(g_fdn.dialog, IDC_FDN_ENABLE) == BST_CHECKED;
      // The box has already changed when the command arrives, so a refusal sets it back to the
      // opposite of what it shows now. The gate may also have closed the dialog, in which case
      // there is no box left to set.
      if (!FdnPin2Gate() && g_fdn.dialog != nullptr) {
        CheckDlgButton(g_fdn.dialog, IDC_FDN_ENABLE, checked ? BST_UNCHECKED : BST_CHECKED);
      }
      break;
    }
    case IDM_FDN_ADD:
      FdnAdd();
      break;
    case IDM_FDN_EDIT:
      FdnEdit();
      break;
    case IDM_FDN_DELETE:
      FdnDelete();
      break;
    case IDM_FDN_CALL:
      FdnCall();
      break;
    case IDOK:
    case IDM_FDN_DONE:
      FdnDone();
      break;
    case IDCANCEL:
    case IDM_FDN_CANCEL:
      if (!g_fdn.busy) CloseFdn();
      break;
    default:
      break;
  }
  // The command may have closed the dialog. Only one that is still open goes back to watching for
  // lost activation.
  if (g_fdn.dialog != nullptr) g_fdn.active = true;
}

}  // namespace

INT_PTR FdnDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      FdnStart(dialog);
      return TRUE;
    case WM_TIMER:
      if (wparam == kFdnLoadTimer) {
        // A window timer repeats until it is killed, so without this the list would be loaded
        // again and again.
        KillTimer(dialog, kFdnLoadTimer);
        FdnLoad();
      }
      return TRUE;
    case WM_SIZE:
      // The message can arrive before FdnStart has stored the dialog, when FdnList would not find
      // the list.
      if (g_fdn.dialog == dialog) SizeFdnList(dialog);
      return FALSE;
    case WM_ACTIVATE:
      // Leaving for another window closes the dialog, but not while a command runs or once closing
      // has begun.
      if ((wparam & 0xFFFF) == WA_INACTIVE && g_fdn.active && g_fdn.dialog == dialog &&
          GetForegroundWindow() != dialog) {
        CloseFdn();
      }
      return FALSE;
    case WM_HOTKEY:
      // The high word of lparam holds the virtual key code.
      if (((lparam >> 16) & 0xFFFF) == kFdnTalkKey) FdnCall();
      return TRUE;
    case WM_COMMAND:
      if (g_fdn.dialog != dialog) return FALSE;
      FdnCommand(static_cast<UINT>(wparam & 0xFFFF));
      return TRUE;
    case kFdnWmHelp: {
      SHELLEXECUTEINFO info{};
      info.cbSize = sizeof info;
      info.hwnd = dialog;
      info.lpVerb = u"open";
      info.lpFile = u"peghelp";
      info.lpParameters = u"Fixed_dialing.htm";
      info.nShow = SW_SHOWNORMAL;
      ShellExecuteEx(&info);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Modal: returns when CloseFdn ends the dialog. The result is dropped, as CloseFdn ends with
// IDCANCEL even after Done.
void OpenFdnDialog(HWND owner) {
  DialogBoxParam(ModuleInstance(), MAKEINTRESOURCE(IDD_FDN), owner, FdnDialogProc, 0);
}

}  // namespace callprefs
