// The one-page settings program skeleton that Bearerpick and Packetauth share: single instance
// by window class, an untitled frame, and a maximised property sheet with one page.
//
// Threading: the user-interface thread only.
#pragma once

#include <string>

#include "platform/ui/dialog/dialog.h"

namespace bearerpick {

struct OnePageProgram {
  std::u16string window_class;
  std::u16string sheet_title;
  std::u16string page_title;
  WORD portrait_template;   // the screen at least as high as wide
  WORD landscape_template;
  DLGPROC page_proc;
  LPARAM page_param;
};

// Brings an existing window of the class forward and returns false; otherwise runs the sheet
// until it ends and returns true.
bool RunOnePageProgram(const OnePageProgram& program);
// Whether the screen is wider than high.
bool WideScreen();
// The page's record (what WM_INITDIALOG's lParam points at) as the program set it.
LPARAM PageParam(LPARAM init_lparam);
// Starts the help viewer on `topic`.
void ShowHelp(const char16_t* topic);
std::u16string LoadText(UINT id);

}  // namespace bearerpick
