// The HTML view control (window class "DISPLAYCLASS") as far as the phone's settings pages use
// it: a page adds HTML text, ends the source, and hears of a tap on a link as a hot-spot
// notification. The view shows the text without its tags (the window text is that text, so the
// probe reads it) and draws it with word breaks; a tap anywhere on a view that has a link follows
// its first link. Zoom level and ClearType are kept and answered, and change nothing in drawing.
//
// Threading: the thread that made the view.
#pragma once

#include <string>

#include "platform/kernel/types.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/window/window.h"

inline constexpr char16_t DISPLAYCLASS[] = u"DISPLAYCLASS";
inline constexpr UINT DTM_ADDTEXTW = WM_USER + 102;   // wParam: plain text (TRUE) or HTML; lParam: the text
inline constexpr UINT DTM_ENDOFSOURCE = WM_USER + 104;
inline constexpr UINT DTM_CLEAR = WM_USER + 113;
inline constexpr UINT DTM_ENABLECLEARTYPE = WM_USER + 114;  // lParam: TRUE or FALSE
inline constexpr UINT DTM_ZOOMLEVEL = WM_USER + 116;        // lParam: 0 to 4
inline constexpr UINT NM_HOTSPOT = WM_USER + 101;           // 1125

// A link's notification to the view's parent (WM_NOTIFY): szTarget the link's href.
struct NM_HTMLVIEW {
  NMHDR hdr;
  const char* szTarget;
  const char* szData;
  DWORD dwCookie;
  const char* szExInfo;
};

// Registers the class for `instance`; TRUE also when it is registered already.
BOOL InitHTMLControl(HINSTANCE instance);

namespace platform::ui {

// The view's zoom level and ClearType switch (-1 for a window that is no view).
int HtmlViewZoom(HWND view);
int HtmlViewClearType(HWND view);

}  // namespace platform::ui
