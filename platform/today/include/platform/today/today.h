// The Today screen's plug-in interface (the records and messages between the screen and its
// items) and the Today screen stand-in that loads items, lays them out, passes them selection,
// navigation, taps and keys, and paints the screen.
//
// An item is a module listed under HKLM\Software\Microsoft\Today\Items\<name> ("DLL" its CE path,
// "Order" its place, "Enabled" 0 to leave it out, "Options" 1 when it has an options dialog). The
// screen calls its ordinal 240 (InitializeCustomItem) with the item's TODAYLISTITEM and the screen
// window; ordinal 241 (the options dialog procedure) runs a dialog the screen makes (OpenOptions).
//
// Threading: the screen and its items run on the thread that made the screen.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

inline constexpr UINT WM_TODAYCUSTOM_CLEARCACHE = 0x4F2;
inline constexpr UINT WM_TODAYCUSTOM_QUERYREFRESHCACHE = 0x4F3;
inline constexpr UINT WM_TODAYCUSTOM_RECEIVEDSELECTION = 0x4F4;
inline constexpr UINT WM_TODAYCUSTOM_LOSTSELECTION = 0x4F5;
inline constexpr UINT WM_TODAYCUSTOM_USERNAVIGATION = 0x4F6;
inline constexpr UINT WM_TODAYCUSTOM_ACTION = 0x4F7;
inline constexpr UINT TODAYM_GETCOLOR = 0x464;
inline constexpr UINT TODAYM_DRAWWATERMARK = 0x465;
inline constexpr UINT TODAYM_TOOKSELECTION = 0x466;
inline constexpr WPARAM TODAYCOLOR_TEXT = 0x10000004;
inline constexpr WPARAM TODAYCOLOR_HIGHLIGHT = 0x10000022;
inline constexpr WPARAM TODAYCOLOR_HIGHLIGHTEDTEXT = 0x10000023;
inline constexpr int kTodayItemNameLength = 32;
inline constexpr int kTodayPathLength = 260;
// The Today screen's own window class (the shell's desktop window).
inline constexpr char16_t kTodayScreenClass[] = u"DesktopExplorerWindow";

struct HDC__;
struct TODAYLISTITEM {
  char16_t szName[kTodayItemNameLength];
  DWORD tlit;  // 4: a custom item
  DWORD dwOrder;
  DWORD cyp;  // the item's height, written by the item on WM_TODAYCUSTOM_QUERYREFRESHCACHE
  BOOL fEnabled;
  BOOL fOptions;
  DWORD grfFlags;
  char16_t szDLLPath[kTodayPathLength];
  HINSTANCE hinstDLL;
  HWND hwndCustom;
  BOOL fSizeOnDraw;
  BYTE* prgbCachedData;
  DWORD cbCachedData;
};

// lParam of TODAYM_DRAWWATERMARK: the item's window and the rectangle of it to fill.
struct TODAYDRAWWATERMARKINFO {
  HDC__* hdc;
  RECT rc;
  HWND hwnd;
};

using InitializeCustomItemFn = HWND (*)(TODAYLISTITEM* item, HWND parent);

namespace platform::today {

// The Today screen stand-in.
class TodayScreen {
 public:
  TodayScreen();
  ~TodayScreen();
  TodayScreen(const TodayScreen&) = delete;
  TodayScreen& operator=(const TodayScreen&) = delete;

  // Makes the screen window and loads the enabled items in their order. False when the window
  // cannot be made; an item that fails to load is left out (and written to the debug output).
  bool Start();
  HWND window() const;
  // The loaded items, in screen order.
  std::vector<TODAYLISTITEM*> Items() const;

  // Asks every item whether it changed (0x4F3) and lays the items out again; true when one did.
  bool Refresh();
  // Moves the selection to item `index` (-1: none): 0x4F5 to the old one, 0x4F4 to the new one.
  void Select(int index);
  int selected() const;
  // A navigation key: it goes to the selected item first (an item that answers 0x4F6 with
  // non-zero keeps the key); otherwise VK_UP and VK_DOWN move between items, and the item that
  // gets the selection has the key in 0x4F4's wParam.
  void Navigate(UINT key);
  // The action key: 0x4F7 (wParam VK_RETURN) to the selected item.
  void Action();
  // A tap at a point of the screen window: WM_LBUTTONDOWN and WM_LBUTTONUP to the item there (to
  // its visible child window under the point when it has one).
  void Tap(int x, int y);
  // Opens the selected item's options dialog (ordinal 241, for an item whose "Options" is 1):
  // radio buttons 1001 and 1002, a text 1003 and OK, modeless; null when there is none.
  HWND OpenOptions();

  // Handles the screen's queue until it is empty.
  void Pump();
  // Paints the screen (its items over the watermark) into a PNG file on the host.
  bool SavePng(const std::filesystem::path& file);

  DWORD text_color() const;  // a COLORREF
  void set_text_color(DWORD color);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::today
