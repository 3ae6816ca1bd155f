// Proactorui, the SIM toolkit's user interface: the menu screen CStkMainDlg (dialog 102), which
// registers with the service through CStkDevice, takes the service's window messages and runs
// the screens from its handlers: CStkTextDlg (160: DISPLAY TEXT, idle-mode text, long send and
// call texts), CStkInputDlg (156: GET INPUT and one-character GET INKEY), CStkConfirmDlg (158:
// SET UP CALL, yes/no GET INKEY, LAUNCH BROWSER) and CStkToneDlg (161: PLAY TONE). Every screen
// is a modal dialog on the program's one thread; while one is open the menu screen's handlers
// run nested in its loop, so a newer command or a session end reaches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"
#include "radio/apps/proactorui/device.h"
#include "radio/apps/proactorui/records.h"

namespace proactorui {

// The toolkit's settings key, shared with the service.
inline constexpr char16_t kStkKey[] = u"SOFTWARE\\OEM\\STK";

// A string of the program's string table.
std::u16string LoadText(unsigned id);
// "Title" (at most `limit` characters) or string 1539.
std::u16string Caption(size_t limit = 260);

class CStkMainDlg;

// What every screen shares: the modal loop, the caption, its menu bar, the Done button hidden,
// and the hide-and-show on the first paint.
class CStkScreen {
 public:
  virtual ~CStkScreen() = default;
  // Runs the screen modally over `owner`; returns when it has closed.
  void DoModal(HWND owner);
  bool IsOpen() const { return hwnd_ != nullptr; }
  // Closes the screen (its loop ends after the handler that called this).
  void Close();

 protected:
  CStkScreen(CStkMainDlg& main, int dialog) : main_(main), dialog_(dialog) {}
  virtual void OnInit() {}
  virtual bool OnCommand(WORD command) = 0;
  virtual void OnTimer(UINT_PTR) {}
  virtual void Layout() {}
  virtual INT_PTR OnOther(UINT, WPARAM, LPARAM) { return FALSE; }
  void CreateBar(int resource);
  HWND Item(int id) const;

  CStkMainDlg& main_;
  HWND hwnd_ = nullptr;

 private:
  static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  int dialog_;
  HWND bar_ = nullptr;
  bool painted_ = false;
};

// Answers of the text screen.
enum TextAnswer : uint8_t { kTextOk = 0, kTextAbort = 1, kTextTimeOut = 2, kTextBack = 3 };

class CStkTextDlg : public CStkScreen {
 public:
  explicit CStkTextDlg(CStkMainDlg& main) : CStkScreen(main, 160) {}
  bool idle_request = false;  // the next DISPLAY TEXT is the idle-mode copy
  bool idle = false;
  std::u16string text;
  int bar = 0;  // 0: bar 157
  uint32_t duration = 0, user_clear = 0, answer_fixed = 0;
  uint8_t answer = kTextBack;
  bool yes = false;  // the Yes/No form's result
  // The dialog class's OK: ends with the answer it holds.
  void EndWithHeldAnswer() { Close(); }

 protected:
  void OnInit() override;
  bool OnCommand(WORD command) override;
  void OnTimer(UINT_PTR id) override;
  void Layout() override;

 private:
  void Answer(uint8_t value);
};

class CStkInputDlg : public CStkScreen {
 public:
  explicit CStkInputDlg(CStkMainDlg& main) : CStkScreen(main, 156) {}
  std::u16string prompt, hint, default_text;
  uint32_t hide = 0;
  uint8_t minimum = 0, maximum = 0, character_set = 0, help = 0;
  uint8_t answer = 3;
  std::u16string entered;

 protected:
  void OnInit() override;
  bool OnCommand(WORD command) override;
  void OnTimer(UINT_PTR id) override;
  void Layout() override;

 private:
  static LRESULT FilterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Ok();
  DWORD timeout_s_ = 60;
  bool return_disabled_ = false;
  int foreground_ticks_ = 0;
  WNDPROC edit_proc_ = nullptr;
};

class CStkConfirmDlg : public CStkScreen {
 public:
  explicit CStkConfirmDlg(CStkMainDlg& main) : CStkScreen(main, 158) {}
  std::u16string text;
  bool notice = false;
  bool yes = false;

 protected:
  void OnInit() override;
  bool OnCommand(WORD command) override;
  void OnTimer(UINT_PTR id) override;
  void Layout() override;
};

class CStkToneDlg : public CStkScreen {
 public:
  explicit CStkToneDlg(CStkMainDlg& main) : CStkScreen(main, 161) {}
  std::u16string text;
  uint32_t duration = 0;  // tenths of a second

 protected:
  void OnInit() override;
  bool OnCommand(WORD command) override;
  void OnTimer(UINT_PTR id) override;
  void Layout() override;

 private:
  void Answer(uint32_t value);
  int wrap_width_ = -1;
};

// The tone screen's text broken for `width` pixels: at most 259 characters, lines of at least 16
// characters that fit (a rest of 16 or fewer is the last line), CR LF after each, at most 10.
std::u16string WrapToneText(std::u16string_view text, int width, const std::function<int(std::u16string_view)>& measure);

struct MainSettings {
  std::u16string caption;
  DWORD back_to_setup_menu = 0, has_menu = 0, hide_menu_title = 0, double_click = 0;
  DWORD status_timeout = 0, menu_waiting_timeout = 0;
};

class CStkMainDlg {
 public:
  CStkMainDlg(HINSTANCE instance, std::optional<PendingCommand> pending);
  ~CStkMainDlg();
  CStkMainDlg(const CStkMainDlg&) = delete;
  CStkMainDlg& operator=(const CStkMainDlg&) = delete;

  // Runs the menu screen; returns when the program is to end.
  void DoModal(HWND parent);

  CStkDevice& Device() { return device_; }
  HWND Window() const { return hwnd_; }
  HINSTANCE Instance() const { return instance_; }
  void ShowStatus(const std::u16string& text);
  void FocusList();

  // The service's messages, in the order of their numbers.
  virtual void OnStkMenu(uint32_t size);
  virtual void OnStkGetInput(uint32_t size);
  virtual void OnStkSendSms(uint32_t size);
  virtual void OnStkSendNotify(uint32_t kind);
  virtual void OnStkSetupCall(uint32_t size);
  virtual void OnStkDisplayText(uint32_t size);
  virtual void OnStkGetInkey(uint32_t size);
  virtual void OnStkSendDtmf(uint32_t size);
  virtual void OnStkSendSs(uint32_t size);
  virtual void OnStkSendUssd(uint32_t size);
  virtual void OnStkPlayTone(uint32_t size);
  virtual void OnStkIdleText(uint32_t size);
  virtual void OnStkLaunchBrowser(uint32_t size);
  virtual void OnStkMessage14();
  virtual void OnStkEndSession();
  virtual void OnStkShowMenu();

 private:
  static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  // Runs the handler of a service message; false for another message.
  bool Route(UINT msg, WPARAM wParam);
  void OnInit();
  void Exit();
  void Layout();
  void ShowBar(int attribute);
  void Select(int row);
  void Choose();
  void Answer(uint8_t index, uint8_t action);
  void OnAlphaText(DWORD code, uint32_t size);
  void ShowBubble();
  LRESULT CustomDraw(LPARAM lParam);

  HINSTANCE instance_;
  std::optional<PendingCommand> pending_;
  MainSettings settings_;
  CStkDevice device_;
  HWND hwnd_ = nullptr, list_ = nullptr, status_ = nullptr, bar_ = nullptr;
  WNDPROC list_proc_ = nullptr;
  bool large_ = false;
  int selected_ = -1;
  int rows_ = 0;
  bool status_shown_ = false;
  DWORD last_tap_choice_ = 0;
  bool tapped_once_ = false;
  std::u16string current_text_;
  std::shared_ptr<CStkTextDlg> text_dlg_;
};

}  // namespace proactorui
