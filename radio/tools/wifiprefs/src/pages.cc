/*
 * Runs the settings sheet's five pages and the LEAP profile dialog, linking their controls to the
 * adapter, the power settings, the profile list and the enroller. The status and IP pages poll the
 * adapter on a timer and redraw from scratch, while the power page passes each change on as it is
 * made. The LEAP page keeps its list view rows in step with list_ and saves after edits. Text that
 * must outlive a window rebuilt for a new screen orientation is parked in the application object.
 * Commands that a page does not handle itself go to SharedCommand.
 */
#include "radio/tools/wifiprefs/src/pages.h"

#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/htmlview/htmlview.h"
#include "platform/ui/resources/resources.h"
#include "radio/tools/wifiprefs/enroller.h"
#include "radio/tools/wifiprefs/link_view.h"
#include "radio/tools/wifiprefs/resource.h"

namespace wifiprefs {
namespace {

constexpr int kStatusFields[] = {IDC_NETWORK_NAME, IDC_MODE, IDC_ACCESS_POINT, IDC_RATE, IDC_TX_RATE, IDC_CHANNEL};

void Launch(const char16_t* program, const char16_t* command_line) {
  PROCESS_INFORMATION info{};
  // Both handles are closed at once because nobody waits for the program; closing them does not
  // end it. A failed start is silent.
  if (CreateProcess(program, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

// The page commands every page answers.
bool SharedCommand(WORD id) {
  switch (id) {
    case IDC_CONNECTIONS:
      Launch(u"\\Windows\\Linkpanel.exe", u"");
      return true;
    // The two ids lead to the same control panel page.
    case IDC_WIRELESS_SETTINGS:
    case IDC_WIRELESS_SETTINGS_STATUS:
      Launch(u"\\Windows\\ctlpnl.exe", u"cplmain 17");
      return true;
    case ID_HELP_COMMAND:
      Launch(u"\\Windows\\peghelp.exe", u"\\Windows\\WirelessLAN.htm");
      return true;
    default:
      // False tells the caller that the command was not one of the shared ones.
      return false;
  }
}

bool Connected(CWlanAdapter& adapter) {
  // The checks stop at the first that fails, so network data is asked for only once the radio is
  // known to be on.
  return adapter.QueryRadioState() != 0 && adapter.radio_on() && adapter.QueryBssInfo() != 0;
}

std::u16string DialogText(HWND dialog, int id) {
  // Holds 259 characters and the terminator; longer text is cut.
  char16_t text[260] = {};
  const UINT n = GetDlgItemText(dialog, id, text, 260);
  return std::u16string(text, text + n);
}

// The LEAP profile dialog's state while it runs.
struct LeapDialogState {
  CWifiprefsApp* app;
  // Used only to look for a name that is already taken.
  const CLeapProfileList* list;
  int editing;  // -1 in add mode
  // The orientation the current template was chosen for; a settings change is compared with it.
  bool landscape;
  // Fills the controls when the dialog opens and is overwritten only when checked input is
  // accepted with OK.
  LeapDialogFields* fields;
  HWND menu_bar = nullptr;  // the shell's bar, a window of its own, gone with the dialog
};

void ReadLeapDialog(HWND dialog, LeapDialogFields* f) {
  f->name = DialogText(dialog, IDC_PROFILE_NAME);
  f->domain = DialogText(dialog, IDC_PROFILE_DOMAIN);
  f->user = DialogText(dialog, IDC_PROFILE_USER);
  f->password = DialogText(dialog, IDC_PROFILE_PASSWORD);
  // Each pair of buttons becomes one of two stored values, 128 or 0 here and 2 or 1 below, the
  // same values DialogFromProfile produces.
  f->option_a = IsDlgButtonChecked(dialog, IDC_OPTION_A_SECOND) == BST_CHECKED ? 128 : 0;
  f->option_b = IsDlgButtonChecked(dialog, IDC_OPTION_B_SECOND) == BST_CHECKED ? 2 : 1;
}

INT_PTR LeapDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // Saved before anything else because each later message finds its state through this slot.
    // Messages that arrive before WM_INITDIALOG see null and are left to the default handling.
    SetWindowLongPtr(dialog, DWLP_USER, lParam);
    auto* s = reinterpret_cast<LeapDialogState*>(lParam);
    const LeapDialogFields& f = *s->fields;
    SendDlgItemMessage(dialog, IDC_PROFILE_NAME, EM_LIMITTEXT, 32, 0);
    // Domain and user get 31 characters each, so joined with a backslash the identity has at most
    // 63.
    SendDlgItemMessage(dialog, IDC_PROFILE_DOMAIN, EM_LIMITTEXT, 31, 0);
    SendDlgItemMessage(dialog, IDC_PROFILE_USER, EM_LIMITTEXT, 31, 0);
    SendDlgItemMessage(dialog, IDC_PROFILE_PASSWORD, EM_LIMITTEXT, 63, 0);
    SetDlgItemText(dialog, IDC_PROFILE_NAME, f.name.c_str());
    SetDlgItemText(dialog, IDC_PROFILE_DOMAIN, f.domain.c_str());
    SetDlgItemText(dialog, IDC_PROFILE_USER, f.user.c_str());
    SetDlgItemText(dialog, IDC_PROFILE_PASSWORD, f.password.c_str());
    CheckDlgButton(dialog, f.option_a == 128 ? IDC_OPTION_A_SECOND : IDC_OPTION_A_FIRST, BST_CHECKED);
    CheckDlgButton(dialog, f.option_b == 2 ? IDC_OPTION_B_SECOND : IDC_OPTION_B_FIRST, BST_CHECKED);
    // Full screen with the Done button, the input panel down; an empty menu bar.
    SHINITDLGINFO init{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
    SHInitDialog(&init);
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    bar.hwndParent = dialog;
    bar.dwFlags = SHCMBF_EMPTYBAR;
    bar.hInstRes = s->app->instance();
    if (SHCreateMenuBar(&bar)) s->menu_bar = bar.hwndMB;
    // SHInitDialog has just been told to put the input panel down, so raising it is left to a
    // timer that fires once the dialog is up.
    SetTimer(dialog, kInputPanelTimer, kInputPanelDelayMs, nullptr);
    return TRUE;
  }
  auto* s = reinterpret_cast<LeapDialogState*>(GetWindowLongPtr(dialog, DWLP_USER));
  if (s == nullptr) return FALSE;
  if (msg == WM_DESTROY && s->menu_bar != nullptr) {
    // The handle is cleared as it is destroyed because RunDialog reuses the same state when it
    // reopens the dialog, and a stale handle must not be destroyed twice.
    DestroyWindow(std::exchange(s->menu_bar, nullptr));
    return FALSE;
  }
  if (msg == WM_TIMER && wParam == kInputPanelTimer) {
    // Timers repeat until killed; this one is wanted once.
    KillTimer(dialog, kInputPanelTimer);
    SHSipPreference(dialog, SIP_UP);
    return TRUE;
  }
  if (msg == WM_SETTINGCHANGE) {
    // This message also comes for changes unrelated to the screen. Only a changed orientation
    // closes the dialog, after its unchecked text has been put in saved_leap for RunDialog to
    // restore.
    if (LandscapeScreen() != s->landscape) {
      ReadLeapDialog(dialog, &s->app->saved_leap);
      EndDialog(dialog, kRelayoutResult);
    }
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  if (LOWORD(wParam) != IDOK) return FALSE;
  // Input is read into a local copy, so a rejected or abandoned entry leaves the caller's fields
  // as they were.
  LeapDialogFields f;
  ReadLeapDialog(dialog, &f);
  const unsigned problem = CheckLeapDialog(f, *s->list, s->editing);
  if (problem != 0) {
    const int answer = MessageBox(dialog, s->app->String(problem).c_str(), s->app->String(IDS_MESSAGE_CAPTION).c_str(),
                                  MB_YESNO | MB_ICONEXCLAMATION);
    // Yes goes back to the dialog with the typed text still there; any other answer gives up the
    // entry as Cancel would.
    if (answer != IDYES) EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  *s->fields = f;
  SHSipPreference(dialog, SIP_DOWN);
  EndDialog(dialog, IDOK);
  return TRUE;
}

}  // namespace

void DefaultBeep() { OutputDebugString(u"Wifiprefs: beep\n"); }

CStatusPage::CStatusPage(CWifiprefsApp& app, bool landscape)
    : CSheetPage(app, kStatusPage, IDD_STATUS, IDD_STATUS_WIDE, landscape) {}

void CStatusPage::MakeRadioLink() {
  // Leaving early here or below creates no view, and Refresh copes with that by testing view_.
  if (!InitHTMLControl(app_.instance())) return;
  const DWORD logical_pixels = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\GPE", u"LogicalPixelsX", 0);
  RECT client{};
  GetClientRect(hwnd_, &client);
  // The view starts 4 pixels in, and taking 8 off the width leaves the same margin on the right.
  view_ = CreateWindowEx(0, DISPLAYCLASS, u"", WS_CHILD | WS_VISIBLE, 4, 30, client.right - 8, 80, hwnd_,
                         reinterpret_cast<HMENU>(static_cast<uintptr_t>(IDC_RADIO_LINK)), app_.instance(), nullptr);
  if (view_ == nullptr) return;
  const std::u16string html = u"<html><head></head><body>" + app_.String(IDS_RADIO_OFF) + u" <a href=\"1\">" +
                              app_.String(IDS_RADIO_LINK) + u"</a></body></html>";
  // Screens 400 pixels wide or with a logical density of 192 get the smaller zoom and ClearType;
  // others get zoom level 2. A missing registry value reads as 0 and so does not match.
  if (GetSystemMetrics(SM_CXSCREEN) == 400 || logical_pixels == 192) {
    SendMessage(view_, DTM_ZOOMLEVEL, 0, 0);
    SendMessage(view_, DTM_ENABLECLEARTYPE, 0, TRUE);
  } else {
    SendMessage(view_, DTM_ZOOMLEVEL, 0, 2);
  }
  SendMessage(view_, DTM_ADDTEXTW, FALSE, reinterpret_cast<LPARAM>(html.c_str()));
  // Tells the control that the document is complete, since text may be added in several pieces.
  SendMessage(view_, DTM_ENDOFSOURCE, 0, 0);
}

void CStatusPage::ShowLink(bool link) {
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    // The view is itself a child of the page, so it is skipped here and set to the opposite state
    // after the loop.
    if (child == view_) continue;
    ShowWindow(child, link ? SW_HIDE : SW_SHOW);
  }
  if (view_ != nullptr) ShowWindow(view_, link ? SW_SHOW : SW_HIDE);
}

INT_PTR CStatusPage::OnNotify(const NMHDR* header) {
  // The switch is the last operand, so the radio is touched only for a tap on the link. A zero
  // result triggers the beep.
  if (header->idFrom == IDC_RADIO_LINK && header->code == NM_HOTSPOT && app_.adapter().SwitchRadioOn() == 0) {
    DefaultBeep();
  }
  return 0;
}

void CStatusPage::OnInitDialog() {
  // Has to come before Refresh, which decides between link and data controls by whether view_
  // exists.
  MakeRadioLink();
  // The range matches the 0 to 5 that SignalBars returns.
  SendDlgItemMessage(hwnd_, IDC_SIGNAL, PBM_SETRANGE, 0, MAKELPARAM(0, 5));
  Refresh();
  SetTimer(hwnd_, kRefreshTimer, kRefreshMs, nullptr);
  TitleFont(IDC_STATUS_LABEL);
  TitleFont(IDC_STATUS_LABEL2);
  SetCursor(nullptr);
}

void CStatusPage::Refresh() {
  // Blanked on every pass, so a field whose value is no longer known does not keep its old text.
  for (int id : kStatusFields) SetText(id, u"");
  CWlanAdapter& adapter = app_.adapter();
  const bool connected = Connected(adapter);
  // The rate query is handed over as a callback, so the adapter is asked only if the view builder
  // calls it; false reports that no rate could be read.
  const StatusView v = MakeStatusView(connected, adapter.bss(), [&](uint32_t* rate) {
    if (adapter.QueryTxRate() == 0) return false;
    *rate = adapter.tx_rate();
    return true;
  });
  // Without the HTML view the data controls stay shown when not connected.
  ShowLink(!connected && view_ != nullptr);
  if (connected) {
    SetText(IDC_NETWORK_NAME, v.network_name);
    // A zero id means there is no string for the value, and the field stays blank.
    if (v.mode_id != 0) SetText(IDC_MODE, app_.String(v.mode_id));
    SetText(IDC_ACCESS_POINT, v.access_point);
    if (v.rate_id != 0) SetText(IDC_RATE, app_.String(v.rate_id));
    if (v.tx_rate_id != 0) SetText(IDC_TX_RATE, app_.String(v.tx_rate_id));
    SetText(IDC_CHANNEL, v.channel);
  }
  SendDlgItemMessage(hwnd_, IDC_SIGNAL, PBM_SETPOS, static_cast<WPARAM>(v.bars), 0);
  UpdateWindow(hwnd_);
}

bool CStatusPage::OnCommand(WORD id, WORD) { return SharedCommand(id); }

void CStatusPage::OnTimer(UINT_PTR id) {
  // The timer drives the whole display; nothing else refreshes the page after it has opened.
  if (id == kRefreshTimer) Refresh();
}

CIpPage::CIpPage(CWifiprefsApp& app, bool landscape) : CSheetPage(app, kIpPage, IDD_IP, IDD_IP_WIDE, landscape) {}

void CIpPage::OnInitDialog() {
  Refresh();
  SetTimer(hwnd_, kRefreshTimer, kRefreshMs, nullptr);
  TitleFont(IDC_IP_LABEL);
}

void CIpPage::Refresh() {
  SetText(IDC_CONNECTION_STATE, u"");
  SetText(IDC_MAC_ADDRESS, u"");
  SetText(IDC_IP_ADDRESS, u"");
  CWlanAdapter& adapter = app_.adapter();
  if (Connected(adapter)) {
    const IpView v = MakeIpView(true, adapter.bss());
    SetText(IDC_CONNECTION_STATE, app_.String(v.state_id));
    SetText(IDC_MAC_ADDRESS, v.mac);
    // The adapter call returns all three addresses, but only the IP address is shown.
    std::u16string ip, mask, gateway;
    if (adapter.GetAdapterAddresses(&ip, &mask, &gateway) == 0) SetText(IDC_IP_ADDRESS, ip);
  }
  // Follows the text just set: with no address on display there is nothing to renew and the button
  // is disabled.
  EnableWindow(GetDlgItem(hwnd_, IDC_RENEW), Text(IDC_IP_ADDRESS).empty() ? FALSE : TRUE);
  UpdateWindow(hwnd_);
}

bool CIpPage::OnCommand(WORD id, WORD) {
  if (id != IDC_RENEW) return SharedCommand(id);
  HWND button = GetDlgItem(hwnd_, IDC_RENEW);
  // Disabled for the length of the call so that the renewal cannot be started twice, then enabled
  // again whether or not it worked.
  EnableWindow(button, FALSE);
  if (app_.adapter().RenewAddress() == 0) DefaultBeep();
  EnableWindow(button, TRUE);
  return true;
}

void CIpPage::OnTimer(UINT_PTR id) {
  if (id == kRefreshTimer) Refresh();
}

CPowerPage::CPowerPage(CWifiprefsApp& app, bool landscape)
    : CSheetPage(app, kPowerPage, IDD_POWER, IDD_POWER_WIDE, landscape), settings_(app.adapter()) {}

void CPowerPage::OnInitDialog() {
  HWND slider = GetDlgItem(hwnd_, IDC_POWER_SLIDER);
  // Three positions, 0 to 2, in the same numbering that settings_ loads and receives.
  SendMessage(slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 2));
  // A mark at 3 lies past the range's end: the trackbar refuses it and shows the ends' marks.
  SendMessage(slider, TBM_SETTIC, 0, 3);
  const CPowerSettings::Shown shown = settings_.Load();
  SendMessage(slider, TBM_SETPOS, TRUE, shown.slider);
  HWND list = GetDlgItem(hwnd_, IDC_AUTO_OFF_INTERVAL);
  // The strings are added in id order, so the entry number in the list is also the index that
  // settings_ uses, provided the string ids run in step with kAutoOffIntervals.
  for (UINT id = IDS_INTERVAL_FIRST; id < IDS_INTERVAL_FIRST + kAutoOffIntervals.size(); ++id) {
    SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(app_.String(id).c_str()));
  }
  SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(shown.interval_entry), 0);
  CheckDlgButton(hwnd_, IDC_AUTO_OFF, shown.auto_off ? BST_CHECKED : BST_UNCHECKED);
  // The interval can be chosen only while automatic switch-off is ticked; the click handler in
  // OnCommand keeps to the same rule.
  EnableWindow(list, shown.auto_off ? TRUE : FALSE);
  TitleFont(IDC_POWER_LABEL);
}

void CPowerPage::OnHScroll(HWND control, WORD) {
  // Scroll messages from other controls are ignored.
  if (control != GetDlgItem(hwnd_, IDC_POWER_SLIDER)) return;
  settings_.OnSliderMoved(static_cast<int>(SendMessage(control, TBM_GETPOS, 0, 0)));
}

bool CPowerPage::OnCommand(WORD id, WORD code) {
  if (id == IDC_AUTO_OFF && code == BN_CLICKED) {
    const bool enabled = IsDlgButtonChecked(hwnd_, IDC_AUTO_OFF) == BST_CHECKED;
    EnableWindow(GetDlgItem(hwnd_, IDC_AUTO_OFF_INTERVAL), enabled ? TRUE : FALSE);
    // Passed on at once, as are slider and interval changes, so this page has no separate step for
    // applying them.
    settings_.OnAutoOffClicked(enabled);
    return true;
  }
  if (id == IDC_AUTO_OFF_INTERVAL && code == CBN_SELCHANGE) {
    settings_.OnIntervalChosen(static_cast<int>(SendDlgItemMessage(hwnd_, IDC_AUTO_OFF_INTERVAL, CB_GETCURSEL, 0, 0)));
    return true;
  }
  return SharedCommand(id);
}

CLeapPage::CLeapPage(CWifiprefsApp& app, bool landscape)
    : CSheetPage(app, kLeapPage, IDD_LEAP, IDD_LEAP_WIDE, landscape) {}

void CLeapPage::OnInitDialog() {
  HWND view = GetDlgItem(hwnd_, IDC_LEAP_LIST);
  SendMessage(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const UINT headings[] = {IDS_LEAP_COLUMN_NAME, IDS_LEAP_COLUMN_STATE};
  // The two columns add up to 307 pixels in landscape and 225 in portrait.
  const int widths[] = {landscape_ ? 120 : 85, landscape_ ? 187 : 140};
  for (int i = 0; i < 2; ++i) {
    // The column structure takes a pointer to writable text, so the string is held in a local that
    // lives until the message returns.
    std::u16string text = app_.String(headings[i]);
    LVCOLUMN column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = widths[i];
    column.pszText = text.data();
    column.iSubItem = i;
    SendMessage(view, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  selected_ = -1;
  list_.Load(app_.adapter().SettingsKey());
  // Rows are added in list order, so at this point row i shows profile i.
  for (size_t i = 0; i < list_.count(); ++i) AddRow(list_.Profile(i));
}

void CLeapPage::AddRow(const LeapProfile& profile) {
  HWND view = GetDlgItem(hwnd_, IDC_LEAP_LIST);
  // The item count is the index after the last row, so new rows go to the end, as Append does in
  // list_.
  const int row = static_cast<int>(SendMessage(view, LVM_GETITEMCOUNT, 0, 0));
  std::u16string name = WidenText(profile.name);
  LVITEM item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = name.data();
  SendMessage(view, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  // Inserting an item sets only the first column; SetRow fills in the second.
  SetRow(row, profile);
}

void CLeapPage::SetRow(int row, const LeapProfile& profile) {
  HWND view = GetDlgItem(hwnd_, IDC_LEAP_LIST);
  std::u16string name = WidenText(profile.name);
  // The second column shows which of the two option_a choices the profile uses: 0 gives the first
  // text, anything else the second.
  std::u16string state = app_.String(profile.option_a == 0 ? IDS_LEAP_OPTION_A_FIRST : IDS_LEAP_OPTION_A_SECOND);
  LVITEM text{};
  text.iSubItem = 0;
  text.pszText = name.data();
  SendMessage(view, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&text));
  text.iSubItem = 1;
  text.pszText = state.data();
  SendMessage(view, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&text));
}

bool CLeapPage::RunDialog(bool add_mode, LeapDialogFields* fields) {
  // In edit mode the selected row stands for the list index, which lets the profile keep its own
  // name in the duplicate check.
  LeapDialogState state{&app_, &list_, add_mode ? -1 : selected_, false, fields};
  INT_PTR result = 0;
  do {
    state.landscape = LandscapeScreen();
    // After a change of orientation the dialog is opened again from the other template with the
    // text typed so far. This is skipped on the first pass, where result is 0 and the caller's
    // fields apply.
    if (result == kRelayoutResult) *fields = app_.saved_leap;
    const WORD id = static_cast<WORD>(state.landscape ? IDD_LEAP_PROFILE_WIDE : IDD_LEAP_PROFILE);
    result = DialogBoxParam(app_.instance(), MAKEINTRESOURCE(id), GetParent(hwnd_), LeapDialogProc,
                            reinterpret_cast<LPARAM>(&state));
  } while (result == kRelayoutResult);
  // Only OK counts as accepted; a cancelled dialog and one that could not be opened both give
  // false.
  return result == IDOK;
}

void CLeapPage::SaveAndAnnounce() {
  // Listeners are told only after a successful write, so they do not reread a list that was not
  // stored.
  if (list_.Save(app_.adapter().SettingsKey())) CWlanAdapter::NotifyLeapListChange();
}

void CLeapPage::Add() {
  // Checked before the dialog opens, so nobody types in a profile that could not be stored.
  if (list_.full()) {
    MessageBox(GetParent(hwnd_), app_.String(IDS_LEAP_FULL).c_str(), app_.String(IDS_MESSAGE_CAPTION).c_str(),
               MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  LeapDialogFields fields;
  const bool ok = RunDialog(true, &fields);
  if (ok && fields.name.empty() && fields.user.empty()) return;
  if (ok) {
    const LeapProfile profile = ProfileFromDialog(fields);
    if (list_.Append(profile)) AddRow(profile);
  }
  SaveAndAnnounce();
}

void CLeapPage::Edit() {
  // Covers both no selection, which is -1, and a row number beyond the list.
  if (selected_ < 0 || static_cast<size_t>(selected_) >= list_.count()) return;
  HWND view = GetDlgItem(hwnd_, IDC_LEAP_LIST);
  char16_t name[64] = {};
  LVITEM item{};
  item.iSubItem = 0;
  item.pszText = name;
  item.cchTextMax = 64;
  SendMessage(view, LVM_GETITEMTEXT, static_cast<WPARAM>(selected_), reinterpret_cast<LPARAM>(&item));
  // The profile is looked up by the name in the row and not by row number; that index is the one
  // replaced below.
  const int found = list_.Find(NarrowText(name));
  if (found < 0) return;
  LeapDialogFields fields = DialogFromProfile(list_.Profile(static_cast<size_t>(found)));
  if (!RunDialog(false, &fields)) return;
  const LeapProfile profile = ProfileFromDialog(fields);
  SetRow(selected_, profile);
  list_.Replace(static_cast<size_t>(found), profile);
  SaveAndAnnounce();
}

void CLeapPage::Delete() {
  // Nothing is asked when no row is selected.
  if (selected_ < 0) return;
  if (MessageBox(GetParent(hwnd_), app_.String(IDS_LEAP_DELETE).c_str(), app_.String(IDS_MESSAGE_CAPTION).c_str(),
                 MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
    return;
  }
  HWND view = GetDlgItem(hwnd_, IDC_LEAP_LIST);
  char16_t name[64] = {};
  LVITEM item{};
  item.iSubItem = 0;
  item.pszText = name;
  item.cchTextMax = 64;
  // The name has to be read before the row is deleted, because it is the key for finding the
  // profile in list_.
  SendMessage(view, LVM_GETITEMTEXT, static_cast<WPARAM>(selected_), reinterpret_cast<LPARAM>(&item));
  SendMessage(view, LVM_DELETEITEM, static_cast<WPARAM>(selected_), 0);
  const int found = list_.Find(NarrowText(name));
  if (found >= 0) list_.Remove(static_cast<size_t>(found));
  // Later rows have moved up by one, so the old number would now point at a different profile. The
  // user has to select again before the next edit or delete.
  selected_ = -1;
  SaveAndAnnounce();
}

bool CLeapPage::OnCommand(WORD id, WORD) {
  switch (id) {
    case IDC_LEAP_ADD: Add(); return true;
    case IDC_LEAP_EDIT: Edit(); return true;
    case IDC_LEAP_DELETE: Delete(); return true;
    default: return SharedCommand(id);
  }
}

INT_PTR CLeapPage::OnNotify(const NMHDR* header) {
  if (header->idFrom != IDC_LEAP_LIST) return 0;
  if (header->code == NM_CLICK || header->code == NM_DBLCLK) {
    // Starting from -1 searches from the first row. The result is -1 when a tap hits no row, which
    // Edit and Delete take as no selection.
    selected_ = static_cast<int>(SendMessage(header->hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    // Comes after the update of selected_, so the row that was double-tapped is the one edited.
    if (header->code == NM_DBLCLK) Edit();
  }
  return 0;
}

CEnrollPage::CEnrollPage(CWifiprefsApp& app, bool landscape)
    : CSheetPage(app, kEnrollPage, IDD_ENROLL, IDD_ENROLL_WIDE, landscape) {}

// Destroying the unique_ptr member needs the full CWininet type, which is known here.
CEnrollPage::~CEnrollPage() = default;

void CEnrollPage::OnInitDialog() {
  // OnCommand uses this pointer without a test, so it has to be set before the enroll button can
  // be pressed.
  wininet_ = std::make_unique<CWininet>();
  // Restores what SaveTexts stored from an earlier instance of the page.
  SetText(IDC_ENROLL_USER, app_.enroll_user);
  SetText(IDC_ENROLL_PASSWORD, app_.enroll_password);
  SetText(IDC_ENROLL_SERVER, app_.enroll_server);
}

void CEnrollPage::SaveTexts() {
  // Without a window there are no controls to read, and the stored texts must not be replaced by
  // empty ones.
  if (hwnd_ == nullptr) return;
  app_.enroll_user = Text(IDC_ENROLL_USER);
  app_.enroll_password = Text(IDC_ENROLL_PASSWORD);
  app_.enroll_server = Text(IDC_ENROLL_SERVER);
}

bool CEnrollPage::OnCommand(WORD id, WORD) {
  if (id != IDC_ENROLL) return SharedCommand(id);
  HWND sheet = GetParent(hwnd_);
  const std::u16string caption = app_.String(IDS_MESSAGE_CAPTION);
  EnrollInput input{Text(IDC_ENROLL_USER), Text(IDC_ENROLL_PASSWORD), Text(IDC_ENROLL_SERVER)};
  // User and server are required; an empty password is let through.
  if (input.user.empty()) {
    MessageBox(sheet, app_.String(IDS_LEAP_NO_USER).c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return true;
  }
  if (input.server.empty()) {
    MessageBox(sheet, app_.String(IDS_ENROLL_NO_SERVER).c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return true;
  }
  auto ask = [&](UINT question) {
    // The question id is captured by value because it is a parameter of the outer lambda and is
    // gone when that returns. The caption can be a reference since it lives until the end of this
    // handler.
    return [this, sheet, question, &caption](const std::u16string& certificates) {
      const std::u16string text = app_.String(question) + u"\n\n" + certificates;
      return MessageBox(sheet, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
  };
  EnrollQuestions questions{sheet, ask(IDS_ENROLL_ROOT_QUESTION), ask(IDS_ENROLL_CA_QUESTION)};
  HWND button = GetDlgItem(hwnd_, IDC_ENROLL);
  // Keeps a second enrollment from starting while Enroll runs; the call returns only when it has a
  // result.
  EnableWindow(button, FALSE);
  // The result is a string id that serves both as the message to show and as the test for success.
  const UINT result = Enroll(wininet_->functions(), input, questions);
  EnableWindow(button, TRUE);
  const UINT icon = result == IDS_ENROLL_DONE ? MB_ICONINFORMATION : MB_ICONERROR;
  MessageBox(sheet, app_.String(result).c_str(), caption.c_str(), MB_OK | icon);
  // Posted and not sent, so this handler returns before the sheet acts on OK.
  if (result == IDS_ENROLL_DONE) PostMessage(sheet, WM_COMMAND, IDOK, 0);
  return true;
}

}  // namespace wifiprefs
