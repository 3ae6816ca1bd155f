// The five pages of the sheet and the LEAP profile dialog.
#pragma once

#include <memory>
#include <string>

#include "radio/tools/wifiprefs/src/app.h"

namespace wifiprefs {

class CWininet;

inline constexpr UINT_PTR kRefreshTimer = 1;
// The LEAP profile dialog raises the input panel this long after it opens.
inline constexpr UINT_PTR kInputPanelTimer = 2;
inline constexpr UINT kInputPanelDelayMs = 1000;
inline constexpr UINT kRefreshMs = 2000;

class CStatusPage : public CSheetPage {
 public:
  CStatusPage(CWifiprefsApp& app, bool landscape);
  void Refresh();

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  INT_PTR OnNotify(const NMHDR* header) override;
  void OnTimer(UINT_PTR id) override;

 private:
  void MakeRadioLink();
  // Shows the HTML view or the data controls.
  void ShowLink(bool link);

  HWND view_ = nullptr;
};

class CIpPage : public CSheetPage {
 public:
  CIpPage(CWifiprefsApp& app, bool landscape);
  void Refresh();

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  void OnTimer(UINT_PTR id) override;
};

class CPowerPage : public CSheetPage {
 public:
  CPowerPage(CWifiprefsApp& app, bool landscape);

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  void OnHScroll(HWND control, WORD code) override;

 private:
  CPowerSettings settings_;
};

class CLeapPage : public CSheetPage {
 public:
  CLeapPage(CWifiprefsApp& app, bool landscape);

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  INT_PTR OnNotify(const NMHDR* header) override;

 private:
  void AddRow(const LeapProfile& profile);
  void SetRow(int row, const LeapProfile& profile);
  void Add();
  void Edit();
  void Delete();
  // Runs the dialog (again after each re-layout); true after OK with the texts in *fields.
  bool RunDialog(bool add_mode, LeapDialogFields* fields);
  void SaveAndAnnounce();

  CLeapProfileList list_;
  int selected_ = -1;
};

class CEnrollPage : public CSheetPage {
 public:
  CEnrollPage(CWifiprefsApp& app, bool landscape);
  ~CEnrollPage() override;
  void SaveTexts() override;

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;

 private:
  std::unique_ptr<CWininet> wininet_;  // the internet library while the page lives
};

// Sounds the default beep: the platform's beep goes to the debug output.
void DefaultBeep();

}  // namespace wifiprefs
