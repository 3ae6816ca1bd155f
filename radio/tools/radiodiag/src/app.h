// Radiodiag's window: the list of the page on screen, the File and Group menus, the setup dialog.
//
// Threading: the user-interface thread; the engine posts its page-data message to the window.
#pragma once

#include "radio/tools/common/base_app.h"
#include "radio/tools/radiodiag/engine.h"
#include "radio/tools/radiodiag/settings.h"

struct HMENU__;

namespace radiodiag {

class CRadiodiagApp : public radio::tools::BB_CListApp {
 public:
  CRadiodiagApp(CRadiodiagRil& engine, CRadiodiagSetup& setup);

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  LRESULT OnCreate(HWND hwnd) override;
  LRESULT OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void SelectPage(int page);
  void FillPage(int page);
  void CheckPage(int page);
  void SetHeader(const std::u16string& text);
  void RunSetup();

  CRadiodiagRil& engine_;
  CRadiodiagSetup& setup_;
  HMENU page_menu_ = nullptr;
};

}  // namespace radiodiag
