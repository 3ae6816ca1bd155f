// NumberEditDlg: the call-back dialog (template 200). It shows the number to call in edit 997,
// keeps its three controls reachable when the input panel opens or the screen turns (it shrinks
// and scrolls), and places the call through the phone library on its call command or Back.
#pragma once

#include <string>

#include "messaging/voicemail/framework/window.h"

namespace messaging::voicemail {

inline constexpr UINT kNumberEditTemplate = 200;
inline constexpr UINT kNumberEditMenuBar = 1488;
inline constexpr int kNumberEdit = 997;
inline constexpr int kNumberLabel = 998;
inline constexpr int kNumberLast = 999;
inline constexpr int kCmdCall = 1487;
inline constexpr int kCmdCallCancel = 1297;

class NumberEditDlg : public DlgBase {
 public:
  // Runs the dialog over `owner` with `number`; its result (1 called, 2 cancelled).
  static INT_PTR Run(HWND owner, const std::u16string& number);

  const MessageMap* GetMessageMap() const override { return &kMap; }
  // Ends the dialog; its menu bar (a window of its own) goes with it.
  void End(INT_PTR result) override;

 private:
  explicit NumberEditDlg(std::u16string number) : number_(std::move(number)) {}

  LRESULT OnInitDialog(WPARAM, LPARAM);
  LRESULT OnSettingChangeMessage(WPARAM wParam, LPARAM);
  LRESULT OnHotKey(WPARAM wParam, LPARAM lParam);
  LRESULT OnCall(WPARAM, LPARAM);
  LRESULT OnCancelCommand(WPARAM, LPARAM);
  LRESULT OnVScroll(WPARAM wParam, LPARAM);
  LRESULT OnActivateMessage(WPARAM wParam, LPARAM);
  // Shrinks the dialog by the input panel's height while it is up, gives the height back when it
  // goes; true when the size changed.
  bool AdjustForInputPanel();
  void SetScrollRange();
  void RestoreControls();

  RECT saved_[3]{};  // controls 998, 997, 999 in the dialog's client coordinates
  HWND menu_bar_ = nullptr;
  bool shrunk_ = false;
  bool relayout_ = false;
  bool portrait_now_ = false;
  std::u16string number_;

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;
};

}  // namespace messaging::voicemail
