// CreateVSOpt: the video-share settings as a two-page property sheet ("Video Share" and "About").

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/resources/resources.h"
#include "share/plugins/common.h"
#include "share/plugins/sharepadres.h"
#include "share/plugins/sharepadres/res/resource.h"
#include "share/plugins/sharepadres/src/instance.h"

namespace share::plugins {
namespace {

// Shows the video-share settings and an About page in one modal property sheet. CreateVSOpt reads
// the settings into a local structure and gives its address to the settings page, whose procedure
// edits it in place. SheetCallback adds the menu bar and puts SheetSubclass in front of the
// sheet's own window procedure. Menu commands that reach a page become presses of the sheet's OK
// or Cancel button, and OK makes the settings page collect its controls and write them. The About
// page owns a heap object, held in its DWLP_USER slot until the page is destroyed.
constexpr char16_t kClientKey[] = u"Software\\ZYL\\RuzorEzidi";
constexpr UINT kSheetVersion = 526;
constexpr UINT IDS_VS_SETTINGS_TITLE = 5918;
constexpr UINT IDS_VS_ABOUT_TITLE = 5919;
constexpr UINT IDS_VS_MPEG4 = 5913;
constexpr UINT IDS_VS_H263 = 5914;
// The id AboutInit gives the logo picture it creates, so that AboutLayout can find it with
// GetDlgItem.
constexpr int kLogoId = 1036;

// A square screen counts as landscape, because the width must be strictly smaller.
bool Portrait() { return GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN); }

// 2 on a 640 x 480 screen in either orientation, else 1.
int ScreenScale() {
  // Both orders are compared because width and height swap when the screen turns. On 320 x 240 the
  // result is 1, so the About title font is 16 high there and 32 on 640 x 480.
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  return (w == 640 && h == 480) || (w == 480 && h == 640) ? 2 : 1;
}

bool HasStorageCard() {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kClientKey, u"StorageCard", 0) == 1;
}

// "%d.%d" of Ver / 10 and Ver mod 10 with the build number; empty without the client's key.
std::u16string VersionLine(std::u16string_view format) {
  HKEY key = nullptr;
  // The key is opened only to learn whether it exists; the reads below name it by path again.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kClientKey, 0, 0, &key) != ERROR_SUCCESS) return {};
  RegCloseKey(key);
  const DWORD ver = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kClientKey, u"Ver", 0);
  const DWORD build = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kClientKey, u"BuildNum", 10);
  char text[32];
  // Ver holds ten times the version, so 52 prints as "5.2".
  std::snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(ver / 10), static_cast<unsigned>(ver % 10));
  const std::u16string version(text, text + std::char_traits<char>::length(text));
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(build));
  const std::u16string number(text, text + std::char_traits<char>::length(text));
  std::u16string line;
  size_t arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u's' || format[i + 1] == u'd')) {
      // The first placeholder takes the version and later ones the build number, whether written
      // %s or %d. With Ver 52 and BuildNum 1234, "v%s (%d)" becomes "v5.2 (1234)". A percent sign
      // before any other character is copied as it stands.
      line += arg++ == 0 ? version : number;
      ++i;
    } else {
      line.push_back(format[i]);
    }
  }
  return line;
}

// The sheet's title label: its first child of class "static".
void SetSheetTitle(HWND page, UINT id) {
  const HWND sheet = GetParent(page);
  for (HWND child = GetWindow(sheet, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    char16_t name[32] = {};
    GetClassName(child, name, 32);
    std::u16string lower(FieldText(name));
    // Window class names ignore case and the system may report "Static", so ASCII capitals are
    // lowered before the comparison.
    for (auto& c : lower) c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    if (lower == u"static") {
      SetWindowText(child, LoadText(id).c_str());
      return;
    }
  }
}

// The page's parent is the sheet. Pressing its button keeps the normal closing path, in which OK
// sends PSN_APPLY to the pages.
void PressSheetButton(HWND page, WPARAM button) { SendMessage(GetParent(page), PSM_PRESSBUTTON, button, 0); }

// True for the two menu ids, which tells SettingsProc that the command was not a click on one of
// its controls.
bool MenuCommand(HWND page, WPARAM wparam) {
  const WORD id = LOWORD(wparam);
  if (id == IDC_VS_OPT_OK) PressSheetButton(page, PSBTN_OK);
  if (id == IDC_VS_OPT_CANCEL) PressSheetButton(page, PSBTN_CANCEL);
  return id == IDC_VS_OPT_OK || id == IDC_VS_OPT_CANCEL;
}

// ---- the settings page ----

void SettingsInit(HWND page, VSOptSetting* setting) {
  // The page only borrows this pointer; the structure belongs to CreateVSOpt, and later messages
  // fetch it from this slot.
  SetWindowLongPtr(page, DWLP_USER, reinterpret_cast<LONG_PTR>(setting));
  // The list index is used directly as VS_VideoCodecFormat, so MPEG-4 has to be added first (0)
  // and H.263 second (1).
  SendDlgItemMessage(page, IDC_VS_CODEC, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(IDS_VS_MPEG4).c_str()));
  SendDlgItemMessage(page, IDC_VS_CODEC, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadText(IDS_VS_H263).c_str()));
  SendDlgItemMessage(page, IDC_VS_CODEC, CB_SETCURSEL, setting->VS_VideoCodecFormat, 0);
  CheckDlgButton(page, IDC_VS_AUTO_RECORD, setting->VS_AutoRecord ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, IDC_VS_SERVICE, setting->VS_ServiceONOFF ? BST_CHECKED : BST_UNCHECKED);
  if (HasStorageCard()) {
    CheckDlgButton(page, setting->VS_RecordStorage == 0 ? IDC_VS_MAIN_MEMORY : IDC_VS_STORAGE_CARD, BST_CHECKED);
  } else {
    // Without a card the choice falls back to main memory in the structure as well, so OK then
    // stores 0 even if 1 was read.
    setting->VS_RecordStorage = 0;
    CheckDlgButton(page, IDC_VS_MAIN_MEMORY, BST_CHECKED);
    EnableWindow(GetDlgItem(page, IDC_VS_STORAGE_CARD), FALSE);
  }
}

// Reads the controls afresh, so what is stored is what the page shows, whatever the click handling
// recorded before.
void SettingsApply(HWND page, VSOptSetting* setting) {
  setting->VS_AutoRecord = IsDlgButtonChecked(page, IDC_VS_AUTO_RECORD) == BST_CHECKED ? 1 : 0;
  setting->VS_ServiceONOFF = IsDlgButtonChecked(page, IDC_VS_SERVICE) == BST_CHECKED ? 1 : 0;
  setting->VS_RecordStorage = IsDlgButtonChecked(page, IDC_VS_MAIN_MEMORY) == BST_CHECKED ? 0 : 1;
  const LRESULT codec = SendDlgItemMessage(page, IDC_VS_CODEC, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when nothing is selected; the earlier codec is then kept.
  if (codec >= 0) setting->VS_VideoCodecFormat = static_cast<DWORD>(codec);
  SetVSOptSetting(setting);
}

void PageActivated(HWND page, UINT title) {
  // An open file picker is closed before the page takes over. SendMessage returns once the picker
  // has handled WM_CLOSE, and the half second after it blocks this thread.
  if (const HWND picker = FindWindow(u"FILEPICKER", nullptr); picker != nullptr) {
    SendMessage(picker, WM_CLOSE, 0, 0);
    Sleep(500);
  }
  SetSheetTitle(page, title);
  SHDoneButton(GetParent(page), SHDB_SHOW);
}

INT_PTR SettingsProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_INITDIALOG has stored the pointer, and messages can arrive before that, hence
  // the null checks below.
  auto* setting = reinterpret_cast<VSOptSetting*>(GetWindowLongPtr(page, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      // For a property page, lparam points to its PROPSHEETPAGE, and the settings address sits in
      // that structure's own lParam.
      SettingsInit(page, reinterpret_cast<VSOptSetting*>(reinterpret_cast<const PROPSHEETPAGE*>(lparam)->lParam));
      return TRUE;
    case WM_COMMAND: {
      if (MenuCommand(page, wparam) || setting == nullptr || HIWORD(wparam) != BN_CLICKED) return TRUE;
      const WORD id = LOWORD(wparam);
      if (id == IDC_VS_AUTO_RECORD) setting->VS_AutoRecord = IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0;
      if (id == IDC_VS_SERVICE) setting->VS_ServiceONOFF = IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0;
      // The two storage buttons are switched by hand: the clicked one is checked and the other
      // cleared, so one of them stays selected. A click on the button already checked changes
      // nothing.
      if ((id == IDC_VS_MAIN_MEMORY || id == IDC_VS_STORAGE_CARD) && IsDlgButtonChecked(page, id) != BST_CHECKED) {
        setting->VS_RecordStorage = id == IDC_VS_MAIN_MEMORY ? 0 : 1;
        CheckDlgButton(page, id == IDC_VS_MAIN_MEMORY ? IDC_VS_STORAGE_CARD : IDC_VS_MAIN_MEMORY, BST_UNCHECKED);
        CheckDlgButton(page, id, BST_CHECKED);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lparam);
      // Sent when the sheet is closed with OK; Cancel does not get here, so the edits stay in the
      // local structure and are lost with it.
      if (notify->code == PSN_APPLY && setting != nullptr) SettingsApply(page, setting);
      if (notify->code == PSN_SETACTIVE) PageActivated(page, IDS_VS_SETTINGS_TITLE);
      // A dialog procedure returns its notification result through DWLP_MSGRESULT; this value
      // accepts both the activation and the apply.
      SetWindowLongPtr(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- the About page ----

struct AboutFonts {
  HFONT title = nullptr;
  HFONT maker = nullptr;
  // The text of the version control as the template has it, placeholders included. It is kept
  // because the control itself is overwritten with the finished line, and each activation fills it
  // in again.
  std::u16string version_format;
  int scale = 1;
};

// Copies the page's font and changes only height and weight; without a page font the remaining
// fields stay zero. The caller owns the result and must delete it.
HFONT BoldFont(HWND page, int height) {
  LOGFONT font{};
  const auto page_font = reinterpret_cast<HGDIOBJ>(SendMessage(page, WM_GETFONT, 0, 0));
  if (page_font != nullptr) GetObject(page_font, sizeof font, &font);
  font.lfHeight = height;
  font.lfWeight = FW_BOLD;
  return CreateFontIndirect(&font);
}

// The items one under another, each centred on the page (the sheet fills the screen on the phone;
// here the page may be narrower than the screen, and an item centred on the screen would be cut).
void AboutLayout(HWND page) {
  const bool wide = GetSystemMetrics(SM_CXSCREEN) > 480;
  RECT client{};
  GetClientRect(page, &client);
  const int width = client.right - client.left;
  // Running top edge of the next item. On a wide screen an item 20 high at 24 puts the next one at
  // 24 + 20 + 2 = 46.
  int y = wide ? 24 : 12;
  const int gap = wide ? 2 : 1;
  for (const int id : {IDC_VS_LABEL_1030, IDC_VS_LINE_1035, IDC_VS_VERSION, kLogoId, IDC_VS_LINE_1033,
                       IDC_VS_LINE_1032, IDC_VS_LINE_1034}) {
    const HWND item = GetDlgItem(page, id);
    if (item == nullptr) continue;
    RECT rect{};
    GetWindowRect(item, &rect);
    // An item wider than the page is narrowed to it, so x cannot become negative. A 100 wide item
    // on a 240 wide page starts at 70.
    const int w = std::min<int>(rect.right - rect.left, width), h = rect.bottom - rect.top;
    // The ordinary gap was already added after the item above, so it is taken off here: 2 + (12 -
    // 2) leaves exactly 12 above the logo, matching the space below it.
    if (id == kLogoId) y += (wide ? 12 : 6) - gap;
    MoveWindow(item, (width - w) / 2, y, w, h, TRUE);
    y += h + (id == kLogoId ? (wide ? 12 : 6) : gap);
  }
}

void AboutInit(HWND page) {
  auto* about = new AboutFonts;
  about->scale = ScreenScale();
  SetWindowLongPtr(page, DWLP_USER, reinterpret_cast<LONG_PTR>(about));
  about->title = BoldFont(page, 16 * about->scale);
  about->maker = BoldFont(page, 14 * about->scale);
  SendDlgItemMessage(page, IDC_VS_LABEL_1030, WM_SETFONT, reinterpret_cast<WPARAM>(about->title), TRUE);
  SendDlgItemMessage(page, IDC_VS_LINE_1032, WM_SETFONT, reinterpret_cast<WPARAM>(about->maker), TRUE);
  char16_t format[128] = {};
  // The format must be read before the next lines replace the control's text.
  GetDlgItemText(page, IDC_VS_VERSION, format, 128);
  about->version_format = FieldText(format);
  SetDlgItemText(page, IDC_VS_VERSION, VersionLine(about->version_format).c_str());
  HKEY lv = nullptr;
  // The logo is loaded only when this key is absent; if the bitmap file cannot be loaded either,
  // the page simply has no picture.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"ControlPanel\\LV", 0, 0, &lv) == ERROR_SUCCESS) {
    RegCloseKey(lv);
  } else if (auto* logo = static_cast<HBITMAP>(
                 LoadImage(nullptr, u"\\Windows\\ZYLABOUTLOGO.BMP", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
             logo != nullptr) {
    BITMAP info{};
    GetObject(logo, sizeof info, &info);
    // Created at 0, 0 with the bitmap's own size; AboutLayout then moves it into its place.
    const HWND picture = CreateWindow(u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, info.bmWidth,
                                      info.bmHeight, page, reinterpret_cast<HMENU>(static_cast<uintptr_t>(kLogoId)),
                                      nullptr, nullptr);
    SendMessage(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo));
  }
  // Comes last because it measures the controls, including the picture just created.
  AboutLayout(page);
}

INT_PTR AboutProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* about = reinterpret_cast<AboutFonts*>(GetWindowLongPtr(page, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      AboutInit(page);
      return TRUE;
    case WM_COMMAND:
      MenuCommand(page, wparam);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lparam);
      // Runs at each return to the page, so the version is read from the registry again.
      if (notify->code == PSN_SETACTIVE && about != nullptr) {
        SetDlgItemText(page, IDC_VS_VERSION, VersionLine(about->version_format).c_str());
        SetSheetTitle(page, IDS_VS_ABOUT_TITLE);
      }
      SetWindowLongPtr(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    }
    case WM_DESTROY:
      // Releases the fonts and the object, then clears the slot so that a later message finds null
      // and not a freed pointer.
      if (about != nullptr) {
        DeleteObject(about->title);
        DeleteObject(about->maker);
        delete about;
        SetWindowLongPtr(page, DWLP_USER, 0);
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// ---- the sheet ----

WNDPROC g_sheet_proc = nullptr;

// Leaving the sheet for another application (deactivated with no window of ours named) cancels it.
LRESULT SheetSubclass(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
  // lparam names the window being activated and is null when that belongs to another application,
  // so a message box of this thread does not cancel the sheet.
  if (message == WM_ACTIVATE && LOWORD(wparam) == WA_INACTIVE && lparam == 0) {
    // Posted, not sent, so the activation change finishes before the sheet starts to close.
    PostMessage(sheet, WM_COMMAND, IDCANCEL, 0);
  }
  return CallWindowProc(g_sheet_proc, sheet, message, wparam, lparam);
}

int SheetCallback(HWND sheet, UINT message, LPARAM lparam) {
  if (message == PSCB_INITIALIZED) {
    const HWND tabs = GetDlgItem(sheet, kSheetTabControlId);
    // The new style bit is combined with the current ones, which keeps the tab control's other
    // styles.
    if (tabs != nullptr) SetWindowLong(tabs, GWL_STYLE, GetWindowLong(tabs, GWL_STYLE) | 0x0002);
    // The previous procedure is kept because SheetSubclass has to pass every message on to it.
    g_sheet_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SheetSubclass)));
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    bar.hwndParent = sheet;
    bar.nToolBarId = IDM_VS_OPTIONS;
    bar.hInstRes = ResourceInstance();
    SHCreateMenuBar(&bar);
    SetWindowText(sheet, LoadText(IDS_VS_SETTINGS_TITLE).c_str());
  } else if (message == PSCB_GETVERSION) {
    return kSheetVersion;
  } else if (message == PSCB_GETTITLE && lparam != 0) {
    // lparam is the title buffer to fill, taken as 260 characters long.
    CopyField(reinterpret_cast<char16_t*>(lparam), 260, LoadText(IDS_VS_SETTINGS_TITLE));
  }
  return 0;
}

}  // namespace
}  // namespace share::plugins

using namespace share::plugins;

extern "C" INT_PTR CreateVSOpt(HWND parent) {
  // Starts as zeros, which remain if the settings key cannot be opened.
  VSOptSetting setting{};
  GetVSOptSetting(&setting);
  const bool portrait = Portrait();
  // The tabs' titles: strings 5911 and 5912.
  const std::u16string titles[2] = {LoadText(5911), LoadText(5912)};
  PROPSHEETPAGE pages[2] = {};
  for (int i = 0; i < 2; ++i) {
    pages[i].dwSize = sizeof pages[i];
    pages[i].dwFlags = PSP_USETITLE;
    pages[i].hInstance = ResourceInstance();
    // The pages keep pointers into titles, which is safe to read because PropertySheet returns
    // only after the sheet has closed.
    pages[i].pszTitle = titles[i].c_str();
  }
  pages[0].pszTemplate = MAKEINTRESOURCE(portrait ? IDD_VS_SETTINGS_PORTRAIT : IDD_VS_SETTINGS_LANDSCAPE);
  pages[0].pfnDlgProc = &SettingsProc;
  pages[0].lParam = reinterpret_cast<LPARAM>(&setting);
  pages[1].pszTemplate = MAKEINTRESOURCE(portrait ? IDD_VS_ABOUT_PORTRAIT : IDD_VS_ABOUT_LANDSCAPE);
  pages[1].pfnDlgProc = &AboutProc;
  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  header.dwFlags = 0x3309;
  header.hwndParent = parent;
  header.hInstance = ResourceInstance();
  header.pszCaption = u"";
  header.nPages = 2;
  header.nStartPage = 0;
  header.ppsp = pages;
  header.pfnCallback = &SheetCallback;
  // The result is 1 after OK. The settings page has already written the same structure on
  // PSN_APPLY, so this repeats that write; after Cancel nothing is written.
  if (PropertySheet(&header) == 1) SetVSOptSetting(&setting);
  return 1;
}
