// The viewer's windows and dialogs: objects over platform windows whose messages and commands
// reach member handlers through static message maps, walked from the class's map to the root's.
// Also the helpers the windows share: the nesting wait cursor, menu bars, strings, the digit test.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/types.h"
#include "platform/ui/gdi/draw.h"
#include "platform/window/window.h"

namespace messaging::voicemail {

inline constexpr UINT kWmHelp = 0x0053;            // WM_HELP
inline constexpr UINT kWmCtlColorBtn = 0x0135;     // WM_CTLCOLORBTN
inline constexpr UINT kWmCloseDialog = 0x04F4;     // asks a dialog object to close itself
inline constexpr UINT kButtonStatePushed = 0x0004;  // BST_PUSHED

class WndBase;

enum class MapKind : int32_t { kMessage = 0, kHead = 1, kEnd = 2, kCommand = 3 };
using MapHandler = LRESULT (*)(WndBase* object, WPARAM wParam, LPARAM lParam, int32_t adjustment);
struct MessageMapEntry {
  MapKind kind;
  int32_t id;  // message, or command id (low 16 bits of WM_COMMAND's wParam)
  MapHandler handler;
  int32_t adjustment;  // passed to the handler; 0 in every map of this program
};
struct MessageMap {
  const MessageMap* base;          // null for the root
  const MessageMapEntry* entries;  // a kHead entry ... a kEnd entry
};

// A handler that calls member `F` of class `T` with (wParam, lParam).
template <class T, LRESULT (T::*F)(WPARAM, LPARAM)>
LRESULT MapThunk(WndBase* object, WPARAM wParam, LPARAM lParam, int32_t) {
  return (static_cast<T*>(object)->*F)(wParam, lParam);
}

// The one window procedure of every window object (the object is WM_CREATE's creation parameter,
// then the window's user-data word); dialogs run through SharedDialogProcedure (WM_INITDIALOG's
// record holds the object in its first word).
LRESULT SharedWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR SharedDialogProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The first handler of kind `kind` for `id` on the walk from `map` to the root; null when none.
const MessageMapEntry* FindMapEntry(const MessageMap* map, MapKind kind, int32_t id);

class WndBase {
 public:
  WndBase() = default;
  // Forgets the object in the window first (a late message then reaches the default procedure),
  // then sends WM_CLOSE to the window when it exists.
  virtual ~WndBase();
  WndBase(const WndBase&) = delete;
  WndBase& operator=(const WndBase&) = delete;

  virtual BOOL Post(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void Reposition(const RECT& rect);
  virtual LRESULT HandlePaint(WPARAM wParam, LPARAM lParam);
  virtual LRESULT HandleCommand(WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual std::u16string HelpTopic();
  // True without registering when a window of the class already exists; otherwise any earlier
  // registration of the name is removed and the class registered.
  virtual bool RegisterWindowClass(const WNDCLASS& window_class);
  virtual bool CreateHook();
  virtual bool OnPaint(HDC dc, const PAINTSTRUCT& paint);
  virtual const MessageMap* GetMessageMap() const;

  // Registers the class (brush reinterpret_cast<HBRUSH>(-1): the white stock brush) and creates
  // the window with this object as creation parameter; the create hook's result, false when the
  // window was not made.
  bool Create(const char16_t* class_name, const char16_t* title, DWORD style, int x, int y, int width,
              int height, HINSTANCE instance, HWND parent, HMENU menu, HBRUSH background);
  BOOL Show(int command);
  BOOL Update();
  BOOL Invalidate(const RECT* rect, BOOL erase);
  HWND Parent() const;
  BOOL ClientRect(RECT* rect) const;
  BOOL WindowRect(RECT* rect) const;

  HWND hwnd() const { return hwnd_; }
  void set_hwnd(HWND hwnd) { hwnd_ = hwnd; }

  static const MessageMap kMessageMap;

  LRESULT OnHelp(WPARAM wParam, LPARAM lParam);

 protected:
  HWND hwnd_ = nullptr;
};

// A modal dialog object.
class DlgBase : public WndBase {
 public:
  DlgBase();
  ~DlgBase() override;

  // FALSE: the dialog manager does its default processing.
  LRESULT DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  const MessageMap* GetMessageMap() const override;

  virtual void End(INT_PTR result);
  virtual LRESULT OnOk(LPARAM lParam);
  virtual LRESULT OnCancel(LPARAM lParam);
  // A pushed button's text turns white; answers the dialog's brush.
  virtual LRESULT OnButtonColour(HDC dc, HWND control);
  virtual LRESULT OnSettingChange(WPARAM wParam);
  virtual void Close();

  // Runs dialog template `template_id` of `instance` modally; its result.
  INT_PTR Run(HINSTANCE instance, UINT template_id, HWND owner);

  bool portrait() const { return portrait_; }
  HBRUSH brush() const { return brush_; }

  static const MessageMap kMessageMap;

 private:
  LRESULT OkEntry(WPARAM, LPARAM lParam) { return OnOk(lParam); }
  LRESULT CancelEntry(WPARAM, LPARAM lParam) { return OnCancel(lParam); }
  LRESULT ColourEntry(WPARAM wParam, LPARAM lParam);
  LRESULT SettingEntry(WPARAM wParam, LPARAM) { return OnSettingChange(wParam); }
  LRESULT CloseEntry(WPARAM, LPARAM) {
    Close();
    return 0;
  }
  friend struct DlgBaseMap;

  HBRUSH brush_ = nullptr;
  bool portrait_ = false;
};

// Process-wide nesting wait cursor: the first enter shows the wait cursor (IDC_WAIT, 32514), the
// leave that ends the outermost bracket restores the cursor from before it.
void EnterWaitCursor();
void LeaveWaitCursor();
int WaitCursorDepth();
class WaitCursor {
 public:
  WaitCursor() { EnterWaitCursor(); }
  ~WaitCursor() { LeaveWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

inline constexpr DWORD kMenuBarFromResource = 16;        // SHCMBF_HMENU
inline constexpr DWORD kMenuBarFromResourceNoSip = 20;   // ... and the input-panel button hidden
// The shell's menu bar for `window` from resource `resource_id` of `instance`; null on failure.
HWND CreateMenuBar(HWND window, UINT resource_id, DWORD flags, HINSTANCE instance);
// Enables (state 4) or greys (16) the bar's button of `command`, then redraws the bar.
void SetMenuBarButton(HWND menu_bar, UINT command, bool enabled);
// Makes the bar of `resource_id` (flags 20) and answers the pop-up menu of its button at index 1;
// the pop-up fetched before is destroyed first (one per process).
HMENU MenuBarPopup(HWND window, UINT resource_id, HINSTANCE instance);

// String `id` of `module` whatever its length; empty when missing.
std::u16string LoadStringText(HINSTANCE module, UINT id);
// As LoadStringText; a missing string also shows "Error Load string" (caption "Error").
std::u16string TextFromId(HINSTANCE module, UINT id);
// True for a character of the digit class (C1_DIGIT) of the user's locale.
bool IsDigit(char16_t c);

}  // namespace messaging::voicemail
