// Wifiprefs' application, sheet and pages: thin classes over the platform's property sheet and
// dialogs; what the pages decide lives in wifiprefs_core.
//
// Threading: the user-interface thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/ui/gdi/draw.h"
#include "platform/ui/propsheet/propsheet.h"
#include "radio/tools/wifiprefs/leap_profiles.h"
#include "radio/tools/wifiprefs/power_settings.h"
#include "radio/tools/wifiprefs/wlan_adapter.h"

namespace wifiprefs {

inline constexpr int kPageCount = 5;
enum PageIndex { kStatusPage = 0, kIpPage = 1, kPowerPage = 2, kLeapPage = 3, kEnrollPage = 4 };
// The sheet's end when the screen turned, and the LEAP dialog's when it must be opened again.
inline constexpr INT_PTR kRebuildResult = 2;
inline constexpr INT_PTR kRelayoutResult = 628;

class CMainSheet;

// The application and the values that outlive a sheet.
class CWifiprefsApp {
 public:
  CWifiprefsApp();
  ~CWifiprefsApp();
  CWifiprefsApp(const CWifiprefsApp&) = delete;
  CWifiprefsApp& operator=(const CWifiprefsApp&) = delete;

  // Start-up, the sheet loop and the end; 1 after a normal run.
  int InitInstance();

  CWlanAdapter& adapter() { return adapter_; }
  HINSTANCE instance() const { return instance_; }
  HFONT title_font() const { return title_font_; }
  std::u16string String(UINT id) const;

  bool rebuild = true;
  int active_page = kStatusPage;
  std::u16string enroll_user, enroll_password, enroll_server;
  LeapDialogFields saved_leap;  // the LEAP dialog's texts across a re-layout
  CMainSheet* sheet = nullptr;

 private:
  HINSTANCE instance_ = nullptr;
  CWlanAdapter adapter_;
  HFONT title_font_ = nullptr;
  HFONT body_font_ = nullptr;
};

// Portrait means a screen narrower than high; anything else is landscape.
bool LandscapeScreen();

class CSheetPage {
 public:
  CSheetPage(CWifiprefsApp& app, int index, UINT portrait, UINT landscape, bool landscape_layout);
  virtual ~CSheetPage() = default;
  CSheetPage(const CSheetPage&) = delete;
  CSheetPage& operator=(const CSheetPage&) = delete;

  const PROPSHEETPAGE& record() const { return record_; }
  HWND hwnd() const { return hwnd_; }
  // Called before the sheet is closed for a rebuild.
  virtual void SaveTexts() {}

 protected:
  virtual void OnInitDialog() {}
  virtual bool OnCommand(WORD, WORD) { return false; }
  virtual INT_PTR OnNotify(const NMHDR*) { return 0; }
  virtual void OnTimer(UINT_PTR) {}
  virtual void OnHScroll(HWND, WORD) {}
  virtual void OnDestroy() {}

  void SetText(int id, const std::u16string& text) const;
  std::u16string Text(int id) const;
  void TitleFont(int id) const;

  CWifiprefsApp& app_;
  const int index_;
  const bool landscape_;
  HWND hwnd_ = nullptr;

 private:
  static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Paint();
  PROPSHEETPAGE record_{};
};

class CMainSheet {
 public:
  CMainSheet(CWifiprefsApp& app, int start_page);
  ~CMainSheet();
  CMainSheet(const CMainSheet&) = delete;
  CMainSheet& operator=(const CMainSheet&) = delete;

  // Runs the sheet: 1 after OK, 0 after Cancel, kRebuildResult when the screen turned.
  INT_PTR DoModal();
  bool landscape() const { return landscape_; }
  // Takes the sheet's window (from its first page) to watch for settings changes.
  void Attach(HWND sheet);

 private:
  static int Callback(HWND hwnd, UINT msg, LPARAM lParam);
  static LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSettingChange();

  CWifiprefsApp& app_;
  const int start_page_;
  const bool landscape_;
  std::array<std::unique_ptr<CSheetPage>, kPageCount> pages_;
  HWND hwnd_ = nullptr;
  WNDPROC sheet_proc_ = nullptr;
  bool rebuilt_ = false;
  std::u16string caption_;
};

}  // namespace wifiprefs
