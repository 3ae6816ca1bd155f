/*
 * Starts the program, shows its property sheet in a loop and passes window messages on to the page
 * objects. InitInstance builds a new CMainSheet for as long as the application's rebuild flag is
 * set, and each sheet owns its pages and hands their records to PropertySheet. The first page
 * created gives the sheet's window to Attach, which subclasses it to hear of settings changes.
 * When the screen has turned, OnSettingChange sets the flag and closes the sheet, and the loop
 * opens one in the other layout. The active page is kept in the application object, so the new
 * sheet starts where the old one was.
 */
#include "radio/tools/wifiprefs/src/app.h"

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"
#include "radio/tools/wifiprefs/resource.h"
#include "radio/tools/wifiprefs/src/pages.h"

namespace wifiprefs {
namespace {

HFONT MakeFont(LONG height, LONG weight) {
  LOGFONT font{};
  font.lfHeight = height;
  font.lfWeight = weight;
  // The terminating zero is copied along with the name; the seven characters fit the 32 of
  // lfFaceName.
  const char16_t face[] = u"Tahoma";
  std::copy(std::begin(face), std::end(face), font.lfFaceName);
  return CreateFontIndirect(&font);
}

}  // namespace

// 240 by 320 is portrait; 320 by 240 and also 320 by 320 are landscape.
bool LandscapeScreen() { return !(GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN)); }

CWifiprefsApp::CWifiprefsApp() : instance_(GetModuleHandle(nullptr)) {}

// Controls given a font by WM_SETFONT do not own it, so the fonts are deleted here, after the last
// sheet is gone.
CWifiprefsApp::~CWifiprefsApp() {
  if (title_font_ != nullptr) DeleteObject(title_font_);
  if (body_font_ != nullptr) DeleteObject(body_font_);
}

// A text longer than 511 characters is cut off; an id without a string gives an empty text.
std::u16string CWifiprefsApp::String(UINT id) const {
  char16_t text[512] = {};
  const int n = LoadString(instance_, id, text, 512);
  return std::u16string(text, text + (n > 0 ? n : 0));
}

int CWifiprefsApp::InitInstance() {
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  const DWORD language = platform::reg::ReadDword(HKEY_CURRENT_USER, u"MUI", u"CurLang", 1033);
  const bool wide_script = language == 1028 || language == 2052;
  title_font_ = wide_script ? MakeFont(14, 400) : MakeFont(13, FW_BOLD);
  body_font_ = MakeFont(wide_script ? 14 : 13, 400);
  // The result is not checked: the sheet opens without the vendor library too.
  adapter_.Open();
  while (rebuild) {
    // Cleared before the sheet runs, so that only a request made from here on brings another
    // round. The flag starts as true, which gives the first round.
    rebuild = false;
    CMainSheet main_sheet(*this, active_page);
    sheet = &main_sheet;
    main_sheet.DoModal();
    sheet = nullptr;
  }
  adapter_.Close();
  PostQuitMessage(0);
  return 1;
}

// The record's lParam carries this object to Proc, so the page must stay at its address until the
// sheet has closed.
CSheetPage::CSheetPage(CWifiprefsApp& app, int index, UINT portrait, UINT landscape, bool landscape_layout)
    : app_(app), index_(index), landscape_(landscape_layout) {
  record_.dwSize = sizeof record_;
  record_.dwFlags = PSP_DEFAULT;
  record_.hInstance = app.instance();
  record_.pszTemplate = MAKEINTRESOURCE(static_cast<WORD>(landscape_layout ? landscape : portrait));
  record_.pfnDlgProc = Proc;
  record_.lParam = reinterpret_cast<LPARAM>(this);
}

void CSheetPage::SetText(int id, const std::u16string& text) const { SetDlgItemText(hwnd_, id, text.c_str()); }

std::u16string CSheetPage::Text(int id) const {
  char16_t text[260] = {};
  const UINT n = GetDlgItemText(hwnd_, id, text, 260);
  return std::u16string(text, text + n);
}

void CSheetPage::TitleFont(int id) const {
  SendMessage(GetDlgItem(hwnd_, id), WM_SETFONT, reinterpret_cast<WPARAM>(app_.title_font()), TRUE);
}

void CSheetPage::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd_, &paint);
  RECT client{};
  GetClientRect(hwnd_, &client);
  RECT header{client.left + 7, client.top + 7, client.right, client.top + 27};
  // The old font goes back before EndPaint, because the title font is shared by the pages and must
  // not stay selected in a released context.
  HGDIOBJ old = SelectObject(dc, app_.title_font());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  const std::u16string caption = app_.String(IDS_SHEET_CAPTION);
  DrawText(dc, caption.c_str(), static_cast<int>(caption.size()), &header, DT_LEFT | DT_SINGLELINE);
  SelectObject(dc, old);
  MoveToEx(dc, client.left, 25, nullptr);
  LineTo(dc, client.right, 25);
  EndPaint(hwnd_, &paint);
}

INT_PTR CSheetPage::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    const auto* record = reinterpret_cast<const PROPSHEETPAGE*>(lParam);
    auto* page = reinterpret_cast<CSheetPage*>(record->lParam);
    // Stored before OnInitDialog, so that messages its controls cause already find their page.
    // Messages before WM_INITDIALOG find none and get FALSE.
    SetWindowLongPtr(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->hwnd_ = hwnd;
    if (page->app_.sheet != nullptr) page->app_.sheet->Attach(GetParent(hwnd));
    page->OnInitDialog();
    return TRUE;
  }
  auto* page = reinterpret_cast<CSheetPage*>(GetWindowLongPtr(hwnd, DWLP_USER));
  if (page == nullptr) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      return page->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header != nullptr && header->code == PSN_SETACTIVE) {
        // Remembered for a rebuild; the result 0 accepts the activation, and OnNotify does not see
        // this code.
        page->app_.active_page = page->index_;
        SetWindowLongPtr(hwnd, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      if (header != nullptr && header->code == PSN_KILLACTIVE) page->SaveTexts();
      const INT_PTR result = header == nullptr ? 0 : page->OnNotify(header);
      // A dialog procedure gives its real answer through DWLP_MSGRESULT; the return value only
      // tells whether the message was handled.
      SetWindowLongPtr(hwnd, DWLP_MSGRESULT, result);
      return result != 0 ? TRUE : FALSE;
    }
    case WM_TIMER:
      page->OnTimer(wParam);
      return TRUE;
    case WM_HSCROLL:
      page->OnHScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return TRUE;
    case WM_PAINT:
      page->Paint();
      return TRUE;
    case WM_DESTROY:
      page->OnDestroy();
      SetWindowLongPtr(hwnd, DWLP_USER, 0);
      // With no window, OnSettingChange leaves the page's SaveTexts out.
      page->hwnd_ = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

// The orientation is read once, so that all pages share one layout and OnSettingChange has a fixed
// value to compare with. The places in pages_ must follow PageIndex, since active_page indexes
// them.
CMainSheet::CMainSheet(CWifiprefsApp& app, int start_page)
    : app_(app), start_page_(start_page), landscape_(LandscapeScreen()) {
  pages_[kStatusPage] = std::make_unique<CStatusPage>(app, landscape_);
  pages_[kIpPage] = std::make_unique<CIpPage>(app, landscape_);
  pages_[kPowerPage] = std::make_unique<CPowerPage>(app, landscape_);
  pages_[kLeapPage] = std::make_unique<CLeapPage>(app, landscape_);
  pages_[kEnrollPage] = std::make_unique<CEnrollPage>(app, landscape_);
  caption_ = app.String(IDS_SHEET_CAPTION);
}

CMainSheet::~CMainSheet() = default;

INT_PTR CMainSheet::DoModal() {
  PROPSHEETPAGE records[kPageCount];
  for (int i = 0; i < kPageCount; ++i) records[i] = pages_[static_cast<size_t>(i)]->record();
  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_MAXIMIZE | PSH_NOAPPLYNOW;
  header.hInstance = app_.instance();
  header.pszCaption = caption_.c_str();
  header.nPages = kPageCount;
  header.nStartPage = static_cast<UINT>(start_page_);
  header.ppsp = records;
  const INT_PTR result = PropertySheet(&header);
  hwnd_ = nullptr;
  // A sheet closed for a rebuild ends as cancelled, so the flag overrides the platform's result.
  return rebuilt_ ? kRebuildResult : result;
}

// Each page calls this when it is created; only the first call takes effect, as a second
// subclassing would make SubclassProc its own predecessor. The user data is set before the
// procedure, which depends on it.
void CMainSheet::Attach(HWND sheet) {
  if (hwnd_ != nullptr || sheet == nullptr) return;
  hwnd_ = sheet;
  SetWindowLongPtr(sheet, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  sheet_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
}

LRESULT CMainSheet::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* sheet = reinterpret_cast<CMainSheet*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (sheet == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  if (msg == WM_SETTINGCHANGE) sheet->OnSettingChange();
  return CallWindowProc(sheet->sheet_proc_, hwnd, msg, wParam, lParam);
}

void CMainSheet::OnSettingChange() {
  // Other settings changes arrive here as well; only a turned screen counts, and only once per
  // sheet.
  if (rebuilt_ || LandscapeScreen() == landscape_) return;
  app_.rebuild = true;
  rebuilt_ = true;
  CSheetPage* active = pages_[static_cast<size_t>(app_.active_page)].get();
  if (active != nullptr && active->hwnd() != nullptr) active->SaveTexts();
  // The platform's sheet ends with OK, Cancel or a page's restart request; the rebuild flag is
  // what the application loop reads, so the sheet is closed as cancelled and reports 2 itself.
  PostMessage(hwnd_, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

}  // namespace wifiprefs
