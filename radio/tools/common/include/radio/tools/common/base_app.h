// The radio tools' small application classes. `BB_CBaseApp` registers the window class, makes
// the one main window, runs the message loop and hands the messages to virtual handlers; it keeps
// the program single-instance (a mutex named by the class; a second start brings the first
// window forward and ends). `BB_CListApp` adds a full-window two-column report list.
//
// Threading: the user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

struct HDC__;
using HDC = HDC__*;

namespace radio::tools {

inline constexpr UINT kBaseAppMenuId = 1100;

class BB_CBaseApp {
 public:
  // Null names take "BB_CBaseApp" and "Base App".
  BB_CBaseApp(const char16_t* class_name = nullptr, const char16_t* title = nullptr);
  virtual ~BB_CBaseApp();
  BB_CBaseApp(const BB_CBaseApp&) = delete;
  BB_CBaseApp& operator=(const BB_CBaseApp&) = delete;

  // The program: 0 when another instance runs or the window cannot be made, else the quit
  // message's parameter.
  virtual int Run(HINSTANCE instance, HINSTANCE previous, const char16_t* command_line, int show);
  // True unless the single-instance check failed; `found` when another instance was brought
  // forward.
  virtual bool FindPrevious(const std::u16string& class_name, const std::u16string& title, bool& found);
  virtual LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND window() const { return window_; }
  HWND menu_bar() const { return menu_bar_; }
  HINSTANCE instance() const { return instance_; }
  const std::u16string& title() const { return title_; }

 protected:
  // The menu bar from menu resource `menu_id_` with the Done button; -1 when it cannot be made
  // (after an error box).
  virtual LRESULT OnCreate(HWND hwnd);
  virtual LRESULT OnDestroy();
  virtual void OnPaint(HDC hdc);
  virtual LRESULT OnKeyDown(WPARAM key, LPARAM flags);
  virtual LRESULT OnLButtonDown(WPARAM keys, LPARAM point);
  virtual LRESULT OnNotify(WPARAM id, LPARAM header);
  virtual LRESULT OnSize(UINT type, int width, int height);
  virtual LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
  virtual void OnOk();

  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  HWND menu_bar_ = nullptr;
  std::u16string class_name_;
  std::u16string title_;
  UINT menu_id_ = kBaseAppMenuId;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HANDLE instance_mutex_ = nullptr;
};

class BB_CListApp : public BB_CBaseApp {
 public:
  using BB_CBaseApp::BB_CBaseApp;
  HWND list() const { return list_; }

 protected:
  // A report list with full-row select and grid lines over the client area.
  virtual HWND CreateList(int control_id);
  virtual void SetColumns(const std::vector<std::u16string>& names);
  virtual void AddRow(const std::vector<std::u16string>& texts);
  virtual void SetRowNames(const std::vector<std::u16string>& names);
  // The second-column text of row `row`.
  void SetValue(int row, const std::u16string& text);

  LRESULT OnCreate(HWND hwnd) override;
  LRESULT OnSize(UINT type, int width, int height) override;

  HWND list_ = nullptr;
};

}  // namespace radio::tools
